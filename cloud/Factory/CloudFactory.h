// Velmar::CloudFactory: where the product family's cloud services live.
//
// Only the test of cloud host names and the API hosts of the service
// commands are built so far.  The cloud domains and the API hosts are
// settings, empty by default, so that no name counts as a cloud name and
// no service is asked until the app configures them.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class CloudFactory {
 public:
  // Whether the host name belongs to a cloud 2.0 domain: the part after
  // its first dot equals (ignoring case) one of the configured domains.
  static bool IsCloud2HostName(const unistring& host);
  // Replaces the configured cloud 2.0 domains (such as "cloud.example").
  static void SetCloud2Domains(const std::vector<unistring>& domains);
  // The API host (a base URL) of a cloud service command; false, and
  // `host` emptied, when none is configured for it.  `secure` and
  // `alternate` choose among the service's hosts; only the secure main
  // host is configured in this build, so other choices find none.
  static bool GetAPICommandHost(int32_t command, unistring& host, bool secure, bool alternate);
  // The path of a cloud URL command with each "{}" replaced by the next
  // argument (26: "/portal/mgmt-group/user/{}/organizations").  4 for an
  // unknown command or too few arguments; `url` is then empty.  The flags
  // choose among the service's variants; only the secure main one exists.
  static Error GetAPICommandURL(int32_t command, const std::vector<unistring>& args,
                                unistring& url, bool secure, bool alternate);
  // Replaces the configured API hosts by command; returns the old ones.
  static std::map<int32_t, unistring> SetAPICommandHosts(
      const std::map<int32_t, unistring>& hosts);
};

}  // namespace Velmar
