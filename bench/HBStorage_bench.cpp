// The storage engine's main paths beside SQLite and LMDB: inserting serial
// keys and random 16-byte keys with 100-byte values, random point reads with
// the file in the cache and with a file several times the cache, a full
// scan in key order, and deleting half the keys then freeing the pages.
//
// The engine runs through HBFile and HBPosition as the rest of the engine
// uses it.  SQLite: a WITHOUT ROWID table with a BLOB key, 4096-byte pages,
// the same cache budget, journal and sync off, each workload in one
// transaction.  LMDB: MDB_NOSYNC, each workload in one transaction; it maps
// the whole file, so it has no cache budget of its own (the cold reads come
// from the operating system's cache, as they do for the other two).
//
// Flushed batches: the crash-safe path.  Batches of random keys, each made
// durable before the next: the engine flushes the file after each batch
// (with the rollback journal that keeps earlier flushes safe from a crash
// during a flush); SQLite commits one transaction per batch, in WAL mode
// with synchronous=NORMAL (its crash-safe peer), with a rollback journal
// and synchronous=FULL (the same technique as the engine's), and with
// journal and sync off (the comparison of the other workloads).
//
// Each workload reports "file_bytes", the size of the file it leaves.
#include <lmdb.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include "bench/StorageBenchCommon.h"
#include "storage/Keyed/HBBulkPosition.h"

namespace storagebench {
namespace HBStorage_bench {
namespace {

// ---- LMDB --------------------------------------------------------------------------

class LmdbDb {
 public:
  explicit LmdbDb(const std::string& folder) : mFolder(folder) {
    ::mkdir(folder.c_str(), 0700);
    mOk = mdb_env_create(&mEnv) == 0 && mdb_env_set_mapsize(mEnv, size_t{1} << 30) == 0 &&
          mdb_env_open(mEnv, folder.c_str(), MDB_NOSYNC, 0600) == 0;
    MDB_txn* txn = nullptr;
    mOk = mOk && mdb_txn_begin(mEnv, nullptr, 0, &txn) == 0 &&
          mdb_dbi_open(txn, nullptr, 0, &mDbi) == 0 && mdb_txn_commit(txn) == 0;
  }
  ~LmdbDb() { Close(true); }
  LmdbDb(const LmdbDb&) = delete;
  LmdbDb& operator=(const LmdbDb&) = delete;

  bool Ok() const { return mOk; }
  bool Begin(bool readOnly) {
    return mdb_txn_begin(mEnv, nullptr, readOnly ? MDB_RDONLY : 0, &mTxn) == 0;
  }
  bool Commit() {
    const bool ok = mdb_txn_commit(mTxn) == 0;
    mTxn = nullptr;
    return ok;
  }
  bool Put(const Key& k, const uint8_t* v, uint32_t n) {
    MDB_val key{k.size(), const_cast<uint8_t*>(k.data())};
    MDB_val val{n, const_cast<uint8_t*>(v)};
    return mdb_put(mTxn, mDbi, &key, &val, 0) == 0;
  }
  bool Get(const Key& k, uint8_t* buffer, uint32_t& n) {
    MDB_val key{k.size(), const_cast<uint8_t*>(k.data())};
    MDB_val val{};
    if (mdb_get(mTxn, mDbi, &key, &val) != 0) return false;
    n = uint32_t(val.mv_size);
    std::memcpy(buffer, val.mv_data, n);
    return true;
  }
  bool Delete(const Key& k) {
    MDB_val key{k.size(), const_cast<uint8_t*>(k.data())};
    return mdb_del(mTxn, mDbi, &key, nullptr) == 0;
  }
  uint64_t Scan(uint64_t& checksum) {
    MDB_cursor* cursor = nullptr;
    if (mdb_cursor_open(mTxn, mDbi, &cursor) != 0) return 0;
    MDB_val key{}, val{};
    uint64_t rows = 0;
    for (int rc = mdb_cursor_get(cursor, &key, &val, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &key, &val, MDB_NEXT)) {
      checksum += static_cast<const uint8_t*>(key.mv_data)[0] +
                  static_cast<const uint8_t*>(val.mv_data)[0] + val.mv_size;
      ++rows;
    }
    mdb_cursor_close(cursor);
    return rows;
  }
  int64_t Bytes() const { return FileBytes(mFolder + "/data.mdb"); }
  int64_t Close(bool remove) {
    if (!mEnv) return -1;
    if (mTxn) mdb_txn_abort(mTxn);
    mTxn = nullptr;
    mdb_env_close(mEnv);
    mEnv = nullptr;
    const int64_t bytes = Bytes();
    if (remove) {
      std::error_code ec;
      std::filesystem::remove_all(mFolder, ec);
    }
    return bytes;
  }

