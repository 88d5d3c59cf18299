#include "Velmar/Network/Remote/RCTransaction.h"

#include "Velmar/Network/Remote/RCOpcodeTable.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/SCSU.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "Velmar/Support/Utilities/PasswordHash.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

namespace {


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

// What failed raw pops point at; never written.
const uint8_t RCTransaction::sDummyData[RCTransaction::kZeroAreaSize] = {};

RCTransaction::RCTransaction(DBSession* session, RCConnection* connection, int8_t opcode,
                             uint32_t bufferSize)
    : mOpcode(opcode) {
  if (session != nullptr) {
    mTransactionId = session->GetNextRCTransactionID() & 0xFFFFFFFFFFFFull;
    mSessionId = session->GetID();
    mIdleSeconds = session->SecondsIdle();
  } else if (connection != nullptr) {
    mTransactionId = connection->NextTransactionID() & 0xFFFFFFFFFFFFull;
  }
  FinishSetup(connection, new uint8_t[bufferSize], true, bufferSize, 0);
}

RCTransaction::RCTransaction(const DBFileUser& fileUser, int8_t opcode, uint32_t bufferSize)
    : mOpcode(opcode) {
  RCConnection* connection = nullptr;
  if (DBFile* file = fileUser.GetDBFile()) {
    connection = file->mConnection.load();
    mHostFileId = uint32_t(file->mRemoteFileId);
  }
  if (DBSession* session = fileUser.GetSession()) {
    mTransactionId = session->GetNextRCTransactionID() & 0xFFFFFFFFFFFFull;
    mSessionId = session->GetID();
    mIdleSeconds = session->SecondsIdle();
  } else if (connection != nullptr) {
    mTransactionId = connection->NextTransactionID() & 0xFFFFFFFFFFFFull;
  }
  FinishSetup(connection, new uint8_t[bufferSize], true, bufferSize, 0);
}

RCTransaction::RCTransaction(RCConnection* connection, uint32_t length, uint8_t* buffer) {
  if (buffer != nullptr && length >= 2) {
    mOpcode = int8_t(buffer[0]);
    mFlags = buffer[1];
  }
  FinishSetup(connection, buffer, true, length, length);
}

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
  // A length past the buffer is never believed: neither the header nor the
  // stack is read beyond the capacity.
  if (length > capacity) length = capacity;
  if (buffer && length >= kHeaderSize) {
    mOpcode = int8_t(buffer[0]);
    mFlags = buffer[1];
    mTransactionId = (RCTransactionGetBE(buffer + 2, 2) << 32) | RCTransactionGetBE(buffer + 4, 4);
    mSessionId = uint32_t(RCTransactionGetBE(buffer + 8, 4));
    mHostFileId = uint32_t(RCTransactionGetBE(buffer + 12, 4));
    mIdleSeconds = uint32_t(RCTransactionGetBE(buffer + 16, 4));
  }
  FinishSetup(connection, buffer, owned, capacity, length);
  if (buffer && length >= kHeaderSize) mPopFloor = kHeaderSize;
}

RCTransaction::~RCTransaction() {
  if (mBufAllocated) delete[] mBufPtr;
  if (mConnection) mConnection->DecrementReferenceCount();
}

void RCTransaction::FinishSetup(RCConnection* connection, uint8_t* buffer, bool owned,
                                uint32_t capacity, uint32_t length) {
  if (connection) connection->IncrementReferenceCount();
  mConnection = connection;
  mBufPtr = buffer;
  mBufAllocated = owned;
  mCapacity = buffer ? capacity : 0;
  mContentLen = length;
  mReceivedLen = length;
  mStartTime = CoreClock::UptimeNanos();
}

void RCTransaction::SetProgress(int32_t percentDoneTenths) {
  mProgress.store(percentDoneTenths < 0 ? int16_t(-1) : int16_t((percentDoneTenths + 5) / 10));
}

