#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"

namespace Velmar {

const DBAuthenticationInfo DBAuthenticationInfo::sEmptyInfo;

}  // namespace Velmar
