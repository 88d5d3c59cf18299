// Schema catalogs beside SQLite: member creates committed together, lookups
// by name, a walk in name order and a restricted user's member count.  The
// peer is a table (key INTEGER PRIMARY KEY, name TEXT UNIQUE COLLATE NOCASE)
// with the same rows inserted in one transaction; the restricted count is a
// count over a "hidden" column that the peer scans as the catalog walks its
// members through the access filter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Keyed/HBFile.h"

namespace catalogbench {
namespace {

using namespace Velmar;

constexpr uint32_t kMembers = 10000;
constexpr uint32_t kLookups = 100000;

std::string MemberName(uint32_t i) {
  // Mixed case, so that the name keys' case folding has work to do.
  return (i % 2 ? "Layout " : "layout ") + std::to_string(i * 7919u % 100003u);
}

std::vector<uint32_t> LookupOrder() {
  std::mt19937 rng(42);
  std::uniform_int_distribution<uint32_t> pick(0, kMembers - 1);
  std::vector<uint32_t> order(kLookups);
  for (auto& v : order) v = pick(rng);
  return order;
}

class BenchMember : public DBCatalogMember {
 public:
  using DBCatalogMember::DBCatalogMember;
};

class BenchCatalog : public DBCatalog, public M_DBNameList {
 public:
  explicit BenchCatalog(DBFileUser* fu) : DBCatalog(fu, Path(), 0), M_DBNameList(this) {}
  static const HBAbstractKey& Path() {
    static const HBKey<2> path(0x61);
    return path;
  }
  void GetCatalogKeyPath(HBAbstractKey& out) const override { out = Path(); }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new BenchMember(this, key);
  }
  DBMemberIterator* MakeIterator(uint32_t ordering) override {
    if (ordering == kNameOrder) return new DBNameIterator<BenchCatalog, BenchMember>(this);
    return new DBKeyIterator<BenchCatalog, BenchMember>(this);
  }
  bool HasAccessControl() const override { return true; }
  // A restricted user who may not see every third member.
  bool HasAccessToMember(const HBAbstractKey& key) const override {
    return key.GetSerialKeyValue() % 3 != 0;
  }
};

class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "catbenchXXXXXX").string();
    mPath = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  std::string File(const std::string& name) const { return mPath + "/" + name; }

 private:
  std::string mPath;
};

// One engine, one file, one catalog holding the members.
class EngineSide {
 public:
  EngineSide() {
    mController.Start(false, 65536, nullptr, false, false, false);
    UniversalPath path;
    path.SetOSCommandLineFormat(mFolder.File("catalog.qnr12"));
    mFile = new DBFile(path, &mSession);
    mOk = mFile->CreateOpen(nullptr, nullptr).code == 0;
    auto* temp = new HBFile();
    mOk = mOk && temp->CreateOpen(nullptr, nullptr).code == 0;
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = new BenchCatalog(mUser.get());
    mCatalog->AddReference();
  }
  ~EngineSide() {
    mCatalog->RemoveReference();
    mUser.reset();
  }
  // Creates the members inside one open catalog and commits it once.
  bool Fill() {
    if (!mOk || mCatalog->Open(false).code != 0) return false;
    for (uint32_t i = 0; i < kMembers; ++i) {
      BenchMember m(mCatalog, KNull);
      if (m.Create(nullptr).code != 0) return false;
      const std::string n = MemberName(i);
      m.SetName(unistring(n.begin(), n.end()));
      if (m.Commit(true, nullptr).code != 0) return false;
    }
    return mCatalog->Commit(true, nullptr).code == 0;
  }
  BenchCatalog* Catalog() { return mCatalog; }

 private:
  DBEngineController mController;
  Folder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  BenchCatalog* mCatalog = nullptr;
  bool mOk = false;
};

class SqlSide {
 public:
  SqlSide() {
    sqlite3_open(mFolder.File("catalog.db").c_str(), &mDb);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("CREATE TABLE members (key INTEGER PRIMARY KEY, name TEXT UNIQUE COLLATE NOCASE,"
         " hidden INTEGER)");
  }
  ~SqlSide() { sqlite3_close(mDb); }
  void Exec(const char* sql) { sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr); }
  bool Fill() {
    Exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(mDb, "INSERT INTO members (name, hidden) VALUES (?, ?)", -1, &st, nullptr);
    bool ok = true;
    for (uint32_t i = 0; i < kMembers; ++i) {
      const std::string n = MemberName(i);
      sqlite3_bind_text(st, 1, n.c_str(), int(n.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, (i + 1) % 3 == 0);
      ok = ok && sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec("COMMIT");
    return ok;
  }
  sqlite3* Db() { return mDb; }

 private:
  Folder mFolder;
  sqlite3* mDb = nullptr;
};

void CatalogCreateCorvane(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto side = std::make_unique<EngineSide>();
    state.ResumeTiming();
    if (!side->Fill()) state.SkipWithError("create failed");
    state.PauseTiming();
    side.reset();
    state.ResumeTiming();
  }
}

