// Downloads of keyed data of the hosted file into a guest's positions,
// over the in-process loopback.
#include "Velmar/Network/Remote/RCDownloadFromHost.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBVarMap.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/Network/Remote/RCDataCallTestUtil.h"

namespace Velmar {
namespace RCDownloadFromHost_test {
namespace {

using testing::DataCallFillTree;
using testing::DataCallKey;
using testing::DataCallValue;

class DownloadFromHostTest : public testing::DataCallFixture {
 protected:
  // Whether another session can take an exclusive lock on (host file, key)
  // now.
  bool WriteLockFree(const HBAbstractKey& key) {
    DBLockMgr* mgr = mController.GetLockMgr();
    DBLockUser other(kSession + 7, 0, nullptr, mgr);
    const DBLockPath path = DBLock::MakePath(int32_t(kHostFile), key, 0);
    if (mgr->Lock(kDBLockX, other, path, 0, nullptr).code != 0) return false;
    return mgr->Unlock(other, path, kDBLockX, 0, DBMesgAddr::sNoAddress).code == 0;
  }
};

TEST_F(DownloadFromHostTest, TreesValuesEmptyNodesAndAbsentKeys) {
  mHosted->PutNode(DataCallKey("tree"));
  HBPosition tree;
  ASSERT_TRUE(tree.GetAnchor(*mHosted, DataCallKey("tree")));
  DataCallFillTree(tree, 3, 20, 300);
  const std::vector<uint8_t> value = testing::DataCallPattern(700, 3);
  mHosted->Put(DataCallKey("one"), value.data(), 700);
  mHosted->PutNode(DataCallKey("empty"));
  mClient->Put(DataCallKey("stale"), "\x01", 1);

  struct Case {
    const char* source;
    const char* dest;
    int32_t state;
    uint32_t kind;  // what the client then holds under dest
  } cases[] = {
      {"tree", "t", 2, HBPosition::kHierarchyEntry},
      {"one", "v", 1, HBPosition::kDataEntry},
      {"empty", "e", 2, HBPosition::kHierarchyEntry},
      {"missing", "stale", 0, HBPosition::kNoEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    for (bool locked : {false, true}) {
      mClient->Delete(DataCallKey(c.dest));
      if (std::string(c.source) == "missing") mClient->Put(DataCallKey("stale"), "\x01", 1);
      if (locked) {
        RCDownloadWithLock call(GuestConn(), kSession, kHostFile);
        ASSERT_EQ(call.Call(DataCallKey(c.source), DataCallKey(c.dest), mClient.get()).code, 0);
        EXPECT_EQ(call.GetNodeState(), c.state);
        EXPECT_TRUE(WriteLockFree(DataCallKey(c.source))) << "released";
      } else {
        RCDownloadFromHost call(GuestConn(), kSession, kHostFile);
        ASSERT_EQ(call.Call(DataCallKey(c.source), mClient.get(), DataCallKey(c.dest)).code, 0);
        EXPECT_EQ(call.GetNodeState(), c.state);
      }
      EXPECT_EQ(mClient->Get(DataCallKey(c.dest)), c.kind);
    }
  }
  HBPosition got;
  ASSERT_TRUE(got.GetAnchor(*mClient, DataCallKey("t")));
  EXPECT_TRUE(tree.ContentsIdentical(got));
  EXPECT_EQ(DataCallValue(*mClient, DataCallKey("v")), value);
}

TEST_F(DownloadFromHostTest, TheReadLockIsHeldUntilTheLastChunk) {
  // About 1.6 MB: two replies.
  mHosted->PutNode(DataCallKey("big"));
  HBPosition big;
  ASSERT_TRUE(big.GetAnchor(*mHosted, DataCallKey("big")));
  DataCallFillTree(big, 4, 400, 1000);
  auto request = [&](uint64_t perform, uint64_t copy, int16_t depth, const HBAbstractKey& key,
                     RCTransaction& t) {
    t.ResetCallPush();
    t.Push(uint32_t(0));
    t.Push(perform);
    t.Push(copy);
    t.Push(depth);
    t.Push(key);
    t.Push(DataCallKey("big"));  // the source key
    return t.Send();
  };
  struct Reply {
    uint16_t lock = 9;
    uint8_t state = 9;
    int16_t length = 9;
    HBKey<255> key;
    int16_t depth = 0;
    uint64_t copy = 0, perform = 0;
  };
  auto read = [](RCTransaction& t, Reply& r) {
    t.Pop(r.lock);
    t.Pop(r.state);
    t.Pop(r.length);
    t.Pop(r.key);
    t.Pop(r.depth);
    t.Pop(r.copy);
    t.Pop(r.perform);
    return !t.PopFailed();
  };
  RCTransaction first(GuestConn(), RCDownloadWithLock::kOpcode, RCDownloadWithLock::kBufferSize,
                      kSession, kHostFile, 0);
  ASSERT_EQ(request(0, 0, -1, HBKey<2>(), first).code, 0);
  Reply r1;
  ASSERT_TRUE(read(first, r1));
  EXPECT_EQ(r1.lock, 0);
  ASSERT_GT(r1.depth, 0);
  ASSERT_NE(r1.copy, 0u);
  EXPECT_FALSE(WriteLockFree(DataCallKey("big"))) << "held between chunks";

  RCTransaction second(GuestConn(), RCDownloadWithLock::kOpcode, RCDownloadWithLock::kBufferSize,
                       kSession, kHostFile, 0);
  ASSERT_EQ(request(r1.perform, r1.copy, r1.depth, r1.key, second).code, 0);
  Reply r2;
  ASSERT_TRUE(read(second, r2));
  EXPECT_EQ(r2.lock, 0);
  EXPECT_EQ(r2.copy, 0u) << "the last chunk";
  EXPECT_TRUE(WriteLockFree(DataCallKey("big")));

  // The whole call, through the client.
  RCDownloadWithLock call(GuestConn(), kSession, kHostFile);
  ASSERT_EQ(call.Call(DataCallKey("big"), DataCallKey("big"), mClient.get()).code, 0);
  HBPosition got;
  ASSERT_TRUE(got.GetAnchor(*mClient, DataCallKey("big")));
  EXPECT_TRUE(big.ContentsIdentical(got));
}

TEST_F(DownloadFromHostTest, AListBringsTheSubTreesOfItsKeys) {
  // Hosted: p/k1 and p/k2 with sub-trees; the list asks for k1, k2, k3.
  HBKey<255> prefix = DataCallKey("p");
  mHosted->PutNode(prefix);
  HBPosition hostedPrefix;
  ASSERT_TRUE(hostedPrefix.GetAnchor(*mHosted, prefix));
  for (const char* k : {"k1", "k2"}) {
    hostedPrefix.PutNode(DataCallKey(k));
    HBPosition sub;
    ASSERT_TRUE(sub.GetAnchor(hostedPrefix, DataCallKey(k)));
    DataCallFillTree(sub, 2, 4, 30);
  }
  HBPosition list(mClientFile.get(), DataCallKey("list"));
  for (const char* k : {"k1", "k2", "k3"}) list.PutNode(DataCallKey(k));
  for (bool lockAll : {false, true}) {
    SCOPED_TRACE(lockAll);
    mClient->Delete(DataCallKey("rows"));
    RCDownloadList call(GuestConn(), kSession, kHostFile);
    ASSERT_EQ(call.Call(prefix, &list, DataCallKey("rows"), mClient.get(), lockAll).code, 0);
    HBPosition rows;
    ASSERT_TRUE(rows.GetAnchor(*mClient, DataCallKey("rows")));
    for (const char* k : {"k1", "k2"}) {
      HBPosition got, want;
      ASSERT_TRUE(got.GetAnchor(rows, DataCallKey(k)));
      ASSERT_TRUE(want.GetAnchor(hostedPrefix, DataCallKey(k)));
      EXPECT_TRUE(want.ContentsIdentical(got)) << k;
    }
    EXPECT_TRUE(WriteLockFree(prefix));
  }
  // A file being closed: nothing more is copied, and the call still ends.
  mFile->mStateFlags.fetch_or(DBFile::kStateClosing);
  mClient->Delete(DataCallKey("rows"));
  RCDownloadList closing(GuestConn(), kSession, kHostFile);
  ASSERT_EQ(closing.Call(prefix, &list, DataCallKey("rows"), mClient.get(), false).code, 0);
  HBPosition rows;
  ASSERT_TRUE(rows.GetAnchor(*mClient, DataCallKey("rows")));
  HBPosition k1;
  ASSERT_TRUE(k1.GetAnchor(rows, DataCallKey("k1")));
  HBKey<255> key;
  k1.GetBegin();
  EXPECT_EQ(k1.GetNext(key), HBPosition::kNoEntry) << "not filled from the hosted file";
  mFile->mStateFlags.fetch_and(~DBFile::kStateClosing);
}

TEST_F(DownloadFromHostTest, CallsWithoutALoginAnswerAnErrorAndStoreNothing) {
  mHosted->Put(DataCallKey("one"), "\x2A", 1);
  HBPosition list(mClientFile.get(), DataCallKey("list"));
  list.PutNode(DataCallKey("one"));
  for (bool loggedIn : {false}) {
    mHost->mGuest.mLoggedIn = loggedIn;
    mClient->Put(DataCallKey("dest"), "\x01", 1);
    RCDownloadFromHost plain(GuestConn(), kSession, kHostFile);
    EXPECT_NE(plain.Call(DataCallKey("one"), mClient.get(), DataCallKey("dest")).code, 0);
    EXPECT_EQ(mClient->Get(DataCallKey("dest")), HBPosition::kNoEntry)
        << "a failed download deletes the destination";
    mClient->Put(DataCallKey("dest"), "\x01", 1);
    RCDownloadWithLock locked(GuestConn(), kSession, kHostFile);
    EXPECT_NE(locked.Call(DataCallKey("one"), DataCallKey("dest"), mClient.get()).code, 0);
    RCDownloadList listed(GuestConn(), kSession, kHostFile);
    EXPECT_NE(listed.Call(KNull, &list, DataCallKey("rows"), mClient.get(), true).code, 0);
    EXPECT_EQ(mClient->Get(DataCallKey("rows")), HBPosition::kNoEntry);
  }
}

// The guest's side of "Download From Temp File": a session that knows its
// file user of the host file on the connection it opened.
class GuestSession : public DBSession {
 public:
  explicit GuestSession(uint32_t id) : DBSession(id) {}
  DBFileUser* GetFileUserRefFromHostID(uint32_t hostFileId, RCConnection* c) override {
    return hostFileId == 6 && c == mConnection ? mUser : nullptr;
  }
  DBFileUser* mUser = nullptr;
  RCConnection* mConnection = nullptr;
};

TEST_F(DownloadFromHostTest, TheHostDownloadsEveryVariableOfTheGuest) {
  RCDownloadFromTemp::Register(mGuestStack);
  // Here the loopback's guest side holds the file user: its database file
  // came over the guest connection.
  mFile->mConnection.store(&mPair->GuestConnection());
  GuestSession guest(0x7FFF0091);
  guest.mUser = mUser.get();
  guest.mConnection = &mPair->GuestConnection();
  const char16_t* names[] = {u"$alpha", u"$beta", u"$gamma"};
  for (const char16_t* name : names) {
    auto* value = new DBData;
    ASSERT_EQ(value->SetAsText(unistring(name) + u" value", Locale(), kDBDataType_Text).code, 0);
    ASSERT_TRUE(mUser->GetScopedVars().SetVariableValue(name, value, false));
  }
  RCDownloadFromTemp call(&mPair->HostConnection(), guest.GetID(), kHostFile);
  ASSERT_EQ(call.Call(KScopedClientVars, DataCallKey("vars"), mClient.get()).code, 0);
  HBPosition rows;
  ASSERT_TRUE(rows.GetAnchor(*mClient, DataCallKey("vars")));
  std::vector<unistring> got;
  for (uint64_t i = 1; i <= 4; ++i) {
    HBSerialKey<9> serial(i);
    HBPosition row;
    if (!row.GetAnchor(rows, serial)) break;
    unistring name;
    ASSERT_NE(row.Get(KName, name), 0u);
    got.push_back(name);
    uint8_t type[2] = {};
    uint32_t size = 0;
    ASSERT_EQ(row.Get(KType, type, size, 2), HBPosition::kDataEntry);
    EXPECT_EQ((type[0] << 8) | type[1], int(kDBDataType_Text));
    EXPECT_NE(row.Get(KValue), HBPosition::kNoEntry);
  }
  EXPECT_EQ(got, (std::vector<unistring>{names[0], names[1], names[2]}))
      << "one row per variable";
  HBPosition temp(mUser->GetTempFile(), KNull);
  EXPECT_EQ(temp.Get(KScopedClientVars), HBPosition::kNoEntry) << "removed after the call";

  // A session of the guest that has no file user there answers nothing.
  RCDownloadFromTemp stranger(&mPair->HostConnection(), guest.GetID() + 1, kHostFile);
  EXPECT_NE(stranger.Call(KScopedClientVars, DataCallKey("none"), mClient.get()).code, 0);
  EXPECT_EQ(mClient->Get(DataCallKey("none")), HBPosition::kNoEntry);
  mFile->mConnection.store(nullptr);
}

}  // namespace
}  // namespace RCDownloadFromHost_test
}  // namespace Velmar
