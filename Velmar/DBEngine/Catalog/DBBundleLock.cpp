#include "Velmar/DBEngine/Catalog/DBBundleLock.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"

namespace Velmar {

namespace {

struct DBBundleLockEntry {
  const void* file;
  const DBFileUser* owner;
  const DBBundleLock* lock;
  std::string path;  // the key's bytes
  uint32_t type;
};

struct DBBundleLockTableState {
  std::mutex mutex;
  std::vector<DBBundleLockEntry> held;
  std::map<std::pair<const void*, std::string>, uint64_t> changes;
};

DBBundleLockTableState& DBBundleLockTable() {
  static DBBundleLockTableState state;
  return state;
}

std::string DBBundleLockBytes(const HBAbstractKey& key) {
  return std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
}

bool DBBundleLockTypesMix(uint32_t a, uint32_t b) {
  if (a == DBBundleLock::kExclusive || b == DBBundleLock::kExclusive) return false;
  if (a == DBBundleLock::kSharedRead || b == DBBundleLock::kSharedRead) return true;
  return false;  // two editors (9, 11, 12) of one node
}

// REQUIRES: table mutex held.
bool DBBundleLockConflicts(const DBBundleLockTableState& t, const void* file,
                           const DBFileUser* owner, const DBBundleLock* self,
                           const HBAbstractKey& path, uint32_t type) {
  for (const auto& e : t.held) {
    if (e.file != file || e.lock == self || e.owner == owner) continue;
    const HBAbstractKey& other = HBAbstractKey::FromBytes(
        reinterpret_cast<const uint8_t*>(e.path.data()));
    if (!path.Contains(other) && !other.Contains(path)) continue;
    if (!DBBundleLockTypesMix(e.type, type)) return true;
  }
  return false;
}

}  // namespace

DBBundleLock::DBBundleLock(DBFileUser* fileUser)
    : mFileUser(fileUser), mArea(fileUser ? fileUser->GetTempFile() : nullptr) {}

DBBundleLock::~DBBundleLock() { Unlock(kUnlockNoChange); }

Error DBBundleLock::CreateLock(std::shared_ptr<DBBundleLock>& out, DBFileUser* fileUser,
                               const HBAbstractKey& path, uint32_t type, uint32_t /*wait*/,
                               HBAbstractKey* stamp) {
  if (stamp) stamp->Clear();
  if (fileUser == nullptr || fileUser->GetTempFile() == nullptr) return Error(100);
  const void* file = fileUser->GetDBFile();
  auto& t = DBBundleLockTable();
  std::shared_ptr<DBBundleLock> lock(new DBBundleLock(fileUser));
  {
    std::lock_guard<std::mutex> hold(t.mutex);
    if (DBBundleLockConflicts(t, file, fileUser, nullptr, path, type)) return Error(8003);
    t.held.push_back({file, fileUser, lock.get(), DBBundleLockBytes(path), type});
  }
  lock->mPath = path;
  lock->mType = type;
  lock->mLocked = true;
  out = std::move(lock);
  return Error(0);
}

std::shared_ptr<DBBundleLock> DBBundleLock::CreateFakeLock(DBFileUser* fileUser) {
  return std::shared_ptr<DBBundleLock>(new DBBundleLock(fileUser));
}

Error DBBundleLock::Upgrade(uint32_t type) {
  if (!mLocked) return Error(0);
  auto& t = DBBundleLockTable();
  std::lock_guard<std::mutex> hold(t.mutex);
  const void* file = mFileUser->GetDBFile();
  if (DBBundleLockConflicts(t, file, mFileUser, this, mPath, type)) return Error(8003);
  for (auto& e : t.held)
    if (e.lock == this) e.type = type;
  mType = type;
  return Error(0);
}

Error DBBundleLock::Unlock(uint32_t kind) {
  if (!mLocked) return Error(0);
  auto& t = DBBundleLockTable();
  std::lock_guard<std::mutex> hold(t.mutex);
  const void* file = mFileUser->GetDBFile();
  std::erase_if(t.held, [this](const DBBundleLockEntry& e) { return e.lock == this; });
  if (kind == kUnlockChanged) ++t.changes[{file, DBBundleLockBytes(mPath)}];
  mLocked = false;
  return Error(0);
}

uint64_t DBCatalogLockTable::GetChangeCount(const void* file, const HBAbstractKey& path) {
  auto& t = DBBundleLockTable();
  std::lock_guard<std::mutex> hold(t.mutex);
  auto it = t.changes.find({file, DBBundleLockBytes(path)});
  return it == t.changes.end() ? 0 : it->second;
}

uint32_t DBCatalogLockTable::CountHeld() {
  auto& t = DBBundleLockTable();
  std::lock_guard<std::mutex> hold(t.mutex);
  return static_cast<uint32_t>(t.held.size());
}

}  // namespace Velmar
