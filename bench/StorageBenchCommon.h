// Shared pieces of the storage benchmarks: the workloads' keys and values,
// a scratch folder, the engine side (HBFile + HBPosition) and the SQL side
// (an SQLite or SQLCipher database with one WITHOUT ROWID table keyed by a
// BLOB).  Included by the plain program (beside SQLite and LMDB) and by the
// SQLCipher program; each includes its own sqlite3.h first.
//
// Every workload runs with the same page size (4096) and the same cache
// budget in KB on both sides; SQLite runs with journal_mode=OFF and
// synchronous=OFF, and writes or reads a whole workload in one transaction
// (the engine has no transactions: it writes through its page cache and
// the timed part ends with a flush of the file).
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace storagebench {

// Workload sizes: modest, so that a whole run stays quick.
constexpr uint32_t kSerialKeys = 100000;
constexpr uint32_t kRandomKeys = 100000;
constexpr uint32_t kColdKeys = 200000;
constexpr uint32_t kValueBytes = 100;
constexpr uint32_t kReadsPerIteration = 20000;
// Cache budgets in KB: the warm one holds every file of the workloads, the
// cold one is the engine's minimum and far below the cold file.
constexpr uint32_t kWarmCacheKB = 65536;
constexpr uint32_t kColdCacheKB = Velmar::HCacheMgr::kMinFrames * Velmar::HCacheMgr::kKBPerFrame;
constexpr const char kPassword[] = "bench password";

using Key = std::vector<uint8_t>;

// Serial keys: 8-byte big-endian counters from 1, so that key order is
// insertion order.
inline const std::vector<Key>& SerialKeys() {
  static const std::vector<Key> sKeys = [] {
    std::vector<Key> keys(kSerialKeys, Key(8));
    for (uint32_t i = 0; i < kSerialKeys; ++i) {
      uint64_t v = i + 1;
      for (int b = 7; b >= 0; --b, v >>= 8) keys[i][size_t(b)] = uint8_t(v);
    }
    return keys;
  }();
  return sKeys;
}

// `n` distinct random 16-byte keys from a fixed seed.
inline std::vector<Key> MakeRandomKeys(uint32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Key> keys(n, Key(16));
  for (auto& k : keys) {
    uint64_t a = rng(), b = rng();
    std::memcpy(k.data(), &a, 8);
    std::memcpy(k.data() + 8, &b, 8);
  }
  return keys;
}
inline const std::vector<Key>& RandomKeys() {
  static const std::vector<Key> sKeys = MakeRandomKeys(kRandomKeys, 42);
  return sKeys;
}
inline const std::vector<Key>& ColdKeys() {
  static const std::vector<Key> sKeys = MakeRandomKeys(kColdKeys, 4242);
  return sKeys;
}

// The value stored under key number i (its first bytes vary with i).
inline const uint8_t* ValueFor(uint32_t i) {
  static const std::vector<uint8_t> sBytes = [] {
    std::vector<uint8_t> b(kValueBytes + 4096);
    std::mt19937 rng(7);
    for (auto& c : b) c = uint8_t(rng());
    return b;
  }();
  return sBytes.data() + (i * 37u) % 4096u;
}

// The order in which point reads visit keys: a fixed random permutation.
inline const std::vector<uint32_t>& ReadOrder(uint32_t count) {
  static std::map<uint32_t, std::vector<uint32_t>> sOrders;
  std::vector<uint32_t>& order = sOrders[count];
  if (order.empty()) {
    order.resize(kReadsPerIteration * 4);
    std::mt19937 rng(count);
    for (auto& i : order) i = uint32_t(rng() % count);
  }
  return order;
}

// A scratch folder for the run, removed at exit.
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch sScratch;
    return sScratch;
  }
  std::string File(const std::string& name) { return mPath + "/" + name; }
  std::string Unique(const std::string& stem) {
    return File(stem + "_" + std::to_string(++mCounter));
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }

 private:
  Scratch() {
    char tmpl[] = "/tmp/corvane_storage_bench_XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    mPath = made ? made : "/tmp";
  }
  std::string mPath;
  uint64_t mCounter = 0;
};

inline int64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// ---- The engine ------------------------------------------------------------------

// Called at exit before the engine stops: closes the databases a program
// keeps open across workloads.
inline void (*gBeforeEngineStop)() = nullptr;

