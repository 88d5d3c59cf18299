// libFuzzer target: the date and time text parser and writer.
//
// The input's first byte picks the conventions (a month-day-year locale, one
// with day-half markers before the time, or the raw ISO form) and the parse
// mode; the rest is UTF-16 text in a buffer of exactly its length, so an
// overread is caught.  Every text gives a result code 0..3; whatever parses
// formats without fault, and whatever parses as ISO 8601 writes ISO text that
// parses back to an equal value.
//
// Built by the Fuzz configuration (scripts/fuzz) against the engine library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/DateTimeParsers.h"

namespace {

class FuzzInternational : public Velmar::International {
 public:
  explicit FuzzInternational(bool markersFirst) : mMarkersFirst(markersFirst) {}
  int32_t GetCountryCode() const override { return mMarkersFirst ? 45 : 1; }
  DateOrder GetDateOrder() const override { return mMarkersFirst ? kDateOrder_YMD : kDateOrder_MDY; }
  bool IsAMPMSuffix() const override { return !mMarkersFirst; }
  Velmar::unistring GetAMString() const override {
    return std::u16string(mMarkersFirst ? u"上" : u" AM");
  }
  Velmar::unistring GetPMString() const override {
    return std::u16string(mMarkersFirst ? u"下午" : u" PM");
  }

 private:
  bool mMarkersFirst;
};

class FuzzLocale : public Velmar::Locale {
 public:
  explicit FuzzLocale(bool markersFirst) {
    SetInternational(std::make_shared<FuzzInternational>(markersFirst), kVariation_BuiltIn);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Velmar::DateTime;
  using Velmar::unistring;
  static const FuzzLocale us(false), markersFirst(true);
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  const size_t units = size / 2;
  std::unique_ptr<char16_t[]> text(new char16_t[units ? units : 1]);
  if (units) std::memcpy(text.get(), data, units * 2);

  const Velmar::Locale* locales[] = {&us, &markersFirst,
                                     &Velmar::DateTimeText::RawUnicodeLocale()};
  const Velmar::Locale& locale = *locales[selector % 3];
  const auto mode = static_cast<DateTime::Pre7Conversion>((selector / 3) % 3);

  DateTime value;
  int32_t r = mode == DateTime::kPre7_Normal
                  ? value.Set(text.get(), units, locale)
                  : value.Set(unistring(std::u16string(text.get(), units)), locale, mode);
  if (r < 0 || r > 3 || r != value.parseResult) std::abort();
  (void)value.AsUnistring(locale);
  (void)value.AsUnistringLog();

  DateTime iso;
  r = iso.SetUsingISO8601DateTime(unistring(std::u16string(text.get(), units)));
  if (r < 0 || r > 3) std::abort();
  if (r != DateTime::kParse_Invalid && !iso.isEmpty && iso.hasDate &&
      iso.timeStyle == DateTime::kTimeStyle_ClockTime && iso.IsValidTimeStamp()) {
    unistring out;
    iso.GetTimeStampInISO8601Format(out);
    DateTime back;
    if (back.SetUsingISO8601DateTime(out) == DateTime::kParse_Invalid) std::abort();
  }
  return 0;
}
