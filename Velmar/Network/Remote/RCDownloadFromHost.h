// Velmar::RCDownloadFromHost, RCDownloadWithLock, RCDownloadFromTemp and
// RCDownloadList: the calls that bring keyed data of the peer's file down
// into a guest's position.
//
// A source key that holds a sub-tree comes down as packed chunks (see
// RCUploadDownload); a single value (at most 4096 bytes) comes in the
// reply's additions; an absent key deletes the destination key.  A failed
// call deletes the destination key too, except when a lock was refused:
// then the destination is left as it was and the lock's error answered.
//
// Reply additions, in push order: the single value's bytes (node state 1
// only), the value length (i16), the node state (u8); RCDownloadWithLock
// then the lock result (u16).  Requests add the source key;
// RCDownloadList adds the key prefix and the lock-all flag and answers a
// result (u16).
//
// RCDownloadWithLock holds a read lock (type 6) on the source key's path
// from the operation until the last chunk has been packed.  RCDownloadList
// uploads a list of keys and receives the sub-trees of prefix + key of the
// hosted file, each read under a read lock (or all under one lock of the
// prefix).  RCDownloadFromTemp travels from the host to a guest, which
// answers from its own temporary file; the guest's scoped or global
// variables are written there for the call, one child node per variable
// (serial keys 1, 2, ...) holding its name under KName, its data type under
// KType (2 bytes, big-endian) and its value under KValue.
//
// Thread-safety: one object per call.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCUploadDownload.h"

namespace Velmar {

class DBFileUser;
class HBFile;
class RCNetworkStack;

class RCDownloadFromHost : public RCUploadDownload {
 public:
  static constexpr int8_t kOpcode = 15;
  static constexpr uint32_t kBufferSize = 1048874;
  static constexpr uint32_t kMaxValue = 4096;

  explicit RCDownloadFromHost(const DBFileUser& fileUser);
  RCDownloadFromHost(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCDownloadFromHost(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                     uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Stores what `sourceKey` holds in the peer's file under `destKey` of
  // `dest`.
  Error Call(const HBAbstractKey& sourceKey, HBPosition* dest, const HBAbstractKey& destKey);

  // The node state received: 0 absent, 1 a value, 2 a sub-tree.
  int32_t GetNodeState() const { return mNodeState; }

  void CallPushAddition() override;
  void CallPopAddition() override;
  void PerformPopAddition() override;
  bool PerformBeforeUpload() override;
  void PerformOperation() override;
  void PerformPushAddition() override;

 protected:
  RCDownloadFromHost(const DBFileUser& fileUser, int8_t opcode, uint32_t bufferSize);
  RCDownloadFromHost(RCConnection* connection, int8_t opcode, uint32_t bufferSize,
                     uint32_t sessionId, uint32_t hostFileId);
  // Host: the database file the call reads (the logged-in guest's), or
  // null.
  virtual HBFile* GetSourceFile();
  // Client: stores the received value or node, or deletes the destination
  // key, by the node state and the call's error.
  Error ApplyDownload(const Error& err, HBPosition* dest, const HBAbstractKey& destKey);

  HBKey<255> mSourceKey;
  int32_t mNodeState = 0;
  int16_t mValueLength = 0;
  const uint8_t* mValue = nullptr;
  // Host: the file whose value the reply carries (node state 1).
  HBFile* mValueFile = nullptr;
};

class RCDownloadWithLock : public RCDownloadFromHost {
 public:
  static constexpr int8_t kOpcode = 90;
  static constexpr uint32_t kBufferSize = 1048876;
  static constexpr int32_t kLockType = 6;

  explicit RCDownloadWithLock(const DBFileUser& fileUser);
  RCDownloadWithLock(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCDownloadWithLock(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                     uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  Error Call(const HBAbstractKey& sourceKey, const HBAbstractKey& destKey, HBPosition* dest);

  void CallPopAddition() override;
  void PerformPopAddition() override;
  void PerformOperation() override;
  void PerformAfterDownload() override;
  void PerformPushAddition() override;

 private:
  uint16_t mLockResult = 100;
};

class RCDownloadFromTemp : public RCDownloadFromHost {
 public:
  static constexpr int8_t kOpcode = 93;
  static constexpr uint32_t kBufferSize = 1048874;

  // A call of the host to the guest of `sessionId` over `connection`, for
  // the guest's file whose host file id is `hostFileId` (0: none).
  RCDownloadFromTemp(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCDownloadFromTemp(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                     uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  Error Call(const HBAbstractKey& sourceKey, const HBAbstractKey& destKey, HBPosition* dest);

  // The guest answers for its own session's file user of the host file on
  // the connection it opened to the host.
  bool IsCallerAllowed() override;
  void PerformPopAddition() override;
  bool PerformBeforeUpload() override;
  void PerformAfterDownload() override;

 private:
  // Whether the source key starts with one of the two variable keys.
  bool IsVariablesKey() const;
  DBFileUser* mFileUser = nullptr;
};

class RCDownloadList : public RCUploadDownload {
 public:
  static constexpr int8_t kOpcode = 92;
  static constexpr uint32_t kBufferSize = 1048875;
  static constexpr int32_t kLockType = 6;

  explicit RCDownloadList(const DBFileUser& fileUser);
  RCDownloadList(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCDownloadList(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Uploads the first-level keys of `list` and stores, under `destKey` of
  // `dest`, the sub-trees of keyPrefix + key of the hosted file for each.
  Error Call(const HBAbstractKey& keyPrefix, HBPosition* list, const HBAbstractKey& destKey,
             HBPosition* dest, bool lockAll);

  void CallPushAddition() override;
  void CallPopAddition() override;
  void PerformPopAddition() override;
  void PerformOperation() override;
  void PerformPushAddition() override;

 private:
  uint16_t mResult = 100;
  bool mLockAll = false;
  HBKey<255> mKeyPrefix;
};

}  // namespace Velmar