// Starts the engine once for the whole run, single-threaded as the app runs
// it, with the warm cache budget; it stops at exit, before the static
// objects go.
inline void StartEngine() {
  static const bool sStarted = [] {
    Velmar::HBEngine::Startup(false, kWarmCacheKB, nullptr, false, false, false);
    std::atexit([] {
      if (gBeforeEngineStop) gBeforeEngineStop();
      Velmar::HBEngine::Shutdown();
    });
    return true;
  }();
  (void)sStarted;
}

inline void SetEngineCacheKB(uint32_t kb) {
  Velmar::HBEngine::sEngine->GetCacheMgr()->SetCacheSize(kb);
}

inline const Velmar::HBEncryptionInfo& EngineKeys() {
  static const Velmar::HBEncryptionInfo* sInfo = [] {
    auto* info = new Velmar::HBEncryptionInfo;
    info->GenerateWithUserKeyAndType(u"bench password", Velmar::kHBEncryptionAES256,
                                     Velmar::kHBKeyDerivationPBKDF2);
    return info;
  }();
  return *sInfo;
}

inline Velmar::HBKey<255> EngineKey(const Key& k) {
  Velmar::HBKey<255> key;
  key.Set(k.data(), uint32_t(k.size()));
  return key;
}

// One database file of the engine, created fresh in the scratch folder.
class EngineDb {
 public:
  EngineDb(const std::string& path, bool encrypted) : mPath(path) {
    StartEngine();
    Velmar::UniversalPath up;
    up.SetOSCommandLineFormat(path);
    mFile = std::make_unique<Velmar::HBFile>(up);
    mOk = mFile->CreateOpen(nullptr, encrypted ? &EngineKeys() : nullptr).code == 0;
    if (mOk) mRoot = std::make_unique<Velmar::HBPosition>(mFile.get());
  }
  ~EngineDb() { Close(true); }
  EngineDb(const EngineDb&) = delete;
  EngineDb& operator=(const EngineDb&) = delete;

  bool Ok() const { return mOk; }
  Velmar::HBFile* File() { return mFile.get(); }
  Velmar::HBPosition& Root() { return *mRoot; }
  const std::string& Path() const { return mPath; }

  void Put(const Key& k, const uint8_t* v, uint32_t n) { mRoot->Put(EngineKey(k), v, n); }
  bool Get(const Key& k, uint8_t* buffer, uint32_t& n) {
    return mRoot->Get(EngineKey(k), buffer, n, 4096) == Velmar::HBPosition::kDataEntry;
  }
  bool Flush() { return mFile->Flush().code == 0; }
  int64_t Bytes() const { return FileBytes(mPath); }
  // Closes the file (and deletes it when asked); answers its size on disk.
  int64_t Close(bool remove) {
    if (!mFile) return -1;
    mRoot.reset();
    (void)mFile->Close();
    mFile.reset();
    const int64_t bytes = FileBytes(mPath);
    if (remove) ::unlink(mPath.c_str());
    return bytes;
  }

 private:
  std::string mPath;
  std::unique_ptr<Velmar::HBFile> mFile;
  std::unique_ptr<Velmar::HBPosition> mRoot;
  bool mOk = false;
};

// ---- The SQL peer ------------------------------------------------------------------

