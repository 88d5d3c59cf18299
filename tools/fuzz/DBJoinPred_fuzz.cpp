// libFuzzer target: join predicates and relationship definitions read from
// arbitrary bytes.
//
// A predicate read from a stream has a type below the invalid one and field
// keys of at most five bytes; written again it reads back equal, and its
// reversed form reads back as the reversed predicate.  A relationship
// definition that reads is written and read again to the same bytes.  No
// read runs past its bytes.
//
// Build and run (bounded): scripts/fuzz DBJoinPred_fuzz
#include <cstddef>
#include <cstdint>
#include <string>

#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace {

void JoinPredFuzzCheckKey(const Velmar::HBAbstractKey& key) {
  if (key.GetLength() > Velmar::DBJoinPred::kMaxFieldKeyBytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  {
    BufferSwapIStream in(reinterpret_cast<const char*>(data), size);
    DBJoinPred pred;
    if (pred.Read(in)) {
      if (pred.mType >= DBJoinPred::kInvalid) __builtin_trap();
      JoinPredFuzzCheckKey(pred.mLeftField);
      JoinPredFuzzCheckKey(pred.mRightField);
      StringSwapStream out;
      pred.Write(out, false);
      DBJoinPred again;
      if (!again.Read(out) || again != pred) __builtin_trap();
      StringSwapStream reversedOut;
      pred.Write(reversedOut, true);
      DBJoinPred reversed;
      if (!reversed.Read(reversedOut)) __builtin_trap();
      DBJoinPred expected = pred;
      expected.Reverse();
      if (reversed != expected) __builtin_trap();
    } else if (pred.mType != DBJoinPred::kInvalid) {
      __builtin_trap();
    }
    in.clear();
    if (size_t(in.tellg()) > size) __builtin_trap();
  }
  {
    BufferSwapIStream in(reinterpret_cast<const char*>(data), size);
    DBRelation::Definition def;
    if (def.Read(in)) {
      StringSwapStream out;
      def.Write(out);
      const std::string first = out.str();
      DBRelation::Definition again;
      StringSwapStream back(first);
      if (!again.Read(back)) __builtin_trap();
      StringSwapStream out2;
      again.Write(out2);
      if (out2.str() != first) __builtin_trap();
    }
    in.clear();
    if (size_t(in.tellg()) > size) __builtin_trap();
  }
  return 0;
}