void RCTransaction::ResetCallPush() {
  mPopFloor = 0;
  if (mCapacity < kHeaderSize) return;
  mBufPtr[0] = uint8_t(mOpcode);
  mBufPtr[1] = mFlags;
  RCTransactionPutBE(mBufPtr + 2, mTransactionId >> 32, 2);
  RCTransactionPutBE(mBufPtr + 4, mTransactionId, 4);
  RCTransactionPutBE(mBufPtr + 8, mSessionId, 4);
  RCTransactionPutBE(mBufPtr + 12, mHostFileId, 4);
  RCTransactionPutBE(mBufPtr + 16, mIdleSeconds, 4);
  mContentLen = kHeaderSize;
}

void RCTransaction::ExchangeBuffer(uint8_t*& buffer, uint32_t& capacity) {
  uint8_t* mine = mBufPtr;
  const uint32_t myCapacity = mCapacity;
  mBufPtr = buffer;
  mCapacity = capacity;
  mBufAllocated.store(buffer != nullptr);
  if (mContentLen > mCapacity) mContentLen = mCapacity;
  buffer = mine;
  capacity = myCapacity;
}

void RCTransaction::SetStatKey(const HBAbstractKey& key) {
  std::memcpy(mStatKey, key.GetBytes(), key.GetSize());
}

uint8_t* RCTransaction::Reserve(uint32_t n) {
  if (StackSpaceAvailable() < n) return nullptr;
  uint8_t* p = mBufPtr + mContentLen;
  mContentLen += n;
  return p;
}

const uint8_t* RCTransaction::Take(uint32_t n) {
  // A received request's header is not part of its stack: pops stop there.
  if (mContentLen > PopLimit() || mContentLen < mPopFloor || mContentLen - mPopFloor < n) {
    mContentLen = mPopFloor <= mContentLen ? mPopFloor : 0;
    mPopFailed = true;
    return nullptr;
  }
  mContentLen -= n;
  return mBufPtr + mContentLen;
}

