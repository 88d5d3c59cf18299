// The chunked upload and download of keyed sub-trees.
//
// Client: Call packs the first chunk straight into the payload; when the
// sub-tree does not fit, MultiUpload sends chunk k while the packing
// handler fills chunk k+1 into the spare buffer, then swaps the buffers.
// The host answers each incomplete upload chunk with its copy handle and
// the key path its unpacking reached; the client echoes both.  After the
// last upload chunk the host runs the operation and answers with the first
// download chunk; MultiDownload repeats the request with the handles it
// received until the copy handle is 0, unpacking chunk k while chunk k+1 is
// on the wire.
//
// Host: every chunk arrives as a new transaction object; what lives from
// one chunk to the next are the copy and perform positions, registered with
// the connection and named by handles.
#include "Velmar/Network/Remote/RCUploadDownload.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/ZADISlot.h"

namespace Velmar {

namespace {

constexpr uint8_t kRCUploadDownloadCloseLevel = 0x40;
constexpr uint8_t kRCUploadDownloadSkip = 0x80;
constexpr uint8_t kRCUploadDownloadOpensLevel = 0x20;
// Room a request keeps above a full chunk for the common fields (with the
// longest key) and the additions of the family.
constexpr uint32_t kRCUploadDownloadCallReserve = 537;
// Room a reply keeps above its block for the common fields and additions
// (a single value of up to 4096 bytes travels only without a block).
constexpr uint32_t kRCUploadDownloadReplyReserve = 8192;
// The depth a refused request is answered with (with copy handle 0 and no
// block): a peer that does not know it takes it as a complete, empty
// download, as it did before; this client reports the refusal.
constexpr int16_t kRCUploadDownloadRefusedDepth = -2;
// The result of a call the host refused.
constexpr int32_t kRCUploadDownloadRefused = 100;
// Staged downloads are moved to their destination in pieces of this size.
constexpr uint32_t kRCUploadDownloadMoveChunk = 65536;
constexpr int kRCUploadDownloadTraceBit = 44;

std::string RCUploadDownloadFileText(HBPosition* position) {
  if (position == nullptr) return "null";
  HBFile* file = position->GetFilePtr();
  if (file == nullptr) return "null";
  return file->GetPath().GetOSCommandLineFormat();
}

}  // namespace

RCUploadDownload::RCUploadDownload(const DBFileUser& fileUser, int8_t opcode, uint32_t bufferSize)
    : RCTransaction(fileUser, opcode, bufferSize) {}

RCUploadDownload::RCUploadDownload(DBSession* session, RCConnection* connection, int8_t opcode,
                                   uint32_t bufferSize)
    : RCTransaction(session, connection, opcode, bufferSize) {}

RCUploadDownload::RCUploadDownload(RCConnection* connection, int8_t opcode, uint32_t bufferSize,
                                   uint32_t sessionId, uint32_t hostFileId)
    : RCTransaction(connection, opcode, bufferSize, sessionId, hostFileId, 0) {}

RCUploadDownload::RCUploadDownload(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                                   uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCUploadDownload::~RCUploadDownload() {
  // The host only borrows the copy position the connection holds.
  if (!mHostSide) delete mCopyPosition;
  delete[] mSpareBuffer;
}

// ----- packed blocks -----

bool RCUploadDownload::CheckPackedBlock(const uint8_t* buffer, uint32_t start, uint32_t end,
                                        uint32_t levels, uint32_t& closesAt) {
  closesAt = 0;
  if (start > end) return false;
  if (start == end) return true;
  if (buffer == nullptr) return false;
  int64_t count = levels;
  uint32_t off = start;
  while (off < end) {
    uint32_t keyLen = 0, headerLen = 0, valueLen = 0, prefixLen = 0;
    if (!ZADISlot::SlotUnpackLengths(buffer, off, end, keyLen, headerLen, valueLen, prefixLen)) {
      return false;
    }
    const uint8_t h = buffer[off];
    if (h == kRCUploadDownloadCloseLevel) {
      if (--count < 0) {
        closesAt = off + 1;
        return true;
      }
    } else if (h != kRCUploadDownloadSkip && (h & kRCUploadDownloadOpensLevel) != 0) {
      ++count;
    }
    off += prefixLen + valueLen;
  }
  return true;
}

bool RCUploadDownload::CallPack(uint8_t* buffer, uint32_t& count, uint32_t maximum) {
  if (mCopyPosition == nullptr) return false;
  return ZADISlot::S_SlotPack(buffer, count, maximum, mDepth, *mCopyPosition);
}

bool RCUploadDownload::CallUnpack(const uint8_t* buffer, uint32_t start, uint32_t end) {
  if (mUnpackPosition == nullptr) return true;
  return ZADISlot::S_SlotUnpack(buffer, start, end, mUnpackKey, *mUnpackPosition);
}

// ----- client -----

void RCUploadDownload::ResetClientState() {
  delete mCopyPosition;
  mCopyPosition = nullptr;
  mCopyHandle = 0;
  mPerformPosition = 0;
  delete[] mSpareBuffer;
  mSpareBuffer = nullptr;
  mSpareCapacity = 0;
  mDepth = 0;
  mKey.Clear();
  mUnpackKey.Clear();
  mUnpackPosition = nullptr;
  mBytesReceived = 0;
}

bool RCUploadDownload::SetCopyId(HBPosition* position, const HBAbstractKey& key, bool create) {
  if (position == nullptr) return false;
  if (mCopyPosition == nullptr) mCopyPosition = new HBPosition(position->GetFilePtr(), KNull);
  if (key.IsEmpty()) {
    *mCopyPosition = *position;
    mCopyPosition->GetBegin();
    return true;
  }
  if (mCopyPosition->GetAnchor(*position, key)) {
    mCopyPosition->GetBegin();
    return true;
  }
  if (!create) return false;
  mCopyPosition->PutAnchor(*position, key);
  mCopyPosition->GetBegin();
  return true;
}

void RCUploadDownload::SwapSpareBuffer() {
  if (mSpareBuffer == nullptr) {
    mSpareCapacity = GetCapacity();
    mSpareBuffer = new uint8_t[mSpareCapacity];
  }
  ExchangeBuffer(mSpareBuffer, mSpareCapacity);
}

void RCUploadDownload::BuildFirstRequest(HBPosition* source, const HBAbstractKey& sourceKey) {
  const bool pack = SetCopyId(source, sourceKey, false);
  ResetCallPush();
  uint32_t n = 0;
  if (pack) {
    const uint32_t available = StackSpaceAvailable();
    const uint32_t room = std::min<uint32_t>(
        kMaxChunk,
        available > kRCUploadDownloadCallReserve ? available - kRCUploadDownloadCallReserve : 0);
    (void)CallPack(PushPtr(), n, room);
    if (!PushLen(n)) n = 0;
  }
  Push(n);
  Push(uint64_t(0));
  Push(uint64_t(0));
  Push(int16_t(-1));
  Push(HBKey<2>());
  CallPushAddition();
}

Error RCUploadDownload::Call(HBPosition* source, const HBAbstractKey& sourceKey, HBPosition* dest,
                             const HBAbstractKey& destKey) {
  ResetClientState();
  Error result;
  if (source != nullptr || dest != nullptr) {
    mCopyPosition = new HBPosition((source ? source : dest)->GetFilePtr(), KNull);
  }
  BuildFirstRequest(source, sourceKey);
  if (mDepth > 0) {
    // The sub-tree did not fit: the chunks before the last go now.
    result = MultiUpload();
  }
  if (result.code == 0) result = Send();
  if (result.code == 0) result = MultiDownload(dest, destKey);
  delete mCopyPosition;
  mCopyPosition = nullptr;
  delete[] mSpareBuffer;
  mSpareBuffer = nullptr;
  mSpareCapacity = 0;
  mUnpackPosition = nullptr;
  return result;
}

Error RCUploadDownload::MultiUpload() {
  Error err;
  if (mSpareBuffer == nullptr) {
    mSpareCapacity = GetCapacity();
    mSpareBuffer = new uint8_t[mSpareCapacity];
  }
  while (mDepth > 0) {
    const uint32_t room = std::min<uint32_t>(
        kMaxChunk, mSpareCapacity > kHeaderSize + kRCUploadDownloadCallReserve
                       ? mSpareCapacity - kHeaderSize - kRCUploadDownloadCallReserve
                       : 0);
    RCPackingTaskHandler handler(true, *this, mSpareBuffer, kHeaderSize, kHeaderSize + room);
    handler.StartHandler();
    err = Send();
    handler.StopHandler();
    if (err.code != 0) return err;
    CallPopAddition();
    HBKey<255> key;
    int16_t depth = 0;
    uint64_t copy = 0, perform = 0;
    uint32_t n = 0;
    Pop(key);
    Pop(depth);
    Pop(copy);
    Pop(perform);
    Pop(n);
    if (depth == kRCUploadDownloadRefusedDepth && copy == 0) return Error(kRCUploadDownloadRefused);
    // The host keeps an incomplete upload only under a copy handle and
    // asks for more with depth -1; anything else means it did not take
    // the chunk, and the next one must not be taken for a new call.
    if (PopFailed() || copy == 0 || depth != -1) return Error(kBadReply);
    mPerformPosition = perform;
    const uint32_t packed = handler.GetCount() - kHeaderSize;
    SwapSpareBuffer();
    ResetCallPush();
    PushLen(packed);
    Push(packed);
    Push(mPerformPosition);
    Push(copy);
    Push(int16_t(-1));
    Push(key);
    CallPushAddition();
  }
  return err;
}

bool RCUploadDownload::MoveStagedDownload(HBPosition& staged, HBPosition& dest) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kRCUploadDownloadMoveChunk]);
  HBKey<255> key;
  int16_t depth = 0;
  staged.GetBegin();
  for (;;) {
    uint32_t count = 0;
    const bool packed =
        ZADISlot::S_SlotPack(buffer.get(), count, kRCUploadDownloadMoveChunk, depth, staged);
    if (count == 0 && !packed) return false;
    const bool complete = ZADISlot::S_SlotUnpack(buffer.get(), 0, count, key, dest);
    if (packed || depth <= 0) return complete;
  }
}

