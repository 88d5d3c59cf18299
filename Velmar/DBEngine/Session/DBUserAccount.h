// Velmar::DBUserAccount: accounts of a database file.
//
// Only the built-in name of the guest account is here; lock conflict
// descriptions show it as the lock manager's guest name.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBUserAccount {
 public:
  static const unistring sGuestAccountName;
};

}  // namespace Velmar
