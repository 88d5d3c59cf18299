#include "cloud/Factory/CloudFactory.h"

#include <mutex>

namespace Velmar {

namespace {
std::mutex gCloudFactoryMutex;
std::vector<unistring> gCloudFactoryDomains;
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

}  // namespace Velmar
