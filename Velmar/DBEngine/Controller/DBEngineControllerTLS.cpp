// The engine controller's set-up of the process's TLS contexts from the
// certificate store.  Kept apart so that OpenSSL stays out of the
// controller's other code.
#include <mutex>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/Network/URL/QNSSLContext.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "cloud/Identity/QNCertificateStore.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

constexpr unsigned kDBEngineControllerTLSLogBit = 45;

// What one context keeps for the life of the process: the store's file
// paths (set once) and the key-file password (rewritten by each call that
// gives one).
struct DBEngineControllerTLSFiles {
  std::once_flag mPathsOnce;
  std::string mRootCAFile;
  std::string mCertFile;
  std::mutex mPasswordLock;
  std::string mKeyPassword;
};

// Steps 1-4 of both set-ups; `prefix` names the operation in the log.
bool DBEngineControllerBuildStore(const char* prefix, const unistring& directory,
                                  const unistringSecure* keyPassword,
                                  DBEngineControllerTLSFiles& files) {
  UniversalPath ignored;
  std::string dirText;
  (void)directory.ConvertToStdString(dirText, Unicode::kEncoding_UTF8);
  unistring withSlash = directory;
  if (withSlash.empty() || withSlash.back() != u'/') withSlash.push_back(u'/');
  if (CreateOrVerifyDirectoriesForPath(withSlash, true, ignored).code != 0) {
    HBLog(kDBEngineControllerTLSLogBit,
          std::string(prefix) + " failed to verify certificate directory: " + dirText);
  }
  QNCertificateStore store(directory, OpenSSL::GetDefaultOpenSSLInstalledFileImage());
  bool result = false;
  if (!store.Init()) {
    HBLog(kDBEngineControllerTLSLogBit, std::string(prefix) + " cannot init QNCertificateStore.");
  } else if (!store.RegenerateDefaultPEMFiles()) {
    HBLog(kDBEngineControllerTLSLogBit,
          std::string(prefix) + " cannot regenerate default PEM files.");
  } else if (!store.AppendWithMachineRootCA(store.GetRootCAFilePath())) {
    HBLog(kDBEngineControllerTLSLogBit,
          std::string(prefix) + " cannot append Root CA With machine Root CA.");
  } else {
    result = true;
  }
  std::call_once(files.mPathsOnce, [&] {
    (void)store.GetRootCAFilePath().ConvertToStdString(files.mRootCAFile, Unicode::kEncoding_UTF8);
    (void)store.GetSecurityCertFilePath().ConvertToStdString(files.mCertFile,
                                                             Unicode::kEncoding_UTF8);
  });
  if (keyPassword) {
    std::lock_guard<std::mutex> hold(files.mPasswordLock);
    SecureClear(files.mKeyPassword);
    (void)keyPassword->ConvertToStdString(files.mKeyPassword, Unicode::kEncoding_UTF8);
  }
  return result;
}

DBEngineControllerTLSFiles& DBEngineControllerSSLFiles() {
  static DBEngineControllerTLSFiles files;
  return files;
}

DBEngineControllerTLSFiles& DBEngineControllerHttpFiles() {
  static DBEngineControllerTLSFiles files;
  return files;
}

}  // namespace

bool DBEngineController::SetSSLContext(const unistring& certificateDirectory,
                                       const unistringSecure* keyPassword,
                                       QNSSLContext** context) {
  QNSSLContext* instance = nullptr;
  bool result = true;
  if (!QNSSLContext::GetCAFile().empty()) {
    instance = QNSSLContext::GetInstance(false);
  } else {
    DBEngineControllerTLSFiles& files = DBEngineControllerSSLFiles();
    result = DBEngineControllerBuildStore("SetSSLContext()", certificateDirectory, keyPassword,
                                          files);
    std::lock_guard<std::mutex> hold(files.mPasswordLock);
    instance = QNSSLContext::SetContext(files.mRootCAFile, files.mCertFile, files.mKeyPassword);
  }
  if (result && context) *context = instance;
  return result;
}

bool DBEngineController::SetHttpContext(const unistring& certificateDirectory,
                                        const unistringSecure* keyPassword,
                                        QNSHttpContext** context, const std::string* proxyURL) {
  // The first proxy URL given stays for the life of the process.
  static std::mutex sProxyLock;
  static std::string sProxyURL;
  {
    std::lock_guard<std::mutex> hold(sProxyLock);
    if (sProxyURL.empty() && proxyURL && !proxyURL->empty()) sProxyURL = *proxyURL;
  }
  QNSHttpContext* instance = nullptr;
  bool result = true;
  if (!QNSHttpContext::GetCAFile().empty()) {
    instance = QNSHttpContext::GetInstance(false);
  } else {
    DBEngineControllerTLSFiles& files = DBEngineControllerHttpFiles();
    result = DBEngineControllerBuildStore("SetHttpContext()", certificateDirectory, keyPassword,
                                          files);
    std::string proxy;
    {
      std::lock_guard<std::mutex> hold(sProxyLock);
      proxy = sProxyURL;
    }
    std::lock_guard<std::mutex> hold(files.mPasswordLock);
    instance = QNSHttpContext::SetContext(files.mRootCAFile, files.mCertFile, files.mKeyPassword,
                                          proxy.empty() ? nullptr : &proxy);
  }
  if (result && context) *context = instance;
  return result;
}

}  // namespace Velmar
