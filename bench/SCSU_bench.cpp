// SCSU compression and expansion against ICU's SCSU converter on the same
// texts.  The engine's figures include its stored-byte scrambling.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Core/SCSU.h"

namespace SCSU_bench {
namespace {

using Velmar::unistring;

// Workloads: 0 Latin text with accents, 1 Japanese/Chinese, 2 mixed scripts
// with supplementary characters.
unistring MakeText(int kind) {
  std::mt19937 rng(42 + kind);
  std::u16string s;
  const size_t len = 64 * 1024;
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  while (s.size() < len) {
    uint32_t r = pick(0, 99);
    uint32_t c;
    if (kind == 0) {
      c = r < 80 ? pick(0x61, 0x7A) : r < 92 ? 0x20 : pick(0xE0, 0xFF);
    } else if (kind == 1) {
      c = r < 60 ? pick(0x4E00, 0x9FFF) : r < 90 ? pick(0x3041, 0x3096) : pick(0x21, 0x7E);
    } else {
      c = r < 30   ? pick(0x61, 0x7A)
          : r < 50 ? pick(0x410, 0x44F)
          : r < 65 ? pick(0x391, 0x3C9)
          : r < 80 ? pick(0x4E00, 0x9FFF)
          : r < 90 ? pick(0xAC00, 0xD7A3)
                   : pick(0x1F300, 0x1F64F);
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      s.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      s.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      s.push_back(static_cast<char16_t>(c));
    }
  }
  return unistring(s);
}

const char* kNames[] = {"latin", "cjk", "mixed"};

std::vector<char> IcuCompress(UConverter* cnv, const unistring& text) {
  std::vector<char> out(text.size() * 4 + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(text.data()),
                              static_cast<int32_t>(text.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return out;
}

void BM_CompressCorvane(benchmark::State& state) {
  unistring text = MakeText(static_cast<int>(state.range(0)));
  std::vector<char> out;
  for (auto _ : state) {
    Velmar::SCSUCompressFromUnistring c(text);
    c.Compress(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
  state.SetLabel(kNames[state.range(0)]);
  state.counters["out_bytes"] = static_cast<double>(out.size());
}

void BM_CompressIcu(benchmark::State& state) {
  unistring text = MakeText(static_cast<int>(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("SCSU", &status);
  std::vector<char> out(text.size() * 4 + 16);
  int32_t n = 0;
  for (auto _ : state) {
    status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(text.data()),
                        static_cast<int32_t>(text.size()), &status);
    benchmark::DoNotOptimize(out.data());
  }
  ucnv_close(cnv);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
  state.SetLabel(kNames[state.range(0)]);
  state.counters["out_bytes"] = n;
}

void BM_ExpandCorvane(benchmark::State& state) {
  unistring text = MakeText(static_cast<int>(state.range(0)));
  Velmar::SCSUCompressFromUnistring c(text);
  std::vector<char> bytes;
  c.Compress(bytes);
  unistring back;
  for (auto _ : state) {
    Velmar::SCSUExpandToUnistring e(back);
    e.SetSizeExpected(static_cast<uint32_t>(text.size()));
    e.Expand(bytes);
    benchmark::DoNotOptimize(back.data());
  }
  if (back != text) state.SkipWithError("round trip differs");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_ExpandIcu(benchmark::State& state) {
  unistring text = MakeText(static_cast<int>(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("SCSU", &status);
  std::vector<char> bytes = IcuCompress(cnv, text);
  std::u16string back(text.size() + 16, u'\0');
  for (auto _ : state) {
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(back.data()),
                              static_cast<int32_t>(back.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
    benchmark::DoNotOptimize(n);
  }
  ucnv_close(cnv);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * 2));
  state.SetLabel(kNames[state.range(0)]);
}

BENCHMARK(BM_CompressCorvane)->Name("scsu_compress/corvane")->DenseRange(0, 2);
BENCHMARK(BM_CompressIcu)->Name("scsu_compress/peer:icu")->DenseRange(0, 2);
BENCHMARK(BM_ExpandCorvane)->Name("scsu_expand/corvane")->DenseRange(0, 2);
BENCHMARK(BM_ExpandIcu)->Name("scsu_expand/peer:icu")->DenseRange(0, 2);

}  // namespace
}  // namespace SCSU_bench
