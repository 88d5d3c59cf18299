// libFuzzer target: the stored records of a file's document preferences and
// creator stamp, read from arbitrary bytes.
//
// The input is stored as the value under KStatus + KDefaults and under
// KStatus + KSCreatorStamp of a real database file, and both readers run
// on it.  Nothing may crash or read outside the value; the preferences must
// read back exactly what they write.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz
//     -DCMAKE_CXX_COMPILER=clang++ && cmake --build build/fuzz --target DocumentPrefs_fuzz
//   build/fuzz/DocumentPrefs_fuzz -max_total_time=60
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBFileUserOrventCreatorStamp.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DocumentPrefs.h"
#include "storage/Keyed/HBPosition.h"

namespace {

Velmar::DBFile* gPrefsFuzzFile = nullptr;
Velmar::DBFileUser* gPrefsFuzzUser = nullptr;

void PrefsFuzzSetup() {
  char tmpl[] = "/tmp/corvane_prefs_fuzz_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  // The controller, file and file user live for the whole run.
  auto* controller = new Velmar::DBEngineController;
  controller->Start(false, 4096, nullptr, false, false, false);
  Velmar::UniversalPath path;
  path.SetOSCommandLineFormat(std::string(tmpl) + "/prefs.qnr12");
  gPrefsFuzzFile = new Velmar::DBFile(path, nullptr);
  if (gPrefsFuzzFile->CreateOpen(nullptr, nullptr).code != 0) std::abort();
  gPrefsFuzzUser = new Velmar::DBFileUser(nullptr, gPrefsFuzzFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (PrefsFuzzSetup(), true);
  (void)ready;
  if (size > 4096) return 0;
  Velmar::HBKey<255> prefsKey, stampKey;
  prefsKey.Concat(Velmar::KStatus, Velmar::KDefaults);
  stampKey.Concat(Velmar::KStatus, Velmar::KSCreatorStamp);
  Velmar::HBPosition pos(gPrefsFuzzFile);
  pos.Put(prefsKey, data, static_cast<uint32_t>(size));
  pos.Put(stampKey, data, static_cast<uint32_t>(size));

  Velmar::DocumentPrefs prefs;
  prefs.Read(pos, prefsKey);
  prefs.Write(pos, prefsKey);
  Velmar::DocumentPrefs again;
  if (!again.Read(pos, prefsKey) || !(again == prefs)) std::abort();

  Velmar::DBFileUserOrventCreatorStamp stamp(gPrefsFuzzUser);
  (void)stamp.GetOrganizationStamp();
  return 0;
}