Error RCUploadDownload::MultiDownload(HBPosition* dest, const HBAbstractKey& destKey) {
  Error result(kBadReply);
  bool decided = false;
  bool store = false;
  bool refused = false;
  std::unique_ptr<HBTempPosition> staging;
  while (GetBuffer() != nullptr) {
    CallPopAddition();
    const uint32_t available = ContentAvailable();
    if (available < kCommonFieldsSize || available > kMaxContent) break;
    HBKey<255> key;
    int16_t depth = 0;
    uint64_t copy = 0, perform = 0;
    uint32_t n = 0;
    Pop(key);
    Pop(depth);
    Pop(copy);
    Pop(perform);
    Pop(n);
    // The block is all that is left below the common fields.
    if (PopFailed() || n != ContentAvailable()) break;
    const uint8_t* block = n ? PopPtrNoDummyData(n) : nullptr;
    if (n != 0 && block == nullptr) break;
    mPerformPosition = perform;
    mBytesReceived += n;
    if (!decided && (n != 0 || copy == 0)) {
      decided = true;
      store = n != 0 && SetCopyId(dest, destKey, true);
      mUnpackPosition = mCopyPosition;
      mUnpackKey.Clear();
      if (store && copy != 0) {
        // More than one chunk: stage them, so that the destination receives
        // all of them or none.
        staging = std::make_unique<HBTempPosition>(mCopyPosition->GetFilePtr());
        mUnpackPosition = staging.get();
      }
    }
    if (copy != 0) {
      uint32_t closesAt = 0;
      // A host that has more to send asks for it with a depth above 0.
      if (depth <= 0 || !CheckPackedBlock(block, 0, n, mUnpackKey.SubKeyCount(), closesAt)) {
        result = Error(kBadReply);
        break;
      }
      RCPackingTaskHandler handler(false, *this, const_cast<uint8_t*>(block), 0, n);
      // The received bytes stay valid in the spare buffer while the next
      // request goes out in the other one.
      SwapSpareBuffer();
      ResetCallPush();
      Push(uint32_t(0));
      Push(mPerformPosition);
      Push(copy);
      Push(depth);
      Push(key);
      CallPushAddition();
      if (store && n != 0) handler.StartHandler();
      const Error err = Send();
      if (store && n != 0) handler.StopHandler();
      if (err.code != 0) {
        result = err;
        break;
      }
      result = Error(kBadReply);
      continue;
    }
    if (depth == kRCUploadDownloadRefusedDepth && n == 0) {
      refused = true;
      break;
    }
    result = Error();
    if (n != 0 && store) {
      uint32_t closesAt = 0;
      if (!CheckPackedBlock(block, 0, n, mUnpackKey.SubKeyCount(), closesAt) || closesAt == 0 ||
          !CallUnpack(block, 0, n)) {
        result = Error(kBadReply);
      } else if (staging && !MoveStagedDownload(*staging, *mCopyPosition)) {
        result = Error(kBadReply);
      }
    }
    break;
  }
  if (refused) result = Error(kRCUploadDownloadRefused);
  mUnpackPosition = nullptr;
  return result;
}

