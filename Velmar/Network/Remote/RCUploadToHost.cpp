#include "Velmar/Network/Remote/RCUploadToHost.h"

#include <algorithm>
#include <memory>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/ZADISlot.h"

namespace Velmar {

namespace {

constexpr int RCUploadToHostTraceBit = 44;
constexpr uint16_t kRCUploadToHostFileMissing = 100;
constexpr uint8_t kRCUploadToHostTempBit = 0x80;
constexpr uint8_t kRCUploadToHostCloseLevel = 0x40;

// Waits without limit: the lock manager ends the wait when the holder or
// the caller goes.
constexpr uint32_t kRCUploadToHostWaitForever = 0xFFFFFFFFu;

std::string RCUploadToHostKeyText(const HBAbstractKey& key) {
  std::string text;
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t i = 1; i < key.GetSize(); ++i) {
    text.push_back(kHex[key.GetBytes()[i] >> 4]);
    text.push_back(kHex[key.GetBytes()[i] & 15]);
  }
  return text;
}

template <typename T>
void RCUploadToHostRegister(RCNetworkStack& stack, int8_t opcode, const char* name) {
  stack.RegisterTransactionClass(opcode, &T::CreationFunction, name);
}

// The host's lock manager: the engine controller's.
DBLockMgr* RCUploadToHostLockMgr() {
  DBEngineController* controller = DBEngineController::sEngineController;
  return controller ? controller->GetLockMgr() : nullptr;
}

}  // namespace

// ----- RCUploadToHost -----

RCUploadToHost::RCUploadToHost(const DBFileUser& fileUser)
    : RCUploadDownload(fileUser, kOpcode, kBufferSize) {}
RCUploadToHost::RCUploadToHost(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId)
    : RCUploadDownload(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}
RCUploadToHost::RCUploadToHost(const DBFileUser& fileUser, int8_t opcode, uint32_t bufferSize)
    : RCUploadDownload(fileUser, opcode, bufferSize) {}
RCUploadToHost::RCUploadToHost(RCConnection* connection, int8_t opcode, uint32_t bufferSize,
                               uint32_t sessionId, uint32_t hostFileId)
    : RCUploadDownload(connection, opcode, bufferSize, sessionId, hostFileId) {}
RCUploadToHost::RCUploadToHost(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                               uint32_t length)
    : RCUploadDownload(connection, capacity, buffer, length) {}

RCTransaction* RCUploadToHost::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                uint8_t* buffer, uint32_t length) {
  return new RCUploadToHost(connection, capacity, buffer, length);
}

void RCUploadToHost::Register(RCNetworkStack& stack) {
  RCUploadToHostRegister<RCUploadToHost>(stack, kOpcode, "RCUploadToHost");
}

bool RCUploadToHost::IsProtectedIndex(const HBAbstractKey& key) {
  static const struct Keys {
    HBKey<8> keys[4];
    Keys() {
      keys[0].Concat(KScriptDefs, KIndex);
      keys[1].Concat(KFontList, KIndex);
      keys[2].Concat(KValueLists, KIndex);
      keys[3].Concat(KCustomMenuSets, KIndex);
    }
  } sKeys;
  for (const HBKey<8>& k : sKeys.keys) {
    if (key == k) return true;
  }
  return false;
}

Error RCUploadToHost::Call(HBPosition* source, const HBAbstractKey& sourceKey,
                           const HBAbstractKey& destKey, bool toTemp) {
  mSourcePosition = source;
  mSourceKey = sourceKey;
  mDestKey = destKey;
  mToTemp = toTemp;
  mHostDstNodeState = 2;
  if (!sourceKey.IsEmpty()) {
    if (source == nullptr) {
      mHostDstNodeState = 0;
    } else {
      HBPosition copy(*source);
      mHostDstNodeState = int32_t(copy.Get(sourceKey));
    }
  }
  if (mHostDstNodeState == 2) return RCUploadDownload::Call(source, sourceKey, nullptr, KNull);
  return RCUploadDownload::Call(nullptr, KNull, nullptr, KNull);
}

