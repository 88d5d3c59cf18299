// libFuzzer target: date, time and timestamp criteria of find requests.
//
// The first byte picks the field type, the locale (English or Korean, whose
// day-half words lead the time) and whether the text is kept as typed; the
// rest is UTF-16 text.  Every text gives 0, 500, 501 or 508.  What parses
// renders to a normal form, and every term's match and skip-ahead walk
// over a few years of days ends.
//
// Built by the Fuzz configuration (scripts/fuzz) against the engine library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Velmar/DBEngine/Scan/DBTimeParser.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  const size_t units = size / 2;
  std::u16string text(units, u'\0');
  if (units) std::memcpy(text.data(), data, units * 2);
  static const DBDataType kTypes[] = {kDBDataType_Date, kDBDataType_Time, kDBDataType_TimeStamp};
  const DBDataType type = kTypes[selector % 3];
  const Locale locale((selector / 3) % 2 ? Locale::kType_Korean : Locale::kType_English);
  const bool keep = (selector / 6) % 2 != 0;
  DBTimeParser parser(locale, (selector / 12) % 2 != 0);
  const Error err = parser.Parse(TextBuffer(unistring(text)), type, keep);
  if (err.code != 0 && err.code != 500 && err.code != 501 && err.code != 508) std::abort();
  if (err.code != 0) return 0;
  unistring normal;
  parser.GetAsText(normal, locale);
  for (const DBTimeRegex& term : parser.GetTerms()) {
    DateTime value;
    value.SetDate(2023, 1, 1, true);
    for (int steps = 0; steps < 2000; ++steps) {
      DateTime::DateComponent c = DateTime::kComponent_Year;
      const int32_t r = term.IsMatch(value, type, c);
      if (r == 0) {
        value.day = int16_t(value.day + 1);
        (void)value.NormalizeAsDate();
        continue;
      }
      if (!term.SkipAhead(value, type, r, c)) break;
      (void)value.NormalizeAsDate();
      if (value.year > 4000) break;
    }
  }
  return 0;
}
