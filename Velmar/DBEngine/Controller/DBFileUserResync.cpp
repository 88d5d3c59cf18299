// Resync of a file user's temporary file after a resume: the
// modification-count tree, its comparison with the database file, the
// notifications it asks for, and the background reload of the document
// preferences.
//
// The tree mirrors the keys of the database file as sub-key paths in a
// scratch hierarchy of the temporary file.  Comparison deletes what
// matched, so what is left is exactly what changed; notifying walks what is
// left.  Entries are collected before they are changed, so deleting while
// walking a level never skips one.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr uint32_t kDBFileUserResyncCountSize = 16;
constexpr uint32_t kDBFileUserResyncChanged = 514;
constexpr uint32_t kDBFileUserResyncGone = 1026;
constexpr uint32_t kDBFileUserResyncSchema = 2;

// Whether the sub-key is the id of a base table: its first value byte lies
// in 0x80 to 0xCF, or it is KUnknown.
bool DBFileUserResyncIsBaseTable(const HBAbstractKey& subKey) {
  if (subKey == KUnknown) return true;
  if (subKey.GetLength() < 2) return false;
  const uint8_t first = subKey.GetBytes()[2];
  return first >= 0x80 && first <= 0xCF;
}

HBKey<255> DBFileUserResyncSub(const HBAbstractKey& key, int32_t n) {
  HBKey<255> out;
  out.Clear();
  if (key.SubKeyCount() >= uint32_t(n)) key.Extract(out, n);
  return out;
}

bool DBFileUserResyncIsLibraryItem(const HBAbstractKey& key) {
  const uint32_t n = key.SubKeyCount();
  if (n == 3) {
    return DBFileUserResyncSub(key, 1) == KLibrary && DBFileUserResyncSub(key, 2) == KItems;
  }
  if (n == 4) {
    return DBFileUserResyncIsBaseTable(DBFileUserResyncSub(key, 1)) &&
           DBFileUserResyncSub(key, 2) == KLibrary && DBFileUserResyncSub(key, 3) == KItems;
  }
  return false;
}

struct DBFileUserResyncEntry {
  HBKey<255> subKey;
  uint32_t kind;
};

// The entries of the tree's current level, in key order.
std::vector<DBFileUserResyncEntry> DBFileUserResyncEntries(HBPosition& tree) {
  std::vector<DBFileUserResyncEntry> entries;
  HBPosition walk(tree);
  walk.GetBegin();
  HBKey<255> key;
  key.Clear();
  for (uint32_t kind; (kind = walk.GetNext(key)) != HBPosition::kNoEntry;) {
    entries.push_back({key, kind});
  }
  return entries;
}

// Reads up to 16 bytes under the key; zeros for what is absent.
void DBFileUserResyncRead16(HBPosition& position, const HBAbstractKey& key, uint8_t* out,
                            uint32_t& size) {
  std::memset(out, 0, kDBFileUserResyncCountSize);
  size = 0;
  if (position.Get(key, out, size, kDBFileUserResyncCountSize) == HBPosition::kNoEntry) size = 0;
}

void DBFileUserResyncSend(DBFileUser* fileUser, const HBAbstractKey& key, uint32_t code) {
  DBSession* session = fileUser ? fileUser->GetSession() : nullptr;
  if (session == nullptr) return;
  DBNotifications::SendMesg(*session, fileUser->GetFileID(), key, code);
}

}  // namespace

bool IsLockAllMembersCatalogKey(const HBAbstractKey& key) {
  if (key == KAuthFiles || key == KTableCatalog || key == KTableAliasCatalog ||
      key == KRelationCatalog) {
    return true;
  }
  return key.SubKeyCount() == 2 && DBFileUserResyncSub(key, 2) == KCatalog &&
         DBFileUserResyncIsBaseTable(DBFileUserResyncSub(key, 1));
}

bool IsSchemaKeyPrefix(const HBAbstractKey& key) {
  const uint32_t n = key.SubKeyCount();
  if (n >= 2 && DBFileUserResyncSub(key, 1) == KCatalog) return true;
  return n >= 3 && DBFileUserResyncSub(key, 2) == KCatalog &&
         DBFileUserResyncIsBaseTable(DBFileUserResyncSub(key, 1));
}

bool IsRecordKey(const HBAbstractKey& key) {
  return key.SubKeyCount() == 3 && DBFileUserResyncSub(key, 2) == KItems &&
         DBFileUserResyncIsBaseTable(DBFileUserResyncSub(key, 1));
}

