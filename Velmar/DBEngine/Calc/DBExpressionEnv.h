// Velmar::DBExpressionEnv: the context a calculation is evaluated in: the
// file, the table occurrence, the cursors on the context record, the
// repetition and the value of Self.  DBCalcSolver derives from it, and
// every built-in function and plug-in function receives it.
//
// Velmar::DBSelfEvaluator produces the value of Self: a value given by the
// caller, or the field whose calculation is evaluated, read on first use.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBCursor;
class DBData;
class DBDataArg;
class DBExpressionEnv;
class DBField;
class DBFieldSpec;
class DBFileUser;

class DBSelfEvaluator {
 public:
  DBSelfEvaluator();
  ~DBSelfEvaluator();
  DBSelfEvaluator(const DBSelfEvaluator&) = delete;
  DBSelfEvaluator& operator=(const DBSelfEvaluator&) = delete;

  // Replaces the held value by a copy of `value` (none for null) and
  // records the field spec and field (not owned; they must outlive the
  // evaluation).
  void Set(const DBDataArg* value, const DBFieldSpec* spec, const DBField* field);
  // The value of Self, or null when there is none.  A held value takes
  // the recorded field as its source; otherwise the recorded field is read
  // through the context's cursor (a missing record gives the empty value;
  // any other read error, reported in `error`, gives none).
  DBDataArg* GetSelfData(const DBExpressionEnv& env, Error& error) const;

  // When set, the field is read as seen from this file user and table
  // occurrence.
  const DBFileUser* mAliasFileUser = nullptr;
  HBSerialKey<5> mAliasTable;

 private:
  mutable std::unique_ptr<DBDataArg> mValue;
  const DBFieldSpec* mFieldSpec = nullptr;
  const DBField* mField = nullptr;
};

class DBExpressionEnv {
 public:
  DBExpressionEnv();
  DBExpressionEnv(const DBFileUser* fileUser, const HBAbstractKey& tableKey);
  // Copies the file user, table occurrence, cursors, repetition and the
  // auto-extend flag; the copy has no Self value and no owning layout
  // object.
  DBExpressionEnv(const DBExpressionEnv& other);
  DBExpressionEnv& operator=(const DBExpressionEnv&) = delete;
  virtual ~DBExpressionEnv();

  void Setup(const DBFileUser* fileUser, const HBAbstractKey& tableKey, const DBCursor* cursor,
             const DBCursor* cursor2);
  // The cursor for table occurrence `tableKey` (DBCursor::Choose).
  const DBCursor* GetCursor(const HBAbstractKey& tableKey) const;
  // Evaluates formula text in this context into `result`; the error code
  // alone (a scan error's details are dropped).
  int16_t Evaluate(const unistring& text, DBData& result) const;

  const DBFileUser* mFileUser = nullptr;
  HBSerialKey<5> mTableKey;
  const DBCursor* mCursor = nullptr;
  const DBCursor* mCursor2 = nullptr;
  uint16_t mRepetitionNumber = 1;
  // Set: fields of one repetition are read at repetition 1 whatever the
  // repetition evaluated.
  uint16_t mNonRepeating = 0;
  // Set: a field of one repetition reads at any repetition.
  bool mAutoExtend = false;
  DBSelfEvaluator mSelfEvaluator;
  // The layout and layout object whose calculation this is.
  HBSerialKey<5> mLayoutKey;
  HBSerialKey<5> mLayoutObjectKey;
};

}  // namespace Velmar
