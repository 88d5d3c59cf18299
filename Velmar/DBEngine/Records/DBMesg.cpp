// Engine messages.  The layout is described in DBMesg.h.
//
// Pop cursor: the pop index names the item the next pop reads and the pop
// offset that item's length word.  Stepping back from an item of n data
// bytes at offset o lands on the previous length word at o - n - 2; at
// index 0 a pop reads the first item again without moving.
//
// List processing (DBMesgList::ProcessMessages) takes the whole queued
// chain under the list mutex and walks it without the mutex: end markers
// drop the rest of their batch; a message whose file id names no file user
// of the session is deleted; package kinds go to the session's close
// request / disconnect hooks and end the pass (the rest of the batch is put
// back first); other kinds go to the handler, and the messages it declines
// are put back in front of the list, in order.
#include "Velmar/DBEngine/Records/DBMesg.h"

#include <cstring>
#include <exception>

#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

const DBMesgAddr DBMesgAddr::sNoAddress;
DBMesgStats DBMesg::sStats;

namespace {

void DBMesgPutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t DBMesgGetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void DBMesgPutBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
uint16_t DBMesgGetBE16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }

}  // namespace

// ----- DBMesgAddr -----

void DBMesgAddr::Set(const DBSession& session) { Set(session.GetID(), nullptr); }

void DBMesgAddr::SetConnection(RCConnection* connection) {
  if (connection == mConnection) return;
  if (connection) connection->IncrementReferenceCount();
  if (mConnection) mConnection->DecrementReferenceCount();
  mConnection = connection;
}

void DBMesgAddr::Write(uint8_t* out4) const { DBMesgPutBE32(out4, mSessionId); }

void DBMesgAddr::Read(const uint8_t* in4) {
  mSessionId = DBMesgGetBE32(in4);
  SetConnection(nullptr);
}

// ----- DBMesg -----

DBMesg::DBMesg(uint32_t capacity) : mCapacity(capacity) {
  mBuffer = capacity ? new uint8_t[capacity] : nullptr;
  if (mBuffer) std::memset(mBuffer, 0, capacity);
  sStats.constructed.fetch_add(1);
  Clear();
}

DBMesg::DBMesg(const DBMesg& other) {
  *this = other;
  mCopy = true;
  sStats.copies.fetch_add(1);
}

DBMesg& DBMesg::operator=(const DBMesg& other) {
  if (this == &other) return *this;
  mAddress = other.mAddress;
  mReplyAddress = other.mReplyAddress;
  mCode = other.mCode;
  mItemCount = other.mItemCount;
  mLastOffset = other.mLastOffset;
  mLength = other.mLength;
  mPopIndex = other.mPopIndex;
  mPopOffset = other.mPopOffset;
  if (mCapacity < other.mCapacity) {
    delete[] mBuffer;
    mBuffer = new uint8_t[other.mCapacity];
    mCapacity = other.mCapacity;
  }
  if (mLength > mCapacity) mLength = mCapacity;  // a handed-over source
  if (mLength && other.mBuffer) std::memcpy(mBuffer, other.mBuffer, mLength);
  mNext = other.mNext;
  return *this;
}

DBMesg::~DBMesg() {
  delete[] mBuffer;
  (mCopy ? sStats.copiesDestroyed : sStats.destroyed).fetch_add(1);
}

void DBMesg::Clear() {
  mCode = 0;
  mItemCount = 0;
  mLastOffset = kDBMesgHeaderSize;
  mLength = kDBMesgHeaderSize;
  mPopIndex = 0;
  mPopOffset = kDBMesgHeaderSize;
  if (mCapacity >= kDBMesgHeaderSize + 2) DBMesgPutBE16(mBuffer + kDBMesgHeaderSize, 0);
}

uint8_t* DBMesg::PushBuffer(uint32_t n) {
  if (mBuffer == nullptr || n > 0xFFFF || uint64_t(mLength) + n + 2 > mCapacity) return nullptr;
  const uint32_t wordAt = mItemCount == 0 ? mLastOffset + n : mLastOffset + 2 + n;
  if (wordAt > 0xFFFF) return nullptr;
  uint8_t* data = mBuffer + wordAt - n;
  DBMesgPutBE16(mBuffer + wordAt, uint16_t(n));
  mLastOffset = uint16_t(wordAt);
  ++mItemCount;
  mLength += n + 2;
  return data;
}

