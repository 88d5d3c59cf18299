// Engine messages: the marshalled form, pops, received-data checks and
// batch processing of message lists.
#include "Velmar/DBEngine/Records/DBMesg.h"

#include <gtest/gtest.h>

#include <vector>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {
namespace DBMesg_test {
namespace {

HBKey<255> DBMesgTestKey(std::initializer_list<uint8_t> subKeys) {
  HBKey<255> k;
  for (uint8_t b : subKeys) k.Append(&b, 1);
  return k;
}

std::vector<uint8_t> DBMesgBytes(const DBMesg& m) {
  return std::vector<uint8_t>(m.GetBuffer(), m.GetBuffer() + m.GetLength());
}

TEST(DBMesgTest, MarshalledFileIdAndKey) {
  DBMesg m(96);
  m.GetAddress().Set(0x01020304, nullptr);
  m.GetReplyAddress().Set(0x0A0B0C0D, nullptr);
  m.SetCode(0x1201);
  ASSERT_TRUE(m.Push(uint32_t(0xCAFEBABE)));
  const HBKey<255> key = DBMesgTestKey({7, 8});  // 04 01 07 01 08
  ASSERT_TRUE(m.Push(key));
  m.Marshall();
  const std::vector<uint8_t> want = {
      0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x12, 0x01,  // header
      0x00, 0x02, 0x00, 27,                                                   // count, last
      0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x04,                                     // file id
      0x04, 0x01, 0x07, 0x01, 0x08, 0x00, 0x05,                               // key
  };
  EXPECT_EQ(DBMesgBytes(m), want);
  EXPECT_EQ(m.GetLength(), 16u + 6u + 7u);

  DBMesg back(800);
  ASSERT_TRUE(back.SetAndUnmarshall(nullptr, want.data(), uint32_t(want.size())));
  EXPECT_EQ(back.GetCode(), 0x1201u);
  EXPECT_EQ(back.GetAddress().GetSessionID(), 0x01020304u);
  EXPECT_EQ(back.GetReplyAddress().GetSessionID(), 0x0A0B0C0Du);
  HBKey<255> k;
  uint32_t fileId = 0;
  ASSERT_TRUE(back.Pop(k));
  ASSERT_TRUE(back.Pop(fileId));
  EXPECT_EQ(k, key);
  EXPECT_EQ(fileId, 0xCAFEBABEu);
}

TEST(DBMesgTest, ItemsRoundTripAndPopsStayInside) {
  DBMesg m(800);
  const unistring long400(400, u'x');
  ASSERT_TRUE(m.Push(uint8_t(9)));
  ASSERT_TRUE(m.Push(int16_t(-2)));
  ASSERT_TRUE(m.Push(long400));
  ASSERT_TRUE(m.Push(int32_t(-5)));
  m.Reset();
  int32_t i32 = 0;
  unistring text;
  int16_t i16 = 0;
  uint8_t u8 = 0;
  EXPECT_TRUE(m.Pop(i32));
  EXPECT_EQ(i32, -5);
  EXPECT_TRUE(m.Pop(text));
  EXPECT_EQ(text, unistring(300, u'x'));  // texts travel as their first 300 units
  EXPECT_TRUE(m.Pop(i16));
  EXPECT_EQ(i16, -2);
  EXPECT_TRUE(m.Pop(u8));
  EXPECT_EQ(u8, 9);
  // Past the first item the first item is read again.
  EXPECT_TRUE(m.Pop(u8));
  EXPECT_EQ(u8, 9);
  // The wrong width gives 0, never bytes of a neighbour.
  uint32_t u32 = 1;
  EXPECT_FALSE(m.Pop(u32));
  EXPECT_EQ(u32, 0u);
  EXPECT_TRUE(m.SetDataIndex(2));
  EXPECT_TRUE(m.Pop(text));
  EXPECT_EQ(text.size(), 300u);
  EXPECT_FALSE(m.SetDataIndex(4));
}

TEST(DBMesgTest, PushThatDoesNotFitChangesNothing) {
  DBMesg m(24);
  ASSERT_TRUE(m.Push(uint32_t(1)));  // 16 + 6 = 22
  const auto before = DBMesgBytes(m);
  EXPECT_FALSE(m.Push(uint32_t(2)));
  EXPECT_EQ(m.GetItemCount(), 1u);
  EXPECT_EQ(DBMesgBytes(m), before);
}

TEST(DBMesgTest, ReceivedBytesAreCheckedBeforeUse) {
  DBMesg good(96);
  good.SetCode(5);
  good.Push(uint32_t(3));
  good.Push(DBMesgTestKey({1, 2}));
  good.Marshall();
  const std::vector<uint8_t> base = DBMesgBytes(good);

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint32_t capacity;
  } cases[] = {
      {"longer than the buffer", [](std::vector<uint8_t>&) {}, 20},
      {"shorter than a header", [](std::vector<uint8_t>& b) { b.resize(10); }, 800},
      {"last offset past the end", [](std::vector<uint8_t>& b) { b[15] = 200; }, 800},
      {"chain leaves the used part", [](std::vector<uint8_t>& b) { b[20] = 0xFF; }, 800},
      {"item count disagrees", [](std::vector<uint8_t>& b) { b[13] = 3; }, 800},
      {"key length byte disagrees", [](std::vector<uint8_t>& b) { b[22] = 9; }, 800},
      {"trailing bytes", [](std::vector<uint8_t>& b) { b.push_back(0); }, 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = base;
    c.damage(bytes);
    DBMesg m(c.capacity);
    const uint64_t before = DBMesg::sStats.malformed.load();
    EXPECT_FALSE(m.SetAndUnmarshall(nullptr, bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(DBMesg::sStats.malformed.load(), before + 1);
    EXPECT_EQ(m.GetItemCount(), 0u);
    uint32_t v = 1;
    EXPECT_FALSE(m.Pop(v));
  }
  DBMesg ok(800);
  EXPECT_TRUE(ok.SetAndUnmarshall(nullptr, base.data(), uint32_t(base.size())));
}

// A session with one file user (file id 1) that records the hooks.
class DBMesgTestSession : public DBSession {
 public:
  using DBSession::DBSession;
  DBFileUser* GetFileUserRefFromID(uint32_t fileId) override {
    return fileId == 1 ? reinterpret_cast<DBFileUser*>(this) : nullptr;
  }
  void EndMarkerProcessed() override { ++mEndMarkers; }
  void NotifyCloseRequest(DBFileUser*, uint32_t code, const DBNotifyPkg& pkg,
                          const DBMesgAddr& reply) override {
    mClose.push_back({code, pkg.mText, pkg.mSenderName, pkg.mValue, reply.GetSessionID()});
  }
  struct Close {
    uint32_t code;
    unistring text, sender;
    uint32_t value, reply;
  };
  std::vector<Close> mClose;
  int mEndMarkers = 0;
};

DBMesg* DBMesgTestMessage(uint32_t code, uint32_t fileId, uint8_t tag) {
  auto* m = new DBMesg(96);
  m->SetCode(code);
  m->Push(fileId);
  m->Push(DBMesgTestKey({tag}));
  return m;
}

uint8_t DBMesgTestTag(DBMesg* m) {
  HBKey<255> k;
  m->Reset();
  m->Pop(k);
  return k.GetBytes()[2];
}

TEST(DBMesgListTest, EndMarkerDropsTheRestOfItsBatch) {
  DBMesgTestSession session(8801);
  DBMesgList list;
  list.AddMessage(DBMesgTestMessage(5, 1, 1));
  auto* marker = new DBMesg(32);
  marker->SetEndMarker(8801, nullptr, nullptr, 0);
  list.AddMessage(marker);
  list.AddMessage(DBMesgTestMessage(5, 1, 3));
  std::vector<uint8_t> seen;
  list.ProcessMessages([&](DBSession*, DBMesg* m) {
    seen.push_back(DBMesgTestTag(m));
    return true;
  }, &session);
  EXPECT_EQ(seen, std::vector<uint8_t>{1});
  EXPECT_EQ(session.mEndMarkers, 1);
  EXPECT_FALSE(list.HasMessages());
}

TEST(DBMesgListTest, DeclinedMessagesStayInOrderAheadOfNewArrivals) {
  DBMesgTestSession session(8802);
  DBMesgList list;
  for (uint8_t t = 1; t <= 3; ++t) list.AddMessage(DBMesgTestMessage(5, 1, t));
  list.AddMessage(DBMesgTestMessage(5, 2, 9));  // no file user: deleted unseen
  std::vector<uint8_t> seen;
  list.ProcessMessages([&](DBSession*, DBMesg* m) {
    seen.push_back(DBMesgTestTag(m));
    if (seen.size() == 1) list.AddMessage(DBMesgTestMessage(5, 1, 4));  // arrives meanwhile
    return false;
  }, &session);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
  std::vector<uint8_t> order;
  while (DBMesg* m = list.GetMessage()) {
    order.push_back(DBMesgTestTag(m));
    delete m;
  }
  EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(DBMesgListTest, CloseRequestEndsThePassAndKeepsTheRest) {
  DBMesgTestSession session(8803);
  DBMesgList list;
  auto* close = new DBMesg(800);
  close->SetCode(64);
  close->Push(uint32_t(1));
  close->Push(unistring(u"closing"));
  close->Push(unistring(u"Host"));
  close->Push(uint32_t(42));
  close->GetReplyAddress().Set(77, nullptr);
  list.AddMessage(DBMesgTestMessage(5, 1, 1));
  list.AddMessage(close);
  list.AddMessage(DBMesgTestMessage(5, 1, 3));
  int handled = 0;
  auto decline = [&](DBSession*, DBMesg*) {
    ++handled;
    return false;
  };
  list.ProcessMessages(decline, &session);
  EXPECT_EQ(handled, 1);
  ASSERT_EQ(session.mClose.size(), 1u);
  EXPECT_EQ(session.mClose[0].code, 64u);
  EXPECT_EQ(session.mClose[0].text, u"closing");
  EXPECT_EQ(session.mClose[0].sender, u"Host");
  EXPECT_EQ(session.mClose[0].value, 42u);
  EXPECT_EQ(session.mClose[0].reply, 77u);
  EXPECT_EQ(list.CountMessages(), 2u);  // the kept first and the unwalked third
}

TEST(DBMesgListTest, AThrowingHandlerLosesOnlyItsMessage) {
  DBMesgTestSession session(8804);
  DBMesgList list;
  for (uint8_t t = 1; t <= 3; ++t) list.AddMessage(DBMesgTestMessage(5, 1, t));
  const uint64_t failures = DBMesg::sStats.failures.load();
  EXPECT_THROW(list.ProcessMessages([&](DBSession*, DBMesg* m) -> bool {
    if (DBMesgTestTag(m) == 2) throw std::runtime_error("handler");
    return false;
  }, &session),
               std::runtime_error);
  EXPECT_EQ(DBMesg::sStats.failures.load(), failures + 1);
  std::vector<uint8_t> order;
  while (DBMesg* m = list.GetMessage()) {
    order.push_back(DBMesgTestTag(m));
    delete m;
  }
  EXPECT_EQ(order, (std::vector<uint8_t>{1, 3}));
}

}  // namespace
}  // namespace DBMesg_test
}  // namespace Velmar
