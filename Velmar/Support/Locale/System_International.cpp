// System_International: the device's current conventions.
//
// Every answer is computed anew from the platform's locale services: the
// short, medium and full date and time patterns are parsed with
// ICUDateTimeConverter, names and separators are read from formatters, and
// whatever the platform cannot give falls back to the International
// defaults.  Nothing is cached here; the system locale freezes the answers
// into a stored form (Locale::SetLocaleToSystem).
#include <string>

#include "Velmar/Support/Locale/ICUDateTimeConverter.h"
#include "Velmar/Support/Locale/System_International.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

namespace {

using Platform::DateFormatStyle;
using Platform::DateFormatterProperty;
using Platform::LocaleKey;
using Platform::NumberFormatStyle;
using Platform::NumberFormatterProperty;

int32_t SystemWrap(int32_t i, int32_t count) {
  const int32_t r = i % count;
  return r < 0 ? r + count : r;
}

// The base defaults, for the fallbacks.
class Defaults : public International {
 public:
  int32_t GetCountryCode() const override { return Locale::kType_English; }
};
const International& Base() {
  static const Defaults* const base = new Defaults();
  return *base;
}

bool DatePattern(unistring& out, DateFormatStyle date, DateFormatStyle time) {
  return GetICUFormatString(out, 0, date, time, NumberFormatStyle::kNone);
}

bool IsDay(int32_t kind) { return kind >= 1 && kind <= 3; }
bool IsMonth(int32_t kind) { return kind >= 4 && kind <= 6; }
bool IsYear(int32_t kind) { return kind == 7 || kind == 8; }

bool IsCJKIdeograph(char16_t c) {
  return (c >= 0x4E00 && c <= 0x9FCB) || (c >= 0x3400 && c <= 0x4DB5);
}

std::optional<std::u16string> LocaleValue(LocaleKey key) {
  const Platform::ILocaleServices& services = Platform::ILocaleServices::Shared();
  if (!services.HasCurrentLocale()) return std::nullopt;
  return services.GetLocaleValue(key);
}

// A separator read from the number formatter, else from the locale;
// `empty` when the formatter gives an empty one, `fallback` when neither
// gives anything.
char16_t NumberSymbol(NumberFormatterProperty property, LocaleKey key, char16_t empty,
                      char16_t fallback) {
  unistring value;
  if (GetNumberFormatICU(value, property)) return value.empty() ? empty : value[0];
  const auto local = LocaleValue(key);
  if (local && !local->empty()) return (*local)[0];
  return fallback;
}

}  // namespace

const System_International& System_International::Instance() {
  static const System_International* const instance = new System_International();
  return *instance;
}

int32_t System_International::GetCountryCode() const {
  const Platform::ILocaleServices& services = Platform::ILocaleServices::Shared();
  if (!services.HasCurrentLocale()) return Locale::kType_English;
  const std::u16string country = services.GetLocaleValue(LocaleKey::kCountryCode).value_or(u"");
  const std::u16string language =
      services.GetLocaleValue(LocaleKey::kLanguageCode).value_or(u"");
  static const struct {
    const char16_t* code;
    Locale::Type type;
  } kCountries[] = {
      {u"US", Locale::kType_English},    {u"JP", Locale::kType_Japanese},
      {u"FR", Locale::kType_French},     {u"DE", Locale::kType_German},
      {u"IT", Locale::kType_Italian},    {u"NO", Locale::kType_Norwegian},
      {u"PL", Locale::kType_Polish},     {u"PT", Locale::kType_Portuguese},
      {u"HR", Locale::kType_Croatian},   {u"SE", Locale::kType_Swedish},
      {u"TR", Locale::kType_Turkish},    {u"UA", Locale::kType_Ukrainian},
      {u"CN", Locale::kType_Chinese},    {u"TW", Locale::kType_ChineseStroke},
      {u"CZ", Locale::kType_Czech},      {u"DK", Locale::kType_Danish},
      {u"NL", Locale::kType_Dutch},      {u"FI", Locale::kType_Finnish},
      {u"GR", Locale::kType_Greek},      {u"HU", Locale::kType_Hungarian},
      {u"IS", Locale::kType_Icelandic},  {u"RO", Locale::kType_Romanian},
      {u"RU", Locale::kType_Russian},    {u"SK", Locale::kType_Slovak},
      {u"SI", Locale::kType_Slovenian},  {u"KR", Locale::kType_Korean},
  };
  if (country.empty()) return Locale::kType_English;
  if (country == u"ES") return language == u"ca" ? Locale::kType_Catalan : Locale::kType_Spanish;
  for (const auto& row : kCountries) {
    if (country == row.code) return row.type;
  }
  static const struct {
    const char16_t* code;
    Locale::Type type;
  } kLanguages[] = {
      {u"de", Locale::kType_German},  {u"gsw", Locale::kType_German},
      {u"fr", Locale::kType_French},  {u"it", Locale::kType_Italian},
      {u"es", Locale::kType_Spanish}, {u"zh", Locale::kType_Chinese},
      {u"nl", Locale::kType_Dutch},   {u"ar", Locale::kType_Arabic},
      {u"pt", Locale::kType_Portuguese},
  };
  for (const auto& row : kLanguages) {
    if (language == row.code) return row.type;
  }
  return Locale::kType_English;
}