bool DBMesg::Push(uint8_t v) {
  uint8_t* p = PushBuffer(1);
  if (p) *p = v;
  return p != nullptr;
}
bool DBMesg::Push(int16_t v) { return Push(uint16_t(v)); }
bool DBMesg::Push(uint16_t v) {
  uint8_t* p = PushBuffer(2);
  if (p) DBMesgPutBE16(p, v);
  return p != nullptr;
}
bool DBMesg::Push(int32_t v) { return Push(uint32_t(v)); }
bool DBMesg::Push(uint32_t v) {
  uint8_t* p = PushBuffer(4);
  if (p) DBMesgPutBE32(p, v);
  return p != nullptr;
}
bool DBMesg::Push(const HBAbstractKey& key) {
  uint8_t* p = PushBuffer(key.GetSize());
  if (p) std::memcpy(p, key.GetBytes(), key.GetSize());
  return p != nullptr;
}
bool DBMesg::Push(const unistring& text) {
  const uint32_t units = uint32_t(std::min<size_t>(text.size(), kDBMesgMaxTextUnits));
  uint8_t* p = PushBuffer(units * 2);
  if (p)
    for (uint32_t i = 0; i < units; ++i) DBMesgPutBE16(p + 2 * i, uint16_t(text[i]));
  return p != nullptr;
}

void DBMesg::Reset() {
  mPopIndex = mItemCount ? uint16_t(mItemCount - 1) : 0;
  mPopOffset = mLastOffset;
}

void DBMesg::StepBack() {
  if (mPopIndex == 0) return;
  const uint32_t n = GetItemLen(mPopOffset);
  --mPopIndex;
  mPopOffset = uint16_t(mPopOffset - n - 2);
}

const uint8_t* DBMesg::PopBuffer(uint32_t& length) {
  length = 0;
  if (mItemCount == 0 || mBuffer == nullptr) return nullptr;
  // The walk only follows chains that SetAndUnmarshall or the pushes made,
  // so the offsets stay inside the used part.
  const uint32_t n = GetItemLen(mPopOffset);
  if (n > mPopOffset || mPopOffset + 2u > mLength) return nullptr;
  const uint8_t* data = mBuffer + mPopOffset - n;
  length = n;
  StepBack();
  return data;
}

bool DBMesg::Pop(uint8_t& v) {
  uint32_t n = 0;
  const uint8_t* p = PopBuffer(n);
  v = (p && n == 1) ? *p : 0;
  return p && n == 1;
}
bool DBMesg::Pop(int16_t& v) {
  uint16_t u = 0;
  const bool ok = Pop(u);
  v = int16_t(u);
  return ok;
}
bool DBMesg::Pop(uint16_t& v) {
  uint32_t n = 0;
  const uint8_t* p = PopBuffer(n);
  v = (p && n == 2) ? DBMesgGetBE16(p) : 0;
  return p && n == 2;
}
bool DBMesg::Pop(int32_t& v) {
  uint32_t u = 0;
  const bool ok = Pop(u);
  v = int32_t(u);
  return ok;
}
bool DBMesg::Pop(uint32_t& v) {
  uint32_t n = 0;
  const uint8_t* p = PopBuffer(n);
  v = (p && n == 4) ? DBMesgGetBE32(p) : 0;
  return p && n == 4;
}
bool DBMesg::Pop(HBAbstractKey& key) {
  uint32_t n = 0;
  const uint8_t* p = PopBuffer(n);
  if (p == nullptr || n == 0 || uint32_t(p[0]) + 1 != n || !HBAbstractKey::IsValid(p)) {
    key.Clear();
    return false;
  }
  std::memcpy(key.GetBytes(), p, n);
  return true;
}
bool DBMesg::Pop(unistring& text) {
  uint32_t n = 0;
  const uint8_t* p = PopBuffer(n);
  text.clear();
  if (p == nullptr) return false;
  text.reserve(n / 2);
  for (uint32_t i = 0; i + 1 < n; i += 2) text.push_back(char16_t(DBMesgGetBE16(p + i)));
  return true;
}

bool DBMesg::PrevData(uint16_t& index) {
  if (mPopIndex == 0) return false;
  StepBack();
  index = mPopIndex;
  return true;
}

bool DBMesg::SetDataIndex(uint16_t index) {
  if (index >= mItemCount) return false;
  // Always from the last item: the cursor of a message that was pushed and
  // never reset does not name an item's length word.
  Reset();
  while (mPopIndex > index) StepBack();
  return true;
}

uint16_t DBMesg::GetItemLen(uint32_t offset) const {
  if (mBuffer == nullptr || offset + 2 > mCapacity) return 0;
  return DBMesgGetBE16(mBuffer + offset);
}

