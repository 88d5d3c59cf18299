#include "Velmar/DBEngine/Records/DBNotifications.h"

#include <mutex>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

namespace {

std::mutex gDBNotificationsHookMutex;
DBNotifications::Forwarder gDBNotificationsForwarder;
std::function<uint32_t()> gDBNotificationsThreadCount;

}  // namespace

DBNotifications::DBNotifications(DBSession* session) : mSession(session) {
  if (session) mAddress.Set(session->GetID(), nullptr);
}

DBNotifications::~DBNotifications() = default;

void DBNotifications::SetNotifyForwarder(Forwarder forwarder) {
  std::lock_guard<std::mutex> hold(gDBNotificationsHookMutex);
  gDBNotificationsForwarder = std::move(forwarder);
}

void DBNotifications::SetNotifyThreadCount(std::function<uint32_t()> count) {
  std::lock_guard<std::mutex> hold(gDBNotificationsHookMutex);
  gDBNotificationsThreadCount = std::move(count);
}

void DBNotifications::Forward(DBMesg* msg) {
  Forwarder forwarder;
  {
    std::lock_guard<std::mutex> hold(gDBNotificationsHookMutex);
    forwarder = gDBNotificationsForwarder;
  }
  if (forwarder) {
    forwarder(msg);
    return;
  }
  LocalSendMesg(*msg);
  delete msg;
}

void DBNotifications::InsertMesg(DBMesg& msg) {
  DBSession* session = mSession;
  if (session == nullptr) return;
  const uint32_t kind = msg.GetKind();
  if (msg.GetCode() == kDBMesgEndMarker) {
    mLists[2].AddMessage(new DBMesg(msg));
    session->EndMarkerInserted();
    return;
  }
  uint32_t fileId = 0;
  msg.SetDataIndex(0);
  msg.Pop(fileId);
  DBFileUser* fileUser = nullptr;
  bool fileUserFound = false;
  if (msg.GetCode() & kDBMesgFlagHostFileId) {
    fileUser = session->GetFileUserRefFromHostID(fileId, msg.GetReplyAddress().GetConnection());
    fileUserFound = true;
    const uint32_t ownId = fileUser ? session->GetFileID(fileUser) : 0;
    // Rewrite the first item in place: its 4 data bytes start the items.
    if (msg.GetItemCount() > 0 && msg.GetItemLen(kDBMesgHeaderSize + 4) == 4) {
      uint8_t* p = const_cast<uint8_t*>(msg.GetBuffer()) + kDBMesgHeaderSize;
      p[0] = uint8_t(ownId >> 24);
      p[1] = uint8_t(ownId >> 16);
      p[2] = uint8_t(ownId >> 8);
      p[3] = uint8_t(ownId);
    }
    msg.SetCode(msg.GetCode() & ~uint32_t(kDBMesgFlagHostFileId));
    msg.Marshall();
    fileId = ownId;
  }
  if (kind == kDBMesgRecordChange) {
    HBKey<255> key;
    msg.Reset();
    if (!msg.Pop(key)) return;
    if (!fileUserFound) fileUser = session->GetFileUserRefFromID(fileId);
    if (fileUser == nullptr) return;
    HBKey<255> table;
    key.Extract(table, 1);
    if (key.SubKeyCount() == 3) {
      HBKey<255> record;
      key.Extract(record, 3);
      session->AddRecordNotification(fileUser, table, &record, msg.GetCode());
    } else {
      session->AddRecordNotification(fileUser, table, nullptr, msg.GetCode());
    }
    return;
  }
  if (mFilter && mFilter(this, &msg)) return;
  int list = 0;
  if (DBMesgIsPackageKind(kind)) {
    list = 2;
  } else if (kind == kDBMesgCatalogChange) {
    HBKey<255> key;
    msg.Reset();
    msg.Pop(key);
    if (!session->IsMainCatalogChange(key)) list = 1;
  }
  msg.Reset();
  mLists[list].AddMessage(new DBMesg(msg));
}

void DBNotifications::ProcessNotifications(uint32_t flags, bool blocking) {
  for (int i = 0; i < 3; ++i) {
    if (!(flags & (1u << i)) || !mLists[i].HasMessages()) continue;
    if (blocking)
      mListLocks[i].WriterGrab();
    else if (!mListLocks[i].TryWriterGrab())
      continue;
    struct Release {
      SharingLock& l;
      ~Release() { l.WriterRelease(); }
    } release{mListLocks[i]};
    mLists[i].ProcessMessages(mSession);
  }
}

