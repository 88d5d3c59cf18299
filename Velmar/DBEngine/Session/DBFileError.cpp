#include "Velmar/DBEngine/Session/DBFileError.h"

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

}  // namespace Velmar
