#include "Velmar/DBEngine/Controller/DBPlugIn.h"

namespace Velmar {

const QuadChar DBPlugIn::gBuiltinQNPlugID("QNDR");
const QuadChar DBPlugIn::gBuiltinMobilePlugID("ROZA");

}  // namespace Velmar
