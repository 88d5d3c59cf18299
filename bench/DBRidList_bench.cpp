// Record-id lists beside CRoaring on the same sets: intersection, union,
// difference, counting, an ordered walk, positional access (the n-th id
// against roaring_bitmap_select) and the stored form flushed and reloaded.
//
// Sets over a universe of 1M and 10M ids in three shapes: dense (every id),
// 1 % random, and clustered (runs of 1000 ids every 10000).  The engine's
// lists live in a database file in a warm page cache; its set operations
// write their result list, as the engine does, while CRoaring builds a new
// bitmap in memory.
#include <benchmark/benchmark.h>
#include <roaring/roaring.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <vector>

#include "StorageBenchCommon.h"
#include "Velmar/DBEngine/Query/DBRidList.h"

namespace DBRidList_bench {
namespace {

using Velmar::DBRidList;
using Velmar::DBRidListIter;
using Velmar::DBRow;
using Velmar::HBSerialKey;

enum Shape { kDense = 0, kSparse = 1, kClustered = 2 };

std::vector<uint64_t> MakeIds(uint64_t universe, int shape, uint64_t seed) {
  std::vector<uint64_t> ids;
  std::mt19937_64 rng(seed);
  switch (shape) {
    case kDense:
      for (uint64_t i = 1; i <= universe; ++i) ids.push_back(i);
      break;
    case kSparse:
      for (uint64_t i = 1; i <= universe; ++i)
        if (rng() % 100 == 0) ids.push_back(i);
      break;
    default: {
      uint64_t shift = seed % 5000;
      for (uint64_t start = 1 + shift; start <= universe; start += 10000)
        for (uint64_t i = start; i < start + 1000 && i <= universe; ++i) ids.push_back(i);
      break;
    }
  }
  return ids;
}

struct RoaringDeleter {
  void operator()(roaring_bitmap_t* r) const { roaring_bitmap_free(r); }
};
using RoaringPtr = std::unique_ptr<roaring_bitmap_t, RoaringDeleter>;

RoaringPtr MakeRoaring(const std::vector<uint64_t>& ids) {
  RoaringPtr r(roaring_bitmap_create());
  for (uint64_t id : ids) roaring_bitmap_add(r.get(), uint32_t(id));
  roaring_bitmap_run_optimize(r.get());
  return r;
}

// Fills a list, adding runs of consecutive ids as ranges.
void Fill(DBRidList& list, const std::vector<uint64_t>& ids) {
  size_t i = 0;
  while (i < ids.size()) {
    size_t j = i + 1;
    while (j < ids.size() && ids[j] == ids[j - 1] + 1) ++j;
    list.AddRange(HBSerialKey<9>(ids[i]), j - i);
    i = j;
  }
  list.Flush(true);
}

// Two lists (a, b) and a result list in one engine file.
struct EngineSets {
  explicit EngineSets(uint64_t universe, int shape)
      : db(storagebench::Scratch::Get().Unique("ridlist"), false),
        a(db.Root(), HBSerialKey<9>(1)),
        b(db.Root(), HBSerialKey<9>(2)),
        out(db.Root(), HBSerialKey<9>(3)) {
    idsA = MakeIds(universe, shape, 11);
    idsB = MakeIds(universe, shape == kDense ? kClustered : shape, 12);
    Fill(a, idsA);
    Fill(b, idsB);
  }
  storagebench::EngineDb db;
  DBRidList a, b, out;
  std::vector<uint64_t> idsA, idsB;
};

enum Op { kAnd, kOr, kAndNot };

void BM_EngineOp(benchmark::State& state, Op op) {
  EngineSets s(uint64_t(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    if (op == kAnd) s.out.AndRids(s.a, s.b);
    if (op == kOr) s.out.OrRids(s.a, s.b);
    if (op == kAndNot) s.out.DiffRids(s.a, s.b);
    s.out.Flush(true);
    benchmark::DoNotOptimize(s.out.GetCount());
  }
}

void BM_RoaringOp(benchmark::State& state, Op op) {
  auto ids = MakeIds(uint64_t(state.range(0)), int(state.range(1)), 11);
  auto ids2 = MakeIds(uint64_t(state.range(0)),
                      int(state.range(1)) == kDense ? kClustered : int(state.range(1)), 12);
  RoaringPtr a = MakeRoaring(ids), b = MakeRoaring(ids2);
  for (auto _ : state) {
    RoaringPtr r(op == kAnd   ? roaring_bitmap_and(a.get(), b.get())
                 : op == kOr ? roaring_bitmap_or(a.get(), b.get())
                             : roaring_bitmap_andnot(a.get(), b.get()));
    benchmark::DoNotOptimize(roaring_bitmap_get_cardinality(r.get()));
  }
}

void BM_EngineCount(benchmark::State& state) {
  EngineSets s(uint64_t(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    // A fresh anchoring forgets the count.
    s.a.Initialize(s.db.Root(), HBSerialKey<9>(1), false);
    benchmark::DoNotOptimize(s.a.GetCount());
  }
}

void BM_RoaringCount(benchmark::State& state) {
  RoaringPtr a = MakeRoaring(MakeIds(uint64_t(state.range(0)), int(state.range(1)), 11));
  for (auto _ : state) benchmark::DoNotOptimize(roaring_bitmap_get_cardinality(a.get()));
}

void BM_EngineIterate(benchmark::State& state) {
  EngineSets s(uint64_t(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    DBRidListIter it(&s.a);
    HBSerialKey<9> k;
    uint64_t sum = 0;
    while (it.NextRid(k)) sum += k.GetSerialKeyValue();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.idsA.size()));
}

void BM_RoaringIterate(benchmark::State& state) {
  auto ids = MakeIds(uint64_t(state.range(0)), int(state.range(1)), 11);
  RoaringPtr a = MakeRoaring(ids);
  for (auto _ : state) {
    roaring_uint32_iterator_t* it = roaring_create_iterator(a.get());
    uint64_t sum = 0;
    while (it->has_value) {
      sum += it->current_value;
      roaring_advance_uint32_iterator(it);
    }
    roaring_free_uint32_iterator(it);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ids.size()));
}

constexpr int kPositions = 1000;

std::vector<int64_t> Positions(size_t count) {
  std::mt19937_64 rng(5);
  std::vector<int64_t> v(kPositions);
  for (auto& p : v) p = 1 + int64_t(rng() % count);
  return v;
}

void BM_EnginePosition(benchmark::State& state) {
  EngineSets s(uint64_t(state.range(0)), int(state.range(1)));
  auto positions = Positions(s.idsA.size());
  s.a.GetCount();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int64_t n : positions) {
      DBRow row;
      s.a.GetRidAbsolute(n, row);
      sum += row.mRid.GetSerialKeyValue();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPositions);
}

void BM_RoaringPosition(benchmark::State& state) {
  auto ids = MakeIds(uint64_t(state.range(0)), int(state.range(1)), 11);
  RoaringPtr a = MakeRoaring(ids);
  auto positions = Positions(ids.size());
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int64_t n : positions) {
      uint32_t v = 0;
      roaring_bitmap_select(a.get(), uint32_t(n - 1), &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPositions);
}

// The stored form: the engine writes the list into its file and reads it
// back into a fresh list object; CRoaring serialises and deserialises.
void BM_EngineFlushReload(benchmark::State& state) {
  EngineSets s(uint64_t(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    s.out.Copy(s.a);
    s.out.Flush(true);
    DBRidList again(s.db.Root(), HBSerialKey<9>(3));
    benchmark::DoNotOptimize(again.GetCount());
  }
}

void BM_RoaringFlushReload(benchmark::State& state) {
  RoaringPtr a = MakeRoaring(MakeIds(uint64_t(state.range(0)), int(state.range(1)), 11));
  std::vector<char> buffer(roaring_bitmap_portable_size_in_bytes(a.get()));
  for (auto _ : state) {
    roaring_bitmap_portable_serialize(a.get(), buffer.data());
    RoaringPtr b(roaring_bitmap_portable_deserialize(buffer.data()));
    benchmark::DoNotOptimize(roaring_bitmap_get_cardinality(b.get()));
  }
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int64_t universe : {1000000, 10000000})
    for (int shape : {kDense, kSparse, kClustered}) b->Args({universe, shape});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_EngineOp, and, kAnd)->Name("ridlist_and/corvane")->Apply(Shapes);
BENCHMARK_CAPTURE(BM_RoaringOp, and, kAnd)->Name("ridlist_and/peer:croaring")->Apply(Shapes);
BENCHMARK_CAPTURE(BM_EngineOp, or, kOr)->Name("ridlist_or/corvane")->Apply(Shapes);
BENCHMARK_CAPTURE(BM_RoaringOp, or, kOr)->Name("ridlist_or/peer:croaring")->Apply(Shapes);
BENCHMARK_CAPTURE(BM_EngineOp, andnot, kAndNot)->Name("ridlist_andnot/corvane")->Apply(Shapes);
BENCHMARK_CAPTURE(BM_RoaringOp, andnot, kAndNot)
    ->Name("ridlist_andnot/peer:croaring")
    ->Apply(Shapes);
BENCHMARK(BM_EngineCount)->Name("ridlist_count/corvane")->Apply(Shapes);
BENCHMARK(BM_RoaringCount)->Name("ridlist_count/peer:croaring")->Apply(Shapes);
BENCHMARK(BM_EngineIterate)->Name("ridlist_iterate/corvane")->Apply(Shapes);
BENCHMARK(BM_RoaringIterate)->Name("ridlist_iterate/peer:croaring")->Apply(Shapes);
BENCHMARK(BM_EnginePosition)->Name("ridlist_position/corvane")->Apply(Shapes);
BENCHMARK(BM_RoaringPosition)->Name("ridlist_position/peer:croaring")->Apply(Shapes);
BENCHMARK(BM_EngineFlushReload)->Name("ridlist_flush_reload/corvane")->Apply(Shapes);
BENCHMARK(BM_RoaringFlushReload)->Name("ridlist_flush_reload/peer:croaring")->Apply(Shapes);

}  // namespace
}  // namespace DBRidList_bench
