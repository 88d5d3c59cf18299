// File references over a real database file: the stored path list, the
// kinds of reference, the outside-source options, lookups, name checks,
// repair of a damaged list, and the obscured sign-in calculation streams
// checked against OpenSSL's PBKDF2.
#include "Velmar/DBEngine/Controller/DBFileReference.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Utilities/CryptoSettings.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBFileReference_test {
namespace {

class DBFileReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("refs.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = std::make_unique<DBFileRefCatalog>(mUser.get());
  }
  void TearDown() override {
    mCatalog.reset();
    mUser.reset();
  }

  // A committed reference with a name and paths.
  HBKey<32> Make(const unistring& name, const std::vector<UniversalPath>& paths) {
    DBFileReference ref(mCatalog.get(), KNull);
    EXPECT_EQ(ref.Create(nullptr).code, 0);
    EXPECT_EQ(ref.SetName(name).code, 0);
    EXPECT_TRUE(ref.Set(paths));
    EXPECT_EQ(ref.Commit(true, nullptr).code, 0);
    HBKey<32> key;
    key = ref.GetKey();
    return key;
  }

  static UniversalPath Local(const unistring& name) {
    return UniversalPath(DBFileReference::kPathType_Local_Unix, u"\xE000" u"data\xE000", name);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::unique_ptr<DBFileRefCatalog> mCatalog;
};

TEST_F(DBFileReferenceTest, PathListsKindsAndLookups) {
  EXPECT_EQ(mCatalog->Find(u"none"), nullptr) << "an empty catalog finds nothing";
  EXPECT_EQ(mCatalog->MakeFileRefIterator(3), nullptr);

  const UniversalPath hosted(UniversalPath::kType_QNNet, u"\xE000host\xE000", u"Sales.qnr12");
  const HBKey<32> first = Make(u"Sales", {hosted, Local(u"Sales.qnr12")});
  const HBKey<32> second = Make(u"Orders", {Local(u"Orders.qnr12")});

  DBFileReference ref(mCatalog.get(), first);
  std::vector<UniversalPath> paths;
  ref.GetUniversalPathList(paths);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_TRUE(paths[0].IsIdentical(hosted));
  EXPECT_TRUE(ref.GetFirstUniversalPath().IsIdentical(hosted));
  EXPECT_TRUE(ref.HasData());
  EXPECT_TRUE(ref.IsQuillonReference());
  EXPECT_FALSE(ref.IsForeignReference());
  EXPECT_FALSE(ref.Set(Local(u"x.qnr12"))) << "not open for editing";

  // The stored list is the path-list stream: a count, then three texts each.
  HBPosition node(mFile);
  HBKey<255> listKey;
  listKey.Concat(KFileReferences, KItems, first);
  listKey.Append(KPathString);
  HBCharIStream in(node, listKey);
  uint32_t count = 0;
  ASSERT_TRUE(in.Get(count));
  EXPECT_EQ(count, 2u);
  unistring type;
  ASSERT_TRUE(in.Get(type));
  EXPECT_EQ(type, u"qnnet");

  std::unique_ptr<DBFileReference> byName(mCatalog->Find(u"Orders"));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->GetKey(), second);
  EXPECT_EQ(std::unique_ptr<DBFileReference>(mCatalog->Find(u"orders")), nullptr)
      << "names match exactly";
  std::unique_ptr<DBFileReference> byPath(mCatalog->Find(Local(u"Sales.qnr12")));
  ASSERT_NE(byPath, nullptr);
  EXPECT_EQ(byPath->GetKey(), first);
  std::unique_ptr<DBFileReference> byList(mCatalog->Find(std::vector<UniversalPath>{Local(u"Orders.qnr12")}));
  ASSERT_NE(byList, nullptr);
  EXPECT_EQ(byList->GetKey(), second);
  EXPECT_EQ(std::unique_ptr<DBFileReference>(mCatalog->Find(std::vector<UniversalPath>{})), nullptr);
  EXPECT_EQ(std::unique_ptr<DBFileReference>(
                mCatalog->Find(std::vector<UniversalPath>{Local(u"Sales.qnr12"), hosted})),
            nullptr)
      << "the same paths in another order";

  // A duplicate name is refused with 12; the member's own name is fine.
  DBFileReference other(mCatalog.get(), second);
  EXPECT_EQ(other.ValidateName(u"Sales").code, 12);
  EXPECT_EQ(other.ValidateName(u"Orders").code, 0);