// One SQLite (or, keyed, SQLCipher) database with the table
//   t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID.
class SqlDb {
 public:
  SqlDb(const std::string& path, uint32_t cacheKB, const char* key) : mPath(path) {
    mOk = sqlite3_open(path.c_str(), &mDb) == SQLITE_OK;
    if (mOk && key) mOk = Exec("PRAGMA key = '" + std::string(key) + "'") &&
                          Exec("PRAGMA cipher_page_size = 4096");
    mOk = mOk && Exec("PRAGMA page_size = 4096") && Exec("PRAGMA journal_mode = OFF") &&
          Exec("PRAGMA synchronous = OFF") && SetCacheKB(cacheKB) &&
          Exec("CREATE TABLE IF NOT EXISTS t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    mOk = mOk && Prepare("INSERT INTO t(k, v) VALUES(?1, ?2)", &mInsert) &&
          Prepare("SELECT v FROM t WHERE k = ?1", &mSelect) &&
          Prepare("DELETE FROM t WHERE k = ?1", &mDelete) &&
          Prepare("SELECT k, v FROM t ORDER BY k", &mScan);
  }
  ~SqlDb() { Close(true); }
  SqlDb(const SqlDb&) = delete;
  SqlDb& operator=(const SqlDb&) = delete;

  bool Ok() const { return mOk; }
  bool Exec(const std::string& sql) {
    return sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool SetCacheKB(uint32_t kb) { return Exec("PRAGMA cache_size = -" + std::to_string(kb)); }
  bool Begin() { return Exec("BEGIN"); }
  bool Commit() { return Exec("COMMIT"); }

  bool Put(const Key& k, const uint8_t* v, uint32_t n) {
    sqlite3_bind_blob(mInsert, 1, k.data(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_blob(mInsert, 2, v, int(n), SQLITE_STATIC);
    const bool ok = sqlite3_step(mInsert) == SQLITE_DONE;
    sqlite3_reset(mInsert);
    return ok;
  }
  bool Get(const Key& k, uint8_t* buffer, uint32_t& n) {
    sqlite3_bind_blob(mSelect, 1, k.data(), int(k.size()), SQLITE_STATIC);
    bool found = sqlite3_step(mSelect) == SQLITE_ROW;
    if (found) {
      n = uint32_t(sqlite3_column_bytes(mSelect, 0));
      std::memcpy(buffer, sqlite3_column_blob(mSelect, 0), n);
    }
    sqlite3_reset(mSelect);
    return found;
  }
  bool Delete(const Key& k) {
    sqlite3_bind_blob(mDelete, 1, k.data(), int(k.size()), SQLITE_STATIC);
    const bool ok = sqlite3_step(mDelete) == SQLITE_DONE;
    sqlite3_reset(mDelete);
    return ok;
  }
  // Visits every row in key order; answers the rows seen.
  uint64_t Scan(uint64_t& checksum) {
    uint64_t rows = 0;
    while (sqlite3_step(mScan) == SQLITE_ROW) {
      const auto* k = static_cast<const uint8_t*>(sqlite3_column_blob(mScan, 0));
      const auto* v = static_cast<const uint8_t*>(sqlite3_column_blob(mScan, 1));
      checksum += k[0] + v[0] + uint64_t(sqlite3_column_bytes(mScan, 1));
      ++rows;
    }
    sqlite3_reset(mScan);
    return rows;
  }
  int64_t Close(bool remove) {
    if (!mDb) return -1;
    for (sqlite3_stmt* s : {mInsert, mSelect, mDelete, mScan}) sqlite3_finalize(s);
    mInsert = mSelect = mDelete = mScan = nullptr;
    sqlite3_close(mDb);
    mDb = nullptr;
    const int64_t bytes = FileBytes(mPath);
    if (remove) ::unlink(mPath.c_str());
    return bytes;
  }
  int64_t Bytes() const { return FileBytes(mPath); }

 private:
  bool Prepare(const char* sql, sqlite3_stmt** stmt) {
    return sqlite3_prepare_v2(mDb, sql, -1, stmt, nullptr) == SQLITE_OK;
  }

  std::string mPath;
  sqlite3* mDb = nullptr;
  sqlite3_stmt* mInsert = nullptr;
  sqlite3_stmt* mSelect = nullptr;
  sqlite3_stmt* mDelete = nullptr;
  sqlite3_stmt* mScan = nullptr;
  bool mOk = false;
};

// ---- Workload drivers shared by both programs --------------------------------------

// Inserts every key of `keys` with its value into a fresh database per
// iteration; the file's size after closing is reported as "file_bytes".
template <typename Db, typename MakeDb, typename Finish>
void RunInsert(benchmark::State& state, const std::vector<Key>& keys, MakeDb make,
               Finish finish) {
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Db> db = make();
    if (!db->Ok()) {
      state.SkipWithError("cannot create the database");
      break;
    }
    state.ResumeTiming();
    for (uint32_t i = 0; i < keys.size(); ++i) db->Put(keys[i], ValueFor(i), kValueBytes);
    if (!finish(*db)) {
      state.SkipWithError("cannot finish the inserts");
      break;
    }
    state.PauseTiming();
    bytes = db->Close(true);
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
  state.counters["file_bytes"] = double(bytes);
}

// kReadsPerIteration point reads of random existing keys per iteration.
template <typename Db>
void RunReads(benchmark::State& state, Db& db, const std::vector<Key>& keys) {
  const std::vector<uint32_t>& order = ReadOrder(uint32_t(keys.size()));
  uint8_t buffer[4096];
  size_t at = 0;
  uint64_t missing = 0;
  for (auto _ : state) {
    for (uint32_t r = 0; r < kReadsPerIteration; ++r) {
      uint32_t n = 0;
      if (!db.Get(keys[order[at]], buffer, n) || n != kValueBytes) ++missing;
      benchmark::DoNotOptimize(buffer[0]);
      if (++at == order.size()) at = 0;
    }
  }
  if (missing) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(int64_t(state.iterations()) * kReadsPerIteration);
}

}  // namespace storagebench
