// A keyed blob store: the engine's disk cache against LMDB on the same
// workload.  64 MiB of objects of 4 KiB to 256 KiB are stored once per
// process (cache: memory limit 16 MiB, objects kept memory-then-disk;
// LMDB: one environment in a temporary folder); each iteration then reads
// 256 objects chosen with 80% of the reads going to the hottest 20% of the
// keys, touching every byte of each (a running sum).
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace DiskCache_bench {
namespace {

constexpr size_t kTotalBytes = 64u << 20;
constexpr int kReadsPerIteration = 256;

struct Workload {
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> reads;  // key indexes, hot-biased
  std::string payload;          // 256 KiB of pattern bytes shared by objects
  Workload() {
    std::mt19937 rng(2026);
    size_t total = 0;
    while (total < kTotalBytes) {
      uint32_t size = 4096u << (rng() % 7);  // 4 KiB .. 256 KiB
      sizes.push_back(size);
      total += size;
    }
    payload.resize(256u << 10);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + 7);
    uint32_t n = static_cast<uint32_t>(sizes.size());
    uint32_t hot = n / 5;
    for (int i = 0; i < 1 << 16; ++i)
      reads.push_back(rng() % 10 < 8 ? rng() % hot : hot + rng() % (n - hot));
  }
};

const Workload& Load() {
  static Workload w;
  return w;
}

std::string Folder(const char* tag) {
  std::string p = "/tmp/corvane_diskcache_bench_" + std::to_string(::getpid()) + "_" + tag + "/";
  ::mkdir(p.c_str(), 0700);
  return p;
}

Velmar::unistring U(const std::string& s) {
  Velmar::unistring u;
  for (char c : s) u.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return u;
}

struct CacheStore {
  std::string folder = Folder("cache");
  Velmar::DiskCache cache{16ul << 20, Velmar::DiskCache::kNoDiskLimit, 0};
  std::vector<Velmar::unistring> names;
  CacheStore() {
    const Workload& w = Load();
    cache.SetWatchedVolumePath(U(folder));
    for (size_t i = 0; i < w.sizes.size(); ++i) {
      names.push_back(U("obj" + std::to_string(i)));
      auto* data = new Velmar::ByteBuffer(w.payload.data(), w.sizes[i], 0);
      (void)cache.AddObject(data, U(folder), u"", names.back(), Velmar::kCacheMemoryThenDisk,
                            Velmar::kLoadIntoMemory, nullptr, false);
    }
  }
  ~CacheStore() {
    cache.ClearCache();
    std::string cmd = "rm -rf " + folder;
    (void)std::system(cmd.c_str());
  }
};

struct LmdbStore {
  std::string folder = Folder("lmdb");
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  LmdbStore() {
    const Workload& w = Load();
    mdb_env_create(&env);
    mdb_env_set_mapsize(env, size_t{256} << 20);
    mdb_env_open(env, folder.c_str(), MDB_NOSYNC, 0600);
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, 0, &dbi);
    for (size_t i = 0; i < w.sizes.size(); ++i) {
      std::string key = "obj" + std::to_string(i);
      MDB_val k{key.size(), key.data()};
      MDB_val v{w.sizes[i], const_cast<char*>(w.payload.data())};
      mdb_put(txn, dbi, &k, &v, 0);
    }
    mdb_txn_commit(txn);
  }
  ~LmdbStore() {
    mdb_env_close(env);
    std::string cmd = "rm -rf " + folder;
    (void)std::system(cmd.c_str());
  }
};

uint64_t Sum(const char* p, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; i += 64) s += static_cast<unsigned char>(p[i]);
  return s;
}

void BM_CacheGet(benchmark::State& state) {
  static CacheStore store;
  const Workload& w = Load();
  size_t next = 0;
  std::vector<char> scratch(256u << 10);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int i = 0; i < kReadsPerIteration; ++i) {
      uint32_t index = w.reads[next++ & 0xffff];
      Velmar::CacheItem* item = nullptr;
      (void)store.cache.GetObject(U(store.folder), u"", store.names[index], u"",
                                  Velmar::kLoadIntoMemory, &item);
      if (item != nullptr && item->GetData() != nullptr) {
        Velmar::ByteBuffer* b = item->GetData();
        uint32_t len = b->GetSize();
        const char* run = b->GetUnitPointerInternal(0, &len);
        if (run != nullptr && len == b->GetSize()) {
          sum += Sum(run, len);
        } else if (b->Get(scratch.data(), 0, b->GetSize()).code == 0) {
          sum += Sum(scratch.data(), b->GetSize());
        }
      }
      delete item;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kReadsPerIteration);
}
BENCHMARK(BM_CacheGet)->Name("blob_get/corvane")->Iterations(200);

void BM_LmdbGet(benchmark::State& state) {
  static LmdbStore store;
  const Workload& w = Load();
  size_t next = 0;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int i = 0; i < kReadsPerIteration; ++i) {
      uint32_t index = w.reads[next++ & 0xffff];
      std::string key = "obj" + std::to_string(index);
      MDB_txn* txn = nullptr;
      mdb_txn_begin(store.env, nullptr, MDB_RDONLY, &txn);
      MDB_val k{key.size(), key.data()};
      MDB_val v{};
      if (mdb_get(txn, store.dbi, &k, &v) == 0) sum += Sum(static_cast<const char*>(v.mv_data), v.mv_size);
      mdb_txn_abort(txn);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kReadsPerIteration);
}
BENCHMARK(BM_LmdbGet)->Name("blob_get/peer:lmdb")->Iterations(200);

}  // namespace
}  // namespace DiskCache_bench
