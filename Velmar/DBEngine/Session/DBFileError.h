// Velmar::DBFileError: the extended details of an error about one file.
//
// Carries the engine's file error code (in `code`), the underlying error
// that caused it, the file's path and a text.  Attach with
// Error::Set; read back with Retrieve.
#pragma once

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class DBFileError : public ExtendedError {
 public:
  DBFileError() = default;
  DBFileError(int32_t fileCode, const Error& underlying, const UniversalPath& path,
              const unistring& text = unistring())
      : ExtendedError(fileCode, 0), mError(underlying), mPath(path), mText(text) {}
  ExtendedError* MakePtr() const override { return new DBFileError(*this); }

  // Fills these details from the error's; false when it carries none of
  // this kind.
  bool Retrieve(const Error& err);

  Error mError;
  UniversalPath mPath;
  unistring mText;
};

}  // namespace Velmar
