// Velmar::RCSerialize: serial numbers of fields, locally and for guests.
#include "Velmar/DBEngine/Catalog/RCSerialize.h"

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr uint32_t kRCSerializeWaitForever = 0xFFFFFFFFu;
constexpr uint32_t kRCSerializeMaxNames = 1024;
// The longest value a guest may set.
constexpr uint32_t kRCSerializeMaxText = 1024;

bool RCSerializeReadText(HBPosition& node, unistring& text) {
  unistring stored;
  if (node.Get(KSerialValue, stored) == HBPosition::kNoEntry || stored.empty()) return false;
  text = stored;
  return true;
}

}  // namespace

RCSerialize::RCSerialize(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}

RCSerialize::RCSerialize(DBLockMgr* mgr, RCConnection* connection, uint32_t capacity,
                         uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false), mMgr(mgr) {}

void RCSerialize::Register(DBLockMgr& mgr, RCNetworkStack& stack) {
  DBLockMgr* m = &mgr;
  stack.RegisterTransactionClass(
      kOpcode,
      [m](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCSerialize(m, c, capacity, buffer, length));
      },
      "Host Get Serial");
}

Error RCSerialize::SerialValue(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                               const HBAbstractKey& fieldKey, unistring& text, int32_t increment,
                               uint32_t mode) {
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost)
    return HostSerialValue(fileUser, tableKey, fieldKey, text, increment, mode);
  RCSerialize call(file->mConnection.load(), fileUser.GetSessionID(),
                   uint32_t(file->mRemoteFileId));
  return call.Call(tableKey, fieldKey, text, increment, mode);
}

Error RCSerialize::HostSerialValue(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                   const HBAbstractKey& fieldKey, unistring& text,
                                   int32_t increment, uint32_t mode, DBLockMgr* mgr,
                                   RCConnection* connection, uint32_t sessionId) {
  if (!fileUser.IsConnected() || fileUser.GetDBFile() == nullptr) return Error(100);
  if (mgr == nullptr && DBEngineController::sEngineController)
    mgr = DBEngineController::sEngineController->GetLockMgr();
  HBKey<64> path;
  if (!path.Concat(tableKey, KCatalog, KItems) || !path.Append(fieldKey)) return Error(102);
  const uint32_t transactionId = DBLockMgr::NextTransactionId();
  DBLockUser user = connection != nullptr
                        ? DBLockUser(sessionId, transactionId, connection, mgr)
                        : DBLockUser(&fileUser, transactionId);
  user.SetLocal(true);
  const int32_t lockType = (mode & 3) != 0 ? kDBLockX : kDBLockR;
  const DBLockPath lockPath = DBLock::MakePath(&fileUser, path);
  Error result(0);
  if (mgr != nullptr) {
    result = mgr->Lock(lockType, user, lockPath, kRCSerializeWaitForever, nullptr);
    if (result.code == 8003) result.code = 303;
    if (result.code != 0) return result;
  }
  {
    HBPosition root(fileUser.GetDBFile());
    HBPosition node;
    if (!node.GetAnchor(root, path)) {
      result = Error(102);
    } else {
      unistring value = text;
      if (mode != kSet && !RCSerializeReadText(node, value)) value = u"1";
      if (mode == kGenerate) {
        unistring next = value;
        result = DBDataArg::IncrementSerialNumber(next, FixPt(increment, FixPt(16)),
                                                  DBFileUser::GetLocale(&fileUser));
        if (result.code == 0) node.Put(KSerialValue, next);
      } else if (mode == kSet) {
        node.Put(KSerialValue, value);
      }
      if (result.code == 0) text = value;
    }
  }
  if (mgr != nullptr) (void)mgr->Unlock(user, lockPath, lockType, 0, DBMesgAddr());
  return result;
}

Error RCSerialize::Call(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
                        unistring& text, int32_t increment, uint32_t mode) {
  ResetCallPush();
  Push(tableKey);
  Push(fieldKey);
  Push(text);
  Push(increment);
  Push(mode);
  Error sent = Send();
  if (sent.code != 0) return sent;
  unistring value;
  uint32_t code = 0;
  Pop(value);
  const bool gotCode = Pop(code);
  if (!gotCode || PopFailed()) return Error(0xFFFF);
  Error result(int32_t(int16_t(code & 0xFFFF)));
  if (result.code == 0) text = value;
  if (result.code == 303) {
    unistring names;
    uint8_t flag = 0;
    Pop(names);
    Pop(flag);
    DBLockUser user(GetSessionID(), 0, GetConnection());
    DBLockError conflict(303, 0, user, DBLock::MakePath(int32_t(GetHostFileID()), tableKey, 0));
    conflict.mConflictNames = names;
    conflict.mSameSession = flag == 1;
    result.Set(conflict);
  }
  return result;
}

int32_t RCSerialize::Perform() {
  uint32_t mode = 0;
  int32_t increment = 0;
  unistring text;
  HBKey<255> fieldKey, tableKey;
  Pop(mode);
  Pop(increment);
  Pop(text);
  Pop(fieldKey);
  Pop(tableKey);
  const bool complete = !PopFailed();
  ResetPerformPush();
  Error result(18);
  // Only a guest logged in to the file may touch its serial numbers.
  NetHostSession* host = DBSession::GetNetHostSession(false);
  NetGuestFile* guest =
      host && complete ? host->GetNetGuestInfo(GetConnection(), GetSessionID(), GetHostFileID())
                       : nullptr;
  std::shared_ptr<DBFileUser> fileUser = guest ? guest->GetFileUser() : nullptr;
  if (guest && guest->IsLoggedIn() && fileUser) {
    SetStatFileID(GetHostFileID());
    SetStatKey(tableKey);
    if (text.size() > kRCSerializeMaxText) {
      result = Error(3);
    } else {
      result = HostSerialValue(*fileUser, tableKey, fieldKey, text, increment, mode, mMgr,
                               GetConnection(), GetSessionID());
    }
  }
  if (result.code == 303) {
    DBLockError conflict;
    unistring names;
    uint8_t flag = 0;
    if (conflict.Retrieve(result)) {
      names = conflict.GetConflictNameList();
      flag = conflict.mSameSession ? 1 : 0;
    }
    if (names.size() > kRCSerializeMaxNames) names.resize(kRCSerializeMaxNames);
    Push(flag);
    Push(names);
  }
  Push(uint32_t(uint16_t(result.code)));
  Push(result.code == 0 ? text : unistring());
  return 0;
}

}  // namespace Velmar
