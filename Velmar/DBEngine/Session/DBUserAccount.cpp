#include "Velmar/DBEngine/Session/DBUserAccount.h"

namespace Velmar {

const unistring DBUserAccount::sGuestAccountName = u"[Guest]";

}  // namespace Velmar
