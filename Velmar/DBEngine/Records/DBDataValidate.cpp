// Checks of entered values against a data type, the guess of a type for a
// bare text, the search of a value in a value-list text, index order, and
// texts kept in the catalog locale.
//
// Every check first cleans the text (full-width and ideographic digits and
// punctuation become ASCII), parses it in the value's locale and answers
// 0, 500 (date), 501 (time) or 502 (number).  A few passing cases rewrite
// the text into the locale's standard form: a date that carried a time, a
// time that carried a date (with the drop-other-part flag), and a date or
// timestamp that parsed only with a correction.
#include "Velmar/DBEngine/Records/DBData.h"

#include <algorithm>

#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace {

constexpr int16_t kDBDataNotADate = 500;
constexpr int16_t kDBDataNotATime = 501;
constexpr int16_t kDBDataNotANumber = 502;

const Locale& DBDataValidateUsable(const Locale& locale) {
  static const Locale* system = new Locale(Locale::kType_System);
  return locale.GetInternational() ? locale : *system;
}

unistring DBDataValidateChars(const Text& text) {
  unistring out;
  (void)text.GetBuffer().Get(out, 0, text.GetLength());
  return out;
}

// Cleans the whole text; editors showing it hear of a change.
void DBDataValidateClean(Text& text, bool numberMode) {
  if (text.GetLength() == 0) return;
  text.Set_Begin();
  (void)text.GetBuffer().NumberDateTimeCleaner(numberMode, 0, text.GetLength());
  text.Set_End();
}

void DBDataValidateRewrite(Text& text, const DateTime& value, const Locale& locale) {
  unistring out;
  value.GetText(out, DBDataValidateUsable(locale));
  (void)text.Set(out.data(), uint32_t(out.size()));
}

FixPt::ParsingResults DBDataValidateParseNumber(const TextBuffer& text, const Locale& locale,
                                                FixPt& number) {
  unistring chars;
  (void)text.Get(chars, 0, text.GetLength());
  const Locale& l = DBDataValidateUsable(locale);
  return number.Set(chars.data(), chars.size(), l->GetDecimalPoint(),
                    l->GetThousandsSeparator());
}

