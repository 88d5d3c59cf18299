// Velmar::IPAddress: one numeric host address, and this machine's own
// addresses.
//
// Only what host addresses need is built so far: parsing and printing a
// numeric address, the list of the machine's addresses by family, and a
// count and text of all of them that changes when the interface
// configuration changes.  The families are the engine's numbers: 2 for
// IPv4 and 30 for IPv6 (whatever the platform calls them).
//
// The interface list is read with getifaddrs; tests install a scripted
// list with SetInterfaceSourceForTesting.
//
// Thread-safety: the statics may be called from any thread; an IPAddress
// value is not shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class IPAddress {
 public:
  static constexpr int32_t kFamilyIPv4 = 2;
  static constexpr int32_t kFamilyIPv6 = 30;

  virtual ~IPAddress() = default;

  // Trims white space and surrounding brackets; an IPv6 address when the
  // text holds ":", else an IPv4 one.  The text is kept as given when it
  // is not a valid numeric address of that family.
  static std::unique_ptr<IPAddress> ParseAddress(const unistring& text);
  // The address's text; IPv6 in brackets.
  unistring GetAddress() const;
  int32_t GetFamily() const { return mFamily; }

  // The numeric texts of this machine's addresses of `family` on
  // interfaces that are up; link-local IPv6 addresses are never listed,
  // loopback ones only with `includeLoopback`; `publicOnly` drops private
  // ranges.
  static std::vector<unistring> GetAddressList(int32_t family, bool includeLoopback,
                                               bool publicOnly);
  // The number of this machine's addresses and a text of them (IPv4 first,
  // then IPv6), separated by blanks, each followed by ":" and `port` when
  // one is given.
  static int32_t GetIPAddressCount(unistring& text, const unistring& port, bool publicOnly);

  // Whether a TCP port cannot be bound for `family` (kFamilyIPv4 or
  // kFamilyIPv6) on every interface.
  static bool IsPortAlreadyInUse(uint16_t port, int32_t family);
  // Whether this machine has an address of that family (loopback aside).
  static bool IsIPv4Available();
  static bool IsIPv6Available();

  // One interface address as the source reports it.
  struct InterfaceAddress {
    int32_t family = kFamilyIPv4;
    std::string text;  // numeric, IPv6 without brackets or zone
    bool up = true;
    bool loopback = false;
  };
  using InterfaceSource = std::vector<InterfaceAddress> (*)();
  // Replaces the interface reader (null: getifaddrs); returns the old one.
  static InterfaceSource SetInterfaceSourceForTesting(InterfaceSource source);

 private:
  int32_t mFamily = kFamilyIPv4;
  unistring mText;
};

}  // namespace Velmar
