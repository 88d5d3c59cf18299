#include "Velmar/DBEngine/Container/RCAdjustReferenceCount.h"

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {

RCAdjustReferenceCount::RCAdjustReferenceCount(RCConnection* connection, uint32_t sessionId,
                                               uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}

RCAdjustReferenceCount::RCAdjustReferenceCount(DBLockMgr* mgr, RCConnection* connection,
                                               uint32_t capacity, uint8_t* buffer,
                                               uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false), mMgr(mgr) {}

void RCAdjustReferenceCount::Register(DBLockMgr& mgr, RCNetworkStack& stack) {
  DBLockMgr* m = &mgr;
  stack.RegisterTransactionClass(
      kOpcode,
      [m](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(
            new RCAdjustReferenceCount(m, c, capacity, buffer, length));
      },
      "Adjust Reference Count");
}

uint32_t RCAdjustReferenceCount::Call(const HBAbstractKey& keyPath, int32_t delta) {
  ResetCallPush();
  Push(keyPath);
  Push(delta);
  if (Send().code != 0) return 0xFFFFFFFFu;
  uint32_t count = 0;
  if (!Pop(count) || PopFailed()) return 0xFFFFFFFFu;
  return count;
}

bool RCAdjustReferenceCount::IsAllowedMemberPath(DBFileUser& /*fileUser*/, const NetGuestFile& guest,
                                                 const HBAbstractKey& keyPath,
                                                 HBAbstractKey& tableKey,
                                                 HBAbstractKey& memberKey) {
  const uint32_t n = keyPath.SubKeyCount();
  HBKey<255> first, second, third, fourth;
  if (n >= 1) keyPath.Extract(first, 1);
  if (n >= 2) keyPath.Extract(second, 2);
  if (n >= 3) keyPath.Extract(third, 3);
  if (n >= 4) keyPath.Extract(fourth, 4);
  DBPrivileges* privileges = guest.mPrivileges;
  if (n == 3 && first == KLibrary && second == KItems && third.IsValidSerialKey()) {
    tableKey = KUnknown;
    memberKey = third;
    // Values of the file-wide library belong to layouts and themes.
    return privileges == nullptr ||
           (privileges->GetFileOptions() & DBPrivileges::kAllowLayoutCreation) != 0;
  }
  if (n == 4 && second == KLibrary && third == KItems && fourth.IsValidSerialKey() &&
      first != KUnknown && DBTableAlias::IsBaseTable(first)) {
    tableKey = first;
    memberKey = fourth;
    if (privileges == nullptr) return true;
    DBAccess access;
    privileges->GetTableAccess(first, access);
    return access.GetRowAccessLevel(DBAccess::kEdit) != DBAccess::kNotAllowed;
  }
  return false;
}

int32_t RCAdjustReferenceCount::Perform() {
  int32_t delta = 0;
  HBKey<255> keyPath;
  Pop(delta);
  Pop(keyPath);
  const bool complete = !PopFailed();
  ResetPerformPush();
  int32_t count = -1;
  NetHostSession* host = DBSession::GetNetHostSession(false);
  NetGuestFile* guest =
      host && complete ? host->GetNetGuestInfo(GetConnection(), GetSessionID(), GetHostFileID())
                       : nullptr;
  std::shared_ptr<DBFileUser> fileUser = guest ? guest->GetFileUser() : nullptr;
  HBKey<16> tableKey, memberKey;
  if (guest && guest->IsLoggedIn() && fileUser &&
      IsAllowedMemberPath(*fileUser, *guest, keyPath, tableKey, memberKey)) {
    RefCountedObjPtr<DBLibrary> library(
        new DBLibraryUpdating(fileUser.get(), tableKey, DBCatalog::kUnlisted));
    DBLibraryMember member(library.Get(), memberKey);
    // The guest's lock user, taking its locks here on the host.
    DBLockUser lockUser(GetSessionID(), 0, GetConnection(), mMgr);
    lockUser.SetLocal(true);
    count = int32_t(DBLibraryMember::HostAdjustReferenceCount(fileUser.get(), keyPath, delta,
                                                              lockUser, &member));
    lockUser.SetConnection(nullptr);
  }
  Push(count);
  return 0;
}

}  // namespace Velmar
