// Velmar::Machine: facts about the device the engine runs on.
//
// One process-wide record, filled once by Setup() (which thread support
// runs at start-up) from the platform's machine facts.  Machine::sCPU, the
// processor count, is read when the engine library is loaded.  All
// accessors are static and may be called from any thread after Setup().
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class Machine {
 public:
  static constexpr int32_t kOSThisPlatform = 7;

  // Fills the record; runs again only when it has not yet run.
  static void Setup();

  static int32_t GetOS() { return sMachine.os; }
  static const unistring& GetOSVersionString() { return sMachine.osVersionString; }
  static const unistring& GetOSShortVersion() { return sMachine.osShortVersion; }
  static const unistring& GetPersistentID() { return sMachine.persistentID; }
  static bool Has128BitInstructions() { return sMachine.has128BitInstructions; }
  static bool HasPDFReader() { return sMachine.hasPDFReader; }
  static bool InUnitTestEnv() { return sMachine.inUnitTestEnv; }

  // The device identifier.
  static void SetPersistentID();
  // The processor count; 2 when it cannot be read.
  static int32_t GetProcessorCountInternal();
  // The memory size in MiB; 0 when it cannot be read.
  static uint64_t GetPhysicalMemorySize();

  static Machine sMachine;
  static int32_t sCPU;

  int32_t os = 0;
  unistring osVersionString;
  unistring osShortVersion;
  unistring persistentID;
  bool has128BitInstructions = false;
  bool hasPDFReader = false;
  bool inUnitTestEnv = false;
};

}  // namespace Velmar
