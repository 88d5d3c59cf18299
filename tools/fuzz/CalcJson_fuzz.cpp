// libFuzzer target: the JSON functions' driver and path parser over
// arbitrary JSON text and paths.
//
// The input is split at its first zero byte into JSON text and a key (both
// read as UTF-8); JsonGetElement, JsonGetElementType, JsonListKeys,
// JsonDeleteElement and JsonSetElement run on them.  Failures must come
// back as "? " text with error 0, never as a crash or another error.
//
//   scripts/fuzz CalcJson_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/Unicode.h"

namespace {

Velmar::unistring CalcJsonFuzzText(const uint8_t* data, size_t size) {
  Velmar::unistring out;
  out.ConvertFromNonUnichars(reinterpret_cast<const char*>(data), uint32_t(size), Unicode::kEncoding_UTF8);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t jsonSize = split ? size_t(split - data) : size;
  const Velmar::unistring json = CalcJsonFuzzText(data, jsonSize);
  const Velmar::unistring key = split ? CalcJsonFuzzText(split + 1, size - jsonSize - 1) : Velmar::unistring();
  Velmar::DBExpressionEnv env;
  Velmar::DBDataArg keyNode(Velmar::kDBStringData);
  keyNode.SetText(key);
  using Body = Velmar::Error (Velmar::DBDataArg::*)(Velmar::DBExpressionEnv&, const Velmar::DBDataArg&);
  const Body bodies[] = {&Velmar::DBDataArg::JsonGet, &Velmar::DBDataArg::JsonGetElemType,
                         &Velmar::DBDataArg::JsonKeyList, &Velmar::DBDataArg::JsonValueList,
                         &Velmar::DBDataArg::JsonDelete};
  for (Body body : bodies) {
    Velmar::DBDataArg node(Velmar::kDBStringData);
    node.SetText(json);
    if ((node.*body)(env, keyNode).code != 0) std::abort();
  }
  Velmar::DBCalcSolver solver;
  Velmar::DBDataArg node(Velmar::kDBStringData), value(Velmar::kDBStringData), type(Velmar::kDBNumData);
  node.SetText(json);
  value.SetText(key);
  type.SetNumber(Velmar::FixPt(int(size % 8), Velmar::FixPt()));
  std::vector<Velmar::DBDataArg*> args{&node, &keyNode, &value, &type};
  if (node.JsonSet(solver, args).code != 0) std::abort();
  return 0;
}
