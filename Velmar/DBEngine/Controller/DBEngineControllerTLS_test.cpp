// The certificate store and the process's TLS contexts: the authority
// bundle rebuilt from the installation's bundle and completed with the
// machine's roots, the once-made contexts, the first proxy URL kept, and
// the own certificate read with its key password.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/Network/URL/QNSSLContext.h"
#include "cloud/Identity/QNCertificateStore.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace DBEngineControllerTLS_test {
namespace {

std::string Block(const std::string& body) {
  return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

unistring U(const std::string& s) { return unistring(s, Unicode::kEncoding_UTF8); }

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : mName(name) {
    const char* old = std::getenv(name);
    mHad = old != nullptr;
    if (mHad) mOld = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (mHad) {
      ::setenv(mName, mOld.c_str(), 1);
    } else {
      ::unsetenv(mName);
    }
  }

 private:
  const char* mName;
  bool mHad = false;
  std::string mOld;
};

TEST(QNCertificateStoreTest, BundleFromTheImageCompletedWithTheMachineRoots) {
  testing::TempFolder folder;
  const std::string image = folder.File("image");
  ASSERT_EQ(::mkdir(image.c_str(), 0700), 0);
  WriteAll(image + "/cert.pem", "# comment\n" + Block("AAA") + "\n" + Block("BBB") + "\n");
  const std::string machine = folder.File("machine.pem");
  WriteAll(machine, Block("BBB") + "\n" + Block("CCC") + "\n");

  QNCertificateStore store(U(folder.File("certs/")), U(image));
  ASSERT_TRUE(store.Init());
  EXPECT_EQ(store.GetRootCAFilePath(), U(folder.File("certs/rootca.pem")));
  ASSERT_TRUE(store.RegenerateDefaultPEMFiles());
  const std::string root = folder.File("certs/rootca.pem");
  EXPECT_EQ(ReadAll(root), Block("AAA") + "\n" + Block("BBB") + "\n");
  EXPECT_EQ(ReadAll(folder.File("certs/security.pem")), "");
  {
    ScopedEnv env(X509_get_default_cert_file_env(), machine);
    ASSERT_TRUE(store.AppendWithMachineRootCA(store.GetRootCAFilePath()));
    ASSERT_TRUE(store.AppendWithMachineRootCA(store.GetRootCAFilePath()));
  }
  EXPECT_EQ(ReadAll(root), Block("AAA") + "\n" + Block("BBB") + "\n" + Block("CCC") + "\n")
      << "only roots the bundle lacks are added, once";

  // Regenerating starts again from the image; the own certificate stays.
  WriteAll(folder.File("certs/security.pem"), "mine");
  ASSERT_TRUE(store.RegenerateDefaultPEMFiles());
  EXPECT_EQ(ReadAll(root), Block("AAA") + "\n" + Block("BBB") + "\n");
  EXPECT_EQ(ReadAll(folder.File("certs/security.pem")), "mine");

  QNCertificateStore noImage(U(folder.File("bare")), U(folder.File("missing")));
  ASSERT_TRUE(noImage.Init());
  ASSERT_TRUE(noImage.RegenerateDefaultPEMFiles()) << "an installation without a bundle";
  EXPECT_EQ(ReadAll(folder.File("bare/rootca.pem")), "");
  EXPECT_FALSE(noImage.AppendWithMachineRootCA(U(folder.File("bare/none.pem"))));

  WriteAll(folder.File("file"), "x");
  EXPECT_FALSE(QNCertificateStore(U(folder.File("file")), U(image)).Init()) << "not a folder";
}

// A self-signed certificate and its key, the key encrypted with
// `password`, in one PEM file.
void WriteOwnCertificate(const std::string& path, const std::string& password) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("corvane"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  PEM_write_X509(out, cert);
  PEM_write_PrivateKey(out, key, EVP_aes_256_cbc(),
                       reinterpret_cast<const unsigned char*>(password.data()),
                       int(password.size()), nullptr, nullptr);
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(DBEngineControllerTLSTest, ContextsAreMadeOnceAndKeepTheFirstProxy) {
  testing::TempFolder folder;
  QNSSLContext* ssl = nullptr;
  const bool firstResult = DBEngineController::SetSSLContext(U(folder.File("ssl")), nullptr, &ssl);
  const unistring caFile = QNSSLContext::GetCAFile();
  ASSERT_FALSE(caFile.empty()) << "the context is set in any case";
  if (firstResult) {
    EXPECT_EQ(ssl, QNSSLContext::GetInstance(false));
    EXPECT_NE(ssl->GetNativeContext(), nullptr);
  }
  QNSSLContext* again = nullptr;
  EXPECT_TRUE(DBEngineController::SetSSLContext(U(folder.File("other")), nullptr, &again));
  EXPECT_EQ(again, QNSSLContext::GetInstance(false)) << "a set context is only handed out";
  EXPECT_EQ(QNSSLContext::GetCAFile(), caFile);

  const std::string first = "http://proxy-one.example:8080";
  const std::string second = "http://proxy-two.example:8080";
  QNSHttpContext* http = nullptr;
  (void)DBEngineController::SetHttpContext(U(folder.File("http")), nullptr, &http, &first);
  (void)DBEngineController::SetHttpContext(U(folder.File("http")), nullptr, &http, &second);
  ASSERT_NE(QNSHttpContext::GetInstance(false), nullptr);
  EXPECT_EQ(QNSHttpContext::GetInstance(false)->GetProxyURL(), first);

  // The own certificate: read with the right key password only.  The
  // context is put back afterwards.
  const std::string own = folder.File("own.pem");
  WriteOwnCertificate(own, "pa55word");
  std::string ca;
  (void)caFile.ConvertToStdString(ca, Unicode::kEncoding_UTF8);
  EXPECT_TRUE(QNSSLContext::SetContext(ca, own, "pa55word")->HasClientCertificate());
  QNSSLContext* wrong = QNSSLContext::SetContext(ca, own, "wrong");
  EXPECT_FALSE(wrong->HasClientCertificate());
  EXPECT_NE(wrong->GetNativeContext(), nullptr) << "still usable without a client certificate";
  (void)QNSSLContext::SetContext(ca, "", "");
}

}  // namespace
}  // namespace DBEngineControllerTLS_test
}  // namespace Velmar
