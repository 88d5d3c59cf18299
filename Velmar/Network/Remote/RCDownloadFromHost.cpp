#include "Velmar/Network/Remote/RCDownloadFromHost.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBVarMap.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr int RCDownloadFromHostTraceBit = 44;
constexpr uint16_t kRCDownloadFromHostFileMissing = 100;
constexpr uint32_t kRCDownloadFromHostWaitForever = 0xFFFFFFFFu;

DBLockMgr* RCDownloadFromHostLockMgr() {
  DBEngineController* controller = DBEngineController::sEngineController;
  return controller ? controller->GetLockMgr() : nullptr;
}

// A lock user for the guest's session on this connection, served by this
// process's lock table.
DBLockUser RCDownloadFromHostLockUser(const RCTransaction& call, DBLockMgr* mgr) {
  DBLockUser user(call.GetSessionID(), 0, call.GetConnection(), mgr);
  user.SetLocal(true);
  return user;
}

}  // namespace

// ----- RCDownloadFromHost -----

RCDownloadFromHost::RCDownloadFromHost(const DBFileUser& fileUser)
    : RCUploadDownload(fileUser, kOpcode, kBufferSize) {}
RCDownloadFromHost::RCDownloadFromHost(RCConnection* connection, uint32_t sessionId,
                                       uint32_t hostFileId)
    : RCUploadDownload(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}
RCDownloadFromHost::RCDownloadFromHost(const DBFileUser& fileUser, int8_t opcode,
                                       uint32_t bufferSize)
    : RCUploadDownload(fileUser, opcode, bufferSize) {}
RCDownloadFromHost::RCDownloadFromHost(RCConnection* connection, int8_t opcode,
                                       uint32_t bufferSize, uint32_t sessionId,
                                       uint32_t hostFileId)
    : RCUploadDownload(connection, opcode, bufferSize, sessionId, hostFileId) {}
RCDownloadFromHost::RCDownloadFromHost(RCConnection* connection, uint32_t capacity,
                                       uint8_t* buffer, uint32_t length)
    : RCUploadDownload(connection, capacity, buffer, length) {}

RCTransaction* RCDownloadFromHost::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                    uint8_t* buffer, uint32_t length) {
  return new RCDownloadFromHost(connection, capacity, buffer, length);
}

void RCDownloadFromHost::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &CreationFunction, "RCDownloadFromHost");
}

Error RCDownloadFromHost::Call(const HBAbstractKey& sourceKey, HBPosition* dest,
                               const HBAbstractKey& destKey) {
  mSourceKey = sourceKey;
  mNodeState = 0;
  const Error err = RCUploadDownload::Call(nullptr, KNull, dest, destKey);
  return ApplyDownload(err, dest, destKey);
}

Error RCDownloadFromHost::ApplyDownload(const Error& err, HBPosition* dest,
                                        const HBAbstractKey& destKey) {
  if (err.code != 0) {
    mNodeState = 0;
    if (dest != nullptr) dest->Delete(destKey);
    return err;
  }
  if (dest == nullptr) return err;
  switch (mNodeState) {
    case 2:
      if (GetBytesReceived() == 0) dest->PutNode(destKey);
      break;
    case 1:
      dest->Put(destKey, mValue, uint32_t(mValueLength));
      break;
    default:
      dest->Delete(destKey);
      break;
  }
  return err;
}

void RCDownloadFromHost::CallPushAddition() { Push(mSourceKey); }

void RCDownloadFromHost::CallPopAddition() {
  uint8_t state = 0;
  Pop(state);
  Pop(mValueLength);
  mNodeState = state;
  mValue = nullptr;
  if (state > 2 || mValueLength < 0 || uint32_t(mValueLength) > kMaxValue ||
      (state != 1 && mValueLength != 0)) {
    // Not a reply of this call: the common fields will not add up either.
    mNodeState = 0;
    mValueLength = 0;
    ResetPerformPush();
    return;
  }
  if (mValueLength != 0) {
    mValue = PopPtrNoDummyData(uint32_t(mValueLength));
    if (mValue == nullptr) {
      mNodeState = 0;
      mValueLength = 0;
    }
  }
}

void RCDownloadFromHost::PerformPopAddition() {
  Pop(mSourceKey);
  mNodeState = 2;
  mValueFile = nullptr;
  SetStatKey(mSourceKey);
}

