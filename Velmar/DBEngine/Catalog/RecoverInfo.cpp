#include "Velmar/DBEngine/Catalog/RecoverInfo.h"

#include "Velmar/DBEngine/Controller/DBLogger.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

RecoverInfo::RecoverInfo(const UniversalPath& path, bool newFile) {
  InitCommonStuff();
  mLog = new DBLogger(path, newFile);
  const uint32_t n = path.CountPathElements();
  if (n > 0) mLog->SetSecondColumn(path.GetPathElement(n - 1));
  mOwnsLog = true;
}

RecoverInfo::RecoverInfo(DBLogger* log) : mLog(log) { InitCommonStuff(); }

RecoverInfo::~RecoverInfo() {
  if (mOwnsLog) delete mLog;
}

void RecoverInfo::InitCommonStuff() {
  for (uint64_t& c : mCounts) c = 0;
  for (auto& k : mKeys) k.Clear();
  mKey4.Clear();
  mLibraryRecoverer = nullptr;
  mOptions = 8191;
}

void RecoverInfo::Log(int32_t message, int32_t code, const unistring& text) const {
  if (mLog) mLog->Log(151, message, code, text);
}

void RecoverInfo::Log(int32_t message, int32_t code, const std::vector<unistring>& texts) const {
  if (mLog) mLog->Log(151, message, code, texts);
}

}  // namespace Velmar
