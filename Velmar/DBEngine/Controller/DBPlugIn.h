// Velmar::DBPlugIn: the engine's plug-in loader.
//
// So far the identifiers under which the engine registers its own
// packaged function groups in the formula language (the design functions
// "QNDR" and the device functions of the mobile app "ROZA"), and the call
// side of plug-in functions: a status per plug-in code and the plug-in
// call lock, whose shared side every call holds (tried, never waited for)
// while loading or unloading a plug-in holds its exclusive side.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/SharingLock.h"

namespace Velmar {

class DBData;
class DBDataVect;
class DBExpressionEnv;
class Text;

class DBPlugIn {
 public:
  using Function = uint16_t (*)(int16_t function, const DBExpressionEnv& env,
                                const DBDataVect& arguments, DBData& result);

  // 1 for the engine's built-in codes; -1 for any other code (no plug-in
  // is loaded by this engine yet).
  static int32_t GetPlugInStatus(QuadChar code);
  // Takes the shared side of the call lock without waiting; false when it
  // is busy.
  static bool PrepareExecutePlugin();
  static void FinishExecutePlugin();
  // Calls `function`; an exception it throws becomes error 1224.
  static uint16_t SafePlugInCall(QuadChar code, Function function, int16_t id,
                                 const DBExpressionEnv& env, const DBDataVect& arguments,
                                 DBData& result);
  static SharingLock& GetPlugInCallLock();

  // Registration of a plug-in's calculation functions, handed on to the
  // formula scanner with the plug-in's texts as its names (never
  // localized).  The scanner's error: 1210 for a key already taken, 14 for
  // a bad argument range; 1208 when unregistering an unknown key.
  static int16_t RegisterFunction(const QuadChar& id, int16_t functionId, const Text& name,
                                  const Text& prototype, const Text& description,
                                  int16_t minArgs, int16_t maxArgs, uint32_t flags,
                                  Function function);
  static int16_t UnRegisterFunction(const QuadChar& id, int16_t functionId);

  static const QuadChar gBuiltinQNPlugID;      // "QNDR"
  static const QuadChar gBuiltinMobilePlugID;  // "ROZA"
};

}  // namespace Velmar
