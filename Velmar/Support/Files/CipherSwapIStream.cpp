#include "Velmar/Support/Files/CipherSwapIStream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "Velmar/Support/Utilities/CryptoSettings.h"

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
  FinishContext();
  OPENSSL_cleanse(mKey.data(), mKey.size());
  OPENSSL_cleanse(mOutput, sizeof mOutput);
}

bool CipherStreamBuffer::OpenContext() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  mContext = ctx;
  const EVP_CIPHER* cipher = mKeyType == 1   ? EVP_aes_128_cbc()
                             : mKeyType == 2 ? EVP_aes_256_cbc()
                                             : nullptr;
  // Another key type leaves the context without a cipher: every step then
  // produces nothing.
  mHasCipher = cipher != nullptr;
  if (!mHasCipher) return true;
  uint8_t iv[16];
  CipherSwapIStreamSettings::GetDefaultIV(iv);
  if (mDecrypt) {
    EVP_DecryptInit_ex(ctx, cipher, nullptr, mKey.data(), iv);
  } else {
    EVP_EncryptInit_ex(ctx, cipher, nullptr, mKey.data(), iv);
  }
  EVP_CIPHER_CTX_set_padding(ctx, 1);
  OPENSSL_cleanse(iv, sizeof iv);
  return true;
}

int CipherStreamBuffer::FinishContext() {
  if (mContext == nullptr) return 0;
  EVP_CIPHER_CTX* ctx = Ctx(mContext);
  int out = 0;
  if (mHasCipher) {
    const int ok = mDecrypt
                       ? EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(mOutput), &out)
                       : EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(mOutput), &out);
    if (ok != 1) out = 0;
  }
  EVP_CIPHER_CTX_free(ctx);
  mContext = nullptr;
  mHasCipher = false;
  return out;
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
    EVP_CIPHER_CTX* ctx = Ctx(mContext);
    if (mHasCipher) {
      auto* dst = reinterpret_cast<unsigned char*>(mOutput);
      auto* src = reinterpret_cast<const unsigned char*>(unit);
      const int ok = mDecrypt ? EVP_DecryptUpdate(ctx, dst, &out, src, static_cast<int>(count))
                              : EVP_EncryptUpdate(ctx, dst, &out, src, static_cast<int>(count));
      if (ok != 1) out = 0;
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
    int out = FinishContext();
    if (!complete) out = 0;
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
  FinishContext();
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
}

DecryptSwapIStream::~DecryptSwapIStream() = default;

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
