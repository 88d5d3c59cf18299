#include "Velmar/DBEngine/Session/DBUserAccount.h"


namespace Velmar {

// A copy, not a reference: both are built by static initialisers of
// different files, so this one spells the marker itself.
const unistring DBUserAccount::sGuestAccountName = u"[\uE002]";

}  // namespace Velmar
