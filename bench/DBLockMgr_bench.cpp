// The lock manager beside Berkeley DB's lock subsystem (DB_INIT_LOCK in a
// private environment), on the same lock hierarchy: a file, a table, a
// record collection and a record.  The engine places IW on the three nodes
// above a record and W on the record; Berkeley DB gets the same four
// objects with DB_LOCK_IWRITE above and DB_LOCK_WRITE on the record, taken
// and released in one lock_vec call each way.
//
//   lock_w_depth4          one thread, uncontended lock + unlock of W on
//                          depth-4 paths (1,024 records in rotation)
//   lock_w_depth4_8threads eight threads, each on records of its own but
//                          one request in a hundred on a record all share
//
// Each reports "p99_ns", the 99th percentile of one lock + unlock, and the
// engine reports "live_records" after the run (pooled memory left over).
#include <benchmark/benchmark.h>
#include <db.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "Velmar/DBEngine/Records/DBLockMgr.h"

namespace DBLockMgr_bench {
namespace {

constexpr int kRecords = 1024;

Velmar::HBKey<255> DBLockBenchKey(uint32_t table, uint32_t record) {
  Velmar::HBKey<255> k;
  const uint8_t t[2] = {uint8_t(table >> 8), uint8_t(table)};
  const uint8_t items = 0x80;
  const uint8_t r[4] = {uint8_t(record >> 24), uint8_t(record >> 16), uint8_t(record >> 8),
                        uint8_t(record)};
  k.Append(t, 2);
  k.Append(&items, 1);
  k.Append(r, 4);
  return k;
}

// The record a thread locks next: its own, or one in a hundred the shared
// record 0 of table 0.
uint32_t DBLockBenchPick(std::mt19937& rng, int thread, uint32_t& table) {
  if (rng() % 100 == 0) {
    table = 0;
    return 0;
  }
  table = uint32_t(thread + 1);
  return 1 + rng() % kRecords;
}

void DBLockBenchReport(benchmark::State& state, std::vector<int64_t>& ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters["p99_ns"] = double(ns[ns.size() * 99 / 100]);
}

// ---- the engine ----------------------------------------------------------------

struct DBLockBenchEngine {
  Velmar::DBLockMgr mgr;
  std::vector<Velmar::DBLockPath> paths[9];  // by table
  DBLockBenchEngine() {
    for (uint32_t t = 0; t < 9; ++t)
      for (uint32_t r = 0; r <= kRecords; ++r)
        paths[t].push_back(Velmar::DBLock::MakePath(1, DBLockBenchKey(t, r), 1));
  }
};

DBLockBenchEngine& DBLockBenchEngineInstance() {
  static DBLockBenchEngine* e = new DBLockBenchEngine;
  return *e;
}

void BM_EngineUncontended(benchmark::State& state) {
  DBLockBenchEngine& e = DBLockBenchEngineInstance();
  const Velmar::DBLockUser user(1, 1, nullptr);
  std::vector<int64_t> ns;
  ns.reserve(1 << 20);
  uint32_t r = 0;
  for (auto _ : state) {
    const auto& path = e.paths[1][1 + (r++ % kRecords)];
    const auto t0 = std::chrono::steady_clock::now();
    e.mgr.Lock(Velmar::kDBLockW, user, path, 0, nullptr);
    e.mgr.Unlock(user, path, Velmar::kDBLockW, 0, Velmar::DBMesgAddr::sNoAddress);
    if (ns.size() < ns.capacity())
      ns.push_back((std::chrono::steady_clock::now() - t0).count());
  }
  DBLockBenchReport(state, ns);
  e.mgr.GarbageCollect();
  state.counters["live_records"] = double(e.mgr.GetMemMgr().GetLiveCounts().records);
}
BENCHMARK(BM_EngineUncontended)->Name("lock_w_depth4/corvane")->UseRealTime();

void BM_EngineEightThreads(benchmark::State& state) {
  DBLockBenchEngine& e = DBLockBenchEngineInstance();
  const Velmar::DBLockUser user(uint32_t(10 + state.thread_index()), 1, nullptr);
  std::mt19937 rng(uint32_t(state.thread_index()));
  std::vector<int64_t> ns;
  ns.reserve(1 << 18);
  for (auto _ : state) {
    uint32_t table = 0;
    const uint32_t record = DBLockBenchPick(rng, state.thread_index(), table);
    const auto& path = e.paths[table][record];
    const auto t0 = std::chrono::steady_clock::now();
    // W admits no second W: a request on the shared record is refused at
    // once and retried, as a record cursor does.
    while (e.mgr.Lock(Velmar::kDBLockW, user, path, 0, nullptr).code != 0) {
    }
    e.mgr.Unlock(user, path, Velmar::kDBLockW, 0, Velmar::DBMesgAddr::sNoAddress);
    if (ns.size() < ns.capacity())
      ns.push_back((std::chrono::steady_clock::now() - t0).count());
  }
  DBLockBenchReport(state, ns);
}
BENCHMARK(BM_EngineEightThreads)->Name("lock_w_depth4_8threads/corvane")->Threads(8)->UseRealTime();

// ---- Berkeley DB ----------------------------------------------------------------

struct DBLockBenchBdb {
  DB_ENV* env = nullptr;
  bool ok = false;
  // Objects: file, table t, the record collection of t, record r of t.
  std::vector<DBT> files, tables, items, records[9];
  std::vector<std::vector<uint8_t>> storage;
  DBLockBenchBdb() {
    ok = db_env_create(&env, 0) == 0 &&
         env->set_lk_max_locks(env, 200000) == 0 && env->set_lk_max_objects(env, 200000) == 0 &&
         env->set_lk_max_lockers(env, 1000) == 0 &&
         env->open(env, nullptr, DB_CREATE | DB_INIT_LOCK | DB_PRIVATE | DB_THREAD, 0) == 0;
    storage.reserve(20000);
    auto obj = [&](std::vector<uint8_t> bytes) {
      storage.push_back(std::move(bytes));
      DBT d;
      std::memset(&d, 0, sizeof d);
      d.data = storage.back().data();
      d.size = uint32_t(storage.back().size());
      return d;
    };
    files.push_back(obj({'f', 1}));
    for (uint32_t t = 0; t < 9; ++t) {
      tables.push_back(obj({'t', uint8_t(t)}));
      items.push_back(obj({'i', uint8_t(t)}));
      for (uint32_t r = 0; r <= kRecords; ++r)
        records[t].push_back(
            obj({'r', uint8_t(t), uint8_t(r >> 24), uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)}));
    }
  }
};

DBLockBenchBdb& DBLockBenchBdbInstance() {
  static DBLockBenchBdb* b = new DBLockBenchBdb;
  return *b;
}

// Locks the four objects of a record; false on a conflict (nothing held).
bool DBLockBenchBdbLock(DBLockBenchBdb& b, u_int32_t locker, uint32_t table, uint32_t record,
                        DB_LOCK* held) {
  DB_LOCKREQ req[4];
  std::memset(req, 0, sizeof req);
  DBT* objs[4] = {&b.files[0], &b.tables[table], &b.items[table], &b.records[table][record]};
  for (int i = 0; i < 4; ++i) {
    req[i].op = DB_LOCK_GET;
    req[i].mode = i < 3 ? DB_LOCK_IWRITE : DB_LOCK_WRITE;
    req[i].obj = objs[i];
  }
  DB_LOCKREQ* failed = nullptr;
  const int rc = b.env->lock_vec(b.env, locker, DB_LOCK_NOWAIT, req, 4, &failed);
  if (rc != 0) {
    // Release what was granted before the failing request.
    for (DB_LOCKREQ* r = req; r != failed; ++r) b.env->lock_put(b.env, &r->lock);
    return false;
  }
  for (int i = 0; i < 4; ++i) held[i] = req[i].lock;
  return true;
}

void DBLockBenchBdbUnlock(DBLockBenchBdb& b, DB_LOCK* held) {
  for (int i = 3; i >= 0; --i) b.env->lock_put(b.env, &held[i]);
}

void BM_BdbUncontended(benchmark::State& state) {
  DBLockBenchBdb& b = DBLockBenchBdbInstance();
  if (!b.ok) {
    state.SkipWithError("Berkeley DB environment could not be opened");
    return;
  }
  u_int32_t locker = 0;
  b.env->lock_id(b.env, &locker);
  std::vector<int64_t> ns;
  ns.reserve(1 << 20);
  uint32_t r = 0;
  DB_LOCK held[4];
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (DBLockBenchBdbLock(b, locker, 1, 1 + (r++ % kRecords), held)) DBLockBenchBdbUnlock(b, held);
    if (ns.size() < ns.capacity())
      ns.push_back((std::chrono::steady_clock::now() - t0).count());
  }
  b.env->lock_id_free(b.env, locker);
  DBLockBenchReport(state, ns);
}
BENCHMARK(BM_BdbUncontended)->Name("lock_w_depth4/peer:berkeleydb")->UseRealTime();

