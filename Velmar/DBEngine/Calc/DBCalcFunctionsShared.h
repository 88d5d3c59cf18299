// Helpers shared by the built-in function bodies of DBDataArg (the
// DBCalcFunctions*.cpp files).  Included only by those files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {
namespace DBCalcFunctions {

// The locale the bodies read and write texts with while values carry
// none of their own: the fixed English conventions ("." as decimal point).
inline const Locale& ValueLocale() {
  static const Locale locale(Locale::kType_English);
  return locale;
}

// A count or position argument: the integer part, saturated to the range
// of long long (already so by AsLongLong) and 0 for an empty value or
// the invalid number.
inline long long WholeArg(const FixPt& n) {
  if (!n.IsValid() || n.IsEmpty()) return 0;
  return n.AsLongLong();
}

// The offsets at which the graphemes of `text` begin, and its length last.
std::vector<size_t> GraphemeStarts(const unistring& text);

// The values of a text as [start, end) ranges (the end excludes the break):
// a text is split at line feed, carriage return, U+2028 and U+2029; an
// empty text has none and a final break opens no empty value.
std::vector<std::pair<size_t, size_t>> ValueRanges(const unistring& text);

}  // namespace DBCalcFunctions
}  // namespace Velmar