// ----- host -----

NetGuestFile* RCUploadDownload::GetLoggedInGuest() const {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || GetConnection() == nullptr) return nullptr;
  NetGuestFile* guest = host->GetNetGuestInfo(GetConnection(), GetSessionID(), GetHostFileID());
  return guest != nullptr && guest->IsLoggedIn() ? guest : nullptr;
}

bool RCUploadDownload::IsCallerAllowed() { return GetLoggedInGuest() != nullptr; }

HBPosition* RCUploadDownload::GetStoredPosition(uint64_t handle) const {
  return GetConnection() ? GetConnection()->GetStoredPosition(handle) : nullptr;
}

void RCUploadDownload::SetPerformPosition(HBPosition* position) {
  ReleasePerformPosition();
  if (position == nullptr) return;
  if (GetConnection() == nullptr) {
    delete position;
    return;
  }
  mPerformPosition = GetConnection()->StorePositionAllocation(position);
}

void RCUploadDownload::ReleasePerformPosition() {
  if (mPerformPosition != 0 && GetConnection() != nullptr) {
    GetConnection()->FreePositionHandle(mPerformPosition);
  }
  mPerformPosition = 0;
}

bool RCUploadDownload::PerformBeforeUpload() {
  SetPerformPosition(new HBTempPosition());
  return true;
}

