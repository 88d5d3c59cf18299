// File form of a KeyValueStore, one text file:
//
//   QNKV1\n
//   <Base64 of the key> <Base64 of nonce(12) | cipher text | tag(16)>\n  ...
//
// The key text is bound into each value's seal as additional data, so a
// value moved under another key does not open.  Anything else in the file
// (another first line, a malformed line, a seal that does not open) makes
// the whole file unreadable.
#include "cloud/Identity/KeyValueStore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/ConversionUtils.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "platform/Keychain/Keychain.h"

namespace Velmar {

namespace {

constexpr char kKeyValueStoreMagic[] = "QNKV1";
constexpr size_t kKeyValueStoreNonce = 12;
constexpr size_t kKeyValueStoreTag = 16;

std::string KeyValueStoreLower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string KeyValueStoreBase64(const std::string& bytes) {
  std::string out;
  int length = 0;
  if (bytes.empty()) return out;
  (void)ConversionUtils::ConvertToBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         uint32_t(bytes.size()), out, length, false);
  return out;
}

// The device secret of the key provider: 32 random bytes in the keychain.
bool KeyValueStoreDeviceSecret(std::string& secret) {
  Platform::IKeychain& keychain = Platform::IKeychain::Shared();
  const Platform::KeychainStatus status = keychain.Get("QNRKeyValueStore", "", secret);
  if (status == Platform::KeychainStatus::kOk && secret.size() == 32) return true;
  if (status == Platform::KeychainStatus::kFailed) return false;
  secret.assign(32, '\0');
  if (Random_Bytes(reinterpret_cast<uint8_t*>(secret.data()), 32) != 1) return false;
  return keychain.Set("QNRKeyValueStore", "", secret) == Platform::KeychainStatus::kOk;
}

}  // namespace

KeyValueStore::KeyValueStore(std::string path, const std::string& basePassword,
                             uint32_t userNumber, int32_t keyUse)
    : mPath(std::move(path)) {
  std::string secret;
  if (KeyValueStoreDeviceSecret(secret)) {
    const std::string info =
        basePassword + '\0' + std::to_string(userNumber) + '\0' + std::to_string(keyUse);
    unsigned int length = 0;
    mHasKey = HMAC(EVP_sha256(), secret.data(), int(secret.size()),
                   reinterpret_cast<const unsigned char*>(info.data()), info.size(), mKey,
                   &length) != nullptr &&
              length == sizeof mKey;
  }
  SecureClear(secret);
  Reload();
}

KeyValueStore::~KeyValueStore() { OPENSSL_cleanse(mKey, sizeof mKey); }

bool KeyValueStore::Seal(const std::string& key, const std::string& value,
                         std::string& sealed) const {
  unsigned char nonce[kKeyValueStoreNonce];
  if (Random_Bytes(nonce, int(sizeof nonce)) != 1) return false;
  std::vector<unsigned char> out(value.size() + 16);
  unsigned char tag[kKeyValueStoreTag];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, total = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, mKey, nonce) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(key.data()),
                              int(key.size())) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &n,
                              reinterpret_cast<const unsigned char*>(value.data()),
                              int(value.size())) == 1;
  total = n;
  ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + total, &n) == 1;
  total += n;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(sizeof tag), tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) {
    sealed.assign(reinterpret_cast<const char*>(nonce), sizeof nonce);
    sealed.append(reinterpret_cast<const char*>(out.data()), size_t(total));
    sealed.append(reinterpret_cast<const char*>(tag), sizeof tag);
  }
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

bool KeyValueStore::Open(const std::string& key, const std::string& sealed,
                         std::string& value) const {
  if (sealed.size() < kKeyValueStoreNonce + kKeyValueStoreTag) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const size_t length = sealed.size() - kKeyValueStoreNonce - kKeyValueStoreTag;
  std::vector<unsigned char> out(length + 16);
  unsigned char tag[kKeyValueStoreTag];
  std::copy(bytes + kKeyValueStoreNonce + length, bytes + sealed.size(), tag);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, total = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, mKey, bytes) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(key.data()),
                              int(key.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &n, bytes + kKeyValueStoreNonce, int(length)) == 1;
  total = n;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(sizeof tag), tag) == 1 &&
       EVP_DecryptFinal_ex(ctx, out.data() + total, &n) == 1;
  total += n;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) value.assign(reinterpret_cast<const char*>(out.data()), size_t(total));
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

bool KeyValueStore::LoadLocked() {
  mSealed.clear();
  if (!mHasKey) return false;
  std::ifstream in(mPath, std::ios::binary);
  if (!in) return true;  // no file: an empty map
  std::map<std::string, std::string> loaded;
  std::string line;
  bool good = static_cast<bool>(std::getline(in, line)) && line == kKeyValueStoreMagic;
  while (good && std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      good = false;
      break;
    }
    const std::string keyText = line.substr(0, space);
    const std::string sealedText = line.substr(space + 1);
    const std::string key = ConversionUtils::ConvertFromBase64(keyText);
    const std::string sealed = ConversionUtils::ConvertFromBase64(sealedText);
    std::string value;
    if (key.empty() || KeyValueStoreBase64(key) != keyText ||
        KeyValueStoreBase64(sealed) != sealedText || !Open(key, sealed, value)) {
      good = false;
      break;
    }
    SecureClear(value);
    loaded[key] = sealed;
  }
  in.close();
  if (!good) {
    ::unlink(mPath.c_str());
    return false;
  }
  mSealed = std::move(loaded);
  return true;
}

bool KeyValueStore::SaveLocked(const std::map<std::string, std::string>& sealed) {
  std::string text = std::string(kKeyValueStoreMagic) + "\n";
  for (const auto& [key, value] : sealed) {
    text += KeyValueStoreBase64(key) + " " + KeyValueStoreBase64(value) + "\n";
  }
  const std::string temp = mPath + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  (void)::fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool written = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), mPath.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool KeyValueStore::Reload() {
  std::lock_guard<std::mutex> hold(mMutex);
  return LoadLocked();
}

bool KeyValueStore::SetValue(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> hold(mMutex);
  if (!mHasKey || key.empty()) return false;
  const std::string lower = KeyValueStoreLower(key);
  std::string sealed;
  if (!Seal(lower, value, sealed)) return false;
  std::map<std::string, std::string> next = mSealed;
  next[lower] = sealed;
  if (!SaveLocked(next)) return false;
  mSealed = std::move(next);
  return true;
}

bool KeyValueStore::GetValue(const std::string& key, std::string& value) {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mSealed.find(KeyValueStoreLower(key));
  return it != mSealed.end() && Open(it->first, it->second, value);
}

bool KeyValueStore::DeleteKey(const std::string& key, bool keyIsLowercase) {
  std::lock_guard<std::mutex> hold(mMutex);
  std::map<std::string, std::string> next = mSealed;
  if (next.erase(keyIsLowercase ? key : KeyValueStoreLower(key)) == 0) return false;
  if (!SaveLocked(next)) return false;
  mSealed = std::move(next);
  return true;
}

bool KeyValueStore::DeleteAll() {
  std::lock_guard<std::mutex> hold(mMutex);
  if (!mHasKey || !SaveLocked({})) return false;
  mSealed.clear();
  return true;
}

std::map<std::string, std::string> KeyValueStore::GetDecryptedKeyMap() {
  std::lock_guard<std::mutex> hold(mMutex);
  std::map<std::string, std::string> out;
  for (const auto& [key, sealed] : mSealed) {
    std::string value;
    if (Open(key, sealed, value)) out[key] = value;
    SecureClear(value);
  }
  return out;
}

}  // namespace Velmar
