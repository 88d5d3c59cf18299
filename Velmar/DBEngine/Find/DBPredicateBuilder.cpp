// Building finders from request text.
//
// Process gets one operation with its operand.  Operations without an
// operand make one finder each.  An operand is consumed in passes: the
// first pass with the given operation, every further one as plain text
// (a pass ends at a space outside quotes, which in practice only a number
// with space-grouped thousands or an exact match keeps inside an operand).
// Comparisons make key ranges over the field's index keys; text makes a
// pattern finder whose items GetRegExpr collects.
#include "Velmar/DBEngine/Find/DBPredicateBuilder.h"

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"

#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Find/DBFind.h"
#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBRequestSet.h"
#include "Velmar/DBEngine/Records/DBRowDataIterator.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBLog.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/DBTimeParser.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

// The unit at `position`, 0 past the end.
char16_t DBPredicateBuilderAt(const TextBuffer& text, uint32_t position) {
  if (position >= text.GetLength()) return 0;
  return *(text.begin() + int32_t(position));
}

char16_t DBPredicateBuilderASCII(const TextBuffer& text, uint32_t position) {
  return Unicode::ConvertToASCII(DBPredicateBuilderAt(text, position));
}

bool DBPredicateBuilderIsSpace(char16_t raw) { return raw == u' ' || raw == 0x3000; }

// Sets a finder key; a key over the finder's limit leaves it unchanged.
void DBPredicateBuilderSetKey(HBAbstractKey& out, const HBAbstractKey& key) {
  if (key.GetLength() <= DBFinder::kMaxKeyBytes) out = key;
}

TextBuffer* DBPredicateBuilderCopy(const TextBuffer& text) { return new TextBuffer(text); }

}  // namespace

DBPredicateBuilder::DBPredicateBuilder(DBData& value, const DBField& field,
                                       const DBFieldSpec& spec)
    : DBFindParser(*value.operator->(), value.GetLocale(), DBDataType(field.GetDataType())),
      mField(field), mSpec(spec), mShadow(field.IsShadow()) {}

DBPredicateBuilder::~DBPredicateBuilder() = default;

void DBPredicateBuilder::AddFinder(DBFinder* finder) const { mRow->Add(mSpec, finder); }

void DBPredicateBuilder::MakeOperandKey(HBAbstractKey& key, const TextBuffer& operand) const {
  HBKey<255> made;
  DBMetaTree::MakeIndexKey(made, operand, mField);
  DBPredicateBuilderSetKey(key, made);
}

DBExternalFindInfo* DBPredicateBuilder::RangeNote(DBFinder& finder) const {
  if (!finder.mExternal) {
    finder.mExternal = std::make_unique<DBExternalFindInfo>();
    finder.mExternal->mMode = DBExternalFindInfo::kRange;
  }
  return finder.mExternal.get();
}

// ---- operand text ----

uint32_t DBPredicateBuilder::GetNextText(Text& out, uint32_t& position, uint32_t end) const {
  const TextBuffer& text = mText.GetBuffer();
  SkipWhiteSpaces(text, position);
  std::u16string collected;
  bool content = false;
  bool quoted = false;
  uint32_t i = position;
  while (i < end) {
    const char16_t raw = DBPredicateBuilderAt(text, i);
    const char16_t c = Unicode::ConvertToASCII(raw);
    if (c == u'\\') {
      // Kept with the character it protects, for the pattern builder.
      collected.push_back(raw);
      if (i + 1 < end) collected.push_back(DBPredicateBuilderAt(text, i + 1));
      i += 2;
      content = true;
      continue;
    }
    if (c == u'"') {
      if (i + 1 < end && DBPredicateBuilderASCII(text, i + 1) == u'"') {
        collected.push_back(u'\\');
        collected.push_back(DBPredicateBuilderAt(text, i + 1));
        i += 2;
      } else {
        quoted = !quoted;
        collected.push_back(raw);
        ++i;
      }
      content = true;
      continue;
    }
    if (!quoted) {
      if (c == u'!' || c == u'<' || c == u'=' || c == u'>' || raw == 0x2264 || raw == 0x2265)
        break;
      uint32_t rangeLength = 0;
      if (IsRangeOperation(i, rangeLength)) break;
      if (c == u'~' && i + 1 < end && DBPredicateBuilderASCII(text, i + 1) == u'=') break;
      if (c == u'?' && mDataType != kDBDataType_Text) break;
      if (c == u'\r' && content && mDataType == kDBDataType_Text) break;
      if (DBPredicateBuilderIsSpace(raw) && content && !IsNumberSpace(text, i, end)) break;
    }
    collected.push_back(raw);
    if (quoted || c != u'~') content = true;
    ++i;
  }
  out.Set(collected.data(), uint32_t(collected.size()));
  return i < end ? i : end;
}

