// GetFileForPlugin over real database files: finding an open file of the
// running plug-in's session by name, and the extended privileges that let a
// plug-in into a file other than its caller's.
#include <gtest/gtest.h>

#include <memory>

#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBPlugIn.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBPlugInFile_test {
namespace {

// A file user whose privilege set the test chooses.
class SetUser : public DBFileUser {
 public:
  SetUser(DBSession* session, DBFile* file, HBFile* temp) : DBFileUser(session, file, temp) {}
  DBPrivileges* GetPrivileges() const override { return mSet.get(); }
  std::unique_ptr<DBPrivileges> mSet;
};

class PlugInFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mCaller = MakeUser("Caller.qnr12");
    mTarget = MakeUser("Target.qnr12");
    DBPrivilegesCatalog* sets = mTarget->GetPrivilegesCatalog();
    ASSERT_EQ(sets->Create().code, 0);
    ASSERT_EQ(sets->Commit(true, nullptr).code, 0);
    ASSERT_EQ(mTarget->GetPrivilegeExtensionsCatalog()->Create().code, 0);
    ASSERT_EQ(mTarget->GetPrivilegeExtensionsCatalog()->Commit(true, nullptr).code, 0);
    DBPrivileges set(sets, KNull);
    ASSERT_EQ(set.Create(nullptr).code, 0);
    ASSERT_EQ(set.SetName(u"Plug").code, 0);
    ASSERT_EQ(set.Commit(true, nullptr).code, 0);
    mSetKey = set.GetKey();
    CallingPlugIn& record = Thread::CurrentThread()->GetThreadStorage<CallingPlugIn>();
    record.mPlugInID = QuadChar("ABCD");
    record.mSession = &mSession;
    record.mFileUser = mCaller.get();
  }
  void TearDown() override {
    CallingPlugIn& record = Thread::CurrentThread()->GetThreadStorage<CallingPlugIn>();
    record.mPlugInID = QuadChar();
    record.mSession = nullptr;
    record.mFileUser = nullptr;
    mCaller.reset();
    mTarget.reset();
  }

  std::shared_ptr<SetUser> MakeUser(const char* name) {
    auto* file = new DBFile(testing::PathOf(mFolder.File(name)), &mSession);
    EXPECT_EQ(file->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    EXPECT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    auto user = std::make_shared<SetUser>(&mSession, file, temp);
    user->Initialize(user);
    mSession.AddFileUser(user);
    return user;
  }
  // An extended privilege of the target, holding the plug-in set or not.
  void Extension(const char16_t* name, bool listed) {
    mTarget->mSet.reset();  // managing extended privileges needs full access
    DBPrivilegeExtensions member(mTarget->GetPrivilegeExtensionsCatalog(), KNull);
    ASSERT_EQ(member.Create(nullptr).code, 0);
    ASSERT_EQ(member.SetName(name).code, 0);
    if (listed) member.AddPrivilegeSet(mSetKey);
    ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  }
  // A new file holds the bare keyword "qnplugin", listing no set: it
  // decides for every plug-in until it lists the set or is gone.
  void BareKeyword(bool listed, bool remove) {
    mTarget->mSet.reset();
    DBPrivilegeExtensionsCatalog* catalog = mTarget->GetPrivilegeExtensionsCatalog();
    HBKey<16> key;
    ASSERT_TRUE(catalog->GetKeyByName(kPlugInCrossFileSecurityStr, key, true, false));
    DBPrivilegeExtensions member(catalog, key);
    if (remove) {
      ASSERT_EQ(catalog->Open(false).code, 0);
      ASSERT_EQ(member.Delete(nullptr).code, 0);
      ASSERT_EQ(catalog->Commit(true, nullptr).code, 0);
      return;
    }
    ASSERT_EQ(member.Open(false).code, 0);
    if (listed) member.AddPrivilegeSet(mSetKey);
    ASSERT_EQ(member.Commit(true, nullptr).code, 0);
  }
  Error Get(const char16_t* name, std::shared_ptr<DBFileUser>& out) {
    mTarget->mSet = std::make_unique<DBPrivileges>(mTarget->GetPrivilegesCatalog(), mSetKey);
    const Text text(name);
    return DBPlugIn::GetFileForPlugin(out, &text);
  }

  testing::FakeCoreClock mClock;
  testing::TempFolder mFolder;
  DBEngineController mController;
  DBSession mSession;
  std::shared_ptr<SetUser> mCaller, mTarget;
  HBKey<8> mSetKey;
};

TEST_F(PlugInFileTest, FilesAreFoundByNameInTheRunningPlugInsSession) {
  std::shared_ptr<DBFileUser> out;
  EXPECT_NE(Get(u"target", out).code, 0) << "the bare keyword lists no set";
  EXPECT_EQ(out, nullptr) << "refused: nothing handed out";
  BareKeyword(false, true);
  EXPECT_EQ(Get(u"target", out).code, 0) << "no keyword: every plug-in may reach it";
  EXPECT_EQ(out.get(), mTarget.get());
  EXPECT_EQ(Get(u"Target.qnr12", out).code, 0);
  EXPECT_EQ(Get(u"Missing", out).code, 100);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DBPlugIn::GetFileForPlugin(out, nullptr).code, 5);

  // Outside a call, only some application types fall back to the default
  // session (none is set here).
  CallingPlugIn& record = Thread::CurrentThread()->GetThreadStorage<CallingPlugIn>();
  record.mSession = nullptr;
  ApplicationInfo& app = ApplicationInfo::GetInstance();
  const ApplicationInfo::AppType before = app.GetApplicationType();
  app.SetApplicationType(ApplicationInfo::AppType(3));
  EXPECT_EQ(Get(u"Target", out).code, 5);
  app.SetApplicationType(before);
}

TEST_F(PlugInFileTest, ExtendedPrivilegesDecideForOtherFiles) {
  std::shared_ptr<DBFileUser> out;
  BareKeyword(false, true);
  // A keyword for another plug-in only, or with a fifth character: refused.
  Extension(u"qnpluginWXYZ", true);
  Extension(u"qnpluginABCDE", true);
  EXPECT_NE(Get(u"Target", out).code, 0) << "the caller would have to authenticate";
  EXPECT_EQ(out, nullptr) << "refused: nothing handed out";
  EXPECT_EQ(out, nullptr);
  CallingPlugIn& record = Thread::CurrentThread()->GetThreadStorage<CallingPlugIn>();
  record.mFileUser = nullptr;
  EXPECT_NE(Get(u"Target", out).code, 0) << "no caller to authenticate";
  EXPECT_EQ(out, nullptr) << "refused: nothing handed out";
  record.mFileUser = mCaller.get();
  // The plug-in's own keyword decides, by its list of privilege sets.
  Extension(u"qnpluginABCD", true);
  EXPECT_EQ(Get(u"Target", out).code, 0);
  EXPECT_EQ(out.get(), mTarget.get());
  // The caller's own file needs no test.
  EXPECT_EQ(Get(u"Caller", out).code, 0);
  EXPECT_EQ(out.get(), mCaller.get());
}

TEST_F(PlugInFileTest, TheBareKeywordDecidesForEveryPlugIn) {
  std::shared_ptr<DBFileUser> out;
  Extension(u"qnpluginABCD", true);
  EXPECT_NE(Get(u"Target", out).code, 0) << "the bare keyword comes first and decides";
  EXPECT_EQ(out, nullptr) << "refused: nothing handed out";
  BareKeyword(true, false);
  EXPECT_EQ(Get(u"Target", out).code, 0);
}

}  // namespace
}  // namespace DBPlugInFile_test
}  // namespace Velmar
