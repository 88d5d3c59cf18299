// Velmar::DBBindingEnv: the local variables visible to a formula, in order
// of definition (Let, While, a custom function's parameters).
//
// While a formula is parsed each variable is represented by the node that
// named it (a symbol holding its name) or by an unnamed placeholder (an
// empty text constant); variable numbers are positions in that order.
// Scopes nest: EnterScope returns a marker, ExitScope(marker) frees every
// value defined after it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBBindingEnv {
 public:
  // Frees all values.
  void Clear() {
    mValues.clear();
    mRewind.clear();
  }
  // Stores `node` as the next variable (taking ownership).
  void AddVar(DBCalc* node) { mValues.emplace_back(node); }
  // Opens a scope: returns the marker and pushes a rewind state.
  uint16_t EnterScope() {
    mRewind.push_back(RewindState());
    return uint16_t(mValues.size());
  }
  // Frees the values above `marker` and drops the scope's rewind state.
  void ExitScope(uint16_t marker) {
    if (marker < mValues.size()) mValues.resize(marker);
    if (!mRewind.empty()) mRewind.pop_back();
  }

  // ----- While loops -----
  // Where a loop's condition starts and what was bound there.
  struct RewindState {
    int64_t streamOffset = 0;
    uint16_t count = 0;
    uint32_t iteration = 0;
    bool firstPass = true;
  };
  // Records the condition's stream position and the variables bound so
  // far; zeroes the iteration counter and sets the first-pass flag.
  void RememberStreamOffsetAndLoopVars(int64_t streamOffset) {
    if (mRewind.empty()) mRewind.push_back(RewindState());
    mRewind.back() = RewindState{streamOffset, uint16_t(mValues.size()), 0, true};
  }
  // Counts one more iteration; the position to seek back to.  False when
  // the counter exceeds `limit`.
  bool RewindStreamOffset(uint32_t limit, int64_t& streamOffset) {
    if (mRewind.empty()) return false;
    RewindState& state = mRewind.back();
    streamOffset = state.streamOffset;
    return ++state.iteration <= limit;
  }
  // On the first pass, a false condition appends `count` placeholders so
  // the result finds the loop variables; on later passes a true condition
  // drops the values bound since the mark so the assignments take the
  // same slots again.
  void ResetLoopVariables(uint16_t count, bool condition, DBCalc* (*makeEmpty)());

  uint16_t GetCount() const { return uint16_t(mValues.size()); }
  // The value of variable `number`, or null.
  DBCalc* GetValue(uint16_t number) const {
    return number < mValues.size() ? mValues[number].get() : nullptr;
  }
  // The number of the innermost variable with that name (case ignored).
  bool LookupVarNo(const unistring& name, uint16_t& number) const;

 private:
  std::vector<std::unique_ptr<DBCalc>> mValues;
  std::vector<RewindState> mRewind;
};

}  // namespace Velmar