void DBMesg::SetItemLen(uint32_t offset, uint16_t length) {
  if (mBuffer == nullptr || offset + 2 > mCapacity) return;
  DBMesgPutBE16(mBuffer + offset, length);
}

void DBMesg::Marshall() {
  if (mBuffer == nullptr || mCapacity < kDBMesgHeaderSize) return;
  mAddress.Write(mBuffer);
  mReplyAddress.Write(mBuffer + 4);
  DBMesgPutBE32(mBuffer + 8, mCode);
  DBMesgPutBE16(mBuffer + 12, mItemCount);
  DBMesgPutBE16(mBuffer + 14, mLastOffset);
}

void DBMesg::UnMarshall() {
  if (mBuffer == nullptr || mCapacity < kDBMesgHeaderSize) return;
  mAddress.Read(mBuffer);
  mReplyAddress.Read(mBuffer + 4);
  mCode = DBMesgGetBE32(mBuffer + 8);
  mItemCount = DBMesgGetBE16(mBuffer + 12);
  mLastOffset = DBMesgGetBE16(mBuffer + 14);
  Reset();
}

bool DBMesg::IsWellFormed(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length < kDBMesgHeaderSize) return false;
  const uint32_t code = DBMesgGetBE32(bytes + 8);
  const uint32_t count = DBMesgGetBE16(bytes + 12);
  const uint32_t last = DBMesgGetBE16(bytes + 14);
  if (code == kDBMesgEndMarker) return true;  // raw content, never popped
  if (count == 0) return last == kDBMesgHeaderSize;
  if (last + 2 != length) return false;
  // Walk the length words back from the last item to the first.
  uint32_t at = last;
  uint32_t firstKeyLen = 0;
  for (uint32_t i = count; i-- > 0;) {
    const uint32_t n = DBMesgGetBE16(bytes + at);
    if (i == count - 1) firstKeyLen = n;
    if (i == 0) {
      if (at < kDBMesgHeaderSize || at - kDBMesgHeaderSize != n) return false;
    } else {
      if (at < kDBMesgHeaderSize + n + 2) return false;
      at = at - n - 2;
      if (at + 2 > length) return false;
    }
  }
  // Kinds that carry a key have it as their last item: one whole key.
  const uint32_t kind = code & 0xFF;
  if (!DBMesgIsPackageKind(kind) && count >= 2) {
    const uint8_t* key = bytes + last - firstKeyLen;
    if (firstKeyLen == 0 || uint32_t(key[0]) + 1 != firstKeyLen || !HBAbstractKey::IsValid(key))
      return false;
  }
  return true;
}

bool DBMesg::SetAndUnmarshall(RCConnection* connection, const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length > mCapacity || !IsWellFormed(bytes, length)) {
    sStats.malformed.fetch_add(1);
    Clear();
    mAddress.Set(0, nullptr);
    mReplyAddress.Set(0, nullptr);
    return false;
  }
  std::memcpy(mBuffer, bytes, length);
  mLength = length;
  UnMarshall();
  mReplyAddress.SetConnection(connection);
  return true;
}

void DBMesg::SetReplyConnection(RCConnection* connection) {
  mAddress.SetConnection(nullptr);
  mReplyAddress.SetConnection(connection);
}

void DBMesg::SetEndMarker(uint32_t sessionId, RCConnection* connection, const uint8_t* bytes,
                          uint32_t length) {
  Clear();
  mCode = kDBMesgEndMarker;
  const uint32_t n = std::min(length, mCapacity);
  if (n && bytes) std::memcpy(mBuffer, bytes, n);
  mLength = n;
  mAddress.Set(sessionId, nullptr);
  mReplyAddress.Set(sessionId, connection);
}

uint8_t* DBMesg::TakeBuffer() {
  uint8_t* b = mBuffer;
  mBuffer = nullptr;
  mCapacity = 0;
  mLength = 0;
  mItemCount = 0;
  return b;
}

// ----- DBMesgList -----

DBMesgList::~DBMesgList() {
  while (DBMesg* m = mFirst) {
    mFirst = m->mNext;
    delete m;
    DBMesg::sStats.deletedWithList.fetch_add(1);
  }
}

void DBMesgList::AddMessage(DBMesg* msg) {
  if (msg == nullptr) return;
  msg->mNext = nullptr;
  MutexHolder<Mutex> hold(mMutex);
  if (mLast)
    mLast->mNext = msg;
  else
    mFirst = msg;
  mLast = msg;
  DBMesg::sStats.queued.fetch_add(1);
}