HBFile* RCDownloadFromHost::GetSourceFile() {
  NetGuestFile* guest = GetLoggedInGuest();
  std::shared_ptr<DBFileUser> user = guest ? guest->GetFileUser() : nullptr;
  if (user == nullptr || !user->IsFileOpen()) return nullptr;
  return user->GetDBFile();
}

bool RCDownloadFromHost::PerformBeforeUpload() {
  HBFile* file = GetSourceFile();
  if (file == nullptr) {
    mNodeState = 0;
    return true;
  }
  auto position = std::make_unique<HBPosition>(file, KNull);
  mNodeState = int32_t(position->Get(mSourceKey));
  if (mNodeState == 1) mValueFile = file;
  if (mNodeState == 2 && !mSourceKey.IsEmpty()) {
    HBPosition root(*position);
    if (!position->GetAnchor(root, mSourceKey)) mNodeState = 0;
  }
  SetPerformPosition(position.release());
  return true;
}

void RCDownloadFromHost::PerformOperation() {
  if (mNodeState != 2) SetDepth(-1);
}

void RCDownloadFromHost::PerformPushAddition() {
  int16_t length = 0;
  if (mValueFile != nullptr) {
    HBPosition position(mValueFile, KNull);
    BlobProxy sink(PushPtr(), std::min(StackSpaceAvailable(), kMaxValue));
    if (position.Get(mSourceKey, sink) == 1 && PushLen(sink.GetPosition())) {
      length = int16_t(sink.GetPosition());
    }
  }
  Push(length);
  Push(uint8_t(mNodeState));
}

// ----- RCDownloadWithLock -----

RCDownloadWithLock::RCDownloadWithLock(const DBFileUser& fileUser)
    : RCDownloadFromHost(fileUser, kOpcode, kBufferSize) {}
RCDownloadWithLock::RCDownloadWithLock(RCConnection* connection, uint32_t sessionId,
                                       uint32_t hostFileId)
    : RCDownloadFromHost(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}
RCDownloadWithLock::RCDownloadWithLock(RCConnection* connection, uint32_t capacity,
                                       uint8_t* buffer, uint32_t length)
    : RCDownloadFromHost(connection, capacity, buffer, length) {}

RCTransaction* RCDownloadWithLock::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                    uint8_t* buffer, uint32_t length) {
  return new RCDownloadWithLock(connection, capacity, buffer, length);
}

void RCDownloadWithLock::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &CreationFunction, "Download With Lock");
}

Error RCDownloadWithLock::Call(const HBAbstractKey& sourceKey, const HBAbstractKey& destKey,
                               HBPosition* dest) {
  mSourceKey = sourceKey;
  mNodeState = 0;
  mLockResult = kRCDownloadFromHostFileMissing;
  const Error err = RCUploadDownload::Call(nullptr, KNull, dest, destKey);
  // A refused lock says nothing about the key: the destination stays.
  if (err.code == 0 && mLockResult != 0) return Error(int32_t(mLockResult));
  const Error applied = ApplyDownload(err, dest, destKey);
  if (applied.code != 0) return applied;
  return Error(int32_t(mLockResult));
}

void RCDownloadWithLock::CallPopAddition() {
  Pop(mLockResult);
  RCDownloadFromHost::CallPopAddition();
}

void RCDownloadWithLock::PerformPopAddition() {
  RCDownloadFromHost::PerformPopAddition();
  mLockResult = 0;
}

void RCDownloadWithLock::PerformOperation() {
  DBLockMgr* mgr = RCDownloadFromHostLockMgr();
  if (GetHostFileID() == 0 || mgr == nullptr) {
    mLockResult = kRCDownloadFromHostFileMissing;
    if (HBLogOn(RCDownloadFromHostTraceBit)) {
      HBLog(RCDownloadFromHostTraceBit,
            "RCDownloadWithLock::PerformOperation - file is not valid - kFileMissing");
    }
  } else {
    const Error e = mgr->Lock(kLockType, RCDownloadFromHostLockUser(*this, mgr),
                              DBLock::MakePath(int32_t(GetHostFileID()), mSourceKey, 0),
                              kRCDownloadFromHostWaitForever, nullptr);
    mLockResult = uint16_t(e.code);
  }
  if (mLockResult != 0) {
    // Nothing read without the lock goes back.
    mValueFile = nullptr;
    mNodeState = 0;
    SetDepth(-1);
    return;
  }
  RCDownloadFromHost::PerformOperation();
}

