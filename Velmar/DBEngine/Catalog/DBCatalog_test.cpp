// Catalogs and members over real database files: the stored forms of
// member data, nested working levels, commit and abort with and without the
// catalog open, member keys, counts and the key list, locks and names.
#include "Velmar/DBEngine/Catalog/DBCatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBBundleLock.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBCatalog_test {
namespace {

// A catalog of plain members under the path 02 01 60.
class CatalogTestMember : public DBCatalogMember {
 public:
  using DBCatalogMember::DBCatalogMember;
  using DBCatalogMember::GetKeyPathAt;
};

class CatalogTestCatalog : public DBCatalog {
 public:
  CatalogTestCatalog(DBFileUser* fu, uint32_t flags) : DBCatalog(fu, CatalogTestPath(), flags) {}
  void GetCatalogKeyPath(HBAbstractKey& out) const override { out = CatalogTestPath(); }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new CatalogTestMember(this, key);
  }
  static const HBAbstractKey& CatalogTestPath() {
    static const HBKey<2> path(0x60);
    return path;
  }
};

HBKey<255> CatalogTestKey(std::initializer_list<const HBAbstractKey*> parts) {
  HBKey<255> k;
  for (const HBAbstractKey* p : parts) k.Append(*p);
  return k;
}

std::vector<uint8_t> CatalogTestRead(HBFile* file, const HBAbstractKey& key) {
  HBPosition pos(file);
  uint8_t buf[256];
  uint32_t size = 0;
  if (pos.Get(key, buf, size, sizeof buf) != HBPosition::kDataEntry) return {0xEE};
  return std::vector<uint8_t>(buf, buf + size);
}

bool CatalogTestHas(HBFile* file, const HBAbstractKey& key) {
  HBPosition pos(file);
  return pos.Get(key) != HBPosition::kNoEntry;
}

uint32_t CatalogTestCount(HBFile* file) {
  auto b = CatalogTestRead(file, CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(), &KIndex,
                                                 &KCount}));
  if (b.size() != 4) return 0xFFFFFFFF;
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("catalog.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mUser = MakeUser();
    mOther = MakeUser();
  }
  void TearDown() override {
    mUser.reset();
    mOther.reset();
    EXPECT_EQ(DBCatalogLockTable::CountHeld(), 0u) << "every lock released";
  }
  std::shared_ptr<DBFileUser> MakeUser() {
    auto* temp = new HBFile();
    EXPECT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    return DBFileUser::Create(&mSession, mFile, temp);
  }
  HBKey<255> ItemPath(const HBAbstractKey& member) {
    return CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(), &KItems, &member});
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::shared_ptr<DBFileUser> mOther;
};

TEST(CatalogMemberCountAdjusterTest, CountsFloorAtZero) {
  struct Case {
    uint32_t count;
    int32_t delta;
    uint32_t want;
  } cases[] = {{0, -1, 0}, {1, -1, 0}, {5, -2, 3}, {2, -5, 0}, {0, 1, 1}, {7, 3, 10},
               {3, INT32_MIN, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(MemberCountAdjuster::Apply(c.count, c.delta), c.want) << c.count << " " << c.delta;
}

TEST_F(CatalogTest, MemberDataFormsAreBigEndianAndMasked) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  member.SetPrivateMemberFlags(0x100);
  member.SetMemberDataSwapped(KMemberFlags, uint64_t(0x100));
  member.ClearCachedData();
  member.SetMemberFlags(~uint64_t(0));
  EXPECT_EQ(member.GetMemberFlags(), 0x13Fu) << "only bits 0 to 5 are set";
  const HBKey<2> k16(0x70), k32(0x71);
  member.SetMemberDataSwapped(k16, uint16_t(0x1234));
  member.SetMemberDataSwapped(k32, uint32_t(0x01020304));
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);

  const HBKey<255> node = ItemPath(member.GetKey());
  struct Case {
    const HBAbstractKey* item;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {&KMemberFlags, {0, 0, 0, 0, 0, 0, 0x01, 0x3F}},
      {&KPrivateMemberFlags, {0, 0, 0, 0, 0, 0, 0x01, 0x00}},
      {&k16, {0x12, 0x34}},
      {&k32, {1, 2, 3, 4}},
      {&KModCount, {0xEE}},  // a new member starts without a count
  };
  for (const Case& c : cases)
    EXPECT_EQ(CatalogTestRead(mFile, CatalogTestKey({&node, c.item})), c.bytes);
  EXPECT_EQ(CatalogTestRead(mFile, CatalogTestKey({&node, &KUniqueID})).size(), 16u);

  // Zero deletes; wrong-length stored numbers read as 0, never past them.
  ASSERT_EQ(member.Open(true).code, 0) << "bit 0x20 marks it checked out";
  member.SetPrivateMemberFlags(0);
  member.SetMemberData(k32, "\x01\x02\x03", 3);
  uint32_t v32 = 99;
  EXPECT_TRUE(member.GetMemberDataSwapped(k32, v32));
  EXPECT_EQ(v32, 0u);
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  EXPECT_FALSE(CatalogTestHas(mFile, CatalogTestKey({&node, &KPrivateMemberFlags})));
  EXPECT_EQ(CatalogTestRead(mFile, CatalogTestKey({&node, &KModCount})),
            (std::vector<uint8_t>{1, 1})) << "raised by the commit of an existing member";
}

