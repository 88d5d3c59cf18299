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

std::map<int32_t, unistring> CloudFactory::SetAPICommandHosts(
    const std::map<int32_t, unistring>& hosts) {
  std::lock_guard<std::mutex> hold(gCloudFactoryMutex);
  std::map<int32_t, unistring> previous = std::move(gCloudFactoryAPIHosts);
  gCloudFactoryAPIHosts = hosts;
  return previous;
}

}  // namespace Velmar
