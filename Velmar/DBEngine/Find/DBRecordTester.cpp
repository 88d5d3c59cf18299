// Record testers: the candidate visit, the key tests, the pattern match
// with its failure memory, duplicates and empty fields.
#include "Velmar/DBEngine/Find/DBRecordTester.h"

#include <algorithm>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/DBTimeRegex.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

// The stored record of `rid`; false when it has none.
bool DBRecordTesterRecord(const DBFileUser& user, const HBAbstractKey& table,
                          const HBAbstractKey& rid, HBPosition& out) {
  HBFile* file = user.GetDBFile();
  if (!file) return false;
  HBPosition root(file);
  HBKey<64> path(table);
  path.Append(KItems);
  path.Append(rid);
  return out.GetAnchor(root, path);
}

// Calls `visit` with the key of every stored repetition of the field
// (the field key itself, then keys that extend it); returns how many.
template <typename Visit>
int DBRecordTesterRepetitions(HBPosition& record, const HBAbstractKey& field, Visit visit) {
  int count = 0;
  HBKey<255> entry(field);
  uint32_t kind = record.Get(entry);
  if (kind == HBPosition::kNoEntry) kind = record.GetNext(entry);
  while (kind != HBPosition::kNoEntry) {
    HBKey<255> prefix;
    HBAbstractKey::TruncateSerialKey(entry, prefix);
    if (prefix != field) break;
    ++count;
    if (!visit(entry)) break;
    record.Get(entry);
    kind = record.GetNext(entry);
  }
  return count;
}

bool DBRecordTesterGoOn(Task* task, int64_t steps) { return !task || task->Continue(steps); }

}  // namespace

RecordTester::RecordTester(const DBFileUser& user, const DBFinder& finder,
                           DBAbstractRidList& result)
    : mUser(user), mFinder(finder), mResult(result) {
  finder.ResolveField(user, mField, mTable);
  if (mField && mField->GetDataType() == DBField::kText) {
    mLocale = Locale(Locale::Type(mField->GetIndexLanguage()));
    mInternational = &Locale::FixedInternationals(Locale::Type(mField->GetIndexLanguage()));
  } else {
    mLocale = DBFileUser::GetLocale(&user);
    mInternational = mLocale.GetInternational();
    if (!mInternational)
      mInternational = &Locale::FixedInternationals(
          mField ? Locale::Type(mField->GetIndexLanguage()) : Locale::kType_English);
  }
}

RecordTester::~RecordTester() = default;

bool RecordTester::MakeIndexKey(HBAbstractKey& key, const TextBuffer& piece) const {
  if (piece.GetLength() == 0) {
    key = DBMetaTree::KNullEntry;
    return true;
  }
  TextIterator iterator(piece, 0, piece.GetLength(), mInternational);
  return DBMetaTree::MakeSortIndexKey(key, iterator, mField ? mField->GetDataType() : 1,
                                      *mInternational, DBMetaTree::kValueKey, false, false);
}

Error RecordTester::ProcessRecords(const DBAbstractRidList& candidates, Task* task) {
  Initialize();
  if (!mField) return Error(100);
  const uint8_t type = mField->GetDataType();
  const HBAbstractKey& fieldKey = mFinder.mField.GetFieldKey();
  DBRidListIter ids(&candidates);
  ids.Invalidate();
  HBSerialKey<9> rid;
  int64_t steps = 0;
  while (ids.NextRid(rid)) {
    BeforeRecord();
    HBPosition record;
    bool done = false;
    auto test = [&](const TextBuffer& whole) {
      TextBuffer relaxed;
      const TextBuffer* text = &whole;
      if (mFinder.mFlags & DBFinder::kRelaxed) {
        relaxed = whole;
        relaxed.RelaxText(*mInternational);
        text = &relaxed;
      }
      if (mFinder.mScope == DBFinder::kWordScope || mFinder.mScope == DBFinder::kValueScope) {
        TextIterator values(*text, *mInternational);
        while (!done && values.GetNextValue()) {
          if (mFinder.mScope == DBFinder::kValueScope) {
            TextBuffer piece;
            values.GetValue(piece);
            done = PerValue(piece);
            continue;
          }
          while (!done && values.GetNextWord()) {
            TextBuffer piece;
            values.GetRange(piece, values.GetWordRange());
            done = PerValue(piece);
          }
        }
      } else {
        done = PerValue(*text);
      }
    };
    int seen = 0;
    if (DBRecordTesterRecord(mUser, mTable, rid, record)) {
      seen = DBRecordTesterRepetitions(record, fieldKey, [&](const HBAbstractKey& entry) {
        DBData value;
        const Error read =
            value.Load(&mUser, record, entry, DBDataType(type), 0, mTable);
        if (read.code != 0) {
          ExcludeRecord();
          return false;
        }
        test(value.GetAsText().GetBuffer());
        return !done;
      });
    }
    // A record without a stored value has one empty repetition.
    if (seen == 0) test(TextBuffer());
    AfterRecord(rid);
    if (!DBRecordTesterGoOn(task, ++steps)) return Error(1);
  }
  return Error(0);
}

// ---- key tests ----

