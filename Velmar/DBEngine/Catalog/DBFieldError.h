// Velmar::DBFieldError: the extended details of an error about one field:
// the file user and the field specification it happened on.  Neither is
// owned; the details are only read while both live.
#pragma once

#include "Velmar/Support/Core/Error.h"

namespace Velmar {

class DBFieldSpec;
class DBFileUser;

class DBFieldError : public ExtendedError {
 public:
  DBFieldError() = default;
  DBFieldError(int32_t c, DBFileUser* fileUser, const DBFieldSpec* fieldSpec)
      : ExtendedError(c, 0), mFileUser(fileUser), mFieldSpec(fieldSpec) {}
  ExtendedError* MakePtr() const override { return new DBFieldError(*this); }
  bool Retrieve(const Error& err) {
    auto* details = dynamic_cast<DBFieldError*>(err.GetExtendedError());
    if (details == nullptr) return false;
    code = details->code;
    value = details->value;
    mFileUser = details->mFileUser;
    mFieldSpec = details->mFieldSpec;
    return true;
  }

  DBFileUser* mFileUser = nullptr;
  const DBFieldSpec* mFieldSpec = nullptr;
};

}  // namespace Velmar
