// The in-memory model of Velmar::DBData: construction, setting, the lazy
// conversions between the text form and the native slots, comparisons,
// encoders and the scratch pool.  The stored form (Save, Load, Translate)
// lives in DBDataStore.cpp.
#include "Velmar/DBEngine/Records/DBData.h"

#include <string>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/Support/Core/LockFreeStack.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FileSwapIStream.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBUnicodeIStream.h"

namespace Velmar {
namespace {

constexpr int32_t kDBDataSecondsPerDay = 86400;

unistring DBDataTextToUnistring(const Text& text) {
  unistring out;
  (void)text.GetBuffer().Get(out, 0, text.GetLength());
  return out;
}

Locale DBDataLocaleOf(const DBFileUser* fileUser) {
  if (fileUser) return DBFileUser::GetLocale(fileUser);
  return Locale(Locale::kType_System);
}

char16_t DBDataDecimalPoint(const Locale& locale) {
  const International* intl = locale.GetInternational();
  return intl ? intl->GetDecimalPoint() : u'.';
}

char16_t DBDataThousandsSeparator(const Locale& locale) {
  const International* intl = locale.GetInternational();
  return intl ? intl->GetThousandsSeparator() : u',';
}

// A locale that can be handed to the text and date-time code (an empty
// locale has no conventions).
const Locale& DBDataUsableLocale(const Locale& locale) {
  static const Locale* system = new Locale(Locale::kType_System);
  return locale.GetInternational() ? locale : *system;
}

bool DBDataIsNumberKind(DBDataType kind) {
  return kind == kDBDataType_Number || kind == kDBDataType_Boolean;
}

// Makes the value's date-time hold "nothing parsed".
void DBDataEmptyDateTime(DateTime& dt) { dt = DateTime(); }

}  // namespace

// Deletes what it still holds at exit.
LockFreeStack<DBData> DBData::sTempBufferCache(true);

// ---------------------------------------------------------------------------
// Construction and assignment
// ---------------------------------------------------------------------------

DBData::DBData() : mLocale(Locale::kType_System) { mNumber.SetEmpty(true); }

DBData::DBData(const DBFileUser* fileUser, Text* text, DBDataType type)
    : mDataType(type),
      mOwnsText(text == nullptr),
      mText(text),
      mFontFileUser(fileUser),
      mLocaleFileUser(fileUser),
      mLocale(DBDataLocaleOf(fileUser)) {
  mNumber.SetEmpty(true);
  if (text) {
    mTextValid = true;
    mCurrentKind = kDBDataType_Text;
    mNativeValid = type == kDBDataType_Text;
  }
}

DBData::DBData(const DBFileUser& fileUser, Text* text, DBDataType type)
    : DBData(&fileUser, text, type) {}

DBData::DBData(const DBData& other)
    : mCurrentKind(other.mCurrentKind),
      mDataType(other.mDataType),
      mIsRequest(other.mIsRequest),
      mTextValid(other.mTextValid),
      mNativeValid(other.mNativeValid),
      mOwnsText(true),
      mText(other.mText ? new Text(*other.mText) : nullptr),
      mNumber(other.mNumber),
      mDate(other.mDate),
      mTime(other.mTime),
      mTimeStamp(other.mTimeStamp),
      mContainer(other.mContainer ? new DBBinaryData(*other.mContainer) : nullptr),
      mFontFileUser(other.mFontFileUser),
      mLocaleFileUser(other.mLocaleFileUser),
      mLocale(other.mLocale) {}

DBData& DBData::operator=(const DBData& other) {
  if (this == &other) return *this;
  Clear(kDBDataType_Invalid);
  mTextValid = other.mTextValid;
  if (other.mTextValid && other.mText) (void)EnsureText().Set(*other.mText);
  CopyDataBuffer(other, other.mCurrentKind);
  if (other.mNativeValid && other.mDataType != other.mCurrentKind) {
    CopyDataBuffer(other, other.mDataType);
  }
  mFontFileUser = other.mFontFileUser;
  mLocaleFileUser = other.mLocaleFileUser;
  mLocale = other.mLocale;
  mCurrentKind = other.mCurrentKind;
  mDataType = other.mDataType;
  mIsRequest = other.mIsRequest;
  mNativeValid = other.mNativeValid;
  return *this;
}

DBData::~DBData() {
  delete mTextWriter;
  mTextReader = nullptr;
  delete mContainer;
  if (mOwnsText) delete mText;
}

void DBData::CopyDataBuffer(const DBData& source, DBDataType kind) {
  switch (kind) {
    case kDBDataType_Date: mDate = source.mDate; break;
    case kDBDataType_Time: mTime = source.mTime; break;
    case kDBDataType_TimeStamp: mTimeStamp = source.mTimeStamp; break;
    case kDBDataType_Binary:
      if (source.mContainer) {
        if (mContainer) *mContainer = *source.mContainer;
        else mContainer = new DBBinaryData(*source.mContainer);
      } else if (mContainer) {
        mContainer->RemoveAll();
      }
      break;
    case kDBDataType_Number:
    case kDBDataType_Boolean: mNumber = source.mNumber; break;
    default: break;
  }
}

Text& DBData::EnsureText() const {
  if (!mText) {
    mText = new Text();
    // A value that wrapped nothing owns what it makes.
    const_cast<DBData*>(this)->mOwnsText = true;
  }
  return *mText;
}

// ---------------------------------------------------------------------------
// Setting
// ---------------------------------------------------------------------------

void DBData::ResetContainerIfStreams() {
  if (mContainer && mContainer->GetCount() > 0) mContainer->RemoveAll();
}

void DBData::Clear(DBDataType type) {
  mCurrentKind = kDBDataType_Invalid;
  if (type != kDBDataType_Invalid) mDataType = type;
  if (mText) {
    (void)mText->Reset();
    mTextValid = true;
    mNativeValid = mDataType == kDBDataType_Text;
  } else {
    mTextValid = false;
    mNativeValid = false;
  }
  ResetContainerIfStreams();
}

void DBData::SetTextState(const Locale& locale, DBDataType type) {
  mLocale = locale;
  mFontFileUser = nullptr;
  mLocaleFileUser = nullptr;
  mTextValid = true;
  mCurrentKind = kDBDataType_Text;
  mDataType = type;
  mNativeValid = type == kDBDataType_Text;
  ResetContainerIfStreams();
}

void DBData::SetTextState(const DBFileUser* fileUser, DBDataType type) {
  SetTextState(fileUser ? DBFileUser::GetLocale(fileUser) : Locale(mLocale), type);
  mFontFileUser = fileUser;
  mLocaleFileUser = fileUser;
}

Error DBData::SetAsText(const Text& text, const DBFileUser* fileUser, DBDataType type) {
  if (&text != mText) {
    Error e = EnsureText().Set(text);
    if (e.code) return e;
  }
  SetTextState(fileUser, type);
  return Error(0);
}

Error DBData::SetAsText(const Text& text, const Locale& locale, DBDataType type) {
  if (&text != mText) {
    Error e = EnsureText().Set(text);
    if (e.code) return e;
  }
  SetTextState(locale, type);
  return Error(0);
}

Error DBData::SetAsText(const unistring& text, const Locale& locale, DBDataType type) {
  return SetAsText(text.data(), uint32_t(text.size()), locale, type);
}

Error DBData::SetAsText(const char16_t* chars, uint32_t count, const Locale& locale,
                        DBDataType type) {
  Error e = EnsureText().Set(chars, count);
  if (e.code) return e;
  SetTextState(locale, type);
  return Error(0);
}

Error DBData::SetAsText(const char* bytes, uint32_t count, Unicode::Encoding encoding,
                        const Locale& locale, DBDataType type) {
  unistring converted;
  if (count > 0 && !converted.ConvertFromNonUnichars(bytes, count, encoding)) return Error(2);
  Text& text = EnsureText();
  text.ResetAllStyleBuffers();
  Error e = text.Set(converted.data(), uint32_t(converted.size()));
  if (e.code) return Error(2);
  SetTextState(locale, type);
  return Error(0);
}

void DBData::SetTextPtr(Text* text, bool owns, const DBFileUser* fileUser, DBDataType type) {
  if (mOwnsText && mText != text) delete mText;
  mText = text;
  mOwnsText = owns;
  SetTextState(fileUser, type);
}

void DBData::SetAsNumber(const FixPt& number, DBDataType type) {
  Clear(type);
  mNumber = number;
  mCurrentKind = kDBDataType_Number;
  mNativeValid = type == kDBDataType_Number;
  mTextValid = false;
}

void DBData::SetDateTime(const DateTime& value, DBDataType kind, DBDataType type) {
  Clear(type);
  if (kind == kDBDataType_Time) mTime = value;
  else if (kind == kDBDataType_Date) mDate = value;
  else mTimeStamp = value;
  mCurrentKind = kind;
  mNativeValid = kind == type;
  mTextValid = false;
}

DBBinaryData* DBData::GetBinaryData(bool makeContainer) {
  if (mDataType == kDBDataType_Binary && mNativeValid) mCurrentKind = kDBDataType_Binary;
  if (mCurrentKind != kDBDataType_Binary) {
    if (mContainer) mContainer->RemoveAll();
    else mContainer = new DBBinaryData();
    mCurrentKind = kDBDataType_Binary;
  }
  if (!mContainer) mContainer = new DBBinaryData();
  if (makeContainer) {
    mDataType = kDBDataType_Binary;
    mNativeValid = true;
    mTextValid = false;
  }
  return mContainer;
}

const DBBinaryData* DBData::GetBinaryData() const {
  return const_cast<DBData*>(this)->GetBinaryData(false);
}

void DBData::SetFileUser(const DBFileUser* fileUser) {
  if (!fileUser) return;
  mFontFileUser = fileUser;
  mLocaleFileUser = fileUser;
  mLocale = DBFileUser::GetLocale(fileUser);
}

void DBData::SetLocale(const Locale& locale) {
  mLocale = locale;
  mFontFileUser = nullptr;
  mLocaleFileUser = nullptr;
}

void DBData::ResetLocaleToSystemSettings() { SetLocale(Locale(Locale::kType_System)); }

void DBData::ConvertTimeStyle(DateTime::TimeStyle style) {
  GetAsTime();
  mTime.timeStyle = style;
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

void DBData::ConvertToNative() const {
  if (mNativeValid) {
    mCurrentKind = mDataType;
    return;
  }
  switch (mDataType) {
    case kDBDataType_Text: ConvertToText(); break;
    case kDBDataType_Number:
    case kDBDataType_Boolean: ConvertToNumber(); break;
    case kDBDataType_Date: ConvertToDate(); break;
    case kDBDataType_Time: ConvertToTime(); break;
    case kDBDataType_TimeStamp: ConvertToTimeStamp(); break;
    case kDBDataType_Binary: (void)GetBinaryData(); break;
    default: break;
  }
  mNativeValid = true;
  mCurrentKind = mDataType;
}

void DBData::ConvertToText() const {
  const Locale& locale = DBDataUsableLocale(mLocale);
  Text& text = EnsureText();
  unistring out;
  switch (mCurrentKind) {
    case kDBDataType_Text: break;
    case kDBDataType_Number:
    case kDBDataType_Boolean:
      mNumber.GetText(out, DBDataDecimalPoint(locale));
      (void)text.Set(out.data(), uint32_t(out.size()));
      break;
    case kDBDataType_Date:
    case kDBDataType_Time:
    case kDBDataType_TimeStamp:
      GetAsDateType(mCurrentKind).GetText(out, locale);
      (void)text.Set(out.data(), uint32_t(out.size()));
      break;
    case kDBDataType_Binary:
      // A container with neither a library key nor a stream keeps the
      // previous text (a file reference typed as text).
      if (mContainer && (mContainer->GetLibraryKey() != KUnknown || mContainer->GetCount() > 0)) {
        out = mContainer->ConvertToText();
        (void)text.Set(out.data(), uint32_t(out.size()));
      }
      break;
    default:
      (void)text.Reset();
      mCurrentKind = kDBDataType_Text;
      break;
  }
  mTextValid = true;
}

void DBData::ConvertToNumber() const {
  switch (mCurrentKind) {
    case kDBDataType_Text: {
      const unistring s = DBDataTextToUnistring(EnsureText());
      const Locale& locale = DBDataUsableLocale(mLocale);
      (void)mNumber.Set(s.data(), s.size(), DBDataDecimalPoint(locale),
                        DBDataThousandsSeparator(locale));
      break;
    }
    case kDBDataType_Number:
    case kDBDataType_Boolean: break;
    case kDBDataType_Date:
      if (mDate.isEmpty) {
        mNumber = 0;
        mNumber.SetEmpty(true);
      } else {
        mNumber = static_cast<long long>(mDate.GetDaysSinceEpoch());
        mNumber.SetEmpty(false);
      }
      break;
    case kDBDataType_Time:
      if (mTime.isEmpty) {
        mNumber = 0;
        mNumber.SetEmpty(true);
      } else {
        mNumber = mTime.GetSecsSinceMidnight();
        mNumber.SetEmpty(false);
      }
      break;
    case kDBDataType_TimeStamp:
      if (mTimeStamp.isEmpty) {
        mNumber = 0;
        mNumber.SetEmpty(true);
      } else if (!mTimeStamp.IsValidTimeStamp()) {
        mNumber = 0;
        mNumber.SetInvalid();
      } else {
        mNumber = mTimeStamp.GetSecondsSinceEpoch();
        mNumber.SetEmpty(false);
      }
      break;
    case kDBDataType_Binary:
      mNumber = 0;
      mNumber.SetEmpty(!(mContainer && mContainer->GetCount() > 0));
      break;
    default:
      mNumber = 0;
      mNumber.SetEmpty(true);
      break;
  }
  mCurrentKind = kDBDataType_Number;
}

void DBData::ConvertToDate() const {
  const Locale& locale = DBDataUsableLocale(mLocale);
  switch (mCurrentKind) {
    case kDBDataType_Text:
      mDate = DateTime();
      (void)mDate.Set(DBDataTextToUnistring(EnsureText()), locale);
      break;
    case kDBDataType_Number:
    case kDBDataType_Boolean: {
      mDate = DateTime();
      mDate.SetDaysSinceEpoch(mNumber.AsLongLong());
      mDate.isEmpty = mNumber.IsEmpty();
      if (mNumber.GetStatus() > FixPt::kParseWithExtra) mDate.parseResult = DateTime::kParse_Invalid;
      break;
    }
    case kDBDataType_Time: {
      mDate = DateTime();
      const FixPt seconds = mTime.GetSecondsSinceEpoch();
      mDate.SetDaysSinceEpoch(seconds.AsLongLong() / kDBDataSecondsPerDay);
      mDate.isEmpty = mTime.isEmpty;
      break;
    }
    case kDBDataType_TimeStamp: mDate = mTimeStamp; break;
    case kDBDataType_Date: break;
    default: DBDataEmptyDateTime(mDate); break;
  }
  const bool empty = mDate.isEmpty;
  mDate.SetTime(0, 0, 0, 0, false);
  mDate.isEmpty = empty;
  mDate.timeStyle = DateTime::kTimeStyle_None;
  mCurrentKind = kDBDataType_Date;
}

void DBData::ConvertToTime() const {
  const Locale& locale = DBDataUsableLocale(mLocale);
  switch (mCurrentKind) {
    case kDBDataType_Text:
      mTime = DateTime();
      (void)mTime.Set(DBDataTextToUnistring(EnsureText()), locale);
      break;
    case kDBDataType_Number:
    case kDBDataType_Boolean:
      mTime = DateTime();
      mTime.SetSecsSinceMidnight(mNumber);
      mTime.isEmpty = mNumber.IsEmpty();
      if (mNumber.GetStatus() > FixPt::kParseWithExtra) mTime.parseResult = DateTime::kParse_Invalid;
      break;
    case kDBDataType_Date:
      mTime = DateTime();
      mTime.SetSecsSinceMidnight(mDate.GetSecondsSinceEpoch());
      mTime.isEmpty = mDate.isEmpty;
      break;
    case kDBDataType_TimeStamp: mTime = mTimeStamp; break;
    case kDBDataType_Time: break;
    default: DBDataEmptyDateTime(mTime); break;
  }
  mTime.year = 0;
  mTime.month = 0;
  mTime.day = 0;
  mTime.hasDate = 0;
  mCurrentKind = kDBDataType_Time;
}

void DBData::ConvertToTimeStamp() const {
  const Locale& locale = DBDataUsableLocale(mLocale);
  switch (mCurrentKind) {
    case kDBDataType_Text: {
      mTimeStamp = DateTime();
      const int32_t result = mTimeStamp.Set(DBDataTextToUnistring(EnsureText()), locale);
      if (result != DateTime::kParse_NotSet && result != DateTime::kParse_Invalid) {
        if (mTimeStamp.hasDate == 0) {
          mTimeStamp.SetDate(1, 1, 1, false);
          mTimeStamp.hasDate = 1;
          mTimeStamp.isEmpty = false;
          mTimeStamp.parseResult = DateTime::kParse_Valid;
        }
        mTimeStamp.timeStyle = DateTime::kTimeStyle_ClockTime;
      }
      break;
    }
    case kDBDataType_Number:
    case kDBDataType_Boolean:
      mTimeStamp = DateTime();
      mTimeStamp.SetSecondsSinceEpoch(mNumber);
      mTimeStamp.isEmpty = mNumber.IsEmpty();
      if (mNumber.GetStatus() > FixPt::kParseWithExtra) {
        mTimeStamp.parseResult = DateTime::kParse_Invalid;
      }
      break;
    case kDBDataType_Date:
      mTimeStamp = mDate;
      mTimeStamp.timeStyle = DateTime::kTimeStyle_ClockTime;
      break;
    case kDBDataType_Time:
      if (mTime.IsNegative()) {
        mTimeStamp = mTime;
        mTimeStamp.Invalidate();
        break;
      }
      mTimeStamp = mTime;
      if (mTimeStamp.hasDate == 0) {
        const bool empty = mTime.isEmpty;
        mTimeStamp.SetDate(1, 1, 1, false);
        mTimeStamp.hasDate = 1;
        mTimeStamp.parseResult = DateTime::kParse_Valid;
        mTimeStamp.isEmpty = empty;
        (void)mTimeStamp.NormalizeAsDate();
      }
      break;
    case kDBDataType_TimeStamp: break;
    default: DBDataEmptyDateTime(mTimeStamp); break;
  }
  mCurrentKind = kDBDataType_TimeStamp;
}

const Text& DBData::GetAsText() const {
  if (!mTextValid) {
    ConvertToNative();
    ConvertToText();
  }
  return EnsureText();
}

const FixPt& DBData::GetAsNumber() const {
  if (DBDataIsNumberKind(mCurrentKind)) return mNumber;
  ConvertToNative();
  ConvertToNumber();
  return mNumber;
}

const DateTime& DBData::GetAsDate() const {
  if (mCurrentKind == kDBDataType_Date) return mDate;
  ConvertToNative();
  ConvertToDate();
  return mDate;
}

const DateTime& DBData::GetAsTime() const {
  if (mCurrentKind == kDBDataType_Time) return mTime;
  ConvertToNative();
  ConvertToTime();
  return mTime;
}

const DateTime& DBData::GetAsTimeStamp() const {
  if (mCurrentKind == kDBDataType_TimeStamp) return mTimeStamp;
  ConvertToNative();
  ConvertToTimeStamp();
  return mTimeStamp;
}

const DateTime& DBData::GetAsDateType(DBDataType type) const {
  if (type == kDBDataType_Date) return mCurrentKind == type ? mDate : GetAsDate();
  if (type == kDBDataType_Time) return mCurrentKind == type ? mTime : GetAsTime();
  return mCurrentKind == kDBDataType_TimeStamp ? mTimeStamp : GetAsTimeStamp();
}

Text* DBData::operator->() {
  GetAsText();
  mCurrentKind = kDBDataType_Text;
  mNativeValid = mDataType == kDBDataType_Text;
  return &EnsureText();
}

Text& DBData::GetTextObj() { return EnsureText(); }

bool DBData::GetAsBoolean() const {
  if (IsEmpty()) return false;
  if (mDataType == kDBDataType_Binary) return true;
  return !GetAsNumber().IsZero();
}

Error DBData::FullyLoadFromStream() {
  if (!mTextValid || !mText) return Error(0);
  return mText->GetBuffer().LoadFromStream();
}

void DBData::ConvertData(DBDataType type) {
  if (mNativeValid && type == mDataType) return;
  const DBDataType old = mDataType;
  switch (type) {
    case kDBDataType_Text: GetAsText(); break;
    case kDBDataType_Number:
    case kDBDataType_Boolean:
      GetAsNumber();
      if (old != kDBDataType_Text) mTextValid = false;
      break;
    case kDBDataType_Date:
      GetAsDate();
      mTextValid = false;
      break;
    case kDBDataType_Time:
      GetAsTime();
      mTextValid = false;
      break;
    case kDBDataType_TimeStamp:
      GetAsTimeStamp();
      mTextValid = false;
      break;
    case kDBDataType_Binary:
      GetAsText();
      GetBinaryData(true);
      mTextValid = true;
      break;
    default: break;
  }
  mDataType = type;
  mNativeValid = true;
}

bool DBData::IsEmpty() const {
  if (mTextValid && mText) {
    if (mText->GetLength() > 0) return false;
    if (mCurrentKind != kDBDataType_Binary) return true;
    return !mContainer || mContainer->GetCount() == 0;
  }
  switch (mCurrentKind) {
    case kDBDataType_Text: return !mText || mText->GetLength() == 0;
    case kDBDataType_Number:
    case kDBDataType_Boolean: return mNumber.IsEmpty();
    case kDBDataType_Date: return mDate.isEmpty;
    case kDBDataType_Time: return mTime.isEmpty;
    case kDBDataType_TimeStamp: return mTimeStamp.isEmpty;
    default: break;
  }
  if (mDataType == kDBDataType_Invalid) return true;
  if (mDataType == kDBDataType_Binary) return !mContainer || mContainer->GetCount() == 0;
  return GetAsText().GetLength() == 0;
}

bool DBData::IsValid() const {
  ConvertToNative();
  switch (mDataType) {
    case kDBDataType_Invalid: return false;
    case kDBDataType_Number: return mNumber.GetStatus() != FixPt::kParseNoDigits;
    case kDBDataType_Date: return mDate.IsValidDate();
    case kDBDataType_Time: return mTime.IsValidTime();
    case kDBDataType_TimeStamp: return mTimeStamp.IsValidTimeStamp();
    default: return true;
  }
}

bool DBData::IsExportable() {
  if (IsEmpty()) return false;
  DBBinaryData* container = GetBinaryData(false);
  if (container->GetCount() == 0) return true;
  return container->IsExportable();
}

uint64_t DBData::GetMemoryFootprint() const {
  uint64_t total = sizeof(DBData);
  if (mText) {
    total += sizeof(Text) + uint64_t(mText->GetLength()) * 2;
    total += uint64_t(mText->CountCharacterStyleRuns()) * 8 +
             uint64_t(mText->CountCharacterStyles()) * sizeof(CharacterStyle);
    total += uint64_t(mText->CountParagraphStyleRuns()) * 8 +
             uint64_t(mText->CountParagraphStyles()) * sizeof(ParagraphStyle);
    total += uint64_t(mText->GetSpellingStyles().RunCount()) * 8;
  }
  if (mTextReader.Get()) total += sizeof(HBUnicodeIStream);
  if (mContainer) total += mContainer->GetMemoryFootprint();
  if (mTextWriter) total += sizeof(HBCharOStream);
  return total;
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

namespace {

bool DBDataTextMatch(const DBData& a, const DBData& b) {
  const Text& ta = a.GetAsText();
  const Text& tb = b.GetAsText();
  if (ta.GetLength() == 0 || tb.GetLength() == 0) return ta.GetLength() == tb.GetLength();
  unsigned matched = 0;
  const bool match = ta.GetBuffer().IsMatchWithLocale(tb.GetBuffer(), 0, matched,
                                                      DBDataUsableLocale(a.GetLocale()), true);
  return match && matched == ta.GetLength();
}

int DBDataSign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

template <typename T>
int DBDataOrder(const T& a, const T& b) {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

bool DBDataSameCRC(const DBData& a, const DBData& b) {
  return a.GetBinaryData()->GetCRC() == b.GetBinaryData()->GetCRC();
}

int DBDataExactTextOrder(const DBData& a, const DBData& b) {
  const TextBuffer& ta = a.GetAsText().GetBuffer();
  const TextBuffer& tb = b.GetAsText().GetBuffer();
  if (ta == tb) return 0;
  return ta < tb ? -1 : 1;
}

int DBDataSortTextOrder(const DBData& a, const DBData& b) {
  const Locale& locale = DBDataUsableLocale(a.GetLocale());
  return DBDataSign(a.GetAsText().GetBuffer().SortCompare(b.GetAsText().GetBuffer(),
                                                          *locale.GetInternational(), 1));
}

}  // namespace

bool DBData::Equal(const DBData& a, const DBData& b, DBDataType type) {
  switch (type) {
    case kDBDataType_Text: return DBDataTextMatch(a, b);
    case kDBDataType_Number: return a.GetAsNumber() == b.GetAsNumber();
    case kDBDataType_Date: return a.GetAsDate() == b.GetAsDate();
    case kDBDataType_Time: return a.GetAsTime() == b.GetAsTime();
    case kDBDataType_TimeStamp: return a.GetAsTimeStamp() == b.GetAsTimeStamp();
    case kDBDataType_Binary: return DBDataTextMatch(a, b) && DBDataSameCRC(a, b);
    default: return true;
  }
}

int DBData::Compare(const DBData& a, const DBData& b, DBDataType type) {
  switch (type) {
    case kDBDataType_Text: return DBDataSortTextOrder(a, b);
    case kDBDataType_Number: return DBDataOrder(a.GetAsNumber(), b.GetAsNumber());
    case kDBDataType_Date:
      return DBDataOrder(a.GetAsDate().GetDaysSinceEpoch(), b.GetAsDate().GetDaysSinceEpoch());
    case kDBDataType_Time:
      return DBDataOrder(a.GetAsTime().GetSecsSinceMidnight(),
                         b.GetAsTime().GetSecsSinceMidnight());
    case kDBDataType_TimeStamp:
      return DBDataOrder(a.GetAsTimeStamp().GetSecondsSinceEpoch(),
                         b.GetAsTimeStamp().GetSecondsSinceEpoch());
    case kDBDataType_Binary: {
      const int order = DBDataSortTextOrder(a, b);
      if (order != 0) return order;
      return DBBinaryData::Compare(*a.GetBinaryData(), *b.GetBinaryData());
    }
    default: return 0;
  }
}

bool DBData::ExactEqual(const DBData& a, const DBData& b, DBDataType type) {
  switch (type) {
    case kDBDataType_Text: return DBDataExactTextOrder(a, b) == 0;
    case kDBDataType_Binary: return DBDataExactTextOrder(a, b) == 0 && DBDataSameCRC(a, b);
    default: return Equal(a, b, type);
  }
}

int DBData::ExactCompare(const DBData& a, const DBData& b, DBDataType type) {
  switch (type) {
    case kDBDataType_Text: return DBDataExactTextOrder(a, b);
    case kDBDataType_Number: return Compare(a, b, type);
    case kDBDataType_Date: {
      const DateTime& da = a.GetAsDate();
      const DateTime& db = b.GetAsDate();
      if (da == db) return 0;
      return da.GetDaysSinceEpoch() < db.GetDaysSinceEpoch() ? -1 : 1;
    }
    case kDBDataType_Time: {
      const DateTime& ta = a.GetAsTime();
      const DateTime& tb = b.GetAsTime();
      if (ta == tb) return 0;
      return ta.GetSecsSinceMidnight() < tb.GetSecsSinceMidnight() ? -1 : 1;
    }
    case kDBDataType_TimeStamp: {
      const DateTime& ta = a.GetAsTimeStamp();
      const DateTime& tb = b.GetAsTimeStamp();
      if (ta == tb) return 0;
      return ta.GetSecondsSinceEpoch() < tb.GetSecondsSinceEpoch() ? -1 : 1;
    }
    case kDBDataType_Binary: {
      const int order = DBDataExactTextOrder(a, b);
      if (order != 0) return order;
      return DBBinaryData::Compare(*a.GetBinaryData(), *b.GetBinaryData());
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------

namespace {

// Window of a buffer over a temporary file that holds a compressed stream.
constexpr uint32_t kDBDataEncoderFileWindow = 1048576;

// Feeds the master stream of `container` to `encoder`.  A compressed
// stream is written out to a temporary file first and read back from there
// a window at a time, so the whole stream is never held in memory.
Error DBDataEncodeContainer(const DBBinaryData& container, const DBData::Encoder& encoder, DBData& result) {
  const QuadChar master = container.GetMasterType();
  if (master == QuadChar::kType_ZLIB) {
    Directory* temp = Directory::GetTemporaryDirectory();
    if (!temp) return Error(2);
    UniversalPath path = temp->MakeUniversalPath(unistring());
    path.MakeTempName();
    Error e = container.WriteStreamToFile(master, path, nullptr);
    if (e.code == 0) {
      auto* stream = new FileSwapIStreamPersistent(path, kDBDataEncoderFileWindow);
      RefCountedObjPtr<SwapIStream> holder(stream);
      if (!stream->GoodFile()) {
        e = Error(2);
      } else {
        ByteBuffer bytes(holder, kDBDataEncoderFileWindow);
        e = encoder.Encode(bytes, result);
      }
    }
    (void)File(path, File::Fork(0)).Delete();
    return e;
  }
  const int32_t index = container.GetIndex(master);
  if (index < 0) return Error(0);
  ByteBuffer* bytes = nullptr;
  Error e = container.GetData(index, bytes);
  if (e.code) return e;
  if (!bytes) return Error(0);
  return encoder.Encode(*bytes, result);
}

}  // namespace

Error DBData::RunEncoder(const DBFileUser* fileUser, const DBData& source, const Encoder& encoder) {
  if (source.GetDataType() == kDBDataType_Binary) {
    const DBBinaryData* container = source.GetBinaryData();
    if (container && container->GetCount() > 0 && container->IsExportable())
      return DBDataEncodeContainer(*container, encoder, *this);
  }
  if (source.IsEmpty()) return Error(0);
  unistring text = DBDataTextToUnistring(source.GetAsText());
  // A container given as a reference to a file encodes that file's bytes.
  // Whether the file may be read is the file user's filter's decision
  // (DBBinaryData::ResolveFileReference), not this function's.
  const DBFileUser* resolver = source.GetLocaleFileUser() ? source.GetLocaleFileUser() : fileUser;
  unistring kind;
  if (source.GetDataType() == kDBDataType_Binary && resolver &&
      DBBinaryData::IsFileReferenceValid(text, kind)) {
    UniversalPath path;
    QuadChar type;
    if (DBBinaryData::ResolveFileReference(text, kind, *resolver, path, type)) {
      TempPtr scratch = GetTempDBData();
      DBBinaryData* loaded = scratch->GetBinaryData(true);
      Error e = loaded->LoadFromFile(path, type == QuadChar::kType_FILE);
      if (e.code) return e;
      return DBDataEncodeContainer(*loaded, encoder, *this);
    }
  }
  text.ReplaceAllNewLines(encoder.GetLineEnding());
  std::string bytes;
  if (!text.ConvertToStdString(bytes, encoder.GetEncoding())) return Error(17);
  ByteBuffer input(bytes.data(), uint32_t(bytes.size()),
                   ByteBuffer::kAdoptMemory | ByteBuffer::kBorrowMemory);
  return encoder.Encode(input, *this);
}

// ---------------------------------------------------------------------------
// Scratch pool
// ---------------------------------------------------------------------------

void DBData::InitTempBufferPool() {
  for (int i = 0; i < 10; ++i) {
    auto* data = new DBData();
    if (!sTempBufferCache.AtomicAddItem(data)) delete data;
  }
}

DBData* DBData::GrabTempBuffer() {
  if (DBData* data = sTempBufferCache.AtomicRemoveAnyItem()) return data;
  return new DBData();
}

void DBData::DropStreamsForPool() {
  // The streams would keep the previous user's file and position alive;
  // a pooled value holds none.
  delete mTextWriter;
  mTextWriter = nullptr;
  mTextReader = nullptr;
}

void DBData::ReleaseTempBuffer(DBData* data) {
  if (!data) return;
  if (!data->mOwnsText) {
    data->mText = nullptr;  // the caller's text stays alive and untouched
    data->mOwnsText = true;
  }
  data->DropStreamsForPool();
  data->Clear(kDBDataType_Invalid);
  if (data->mContainer) data->mContainer->Reset(nullptr, KUnknown, KUnknown);
  data->mCurrentKind = kDBDataType_Invalid;
  data->mDataType = kDBDataType_Text;
  data->mNativeValid = data->mText != nullptr;
  data->mLocale = Locale(Locale::kType_System);
  data->mFontFileUser = nullptr;
  data->mLocaleFileUser = nullptr;
  data->mNumber = FixPt();
  data->mNumber.SetEmpty(true);
  data->mDate = DateTime();
  data->mTime = DateTime();
  data->mTimeStamp = DateTime();
  data->mIsRequest = false;
  if (!sTempBufferCache.AtomicAddItem(data)) delete data;
}

DBData::TempPtr DBData::GetTempDBData() { return TempPtr(GrabTempBuffer()); }

void DBData::ClearCachedTempBuffers() { sTempBufferCache.AtomicDeleteAll(); }

}  // namespace Velmar
