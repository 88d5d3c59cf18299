#include "Velmar/Network/Remote/RResolver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/IPAddress.h"
#include "storage/Cache/HBLog.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

const char* const kRCServiceType = "_qnrro-rcqnr12._tcp";

std::string RRegistration::MakeServiceName(const unistring& hostName, uint32_t retryCount,
                                           bool retry) {
  unistring host = hostName;
  for (;;) {
    std::string name;
    host.ConvertToStdString(name, Unicode::kEncoding_UTF8);
    if (retry) name += " [" + std::to_string(retryCount) + "]";
    if (name.size() + 1 <= 64 || host.empty()) return name;
    host.pop_back();
    // Never leave half a surrogate pair.
    if (!host.empty() && host.back() >= 0xD800 && host.back() <= 0xDBFF) host.pop_back();
  }
}

RResolver::RResolver(const unistring& serviceName, std::shared_ptr<MsgQ> results)
    : mResults(std::move(results)), mTemplate(HostInfo::kHostFound) {
  mTemplate.mServiceName = serviceName;
  mTemplate.mUsable = true;
  mTemplate.mIndexText = u"0";
}

void RResolver::HandleResolverReply(const Reply& reply, bool haveIPv4, bool haveIPv6) {
  if (mDone || !mResults) return;
  mDone = true;
  if (reply.mTXT.empty()) return;  // hosts without a TXT record are not listed
  mTemplate.DecodeTXTRecord(reply.mTXT.data(), reply.mTXT.size());
  bool hasCustomName = !mTemplate.mCustomName.empty();
  const bool mayIPv4 = haveIPv4 && mTemplate.mOffersIPv4;
  const bool mayIPv6 = haveIPv6 && mTemplate.mOffersIPv6;
  bool gotIPv4 = false, gotIPv6 = false;
  for (const RCNetAddress::ResolvedSockAddr& a : reply.mAddresses) {
    const bool v6 = a.family == IPAddress::kFamilyIPv6;
    if (v6) {
      if (!mayIPv6 || (a.bytes[0] == 0xFE && (a.bytes[1] & 0xC0) == 0x80)) continue;
    } else if (a.family == IPAddress::kFamilyIPv4) {
      if (!mayIPv4) continue;
    } else {
      continue;
    }
    auto* entry = new HostInfo(HostInfo::kHostFound);
    *entry = mTemplate;
    char text[64] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, a.bytes, text, sizeof text);
    const std::string numeric = v6 ? "[" + std::string(text) + "]" : std::string(text);
    entry->mAddress.SetAddress(numeric);
    if (reply.mPort != 5003) entry->mAddress.SetPort(reply.mPort);
    entry->mFamily = v6 ? 6 : 4;
    bool last = false;
    if (hasCustomName) {
      if (mTemplate.mCustomName.CaseInsensitiveEqual(mTemplate.mServiceName)) {
        entry->mAddress.SetAddress(mTemplate.mCustomName);
        last = true;
      }
      mTemplate.mCustomName.clear();
      entry->mCustomName.clear();
      hasCustomName = false;
    } else if (!reply.mTargetHost.empty()) {
      entry->mAddress.SetAddress(reply.mTargetHost);
      last = true;
    }
    (v6 ? gotIPv6 : gotIPv4) = true;
    if (gotIPv4 && (!mayIPv6 || gotIPv6)) last = true;
    if (gotIPv6 && !gotIPv4 && !mayIPv4) last = true;
    mResults->PostMsg(entry);
    if (last) break;
  }
}

RBrowser::~RBrowser() {
  StopBrowser();
  std::vector<std::unique_ptr<RResolver>> resolvers;
  {
    std::lock_guard<std::mutex> hold(mResolversMutex);
    resolvers.swap(mResolvers);
  }
}

bool RBrowser::StartBrowser(std::weak_ptr<BonjourBrowser> self) {
  mSelf = std::static_pointer_cast<RBrowser>(self.lock());
  std::weak_ptr<RBrowser> weak = mSelf;
  const int32_t err = Platform::INetServices::Get().Browse(
      kRCServiceType,
      [weak](uint32_t flags, const std::string& name, const std::string& domain) {
        MyHandleBrowseReply(weak, flags, name, domain);
      },
      mHandle);
  if (err != Platform::INetServices::kNoError) {
    if (HBLogOn(2)) HBLog(2, "RBrowser::StartBrowser() discovery is not available");
    mHandle = 0;
    StopBrowser();
    return false;
  }
  return true;
}

void RBrowser::StopBrowser() {
  if (mHandle != 0) Platform::INetServices::Get().Cancel(mHandle);
  mHandle = 0;
}

void RBrowser::AddResolver(std::unique_ptr<RResolver> resolver) {
  std::lock_guard<std::mutex> hold(mResolversMutex);
  mResolvers.push_back(std::move(resolver));
}

