// File access protection: the token's hex form, the authorisation hash
// against an independent HMAC, the pair of records that authorises one file
// to open another and what forging any part of it does, and the digests
// that detect edits made outside the engine.
#include "Velmar/DBEngine/Session/DBAuthFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBAuthFile_test {
namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// One database file with its file user (no privilege set: global access).
struct AuthTestFile {
  AuthTestFile(DBSession& session, const std::string& path, uint32_t stamp) {
    mFile = new DBFile(testing::PathOf(path), &session);
    EXPECT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mFile->mModifiedStamp = stamp;
    mTemp = new HBFile();
    EXPECT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = std::make_unique<DBFileUser>(&session, mFile, mTemp);
  }
  DBAuthFileCatalog& Catalog() { return *mUser->GetAuthFileCatalog(); }
  // Puts bytes under a full key path of the database file, behind the
  // catalogs' back.
  // The file user's temporary file gets the same bytes where it holds a
  // downloaded copy of the node.
  void WriteBehind(const HBAbstractKey& path, const HBAbstractKey& leaf, const void* bytes,
                   uint32_t size) {
    for (HBFile* file : {static_cast<HBFile*>(mFile), mTemp}) {
      HBPosition node;
      node.SetAnchorToRoot(file);
      bool found = true;
      for (uint32_t i = 1; found && i <= path.SubKeyCount(); ++i) {
        HBKey<255> sub;
        path.Extract(sub, int32_t(i));
        HBPosition next;
        if (file == mFile) {
          next.SetAnchor(node, sub);
        } else {
          found = next.GetAnchor(node, sub);
        }
        if (found) node = next;
        next.Disassociate();
      }
      if (found) node.Put(leaf, bytes, size);
      node.Disassociate();
    }
    mUser->NotifyCatalogChange(KAuthFiles, false, false);
  }
  DBFile* mFile = nullptr;
  HBFile* mTemp = nullptr;
  std::unique_ptr<DBFileUser> mUser;
};

class AuthFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    MakeFiles("");
  }
  // A fresh pair of files in the folder `sub` (made when missing).
  void MakeFiles(const std::string& sub) {
    mB.reset();
    mA.reset();
    const std::string folder = sub.empty() ? mFolder.Path() : mFolder.File(sub);
    std::filesystem::create_directories(folder);
    mA = std::make_unique<AuthTestFile>(mSession, folder + "/Invoices.qnr12", 0x11223344);
    mB = std::make_unique<AuthTestFile>(mSession, folder + "/Portal.qnr12", 0x55667788);
    for (AuthTestFile* f : {mA.get(), mB.get()}) {
      ASSERT_EQ(f->Catalog().Create().code, 0);
      ASSERT_EQ(f->Catalog().Commit(true, nullptr).code, 0);
    }
  }
  void TearDown() override {
    mB.reset();
    mA.reset();
  }

  // The stored key path of a record of `file`.
  static HBKey<255> RecordPath(const HBAbstractKey& key) {
    HBKey<255> path;
    path.Concat(KAuthFiles, KItems, key);
    return path;
  }
  static HBSerialKey<5> FirstKeyOfType(AuthTestFile& file, DBAuthFile::AuthType type,
                                       const UUniqueID& other) {
    std::unique_ptr<DBAuthFile> record(file.Catalog().Find(other, type));
    EXPECT_NE(record, nullptr);
    return record ? HBSerialKey<5>(record->GetKey()) : HBSerialKey<5>(0);
  }

  testing::FakeCoreClock mClock;
  testing::TempFolder mFolder;
  DBEngineController mController;
  DBSession mSession;
  std::unique_ptr<AuthTestFile> mA;
  std::unique_ptr<AuthTestFile> mB;
};

TEST(AuthFileTokenTest, HexFormRoundTripsAndRefusesOtherLengths) {
  DBAuthFileToken token;
  for (uint32_t i = 0; i < DBAuthFileToken::kSize; ++i) token.mBytes[i] = uint8_t(i * 7 + 1);
  unistring hex;
  token.ConvertToHex(hex, false);
  ASSERT_EQ(hex.size(), 128u);
  EXPECT_EQ(hex.substr(0, 6), u"01080F") << "upper case, two digits per byte";
  DBAuthFileToken back;
  ASSERT_TRUE(back.SetFromHex(hex));
  EXPECT_EQ(std::memcmp(back.mBytes, token.mBytes, 64), 0);

  DBAuthFileToken kept;
  kept.mBytes[0] = 0x5A;
  const unistring bads[] = {unistring(hex.substr(0, 127)), unistring(hex + u"0"),
                            unistring(128, u'G')};
  for (const unistring& bad : bads) {
    EXPECT_FALSE(kept.SetFromHex(bad));
    EXPECT_EQ(kept.mBytes[0], 0x5A) << "unchanged";
  }

  DBAuthFileToken a, b;
  ASSERT_TRUE(a.Generate());
  ASSERT_TRUE(b.Generate());
  EXPECT_NE(std::memcmp(a.mBytes, b.mBytes, 64), 0);
}

