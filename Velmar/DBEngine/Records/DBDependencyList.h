// Velmar::DBDependencyList: brings the dependent fields of one record up to
// date from its table's trigger table (DBDepend).
//
// A record cursor that creates a record, changes a field or commits a
// record positions a list on the trigger list of that source (Reset) and
// evaluates it (Eval):
//
//   mode 1   record creation (the KCreation or KCreationPure list)
//   mode 2   record modification at commit (KModification)
//   mode 0   a field change (the field's own list); 4 for a global field
//   bits     0x8 notify only, 0x10 every repetition, 0x20 keep summaries,
//            0x40 only unstored dependents, 0x80 announce by session
//            message; deferred evaluation uses 50 (0x2 | 0x10 | 0x20)
//
// Each trigger record names a dependent: a stored calculation is solved
// and written through the cursor's own field write, an unstored one is
// only announced, an ordinary field gets its auto-enter options applied
// (serial number, creation or modification value, constant, value of the
// last visited record, auto-enter calculation).  Values pass through one
// pooled scratch value held for the list's life.
//
// Failures of single dependents do not stop an evaluation, except 303;
// while a thread records (EvalErrors), solve failures other than 500-502
// and failed writes are counted per field.
//
// DBTempDependencyList does the same for a set of changed fields at once,
// in evaluation order (deferred evaluation at the end of a script
// transaction).
//
// Thread-safety: a list belongs to its cursor and runs on the cursor's
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBDepend.h"
#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBCalcFormula;
class DBFileUser;
class DBRecordCursor;
class DBTempPosition;
class DBTransaction;

class DBDependencyList {
 public:
  // Modes of Eval.
  static constexpr uint32_t kCreation = 0x1;
  static constexpr uint32_t kModification = 0x2;
  static constexpr uint32_t kNoRecord = 0x4;
  static constexpr uint32_t kNotifyOnly = 0x8;
  static constexpr uint32_t kAllRepetitions = 0x10;
  static constexpr uint32_t kKeepSummaries = 0x20;
  static constexpr uint32_t kOnlyUnstored = 0x40;
  static constexpr uint32_t kBySessionMessage = 0x80;
  static constexpr uint32_t kDeferred = 0x2 | 0x10 | 0x20;

  // Counts of failed evaluations per field, recorded per thread while a
  // caller asks for it.
  class EvalErrors {
   public:
    using Counts = std::map<HBKey<16>, uint64_t>;
    static void StartRecording();
    // The counts (moved out; recording stops and the storage is empty).
    static Counts StopRecording();
    // Ignored unless the thread records.
    static void AddError(const HBAbstractKey& fieldKey);
  };

  // A list for the cursor's record; positioned on `key`'s trigger list
  // unless the key is empty.
  DBDependencyList(DBRecordCursor& cursor, const HBAbstractKey& key);
  virtual ~DBDependencyList();
  DBDependencyList(const DBDependencyList&) = delete;
  DBDependencyList& operator=(const DBDependencyList&) = delete;

  // Positions on `key`'s trigger list; whether it has one.
  virtual bool Reset(const HBAbstractKey& key);
  // Adopts a positioned list.
  void SetListPos(HBPosition& position, const HBAbstractKey& key, bool valid);
  bool IsValid() const { return mListValid; }

  // Evaluates the dependents of the positioned list for repetition `n` of
  // the source.  0, or 303 from the dependent that ended it.
  Error Eval(DBTransaction& transaction, uint32_t mode, int16_t n);
  // Drops the summaries that depend on the source and announces them.
  void DoSummaryDependents();
  // Announces the current dependent's change (by session message in mode
  // 0x80, else through the table proxy).
  void Notify();
  // Whether the field's trigger list contains a dependent with a lookup.
  static bool IsLookupTrigger(const DBField& field);

 protected:
  Error EvalDependent(DBCalcFormula* formula, int16_t n);
  Error EvalOneRep(DBCalcFormula* formula);
  Error EvalAllReps(DBCalcFormula* formula);
  Error AutoEnterData();
  Error DoAutoEnterSerial(bool& put);
  Error DoAutoEnterVariable(bool& put);
  // Solves `formula` for the dependent spec into the scratch value
  // (converted to the dependent's type).
  Error SolveInto(DBCalcFormula& formula);
  Error WriteScratch();

  DBTransaction* mTransaction = nullptr;
  DBRecordCursor* mCursor;
  DBData::TempPtr mScratch;
  HBPosition mListPos;
  HBKey<255> mSourceKey;
  DBDepend::DBTriggerRec mRecord;
  std::unique_ptr<DBField> mField;  // the dependent being evaluated
  DBFieldSpec mSpec;
  uint32_t mMode = 0;
  bool mListValid = false;
  bool mNoRecord = false;
  uint8_t mMoreRepetitions = 0;
};

// The dependents of a set of changed fields, each once, in evaluation
// order.
class DBTempDependencyList : public DBDependencyList {
 public:
  // `changed` holds the changed field keys (and KModification for a
  // modified record).
  DBTempDependencyList(DBRecordCursor& cursor, HBPosition& changed);
  ~DBTempDependencyList() override;
  // KDeferred positions on the expanded list; other keys as the base.
  bool Reset(const HBAbstractKey& key) override;
  bool HasEntries() const { return mHasEntries; }

 private:
  std::unique_ptr<DBTempPosition> mExpanded;
  bool mHasEntries = false;
};

}  // namespace Velmar