void RCDownloadWithLock::PerformAfterDownload() {
  // Runs in the reply that completes the download: the lock is held until
  // the last chunk has been packed.
  DBLockMgr* mgr = RCDownloadFromHostLockMgr();
  if (mLockResult == 0 && mgr != nullptr && GetHostFileID() != 0) {
    const Error e = mgr->Unlock(RCDownloadFromHostLockUser(*this, mgr),
                                DBLock::MakePath(int32_t(GetHostFileID()), mSourceKey, 0),
                                kLockType, 0, DBMesgAddr::sNoAddress);
    mLockResult = uint16_t(e.code);
  }
  RCDownloadFromHost::PerformAfterDownload();
}

void RCDownloadWithLock::PerformPushAddition() {
  RCDownloadFromHost::PerformPushAddition();
  Push(mLockResult);
}

// ----- RCDownloadFromTemp -----

RCDownloadFromTemp::RCDownloadFromTemp(RCConnection* connection, uint32_t sessionId,
                                       uint32_t hostFileId)
    : RCDownloadFromHost(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}
RCDownloadFromTemp::RCDownloadFromTemp(RCConnection* connection, uint32_t capacity,
                                       uint8_t* buffer, uint32_t length)
    : RCDownloadFromHost(connection, capacity, buffer, length) {}

RCTransaction* RCDownloadFromTemp::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                    uint8_t* buffer, uint32_t length) {
  return new RCDownloadFromTemp(connection, capacity, buffer, length);
}

void RCDownloadFromTemp::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &CreationFunction, "Download From Temp File");
}

Error RCDownloadFromTemp::Call(const HBAbstractKey& sourceKey, const HBAbstractKey& destKey,
                               HBPosition* dest) {
  return RCDownloadFromHost::Call(sourceKey, dest, destKey);
}

bool RCDownloadFromTemp::IsCallerAllowed() {
  if (mFileUser == nullptr) return false;
  DBFile* file = mFileUser->GetDBFile();
  return file != nullptr && file->mConnection.load() == GetConnection() &&
         GetConnection() != nullptr;
}

void RCDownloadFromTemp::PerformPopAddition() {
  DBSession* session = DBSession::GetSessionFromID(GetSessionID());
  mFileUser = session ? session->GetFileUserRefFromHostID(GetHostFileID(), GetConnection())
                      : nullptr;
  RCDownloadFromHost::PerformPopAddition();
}

bool RCDownloadFromTemp::IsVariablesKey() const {
  HBKey<255> first;
  mSourceKey.Extract(first, 1);
  return first == KScopedClientVars || first == KGlobalClientVars;
}

bool RCDownloadFromTemp::PerformBeforeUpload() {
  HBFile* temp = mFileUser && mFileUser->IsFileOpen() ? mFileUser->GetTempFile() : nullptr;
  if (temp == nullptr) {
    mNodeState = 0;
    return true;
  }
  auto position = std::make_unique<HBPosition>(temp, KNull);
  if (IsVariablesKey()) {
    HBPosition root(*position);
    position->SetAnchor(root, mSourceKey);
    HBKey<2> first;
    mSourceKey.Extract(first, 1);
    DBVarMap& vars =
        first == KScopedClientVars ? mFileUser->GetScopedVars() : mFileUser->GetGlobalVars();
    MutexPtr<std::map<unistring, DBData*, VarLessThan>> map = vars.GetVarMap();
    uint64_t serial = 0;
    for (const auto& entry : *map) {
      if (entry.second == nullptr) continue;
      HBSerialKey<9> node(++serial);
      position->PutNode(node);
      HBPosition row;
      row.SetAnchor(*position, node);
      row.Put(KName, entry.first);
      const uint16_t type = uint16_t(entry.second->GetDataType());
      const uint8_t typeBytes[2] = {uint8_t(type >> 8), uint8_t(type)};
      row.Put(KType, typeBytes, 2);
      (void)entry.second->Save(mFileUser, row, KValue, entry.second->GetDataType(), KUnknown,
                               nullptr);
    }
    mNodeState = 2;
  } else {
    mNodeState = int32_t(position->Get(mSourceKey));
    if (mNodeState == 1) mValueFile = temp;
    if (mNodeState == 2 && !mSourceKey.IsEmpty()) {
      HBPosition root(*position);
      if (!position->GetAnchor(root, mSourceKey)) mNodeState = 0;
    }
  }
  SetPerformPosition(position.release());
  return true;
}

void RCDownloadFromTemp::PerformAfterDownload() {
  if (mFileUser != nullptr && mFileUser->IsFileOpen() && IsVariablesKey() &&
      mFileUser->GetTempFile() != nullptr) {
    HBKey<255> first;
    mSourceKey.Extract(first, 1);
    HBPosition root(mFileUser->GetTempFile(), KNull);
    root.Delete(first);
  }
  RCDownloadFromHost::PerformAfterDownload();
}