TEST_F(AuthFileTest, HashMatchesAnIndependentHmac) {
  // Known answers from Python's hmac with the built-in key.
  UUniqueID idB, idA;
  for (int i = 0; i < 16; ++i) {
    idB.mBytes[i] = uint8_t(i + 1);
    idA.mBytes[i] = uint8_t(0xA0 + i);
  }
  DBAuthFileToken token;
  for (int i = 0; i < 64; ++i) token.mBytes[i] = uint8_t(i);
  DBAuthFileCatalog& catalog = mA->Catalog();
  ASSERT_EQ(catalog.Open(false).code, 0);
  catalog.SetUUID(idA);
  SHA256 hash;
  catalog.ComputeHash(idB, 0x01020304, token, hash);
  EXPECT_EQ(Hex(hash.mBytes, 32),
            "BC44F52558E34C53B3377C1BD833A661B2214090A9CCDFD63555C52CC259D41A");
  ASSERT_EQ(catalog.Abort().code, 0);

  // A catalog without an identifier hashes sixteen zero bytes in its place.
  DBFileUser bare(&mSession, nullptr, nullptr);
  DBAuthFileCatalog none(&bare);
  none.ComputeHash(idB, 0x01020304, token, hash);
  EXPECT_EQ(Hex(hash.mBytes, 32),
            "F93DF6D7C4617BA1D81DE7891309BBA14494CAD5155AB6F89D259A990B910F04");
}

TEST_F(AuthFileTest, NewCatalogRequiresAuthorisationAndCarriesAnIdentifierAndDigest) {
  DBAuthFileCatalog& catalog = mA->Catalog();
  UUniqueID id;
  ASSERT_TRUE(catalog.GetUUID(id));
  EXPECT_TRUE(catalog.GetRequiresAuthorization());
  CRC stored, computed;
  ASSERT_EQ(catalog.GetCatalogCRC(stored).code, 0);
  // MD5 over the stamp, the identifier and the flag, made here by hand.
  uint8_t input[24] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(input + 4, id.mBytes, 16);
  input[23] = 1;
  uint8_t md5[16];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(input, sizeof input, md5, &size, EVP_md5(), nullptr), 1);
  EXPECT_EQ(Hex(stored.mBytes, 16), Hex(md5, 16));
  catalog.ComputeCRC(computed);
  EXPECT_EQ(Hex(computed.mBytes, 16), Hex(md5, 16));
  EXPECT_FALSE(catalog.HasBeenTampered());
  EXPECT_EQ(catalog.Find(id, DBAuthFile::kHash), nullptr) << "empty catalog";
}

TEST_F(AuthFileTest, AuthorisedFileVerifiesAndEveryForgeryIsRefused) {
  enum Forgery { kNone, kHashByte, kTokenByte, kProtectedId, kOpenerId, kOpenerStamp };
  for (Forgery forgery : {kNone, kHashByte, kTokenByte, kProtectedId, kOpenerId, kOpenerStamp}) {
    SCOPED_TRACE(int(forgery));
    MakeFiles("case" + std::to_string(int(forgery)));
    const unistring who = u"Clerk";
    ASSERT_EQ(DBAuthFileCatalog::AddAuthorization(mB->mUser.get(), mA->mUser.get(), &who, nullptr)
                  .code,
              0);
    ASSERT_EQ(mA->Catalog().VerifyAuthorization(mB->mUser.get()).code, 0);
    EXPECT_FALSE(mA->Catalog().IsOpen());
    EXPECT_FALSE(mB->Catalog().IsOpen());
    EXPECT_NE(mB->Catalog().VerifyAuthorization(mA->mUser.get()).code, 0) << "one direction only";

    UUniqueID idA, idB;
    ASSERT_TRUE(mA->Catalog().GetUUID(idA));
    ASSERT_TRUE(mB->Catalog().GetUUID(idB));
    {
      std::unique_ptr<DBAuthFile> tokenRecord(mB->Catalog().Find(idA, DBAuthFile::kToken));
      ASSERT_NE(tokenRecord, nullptr);
      EXPECT_EQ(tokenRecord->GetAuthUser(), who);
      EXPECT_EQ(tokenRecord->GetFilenames(), u"Invoices");
      std::unique_ptr<DBAuthFile> hashRecord(mA->Catalog().Find(idB, DBAuthFile::kHash));
      ASSERT_NE(hashRecord, nullptr);
      EXPECT_EQ(hashRecord->GetFilenames(), u"Portal");
    }
    switch (forgery) {
      case kNone:
        break;
      case kHashByte: {
        SHA256 hash;
        std::unique_ptr<DBAuthFile> r(mA->Catalog().Find(idB, DBAuthFile::kHash));
        ASSERT_TRUE(r->GetAuthHash(hash));
        hash.mBytes[31] ^= 1;
        mA->WriteBehind(RecordPath(r->GetKey()), HBKey<3>(uint8_t(13)), hash.mBytes, 32);
        break;
      }
      case kTokenByte: {
        DBAuthFileToken token;
        std::unique_ptr<DBAuthFile> r(mB->Catalog().Find(idA, DBAuthFile::kToken));
        ASSERT_TRUE(r->GetAuthToken(token));
        token.mBytes[0] ^= 0x80;
        mB->WriteBehind(RecordPath(r->GetKey()), HBKey<3>(uint8_t(13)), token.mBytes, 64);
        break;
      }
      case kProtectedId:
      case kOpenerId: {
        AuthTestFile& f = forgery == kProtectedId ? *mA : *mB;
        UUniqueID id = forgery == kProtectedId ? idA : idB;
        id.mBytes[5] ^= 0xFF;
        HBKey<255> node;
        node.Concat(KAuthFiles, KIndex);
        f.WriteBehind(node, KName, id.mBytes, 16);
        break;
      }
      case kOpenerStamp:
        mB->mFile->mModifiedStamp ^= 0x100;
        break;
    }
    const Error err = mA->Catalog().VerifyAuthorization(mB->mUser.get());
    if (forgery == kNone) {
      EXPECT_EQ(err.code, 0);
    } else {
      EXPECT_EQ(err.code, 825);
      DBFileError details;
      ASSERT_TRUE(details.Retrieve(err));
      EXPECT_EQ(details.mPath, mB->mFile->GetPath());
      EXPECT_EQ(details.mText, mA->mFile->GetPath().mName);
      if (forgery != kOpenerStamp) {
        EXPECT_TRUE((forgery == kTokenByte || forgery == kOpenerId ? *mB : *mA)
                        .Catalog()
                        .HasBeenTampered())
            << "an edit behind the engine's back";
      }
    }
  }
}

