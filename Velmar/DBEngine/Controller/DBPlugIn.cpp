#include "Velmar/DBEngine/Controller/DBPlugIn.h"

namespace Velmar {

const QuadChar DBPlugIn::gBuiltinQNPlugID("QNDR");
const QuadChar DBPlugIn::gBuiltinMobilePlugID("ROZA");

int32_t DBPlugIn::GetPlugInStatus(QuadChar code) {
  return (code == gBuiltinQNPlugID || code == gBuiltinMobilePlugID) ? 1 : -1;
}

SharingLock& DBPlugIn::GetPlugInCallLock() {
  static SharingLock sLock;
  return sLock;
}

bool DBPlugIn::PrepareExecutePlugin() { return GetPlugInCallLock().TryReaderGrab(); }

void DBPlugIn::FinishExecutePlugin() { GetPlugInCallLock().ReaderRelease(); }

uint16_t DBPlugIn::SafePlugInCall(QuadChar, Function function, int16_t id,
                                  const DBExpressionEnv& env, const DBDataVect& arguments,
                                  DBData& result) {
  try {
    return function(id, env, arguments, result);
  } catch (...) {
    return 1224;
  }
}

}  // namespace Velmar
