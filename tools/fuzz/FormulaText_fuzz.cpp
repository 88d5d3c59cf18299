// libFuzzer target for formula text: the scanner and parser over
// arbitrary UTF-16 text, with a custom function and a plug-in function
// known by name.
//
// Whatever the text, parsing ends with a tree or an error whose span lies
// inside the text; a tree writes a stream that reads back and writes the
// same bytes, and Skip consumes what ReadAsPolish read.
//
// Build and run (bounded): scripts/fuzz FormulaText_fuzz
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace {

uint16_t FormulaTextFuzzPlugin(int16_t, const Velmar::DBExpressionEnv&, const Velmar::DBDataVect&,
                               Velmar::DBData&) {
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  static bool sSetUp = [] {
    DBCalcScan::Setup();
    DBCalcScan::RegisterExternalFunction(QuadChar("Fzpl"), 1, u"FuzzPlug", u"FuzzPlug", u"", 0, 3,
                                         0, FormulaTextFuzzPlugin, false);
    return true;
  }();
  (void)sSetUp;
  unistring text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
  DBCalcParse parser(Locale(), nullptr);
  parser.SetOptions(0x10);
  parser.GetParsingInfo().AddFunction(u"Twice", DBFunctionCatalog::FunctionKey(uint64_t(7)), 2);
  DBBindingEnv env;
  DBCalc* raw = nullptr;
  Error e = parser.DoParse(raw, text, HBSerialKey<5>(uint64_t(1)), env);
  std::unique_ptr<DBCalc> tree(raw);
  if (e.code != 0) {
    DBScanError scan;
    if (tree || !scan.Retrieve(e) || scan.GetEnd() > text.size()) __builtin_trap();
    return 0;
  }
  if (!tree) __builtin_trap();
  StringSwapStream out;
  // Out of stack, or text the stored form cannot hold (an unpaired
  // surrogate fails the stream).
  if (tree->WriteAsPolish(out).code != 0 || out.fail()) return 0;
  const std::string bytes = out.str();
  BufferSwapIStream in(bytes.data(), bytes.size());
  std::unique_ptr<DBCalc> back(DBCalcSolver::ReadAsPolish(in));
  if (!back) __builtin_trap();
  StringSwapStream again;
  back->WriteAsPolish(again);
  if (again.str() != bytes) __builtin_trap();
  BufferSwapIStream skipper(bytes.data(), bytes.size());
  if (!DBCalcSolver::Skip(skipper, 1) || size_t(skipper.tellg()) != bytes.size()) __builtin_trap();
  return 0;
}
