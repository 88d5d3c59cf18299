#include "Velmar/DBEngine/Controller/DBFileUser.h"

namespace Velmar {

DBFileUser::~DBFileUser() = default;

Locale DBFileUser::GetLocale(const DBFileUser* /*fileUser*/) {
  // No file user is bound to a database file yet, so every file user
  // answers with the engine's default locale.
  return Locale();
}

}  // namespace Velmar
