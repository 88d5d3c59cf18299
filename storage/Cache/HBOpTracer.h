// Velmar::HBOpTracer: the storage operation tracer.
//
// Only its start-up check is built: Init reports that tracing is off.
#pragma once

namespace Velmar {

class HBOpTracer {
 public:
  // Whether operation tracing could be set up; always false in this build.
  static bool Init() { return false; }
};

}  // namespace Velmar
