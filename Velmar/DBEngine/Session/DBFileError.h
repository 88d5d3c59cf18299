// Velmar::DBFileError: the extended details of an error about one file.
//
// Carries the engine's file error code (in `code`), the underlying error
// that caused it, the file's path and a text.  Attach with
// Error::Set; read back with Retrieve.
#pragma once

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class HBFile;

class DBFileError : public ExtendedError {
 public:
  DBFileError() = default;
  DBFileError(int32_t fileCode, const UniversalPath& path, const unistring& text = unistring())
      : ExtendedError(fileCode, 0), mPath(path), mText(text) {}
  DBFileError(int32_t fileCode, const Error& underlying, const UniversalPath& path,
              const unistring& text = unistring())
      : ExtendedError(fileCode, 0), mError(underlying), mPath(path), mText(text) {}
  ExtendedError* MakePtr() const override { return new DBFileError(*this); }

  // Fills these details from the error's; false when it carries none of
  // this kind.
  bool Retrieve(const Error& err);

  // The error for a file the engine could not convert: 806 with the text
  // "<version>.0" when its format version (stored, or guessed from the
  // extension: qn 2, qd3 3, qd5 5, else 1) is older than accepted (7 with
  // open flag 0x80, else 1208); otherwise 802 caused by 816.
  static DBFileError HandleNonConvertibleFile(HBFile* file, uint32_t openFlags);

  Error mError;
  UniversalPath mPath;
  unistring mText;
};

}  // namespace Velmar
