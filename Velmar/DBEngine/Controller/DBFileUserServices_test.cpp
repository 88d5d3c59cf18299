// The file user's small services: standby settings, the updated password,
// the pooled solver, the related-set caches, the referenced file users,
// the base hooks and the language-option mark.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBFileUserServices_test {
namespace {

const char16_t kSep = u'\uE004';

unistring Sep(std::initializer_list<const char16_t*> parts, bool trailing) {
  unistring out;
  for (const char16_t* p : parts) {
    out.push_back(kSep);
    out += p;
  }
  if (trailing) out.push_back(kSep);
  return out;
}

TEST(DBFileUserStandby, SettingsSplitBetweenSeparators) {
  struct Case {
    unistring text;
    std::vector<unistring> entries;
  };
  const std::vector<Case> cases = {
      {Sep({u"a", u"b"}, true), {u"a", u"b"}},
      {Sep({u"a", u"b"}, false), {u"a"}},  // text after the last separator is ignored
      {Sep({u"host.example", u""}, true), {u"host.example", u""}},
      {unistring(1, kSep), {}},           // one character
      {unistring(u"a") + kSep + u"b" + kSep, {}},  // no leading separator
      {unistring(1, kSep) + u"abc", {}},  // the only separator is the first character
      {unistring(), {}},
  };
  for (const Case& c : cases) {
    std::vector<unistring> entries = {u"stale"};
    DBFileUser::ParseStandbySettings(c.text, entries);
    EXPECT_EQ(entries, c.entries);
  }
}

TEST(DBFileUserStandby, CloseRequestWithStandbyReplacesTheSettings) {
  DBFileUser user(nullptr);
  EXPECT_TRUE(user.GetStandbyAddress().empty());
  DBNotifyPkg pkg;
  pkg.mText = Sep({u"standby-1", u"x"}, true);
  EXPECT_EQ(user.NotifyCloseRequest(48, pkg, DBMesgAddr()).code, 0);
  EXPECT_EQ(user.GetStandbyAddress(), u"standby-1");
  pkg.mText = Sep({u"other"}, true);
  EXPECT_EQ(user.NotifyCloseRequest(47, pkg, DBMesgAddr()).code, 0);
  EXPECT_EQ(user.GetStandbyAddress(), u"standby-1") << "only code 48 names a standby host";
}

// A session whose null file user is set by the case.
class NullUserSession : public DBSession {
 public:
  DBFileUser* GetNullFileUser() override { return mNull; }
  DBFileUser* mNull = nullptr;
};

TEST(DBFileUserStandby, DisconnectNoticeSparesTheNullFileUser) {
  NullUserSession session;
  auto user = DBFileUser::Create(&session, nullptr, nullptr);
  auto nullUser = DBFileUser::Create(&session, nullptr, nullptr);
  session.AddFileUser(user);
  session.AddFileUser(nullUser);
  session.mNull = nullUser.get();
  DBNotifyPkg pkg;
  EXPECT_EQ(user->NotifyDisconnect(95, pkg).code, 0);
  EXPECT_TRUE(user->IsConnected()) << "only code 96 disconnects";
  EXPECT_EQ(nullUser->NotifyDisconnect(96, pkg).code, 0);
  EXPECT_TRUE(nullUser->IsConnected());
  EXPECT_EQ(user->NotifyDisconnect(96, pkg).code, 0);
  EXPECT_FALSE(user->IsConnected());
  EXPECT_EQ(session.CountFileUsers(), 1u) << "the disconnected file user left its session";
  session.mNull = nullptr;
}

TEST(DBFileUserLogin, UpdatedPasswordFallsBackToTheCredentials) {
  DBFileUser user(nullptr);
  bool clear = true;
  user.GetAuthenticationInfo().SetToUserNamePassword(u"ann", u"first", clear);
  EXPECT_EQ(unistring(user.GetUpdatedPassword()), u"first");
  user.SetUpdatedPassword(u"second");
  EXPECT_EQ(unistring(user.GetUpdatedPassword()), u"second");
  user.GetAuthenticationInfo().SetToUserNamePassword(u"ann", u"third", clear);
  EXPECT_EQ(unistring(user.GetUpdatedPassword()), u"second");
}

TEST(DBFileUserHooks, BaseAnswers) {
  DBFileUser user(nullptr);
  DBData data;
  unistring text;
  EXPECT_EQ(user.OnDataRequest(nullptr, KNull, 0, data).code, 10);
  EXPECT_EQ(user.GetLayoutObjectOwnerInfo(u"x", data).code, 1223);
  EXPECT_EQ(user.GetAddonInfo(u"x", data).code, 1223);
  EXPECT_EQ(user.GetLayoutObjectUUID(KNull, KNull, text).code, 10);
  EXPECT_EQ(user.SetPersistentData_Text(u"a", u"b", u"c", u"d").code, 10);
  EXPECT_EQ(user.GetPersistentData(u"a", u"b", u"c", u"d", data).code, 10);
  EXPECT_EQ(user.FindPersistentData(u"a", text).code, 10);
  EXPECT_FALSE(user.IsUserSpoofed());
  EXPECT_EQ(user.GetCallBackFileUserID(), 0u);
  // Without resource strings no name is known.
  EXPECT_EQ(DBFileUser::FindAttribute(u"left"), -1);
}

TEST(DBFileUserSolver, ReleasedSolversReturnToThePoolUnlessCleared) {
  DBFileUser user(nullptr);
  DBCalcSolver* first = nullptr;
  {
    auto solver = user.GetCalcSolver();
    first = solver.get();
    ASSERT_NE(first, nullptr);
  }
  {
    auto again = user.GetCalcSolver();
    EXPECT_EQ(again.get(), first) << "the released solver was pooled";
    auto second = user.GetCalcSolver();
    EXPECT_NE(second.get(), first) << "a pooled solver goes to one holder";
    // `second` returns to the pool; `again` finds it taken and is deleted
    // (ASan reports a leak or a double free otherwise).
  }
  {
    auto held = user.GetCalcSolver();
    user.ClearCalcSolver();
    DBCalcSolver* stale = held.get();
    held.reset();  // handed out before the clear: deleted, not pooled
    auto next = user.GetCalcSolver();
    EXPECT_NE(next.get(), nullptr);
    (void)stale;
  }
}

TEST(DBFileUserRelatedSets, CacheFindsByConcatenatedKeysUntilCleared) {
  DBFileUser user(nullptr);
  RelatedSetMap map;
  RelatedSetInfo info;
  info.mFileID = 7;
  map.emplace(HBKey<255>(HBSerialKey<9>(5)), info);
  const HBSerialKey<9> a(1), b(2);
  RelatedSetMap* found = nullptr;
  EXPECT_FALSE(user.FindRelatedSetSet(a, b, found));
  user.InsertRelatedSetSet(a, b, map);
  ASSERT_TRUE(user.FindRelatedSetSet(a, b, found));
  EXPECT_EQ(found->size(), 1u);
  HBKey<64> joined;
  joined.Concat(a, b);
  EXPECT_TRUE(user.FindRelatedSetSet(joined, found)) << "one key of both";
  RelatedSetMap other;
  user.InsertRelatedSetSet(a, b, other);
  ASSERT_TRUE(user.FindRelatedSetSet(a, b, found));
  EXPECT_EQ(found->size(), 1u) << "a present key is not replaced";

  // Keys longer than the cache takes are neither stored nor found.
  HBKey<255> longKey;
  for (int i = 0; i < 20; ++i) longKey.Append(HBSerialKey<9>(300000 + i));
  user.InsertRelatedSetSet(longKey, longKey, map);
  EXPECT_FALSE(user.FindRelatedSetSet(longKey, longKey, found));

  user.ClearRelatedSetMapCache();
  EXPECT_FALSE(user.FindRelatedSetSet(a, b, found));
}

TEST(DBFileUserRelatedSets, FullCatalogChangeCountsAndDropsCaches) {
  DBSession session;
  auto user = DBFileUser::Create(&session, nullptr, nullptr);
  user->InsertRelatedSetSet(HBSerialKey<9>(1), HBSerialKey<9>(2), RelatedSetMap());
  const uint32_t before = user->GetCatalogChangeCount();
  user->NotifyCatalogChange(KTableCatalog, false, false);
  EXPECT_EQ(user->GetCatalogChangeCount(), before) << "a single catalog is not everything";
  RelatedSetMap* found = nullptr;
  EXPECT_TRUE(user->FindRelatedSetSet(HBSerialKey<9>(1), HBSerialKey<9>(2), found));
  user->NotifyCatalogChange(KNull, false, false);
  EXPECT_EQ(user->GetCatalogChangeCount(), before + 1);
  EXPECT_FALSE(user->FindRelatedSetSet(HBSerialKey<9>(1), HBSerialKey<9>(2), found));
}

TEST(DBFileUserReferences, FlushReleasesReferencedFileUsers) {
  DBSession session;
  auto user = DBFileUser::Create(&session, nullptr, nullptr);
  auto other = DBFileUser::Create(&session, nullptr, nullptr);
  std::weak_ptr<DBFileUser> watch = other;
  {
    DBFileUser::AliasInfo info;
    info.mFileUser = other;
    info.mKey = HBSerialKey<9>(3);
    user->AddReferencedFileUser(HBSerialKey<7>(1), info);
  }
  other.reset();
  EXPECT_EQ(user->GetReferencedFileUser(HBSerialKey<7>(1)), watch.lock());
  EXPECT_EQ(user->GetReferencedFileUser(HBSerialKey<7>(2)), nullptr);
  user->FlushCachedMembers();
  EXPECT_EQ(user->CountReferencedFileUsers(), 0u);
  EXPECT_TRUE(watch.expired());
}

class DBFileUserLangOptionTest : public ::testing::Test {
 protected:
  void SetUp() override { mController.Start(false, 4096, nullptr, false, false, false); }
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
};

TEST_F(DBFileUserLangOptionTest, MarkIsWrittenOnceAndOnlyFor76) {
  auto* file = new DBFile(testing::PathOf(mFolder.File("lang.qnr12")), &mSession);
  ASSERT_EQ(file->CreateOpen(nullptr, nullptr).code, 0);
  {
    std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
    DBSession::AddToFileList(file);
  }
  auto user = DBFileUser::Create(&mSession, file, nullptr);
  mSession.AddFileUser(user);
  HBKey<32> key;
  key.Concat(KStatus, KLangOption);
  key.Append(HBSerialKey<5>(76));
  HBPosition root(file);
  uint8_t byte = 0;
  uint32_t size = 0;
  user->SetLangOptions(75);
  EXPECT_EQ(root.Get(key, &byte, size, 1), HBPosition::kNoEntry);
  user->SetLangOptions(76);
  EXPECT_NE(root.Get(key, &byte, size, 1), HBPosition::kNoEntry);
  root.Delete(key);
  user->SetLangOptions(76);
  EXPECT_EQ(root.Get(key, &byte, size, 1), HBPosition::kNoEntry) << "marked once per file user";
  user.reset();
}

unistring PurgeTestResource(int32_t group, int32_t id, int32_t) {
  if (group == 129 && id == 103) return u" ";
  const std::string text = "R" + std::to_string(group) + "/" + std::to_string(id);
  return unistring(text.begin(), text.end());
}

class DBFileUserPurgeTest : public ::testing::Test {
 protected:
  DBFileUserPurgeTest() : mResources(Lookups()) {}
  static DBResourceHook::Lookups Lookups() {
    DBResourceHook::Lookups lookups;
    lookups.getString = &PurgeTestResource;
    return lookups;
  }
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("purge.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mTemp = new HBFile();
    ASSERT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, mTemp);
  }
  void TearDown() override { mUser.reset(); }
  HBSerialKey<5> MakeTable(const char16_t* name) {
    DBSchema schema(mUser.get());
    EXPECT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    EXPECT_EQ(table.Create(nullptr).code, 0);
    EXPECT_EQ(table.SetName(name).code, 0);
    EXPECT_EQ(table.Commit(true, nullptr).code, 0);
    const HBSerialKey<5> key(table.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }

  void MakeField(const HBAbstractKey& table, const char16_t* name, uint8_t dataType,
                 uint32_t options) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(dataType);
    f.SetOptions(options);
    f.SetMaxRepetitions(1);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
  }