bool KeyMatchTester::PerValue(const TextBuffer& piece) {
  const bool complete = MakeIndexKey(mKey, piece);
  mMatch = mKey == mFinder.mLowKey;
  // A value that is not valid for a non-text field is found by a search
  // for invalid values.
  if (!mMatch && !complete && mField && mField->GetDataType() != DBField::kText)
    mMatch = mFinder.mLowKey == DBMetaTree::KInvalidEntry;
  return mMatch;
}

bool KeyRangeTester::PerValue(const TextBuffer& piece) {
  MakeIndexKey(mKey, piece);
  const int low = mKey.Compare(mFinder.mLowKey);
  if (low > 0) {
    const int high = mKey.Compare(mFinder.mHighKey);
    mMatch = high < 0 || (high == 0 && (mFinder.mFlags & DBFinder::kIncludeHigh));
  } else {
    mMatch = low == 0 && (mFinder.mFlags & DBFinder::kIncludeLow);
  }
  return mMatch;
}

// ---- the pattern ----

bool FindMatchTester::PerValue(const TextBuffer& piece) {
  mMatch = MatchPattern(piece);
  return mMatch;
}

bool FindMatchTester::MatchText(const DBFindOperand& operand, const TextBuffer& text,
                                unsigned& position) const {
  unsigned matched = 0;
  const bool ok =
      operand.mQuoted
          ? text.IsMatchFoldingAll(operand.mText, position, matched,
                                   Locale::Type(mInternational->GetCountryCode()))
          : text.IsMatchWithLocale(operand.mText, position, matched, mLocale, true);
  if (ok) position += matched;
  return ok;
}

bool FindMatchTester::FindText(const DBFindOperand& operand, const TextBuffer& text,
                               unsigned& position) const {
  const unsigned at =
      operand.mQuoted
          ? text.FindFoldingAll(operand.mText, position,
                                Locale::Type(mInternational->GetCountryCode()))
          : text.FindWithLocale(operand.mText, position, mLocale);
  if (at == TextBuffer::kNotFound) return false;
  position = at;
  return true;
}

bool FindMatchTester::IsBoundary(const TextBuffer& text, unsigned position) const {
  return position >= text.GetLength() || text.IsWordBreak(position, mLocale) ||
         text.IsWordBegin(position, mLocale);
}

bool FindMatchTester::MatchPattern(const TextBuffer& text) {
  const std::vector<DBRegexType>& items = mFinder.mItems;
  if (items.empty()) return false;
  mRowWidth = size_t(text.GetLength()) + 1;
  mFailed.assign((items.size() + 1) * mRowWidth, 0);
  return Match(text, 0, 0, 0);
}

bool FindMatchTester::Match(const TextBuffer& text, size_t item, size_t operand,
                            unsigned position) {
  const std::vector<DBRegexType>& items = mFinder.mItems;
  const unsigned n = text.GetLength();
  if (position > n) return false;
  if (item == items.size()) return position == n;
  uint8_t& failed = mFailed[item * mRowWidth + position];
  if (failed) return false;
  bool ok = false;
  switch (items[item]) {
    case kRegexLiteral: {
      if (operand >= mFinder.mOperands.size()) break;
      unsigned p = position;
      ok = MatchText(*mFinder.mOperands[operand], text, p) &&
           Match(text, item + 1, operand + 1, p);
      break;
    }
    case kRegexAnyChar:
      ok = position < n && Match(text, item + 1, operand, text.NextGrapheme(position));
      break;
    case kRegexDigit: {
      if (position >= n) break;
      const char16_t* unit = text.GetPointer(position, 1);
      unsigned cp = unit ? *unit : 0;
      if (cp >= 0xD800 && cp < 0xDC00 && position + 1 < n) {
        const char16_t* low = text.GetPointer(position + 1, 1);
        if (low && *low >= 0xDC00 && *low < 0xE000)
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      }
      const unsigned category = Unicode::GetCategory(cp);
      ok = (category == 4 || category == 5 || category == 6) &&
           Match(text, item + 1, operand, text.NextGrapheme(position));
      break;
    }
    case kRegexAnyText: {
      if (item + 1 == items.size()) {
        ok = true;  // the rest of the text is taken
        break;
      }
      // Try every place where the next item can start, nearest first.
      unsigned p = position;
      while (!ok && p <= n) {
        const DBRegexType next = items[item + 1];
        if (next == kRegexLiteral) {
          if (operand >= mFinder.mOperands.size() ||
              !FindText(*mFinder.mOperands[operand], text, p))
            break;
        } else if (next == kRegexWordBoundary) {
          while (p < n && !IsBoundary(text, p)) p = text.NextGrapheme(p);
        }
        ok = Match(text, item + 1, operand, p);
        if (p >= n) break;
        p = text.NextGrapheme(p);
      }
      break;
    }
    case kRegexOptionalChar:
      ok = Match(text, item + 1, operand, position) ||
           (position < n && Match(text, item + 1, operand, text.NextGrapheme(position)));
      break;
    case kRegexWordChar:
      if (position >= n || text.IsWordBreak(position, mLocale)) break;
      if (position == 0 || !text.IsWordBegin(position, mLocale) ||
          text.IsWordBreak(text.PreviousGrapheme(position), mLocale))
        ok = Match(text, item + 1, operand, text.NextGrapheme(position));
      break;
    case kRegexWordBoundary:
      ok = IsBoundary(text, position) && Match(text, item + 1, operand, position);
      break;
  }
  if (!ok) failed = 1;
  return ok;
}