bool RCTransaction::TakeInto(uint8_t* out, uint32_t width) {
  const uint32_t available = ContentAvailable();
  const uint32_t left = available > mPopFloor ? available - mPopFloor : 0;
  const uint8_t* p = Take(width);
  if (p != nullptr) {
    std::memcpy(out, p, width);
    return true;
  }
  std::memset(out, 0, width);
  if (left != 0 && left < width) std::memcpy(out, mBufPtr + mPopFloor, left);
  return false;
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

namespace {

// Appends the compressed bytes in chunks of at most 256: with a maximum
// length, the chunk that would pass it and all after it are left out; a
// chunk that does not fit the buffer is dropped and not counted.
bool RCTransactionPushCompressed(RCTransaction& t, const std::vector<char>& all, uint32_t maxLen) {
  uint32_t count = 0;
  for (size_t at = 0; at < all.size(); at += 256) {
    const uint32_t got = uint32_t(std::min<size_t>(256, all.size() - at));
    if (maxLen != 0 && count + got > maxLen) break;
    if (t.StackSpaceAvailable() >= got + 4) {
      std::memcpy(t.PushPtr(got), all.data() + at, got);
      count += got;
    }
  }
  return t.Push(count);
}

}  // namespace

bool RCTransaction::Push(const Text& text, uint32_t maxLen) {
  std::vector<char> all;
  SCSUCompressFromText c(text, maxLen);
  if (!c.Compress(all)) all.clear();
  return RCTransactionPushCompressed(*this, all, maxLen);
}

bool RCTransaction::Push(const void* bytes, uint32_t length) {
  uint8_t* p = Reserve(length);
  if (p != nullptr && length != 0) std::memcpy(p, bytes, length);
  return p != nullptr;
}

bool RCTransaction::Push(const unsigned char* byteString) {
  const uint32_t n = byteString[0];
  if (StackSpaceAvailable() < n + 1) return false;
  uint8_t* p = Reserve(n + 1);
  std::memcpy(p, byteString + 1, n);
  p[n] = uint8_t(n);
  return true;
}

bool RCTransaction::PushLen(uint32_t n) {
  if (StackSpaceAvailable() < n) return false;
  mContentLen += n;
  return true;
}

bool RCTransaction::Push(const unistring& text, uint32_t maxLen) {
  std::vector<char> all;
  SCSUCompressFromUnistring c(text, maxLen);
  if (!c.Compress(all)) all.clear();
  return RCTransactionPushCompressed(*this, all, maxLen);
}

bool RCTransaction::EncryptChars(uint8_t* bytes, uint32_t n, const PasswordHash& hash) {
  if (n == 0) return true;
  if (mConnection == nullptr) return false;
  uint8_t salt[RCConnection::kSaltSize];
  mConnection->GetSalt(salt);
  return Encrypt_ObscureBytes(bytes, int(n), salt, int(sizeof salt), hash);
}

bool RCTransaction::PushEncrypt(const PasswordHash& hash, const unistring& text) {
  const uint32_t before = mContentLen;
  if (!Push(text, 0)) return false;
  const uint32_t count = mContentLen - before - 4;
  if (count == 0) return true;
  return EncryptChars(mBufPtr + before, count, hash);
}

bool RCTransaction::PushEncrypt(const PasswordHash& hash, const void* bytes, uint16_t length) {
  if (StackSpaceAvailable() < uint32_t(length) + 2) return false;
  uint8_t* p = Reserve(length);
  if (length != 0) std::memcpy(p, bytes, length);
  Push(length);
  return EncryptChars(p, length, hash);
}

bool RCTransaction::PopCounted(uint32_t& count, const uint8_t*& bytes) {
  bytes = nullptr;
  if (!Pop(count)) return false;
  bytes = Take(count);
  return bytes != nullptr;
}

bool RCTransaction::PopEncrypt(const PasswordHash& hash, unistring& text) {
  text.clear();
  uint32_t count = 0;
  const uint8_t* p = nullptr;
  if (!PopCounted(count, p)) return false;
  if (count == 0) return true;
  uint8_t* w = mBufPtr + (p - mBufPtr);
  if (!EncryptChars(w, count, hash)) {
    mPopFailed = true;
    return false;
  }
  SCSUExpandToUnistring e(text);
  if (!e.NextBytes(reinterpret_cast<const char*>(w), count) || !e.Finish()) {
    text.clear();
    mPopFailed = true;
    return false;
  }
  return true;
}

bool RCTransaction::PopEncrypt(const PasswordHash& hash, const uint8_t*& bytes, uint16_t& length) {
  length = 0;
  bytes = sDummyData;
  uint16_t n = 0;
  if (!Pop(n)) return false;
  const uint8_t* p = Take(n);
  if (p == nullptr) return false;
  length = n;
  bytes = p;
  if (n == 0) return true;
  if (!EncryptChars(mBufPtr + (p - mBufPtr), n, hash)) {
    mPopFailed = true;
    return false;
  }
  return true;
}

bool RCTransaction::Pop(Text& text) {
  uint32_t count = 0;
  const uint8_t* p = nullptr;
  SCSUExpandToText e(text);
  if (!PopCounted(count, p)) return false;
  if (!e.NextBytes(reinterpret_cast<const char*>(p), count) || !e.Finish()) {
    SCSUExpandToText empty(text);
    mPopFailed = true;
    return false;
  }
  return true;
}

uint8_t* RCTransaction::PushPtr(uint32_t n) { return Reserve(n); }

bool RCTransaction::Pop(uint8_t& v) {
  if (mContentLen == 0) {
    v = 0;
    mPopFailed = true;
    return false;
  }
  v = mBufPtr[--mContentLen];
  return true;
}
bool RCTransaction::Pop(int16_t& v) {
  uint16_t u = 0;
  const bool ok = Pop(u);
  v = int16_t(u);
  return ok;
}
bool RCTransaction::Pop(uint16_t& v) {
  uint8_t b[2];
  const bool ok = TakeInto(b, 2);
  v = uint16_t(RCTransactionGetBE(b, 2));
  return ok;
}
bool RCTransaction::Pop(int32_t& v) {
  uint32_t u = 0;
  const bool ok = Pop(u);
  v = int32_t(u);
  return ok;
}
bool RCTransaction::Pop(uint32_t& v) {
  uint8_t b[4];
  const bool ok = TakeInto(b, 4);
  v = uint32_t(RCTransactionGetBE(b, 4));
  return ok;
}
bool RCTransaction::Pop(uint64_t& v) {
  uint8_t b[8];
  const bool ok = TakeInto(b, 8);
  v = RCTransactionGetBE(b, 8);
  return ok;
}
bool RCTransaction::Pop(bool& v) {
  uint8_t b = 0;
  const bool ok = Pop(b);
  v = b != 0;
  return ok;
}
bool RCTransaction::Pop(char16_t& v) {
  uint16_t u = 0;
  const bool ok = Pop(u);
  v = char16_t(u);
  return ok;
}
bool RCTransaction::Pop(int64_t& v) {
  uint64_t u = 0;
  const bool ok = Pop(u);
  v = int64_t(u);
  return ok;
}
bool RCTransaction::Pop(void* bytes, uint32_t length) {
  return TakeInto(static_cast<uint8_t*>(bytes), length);
}
bool RCTransaction::Pop(unsigned char (&byteString)[256]) {
  uint8_t n = 0;
  const bool ok = Pop(n);
  byteString[0] = n;
  return TakeInto(byteString + 1, n) && ok;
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
  return p ? p : sDummyData;
}

const uint8_t* RCTransaction::PopPtrNoDummyData(uint32_t n) { return Take(n); }

// ----- RCNetworkStack -----

std::atomic<uint32_t> RCNetworkStack::sServerPort{5003};
unistring RCNetworkStack::sWebProxyLocation;
unistring RCNetworkStack::sListenHost;
unistring RCNetworkStack::sHostCustomAddress;

namespace {
std::mutex sCustomNameMutex;
}  // namespace

void RCNetworkStack::SetHostCustomAddress(const unistring& address) {
  std::lock_guard<std::mutex> hold(sCustomNameMutex);
  sHostCustomAddress = address;
}

unistring RCNetworkStack::GetHostCustomAddress() {
  std::lock_guard<std::mutex> hold(sCustomNameMutex);
  return sHostCustomAddress;
}

bool RCNetworkStack::NewConnectionIDAndSalt(uint32_t& id, uint8_t salt[16]) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint8_t bytes[4 + 16];
    if (Random_Bytes(bytes, int(sizeof bytes)) != 1) return false;
    id = uint32_t(RCTransactionGetBE(bytes, 4));
    bool saltZero = true;
    for (int i = 0; i < 16; ++i) saltZero = saltZero && bytes[4 + i] == 0;
    if (id == 0 || saltZero) continue;
    std::memcpy(salt, bytes + 4, 16);
    return true;
  }
  return false;
}

