// libFuzzer target for stored formula streams: ReadAsPolish, Skip and a
// bounded evaluation over arbitrary bytes.
//
// Whatever the bytes, reading and skipping never run past the stream, a
// tree that was read writes a stream that reads back to the same bytes,
// and evaluation ends (the stream is finite and every step consumes it or
// the stacks) without touching memory it does not own.
//
// Build and run (bounded): scripts/fuzz FormulaStream_fuzz
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/Support/Files/SwapStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  static bool sSetUp = [] {
    DBCalcScan::Setup();
    return true;
  }();
  (void)sSetUp;
  const char* bytes = reinterpret_cast<const char*>(data);
  {
    BufferSwapIStream in(bytes, size);
    std::unique_ptr<DBCalc> tree(DBCalcSolver::ReadAsPolish(in));
    in.clear();
    if (size_t(in.tellg()) > size) __builtin_trap();
    if (tree) {
      StringSwapStream out;
      if (tree->WriteAsPolish(out).code == 0 && !out.fail()) {
        const std::string first = out.str();
        BufferSwapIStream again(first.data(), first.size());
        std::unique_ptr<DBCalc> back(DBCalcSolver::ReadAsPolish(again));
        StringSwapStream second;
        if (back) back->WriteAsPolish(second);
        if (!back || second.str() != first) __builtin_trap();
      }
    }
  }
  {
    BufferSwapIStream in(bytes, size);
    DBCalcSolver::Skip(in, 1);
    in.clear();
    if (size_t(in.tellg()) > size) __builtin_trap();
  }
  if (size <= 4096) {
    BufferSwapIStream in(bytes, size);
    DBBindingEnv env;
    DBCalcSolver solver;
    solver.mStream = &in;
    solver.mBindingEnv = &env;
    DBConstantArg result;
    solver.SolvePolish(result, 0xFFFF);
  }
  return 0;
}
