// libFuzzer target: a file user's hibernation record read from arbitrary
// bytes.
//
// The input is the stream a suspended session wrote for one file user:
// two variable lists (names, types, keys of values in the temporary file)
// and the loaded models.  Restoring must never crash, read outside the
// input or leave a variable without a value.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz
//     -DCMAKE_CXX_COMPILER=clang++ && cmake --build build/fuzz --target FileUserHibernation_fuzz
//   build/fuzz/FileUserHibernation_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Keyed/HBFile.h"

namespace {

Velmar::DBFileUser* gHibernationFuzzUser = nullptr;

void HibernationFuzzSetup() {
  // The controller and the file user (with its temporary file) live for
  // the whole run.
  auto* controller = new Velmar::DBEngineController;
  controller->Start(false, 4096, nullptr, false, false, false);
  auto* temp = new Velmar::HBFile();
  if (temp->CreateOpen(nullptr, nullptr).code != 0) std::abort();
  gHibernationFuzzUser = new Velmar::DBFileUser(nullptr, nullptr, temp);
  // Some real values in the temporary file for the keys to find.
  auto* value = new Velmar::DBData;
  (void)value->SetAsText(Velmar::unistring(u"seed"), Velmar::Locale(), Velmar::kDBDataType_Text);
  gHibernationFuzzUser->GetGlobalVars().SetVariableValue(u"$$seed", value, true);
  std::ostringstream bytes;
  Velmar::SwapOStream out(&bytes);
  (void)gHibernationFuzzUser->SaveForHibernation(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (HibernationFuzzSetup(), true);
  (void)ready;
  if (size > 8192) return 0;
  std::istringstream bytes(std::string(reinterpret_cast<const char*>(data), size));
  Velmar::SwapIStream in(&bytes);
  (void)gHibernationFuzzUser->RestoreFromHibernation(in);
  auto vars = gHibernationFuzzUser->GetGlobalVars().GetVarMap();
  for (const auto& entry : *vars) {
    if (entry.second == nullptr) std::abort();
  }
  return 0;
}
