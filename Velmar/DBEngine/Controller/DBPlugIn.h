// Velmar::DBPlugIn: the engine's plug-in loader.
//
// So far only the identifiers under which the engine registers its own
// packaged function groups in the formula language: the design functions
// ("QNDR") and the device functions of the mobile app ("ROZA").
#pragma once

#include "Velmar/Support/Core/QuadChar.h"

namespace Velmar {

class DBPlugIn {
 public:
  static const QuadChar gBuiltinQNPlugID;      // "QNDR"
  static const QuadChar gBuiltinMobilePlugID;  // "ROZA"
};

}  // namespace Velmar
