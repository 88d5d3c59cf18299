// Record testers: answering a finder without an index.
//
// A record tester visits the candidate records one by one, reads every
// repetition of the finder's field from the stored record ([table][KItems]
// [record id] of the database file), cuts each value into words, values or
// the whole field as the finder's scope says, and hands each piece to
// PerValue; records that pass go into the result list.
//
//   KeyMatchTester   the piece's index key equals the finder's low key
//   KeyRangeTester   the piece's index key lies in the finder's range
//   FindMatchTester  the piece matches the finder's pattern of items and
//                    operands (see MatchPattern)
//   DuplicateTester  the piece's key occurs in another record too
//   FindEmptyTester  every repetition of the field is empty
//   TimeMatchTester  the value matches the finder's time pattern
//
// Testers live on the caller's stack for one run; the file user, the
// finder and the result list outlive them.  A tester belongs to one
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBData;
class DBFileUser;
class DBFinder;
class DBFindOperand;
class International;
class Task;

class RecordTester {
 public:
  RecordTester(const DBFileUser& user, const DBFinder& finder, DBAbstractRidList& result);
  virtual ~RecordTester();
  RecordTester(const RecordTester&) = delete;
  RecordTester& operator=(const RecordTester&) = delete;

  // Visits every candidate: error 1 when the task said stop (the result
  // holds the records accepted so far); a null task never stops.
  Error ProcessRecords(const DBAbstractRidList& candidates, Task* task);

  virtual void Initialize() {}
  virtual void BeforeRecord() {}
  // One piece of the current record; true ends the record's testing.
  virtual bool PerValue(const TextBuffer& piece) = 0;
  virtual void AfterRecord(const HBAbstractKey& /*rid*/) {}
  // A repetition could not be read.
  virtual void ExcludeRecord() {}

  // The index key of a whole piece; false when the key is not complete.
  bool MakeIndexKey(HBAbstractKey& key, const TextBuffer& piece) const;

 protected:
  const DBFileUser& mUser;
  const DBFinder& mFinder;
  DBAbstractRidList& mResult;
  std::unique_ptr<DBField> mField;
  HBSerialKey<5> mTable;
  Locale mLocale;
  const International* mInternational = nullptr;
};

class IncludeTester : public RecordTester {
 public:
  using RecordTester::RecordTester;
  void Initialize() override { mResult.Clear(); }
  void BeforeRecord() override { mMatch = false; }
  void ExcludeRecord() override { mMatch = false; }
  void AfterRecord(const HBAbstractKey& rid) override {
    if (mMatch) mResult.Add(rid);
  }

 protected:
  bool mMatch = false;
};

class KeyMatchTester : public IncludeTester {
 public:
  using IncludeTester::IncludeTester;
  bool PerValue(const TextBuffer& piece) override;

 private:
  HBKey<255> mKey;
};

class KeyRangeTester : public IncludeTester {
 public:
  using IncludeTester::IncludeTester;
  bool PerValue(const TextBuffer& piece) override;

 private:
  HBKey<255> mKey;
};

// The pattern match.  Items are tried left to right with backtracking at
// any-text and optional items; a state (item, position) that failed once
// is remembered and never tried again, so a pattern such as "*a*a*a*b"
// over a long text costs items x positions steps instead of growing
// exponentially.  The answer is the same as without the memory.
class FindMatchTester : public IncludeTester {
 public:
  using IncludeTester::IncludeTester;
  bool PerValue(const TextBuffer& piece) override;

  // The pattern over the whole text.
  bool MatchPattern(const TextBuffer& text);
  // The operand at `position`: `position` moves past it on a match.
  bool MatchText(const DBFindOperand& operand, const TextBuffer& text, unsigned& position) const;
  // The first place at or after `position` where the operand occurs.
  bool FindText(const DBFindOperand& operand, const TextBuffer& text, unsigned& position) const;

 private:
  bool Match(const TextBuffer& text, size_t item, size_t operand, unsigned position);
  bool IsBoundary(const TextBuffer& text, unsigned position) const;

  std::vector<uint8_t> mFailed;
  size_t mRowWidth = 0;
};

class DuplicateTester : public RecordTester {
 public:
  DuplicateTester(bool laterOnly, const DBFileUser& user, const DBFinder& finder,
                  DBAbstractRidList& result);
  ~DuplicateTester() override;
  void Initialize() override;
  void BeforeRecord() override { mRecordDuplicate = false; mRecordKeys.clear(); }
  bool PerValue(const TextBuffer& piece) override;
  void AfterRecord(const HBAbstractKey& rid) override;

 private:
  bool mLaterOnly;
  bool mRecordDuplicate = false;
  // Below it: 2 the keys seen in two or more records, 3 the keys seen in
  // one record (its id as the value).
  DBTempPosition mSeen;
  std::vector<HBKey<255>> mRecordKeys;
};

class FindEmptyTester {
 public:
  FindEmptyTester(const DBFileUser& user, const DBFinder& finder, DBAbstractRidList& result);
  // The candidates whose field is empty in every repetition (in field
  // scope: no stored value at all).
  Error ProcessRecords(const DBAbstractRidList& candidates, Task* task);

 private:
  const DBFileUser& mUser;
  const DBFinder& mFinder;
  DBAbstractRidList& mResult;
};

// The record visit of a time pattern: a value that is not empty and valid
// for the field's type passes when the pattern matches it.
class TimeMatchTester : public IncludeTester {
 public:
  using IncludeTester::IncludeTester;
  bool PerValue(const TextBuffer& piece) override;
};

}  // namespace Velmar
