// Finds, find rows and sub-rows: how requests combine.
#include "Velmar/DBEngine/Find/DBFind.h"

#include <algorithm>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"

namespace Velmar {

namespace {

// False when the user may see no record of the table at all.
bool DBFindMaySeeRecords(DBFileUser& user, const HBAbstractKey& table) {
  if (user.HasGlobalAccess()) return true;
  DBTableProxy* proxy = user.GetTableProxy(table);
  if (!proxy) return false;
  std::shared_ptr<DBAccess> access = proxy->GetTableAccess();
  return access && access->GetRowAccessLevel(DBAccess::kView) != DBAccess::kNotAllowed;
}

bool DBFindStopped(Task* task) { return task && !task->Continue(task->GetCurrentValue()); }

// A copy of `text` as the start text of an external note of `mode`.
void DBFindSetExternalNote(DBFinder& finder, int32_t mode, const TextBuffer& text) {
  finder.mExternal = std::make_unique<DBExternalFindInfo>();
  finder.mExternal->mMode = mode;
  finder.mExternal->SetRangeStart(new TextBuffer(text));
}

// `key` joined with FF FE when that stays within a finder's key limit,
// else `key` itself.
void DBFindPrefixEnd(HBAbstractKey& out, const HBAbstractKey& key) {
  HBKey<255> joined(key);
  if (joined.ConjoinData(kMaxSortWeightKey) && joined.GetLength() <= DBFinder::kMaxKeyBytes)
    out = joined;
  else
    out = key;
}

char16_t DBFindUnitAt(const TextBuffer& text, uint32_t position) {
  if (position >= text.GetLength()) return 0;
  return *(text.begin() + int32_t(position));
}

}  // namespace

// ---- sub-rows ----

DBFileUser& DBFindSubRow::GetFileUser() const { return mFind->GetFileUser(); }

Error DBFindSubRow::Find(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                         bool allRecords, Task* task, bool filterByAccess) const {
  DBFileUser& user = GetFileUser();
  if (!DBFindMaySeeRecords(user, mTable)) {
    result.Clear();
    return Error(0);
  }
  Error error;
  if (mFinders.empty()) {
    result.Copy(candidates);
  } else {
    error = mFinders.front()->Find(user, result, candidates, allRecords, task);
    if (mFinders.size() > 1 && error.code == 0 && !result.IsClear()) {
      DBTempRidList step(user);
      for (size_t i = 1; i < mFinders.size() && error.code == 0 && !result.IsClear(); ++i) {
        if (DBFindStopped(task)) break;
        error = mFinders[i]->Find(user, step, result, false, task);
        result.Copy(step);
      }
    }
    if (error.code == 0 && DBFindStopped(task)) error = Error(1);
  }
  // Filtered on every way out: a partial result must not show hidden
  // records.
  if (filterByAccess) result.FilterByAccess(user, mTable);
  return error;
}

void DBFindSubRow::Optimize(DBFileUser& user) {
  if (mFinders.size() < 2 || (mFinders.front()->mFlags & DBFinder::kUnstoredField)) return;
  std::vector<DBFinder*> index;
  std::vector<DBFinder*> scan;
  std::vector<DBFinder*> pattern;
  for (DBFinder* finder : mFinders) {
    if (finder->mKind == DBFinder::kPatternMatch) {
      pattern.push_back(finder);
      continue;
    }
    bool isScan = finder->mKind == DBFinder::kIndexScan ||
                  finder->mKind == DBFinder::kDuplicates ||
                  finder->mKind == DBFinder::kLaterDuplicates;
    if (!isScan) {
      std::unique_ptr<DBField> field;
      HBSerialKey<5> table;
      if (finder->ResolveField(user, field, table)) {
        const bool hasIndex = (field->GetOptions() & finder->IndexTypeNeeded()) != 0;
        isScan = !hasIndex && !field->IsIndexable();
      }
    }
    (isScan ? scan : index).push_back(finder);
  }
  mFinders.clear();
  mFinders.insert(mFinders.end(), index.begin(), index.end());
  mFinders.insert(mFinders.end(), scan.begin(), scan.end());
  mFinders.insert(mFinders.end(), pattern.begin(), pattern.end());
}

// ---- rows ----

DBFindRow::DBFindRow(DBFind* find, bool omit)
    : mFind(find), mOmit(omit), mFirst(find, find->GetTableKey()),
      mSecond(find, find->GetTableKey()) {}

bool DBFindRow::IsEmpty() const {
  if (!mFirst.IsEmpty() || !mSecond.IsEmpty()) return false;
  for (const DBFindSubRow& sub : mRelated)
    if (!sub.IsEmpty()) return false;
  return true;
}

void DBFindRow::Clear() {
  mFirst.Clear();
  mSecond.Clear();
  mRelated.clear();
}

void DBFindRow::Add(const DBFieldSpec& spec, DBFinder* finder) {
  DBFileUser& user = mFind->GetFileUser();
  DBTableProxy* proxy = user.GetTableProxy(spec.GetTableKey());
  if (proxy == nullptr) {
    OnlyAdd(finder);
    return;
  }
  DBField field(proxy->GetFieldCatalog(), spec.GetFieldKey());
  if (!field.Exists()) {
    OnlyAdd(finder);
    return;
  }
  const uint8_t type = field.GetDataType();
  const bool isText = type == DBField::kText;
  const bool isPattern = finder->mKind == DBFinder::kPatternMatch;
  const Locale fileLocale = DBFileUser::GetLocale(&user);
  const International& intl =
      isText ? Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()))
             : *fileLocale.GetInternational();
  const bool shadow = field.IsShadow();

  if (isText && isPattern && field.GetIndexLanguage() == Locale::kType_UnicodeRaw) {
    for (auto& operand : finder->mOperands) operand->mQuoted = false;
  }
  if (field.GetOptions() & DBField::kUnstored) finder->mFlags |= DBFinder::kUnstoredField;
  if (isPattern) {
    if (finder->mItems.empty()) {
      delete finder;
      return;
    }
    if (finder->mFlags & DBFinder::kRelaxed)
      for (auto& operand : finder->mOperands) operand->mText.RelaxText(intl);
    if (isText && finder->mScope != DBFinder::kFieldScope) ChooseScope(*finder, intl);
    if (finder->mFlags & DBFinder::kRelaxed) {
      for (DBRegexType& item : finder->mItems)
        if (item == kRegexAnyChar || item == kRegexWordChar) item = kRegexOptionalChar;
    }
  }

  if (isPattern && finder->mScope != DBFinder::kFieldScope) {
    const std::vector<DBRegexType>& items = finder->mItems;
    const bool oneLiteral = items.size() == 1 && items[0] == kRegexLiteral;
    const bool prefix = isText && items.size() == 2 && items[0] == kRegexLiteral &&
                        items[1] == kRegexAnyText;
    bool digitsOnly = items.size() >= 2 && items[0] == kRegexLiteral;
    for (size_t i = 1; digitsOnly && i < items.size(); ++i) digitsOnly = items[i] == kRegexDigit;
    if ((oneLiteral || prefix) && !finder->mOperands.front()->mQuoted) {
      const TextBuffer& literal = finder->mOperands.front()->mText;
      const bool valueKey = finder->mScope == DBFinder::kValueScope;
      TextIterator iterator(literal, intl);
      if (iterator.GetNextValue()) {
        iterator.GetNextWord();
        HBKey<255> low;
        DBMetaTree::MakeLevelOneIndexKey(low, iterator, field, valueKey);
        TextBuffer firstValue;
        iterator.GetValue(firstValue);
        if (low != DBMetaTree::KInvalidEntry && low != DBMetaTree::KNullEntry) {
          if (oneLiteral && (isText || !(finder->mFlags & DBFinder::kRelaxed))) {
            TextIterator again(literal, intl);
            again.GetNextValue();
            again.GetNextWord();
            HBKey<255> full;
            DBMetaTree::MakeIndexKey(full, again, field, valueKey);
            if (full.GetLength() <= DBFinder::kMaxKeyBytes) {
              finder->mKind = DBFinder::kKeyMatch;
              finder->mLowKey = full;
              if (shadow) DBFindSetExternalNote(*finder, DBExternalFindInfo::kEquals, firstValue);
            }
          } else if (prefix && low.GetLength() <= DBFinder::kMaxKeyBytes) {
            finder->mKind = DBFinder::kKeyRange;
            finder->mLowKey = low;
            DBFindPrefixEnd(finder->mHighKey, low);
            finder->mFlags |= DBFinder::kIncludeLow;
            if (shadow) {
              TextBuffer firstWord;
              iterator.GetWord(firstWord);
              if (finder->mScope == DBFinder::kWordScope)
                DBFindSetExternalNote(*finder, DBExternalFindInfo::kWordBegins, firstWord);
              else
                DBFindSetExternalNote(*finder, DBExternalFindInfo::kValueBegins, firstValue);
            }
          }
        } else if (low == DBMetaTree::KInvalidEntry &&
                   (isText || (type == DBField::kNumber && oneLiteral))) {
          // The text can be no value of the field: invalid entries match.
          auto* invalid = new DBFinder(spec, DBFinder::kKeyMatch);
          invalid->mLowKey = DBMetaTree::KInvalidEntry;
          invalid->mFlags = uint8_t(DBFinder::kPassWithoutIndex |
                                    (finder->mFlags & DBFinder::kUnstoredField));
          OnlyAdd(invalid);
        }
      }
    } else if (type == DBField::kNumber && digitsOnly) {
      // "12##": 1200 to 1299.
      const std::u16string literal = finder->mOperands.front()->mText.Chars();
      const size_t digits = items.size() - 1;
      HBKey<255> low;
      HBKey<255> high;
      DBMetaTree::MakeIndexKey(low, TextBuffer(unistring(literal + std::u16string(digits, u'0'))),
                               field);
      DBMetaTree::MakeIndexKey(high, TextBuffer(unistring(literal + std::u16string(digits, u'9'))),
                               field);
      if (low.GetLength() <= DBFinder::kMaxKeyBytes && high.GetLength() <= DBFinder::kMaxKeyBytes) {
        finder->mKind = DBFinder::kKeyRange;
        finder->mLowKey = low;
        finder->mHighKey = high;
        finder->mFlags |= DBFinder::kIncludeLow | DBFinder::kIncludeHigh;
      }
    }
  }
  OnlyAdd(finder);
}

