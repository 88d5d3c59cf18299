// Whole-file encryption and re-keying of a database of about 20 MB: the
// engine's file conversion (page by page into a temporary file that is
// renamed into place) beside SQLCipher's sqlcipher_export of the same
// data into an attached encrypted database (4096-byte cipher pages).
//
// Both sides hold the same 100,000 keys with 200-byte values and both
// push the result to the disk before they count as done.  The key
// derivations differ (the engine: PBKDF2-HMAC-SHA1 with 18,000 and 20,000
// iterations for keys and check value; SQLCipher 3: 64,000 iterations);
// either is small against 20 MB of page work.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace HBConvert_sqlcipher_bench {
namespace {

using Velmar::HBEncryptionHandler;
using Velmar::HBEncryptionInfo;
using Velmar::UniversalPath;
using Velmar::unistring;

constexpr int kKeys = 100000;
constexpr int kValueBytes = 200;
constexpr char kPassword[] = "bench password";
constexpr char kNewPassword[] = "another bench password";

std::string KeyText(int i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "k%08d", i);
  return buffer;
}

std::vector<uint8_t> ValueFor(int i) {
  std::vector<uint8_t> v(kValueBytes);
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

UniversalPath PathOf(const std::string& native) {
  UniversalPath path;
  path.SetOSCommandLineFormat(native);
  return path;
}

// The scratch folder and the two source databases, made once.
class Fixture {
 public:
  static Fixture& Get() {
    static Fixture* sFixture = new Fixture;
    return *sFixture;
  }

  bool Ok() const { return mOk; }
  std::string File(const std::string& name) const { return mDir + "/" + name; }
  const HBEncryptionInfo& EncryptedKeys() const { return mEncryptedKeys; }
  uint64_t Bytes() const { return mBytes; }

 private:
  Fixture() {
    std::string base = std::filesystem::temp_directory_path().string() + "/hbconvXXXXXX";
    if (!::mkdtemp(base.data())) return;
    mDir = base;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Get().mDir, ec);
    });
    Velmar::HBEngine::Startup(false, 32768, nullptr, false, false, false);
    mOk = MakeEngineFiles() && MakeSqlFiles();
  }

  bool MakeEngineFiles() {
    const std::string plain = File("plain.qnr12");
    {
      Velmar::HBFile file(PathOf(plain));
      if (file.CreateOpen(nullptr, nullptr).code != 0) return false;
      Velmar::HBPosition root(&file);
      for (int i = 0; i < kKeys; ++i) {
        Velmar::HBKey<255> key;
        std::string k = KeyText(i);
        key.Set(k.data(), static_cast<uint32_t>(k.size()));
        std::vector<uint8_t> v = ValueFor(i);
        root.Put(key, v.data(), kValueBytes);
      }
      if (file.Close().code != 0) return false;
    }
    // Full pages are split once here, so the timed conversions only convert.
    if (HBEncryptionHandler::PrepareFileForEncryption(PathOf(plain)).code != 0) return false;
    mBytes = std::filesystem::file_size(plain);
    unistring pw(u"bench password");
    UniversalPath enc = PathOf(File("enc.qnr12"));
    if (HBEncryptionHandler::EncryptDecryptFile(PathOf(plain), nullptr, &enc, nullptr, nullptr, 0,
                                                Velmar::kHBEncryptionAES256, &pw, nullptr,
                                                nullptr, 0, 4096, 4096)
            .code != 0)
      return false;
    std::vector<uint8_t> header(4096);
    FILE* f = std::fopen(File("enc.qnr12").c_str(), "rb");
    if (!f || std::fread(header.data(), 1, header.size(), f) != header.size()) {
      if (f) std::fclose(f);
      return false;
    }
    std::fclose(f);
    Velmar::EncryptionInfoRec record;
    record.ReadFromHeader(header.data(), header.size());
    mEncryptedKeys.FromDiskFormat(record);
    return mEncryptedKeys.GenerateEncryptionKeyBlocks(pw).code == 0;
  }

  bool MakeSqlFiles() {
    sqlite3* db = nullptr;
    if (sqlite3_open(File("plain.db").c_str(), &db) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(db,
                           "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                           "CREATE TABLE kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID; BEGIN;",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO kv VALUES(?, ?)", -1, &insert, nullptr) ==
                   SQLITE_OK;
    for (int i = 0; ok && i < kKeys; ++i) {
      std::string k = KeyText(i);
      std::vector<uint8_t> v = ValueFor(i);
      sqlite3_bind_blob(insert, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 2, v.data(), kValueBytes, SQLITE_TRANSIENT);
      ok = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok && Export(File("plain.db"), nullptr, File("enc.db"), kPassword);
  }

 public:
  // sqlcipher_export of `from` (opened with `fromKey`, null: plain) into a
  // new database `to` encrypted with `toKey`, 4096-byte cipher pages.
  static bool Export(const std::string& from, const char* fromKey, const std::string& to,
                     const char* toKey) {
    std::remove(to.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(from.c_str(), &db) != SQLITE_OK) return false;
    bool ok = true;
    if (fromKey) {
      ok = sqlite3_key(db, fromKey, static_cast<int>(std::strlen(fromKey))) == SQLITE_OK &&
           sqlite3_exec(db, "PRAGMA cipher_page_size=4096;", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
    }
    std::string sql = "ATTACH DATABASE '" + to + "' AS target KEY '" + toKey +
                      "'; PRAGMA target.cipher_page_size=4096;"
                      "SELECT sqlcipher_export('target'); DETACH DATABASE target;";
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }

 private:
  std::string mDir;
  bool mOk = false;
  uint64_t mBytes = 0;
  HBEncryptionInfo mEncryptedKeys;
};

void BM_EncryptEngine(benchmark::State& state) {
  Fixture& fx = Fixture::Get();
  if (!fx.Ok()) return state.SkipWithError("cannot build the source databases");
  UniversalPath source = PathOf(fx.File("plain.qnr12"));
  UniversalPath dest = PathOf(fx.File("out.qnr12"));
  unistring pw(u"bench password");
  for (auto _ : state) {
    if (HBEncryptionHandler::EncryptDecryptFile(source, nullptr, &dest, nullptr, nullptr, 0,
                                                Velmar::kHBEncryptionAES256, &pw, nullptr,
                                                nullptr, 0, 4096, 4096)
            .code != 0)
      return state.SkipWithError("conversion failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fx.Bytes()));
  state.counters["file_bytes"] = static_cast<double>(fx.Bytes());
}

void BM_EncryptSqlCipher(benchmark::State& state) {
  Fixture& fx = Fixture::Get();
  if (!fx.Ok()) return state.SkipWithError("cannot build the source databases");
  for (auto _ : state) {
    if (!Fixture::Export(fx.File("plain.db"), nullptr, fx.File("out.db"), kPassword))
      return state.SkipWithError("sqlcipher_export failed");
  }
  uint64_t bytes = std::filesystem::file_size(fx.File("plain.db"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_RekeyEngine(benchmark::State& state) {
  Fixture& fx = Fixture::Get();
  if (!fx.Ok()) return state.SkipWithError("cannot build the source databases");
  UniversalPath source = PathOf(fx.File("enc.qnr12"));
  UniversalPath dest = PathOf(fx.File("rekeyed.qnr12"));
  unistring pw(u"another bench password");
  for (auto _ : state) {
    if (HBEncryptionHandler::EncryptDecryptFile(source, nullptr, &dest, &fx.EncryptedKeys(),
                                                nullptr, Velmar::kHBEncryptionAES256,
                                                Velmar::kHBEncryptionAES256, &pw, nullptr,
                                                nullptr, 0, 4096, 4096)
            .code != 0)
      return state.SkipWithError("re-keying failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fx.Bytes()));
}

void BM_RekeySqlCipher(benchmark::State& state) {
  Fixture& fx = Fixture::Get();
  if (!fx.Ok()) return state.SkipWithError("cannot build the source databases");
  for (auto _ : state) {
    if (!Fixture::Export(fx.File("enc.db"), kPassword, fx.File("rekeyed.db"), kNewPassword))
      return state.SkipWithError("sqlcipher_export failed");
  }
  uint64_t bytes = std::filesystem::file_size(fx.File("enc.db"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

#define CONVERT_BENCH(fn, name) \
  BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)
CONVERT_BENCH(BM_EncryptEngine, "whole_file_encrypt/corvane");
CONVERT_BENCH(BM_EncryptSqlCipher, "whole_file_encrypt/peer:sqlcipher");
CONVERT_BENCH(BM_RekeyEngine, "rekey/corvane");
CONVERT_BENCH(BM_RekeySqlCipher, "rekey/peer:sqlcipher");

}  // namespace
}  // namespace HBConvert_sqlcipher_bench

#undef CONVERT_BENCH
