// The user key cache, the key storage and the header reader.
#include "storage/Keyed/HBEncryptionKeys.h"

#include <chrono>
#include <cstring>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "Velmar/Support/Core/SecureClear.h"

namespace Velmar {

namespace {

bool IsZeroSalt(const UUniqueID& salt) {
  for (uint8_t b : salt.mBytes)
    if (b != 0) return false;
  return true;
}

// Wipes a vector's bytes before it lets them go.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  ~WipedBytes() { SecureClear(bytes.data(), bytes.size()); }
};

}  // namespace

// The process-wide cache, built when the engine library is loaded.  Its
// process key is made on first use, so that nothing here depends on the
// order in which the library's static objects are built.
HBEncryptionUserKeyCache HBEncryptionHandler::sUserKeyCache;

// ---------------------------------------------------------------------------
// HBEncryptionUserKeyCache

HBEncryptionUserKeyCache::HBEncryptionUserKeyCache() : mProcessKey(0) {}

HBEncryptionUserKeyCache::~HBEncryptionUserKeyCache() { ClearAll(); }

void HBEncryptionUserKeyCache::WipeEntry(UserKeyEntry& entry) {
  SecureClear(entry.mBytes, static_cast<size_t>(entry.mLength));
  delete[] entry.mBytes;
  entry.mBytes = nullptr;
  entry.mLength = 0;
}

