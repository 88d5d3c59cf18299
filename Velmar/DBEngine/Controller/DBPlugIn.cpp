#include "Velmar/DBEngine/Controller/DBPlugIn.h"

#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/Support/Text/Text.h"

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

namespace {

unistring DBPlugInTextOf(const Text& text) {
  unistring out;
  text.GetBuffer().Get(out, 0, text.GetBuffer().GetLength());
  return out;
}

}  // namespace

int16_t DBPlugIn::RegisterFunction(const QuadChar& id, int16_t functionId, const Text& name,
                                   const Text& prototype, const Text& description, int16_t minArgs,
                                   int16_t maxArgs, uint32_t flags, Function function) {
  return int16_t(DBCalcScan::RegisterExternalFunction(id, functionId, DBPlugInTextOf(name),
                                                      DBPlugInTextOf(prototype),
                                                      DBPlugInTextOf(description), minArgs, maxArgs,
                                                      flags, function, false)
                     .code);
}

int16_t DBPlugIn::UnRegisterFunction(const QuadChar& id, int16_t functionId) {
  return int16_t(DBCalcScan::UnRegisterExternalFunction(id, functionId).code);
}

}  // namespace Velmar
