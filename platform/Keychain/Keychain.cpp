// FileKeychain's file format (all integers big-endian):
//   "QNKC" version(1 byte, 1) nonce(12) ciphertext tag(16)
// The header (magic and version) is authenticated as additional data.  The
// plaintext is count(u32) then, per item, service, account and secret, each
// as length(u32) and bytes.  Every Save draws a fresh nonce and replaces
// the file atomically (write a temporary file, fsync, rename).
#include "platform/Keychain/Keychain.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Folders/AppFolders.h"

namespace Platform {

namespace {

constexpr char kMagic[4] = {'Q', 'N', 'K', 'C'};
constexpr unsigned char kVersion = 1;
constexpr size_t kHeader = 5, kNonce = 12, kTag = 16, kKey = 32;

// Wipes a byte container before its storage is released.
struct Wiper {
  std::vector<unsigned char>& v;
  ~Wiper() {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  }
};

bool ReadAll(int fd, std::vector<unsigned char>& out) {
  unsigned char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string ParentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

void PutU32(std::vector<unsigned char>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
}

bool GetU32(const std::vector<unsigned char>& v, size_t& pos, uint32_t& x) {
  if (v.size() - pos < 4) return false;
  x = (uint32_t(v[pos]) << 24) | (uint32_t(v[pos + 1]) << 16) | (uint32_t(v[pos + 2]) << 8) |
      v[pos + 3];
  pos += 4;
  return true;
}

bool GetBytes(const std::vector<unsigned char>& v, size_t& pos, std::string& out) {
  uint32_t n;
  if (!GetU32(v, pos, n) || v.size() - pos < n) return false;
  out.assign(reinterpret_cast<const char*>(v.data() + pos), n);
  pos += n;
  return true;
}

std::atomic<IKeychain*> gSharedKeychain{nullptr};

}  // namespace

// ---------------------------------------------------------------------------

IKeychain& IKeychain::Shared() {
  if (IKeychain* k = gSharedKeychain.load()) return *k;
  static FileKeychain sDefault(FileKeychain::DefaultItemsPath(), FileKeychain::DefaultKeyPath());
  return sDefault;
}

void IKeychain::SetShared(IKeychain* keychain) { gSharedKeychain.store(keychain); }

// ---------------------------------------------------------------------------

FileKeychain::FileKeychain(std::string itemsPath, std::string keyPath)
    : mItemsPath(std::move(itemsPath)), mKeyPath(std::move(keyPath)) {}

FileKeychain::~FileKeychain() = default;

std::string FileKeychain::DefaultItemsPath() {
  std::string lib = AppFolders::Get(AppFolder::kLibrary);
  return lib.empty() ? std::string() : lib + "/Keychain/items.qnkc";
}

std::string FileKeychain::DefaultKeyPath() {
  if (const char* k = std::getenv("CORVANE_KEYCHAIN_KEY"); k && *k) return k;
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    config = x;
  } else {
    std::string home = AppFolders::Home();
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/Tallyport/keychain.key";
}

bool FileKeychain::LoadKey(unsigned char key[32]) {
  if (mKeyPath.empty()) return false;
  int fd = open(mKeyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    if (!MakeFolders(ParentOf(mKeyPath))) return false;
    unsigned char fresh[kKey];
    if (RAND_bytes(fresh, kKey) != 1) return false;
    std::string tmp = mKeyPath + ".new";
    int w = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = w >= 0 && WriteAll(w, fresh, kKey) && fsync(w) == 0;
    if (w >= 0) close(w);
    OPENSSL_cleanse(fresh, kKey);
    // link() does not replace: a key made meanwhile by another process wins.
    if (!ok || (link(tmp.c_str(), mKeyPath.c_str()) != 0 && errno != EEXIST)) {
      unlink(tmp.c_str());
      return false;
    }
    unlink(tmp.c_str());
    fd = open(mKeyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return false;
  struct stat st {};
  std::vector<unsigned char> bytes;
  Wiper wipe{bytes};
  // A key that others may read is no secret: refuse it.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
            st.st_uid == geteuid() && ReadAll(fd, bytes) && bytes.size() == kKey;
  close(fd);
  if (ok) std::memcpy(key, bytes.data(), kKey);
  return ok;
}

KeychainStatus FileKeychain::Load(const unsigned char key[32], Items& items) {
  items.clear();
  int fd = open(mItemsPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? KeychainStatus::kOk : KeychainStatus::kFailed;
  std::vector<unsigned char> file;
  bool read = ReadAll(fd, file);
  close(fd);
  if (!read || file.size() < kHeader + kNonce + kTag ||
      std::memcmp(file.data(), kMagic, 4) != 0 || file[4] != kVersion)
    return KeychainStatus::kFailed;

  size_t ctLen = file.size() - kHeader - kNonce - kTag;
  std::vector<unsigned char> plain(ctLen + 1);
  Wiper wipe{plain};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, file.data() + kHeader) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, file.data(), kHeader) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &len, file.data() + kHeader + kNonce,
                              static_cast<int>(ctLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag,
                                file.data() + kHeader + kNonce + ctLen) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return KeychainStatus::kFailed;
  plain.resize(static_cast<size_t>(len + fin));

  size_t pos = 0;
  uint32_t count;
  if (!GetU32(plain, pos, count)) return KeychainStatus::kFailed;
  for (uint32_t i = 0; i < count; ++i) {
    std::string s, a, v;
    if (!GetBytes(plain, pos, s) || !GetBytes(plain, pos, a) || !GetBytes(plain, pos, v)) {
      for (auto& [k, secret] : items) OPENSSL_cleanse(secret.data(), secret.size());
      items.clear();
      return KeychainStatus::kFailed;
    }
    items[{s, a}] = std::move(v);
  }
  return pos == plain.size() ? KeychainStatus::kOk : KeychainStatus::kFailed;
}

KeychainStatus FileKeychain::Save(const unsigned char key[32], const Items& items) {
  std::vector<unsigned char> plain;
  Wiper wipePlain{plain};
  PutU32(plain, static_cast<uint32_t>(items.size()));
  for (const auto& [k, v] : items) {
    for (const std::string* s : {&k.first, &k.second, &v}) {
      PutU32(plain, static_cast<uint32_t>(s->size()));
      plain.insert(plain.end(), s->begin(), s->end());
    }
  }
  std::vector<unsigned char> out(kHeader + kNonce + plain.size() + kTag);
  std::memcpy(out.data(), kMagic, 4);
  out[4] = kVersion;
  if (RAND_bytes(out.data() + kHeader, kNonce) != 1) return KeychainStatus::kFailed;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, out.data() + kHeader) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, out.data(), kHeader) == 1 &&
            EVP_EncryptUpdate(ctx, out.data() + kHeader + kNonce, &len, plain.data(),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + kHeader + kNonce + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag,
                                out.data() + kHeader + kNonce + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return KeychainStatus::kFailed;

  std::string tmp = mItemsPath + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return KeychainStatus::kFailed;
  ok = WriteAll(fd, out.data(), out.size()) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), mItemsPath.c_str()) != 0) {
    unlink(tmp.c_str());
    return KeychainStatus::kFailed;
  }
  return KeychainStatus::kOk;
}

