// Velmar::System_International: the device's current conventions, asked
// anew on every call through the platform's locale services
// (Platform::ILocaleServices::Shared()).  One process-wide instance
// (Instance()), never destroyed.  Collation and word
// breaks are the defaults: the system locale snapshot takes them from the
// built-in conventions of the type that GetCountryCode names.
#pragma once

#include "Velmar/Support/Locale/International.h"

namespace Velmar {

class System_International : public International {
 public:
  static const System_International& Instance();

  int32_t GetCountryCode() const override;
  DateOrder GetDateOrder() const override;
  DateElement GetDateElement(int32_t position) const override;
  bool HourLeadingZero() const override;
  bool DayLeadingZero() const override;
  bool MonthLeadingZero() const override;
  bool ShowCentury() const override;
  bool AMPMFormat() const override;
  bool NumLeadingZero() const override;
  bool Metric() const override;
  char16_t GetGeneralSeparator() const override;
  char16_t GetLeadingSmartQuote() const override;
  char16_t GetTrailingSmartQuote() const override;
  char16_t GetDateSeparator() const override;
  char16_t GetTimeSeparator() const override;
  unistring GetAMString() const override;
  unistring GetPMString() const override;
  unistring Get24HrString() const override;
  unistring GetDayName(int32_t day) const override;
  unistring GetAbbreviatedDayName(int32_t day) const override;
  unistring GetMonthName(int32_t month) const override;
  unistring GetAbbreviatedMonthName(int32_t month) const override;
  unistring GetQuarterName(int32_t quarter) const override;
  unistring GetAbbreviatedQuarterName(int32_t quarter) const override;
  unistring GetDateElementSeparator(int32_t position) const override;
  char16_t GetDecimalPoint() const override;
  char16_t GetThousandsSeparator() const override;
  unistring GetCurrencySymbol() const override;
  bool IsCurrencyLeading() const override;
  bool IsAMPMSuffix() const override;
};

}  // namespace Velmar
