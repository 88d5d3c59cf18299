#include "Velmar/Support/Core/Machine.h"

#include <cstdlib>
#include <mutex>

#include "platform/Machine/MachineFacts.h"

namespace Velmar {

Machine Machine::sMachine;
int32_t Machine::sCPU = Machine::GetProcessorCountInternal();

namespace {
std::mutex& SetupMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void Machine::Setup() {
  std::lock_guard<std::mutex> hold(SetupMutex());
  if (sMachine.os == kOSThisPlatform) return;
  sMachine.os = kOSThisPlatform;
  sMachine.osVersionString.clear();
  sMachine.osShortVersion.clear();
  sMachine.has128BitInstructions = true;
  sMachine.hasPDFReader = true;
  SetPersistentID();
  sMachine.inUnitTestEnv = std::getenv("XCTestConfigurationFilePath") != nullptr;
}

void Machine::SetPersistentID() {
  sMachine.persistentID =
      unistring(Platform::MachineFacts::MachineIdentifier(), Unicode::kEncoding_UTF8);
}

int32_t Machine::GetProcessorCountInternal() {
  const uint32_t n = Platform::MachineFacts::ProcessorCount();
  return n == 0 ? 2 : static_cast<int32_t>(n);
}

uint64_t Machine::GetPhysicalMemorySize() {
  return Platform::MachineFacts::PhysicalMemoryBytes() >> 20;
}

}  // namespace Velmar