// ---- duplicates ----

DuplicateTester::DuplicateTester(bool laterOnly, const DBFileUser& user, const DBFinder& finder,
                                 DBAbstractRidList& result)
    : RecordTester(user, finder, result), mLaterOnly(laterOnly), mSeen(&user) {}

DuplicateTester::~DuplicateTester() = default;

void DuplicateTester::Initialize() {
  mResult.Clear();
  mSeen.DeleteBelow();
}

bool DuplicateTester::PerValue(const TextBuffer& piece) {
  HBKey<255> key;
  MakeIndexKey(key, piece);
  if (key == DBMetaTree::KNullEntry) return false;
  HBKey<255> twice(HBSerialKey<9>(2));
  twice.Append(key);
  HBKey<255> once(HBSerialKey<9>(3));
  once.Append(key);
  if (mSeen.Get(twice) != HBPosition::kNoEntry) {
    mRecordDuplicate = true;
  } else {
    HBKey<255> other;
    if (mSeen.Get(once, other, 256) == HBPosition::kDataEntry) {
      mSeen.Delete(once);
      mSeen.Put(twice, nullptr, 0);
      if (!mLaterOnly) mResult.Add(other);
      mRecordDuplicate = true;
    } else {
      mRecordKeys.push_back(key);
    }
  }
  return false;
}

void DuplicateTester::AfterRecord(const HBAbstractKey& rid) {
  if (mRecordDuplicate) mResult.Add(rid);
  for (const HBKey<255>& key : mRecordKeys) {
    HBKey<255> once(HBSerialKey<9>(3));
    once.Append(key);
    HBKey<255> twice(HBSerialKey<9>(2));
    twice.Append(key);
    // A value met twice in this record counts once; one already known
    // from another record stays where it is.
    if (mSeen.Get(twice) == HBPosition::kNoEntry && mSeen.Get(once) == HBPosition::kNoEntry)
      mSeen.Put(once, rid);
  }
  mRecordKeys.clear();
}

// ---- empty fields ----

FindEmptyTester::FindEmptyTester(const DBFileUser& user, const DBFinder& finder,
                                 DBAbstractRidList& result)
    : mUser(user), mFinder(finder), mResult(result) {}

Error FindEmptyTester::ProcessRecords(const DBAbstractRidList& candidates, Task* task) {
  mResult.Clear();
  std::unique_ptr<DBField> field;
  HBSerialKey<5> table;
  if (!mFinder.ResolveField(mUser, field, table)) return Error(100);
  const uint8_t type = field->GetDataType();
  const International& intl =
      type == DBField::kText
          ? Locale::FixedInternationals(Locale::Type(field->GetIndexLanguage()))
          : (DBFileUser::GetLocale(&mUser).GetInternational()
                 ? *DBFileUser::GetLocale(&mUser).GetInternational()
                 : Locale::FixedInternationals(Locale::Type(field->GetIndexLanguage())));
  const HBAbstractKey& fieldKey = mFinder.mField.GetFieldKey();
  DBRidListIter ids(&candidates);
  ids.Invalidate();
  HBSerialKey<9> rid;
  int64_t steps = 0;
  while (ids.NextRid(rid)) {
    bool empty = true;
    HBPosition record;
    if (DBRecordTesterRecord(mUser, table, rid, record)) {
      DBRecordTesterRepetitions(record, fieldKey, [&](const HBAbstractKey& entry) {
        DBData value;
        if (value.Load(&mUser, record, entry, DBDataType(type), 0, table).code != 0) {
          empty = false;
          return false;
        }
        const TextBuffer& text = value.GetAsText().GetBuffer();
        if (mFinder.mScope == DBFinder::kFieldScope) {
          empty = text.GetLength() == 0;
        } else {
          TextIterator values(text, intl);
          empty = !values.HasNonEmptyValues();
        }
        return empty;
      });
    }
    if (empty) mResult.Add(rid);
    if (!DBRecordTesterGoOn(task, ++steps)) return Error(1);
  }
  return Error(0);
}

// ---- time patterns ----

bool TimeMatchTester::PerValue(const TextBuffer& piece) {
  mMatch = false;
  const DBTimeRegex* pattern = mFinder.GetTimePattern();
  if (!pattern || piece.GetLength() == 0 || !mField) return false;
  TextIterator iterator(piece, 0, piece.GetLength(), mInternational);
  DateTime value;
  const int32_t parsed = value.Set(iterator);
  if (parsed == DateTime::kParse_NotSet || parsed == DateTime::kParse_Invalid) return false;
  DBTimeRegex::DateComponent component{};
  mMatch = pattern->IsMatch(value, DBDataType(mField->GetDataType()), component) == 0;
  return mMatch;
}

}  // namespace Velmar
