// Velmar::DBFilterCalc: a calculation that filters records (the Limited
// rules of record access), read from a stored formula.
//
// So far it holds the stored formula's bytes: equality and digests work
// on them.  Evaluating the formula and filtering a whole set come with the
// formula scanner.
#pragma once

#include <string>

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class CRCContext;
class DBFileUser;
class HBPosition;

class DBFilterCalc {
 public:
  // The formula stored under `key` at the position (none when absent).
  DBFilterCalc(DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key);
  DBFilterCalc(const DBFilterCalc&) = default;

  bool HasFormula() const { return !mFormula.empty(); }
  const std::string& GetFormulaBytes() const { return mFormula; }
  bool operator==(const DBFilterCalc& other) const { return mFormula == other.mFormula; }
  void UpdateCRC(CRCContext& context) const;

 private:
  std::string mFormula;
};

}  // namespace Velmar
