// Bit lists beside CRoaring's 32-bit bitmaps on the same workloads: filling
// a set from clustered random numbers, membership tests, a full ordered walk
// and writing the stored form.  The numbers fall in a few dense ranges
// spread over the 32-bit space, the shape of row-id sets the query engine
// keeps.
#include <benchmark/benchmark.h>
#include <roaring/roaring.h>

#include <memory>
#include <random>
#include <vector>

#include "Velmar/Support/Utilities/BitList.h"

namespace BitList_bench {
namespace {

constexpr size_t kValues = 100000;

const std::vector<uint32_t>& Values() {
  static const std::vector<uint32_t> values = [] {
    std::mt19937 rng(2026);
    std::vector<uint32_t> v(kValues);
    for (auto& x : v) x = (rng() % 64) * 0x01000000u + rng() % 200000;
    return v;
  }();
  return values;
}

const std::vector<uint32_t>& Probes() {
  static const std::vector<uint32_t> probes = [] {
    std::mt19937 rng(7);
    std::vector<uint32_t> v(kValues);
    for (auto& x : v) x = (rng() % 64) * 0x01000000u + rng() % 200000;
    return v;
  }();
  return probes;
}

struct RoaringDeleter {
  void operator()(roaring_bitmap_t* r) const { roaring_bitmap_free(r); }
};
using RoaringPtr = std::unique_ptr<roaring_bitmap_t, RoaringDeleter>;

RoaringPtr FilledRoaring() {
  RoaringPtr r(roaring_bitmap_create());
  for (uint32_t v : Values()) roaring_bitmap_add(r.get(), v);
  return r;
}

Velmar::BitList FilledBitList() {
  Velmar::BitList list;
  for (uint32_t v : Values()) list.Add(v);
  return list;
}

void BM_Add(benchmark::State& state) {
  for (auto _ : state) {
    Velmar::BitList list;
    for (uint32_t v : Values()) list.Add(v);
    benchmark::DoNotOptimize(list.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_Add)->Name("bitlist_add/corvane");

void BM_AddRoaring(benchmark::State& state) {
  for (auto _ : state) {
    RoaringPtr r(roaring_bitmap_create());
    for (uint32_t v : Values()) roaring_bitmap_add(r.get(), v);
    benchmark::DoNotOptimize(roaring_bitmap_get_cardinality(r.get()));
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_AddRoaring)->Name("bitlist_add/peer:croaring");

void BM_Contains(benchmark::State& state) {
  const Velmar::BitList list = FilledBitList();
  for (auto _ : state) {
    size_t hits = 0;
    for (uint32_t p : Probes()) hits += list.IsSet(p);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_Contains)->Name("bitlist_contains/corvane");

void BM_ContainsRoaring(benchmark::State& state) {
  RoaringPtr r = FilledRoaring();
  for (auto _ : state) {
    size_t hits = 0;
    for (uint32_t p : Probes()) hits += roaring_bitmap_contains(r.get(), p);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ContainsRoaring)->Name("bitlist_contains/peer:croaring");

void BM_Iterate(benchmark::State& state) {
  Velmar::BitList list = FilledBitList();
  for (auto _ : state) {
    uint64_t sum = 0;
    unsigned int n = 0;
    for (bool ok = list.GetBegin(n); ok; ok = list.GetNext(n, n)) sum += n;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * list.GetCount());
}
BENCHMARK(BM_Iterate)->Name("bitlist_iterate/corvane");

void BM_IterateRoaring(benchmark::State& state) {
  RoaringPtr r = FilledRoaring();
  for (auto _ : state) {
    uint64_t sum = 0;
    roaring_uint32_iterator_t it;
    roaring_init_iterator(r.get(), &it);
    for (; it.has_value; roaring_advance_uint32_iterator(&it)) sum += it.current_value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * roaring_bitmap_get_cardinality(r.get()));
}
BENCHMARK(BM_IterateRoaring)->Name("bitlist_iterate/peer:croaring");

void BM_Serialize(benchmark::State& state) {
  const Velmar::BitList list = FilledBitList();
  for (auto _ : state) {
    int len = 0;
    std::unique_ptr<unsigned char[]> bytes(list.Serialize(len));
    Velmar::BitList back(bytes.get(), len);
    benchmark::DoNotOptimize(back.GetCount());
  }
}
BENCHMARK(BM_Serialize)->Name("bitlist_store_and_read/corvane");

void BM_SerializeRoaring(benchmark::State& state) {
  RoaringPtr r = FilledRoaring();
  for (auto _ : state) {
    std::vector<char> buf(roaring_bitmap_portable_size_in_bytes(r.get()));
    roaring_bitmap_portable_serialize(r.get(), buf.data());
    RoaringPtr back(roaring_bitmap_portable_deserialize_safe(buf.data(), buf.size()));
    benchmark::DoNotOptimize(roaring_bitmap_get_cardinality(back.get()));
  }
}
BENCHMARK(BM_SerializeRoaring)->Name("bitlist_store_and_read/peer:croaring");

}  // namespace
}  // namespace BitList_bench
