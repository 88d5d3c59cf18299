// Velmar::DecryptSwapIStream and Velmar::EncryptSwapIStream: big-endian
// input streams whose bytes are the AES-CBC decryption, respectively
// encryption, of a byte buffer, produced lazily as the reader asks.
//
// The cipher is AES-CBC with PKCS#7 padding (added by the encrypting
// stream, removed and checked by the decrypting one).  Key type 1 selects
// AES-128, 2 AES-256; the key is taken as its first 32 bytes, zero-padded
// when shorter (AES-128 uses the first 16).  The initialisation vector is
// the engine's default cipher vector (CipherSwapIStreamSettings), the same
// for every stream: this fixed-vector, unauthenticated format is kept
// because stored container data and peers use it.
//
// The source is read 4096 bytes at a time through its
// GetUnitPointerInternal(offset, &count) and GetSize() (the shape of
// Velmar::ByteBuffer); no whole-buffer copy is made.  SizeOf() is the size
// announced at construction until the source has been read to its end,
// then the exact number of bytes produced.  A wrong key or damaged data
// makes the padding check fail: the stream then just ends early.  Backward
// seeks re-run the cipher from the start, so read forward.
//
// The key is copied at construction (and wiped when the stream goes away);
// the caller's key memory may be released afterwards.
//
// Thread-safety: a stream belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

class CacheItem;

// Where the cipher streams take their input bytes.
class CipherSource {
 public:
  virtual ~CipherSource() = default;
  // Up to *count contiguous bytes at `offset`; *count receives how many are
  // there (0, or a null result, past the end).
  virtual const char* GetUnitPointerInternal(uint32_t offset, uint32_t* count) const = 0;
  virtual uint32_t GetSize() const = 0;
};

// Adapts any buffer with GetUnitPointerInternal and GetSize (ByteBuffer),
// owning it or not.
template <class Buffer>
class CipherSourceOf final : public CipherSource {
 public:
  CipherSourceOf(const Buffer* buffer, bool owned) : mBuffer(buffer), mOwned(owned) {}
  ~CipherSourceOf() override {
    if (mOwned) delete mBuffer;
  }
  const char* GetUnitPointerInternal(uint32_t offset, uint32_t* count) const override {
    return mBuffer->GetUnitPointerInternal(offset, count);
  }
  uint32_t GetSize() const override { return mBuffer->GetSize(); }

 private:
  const Buffer* mBuffer;
  bool mOwned;
};

// The process-wide vector of the cipher streams.  It must match the one
// used by the writer of the data, so change it only before any stream is
// made, and never log it.
struct CipherSwapIStreamSettings {
  static void SetDefaultIV(const uint8_t iv[16]);
  static void GetDefaultIV(uint8_t iv[16]);
};

// The stream buffer of both cipher streams; `decrypt` picks the direction.
class CipherStreamBuffer : public std::streambuf {
 public:
  static constexpr uint32_t kUnitSize = 4096;

  CipherStreamBuffer(std::unique_ptr<CipherSource> source, bool decrypt, int8_t keyType,
                     const void* key, uint32_t keyLength, uint32_t announcedSize);
  ~CipherStreamBuffer() override;
  CipherStreamBuffer(const CipherStreamBuffer&) = delete;
  CipherStreamBuffer& operator=(const CipherStreamBuffer&) = delete;

  uint32_t AnnouncedSize() const { return mAnnouncedSize; }
  // The stream that reads through this buffer; a decrypting buffer sets
  // its bad bit when the data does not decrypt.  May stay null.
  void SetOwner(std::ios* owner) { mOwner = owner; }

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  bool OpenContext();
  // Finishes the open context into the output area; returns the byte
  // count.  *failed (when given) tells whether the cipher refused to finish
  // (for decryption: the padding check failed).
  int FinishContext(bool* failed);
  void Restart();

  std::unique_ptr<CipherSource> mSource;
  bool mDecrypt;
  uint32_t mConsumed = 0;
  void* mContext = nullptr;  // the AES functions' context
  bool mHasCipher = false;   // the context was given a cipher
  int8_t mKeyType;
  std::vector<uint8_t> mKey;  // 32 bytes, wiped on destruction
  uint64_t mProduced = 0;
  uint32_t mAnnouncedSize;
  std::ios* mOwner = nullptr;
  char mOutput[kUnitSize + 16];
};

class DecryptSwapIStream : public SwapIStream, public std::istream {
 public:
  // Reads `source`, which stays the caller's and must outlive the stream.
  template <class Buffer>
  DecryptSwapIStream(const Buffer& source, int8_t keyType, const void* key, uint32_t keyLength,
                     uint32_t announcedSize)
      : DecryptSwapIStream(std::unique_ptr<CipherSource>(new CipherSourceOf<Buffer>(&source, false)), keyType,
                           key, keyLength, announcedSize) {}
  // Takes `source` (from new) and deletes it when destroyed.
  template <class Buffer>
  DecryptSwapIStream(Buffer* source, int8_t keyType, const void* key, uint32_t keyLength,
                     uint32_t announcedSize)
      : DecryptSwapIStream(std::unique_ptr<CipherSource>(new CipherSourceOf<Buffer>(source, true)), keyType, key,
                           keyLength, announcedSize) {}
  DecryptSwapIStream(std::unique_ptr<CipherSource> source, int8_t keyType, const void* key,
                     uint32_t keyLength, uint32_t announcedSize);
  // Reads the byte buffer of a disk-cache item (which keeps the buffer);
  // the stream takes `item` (from new) and deletes it when destroyed.  A
  // null item or an item without data gives an empty stream.
  DecryptSwapIStream(CacheItem* item, int8_t keyType, const void* key, uint32_t keyLength,
                     uint32_t announcedSize);
  ~DecryptSwapIStream() override;

  using std::istream::read;

  uint32_t SizeOf() const override { return mBuffer.AnnouncedSize(); }

 private:
  // Deleted after the buffer that reads its data.
  CacheItem* mCacheItem = nullptr;
  CipherStreamBuffer mBuffer;
};

class EncryptSwapIStream : public SwapIStream, public std::istream {
 public:
  // Reads `source`, which stays the caller's and must outlive the stream.
  template <class Buffer>
  EncryptSwapIStream(const Buffer& source, int8_t keyType, const void* key, uint32_t keyLength,
                     uint32_t announcedSize)
      : EncryptSwapIStream(std::unique_ptr<CipherSource>(new CipherSourceOf<Buffer>(&source, false)), keyType,
                           key, keyLength, announcedSize) {}
  EncryptSwapIStream(std::unique_ptr<CipherSource> source, int8_t keyType, const void* key,
                     uint32_t keyLength, uint32_t announcedSize);
  ~EncryptSwapIStream() override;

  using std::istream::read;

  uint32_t SizeOf() const override { return mBuffer.AnnouncedSize(); }

 private:
  CipherStreamBuffer mBuffer;
};

}  // namespace Velmar
