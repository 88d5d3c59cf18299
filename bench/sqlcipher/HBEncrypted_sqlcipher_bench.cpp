// The cost of encryption: the insert and point-read workloads of the
// storage benchmarks on an encrypted engine file (AES-256, one key for the
// file) beside an SQLCipher database opened with a key (4096-byte cipher
// pages, the same cache budget, journal and sync off).
//
// The same workloads without encryption run here too ("_plain": the
// engine's plain file, and SQLCipher without a key, which is SQLite), so
// that the encrypted/plain slowdown of both sides comes from one run.
// SQLCipher exports SQLite's symbols, hence this separate program.
#include <sqlite3.h>

#include "bench/StorageBenchCommon.h"

namespace storagebench {
namespace HBEncrypted_sqlcipher_bench {
namespace {

std::unique_ptr<EngineDb> gEngineWarm[2], gEngineCold[2];
std::unique_ptr<SqlDb> gSqlWarm[2], gSqlCold[2];

void CloseShared() {
  for (auto& db : gEngineWarm) db.reset();
  for (auto& db : gEngineCold) db.reset();
}

void Start() {
  gBeforeEngineStop = &CloseShared;
  StartEngine();
}

const char* KeyFor(bool encrypted) { return encrypted ? kPassword : nullptr; }
std::string Suffix(bool encrypted) { return encrypted ? "_enc" : "_plain"; }

// ---- Inserts -------------------------------------------------------------------------

template <bool kEncrypted>
void EngineInsert(benchmark::State& state, const std::vector<Key>& keys) {
  Start();
  RunInsert<EngineDb>(
      state, keys,
      [] {
        return std::make_unique<EngineDb>(Scratch::Get().Unique("ins.qnr" + Suffix(kEncrypted)),
                                          kEncrypted);
      },
      [](EngineDb& db) { return db.Flush(); });
}
template <bool kEncrypted>
void SqlInsert(benchmark::State& state, const std::vector<Key>& keys) {
  RunInsert<SqlDb>(
      state, keys,
      [] {
        auto db = std::make_unique<SqlDb>(Scratch::Get().Unique("ins.db" + Suffix(kEncrypted)),
                                          kWarmCacheKB, KeyFor(kEncrypted));
        if (db->Ok()) db->Begin();
        return db;
      },
      [](SqlDb& db) { return db.Commit(); });
}

template <bool kEncrypted>
void BM_InsertSerialEngine(benchmark::State& s) { EngineInsert<kEncrypted>(s, SerialKeys()); }
template <bool kEncrypted>
void BM_InsertSerialSql(benchmark::State& s) { SqlInsert<kEncrypted>(s, SerialKeys()); }
template <bool kEncrypted>
void BM_InsertRandomEngine(benchmark::State& s) { EngineInsert<kEncrypted>(s, RandomKeys()); }
template <bool kEncrypted>
void BM_InsertRandomSql(benchmark::State& s) { SqlInsert<kEncrypted>(s, RandomKeys()); }

#define ENCRYPTED_HEAVY(fn, name) \
  BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)
ENCRYPTED_HEAVY(BM_InsertSerialEngine<true>, "insert_serial_100B_encrypted/corvane");
ENCRYPTED_HEAVY(BM_InsertSerialSql<true>, "insert_serial_100B_encrypted/peer:sqlcipher");
ENCRYPTED_HEAVY(BM_InsertSerialEngine<false>, "insert_serial_100B_plain/corvane");
ENCRYPTED_HEAVY(BM_InsertSerialSql<false>, "insert_serial_100B_plain/peer:sqlcipher");
ENCRYPTED_HEAVY(BM_InsertRandomEngine<true>, "insert_random16_100B_encrypted/corvane");
ENCRYPTED_HEAVY(BM_InsertRandomSql<true>, "insert_random16_100B_encrypted/peer:sqlcipher");
ENCRYPTED_HEAVY(BM_InsertRandomEngine<false>, "insert_random16_100B_plain/corvane");
ENCRYPTED_HEAVY(BM_InsertRandomSql<false>, "insert_random16_100B_plain/peer:sqlcipher");

// ---- Point reads -----------------------------------------------------------------------

EngineDb* EngineFilled(std::unique_ptr<EngineDb>& slot, const std::vector<Key>& keys,
                       bool encrypted, const char* name) {
  if (!slot) {
    slot = std::make_unique<EngineDb>(Scratch::Get().File(name + Suffix(encrypted)), encrypted);
    if (!slot->Ok()) {
      slot.reset();
      return nullptr;
    }
    for (uint32_t i = 0; i < keys.size(); ++i) slot->Put(keys[i], ValueFor(i), kValueBytes);
    slot->Flush();
  }
  return slot.get();
}

SqlDb* SqlFilled(std::unique_ptr<SqlDb>& slot, const std::vector<Key>& keys, bool encrypted,
                 const char* name) {
  if (!slot) {
    slot = std::make_unique<SqlDb>(Scratch::Get().File(name + Suffix(encrypted)), kWarmCacheKB,
                                   KeyFor(encrypted));
    if (!slot->Ok() || !slot->Begin()) {
      slot.reset();
      return nullptr;
    }
    for (uint32_t i = 0; i < keys.size(); ++i) slot->Put(keys[i], ValueFor(i), kValueBytes);
    slot->Commit();
  }
  return slot.get();
}

template <bool kEncrypted>
void BM_ReadWarmEngine(benchmark::State& state) {
  Start();
  EngineDb* db = EngineFilled(gEngineWarm[kEncrypted], SerialKeys(), kEncrypted, "warm.qnr");
  if (!db) return state.SkipWithError("cannot fill the database");
  uint8_t buffer[4096];
  uint32_t n = 0;
  for (const Key& k : SerialKeys()) db->Get(k, buffer, n);
  RunReads(state, *db, SerialKeys());
  state.counters["file_bytes"] = double(db->Bytes());
}
template <bool kEncrypted>
void BM_ReadWarmSql(benchmark::State& state) {
  SqlDb* db = SqlFilled(gSqlWarm[kEncrypted], SerialKeys(), kEncrypted, "warm.db");
  if (!db || !db->Begin()) return state.SkipWithError("cannot fill the database");
  uint64_t sum = 0;
  db->Scan(sum);
  RunReads(state, *db, SerialKeys());
  db->Commit();
  state.counters["file_bytes"] = double(db->Bytes());
}
template <bool kEncrypted>
void BM_ReadColdEngine(benchmark::State& state) {
  Start();
  EngineDb* db = EngineFilled(gEngineCold[kEncrypted], ColdKeys(), kEncrypted, "cold.qnr");
  if (!db) return state.SkipWithError("cannot fill the database");
  SetEngineCacheKB(kColdCacheKB);
  RunReads(state, *db, ColdKeys());
  SetEngineCacheKB(kWarmCacheKB);
  state.counters["file_bytes"] = double(db->Bytes());
}
template <bool kEncrypted>
void BM_ReadColdSql(benchmark::State& state) {
  SqlDb* db = SqlFilled(gSqlCold[kEncrypted], ColdKeys(), kEncrypted, "cold.db");
  if (!db || !db->SetCacheKB(kColdCacheKB) || !db->Begin())
    return state.SkipWithError("cannot fill the database");
  RunReads(state, *db, ColdKeys());
  db->Commit();
  db->SetCacheKB(kWarmCacheKB);
  state.counters["file_bytes"] = double(db->Bytes());
}

#define ENCRYPTED_READS(fn, name) \
  BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()
ENCRYPTED_READS(BM_ReadWarmEngine<true>, "read_random_warm_encrypted/corvane");
ENCRYPTED_READS(BM_ReadWarmSql<true>, "read_random_warm_encrypted/peer:sqlcipher");
ENCRYPTED_READS(BM_ReadWarmEngine<false>, "read_random_warm_plain/corvane");
ENCRYPTED_READS(BM_ReadWarmSql<false>, "read_random_warm_plain/peer:sqlcipher");
ENCRYPTED_READS(BM_ReadColdEngine<true>, "read_random_cold_encrypted/corvane");
ENCRYPTED_READS(BM_ReadColdSql<true>, "read_random_cold_encrypted/peer:sqlcipher");
ENCRYPTED_READS(BM_ReadColdEngine<false>, "read_random_cold_plain/corvane");
ENCRYPTED_READS(BM_ReadColdSql<false>, "read_random_cold_plain/peer:sqlcipher");

}  // namespace
}  // namespace HBEncrypted_sqlcipher_bench
}  // namespace storagebench

#undef ENCRYPTED_READS
#undef ENCRYPTED_HEAVY