TEST_F(AuthFileTest, FileAuthorisedForItselfHoldsBothRecordsWithItsOwnIdentifier) {
  ASSERT_EQ(DBAuthFileCatalog::AddAuthorization(mA->mUser.get(), mA->mUser.get(), nullptr, nullptr)
                .code,
            0);
  UUniqueID id;
  ASSERT_TRUE(mA->Catalog().GetUUID(id));
  std::unique_ptr<DBAuthFile> hash(mA->Catalog().Find(id, DBAuthFile::kHash));
  std::unique_ptr<DBAuthFile> token(mA->Catalog().Find(id, DBAuthFile::kToken));
  ASSERT_NE(hash, nullptr);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(mA->Catalog().VerifyAuthorization(mA->mUser.get()).code, 0);
  EXPECT_FALSE(mA->Catalog().HasBeenTampered());

  // A type-0 record stores no KType; its digest takes two zero bytes.
  EXPECT_EQ(hash->GetType(), DBAuthFile::kHash);
  uint16_t stored = 0xFFFF;
  EXPECT_FALSE(hash->GetMemberDataSwapped(KType, stored)) << "no value for type 0";
  CRC computed;
  hash->ComputeCRC(computed);
  std::string input = {0x11, 0x22, 0x33, 0x44};
  input.append(reinterpret_cast<const char*>(hash->GetKey().GetBytes()), hash->GetKey().GetSize());
  input.append(2, '\0');
  input.append(reinterpret_cast<const char*>(id.mBytes), 16);
  for (char16_t c : hash->GetFilenames()) {
    input.push_back(char(c >> 8));
    input.push_back(char(c & 0xFF));
  }
  DBDateTimeKey date;
  hash->GetAuthDateKey(date);
  input.append(reinterpret_cast<const char*>(date.GetBytes()), date.GetSize());
  for (char16_t c : hash->GetAuthUser()) {
    input.push_back(char(c >> 8));
    input.push_back(char(c & 0xFF));
  }
  SHA256 secret;
  ASSERT_TRUE(hash->GetAuthHash(secret));
  input.append(reinterpret_cast<const char*>(secret.mBytes), 32);
  uint8_t md5[16];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), md5, &size, EVP_md5(), nullptr), 1);
  EXPECT_EQ(Hex(computed.mBytes, 16), Hex(md5, 16));
}

TEST_F(AuthFileTest, MissingCatalogIsTamperingFromVersionElevenOn) {
  struct Case {
    uint16_t version;
    bool tampered;
  } cases[] = {{10, false}, {11, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    AuthTestFile file(mSession, mFolder.File("Old" + std::to_string(c.version) + ".qnr12"), 1);
    const uint8_t version[2] = {uint8_t(c.version >> 8), uint8_t(c.version)};
    HBKey<255> key;
    key.Concat(KStatus, KVersion);
    HBPosition root(file.mFile);
    root.Put(key, version, 2);
    root.Disassociate();
    EXPECT_EQ(file.Catalog().HasBeenTampered(), c.tampered);
  }
  AuthTestFile unversioned(mSession, mFolder.File("None.qnr12"), 1);
  EXPECT_TRUE(unversioned.Catalog().HasBeenTampered()) << "version unreadable";
}

}  // namespace
}  // namespace DBAuthFile_test
}  // namespace Velmar