International::DateOrder System_International::GetDateOrder() const {
  unistring pattern;
  if (!DatePattern(pattern, DateFormatStyle::kShort, DateFormatStyle::kNone)) {
    return kDateOrder_MDY;
  }
  const ICUDateTimeConverter converter(pattern);
  for (int32_t i = 0; i < 10; ++i) {
    BasicElementType basic = kBasicElement_None;
    converter.GetBasicDateElement(basic, i);
    if (basic != kBasicElement_DatePart) continue;
    DateElement first = kDateElement_None;
    DateElement next = kDateElement_None;
    converter.GetDateElement(first, i);
    converter.GetDateElement(next, i + 1);
    if (IsDay(first)) return IsMonth(next) ? kDateOrder_DMY : kDateOrder_DYM;
    if (IsMonth(first)) return IsDay(next) ? kDateOrder_MDY : kDateOrder_MYD;
    if (IsYear(first)) return IsDay(next) ? kDateOrder_YDM : kDateOrder_YMD;
    return kDateOrder_MDY;
  }
  return kDateOrder_MDY;
}

International::DateElement System_International::GetDateElement(int32_t position) const {
  unistring pattern;
  if (!DatePattern(pattern, DateFormatStyle::kFull, DateFormatStyle::kNone)) {
    return kDateElement_None;
  }
  const ICUDateTimeConverter converter(pattern);
  DateElement element = kDateElement_None;
  converter.GetDateElement(element, position);
  return element;
}

bool System_International::HourLeadingZero() const {
  static const int32_t kRows[] = {19, 21, 17, 15, -1};  // KK hh HH kk
  bool found = false;
  GetDateTimeBoolICU(found, kRows, DateFormatStyle::kNone, DateFormatStyle::kMedium);
  return found;
}

bool System_International::DayLeadingZero() const {
  static const int32_t kRows[] = {13, -1};  // dd
  bool found = false;
  if (!GetDateTimeBoolICU(found, kRows, DateFormatStyle::kShort, DateFormatStyle::kNone)) {
    return International::DayLeadingZero();
  }
  return found;
}

bool System_International::MonthLeadingZero() const {
  static const int32_t kRows[] = {11, -1};  // MM
  bool found = false;
  if (!GetDateTimeBoolICU(found, kRows, DateFormatStyle::kShort, DateFormatStyle::kNone)) {
    return International::MonthLeadingZero();
  }
  return found;
}

bool System_International::ShowCentury() const {
  static const int32_t kRows[] = {6, -1};  // yyyy
  bool found = false;
  if (!GetDateTimeBoolICU(found, kRows, DateFormatStyle::kShort, DateFormatStyle::kNone)) {
    return International::ShowCentury();
  }
  return found;
}

bool System_International::AMPMFormat() const {
  static const int32_t kRows[] = {16, 15, 22, 21, -1};  // k kk h hh
  bool found = false;
  GetDateTimeBoolICU(found, kRows, DateFormatStyle::kNone, DateFormatStyle::kShort);
  return found;
}

bool System_International::NumLeadingZero() const {
  unistring pattern;
  if (!GetICUFormatString(pattern, 1, DateFormatStyle::kNone, DateFormatStyle::kNone,
                          NumberFormatStyle::kDecimal)) {
    return true;
  }
  const size_t point = pattern.find(u'.');
  if (point == unistring::npos || point == 0) return true;
  return pattern[point - 1] == u'0';
}

bool System_International::Metric() const {
  if (const auto system = LocaleValue(LocaleKey::kMeasurementSystem)) return *system == u"Metric";
  const Platform::ILocaleServices& services = Platform::ILocaleServices::Shared();
  if (services.HasCurrentLocale()) {
    if (const auto metric = services.UsesMetricSystem()) return *metric;
  }
  return International::Metric();
}

char16_t System_International::GetGeneralSeparator() const {
  return GetDecimalPoint() == u',' ? u';' : u',';
}

