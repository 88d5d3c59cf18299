// The Linux back end of Platform::INetServices over the DNS-SD API (the
// Avahi compatibility library).  One event thread waits on the sockets of
// the open requests and processes their replies; a request is cancelled
// under the same lock, so no callback of it runs afterwards.  Without the
// library, or when the daemon does not answer, every request fails with
// kNotAvailable.
#include "platform/NetServices/NetServices.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#if defined(CORVANE_HAVE_DNSSD)
#include <dns_sd.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#endif

namespace Platform {

namespace {

std::atomic<INetServices*> gNetServicesInstalled{nullptr};

#if defined(CORVANE_HAVE_DNSSD)

class DNSSDNetServices : public INetServices {
 public:
  struct Request {
    DNSServiceRef ref = nullptr;
    RegisterCallback onRegister;
    BrowseCallback onBrowse;
    ResolveCallback onResolve;
  };

  int32_t Register(const std::string& type, const std::string& name, uint16_t port,
                   const std::vector<uint8_t>& txt, RegisterCallback callback,
                   Handle& out) override {
    auto r = std::make_unique<Request>();
    r->onRegister = std::move(callback);
    Request* raw = r.get();
    const DNSServiceErrorType e = DNSServiceRegister(
        &r->ref, kDNSServiceFlagsNoAutoRename, 0, name.c_str(), type.c_str(), nullptr, nullptr,
        htons(port), uint16_t(txt.size()), txt.empty() ? nullptr : txt.data(),
        [](DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*,
           const char*, void* context) {
          static_cast<Request*>(context)->onRegister(error == kDNSServiceErr_NameConflict
                                                         ? kNameConflict
                                                         : int32_t(error));
        },
        raw);
    return Add(std::move(r), e, out);
  }

  int32_t Browse(const std::string& type, BrowseCallback callback, Handle& out) override {
    auto r = std::make_unique<Request>();
    r->onBrowse = std::move(callback);
    Request* raw = r.get();
    const DNSServiceErrorType e = DNSServiceBrowse(
        &r->ref, 0, 0, type.c_str(), nullptr,
        [](DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
           const char* name, const char*, const char* domain, void* context) {
          if (error != kDNSServiceErr_NoError || name == nullptr) return;
          const uint32_t f = (flags & kDNSServiceFlagsAdd) ? 0 : kFlagRemove;
          static_cast<Request*>(context)->onBrowse(f, name, domain ? domain : "");
        },
        raw);
    return Add(std::move(r), e, out);
  }

  int32_t Resolve(const std::string& name, const std::string& type, const std::string& domain,
                  ResolveCallback callback, Handle& out) override {
    auto r = std::make_unique<Request>();
    r->onResolve = std::move(callback);
    Request* raw = r.get();
    const DNSServiceErrorType e = DNSServiceResolve(
        &r->ref, 0, 0, name.c_str(), type.c_str(), domain.c_str(),
        [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
           const char* fullName, const char* host, uint16_t port, uint16_t txtLength,
           const unsigned char* txt, void* context) {
          (void)fullName;
          ResolveReply reply;
          reply.error = int32_t(error);
          reply.port = ntohs(port);
          reply.targetHost = host ? host : "";
          if (txt && txtLength) reply.txt.assign(txt, txt + txtLength);
          // The addresses of the target host, looked up directly.
          addrinfo hints{};
          hints.ai_socktype = SOCK_STREAM;
          addrinfo* list = nullptr;
          if (host && getaddrinfo(host, nullptr, &hints, &list) == 0) {
            for (addrinfo* a = list; a; a = a->ai_next) {
              char text[INET6_ADDRSTRLEN] = {};
              if (a->ai_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text,
                          sizeof text);
                reply.addresses.push_back({4, text});
              } else if (a->ai_family == AF_INET6) {
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                          sizeof text);
                reply.addresses.push_back({6, text});
              }
            }
            freeaddrinfo(list);
          }
          static_cast<Request*>(context)->onResolve(reply);
        },
        raw);
    return Add(std::move(r), e, out);
  }

  void Cancel(Handle handle) override {
    std::lock_guard<std::recursive_mutex> hold(mMutex);
    auto it = mRequests.find(handle);
    if (it == mRequests.end()) return;
    DNSServiceRefDeallocate(it->second->ref);
    mRequests.erase(it);
  }

 private:
  int32_t Add(std::unique_ptr<Request> r, DNSServiceErrorType e, Handle& out) {
    if (e != kDNSServiceErr_NoError || r->ref == nullptr) return kNotAvailable;
    std::lock_guard<std::recursive_mutex> hold(mMutex);
    out = ++mNext;
    mRequests[out] = std::move(r);
    if (!mThread.joinable()) {
      mThread = std::thread([this] { Run(); });
      mThread.detach();
    }
    return kNoError;
  }

  // The event thread: waits on every request's socket and processes the
  // replies that arrive, under the lock that Cancel takes.
  void Run() {
    for (;;) {
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::recursive_mutex> hold(mMutex);
        for (auto& [h, r] : mRequests) fds.push_back({DNSServiceRefSockFD(r->ref), POLLIN, 0});
      }
      if (fds.empty()) {
        ::usleep(100000);
        continue;
      }
      if (::poll(fds.data(), fds.size(), 250) <= 0) continue;
      std::lock_guard<std::recursive_mutex> hold(mMutex);
      for (auto& [h, r] : mRequests) {
        for (const pollfd& p : fds) {
          if (p.fd == DNSServiceRefSockFD(r->ref) && (p.revents & POLLIN)) {
            (void)DNSServiceProcessResult(r->ref);
          }
        }
      }
    }
  }

  std::recursive_mutex mMutex;
  Handle mNext = 0;
  std::map<Handle, std::unique_ptr<Request>> mRequests;
  std::thread mThread;
};

#else

// No DNS-SD library in this build: discovery is not available.
class DNSSDNetServices : public INetServices {
 public:
  int32_t Register(const std::string&, const std::string&, uint16_t, const std::vector<uint8_t>&,
                   RegisterCallback, Handle&) override {
    return kNotAvailable;
  }
  int32_t Browse(const std::string&, BrowseCallback, Handle&) override { return kNotAvailable; }
  int32_t Resolve(const std::string&, const std::string&, const std::string&, ResolveCallback,
                  Handle&) override {
    return kNotAvailable;
  }
  void Cancel(Handle) override {}
};

#endif

}  // namespace

INetServices& INetServices::Get() {
  if (INetServices* installed = gNetServicesInstalled.load()) return *installed;
  static DNSSDNetServices* sBackEnd = new DNSSDNetServices();
  return *sBackEnd;
}

INetServices* INetServices::SetForTesting(INetServices* services) {
  return gNetServicesInstalled.exchange(services);
}

}  // namespace Platform