void RBrowser::MyHandleBrowseReply(const std::weak_ptr<RBrowser>& self, uint32_t flags,
                                   const std::string& name, const std::string& domain) {
  if (name.empty() || (flags & kFlagDomain) != 0) return;
  std::shared_ptr<RBrowser> browser = self.lock();
  if (!browser) return;
  const unistring serviceName(name, Unicode::kEncoding_UTF8);
  if ((flags & kFlagRemove) != 0) {
    (void)browser->HandleBrowseReply(flags, serviceName);
    return;
  }
  auto resolver = std::make_unique<RResolver>(serviceName, domain, self);
  RResolver* raw = resolver.get();
  browser->AddResolver(std::move(resolver));
  (void)raw->DoResolving();
}

RResolver::RResolver(const unistring& serviceName, const std::string& domain,
                     std::weak_ptr<RBrowser> browser)
    : RResolver(serviceName, browser.lock() ? browser.lock()->GetResults() : nullptr) {
  mDomain = domain;
  mBrowser = std::move(browser);
}

bool RResolver::DoResolving() {
  std::string name;
  mTemplate.mServiceName.ConvertToStdString(name, Unicode::kEncoding_UTF8);
  std::lock_guard<std::mutex> hold(mMutex);
  const int32_t err = Platform::INetServices::Get().Resolve(
      name, kRCServiceType, mDomain,
      [this](const Platform::INetServices::ResolveReply& reply) { MyHandleResolverReply(reply); },
      mHandle);
  if (err != Platform::INetServices::kNoError) {
    mHandle = 0;
    return false;
  }
  return true;
}

void RResolver::StopResolving() {
  Platform::INetServices::Handle handle = 0;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    handle = mHandle;
    mHandle = 0;
  }
  if (handle != 0) Platform::INetServices::Get().Cancel(handle);
}

void RResolver::MyHandleResolverReply(const Platform::INetServices::ResolveReply& reply) {
  if (mBrowser.expired() || mDone) return;
  Reply converted;
  converted.mTXT = reply.txt;
  converted.mPort = reply.port;
  converted.mTargetHost = unistring(reply.targetHost, Unicode::kEncoding_UTF8);
  for (const Platform::INetServices::Address& a : reply.addresses) {
    RCNetAddress::ResolvedSockAddr out{};
    if (a.family == 6 && inet_pton(AF_INET6, a.text.c_str(), out.bytes) == 1) {
      out.family = IPAddress::kFamilyIPv6;
    } else if (a.family == 4 && inet_pton(AF_INET, a.text.c_str(), out.bytes) == 1) {
      out.family = IPAddress::kFamilyIPv4;
    } else {
      continue;
    }
    converted.mAddresses.push_back(out);
  }
  HandleResolverReply(converted, IPAddress::IsIPv4Available(), IPAddress::IsIPv6Available());
  // The first reply ends the resolution.
  Platform::INetServices::Handle handle = 0;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    handle = mHandle;
    mHandle = 0;
  }
  if (handle != 0) Platform::INetServices::Get().Cancel(handle);
}

// ----- Registration -----

RRegistration* RRegistration::sRegData = nullptr;
std::mutex RRegistration::sRegMutex;

bool RRegistration::Start(RCNetworkStack& stack) {
  std::lock_guard<std::mutex> hold(sRegMutex);
  if (sRegData != nullptr) return true;
  sRegData = new RRegistration(stack);
  if (!sRegData->PrivateStart(false)) {
    delete sRegData;
    sRegData = nullptr;
    return false;
  }
  return true;
}

bool RRegistration::Stop() {
  RRegistration* reg = nullptr;
  {
    std::lock_guard<std::mutex> hold(sRegMutex);
    reg = sRegData;
    sRegData = nullptr;
  }
  delete reg;
  return reg != nullptr;
}

bool RRegistration::PrivateStart(bool retry) {
  unistring host;
  mStack.GetHostName(host);
  ++mRetry;
  const std::string name = MakeServiceName(host, mRetry, retry);
  PrivateStop();
  const std::string txt = HostInfo::CreateTXTRecord(unistring(name, Unicode::kEncoding_UTF8));
  // The literal data port: peers of the family look for it there.
  const int32_t err = Platform::INetServices::Get().Register(
      kRCServiceType, name, 5003, std::vector<uint8_t>(txt.begin(), txt.end()),
      [](int32_t error) { MyHandleRegistrationReply(error); }, mHandle);
  if (err != Platform::INetServices::kNoError) {
    if (HBLogOn(2)) HBLog(2, "RRegistration::PrivateStart() service registration failed for " + name);
    mHandle = 0;
    return false;
  }
  mServiceName = name;
  mStack.SetRegisteredHostName(unistring(name, Unicode::kEncoding_UTF8));
  return true;
}

void RRegistration::PrivateStop() {
  if (mHandle != 0) Platform::INetServices::Get().Cancel(mHandle);
  mHandle = 0;
}

