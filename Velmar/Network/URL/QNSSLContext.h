// Velmar::QNSSLContext and Velmar::QNSHttpContext: the process's TLS
// contexts, one for the remote-call channel and one for HTTP transports;
// Velmar::OpenSSL: where the OpenSSL installation keeps its files, the
// client cipher list, and the callbacks through which every outbound TLS
// connection of the engine verifies its server.
//
// Verification runs on the thread that performs the handshake: the
// requester stores the host it contacts ("host" or "host:port") in that
// thread's SSLThreadStorage first, and reads the captured server
// certificate and the verification result (an engine error code, 0 when
// verified) back from the same storage afterwards.
//
// Each context is a process-wide instance made by its first SetContext:
// the certificate-authority file the peers are verified against, the
// process's own certificate file (certificate chain and private key, the
// key perhaps protected by a password) and, for HTTP, a proxy URL.  A
// later SetContext replaces the files of the same instance.  A context is
// usable as soon as it has its certificate-authority file; a certificate
// file that is empty or unreadable leaves the context without a client
// certificate, which peers may refuse, but does not make SetContext fail.
//
// Thread-safety: every member may be called from any thread; the native
// context is replaced under the instance's lock and handed out as a shared
// reference so that a connection keeps the one it started with.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Velmar/Support/Core/unistring.h"

// OpenSSL's handshake and store types, kept out of this header.
struct ssl_st;
struct x509_store_ctx_st;

namespace Velmar {

class Certificate;

class OpenSSL {
 public:
  // The folder of the OpenSSL installation ("OPENSSLDIR"), whose default
  // certificate bundle seeds the certificate store.
  static unistring GetDefaultOpenSSLInstalledFileImage();

  // The cipher list of the engine's TLS servers, and of its clients (the
  // same text).
  static const char* const kDefaultServerCiphers;
  static const char* const kDefaultClientCiphers;

  // The engine's code for an OpenSSL verification error: 18 and 19 (self-
  // signed) 20631, 10 (expired) 20630, 0 stays 0, any other 20632.
  static int ConvertCertError(int x509Error);

  // The whole-chain verification of the engine's TLS contexts (for
  // SSL_CTX_set_cert_verify_callback): OpenSSL's chain verification, then
  // the engine's rules (the maker's legacy certificate chains, expiry, the
  // host name of the calling thread's SSLThreadStorage).  Records the
  // server's certificate and the resulting code in that storage; answers 1
  // to accept, 0 to refuse.  A certificate that fails any rule is refused.
  static int CertVerifyCallback(x509_store_ctx_st* storeContext, void* arg);
  // The rules part of CertVerifyCallback; `chainVerified` tells whether
  // OpenSSL's chain verification succeeded.
  static int VerifyCert(x509_store_ctx_st* storeContext, bool chainVerified);

  // TLS info callback: at the start of a handshake, names the host of the
  // calling thread's SSLThreadStorage (without port) as the server name.
  static void SSL_info_callback(const ssl_st* ssl, int where, int ret);

  // The first certificate of a PEM file; null when the file cannot be read
  // or holds none.
  static std::shared_ptr<Certificate> LoadCertFromPEMFile(const unistring& path);
};

class QNSSLContext {
 public:
  // The certificate-authority file of the context; empty until a context
  // was set.
  static unistring GetCAFile();
  // The instance; null until SetContext made it, unless `create`.
  static QNSSLContext* GetInstance(bool create);
  // Sets the instance's files and makes its native context; returns the
  // instance.  `keyPassword` is held only while the key is read.
  static QNSSLContext* SetContext(const std::string& rootCAFile, const std::string& certFile,
                                  const std::string& keyPassword);

  // The native context (an OpenSSL SSL_CTX, shared), or null when none
  // could be made.
  std::shared_ptr<void> GetNativeContext() const;
  // Whether the process's own certificate and key were loaded.
  bool HasClientCertificate() const;
  // The file of the process's own certificate and key (as given to
  // SetContext); empty when it was not loaded.
  std::string GetKeyFile() const;
  // The per-certificate verify callback (OpenSSL's SSL_CTX_set_verify
  // form) installed on the native context, now and on later SetContext
  // calls; null for OpenSSL's default.
  using VerifyCallback = int (*)(int preverified, x509_store_ctx_st* storeContext);
  void SetVerifyCallback(VerifyCallback callback);
  VerifyCallback GetVerifyCallback() const;

 private:
  friend class QNSHttpContext;
  QNSSLContext() = default;
  void Set(const std::string& rootCAFile, const std::string& certFile,
           const std::string& keyPassword);
  std::string GetCAFileName() const;

  mutable std::mutex mLock;
  std::string mCAFile;
  std::string mKeyFile;
  std::shared_ptr<void> mNative;
  bool mClientCertificate = false;
  VerifyCallback mVerifyCallback = nullptr;
};

class QNSHttpContext {
 public:
  static unistring GetCAFile();
  static QNSHttpContext* GetInstance(bool create);
  // As QNSSLContext::SetContext, with the proxy URL of HTTP transports
  // (none: `proxyURL` null).
  static QNSHttpContext* SetContext(const std::string& rootCAFile, const std::string& certFile,
                                    const std::string& keyPassword, const std::string* proxyURL);

  std::shared_ptr<void> GetNativeContext() const { return mTLS.GetNativeContext(); }
  bool HasClientCertificate() const { return mTLS.HasClientCertificate(); }
  std::string GetKeyFile() const { return mTLS.GetKeyFile(); }
  void SetVerifyCallback(QNSSLContext::VerifyCallback callback) {
    mTLS.SetVerifyCallback(callback);
  }
  // The proxy URL of the last SetContext; empty for none.
  std::string GetProxyURL() const;

 private:
  QNSHttpContext() = default;
  QNSSLContext mTLS;
  mutable std::mutex mProxyLock;
  std::string mProxyURL;
};

}  // namespace Velmar