void DBFindRow::ChooseScope(DBFinder& finder, const International& international) {
  if (finder.mOperands.empty()) return;
  std::u16string joined;
  for (const auto& operand : finder.mOperands) joined += operand->mText.Chars();
  const TextBuffer text{unistring(joined)};
  TextIterator iterator(text, international);
  DBFinder::FindScope scope = finder.mScope;
  const bool hasValue = iterator.GetNextValue();
  if (hasValue && scope == DBFinder::kWordScope) {
    const TextIterator::Range value = iterator.GetValueRange();
    const bool emptyValue = value.start == value.end;
    if (!iterator.GetNextWord()) {
      scope = emptyValue ? DBFinder::kFieldScope : DBFinder::kValueScope;
    } else if (IsContextSensitiveWordBreak(iterator)) {
      if (iterator.GetNextWord()) {
        const TextIterator::Range word = iterator.GetWordRange();
        const bool reachesEnd = word.end == value.end;
        scope = reachesEnd && !iterator.GetNextWord() ? DBFinder::kWordScope
                                                      : DBFinder::kValueScope;
      } else if (finder.mItems.empty() || finder.mItems.front() != kRegexLiteral) {
        scope = DBFinder::kWordScope;
      } else {
        scope = emptyValue ? DBFinder::kFieldScope : DBFinder::kValueScope;
      }
    } else {
      const TextIterator::Range word = iterator.GetWordRange();
      const bool spans = word.start == value.start && word.end == value.end;
      scope = spans && !iterator.GetNextWord() ? DBFinder::kWordScope : DBFinder::kValueScope;
    }
  }
  if (hasValue && iterator.GetNextValue()) scope = DBFinder::kFieldScope;
  if (scope == finder.mScope) return;
  if (finder.mScope == DBFinder::kWordScope) {
    finder.UpgradeFromWordScope();
  } else if (finder.mPlainText) {
    finder.AddStarToFront();
    finder.AddStarToEnd();
  }
  finder.mScope = scope;
}

