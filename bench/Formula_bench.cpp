// The formula language beside SQLite.
//
// formula_compile: parse, tokenize and write the stored stream of one
// formula of about 20 tokens per iteration, against sqlite3_prepare_v2 of
// the same expression as "SELECT <expr>" (each iteration takes the next of
// 100,000 formulas that differ in their numbers).
//
// formula_rows: If ( a > 5 ; a * 2 + b ; Length ( c ) ) summed over
// 1,000,000 in-memory rows, against SELECT sum(CASE WHEN a>5 THEN a*2+b
// ELSE length(c) END) on a :memory: table.  The engine's rows are the
// three values bound as the formula's variables a, b and c (the record
// layer is not part of this workload); its arithmetic is decimal.  The
// counter "ns_per_row" gives the time per row.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Formula_bench {
namespace {

constexpr int kFormulaBenchCount = 100000;
constexpr int kFormulaBenchRows = 1000000;

std::string FormulaBenchExpr(int i, bool sql) {
  const std::string n = std::to_string(i % 997), m = std::to_string(i % 89 + 1);
  if (sql)
    return "CASE WHEN " + n + " > 5 THEN " + n + " * 2 + " + m + " ELSE length('abc') END + abs(-" +
           m + ") || 't'";
  return "If ( " + n + " > 5 ; " + n + " * 2 + " + m + " ; Length ( \"abc\" ) ) + Abs ( -" + m +
         " ) & \"t\"";
}

Velmar::unistring FormulaBenchWide(const std::string& s) { return Velmar::unistring(s.begin(), s.end()); }

void BM_FormulaCompileCorvane(benchmark::State& state) {
  Velmar::DBCalcScan::Setup();
  std::vector<Velmar::unistring> texts;
  for (int i = 0; i < kFormulaBenchCount; ++i) texts.push_back(FormulaBenchWide(FormulaBenchExpr(i, false)));
  Velmar::DBCalcParse parser(Velmar::Locale(), nullptr);
  Velmar::DBCalcScan tokenizer(Velmar::Locale(), nullptr, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    const Velmar::unistring& text = texts[i++ % texts.size()];
    Velmar::DBBindingEnv env;
    Velmar::DBCalc* tree = nullptr;
    parser.DoParse(tree, text, Velmar::HBSerialKey<5>(uint64_t(1)), env);
    Velmar::StringSwapStream tokens, stream;
    tokenizer.Tokenize(tokens, text, Velmar::HBSerialKey<5>(uint64_t(1)));
    if (tree) tree->WriteAsPolish(stream);
    delete tree;
    benchmark::DoNotOptimize(stream);
  }
  Velmar::DBCalcScan::UnSetup();
}

void BM_FormulaCompileSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::vector<std::string> texts;
  for (int i = 0; i < kFormulaBenchCount; ++i) texts.push_back("SELECT " + FormulaBenchExpr(i, true));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& sql = texts[i++ % texts.size()];
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

void BM_FormulaRowsCorvane(benchmark::State& state) {
  using namespace Velmar;
  DBCalcScan::Setup();
  DBBindingEnv parseEnv;
  for (const char16_t* name : {u"a", u"b", u"c"}) parseEnv.AddVar(new DBSymbolArg(name, false));
  DBCalcParse parser(Locale(), nullptr);
  DBCalc* tree = nullptr;
  parser.DoParse(tree, u"If ( a > 5 ; a * 2 + b ; Length ( c ) )", HBSerialKey<5>(uint64_t(1)),
                 parseEnv);
  StringSwapStream out;
  tree->WriteAsPolish(out);
  delete tree;
  const std::string bytes = out.str();
  static const unistring kTexts[] = {u"x", u"yy", u"zzz"};
  for (auto _ : state) {
    FixPt total(0, FixPt());
    DBBindingEnv env;
    auto* a = new DBConstantArg(FixPt());
    auto* b = new DBConstantArg(FixPt());
    auto* c = new DBConstantArg(unistring());
    env.AddVar(a);
    env.AddVar(b);
    env.AddVar(c);
    DBCalcSolver solver;
    solver.mBindingEnv = &env;
    for (int row = 0; row < kFormulaBenchRows; ++row) {
      a->SetNumber(FixPt(row % 10, FixPt()));
      b->SetNumber(FixPt(row % 7, FixPt()));
      c->SetText(kTexts[row % 3]);
      BufferSwapIStream in(bytes.data(), bytes.size());
      solver.mStream = &in;
      DBConstantArg result;
      solver.SolvePolish(result, 0xFFFF);
      solver.Clear();
      total += result.NumberValue();
    }
    benchmark::DoNotOptimize(total);
  }
  // Rows per nanosecond, inverted: nanoseconds per row.
  state.counters["ns_per_row"] = benchmark::Counter(
      double(kFormulaBenchRows) * double(state.iterations()) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  DBCalcScan::UnSetup();
}

void BM_FormulaRowsSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, c TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);
  static const char* kTexts[] = {"x", "yy", "zzz"};
  for (int row = 0; row < kFormulaBenchRows; ++row) {
    sqlite3_bind_int(insert, 1, row % 10);
    sqlite3_bind_int(insert, 2, row % 7);
    sqlite3_bind_text(insert, 3, kTexts[row % 3], -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT sum(CASE WHEN a>5 THEN a*2+b ELSE length(c) END) FROM t", -1,
                     &query, nullptr);
  for (auto _ : state) {
    sqlite3_step(query);
    benchmark::DoNotOptimize(sqlite3_column_int64(query, 0));
    sqlite3_reset(query);
  }
  // Rows per nanosecond, inverted: nanoseconds per row.
  state.counters["ns_per_row"] = benchmark::Counter(
      double(kFormulaBenchRows) * double(state.iterations()) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  sqlite3_finalize(query);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_FormulaCompileCorvane)->Name("formula_compile/corvane");
BENCHMARK(BM_FormulaCompileSqlite)->Name("formula_compile/peer:sqlite");
BENCHMARK(BM_FormulaRowsCorvane)->Name("formula_rows/corvane")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FormulaRowsSqlite)->Name("formula_rows/peer:sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace Formula_bench