TEST_F(CatalogTest, NestedLevelKeysJoinTheLevelWithTheMemberKey) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  const HBKey<2> key(0x05);
  CatalogTestMember member(&catalog, key);
  struct Case {
    uint32_t level;
    std::vector<uint8_t> last;  // the last sub-key, with its length byte
  } cases[] = {{0, {1, 0x05}},
               {1, {5, 0, 0, 0, 1, 0x05}},
               {0x01020304, {5, 1, 2, 3, 4, 0x05}}};
  for (const Case& c : cases) {
    HBKey<255> path, last;
    member.GetKeyPathAt(c.level, path);
    path.ExtractLast(last);
    std::vector<uint8_t> got(last.GetBytes() + 1, last.GetBytes() + last.GetSize());
    EXPECT_EQ(got, c.last) << c.level;
    EXPECT_TRUE(path.Contains(CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(), &KItems})));
  }
}

TEST_F(CatalogTest, NestedOpensCommitIntoTheLevelBelowAndAbortDiscardsBoth) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  ASSERT_EQ(member.SetName(u"first").code, 0);
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);

  ASSERT_EQ(member.Open(false).code, 0);
  member.SetName(u"level0");
  ASSERT_EQ(member.Open(false).code, 0);
  ASSERT_EQ(member.Open(false).code, 0);
  EXPECT_EQ(member.GetLevel(), 2u);
  member.SetName(u"level2");
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  EXPECT_EQ(member.GetLevel(), 1u);
  EXPECT_TRUE(member.IsOpen());
  EXPECT_EQ(member.GetName(), u"level2") << "level 2's change is part of level 1";
  ASSERT_EQ(member.Abort().code, 0);
  EXPECT_EQ(member.GetName(), u"level0") << "the abort discards levels 1 and 2";
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  EXPECT_FALSE(member.IsOpen());

  CatalogTestCatalog fresh(mOther.get(), 0);
  CatalogTestMember reader(&fresh, member.GetKey());
  EXPECT_EQ(reader.GetName(), u"level0");
}

TEST_F(CatalogTest, CreateCommitDeleteKeepCountKeyListAndFileInStep) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember a(&catalog, KNull), b(&catalog, KNull);
  ASSERT_EQ(a.Create(nullptr).code, 0);
  ASSERT_EQ(a.Commit(true, nullptr).code, 0);
  ASSERT_EQ(b.Create(nullptr).code, 0);
  ASSERT_EQ(b.Commit(true, nullptr).code, 0);
  EXPECT_EQ(CatalogTestCount(mFile), 2u);
  EXPECT_TRUE(CatalogTestHas(mFile, CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                                    &KIndex, &KList, &b.GetKey()})));
  EXPECT_TRUE(CatalogTestHas(mFile, ItemPath(b.GetKey())));
  EXPECT_LT(a.GetKey(), b.GetKey());

  const HBKey<32> gone(b.GetKey());
  ASSERT_EQ(b.Delete(nullptr).code, 0);
  EXPECT_EQ(b.GetKey(), KUnknown);
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(CatalogTestCount(mFile), 1u);
  EXPECT_FALSE(CatalogTestHas(mFile, ItemPath(gone)));
  EXPECT_FALSE(CatalogTestHas(mFile, CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                                     &KIndex, &KList, &gone})));
  EXPECT_FALSE(catalog.MemberExists(gone));
  EXPECT_TRUE(catalog.MemberExists(a.GetKey()));
  HBPosition cache(mUser->GetTempFile());
  EXPECT_EQ(cache.Get(ItemPath(gone)), HBPosition::kNoEntry) << "the cache follows";
}