DBMesg* DBMesgList::GetMessage() {
  MutexHolder<Mutex> hold(mMutex);
  DBMesg* m = mFirst;
  if (m) {
    mFirst = m->mNext;
    if (mFirst == nullptr) mLast = nullptr;
    m->mNext = nullptr;
  }
  return m;
}

bool DBMesgList::HasMessages() const {
  MutexHolder<Mutex> hold(mMutex);
  return mFirst != nullptr;
}

uint32_t DBMesgList::CountMessages() const {
  MutexHolder<Mutex> hold(mMutex);
  uint32_t n = 0;
  for (DBMesg* m = mFirst; m; m = m->mNext) ++n;
  return n;
}

void DBMesgList::MergeLists(DBMesg* first1, DBMesg* last1, DBMesg* first2, DBMesg* last2) {
  // Join the two chains, then put them ahead of the list.
  DBMesg* first = first1 ? first1 : first2;
  DBMesg* last = first2 ? last2 : last1;
  if (first1 && first2) last1->mNext = first2;
  if (first == nullptr) return;
  MutexHolder<Mutex> hold(mMutex);
  last->mNext = mFirst;
  mFirst = first;
  if (mLast == nullptr) mLast = last;
}

void DBMesgList::ProcessMessages(const Handler& handler, DBSession* session) {
  DBMesg* batch;
  {
    MutexHolder<Mutex> hold(mMutex);
    batch = mFirst;
    mFirst = mLast = nullptr;
  }
  if (batch == nullptr) return;

  DBMesg* keptFirst = nullptr;
  DBMesg* keptLast = nullptr;
  bool dropping = false;
  DBMesg* msg = batch;
  DBMesg* next = nullptr;
  auto restTail = [](DBMesg* m) {
    while (m && m->mNext) m = m->mNext;
    return m;
  };
  try {
    while (msg) {
      next = msg->mNext;
      msg->mNext = nullptr;
      msg->Reset();
      const uint32_t code = msg->GetCode();
      if (code == kDBMesgEndMarker) {
        if (session) session->EndMarkerProcessed();
        delete msg;
        dropping = true;
        msg = next;
        continue;
      }
      if (dropping) {
        delete msg;
        msg = next;
        continue;
      }
      uint32_t fileId = 0;
      msg->SetDataIndex(0);
      msg->Pop(fileId);
      msg->Reset();
      DBFileUser* fileUser = nullptr;
      if (session) fileUser = fileId ? session->GetFileUserRefFromID(fileId) : session->GetNullFileUser();
      if (fileUser == nullptr) {
        delete msg;
        msg = next;
        continue;
      }
      const uint32_t kind = code & 0xFF;
      if (DBMesgIsPackageKind(kind)) {
        DBNotifyPkg pkg;
        msg->Pop(pkg.mValue);
        msg->Pop(pkg.mSenderName);
        msg->Pop(pkg.mText);
        // The kept chain, then the rest of the batch, ahead of new arrivals.
        MergeLists(keptFirst, keptLast, next, restTail(next));
        keptFirst = keptLast = nullptr;
        DBMesg* current = msg;
        msg = nullptr;
        struct Deleter {
          DBMesg* m;
          ~Deleter() { delete m; }
        } del{current};
        if (kind == kDBMesgDisconnect || kind == kDBMesgDisconnect2)
          session->NotifyDisconnect(fileUser, code, pkg);
        else
          session->NotifyCloseRequest(fileUser, code, pkg, current->GetReplyAddress());
        DBMesg::sStats.consumed.fetch_add(1);
        return;
      }
      if (handler(session, msg)) {
        delete msg;
        DBMesg::sStats.consumed.fetch_add(1);
      } else {
        if (keptLast)
          keptLast->mNext = msg;
        else
          keptFirst = msg;
        keptLast = msg;
      }
      dropping = false;
      msg = next;
    }
  } catch (...) {
    if (msg) {
      delete msg;
      MergeLists(keptFirst, keptLast, next, restTail(next));
    } else {
      MergeLists(keptFirst, keptLast, nullptr, nullptr);
    }
    DBMesg::sStats.failures.fetch_add(1);
    throw;
  }
  MergeLists(keptFirst, keptLast, nullptr, nullptr);
}

void DBMesgList::ProcessMessages(DBSession* session) {
  ProcessMessages([](DBSession* s, DBMesg* m) { return DBHandleMessage(s, m); }, session);
}

}  // namespace Velmar
