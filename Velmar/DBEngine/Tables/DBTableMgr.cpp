#include "Velmar/DBEngine/Tables/DBTableMgr.h"

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBRecordNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Tick.h"

namespace Velmar {

DBTableMgr::DBTableMgr() = default;

DBTableMgr::~DBTableMgr() {
  for (TableEntry*& head : mBuckets) {
    while (head) {
      TableEntry* next = head->mNext;
      delete head;
      head = next;
    }
  }
}

uint32_t DBTableMgr::Hash(const DBFileUser* fileUser, const HBAbstractKey& key) {
  const uint32_t fileId = fileUser ? uint16_t(fileUser->GetFileID()) : 0;
  return fileId * uint32_t(key.GetSerialKeyValue());
}

DBTableProxy* DBTableMgr::Find(const DBFileUser* fileUser, const HBAbstractKey& key) const {
  for (const TableEntry* e = mBuckets[Hash(fileUser, key) & 0x1FF]; e; e = e->mNext)
    if (e->mFileUser == fileUser && e->mKey == key) return e->mProxy;
  return nullptr;
}

DBTableProxy* DBTableMgr::FindProxy(const DBFileUser* fileUser, const HBAbstractKey& key,
                                    bool keepLocked) {
  mMutex.Grab();
  DBTableProxy* proxy = Find(fileUser, key);
  if (!(keepLocked && proxy)) mMutex.Release();
  return proxy;
}

void DBTableMgr::Add(DBFileUser* fileUser, const HBAbstractKey& key, DBTableProxy* proxy) {
  TableEntry*& head = mBuckets[Hash(fileUser, key) & 0x1FF];
  head = new TableEntry{fileUser, HBSerialKey<5>(key), proxy, head};
}

DBTableProxy* DBTableMgr::GetProxy(DBFileUser* fileUser, const HBAbstractKey& key) {
  {
    MutexHolder<Mutex> hold(mMutex);
    if (DBTableProxy* found = Find(fileUser, key)) return found;
  }
  const uint8_t first = DBTableKeyFirstByte(key);
  if (first >= 0xD0 && first <= 0xDF) {
    // An occurrence: the proxy of its base table, possibly in another
    // file, found without holding the directory.
    DBTableAlias alias(fileUser, key);
    const HBSerialKey<5> base(alias.GetDefinition().mBaseTable);
    DBFileUser* baseUser = alias.GetBaseTableFile();
    DBTableProxy* proxy = GetProxy(baseUser ? baseUser : fileUser, base);
    MutexHolder<Mutex> hold(mMutex);
    if (DBTableProxy* found = Find(fileUser, key)) return found;
    Add(fileUser, key, proxy);
    return proxy;
  }
  HBSerialKey<5> tableKey(key);
  if (!DBIsTempTableKey(key) && key != KUnknown && fileUser &&
      !fileUser->GetTableCatalog()->TableExists(key)) {
    MutexHolder<Mutex> hold(mMutex);
    if (DBTableProxy* unknown = Find(fileUser, KUnknown)) return unknown;
    tableKey = KUnknown;
  }
  MutexHolder<Mutex> hold(mMutex);
  if (DBTableProxy* found = Find(fileUser, tableKey)) return found;
  DBTableProxy* proxy = fileUser->ResetTableProxy(tableKey);
  Add(proxy->GetFileUser(), proxy->GetTableKey(), proxy);
  return proxy;
}

bool DBTableMgr::Remove(DBTableProxy* proxy) {
  MutexHolder<Mutex> hold(mMutex);
  bool removed = false;
  for (TableEntry*& head : mBuckets) {
    for (TableEntry** link = &head; *link;) {
      if ((*link)->mProxy == proxy) {
        TableEntry* gone = *link;
        *link = gone->mNext;
        delete gone;
        removed = true;
      } else {
        link = &(*link)->mNext;
      }
    }
  }
  return removed;
}

void DBTableMgr::ClearProxies(const DBFileUser* fileUser, bool all) {
  // Reading the table catalog does not come back into the directory.
  MutexHolder<Mutex> hold(mMutex);
  for (TableEntry*& head : mBuckets) {
    for (TableEntry** link = &head; *link;) {
      TableEntry* e = *link;
      bool drop = false;
      if (e->mFileUser == fileUser || e->mProxy->GetFileUser() == fileUser) {
        const uint8_t first = DBTableKeyFirstByte(e->mKey);
        if (all || (first >= 0xD0 && first <= 0xDF && e->mKey != KUnknown)) {
          drop = true;
        } else if (e->mKey != KUnknown && !DBIsTempTableKey(e->mKey) && e->mFileUser) {
          drop = !e->mFileUser->GetTableCatalog()->TableExists(e->mKey);
        }
      }
      if (drop) {
        *link = e->mNext;
        delete e;
      } else {
        link = &e->mNext;
      }
    }
  }
}

}  // namespace Velmar

namespace Velmar {

// ---- notifications ----

DBTableProxy* DBTableMgr::FindNextWithNotifictions(const DBFileUser* fileUser,
                                                   const HBAbstractKey& start) {
  MutexHolder<Mutex> hold(mMutex);
  auto qualifies = [](const TableEntry* e) {
    if (e->mProxy == nullptr || !(e->mKey == e->mProxy->GetTableKey())) return false;
    DBRecordNotifications* n = e->mProxy->GetNotifications();
    return n != nullptr && n->HasNotifications();
  };
  uint32_t bucket = 0;
  if (!(start == KBegin)) {
    bucket = Hash(fileUser, start) & 0x1FF;
    bool passed = false;
    for (const TableEntry* e = mBuckets[bucket]; e; e = e->mNext) {
      if (passed && qualifies(e)) return e->mProxy;
      if (e->mFileUser == fileUser && e->mKey == start) passed = true;
    }
    if (!passed) {
      // The start entry went away meanwhile: its bucket is scanned again
      // from its head.
      for (const TableEntry* e = mBuckets[bucket]; e; e = e->mNext)
        if (qualifies(e)) return e->mProxy;
    }
    ++bucket;
  }
  for (; bucket < kBucketCount; ++bucket)
    for (const TableEntry* e = mBuckets[bucket]; e; e = e->mNext)
      if (qualifies(e)) return e->mProxy;
  return nullptr;
}

bool DBTableMgr::ProcessNotifications() {
  if (mNothingPending.exchange(true)) return true;
  if (!mNotificationMutex.TryGrab()) {
    // Another thread processes now; what is pending must not wait for the
    // next notification of the session.
    mNothingPending.store(false);
    return false;
  }
  const uint32_t started = Tick::NowMilliseconds();
  const bool budgeted = DBSession::GetNetHostSession(false) == nullptr;
  bool result = true;
  const DBFileUser* fileUser = nullptr;
  HBSerialKey<5> key(KBegin);
  while (DBTableProxy* proxy = FindNextWithNotifictions(fileUser, key)) {
    fileUser = proxy->GetFileUser();
    key = proxy->GetTableKey();
    proxy->ProcessPendingNotifications();
    if (budgeted && Tick::NowMilliseconds() - started >= kTimeBudgetMillis) {
      mNothingPending.store(false);
      result = false;
      break;
    }
  }
  mNotificationMutex.Release();
  return result;
}

}  // namespace Velmar