bool DBFindRow::IsContextSensitiveWordBreak(const TextIterator& iterator) {
  const TextBuffer& text = iterator.GetTextBuffer();
  const International* intl = iterator.GetInternational();
  const uint32_t w = iterator.GetWordRange().start;
  auto wordClass = [&](uint32_t i) { return Unicode::GetWordBreakClass(DBFindUnitAt(text, i)); };
  auto numeric = [&](uint32_t i) {
    return intl != nullptr && intl->IsNumericWordBreakException(DBFindUnitAt(text, i));
  };
  auto alphabetic = [&](uint32_t i) {
    return intl != nullptr && intl->IsAlphabeticWordBreakException(DBFindUnitAt(text, i));
  };
  if (w > 0) {
    if (wordClass(w - 1) == Unicode::kWordBreak_Prolonged) return true;
    if (w > 1) return false;
    return wordClass(w) == Unicode::kWordBreak_Number ? numeric(w - 1) : alphabetic(w - 1);
  }
  if (wordClass(0) == Unicode::kWordBreak_Prolonged) return true;
  if (text.GetLength() < 2) return numeric(0) || alphabetic(0);
  return wordClass(1) == Unicode::kWordBreak_Number ? numeric(0) : alphabetic(0);
}

void DBFindRow::OnlyAdd(DBFinder* finder) {
  constexpr uint8_t kNeverNarrows = DBFinder::kUnstoredField | DBFinder::kPassWithoutIndex;
  if ((finder->mFlags & kNeverNarrows) == kNeverNarrows) {
    delete finder;
    return;
  }
  mLastFinder = finder;
  mFind->Save(finder);
  DBFileUser& user = mFind->GetFileUser();
  DBTableProxy* own = user.GetTableProxy(mFind->GetTableKey());
  DBTableProxy* its = user.GetTableProxy(finder->mField.GetTableKey());
  const bool ownTable = finder->mField.GetTableKey() == mFind->GetTableKey() ||
                        (own && its && own == its);
  if (ownTable) {
    std::unique_ptr<DBField> field;
    HBSerialKey<5> table;
    if (finder->ResolveField(user, field, table)) {
      const uint32_t options = field->GetOptions();
      if ((options & 0x00040000) && (options & (0x00010000 | 0x00020000)))
        finder->mFlags |= DBFinder::kSecondPass;
    }
    (finder->mFlags & DBFinder::kSecondPass ? mSecond : mFirst).Add(finder);
    return;
  }
  const bool second = (finder->mFlags & DBFinder::kSecondPass) != 0;
  for (DBFindSubRow& sub : mRelated) {
    if (sub.GetTableKey() != finder->mField.GetTableKey()) continue;
    const bool subSecond =
        !sub.IsEmpty() && (sub.GetFinders().front()->mFlags & DBFinder::kSecondPass);
    if (subSecond == second) {
      sub.Add(finder);
      return;
    }
  }
  mRelated.emplace_back(mFind, finder->mField.GetTableKey());
  mRelated.back().Add(finder);
}