// A member node that a holder has in use is not overwritten in the cache
// by a commit: the session is told that it changed (or went) instead.
TEST_F(CatalogTest, CommitsOfANodeInUseAnnounceInsteadOfOverwritingTheCache) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember a(&catalog, KNull);
  ASSERT_EQ(a.Create(nullptr).code, 0);
  ASSERT_EQ(a.Commit(true, nullptr).code, 0);
  ASSERT_EQ(a.Open(false).code, 0);
  ASSERT_EQ(a.Commit(true, nullptr).code, 0);
  const HBKey<255> path = ItemPath(a.GetKey());
  const HBKey<255> countPath = CatalogTestKey({&path, &KModCount});
  const auto cached = CatalogTestRead(mUser->GetTempFile(), countPath);
  ASSERT_NE(cached, std::vector<uint8_t>{0xEE});

  auto takeCodes = [&] {
    std::vector<uint32_t> codes;
    for (int i = 0; i < 3; ++i)
      while (DBMesg* m = mSession.GetNotifications()->GetList(i).GetMessage()) {
        codes.push_back(m->GetCode());
        delete m;
      }
    return codes;
  };
  takeCodes();
  mUser->AddSafeDeleteKey(path, false);
  ASSERT_EQ(a.Open(false).code, 0);
  a.SetName(u"renamed");
  ASSERT_EQ(a.Commit(true, nullptr).code, 0);
  EXPECT_NE(CatalogTestRead(mFile, countPath), cached) << "the file has the new count";
  EXPECT_EQ(CatalogTestRead(mUser->GetTempFile(), countPath), cached) << "the cache is kept";
  EXPECT_EQ(takeCodes(), std::vector<uint32_t>{0x1202});

  ASSERT_EQ(a.Delete(nullptr).code, 0);
  EXPECT_FALSE(CatalogTestHas(mFile, path));
  EXPECT_EQ(takeCodes(), std::vector<uint32_t>{0x1402});
  mUser->RemoveSafeDeleteKey(path);
}

TEST_F(CatalogTest, CreateThenAbortLeavesNothing) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  member.SetName(u"draft");
  const HBKey<32> key(member.GetKey());
  ASSERT_EQ(member.Abort().code, 0);
  EXPECT_FALSE(member.IsOpen());
  EXPECT_FALSE(CatalogTestHas(mFile, ItemPath(key)));
  EXPECT_FALSE(CatalogTestHas(mUser->GetTempFile(), ItemPath(key)));
  EXPECT_FALSE(catalog.MemberExists(key));
  EXPECT_EQ(CatalogTestCount(mFile), 0xFFFFFFFFu) << "no count was written";

  // Delete of a new member is its abort.
  CatalogTestMember other(&catalog, KNull);
  ASSERT_EQ(other.Create(nullptr).code, 0);
  const HBKey<32> otherKey(other.GetKey());
  ASSERT_EQ(other.Delete(nullptr).code, 0);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_FALSE(CatalogTestHas(mFile, ItemPath(otherKey)));
}

TEST_F(CatalogTest, ClosedMembersWriteNothingAndCommitOrAbortNothing) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  member.SetMemberFlags(0x1);
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);

  member.SetName(u"ignored");
  member.SetMemberFlags(0x2);
  member.SetMemberDataSwapped(KCatalogFlags, uint64_t(5));
  EXPECT_FALSE(member.IsModified());
  EXPECT_EQ(member.GetMemberFlags(), 0x1u) << "the stored flags are read again";
  EXPECT_EQ(member.GetName(), u"");
  EXPECT_EQ(member.Commit(true, nullptr).code, 0);
  EXPECT_EQ(member.Abort().code, 0);
  const HBKey<255> node = ItemPath(member.GetKey());
  EXPECT_FALSE(CatalogTestHas(mFile, CatalogTestKey({&node, &KName})));
}