  DBResourceHook::Scoped mResources;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  HBFile* mTemp = nullptr;
  std::shared_ptr<DBFileUser> mUser;
};

TEST_F(DBFileUserPurgeTest, LibrariesGoUnlessADownloadProtectsThem) {
  const HBSerialKey<5> a = MakeTable(u"A");
  const HBSerialKey<5> b = MakeTable(u"B");
  HBPosition temp(mTemp);
  HBKey<32> libA, libB, itemA, itemB, other;
  libA.Concat(a, KLibrary);
  libB.Concat(b, KLibrary);
  itemA.Concat(libA, KItems, HBSerialKey<9>(1));
  itemB.Concat(libB, KItems, HBSerialKey<9>(1));
  other.Concat(a, KCatalog, HBSerialKey<9>(9));
  const uint8_t byte = 1;
  temp.Put(itemA, &byte, 1);
  temp.Put(itemB, &byte, 1);
  temp.Put(other, &byte, 1);
  mUser->AddSafeDeleteKey(libB, false);
  mUser->InsertRelatedSetSet(HBSerialKey<9>(1), HBSerialKey<9>(2), RelatedSetMap());

  Task task(0, 0, 0, 0, nullptr);
  mUser->PurgeTempFile(task);
  uint8_t out = 0;
  uint32_t size = 0;
  EXPECT_EQ(temp.Get(itemA, &out, size, 1), HBPosition::kNoEntry) << "purged";
  EXPECT_NE(temp.Get(itemB, &out, size, 1), HBPosition::kNoEntry) << "protected by a download";
  EXPECT_NE(temp.Get(other, &out, size, 1), HBPosition::kNoEntry) << "only libraries go";
  RelatedSetMap* found = nullptr;
  EXPECT_FALSE(mUser->FindRelatedSetSet(HBSerialKey<9>(1), HBSerialKey<9>(2), found));
  mUser->RemoveSafeDeleteKey(libB);
}

