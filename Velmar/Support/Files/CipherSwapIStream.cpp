#include "Velmar/Support/Files/CipherSwapIStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "Velmar/Support/Files/CacheItem.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CryptoSettings.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "Velmar/Support/Core/SecureClear.h"

namespace Velmar {

namespace {

// The default vector is the AES functions' own (one setting for the engine):
// every writer and reader of the data must use the same value.
std::mutex gIVMutex;

EVP_CIPHER_CTX* Ctx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

}  // namespace

void CipherSwapIStreamSettings::SetDefaultIV(const uint8_t iv[16]) {
  std::lock_guard<std::mutex> hold(gIVMutex);
  std::memcpy(CryptoSettings::Current().aesDefaultIV.data(), iv, 16);
}

void CipherSwapIStreamSettings::GetDefaultIV(uint8_t iv[16]) {
  std::lock_guard<std::mutex> hold(gIVMutex);
  std::memcpy(iv, CryptoSettings::Current().aesDefaultIV.data(), 16);
}

// ---------------------------------------------------------------------------
// CipherStreamBuffer

CipherStreamBuffer::CipherStreamBuffer(std::unique_ptr<CipherSource> source, bool decrypt,
                                       int8_t keyType, const void* key, uint32_t keyLength,
                                       uint32_t announcedSize)
    : mSource(std::move(source)),
      mDecrypt(decrypt),
      mKeyType(keyType),
      mKey(32, 0),
      mAnnouncedSize(announcedSize) {
  if (key != nullptr) std::memcpy(mKey.data(), key, std::min<uint32_t>(keyLength, 32));
  setg(mOutput, mOutput, mOutput);
}

CipherStreamBuffer::~CipherStreamBuffer() {
  FinishContext(nullptr);
  SecureClear(mKey.data(), mKey.size());
  SecureClear(mOutput, sizeof mOutput);
}

bool CipherStreamBuffer::OpenContext() {
  // The AES functions take the key as its first 32 bytes and, without a
  // 16-byte vector, use the engine's default vector.  Another key type
  // gives a context without a cipher: every step then produces nothing.
  const uint32_t keyLength = static_cast<uint32_t>(mKey.size());
  EVP_CIPHER_CTX* ctx = mDecrypt ? Decrypt_AES_init(mKeyType, mKey.data(), keyLength, nullptr, 0)
                                 : Encrypt_AES_init(mKeyType, mKey.data(), keyLength, nullptr, 0);
  if (ctx == nullptr) return false;
  mContext = ctx;
  mHasCipher = mKeyType == kAES128 || mKeyType == kAES256;
  return true;
}

int CipherStreamBuffer::FinishContext(bool* failed) {
  if (mContext == nullptr) return 0;
  uint32_t out = 0;
  auto* dst = reinterpret_cast<uint8_t*>(mOutput);
  // The final step releases the context whatever its result.
  const int ok = mDecrypt ? Decrypt_AES_final(Ctx(mContext), dst, &out)
                          : Encrypt_AES_final(Ctx(mContext), dst, &out);
  if (ok != 1) out = 0;
  if (failed != nullptr) *failed = mHasCipher && ok != 1;
  mContext = nullptr;
  mHasCipher = false;
  return static_cast<int>(out);
}

CipherStreamBuffer::int_type CipherStreamBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    uint32_t count = kUnitSize;
    const char* unit = mSource ? mSource->GetUnitPointerInternal(mConsumed, &count) : nullptr;
    if (unit == nullptr) count = 0;
    count = std::min<uint32_t>(count, kUnitSize);
    mConsumed += count;
    if (count > 0 && mContext == nullptr && !OpenContext()) count = 0;
    if (count == 0) break;
    int out = 0;
    if (mHasCipher) {
      auto* dst = reinterpret_cast<uint8_t*>(mOutput);
      auto* src = reinterpret_cast<const uint8_t*>(unit);
      uint32_t produced = 0;
      const int ok = mDecrypt ? Decrypt_AES_update(Ctx(mContext), src, count, dst, &produced)
                              : Encrypt_AES_update(Ctx(mContext), src, count, dst, &produced);
      out = ok == 1 ? static_cast<int>(produced) : 0;
    }
    if (out > 0) {
      setg(mOutput, mOutput, mOutput + out);
      mProduced += static_cast<uint64_t>(out);
      return traits_type::to_int_type(*gptr());
    }
    // The decrypting cipher holds back its last block, so a unit can give
    // no output while more source follows: keep reading rather than
    // finishing early.  Without a cipher nothing ever comes out.
    if (!mHasCipher) break;
    if (mConsumed >= mSource->GetSize()) break;
  }
  if (mContext != nullptr) {
    const bool complete = mSource && mConsumed >= mSource->GetSize();
    bool failed = false;
    int out = FinishContext(&failed);
    if (!complete) out = 0;
    // A padding check that fails (wrong key, damaged or cut data) or a
    // source that stops short of its size is an error of the stream, not
    // a quiet end.
    if (mDecrypt && mOwner != nullptr && (failed || !complete))
      mOwner->setstate(std::ios_base::badbit);
    if (complete) {
      const uint64_t total = mProduced + static_cast<uint64_t>(out);
      mAnnouncedSize = static_cast<uint32_t>(
          std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
    }
    setg(mOutput, mOutput, mOutput + out);
    if (out > 0) {
      mProduced += static_cast<uint64_t>(out);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }
  setg(mOutput, mOutput, mOutput);
  return traits_type::eof();
}

void CipherStreamBuffer::Restart() {
  mConsumed = 0;
  mProduced = 0;
  FinishContext(nullptr);
  setg(mOutput, mOutput, mOutput);
}

CipherStreamBuffer::pos_type CipherStreamBuffer::seekoff(off_type off,
                                                         std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which) {
  const pos_type failed(off_type(-1));
  if (!(which & std::ios_base::in)) return failed;
  const int64_t current = static_cast<int64_t>(mProduced) - (egptr() - gptr());
  int64_t base = 0;
  if (dir == std::ios_base::cur) {
    base = current;
  } else if (dir == std::ios_base::end) {
    base = mAnnouncedSize;
  }
  const int64_t target = base + off;
  if (target < 0) return failed;
  if (target == current) return pos_type(off_type(target));
  const int64_t heldStart = static_cast<int64_t>(mProduced) - (egptr() - eback());
  if (target >= heldStart && target < static_cast<int64_t>(mProduced)) {
    setg(eback(), eback() + (target - heldStart), egptr());
    return pos_type(off_type(target));
  }
  Restart();
  while (static_cast<int64_t>(mProduced) < target) {
    setg(eback(), egptr(), egptr());  // pass over the unit held
    if (traits_type::eq_int_type(underflow(), traits_type::eof())) return failed;
  }
  // The last unit read holds the target.
  setg(eback(), egptr() - (static_cast<int64_t>(mProduced) - target), egptr());
  return pos_type(off_type(target));
}

CipherStreamBuffer::pos_type CipherStreamBuffer::seekpos(pos_type pos,
                                                         std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

// ---------------------------------------------------------------------------
// The streams

DecryptSwapIStream::DecryptSwapIStream(std::unique_ptr<CipherSource> source, int8_t keyType,
                                       const void* key, uint32_t keyLength,
                                       uint32_t announcedSize)
    : SwapIStream(nullptr),
      std::istream(nullptr),
      mBuffer(std::move(source), true, keyType, key, keyLength, announcedSize) {
  mIStream = this;
  rdbuf(&mBuffer);
  mBuffer.SetOwner(this);
}

namespace {
std::unique_ptr<CipherSource> SourceOfItem(const CacheItem* item) {
  if (item == nullptr || item->GetData() == nullptr) return nullptr;
  return std::unique_ptr<CipherSource>(new CipherSourceOf<ByteBuffer>(item->GetData(), false));
}
}  // namespace

DecryptSwapIStream::DecryptSwapIStream(CacheItem* item, int8_t keyType, const void* key,
                                       uint32_t keyLength, uint32_t announcedSize)
    : SwapIStream(nullptr),
      std::istream(nullptr),
      mCacheItem(item),
      mBuffer(SourceOfItem(item), true, keyType, key, keyLength, announcedSize) {
  mIStream = this;
  rdbuf(&mBuffer);
  mBuffer.SetOwner(this);
}

DecryptSwapIStream::~DecryptSwapIStream() {
  // The buffer's cipher state goes first; the item's data is then no
  // longer read.
  rdbuf(nullptr);
  delete mCacheItem;
}

EncryptSwapIStream::EncryptSwapIStream(std::unique_ptr<CipherSource> source, int8_t keyType,
                                       const void* key, uint32_t keyLength,
                                       uint32_t announcedSize)
    : SwapIStream(nullptr),
      std::istream(nullptr),
      mBuffer(std::move(source), false, keyType, key, keyLength, announcedSize) {
  mIStream = this;
  rdbuf(&mBuffer);
}

EncryptSwapIStream::~EncryptSwapIStream() = default;

}  // namespace Velmar