uint32_t DBNotifications::CountMessages() const {
  uint32_t n = 0;
  for (const auto& l : mLists) n += l.CountMessages();
  std::function<uint32_t()> count;
  {
    std::lock_guard<std::mutex> hold(gDBNotificationsHookMutex);
    count = gDBNotificationsThreadCount;
  }
  if (count) n += count();
  return n;
}

void DBNotifications::SendMesg(DBMesg& msg, bool giveBuffer) {
  RCConnection* connection = msg.GetAddress().GetConnection();
  if (connection) {
    if (connection->IsDown()) return;
    msg.Marshall();
    RCConnection::BackChannelMsg out;
    out.code = msg.GetCode();
    const uint32_t length = msg.GetLength() & 0xFFFF;
    if (giveBuffer) {
      uint8_t* b = msg.TakeBuffer();
      out.bytes.assign(b, b + length);
      delete[] b;
    } else {
      out.bytes.assign(msg.GetBuffer(), msg.GetBuffer() + length);
    }
    connection->PostBackChannelMsg(std::move(out));
    return;
  }
  if (msg.GetKind() == kDBMesgRecordChange) {
    Forward(new DBMesg(msg));
    return;
  }
  LocalSendMesg(msg);
}

void DBNotifications::LocalSendMesg(DBMesg& msg) {
  msg.Marshall();
  if (msg.GetAddress().GetConnection()) return;
  const uint32_t id = msg.GetAddress().GetSessionID();
  bool matched = false;
  // SendMesgToIDMatch: the session whose id is the address's.
  DBSession::ForEachSession([&](DBSession& session) {
    if (session.GetID() != id) return false;
    matched = true;
    if (DBNotifications* n = session.GetNotifications())
      if (!session.TransferMesg(msg.GetCode())) n->InsertMesg(msg);
    return true;
  });
  if (!matched && gDebugger.IsPrintable(10)) {
    auto* out = new DebugStreamMsg;
    gDebugger.MessagePrefix(out->mStream);
    out->mStream << "Failed to send notification for session " << id << ", attnCode "
                 << msg.GetCode() << '\n';
    gDebugger.Out(out);
  }
}

void DBNotifications::SendMesg(DBSession& session, uint32_t fileId, const HBAbstractKey& key,
                               uint32_t code) {
  DBMesg msg(kDBMesgSmallCapacity);
  msg.Clear();
  msg.SetCode(code);
  msg.Push(fileId);
  msg.Push(key);
  msg.GetAddress().Set(session);
  SendMesg(msg, true);
}

void DBNotifications::ProcessBackChannel(RCConnection* connection, uint32_t, const uint8_t* bytes,
                                         uint32_t length) {
  auto* msg = new DBMesg(kDBMesgLargeCapacity);
  if (!msg->SetAndUnmarshall(connection, bytes, length)) {
    delete msg;
    return;
  }
  Forward(msg);
}

void DBNotifications::SendEndMarker(uint32_t sessionId, RCConnection* connection,
                                    const uint8_t* bytes, uint32_t length) {
  auto* msg = new DBMesg(kDBMesgEndMarkerCapacity);
  msg->SetEndMarker(sessionId, connection, bytes, length);
  Forward(msg);
}

void DBNotifications::Startup() { RCConnection::sBackChannelCallback.store(&ProcessBackChannel); }

bool DBHandleMessage(DBSession* session, DBMesg* msg) {
  if (session == nullptr || msg == nullptr) return true;
  msg->Reset();
  HBKey<255> key;
  const uint32_t kind = msg->GetKind();
  if (!DBMesgIsPackageKind(kind)) msg->Pop(key);
  uint32_t fileId = 0;
  msg->SetDataIndex(0);
  msg->Pop(fileId);
  DBFileUser* fileUser = fileId ? session->GetFileUserRefFromID(fileId) : session->GetNullFileUser();
  if (fileUser == nullptr) return true;
  if (kind == kDBMesgRecordChange || DBMesgIsPackageKind(kind)) return true;
  if (kind == kDBMesgIndexChange) return DBHandleIndexChange(session, fileUser, key);
  return session->HandleFileMessage(fileUser, msg->GetCode(), key);
}

bool DBHandleIndexChange(DBSession* session, DBFileUser* fileUser, const HBAbstractKey& key) {
  // The file user's index sets and catalog are its session's to refresh.
  if (session && fileUser) session->HandleFileMessage(fileUser, kDBMesgIndexChange, key);
  return true;
}

}  // namespace Velmar