Error DBFindRow::RunOwnTable(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                             bool allRecords, Task* task) const {
  DBFileUser& user = mFind->GetFileUser();
  const HBSerialKey<5> table(mFind->GetTableKey());
  if (!DBFindMaySeeRecords(user, table)) {
    result.Clear();
    return Error(0);
  }
  Error error = mFirst.Find(result, candidates, allRecords, task, false);
  if (error.code == 0 && !mSecond.IsEmpty()) {
    DBTempRidList second(user);
    error = mSecond.Find(second, result, false, task, false);
    result.Copy(second);
  }
  if (error.code == 0 && DBFindStopped(task)) error = Error(1);
  if (error.code == 0 && mOmit) {
    DBTempRidList matched(user);
    matched.Copy(result);
    result.Copy(candidates);
    result.PruneRids(matched);
  }
  // Whatever way the row ended, the records it hands on are the ones the
  // user may see.
  result.FilterByAccess(user, table);
  return error;
}

Error DBFindRow::LocalOnlyFind(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                               bool allRecords, Task* task) const {
  return RunOwnTable(result, candidates, allRecords, task);
}

Error DBFindRow::Find(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                      bool allRecords, Task* task) const {
  for (const DBFindSubRow& sub : mRelated) {
    if (!sub.IsEmpty()) {
      // Related tables are reached through the row solver.
      result.Clear();
      return Error(103);
    }
  }
  return RunOwnTable(result, candidates, allRecords, task);
}

