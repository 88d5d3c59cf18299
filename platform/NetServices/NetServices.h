// Platform::INetServices: DNS service discovery as the remote-call channel
// uses it: registering this machine's service, browsing for a service type
// and resolving a found service to its TXT record, port and addresses.
//
// Callbacks run on the service's own thread (the Linux back end's event
// thread; the fake's Deliver caller) and must not block.  A handle stays
// valid until Cancel; after Cancel returns no further callback of it runs.
//
// The Linux back end works over the DNS-SD compatibility library of Avahi
// when the build found it and the daemon answers; otherwise every request
// fails with kNotAvailable (the caller reports that discovery is not
// available).  Tests install the in-process fake (FakeNetServices.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform {

class INetServices {
 public:
  static constexpr int32_t kNoError = 0;
  // The platform's name-collision error of a registration.
  static constexpr int32_t kNameConflict = -72001;
  static constexpr int32_t kNotAvailable = -72000;
  // Browse reply flags.
  static constexpr uint32_t kFlagDomain = 2;
  static constexpr uint32_t kFlagRemove = 8;

  struct Address {
    int family = 4;    // 4 or 6
    std::string text;  // numeric; IPv6 without brackets
  };
  struct ResolveReply {
    int32_t error = kNoError;
    std::vector<uint8_t> txt;
    uint16_t port = 0;
    std::string targetHost;
    std::vector<Address> addresses;
  };
  using Handle = uint64_t;
  using RegisterCallback = std::function<void(int32_t error)>;
  using BrowseCallback =
      std::function<void(uint32_t flags, const std::string& name, const std::string& domain)>;
  using ResolveCallback = std::function<void(const ResolveReply&)>;

  virtual ~INetServices() = default;
  // Each answers kNoError with a handle, or an error (no handle).
  virtual int32_t Register(const std::string& type, const std::string& name, uint16_t port,
                           const std::vector<uint8_t>& txt, RegisterCallback callback,
                           Handle& out) = 0;
  virtual int32_t Browse(const std::string& type, BrowseCallback callback, Handle& out) = 0;
  virtual int32_t Resolve(const std::string& name, const std::string& type,
                          const std::string& domain, ResolveCallback callback, Handle& out) = 0;
  virtual void Cancel(Handle handle) = 0;

  // The process's service: the installed one, else the Linux back end.
  static INetServices& Get();
  // Installs a service (null: back to the back end); answers the previous
  // installed one.  For tests.
  static INetServices* SetForTesting(INetServices* services);
};

}  // namespace Platform
