// The broker's parameters, the object reference text of a host and the
// thread-local peer address of incoming broker calls.
#include "Velmar/Network/URL/ORBConfig.h"

#include <mutex>

#include "Velmar/Support/Files/PropertyReader.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

namespace {

std::mutex gORBConfigFoldersMutex;
std::vector<std::string>* gORBConfigFolders = nullptr;
thread_local const char* tORBConfigPeer = nullptr;
thread_local std::string tORBConfigPeerText;

}  // namespace

ORBConfig::ORBConfig(const std::string& fileName) : mFileName(fileName) {}

void ORBConfig::SetDefaultConfig(bool tunnel) {
  InsertKeyValuePair("offerBiDirectionalGIOP", "1");
  InsertKeyValuePair("acceptBiDirectionalGIOP", "1");
  InsertKeyValuePair("clientTransportRule", tunnel ? "* http,ssl,tcp,bidir" : "* ssl,tcp,bidir");
  InsertKeyValuePair("oneCallPerConnection", "0");
  InsertKeyValuePair("maxGIOPConnectionPerServer", "10");
  InsertKeyValuePair("endPointPublish", "all(ipv4),all(ipv6)");
}

void ORBConfig::InsertKeyValuePair(const std::string& key, const std::string& value) {
  mPairs[key] = value;
}

void ORBConfig::InsertKeyValuePair(const std::string& key, int64_t value) {
  mPairs[key] = std::to_string(value);
}

void ORBConfig::SetSearchFolders(const std::vector<std::string>& folders) {
  std::lock_guard<std::mutex> hold(gORBConfigFoldersMutex);
  delete gORBConfigFolders;
  gORBConfigFolders = folders.empty() ? nullptr : new std::vector<std::string>(folders);
}

bool ORBConfig::MergeORBConfig(std::vector<std::string>& arguments) {
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> hold(gORBConfigFoldersMutex);
    if (gORBConfigFolders) folders = *gORBConfigFolders;
  }
  bool read = false;
  if (!mFileName.empty() && mFileName.find('/') == std::string::npos) {
    for (const std::string& folder : folders) {
      std::map<std::string, std::string> fromFile;
      const std::string path = folder + "/" + mFileName;
      UniversalPath file;
      if (file.SetWithPosixPath(unistring(path, Unicode::kEncoding_UTF8)).code != 0) continue;
      if (PropertyReader::ReadPropertyFile(file, fromFile, '=', '#', '"', " \t\r").code != 0) {
        continue;
      }
      for (auto& [key, value] : fromFile) mPairs[key] = value;
      read = true;
      break;
    }
  }
  for (const auto& [key, value] : mPairs) {
    arguments.push_back("-ORB" + key);
    arguments.push_back(value);
  }
  return read;
}

const char* ORBConfig::GetSelfThreadPeerAddress() { return tORBConfigPeer; }

void ORBConfig::SetSelfThreadPeerAddress(const char* endpoint) {
  if (endpoint == nullptr) {
    tORBConfigPeer = nullptr;
    return;
  }
  tORBConfigPeerText = endpoint;
  tORBConfigPeer = tORBConfigPeerText.c_str();
}

std::string BuildCorbalocString(const std::string& host, uint16_t port, const std::string& key,
                                bool /*allowLocal*/) {
  const std::string h = host.empty() ? std::string("127.0.0.1") : host;
  const std::string p = port == 0 ? std::string() : std::to_string(port);
  return "corbaloc:ssliop:1.2@" + h + ":" + p + ",iiop:1.2@" + h + ":" + p + key;
}

}  // namespace Velmar
