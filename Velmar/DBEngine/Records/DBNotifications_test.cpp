// Per-session notifications: where delivered messages land, delivery to
// sessions and over back channels, and notifications sent by the lock tree
// along lock paths.
#include "Velmar/DBEngine/Records/DBNotifications.h"

#include <gtest/gtest.h>

#include <vector>

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBLockTestUtil.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {
namespace DBNotifications_test {
namespace {

HBKey<255> DBNotifyTestKey(std::initializer_list<uint8_t> subKeys) {
  HBKey<255> k;
  for (uint8_t b : subKeys) k.Append(&b, 1);
  return k;
}

// One file user (own file id 1, host file id 500 on any connection).
class DBNotifyTestSession : public DBSession {
 public:
  using DBSession::DBSession;
  DBFileUser* FileUser() { return reinterpret_cast<DBFileUser*>(this); }
  DBFileUser* GetFileUserRefFromID(uint32_t id) override { return id == 1 ? FileUser() : nullptr; }
  DBFileUser* GetFileUserRefFromHostID(uint32_t hostId, RCConnection*) override {
    return hostId == 500 ? FileUser() : nullptr;
  }
  uint32_t GetFileID(const DBFileUser*) const override { return 1; }
  bool AddRecordNotification(DBFileUser*, const HBAbstractKey& table, const HBAbstractKey* record,
                             uint32_t code) override {
    mRecords.push_back({HBKey<255>(table), record ? HBKey<255>(*record) : HBKey<255>(), code});
    return true;
  }
  bool IsMainCatalogChange(const HBAbstractKey& key) const override {
    return key.GetLength() >= 2 && key.GetBytes()[2] == 0xC0;
  }
  bool HandleFileMessage(DBFileUser*, uint32_t code, const HBAbstractKey&) override {
    mHandled.push_back(code);
    if (mDuringHandle) mDuringHandle();
    return true;
  }
  struct Rec {
    HBKey<255> table, record;
    uint32_t code;
  };
  std::vector<Rec> mRecords;
  std::vector<uint32_t> mHandled;
  std::function<void()> mDuringHandle;
};

DBMesg DBNotifyTestMessage(uint32_t code, uint32_t fileId, const HBAbstractKey& key) {
  DBMesg m(96);
  m.SetCode(code);
  m.Push(fileId);
  m.Push(key);
  return m;
}

TEST(DBNotificationsTest, InsertMesgRoutesByKind) {
  DBNotifyTestSession s(9101);
  DBNotifications& n = *s.GetNotifications();
  struct Case {
    const char* name;
    uint32_t code;
    HBKey<255> key;
    int list;  // -1: record notifications, never a list
  } cases[] = {
      {"record of a table", 0x201, DBNotifyTestKey({7, 1, 5}), -1},
      {"whole table", 0x401, DBNotifyTestKey({7}), -1},
      {"main catalog", 2, DBNotifyTestKey({0xC0}), 0},
      {"layout catalog", 2, DBNotifyTestKey({0x40, 3}), 1},
      {"index", 5, DBNotifyTestKey({7, 9}), 0},
      {"status", 0x08, DBNotifyTestKey({1, 2}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t before[3] = {n.GetList(0).CountMessages(), n.GetList(1).CountMessages(),
                                n.GetList(2).CountMessages()};
    const size_t records = s.mRecords.size();
    DBMesg m = DBNotifyTestMessage(c.code, 1, c.key);
    n.InsertMesg(m);
    for (int l = 0; l < 3; ++l)
      EXPECT_EQ(n.GetList(l).CountMessages(), before[l] + (l == c.list ? 1u : 0u)) << l;
    EXPECT_EQ(s.mRecords.size(), records + (c.list == -1 ? 1u : 0u));
  }
  ASSERT_EQ(s.mRecords.size(), 2u);
  EXPECT_EQ(s.mRecords[0].table, DBNotifyTestKey({7}));
  EXPECT_EQ(s.mRecords[0].record, DBNotifyTestKey({5}));
  EXPECT_TRUE(s.mRecords[1].record.IsEmpty());

  // A conflict message of the host's file reaches the file user of that
  // host file, with the file id rewritten and the flag cleared.
  DBMesg conflict(800);
  conflict.SetCode(16 | kDBMesgFlagHostFileId);
  conflict.Push(uint32_t(500));
  conflict.Push(unistring(u"please"));
  conflict.Push(unistring(u"Ann"));
  conflict.Push(uint32_t(0));
  n.InsertMesg(conflict);
  DBMesg* queued = n.GetList(2).GetMessage();
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->GetCode(), 16u);
  uint32_t fileId = 0;
  queued->SetDataIndex(0);
  queued->Pop(fileId);
  EXPECT_EQ(fileId, 1u);
  delete queued;

  // A filter takes what it wants before it is queued.
  n.SetFilter([](DBNotifications*, DBMesg* m) { return m->GetKind() == 5; });
  DBMesg index = DBNotifyTestMessage(5, 1, DBNotifyTestKey({7, 9}));
  const uint32_t first = n.GetList(0).CountMessages();
  n.InsertMesg(index);
  EXPECT_EQ(n.GetList(0).CountMessages(), first);
}

TEST(DBNotificationsTest, NonBlockingProcessingSkipsAListInUse) {
  DBNotifyTestSession s(9102);
  DBNotifications& n = *s.GetNotifications();
  DBMesg a = DBNotifyTestMessage(5, 1, DBNotifyTestKey({1}));
  DBMesg b = DBNotifyTestMessage(5, 1, DBNotifyTestKey({2}));
  n.InsertMesg(a);
  bool inner = false;
  s.mDuringHandle = [&] {
    if (inner) return;
    inner = true;
    n.InsertMesg(b);
    DBLockTestThread t([&] { n.ProcessNotifications(1, false); });
    t.Join();
  };
  n.ProcessNotifications(1, true);
  // The other thread found the list in use and left its new message.
  EXPECT_EQ(s.mHandled.size(), 1u);
  EXPECT_EQ(n.GetList(0).CountMessages(), 1u);
  s.mDuringHandle = nullptr;
  n.ProcessNotifications(1, false);
  EXPECT_EQ(s.mHandled.size(), 2u);
}

TEST(DBNotificationsTest, DeliveryLocallyAndOverTheBackChannel) {
  RCConnection conn(4), guestSide(5);  // outlive the messages that name them
  DBNotifyTestSession s(9103);
  // Unknown session: dropped.
  DBMesg lost = DBNotifyTestMessage(5, 1, DBNotifyTestKey({1}));
  lost.GetAddress().Set(424242, nullptr);
  DBNotifications::SendMesg(lost, false);

  // A connection that is down drops the message; one that is up carries
  // the marshalled bytes, which the other side turns back into a message.
  std::vector<RCConnection::BackChannelMsg> sent;
  conn.SetBackChannelSink([&](const RCConnection::BackChannelMsg& m) { sent.push_back(m); });
  DBMesg m = DBNotifyTestMessage(5, 1, DBNotifyTestKey({3}));
  m.GetAddress().Set(9103, &conn);
  DBNotifications::SendMesg(m, false);
  EXPECT_TRUE(sent.empty());
  conn.SetConnected(true);
  conn.SetPeer(&conn);
  DBNotifications::SendMesg(m, true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 5u);
  EXPECT_EQ(m.GetCapacity(), 0u);  // the buffer went with it

  DBNotifications::ProcessBackChannel(&guestSide, 9103, sent[0].bytes.data(),
                                      uint32_t(sent[0].bytes.size()));
  EXPECT_EQ(s.GetNotifications()->GetList(0).CountMessages(), 1u);
  // Damaged bytes never reach a list.
  std::vector<uint8_t> bad = sent[0].bytes;
  bad[13] = 9;
  DBNotifications::ProcessBackChannel(&guestSide, 9103, bad.data(), uint32_t(bad.size()));
  EXPECT_EQ(s.GetNotifications()->GetList(0).CountMessages(), 1u);
  conn.SetBackChannelSink(nullptr);
}

TEST(DBNotificationsTest, LockTreeNotifiesRegisteredSessionsButNotTheSender) {
  DBLockTestClock clock;
  DBLockMgrConfig config;
  config.clock = &clock;
  DBLockMgr mgr(config);
  DBNotifyTestSession watcher(9104), sender(9105);
  const DBLockPath root = DBLock::MakePath(1, KNull, 1);
  DBLock* w = nullptr;
  DBLock* s = nullptr;
  ASSERT_EQ(mgr.RequestNotification(w, DBLockUser(9104, 0, nullptr), root,
                                    watcher.GetNotifications(), 0xFFFFFFFF).code, 0);
  ASSERT_EQ(mgr.RequestNotification(s, DBLockUser(9105, 0, nullptr), root,
                                    sender.GetNotifications(), 0x200).code, 0);
  const DBLockPath record = DBLock::MakePath(1, DBNotifyTestKey({7, 1, 5}), 1);
  const DBLockUser editor(9105, 3, nullptr);
  ASSERT_EQ(mgr.Lock(kDBLockW, editor, record, 0, nullptr).code, 0);
  // Release with a record-change code and the sender's own address.
  ASSERT_EQ(mgr.Unlock(editor, record, kDBLockW, 0x201, sender.GetNotifications()->GetAddress()).code, 0);
  ASSERT_EQ(watcher.mRecords.size(), 1u);
  EXPECT_EQ(watcher.mRecords[0].record, DBNotifyTestKey({5}));
  EXPECT_EQ(watcher.mRecords[0].code, 0x201u);
  EXPECT_TRUE(sender.mRecords.empty());
  // Code 0 sends nothing; a code outside the mask reaches only the watcher.
  ASSERT_EQ(mgr.Notify(1, DBNotifyTestKey({7}), 0, nullptr, DBNotifyPkg()).code, 0);
  ASSERT_EQ(mgr.Notify(1, DBNotifyTestKey({7}), 0x401, nullptr, DBNotifyPkg()).code, 0);
  EXPECT_EQ(watcher.mRecords.size(), 2u);
  EXPECT_TRUE(sender.mRecords.empty());
  mgr.Unlock(*w, 0, DBMesgAddr::sNoAddress);
  mgr.Unlock(*s, 0, DBMesgAddr::sNoAddress);
  delete w;
  delete s;
}

TEST(DBNotificationsTest, ConflictRequestsReachTheHolders) {
  DBLockTestClock clock;
  DBLockMgrConfig config;
  config.clock = &clock;
  DBLockMgr mgr(config);
  DBNotifyTestSession holder(9106);
  const DBLockPath record = DBLock::MakePath(1, DBNotifyTestKey({7, 1, 5}), 1);
  ASSERT_EQ(mgr.Lock(kDBLockW, DBLockUser(9106, 2, nullptr), record, 0, nullptr).code, 0);
  DBLock wanted(DBLockUser(9107, 1, nullptr), record, kDBLockW);
  DBNotifyPkg pkg;
  pkg.mSenderName = u"Bob";
  pkg.mText = u"please release";
  ASSERT_EQ(mgr.NotifyOfConflict(wanted, 16, pkg).code, 0);
  // Only the record's own node holds a conflicting W; the IW above it does
  // not count, so exactly one message arrives.
  ASSERT_EQ(holder.GetNotifications()->GetList(2).CountMessages(), 1u);
  DBMesg* m = holder.GetNotifications()->GetList(2).GetMessage();
  EXPECT_EQ(m->GetCode(), 16u);  // the host-file flag is resolved on arrival
  unistring text, name;
  uint32_t value = 1;
  m->Reset();
  m->Pop(value);
  m->Pop(name);
  m->Pop(text);
  EXPECT_EQ(name, u"Bob");
  EXPECT_EQ(text, u"please release");
  delete m;
  mgr.KillAllLocks();
}

}  // namespace
}  // namespace DBNotifications_test
}  // namespace Velmar
