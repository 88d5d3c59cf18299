// Encryption at rest of database files.
//
// An encrypted database file keeps, in its first header page, a 384-byte
// encryption information record (EncryptionInfoRec, at header offset 48):
// the cipher type, the key-derivation kind, the password hint, a 16-byte
// salt, a 32-byte password check value and the shared identifier under
// which accepted passwords are cached.  The password itself is never
// stored.  From password and salt, PBKDF2-HMAC-SHA1 derives two page keys
// (18000 iterations; the encryption key and the authentication key) and,
// separately, the check value (20000 iterations).  The password is first
// decomposed for hashing (Unicode::HashDecompose) and fed as little-endian
// UTF-16, so composed and decomposed spellings of a password are the same
// password.
//
// Every page of an encrypted file is encrypted on its way to disk and
// checked and decrypted on its way back (HBEncryptionHandler).  The last 32
// bytes of a page of P bytes are its trailer:
//
//   0 .. P-33     AES-CBC ciphertext of the page's first P-32 bytes
//   P-32 .. P-17  the 16-byte IV used for this page
//   P-16 .. P-1   the first 16 bytes of HMAC-SHA256 over bytes 0 .. P-17
//
// The IV's first 32-bit little-endian word is the page number; the other
// twelve bytes come from the system's secure random source, so the same
// page written twice never gives the same ciphertext.  A page is accepted
// only when its MAC matches and its IV names the page it is read as, so an
// authentic page copied to another place of the file is refused.
//
// HBEncryptionInfo is a file's encryption state in memory (the record's
// fields plus the two derived key blocks).  HBEncryptionKeyBlock and
// HBEncryptionChecksumBlock are 32-byte secrets, wiped on destruction.
//
// Thread-safety: EncryptPage and DecryptPage keep no state and may run on
// any number of threads at once over one HBEncryptionInfo, as long as its
// key blocks are not changed meanwhile.  The encryption type of an
// HBEncryptionInfo is read and written atomically; everything else in it
// belongs to the thread that fills it (a file being opened or created).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/UUniqueID.h"

namespace Velmar {

class HBFile;
class HBEncryptionUserKeyCache;
class UniversalPath;

// Encryption types, as stored in the record and in HBEncryptionInfo.
enum : int8_t {
  kHBEncryptionNone = 0,
  kHBEncryptionAES128 = 1,
  kHBEncryptionAES256 = 2,
  // Only a result of the header readers: not an encrypted database file,
  // or a header that could not be read (stored as the byte 0xFF).
  kHBEncryptionUnknown = -1,
};

// Key-derivation kinds.  Only PBKDF2-HMAC-SHA1 exists; with any other kind
// the keys and the check value stay all zero.
enum : uint8_t { kHBKeyDerivationPBKDF2 = 1 };

// The 384-byte encryption information record exactly as it lies in the
// header page, at byte 48.
struct EncryptionInfoRec {
  static constexpr size_t kSize = 384;
  // Where the record starts in the header page.
  static constexpr size_t kHeaderOffset = 48;
  // Field offsets and sizes.
  static constexpr size_t kTypeOffset = 0;
  static constexpr size_t kKindOffset = 1;
  static constexpr size_t kHintOffset = 2;
  static constexpr size_t kHintUnits = 100;  // UTF-16LE, zero-terminated when shorter
  static constexpr size_t kSaltOffset = 202;
  static constexpr size_t kChecksumOffset = 218;
  static constexpr size_t kSharedIDOffset = 250;
  static constexpr size_t kSharedIDUnits = 32;  // UTF-16LE, zero-terminated when shorter
  static constexpr size_t kConversionFlagOffset = 314;

  uint8_t mBytes[kSize] = {};

  // Copies the record out of / into a header page of `length` bytes.
  // False (nothing copied) when the page is too short to hold it.
  bool ReadFromHeader(const uint8_t* header, size_t length);
  bool WriteToHeader(uint8_t* header, size_t length) const;
};

// 32 bytes of key material, zero from construction, wiped (never optimised
// away) on destruction.
class HBEncryptionKeyBlock {
 public:
  static constexpr size_t kSize = 32;
  // Bytes taken from the PBKDF2 output per block: the first 32 of each
  // 37-byte stride are the key, the other five are unused.
  static constexpr size_t kStride = 37;
  static constexpr int kIterations = 18000;

  HBEncryptionKeyBlock();
  ~HBEncryptionKeyBlock();
  HBEncryptionKeyBlock(const HBEncryptionKeyBlock& other);
  HBEncryptionKeyBlock& operator=(const HBEncryptionKeyBlock& other);

