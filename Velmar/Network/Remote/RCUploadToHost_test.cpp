// Uploads of a guest's keyed data into the hosted file and the guest's
// temporary location, over the in-process loopback.
#include "Velmar/Network/Remote/RCUploadToHost.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/Network/Remote/RCDataCallTestUtil.h"

namespace Velmar {
namespace RCUploadToHost_test {
namespace {

using testing::DataCallFillTree;
using testing::DataCallKey;
using testing::DataCallValue;

class UploadToHostTest : public testing::DataCallFixture {};

TEST_F(UploadToHostTest, TreesValuesAndAbsentKeysReachTheHostedFile) {
  mClient->PutNode(DataCallKey("tree"));
  HBPosition tree;
  ASSERT_TRUE(tree.GetAnchor(*mClient, DataCallKey("tree")));
  DataCallFillTree(tree, 3, 20, 300);
  const std::vector<uint8_t> value = testing::DataCallPattern(1000, 9);
  mClient->Put(DataCallKey("one"), value.data(), 1000);
  mHosted->Put(DataCallKey("gone"), "\x01", 1);
  mHosted->Put(DataCallKey("old"), "\x02", 1);

  struct Case {
    const char* source;
    const char* dest;
    uint32_t kind;  // what the hosted file then holds under dest
  } cases[] = {
      {"tree", "tree2", HBPosition::kHierarchyEntry},
      {"one", "value", HBPosition::kDataEntry},
      {"missing", "gone", HBPosition::kNoEntry},
      // A source value replaces a hosted value of another kind.
      {"one", "old", HBPosition::kDataEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    RCUploadToHost call(GuestConn(), kSession, kHostFile);
    ASSERT_EQ(call.Call(mClient.get(), DataCallKey(c.source), DataCallKey(c.dest), false).code, 0);
    EXPECT_EQ(mHosted->Get(DataCallKey(c.dest)), c.kind);
  }
  HBPosition copied;
  ASSERT_TRUE(copied.GetAnchor(*mHosted, DataCallKey("tree2")));
  EXPECT_TRUE(tree.ContentsIdentical(copied));
  EXPECT_EQ(DataCallValue(*mHosted, DataCallKey("value")), value);

  // To the guest's temporary location: the tree lands there, not in the
  // hosted file.
  RCUploadToHost temp(GuestConn(), kSession, kHostFile);
  ASSERT_EQ(temp.Call(mClient.get(), DataCallKey("tree"), DataCallKey("t"), true).code, 0);
  HBPosition inTemp;
  ASSERT_TRUE(inTemp.GetAnchor(*mHost->mGuest.mTemp, DataCallKey("t")));
  EXPECT_TRUE(tree.ContentsIdentical(inTemp));
  EXPECT_EQ(mHosted->Get(DataCallKey("t")), HBPosition::kNoEntry);
}

TEST_F(UploadToHostTest, ProtectedIndexKeysNeedModCountAndSerialNumber) {
  HBKey<8> index;
  index.Concat(KScriptDefs, KIndex);
  EXPECT_TRUE(RCUploadToHost::IsProtectedIndex(index));
  HBKey<8> other;
  other.Concat(KScriptDefs, KName);
  EXPECT_FALSE(RCUploadToHost::IsProtectedIndex(other));

  HBKey<255> path(index);
  mHosted->PutNode(KScriptDefs);
  HBPosition hostedIndex;
  hostedIndex.PutAnchor(*mHosted, path);
  hostedIndex.Put(DataCallKey("kept"), "\x05", 1);

  // An absent source never deletes it.
  RCUploadToHost absent(GuestConn(), kSession, kHostFile);
  ASSERT_EQ(absent.Call(mClient.get(), DataCallKey("nothing"), path, false).code, 0);
  EXPECT_EQ(DataCallValue(hostedIndex, DataCallKey("kept")), std::vector<uint8_t>{5});

  // A tree without a serial number is not copied over it; with both it is.
  mClient->PutNode(DataCallKey("idx"));
  HBPosition tree;
  ASSERT_TRUE(tree.GetAnchor(*mClient, DataCallKey("idx")));
  tree.Put(KModCount, "\x07", 1);
  tree.Put(DataCallKey("new"), "\x09", 1);
  RCUploadToHost lacking(GuestConn(), kSession, kHostFile);
  ASSERT_EQ(lacking.Call(mClient.get(), DataCallKey("idx"), path, false).code, 0);
  EXPECT_EQ(hostedIndex.Get(DataCallKey("new")), HBPosition::kNoEntry);
  tree.Put(KSerNum, "\x03", 1);
  RCUploadToHost complete(GuestConn(), kSession, kHostFile);
  ASSERT_EQ(complete.Call(mClient.get(), DataCallKey("idx"), path, false).code, 0);
  EXPECT_EQ(DataCallValue(hostedIndex, DataCallKey("new")), std::vector<uint8_t>{9});
}

TEST_F(UploadToHostTest, UploadWithLockWritesUnderTheLockAndReleasesIt) {
  mClient->Put(DataCallKey("one"), "\x2A", 1);
  mClient->PutNode(DataCallKey("tree"));
  HBPosition tree;
  ASSERT_TRUE(tree.GetAnchor(*mClient, DataCallKey("tree")));
  DataCallFillTree(tree, 2, 5, 50);
  for (const char* source : {"one", "tree"}) {
    SCOPED_TRACE(source);
    RCUploadWithLock call(GuestConn(), kSession, kHostFile);
    ASSERT_EQ(call.Call(mClient.get(), DataCallKey(source), DataCallKey(source)).code, 0);
    EXPECT_NE(mHosted->Get(DataCallKey(source)), HBPosition::kNoEntry);
    // Released: another session takes a write lock at once.
    DBLockMgr* mgr = mController.GetLockMgr();
    DBLockUser other(kSession + 7, 0, nullptr, mgr);
    const DBLockPath path = DBLock::MakePath(int32_t(kHostFile), DataCallKey(source), 0);
    ASSERT_EQ(mgr->Lock(kDBLockW, other, path, 0, nullptr).code, 0);
    ASSERT_EQ(mgr->Unlock(other, path, kDBLockW, 0, DBMesgAddr::sNoAddress).code, 0);
  }
  HBPosition copied;
  ASSERT_TRUE(copied.GetAnchor(*mHosted, DataCallKey("tree")));
  EXPECT_TRUE(tree.ContentsIdentical(copied));
}

TEST_F(UploadToHostTest, CallsWithoutALoginOrAFileChangeNothing) {
  mClient->Put(DataCallKey("one"), "\x2A", 1);
  mHosted->Put(DataCallKey("kept"), "\x01", 1);
  struct Case {
    const char* name;
    bool loggedIn;
    uint32_t file;
    const char* source;
    const char* dest;
  } cases[] = {
      {"value, not logged in", false, kHostFile, "one", "new"},
      {"deletion, not logged in", false, kHostFile, "missing", "kept"},
      {"value, no host file", true, 0, "one", "new"},
      {"deletion, another file", true, 7, "missing", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mHost->mGuest.mLoggedIn = c.loggedIn;
    RCUploadToHost plain(GuestConn(), kSession, c.file);
    EXPECT_NE(plain.Call(mClient.get(), DataCallKey(c.source), DataCallKey(c.dest), false).code,
              0);
    RCUploadWithLock locked(GuestConn(), kSession, c.file);
    EXPECT_EQ(locked.Call(mClient.get(), DataCallKey(c.source), DataCallKey(c.dest)).code, 100);
    EXPECT_EQ(mHosted->Get(DataCallKey("new")), HBPosition::kNoEntry);
    EXPECT_EQ(mHosted->Get(DataCallKey("kept")), HBPosition::kDataEntry);
  }
}

TEST_F(UploadToHostTest, AListUploadSendsTheSubTreesOfTheKeysInRange) {
  // Listed keys a..e; the source has sub-trees for b, c and e, a value
  // for d.
  HBPosition list(mClientFile.get(), DataCallKey("list"));
  for (const char* k : {"a", "b", "c", "d", "e"}) list.Put(DataCallKey(k), "\x01", 1);
  for (const char* k : {"b", "c", "e"}) {
    mClient->PutNode(DataCallKey(k));
    HBPosition sub;
    ASSERT_TRUE(sub.GetAnchor(*mClient, DataCallKey(k)));
    DataCallFillTree(sub, 2, 3, 20);
  }
  mClient->Put(DataCallKey("d"), "\x04", 1);
  RCUploadListToHostTempLocation call(GuestConn(), kSession, kHostFile);
  ASSERT_EQ(call.Call(mClient.get(), &list, DataCallKey("a"), DataCallKey("d"),
                      DataCallKey("rows"))
                .code,
            0);
  HBPosition rows;
  ASSERT_TRUE(rows.GetAnchor(*mHost->mGuest.mTemp, DataCallKey("rows")));
  for (const char* k : {"b", "c"}) {
    SCOPED_TRACE(k);
    HBPosition sent, source;
    ASSERT_TRUE(sent.GetAnchor(rows, DataCallKey(k)));
    ASSERT_TRUE(source.GetAnchor(*mClient, DataCallKey(k)));
    EXPECT_TRUE(source.ContentsIdentical(sent));
  }
  EXPECT_EQ(rows.Get(DataCallKey("a")), HBPosition::kNoEntry);
  EXPECT_EQ(rows.Get(DataCallKey("e")), HBPosition::kNoEntry) << "past the last key";

  // No listed key with a sub-tree in range: nothing is sent.
  mHost->mGuest.mLoggedIn = false;  // a request would fail
  RCUploadListToHostTempLocation none(GuestConn(), kSession, kHostFile);
  EXPECT_EQ(none.Call(mClient.get(), &list, DataCallKey("f"), DataCallKey("z"),
                      DataCallKey("rows"))
                .code,
            0);
}

}  // namespace
}  // namespace RCUploadToHost_test
}  // namespace Velmar
