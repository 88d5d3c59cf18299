// The engine string against ICU on the same workloads:
//   - case-insensitive sort of 1M names: unistring::CaseInsensitiveLess
//     against icu::UnicodeString::caseCompare (simple case folding, the
//     closest like-for-like: both compare code unit by code unit);
//   - UTF-8 to UTF-16 and back: the string's conversions (which also check
//     that the text is in Normalization Form C) against u_strFromUTF8 and
//     u_strToUTF8.
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Strings_bench {
namespace {

using Velmar::unistring;

const std::vector<std::u16string>& Names() {
  static const std::vector<std::u16string> names = [] {
    std::mt19937 rng(42);
    const std::u16string alphabet =
        u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\u00E9\u00C9\u00FC\u00DC\u00E7 -";
    std::vector<std::u16string> v;
    v.reserve(1000000);
    std::uniform_int_distribution<size_t> len(4, 20), ch(0, alphabet.size() - 1);
    for (int i = 0; i < 1000000; ++i) {
      std::u16string s;
      size_t n = len(rng);
      for (size_t j = 0; j < n; ++j) s.push_back(alphabet[ch(rng)]);
      v.push_back(std::move(s));
    }
    return v;
  }();
  return names;
}

void BM_SortCorvane(benchmark::State& state) {
  std::vector<unistring> base(Names().begin(), Names().end());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<unistring> v = base;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), unistring::CaseInsensitiveLess{});
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_SortCorvane)->Name("caseless_sort_1M/corvane")->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_SortICU(benchmark::State& state) {
  std::vector<icu::UnicodeString> base;
  base.reserve(Names().size());
  for (const auto& s : Names())
    base.emplace_back(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<icu::UnicodeString> v = base;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [](const icu::UnicodeString& a, const icu::UnicodeString& b) {
      return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_SortICU)->Name("caseless_sort_1M/peer:icu")->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// About 64 KB of mixed text: ASCII, Latin, Greek, CJK and an emoji.
const std::string& Utf8Text() {
  static const std::string text = [] {
    std::string sample =
        "The quick brown fox jumps over the lazy dog. Caf\xC3\xA9 \xC3\xBC"
        "ber na\xC3\xAFve \xCE\xB1\xCE\xB2\xCE\xB3 \xE6\xBC\xA2\xE5\xAD\x97 "
        "\xF0\x9F\x98\x80 1234567890\n";
    std::string t;
    while (t.size() < 65536) t += sample;
    return t;
  }();
  return text;
}

void BM_FromUTF8Corvane(benchmark::State& state) {
  const std::string& in = Utf8Text();
  unistring out;
  for (auto _ : state) {
    out.ConvertFromStdString(in, Unicode::kEncoding_UTF8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_FromUTF8Corvane)->Name("utf8_to_utf16_64k/corvane");

void BM_FromUTF8ICU(benchmark::State& state) {
  const std::string& in = Utf8Text();
  std::u16string out;
  for (auto _ : state) {
    // Sized as the engine sizes it: two units per byte at most.
    out.resize(in.size() * 2);
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                  in.data(), static_cast<int32_t>(in.size()), &err);
    out.resize(static_cast<size_t>(len));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_FromUTF8ICU)->Name("utf8_to_utf16_64k/peer:icu");

void BM_ToUTF8Corvane(benchmark::State& state) {
  unistring text(Utf8Text(), Unicode::kEncoding_UTF8);
  std::string out;
  for (auto _ : state) {
    text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_ToUTF8Corvane)->Name("utf16_to_utf8_64k/corvane");

void BM_ToUTF8ICU(benchmark::State& state) {
  unistring text(Utf8Text(), Unicode::kEncoding_UTF8);
  std::string out;
  for (auto _ : state) {
    out.resize(text.size() * 4);
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len,
                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                &err);
    out.resize(static_cast<size_t>(len));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_ToUTF8ICU)->Name("utf16_to_utf8_64k/peer:icu");

}  // namespace
}  // namespace Strings_bench
