// Velmar::CloudFactory: where the product family's cloud services live.
//
// Only the test of cloud host names is built so far.  The cloud domains
// are a setting, empty by default, so that no name counts as a cloud name
// until the app configures them.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class CloudFactory {
 public:
  // Whether the host name belongs to a cloud 2.0 domain: the part after
  // its first dot equals (ignoring case) one of the configured domains.
  static bool IsCloud2HostName(const unistring& host);
  // Replaces the configured cloud 2.0 domains (such as "cloud.example").
  static void SetCloud2Domains(const std::vector<unistring>& domains);
};

}  // namespace Velmar