// ----- RCDownloadList -----

RCDownloadList::RCDownloadList(const DBFileUser& fileUser)
    : RCUploadDownload(fileUser, kOpcode, kBufferSize) {}
RCDownloadList::RCDownloadList(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId)
    : RCUploadDownload(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}
RCDownloadList::RCDownloadList(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                               uint32_t length)
    : RCUploadDownload(connection, capacity, buffer, length) {}

RCTransaction* RCDownloadList::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                uint8_t* buffer, uint32_t length) {
  return new RCDownloadList(connection, capacity, buffer, length);
}

void RCDownloadList::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &CreationFunction, "Download List");
}

Error RCDownloadList::Call(const HBAbstractKey& keyPrefix, HBPosition* list,
                           const HBAbstractKey& destKey, HBPosition* dest, bool lockAll) {
  mKeyPrefix = keyPrefix;
  mLockAll = lockAll;
  mResult = kRCDownloadFromHostFileMissing;
  const Error err = RCUploadDownload::Call(list, KNull, dest, destKey);
  if (err.code != 0) return err;
  return Error(int32_t(mResult));
}

void RCDownloadList::CallPushAddition() {
  Push(mKeyPrefix);
  Push(mLockAll);
}

void RCDownloadList::CallPopAddition() { Pop(mResult); }

void RCDownloadList::PerformPopAddition() {
  Pop(mLockAll);
  Pop(mKeyPrefix);
  mResult = 0;
  SetStatKey(mKeyPrefix);
}

void RCDownloadList::PerformOperation() {
  NetGuestFile* guest = GetLoggedInGuest();
  std::shared_ptr<DBFileUser> user = guest ? guest->GetFileUser() : nullptr;
  DBFile* file = user && user->IsFileOpen() ? user->GetDBFile() : nullptr;
  DBLockMgr* mgr = RCDownloadFromHostLockMgr();
  HBPosition* list = GetOwnPerformPosition();
  if (file == nullptr || GetHostFileID() == 0 || mgr == nullptr || list == nullptr) {
    mResult = kRCDownloadFromHostFileMissing;
    if (HBLogOn(RCDownloadFromHostTraceBit)) {
      HBLog(RCDownloadFromHostTraceBit,
            "RCDownloadList::PerformOperation fileID, there is no valid file - kFileMissing");
    }
    // The uploaded list is not an answer: nothing goes back.
    SetDepth(-1);
    return;
  }
  const int32_t fileId = int32_t(GetHostFileID());
  const DBLockUser lockUser = RCDownloadFromHostLockUser(*this, mgr);
  if (mLockAll) {
    mResult = uint16_t(mgr->Lock(kLockType, lockUser, DBLock::MakePath(fileId, mKeyPrefix, 0),
                                 kRCDownloadFromHostWaitForever, nullptr)
                           .code);
  }
  if (mResult == 0) {
    // The listed keys first: the copies below rewrite the list.
    std::vector<HBKey<255>> keys;
    HBKey<255> key;
    list->GetBegin();
    while (list->GetNext(key) != 0) keys.push_back(key);
    HBPosition hosted(file, KNull);
    for (const HBKey<255>& listed : keys) {
      if ((file->mStateFlags.load() & DBFile::kStateClosing) != 0) break;
      HBKey<255> source;
      if (!source.Concat(mKeyPrefix, listed)) continue;
      if (!mLockAll) {
        const Error e = mgr->Lock(kLockType, lockUser, DBLock::MakePath(fileId, source, 0),
                                  kRCDownloadFromHostWaitForever, nullptr);
        if (e.code != 0) {
          mResult = uint16_t(e.code);
          break;
        }
      }
      if ((file->mStateFlags.load() & DBFile::kStateClosing) == 0) {
        list->CopyFrom(hosted, source, listed, false);
      }
      if (!mLockAll) {
        mgr->Unlock(lockUser, DBLock::MakePath(fileId, source, 0), kLockType, 0,
                    DBMesgAddr::sNoAddress);
      }
    }
    if (mLockAll) {
      mgr->Unlock(lockUser, DBLock::MakePath(fileId, mKeyPrefix, 0), kLockType, 0,
                  DBMesgAddr::sNoAddress);
    }
  }
}

void RCDownloadList::PerformPushAddition() { Push(mResult); }

}  // namespace Velmar
