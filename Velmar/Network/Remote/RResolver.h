// Discovery of hosts on the local network (DNS-SD, service type
// "_qnrro-rcqnr12._tcp"): what a browser does with the platform's browse
// replies, what a resolver makes of a resolve reply, and the name under
// which this machine registers.
//
// Only the platform-independent part is built here: the replies arrive as
// plain values (RBrowser::HandleBrowseReply, RResolver::HandleResolverReply)
// and the results are HostInfo messages posted to the browser's queue.  The
// platform's DNS-SD service that produces the replies is not built yet.
//
// A host is listed only when it publishes a TXT record; of its addresses
// only families both sides have are taken (link-local IPv6 never), and a
// preferred name ("n=" item) or a target host name replaces the numeric
// address of the first entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Network/Remote/HostInfo.h"
#include "Velmar/Network/Remote/RCNetAddress.h"
#include "Velmar/Support/Core/MsgQ.h"

namespace Velmar {

extern const char* const kRCServiceType;  // "_qnrro-rcqnr12._tcp"

class RRegistration {
 public:
  // The service name of a registration: the host name, or when retrying
  // after a name collision the host name, " [", the retry count and "]";
  // the host name is shortened (at a character boundary) until the name
  // fits 64 bytes as a NUL-terminated UTF-8 string.
  static std::string MakeServiceName(const unistring& hostName, uint32_t retryCount, bool retry);
};

class RResolver {
 public:
  // One resolve reply of the platform.
  struct Reply {
    std::vector<uint8_t> mTXT;
    std::vector<RCNetAddress::ResolvedSockAddr> mAddresses;
    uint16_t mPort = 0;
    unistring mTargetHost;
  };

  RResolver(const unistring& serviceName, std::shared_ptr<MsgQ> results);
  // Posts the entries of the first reply to the results queue (later
  // replies are ignored).  `haveIPv4` / `haveIPv6`: this machine's
  // families.
  void HandleResolverReply(const Reply& reply, bool haveIPv4, bool haveIPv6);

 private:
  std::shared_ptr<MsgQ> mResults;
  HostInfo mTemplate;
  bool mDone = false;
};

class RBrowser {
 public:
  static constexpr uint32_t kFlagDomain = 2;
  static constexpr uint32_t kFlagRemove = 8;

  RBrowser();
  std::shared_ptr<MsgQ> GetResults() const { return mResults; }
  // A browse reply: a removal posts a kHostGone entry; a new service gets
  // a resolver (returned; owned by the browser).  Domain replies and
  // empty names are ignored (null).
  RResolver* HandleBrowseReply(uint32_t flags, const unistring& serviceName);

 private:
  std::shared_ptr<MsgQ> mResults;
  std::vector<std::unique_ptr<RResolver>> mResolvers;
};

}  // namespace Velmar
