// Velmar::DBTempPosition: a temporary node on a file user's temporary file.
#include "Velmar/DBEngine/Controller/DBTempPosition.h"

#include "Velmar/DBEngine/Controller/DBFileUser.h"

namespace Velmar {

DBTempPosition::DBTempPosition(const DBFileUser* fileUser)
    : HBTempPosition(fileUser ? fileUser->GetTempFile() : nullptr) {}

}  // namespace Velmar