template <class F>
KeychainStatus FileKeychain::Locked(bool write, F&& body) {
  std::lock_guard<std::mutex> hold(mMutex);
  if (mItemsPath.empty() || !MakeFolders(ParentOf(mItemsPath))) return KeychainStatus::kFailed;
  std::string lockPath = mItemsPath + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return KeychainStatus::kFailed;
  while (flock(lockFd, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
  }
  unsigned char key[kKey];
  KeychainStatus st = KeychainStatus::kFailed;
  if (LoadKey(key)) {
    Items items;
    st = Load(key, items);
    if (st == KeychainStatus::kOk) st = body(key, items);
    for (auto& [k, secret] : items) OPENSSL_cleanse(secret.data(), secret.size());
  }
  OPENSSL_cleanse(key, kKey);
  close(lockFd);  // releases the file lock
  return st;
}

KeychainStatus FileKeychain::Set(const std::string& service, const std::string& account,
                                 const std::string& secret) {
  return Locked(true, [&](const unsigned char* key, Items& items) {
    auto& slot = items[{service, account}];
    OPENSSL_cleanse(slot.data(), slot.size());
    slot = secret;
    return Save(key, items);
  });
}

KeychainStatus FileKeychain::Get(const std::string& service, const std::string& account,
                                 std::string& secret) {
  return Locked(false, [&](const unsigned char*, Items& items) {
    auto it = items.find({service, account});
    if (it == items.end()) return KeychainStatus::kNotFound;
    secret = it->second;
    return KeychainStatus::kOk;
  });
}

KeychainStatus FileKeychain::Remove(const std::string& service, const std::string& account) {
  return Locked(true, [&](const unsigned char* key, Items& items) {
    auto it = items.find({service, account});
    if (it == items.end()) return KeychainStatus::kNotFound;
    OPENSSL_cleanse(it->second.data(), it->second.size());
    items.erase(it);
    return Save(key, items);
  });
}

// ---------------------------------------------------------------------------

KeychainStatus FakeKeychain::Set(const std::string& service, const std::string& account,
                                 const std::string& secret) {
  std::lock_guard<std::mutex> hold(mMutex);
  mItems[{service, account}] = secret;
  return KeychainStatus::kOk;
}

KeychainStatus FakeKeychain::Get(const std::string& service, const std::string& account,
                                 std::string& secret) {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mItems.find({service, account});
  if (it == mItems.end()) return KeychainStatus::kNotFound;
  secret = it->second;
  return KeychainStatus::kOk;
}

KeychainStatus FakeKeychain::Remove(const std::string& service, const std::string& account) {
  std::lock_guard<std::mutex> hold(mMutex);
  return mItems.erase({service, account}) ? KeychainStatus::kOk : KeychainStatus::kNotFound;
}

size_t FakeKeychain::Count() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mItems.size();
}

}  // namespace Platform
