// Velmar::RCUploadToHost, RCUploadListToHostTempLocation and
// RCUploadWithLock: the calls that write a guest's keyed data into the
// hosted file, or into the guest's temporary location on the host.
//
// A source key that holds a sub-tree travels as packed chunks (see
// RCUploadDownload); a single value (at most 4096 bytes) travels in the
// request's additions and is written before the upload is unpacked; an
// absent source key deletes the destination key on the host (never one of
// the four protected index keys of the script, font, value-list and
// custom-menu catalogs).  An uploaded sub-tree is unpacked into a temporary
// store first and copied over the destination key only when the whole call
// has arrived; a protected index key receives a tree only when it carries a
// modification count and a serial number.
//
// Request additions, in push order: the single value's bytes (node state 1
// only); the value length (i16); one byte: the node state in bits 0-6 and
// the to-temporary flag in bit 7; the destination key.  RCUploadWithLock's
// reply adds the lock result (u16).
//
// The host serves only a guest logged in to the named file over the
// calling connection.  RCUploadWithLock holds a lock of type 10 on the
// destination key's path while the tree is stored, and writes a single
// value only once it holds the lock.
//
// Thread-safety: one object per call.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCUploadDownload.h"

namespace Velmar {

class DBFileUser;
class RCNetworkStack;

class RCUploadToHost : public RCUploadDownload {
 public:
  static constexpr int8_t kOpcode = 13;
  static constexpr uint32_t kBufferSize = 1048877;
  // Longest single value that travels in the additions.
  static constexpr uint32_t kMaxValue = 4096;

  explicit RCUploadToHost(const DBFileUser& fileUser);
  RCUploadToHost(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCUploadToHost(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Writes what `sourceKey` holds below `source` (a sub-tree, a value or
  // nothing) under `destKey` of the hosted file, or of the guest's
  // temporary location when `toTemp`.
  Error Call(HBPosition* source, const HBAbstractKey& sourceKey, const HBAbstractKey& destKey,
             bool toTemp);

  // Whether `key` is one of the four protected catalog index keys.
  static bool IsProtectedIndex(const HBAbstractKey& key);

  void CallPushAddition() override;
  void PerformPopAddition() override;
  bool PerformBeforeUpload() override;
  void PerformOperation() override;
  void PerformAfterDownload() override;

 protected:
  RCUploadToHost(const DBFileUser& fileUser, int8_t opcode, uint32_t bufferSize);
  RCUploadToHost(RCConnection* connection, int8_t opcode, uint32_t bufferSize, uint32_t sessionId,
                 uint32_t hostFileId);

  HBPosition* mSourcePosition = nullptr;
  HBKey<255> mSourceKey;
  HBKey<255> mDestKey;
  bool mToTemp = false;
  int32_t mHostDstNodeState = 2;
  int16_t mValueLength = 0;
  const uint8_t* mValue = nullptr;
};

class RCUploadListToHostTempLocation : public RCUploadToHost {
 public:
  static constexpr int8_t kOpcode = 14;
  static constexpr uint32_t kBufferSize = 1048877;

  explicit RCUploadListToHostTempLocation(const DBFileUser& fileUser);
  RCUploadListToHostTempLocation(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCUploadListToHostTempLocation(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                                 uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Uploads the sub-trees of the keys of `list` from `firstKey` to
  // `lastKey` that have one in `source`, into the guest's temporary
  // location under `destKey`.  0 without a request when none has.
  Error Call(HBPosition* source, HBPosition* list, const HBAbstractKey& firstKey,
             const HBAbstractKey& lastKey, const HBAbstractKey& destKey);

  bool CallPack(uint8_t* buffer, uint32_t& count, uint32_t maximum) override;

 private:
  // Depth that marks a chunk that ended before the next key's sub-tree.
  static constexpr int16_t kRestartKey = 10000;
  HBPosition* mListSource = nullptr;
  HBPosition* mList = nullptr;
  HBKey<255> mCurrentKey;
  const HBAbstractKey* mLastKey = nullptr;
};

class RCUploadWithLock : public RCUploadToHost {
 public:
  static constexpr int8_t kOpcode = 91;
  static constexpr uint32_t kBufferSize = 1048879;
  static constexpr int32_t kLockType = 10;
  static constexpr uint32_t kUnlockFlags = 0x200;

  explicit RCUploadWithLock(const DBFileUser& fileUser);
  RCUploadWithLock(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCUploadWithLock(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // As RCUploadToHost into the hosted file, under the lock; the lock's
  // error when it was refused.
  Error Call(HBPosition* source, const HBAbstractKey& sourceKey, const HBAbstractKey& destKey);

  void CallPopAddition() override;
  void PerformPopAddition() override;
  bool PerformBeforeUpload() override;
  void PerformOperation() override;
  void PerformPushAddition() override;

 private:
  uint16_t mLockResult = 100;
};

}  // namespace Velmar
