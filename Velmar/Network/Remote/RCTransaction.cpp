#include "Velmar/Network/Remote/RCTransaction.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/SCSU.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

namespace {

// What failed raw pops point at; never written.
const uint8_t kRCTransactionZeros[64] = {};

void RCTransactionPutBE(uint8_t* p, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}

uint64_t RCTransactionGetBE(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

RCTransaction::RCTransaction(const DBLockUser& user, int8_t opcode, uint32_t bufferSize)
    : mOpcode(opcode), mSessionId(user.GetSessionID()) {
  if (RCConnection* c = user.GetConnection()) mTransactionId = c->NextTransactionID() & 0xFFFFFFFFFFFFull;
  FinishSetup(user.GetConnection(), new uint8_t[bufferSize], true, bufferSize, 0);
}

RCTransaction::RCTransaction(RCConnection* connection, int8_t opcode, uint32_t bufferSize,
                             uint32_t sessionId, uint32_t hostFileId, uint32_t idleSeconds)
    : mOpcode(opcode), mSessionId(sessionId), mHostFileId(hostFileId), mIdleSeconds(idleSeconds) {
  if (connection) mTransactionId = connection->NextTransactionID() & 0xFFFFFFFFFFFFull;
  FinishSetup(connection, new uint8_t[bufferSize], true, bufferSize, 0);
}

RCTransaction::RCTransaction(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                             uint32_t length, bool owned) {
  if (buffer && length >= kHeaderSize) {
    mOpcode = int8_t(buffer[0]);
    mFlags = buffer[1];
    mTransactionId = (RCTransactionGetBE(buffer + 2, 2) << 32) | RCTransactionGetBE(buffer + 4, 4);
    mSessionId = uint32_t(RCTransactionGetBE(buffer + 8, 4));
    mHostFileId = uint32_t(RCTransactionGetBE(buffer + 12, 4));
    mIdleSeconds = uint32_t(RCTransactionGetBE(buffer + 16, 4));
  }
  FinishSetup(connection, buffer, owned, capacity, length > capacity ? capacity : length);
}

RCTransaction::~RCTransaction() {
  if (mBufAllocated) delete[] mBuf;
  if (mConnection) mConnection->DecrementReferenceCount();
}

void RCTransaction::FinishSetup(RCConnection* connection, uint8_t* buffer, bool owned,
                                uint32_t capacity, uint32_t length) {
  if (connection) connection->IncrementReferenceCount();
  mConnection = connection;
  mBuf = buffer;
  mBufAllocated = owned;
  mCapacity = buffer ? capacity : 0;
  mContentLen = length;
}

void RCTransaction::ResetCallPush() {
  if (mCapacity < kHeaderSize) return;
  mBuf[0] = uint8_t(mOpcode);
  mBuf[1] = mFlags;
  RCTransactionPutBE(mBuf + 2, mTransactionId >> 32, 2);
  RCTransactionPutBE(mBuf + 4, mTransactionId, 4);
  RCTransactionPutBE(mBuf + 8, mSessionId, 4);
  RCTransactionPutBE(mBuf + 12, mHostFileId, 4);
  RCTransactionPutBE(mBuf + 16, mIdleSeconds, 4);
  mContentLen = kHeaderSize;
}

void RCTransaction::SetStatKey(const HBAbstractKey& key) {
  std::memcpy(mStatKey, key.GetBytes(), key.GetSize());
}

uint8_t* RCTransaction::Reserve(uint32_t n) {
  if (StackSpaceAvailable() < n) return nullptr;
  uint8_t* p = mBuf + mContentLen;
  mContentLen += n;
  return p;
}

const uint8_t* RCTransaction::Take(uint32_t n) {
  if (mContentLen > kMaxContent || mContentLen < n) {
    mContentLen = 0;
    mPopFailed = true;
    return nullptr;
  }
  mContentLen -= n;
  return mBuf + mContentLen;
}

bool RCTransaction::Push(uint8_t v) {
  uint8_t* p = Reserve(1);
  if (p) *p = v;
  return p != nullptr;
}
bool RCTransaction::Push(int16_t v) { return Push(uint16_t(v)); }
bool RCTransaction::Push(uint16_t v) {
  uint8_t* p = Reserve(2);
  if (p) RCTransactionPutBE(p, v, 2);
  return p != nullptr;
}
bool RCTransaction::Push(int32_t v) { return Push(uint32_t(v)); }
bool RCTransaction::Push(uint32_t v) {
  uint8_t* p = Reserve(4);
  if (p) RCTransactionPutBE(p, v, 4);
  return p != nullptr;
}
bool RCTransaction::Push(uint64_t v) {
  uint8_t* p = Reserve(8);
  if (p) RCTransactionPutBE(p, v, 8);
  return p != nullptr;
}

bool RCTransaction::Push(const HBAbstractKey& key) {
  const uint32_t n = key.GetLength();
  if (StackSpaceAvailable() < n + 1) return false;
  uint8_t* p = Reserve(n + 1);
  std::memcpy(p, key.GetBytes() + 1, n);
  p[n] = uint8_t(n);
  return true;
}

bool RCTransaction::Push(const unistring& text, uint32_t maxLen) {
  std::vector<char> all;
  SCSUCompressFromUnistring c(text, maxLen);
  if (!c.Compress(all)) all.clear();
  uint32_t count = 0;
  for (size_t at = 0; at < all.size(); at += 256) {
    const uint32_t got = uint32_t(std::min<size_t>(256, all.size() - at));
    if (maxLen != 0 && count + got > maxLen) break;
    if (StackSpaceAvailable() >= got + 4) {
      std::memcpy(Reserve(got), all.data() + at, got);
      count += got;
    }
  }
  return Push(count);
}

uint8_t* RCTransaction::PushPtr(uint32_t n) {
  uint8_t* p = mBuf + mContentLen;
  mContentLen += n;
  return p;
}

bool RCTransaction::Pop(uint8_t& v) {
  if (mContentLen == 0) {
    v = 0;
    mPopFailed = true;
    return false;
  }
  v = mBuf[--mContentLen];
  return true;
}
bool RCTransaction::Pop(int16_t& v) {
  uint16_t u = 0;
  const bool ok = Pop(u);
  v = int16_t(u);
  return ok;
}
bool RCTransaction::Pop(uint16_t& v) {
  const uint8_t* p = Take(2);
  v = p ? uint16_t(RCTransactionGetBE(p, 2)) : 0;
  return p != nullptr;
}
bool RCTransaction::Pop(int32_t& v) {
  uint32_t u = 0;
  const bool ok = Pop(u);
  v = int32_t(u);
  return ok;
}
bool RCTransaction::Pop(uint32_t& v) {
  const uint8_t* p = Take(4);
  v = p ? uint32_t(RCTransactionGetBE(p, 4)) : 0;
  return p != nullptr;
}
bool RCTransaction::Pop(uint64_t& v) {
  const uint8_t* p = Take(8);
  v = p ? RCTransactionGetBE(p, 8) : 0;
  return p != nullptr;
}

bool RCTransaction::Pop(HBAbstractKey& key) {
  key.Clear();
  uint8_t n = 0;
  if (!Pop(n)) return false;
  const uint8_t* p = Take(n);
  if (p == nullptr) return false;
  uint8_t bytes[256];
  bytes[0] = n;
  std::memcpy(bytes + 1, p, n);
  if (!HBAbstractKey::IsValid(bytes)) {
    mPopFailed = true;
    return false;
  }
  std::memcpy(key.GetBytes(), bytes, size_t(n) + 1);
  return true;
}

bool RCTransaction::Pop(unistring& text) {
  text.clear();
  uint32_t count = 0;
  if (!Pop(count)) return false;
  const uint8_t* p = Take(count);
  if (p == nullptr) return false;
  SCSUExpandToUnistring e(text);
  if (!e.NextBytes(reinterpret_cast<const char*>(p), count) || !e.Finish()) {
    text.clear();
    mPopFailed = true;
    return false;
  }
  return true;
}

const uint8_t* RCTransaction::PopPtr(uint32_t n) {
  const uint8_t* p = Take(n);
  return p ? p : kRCTransactionZeros;
}

Error RCTransaction::Send() {
  constexpr int32_t kHostUnreachable = 20603;
  if (mConnection == nullptr || mConnection->IsDown()) return Error(kHostUnreachable);
  std::vector<uint8_t> bytes(mBuf, mBuf + mContentLen);
  const bool oneWay = mOpcode < 0;
  mConnection->BeginTransaction(mSessionId);
  const bool carried = mConnection->Carry(bytes, oneWay);
  mConnection->EndTransaction(mSessionId);
  if (!carried) return Error(kHostUnreachable);
  if (oneWay) return Error();
  // The reply replaces the stack; a reply larger than the buffer gets a
  // buffer of its own.
  if (bytes.size() > mCapacity) {
    uint8_t* b = new uint8_t[bytes.size()];
    if (mBufAllocated) delete[] mBuf;
    mBuf = b;
    mBufAllocated = true;
    mCapacity = uint32_t(bytes.size());
  }
  if (!bytes.empty()) std::memcpy(mBuf, bytes.data(), bytes.size());
  mContentLen = uint32_t(bytes.size());
  mPopFailed = false;
  return Error();
}

// ----- RCNetworkStack -----

void RCNetworkStack::RegisterTransactionClass(int8_t opcode, CreateFn create, const char* name) {
  std::lock_guard<std::mutex> hold(mMutex);
  // A class for an opcode that is already known by name keeps the name's
  // place in the registration order.
  const bool known = mClasses.count(opcode) != 0;
  mClasses[opcode] = {std::move(create), name ? name : ""};
  if (!known) mOrder.push_back(opcode);
}

void RCNetworkStack::RegisterTransactionNameOnly(int8_t opcode, const char* name) {
  std::lock_guard<std::mutex> hold(mMutex);
  mClasses[opcode] = {CreateFn(), name ? name : ""};
  mOrder.push_back(opcode);
}

bool RCNetworkStack::IsClassRegistered(int8_t opcode) const {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mClasses.find(opcode);
  return it != mClasses.end() && bool(it->second.first);
}

Error RCNetworkStack::Uninitialize() {
  std::lock_guard<std::mutex> hold(mMutex);
  mClasses.clear();
  mOrder.clear();
  return Error();
}

std::vector<int8_t> RCNetworkStack::GetRegistrationOrder() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mOrder;
}

std::string RCNetworkStack::GetName(int8_t opcode) const {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mClasses.find(opcode);
  return it == mClasses.end() ? std::string() : it->second.second;
}

bool RCNetworkStack::Dispatch(RCConnection* connection, std::vector<uint8_t>& bytes) {
  if (bytes.size() < RCTransaction::kHeaderSize) return false;
  CreateFn create;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    auto it = mClasses.find(int8_t(bytes[0]));
    if (it == mClasses.end() || !it->second.first) return false;
    create = it->second.first;
  }
  // The reply is written into the request's buffer; give it room for the
  // largest reply of the registered calls.
  const uint32_t length = uint32_t(bytes.size());
  const uint32_t capacity = std::max<uint32_t>(length, kReplyRoom);
  std::vector<uint8_t> buffer(capacity);
  std::memcpy(buffer.data(), bytes.data(), length);
  std::unique_ptr<RCTransaction> t(create(connection, capacity, buffer.data(), length));
  if (!t) return false;
  t->Perform();
  const uint32_t replyLength = std::min(t->GetContentLength(), capacity);
  t.reset();
  bytes.assign(buffer.begin(), buffer.begin() + replyLength);
  return true;
}

}  // namespace Velmar
