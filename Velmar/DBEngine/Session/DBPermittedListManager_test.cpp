// The permitted-host list: entries, messages, and the certificate check
// that lets a remembered failure through only for the pinned certificate.
#include "Velmar/DBEngine/Session/DBPermittedListManager.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <string>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/URL/ORBConfig.h"
#include "Velmar/Support/Utilities/Certificate.h"
#include "platform/Keychain/Keychain.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace DBPermittedListManager_test {
namespace {

Certificate MakeCertificate(const char* commonName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  Certificate out;
  out.Init(cert);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

class KeychainScope {
 public:
  KeychainScope() { Platform::IKeychain::SetShared(&mKeychain); }
  ~KeychainScope() { Platform::IKeychain::SetShared(nullptr); }
  Platform::FakeKeychain mKeychain;
};

TEST(DBPermittedListManagerTest, EntriesAreFoundByLowercasedHostAndListed) {
  KeychainScope keychain;
  testing::TempFolder folder;
  DBPermittedListManager manager(folder.File("permittedlist.txt"));
  DBPermittedListManager other(folder.File("permittedlist.txt"));
  EXPECT_TRUE(manager.SetValue("host.example", "8552"));
  EXPECT_TRUE(manager.SetValue("10.0.0.1:5003", "not a number"));
  std::string value;
  EXPECT_TRUE(other.GetValue("HOST.Example", value)) << "another manager sees the change";
  EXPECT_EQ(value, "8552");
  const auto entries = other.GetDecryptedMap();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(DBPermittedListManager::GetErrorMessageResource(entries.at("10.0.0.1:5003")),
            std::make_pair(161u, 2u));
  EXPECT_TRUE(other.DeleteKey("HOST.EXAMPLE"));
  EXPECT_TRUE(manager.DeleteKey("10.0.0.1:5003"));
  EXPECT_TRUE(other.GetDecryptedMap().empty());
}

TEST(DBPermittedListManagerTest, MessagesFollowTheLeadingErrorNumber) {
  struct Case {
    std::string value;
    uint32_t group, id;
  };
  const Case cases[] = {
      {"1503", 129, 1314},  {"8552", 129, 1632},   {"20630", 161, 1},     {"20631", 161, 3},
      {"20633", 161, 0},    {"20648:ab01", 161, 18}, {"20649", 161, 2},   {"", 161, 2},
      {"x1503", 161, 2},    {"99999999999999", 161, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DBPermittedListManager::GetErrorMessageResource(c.value),
              std::make_pair(c.group, c.id))
        << c.value;
  }
}

// The certificate callback over the process's list, for one host; the
// list file and the thread's TLS state are put back afterwards.
class PermittedCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mOldHost = SSLThreadStorage::Current().mHostAddress;
    mOldResult = SSLThreadStorage::Current().mVerifyResult;
    SSLThreadStorage::Current().mHostAddress = "Host.Example:5003";
    SSLThreadStorage::Current().mVerifyResult = 0;
    mManager = DBPermittedListManager::TheManager();
    ASSERT_NE(mManager, nullptr);
    mManager->DeleteKey("host.example:5003");
  }
  void TearDown() override {
    mManager->DeleteKey("host.example:5003");
    if (mManager->GetDecryptedMap().empty()) {
      std::error_code ignored;
      std::filesystem::remove(DBPermittedListManager::GetDefaultPath(), ignored);
    }
    SSLThreadStorage::Current().mHostAddress = mOldHost;
    SSLThreadStorage::Current().mVerifyResult = mOldResult;
  }
  KeychainScope mKeychain;
  DBPermittedListManager* mManager = nullptr;
  std::string mOldHost;
  int32_t mOldResult = 0;
};

TEST_F(PermittedCheckTest, AnAcceptedFailurePassesOnlyForThePinnedCertificate) {
  const Certificate accepted = MakeCertificate("host.example");
  const Certificate impostor = MakeCertificate("host.example");
  ASSERT_NE(accepted, impostor);
  SSLThreadStorage& tls = SSLThreadStorage::Current();

  EXPECT_FALSE(DBSession::CertificateVerificationCallback(accepted, 20648, nullptr));
  EXPECT_EQ(tls.mVerifyResult, 20648) << "the refused failure is recorded";
  tls.mVerifyResult = 8550;
  EXPECT_FALSE(DBSession::CertificateVerificationCallback(accepted, 20630, nullptr));
  EXPECT_EQ(tls.mVerifyResult, 8550) << "8550 is kept";
  tls.mVerifyResult = 0;

  ASSERT_TRUE(mManager->SetValue("HOST.EXAMPLE:5003",
                                 DBPermittedListManager::MakeEntryValue(20648, accepted)));
  EXPECT_TRUE(DBSession::CertificateVerificationCallback(accepted, 20648, nullptr));
  EXPECT_EQ(tls.mVerifyResult, 0);
  EXPECT_FALSE(DBSession::CheckPermittedList(impostor, 20648)) << "another certificate";
  EXPECT_FALSE(DBSession::CheckPermittedList(accepted, 20630)) << "another failure";
  EXPECT_FALSE(DBSession::CheckPermittedList(Certificate(), 20648));
  EXPECT_TRUE(DBSession::CheckPermittedListForHost(u"host.example:5003", 20648));

  // An entry without a fingerprint asks again.
  ASSERT_TRUE(mManager->SetValue("host.example:5003", "20648"));
  EXPECT_FALSE(DBSession::CheckPermittedList(accepted, 20648));
  EXPECT_TRUE(DBSession::CheckPermittedListForHost(u"HOST.example:5003", 20648));
  EXPECT_FALSE(DBSession::CheckPermittedListForHost(u"host.example:5003", 20630));

  // A certificate that verifies ends the exception.
  EXPECT_TRUE(DBSession::CertificateVerificationCallback(accepted, 0, nullptr));
  std::string value;
  EXPECT_FALSE(mManager->GetValue("host.example:5003", value));
}

}  // namespace
}  // namespace DBPermittedListManager_test
}  // namespace Velmar