 private:
  std::string mFolder;
  MDB_env* mEnv = nullptr;
  MDB_txn* mTxn = nullptr;
  MDB_dbi mDbi = 0;
  bool mOk = false;
};

// ---- Databases filled once and shared by the read and scan workloads ----------------

template <typename Db, typename Fill>
Db* Filled(std::unique_ptr<Db>& slot, Fill fill) {
  if (!slot) {
    fill(slot);
    if (!slot || !slot->Ok()) slot.reset();
  }
  return slot.get();
}

std::unique_ptr<EngineDb> gEngineSerial, gEngineCold;
std::unique_ptr<SqlDb> gSqlSerial, gSqlCold;
std::unique_ptr<LmdbDb> gLmdbSerial, gLmdbCold;

void CloseShared() {
  gEngineSerial.reset();
  gEngineCold.reset();
}

void Start() {
  gBeforeEngineStop = &CloseShared;
  StartEngine();
}

EngineDb* EngineFilled(std::unique_ptr<EngineDb>& slot, const std::vector<Key>& keys,
                       const char* name) {
  return Filled(slot, [&](std::unique_ptr<EngineDb>& s) {
    s = std::make_unique<EngineDb>(Scratch::Get().File(name), false);
    if (!s->Ok()) return;
    for (uint32_t i = 0; i < keys.size(); ++i) s->Put(keys[i], ValueFor(i), kValueBytes);
    s->Flush();
  });
}

SqlDb* SqlFilled(std::unique_ptr<SqlDb>& slot, const std::vector<Key>& keys, const char* name) {
  return Filled(slot, [&](std::unique_ptr<SqlDb>& s) {
    s = std::make_unique<SqlDb>(Scratch::Get().File(name), kWarmCacheKB, nullptr);
    if (!s->Ok() || !s->Begin()) return;
    for (uint32_t i = 0; i < keys.size(); ++i) s->Put(keys[i], ValueFor(i), kValueBytes);
    s->Commit();
  });
}

LmdbDb* LmdbFilled(std::unique_ptr<LmdbDb>& slot, const std::vector<Key>& keys,
                   const char* name) {
  return Filled(slot, [&](std::unique_ptr<LmdbDb>& s) {
    s = std::make_unique<LmdbDb>(Scratch::Get().File(name));
    if (!s->Ok() || !s->Begin(false)) return;
    for (uint32_t i = 0; i < keys.size(); ++i) s->Put(keys[i], ValueFor(i), kValueBytes);
    s->Commit();
  });
}

// ---- Inserts -------------------------------------------------------------------------

void EngineInsert(benchmark::State& state, const std::vector<Key>& keys) {
  Start();
  RunInsert<EngineDb>(
      state, keys,
      [] { return std::make_unique<EngineDb>(Scratch::Get().Unique("ins.qnr"), false); },
      [](EngineDb& db) { return db.Flush(); });
}
void SqlInsert(benchmark::State& state, const std::vector<Key>& keys) {
  RunInsert<SqlDb>(
      state, keys,
      [] {
        auto db = std::make_unique<SqlDb>(Scratch::Get().Unique("ins.sqlite"), kWarmCacheKB,
                                          nullptr);
        if (db->Ok()) db->Begin();
        return db;
      },
      [](SqlDb& db) { return db.Commit(); });
}
void LmdbInsert(benchmark::State& state, const std::vector<Key>& keys) {
  RunInsert<LmdbDb>(
      state, keys,
      [] {
        auto db = std::make_unique<LmdbDb>(Scratch::Get().Unique("ins.lmdb"));
        if (db->Ok()) db->Begin(false);
        return db;
      },
      [](LmdbDb& db) { return db.Commit(); });
}

void BM_InsertSerialEngine(benchmark::State& s) { EngineInsert(s, SerialKeys()); }
void BM_InsertSerialSql(benchmark::State& s) { SqlInsert(s, SerialKeys()); }
void BM_InsertSerialLmdb(benchmark::State& s) { LmdbInsert(s, SerialKeys()); }
void BM_InsertRandomEngine(benchmark::State& s) { EngineInsert(s, RandomKeys()); }
void BM_InsertRandomSql(benchmark::State& s) { SqlInsert(s, RandomKeys()); }
void BM_InsertRandomLmdb(benchmark::State& s) { LmdbInsert(s, RandomKeys()); }

#define STORAGE_HEAVY(fn, name) \
  BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)
STORAGE_HEAVY(BM_InsertSerialEngine, "insert_serial_100B/corvane");
STORAGE_HEAVY(BM_InsertSerialSql, "insert_serial_100B/peer:sqlite");
STORAGE_HEAVY(BM_InsertSerialLmdb, "insert_serial_100B/peer:lmdb");
STORAGE_HEAVY(BM_InsertRandomEngine, "insert_random16_100B/corvane");
STORAGE_HEAVY(BM_InsertRandomSql, "insert_random16_100B/peer:sqlite");
STORAGE_HEAVY(BM_InsertRandomLmdb, "insert_random16_100B/peer:lmdb");

// ---- Point reads ------------------------------------------------------------------------

void WarmUp(EngineDb& db, const std::vector<Key>& keys) {
  uint8_t buffer[4096];
  uint32_t n = 0;
  for (const Key& k : keys) db.Get(k, buffer, n);
}

void BM_ReadWarmEngine(benchmark::State& state) {
  Start();
  EngineDb* db = EngineFilled(gEngineSerial, SerialKeys(), "serial.qnr");
  if (!db) return state.SkipWithError("cannot fill the database");
  WarmUp(*db, SerialKeys());
  RunReads(state, *db, SerialKeys());
  state.counters["file_bytes"] = double(FileBytes(db->Path()));
}
void BM_ReadWarmSql(benchmark::State& state) {
  SqlDb* db = SqlFilled(gSqlSerial, SerialKeys(), "serial.sqlite");
  if (!db || !db->Begin()) return state.SkipWithError("cannot fill the database");
  uint64_t sum = 0;
  db->Scan(sum);  // warms the cache
  RunReads(state, *db, SerialKeys());
  db->Commit();
  state.counters["file_bytes"] = double(db->Bytes());
}
void BM_ReadWarmLmdb(benchmark::State& state) {
  LmdbDb* db = LmdbFilled(gLmdbSerial, SerialKeys(), "serial.lmdb");
  if (!db || !db->Begin(true)) return state.SkipWithError("cannot fill the database");
  RunReads(state, *db, SerialKeys());
  db->Commit();
  state.counters["file_bytes"] = double(db->Bytes());
}

void BM_ReadColdEngine(benchmark::State& state) {
  Start();
  EngineDb* db = EngineFilled(gEngineCold, ColdKeys(), "cold.qnr");
  if (!db) return state.SkipWithError("cannot fill the database");
  SetEngineCacheKB(kColdCacheKB);
  RunReads(state, *db, ColdKeys());
  SetEngineCacheKB(kWarmCacheKB);
  state.counters["file_bytes"] = double(FileBytes(db->Path()));
  state.counters["cache_kb"] = double(kColdCacheKB);
}
void BM_ReadColdSql(benchmark::State& state) {
  SqlDb* db = SqlFilled(gSqlCold, ColdKeys(), "cold.sqlite");
  if (!db || !db->SetCacheKB(kColdCacheKB) || !db->Begin())
    return state.SkipWithError("cannot fill the database");
  RunReads(state, *db, ColdKeys());
  db->Commit();
  db->SetCacheKB(kWarmCacheKB);
  state.counters["file_bytes"] = double(db->Bytes());
  state.counters["cache_kb"] = double(kColdCacheKB);
}
void BM_ReadColdLmdb(benchmark::State& state) {
  LmdbDb* db = LmdbFilled(gLmdbCold, ColdKeys(), "cold.lmdb");
  if (!db || !db->Begin(true)) return state.SkipWithError("cannot fill the database");
  RunReads(state, *db, ColdKeys());
  db->Commit();
  state.counters["file_bytes"] = double(db->Bytes());
}

#define STORAGE_READS(fn, name) BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()
STORAGE_READS(BM_ReadWarmEngine, "read_random_warm/corvane");
STORAGE_READS(BM_ReadWarmSql, "read_random_warm/peer:sqlite");
STORAGE_READS(BM_ReadWarmLmdb, "read_random_warm/peer:lmdb");
STORAGE_READS(BM_ReadColdEngine, "read_random_cold/corvane");
STORAGE_READS(BM_ReadColdSql, "read_random_cold/peer:sqlite");
STORAGE_READS(BM_ReadColdLmdb, "read_random_cold/peer:lmdb");

// ---- Ordered scan -------------------------------------------------------------------------

void BM_ScanEngine(benchmark::State& state) {
  Start();
  EngineDb* db = EngineFilled(gEngineSerial, SerialKeys(), "serial.qnr");
  if (!db) return state.SkipWithError("cannot fill the database");
  uint8_t buffer[4096];
  uint64_t rows = 0, sum = 0;
  for (auto _ : state) {
    Velmar::HBPosition& root = db->Root();
    root.GetBegin();
    Velmar::HBKey<255> key;
    uint32_t n = 0;
    while (root.GetNext(key, buffer, n, sizeof buffer) == Velmar::HBPosition::kDataEntry) {
      sum += buffer[0] + n;
      ++rows;
    }
  }
  benchmark::DoNotOptimize(sum);
  if (rows != uint64_t(state.iterations()) * kSerialKeys) state.SkipWithError("rows missing");
  state.SetItemsProcessed(int64_t(rows));
  state.counters["file_bytes"] = double(FileBytes(db->Path()));
}
void BM_ScanSql(benchmark::State& state) {
  SqlDb* db = SqlFilled(gSqlSerial, SerialKeys(), "serial.sqlite");
  if (!db || !db->Begin()) return state.SkipWithError("cannot fill the database");
  uint64_t rows = 0, sum = 0;
  for (auto _ : state) rows += db->Scan(sum);
  db->Commit();
  benchmark::DoNotOptimize(sum);
  if (rows != uint64_t(state.iterations()) * kSerialKeys) state.SkipWithError("rows missing");
  state.SetItemsProcessed(int64_t(rows));
  state.counters["file_bytes"] = double(db->Bytes());
}
void BM_ScanLmdb(benchmark::State& state) {
  LmdbDb* db = LmdbFilled(gLmdbSerial, SerialKeys(), "serial.lmdb");
  if (!db || !db->Begin(true)) return state.SkipWithError("cannot fill the database");
  uint64_t rows = 0, sum = 0;
  for (auto _ : state) rows += db->Scan(sum);
  db->Commit();
  benchmark::DoNotOptimize(sum);
  if (rows != uint64_t(state.iterations()) * kSerialKeys) state.SkipWithError("rows missing");
  state.SetItemsProcessed(int64_t(rows));
  state.counters["file_bytes"] = double(db->Bytes());
}
// The same scan through a bulk position, the engine's reader for runs of
// consecutive entries: one lock and one pinned page per run of 1000 entries
// instead of per entry.  The peers run the same scan as above.
void BM_ScanEngineBulk(benchmark::State& state) {
  Start();
  EngineDb* db = EngineFilled(gEngineSerial, SerialKeys(), "serial.qnr");
  if (!db) return state.SkipWithError("cannot fill the database");
  uint8_t buffer[4096];
  uint64_t rows = 0, sum = 0;
  for (auto _ : state) {
    Velmar::HBPosition& root = db->Root();
    root.GetBegin();
    Velmar::HBKey<255> key;
    uint32_t n = 0;
    bool more = true;
    while (more) {
      Velmar::HBBulkPosition bulk;
      if (!bulk.Grab(root)) break;
      for (int run = 0; run < 1000; ++run) {
        if (!bulk.GetNext(key, buffer, n, sizeof buffer)) {
          more = false;
          break;
        }
        sum += buffer[0] + n;
        ++rows;
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  if (rows != uint64_t(state.iterations()) * kSerialKeys) state.SkipWithError("rows missing");
  state.SetItemsProcessed(int64_t(rows));
  state.counters["file_bytes"] = double(FileBytes(db->Path()));
}

STORAGE_READS(BM_ScanEngine, "scan_ordered/corvane");
STORAGE_READS(BM_ScanEngineBulk, "scan_ordered_bulk/corvane");
STORAGE_READS(BM_ScanSql, "scan_ordered_bulk/peer:sqlite");
STORAGE_READS(BM_ScanLmdb, "scan_ordered_bulk/peer:lmdb");
STORAGE_READS(BM_ScanSql, "scan_ordered/peer:sqlite");
STORAGE_READS(BM_ScanLmdb, "scan_ordered/peer:lmdb");

// ---- Delete half, then free the pages ----------------------------------------------------

// Each iteration fills a fresh database (not timed), then deletes every
// second key and frees what the database can free; "file_bytes" is the
// size left, "full_bytes" the size before.
template <typename Db, typename Make, typename Fill, typename DeleteHalf>
void RunDeleteHalf(benchmark::State& state, Make make, Fill fill, DeleteHalf deleteHalf) {
  int64_t before = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Db> db = make();
    if (!db->Ok() || !fill(*db)) {
      state.SkipWithError("cannot fill the database");
      break;
    }
    before = db->Bytes();
    state.ResumeTiming();
    if (!deleteHalf(*db)) {
      state.SkipWithError("cannot delete");
      break;
    }
    state.PauseTiming();
    after = db->Close(true);
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (kSerialKeys / 2));
  state.counters["full_bytes"] = double(before);
  state.counters["file_bytes"] = double(after);
}

void BM_DeleteHalfEngine(benchmark::State& state) {
  Start();
  RunDeleteHalf<EngineDb>(
      state, [] { return std::make_unique<EngineDb>(Scratch::Get().Unique("del.qnr"), false); },
      [](EngineDb& db) {
        const auto& keys = SerialKeys();
        for (uint32_t i = 0; i < keys.size(); ++i) db.Put(keys[i], ValueFor(i), kValueBytes);
        return db.Flush();
      },
      [](EngineDb& db) {
        const auto& keys = SerialKeys();
        for (uint32_t i = 0; i < keys.size(); i += 2) db.Root().Delete(EngineKey(keys[i]));
        // As the peer's VACUUM: merge the half-empty pages, then cut the
        // freed pages off the file.
        uint32_t merged = 0;
        return db.File()->MergeBlocks(merged).code == 0 && db.Flush();
      });
}
void BM_DeleteHalfSql(benchmark::State& state) {
  RunDeleteHalf<SqlDb>(
      state,
      [] {
        return std::make_unique<SqlDb>(Scratch::Get().Unique("del.sqlite"), kWarmCacheKB,
                                       nullptr);
      },
      [](SqlDb& db) {
        const auto& keys = SerialKeys();
        if (!db.Begin()) return false;
        for (uint32_t i = 0; i < keys.size(); ++i) db.Put(keys[i], ValueFor(i), kValueBytes);
        return db.Commit();
      },
      [](SqlDb& db) {
        const auto& keys = SerialKeys();
        if (!db.Begin()) return false;
        for (uint32_t i = 0; i < keys.size(); i += 2) db.Delete(keys[i]);
        return db.Commit() && db.Exec("VACUUM");
      });
}
void BM_DeleteHalfLmdb(benchmark::State& state) {
  RunDeleteHalf<LmdbDb>(
      state, [] { return std::make_unique<LmdbDb>(Scratch::Get().Unique("del.lmdb")); },
      [](LmdbDb& db) {
        const auto& keys = SerialKeys();
        if (!db.Begin(false)) return false;
        for (uint32_t i = 0; i < keys.size(); ++i) db.Put(keys[i], ValueFor(i), kValueBytes);
        return db.Commit();
      },
      [](LmdbDb& db) {
        // LMDB keeps freed pages for reuse; its file never shrinks.
        const auto& keys = SerialKeys();
        if (!db.Begin(false)) return false;
        for (uint32_t i = 0; i < keys.size(); i += 2) db.Delete(keys[i]);
        return db.Commit();
      });
}
STORAGE_HEAVY(BM_DeleteHalfEngine, "delete_half_free/corvane");
STORAGE_HEAVY(BM_DeleteHalfSql, "delete_half_free/peer:sqlite");
STORAGE_HEAVY(BM_DeleteHalfLmdb, "delete_half_free/peer:lmdb");

// ---- Flushed batches -------------------------------------------------------------------

constexpr uint32_t kFlushBatches = 100;
constexpr uint32_t kFlushBatchKeys = 100;

template <typename Db, typename MakeDb, typename Durable>
void RunFlushedBatches(benchmark::State& state, MakeDb make, Durable durable) {
  const std::vector<Key>& keys = RandomKeys();
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Db> db = make();
    if (!db || !db->Ok()) {
      state.SkipWithError("cannot create the database");
      break;
    }
    state.ResumeTiming();
    uint32_t i = 0;
    for (uint32_t b = 0; b < kFlushBatches; ++b) {
      if (!durable(*db, [&] {
            for (uint32_t n = 0; n < kFlushBatchKeys; ++n, ++i)
              db->Put(keys[i], ValueFor(i), kValueBytes);
          })) {
        state.SkipWithError("cannot make a batch durable");
        break;
      }
    }
    state.PauseTiming();
    bytes = db->Close(true);
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFlushBatches * kFlushBatchKeys);
  state.counters["file_bytes"] = double(bytes);
}

template <typename Fill>
bool SqlBatch(SqlDb& db, Fill fill) {
  if (!db.Begin()) return false;
  fill();
  return db.Commit();
}

void SqlFlushedBatches(benchmark::State& state, const char* journal, const char* sync) {
  RunFlushedBatches<SqlDb>(
      state,
      [&] {
        auto db = std::make_unique<SqlDb>(Scratch::Get().Unique("flush.sqlite"), kWarmCacheKB,
                                          nullptr);
        if (db->Ok() && !(db->Exec(std::string("PRAGMA journal_mode = ") + journal) &&
                          db->Exec(std::string("PRAGMA synchronous = ") + sync)))
          db.reset();
        return db;
      },
      [](SqlDb& db, auto fill) { return SqlBatch(db, fill); });
}

void BM_FlushedBatchesEngine(benchmark::State& state) {
  Start();
  RunFlushedBatches<EngineDb>(
      state, [] { return std::make_unique<EngineDb>(Scratch::Get().Unique("flush.qnr"), false); },
      [](EngineDb& db, auto fill) {
        fill();
        return db.Flush();
      });
}
void BM_FlushedBatchesSqlWal(benchmark::State& s) { SqlFlushedBatches(s, "WAL", "NORMAL"); }
void BM_FlushedBatchesSqlRollback(benchmark::State& s) {
  SqlFlushedBatches(s, "DELETE", "FULL");
}
void BM_FlushedBatchesSqlOff(benchmark::State& s) { SqlFlushedBatches(s, "OFF", "OFF"); }

STORAGE_HEAVY(BM_FlushedBatchesEngine, "flushed_batches_100x100_random16_100B/corvane");
STORAGE_HEAVY(BM_FlushedBatchesSqlWal,
              "flushed_batches_100x100_random16_100B/peer:sqlite_wal_normal");
STORAGE_HEAVY(BM_FlushedBatchesSqlRollback,
              "flushed_batches_100x100_random16_100B/peer:sqlite_rollback_full");
STORAGE_HEAVY(BM_FlushedBatchesSqlOff,
              "flushed_batches_100x100_random16_100B/peer:sqlite");

}  // namespace
}  // namespace HBStorage_bench
}  // namespace storagebench

#undef STORAGE_READS
#undef STORAGE_HEAVY
