// Index and sort keys beside their peers on the same values:
//   - "index_key_text/<n>": the value key of each of n words
//     (DBMetaTree::MakeSortIndexKey over a text iterator that finds the
//     value, English) against icu::Collator::getSortKey at secondary
//     strength; "index_key_value/<n>" the same with the iterator handed
//     its value (the encoder alone);
//   - "index_build_number/<n>": number keys of n values (DBFixPtKey),
//     ordered by key bytes, against SQLite's CREATE INDEX on a REAL column
//     of the same values in an in-memory database.
// Both engine figures cover key making and ordering in memory only: the
// stored index trees come with the index work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/sortkey.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Find/DBFixPtKey.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"

namespace FindKeys_bench {
namespace {

std::vector<std::u16string> Words(size_t n) {
  static const std::u16string letters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937 rng(2026);
  std::uniform_int_distribution<size_t> len(3, 14), ch(0, letters.size() - 1);
  std::vector<std::u16string> words;
  words.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::u16string w;
    const size_t k = len(rng);
    for (size_t j = 0; j < k; ++j) w.push_back(letters[ch(rng)]);
    words.push_back(w);
  }
  return words;
}

std::vector<double> Numbers(size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> v(n);
  for (double& x : v) x = double(int64_t(d(rng) * 100)) / 100.0;
  return v;
}

void IndexKeyTextCorvane(benchmark::State& state) {
  const auto words = Words(size_t(state.range(0)));
  std::vector<Velmar::TextBuffer> buffers;
  buffers.reserve(words.size());
  for (const auto& w : words) buffers.emplace_back(Velmar::unistring(w));
  const Velmar::International& intl =
      Velmar::Locale::FixedInternationals(Velmar::Locale::kType_English);
  Velmar::HBKey<255> key;
  for (auto _ : state) {
    for (const auto& b : buffers) {
      Velmar::TextIterator it(b, intl);
      it.GetNextValue();
      Velmar::DBMetaTree::MakeSortIndexKey(key, it, 1, intl, Velmar::DBMetaTree::kValueKey, false,
                                           false);
      benchmark::DoNotOptimize(key.GetBytes());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The encoder alone: the iterator is handed its value, as a caller that
// has already split the text does.
void IndexKeyValueCorvane(benchmark::State& state) {
  const auto words = Words(size_t(state.range(0)));
  std::vector<Velmar::TextBuffer> buffers;
  buffers.reserve(words.size());
  for (const auto& w : words) buffers.emplace_back(Velmar::unistring(w));
  const Velmar::International& intl =
      Velmar::Locale::FixedInternationals(Velmar::Locale::kType_English);
  Velmar::HBKey<255> key;
  for (auto _ : state) {
    for (const auto& b : buffers) {
      Velmar::TextIterator it(b, 0, b.GetLength(), &intl);
      Velmar::DBMetaTree::MakeSortIndexKey(key, it, 1, intl, Velmar::DBMetaTree::kValueKey, false,
                                           false);
      benchmark::DoNotOptimize(key.GetBytes());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void IndexKeyTextICU(benchmark::State& state) {
  const auto words = Words(size_t(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(icu::Locale("en"), status));
  coll->setStrength(icu::Collator::SECONDARY);
  std::vector<icu::UnicodeString> texts;
  for (const auto& w : words) texts.emplace_back(w.data(), int32_t(w.size()));
  uint8_t buffer[256];
  for (auto _ : state) {
    for (const auto& t : texts) {
      const int32_t n = coll->getSortKey(t, buffer, sizeof buffer);
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void IndexBuildNumberCorvane(benchmark::State& state) {
  const auto values = Numbers(size_t(state.range(0)));
  std::vector<std::string> texts;
  for (double v : values) texts.push_back(std::to_string(v));
  for (auto _ : state) {
    std::vector<std::pair<Velmar::HBKey<24>, uint32_t>> entries;
    entries.reserve(values.size());
    Velmar::FixPt number;
    Velmar::DBFixPtKey key;
    for (uint32_t i = 0; i < texts.size(); ++i) {
      number.Set(texts[i].data(), texts[i].size(), u'.', 0);
      key.Set(number, false);
      entries.emplace_back(Velmar::HBKey<24>(key), i);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const int c = Velmar::CompareKeys(a.first, b.first);
      return c < 0 || (c == 0 && a.second < b.second);
    });
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void IndexBuildNumberSQLite(benchmark::State& state) {
  const auto values = Numbers(size_t(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(x REAL)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &insert, nullptr);
    for (double v : values) {
      sqlite3_bind_double(insert, 1, v);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "CREATE INDEX tx ON t(x)", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(IndexKeyTextCorvane)->Name("index_key_text/corvane")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexKeyTextICU)->Name("index_key_text/peer:icu")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexKeyValueCorvane)->Name("index_key_value/corvane")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexKeyTextICU)->Name("index_key_value/peer:icu")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexBuildNumberCorvane)
    ->Name("index_build_number/corvane")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IndexBuildNumberSQLite)
    ->Name("index_build_number/peer:sqlite")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace FindKeys_bench