void RCUploadToHost::CallPushAddition() {
  int16_t length = 0;
  if (mHostDstNodeState == 1 && mSourcePosition != nullptr) {
    uint8_t* at = PushPtr();
    const uint32_t room = std::min(StackSpaceAvailable(), kMaxValue);
    BlobProxy sink(at, room);
    HBPosition copy(*mSourcePosition);
    if (copy.Get(mSourceKey, sink) == 1 && PushLen(sink.GetPosition())) {
      length = int16_t(sink.GetPosition());
    }
  }
  Push(length);
  Push(uint8_t((uint32_t(mHostDstNodeState) & 0x7F) | (mToTemp ? kRCUploadToHostTempBit : 0)));
  Push(mDestKey);
}

void RCUploadToHost::PerformPopAddition() {
  uint8_t state = 0;
  Pop(mDestKey);
  Pop(state);
  Pop(mValueLength);
  mToTemp = (state & kRCUploadToHostTempBit) != 0;
  mHostDstNodeState = state & 0x7F;
  if (mValueLength < 0 || uint32_t(mValueLength) > kMaxValue || mHostDstNodeState > 2 ||
      (mHostDstNodeState != 1 && mValueLength != 0) || PopFailed()) {
    RefuseArguments();
    mValueLength = 0;
    return;
  }
  mValue = mValueLength ? PopPtrNoDummyData(uint32_t(mValueLength)) : nullptr;
  if (mValueLength && mValue == nullptr) RefuseArguments();
  SetStatKey(mDestKey);
}

bool RCUploadToHost::PerformBeforeUpload() {
  NetGuestFile* guest = GetLoggedInGuest();
  std::shared_ptr<DBFileUser> user = guest ? guest->GetFileUser() : nullptr;
  if (user == nullptr || !user->IsFileOpen() || user->GetDBFile() == nullptr) return false;
  std::unique_ptr<HBPosition> position;
  if (mToTemp) {
    HBPosition* temp = guest->GetTempPosition();
    if (temp == nullptr) return false;
    position = std::make_unique<HBPosition>(*temp);
  } else if (mHostDstNodeState == 2) {
    return RCUploadDownload::PerformBeforeUpload();
  } else {
    position = std::make_unique<HBPosition>(user->GetDBFile(), KNull);
  }
  bool answer = false;
  if (mHostDstNodeState == 1) {
    position->Put(mDestKey, mValue, uint32_t(mValueLength));
  } else if (mHostDstNodeState == 2) {
    HBPosition base(*position);
    position->PutAnchor(base, mDestKey);
    answer = true;
  } else {
    bool deleted = false;
    if (!IsProtectedIndex(mDestKey)) deleted = position->Delete(mDestKey);
    if (HBLogOn(RCUploadToHostTraceBit)) {
      HBLog(RCUploadToHostTraceBit,
            "PerformBeforeUpload() - mHostDstNodeState missing for hostKey:" +
                RCUploadToHostKeyText(mDestKey) + " del:" + std::to_string(int(deleted)));
    }
  }
  SetPerformPosition(position.release());
  return answer;
}

void RCUploadToHost::PerformOperation() { SetDepth(-1); }

void RCUploadToHost::PerformAfterDownload() {
  HBPosition* uploaded = GetOwnPerformPosition();
  // Only a tree staged in a temporary store is copied; a position on the
  // hosted file or the guest's temporary location was written in place.
  if (uploaded != nullptr && dynamic_cast<HBTempPosition*>(uploaded) != nullptr) {
    NetGuestFile* guest = GetLoggedInGuest();
    std::shared_ptr<DBFileUser> user = guest ? guest->GetFileUser() : nullptr;
    if (user != nullptr && user->IsFileOpen() && user->GetDBFile() != nullptr) {
      bool allowed = true;
      if (IsProtectedIndex(mDestKey)) {
        allowed = uploaded->Get(KModCount) != 0 && uploaded->Get(KSerNum) != 0;
        if (!allowed && HBLogOn(RCUploadToHostTraceBit)) {
          HBLog(RCUploadToHostTraceBit, "AllowCopyToMainFile() returning false for key:" +
                                            RCUploadToHostKeyText(mDestKey));
        }
      }
      if (allowed) {
        // The uploaded tree replaces whatever the destination key held.
        HBPosition root(user->GetDBFile(), KNull);
        HBPosition tempRoot(uploaded->GetFilePtr(), KNull);
        HBKey<255> uploadedPath;
        uploaded->GetAnchorPath(uploadedPath);
        root.CopyFrom(tempRoot, uploadedPath, mDestKey, true);
      }
    }
  }
  RCUploadDownload::PerformAfterDownload();
}