bool RCUploadDownload::PerformBeforeUpload2() {
  HBEngine* engine = HBEngine::sEngine;
  SetPerformPosition(new HBTempPosition(engine ? engine->GetGlobalTempFile2() : nullptr));
  return true;
}

void RCUploadDownload::PerformAfterDownload() { ReleasePerformPosition(); }

HBPosition* RCUploadDownload::GetPerformPosition() {
  HBPosition* own = GetOwnPerformPosition();
  if (own != nullptr && own->IsValid()) return own;
  return HBEngine::sEngine ? HBEngine::sEngine->GetTempPosition() : nullptr;
}

HBPosition* RCUploadDownload::GetComparePosition() {
  HBPosition* own = GetOwnPerformPosition();
  if (own != nullptr && own->IsValid()) return own;
  HBEngine* engine = HBEngine::sEngine;
  if (engine == nullptr) return nullptr;
  return engine->GetTempPosition2() ? engine->GetTempPosition2() : engine->GetTempPosition();
}

int32_t RCUploadDownload::Perform() {
  mHostSide = true;
  HBEngine* engine = HBEngine::sEngine;
  mUseTmp2 = GetOpcode() == 89 && engine != nullptr && engine->GetSecondTempFileFlag();
  const bool trace = HBLogOn(kRCUploadDownloadTraceBit);
  HBPosition* const fallback =
      engine == nullptr ? nullptr
                        : (mUseTmp2 && engine->GetTempPosition2() ? engine->GetTempPosition2()
                                                                  : engine->GetTempPosition());

  PerformPopAddition();
  uint64_t copyHandle = 0, performHandle = 0;
  uint32_t n = 0;
  Pop(mKey);
  Pop(mDepth);
  Pop(copyHandle);
  Pop(performHandle);
  Pop(n);
  // What is left is the header and the block.
  const bool shapeOk = !PopFailed() && ContentAvailable() >= kHeaderSize &&
                       ContentAvailable() - kHeaderSize == n;
  const uint8_t* block = shapeOk && n != 0 ? PopPtrNoDummyData(n) : nullptr;
  uint32_t closesAt = 0;
  bool refused = !shapeOk || mArgumentsBad || (n != 0 && block == nullptr) ||
                 !CheckPackedBlock(block, 0, n, mKey.SubKeyCount(), closesAt);
  if (!refused && copyHandle != 0) {
    mCopyPosition = GetStoredPosition(copyHandle);
    refused = mCopyPosition == nullptr;
  }
  if (!refused && performHandle != 0) refused = GetStoredPosition(performHandle) == nullptr;
  if (!refused) refused = !IsCallerAllowed();
  if (refused) {
    // A forged or stale handle names nothing of this connection; a valid
    // one belongs to a call that ends here.
    if (mCopyPosition != nullptr) GetConnection()->FreePositionHandle(copyHandle);
    if (performHandle != 0 && GetStoredPosition(performHandle) != nullptr && !PopFailed()) {
      GetConnection()->FreePositionHandle(performHandle);
    }
    mCopyPosition = nullptr;
    ResetPerformPush();
    Push(uint32_t(0));
    Push(uint64_t(0));
    Push(uint64_t(0));
    Push(kRCUploadDownloadRefusedDepth);
    Push(HBKey<2>());
    // The additions keep the reply's layout; the client reads the refusal
    // from the depth.
    PerformPushAddition();
    if (trace) {
      HBLog(kRCUploadDownloadTraceBit,
            "RCUploadDownload::Perform refused, op: " + std::to_string(int(GetOpcode())));
    }
    return 0;
  }
  mCopyHandle = copyHandle;
  mPerformPosition = performHandle;

  bool success = false;
  bool uploadIncomplete = false;
  if (mDepth < 0) {
    uint32_t size = n;
    if (mCopyHandle == 0) {
      const bool take = mUseTmp2 ? PerformBeforeUpload2() : PerformBeforeUpload();
      if (!take) size = 0;
      HBPosition* p = mUseTmp2 ? GetComparePosition() : GetPerformPosition();
      success = p != nullptr && p != fallback;
      // Without a position of its own the call stores nothing of the
      // upload, in this chunk or a later one: never into the engine's
      // shared default position.
      if (p != nullptr && take && p != fallback) {
        auto* copy = new HBPosition(*p);
        mCopyHandle = GetConnection()->StorePositionAllocation(copy);
        mCopyPosition = copy;
      }
      mKey.Clear();
    } else {
      success = true;
    }
    if (size != 0 && mCopyPosition != nullptr) {
      const bool complete = ZADISlot::S_SlotUnpack(block, 0, size, mKey, *mCopyPosition);
      if (trace) {
        HBLog(kRCUploadDownloadTraceBit,
              "RCUploadDownload::Perform:SlotUnpack op: " + std::to_string(int(GetOpcode())) +
                  ", szData: " + std::to_string(size) +
                  ", posFile: " + RCUploadDownloadFileText(mCopyPosition) +
                  ", ret: " + std::to_string(int(complete)));
      }
      uploadIncomplete = !complete;
    }
    if (!uploadIncomplete) {
      mDepth = 0;
      PerformOperation();
      if (mDepth >= 0) {
        HBPosition* p = mUseTmp2 ? GetComparePosition() : GetPerformPosition();
        if (p == nullptr || p == fallback) success = false;
        if (p != nullptr && p != fallback && mCopyPosition == nullptr) {
          mCopyPosition = new HBPosition(*p);
          mCopyHandle = GetConnection()->StorePositionAllocation(mCopyPosition);
        }
        if (p != nullptr && mCopyPosition != nullptr) {
          *mCopyPosition = *p;
          mCopyPosition->GetBegin();
        }
      }
    }
  } else {
    success = true;
  }

  ResetPerformPush();
  uint32_t packed = 0;
  if (uploadIncomplete) {
    mDepth = -1;
  } else {
    bool release = true;
    if (mDepth >= 0) {
      if (mCopyPosition != nullptr && success) {
        const uint32_t available = StackSpaceAvailable();
        const uint32_t room = std::min<uint32_t>(
            kMaxChunk, available > kRCUploadDownloadReplyReserve
                           ? available - kRCUploadDownloadReplyReserve
                           : 0);
        const bool complete = ZADISlot::S_SlotPack(PushPtr(), packed, room, mDepth,
                                                   *mCopyPosition);
        // A packing that ends with the page chain is complete whatever level
        // it reached: asking again would send the same records twice.
        if (complete && mDepth > 0) mDepth = 0;
        success = complete || mDepth > 0;
        if (!PushLen(packed)) packed = 0;
        if (trace) {
          HBLog(kRCUploadDownloadTraceBit,
                "RCUploadDownload::Perform:SlotPack called, op: " +
                    std::to_string(int(GetOpcode())) + ", szData: " + std::to_string(packed) +
                    ", depth: " + std::to_string(mDepth) +
                    ", posFile: " + RCUploadDownloadFileText(mCopyPosition) +
                    ", ret: " + std::to_string(int(complete)));
        }
      } else {
        if (trace) {
          HBLog(kRCUploadDownloadTraceBit,
                "RCUploadDownload::Perform:SlotPack skipped, op: " +
                    std::to_string(int(GetOpcode())) +
                    ", posFile: " + RCUploadDownloadFileText(mCopyPosition));
        }
        success = false;
      }
      if (mDepth > 0) {
        mKey.Clear();
        release = false;
      }
    }
    if (release) {
      if (mCopyHandle != 0) GetConnection()->FreePositionHandle(mCopyHandle);
      mCopyHandle = 0;
      mCopyPosition = nullptr;
      PerformAfterDownload();
      mKey.Clear();
    }
  }
  Push(packed);
  Push(mPerformPosition);
  Push(mCopyHandle);
  Push(mDepth);
  Push(mKey);
  PerformPushAddition();
  if (trace) {
    HBLog(kRCUploadDownloadTraceBit,
          "RCUploadDownload::Perform ends, op: " + std::to_string(int(GetOpcode())) +
              ", useTmp2: " + std::to_string(int(mUseTmp2)) +
              ", success: " + std::to_string(int(success)) + ", szData: " + std::to_string(packed));
  }
  return success ? 1 : 0;
}

