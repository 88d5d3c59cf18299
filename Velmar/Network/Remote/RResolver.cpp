#include "Velmar/Network/Remote/RResolver.h"

#include <arpa/inet.h>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/IPAddress.h"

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

RBrowser::RBrowser() : mResults(std::make_shared<MsgQ>()) {}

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
