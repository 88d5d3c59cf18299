#include "Velmar/Network/URL/QNSSLContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Velmar/Network/URL/ORBConfig.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/Certificate.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

// Hands the key-file password to OpenSSL while a key is read.
int QNSSLContextPassword(char* buffer, int size, int /*rwflag*/, void* userdata) {
  const std::string* password = static_cast<const std::string*>(userdata);
  if (password == nullptr || size <= 0) return 0;
  const int length = int(std::min<size_t>(password->size(), size_t(size)));
  std::memcpy(buffer, password->data(), size_t(length));
  return length;
}

std::shared_ptr<void> QNSSLContextMake(const std::string& caFile, const std::string& certFile,
                                       const std::string& keyPassword, bool& clientCertificate,
                                       QNSSLContext::VerifyCallback verify) {
  clientCertificate = false;
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify);
  if (!caFile.empty()) (void)SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  if (!certFile.empty()) {
    std::string password = keyPassword;
    SSL_CTX_set_default_passwd_cb(ctx, &QNSSLContextPassword);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, &password);
    clientCertificate = SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) == 1 &&
                        SSL_CTX_use_PrivateKey_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
                        SSL_CTX_check_private_key(ctx) == 1;
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    SSL_CTX_set_default_passwd_cb(ctx, nullptr);
    OPENSSL_cleanse(password.data(), password.size());
    if (!clientCertificate) {
      // A half-loaded certificate must not be offered to peers.
      SSL_CTX_free(ctx);
      ctx = SSL_CTX_new(TLS_method());
      if (ctx == nullptr) return nullptr;
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify);
      if (!caFile.empty()) (void)SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    }
  }
  ERR_clear_error();
  return std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
}

std::mutex gQNSSLContextMutex;
QNSSLContext* gQNSSLContextInstance = nullptr;
QNSHttpContext* gQNSHttpContextInstance = nullptr;

}  // namespace

unistring OpenSSL::GetDefaultOpenSSLInstalledFileImage() {
  const char* area = X509_get_default_cert_area();
  return unistring(std::string(area ? area : ""), Unicode::kEncoding_UTF8);
}

// ---- Verification of servers ---------------------------------------------------------

const char* const OpenSSL::kDefaultServerCiphers =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:"
    "ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:"
    "AES128-SHA256:AES256-SHA256:AES128-SHA:AES256-SHA:AES:!DH:!aNULL:!eNULL:!EXPORT:!DES";
const char* const OpenSSL::kDefaultClientCiphers = OpenSSL::kDefaultServerCiphers;

int OpenSSL::ConvertCertError(int x509Error) {
  switch (x509Error) {
    case 0:
      return 0;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:  // 18
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:    // 19
      return 20631;
    case X509_V_ERR_CERT_HAS_EXPIRED:  // 10
      return 20630;
    default:
      return 20632;
  }
}

int OpenSSL::CertVerifyCallback(x509_store_ctx_st* storeContext, void* /*arg*/) {
  const bool verified = X509_verify_cert(storeContext) == 1;
  return VerifyCert(storeContext, verified);
}

int OpenSSL::VerifyCert(x509_store_ctx_st* storeContext, bool chainVerified) {
  SSLThreadStorage& tls = SSLThreadStorage::Current();
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(storeContext);
  X509* leafX509 = nullptr;
  if (chain != nullptr && sk_X509_num(chain) > 0) {
    leafX509 = sk_X509_value(chain, 0);
  } else {
    // Before a failed chain is built the store context still holds the
    // certificate it was asked about.
    leafX509 = X509_STORE_CTX_get0_cert(storeContext);
  }
  if (leafX509 == nullptr) return 0;
  auto leaf = std::make_shared<Certificate>();
  if (!leaf->Init(leafX509)) return 0;
  const int chainLength = chain ? sk_X509_num(chain) : 1;
  std::shared_ptr<Certificate> last = leaf;
  for (int k = 1; k < chainLength; ++k) {
    auto issuer = std::make_shared<Certificate>();
    if (!issuer->Init(sk_X509_value(chain, k))) break;
    last->SetIssuer(issuer);
    last = issuer;
  }
  tls.mHostCertificate = leaf;

  int code = 0;
  if (!chainVerified) {
    const int x509Error = X509_STORE_CTX_get_error(storeContext);
    code = ConvertCertError(x509Error == 0 ? X509_V_ERR_APPLICATION_VERIFICATION : x509Error);
    if (HBLogOn(61)) {
      HBLog(61, "OpenSSL::VerifyCert() server certificate verification error " +
                    std::to_string(code) + ", X509: " +
                    X509_verify_cert_error_string(x509Error));
    }
  } else if (last->isQN11Certificate() && chainLength != 2) {
    // A chain ending in the maker's legacy authority is accepted only as
    // the two-certificate chain that authority issued.
    if (HBLogOn(61)) {
      HBLog(61,
            "OpenSSL::VerifyCert() server certificate verification error: found faked qn11 "
            "certifcate chain or default QN certificate.");
    }
    X509_STORE_CTX_set_error(storeContext, X509_V_ERR_APPLICATION_VERIFICATION);
    tls.mVerifyResult = 20632;
    return 0;
  }
  if (leaf->IsExpired()) code = 20630;
  std::string host = tls.GetHostAddress();
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    host = close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
  } else {
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
  }
  if (!host.empty() && !leaf->VerifyHostName(unistring(host, Unicode::kEncoding_UTF8))) {
    code = 1636;
  }
  const bool accept = chainVerified && code == 0;
  if (!accept && code != 0 && HBLogOn(61)) {
    HBLog(61, "OpenSSL::VerifyCert() server certificate verification failure, returning: 0, "
              "had err: " + std::to_string(code));
  }
  tls.mVerifyResult = code;
  if (!accept && chainVerified) X509_STORE_CTX_set_error(storeContext, X509_V_ERR_APPLICATION_VERIFICATION);
  return accept ? 1 : 0;
}

