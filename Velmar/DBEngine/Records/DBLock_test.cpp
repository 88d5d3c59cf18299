// Lock model: the type tables as data, paths, users and conflict names.
#include "Velmar/DBEngine/Records/DBLock.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Records/DBLockTestUtil.h"

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {
namespace DBLock_test {
namespace {

using namespace DBLockTestTypes;

HBKey<255> DBLockTestKey(std::initializer_list<uint8_t> subKeys) {
  HBKey<255> k;
  for (uint8_t b : subKeys) k.Append(&b, 1);
  return k;
}

TEST(DBLockModelTest, CompatibilityIsIndexedRequestedThenHeld) {
  struct Case {
    int requested, held;
    bool compatible;
  } cases[] = {
      {R, IW, true},   {IW, R, false},  {R, W, true},   {W, R, true},    {RR, W, true},
      {W, RR, false},  {RR, RR, false}, {IR, X, false}, {IR, RR, true},  {X, IR, false},
      {X, IN, true},   {N0, XR, true},  {NN, XR, true}, {IN, RR, true},  {RIW, IR, true},
      {RIW, IW, false}, {W, W, false},  {R, IX, false}, {XR, NN, true},  {IX, IX, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sLockCompat[c.requested][c.held] != 0, c.compatible)
        << LockTypeNames[c.requested] << " on " << LockTypeNames[c.held];
  // Notification types join anything and are joined by anything.
  for (int t = 0; t < 13; ++t) {
    EXPECT_TRUE(sLockCompat[IN][t]);
    EXPECT_TRUE(sLockCompat[NN][t]);
    EXPECT_TRUE(sLockCompat[t][IN]);
    EXPECT_TRUE(sLockCompat[t][NN]);
  }
}

TEST(DBLockModelTest, ConversionIsSymmetricButNotAssociative) {
  for (int a = 0; a < 13; ++a)
    for (int b = 0; b < 13; ++b) EXPECT_EQ(sLockConversion[a][b], sLockConversion[b][a]);
  EXPECT_EQ(sLockConversion[X][RR], XR);
  EXPECT_EQ(sLockConversion[W][IX], X);
  EXPECT_EQ(sLockConversion[R][IW], RIW);
  EXPECT_EQ(sLockConversion[NN][IR], IR);
  // (IW + R) + W differs from IW + (R + W): group types are folded in one
  // fixed order.
  EXPECT_EQ(sLockConversion[sLockConversion[IW][R]][W], X);
  EXPECT_EQ(sLockConversion[IW][sLockConversion[R][W]], W);
}

TEST(DBLockModelTest, ParentsNamesAndNoWaitTypes) {
  const int parents[13] = {0, IN, IR, IW, IX, IN, IR, IW, IX, IW, IX, IX, IN};
  const char* names[13] = {"-no lock- ", "IN ", "IR ", "IW ", "IX ", "N  ", "R  ",
                           "RIW",        "RIX", "W  ", "X  ", "XR ", "RR "};
  for (int t = 0; t < 13; ++t) {
    EXPECT_EQ(kDBLockParentLocks[t], parents[t]) << t;
    EXPECT_STREQ(LockTypeNames[t], names[t]);
  }
  const char* statuses[7] = {"Invalid", "Waiting", "Granted", "Is Notify",
                             "Timeout", "Rejected", "Canceled"};
  for (int s = 0; s < 7; ++s) EXPECT_STREQ(LockStatusNames[s], statuses[s]);
  EXPECT_TRUE(DBLockIsNoWait(W, 0));
  EXPECT_TRUE(DBLockIsNoWait(XR, R));
  EXPECT_TRUE(DBLockIsNoWait(RR, 0));
  EXPECT_FALSE(DBLockIsNoWait(RR, R));
  EXPECT_FALSE(DBLockIsNoWait(X, 0));
}

TEST(DBLockModelTest, PathDepthTruncateAndLookupKeys) {
  const HBKey<255> three = DBLockTestKey({5, 6, 7});
  struct Case {
    int32_t fileId;
    const HBAbstractKey* key;
    int32_t depth;
  } cases[] = {{0, &three, 0}, {7, &KNull, 1}, {7, &three, 4}};
  for (const auto& c : cases) EXPECT_EQ(DBLockPathObj::Depth(c.fileId, *c.key), c.depth);

  DBLockPathObj p(7, three, 9);
  EXPECT_EQ(p.GetDepth(), 4);
  p.Truncate(5);
  EXPECT_EQ(p.GetDepth(), 4);
  p.Truncate(3);
  EXPECT_EQ(p.GetDepth(), 3);
  EXPECT_EQ(p.GetKey(), DBLockTestKey({5, 6}));
  p.Truncate(1);
  EXPECT_EQ(p.GetDepth(), 1);
  EXPECT_TRUE(p.GetKey().IsEmpty());
  EXPECT_EQ(p.GetLockFileID(), 7);
  p.Truncate(0);
  EXPECT_EQ(p.GetDepth(), 0);
  EXPECT_EQ(p.GetLockFileID(), 0);

  HBKey<255> lk;
  DBLockPathObj::CreateLookupKey(lk, 7, three, 0);
  EXPECT_EQ(lk, KBegin);
  DBLockPathObj::CreateLookupKey(lk, 7, three, 1);
  EXPECT_EQ(lk, HBInt32Key(7));
  DBLockPathObj::CreateLookupKey(lk, 7, three, 3);
  EXPECT_EQ(lk, DBLockTestKey({6}));
  // The bucket's byte form is the lookup key's bytes, marker sub-keys too.
  const uint8_t raw[] = {10, 1, 5, 1, 6, 1, 7, 0, 0x7F, 1, 0x7F};  // 00 7F: a marker
  const HBKey<255> mixed(HBAbstractKey::FromBytes(raw));
  for (int32_t d = 0; d <= 6; ++d) {
    std::string bytes;
    DBLockPathObj::CreateLookupBytes(bytes, 7, mixed, d);
    DBLockPathObj::CreateLookupKey(lk, 7, mixed, d);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(lk.GetBytes()), lk.GetSize())) << d;
  }
  EXPECT_EQ(DBLockPathObj::SubHash(7, three, 0), 0u);
  EXPECT_EQ(DBLockPathObj::SubHash(7, three, 1), 7u);
  EXPECT_EQ(DBLockPathObj::SubHash(7, three, 2), three.SubKeyHash(1));
  EXPECT_TRUE(DBLockPathObj(7, three, 1) == DBLockPathObj(7, three, 2));
  EXPECT_FALSE(DBLockPathObj(7, three, 1) == DBLockPathObj(8, three, 1));
}

TEST(DBLockModelTest, UsersCompareBySessionLockIdAndConnection) {
  RCConnection c1(1), c2(2);
  DBLockUser a(10, 1, nullptr), b(10, 2, nullptr), g(10, 1, &c1), h(10, 1, &c2);
  EXPECT_TRUE(a.IsLocal());
  EXPECT_FALSE(g.IsLocal());
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a.IsSameSession(b));
  EXPECT_FALSE(g == h);
  EXPECT_FALSE(g.IsSameSession(h));
  EXPECT_EQ(c1.GetReferenceCount(), 1);
  {
    DBLockUser copy(g);
    copy = h;
    EXPECT_EQ(c1.GetReferenceCount(), 1);
    EXPECT_EQ(c2.GetReferenceCount(), 2);
  }
  EXPECT_EQ(c2.GetReferenceCount(), 1);
}

TEST(DBLockModelTest, NextTransactionIdSkipsZero) {
  const uint32_t saved = DBLockMgr::sNextTransactionId.load();
  DBLockMgr::sNextTransactionId.store(0xFFFFFFFEu);
  EXPECT_EQ(DBLockMgr::NextTransactionId(), 0xFFFFFFFFu);
  EXPECT_EQ(DBLockMgr::NextTransactionId(), 1u);
  DBLockMgr::sNextTransactionId.store(saved);
}

class DBLockNamesHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection* c, uint32_t session, uint32_t) override {
    return (c == mConnection && session == 77) ? &mGuest : nullptr;
  }
  RCConnection* mConnection = nullptr;
  NetGuestFile mGuest;
};

