// Encryption at rest: the record, key derivation and the page operations.
//
// The page operations build on the engine's one-shot AES-CBC (no padding)
// and its HMAC-SHA256; both are run per page with the keys kept in the
// file's HBEncryptionInfo, so the expensive derivations happen once per
// accepted password, never per page.
#include "storage/Keyed/HBEncryption.h"

#include <cstring>

#include "Velmar/Support/Utilities/Encrypt.h"
#include "Velmar/Support/Utilities/PasswordHash.h"
#include "Velmar/Support/Core/SecureClear.h"
#include "storage/Keyed/HBEncryptionKeys.h"

namespace Velmar {

namespace {

// Bytes of each key block used by a cipher type; 0 for an unknown type.
uint32_t KeyLengthOf(int8_t type) {
  switch (type) {
    case kHBEncryptionAES128: return 16;
    case kHBEncryptionAES256: return 32;
    default: return 0;
  }
}

// A page must hold at least one cipher block before its trailer, and the
// part before the trailer must be whole cipher blocks.
bool UsablePage(const uint8_t* page, uint32_t pageSize) {
  return page != nullptr && pageSize >= HBEncryptionHandler::kTrailerSize + 16 &&
         (pageSize - HBEncryptionHandler::kTrailerSize) % 16 == 0;
}

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The first 16 bytes of HMAC-SHA256(key, bytes) into `mac`.
bool PageMAC(const uint8_t* key, uint32_t keyLength, const uint8_t* bytes, uint32_t length,
             uint8_t mac[HBEncryptionHandler::sSizeHMAC]) {
  uint8_t digest[32];
  const bool ok = Encrypt_HMAC_SHA256(key, keyLength, bytes, length, digest);
  std::memcpy(mac, digest, HBEncryptionHandler::sSizeHMAC);
  return ok;
}

// Up to `maxUnits` little-endian UTF-16 units, stopping at a zero unit.
unistring ReadUnitsLE(const uint8_t* p, size_t maxUnits) {
  unistring out;
  for (size_t i = 0; i < maxUnits; ++i) {
    const char16_t unit = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out;
}

// The text as little-endian units, at most `maxUnits` (the rest of the
// field is left as it is: zero in a fresh record).
void WriteUnitsLE(uint8_t* p, const unistring& text, size_t maxUnits) {
  const size_t n = text.size() < maxUnits ? text.size() : maxUnits;
  for (size_t i = 0; i < n; ++i) {
    p[2 * i] = static_cast<uint8_t>(text[i]);
    p[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// EncryptionInfoRec

bool EncryptionInfoRec::ReadFromHeader(const uint8_t* header, size_t length) {
  if (header == nullptr || length < kHeaderOffset + kSize) return false;
  std::memcpy(mBytes, header + kHeaderOffset, kSize);
  return true;
}

bool EncryptionInfoRec::WriteToHeader(uint8_t* header, size_t length) const {
  if (header == nullptr || length < kHeaderOffset + kSize) return false;
  std::memcpy(header + kHeaderOffset, mBytes, kSize);
  return true;
}

// ---------------------------------------------------------------------------
// Key and check blocks

HBEncryptionKeyBlock::HBEncryptionKeyBlock() { std::memset(mBytes, 0, kSize); }
HBEncryptionKeyBlock::~HBEncryptionKeyBlock() { Clear(); }
HBEncryptionKeyBlock::HBEncryptionKeyBlock(const HBEncryptionKeyBlock& other) {
  std::memcpy(mBytes, other.mBytes, kSize);
}
HBEncryptionKeyBlock& HBEncryptionKeyBlock::operator=(const HBEncryptionKeyBlock& other) {
  if (this != &other) std::memcpy(mBytes, other.mBytes, kSize);
  return *this;
}
void HBEncryptionKeyBlock::Clear() { SecureClear(mBytes, kSize); }
bool HBEncryptionKeyBlock::operator==(const HBEncryptionKeyBlock& other) const {
  return HBEncryptionHandler::secure_compare(mBytes, kSize, other.mBytes, kSize) == 0;
}

Error HBEncryptionKeyBlock::ComputeEncryptionKey(
    const unistring& password, const uint8_t* salt, uint32_t saltLength, uint8_t derivationKind,
    const std::vector<std::shared_ptr<HBEncryptionKeyBlock>>& blocks) {
  for (const auto& block : blocks)
    if (block) block->Clear();
  if (derivationKind != kHBKeyDerivationPBKDF2 || blocks.empty()) return Error(0);
  PasswordHash derived(static_cast<uint32_t>(kStride * blocks.size()));
  if (PasswordHash::ComputePasswordHash(password, salt, saltLength, nullptr, 0, kIterations,
                                        derived, PasswordHash::kSHA1) != 1) {
    return Error(-1);
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i]) std::memcpy(blocks[i]->mBytes, derived.GetData() + kStride * i, kSize);
  return Error(0);
}

HBEncryptionChecksumBlock::HBEncryptionChecksumBlock() { std::memset(mBytes, 0, kSize); }
HBEncryptionChecksumBlock::~HBEncryptionChecksumBlock() { Clear(); }
HBEncryptionChecksumBlock::HBEncryptionChecksumBlock(const HBEncryptionChecksumBlock& other) {
  std::memcpy(mBytes, other.mBytes, kSize);
}
HBEncryptionChecksumBlock& HBEncryptionChecksumBlock::operator=(
    const HBEncryptionChecksumBlock& other) {
  if (this != &other) std::memcpy(mBytes, other.mBytes, kSize);
  return *this;
}
void HBEncryptionChecksumBlock::Clear() { SecureClear(mBytes, kSize); }
bool HBEncryptionChecksumBlock::operator==(const HBEncryptionChecksumBlock& other) const {
  return HBEncryptionHandler::secure_compare(mBytes, kSize, other.mBytes, kSize) == 0;
}

Error HBEncryptionChecksumBlock::ComputeEncryptionChecksum(const unistring& password,
                                                           const uint8_t* salt, uint32_t saltLength,
                                                           uint8_t derivationKind,
                                                           HBEncryptionChecksumBlock& out) {
  out.Clear();
  if (derivationKind != kHBKeyDerivationPBKDF2) return Error(0);
  PasswordHash derived(kSize);
  if (PasswordHash::ComputePasswordHash(password, salt, saltLength, nullptr, 0, kIterations,
                                        derived, PasswordHash::kSHA1) != 1) {
    return Error(-1);
  }
  std::memcpy(out.mBytes, derived.GetData(), kSize);
  return Error(0);
}

// ---------------------------------------------------------------------------
// HBEncryptionInfo

HBEncryptionInfo::HBEncryptionInfo()
    : mEncryptionKey(std::make_unique<HBEncryptionKeyBlock>()),
      mAuthenticationKey(std::make_unique<HBEncryptionKeyBlock>()) {}

HBEncryptionInfo::~HBEncryptionInfo() {
  SecureClear(mSalt.mBytes, sizeof mSalt.mBytes);
  mHint.SecureClear();
  mSharedID.SecureClear();
  // The key blocks and the check value wipe themselves.
}

HBEncryptionInfo::HBEncryptionInfo(const HBEncryptionInfo& other) : HBEncryptionInfo() {
  CopyFromOther(other);
}

HBEncryptionInfo& HBEncryptionInfo::operator=(const HBEncryptionInfo& other) {
  CopyFromOther(other);
  return *this;
}

void HBEncryptionInfo::CopyFromOther(const HBEncryptionInfo& other) {
  if (this == &other) return;
  SetEncryptionType(other.GetEncryptionType());
  mKind = other.mKind;
  *mEncryptionKey = *other.mEncryptionKey;
  *mAuthenticationKey = *other.mAuthenticationKey;
  mSalt = other.mSalt;
  mChecksum = other.mChecksum;
  mHint.SecureClear();
  mHint = other.mHint;
  mSharedID.SecureClear();
  mSharedID = other.mSharedID;
}

bool HBEncryptionInfo::SetPasswordHint(const unistring& hint) {
  if (hint.size() > EncryptionInfoRec::kHintUnits) return false;
  mHint = hint;
  return true;
}

bool HBEncryptionInfo::SetSharedID(const unistring& id) {
  if (id.size() > EncryptionInfoRec::kSharedIDUnits) return false;
  mSharedID = id;
  return true;
}

void HBEncryptionInfo::FromDiskFormat(const EncryptionInfoRec& record) {
  const uint8_t* r = record.mBytes;
  SetEncryptionType(static_cast<int8_t>(r[EncryptionInfoRec::kTypeOffset]));
  mKind = r[EncryptionInfoRec::kKindOffset];
  mHint = ReadUnitsLE(r + EncryptionInfoRec::kHintOffset, EncryptionInfoRec::kHintUnits);
  std::memcpy(mSalt.mBytes, r + EncryptionInfoRec::kSaltOffset, sizeof mSalt.mBytes);
  std::memcpy(mChecksum.Data(), r + EncryptionInfoRec::kChecksumOffset,
              HBEncryptionChecksumBlock::kSize);
  mSharedID = ReadUnitsLE(r + EncryptionInfoRec::kSharedIDOffset, EncryptionInfoRec::kSharedIDUnits);
}

void HBEncryptionInfo::ToDiskFormat(EncryptionInfoRec& record) const {
  uint8_t* r = record.mBytes;
  std::memset(r, 0, EncryptionInfoRec::kSize);
  r[EncryptionInfoRec::kTypeOffset] = static_cast<uint8_t>(GetEncryptionType());
  r[EncryptionInfoRec::kKindOffset] = mKind;
  WriteUnitsLE(r + EncryptionInfoRec::kHintOffset, mHint, EncryptionInfoRec::kHintUnits);
  std::memcpy(r + EncryptionInfoRec::kSaltOffset, mSalt.mBytes, sizeof mSalt.mBytes);
  std::memcpy(r + EncryptionInfoRec::kChecksumOffset, mChecksum.Data(),
              HBEncryptionChecksumBlock::kSize);
  WriteUnitsLE(r + EncryptionInfoRec::kSharedIDOffset, mSharedID, EncryptionInfoRec::kSharedIDUnits);
}

void HBEncryptionInfo::SetEncryptionKeyBlock(const HBEncryptionKeyBlock& block, KeyType keyType) {
  if (keyType == kEncryptionKey) *mEncryptionKey = block;
  if (keyType == kAuthenticationKey) *mAuthenticationKey = block;
}

void HBEncryptionInfo::GetEncryptionKeyBlock(HBEncryptionKeyBlock& block, KeyType keyType) const {
  if (keyType == kEncryptionKey) block = *mEncryptionKey;
  if (keyType == kAuthenticationKey) block = *mAuthenticationKey;
}

void HBEncryptionInfo::SetEncryptionChecksumBlock(const HBEncryptionChecksumBlock& block) {
  mChecksum = block;
}

void HBEncryptionInfo::GetEncryptionChecksumBlock(HBEncryptionChecksumBlock& block) const {
  block = mChecksum;
}

const uint8_t* HBEncryptionInfo::KeyBytes(KeyType keyType) const {
  return keyType == kAuthenticationKey ? mAuthenticationKey->Data() : mEncryptionKey->Data();
}

bool HBEncryptionInfo::CheckEncryptionWithUserKey(const unistring& password) const {
  if (GetEncryptionType() == kHBEncryptionNone) return true;
  HBEncryptionChecksumBlock check;
  if (HBEncryptionChecksumBlock::ComputeEncryptionChecksum(password, mSalt.mBytes,
                                                           sizeof mSalt.mBytes, mKind, check)
          .code != 0) {
    return false;
  }
  return check == mChecksum;
}

Error HBEncryptionInfo::GenerateEncryptionKeyBlocks(const unistring& password) {
  auto encryption = std::make_shared<HBEncryptionKeyBlock>();
  auto authentication = std::make_shared<HBEncryptionKeyBlock>();
  Error err = HBEncryptionKeyBlock::ComputeEncryptionKey(password, mSalt.mBytes, sizeof mSalt.mBytes,
                                                         mKind, {encryption, authentication});
  *mEncryptionKey = *encryption;
  *mAuthenticationKey = *authentication;
  return err;
}

Error HBEncryptionInfo::GenerateWithUserKeyAndType(const unistring& password, int8_t type,
                                                   uint8_t derivationKind) {
  SetEncryptionType(type);
  mKind = derivationKind;
  mHint.SecureClear();
  mSharedID.SecureClear();
  if (!mSalt.Generate()) return Error(-1);
  Error err = GenerateEncryptionKeyBlocks(password);
  if (err.code != 0) return err;
  return HBEncryptionChecksumBlock::ComputeEncryptionChecksum(password, mSalt.mBytes,
                                                              sizeof mSalt.mBytes, mKind, mChecksum);
}

bool HBEncryptionInfo::GenerateWithNewSalt(const HBEncryptionInfo& source) {
  std::vector<unistringSecure> passwords;  // wiped when they go
  HBEncryptionHandler::sUserKeyCache.GetCachedUserKeyList(source.GetSharedID(), source.GetSalt(),
                                                          passwords);
  if (passwords.size() != 1) return false;
  CopyFromOther(source);
  if (!mSalt.Generate()) return false;
  if (GenerateEncryptionKeyBlocks(passwords[0]).code != 0) return false;
  return HBEncryptionChecksumBlock::ComputeEncryptionChecksum(passwords[0], mSalt.mBytes,
                                                              sizeof mSalt.mBytes, mKind, mChecksum)
             .code == 0;
}

// ---------------------------------------------------------------------------
// HBEncryptionHandler: pages

// A page's initialisation vector: its page number (little-endian), then 12
// bytes from the cryptographic random source.  Any predictable part would
// let equal pages encrypt alike.
bool HBEncryptionHandler::MakeAESIV16(uint8_t* iv, uint32_t pageNumber) {
  PutLE32(iv, pageNumber);
  return Random_Bytes(iv + 4, int(sSizeIV) - 4) == 1;
}

Error HBEncryptionHandler::EncryptPage(int8_t type, uint8_t* page, uint32_t pageSize,
                                       uint32_t pageNumber, const HBEncryptionInfo& info,
                                       const UUniqueID*) {
  const uint32_t k = KeyLengthOf(type);
  if (k == 0 || !UsablePage(page, pageSize)) return Error(-1);
  const uint32_t body = pageSize - kTrailerSize;
  uint8_t iv[sSizeIV];
  if (!MakeAESIV16(iv, pageNumber)) return Error(-1);
  Error err = Encrypt_With_AES(type, page, page, body, info.KeyBytes(HBEncryptionInfo::kEncryptionKey),
                               k, iv);
  if (err.code != 0) return Error(-1);
  std::memcpy(page + body, iv, sSizeIV);
  if (!PageMAC(info.KeyBytes(HBEncryptionInfo::kAuthenticationKey), k, page, body + sSizeIV,
               page + body + sSizeIV)) {
    return Error(-1);
  }
  return Error(0);
}

Error HBEncryptionHandler::DecryptPage(int8_t type, uint8_t* page, uint32_t pageSize,
                                       uint32_t pageNumber, const HBEncryptionInfo& info,
                                       const UUniqueID*) {
  const uint32_t k = KeyLengthOf(type);
  if (k == 0 || !UsablePage(page, pageSize)) return Error(-1);
  const uint32_t body = pageSize - kTrailerSize;
  uint8_t mac[sSizeHMAC];
  if (!PageMAC(info.KeyBytes(HBEncryptionInfo::kAuthenticationKey), k, page, body + sSizeIV, mac))
    return Error(-1);
  // Both checks run before either decides, so the time taken does not tell
  // which one failed.
  const bool macOK = secure_compare(mac, sSizeHMAC, page + body + sSizeIV, sSizeHMAC) == 0;
  const bool placeOK = GetLE32(page + body) == pageNumber;
  if (!macOK || !placeOK) return Error(kPageCheckFailed);
  uint8_t iv[sSizeIV];
  std::memcpy(iv, page + body, sSizeIV);
  if (Decrypt_With_AES(type, page, page, body, info.KeyBytes(HBEncryptionInfo::kEncryptionKey), k, iv)
          .code != 0) {
    return Error(-1);
  }
  return Error(0);
}

int HBEncryptionHandler::secure_compare(const void* a, size_t aLength, const void* b,
                                        size_t bLength) {
  if (aLength != bLength || aLength == 0) return -1;
  const auto* x = static_cast<const volatile uint8_t*>(a);
  const auto* y = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  for (size_t i = 0; i < aLength; ++i) diff |= static_cast<uint8_t>(x[i] ^ y[i]);
  return diff == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// HBEncryptionHandler: header helpers

uint32_t HBEncryptionHandler::GetPageSizeInHeader(const uint8_t* header) {
  return uint32_t{header[20]} << 24 | uint32_t{header[21]} << 16 | uint32_t{header[22]} << 8 |
         uint32_t{header[23]};
}

Error HBEncryptionHandler::GetEncryptionType(const uint8_t* header, uint32_t headerLength,
                                             int8_t& type) {
  type = kHBEncryptionNone;
  if (header == nullptr || headerLength <= EncryptionInfoRec::kHeaderOffset + EncryptionInfoRec::kSize)
    return Error(10);
  if (std::memcmp(header + 15, "ZADI", 4) == 0) {
    type = static_cast<int8_t>(header[EncryptionInfoRec::kHeaderOffset + EncryptionInfoRec::kTypeOffset]);
  } else {
    type = kHBEncryptionUnknown;
  }
  return Error(0);
}

void HBEncryptionHandler::ObscureRCHeaderInfo(uint8_t*, uint32_t, const UUniqueID*) {}
void HBEncryptionHandler::UnobscureRCHeaderInfo(uint8_t*, uint32_t, const UUniqueID*) {}

// ---------------------------------------------------------------------------
// HBEncryptionHandler: password request

std::atomic<HBEncryptionHandler::FileEncryptionKeyCallback>
    HBEncryptionHandler::sFileEncryptionKeyCallback{nullptr};
std::atomic<void*> HBEncryptionHandler::sFileEncryptionKeyCallbackCtx{nullptr};
std::atomic<HBEncryptionHandler::FileEncryptionKeyStoragePathCallback>
    HBEncryptionHandler::sFileEncryptionKeyStoragePathCallback{nullptr};
std::atomic<void*> HBEncryptionHandler::sFileEncryptionKeyStoragePathCallbackCtx{nullptr};

void HBEncryptionHandler::SetFileEncryptionKeyCallback(FileEncryptionKeyCallback callback,
                                                       void* context) {
  sFileEncryptionKeyCallbackCtx.store(context);
  sFileEncryptionKeyCallback.store(callback);
}

void HBEncryptionHandler::SetFileEncryptionKeyStoragePathCallback(
    FileEncryptionKeyStoragePathCallback callback, void* context) {
  sFileEncryptionKeyStoragePathCallbackCtx.store(context);
  sFileEncryptionKeyStoragePathCallback.store(callback);
}

HBEncryptionHandler::FileEncryptionKeyStoragePathCallback
HBEncryptionHandler::GetFileEncryptionKeyStoragePathCallback(void** context) {
  if (context != nullptr) *context = sFileEncryptionKeyStoragePathCallbackCtx.load();
  return sFileEncryptionKeyStoragePathCallback.load();
}

Error HBEncryptionHandler::GetEncryptionKeyForFile(HBFile* file, int32_t attempt, unistring& key,
                                                   bool& tryAgain, bool& remember) {
  FileEncryptionKeyCallback callback = sFileEncryptionKeyCallback.load();
  if (callback == nullptr) return Error(-1);
  return callback(file, attempt, key, tryAgain, remember, sFileEncryptionKeyCallbackCtx.load());
}

}  // namespace Velmar
