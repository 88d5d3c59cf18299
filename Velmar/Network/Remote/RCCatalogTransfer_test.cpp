// Catalog members of a hosted file travel between the host's file and the
// guest's cache through the keyed-data calls: a copy that is not current
// is downloaded, a current one (by the lock's stamp) is not, and a commit's
// transfer uploads to the host.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Network/Remote/RCDataCallTestUtil.h"

namespace Velmar {
namespace RCCatalogTransfer_test {
namespace {

class HostedTestCatalog : public DBCatalog {
 public:
  explicit HostedTestCatalog(DBFileUser* fu) : DBCatalog(fu, HostedTestPath(), 0) {}
  void GetCatalogKeyPath(HBAbstractKey& out) const override { out = HostedTestPath(); }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBCatalogMember(this, key);
  }
  static const HBAbstractKey& HostedTestPath() {
    static const HBKey<2> path(0x60);
    return path;
  }
};

class CatalogHostedTest : public testing::DataCallFixture {
 protected:
  void SetUp() override {
    DataCallFixture::SetUp();
    // The guest's side: a session the host knows (its id is the guest
    // session the host serves) and a file that lives on the host.
    mGuestSession = std::make_unique<DBSession>(kSession);
    mGuestFile = new DBFile(mFolder.Path("Guest.qnr12"), mGuestSession.get());
    mGuestFile->mConnection.store(GuestConn());
    mGuestFile->mRemoteFileId = int32_t(kHostFile);
    auto* cache = new HBFile();
    ASSERT_EQ(cache->CreateOpen(nullptr, nullptr).code, 0);
    mGuestUser = std::make_unique<DBFileUser>(mGuestSession.get(), mGuestFile, cache);
    mCatalog = new HostedTestCatalog(mGuestUser.get());
    mCatalog->AddReference();
    mMemberKey = HBKey<8>(0x05);
    mPath.Append(HostedTestCatalog::HostedTestPath());
    mPath.Append(KItems);
    mPath.Append(mMemberKey);
    mCountPath = mPath;
    mCountPath.Append(KModCount);
    mValuePath = mPath;
    mValuePath.Append(testing::DataCallKey("v"));
  }
  void TearDown() override {
    mCatalog->RemoveReference();
    mGuestFile->mConnection.store(nullptr);
    mGuestUser.reset();
    DataCallFixture::TearDown();
  }
  void PutOnHost(uint8_t count, const std::vector<uint8_t>& value) {
    mHosted->Put(mCountPath, HBKey<8>(count));
    mHosted->Put(mValuePath, value.data(), uint32_t(value.size()));
  }

  std::unique_ptr<DBSession> mGuestSession;
  DBFile* mGuestFile = nullptr;
  std::unique_ptr<DBFileUser> mGuestUser;
  HostedTestCatalog* mCatalog = nullptr;
  HBKey<8> mMemberKey;
  HBKey<255> mPath, mCountPath, mValuePath;
};

TEST_F(CatalogHostedTest, MembersDownloadWhenStaleAndUploadOnCommit) {
  PutOnHost(2, {1, 2, 3});
  DBCatalogMember member(mCatalog, mMemberKey);
  HBPosition cache(mGuestUser->GetTempFile());

  ASSERT_TRUE(member.CopyIfNeeded(mGuestFile, cache, mPath, nullptr));
  EXPECT_EQ(testing::DataCallValue(cache, mValuePath), (std::vector<uint8_t>{1, 2, 3}));

  // The lock's stamp says the cached count is the latest: nothing moves.
  PutOnHost(2, {9, 9});
  const HBKey<8> sameStamp(2);
  ASSERT_TRUE(member.CopyIfNeeded(mGuestFile, cache, mPath, &sameStamp));
  EXPECT_EQ(testing::DataCallValue(cache, mValuePath), (std::vector<uint8_t>{1, 2, 3}));
  // A newer stamp fetches the host's copy.
  PutOnHost(3, {7, 7, 7, 7});
  const HBKey<8> newer(3);
  ASSERT_TRUE(member.CopyIfNeeded(mGuestFile, cache, mPath, &newer));
  EXPECT_EQ(testing::DataCallValue(cache, mValuePath), (std::vector<uint8_t>{7, 7, 7, 7}));

  // A commit's transfer writes the working copy to the host's file.
  const std::vector<uint8_t> edited{4, 5};
  cache.Put(mValuePath, edited.data(), uint32_t(edited.size()));
  ASSERT_TRUE(member.TransferNodes(cache, mPath, mGuestFile, nullptr, mPath, 2));
  EXPECT_EQ(testing::DataCallValue(*mHosted, mValuePath), edited);

  // Without a destination and without a host there is nowhere to write.
  mGuestFile->mConnection.store(nullptr);
  EXPECT_FALSE(member.TransferNodes(cache, mPath, mGuestFile, nullptr, mPath, 2));
}

}  // namespace
}  // namespace RCCatalogTransfer_test
}  // namespace Velmar