  // Zeroes every block, then, for kind kHBKeyDerivationPBKDF2, fills block
  // i with bytes 37*i .. 37*i+31 of PBKDF2-HMAC-SHA1(password, salt, 18000
  // iterations, 37 * blocks.size() bytes).  Null entries are skipped.
  // Error 0, or -1 when the derivation fails (the blocks then stay zero).
  static Error ComputeEncryptionKey(const unistring& password, const uint8_t* salt,
                                    uint32_t saltLength, uint8_t derivationKind,
                                    const std::vector<std::shared_ptr<HBEncryptionKeyBlock>>& blocks);

  const uint8_t* Data() const { return mBytes; }
  uint8_t* Data() { return mBytes; }
  void Clear();
  bool operator==(const HBEncryptionKeyBlock& other) const;

 private:
  uint8_t mBytes[kSize];
};

// The 32-byte password check value; same zeroing rules as the key block.
class HBEncryptionChecksumBlock {
 public:
  static constexpr size_t kSize = 32;
  static constexpr int kIterations = 20000;

  HBEncryptionChecksumBlock();
  ~HBEncryptionChecksumBlock();
  HBEncryptionChecksumBlock(const HBEncryptionChecksumBlock& other);
  HBEncryptionChecksumBlock& operator=(const HBEncryptionChecksumBlock& other);

  // Zeroes `out`, then, for kind kHBKeyDerivationPBKDF2, fills it with
  // PBKDF2-HMAC-SHA1(password, salt, 20000 iterations, 32 bytes).  Error 0,
  // or -1 when the derivation fails (out stays zero).
  static Error ComputeEncryptionChecksum(const unistring& password, const uint8_t* salt,
                                         uint32_t saltLength, uint8_t derivationKind,
                                         HBEncryptionChecksumBlock& out);

  const uint8_t* Data() const { return mBytes; }
  uint8_t* Data() { return mBytes; }
  void Clear();
  // Constant-time comparison of the 32 bytes.
  bool operator==(const HBEncryptionChecksumBlock& other) const;

 private:
  uint8_t mBytes[kSize];
};

// A database file's encryption state: the record's fields and, once the
// password is known, the two page keys.
//
// Filled either from a file's record (FromDiskFormat) followed, once the
// password has passed CheckEncryptionWithUserKey, by
// GenerateEncryptionKeyBlocks; or, for a new encrypted file, by
// GenerateWithUserKeyAndType.  Only then may pages be encrypted or
// decrypted with it.
class HBEncryptionInfo {
 public:
  enum KeyType : int32_t { kEncryptionKey = 0, kAuthenticationKey = 1 };

  // Type 0, kind 0, zero keys, salt and check value, empty texts.
  HBEncryptionInfo();
  // Wipes keys, salt, check value, hint and shared identifier.
  ~HBEncryptionInfo();
  HBEncryptionInfo(const HBEncryptionInfo& other);
  HBEncryptionInfo& operator=(const HBEncryptionInfo& other);
  // Copies every field, keys included.
  void CopyFromOther(const HBEncryptionInfo& other);

  int8_t GetEncryptionType() const { return mType.load(std::memory_order_acquire); }
  void SetEncryptionType(int8_t type) { mType.store(type, std::memory_order_release); }
  bool IsEncrypted() const { return GetEncryptionType() != kHBEncryptionNone; }
  uint8_t GetKeyDerivationKind() const { return mKind; }
  void SetKeyDerivationKind(uint8_t kind) { mKind = kind; }
  const UUniqueID& GetSalt() const { return mSalt; }
  void SetSalt(const UUniqueID& salt) { mSalt = salt; }
  const unistring& GetPasswordHint() const { return mHint; }
  // False (unchanged) when the hint is longer than the record holds (100
  // UTF-16 units).
  bool SetPasswordHint(const unistring& hint);
  const unistring& GetSharedID() const { return mSharedID; }
  // False (unchanged) when longer than the record holds (32 units).
  bool SetSharedID(const unistring& id);

  // Reads type, kind, hint, salt, check value and shared identifier from
  // the record; the key blocks are not touched.  A hint stops at its first
  // zero unit or after 100 units, the shared identifier after 32.
  void FromDiskFormat(const EncryptionInfoRec& record);
  // Zeroes the record, then stores the fields at their offsets.
  void ToDiskFormat(EncryptionInfoRec& record) const;

  // Copy a key block in or out; key types other than 0 and 1 do nothing.
  void SetEncryptionKeyBlock(const HBEncryptionKeyBlock& block, KeyType keyType);
  void GetEncryptionKeyBlock(HBEncryptionKeyBlock& block, KeyType keyType) const;
  void SetEncryptionChecksumBlock(const HBEncryptionChecksumBlock& block);
  void GetEncryptionChecksumBlock(HBEncryptionChecksumBlock& block) const;