int DBDataValidateKeyOrder(const HBAbstractKey& a, const HBAbstractKey& b) {
  const int c = a.Compare(b);
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

// The index sort key of the first value of `buffer`; the null key when it
// has none.
void DBDataValidateFirstValueKey(HBKey<255>& key, const TextBuffer& buffer, DBDataType type,
                                 const International& international) {
  key.Clear();
  TextIterator it(buffer, international);
  if (!it.GetNextValue()) return;
  (void)DBMetaTree::MakeSortIndexKey(key, it, uint8_t(type), international,
                                     DBMetaTree::kValueKey, false, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Index order
// ---------------------------------------------------------------------------

int DBData::IndexCompare(const DBData& a, const Text& text, DBDataType type,
                         const International& international) {
  HBKey<255> left;
  HBKey<255> right;
  DBDataValidateFirstValueKey(left, a.GetAsText().GetBuffer(), type, international);
  DBDataValidateFirstValueKey(right, text.GetBuffer(), type, international);
  return DBDataValidateKeyOrder(left, right);
}

bool DBData::IndexEqual(const DBData& a, const DBData& b, DBDataType type) {
  if (type != kDBDataType_Text) return Equal(a, b, type);
  const Locale& locale = DBDataValidateUsable(a.GetLocale());
  return IndexCompare(a, b.GetAsText(), kDBDataType_Text, *locale.GetInternational()) == 0;
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

Error DBData::ValidateNumber(const FixPt& number, bool strict) {
  const FixPt::ParsingResults state = number.GetStatus();
  if (state == FixPt::kParseClean || (state == FixPt::kParseWithExtra && !strict)) {
    return Error(0);
  }
  return Error(kDBDataNotANumber);
}

Error DBData::ValidateAsNumber(const TextBuffer& text, const Locale& locale, bool strict) {
  FixPt number(16);
  (void)DBDataValidateParseNumber(text, locale, number);
  return ValidateNumber(number, strict);
}

Error DBData::ValidateDate(Text& text, DateTime& value, const Locale& locale, bool strict,
                           bool dropTime) {
  DBDataValidateClean(text, false);
  const bool hasDate = value.hasDate != 0;
  const bool hasTime = value.timeStyle != DateTime::kTimeStyle_None;
  if (value.parseResult == DateTime::kParse_Valid) {
    if (!hasTime) return Error(0);
    if (dropTime && hasDate) {
      value.timeStyle = DateTime::kTimeStyle_None;
      DBDataValidateRewrite(text, value, locale);
      return Error(0);
    }
    return Error(kDBDataNotADate);
  }
  if (value.parseResult == DateTime::kParse_Adjusted) {
    if (strict || !hasDate) return Error(kDBDataNotADate);
    if (dropTime || !hasTime) {
      value.timeStyle = DateTime::kTimeStyle_None;
      DBDataValidateRewrite(text, value, locale);
      return Error(0);
    }
    return Error(kDBDataNotADate);
  }
  return text.GetLength() == 0 ? Error(0) : Error(kDBDataNotADate);
}

Error DBData::ValidateTime(Text& text, DateTime& value, const Locale& locale, bool strict,
                           bool dropDate) {
  DBDataValidateClean(text, false);
  const bool parsed = value.parseResult == DateTime::kParse_Valid ||
                      value.parseResult == DateTime::kParse_Adjusted;
  if (!parsed) return text.GetLength() == 0 ? Error(0) : Error(kDBDataNotATime);
  if (value.hasDate != 0) {
    if (dropDate && value.timeStyle != DateTime::kTimeStyle_None) {
      value.hasDate = 0;
      DBDataValidateRewrite(text, value, locale);
      return Error(0);
    }
    return Error(kDBDataNotATime);
  }
  if (!strict) return Error(0);
  return value.timeStyle > DateTime::kTimeStyle_HourWithMarker ? Error(0)
                                                                : Error(kDBDataNotATime);
}

Error DBData::ValidateTimeStamp(Text& text, DateTime& value, const Locale& locale, bool strict) {
  DBDataValidateClean(text, false);
  if (value.parseResult == DateTime::kParse_NotSet && text.GetLength() == 0) return Error(0);
  if (value.hasDate == 0) return Error(kDBDataNotADate);
  if (value.timeStyle < DateTime::kTimeStyle_ClockTime ||
      value.parseResult == DateTime::kParse_Invalid) {
    return Error(kDBDataNotATime);
  }
  if (value.parseResult == DateTime::kParse_Valid) return Error(0);
  if (strict) return Error(kDBDataNotADate);
  DBDataValidateRewrite(text, value, locale);
  return Error(0);
}

Error DBData::Validate(Text& text, const Locale& locale, DBDataType type, bool strict,
                       bool dropOtherPart) {
  switch (type) {
    case kDBDataType_Number: {
      DBDataValidateClean(text, true);
      return ValidateAsNumber(text.GetBuffer(), locale, strict);
    }
    case kDBDataType_Date:
    case kDBDataType_Time:
    case kDBDataType_TimeStamp: {
      DBDataValidateClean(text, false);
      DateTime value;
      (void)value.Set(DBDataValidateChars(text), DBDataValidateUsable(locale));
      if (type == kDBDataType_Date) return ValidateDate(text, value, locale, strict, dropOtherPart);
      if (type == kDBDataType_Time) return ValidateTime(text, value, locale, strict, dropOtherPart);
      return ValidateTimeStamp(text, value, locale, strict);
    }
    default: return Error(0);
  }
}

Error DBData::Validate(DBDataType type, bool strict, bool dropOtherPart) {
  auto becomeTextCurrent = [this] {
    (void)GetAsText();
    mCurrentKind = kDBDataType_Text;
    mNativeValid = mDataType == kDBDataType_Text;
  };
  const bool numberKind = type == kDBDataType_Number || type == kDBDataType_Boolean;
  if (mCurrentKind == type || (numberKind && (mCurrentKind == kDBDataType_Number ||
                                              mCurrentKind == kDBDataType_Boolean))) {
    switch (type) {
      case kDBDataType_Number:
      case kDBDataType_Boolean:
        if (mTextValid) {
          becomeTextCurrent();
          DBDataValidateClean(EnsureText(), true);
        }
        return ValidateNumber(mNumber, strict);
      case kDBDataType_Date:
        becomeTextCurrent();
        return ValidateDate(EnsureText(), mDate, mLocale, strict, dropOtherPart);
      case kDBDataType_Time:
        becomeTextCurrent();
        return ValidateTime(EnsureText(), mTime, mLocale, strict, dropOtherPart);
      case kDBDataType_TimeStamp:
        becomeTextCurrent();
        return ValidateTimeStamp(EnsureText(), mTimeStamp, mLocale, strict);
      default: return Error(0);
    }
  }
  becomeTextCurrent();
  return Validate(EnsureText(), mLocale, type, strict, dropOtherPart);
}

DBDataType DBData::GuessDataType(Text& text, const Locale& locale, bool strict,
                                 bool dropOtherPart) {
  if (text.GetLength() == 0) return kDBDataType_Text;
  const unistring saved = DBDataValidateChars(text);
  for (DBDataType type : {kDBDataType_Number, kDBDataType_Date, kDBDataType_Time,
                          kDBDataType_TimeStamp}) {
    if (Validate(text, locale, type, strict, dropOtherPart).code == 0) return type;
  }
  text.ResetAllStyleBuffers();
  (void)text.Set(saved.data(), uint32_t(saved.size()));
  return kDBDataType_Text;
}

// ---------------------------------------------------------------------------
// Value lists
// ---------------------------------------------------------------------------

int32_t DBData::FindValueInList(const DBData& value, int32_t& index, bool remove,
                                bool indexCompare) {
  DBTempDataPtr scratch;
  scratch->SetTextState(mLocaleFileUser, mDataType);
  const Locale remembered = scratch->GetLocale();
  const bool sameLocale = remembered == value.GetLocale();

  index = 0;
  (void)GetAsText();
  mCurrentKind = kDBDataType_Text;
  mNativeValid = mDataType == kDBDataType_Text;
  Text& list = EnsureText();
  const Locale system(Locale::kType_System);
  TextIterator it(list, system);
  while (it.GetNextValue()) {
    const TextIterator::Range range = it.GetValueRange();
    const uint32_t start = range.start;
    const uint32_t end = std::min(range.end, list.GetLength());
    if (end <= start) {
      ++index;
      continue;
    }
    Text line(list, start, end - start);
    (void)scratch->SetAsText(line, remembered, mDataType);
    scratch->Translate(nullptr, mDataType, value.GetLocale(), false);
    bool match;
    if (indexCompare) {
      const Locale& l = DBDataValidateUsable(scratch->GetLocale());
      match = IndexCompare(*scratch, value.GetAsText(), kDBDataType_Text,
                           *l.GetInternational()) == 0;
    } else {
      match = Equal(*scratch, value, kDBDataType_Text);
    }
    if (match) {
      if (remove) {
        const uint32_t count = std::min(end + 1, list.GetLength()) - start;
        (void)list.Delete(start, count);
      }
      return int32_t(start);
    }
    if (!sameLocale) scratch->SetLocale(remembered);
    ++index;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Texts kept in the catalog locale
// ---------------------------------------------------------------------------

void DBData::WriteTranslatedTextData(HBPosition& position, const HBAbstractKey& key,
                                     const unistring& text, const Locale& locale, bool strict,
                                     bool dropOtherPart) {
  Text work(text);
  const DBDataType type = GuessDataType(work, locale, strict, dropOtherPart);
  unistring stored = DBDataValidateChars(work);
  TranslateToLocale(stored, locale, Locale(Locale::kType_Catalog), type);
  position.Put(key, stored);
}

void DBData::ReadTranslatedTextData(HBPosition& position, const HBAbstractKey& key,
                                    unistring& out, const Locale& locale, bool strict,
                                    bool dropOtherPart) {
  unistring stored;
  if (position.Get(key, stored) == HBPosition::kNoEntry) return;
  const Locale catalog(Locale::kType_Catalog);
  Text work(stored);
  const DBDataType type = GuessDataType(work, catalog, strict, dropOtherPart);
  stored = DBDataValidateChars(work);
  TranslateToLocale(stored, catalog, locale, type);
  out = stored;
}

}  // namespace Velmar
