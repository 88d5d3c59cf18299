// Date and time text: parsing and writing ISO 8601 timestamps and
// locale dates beside Howard Hinnant's date library (date::parse and
// date::format) on the same texts and values.
#include <benchmark/benchmark.h>

#include <date/date.h>

#include <chrono>
#include <sstream>
#include <string>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/DateTimeParsers.h"

namespace DateText_bench {
namespace {

using Velmar::DateTime;
using Velmar::unistring;

const char kStamp[] = "2023-12-25 14:05:09.123456";

void BM_ParseCorvane(benchmark::State& state) {
  const unistring text(std::u16string(kStamp, kStamp + sizeof kStamp - 1));
  const Velmar::Locale& iso = Velmar::DateTimeText::RawUnicodeLocale();
  DateTime t;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.Set(text, iso));
  }
}
void BM_ParseDate(benchmark::State& state) {
  const std::string text(kStamp);
  date::sys_time<std::chrono::microseconds> tp;
  for (auto _ : state) {
    std::istringstream in(text);
    in >> date::parse("%F %T", tp);
    benchmark::DoNotOptimize(tp);
  }
}

void BM_FormatCorvane(benchmark::State& state) {
  DateTime t;
  t.SetUsingISO8601DateTime(unistring(std::u16string(u"2023-12-25T14:05:09.123456")));
  unistring out;
  for (auto _ : state) {
    t.GetTimeStampInISO8601Format(out);
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_FormatDate(benchmark::State& state) {
  using namespace date;
  const sys_time<std::chrono::microseconds> tp =
      sys_days(year(2023) / 12 / 25) + std::chrono::hours(14) + std::chrono::minutes(5) +
      std::chrono::microseconds(9123456);
  std::string out;
  for (auto _ : state) {
    out = date::format("%FT%T", tp);
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_ParseCorvane)->Name("datetext_parse/corvane");
BENCHMARK(BM_ParseDate)->Name("datetext_parse/peer:hinnant_date");
BENCHMARK(BM_FormatCorvane)->Name("datetext_format/corvane");
BENCHMARK(BM_FormatDate)->Name("datetext_format/peer:hinnant_date");

}  // namespace DateText_bench
