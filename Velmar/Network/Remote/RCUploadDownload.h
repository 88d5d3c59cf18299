// Velmar::RCUploadDownload: the base of every remote call that moves a
// sub-tree of keyed values between a guest's file and the host inside one
// call, and Velmar::RCPackingTaskHandler, which packs or unpacks the next
// chunk while the current one is on the wire.
//
// A call uploads the sub-tree under a source key of a client position, has
// the host run the subclass's operation on it, and downloads the sub-tree
// the operation leaves into a destination key of a client position.  The
// sub-trees travel as packed blocks of the storage engine's own slot
// records (ZADISlot::S_SlotPack / S_SlotUnpack), at most kMaxChunk bytes
// per request or reply; a larger tree goes as repeated requests of the same
// transaction.  Every request and reply carries, above the block, in push
// order: the block's length N (u32), the perform handle (u64), the copy
// handle (u64), the depth (i16) and a key; then the subclass's additions.
//
// Position handles are opaque ids the host's connection hands out for the
// positions it allocated for the peer (RCConnection::StorePositionAllocation);
// the host accepts only handles registered on the same connection, and the
// client never interprets them.
//
// The host side (Perform) is the same for every subclass; a subclass adds
// its arguments and results through the Call/Perform Push/Pop hooks and its
// work through PerformBeforeUpload, PerformOperation and
// PerformAfterDownload.  Every host request must come from a guest that is
// logged in to the named file over this connection (IsCallerAllowed).
//
// A download that takes more than one reply is staged in a temporary
// position and copied to the destination only once its last chunk has been
// stored, so a dropped connection or a damaged block leaves nothing
// half-stored at the destination.
//
// Thread-safety: one call object per call, used by one thread (the
// packing handler runs on the caller's thread while it waits in Send).
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class HBPosition;
class NetGuestFile;

class RCUploadDownload : public RCTransaction {
 public:
  // Largest packed block of one request or reply.
  static constexpr uint32_t kMaxChunk = 0xFFF00;
  // The common fields of a reply without a block: N, two handles, the
  // depth and the empty key.
  static constexpr uint32_t kCommonFieldsSize = 23;
  // Result of a download whose reply was malformed or never came.
  static constexpr int32_t kBadReply = -1;