void RRegistration::MyHandleRegistrationReply(int32_t error) {
  if (error == Platform::INetServices::kNoError) return;
  std::lock_guard<std::mutex> hold(sRegMutex);
  if (sRegData == nullptr) {
    if (HBLogOn(42)) HBLog(42, "RRegistration::MyHandleRegistrationReply: sRegData is NULL!!");
    return;
  }
  if (error == Platform::INetServices::kNameConflict) {
    if (HBLogOn(42)) HBLog(42, "RRegistration::MyHandleRegistrationReply: name conflict, re-trying...");
    (void)sRegData->PrivateStart(true);
    return;
  }
  if (HBLogOn(42)) {
    HBLog(42, "RRegistration::MyHandleRegistrationReply, unexpected error " + std::to_string(error));
  }
  sRegData->PrivateStop();
}

HostInfoKey HostInfoKey::Make(const unistring& text) {
  HostInfoKey key;
  uint32_t length = 128;
  if (const International* collation = Locale::LanguageInternational(Locale::Type(4))) {
    (void)collation->MakeKey(key.mBytes, length, text.data(), uint32_t(text.size()), false, 3);
  } else {
    length = 0;
  }
  key.mBytes[128] = uint8_t(std::min<uint32_t>(length, 128));
  return key;
}

bool HostInfoLessThan::operator()(const HostInfoKey& a, const HostInfoKey& b) const {
  const size_t n = std::min(a.Length(), b.Length());
  const int c = std::memcmp(a.mBytes, b.mBytes, n);
  if (c != 0) return c < 0;
  return a.Length() < b.Length();
}

void RCNetworkStack::GetLocalHostList(std::vector<std::unique_ptr<HostInfo>>& out,
                                      uint32_t waitSeconds) {
  out.clear();
  std::shared_ptr<BonjourBrowser> browser = PlatformNewLocalHostListBrowser();
  if (!browser) return;
  std::shared_ptr<MsgQ> queue = browser->GetResults();
  // The wait is measured on the uptime clock, polled in short sleeps, so
  // that it follows the engine's clock (and a test's).
  const uint64_t deadline = CoreClock::UptimeNanos() + uint64_t(waitSeconds) * 1000000000ull;
  const bool haveIPv4 = IPAddress::IsIPv4Available();
  const bool haveIPv6 = IPAddress::IsIPv6Available();
  std::map<HostInfoKey, std::unique_ptr<HostInfo>, HostInfoLessThan> hosts;
  bool timedOut = false;
  for (;;) {
    if (!timedOut && CoreClock::UptimeNanos() >= deadline) queue->PostNewMsg(100);
    if (timedOut && !queue->PeekMsg()) break;
    std::unique_ptr<Msg> msg(queue->TryGetMsg());
    if (!msg) {
      CoreClock::SleepMillis(10);
      continue;
    }
    if (msg->GetMsgCode() == HostInfo::kHostFound) {
      auto* info = static_cast<HostInfo*>(msg.get());
      const bool take = info->mFamily == 4 ? haveIPv4 : haveIPv6;
      if (!take) continue;
      const HostInfoKey key =
          HostInfoKey::Make(info->DisplayName() + (info->mFamily == 4 ? u"+2" : u"+1"));
      if (hosts.count(key) == 0) {
        hosts.emplace(key, std::unique_ptr<HostInfo>(static_cast<HostInfo*>(msg.release())));
      }
    } else if (msg->GetMsgCode() == HostInfo::kHostGone) {
      auto* info = static_cast<HostInfo*>(msg.get());
      size_t erased = hosts.erase(HostInfoKey::Make(info->DisplayName() + u"+2"));
      erased += hosts.erase(HostInfoKey::Make(info->DisplayName() + u"+1"));
      if (HBLogOn(42)) HBLog(42, "GetLocalHostList nErased " + std::to_string(erased));
    } else if (msg->GetMsgCode() == 100 && !timedOut) {
      browser->StopBrowser();
      timedOut = true;
    }
  }
  for (auto& [key, info] : hosts) out.push_back(std::move(info));
}

std::shared_ptr<BonjourBrowser> RCNetworkStack::PlatformNewLocalHostListBrowser() {
  auto browser = std::make_shared<RBrowser>();
  if (!browser->StartBrowser(browser)) return nullptr;
  return browser;
}

RResolver* RBrowser::HandleBrowseReply(uint32_t flags, const unistring& serviceName) {
  if ((flags & kFlagDomain) != 0 || serviceName.empty()) return nullptr;
  if ((flags & kFlagRemove) != 0) {
    auto* gone = new HostInfo(HostInfo::kHostGone);
    gone->mServiceName = serviceName;
    gone->mUsable = false;
    mResults->PostMsg(gone);
    return nullptr;
  }
  mResolvers.push_back(std::make_unique<RResolver>(serviceName, mResults));
  return mResolvers.back().get();
}

}  // namespace Velmar