void RCNetworkStack::RegisterTransactionClass(int8_t opcode, CreateFn create, const char* name) {
  std::lock_guard<std::mutex> hold(mMutex);
  // A class for an opcode that is already known by name keeps the name's
  // place in the registration order.
  const bool known = mClasses.count(opcode) != 0;
  if (known && mClasses[opcode].first && HBLogOn(18)) {
    HBLog(18, "RegisterTransactionClass: override of opcode " +
                  std::to_string(uint32_t(int32_t(opcode))) + ", was " + mClasses[opcode].second +
                  ", now " + (name ? name : ""));
  }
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

RCNetworkStack::RCNetworkStack() = default;

RCNetworkStack::~RCNetworkStack() { UninitializeORB(); }

Error RCNetworkStack::Uninitialize() {
  UninitializeORB();
  DisconnectAllConnections();
  mConnectionList.RemoveAll();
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
  // A client serves only what a host may ask of it; anything else from
  // the peer (a guest's call sent to a client, a forged opcode) is not
  // performed, whatever class the process happens to have registered.
  if (IsClientOnly() && !RCIsHostToClientOpcode(int8_t(bytes[0]))) {
    bytes.clear();
    return true;
  }
  if (!IsClassRegistered(int8_t(bytes[0]))) return false;
  // The reply is written into the request's buffer; give it room for the
  // largest reply of the registered calls.
  const uint32_t length = uint32_t(bytes.size());
  const uint32_t capacity = std::max<uint32_t>(length, RCGetReplyRoom(int8_t(bytes[0])));
  std::vector<uint8_t> buffer(capacity);
  std::memcpy(buffer.data(), bytes.data(), length);
  const uint32_t replyLength =
      std::min(DispatchTransaction(connection, capacity, buffer.data(), length), capacity);
  bytes.assign(buffer.begin(), buffer.begin() + replyLength);
  return true;
}

}  // namespace Velmar