// ----- RCUploadListToHostTempLocation -----

RCUploadListToHostTempLocation::RCUploadListToHostTempLocation(const DBFileUser& fileUser)
    : RCUploadToHost(fileUser, kOpcode, kBufferSize) {}
RCUploadListToHostTempLocation::RCUploadListToHostTempLocation(RCConnection* connection,
                                                               uint32_t sessionId,
                                                               uint32_t hostFileId)
    : RCUploadToHost(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}
RCUploadListToHostTempLocation::RCUploadListToHostTempLocation(RCConnection* connection,
                                                               uint32_t capacity, uint8_t* buffer,
                                                               uint32_t length)
    : RCUploadToHost(connection, capacity, buffer, length) {}

RCTransaction* RCUploadListToHostTempLocation::CreationFunction(RCConnection* connection,
                                                                uint32_t capacity,
                                                                uint8_t* buffer,
                                                                uint32_t length) {
  return new RCUploadListToHostTempLocation(connection, capacity, buffer, length);
}

void RCUploadListToHostTempLocation::Register(RCNetworkStack& stack) {
  RCUploadToHostRegister<RCUploadListToHostTempLocation>(stack, kOpcode,
                                                         "RCUploadListToHostTempLocation");
}

Error RCUploadListToHostTempLocation::Call(HBPosition* source, HBPosition* list,
                                           const HBAbstractKey& firstKey,
                                           const HBAbstractKey& lastKey,
                                           const HBAbstractKey& destKey) {
  if (source == nullptr || list == nullptr) return Error();
  HBPosition sourceCopy(*source);
  HBPosition listCopy(*list);
  mListSource = &sourceCopy;
  mList = &listCopy;
  mLastKey = &lastKey;
  mCurrentKey = firstKey;
  // The first listed key from firstKey on that has a sub-tree in the source.
  if (listCopy.Get(mCurrentKey) == 0 || sourceCopy.Get(mCurrentKey) != 2) {
    bool found = false;
    listCopy.GetBegin();
    HBKey<255> key;
    while (listCopy.GetNext(key) != 0) {
      if (key < firstKey) continue;
      if (sourceCopy.Get(key) == 2) {
        mCurrentKey = key;
        found = true;
        break;
      }
    }
    if (!found) {
      mListSource = mList = nullptr;
      return Error();
    }
  }
  Error err = RCUploadToHost::Call(&sourceCopy, mCurrentKey, destKey, true);
  mListSource = mList = nullptr;
  mLastKey = nullptr;
  return err;
}

bool RCUploadListToHostTempLocation::CallPack(uint8_t* buffer, uint32_t& count,
                                              uint32_t maximum) {
  if (mCopyPosition == nullptr || maximum <= count) return false;
  if (mDepth == kRestartKey) {
    mDepth = -1;
  } else if (mDepth == 0) {
    // The key's own hierarchy record goes first.
    mDepth = -1;
    mCopyPosition->HoistAnchor();
  }
  bool complete = ZADISlot::S_SlotPack(buffer, count, maximum - 1, mDepth, *mCopyPosition);
  while (complete && mList != nullptr && mListSource != nullptr) {
    HBKey<255> key(mCurrentKey);
    // The list position stands at the current key after Get.
    mList->Get(mCurrentKey);
    if (mList->GetNext(key) == 0) break;
    if (mLastKey != nullptr && key > *mLastKey) break;
    mCurrentKey = key;
    if (!SetCopyId(mListSource, mCurrentKey, false)) continue;
    mDepth = -1;
    mCopyPosition->HoistAnchor();
    const uint32_t before = count;
    complete = ZADISlot::S_SlotPack(buffer, count, maximum - 1, mDepth, *mCopyPosition);
    if (!complete && mDepth > 0 && count > before) break;
    if (!complete) {
      // Not even the key's first record fitted: the next chunk starts again
      // with this key.
      count = before;
      mDepth = kRestartKey;
      SetCopyId(mListSource, mCurrentKey, false);
      return false;
    }
  }
  if (mDepth <= 0) buffer[count++] = kRCUploadToHostCloseLevel;
  return mDepth <= 0;
}

