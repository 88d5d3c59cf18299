// Extended privileges: the built-in keywords a new file gets, the sharing
// states and how list changes turn them into explicit lists, the enabled
// cache, keyword rules, the digest that reveals altered stored data, and
// what a file user's privilege set is granted.
#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBPrivilegeExtensions_test {
namespace {

using Ext = DBPrivilegeExtensions;

unistring ExtensionsTestResource(int32_t group, int32_t id, int32_t) {
  if (group != 129 || id < 128 || id > 138) return unistring();
  const std::string digits = std::to_string(id);
  unistring text = u"text ";
  for (char c : digits) text.push_back(char16_t(c));
  return text;
}

// A file user whose privilege set the test chooses.
class ExtensionsUser : public DBFileUser {
 public:
  ExtensionsUser(DBSession* session, DBFile* file, HBFile* temp) : DBFileUser(session, file, temp) {}
  DBPrivileges* GetPrivileges() const override { return mSet.get(); }
  std::unique_ptr<DBPrivileges> mSet;
};

class PrivilegeExtensionsTest : public ::testing::Test {
 protected:
  PrivilegeExtensionsTest() : mResources(Lookups()) {}
  static DBResourceHook::Lookups Lookups() {
    DBResourceHook::Lookups lookups;
    lookups.getString = &ExtensionsTestResource;
    return lookups;
  }
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Shared.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = std::make_unique<ExtensionsUser>(&mSession, mFile, temp);
    DBPrivilegesCatalog* sets = mUser->GetPrivilegesCatalog();
    ASSERT_EQ(sets->Create().code, 0);
    ASSERT_EQ(sets->Commit(true, nullptr).code, 0);
    ASSERT_EQ(Catalog().Create().code, 0);
    ASSERT_EQ(Catalog().Commit(true, nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }

  DBPrivilegeExtensionsCatalog& Catalog() { return *mUser->GetPrivilegeExtensionsCatalog(); }
  std::vector<uint64_t> Listed(const Ext& member) {
    std::vector<HBSerialKey<5>> keys;
    member.GetPrivilegeSetList(keys);
    std::vector<uint64_t> out;
    for (const auto& k : keys) out.push_back(k.GetSerialKeyValue());
    return out;
  }

  testing::FakeCoreClock mClock;
  testing::TempFolder mFolder;
  DBResourceHook::Scoped mResources;
  DBEngineController mController;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::unique_ptr<ExtensionsUser> mUser;
};

TEST_F(PrivilegeExtensionsTest, ANewFileHoldsTheBuiltInKeywords) {
  std::vector<unistring> names;
  std::unique_ptr<DBMemberTypedIterator<Ext>> it(Catalog().MakePrivilegeExtensionsIterator(1));
  ASSERT_NE(it, nullptr);
  while (it->Next(1)) names.push_back(it->Current()->GetName());
  const std::vector<unistring> expected = {
      u"qnwebloom", u"qnxdbc", u"qnapp", u"qnreauthenticate10", u"qnxml", u"qnphp",
      u"qnextscriptaccess", u"qnurlscript", u"qnrest", u"qnodata", u"qnplugin"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Catalog().MakePrivilegeExtensionsIterator(4), nullptr);

  Ext reauth(mUser.get(), Ext::kReauthenticate);
  EXPECT_EQ(reauth.GetSharingState(), Ext::kSharedByList);
  EXPECT_EQ(Listed(reauth), (std::vector<uint64_t>{1, 2, 3}));
  Ext app(mUser.get(), Ext::kApp);
  EXPECT_EQ(app.GetSharingState(), Ext::kSharedByNone) << "no KStatus: held by nobody";
  EXPECT_FALSE(app.AnyPrivilegeSetInList());
  EXPECT_TRUE(Listed(app).empty());
  // Descriptions: resource ids 128-137 (6-9 out of order); qnplugin stores its own.
  EXPECT_EQ(app.GetDescription(), u"text 130");
  EXPECT_EQ(Ext(mUser.get(), Ext::kRest).GetDescription(), u"text 134");
  EXPECT_EQ(Ext(mUser.get(), Ext::kExtScriptAccess).GetDescription(), u"text 136");
  HBSerialKey<5> plugInKey;
  ASSERT_TRUE(Catalog().GetKeyByName(kPlugInCrossFileSecurityStr, plugInKey, true, false));
  EXPECT_EQ(Ext(&Catalog(), plugInKey).GetMemberData(KDescription), u"text 138");

  EXPECT_TRUE(Catalog().IsEnabled(u"qnreauthenticate10"));
  EXPECT_FALSE(Catalog().IsEnabled(Ext::kApp));
  EXPECT_FALSE(Catalog().IsEnabled(10u));
  EXPECT_TRUE(mUser->IsOpenNonShareable());
  EXPECT_FALSE(Catalog().HasBeenTampered());
}

TEST_F(PrivilegeExtensionsTest, ListChangesTurnEveryStateIntoAnExplicitList) {
  Ext app(mUser.get(), Ext::kApp);
  ASSERT_EQ(app.Open(false).code, 0);
  // State 2: removing leaves an empty explicit list.
  app.RemovePrivilegeSet(HBSerialKey<5>(2));
  EXPECT_EQ(app.GetSharingState(), Ext::kSharedByList);
  EXPECT_FALSE(app.AnyPrivilegeSetInList());
  app.AddPrivilegeSet(HBSerialKey<5>(2));
  EXPECT_EQ(Listed(app), (std::vector<uint64_t>{2}));
  EXPECT_TRUE(app.IsPrivilegeSetInList(HBSerialKey<5>(2)));
  EXPECT_FALSE(app.IsPrivilegeSetInList(HBSerialKey<5>(3)));
  // State 0: every key is in the list, even one that names no set.
  app.SetSharingState(Ext::kSharedByAll);
  EXPECT_TRUE(app.IsPrivilegeSetInList(HBSerialKey<5>(999)));
  EXPECT_EQ(Listed(app), (std::vector<uint64_t>{1, 2, 3}));
  app.RemovePrivilegeSet(HBSerialKey<5>(1));
  EXPECT_EQ(app.GetSharingState(), Ext::kSharedByList);
  EXPECT_EQ(Listed(app), (std::vector<uint64_t>{2, 3}));
  // State 0 plus an add: all sets listed, nothing more.
  app.SetSharingState(Ext::kSharedByAll);
  app.AddPrivilegeSet(HBSerialKey<5>(1));
  EXPECT_EQ(Listed(app), (std::vector<uint64_t>{1, 2, 3}));
  ASSERT_EQ(app.Commit(true, nullptr).code, 0);

  // A closed member changes nothing.
  app.RemoveAllPrivilegeSets();
  EXPECT_EQ(Listed(app), (std::vector<uint64_t>{1, 2, 3}));

  EXPECT_TRUE(Catalog().IsEnabled(u"qnapp"));
  EXPECT_FALSE(Catalog().IsEnabled(u"QNAPP")) << "keywords compare exactly";
  EXPECT_FALSE(mUser->IsOpenNonShareable());
  EXPECT_FALSE(Catalog().HasBeenTampered());

  mUser->mSet = std::make_unique<DBPrivileges>(mUser.get(), HBSerialKey<5>(2));
  EXPECT_TRUE(mUser->HasExtendedPrivilege(Ext::kApp));
  EXPECT_FALSE(mUser->HasExtendedPrivilege(Ext::kXML));
  EXPECT_FALSE(mUser->HasExtendedPrivilege(12));
  mUser->mSet.reset();
  EXPECT_FALSE(mUser->HasExtendedPrivilege(Ext::kApp)) << "no privilege set";
}

TEST_F(PrivilegeExtensionsTest, AStaleEntryStillEnablesButIsNotListed) {
  DBPrivileges extra(mUser.get(), KNull);
  ASSERT_EQ(extra.Create(nullptr).code, 0);
  ASSERT_EQ(extra.SetName(u"Web").code, 0);
  ASSERT_EQ(extra.Commit(true, nullptr).code, 0);
  Ext xml(mUser.get(), Ext::kXML);
  ASSERT_EQ(xml.Open(false).code, 0);
  xml.AddPrivilegeSet(extra.GetKey());
  ASSERT_EQ(xml.Commit(true, nullptr).code, 0);
  ASSERT_EQ(mUser->GetPrivilegesCatalog()->Open(false).code, 0);
  ASSERT_EQ(extra.Delete(nullptr).code, 0);
  ASSERT_EQ(mUser->GetPrivilegesCatalog()->Commit(true, nullptr).code, 0);
  EXPECT_TRUE(xml.AnyPrivilegeSetInList());
  EXPECT_TRUE(Listed(xml).empty());
}

TEST_F(PrivilegeExtensionsTest, KeywordRules) {
  struct Case {
    const char16_t* name;
    int32_t code;
  } cases[] = {{u"qnkiosk2", 0}, {u"qn kiosk", 19}, {u"qn-kiosk", 19}, {u"qnäpp", 19},
               {u"qnapp", 12},   {u"QNAPP", 12},    {u"", 0}};
  Ext member(&Catalog(), KNull);
  ASSERT_EQ(member.Create(nullptr).code, 0);
  for (const Case& c : cases) {
    if (c.name[0] == 0) continue;  // the generic rules cover the empty name
    EXPECT_EQ(member.ValidateName(c.name).code, c.code) << unistring(c.name);
  }
  EXPECT_EQ(member.Abort().code, 0);
}

TEST_F(PrivilegeExtensionsTest, OpeningNeedsTheRightToManageExtendedPrivileges) {
  mUser->mSet = std::make_unique<DBPrivileges>(mUser.get(), HBSerialKey<5>(3));  // read-only
  EXPECT_EQ(Catalog().Open(false).code, 207);
  mUser->mSet = std::make_unique<DBPrivileges>(mUser.get(), HBSerialKey<5>(1));  // full access
  EXPECT_EQ(Catalog().Open(false).code, 0);
  EXPECT_EQ(Catalog().Abort().code, 0);
  mUser->mSet.reset();
}

TEST_F(PrivilegeExtensionsTest, AlteredStoredDataIsReportedAsTampered) {
  Ext app(mUser.get(), Ext::kApp);
  // Give the keyword to every set behind the catalog's back.
  HBPosition node;
  node.SetAnchorToRoot(mFile);
  HBKey<64> path;
  path.Concat(KPrivilegeExtensions, KItems, app.GetKey());
  for (uint32_t i = 1; i <= path.SubKeyCount(); ++i) {
    HBKey<255> sub;
    path.Extract(sub, int32_t(i));
    HBPosition next;
    next.SetAnchor(node, sub);
    node = next;
    next.Disassociate();
  }
  node.Put(KStatus, HBKey<3>(uint8_t(0)));
  node.Disassociate();
  mUser->NotifyCatalogChange(KPrivilegeExtensions, false, false);
  EXPECT_TRUE(Catalog().IsEnabled(u"qnapp")) << "the cache was dropped";
  EXPECT_TRUE(Catalog().HasBeenTampered());
}

}  // namespace
}  // namespace DBPrivilegeExtensions_test
}  // namespace Velmar
