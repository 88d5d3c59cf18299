#include "Velmar/Network/URL/QNSSLContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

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
                                       const std::string& keyPassword, bool& clientCertificate) {
  clientCertificate = false;
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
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
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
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

// ---- QNSSLContext ------------------------------------------------------------------

void QNSSLContext::Set(const std::string& rootCAFile, const std::string& certFile,
                       const std::string& keyPassword) {
  bool client = false;
  std::shared_ptr<void> native = QNSSLContextMake(rootCAFile, certFile, keyPassword, client);
  std::lock_guard<std::mutex> hold(mLock);
  mCAFile = rootCAFile;
  mNative = std::move(native);
  mClientCertificate = client;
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
