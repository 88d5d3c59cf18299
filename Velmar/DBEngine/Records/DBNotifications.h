// Velmar::DBNotifications: a session's queues of engine messages, and the
// delivery of messages to sessions of this process and to guests.
//
// Each session owns one.  Delivered messages are sorted by InsertMesg:
// record changes go to the session's record notifications (never a list);
// package kinds (16..112) to the third list; catalog changes of schema
// members other than the file's main catalogs to the second list; all
// others to the first list.  The session processes the lists later, on its
// own thread (ProcessNotifications), each list under its own sharing lock
// in writer mode so that two threads never process one list at once and a
// non-blocking caller skips a busy list.
//
// Delivery (SendMesg): a message addressed over a connection is marshalled
// and posted on the connection's back channel (dropped when the connection
// is down); a local record change goes through the notify thread; other
// local messages are delivered on the calling thread.  The notify thread is
// the engine controller's: it installs its forwarder with
// SetNotifyForwarder; without one, messages meant for it are delivered on
// the calling thread.
//
// Thread-safety: all static operations may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/Support/Core/SharingLock.h"

namespace Velmar {

class DBFileUser;
class DBSession;
class HBAbstractKey;
class RCConnection;

class DBNotifications {
 public:
  using Filter = std::function<bool(DBNotifications*, DBMesg*)>;
  // Takes ownership of a message and queues it for the notify thread.
  using Forwarder = std::function<void(DBMesg*)>;

  explicit DBNotifications(DBSession* session);
  ~DBNotifications();
  DBNotifications(const DBNotifications&) = delete;
  DBNotifications& operator=(const DBNotifications&) = delete;

  DBSession* GetSession() const { return mSession; }
  const DBMesgAddr& GetAddress() const { return mAddress; }
  void SetFilter(Filter filter) { mFilter = std::move(filter); }
  DBMesgList& GetList(int i) { return mLists[i]; }

  // Sorts a delivered message into the session (a copy is queued; the
  // caller keeps `msg`).
  void InsertMesg(DBMesg& msg);
  // Flags: 1 the first list, 2 the second, 4 the third.
  void ProcessNotifications(uint32_t flags, bool blocking);
  uint32_t CountMessages() const;

  // Sends `msg` to its address.  With giveBuffer the message's buffer is
  // handed to the back channel.  The caller keeps `msg`.
  static void SendMesg(DBMesg& msg, bool giveBuffer);
  static void LocalSendMesg(DBMesg& msg);
  // A message of `code`, the file user's file id and `key` to the file
  // user's own session.
  static void SendMesg(DBSession& session, uint32_t fileId, const HBAbstractKey& key,
                       uint32_t code);
  static void ProcessBackChannel(RCConnection* connection, uint32_t sessionId,
                                 const uint8_t* bytes, uint32_t length);
  static void SendEndMarker(uint32_t sessionId, RCConnection* connection, const uint8_t* bytes,
                            uint32_t length);
  // Installs ProcessBackChannel as the connections' back-channel callback.
  static void Startup();

  // The notify thread's entry (see above); null removes it.
  static void SetNotifyForwarder(Forwarder forwarder);
  // Messages waiting in the notify thread, as its owner reports them.
  static void SetNotifyThreadCount(std::function<uint32_t()> count);

 private:
  static void Forward(DBMesg* msg);

  DBSession* mSession;
  DBMesgAddr mAddress;
  Filter mFilter;
  DBMesgList mLists[3];
  SharingLock mListLocks[3];
};

// Applies one queued message; true when it is done.
bool DBHandleMessage(DBSession* session, DBMesg* msg);
// Applies an index change (key: table first, index last) to a file user;
// true.
bool DBHandleIndexChange(DBSession* session, DBFileUser* fileUser, const HBAbstractKey& key);

}  // namespace Velmar
