// Velmar::HostInfo: one host found on the local network by DNS service
// discovery, as a message the discovery code posts to a queue; and the TXT
// record with which hosts announce themselves.
//
// The TXT record (RFC 6763): items of one length byte and that many bytes,
// "key=value" or a bare key, UTF-8.  This process announces "ver=" its
// version, "noIPv4" / "noIPv6" when it lacks a family, "app=" and "exe="
// its application and executable types, and "n=" its preferred address.
// DecodeTXTRecord reads a peer's record within its length: an item whose
// length passes the end ends the walk, keys compare without case, and the
// first item with a key wins.
//
// Message codes: kHostFound (591, resolved) and kHostGone (592, only the
// service name is set).
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/Network/Remote/RCNetAddress.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class HostInfo : public Msg {
 public:
  static constexpr int32_t kHostFound = 591;
  static constexpr int32_t kHostGone = 592;

  explicit HostInfo(int32_t code);
  // An entry made from a typed name or address: code 0, usable.
  explicit HostInfo(const unistring& text);
  // Copies every field; the message code is copied too.
  HostInfo& operator=(const HostInfo& other);

  void Init();
  // The custom name, else the service name, else the address's host text.
  unistring DisplayName() const;

  // The TXT record this process registers with.
  static std::string CreateTXTRecord(const unistring& serviceName);
  // Fills this record from a peer's TXT record of `length` bytes.
  void DecodeTXTRecord(const uint8_t* bytes, size_t length);
  // Appends one item; an item longer than 255 bytes is not carried.
  static void AppendTXTItem(std::string& record, const std::string& item);

  RCNetAddress mAddress;
  int32_t mFamily = 4;
  unistring mServiceName;
  unistring mCustomName;
  unistring mText1;
  unistring mText2;
  unistring mVersion;
  unistring mIndexText;
  int32_t mApplicationType = 100;
  int32_t mExecutableType = 15;
  bool mOffersIPv4 = true;
  bool mOffersIPv6 = true;
  bool mUsable = false;
  bool mFlag1 = false;
  bool mFlag2 = false;
};

// The ordering key of a discovered host: a collation sort key of at most
// 128 bytes, then its length.
struct HostInfoKey {
  uint8_t mBytes[129] = {};
  uint8_t Length() const { return mBytes[128]; }
  // The key of `text` by the collation of locale type 4.
  static HostInfoKey Make(const unistring& text);
};

// Byte order over the shorter length; a key that is a prefix of another
// comes first.
struct HostInfoLessThan {
  bool operator()(const HostInfoKey& a, const HostInfoKey& b) const;
};

}  // namespace Velmar
