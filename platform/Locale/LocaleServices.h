// Platform locale services: the stand-in for the mobile platform's locale,
// date-formatter and number-formatter services that the system locale
// conventions read.
//
// The engine asks a fixed set of values of the device's current locale:
// its country and language codes, its measurement system and uses-metric
// flag, its decimal and grouping separators and currency symbol, the same
// three of a number formatter, the AM and PM symbols and the weekday and
// month names (long and short) of a date formatter, and the date, time and
// number patterns of the named styles in the Unicode date format syntax
// ("EEEE, MMMM d, y", "h:mm a", "#,##0.###").  Any of them may be missing:
// a getter then answers false (or an empty optional) and the caller falls
// back to its defaults.
//
// IcuLocaleServices answers from ICU, with the locale taken from LC_ALL,
// else LANG (POSIX form "de_CH.UTF-8"); a fixed identifier may be given
// instead.  FakeLocaleServices answers fixed
// values that tests set.  No ICU header leaks through this interface.
//
// Thread-safety: IcuLocaleServices may be used from any thread; each call
// opens and releases its own ICU objects.  A fake is set up before use and
// then only read.  Shared()/SetShared() may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// Date and time format styles; kNone leaves the date or the time out.
enum class DateFormatStyle : int32_t { kNone = 0, kShort, kMedium, kLong, kFull };
// Number format styles.
enum class NumberFormatStyle : int32_t { kNone = 0, kDecimal, kCurrency };

// String properties of a date formatter without styles.
enum class DateFormatterProperty : int32_t {
  kAMSymbol,
  kPMSymbol,
  kWeekdaySymbols,       // array, Sunday first
  kShortWeekdaySymbols,  // array, Sunday first
  kMonthSymbols,         // array, January first
  kShortMonthSymbols,    // array, January first
};

// String properties of a number formatter without style.
enum class NumberFormatterProperty : int32_t {
  kDecimalSeparator,
  kGroupingSeparator,
  kCurrencySymbol,
};

// Values of the locale object itself.
enum class LocaleKey : int32_t {
  kCountryCode,        // "US", "CH"
  kLanguageCode,       // "en", "gsw"
  kMeasurementSystem,  // "Metric", "U.S."
  kDecimalSeparator,
  kGroupingSeparator,
  kCurrencySymbol,
};

class ILocaleServices {
 public:
  virtual ~ILocaleServices() = default;

  // False when there is no current locale at all.
  virtual bool HasCurrentLocale() const = 0;
  // A value of the current locale; empty when the locale has none.
  virtual std::optional<std::u16string> GetLocaleValue(LocaleKey key) const = 0;
  // The locale's uses-metric flag; empty when unknown.
  virtual std::optional<bool> UsesMetricSystem() const = 0;

  // The pattern of a date formatter with the given styles.  False when the
  // formatter cannot be created; a formatter without a pattern answers true
  // with an empty pattern.
  virtual bool GetDateFormatPattern(DateFormatStyle dateStyle, DateFormatStyle timeStyle,
                                    std::u16string& pattern) const = 0;
  // The same for a number formatter.
  virtual bool GetNumberFormatPattern(NumberFormatStyle style, std::u16string& pattern) const = 0;
  // A string property of a date formatter without styles.
  virtual bool GetDateFormatterString(DateFormatterProperty property,
                                      std::u16string& value) const = 0;
  // An array property of a date formatter without styles.
  virtual bool GetDateFormatterStrings(DateFormatterProperty property,
                                       std::vector<std::u16string>& values) const = 0;
  // A property of a number formatter without style.
  virtual bool GetNumberFormatterString(NumberFormatterProperty property,
                                        std::u16string& value) const = 0;

  // The process's services: an IcuLocaleServices following the environment
  // unless SetShared installed others.  The installed services are not
  // owned and must outlive their use; null restores the default.
  static const ILocaleServices& Shared();
  static void SetShared(const ILocaleServices* services);
};

class IcuLocaleServices final : public ILocaleServices {
 public:
  // An empty identifier follows LC_ALL, else LANG, on every call ("C" and
  // "POSIX" mean en_US_POSIX); otherwise the given ICU or POSIX identifier.
  explicit IcuLocaleServices(std::string localeId = std::string());

  bool HasCurrentLocale() const override;
  std::optional<std::u16string> GetLocaleValue(LocaleKey key) const override;
  std::optional<bool> UsesMetricSystem() const override;
  bool GetDateFormatPattern(DateFormatStyle dateStyle, DateFormatStyle timeStyle,
                            std::u16string& pattern) const override;
  bool GetNumberFormatPattern(NumberFormatStyle style, std::u16string& pattern) const override;
  bool GetDateFormatterString(DateFormatterProperty property,
                              std::u16string& value) const override;
  bool GetDateFormatterStrings(DateFormatterProperty property,
                               std::vector<std::u16string>& values) const override;
  bool GetNumberFormatterString(NumberFormatterProperty property,
                                std::u16string& value) const override;

  // The ICU identifier the next call uses ("de_CH" for "de_CH.UTF-8@euro").
  std::string CurrentLocaleId() const;

 private:
  std::string mLocaleId;
};

// Fixed answers for tests.  Every value starts missing; `hasLocale` true.
// Patterns are keyed by (date style, time style) and number style.
class FakeLocaleServices final : public ILocaleServices {
 public:
  bool HasCurrentLocale() const override { return hasLocale; }
  std::optional<std::u16string> GetLocaleValue(LocaleKey key) const override;
  std::optional<bool> UsesMetricSystem() const override { return usesMetric; }
  bool GetDateFormatPattern(DateFormatStyle dateStyle, DateFormatStyle timeStyle,
                            std::u16string& pattern) const override;
  bool GetNumberFormatPattern(NumberFormatStyle style, std::u16string& pattern) const override;
  bool GetDateFormatterString(DateFormatterProperty property,
                              std::u16string& value) const override;
  bool GetDateFormatterStrings(DateFormatterProperty property,
                               std::vector<std::u16string>& values) const override;
  bool GetNumberFormatterString(NumberFormatterProperty property,
                                std::u16string& value) const override;

  void SetDatePattern(DateFormatStyle dateStyle, DateFormatStyle timeStyle,
                      std::u16string pattern);
  void SetNumberPattern(NumberFormatStyle style, std::u16string pattern);

  bool hasLocale = true;
  // False makes every formatter fail to be created.
  bool formattersAvailable = true;
  std::optional<std::u16string> countryCode, languageCode, measurementSystem;
  std::optional<std::u16string> localeDecimalSeparator, localeGroupingSeparator,
      localeCurrencySymbol;
  std::optional<bool> usesMetric;
  std::optional<std::u16string> amSymbol, pmSymbol;
  std::optional<std::vector<std::u16string>> weekdays, shortWeekdays, months, shortMonths;
  std::optional<std::u16string> decimalSeparator, groupingSeparator, currencySymbol;

 private:
  std::vector<std::pair<std::pair<int32_t, int32_t>, std::u16string>> mDatePatterns;
  std::vector<std::pair<int32_t, std::u16string>> mNumberPatterns;
};

}  // namespace Platform