  // A client call of a guest's file user.
  RCUploadDownload(const DBFileUser& fileUser, int8_t opcode, uint32_t bufferSize);
  // A client call of a session (or none) over a connection.
  RCUploadDownload(DBSession* session, RCConnection* connection, int8_t opcode,
                   uint32_t bufferSize);
  // A client call with explicit header fields.
  RCUploadDownload(RCConnection* connection, int8_t opcode, uint32_t bufferSize,
                   uint32_t sessionId, uint32_t hostFileId);
  // A received request (the buffer is not owned).
  RCUploadDownload(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  ~RCUploadDownload() override;

  // The host side of every subclass.  Answers whether the request
  // succeeded; the reply is in the stack.
  int32_t Perform() final;

  // The client side of a whole call: uploads the sub-tree (or the value) of
  // `sourceKey` below `source` (null: nothing goes up), and stores what the
  // host sends back below `destKey` of `dest` (null: nothing is stored).
  // 0, a send error, or kBadReply for a malformed reply.
  Error Call(HBPosition* source, const HBAbstractKey& sourceKey, HBPosition* dest,
             const HBAbstractKey& destKey);

  // Points the copy position at `key` below `position`: the position itself
  // (moved to its beginning) for the empty key, else the hierarchy under the
  // key, created when missing and `create` is set.  False without a
  // position or when the key names no hierarchy and is not created.
  bool SetCopyId(HBPosition* position, const HBAbstractKey& key, bool create);
  // The chunk loops of the client (see Call).
  Error MultiUpload();
  Error MultiDownload(HBPosition* dest, const HBAbstractKey& destKey);

  // Packed bytes received over all replies of this call (client).
  uint32_t GetBytesReceived() const { return mBytesReceived; }

  // Hooks, in the order the protocol uses them.
  // Client: pushes the subclass's request arguments after the common fields.
  virtual void CallPushAddition() {}
  // Client: packs records of the copy position into buffer[count..maximum),
  // advancing count; true when the packing completed.
  virtual bool CallPack(uint8_t* buffer, uint32_t& count, uint32_t maximum);
  // Client: stores the records of buffer[start..end) into the position that
  // receives the download; true when the block completed the tree.
  virtual bool CallUnpack(const uint8_t* buffer, uint32_t start, uint32_t end);
  // Client: pops what PerformPushAddition pushed.
  virtual void CallPopAddition() {}
  // Host: pops what CallPushAddition pushed.
  virtual void PerformPopAddition() {}
  // Host: makes the perform position (a new temporary store) before the
  // upload is stored; false when the uploaded bytes must not be stored.
  virtual bool PerformBeforeUpload();
  // The same on the engine's second global temporary store.
  virtual bool PerformBeforeUpload2();
  // Host: the subclass's work.  Setting the depth below 0 means that
  // nothing is sent back.
  virtual void PerformOperation() = 0;
  // Host: releases the perform position once the reply is complete.
  virtual void PerformAfterDownload();
  // Host: pushes the subclass's results after the common fields.
  virtual void PerformPushAddition() {}
  // Host: the perform position when this connection holds it and it is
  // valid, else the engine's default perform (compare) position.
  virtual HBPosition* GetPerformPosition();
  virtual HBPosition* GetComparePosition();
  // Host: whether the caller may use this call: a guest logged in to the
  // host file the header names, over this connection.  Calls made before a
  // login override it.
  virtual bool IsCallerAllowed();

  // Whether buffer[start..end) is a well-formed sequence of records
  // (every record whole); `closesAt` receives the offset just past the
  // 0x40 that closes the level `levels` deep, or 0 when none does.
  static bool CheckPackedBlock(const uint8_t* buffer, uint32_t start, uint32_t end,
                               uint32_t levels, uint32_t& closesAt);

 protected:
  // Host: the logged-in guest of this call's connection, session and host
  // file id; null when there is none.
  NetGuestFile* GetLoggedInGuest() const;
  // Host: registers `position` (owned from now on by the connection) and
  // makes it the perform position; null clears it.
  void SetPerformPosition(HBPosition* position);
  // Host: the registered position of a handle, or null.
  HBPosition* GetStoredPosition(uint64_t handle) const;
  // Host: the registered perform position, or null.
  HBPosition* GetOwnPerformPosition() const { return GetStoredPosition(mPerformPosition); }
  // Host: releases the perform position through the connection.
  void ReleasePerformPosition();
  // Host: the subclass found its arguments malformed (PerformPopAddition);
  // the request is refused like a short one.
  void RefuseArguments() { mArgumentsBad = true; }
  int16_t GetDepth() const { return mDepth; }
  void SetDepth(int16_t depth) { mDepth = depth; }
  bool IsUseTmp2() const { return mUseTmp2; }

  // Host: the handle of the perform position.  Client: the host's handle as
  // last received.
  uint64_t mPerformPosition = 0;
  // Client: the second payload buffer, swapped with the transaction's
  // between chunks.
  uint8_t* mSpareBuffer = nullptr;
  uint32_t mSpareCapacity = 0;
  // Client: the local position packed from and unpacked into (owned).
  // Host: the registered position named by mCopyHandle.
  HBPosition* mCopyPosition = nullptr;
  uint64_t mCopyHandle = 0;
  int16_t mDepth = 0;
  // The key path reached by the unpacking on the host, as it travels.
  HBKey<255> mKey;
  uint32_t mBytesReceived = 0;

 private:
  friend class RCPackingTaskHandler;
  // Client: packs the first chunk into the payload and pushes the common
  // fields of a first request.
  void BuildFirstRequest(HBPosition* source, const HBAbstractKey& sourceKey);
  // Client: swaps the spare buffer with the transaction's.
  void SwapSpareBuffer();
  // Client: copies the staged download into the destination.
  bool MoveStagedDownload(HBPosition& staged, HBPosition& dest);
  void ResetClientState();

  // Client: where received records are stored, and the key path reached
  // there (the host's key does not travel with downloads).
  HBPosition* mUnpackPosition = nullptr;
  HBKey<255> mUnpackKey;
  bool mUseTmp2 = false;
  // Set by Perform: the copy position belongs to the connection.
  bool mHostSide = false;
  bool mArgumentsBad = false;
};

// Runs one packing or unpacking of a call on the caller's thread while it
// waits for the reply of the previous chunk: installed as the call's
// progress task, it does the work the first time the sender continues the
// task, and otherwise when it is stopped.
class RCPackingTaskHandler : public TaskHandler {
 public:
  // Packing (`pack`): fills buffer[count..maximum) and leaves the new count
  // in `count`.  Unpacking: stores buffer[count..maximum).
  RCPackingTaskHandler(bool pack, RCUploadDownload& call, uint8_t* buffer, uint32_t count,
                       uint32_t maximum);
  ~RCPackingTaskHandler() override;

  // Installs the handler's task as the call's progress task and begins it.
  void StartHandler();
  // Ends the task, puts the previous progress task back and runs the work
  // now if it has not run.
  void StopHandler();
  // The work, once.
  void DoPacking();
  // Does the work, then continues the previous progress task (true when
  // there was none).
  bool Continue(Task& task) override;

  uint32_t GetCount() const { return mCount; }
  bool GetResult() const { return mResult; }
  bool IsDone() const { return mDone; }

 private:
  Task mTask;
  Task* mPrevious;
  RCUploadDownload& mCall;
  uint8_t* mBuffer;
  uint32_t mCount;
  uint32_t mMaximum;
  bool mPack;
  bool mDone = false;
  bool mResult = false;
};

}  // namespace Velmar