TEST_F(DBFileUserPurgeTest, FileUserOfASession) {
  DBSession other;
  EXPECT_EQ(mFile->GetFileUserBySession(&mSession), mUser);
  EXPECT_EQ(mFile->GetFileUserBySession(&other), nullptr);
  EXPECT_EQ(mFile->GetFileUserBySession(nullptr), nullptr);
  auto second = DBFileUser::Create(&other, mFile, nullptr);
  EXPECT_EQ(mFile->GetFileUserBySession(&other), second);
  second.reset();
  EXPECT_EQ(mFile->GetFileUserBySession(&other), nullptr);
}

TEST_F(DBFileUserPurgeTest, OtherSessionsHearOfUploadsUntilTheirFileUserGoes) {
  DBSession other;
  std::atomic<int> heardHere{0}, heardThere{0};
  mSession.GetNotifications()->SetFilter([&](DBNotifications*, DBMesg*) {
    ++heardHere;
    return true;
  });
  other.GetNotifications()->SetFilter([&](DBNotifications*, DBMesg*) {
    ++heardThere;
    return true;
  });
  auto* otherTemp = new HBFile();
  ASSERT_EQ(otherTemp->CreateOpen(nullptr, nullptr).code, 0);
  auto watcher = DBFileUser::Create(&other, mFile, otherTemp);

  HBKey<32> key;
  key.Concat(KStatus, HBSerialKey<9>(77));
  const uint8_t byte = 5;
  HBPosition(mTemp).Put(key, &byte, 1);
  ASSERT_EQ(mUser->Upload(key, key).code, 0);
  ASSERT_EQ(mController.WaitForNotificationFowarding().code, 0);
  EXPECT_GT(heardThere.load(), 0) << "the other session registered for changes";
  EXPECT_EQ(heardHere.load(), 0) << "the sender is not told of its own change";

  // A file user that is gone no longer registers its session.
  watcher.reset();
  const int before = heardThere.load();
  ASSERT_EQ(mUser->Upload(key, key).code, 0);
  ASSERT_EQ(mController.WaitForNotificationFowarding().code, 0);
  EXPECT_EQ(heardThere.load(), before);
}