TEST_F(CatalogTest, OpenRefusals) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  ASSERT_EQ(member.CheckOut().code, 0);
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  EXPECT_EQ(member.Open(false).code, 309) << "checked out";
  ASSERT_EQ(member.Open(true).code, 0) << "forced";

  // Another user's editor conflicts.
  CatalogTestCatalog second(mOther.get(), 0);
  CatalogTestMember rival(&second, member.GetKey());
  EXPECT_EQ(rival.Open(true).code, 8003);
  EXPECT_FALSE(rival.IsOpen());
  ASSERT_EQ(member.CheckIn().code, 0);
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  ASSERT_EQ(rival.Open(false).code, 0);
  ASSERT_EQ(rival.Abort().code, 0);

  // A bundle catalog's members need the catalog open.
  CatalogTestCatalog bundle(mUser.get(), DBCatalog::kBundle);
  CatalogTestMember inBundle(&bundle, KNull);
  EXPECT_EQ(inBundle.Create(nullptr).code, 8000);
  ASSERT_EQ(bundle.Open(false).code, 0);
  EXPECT_EQ(inBundle.Create(nullptr).code, 0);
  EXPECT_EQ(inBundle.Commit(true, nullptr).code, 0);
  EXPECT_EQ(bundle.Commit(true, nullptr).code, 0);
  HBKey<2> bundleKey(inBundle.GetKey());
  EXPECT_TRUE(CatalogTestHas(mFile, ItemPath(bundleKey)));

  // Preferences that forbid changes, and a read-only file.
  mUser->GetPrefs().mFlags |= DocumentPrefs::kNoCatalogMods;
  CatalogTestMember blocked(&catalog, member.GetKey());
  EXPECT_EQ(blocked.Open(false).code, 6);
  CatalogTestCatalog lenient(mUser.get(), DBCatalog::kIgnorePrefs);
  CatalogTestMember allowed(&lenient, member.GetKey());
  EXPECT_EQ(allowed.Open(false).code, 0);
  allowed.Abort();
}

TEST_F(CatalogTest, MembersOfAnOpenCatalogWaitUnderModifiedForTheCatalogCommit) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember existing(&catalog, KNull);
  ASSERT_EQ(existing.Create(nullptr).code, 0);
  ASSERT_EQ(existing.SetName(u"old").code, 0);
  ASSERT_EQ(existing.Commit(true, nullptr).code, 0);

  ASSERT_EQ(catalog.Open(false).code, 0);
  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  member.SetName(u"new");
  HBKey<255> working;
  member.GetKeyPath(working);
  EXPECT_TRUE(working.Contains(CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                               &KModified})));
  EXPECT_EQ(member.GetName(), u"new") << "found by its own reads";
  CatalogTestMember sameKey(&catalog, existing.GetKey());
  EXPECT_EQ(sameKey.GetName(), u"old");
  ASSERT_EQ(existing.Open(false).code, 0);
  existing.SetName(u"renamed");
  ASSERT_EQ(existing.Commit(true, nullptr).code, 0);
  EXPECT_EQ(sameKey.GetName(), u"renamed") << "live members re-read after the commit";
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  EXPECT_FALSE(CatalogTestHas(mFile, ItemPath(member.GetKey())))
      << "the file is untouched until the catalog commits";
  EXPECT_EQ(CatalogTestCount(mFile), 1u);

  ASSERT_EQ(catalog.Commit(true, nullptr).code, 0);
  const HBKey<255> node = ItemPath(member.GetKey());
  EXPECT_TRUE(CatalogTestHas(mFile, CatalogTestKey({&node, &KName})));
  EXPECT_FALSE(CatalogTestHas(mFile, CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                                     &KModified})));
  EXPECT_EQ(CatalogTestCount(mFile), 2u);
  CatalogTestCatalog fresh(mOther.get(), 0);
  CatalogTestMember reader(&fresh, existing.GetKey());
  EXPECT_EQ(reader.GetName(), u"renamed");
  CatalogTestMember reader2(&fresh, member.GetKey());
  EXPECT_EQ(reader2.GetName(), u"new");

  // A member deleted while the catalog is open leaves the file with it.
  ASSERT_EQ(catalog.Open(false).code, 0);
  CatalogTestMember doomed(&catalog, existing.GetKey());
  const HBKey<32> doomedKey(existing.GetKey());
  ASSERT_EQ(doomed.Delete(nullptr).code, 0);
  ASSERT_EQ(catalog.Commit(true, nullptr).code, 0);
  EXPECT_FALSE(CatalogTestHas(mFile, ItemPath(doomedKey)));
  EXPECT_EQ(CatalogTestCount(mFile), 1u);
}