  // True for a plain file (type 0); otherwise whether the password's check
  // value under the stored salt and kind equals the stored one.  Costs one
  // 20000-iteration PBKDF2.
  bool CheckEncryptionWithUserKey(const unistring& password) const;
  // Derives both page keys from the password, the stored salt and kind.
  Error GenerateEncryptionKeyBlocks(const unistring& password);
  // Makes the state of a new encrypted file: sets type and kind, draws a
  // new random salt, derives both keys and the check value, empties hint
  // and shared identifier.  -1 when no random salt or no derivation could
  // be had.
  Error GenerateWithUserKeyAndType(const unistring& password, int8_t type, uint8_t derivationKind);
  // Re-keys a copy of `source` under a new salt with the one password that
  // the process's user key cache holds for the source's shared identifier
  // and salt; type, kind, hint and shared identifier stay the source's.
  // With no password or several cached, nothing changes and the result is
  // false.
  bool GenerateWithNewSalt(const HBEncryptionInfo& source);

  // The first `length` bytes of a key block (16 for AES-128, 32 for
  // AES-256), for the page operations.
  const uint8_t* KeyBytes(KeyType keyType) const;

 private:
  std::atomic<int8_t> mType{kHBEncryptionNone};
  uint8_t mKind = 0;
  std::unique_ptr<HBEncryptionKeyBlock> mEncryptionKey;
  std::unique_ptr<HBEncryptionKeyBlock> mAuthenticationKey;
  UUniqueID mSalt;
  HBEncryptionChecksumBlock mChecksum;
  unistring mHint;
  unistring mSharedID;
};

// The page operations, the header helpers and the password request.
class HBEncryptionHandler {
 public:
  // The two halves of a page's trailer.
  static constexpr uint32_t sSizeIV = 16;
  static constexpr uint32_t sSizeHMAC = 16;
  static constexpr uint32_t kTrailerSize = sSizeIV + sSizeHMAC;
  // The error of a page that fails its check.
  static constexpr int16_t kPageCheckFailed = 824;

  // Encrypts a page of `pageSize` bytes in place and writes its trailer;
  // its first pageSize - 32 bytes are the plain page.  REQUIRES: `info`
  // holds the file's keys.  Error 0; -1 for an unknown type, a page size
  // that is not a multiple of 16 of at least 48 bytes, a missing buffer,
  // no random bytes or a cipher failure (the page may then be partly
  // changed).  `fileID` is not used.
  static Error EncryptPage(int8_t type, uint8_t* page, uint32_t pageSize, uint32_t pageNumber,
                           const HBEncryptionInfo& info, const UUniqueID* fileID);
  // Fills the 16-byte initialisation vector of page `pageNumber`; false
  // when the random source fails.
  static bool MakeAESIV16(uint8_t* iv, uint32_t pageNumber);
  // Checks a page read as page `pageNumber` and decrypts it in place; the
  // trailer stays as it was.  824 (page untouched) when the MAC does not
  // match or the page was written as another page number; -1 for an
  // unusable type, size or buffer.  `fileID` is not used.
  static Error DecryptPage(int8_t type, uint8_t* page, uint32_t pageSize, uint32_t pageNumber,
                           const HBEncryptionInfo& info, const UUniqueID* fileID);

  // Constant-time comparison: 0 equal, 1 different, -1 when the lengths
  // differ or the first length is 0.
  static int secure_compare(const void* a, size_t aLength, const void* b, size_t bLength);

  // The big-endian 32-bit page size at header offset 20.  REQUIRES: at
  // least 24 bytes at `header`.
  static uint32_t GetPageSizeInHeader(const uint8_t* header);
  // Error 10 (type 0) when the header holds 432 bytes or fewer; otherwise
  // the record's type byte when header bytes 15..18 are "ZADI", else
  // kHBEncryptionUnknown.
  static Error GetEncryptionType(const uint8_t* header, uint32_t headerLength, int8_t& type);

  // The transform that the 1024-byte block at header offset 3072 passes
  // through before it is written and after it is read.  It is the identity
  // in the current format; each must undo its partner exactly.
  static void ObscureRCHeaderInfo(uint8_t* bytes, uint32_t length, const UUniqueID* fileID);
  static void UnobscureRCHeaderInfo(uint8_t* bytes, uint32_t length, const UUniqueID* fileID);

  // ---- Whole-file conversion (HBEncryptionHandler.cpp) ---------------------
  // Rewrite a closed database file of 4096-byte pages page by page between
  // plain and encrypted form, or from one key to another.  The converted
  // file is written to a temporary file "QNTEMPQN<pid>E<n>.tmp" beside the
  // destination and put in place by rename only once it is complete.