bool DBPredicateBuilder::GetOperand(DBFindOperand& operand, const TextBuffer& text,
                                    uint32_t& position, uint32_t end) const {
  SkipWhiteSpaces(text, position);
  bool quoted = false;
  if (position < end && DBPredicateBuilderASCII(text, position) == u'"') {
    quoted = true;
    ++position;
  }
  std::u16string collected;
  while (position < end) {
    const char16_t raw = DBPredicateBuilderAt(text, position);
    const char16_t c = Unicode::ConvertToASCII(raw);
    if (quoted) {
      if (c == u'"') {
        operand.mQuoted = true;
        ++position;
        break;
      }
    } else if (c == u' ' || c == u'\r') {
      if (!IsNumberSpace(text, position, end)) {
        SkipWhiteSpaces(text, position);
        break;
      }
    }
    collected.push_back(raw);
    ++position;
  }
  operand.mText.Set(collected.data(), uint32_t(collected.size()));
  if (mDataType == kDBDataType_Number &&
      DBData::ValidateAsNumber(operand.mText, mLocale, false).code == 502)
    return false;
  return true;
}

// ---- patterns ----

void DBPredicateBuilder::AddRegexData(DBFinder& finder, const TextBuffer& text,
                                      bool quoted) const {
  if (text.IsEmpty()) return;
  finder.AddLiteral(text, quoted);
}

uint32_t DBPredicateBuilder::ScanForRegExDelimiter(TextBuffer& out, const TextBuffer& text,
                                                   uint32_t start, uint32_t end,
                                                   bool exact) const {
  std::u16string collected;
  uint32_t i = start;
  while (i < end) {
    const char16_t raw = DBPredicateBuilderAt(text, i);
    const char16_t c = Unicode::ConvertToASCII(raw);
    if (c == u'"' || c == u'#' || c == u'*' || c == u'@') break;
    if (raw == u' ' && !exact && !IsNumberSpace(text, i, end)) break;
    if (raw == u'\r' && !exact) break;
    if (c == u'\\') {
      if (i + 1 < end) {
        collected.push_back(DBPredicateBuilderAt(text, i + 1));
        i += 2;
      } else {
        collected.push_back(raw);
        ++i;
      }
      continue;
    }
    collected.push_back(raw);
    ++i;
  }
  out.Set(collected.data(), uint32_t(collected.size()));
  return i;
}

uint32_t DBPredicateBuilder::DoDefaultProcessing(DBFinder& finder, const TextBuffer& text,
                                                 uint32_t& position, uint32_t end,
                                                 bool exact) const {
  const uint32_t stop = ScanForRegExDelimiter(mScratch, text, position, end, exact);
  AddRegexData(finder, mScratch, false);
  position = stop;
  return stop;
}

bool DBPredicateBuilder::IsRomanOnlyText(const TextBuffer& text) {
  const uint32_t length = text.GetLength();
  for (uint32_t i = 0; i < length; ++i) {
    const char16_t c = DBPredicateBuilderAt(text, i);
    if (c >= 0x1100 && !(c >= 0xFF01 && c <= 0xFF5E)) return false;
  }
  return true;
}