TEST_F(CatalogTest, MemberKeysAndCommitsWithoutVisibleChange) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  const HBKey<255> serPath =
      CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(), &KIndex, &KSerNum});
  const HBKey<255> indexPath =
      CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(), &KIndex});
  const uint64_t changesBefore = DBCatalogLockTable::GetChangeCount(mFile, indexPath);
  HBKey<32> key;
  ASSERT_EQ(catalog.GenerateMemberKey(key).code, 0);
  EXPECT_EQ(key.GetSerialKeyValue(), 1u) << "the first key";
  EXPECT_EQ(CatalogTestRead(mFile, serPath), (std::vector<uint8_t>{1, 1}));
  EXPECT_FALSE(catalog.IsOpen());
  // Mode 3 writes KSerNum and KModCount only: no key list, no count.
  EXPECT_FALSE(CatalogTestHas(mFile, CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                                     &KIndex, &KList})));
  EXPECT_EQ(CatalogTestCount(mFile), 0xFFFFFFFFu);
  EXPECT_EQ(DBCatalogLockTable::GetChangeCount(mFile, indexPath), changesBefore)
      << "unlocked without a visible change";

  CatalogTestMember member(&catalog, KNull);
  HBSerialKey<9> wanted(10);
  ASSERT_EQ(member.Create(&wanted).code, 0);
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  EXPECT_EQ(member.GetKey().GetSerialKeyValue(), 10u);
  HBSerialKey<9> again(10);
  EXPECT_EQ(catalog.GenerateMemberKey(again).code, -1) << "an existing wanted key";
  HBSerialKey<9> lower(4);
  ASSERT_EQ(catalog.GenerateMemberKey(lower).code, 0);
  HBKey<16> last;
  catalog.ClearCachedData();
  catalog.GetLastMemberKey(last);
  EXPECT_EQ(last.GetSerialKeyValue(), 10u) << "a lower wanted key leaves KSerNum";
  HBKey<32> next;
  ASSERT_EQ(catalog.GenerateMemberKey(next).code, 0);
  EXPECT_EQ(next.GetSerialKeyValue(), 11u);
}

TEST_F(CatalogTest, AFailedImplicitCatalogCommitIsReported) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  // Another user reads the catalog's index: the member's own commit can go
  // ahead, but the catalog's index cannot be written.
  std::shared_ptr<DBBundleLock> reader;
  ASSERT_EQ(DBBundleLock::CreateLock(reader, mOther.get(),
                                     CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                                     &KIndex}),
                                     DBBundleLock::kSharedRead, 0, nullptr)
                .code,
            0);
  CatalogTestMember member(&catalog, KNull);
  HBSerialKey<9> wanted(3);
  // The wanted key is written by a commit without visible change, which the
  // reader blocks as well.
  EXPECT_EQ(member.Create(&wanted).code, 8003);
  reader.reset();
  ASSERT_EQ(member.Create(&wanted).code, 0);
  ASSERT_EQ(DBBundleLock::CreateLock(reader, mOther.get(),
                                     CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                                     &KIndex}),
                                     DBBundleLock::kSharedRead, 0, nullptr)
                .code,
            0);
  EXPECT_EQ(member.Commit(false, nullptr).code, 8003)
      << "the member is not reported committed while its count and key list are not";
  reader.reset();
}