  // Converts `source`.  With `destination` the result gets that name and
  // the source is not touched.  Without it the source is replaced (an
  // atomic rename over it); with `backup` the source's bytes are kept
  // under that name first (a hard link, or a copy where no link can be
  // made).  `sourceInfo` holds the source's keys when `sourceType` is not
  // 0; a target type other than 0 gets a new salt and keys from
  // `password`, with `hint` and `sharedID` (either may be null) and `flag`
  // in the record.  `headerSize` is the size of the header block, which is
  // also the offset of the first page; it must not exceed `pageSize`.
  // Errors: 20418 when less than twice the source's size is free on its
  // volume; 20650 when a plain page lacks room for the page trailer and
  // less than three times the size is free for splitting it; 824 when a
  // source page fails its check; -1 for unusable arguments; the file
  // errors.  On every error the source, the backup and the destination
  // are as they were, and no temporary file is left.
  static Error EncryptDecryptFile(const UniversalPath& source, const UniversalPath* backup,
                                  const UniversalPath* destination,
                                  const HBEncryptionInfo* sourceInfo, const UUniqueID* fileID,
                                  int8_t sourceType, int8_t targetType, const unistring* password,
                                  const unistring* hint, const unistring* sharedID, uint8_t flag,
                                  uint32_t pageSize, uint32_t headerSize);
  // One conversion attempt without the space check and without splitting:
  // 20650 at the first plain page without room for the trailer.
  static Error TryEncryptDecryptFile(const UniversalPath& source, const UniversalPath* backup,
                                     const UniversalPath* destination,
                                     const HBEncryptionInfo* sourceInfo, const UUniqueID* fileID,
                                     int8_t sourceType, int8_t targetType,
                                     const unistring* password, const unistring* hint,
                                     const unistring* sharedID, uint8_t flag, uint32_t pageSize,
                                     uint32_t headerSize);
  // Opens the file as a database file and splits every page with fewer
  // than 32 free bytes.  REQUIRES: a running storage engine; the file
  // closed.  805 when a page cannot be read.
  static Error TrySplitPage(const UniversalPath* path);
  // Makes a plain database file ready for encryption: splits its too-full
  // pages in a copy that then replaces it.  0 when nothing had to be done
  // or for a file that is already encrypted.
  static Error PrepareFileForEncryption(const UniversalPath& path);
  // Encrypts, in place and with AES-256, the whole pages of one part of a
  // database image in memory.  A part with a non-zero `firstOffset`
  // begins with the header block of that many bytes: `info` then gets a
  // new salt and keys from `password` and the header its new record.  A
  // part at offset 0 uses `info` as it is.  `remaining` receives the bytes
  // after the last whole page.  -1 without info; 20650 for a page without
  // room for the trailer; 824 for a page size below 4096.
  static Error EncryptMultiPart(uint8_t* data, uint64_t length, uint32_t pageSize,
                                uint64_t firstOffset, const unistring& password,
                                const std::string& sharedID, HBEncryptionInfo* info,
                                uint64_t& remaining);
  // Test seam: where the conversion learns the free space of a volume.
  // Null restores the real query.
  using FreeSpaceProbe = Error (*)(const UniversalPath& path, int64_t& space);
  static void SetFreeSpaceProbe(FreeSpaceProbe probe);

  // ---- Password request ----------------------------------------------------

  // The application's password callback: (file being opened, attempt from
  // 0, key to fill, try-again flag to set, remember flag to set, context).
  // Result 0: a key was supplied; 1: the user cancelled; other: no key.
  using FileEncryptionKeyCallback = Error (*)(HBFile* file, int32_t attempt, unistring& key,
                                              bool& tryAgain, bool& remember, void* context);
  // Where the application would keep its key storage; stored for it, not
  // called by the engine.
  using FileEncryptionKeyStoragePathCallback = Error (*)(UniversalPath& path, void* context);

  // Install at start-up, before files are opened.
  static void SetFileEncryptionKeyCallback(FileEncryptionKeyCallback callback, void* context);
  static void SetFileEncryptionKeyStoragePathCallback(FileEncryptionKeyStoragePathCallback callback,
                                                      void* context);
  static FileEncryptionKeyStoragePathCallback GetFileEncryptionKeyStoragePathCallback(void** context);
  // Calls the installed callback; -1 when none is installed.
  static Error GetEncryptionKeyForFile(HBFile* file, int32_t attempt, unistring& key,
                                       bool& tryAgain, bool& remember);

  // The process-wide cache of accepted passwords (HBEncryptionKeys.h).
  static HBEncryptionUserKeyCache sUserKeyCache;

 private:
  static std::atomic<FileEncryptionKeyCallback> sFileEncryptionKeyCallback;
  static std::atomic<void*> sFileEncryptionKeyCallbackCtx;
  static std::atomic<FileEncryptionKeyStoragePathCallback> sFileEncryptionKeyStoragePathCallback;
  static std::atomic<void*> sFileEncryptionKeyStoragePathCallbackCtx;
};

}  // namespace Velmar