void OpenSSL::SSL_info_callback(const ssl_st* ssl, int where, int /*ret*/) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0 || ssl == nullptr) return;
  std::string host = SSLThreadStorage::Current().GetHostAddress();
  const size_t colon = host.find(':');
  if (colon != std::string::npos) host.resize(colon);
  // Only clients name a server; a server's handshake has nothing to set.
  if (host.empty() || SSL_is_server(const_cast<SSL*>(ssl))) return;
  (void)SSL_set_tlsext_host_name(const_cast<SSL*>(ssl), host.c_str());
}

std::shared_ptr<Certificate> OpenSSL::LoadCertFromPEMFile(const unistring& path) {
  std::string file;
  if (!path.ConvertToStdString(file, Unicode::kEncoding_UTF8) || file.empty()) {
    return nullptr;
  }
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return nullptr;
  X509* x509 = PEM_read_X509_AUX(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ERR_clear_error();
  if (x509 == nullptr) return nullptr;
  auto certificate = std::make_shared<Certificate>();
  const bool ok = certificate->Init(x509);
  X509_free(x509);
  return ok ? certificate : nullptr;
}

// ---- QNSSLContext ------------------------------------------------------------------

void QNSSLContext::Set(const std::string& rootCAFile, const std::string& certFile,
                       const std::string& keyPassword) {
  bool client = false;
  std::shared_ptr<void> native =
      QNSSLContextMake(rootCAFile, certFile, keyPassword, client, GetVerifyCallback());
  std::lock_guard<std::mutex> hold(mLock);
  mCAFile = rootCAFile;
  mKeyFile = client ? certFile : std::string();
  mNative = std::move(native);
  mClientCertificate = client;
}

std::string QNSSLContext::GetKeyFile() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mKeyFile;
}

void QNSSLContext::SetVerifyCallback(VerifyCallback callback) {
  std::lock_guard<std::mutex> hold(mLock);
  mVerifyCallback = callback;
  if (mNative) SSL_CTX_set_verify(static_cast<SSL_CTX*>(mNative.get()), SSL_VERIFY_PEER, callback);
}

QNSSLContext::VerifyCallback QNSSLContext::GetVerifyCallback() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mVerifyCallback;
}

std::string QNSSLContext::GetCAFileName() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mCAFile;
}

std::shared_ptr<void> QNSSLContext::GetNativeContext() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mNative;
}

bool QNSSLContext::HasClientCertificate() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mClientCertificate;
}

unistring QNSSLContext::GetCAFile() {
  QNSSLContext* instance = GetInstance(false);
  return instance ? unistring(instance->GetCAFileName(), Unicode::kEncoding_UTF8) : unistring();
}

QNSSLContext* QNSSLContext::GetInstance(bool create) {
  std::lock_guard<std::mutex> hold(gQNSSLContextMutex);
  if (gQNSSLContextInstance == nullptr && create) gQNSSLContextInstance = new QNSSLContext();
  return gQNSSLContextInstance;
}

QNSSLContext* QNSSLContext::SetContext(const std::string& rootCAFile, const std::string& certFile,
                                       const std::string& keyPassword) {
  QNSSLContext* instance = GetInstance(true);
  instance->Set(rootCAFile, certFile, keyPassword);
  return instance;
}

// ---- QNSHttpContext ----------------------------------------------------------------

unistring QNSHttpContext::GetCAFile() {
  QNSHttpContext* instance = GetInstance(false);
  return instance ? unistring(instance->mTLS.GetCAFileName(), Unicode::kEncoding_UTF8)
                  : unistring();
}

QNSHttpContext* QNSHttpContext::GetInstance(bool create) {
  std::lock_guard<std::mutex> hold(gQNSSLContextMutex);
  if (gQNSHttpContextInstance == nullptr && create) gQNSHttpContextInstance = new QNSHttpContext();
  return gQNSHttpContextInstance;
}

QNSHttpContext* QNSHttpContext::SetContext(const std::string& rootCAFile,
                                           const std::string& certFile,
                                           const std::string& keyPassword,
                                           const std::string* proxyURL) {
  QNSHttpContext* instance = GetInstance(true);
  instance->mTLS.Set(rootCAFile, certFile, keyPassword);
  std::lock_guard<std::mutex> hold(instance->mProxyLock);
  instance->mProxyURL = proxyURL ? *proxyURL : std::string();
  return instance;
}

std::string QNSHttpContext::GetProxyURL() const {
  std::lock_guard<std::mutex> hold(mProxyLock);
  return mProxyURL;
}

}  // namespace Velmar