TEST_F(CatalogTest, CatalogFlagsCheckOutAndDefaults) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  EXPECT_EQ(catalog.CheckIn().code, -1);
  ASSERT_EQ(catalog.Open(false).code, 0);
  catalog.SetCatalogFlags(0xFF, 0);
  EXPECT_EQ(catalog.GetCatalogFlags(), 0u);
  catalog.SetCatalogFlags(0xFF, 0xFF);
  EXPECT_EQ(catalog.GetCatalogFlags(), 1u) << "only bit 0";
  EXPECT_EQ(catalog.CheckOut().code, 309);
  uint32_t ordering = 0;
  bool second = false;
  EXPECT_FALSE(catalog.GetDefaultOrdering(ordering, second));
  EXPECT_EQ(ordering, 1u);
  EXPECT_FALSE(catalog.WriteDefaults()) << "already open: nothing to commit for the caller";
  ASSERT_EQ(catalog.Commit(true, nullptr).code, 0);
  EXPECT_EQ(CatalogTestRead(mFile, CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                                   &KIndex, &KCatalogFlags})),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));

  CatalogTestCatalog again(mOther.get(), 0);
  EXPECT_TRUE(again.IsCheckedOut());
  EXPECT_EQ(again.Open(false).code, 309);
  ASSERT_EQ(again.Open(true).code, 0);
  EXPECT_TRUE(again.GetDefaultOrdering(ordering, second));
  EXPECT_EQ(ordering, 1u);
  EXPECT_TRUE(second);
  ASSERT_EQ(again.CheckIn().code, 0);
  ASSERT_EQ(again.Commit(true, nullptr).code, 0);
  EXPECT_FALSE(CatalogTestHas(mFile, CatalogTestKey({&CatalogTestCatalog::CatalogTestPath(),
                                                     &KIndex, &KCatalogFlags})))
      << "0 deletes the item";
}

unistring CatalogTestResource(int32_t group, int32_t id, int32_t) {
  const std::string text = "R" + std::to_string(group) + "/" + std::to_string(id);
  return unistring(text.begin(), text.end());
}

TEST_F(CatalogTest, NameRules) {
  DBResourceHook::Lookups lookups;
  lookups.getString = &CatalogTestResource;
  DBResourceHook::Scoped scoped(lookups);
  struct Case {
    unistring name;
    int16_t code;
    int32_t detail;  // -1: none
  } cases[] = {
      {unistring(100, u'a'), 0, -1},
      {unistring(101, u'a'), 11, 100},
      {u"", 11, 100},
      {u"a\tb", 11, -1},
      {u"e\u0301", 0, -1},  // one cluster
  };
  for (const Case& c : cases) {
    Error err = DBCatalogMember::BasicValidateName(c.name);
    EXPECT_EQ(err.code, c.code) << c.name.size();
    ErrorCount detail;
    EXPECT_EQ(detail.Retrieve(err) ? detail.value : -1, c.detail) << c.name.size();
  }
  unistring many(100, u'a');
  many += u"\u0301";
  EXPECT_EQ(DBCatalogMember::BasicValidateName(many).code, 0) << "a mark joins its cluster";

  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  EXPECT_EQ(member.SetName(u" spaced").code, 0);
  EXPECT_EQ(DBCatalogMember::NameHasLeadingTrailingSpaces(u" spaced").code, 8200);
  EXPECT_EQ(member.SetName(u"bad\x01").code, 11);
  EXPECT_EQ(member.GetName(), u" spaced");
  member.Abort();

  unistring controls = u"\x01\x02\t";
  EXPECT_EQ(DBCatalogMember::CleanNameForConversion(controls, true).code, 11);
  EXPECT_EQ(controls, u"R129/162");
  unistring longName(150, u'b');
  DBCatalogMember::CleanNameForConversion(longName, false);
  EXPECT_EQ(longName.size(), 100u);
}

