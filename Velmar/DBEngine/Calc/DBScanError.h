// Velmar::DBScanError: the extended error of the formula scanner and
// parser: an error code with the span of formula text it concerns, in
// UTF-16 code units from the start of the text.
//
// It travels as the extended detail of a Velmar::Error:
//   DBScanError scan;  scan.SetScanError(1204, 3, 7);  err.Set(scan);
//   DBScanError back;  if (back.Retrieve(err)) ... back.GetStart() ...
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"

namespace Velmar {

class DBScanError : public ExtendedError {
 public:
  explicit DBScanError(int32_t c = 0) : ExtendedError(c) {}
  ExtendedError* MakePtr() const override { return new DBScanError(*this); }

  // Sets the code and the span [start, end).
  void SetScanError(int32_t c, uint32_t start, uint32_t end) {
    code = c;
    mStart = start;
    mLength = end >= start ? end - start : 0;
  }
  void SetCode(int32_t c) { code = c; }
  void SetStart(uint32_t start) { mStart = start; }
  // Keeps the start; the length runs to `end`.
  void SetEnd(uint32_t end) { mLength = end >= mStart ? end - mStart : 0; }
  int32_t GetCode() const { return code; }
  bool HasError() const { return code != 0; }
  uint32_t GetStart() const { return mStart; }
  uint32_t GetLength() const { return mLength; }
  uint32_t GetEnd() const { return mStart + mLength; }

  // Copies the scan error an Error carries; false when it carries none.
  bool Retrieve(const Error& err) {
    auto* ext = dynamic_cast<DBScanError*>(err.GetExtendedError());
    if (!ext) return false;
    *this = *ext;
    return true;
  }

 private:
  uint32_t mStart = 0;
  uint32_t mLength = 0;
};

}  // namespace Velmar