char16_t System_International::GetLeadingSmartQuote() const { return 0x201C; }
char16_t System_International::GetTrailingSmartQuote() const { return 0x201D; }

char16_t System_International::GetDateSeparator() const {
  unistring separator;
  if (!GetDateSeparatorByTypeICU(separator, DateFormatStyle::kShort, DateFormatStyle::kNone,
                                 kBasicElement_DatePart) ||
      separator.empty() || IsCJKIdeograph(separator[0])) {
    return u'/';
  }
  const char16_t c = separator[0];
  if (c == GetDecimalPoint() && GetCountryCode() == Locale::kType_Korean) return u'-';
  return c;
}

char16_t System_International::GetTimeSeparator() const {
  unistring separator;
  if (!GetDateSeparatorByTypeICU(separator, DateFormatStyle::kNone, DateFormatStyle::kShort,
                                 kBasicElement_TimePart) ||
      separator.empty() || separator[0] == GetDateSeparator()) {
    return u':';
  }
  return separator[0];
}

unistring System_International::GetAMString() const {
  unistring s;
  return GetTimeSuffixICU(s, 0) ? s : International::GetAMString();
}

unistring System_International::GetPMString() const {
  unistring s;
  return GetTimeSuffixICU(s, 1) ? s : International::GetPMString();
}

unistring System_International::Get24HrString() const {
  unistring s;
  return GetTimeSuffixICU(s, 2) ? s : International::Get24HrString();
}

unistring System_International::GetDayName(int32_t day) const {
  unistring s;
  if (GetICUString(s, DateFormatterProperty::kWeekdaySymbols, SystemWrap(day - 1, 7))) return s;
  return Base().GetDayName(day);
}

unistring System_International::GetAbbreviatedDayName(int32_t day) const {
  unistring s;
  if (GetICUString(s, DateFormatterProperty::kShortWeekdaySymbols, SystemWrap(day - 1, 7))) return s;
  return Base().GetAbbreviatedDayName(day);
}

unistring System_International::GetMonthName(int32_t month) const {
  unistring s;
  if (GetICUString(s, DateFormatterProperty::kMonthSymbols, SystemWrap(month - 1, 12))) return s;
  return Base().GetMonthName(month);
}

unistring System_International::GetAbbreviatedMonthName(int32_t month) const {
  unistring s;
  if (GetICUString(s, DateFormatterProperty::kShortMonthSymbols, SystemWrap(month - 1, 12))) return s;
  return Base().GetAbbreviatedMonthName(month);
}

unistring System_International::GetQuarterName(int32_t quarter) const {
  return Locale::FixedInternationals(static_cast<Locale::Type>(GetCountryCode()))
      .GetQuarterName(quarter);
}

unistring System_International::GetAbbreviatedQuarterName(int32_t quarter) const {
  return Locale::FixedInternationals(static_cast<Locale::Type>(GetCountryCode()))
      .GetAbbreviatedQuarterName(quarter);
}

unistring System_International::GetDateElementSeparator(int32_t position) const {
  unistring pattern;
  if (!DatePattern(pattern, DateFormatStyle::kFull, DateFormatStyle::kNone)) {
    return International::GetDateElementSeparator(position);
  }
  const ICUDateTimeConverter converter(pattern);
  unistring separator;
  converter.GetSeparator(separator, position);
  return separator;
}

char16_t System_International::GetDecimalPoint() const {
  return NumberSymbol(NumberFormatterProperty::kDecimalSeparator, LocaleKey::kDecimalSeparator,
                      u'.', International::GetDecimalPoint());
}

char16_t System_International::GetThousandsSeparator() const {
  return NumberSymbol(NumberFormatterProperty::kGroupingSeparator, LocaleKey::kGroupingSeparator,
                      u',', International::GetThousandsSeparator());
}

unistring System_International::GetCurrencySymbol() const {
  unistring value;
  if (GetNumberFormatICU(value, NumberFormatterProperty::kCurrencySymbol)) return value;
  if (const auto local = LocaleValue(LocaleKey::kCurrencySymbol)) return unistring(*local);
  return International::GetCurrencySymbol();
}

bool System_International::IsCurrencyLeading() const {
  unistring pattern;
  if (!GetICUFormatString(pattern, 1, DateFormatStyle::kNone, DateFormatStyle::kNone,
                          NumberFormatStyle::kCurrency)) {
    return true;
  }
  return !pattern.empty() && pattern[0] == 0x00A4;
}

bool System_International::IsAMPMSuffix() const {
  const auto country = LocaleValue(LocaleKey::kCountryCode);
  return !(country && *country == u"KR");
}

}  // namespace Velmar