TEST_F(CatalogTest, UUIDsAndCopies) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember source(&catalog, KNull);
  ASSERT_EQ(source.Create(nullptr).code, 0);
  source.SetName(u"original");
  ASSERT_TRUE(source.SetUUID(u"0123456789abcdef0123456789ABCDEF", false));
  ASSERT_TRUE(source.SetOwnerID(u"00112233-4455-6677-8899-aabbccddeeff"));
  ASSERT_EQ(source.Commit(true, nullptr).code, 0);
  EXPECT_FALSE(source.SetUUID(u"0123456789abcdef0123456789ABCDEF", true)) << "closed";
  EXPECT_TRUE(source.SetUUID(unistring(), false)) << "empty text, not own: succeeds";
  const unistring own = source.GetUUID(true);
  EXPECT_EQ(own.size(), 36u);

  CatalogTestMember copy(&catalog, KNull);
  ASSERT_EQ(copy.CreateCopy(source, nullptr).code, 0);
  ASSERT_EQ(copy.Commit(true, nullptr).code, 0);
  EXPECT_EQ(copy.GetName(), u"original");
  EXPECT_NE(copy.GetUUID(true), own);
  EXPECT_EQ(copy.GetUUID(true).size(), 36u);
  EXPECT_EQ(copy.GetUUID(false), u"");
  EXPECT_EQ(copy.GetOwnerID(), u"");
  EXPECT_NE(source.GetOwnerID(), u"");

  // A stored UUID of the wrong length reads as none.
  ASSERT_EQ(copy.Open(false).code, 0);
  copy.SetMemberData(KUniqueID, "short", 5);
  EXPECT_EQ(copy.GetUUID(true), u"");
  copy.Abort();
}

TEST_F(CatalogTest, GatheredModificationCountsOfTheCache) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  ASSERT_EQ(member.Open(false).code, 0);
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  HBFile out;
  ASSERT_EQ(out.CreateOpen(nullptr, nullptr).code, 0);
  HBPosition output(&out);
  catalog.GatherModCounts(output);
  const HBAbstractKey& path = CatalogTestCatalog::CatalogTestPath();
  EXPECT_EQ(CatalogTestRead(&out, CatalogTestKey({&path, &KItems, &member.GetKey()})),
            (std::vector<uint8_t>{1, 1}))
      << "the member's count as the cache holds it";
  EXPECT_EQ(CatalogTestRead(&out, CatalogTestKey({&path, &KIndex})).size(), 2u);
}

TEST_F(CatalogTest, CatalogListsClearWhatAChangeConcerns) {
  CatalogTestCatalog catalog(mUser.get(), 0);
  CatalogTestCatalog other(mOther.get(), 0);
  DBLockableCatalogList list;
  list.Add(&catalog);
  list.Add(&other);
  EXPECT_EQ(list.Find(mUser.get(), CatalogTestCatalog::CatalogTestPath()), &catalog);
  EXPECT_EQ(list.Find(mUser.get(), KLayoutDefs), nullptr);

  CatalogTestMember member(&catalog, KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  member.SetName(u"before");
  ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  CatalogTestMember reader(&catalog, member.GetKey());
  EXPECT_EQ(reader.GetName(), u"before");
  // Another user changes the member in the file and the cache.
  CatalogTestCatalog writerCatalog(mOther.get(), 0);
  CatalogTestMember writer(&writerCatalog, member.GetKey());
  ASSERT_EQ(writer.Open(false).code, 0);
  writer.SetName(u"after");
  ASSERT_EQ(writer.Commit(true, nullptr).code, 0);
  HBPosition cache(mUser->GetTempFile());
  const HBKey<255> node = ItemPath(member.GetKey());
  cache.Put(CatalogTestKey({&node, &KName}), unistring(u"after"));

  HBKey<16> memberKey;
  list.ClearCachedData(mUser.get(), ItemPath(member.GetKey()), memberKey);
  EXPECT_EQ(memberKey, member.GetKey());
  EXPECT_EQ(reader.GetName(), u"after");
  EXPECT_TRUE(list.Remove(&other));
  EXPECT_FALSE(list.Remove(&other));
  list.Clear(false);
  EXPECT_EQ(list.Find(mUser.get(), CatalogTestCatalog::CatalogTestPath()), nullptr);
}

}  // namespace
}  // namespace DBCatalog_test
}  // namespace Velmar
