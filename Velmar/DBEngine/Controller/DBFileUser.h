// Velmar::DBFileUser: one user's handle on an open database file.
//
// Only what the support layer needs exists so far: the locale in which a
// file user's values are read and written.  The database file a file user
// is bound to (and with it the file's own locale) comes with the engine
// controller.
#pragma once

#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

class DBFileUser {
 public:
  DBFileUser() = default;
  virtual ~DBFileUser();
  DBFileUser(const DBFileUser&) = delete;
  DBFileUser& operator=(const DBFileUser&) = delete;

  // The locale of the file user's database file, or the engine's default
  // locale when `fileUser` is null or has no file.  Never fails.
  static Locale GetLocale(const DBFileUser* fileUser);
};

}  // namespace Velmar
