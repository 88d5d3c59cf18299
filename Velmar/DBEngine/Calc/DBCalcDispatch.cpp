// The registry of built-in function bodies.  Families register while the
// library's static objects are built, in no fixed order; the table is a
// vector indexed by id so that a lookup on the evaluator's hot path is one
// bounds check and one load.
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"

#include <algorithm>

namespace Velmar {

namespace {

struct DBCalcDispatchTable {
  std::vector<const DBCalcDispatch::Entry*> byId;
  std::vector<uint16_t> duplicates;
};

// Built on first use, so registrars in any translation unit find it
// constructed whatever the order of static initialisation.
DBCalcDispatchTable& DBCalcDispatchGetTable() {
  static DBCalcDispatchTable table;
  return table;
}

}  // namespace

void DBCalcDispatch::Register(const Entry* entries, size_t count) {
  DBCalcDispatchTable& table = DBCalcDispatchGetTable();
  for (size_t i = 0; i < count; ++i) {
    const Entry& entry = entries[i];
    if (entry.form == kNone) continue;
    if (entry.id >= table.byId.size()) table.byId.resize(size_t(entry.id) + 1, nullptr);
    if (table.byId[entry.id]) {
      table.duplicates.push_back(entry.id);
      continue;
    }
    table.byId[entry.id] = &entry;
  }
}

const DBCalcDispatch::Entry* DBCalcDispatch::Find(uint16_t id) {
  const DBCalcDispatchTable& table = DBCalcDispatchGetTable();
  return id < table.byId.size() ? table.byId[id] : nullptr;
}

std::vector<uint16_t> DBCalcDispatch::GetDuplicateIds() {
  std::vector<uint16_t> ids = DBCalcDispatchGetTable().duplicates;
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<uint16_t> DBCalcDispatch::GetRegisteredIds() {
  const DBCalcDispatchTable& table = DBCalcDispatchGetTable();
  std::vector<uint16_t> ids;
  for (size_t id = 0; id < table.byId.size(); ++id)
    if (table.byId[id]) ids.push_back(uint16_t(id));
  return ids;
}

}  // namespace Velmar
