#include "cloud/Identity/QNCertificateStore.h"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"

namespace Velmar {

namespace {

std::string QNCertificateStoreUtf8(const unistring& text) {
  std::string out;
  (void)text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

bool QNCertificateStoreRead(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

// Replaces the file whole: written beside it, then renamed over it.
bool QNCertificateStoreWrite(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// The PEM certificate blocks of a bundle, each with its end line.
std::vector<std::string> QNCertificateStoreBlocks(const std::string& bundle) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> blocks;
  size_t at = 0;
  while ((at = bundle.find(kBegin, at)) != std::string::npos) {
    const size_t end = bundle.find(kEnd, at);
    if (end == std::string::npos) break;
    blocks.push_back(bundle.substr(at, end + kEnd.size() - at));
    at = end + kEnd.size();
  }
  return blocks;
}

std::string QNCertificateStoreMachineBundle() {
  const char* env = std::getenv(X509_get_default_cert_file_env());
  if (env && *env) return env;
  const char* file = X509_get_default_cert_file();
  return file ? file : "";
}

}  // namespace

QNCertificateStore::QNCertificateStore(const unistring& certificateDirectory,
                                       const unistring& openSSLImageDirectory)
    : mDirectory(certificateDirectory), mImageDirectory(openSSLImageDirectory) {
  while (mDirectory.size() > 1 && mDirectory.back() == u'/') mDirectory.pop_back();
}

bool QNCertificateStore::Init() {
  const std::string dir = QNCertificateStoreUtf8(mDirectory);
  if (dir.empty()) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

unistring QNCertificateStore::GetRootCAFilePath() const { return mDirectory + u"/rootca.pem"; }

unistring QNCertificateStore::GetSecurityCertFilePath() const {
  return mDirectory + u"/security.pem";
}

bool QNCertificateStore::RegenerateDefaultPEMFiles() {
  std::string image;
  if (!mImageDirectory.empty()) {
    (void)QNCertificateStoreRead(QNCertificateStoreUtf8(mImageDirectory) + "/cert.pem", image);
  }
  std::string bundle;
  for (const std::string& block : QNCertificateStoreBlocks(image)) bundle += block + "\n";
  if (!QNCertificateStoreWrite(QNCertificateStoreUtf8(GetRootCAFilePath()), bundle)) return false;
  const std::string security = QNCertificateStoreUtf8(GetSecurityCertFilePath());
  std::string existing;
  if (QNCertificateStoreRead(security, existing)) return true;
  return QNCertificateStoreWrite(security, std::string());
}

bool QNCertificateStore::AppendWithMachineRootCA(const unistring& rootCAFilePath) {
  const std::string path = QNCertificateStoreUtf8(rootCAFilePath);
  std::string bundle;
  if (!QNCertificateStoreRead(path, bundle)) return false;
  std::string machine;
  if (!QNCertificateStoreRead(QNCertificateStoreMachineBundle(), machine)) return true;
  const std::vector<std::string> held = QNCertificateStoreBlocks(bundle);
  bool added = false;
  for (const std::string& block : QNCertificateStoreBlocks(machine)) {
    bool present = false;
    for (const std::string& h : held) present = present || h == block;
    if (present) continue;
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
    bundle += block + "\n";
    added = true;
  }
  return !added || QNCertificateStoreWrite(path, bundle);
}


unistring QNCertificateStore::GetDefaultPemDirectory(int applicationType,
                                                     const unistring& version) {
  const bool serverType = applicationType == 3 || applicationType == 4 || applicationType == 7 ||
                          applicationType == 9 || applicationType == 11 ||
                          (applicationType == 6 &&
                           ApplicationInfo::GetInstance().GetXDBCServerType());
  Directory folder;
  if (serverType) {
    if (Directory* program = Directory::GetDirectory(Directory::kExecutableDirectory)) {
      folder = *program;
    }
    folder.SetToParent();
    folder.SetToParent();
    folder.SetToChild(u"CStore");
  } else {
    if (Directory* support = Directory::GetDirectory(Directory::kApplicationSupportDirectory)) {
      folder = *support;
    }
    folder.SetToChild(u"Quillon");
    if (applicationType == 0 || applicationType == 1 || applicationType == 6) {
      folder.SetToChild(u"Quillon Desk");
    } else if (applicationType == 5) {
      folder.SetToChild(u"iOS");
    } else {
      folder.SetToChild(u"Shared");
    }
    if (version.empty()) {
      folder.SetToChild(u"Shared");
    } else {
      unistring last = version;
      for (size_t k = version.size(); k > 0; --k) {
        if (version[k - 1] == u' ') {
          last = version.substr(k);
          break;
        }
      }
      const size_t dot = last.find(u'.');
      if (dot != unistring::npos) last.resize(dot);
      const bool prerelease = version.find(u"Prerelease") != unistring::npos;
      last += prerelease ? u".Prerelease" : u".0";
      folder.SetToChild(last);
    }
  }
  return folder.GetCommandLineFormat();
}

}  // namespace Velmar
