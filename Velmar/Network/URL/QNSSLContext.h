// Velmar::QNSSLContext and Velmar::QNSHttpContext: the process's TLS
// contexts, one for the remote-call channel and one for HTTP transports;
// Velmar::OpenSSL: where the OpenSSL installation keeps its files.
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

namespace Velmar {

class OpenSSL {
 public:
  // The folder of the OpenSSL installation ("OPENSSLDIR"), whose default
  // certificate bundle seeds the certificate store.
  static unistring GetDefaultOpenSSLInstalledFileImage();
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

 private:
  friend class QNSHttpContext;
  QNSSLContext() = default;
  void Set(const std::string& rootCAFile, const std::string& certFile,
           const std::string& keyPassword);
  std::string GetCAFileName() const;

  mutable std::mutex mLock;
  std::string mCAFile;
  std::shared_ptr<void> mNative;
  bool mClientCertificate = false;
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
  // The proxy URL of the last SetContext; empty for none.
  std::string GetProxyURL() const;

 private:
  QNSHttpContext() = default;
  QNSSLContext mTLS;
  mutable std::mutex mProxyLock;
  std::string mProxyURL;
};

}  // namespace Velmar
