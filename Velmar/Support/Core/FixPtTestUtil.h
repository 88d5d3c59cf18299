// Helpers shared by the FixPt test files (test-only; not part of the
// engine).
#pragma once

#include <array>
#include <string>

#include "Velmar/Support/Core/FixPt.h"

namespace Velmar {
namespace test {

// Parses plain ASCII number text (full stop, comma separator) into a value
// of the given precision.
inline FixPt Num(const std::string& s, int precision = 16) {
  FixPt v(precision);
  std::u16string u(s.begin(), s.end());
  v.Set(u.data(), u.size(), u'.', u',');
  return v;
}

// Every digit held, guard places included: "-12.340000000000000000".
inline std::string Dump(const FixPt& v) {
  if (!v.IsValid()) return "?";
  std::string s = v.IsNegative() ? "-" : "";
  int top = 9 * v.IntUsed() - 1;
  bool lead = true;
  for (int k = top; k >= 0; --k) {
    int d = v.GetDecimalDigit(k);
    if (lead && d == 0 && k > 0) continue;
    lead = false;
    s += static_cast<char>('0' + d);
  }
  s += '.';
  for (int k = 1; k <= v.GetPlaces(); ++k) s += static_cast<char>('0' + v.GetDecimalDigit(-k));
  return s;
}

}  // namespace test
}  // namespace Velmar