bool RecursiveCompareModCounts(HBPosition& real, HBPosition& tree, const HBAbstractKey& prefix) {
  bool matched = true;
  for (const DBFileUserResyncEntry& entry : DBFileUserResyncEntries(tree)) {
    HBKey<255> key(prefix);
    if (!key.Append(entry.subKey)) continue;
    if (entry.kind == HBPosition::kHierarchyEntry) {
      HBPosition below;
      bool belowMatched = true;
      if (below.GetAnchor(tree, entry.subKey)) {
        belowMatched = RecursiveCompareModCounts(real, below, key);
      }
      below.Disassociate();
      if (belowMatched) {
        tree.Delete(entry.subKey);
      } else {
        if (IsLockAllMembersCatalogKey(key)) {
          tree.Delete(entry.subKey);
          tree.Put(entry.subKey, KOne);
        }
        matched = false;
      }
      continue;
    }
    if (real.Get(key) == HBPosition::kNoEntry) {
      // Deleted records are not reported here.
      if (IsRecordKey(key)) {
        tree.Delete(entry.subKey);
      } else {
        tree.Put(entry.subKey, KUnknown);
        matched = false;
      }
      continue;
    }
    uint8_t leaf[kDBFileUserResyncCountSize];
    uint32_t leafSize = 0;
    DBFileUserResyncRead16(tree, entry.subKey, leaf, leafSize);
    uint8_t current[kDBFileUserResyncCountSize];
    uint32_t currentSize = 0;
    bool same;
    if (DBFileUserResyncIsLibraryItem(key)) {
      HBKey<255> countKey(key);
      same = countKey.Append(KCount) && leafSize == kDBFileUserResyncCountSize &&
             real.Get(countKey) != HBPosition::kNoEntry;
      if (same) {
        DBFileUserResyncRead16(real, countKey, current, currentSize);
        same = std::memcmp(leaf, current, kDBFileUserResyncCountSize) == 0;
      }
    } else {
      HBKey<255> countKey(key);
      same = countKey.Append(KModCount);
      if (same) {
        DBFileUserResyncRead16(real, countKey, current, currentSize);
        same = std::memcmp(leaf, current, kDBFileUserResyncCountSize) == 0;
      }
    }
    if (same) {
      tree.Delete(entry.subKey);
    } else {
      tree.Put(entry.subKey, KOne);
      matched = false;
    }
  }
  return matched;
}

bool DBFileUser::RecursiveNotifyChange(DBFileUser* fileUser, HBPosition& tree,
                                       const HBAbstractKey& prefix) {
  bool schemaChanged = false;
  for (const DBFileUserResyncEntry& entry : DBFileUserResyncEntries(tree)) {
    HBKey<255> key(prefix);
    if (!key.Append(entry.subKey)) continue;
    if (IsLockAllMembersCatalogKey(key)) {
      DBFileUserResyncSend(fileUser, key, kDBFileUserResyncChanged);
      if (IsSchemaKeyPrefix(key)) schemaChanged = true;
      continue;
    }
    if (entry.kind == HBPosition::kHierarchyEntry) {
      HBPosition below;
      if (below.GetAnchor(tree, entry.subKey)) {
        if (RecursiveNotifyChange(fileUser, below, key)) schemaChanged = true;
      }
      below.Disassociate();
      continue;
    }
    if (IsRecordKey(key)) {
      // Record changes go to the table's proxy, and only to one that is
      // already loaded; no table proxies are held by this file user yet.
      continue;
    }
    HBKey<32> value;
    const bool gone =
        tree.Get(entry.subKey, value, 32) != HBPosition::kNoEntry && value == KUnknown;
    DBFileUserResyncSend(fileUser, key, gone ? kDBFileUserResyncGone : kDBFileUserResyncChanged);
    if (IsSchemaKeyPrefix(key)) schemaChanged = true;
  }
  return schemaChanged;
}

void DBFileUser::GatherModCounts(HBPosition& /*tree*/) {}

void DBFileUser::ResyncTempFile() {
  bool schemaChanged = false;
  if (mTempFile != nullptr) {
    HBTempPosition tree(mTempFile);
    GatherModCounts(tree);
    const uint32_t kind = mFile ? mFile->GetHBType() : HBFile::kHBNotOpened;
    if (kind == HBFile::kHBOlderFormat || kind == HBFile::kHBCurrent) {
      HBPosition root(mFile);
      RecursiveCompareModCounts(root, tree, KNull);
      schemaChanged = RecursiveNotifyChange(this, tree, KNull);
    } else if (kind == HBFile::kHBOnHost && mFile->mConnection.load() != nullptr) {
      // The comparison runs on the host through the compare call, which
      // this network stack cannot place yet.  A comparison that cannot be
      // made must not pass for "nothing changed": everything counts as
      // changed.
      schemaChanged = true;
    }
    tree.Disassociate();
  }
  if (schemaChanged) DBFileUserResyncSend(this, KNull, kDBFileUserResyncSchema);

  // The preferences are read again in the background; readers of the
  // preferences wait for it.
  auto done = std::make_shared<std::promise<void>>();
  {
    std::lock_guard<std::mutex> hold(mPrefsLoadLock);
    mPrefsLoad = done->get_future().share();
  }
  std::weak_ptr<DBFileUser> weak = mWeakSelf;
  std::thread([weak, done] {
    Thread::CurrentThread()->SetName("ResyncTempFile");
    if (std::shared_ptr<DBFileUser> self = weak.lock()) {
      try {
        self->ReloadPreferences();
      } catch (...) {
        // A failed reload leaves the preferences as they were.
      }
    }
    done->set_value();
  }).detach();
}

void DBFileUser::ReloadPreferences() {
  if (mTempFile == nullptr) return;
  HBKey<255> prefsKey, thumbsKey;
  prefsKey.Concat(KStatus, KDefaults);
  thumbsKey.Concat(KStatus, KThumbNails);
  HBPosition temp(mTempFile);
  (void)Download(prefsKey, prefsKey, temp);
  (void)Download(thumbsKey, thumbsKey, temp);
  DocumentPrefs prefs;
  if (!prefs.Read(temp, prefsKey)) prefs.Initialize();
  mPrefs = prefs;
}

void DBFileUser::WaitForPrefsLoad() const {
  std::shared_future<void> pending;
  {
    std::lock_guard<std::mutex> hold(mPrefsLoadLock);
    pending = mPrefsLoad;
  }
  // The reload itself never waits (it runs on its own thread).
  if (pending.valid()) pending.wait();
}

}  // namespace Velmar
