// Velmar::DBUserAccount: an account of a file's account catalog.
//
// Only the built-in guest account's name exists so far.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBUserAccount {
 public:
  // The built-in name of the guest account.
  static const unistring sGuestAccountName;
};

}  // namespace Velmar