  // Kinds by the first path, as static tests too.
  struct Case {
    UniversalPath path;
    bool quillon, odbc, cloud;
  } cases[] = {
      {UniversalPath(u"filemac", u"\xE000" u"a\xE000", u"b"), true, false, false},
      {UniversalPath(UniversalPath::kType_Odbc, u"", u"dsn"), false, true, false},
      {UniversalPath(UniversalPath::kType_Senbrook, u"", u"org"), false, false, true},
      {UniversalPath(UniversalPath::kType_OrventCanvas, u"", u"org"), false, false, true},
      {UniversalPath(u"image", u"\xE000" u"a\xE000", u"b"), false, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(other.Open(false).code, 0);
    ASSERT_TRUE(other.Set(c.path));
    EXPECT_EQ(other.IsQuillonReference(), c.quillon) << std::string(c.path.mType.begin(), c.path.mType.end());
    EXPECT_EQ(other.IsOdbcReference(), c.odbc);
    EXPECT_EQ(other.IsSenbrookReference(), c.cloud);
    EXPECT_EQ(other.IsForeignReference(), c.odbc || c.cloud);
    EXPECT_EQ(DBFileReference::IsForeignReference(c.path), c.odbc || c.cloud);
    ASSERT_EQ(other.Abort().code, 0);
  }
}

TEST_F(DBFileReferenceTest, OutsideSourceOptions) {
  DBFileReference ref(mCatalog.get(), Make(u"Warehouse", {}));
  EXPECT_EQ(ref.StoreTokenInformation(u"t").code, 3) << "not open for editing";
  EXPECT_FALSE(ref.SetOdbcFilterProperties(u"c", u"s", u"t", true, false, false, false));

  ASSERT_EQ(ref.Open(false).code, 0);
  ASSERT_TRUE(ref.SetDsn(u"WarehouseDSN"));
  EXPECT_EQ(ref.GetDsn(), u"WarehouseDSN");
  EXPECT_TRUE(ref.IsOdbcReference());
  EXPECT_EQ(ref.GetSenbrookOrgID(), u"") << "not a cloud reference";
  ASSERT_TRUE(ref.SetOdbcFilterProperties(u"cat", u"sch", u"tab", true, false, true, false));
  EXPECT_EQ(ref.GetOptions(), 0x2 | 0x8);
  ASSERT_TRUE(ref.SetOdbcFilterProperties(u"cat", u"sch", u"", false, true, false, true));
  EXPECT_EQ(ref.GetOptions(), 0x4 | 0x10) << "the filter bits are replaced, not added";
  ASSERT_EQ(ref.StoreTokenInformation(u"{\"token\":1}").code, 0);
  ASSERT_EQ(ref.Commit(true, nullptr).code, 0);

  unistring catalog, schema, table;
  bool o1, o2, o3, o4;
  ref.GetOdbcFilterProperties(catalog, schema, table, o1, o2, o3, o4);
  EXPECT_EQ(catalog, u"cat");
  EXPECT_EQ(schema, u"sch");
  EXPECT_EQ(table, u"");
  EXPECT_EQ(std::vector<bool>({o1, o2, o3, o4}), std::vector<bool>({false, true, false, true}));
  EXPECT_EQ(ref.GetTokenInformation(), u"{\"token\":1}");

  ASSERT_EQ(ref.Open(false).code, 0);
  ASSERT_TRUE(ref.SetSenbrookOrgID(u"org-42"));
  EXPECT_EQ(ref.GetSenbrookOrgID(), u"org-42");
  EXPECT_EQ(ref.GetFirstUniversalPath().mType, u"OrventCanvas");
  EXPECT_TRUE(ref.IsSenbrookReference());
  ASSERT_EQ(ref.Commit(true, nullptr).code, 0);
}

TEST_F(DBFileReferenceTest, RecoveryKeepsTheValidPathsOfADamagedList) {
  const HBKey<32> key = Make(u"Damaged", {});
  DBFileReference ref(mCatalog.get(), key);
  ASSERT_EQ(ref.Open(false).code, 0);
  {
    // Three paths announced; the second is invalid (no folder, no name).
    HBPosition pos;
    ASSERT_TRUE(ref.SetupNodePos(pos, ref.GetDataPosKey()));
    pos.Delete(KPathString);
    {
      HBCharOStream out(pos, KPathString);
      out.Put(uint32_t(3));
      for (const UniversalPath& p : {Local(u"a.qnr12"), UniversalPath(u"fileunix", u"", u""),
                                     Local(u"c.qnr12")}) {
        out.Put(p.mType);
        out.Put(p.mDirectory);
        out.Put(p.mName);
      }
    }
    pos.Disassociate();
    ref.Release();
  }
  RecoverInfo info(nullptr);
  Task task(0, 0, 0, 0, nullptr);
  EXPECT_TRUE(ref.DoRecover(task, info));
  EXPECT_EQ(info.GetRepairedCount(), 1u);
  std::vector<UniversalPath> paths;
  ref.GetUniversalPathList(paths);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].mName, u"a.qnr12");
  EXPECT_EQ(paths[1].mName, u"c.qnr12");
  ASSERT_EQ(ref.Commit(true, nullptr).code, 0);

  // A sound list is left as it is.
  ASSERT_EQ(ref.Open(false).code, 0);
  RecoverInfo again(nullptr);
  EXPECT_FALSE(ref.DoRecover(task, again));
  EXPECT_EQ(again.GetRepairedCount(), 0u);
  ASSERT_EQ(ref.Abort().code, 0);
}