void DBPredicateBuilder::GetRegExpr(DBFinder& finder, const TextBuffer& text, uint32_t& position,
                                    uint32_t end, Opcode op) const {
  const bool exact = op == kOpExact;
  bool quoted = false;
  std::u16string collected;
  while (position < end) {
    const uint32_t start = position;
    const char16_t raw = DBPredicateBuilderAt(text, position);
    const char16_t c = Unicode::ConvertToASCII(raw);
    if (quoted) {
      if (c == u'\\' && position + 1 < end) {
        collected.push_back(DBPredicateBuilderAt(text, position + 1));
        position += 2;
      } else if (c == u'"') {
        ++position;
        quoted = false;
        AddRegexData(finder, TextBuffer(unistring(collected)), true);
        collected.clear();
        continue;
      } else {
        collected.push_back(raw);
        ++position;
      }
      continue;
    }
    if (c == u'"') {
      quoted = true;
      ++position;
      continue;
    }
    if (c == u'#') {
      finder.mItems.push_back(kRegexDigit);
      ++position;
    } else if (c == u'*') {
      finder.AddStarToEnd();
      ++position;
    } else if (raw == u'@') {
      if (!finder.mItems.empty() && finder.mItems.back() == kRegexAnyText)
        finder.mItems.insert(finder.mItems.end() - 1, kRegexAnyChar);
      else
        finder.mItems.push_back(kRegexAnyChar);
      ++position;
    } else if ((raw == u' ' || raw == u'\r') &&
               finder.mScope != DBFinder::kFieldScope && !IsNumberSpace(text, position, end)) {
      // The word ends here; the caller starts a new finder after it.
      ++position;
      SkipWhiteSpaces(text, position);
      break;
    }
    DoDefaultProcessing(finder, text, position, end, exact);
    if (position == start) {
      // A character no branch takes (a space kept in field scope that
      // the scan stops at): it is literal.
      const char16_t units[1] = {DBPredicateBuilderAt(text, position)};
      TextBuffer one;
      one.Set(units, 1);
      AddRegexData(finder, one, false);
      ++position;
    }
  }
  // A quoted part that was not closed is still a quoted literal.
  if (quoted && !collected.empty()) AddRegexData(finder, TextBuffer(unistring(collected)), true);

  if (op != kOpText || mDataType != kDBDataType_Text || finder.mItems.empty()) return;
  for (DBRegexType item : finder.mItems)
    if (item != kRegexLiteral) return;
  // A plain word: a prefix in most languages; in Japanese and Chinese,
  // where words are not separated, any substring.
  finder.mPlainText = true;
  const uint32_t language = mField.GetIndexLanguage();
  if (language == Locale::kType_Japanese || language == Locale::kType_Chinese ||
      language == Locale::kType_ChineseStroke) {
    const TextBuffer& first = finder.mOperands.front()->mText;
    if (!IsRomanOnlyText(first)) {
      const Unicode::WordBreakClass wordClass = Unicode::GetWordBreakClass(DBPredicateBuilderAt(first, 0));
      if (wordClass < Unicode::kWordBreak_Ideograph || wordClass > Unicode::kWordBreak_Prolonged)
        finder.AddToFront(kRegexWordBoundary);
      finder.AddStarToFront();
    }
  }
  finder.AddStarToEnd();
}

// ---- finders ----