void BM_BdbEightThreads(benchmark::State& state) {
  DBLockBenchBdb& b = DBLockBenchBdbInstance();
  if (!b.ok) {
    state.SkipWithError("Berkeley DB environment could not be opened");
    return;
  }
  u_int32_t locker = 0;
  b.env->lock_id(b.env, &locker);
  std::mt19937 rng(uint32_t(state.thread_index()));
  std::vector<int64_t> ns;
  ns.reserve(1 << 18);
  DB_LOCK held[4];
  for (auto _ : state) {
    uint32_t table = 0;
    const uint32_t record = DBLockBenchPick(rng, state.thread_index(), table);
    const auto t0 = std::chrono::steady_clock::now();
    while (!DBLockBenchBdbLock(b, locker, table, record, held)) {
    }
    DBLockBenchBdbUnlock(b, held);
    if (ns.size() < ns.capacity())
      ns.push_back((std::chrono::steady_clock::now() - t0).count());
  }
  b.env->lock_id_free(b.env, locker);
  DBLockBenchReport(state, ns);
}
BENCHMARK(BM_BdbEightThreads)
    ->Name("lock_w_depth4_8threads/peer:berkeleydb")
    ->Threads(8)
    ->UseRealTime();

}  // namespace
}  // namespace DBLockMgr_bench
