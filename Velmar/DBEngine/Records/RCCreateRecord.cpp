// Velmar::RCCreateRecord: record-id allocation, locally and for guests.
#include "Velmar/DBEngine/Records/RCCreateRecord.h"

#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr uint32_t kRCCreateRecordWaitForever = 0xFFFFFFFFu;
constexpr uint32_t kRCCreateRecordMaxNames = 1024;

}  // namespace

std::atomic<uint32_t> RCCreateRecord::sMaxGuestIds{25};

RCCreateRecord::RCCreateRecord(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}

RCCreateRecord::RCCreateRecord(DBLockMgr* mgr, RCConnection* connection, uint32_t capacity,
                               uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false), mMgr(mgr) {}

void RCCreateRecord::Register(DBLockMgr& mgr, RCNetworkStack& stack) {
  DBLockMgr* m = &mgr;
  stack.RegisterTransactionClass(
      kOpcode,
      [m](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCCreateRecord(m, c, capacity, buffer, length));
      },
      "Host Create Record");
}

Error RCCreateRecord::CreateRecord(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                   uint32_t transactionId, HBAbstractKey& first, uint32_t count) {
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost)
    return HostCreateRecord(fileUser, fileUser.GetSessionID(), transactionId, nullptr, tableKey,
                            first, count);
  RCCreateRecord call(file->mConnection.load(), fileUser.GetSessionID(),
                      uint32_t(file->mRemoteFileId));
  return call.Call(transactionId, tableKey, first, count);
}

Error RCCreateRecord::Call(uint32_t transactionId, const HBAbstractKey& tableKey,
                           HBAbstractKey& first, uint32_t count) {
  Error result(0xFFFF);
  ResetCallPush();
  Push(tableKey);
  Push(count);
  Push(transactionId);
  Error sent = Send();
  if (sent.code != 0) return sent;
  HBKey<255> rid;
  uint32_t code = 0;
  Pop(rid);
  const bool gotCode = Pop(code);
  first = rid;
  if (!gotCode || PopFailed()) return result;
  result = Error(int32_t(int16_t(code & 0xFFFF)));
  if (result.code == 302) {
    unistring names;
    uint8_t sameSession = 0;
    Pop(names);
    Pop(sameSession);
    DBLockUser user(GetSessionID(), transactionId, GetConnection());
    DBLockError conflict(302, 0, user, DBLock::MakePath(int32_t(GetHostFileID()), tableKey, 0));
    conflict.mConflictNames = names;
    conflict.mSameSession = sameSession == 1;
    result.Set(conflict);
  }
  return result;
}

Error RCCreateRecord::HostCreateRecord(DBFileUser& fileUser, uint32_t sessionId,
                                       uint32_t transactionId, RCConnection* connection,
                                       const HBAbstractKey& tableKey, HBAbstractKey& first,
                                       uint32_t count, DBLockMgr* mgr) {
  first = KBegin;
  Error result(100);
  if (mgr == nullptr && DBEngineController::sEngineController)
    mgr = DBEngineController::sEngineController->GetLockMgr();
  DBLockUser user(sessionId, transactionId, connection, mgr);
  user.SetLocal(true);
  HBKey<32> items;
  items.Concat(tableKey, KItems);
  const int32_t fileId = int32_t(fileUser.GetFileID());
  if (fileUser.IsConnected() && fileUser.GetDBFile() != nullptr) {
    HBPosition root(fileUser.GetDBFile());
    const DBLockPath itemsPath = DBLock::MakePath(fileId, items, 0);
    result = mgr ? mgr->Lock(kDBLockIX, user, itemsPath, kRCCreateRecordWaitForever, nullptr)
                 : Error(0);
    if (result.code == 0) {
      HBPosition table;
      if (!table.GetAnchor(root, tableKey)) {
        result = Error(106);
      } else {
        HBPosition itemNode;
        itemNode.SetAnchor(table, KItems);
        HBSerialKey<9> id;
        result = id.GenerateSerialKey(itemNode, count);
        if (result.code == 0) {
          first = id;
          uint32_t locked = 0;
          for (; mgr && locked < count; ++locked) {
            HBKey<64> path;
            path.Concat(items, id);
            result = mgr->Lock(kDBLockW, user, DBLock::MakePath(fileId, path, 0),
                               kRCCreateRecordWaitForever, nullptr);
            if (result.code != 0) break;
            id.IncrementSerialKey(1);
          }
          if (result.code != 0) {
            // Ids reserved before the failure are never used.
            while (locked-- > 0) {
              id.DecrementSerialKey(1);
              HBKey<64> path;
              path.Concat(items, id);
              (void)mgr->Unlock(user, DBLock::MakePath(fileId, path, 0), kDBLockW, 0,
                                DBMesgAddr());
            }
            first = KBegin;
          }
        }
      }
      if (mgr) (void)mgr->Unlock(user, itemsPath, kDBLockIX, 0, DBMesgAddr());
    }
    if (result.code == 8003) result.code = 302;
  }
  if (result.code == 100 && HBLogOn(61))
    HBLog(61, "RCCreateRecord::HostCreateRecord - returned default response - kFileMissing");
  return result;
}

int32_t RCCreateRecord::Perform() {
  uint32_t transactionId = 0, count = 0;
  Pop(transactionId);
  Pop(count);
  Pop(mTableKey);
  const bool complete = !PopFailed();
  ResetPerformPush();
  Error result(18);
  HBSerialKey<9> rid(KNull);
  NetHostSession* host = DBSession::GetNetHostSession(false);
  NetGuestFile* guest =
      host && complete ? host->GetNetGuestInfo(GetConnection(), GetSessionID(), GetHostFileID())
                       : nullptr;
  std::shared_ptr<DBFileUser> fileUser = guest ? guest->GetFileUser() : nullptr;
  if (guest && guest->IsLoggedIn() && fileUser) {
    SetStatFileID(GetHostFileID());
    SetStatKey(mTableKey);
    if (count == 0 || count > sMaxGuestIds.load()) {
      result = Error(3);
    } else {
      HBSerialKey<9> first;
      result = HostCreateRecord(*fileUser, GetSessionID(), transactionId, GetConnection(),
                                mTableKey, first, count, mMgr);
      if (result.code == 0) rid = first;
    }
  }
  if (result.code == 302) {
    DBLockError conflict;
    unistring names;
    uint8_t sameSession = 0;
    if (conflict.Retrieve(result)) {
      names = conflict.GetConflictNameList();
      sameSession = conflict.mSameSession ? 1 : 0;
    }
    if (names.size() > kRCCreateRecordMaxNames) names.resize(kRCCreateRecordMaxNames);
    Push(sameSession);
    Push(names);
  }
  Push(uint32_t(uint16_t(result.code)));
  Push(rid);
  return 0;
}

}  // namespace Velmar
