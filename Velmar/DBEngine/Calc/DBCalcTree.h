// Velmar::DBCalcTree: the tree form of one of a field's calculations, used
// to write the field's direct dependency entries.
//
//   DBCalcTree tree(field, selector);   // 0 value, 1 auto-enter,
//                                       // 2 validation, 3 storage
//   tree.WriteDependencies(store);      // the field catalog's KDependencies
//
// The field references of the tree write the entries (KDirect + field + D,
// or KValidation + field + D for selector 2); the tree adds the creation
// markers of a value calculation.  A reference that makes the calculation
// unstorable sets the field's option bits through SetFieldOption.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBField;

class DBCalcTree {
 public:
  // Lets the field load its calculation of `selector` into the tree.
  DBCalcTree(const DBField& field, int32_t selector);
  ~DBCalcTree();
  DBCalcTree(const DBCalcTree&) = delete;
  DBCalcTree& operator=(const DBCalcTree&) = delete;

  // Replaces the tree with the calculation anchored at `key` below
  // `position`; true when one was loaded.
  bool Load(HBPosition& position, const HBAbstractKey& key);
  bool operator==(const DBCalcTree& other) const;

  const DBField& GetField() const { return mField; }
  int32_t GetSelector() const { return mSelector; }
  const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
  const DBCalc* GetTree() const { return mTree.get(); }

  // The position at which the field's entries are written: KDirect (or
  // KValidation for selector 2) + the field's key below the position given
  // to WriteDependencies.  Null outside WriteDependencies.
  HBPosition* GetDependPos();
  // The dependency store given to WriteDependencies (relationship paths
  // are written there); null outside WriteDependencies.
  HBPosition* GetStorePos() { return mDependencyPos; }
  // Adds option bits to the field when it lacks any of them.
  void SetFieldOption(uint32_t bits);
  // Writes the calculation's dependency entries below `position` (the
  // field catalog's dependency store).
  void WriteDependencies(HBPosition& position);

 private:
  const DBField& mField;
  HBSerialKey<5> mTableKey;
  std::unique_ptr<DBCalc> mTree;
  int32_t mSelector;
  HBPosition* mDependencyPos = nullptr;
  HBPosition mCachedPos;
  bool mCachedValid = false;
};

}  // namespace Velmar