std::string DBFileReferenceTestReadStream(HBPosition& pos, const HBAbstractKey& key) {
  HBCharIStream in(pos, key);
  if (in.Buffer().GetKind() == 0) return "<none>";
  return std::string((std::istreambuf_iterator<char>(&in.Buffer())), std::istreambuf_iterator<char>());
}

void DBFileReferenceTestWriteStream(HBPosition& pos, const HBAbstractKey& key, const std::string& bytes) {
  HBCharOStream out(pos, key);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST_F(DBFileReferenceTest, CodedStreamsMatchOpenSSLAndUndoThemselves) {
  HBFile& file = *mFile;
  HBPosition clear(&file, HBKey<2>(0x50));
  HBPosition coded(&file, HBKey<2>(0x51));
  HBPosition back(&file, HBKey<2>(0x52));

  // 600 bytes: the 256-byte keystream repeats.
  std::string formula;
  for (int i = 0; i < 600; ++i) formula.push_back(char('A' + i % 26));
  const std::string polish = "\x01\x02\x03";
  HBKey<255> userFormula, userPolish, passwordFormula;
  userFormula.Concat(KUserNameCalc, KFormula);
  userPolish.Concat(KUserNameCalc, KPolish);
  passwordFormula.Concat(KPasswordCalc, KFormula);
  HBKey<255> userOther;
  userOther.Concat(KUserNameCalc, HBKey<2>(0x07));
  clear.Put(userOther, "v", 1);
  DBFileReferenceTestWriteStream(clear, userFormula, formula);
  DBFileReferenceTestWriteStream(clear, userPolish, polish);

  const uint32_t stamp = 0x0A0B0C0D;
  CopyCodedCalcs(clear, coded, stamp);

  // The keystream, derived independently.
  const CryptoSettings& settings = CryptoSettings::Current();
  uint8_t password[8];
  std::copy(settings.fileRefStreamPassword.begin(), settings.fileRefStreamPassword.end(), password);
  password[4] = 0x0A, password[5] = 0x0B, password[6] = 0x0C, password[7] = 0x0D;
  std::array<uint8_t, 8> salt = settings.fileRefStreamSalt;
  const uint32_t keySize = userFormula.GetSize();
  ASSERT_LE(keySize, 8u);
  std::copy(userFormula.GetBytes(), userFormula.GetBytes() + keySize, salt.end() - keySize);
  uint8_t keystream[256];
  ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password), 8, salt.data(), 8, 1,
                                   256, keystream),
            1);
  const std::string obscured = DBFileReferenceTestReadStream(coded, userFormula);
  ASSERT_EQ(obscured.size(), formula.size());
  size_t differing = 0;
  for (size_t i = 0; i < formula.size(); ++i) {
    if (uint8_t(obscured[i]) != (uint8_t(formula[i]) ^ keystream[i % 256])) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_NE(DBFileReferenceTestReadStream(coded, userPolish), polish);
  EXPECT_EQ(DBFileReferenceTestReadStream(coded, passwordFormula), "<none>")
      << "a missing stream stays missing";
  char value = 0;
  uint32_t size = 0;
  ASSERT_EQ(coded.Get(userOther, &value, size, 1), HBPosition::kDataEntry);
  EXPECT_EQ(value, 'v') << "the rest of the calculation is copied as it is";

  // The same routine clears; another file's stamp does not.
  CopyCodedCalcs(coded, back, stamp);
  EXPECT_EQ(DBFileReferenceTestReadStream(back, userFormula), formula);
  EXPECT_EQ(DBFileReferenceTestReadStream(back, userPolish), polish);
  HBPosition wrong(&file, HBKey<2>(0x53));
  CopyCodedCalcs(coded, wrong, stamp + 1);
  EXPECT_NE(DBFileReferenceTestReadStream(wrong, userFormula), formula);
}

}  // namespace
}  // namespace DBFileReference_test
}  // namespace Velmar
