// Velmar::DBIndexTree: the index of one field.
//
// So far only the kinds of index a field may have: a value index (one
// entry per value, that is per line), a word index (one per word) and the
// relaxed forms of both.  The trees themselves come with the index work.
#pragma once

#include <cstdint>

namespace Velmar {

class DBIndexTree {
 public:
  enum IndexKind : uint8_t {
    kValueIndex = 0,
    kWordIndex = 1,
    kRelaxedValueIndex = 2,
    kRelaxedWordIndex = 3,
  };
};

}  // namespace Velmar