std::vector<uint8_t> HBEncryptionUserKeyCache::Obscure(const unistringSecure& password,
                                                       const UUniqueID& salt) const {
  std::vector<uint8_t> bytes(password.size() * 2);
  for (size_t i = 0; i < password.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(password[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  if (!bytes.empty() &&
      !Encrypt_ObscureBytes(bytes.data(), static_cast<int>(bytes.size()), salt.mBytes,
                            sizeof salt.mBytes, mProcessKey)) {
    // No keystream: never keep the plain form.
    SecureClear(bytes.data(), bytes.size());
    bytes.clear();
  }
  return bytes;
}

void HBEncryptionUserKeyCache::AddRefForCachedUserKey(const unistring& sharedID,
                                                      const UUniqueID& salt,
                                                      const unistringSecure& password) {
  if (IsZeroSalt(salt)) return;
  MutexHolder<Mutex> hold(mLock);
  if (mProcessKey.GetLength() == 0) {
    // A random identifier as password and the low byte of the uptime in
    // milliseconds as salt: a key that never leaves this process.
    unistringSecure seed(UUniqueID::GenerateAsHex(false));
    const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const uint8_t saltByte = static_cast<uint8_t>(uptime.count());
    PasswordHash key(20);
    if (seed.empty() ||
        PasswordHash::ComputePasswordHash(seed, &saltByte, 1, nullptr, 0, 1, key,
                                          PasswordHash::kSHA1) != 1) {
      return;  // without a process key nothing can be cached safely
    }
    mProcessKey.Set(key);
  }
  WipedBytes obscured{Obscure(password, salt)};
  if (obscured.bytes.empty() && !password.empty()) return;
  std::vector<UserKeyEntry>& entries = mEntries[sharedID];
  for (UserKeyEntry& entry : entries) {
    if (!(entry.mSalt == salt)) continue;
    const bool same = entry.mLength == obscured.bytes.size() &&
                      (entry.mLength == 0 ||
                       HBEncryptionHandler::secure_compare(entry.mBytes, entry.mLength,
                                                           obscured.bytes.data(),
                                                           obscured.bytes.size()) == 0);
    if (same) {
      ++entry.mRefCount;
      return;
    }
    WipeEntry(entry);
    entry.mLength = obscured.bytes.size();
    entry.mBytes = new uint8_t[entry.mLength ? entry.mLength : 1];
    if (entry.mLength) std::memcpy(entry.mBytes, obscured.bytes.data(), entry.mLength);
    entry.mRefCount = 1;
    return;
  }
  UserKeyEntry entry;
  entry.mSalt = salt;
  entry.mLength = obscured.bytes.size();
  entry.mBytes = new uint8_t[entry.mLength ? entry.mLength : 1];
  if (entry.mLength) std::memcpy(entry.mBytes, obscured.bytes.data(), entry.mLength);
  entry.mRefCount = 1;
  entries.push_back(entry);
}

void HBEncryptionUserKeyCache::RemoveRefForCachedUserKey(const unistring& sharedID,
                                                         const UUniqueID& salt) {
  MutexHolder<Mutex> hold(mLock);
  auto found = mEntries.find(sharedID);
  if (found == mEntries.end()) return;
  std::vector<UserKeyEntry>& entries = found->second;
  const bool all = IsZeroSalt(salt);
  for (size_t i = 0; i < entries.size();) {
    UserKeyEntry& entry = entries[i];
    if (!all && !(entry.mSalt == salt)) {
      ++i;
      continue;
    }
    if (entry.mRefCount < 2) {
      WipeEntry(entry);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      --entry.mRefCount;
      ++i;
    }
    if (!all) break;
  }
  if (entries.empty()) mEntries.erase(found);
}

bool HBEncryptionUserKeyCache::GetCachedUserKeyList(const unistring& sharedID,
                                                    const UUniqueID& salt,
                                                    std::vector<unistringSecure>& out) {
  out.clear();
  MutexHolder<Mutex> hold(mLock);
  auto found = mEntries.find(sharedID);
  if (found == mEntries.end()) return false;
  const bool all = IsZeroSalt(salt);
  for (const UserKeyEntry& entry : found->second) {
    if (!all && !(entry.mSalt == salt)) continue;
    WipedBytes plain{std::vector<uint8_t>(entry.mBytes, entry.mBytes + entry.mLength)};
    if (!plain.bytes.empty())
      Encrypt_ObscureBytes(plain.bytes.data(), static_cast<int>(plain.bytes.size()),
                           entry.mSalt.mBytes, sizeof entry.mSalt.mBytes, mProcessKey);
    unistringSecure password;
    password.reserve(plain.bytes.size() / 2);
    for (size_t i = 0; i + 1 < plain.bytes.size(); i += 2)
      password.push_back(static_cast<char16_t>(plain.bytes[i] | (plain.bytes[i + 1] << 8)));
    out.push_back(password);
    if (!all) break;
  }
  return !out.empty();
}

void HBEncryptionUserKeyCache::ClearAll() {
  MutexHolder<Mutex> hold(mLock);
  for (auto& [id, entries] : mEntries)
    for (UserKeyEntry& entry : entries) WipeEntry(entry);
  mEntries.clear();
}

std::vector<uint8_t> HBEncryptionUserKeyCache::StoredBytesForTesting(const unistring& sharedID,
                                                                     const UUniqueID& salt) {
  MutexHolder<Mutex> hold(mLock);
  auto found = mEntries.find(sharedID);
  if (found == mEntries.end()) return {};
  for (const UserKeyEntry& entry : found->second)
    if (entry.mSalt == salt) return std::vector<uint8_t>(entry.mBytes, entry.mBytes + entry.mLength);
  return {};
}

// ---------------------------------------------------------------------------
// HBEncryptionKeyStorage

namespace {
std::atomic<KeyStorageProviderInterface*> gKeyStorageProvider{nullptr};
}  // namespace

std::atomic<HBEncryptionKeyStorage::DatabaseEARKeyCall> HBEncryptionKeyStorage::sDatabaseEARKeyCall{
    nullptr};

void HBEncryptionKeyStorage::SetKeyStorageProvider(KeyStorageProviderInterface* provider) {
  gKeyStorageProvider.store(provider);
}

unistring HBEncryptionKeyStorage::ItemName(const UUniqueID& salt) {
  unistring name;
  salt.ConvertToHex(name, false);
  return name;
}

Error HBEncryptionKeyStorage::WriteItem(const UUniqueID& salt, const unistring& key) {
  KeyStorageProviderInterface* provider = gKeyStorageProvider.load();
  if (provider == nullptr || !provider->SetValue(ItemName(salt), key, false)) return Error(-1);
  return Error(0);
}

Error HBEncryptionKeyStorage::ReadItem(const UUniqueID& salt, unistring& key) {
  KeyStorageProviderInterface* provider = gKeyStorageProvider.load();
  if (provider == nullptr || !provider->GetValue(ItemName(salt), key, false)) return Error(10);
  return Error(0);
}

Error HBEncryptionKeyStorage::ClearItem(const UUniqueID& salt) {
  KeyStorageProviderInterface* provider = gKeyStorageProvider.load();
  if (provider == nullptr || !provider->DeleteKey(ItemName(salt), false)) return Error(10);
  return Error(0);
}

Error HBEncryptionKeyStorage::WriteItem(const UniversalPath& path, const unistring& key) {
  HBEncryptionInfoFileReader reader;
  UUniqueID salt;
  Error err = reader.GetSalt(&path, salt);
  if (err.code != 0) return err;
  return WriteItem(salt, key);
}

Error HBEncryptionKeyStorage::ReadItem(const UniversalPath& path, unistring& key) {
  HBEncryptionInfoFileReader reader;
  UUniqueID salt;
  Error err = reader.GetSalt(&path, salt);
  if (err.code != 0) return err;
  return ReadItem(salt, key);
}

Error HBEncryptionKeyStorage::ClearItem(const UniversalPath& path) {
  HBEncryptionInfoFileReader reader;
  const int8_t type = reader.GetEncryptionType(&path);
  if (type != kHBEncryptionAES128 && type != kHBEncryptionAES256) return Error(0);
  UUniqueID salt;
  Error err = reader.GetSalt(&path, salt);
  if (err.code != 0) return err;
  return ClearItem(salt);
}

// ---------------------------------------------------------------------------
// HBEncryptionInfoFileReader

HBEncryptionInfoFileReader::~HBEncryptionInfoFileReader() {
  SecureClear(mRecord.mBytes, sizeof mRecord.mBytes);
}

Error HBEncryptionInfoFileReader::ReadFile(const UniversalPath* path) {
  if (path == nullptr) return Error(20403);
  // The same file as last time is not read again.  Names are compared
  // exactly: on a case-sensitive file system "a.db" and "A.db" are two
  // files, and taking one's record for the other's would name the wrong
  // key item.
  if (mValid && mPath.SameFile(*path, unistring()) &&
      mPath.GetOSCommandLineFormat() == path->GetOSCommandLineFormat()) {
    return Error(0);
  }
  mValid = false;
  mPath = *path;
  std::memset(mRecord.mBytes, 0, sizeof mRecord.mBytes);
  File file(*path, File::Fork(0));
  Error err = file.Open(File::Permission(4), 0);
  if (err.code != 0) return err;
  ++mDiskReads;
  uint8_t start[EncryptionInfoRec::kHeaderOffset];
  uint64_t count = 0;
  err = file.Read(start, sizeof start, 0, count);
  if (err.code == 0 && start[19] != 0x65) err = Error(806);
  if (err.code == 0)
    err = file.Read(mRecord.mBytes, sizeof mRecord.mBytes, EncryptionInfoRec::kHeaderOffset, count);
  (void)file.Close();
  if (err.code != 0) {
    std::memset(mRecord.mBytes, 0, sizeof mRecord.mBytes);
    return err;
  }
  mValid = true;
  return Error(0);
}

int8_t HBEncryptionInfoFileReader::GetEncryptionType(const UniversalPath* path) {
  if (ReadFile(path).code != 0) return kHBEncryptionUnknown;
  return static_cast<int8_t>(mRecord.mBytes[EncryptionInfoRec::kTypeOffset]);
}

Error HBEncryptionInfoFileReader::GetSalt(const UniversalPath* path, UUniqueID& salt) {
  Error err = ReadFile(path);
  if (err.code != 0) return err;
  HBEncryptionInfo info;
  info.FromDiskFormat(mRecord);
  salt = info.GetSalt();
  return Error(0);
}

Error HBEncryptionInfoFileReader::GetHint(const UniversalPath* path, unistring& hint) {
  Error err = ReadFile(path);
  if (err.code != 0) return err;
  HBEncryptionInfo info;
  info.FromDiskFormat(mRecord);
  hint = info.GetPasswordHint();
  return Error(0);
}

Error HBEncryptionInfoFileReader::GetSharedID(const UniversalPath* path, unistring& sharedID) {
  Error err = ReadFile(path);
  if (err.code != 0) return err;
  HBEncryptionInfo info;
  info.FromDiskFormat(mRecord);
  sharedID = info.GetSharedID();
  return Error(0);
}

}  // namespace Velmar