class DBLockNamesSession : public DBSession {
 public:
  using DBSession::DBSession;
  bool GetAccountName(uint32_t fileId, unistring& out) const override {
    if (fileId != 5) return false;
    out = mAccount;
    return true;
  }
  unistring mAccount;
};

TEST(DBLockModelTest, ConflictNamesOfGuestsLocalSessionsAndTheHost) {
  RCConnection conn(3);
  DBLockNamesHost host(9001);
  host.mConnection = &conn;
  host.mGuest.mAccountName = u"ann";
  host.mGuest.mClientKind = u"web";
  host.mGuest.mSessionName = u"Ann's iPad\xE000tail";
  DBLockNamesSession local(9002);
  local.SetShortSessionName(u"Desk");
  local.SetClientKind(u"qnapp");
  local.mAccount = DBUserAccount::sGuestAccountName;

  DBLockError e(kDBLockErrConflict, W, DBLockUser(1, 1, nullptr),
                DBLock::MakePath(5, DBLockTestKey({1}), 5));
  e.AppendUser(DBLockUser(77, 4, &conn));
  e.AppendUser(DBLockUser(9002, 4, nullptr));
  e.AppendUser(DBLockUser(9001, 0, nullptr));
  e.AppendUser(DBLockUser(4242, 0, nullptr));  // nobody: "?"
  EXPECT_EQ(e.mConflictNames, unistring(u"Ann's iPad (ann [web])\rDesk (") +
                                  DBUserAccount::sGuestAccountName +
                                  u")\rAdmin ()\r? (?)");
  // The guest's shown name is the lock manager's, which an engine started
  // earlier in the process may have read from the resource texts.
  const unistring guest = DBLockMgr::GetGuestName();
  EXPECT_EQ(e.GetConflictNameList(),
            u"Ann's iPad (ann [web])\rDesk (" + guest + u")\rAdmin ()\r? (?)");

  unistring out;
  EXPECT_EQ(e.GetConflictNameStringElide(out, 1000), 4);
  EXPECT_EQ(out, u"Ann's iPad (ann [web]); Desk (" + guest + u"); Admin (); ? (?)");
  EXPECT_EQ(e.GetConflictNameStringElide(out, 10), 4);
  EXPECT_EQ(out, unistring(u"Ann's iPa") + char16_t(0x2026));
  EXPECT_EQ(e.GetConflictNameStringElide(out, 0), 0);
  EXPECT_TRUE(out.empty());

  DBLockError empty(kDBLockErrConflict);
  out = u"stale";
  EXPECT_EQ(empty.GetConflictNameStringElide(out, 10), 0);
  EXPECT_TRUE(out.empty());

  Error err(kDBLockErrConflict);
  err.Set(e);
  DBLockError back;
  ASSERT_TRUE(back.Retrieve(err));
  EXPECT_EQ(back.mConflictNames, e.mConflictNames);
  EXPECT_FALSE(DBLockError().Retrieve(Error(kDBLockErrConflict)));
}

}  // namespace
}  // namespace DBLock_test
}  // namespace Velmar
