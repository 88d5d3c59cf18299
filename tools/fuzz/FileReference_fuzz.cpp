// libFuzzer target: the stored path list of a file reference, its repair,
// the obscured sign-in calculation streams, and the naming of damaged keys.
//
// The input is stored as the path-list value of a reference member of a
// real database file; the list is read, the member repaired (which must
// leave a list that reads back whole), the input passed through the
// obscuring stream copy twice (which must give it back unchanged), and the
// input's first bytes named as a key when they form one.  Nothing may
// crash or read outside the value.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz
//     -DCMAKE_CXX_COMPILER=clang++ && cmake --build build/fuzz --target FileReference_fuzz
//   build/fuzz/FileReference_fuzz -max_total_time=60
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBDamagedFile.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBPosition.h"

namespace {

Velmar::DBFile* gRefFuzzFile = nullptr;
std::shared_ptr<Velmar::DBFileUser> gRefFuzzUser;
Velmar::DBFileRefCatalog* gRefFuzzCatalog = nullptr;
Velmar::HBKey<32> gRefFuzzMember;

void RefFuzzSetup() {
  char tmpl[] = "/tmp/corvane_fileref_fuzz_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  // The controller, file, file user and catalog live for the whole run.
  auto* controller = new Velmar::DBEngineController;
  controller->Start(false, 4096, nullptr, false, false, false);
  Velmar::UniversalPath path;
  path.SetOSCommandLineFormat(std::string(tmpl) + "/refs.qnr12");
  gRefFuzzFile = new Velmar::DBFile(path, nullptr);
  if (gRefFuzzFile->CreateOpen(nullptr, nullptr).code != 0) std::abort();
  auto* temp = new Velmar::HBFile();
  if (temp->CreateOpen(nullptr, nullptr).code != 0) std::abort();
  gRefFuzzUser = Velmar::DBFileUser::Create(nullptr, gRefFuzzFile, temp);
  gRefFuzzCatalog = new Velmar::DBFileRefCatalog(gRefFuzzUser.get());
  Velmar::DBFileReference ref(gRefFuzzCatalog, Velmar::KNull);
  if (ref.Create(nullptr).code != 0 || ref.SetName(u"fuzz").code != 0 ||
      ref.Commit(true, nullptr).code != 0) {
    std::abort();
  }
  gRefFuzzMember = ref.GetKey();
}

std::string RefFuzzRead(Velmar::HBPosition& pos, const Velmar::HBAbstractKey& key) {
  Velmar::HBCharIStream in(pos, key);
  return std::string((std::istreambuf_iterator<char>(&in.Buffer())),
                     std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (RefFuzzSetup(), true);
  (void)ready;
  if (size > 8192) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  Velmar::DBFileReference ref(gRefFuzzCatalog, gRefFuzzMember);
  if (ref.Open(false).code != 0) std::abort();
  {
    Velmar::HBPosition pos;
    if (!ref.SetupNodePos(pos, ref.GetDataPosKey())) std::abort();
    pos.Delete(Velmar::KPathString);
    {
      Velmar::HBCharOStream out(pos, Velmar::KPathString);
      out.write(input.data(), std::streamsize(input.size()));
    }
    pos.Disassociate();
    ref.Release();
  }
  std::vector<Velmar::UniversalPath> paths;
  ref.GetUniversalPathList(paths);
  (void)ref.IsQuillonReference();
  (void)ref.GetUniversalPathListAsString(u";");
  Velmar::RecoverInfo info(nullptr);
  Velmar::Task task(0, 0, 0, 0, nullptr);
  ref.DoRecover(task, info);
  // After a repair every stored path is valid.
  ref.GetUniversalPathList(paths);
  for (const Velmar::UniversalPath& p : paths) {
    if (info.GetRepairedCount() != 0 && !p.IsValid()) std::abort();
  }
  (void)ref.Abort();

  // Obscuring twice gives the bytes back.
  Velmar::HBTempPosition clear(gRefFuzzFile), coded(gRefFuzzFile), back(gRefFuzzFile);
  Velmar::HBKey<255> streamKey;
  streamKey.Concat(Velmar::KUserNameCalc, Velmar::KFormula);
  {
    Velmar::HBCharOStream out(clear, streamKey);
    out.write(input.data(), std::streamsize(input.size()));
  }
  const uint32_t stamp = size >= 4 ? (uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                                      uint32_t(data[2]) << 8 | data[3])
                                   : 0;
  Velmar::CopyCodedCalcs(clear, coded, stamp);
  Velmar::CopyCodedCalcs(coded, back, stamp);
  if (RefFuzzRead(back, streamKey) != input) std::abort();
  clear.Disassociate();
  coded.Disassociate();
  back.Disassociate();

  // The input's bytes as a key, when they form one.
  if (size >= 1 && size >= size_t(data[0]) + 1 && Velmar::HBAbstractKey::IsValid(data)) {
    Velmar::unistring text;
    (void)Velmar::DumpKey(Velmar::HBAbstractKey::FromBytes(data), text);
  }
  return 0;
}
