// Velmar::DBPrivilegeExtensions: one extended privilege of a file.
//
// Only the built-in keywords are here so far (the table the login
// credentials index).  The catalog member itself comes with the extended
// privilege catalog.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBPrivilegeExtensions {
 public:
  enum BuiltInExtensions : int32_t {
    kWebLoom = 0,
    kXDBC = 1,
    kApp = 2,
    kReauthenticate = 3,
    kXML = 4,
    kPHP = 5,
    kExtScriptAccess = 6,
    kURLScript = 7,
    kREST = 8,
    kOData = 9,
    kBuiltInExtensionCount = 10
  };
  // The ten built-in keywords, indexed by BuiltInExtensions.
  static const unistring kBuiltInExtensions[kBuiltInExtensionCount];
};

}  // namespace Velmar
