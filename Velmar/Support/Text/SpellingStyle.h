// The spelling mark of a run of styled text: a value the spelling checker
// sets and a flag that says whether the record sets it.  Spelling marks are
// not stored with the text.
#pragma once

#include <cstdint>

#include "Velmar/Support/Text/CharacterStyle.h"

namespace Velmar {

class SpellingStyle {
 public:
  SpellingStyle() = default;
  SpellingStyle(uint8_t value, bool set) : mValue(value), mValueSet(set ? 1 : 0) {}
  // Copies the value and the flag; the use count is not copied.
  SpellingStyle(const SpellingStyle& o) : mValue(o.mValue), mValueSet(o.mValueSet) {}
  SpellingStyle& operator=(const SpellingStyle& o) {
    mValue = o.mValue;
    mValueSet = o.mValueSet;
    return *this;
  }

  bool IsConsistent() const { return true; }
  bool operator==(const SpellingStyle& o) const { return mValue == o.mValue && mValueSet == o.mValueSet; }
  bool ConcreteEquality(const SpellingStyle& o) const { return mValue == o.mValue; }

  void Apply(const SpellingStyle& other, const SpellingStyle* base, ApplyOption option) {
    if (option == kApplyReplace) {
      *this = other;
      return;
    }
    if (!other.mValueSet) return;
    mValue = other.mValue;
    mValueSet = 1;
    if (base != nullptr && mValue == base->mValue) mValueSet = 0;
  }
  void MergeDefault(const SpellingStyle& defaults) {
    if (!mValueSet) mValue = defaults.mValue;
  }

  uint32_t mUseCount = 0;  // kept by the style table only
  uint8_t mValue = 0;
  uint8_t mValueSet = 0;
};

}  // namespace Velmar