Error DBPredicateBuilder::Process(const Text& operand, uint32_t, Opcode op, bool relaxed,
                                  uint32_t&, uint32_t&) const {
  if (mDataType == kDBDataType_Binary) return Error(508);
  switch (op) {
    case kOpRangeOpenBegin:
      AddFinder(new DBFinder(mSpec, DBMetaTree::KNullEntry, DBMetaTree::KInvalidEntry));
      return Error(0);
    case kOpDuplicates:
      AddFinder(new DBFinder(mSpec, DBFinder::kDuplicates));
      return Error(0);
    case kOpEmpty:
    case kOpExactEmpty: {
      auto* finder = new DBFinder(mSpec, DBFinder::kKeyMatch);
      finder->mLowKey = DBMetaTree::KNullEntry;
      if (op == kOpExactEmpty) finder->mScope = DBFinder::kFieldScope;
      AddFinder(finder);
      return Error(0);
    }
    case kOpInvalid: {
      auto* finder = new DBFinder(mSpec, DBFinder::kKeyMatch);
      finder->mLowKey = DBMetaTree::KInvalidEntry;
      AddFinder(finder);
      return Error(0);
    }
    default:
      break;
  }

  const TextBuffer& text = operand.GetBuffer();
  const uint32_t end = text.GetLength();
  const bool isText = mDataType == kDBDataType_Text;
  uint32_t position = 0;
  Opcode pass = op;
  while (position < end) {
    const uint32_t before = position;
    switch (pass) {
      case kOpEqual:
      case kOpExact:
      case kOpText: {
        auto finder = std::make_unique<DBFinder>(mSpec, DBFinder::kPatternMatch);
        if (relaxed) finder->mFlags |= DBFinder::kRelaxed;
        if (isText) finder->mScope = pass == kOpExact ? DBFinder::kFieldScope : DBFinder::kWordScope;
        GetRegExpr(*finder, text, position, end, pass);
        if (finder->mItems.empty()) break;  // only white space or an empty quote
        if (finder->mItems.size() == 1 && finder->mItems.front() == kRegexAnyText) {
          // "*": every non-empty value.
          finder->mKind = DBFinder::kKeyMismatch;
          finder->mItems.clear();
          finder->mLowKey = DBMetaTree::KNullEntry;
          if (finder->mScope == DBFinder::kWordScope) finder->mScope = DBFinder::kValueScope;
        }
        AddFinder(finder.release());
        break;
      }
      case kOpLess:
      case kOpLessOrEqual:
      case kOpGreater:
      case kOpGreaterOrEqual:
      case kOpRangeBegin: {
        DBFindOperand value;
        if (!GetOperand(value, text, position, end)) {
          if (pass == kOpRangeBegin)
            AddFinder(new DBFinder(mSpec, DBMetaTree::KNullEntry, DBMetaTree::KInvalidEntry));
          break;
        }
        auto* finder = new DBFinder(mSpec, DBMetaTree::KNullEntry, DBMetaTree::KInvalidEntry);
        finder->mScope = isText ? DBFinder::kWordScope : DBFinder::kValueScope;
        const bool upper = pass == kOpLess || pass == kOpLessOrEqual;
        if (upper) {
          MakeOperandKey(finder->mHighKey, value.mText);
          if (pass == kOpLessOrEqual) finder->mFlags |= DBFinder::kIncludeHigh;
          if (mShadow) RangeNote(*finder)->SetRangeEnd(DBPredicateBuilderCopy(value.mText));
        } else {
          MakeOperandKey(finder->mLowKey, value.mText);
          if (pass != kOpGreater) finder->mFlags |= DBFinder::kIncludeLow;
          if (mShadow) RangeNote(*finder)->SetRangeStart(DBPredicateBuilderCopy(value.mText));
        }
        AddFinder(finder);
        SkipWhiteSpaces(text, position);
        break;
      }
      case kOpRangeEnd: {
        DBFindOperand value;
        DBFinder* last = mRow->GetLastFinder();
        if (!GetOperand(value, text, position, end) || last == nullptr) break;
        bool prefix = false;
        const uint32_t length = value.mText.GetLength();
        if (isText && length >= 2 &&
            Unicode::ConvertToASCII(DBPredicateBuilderAt(value.mText, length - 1)) == u'*') {
          TextBuffer cut;
          cut.Set(value.mText, 0, length - 1);
          value.mText = cut;
          prefix = true;
        }
        HBKey<255> high;
        DBMetaTree::MakeIndexKey(high, value.mText, mField);
        if (prefix) {
          // The full key of "c" carries the lower collation levels after
          // its letters, so "cherry" sorts above "c" + FF FE.  The first
          // level alone is the prefix of every text that begins with "c".
          HBKey<255> joined;
          DBMetaTree::MakeLevelOneIndexKey(joined, value.mText, mField);
          if (joined.ConjoinData(kMaxSortWeightKey) && joined.GetLength() <= DBFinder::kMaxKeyBytes)
            high = joined;
        }
        DBPredicateBuilderSetKey(last->mHighKey, high);
        last->mFlags |= DBFinder::kIncludeHigh;
        if (mShadow) RangeNote(*last)->SetRangeEnd(DBPredicateBuilderCopy(value.mText));
        break;
      }
      case kOpRangeOpenEnd:
      default:
        break;
    }
    pass = kOpText;
    if (position <= before) break;
  }
  if (op == kOpRangeOpenEnd) {
    if (DBFinder* last = mRow->GetLastFinder()) last->mFlags &= uint8_t(~DBFinder::kIncludeHigh);
  }
  return Error(mRow->IsEmpty() ? 401 : 0);
}