// ----- RCUploadWithLock -----

RCUploadWithLock::RCUploadWithLock(const DBFileUser& fileUser)
    : RCUploadToHost(fileUser, kOpcode, kBufferSize) {}
RCUploadWithLock::RCUploadWithLock(RCConnection* connection, uint32_t sessionId,
                                   uint32_t hostFileId)
    : RCUploadToHost(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}
RCUploadWithLock::RCUploadWithLock(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                                   uint32_t length)
    : RCUploadToHost(connection, capacity, buffer, length) {}

RCTransaction* RCUploadWithLock::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                  uint8_t* buffer, uint32_t length) {
  return new RCUploadWithLock(connection, capacity, buffer, length);
}

void RCUploadWithLock::Register(RCNetworkStack& stack) {
  RCUploadToHostRegister<RCUploadWithLock>(stack, kOpcode, "Upload With Lock");
}

Error RCUploadWithLock::Call(HBPosition* source, const HBAbstractKey& sourceKey,
                             const HBAbstractKey& destKey) {
  mLockResult = kRCUploadToHostFileMissing;
  Error err = RCUploadToHost::Call(source, sourceKey, destKey, false);
  if (err.code != 0) return err;
  return Error(int32_t(mLockResult));
}

void RCUploadWithLock::CallPopAddition() { Pop(mLockResult); }

void RCUploadWithLock::PerformPopAddition() {
  RCUploadToHost::PerformPopAddition();
  mLockResult = 0;
}

bool RCUploadWithLock::PerformBeforeUpload() {
  // The lock comes first: a refused lock writes nothing, not even a single
  // value or a deletion.
  DBLockMgr* mgr = RCUploadToHostLockMgr();
  if (GetHostFileID() == 0 || mgr == nullptr) {
    mLockResult = kRCUploadToHostFileMissing;
    if (HBLogOn(RCUploadToHostTraceBit)) {
      HBLog(RCUploadToHostTraceBit,
            "RCUploadWithLock::PerformBeforeUpload - there isn't a valid file - kFileMissing");
    }
    return false;
  }
  DBLockUser user(GetSessionID(), 0, GetConnection(), mgr);
  // Served by this process's lock table on the guest's behalf.
  user.SetLocal(true);
  const Error e = mgr->Lock(kLockType, user, DBLock::MakePath(int32_t(GetHostFileID()), mDestKey, 0),
                            kRCUploadToHostWaitForever, nullptr);
  mLockResult = uint16_t(e.code);
  if (mLockResult != 0) return false;
  return RCUploadToHost::PerformBeforeUpload();
}

void RCUploadWithLock::PerformOperation() {
  SetDepth(-1);
  if (mLockResult != 0) return;
  // The uploaded tree reaches the hosted file when the reply releases the
  // perform position; copy it now, while the lock is still held.
  RCUploadToHost::PerformAfterDownload();
  DBLockMgr* mgr = RCUploadToHostLockMgr();
  if (mgr == nullptr) return;
  DBLockUser user(GetSessionID(), 0, GetConnection(), mgr);
  user.SetLocal(true);
  const DBMesgAddr address(GetSessionID(), GetConnection());
  const Error e = mgr->Unlock(user, DBLock::MakePath(int32_t(GetHostFileID()), mDestKey, 0),
                              kLockType, kUnlockFlags, address);
  mLockResult = uint16_t(e.code);
}

void RCUploadWithLock::PerformPushAddition() { Push(mLockResult); }

}  // namespace Velmar
