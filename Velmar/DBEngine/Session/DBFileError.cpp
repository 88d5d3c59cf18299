#include "Velmar/DBEngine/Session/DBFileError.h"

#include <string>

#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

bool DBFileError::Retrieve(const Error& err) {
  auto* details = dynamic_cast<DBFileError*>(err.GetExtendedError());
  if (details == nullptr) return false;
  code = details->code;
  value = details->value;
  mError = details->mError;
  mPath = details->mPath;
  mText = details->mText;
  return true;
}

DBFileError DBFileError::HandleNonConvertibleFile(HBFile* file, uint32_t openFlags) {
  const UniversalPath path = file ? file->GetPath() : UniversalPath();
  int32_t version = 0;
  bool stored = false;
  if (file != nullptr) {
    HBKey<255> key;
    key.Concat(KStatus, KVersion);
    HBPosition root(file);
    uint8_t bytes[2] = {};
    uint32_t size = 0;
    if (root.Get(key, bytes, size, sizeof bytes) == HBPosition::kDataEntry && size == 2) {
      version = (bytes[0] << 8) | bytes[1];
      stored = true;
    }
    root.Disassociate();
  }
  if (!stored) {
    const unistring ext = path.GetExtensionWithoutDot();
    if (ext.CaseInsensitiveEqual(u"QN")) {
      version = 2;
    } else if (ext.CaseInsensitiveEqual(u"QD3")) {
      version = 3;
    } else if (ext.CaseInsensitiveEqual(u"QD5")) {
      version = 5;
    } else {
      version = 1;
    }
  }
  const int32_t lowest = (openFlags & 0x80) != 0 ? 7 : 1208;
  if (version < lowest) {
    const std::string text = std::to_string(version) + ".0";
    return DBFileError(806, path, unistring(text.begin(), text.end()));
  }
  return DBFileError(802, Error(816), path);
}

}  // namespace Velmar
