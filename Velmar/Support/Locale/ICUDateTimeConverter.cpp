// ICUDateTimeConverter: the pattern table and the parser, and the platform
// access functions the system locale conventions use.
#include "Velmar/Support/Locale/ICUDateTimeConverter.h"

#include <cstring>

namespace Velmar {

namespace {

struct PatternRow {
  const char16_t* letters;
  International::DateElement dateKind;
  BasicElementType basicKind;
};

// Tried in this order at each position; the first match wins.  Rows 39 and
// 40 repeat the letters of rows 21 and 19 and never match first, but they
// count for the table numbers.
const PatternRow kRows[ICUDateTimeConverter::kTableRows] = {
    {u"Gy", International::kDateElement_ReignYear, kBasicElement_Era},
    {u"G", International::kDateElement_ReignYear, kBasicElement_Era},
    {u"G y", International::kDateElement_ReignYear, kBasicElement_Era},
    {u"yG", International::kDateElement_ReignYear, kBasicElement_Era},
    {u"y G", International::kDateElement_ReignYear, kBasicElement_Era},
    {u"yyyy", International::kDateElement_LongYear, kBasicElement_DatePart},
    {u"yy", International::kDateElement_ShortYear, kBasicElement_DatePart},
    {u"y", International::kDateElement_LongYear, kBasicElement_DatePart},
    {u"MMMM", International::kDateElement_MonthName, kBasicElement_DatePart},
    {u"MMM", International::kDateElement_AbbreviatedMonthName, kBasicElement_DatePart},
    {u"MM", International::kDateElement_MonthNumber, kBasicElement_DatePart},
    {u"M", International::kDateElement_MonthNumber, kBasicElement_DatePart},
    {u"dd", International::kDateElement_DayNumber, kBasicElement_DatePart},
    {u"d", International::kDateElement_DayNumber, kBasicElement_DatePart},
    {u"kk", International::kDateElement_None, kBasicElement_TimePart},
    {u"k", International::kDateElement_None, kBasicElement_TimePart},
    {u"HH", International::kDateElement_None, kBasicElement_TimePart},
    {u"H", International::kDateElement_None, kBasicElement_TimePart},
    {u"KK", International::kDateElement_None, kBasicElement_TimePart},
    {u"K", International::kDateElement_None, kBasicElement_TimePart},
    {u"hh", International::kDateElement_None, kBasicElement_TimePart},
    {u"h", International::kDateElement_None, kBasicElement_TimePart},
    {u"mm", International::kDateElement_None, kBasicElement_TimePart},
    {u"m", International::kDateElement_None, kBasicElement_TimePart},
    {u"ss", International::kDateElement_None, kBasicElement_TimePart},
    {u"s", International::kDateElement_None, kBasicElement_TimePart},
    {u"SSS", International::kDateElement_None, kBasicElement_TimePart},
    {u"SS", International::kDateElement_None, kBasicElement_TimePart},
    {u"S", International::kDateElement_None, kBasicElement_TimePart},
    {u"EEEE", International::kDateElement_DayName, kBasicElement_Weekday},
    {u"EEE", International::kDateElement_AbbreviatedDayName, kBasicElement_Weekday},
    {u"DDD", International::kDateElement_None, kBasicElement_DayOfYear},
    {u"DD", International::kDateElement_None, kBasicElement_DayOfYear},
    {u"D", International::kDateElement_None, kBasicElement_DayOfYear},
    {u"F", International::kDateElement_None, kBasicElement_WeekdayInMonth},
    {u"ww", International::kDateElement_None, kBasicElement_WeekOfYear},
    {u"w", International::kDateElement_None, kBasicElement_WeekOfYear},
    {u"W", International::kDateElement_None, kBasicElement_WeekOfMonth},
    {u"a", International::kDateElement_None, kBasicElement_AMPM},
    {u"h", International::kDateElement_None, kBasicElement_TimePart},
    {u"K", International::kDateElement_None, kBasicElement_TimePart},
    {u"zzzz", International::kDateElement_None, kBasicElement_TimeZone},
    {u"zzz", International::kDateElement_None, kBasicElement_TimeZone},
    {u"eeee", International::kDateElement_None, kBasicElement_LocalWeekday},
    {u"eee", International::kDateElement_None, kBasicElement_LocalWeekday},
    {u"A", International::kDateElement_None, kBasicElement_MillisecondsInDay},
};

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

bool MatchesAt(const unistring& pattern, size_t i, const char16_t* letters, size_t& length) {
  length = Length(letters);
  return i + length <= pattern.size() && pattern.compare(i, length, letters) == 0;
}

}  // namespace

ICUDateTimeConverter::ICUDateTimeConverter(const unistring& pattern) : mPattern(pattern) {
  Parse();
}

void ICUDateTimeConverter::ExtractSeparator(unistring& out, const unistring& pattern,
                                            size_t start, size_t end) {
  out.clear();
  for (size_t i = start; i < end && i < pattern.size(); ++i) {
    if (pattern[i] != u'\'') out.push_back(pattern[i]);
  }
}

void ICUDateTimeConverter::Parse() {
  const size_t n = mPattern.size();
  size_t i = 0;
  size_t literal = 0;
  bool quoted = false;
  while (i < n && mCount < kMaxElements) {
    const char16_t c = mPattern[i];
    if (c == u'\'') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (quoted) {
      ++i;
      continue;
    }
    bool matched = false;
    for (int32_t row = 0; row < kTableRows; ++row) {
      size_t length = 0;
      if (!MatchesAt(mPattern, i, kRows[row].letters, length)) continue;
      mDateKinds[mCount] = kRows[row].dateKind;
      mBasicKinds[mCount] = kRows[row].basicKind;
      mTableNumbers[mCount] = row + 1;
      mFound[row] = true;
      ExtractSeparator(mSeparators[mCount], mPattern, literal, i);
      i += length;
      literal = i;
      ++mCount;
      matched = true;
      break;
    }
    if (!matched) ++i;
  }
  // A trailing literal counts only when at least two code units follow the
  // last element; the pattern's last code unit is left out.
  if (n >= 2 && literal < n - 1) ExtractSeparator(mSeparators[mCount], mPattern, literal, n - 1);
}

void ICUDateTimeConverter::GetDateElement(International::DateElement& out, int32_t index) const {
  if (index >= 0 && index < kMaxElements) out = mDateKinds[index];
}

void ICUDateTimeConverter::GetBasicDateElement(BasicElementType& out, int32_t index) const {
  if (index >= 0 && index < kMaxElements) out = mBasicKinds[index];
}

int32_t ICUDateTimeConverter::GetTableNumber(int32_t index) const {
  return index >= 0 && index < kMaxElements ? mTableNumbers[index] : 0;
}

void ICUDateTimeConverter::GetSeparator(unistring& out, int32_t index) const {
  if (index >= 0 && index < kMaxSeparators) out = mSeparators[index];
}

bool ICUDateTimeConverter::Found(int32_t row) const {
  return row >= 0 && row < kTableRows && mFound[row];
}

// ---------------------------------------------------------------------------
// Platform access

bool GetICUFormatString(unistring& out, int32_t formatStyle, Platform::DateFormatStyle dateStyle,
                        Platform::DateFormatStyle timeStyle,
                        Platform::NumberFormatStyle numberStyle) {
  const Platform::ILocaleServices& services = Platform::ILocaleServices::Shared();
  std::u16string pattern;
  bool ok = false;
  if (formatStyle == 0) {
    ok = services.GetDateFormatPattern(dateStyle, timeStyle, pattern);
  } else if (formatStyle == 1) {
    ok = services.GetNumberFormatPattern(numberStyle, pattern);
  }
  out = ok ? unistring(std::move(pattern)) : unistring();
  return ok;
}

bool GetDateTimeBoolICU(bool& out, const int32_t* tableNumbers,
                        Platform::DateFormatStyle dateStyle, Platform::DateFormatStyle timeStyle) {
  out = false;
  unistring pattern;
  if (!GetICUFormatString(pattern, 0, dateStyle, timeStyle, Platform::NumberFormatStyle::kNone)) {
    return false;
  }
  const ICUDateTimeConverter converter(pattern);
  for (const int32_t* t = tableNumbers; *t != -1; ++t) {
    if (converter.Found(*t - 1)) out = true;
  }
  return true;
}

bool GetDateSeparatorByTypeICU(unistring& out, Platform::DateFormatStyle dateStyle,
                               Platform::DateFormatStyle timeStyle, BasicElementType kind) {
  unistring pattern;
  if (!GetICUFormatString(pattern, 0, dateStyle, timeStyle, Platform::NumberFormatStyle::kNone)) {
    return false;
  }
  const ICUDateTimeConverter converter(pattern);
  for (int32_t i = 0; i < ICUDateTimeConverter::kMaxElements; ++i) {
    BasicElementType basic = kBasicElement_None;
    converter.GetBasicDateElement(basic, i);
    if (basic == kind) {
      converter.GetSeparator(out, i + 1);
      return true;
    }
  }
  return false;
}

bool GetTimeSuffixICU(unistring& out, int32_t which) {
  const Platform::ILocaleServices& services = Platform::ILocaleServices::Shared();
  std::u16string am, pm;
  if (!services.GetDateFormatterString(Platform::DateFormatterProperty::kAMSymbol, am) ||
      !services.GetDateFormatterString(Platform::DateFormatterProperty::kPMSymbol, pm)) {
    return false;
  }
  std::u16string result;
  if (which == 2) {
    if (am == pm) result = am;
  } else if (am != pm) {
    result = which == 0 ? am : pm;
  }
  if (!result.empty() && result[0] != u' ') result.insert(result.begin(), u' ');
  out = unistring(std::move(result));
  return true;
}

bool GetICUString(unistring& out, Platform::DateFormatterProperty property, int32_t index) {
  const Platform::ILocaleServices& services = Platform::ILocaleServices::Shared();
  if (index == -1) {
    std::u16string value;
    if (!services.GetDateFormatterString(property, value)) return false;
    out = unistring(std::move(value));
    return true;
  }
  std::vector<std::u16string> values;
  if (!services.GetDateFormatterStrings(property, values)) return false;
  if (index < 0 || static_cast<size_t>(index) >= values.size()) return false;
  out = unistring(values[static_cast<size_t>(index)]);
  return true;
}

bool GetNumberFormatICU(unistring& out, Platform::NumberFormatterProperty property) {
  std::u16string value;
  if (!Platform::ILocaleServices::Shared().GetNumberFormatterString(property, value)) {
    return false;
  }
  out = unistring(std::move(value));
  return true;
}

}  // namespace Velmar