Error DBPredicateBuilder::BuildFinders(DBFindRow& row) const {
  mRow = &row;
  Error error;
  if (mDataType == kDBDataType_Date || mDataType == kDBDataType_Time ||
      mDataType == kDBDataType_TimeStamp) {
    TextBuffer cleaned(mText.GetBuffer());
    if (cleaned.NumberDateTimeCleaner(true, 0, cleaned.GetLength())) mText.Set(cleaned);
    DBTimeParser parser(mLocale, false);
    error = parser.Parse(mText.GetBuffer(), mDataType, false);
    if (error.code == 0) parser.AddFinders(mSpec, row);
  } else {
    error = ParsePredicate();
  }
  mRow = nullptr;
  return error;
}

Error DBPredicateBuilder::ParseRequestSet(DBFind& find,
                                          const std::shared_ptr<DBRequestSet>& requests) {
  if (!requests) return Error(400);
  DBFileUser& user = find.GetFileUser();
  DBRequestCursor cursor(requests, KBegin);
  DBTempDataPtr value;
  Error error;
  for (bool on = cursor.Reset(); on && error.code == 0; on = cursor.GetNext()) {
    auto row = std::make_unique<DBFindRow>(&find, cursor.GetOmitState());
    DBRowDataIterator values;
    error = values.Reset(cursor, false);
    DBFieldSpec spec(KUnknown, KUnknown, 1);
    while (error.code == 0 && values.GetNext(spec)) {
      if (spec.GetFieldKey() == KBegin) continue;  // the omit marker
      DBTableProxy* proxy = user.GetTableProxy(spec.GetTableKey());
      DBFileUser* fieldUser = proxy ? proxy->GetFileUser() : nullptr;
      if (fieldUser == nullptr || !fieldUser->IsConnected()) {
        if (HBLogOn(61))
          HBLog(61,
                "DBPredicateBuilder::ParseRequestSet - file is not open and not connected to the "
                "host - kFileMissing");
        error = Error(100);
        error.Set(DBFileError(100, UniversalPath()));
        break;
      }
      DBField field(proxy->GetFieldCatalog(), spec.GetFieldKey());
      if (!field.Exists()) {
        error = Error(508);
        break;
      }
      if (field.GetAccessLevel() == kDBAccessNone) continue;
      error = cursor.GetData(*value, spec, &field, 0, 0xFFFF);
      if (error.code != 0) break;
      if (value->IsEmpty()) continue;
      DBPredicateBuilder builder(*value, field, spec);
      error = builder.BuildFinders(*row);
    }
    if (!row->IsEmpty()) find.Add(row.release());
  }
  if (error.code == 0 && find.GetRows().empty()) error = Error(400);
  return error;
}

}  // namespace Velmar
