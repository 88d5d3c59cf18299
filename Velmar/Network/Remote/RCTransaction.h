// Velmar::RCTransaction: one remote call, and Velmar::RCNetworkStack: the
// registry of the classes a receiver builds for each opcode.
//
// A transaction is one byte buffer: a 20-byte big-endian header (opcode,
// flags, 48-bit transaction id, session id, host file id, idle seconds)
// and a stack of values above it.  The sender pushes its arguments and
// sends; the receiver pops them in reverse order, empties the stack
// (ResetPerformPush) and pushes its reply, which travels back without a
// header.  Pushes never grow the buffer: a value that does not fit is
// dropped whole.  Pops never read outside the stack: a pop that finds too
// few bytes yields zeros, empties the stack and marks the transaction
// (PopFailed), so a receiver can refuse a short payload.
//
// Only what the lock manager's calls need is built here: the lock-user and
// received-request constructors, the typed pushes and pops, and Send over
// whatever transport the connection has (RCConnection::SetTransport; the
// loopback pair of RCLoopback.h in tests).
//
// Thread-safety: a transaction is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBLockUser;
class HBAbstractKey;
class RCConnection;

class RCTransaction {
 public:
  static constexpr uint32_t kHeaderSize = 20;
  static constexpr uint32_t kMaxContent = 1048576;

  // A request of the lock manager for a lock user: transaction id from the
  // user's connection's counter, the user's session id, host file id and
  // idle seconds 0.
  RCTransaction(const DBLockUser& user, int8_t opcode, uint32_t bufferSize);
  // A request with explicit header fields.
  RCTransaction(RCConnection* connection, int8_t opcode, uint32_t bufferSize, uint32_t sessionId,
                uint32_t hostFileId, uint32_t idleSeconds);
  // A received request: the header is read from the first 20 bytes; the
  // buffer is used in place and owned only when `owned` is set.
  RCTransaction(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length,
                bool owned);
  virtual ~RCTransaction();
  RCTransaction(const RCTransaction&) = delete;
  RCTransaction& operator=(const RCTransaction&) = delete;

  virtual int32_t Perform() { return 0; }

  void ResetCallPush();
  void ResetPerformPush() { mContentLen = 0; }
  uint32_t StackSpaceAvailable() const {
    return mContentLen > mCapacity ? 0 : mCapacity - mContentLen;
  }
  uint32_t ContentAvailable() const { return mContentLen <= kMaxContent ? mContentLen : 0; }
  uint32_t GetContentLength() const { return mContentLen; }
  const uint8_t* GetBuffer() const { return mBuf; }

  bool Push(uint8_t v);
  bool Push(int16_t v);
  bool Push(uint16_t v);
  bool Push(int32_t v);
  bool Push(uint32_t v);
  bool Push(uint64_t v);
  // A key as a byte string: its content bytes, then its length byte.
  bool Push(const HBAbstractKey& key);
  // SCSU bytes, then their count as 4 bytes; maxLen 0: no limit.
  bool Push(const unistring& text, uint32_t maxLen = 0);
  // Raw bytes: the current end of the stack, advanced by n (the caller
  // checks StackSpaceAvailable first).
  uint8_t* PushPtr(uint32_t n);

  bool Pop(uint8_t& v);
  bool Pop(int16_t& v);
  bool Pop(uint16_t& v);
  bool Pop(int32_t& v);
  bool Pop(uint32_t& v);
  bool Pop(uint64_t& v);
  // REQUIRES: room for 255 bytes after the length byte.  A byte string
  // that is not a whole valid key gives the empty key and a failed pop.
  bool Pop(HBAbstractKey& key);
  bool Pop(unistring& text);
  // n raw bytes, or a zero area of at least n bytes (n <= 64) on failure.
  const uint8_t* PopPtr(uint32_t n);

  // A pop found too few bytes (the stack was emptied).
  bool PopFailed() const { return mPopFailed; }

  // Sends the request (see RCConnection::SetTransport).  20603 when the
  // connection is down or cannot carry it.  A negative opcode goes one-way
  // and returns at once; otherwise the reply replaces the stack.
  Error Send();

  int8_t GetOpcode() const { return mOpcode; }
  uint64_t GetTransactionID() const { return mTransactionId; }
  uint32_t GetSessionID() const { return mSessionId; }
  uint32_t GetHostFileID() const { return mHostFileId; }
  RCConnection* GetConnection() const { return mConnection; }
  // Accounting fields a receiver sets (the file id and key it acted on).
  void SetStatFileID(uint32_t id) { mStatFileId = id; }
  void SetStatKey(const HBAbstractKey& key);

 private:
  void FinishSetup(RCConnection* connection, uint8_t* buffer, bool owned, uint32_t capacity,
                   uint32_t length);
  uint8_t* Reserve(uint32_t n);
  const uint8_t* Take(uint32_t n);

  int8_t mOpcode = 0;
  uint8_t mFlags = 0;
  uint64_t mTransactionId = 0;
  uint32_t mSessionId = 0;
  uint32_t mHostFileId = 0;
  uint32_t mIdleSeconds = 0;
  uint8_t* mBuf = nullptr;
  bool mBufAllocated = false;
  uint32_t mCapacity = 0;
  RCConnection* mConnection = nullptr;
  uint32_t mContentLen = 0;
  uint32_t mStatFileId = 0;
  uint8_t mStatKey[256] = {};
  bool mPopFailed = false;
};

// The registry of received-call classes of one network stack.
class RCNetworkStack {
 public:
  // Room a received request's buffer offers for the reply.
  static constexpr uint32_t kReplyRoom = 8192;

  // Builds the registered class over a received request.
  using CreateFn =
      std::function<RCTransaction*(RCConnection*, uint32_t capacity, uint8_t*, uint32_t length)>;

  void RegisterTransactionClass(int8_t opcode, CreateFn create, const char* name);
  // Names an opcode for diagnostics without a class: a request with it is
  // not dispatched.
  void RegisterTransactionNameOnly(int8_t opcode, const char* name);
  // Whether a class (not only a name) is registered for the opcode.
  bool IsClassRegistered(int8_t opcode) const;
  // Forgets every registration; the stack can be registered anew.
  Error Uninitialize();
  // The registration order, for diagnostics and tests.
  std::vector<int8_t> GetRegistrationOrder() const;
  std::string GetName(int8_t opcode) const;
  // Builds and performs the call of a received request over `connection`;
  // the reply (the stack after Perform) replaces `bytes`.  False for an
  // unregistered opcode, one registered by name only, or a request
  // shorter than a header.
  bool Dispatch(RCConnection* connection, std::vector<uint8_t>& bytes);

 private:
  mutable std::mutex mMutex;
  std::map<int8_t, std::pair<CreateFn, std::string>> mClasses;
  std::vector<int8_t> mOrder;
};

}  // namespace Velmar
