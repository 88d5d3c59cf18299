// PBKDF2 password hashing through OpenSSL.
//
// The password text is decomposed for hashing first, so that a password
// typed with precomposed or decomposed accents hashes the same.
#include "Velmar/Support/Utilities/PasswordHash.h"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Core/SecureClear.h"

namespace Velmar {
namespace {

const EVP_MD* Digest(PasswordHash::HashAlgorithm algorithm) {
  switch (algorithm) {
    case PasswordHash::kSHA256: return EVP_sha256();
    case PasswordHash::kSHA384: return EVP_sha384();
    case PasswordHash::kSHA512: return EVP_sha512();
    default: return EVP_sha1();
  }
}

bool Decompose(const unistring& in, unistring& out) {
  Unicode::HashDecompose(out, in, true);
  return true;
}

}  // namespace

PasswordHash::PasswordHash(uint32_t length) { SetData(nullptr, length); }

PasswordHash::~PasswordHash() { Release(); }

void PasswordHash::Release() {
  SecureClear(mData, mLength);
  delete[] mData;
  mData = nullptr;
  mLength = 0;
}

void PasswordHash::Set(const PasswordHash& other) {
  if (&other != this) SetData(other.mData, other.mLength);
}

void PasswordHash::SetData(const uint8_t* bytes, uint32_t length) {
  auto* fresh = new uint8_t[length ? length : 1]();
  if (bytes && length) std::memcpy(fresh, bytes, length);
  Release();
  mData = fresh;
  mLength = length;
}

int PasswordHash::ComputePasswordHash(const unistring& password, const uint8_t* salt,
                                      uint32_t saltLength, const uint8_t* mix, uint32_t mixLength,
                                      int iterations, PasswordHash& out, HashAlgorithm algorithm) {
  unistring text;
  int result = 0;
  if (Decompose(password, text)) {
    std::vector<uint8_t> bytes(text.size() * 2 + 1);
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t hi = static_cast<uint8_t>(text[i] >> 8);
      const uint8_t lo = static_cast<uint8_t>(text[i]);
      if (mix && mixLength > 0) {
        bytes[2 * i] = hi ^ mix[(2 * i) % mixLength];
        bytes[2 * i + 1] = lo ^ mix[(2 * i + 1) % mixLength];
      } else {
        bytes[2 * i] = lo;
        bytes[2 * i + 1] = hi;
      }
    }
    static const uint8_t kNoSalt = 0;
    result = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<int>(text.size() * 2), salt ? salt : &kNoSalt,
                               salt ? static_cast<int>(saltLength) : 0, iterations, Digest(algorithm),
                               static_cast<int>(out.mLength), out.mData);
    SecureClear(bytes.data(), bytes.size());
  }
  text.replace(0, text.size(), text.size(), u'\0');
  if (result != 1) SecureClear(out.mData, out.mLength);
  return result;
}

int PasswordHash::ComputePasswordHashRawBytes(const uint8_t* password, uint32_t passwordLength,
                                              const uint8_t* salt, uint32_t saltLength,
                                              int iterations, uint32_t keyLength, uint8_t* out) {
  static const uint8_t kNone = 0;
  return PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password ? password : &kNone),
                                password ? static_cast<int>(passwordLength) : 0,
                                salt ? salt : &kNone, salt ? static_cast<int>(saltLength) : 0,
                                iterations, static_cast<int>(keyLength), out);
}

}  // namespace Velmar