void CatalogCreateSQLite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto side = std::make_unique<SqlSide>();
    state.ResumeTiming();
    if (!side->Fill()) state.SkipWithError("insert failed");
    state.PauseTiming();
    side.reset();
    state.ResumeTiming();
  }
}

void CatalogLookupCorvane(benchmark::State& state) {
  EngineSide side;
  if (!side.Fill()) return state.SkipWithError("create failed");
  std::vector<unistring> names;
  for (uint32_t i : LookupOrder()) {
    const std::string n = MemberName(i);
    names.emplace_back(n.begin(), n.end());
  }
  auto* list = static_cast<M_DBNameList*>(side.Catalog());
  for (auto _ : state) {
    uint32_t found = 0;
    for (const unistring& n : names) {
      HBKey<32> key;
      found += list->GetKeyByName(n, key, true, false);
    }
    if (found != kLookups) state.SkipWithError("a name was not found");
  }
}

void CatalogLookupSQLite(benchmark::State& state) {
  SqlSide side;
  if (!side.Fill()) return state.SkipWithError("insert failed");
  std::vector<std::string> names;
  for (uint32_t i : LookupOrder()) names.push_back(MemberName(i));
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(side.Db(), "SELECT key FROM members WHERE name = ?", -1, &st, nullptr);
  for (auto _ : state) {
    uint32_t found = 0;
    for (const std::string& n : names) {
      sqlite3_bind_text(st, 1, n.c_str(), int(n.size()), SQLITE_STATIC);
      found += sqlite3_step(st) == SQLITE_ROW;
      sqlite3_reset(st);
    }
    if (found != kLookups) state.SkipWithError("a name was not found");
  }
  sqlite3_finalize(st);
}

void CatalogNameWalkCorvane(benchmark::State& state) {
  EngineSide side;
  if (!side.Fill()) return state.SkipWithError("create failed");
  for (auto _ : state) {
    std::unique_ptr<DBMemberIterator> it(side.Catalog()->MakeIterator(DBCatalog::kNameOrder));
    it->RemoveFilters();
    uint32_t n = 0;
    HBKey<32> key;
    while (it->GetNextKey(key)) ++n;
    benchmark::DoNotOptimize(n);
  }
}

void CatalogNameWalkSQLite(benchmark::State& state) {
  SqlSide side;
  if (!side.Fill()) return state.SkipWithError("insert failed");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(side.Db(), "SELECT key FROM members ORDER BY name", -1, &st, nullptr);
  for (auto _ : state) {
    uint32_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) n += sqlite3_column_int(st, 0) != 0;
    sqlite3_reset(st);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(st);
}

void CatalogRestrictedCountCorvane(benchmark::State& state) {
  EngineSide side;
  if (!side.Fill()) return state.SkipWithError("create failed");
  for (auto _ : state) {
    uint32_t count = 0, withoutFolders = 0;
    side.Catalog()->ComputeCachedCounts(nullptr, count, withoutFolders);
    if (count != kMembers - kMembers / 3) state.SkipWithError("wrong count");
  }
}

void CatalogRestrictedCountSQLite(benchmark::State& state) {
  SqlSide side;
  if (!side.Fill()) return state.SkipWithError("insert failed");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(side.Db(), "SELECT count(*) FROM members WHERE hidden = 0", -1, &st,
                     nullptr);
  for (auto _ : state) {
    sqlite3_step(st);
    if (uint32_t(sqlite3_column_int(st, 0)) != kMembers - kMembers / 3)
      state.SkipWithError("wrong count");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

BENCHMARK(CatalogCreateCorvane)->Name("catalog_create_10000/corvane")->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogCreateSQLite)->Name("catalog_create_10000/peer:sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogLookupCorvane)->Name("catalog_key_by_name_100000/corvane")->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogLookupSQLite)->Name("catalog_key_by_name_100000/peer:sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogNameWalkCorvane)->Name("catalog_name_walk_10000/corvane")->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogNameWalkSQLite)->Name("catalog_name_walk_10000/peer:sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogRestrictedCountCorvane)->Name("catalog_restricted_count/corvane")->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogRestrictedCountSQLite)->Name("catalog_restricted_count/peer:sqlite")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace catalogbench
