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

#include <mutex>

#include "Velmar/Network/Remote/HostInfo.h"
#include "platform/NetServices/NetServices.h"
#include "Velmar/Network/Remote/RCNetAddress.h"
#include "Velmar/Support/Core/MsgQ.h"

namespace Velmar {

extern const char* const kRCServiceType;  // "_qnrro-rcqnr12._tcp"

class RCNetworkStack;

class RRegistration {
 public:
  // Registers this machine's service once (true at once when it is
  // registered); false when the platform refused.
  static bool Start(RCNetworkStack& stack);
  // Withdraws the registration; whether there was one.
  static bool Stop();
  // The one registration of the process, or null.
  static RRegistration* sRegData;
  static std::mutex sRegMutex;

  explicit RRegistration(RCNetworkStack& stack) : mStack(stack) {}
  ~RRegistration() { PrivateStop(); }
  // Registers under the host name (numbered after a collision when
  // `retry`), on port 5003, with this machine's TXT record.
  bool PrivateStart(bool retry);
  void PrivateStop();
  // The platform's answer to the registration: a collision registers again
  // under the next numbered name.
  static void MyHandleRegistrationReply(int32_t error);
  const std::string& GetServiceName() const { return mServiceName; }
  // The service name of a registration: the host name, or when retrying
  // after a name collision the host name, " [", the retry count and "]";
  // the host name is shortened (at a character boundary) until the name
  // fits 64 bytes as a NUL-terminated UTF-8 string.
  static std::string MakeServiceName(const unistring& hostName, uint32_t retryCount, bool retry);

 private:
  RCNetworkStack& mStack;
  uint32_t mRetry = 0;
  Platform::INetServices::Handle mHandle = 0;
  std::string mServiceName;
};

class RBrowser;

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
  // A resolver of a browser's found service (it posts to the browser's
  // queue while the browser lives).
  RResolver(const unistring& serviceName, const std::string& domain,
            std::weak_ptr<RBrowser> browser);
  ~RResolver() { StopResolving(); }
  // Starts resolving on the platform; false when it cannot start.
  bool DoResolving();
  void StopResolving();
  // The platform's reply: the first one is used.
  void MyHandleResolverReply(const Platform::INetServices::ResolveReply& reply);
  // Posts the entries of the first reply to the results queue (later
  // replies are ignored).  `haveIPv4` / `haveIPv6`: this machine's
  // families.
  void HandleResolverReply(const Reply& reply, bool haveIPv4, bool haveIPv6);

 private:
  std::shared_ptr<MsgQ> mResults;
  HostInfo mTemplate;
  bool mDone = false;
  std::string mDomain;
  std::weak_ptr<RBrowser> mBrowser;
  std::mutex mMutex;
  Platform::INetServices::Handle mHandle = 0;
};

// A search for hosts: found hosts arrive as HostInfo messages (codes 591
// found, 592 gone) in its result queue, which readers share.
class BonjourBrowser {
 public:
  BonjourBrowser() : mResults(std::make_shared<MsgQ>()) {}
  virtual ~BonjourBrowser() = default;
  virtual bool StartBrowser(std::weak_ptr<BonjourBrowser> self) = 0;
  virtual void StopBrowser() = 0;
  std::shared_ptr<MsgQ> GetResults() const { return mResults; }

 protected:
  std::shared_ptr<MsgQ> mResults;
};

class RBrowser : public BonjourBrowser {
 public:
  static constexpr uint32_t kFlagDomain = 2;
  static constexpr uint32_t kFlagRemove = 8;

  RBrowser() = default;
  ~RBrowser() override;
  // Browses the default domains for the service type; false when the
  // platform cannot (discovery not available).
  bool StartBrowser(std::weak_ptr<BonjourBrowser> self) override;
  void StopBrowser() override;
  void AddResolver(std::unique_ptr<RResolver> resolver);
  // Posts a host entry to the result queue.
  void SendHostInfo(HostInfo* info) { mResults->PostMsg(info); }
  // The platform's browse reply (a found or removed service).
  static void MyHandleBrowseReply(const std::weak_ptr<RBrowser>& self, uint32_t flags,
                                  const std::string& name, const std::string& domain);
  // A browse reply: a removal posts a kHostGone entry; a new service gets
  // a resolver (returned; owned by the browser).  Domain replies and
  // empty names are ignored (null).
  RResolver* HandleBrowseReply(uint32_t flags, const unistring& serviceName);

 private:
  std::weak_ptr<RBrowser> mSelf;
  Platform::INetServices::Handle mHandle = 0;
  std::mutex mResolversMutex;
  std::vector<std::unique_ptr<RResolver>> mResolvers;
};

}  // namespace Velmar
