// FixPt arithmetic and text forms beside Boost.Multiprecision's
// cpp_dec_float_50 on the same operands.
#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <string>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/unistring.h"

namespace FixPt_bench {
namespace {

using Velmar::FixPt;
using Dec50 = boost::multiprecision::cpp_dec_float_50;

const char kA[] = "12345.678901234567";
const char kB[] = "987.654321098765432";  // three limbs: long division
const char kWord[] = "7";                 // one limb: short division
const char kFold[] = "12.25";             // two limbs folded into one word

FixPt Fix(const char* s) {
  FixPt v;
  std::u16string u(s, s + std::char_traits<char>::length(s));
  v.Set(u.data(), u.size(), u'.', u',');
  return v;
}

void BM_AddFix(benchmark::State& state) {
  FixPt a = Fix(kA), b = Fix(kB), r;
  for (auto _ : state) {
    a.Add(b, r);
    benchmark::DoNotOptimize(r);
  }
}
void BM_AddBoost(benchmark::State& state) {
  Dec50 a(kA), b(kB), r;
  for (auto _ : state) {
    r = a + b;
    benchmark::DoNotOptimize(r);
  }
}
void BM_MulFix(benchmark::State& state) {
  FixPt a = Fix(kA), b = Fix(kB), r;
  for (auto _ : state) {
    a.Multiply(b, r);
    benchmark::DoNotOptimize(r);
  }
}
void BM_MulBoost(benchmark::State& state) {
  Dec50 a(kA), b(kB), r;
  for (auto _ : state) {
    r = a * b;
    benchmark::DoNotOptimize(r);
  }
}
void BM_DivFix(benchmark::State& state, const char* divisor) {
  FixPt a = Fix(kA), b = Fix(divisor), r;
  for (auto _ : state) {
    a.Divide(b, r);
    benchmark::DoNotOptimize(r);
  }
}
void BM_DivBoost(benchmark::State& state, const char* divisor) {
  Dec50 a(kA), b(divisor), r;
  for (auto _ : state) {
    r = a / b;
    benchmark::DoNotOptimize(r);
  }
}
void BM_TextFix(benchmark::State& state) {
  std::u16string in(kA, kA + sizeof kA - 1);
  Velmar::unistring out;
  for (auto _ : state) {
    FixPt v;
    v.Set(in.data(), in.size(), u'.', 0);
    v.GetText(out, u'.');
    benchmark::DoNotOptimize(out);
  }
}
void BM_TextBoost(benchmark::State& state) {
  std::string in(kA);
  for (auto _ : state) {
    Dec50 v(in);
    std::string out = v.str();
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_AddFix)->Name("fixpt_add/corvane");
BENCHMARK(BM_AddBoost)->Name("fixpt_add/peer:cpp_dec_float_50");
BENCHMARK(BM_MulFix)->Name("fixpt_multiply/corvane");
BENCHMARK(BM_MulBoost)->Name("fixpt_multiply/peer:cpp_dec_float_50");
BENCHMARK_CAPTURE(BM_DivFix, word, kWord)->Name("fixpt_divide_word/corvane");
BENCHMARK_CAPTURE(BM_DivBoost, word, kWord)->Name("fixpt_divide_word/peer:cpp_dec_float_50");
BENCHMARK_CAPTURE(BM_DivFix, fold, kFold)->Name("fixpt_divide_fold/corvane");
BENCHMARK_CAPTURE(BM_DivBoost, fold, kFold)->Name("fixpt_divide_fold/peer:cpp_dec_float_50");
BENCHMARK_CAPTURE(BM_DivFix, long, kB)->Name("fixpt_divide_long/corvane");
BENCHMARK_CAPTURE(BM_DivBoost, long, kB)->Name("fixpt_divide_long/peer:cpp_dec_float_50");
BENCHMARK(BM_TextFix)->Name("fixpt_parse_format/corvane");
BENCHMARK(BM_TextBoost)->Name("fixpt_parse_format/peer:cpp_dec_float_50");

}  // namespace
}  // namespace FixPt_bench
