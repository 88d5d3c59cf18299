#include "cloud/Factory/CloudFactory.h"

#include <mutex>
#include <utility>

namespace Velmar {

namespace {
std::mutex gCloudFactoryMutex;
std::vector<unistring> gCloudFactoryDomains;
std::map<int32_t, unistring> gCloudFactoryAPIHosts;
}  // namespace

bool CloudFactory::IsCloud2HostName(const unistring& host) {
  const size_t dot = host.find(u'.');
  if (dot == unistring::npos) return false;
  const unistring domain(host.substr(dot + 1));
  std::lock_guard<std::mutex> hold(gCloudFactoryMutex);
  for (const unistring& d : gCloudFactoryDomains) {
    if (domain.CaseInsensitiveEqual(d)) return true;
  }
  return false;
}

void CloudFactory::SetCloud2Domains(const std::vector<unistring>& domains) {
  std::lock_guard<std::mutex> hold(gCloudFactoryMutex);
  gCloudFactoryDomains = domains;
}

bool CloudFactory::GetAPICommandHost(int32_t command, unistring& host, bool secure,
                                     bool alternate) {
  host.clear();
  if (!secure || alternate) return false;
  std::lock_guard<std::mutex> hold(gCloudFactoryMutex);
  auto it = gCloudFactoryAPIHosts.find(command);
  if (it == gCloudFactoryAPIHosts.end()) return false;
  host = it->second;
  return true;
}

Error CloudFactory::GetAPICommandURL(int32_t command, const std::vector<unistring>& args,
                                     unistring& url, bool secure, bool alternate) {
  url.clear();
  if (!secure || alternate) return Error(4);
  unistring pattern;
  switch (command) {
    case 26: pattern = u"/portal/mgmt-group/user/{}/organizations"; break;
    default: return Error(4);
  }
  size_t next = 0;
  for (size_t at = pattern.find(u"{}"); at != unistring::npos; at = pattern.find(u"{}")) {
    if (next >= args.size()) {
      url.clear();
      return Error(4);
    }
    url += pattern.substr(0, at);
    url += args[next++];
    pattern = pattern.substr(at + 2);
  }
  url += pattern;
  return Error();
}

std::map<int32_t, unistring> CloudFactory::SetAPICommandHosts(
    const std::map<int32_t, unistring>& hosts) {
  std::lock_guard<std::mutex> hold(gCloudFactoryMutex);
  std::map<int32_t, unistring> previous = std::move(gCloudFactoryAPIHosts);
  gCloudFactoryAPIHosts = hosts;
  return previous;
}

}  // namespace Velmar