TEST_F(DBFileUserPurgeTest, ContainerFieldStorageKinds) {
  const HBSerialKey<5> a = MakeTable(u"A");
  MakeField(a, u"Text", kDBDataType_Text, DBField::kExternalStorage);
  bool embedded = false, open = false, secure = false;
  mUser->HasContainerFieldStorageTypes(embedded, open, secure, false);
  EXPECT_FALSE(embedded || open || secure) << "only container fields count";

  MakeField(a, u"Secure", kDBDataType_Binary, DBField::kExternalStorage);
  mUser->HasContainerFieldStorageTypes(embedded, open, secure, false);
  EXPECT_TRUE(secure);
  EXPECT_FALSE(embedded || open);

  const HBSerialKey<5> b = MakeTable(u"B");
  MakeField(b, u"Open", kDBDataType_Binary, DBField::kExternalStorage | DBField::kOpenStorage);
  MakeField(b, u"Embedded", kDBDataType_Binary, 0);
  bool e2 = false, o2 = false, s2 = false;
  mUser->HasContainerFieldStorageTypes(e2, o2, s2, true);
  EXPECT_TRUE(o2 && s2);
  EXPECT_FALSE(e2) << "the walk stopped at the open field";
  mUser->HasContainerFieldStorageTypes(e2, o2, s2, false);
  EXPECT_TRUE(e2 && o2 && s2);
  EXPECT_NE(mUser->GetFileRefCatalog(), nullptr);
  EXPECT_EQ(mUser->GetFileRefCatalog(), mUser->GetFileRefCatalog());
  EXPECT_FALSE(mUser->IsUserSpoofed());
  EXPECT_EQ(mUser->GetSpoofedNetGuestFile(), nullptr);
}

}  // namespace
}  // namespace DBFileUserServices_test
}  // namespace Velmar