void DBFindRow::Optimize() {
  DBFileUser& user = mFind->GetFileUser();
  mFirst.Optimize(user);
  mSecond.Optimize(user);
  for (DBFindSubRow& sub : mRelated) sub.Optimize(user);
}

// ---- finds ----

DBFind::DBFind(DBFileUser& user, const HBAbstractKey& table) : mUser(user), mTable(table) {}

DBFind::~DBFind() { Clear(); }

void DBFind::Add(DBFindRow* row) { mRows.emplace_back(row); }

void DBFind::Save(DBFinder* finder) { mFinders.emplace_back(finder); }

void DBFind::Clear() {
  mRows.clear();
  mFinders.clear();
}

void DBFind::Optimize() {
  for (auto& row : mRows) row->Optimize();
}

Error DBFind::Find(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                   bool allRecords, Task* task) const {
  if (mRows.empty()) return Error(400);
  if (task) task->Begin();
  const DBFindRow& first = *mRows.front();
  Error error = mLocalOnly ? first.LocalOnlyFind(result, candidates, allRecords, task)
                           : first.Find(result, candidates, allRecords, task);
  DBTempRidList step(mUser);
  for (size_t i = 1; i < mRows.size() && error.code == 0; ++i) {
    const DBFindRow& row = *mRows[i];
    if (row.IsOmit()) {
      DBTempRidList current(mUser);
      current.Copy(result);
      error = mLocalOnly ? row.LocalOnlyFind(step, current, false, task)
                         : row.Find(step, current, false, task);
      result.Copy(step);
    } else {
      error = mLocalOnly ? row.LocalOnlyFind(step, candidates, allRecords, task)
                         : row.Find(step, candidates, allRecords, task);
      result.OrRids(step);
    }
  }
  if (task) task->End();
  if (error.code == 0 && !mLocalOnly && result.IsClear()) return Error(401);
  return error;
}

Error DBFind::Find(DBAbstractRidList& result, Task* task) const {
  DBTableProxy* proxy = mUser.GetTableProxy(mTable);
  if (!proxy) return Error(100);
  return Find(result, *proxy->GetMasterRecList(), true, task);
}

Error DBFind::Find(DBAbstractRidList& result) const {
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  return Find(result, &task);
}

Error DBFind::Constrain(const DBAbstractRidList& found, DBAbstractRidList& out) const {
  if (mRows.empty()) return Error(400);
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  DBTempRidList narrowed(mUser);
  const Error error = Find(narrowed, found, false, &task);
  if (error.code == 401) {
    out.Clear();
  } else if (error.code == 0) {
    out.Copy(narrowed);
  }
  return error;
}

Error DBFind::Extend(const DBAbstractRidList& found, DBAbstractRidList& out) const {
  if (mRows.empty()) return Error(400);
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  DBTempRidList more(mUser);
  const Error error = Find(more, &task);
  if (error.code == 401) {
    out.Copy(found);
    return error;
  }
  if (error.code != 0) return error;
  out.OrRids(more, found);
  return out.IsClear() ? Error(401) : Error(0);
}

}  // namespace Velmar
