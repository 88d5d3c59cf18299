// Locale services over ICU, and the fake for tests.
//
// Every call builds its own icu::Locale and the formatter or symbols it
// needs and releases them before returning, so the answers follow changes
// of the environment between calls and no ICU object is shared between
// threads.
#include "platform/Locale/LocaleServices.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ulocdata.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace Platform {

namespace {

std::atomic<const ILocaleServices*> gSharedLocaleServices{nullptr};

std::u16string ToU16(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

icu::DateFormat::EStyle IcuStyle(DateFormatStyle style) {
  switch (style) {
    case DateFormatStyle::kShort:
      return icu::DateFormat::kShort;
    case DateFormatStyle::kMedium:
      return icu::DateFormat::kMedium;
    case DateFormatStyle::kLong:
      return icu::DateFormat::kLong;
    case DateFormatStyle::kFull:
      return icu::DateFormat::kFull;
    case DateFormatStyle::kNone:
      break;
  }
  return icu::DateFormat::kNone;
}

// The POSIX identifier "de_CH.UTF-8@euro" as "de_CH"; "C" and "POSIX" as
// "en_US_POSIX".
std::string FromPosix(std::string id) {
  const size_t cut = id.find_first_of(".@");
  if (cut != std::string::npos) id.resize(cut);
  if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
  return id;
}

}  // namespace

const ILocaleServices& ILocaleServices::Shared() {
  if (const ILocaleServices* s = gSharedLocaleServices.load(std::memory_order_acquire)) return *s;
  static const IcuLocaleServices* const fallback = new IcuLocaleServices();
  return *fallback;
}

void ILocaleServices::SetShared(const ILocaleServices* services) {
  gSharedLocaleServices.store(services, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// IcuLocaleServices

IcuLocaleServices::IcuLocaleServices(std::string localeId) : mLocaleId(std::move(localeId)) {}

std::string IcuLocaleServices::CurrentLocaleId() const {
  if (!mLocaleId.empty()) return FromPosix(mLocaleId);
  for (const char* name : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return FromPosix(value);
  }
  return FromPosix("");
}

bool IcuLocaleServices::HasCurrentLocale() const {
  return !icu::Locale(CurrentLocaleId().c_str()).isBogus();
}

std::optional<std::u16string> IcuLocaleServices::GetLocaleValue(LocaleKey key) const {
  const std::string id = CurrentLocaleId();
  const icu::Locale locale(id.c_str());
  if (locale.isBogus()) return std::nullopt;
  auto nonEmpty = [](std::u16string s) -> std::optional<std::u16string> {
    if (s.empty()) return std::nullopt;
    return s;
  };
  switch (key) {
    case LocaleKey::kCountryCode:
      return nonEmpty(ToU16(icu::UnicodeString(locale.getCountry(), -1, US_INV)));
    case LocaleKey::kLanguageCode:
      return nonEmpty(ToU16(icu::UnicodeString(locale.getLanguage(), -1, US_INV)));
    case LocaleKey::kMeasurementSystem: {
      UErrorCode status = U_ZERO_ERROR;
      const UMeasurementSystem system = ulocdata_getMeasurementSystem(id.c_str(), &status);
      if (U_FAILURE(status)) return std::nullopt;
      switch (system) {
        case UMS_SI:
          return std::u16string(u"Metric");
        case UMS_US:
          return std::u16string(u"U.S.");
        case UMS_UK:
          return std::u16string(u"U.K.");
        default:
          return std::nullopt;
      }
    }
    case LocaleKey::kDecimalSeparator:
    case LocaleKey::kGroupingSeparator:
    case LocaleKey::kCurrencySymbol: {
      UErrorCode status = U_ZERO_ERROR;
      const icu::DecimalFormatSymbols symbols(locale, status);
      if (U_FAILURE(status)) return std::nullopt;
      const auto which = key == LocaleKey::kDecimalSeparator
                             ? icu::DecimalFormatSymbols::kDecimalSeparatorSymbol
                         : key == LocaleKey::kGroupingSeparator
                             ? icu::DecimalFormatSymbols::kGroupingSeparatorSymbol
                             : icu::DecimalFormatSymbols::kCurrencySymbol;
      return nonEmpty(ToU16(symbols.getSymbol(which)));
    }
  }
  return std::nullopt;
}

std::optional<bool> IcuLocaleServices::UsesMetricSystem() const {
  UErrorCode status = U_ZERO_ERROR;
  const UMeasurementSystem system =
      ulocdata_getMeasurementSystem(CurrentLocaleId().c_str(), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return system == UMS_SI;
}

bool IcuLocaleServices::GetDateFormatPattern(DateFormatStyle dateStyle,
                                             DateFormatStyle timeStyle,
                                             std::u16string& pattern) const {
  pattern.clear();
  if (dateStyle == DateFormatStyle::kNone && timeStyle == DateFormatStyle::kNone) return true;
  const icu::Locale locale(CurrentLocaleId().c_str());
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(IcuStyle(dateStyle), IcuStyle(timeStyle), locale));
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (simple == nullptr) return false;
  icu::UnicodeString text;
  simple->toPattern(text);
  pattern = ToU16(text);
  return true;
}

bool IcuLocaleServices::GetNumberFormatPattern(NumberFormatStyle style,
                                               std::u16string& pattern) const {
  pattern.clear();
  const icu::Locale locale(CurrentLocaleId().c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(
      locale, style == NumberFormatStyle::kCurrency ? UNUM_CURRENCY : UNUM_DECIMAL, status));
  if (U_FAILURE(status)) return false;
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
  if (decimal == nullptr) return false;
  icu::UnicodeString text;
  decimal->toPattern(text);
  pattern = ToU16(text);
  return true;
}

bool IcuLocaleServices::GetDateFormatterString(DateFormatterProperty property,
                                               std::u16string& value) const {
  if (property != DateFormatterProperty::kAMSymbol &&
      property != DateFormatterProperty::kPMSymbol) {
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(icu::Locale(CurrentLocaleId().c_str()), status);
  if (U_FAILURE(status)) return false;
  int32_t count = 0;
  const icu::UnicodeString* ampm = symbols.getAmPmStrings(count);
  const int32_t index = property == DateFormatterProperty::kAMSymbol ? 0 : 1;
  if (ampm == nullptr || count <= index) return false;
  value = ToU16(ampm[index]);
  return true;
}

bool IcuLocaleServices::GetDateFormatterStrings(DateFormatterProperty property,
                                                std::vector<std::u16string>& values) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(icu::Locale(CurrentLocaleId().c_str()), status);
  if (U_FAILURE(status)) return false;
  int32_t count = 0;
  const icu::UnicodeString* list = nullptr;
  int32_t first = 0;
  switch (property) {
    case DateFormatterProperty::kWeekdaySymbols:
      list = symbols.getWeekdays(count);
      first = 1;  // ICU's weekday arrays start with an unused slot
      break;
    case DateFormatterProperty::kShortWeekdaySymbols:
      list = symbols.getShortWeekdays(count);
      first = 1;
      break;
    case DateFormatterProperty::kMonthSymbols:
      list = symbols.getMonths(count);
      break;
    case DateFormatterProperty::kShortMonthSymbols:
      list = symbols.getShortMonths(count);
      break;
    default:
      return false;
  }
  if (list == nullptr || count <= first) return false;
  values.clear();
  for (int32_t i = first; i < count; ++i) values.push_back(ToU16(list[i]));
  return true;
}

bool IcuLocaleServices::GetNumberFormatterString(NumberFormatterProperty property,
                                                 std::u16string& value) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(icu::Locale(CurrentLocaleId().c_str()), status);
  if (U_FAILURE(status)) return false;
  const auto which = property == NumberFormatterProperty::kDecimalSeparator
                         ? icu::DecimalFormatSymbols::kDecimalSeparatorSymbol
                     : property == NumberFormatterProperty::kGroupingSeparator
                         ? icu::DecimalFormatSymbols::kGroupingSeparatorSymbol
                         : icu::DecimalFormatSymbols::kCurrencySymbol;
  value = ToU16(symbols.getSymbol(which));
  return true;
}

// ---------------------------------------------------------------------------
// FakeLocaleServices

std::optional<std::u16string> FakeLocaleServices::GetLocaleValue(LocaleKey key) const {
  if (!hasLocale) return std::nullopt;
  switch (key) {
    case LocaleKey::kCountryCode:
      return countryCode;
    case LocaleKey::kLanguageCode:
      return languageCode;
    case LocaleKey::kMeasurementSystem:
      return measurementSystem;
    case LocaleKey::kDecimalSeparator:
      return localeDecimalSeparator;
    case LocaleKey::kGroupingSeparator:
      return localeGroupingSeparator;
    case LocaleKey::kCurrencySymbol:
      return localeCurrencySymbol;
  }
  return std::nullopt;
}

void FakeLocaleServices::SetDatePattern(DateFormatStyle dateStyle, DateFormatStyle timeStyle,
                                        std::u16string pattern) {
  mDatePatterns.push_back({{static_cast<int32_t>(dateStyle), static_cast<int32_t>(timeStyle)},
                           std::move(pattern)});
}

void FakeLocaleServices::SetNumberPattern(NumberFormatStyle style, std::u16string pattern) {
  mNumberPatterns.push_back({static_cast<int32_t>(style), std::move(pattern)});
}

bool FakeLocaleServices::GetDateFormatPattern(DateFormatStyle dateStyle,
                                              DateFormatStyle timeStyle,
                                              std::u16string& pattern) const {
  if (!formattersAvailable) return false;
  pattern.clear();
  const std::pair<int32_t, int32_t> key{static_cast<int32_t>(dateStyle),
                                        static_cast<int32_t>(timeStyle)};
  for (auto it = mDatePatterns.rbegin(); it != mDatePatterns.rend(); ++it) {
    if (it->first == key) {
      pattern = it->second;
      break;
    }
  }
  return true;
}

bool FakeLocaleServices::GetNumberFormatPattern(NumberFormatStyle style,
                                                std::u16string& pattern) const {
  if (!formattersAvailable) return false;
  pattern.clear();
  for (auto it = mNumberPatterns.rbegin(); it != mNumberPatterns.rend(); ++it) {
    if (it->first == static_cast<int32_t>(style)) {
      pattern = it->second;
      break;
    }
  }
  return true;
}

bool FakeLocaleServices::GetDateFormatterString(DateFormatterProperty property,
                                                std::u16string& value) const {
  if (!formattersAvailable) return false;
  const std::optional<std::u16string>& v =
      property == DateFormatterProperty::kAMSymbol   ? amSymbol
      : property == DateFormatterProperty::kPMSymbol ? pmSymbol
                                                     : std::optional<std::u16string>{};
  if (!v) return false;
  value = *v;
  return true;
}

bool FakeLocaleServices::GetDateFormatterStrings(DateFormatterProperty property,
                                                 std::vector<std::u16string>& values) const {
  if (!formattersAvailable) return false;
  const std::optional<std::vector<std::u16string>>* list = nullptr;
  switch (property) {
    case DateFormatterProperty::kWeekdaySymbols:
      list = &weekdays;
      break;
    case DateFormatterProperty::kShortWeekdaySymbols:
      list = &shortWeekdays;
      break;
    case DateFormatterProperty::kMonthSymbols:
      list = &months;
      break;
    case DateFormatterProperty::kShortMonthSymbols:
      list = &shortMonths;
      break;
    default:
      return false;
  }
  if (!*list) return false;
  values = **list;
  return true;
}

bool FakeLocaleServices::GetNumberFormatterString(NumberFormatterProperty property,
                                                  std::u16string& value) const {
  if (!formattersAvailable) return false;
  const std::optional<std::u16string>& v =
      property == NumberFormatterProperty::kDecimalSeparator    ? decimalSeparator
      : property == NumberFormatterProperty::kGroupingSeparator ? groupingSeparator
                                                                : currencySymbol;
  if (!v) return false;
  value = *v;
  return true;
}

}  // namespace Platform