// ----- packing handler -----

RCPackingTaskHandler::RCPackingTaskHandler(bool pack, RCUploadDownload& call, uint8_t* buffer,
                                           uint32_t count, uint32_t maximum)
    : mTask(1, 1, 0, 0, this),
      mPrevious(call.GetTask()),
      mCall(call),
      mBuffer(buffer),
      mCount(count),
      mMaximum(maximum),
      mPack(pack) {}

RCPackingTaskHandler::~RCPackingTaskHandler() {
  if (mCall.GetTask() == &mTask) mCall.SetTask(mPrevious);
  mTask.End();
}

void RCPackingTaskHandler::StartHandler() {
  mPrevious = mCall.GetTask();
  mCall.SetTask(&mTask);
  mTask.Begin();
}

void RCPackingTaskHandler::StopHandler() {
  mTask.End();
  mCall.SetTask(mPrevious);
  DoPacking();
}

void RCPackingTaskHandler::DoPacking() {
  if (mDone) return;
  mDone = true;
  if (mPack) {
    mResult = mCall.CallPack(mBuffer, mCount, mMaximum);
  } else {
    mResult = mCall.CallUnpack(mBuffer, mCount, mMaximum);
  }
}

bool RCPackingTaskHandler::Continue(Task&) {
  DoPacking();
  if (mPrevious == nullptr) return true;
  return mPrevious->Continue(mPrevious->GetCurrentValue());
}

}  // namespace Velmar
