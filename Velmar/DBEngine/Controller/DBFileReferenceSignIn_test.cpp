// Sign-in settings of outside sources on a real database file: the ODBC
// calculations and options, the cloud static token, and the credentials
// they give.  The calculations never reach the file in clear.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Files/Directory.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBPosition.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace DBFileReferenceSignIn_test {
namespace {

class DBFileReferenceSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int language = 0;
    mSaved = *Directory::GetLocalizedDirectory(language, false);
    UniversalPath strings;
    strings.SetOSCommandLineFormat(std::string(CorvaneTest::BuildDir()) +
                                   "/resources/en.lproj/QNStrs.dls");
    Directory::SetLocalizedDirectory(Directory(strings));
    ASSERT_TRUE(DBResource::OpenResource());
    DBCalcScan::Setup();
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("signin.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mFile->mModifiedStamp = 0x01020304;
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
  }
  void TearDown() override {
    mUser.reset();
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
    Directory::SetLocalizedDirectory(mSaved);
  }

  // A reference open for editing, with a first path of `type`.
  std::unique_ptr<DBFileReference> MakeOpen(const unistring& type) {
    auto ref = std::make_unique<DBFileReference>(mUser->GetFileRefCatalog(), KNull);
    EXPECT_EQ(ref->Create(nullptr).code, 0);
    EXPECT_EQ(ref->SetName(u"Source").code, 0);
    EXPECT_TRUE(ref->Set(UniversalPath(type, unistring(), u"dsn")));
    return ref;
  }
  // Every byte stored under the member's user-name calculation.
  std::string StoredFormulaBytes(const DBFileReference& ref) {
    HBPosition data;
    EXPECT_TRUE(ref.GetDataPos(data, KNull, false));
    HBKey<255> key;
    key.Concat(KUserNameCalc, KFormula);
    HBCharIStream in(data, key);
    if (in.Buffer().GetKind() == 0) return std::string();
    return std::string((std::istreambuf_iterator<char>(&in.Buffer())),
                       std::istreambuf_iterator<char>());
  }

  Directory mSaved;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
};

TEST_F(DBFileReferenceSignInTest, OdbcCalculationsGiveTheCredentials) {
  auto ref = MakeOpen(UniversalPath::kType_Odbc);
  bool failed = false;
  ASSERT_EQ(ref->SetOdbcAuthProperties(u"\"ann\" & \"-db\"", u"\"s3cret\"", u"spn/host", false,
                                       false, failed)
                .code,
            0);
  EXPECT_FALSE(failed);
  ASSERT_EQ(ref->Commit(true, nullptr).code, 0);

  EXPECT_EQ(StoredFormulaBytes(*ref).find("ann"), std::string::npos)
      << "the calculation is stored obscured";
  unistring user, password, spn;
  bool option1 = true, sso = true;
  ref->GetOdbcAuthProperties(user, password, spn, option1, sso);
  EXPECT_EQ(user, u"\"ann\" & \"-db\"");
  EXPECT_EQ(password, u"\"s3cret\"");
  EXPECT_EQ(spn, u"spn/host");
  EXPECT_FALSE(option1);
  EXPECT_FALSE(sso);

  DBAuthenticationInfo auth(u"stale", u"stale");
  EXPECT_EQ(ref->GetOdbcAuthentication(auth), 0);
  EXPECT_EQ(auth.GetAccountName(), u"ann-db");
  EXPECT_EQ(auth.GetPassword(), u"s3cret");
}

TEST_F(DBFileReferenceSignInTest, OdbcOptions) {
  struct Case {
    const char16_t* user;
    bool option1, sso;
    uint16_t bits;    // of 0x21 after storing
    int32_t type;     // of GetOdbcAuthentication
    bool failed;
  };
  const Case cases[] = {
      {u"\"a\"", true, true, 0x01, 1, false},  // option 1 wins over single sign-on
      {u"\"a\"", false, true, 0x20, 2, false},
      {u"\"a\"", false, false, 0x00, 0, false},
      {u"(", false, true, 0x01, 1, true},  // a calculation that does not parse
  };
  for (const Case& c : cases) {
    auto ref = MakeOpen(UniversalPath::kType_Odbc);
    bool failed = false;
    const Error err = ref->SetOdbcAuthProperties(c.user, u"\"p\"", u"spn", c.option1, c.sso,
                                                 failed);
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(err.code != 0, c.failed);
    EXPECT_EQ(ref->GetOptions() & 0x21, c.bits);
    DBAuthenticationInfo auth;
    EXPECT_EQ(ref->GetOdbcAuthentication(auth), c.type);
    EXPECT_EQ(auth.GetSingleSignOnName(), c.type == 2 ? u"spn" : u"");
    EXPECT_TRUE(auth.GetPassword().empty() || c.type == 0);
    ASSERT_EQ(ref->Abort().code, 0);
  }
}

TEST_F(DBFileReferenceSignInTest, CloudStaticTokenIsKeptAsText) {
  DBFileReference closed(mUser->GetFileRefCatalog(), KNull);
  EXPECT_EQ(closed.SetSenbrookStaticToken(u"t").code, 3) << "not open for editing";

  auto odbc = MakeOpen(UniversalPath::kType_Odbc);
  EXPECT_EQ(odbc->SetSenbrookStaticToken(u"tok").code, 0);
  EXPECT_EQ(odbc->GetOptions() & 0x100, 0) << "not a cloud reference: nothing stored";
  ASSERT_EQ(odbc->Abort().code, 0);

  auto cloud = MakeOpen(UniversalPath::kType_OrventCanvas);
  // A token that would be a formula if stored as one stays a plain text.
  const unistring token = u"Get(AccountName) & \"x\"";
  ASSERT_EQ(cloud->SetSenbrookStaticToken(token).code, 0);
  EXPECT_EQ(cloud->GetOptions(), 0x100);
  EXPECT_EQ(cloud->GetSenbrookStaticToken(), token);
  EXPECT_EQ(StoredFormulaBytes(*cloud).find("AccountName"), std::string::npos);

  ASSERT_EQ(cloud->SetSenbrookStaticToken(unistring()).code, 0);
  EXPECT_EQ(cloud->GetOptions(), 0x100) << "an empty token still sets the flags";
  EXPECT_TRUE(cloud->GetSenbrookStaticToken().empty());
  EXPECT_EQ(cloud->GetFirstUniversalPath().mName, u"dsn") << "the path list stays";
  ASSERT_EQ(cloud->Commit(true, nullptr).code, 0);
}

}  // namespace
}  // namespace DBFileReferenceSignIn_test
}  // namespace Velmar
