// The International base: default conventions, the equivalence string,
// the word-break rules and word search, plus the raw and standard Unicode
// conventions and the accessors of Saved_International.
//
// The word rules work on the word-break classes of the engine's Unicode
// tables (0 separator, 1 mark, 2 number, 3 ideograph, 4 hiragana,
// 5 katakana, 6 prolonged sound mark, 7 voiced sound mark, 8 letter).  A
// word is a run of characters of one class, with a few joiners: an
// apostrophe or point between letters, a separator of this International
// between digits, marks after their base, and the kana sound marks after
// kana.
#include "Velmar/Support/Locale/International.h"

#include <algorithm>
#include <cstring>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

namespace {

// Index `i` reduced into 0..count-1 (negative values wrap as well).
int32_t IntlWrap(int32_t i, int32_t count) {
  const int32_t r = i % count;
  return r < 0 ? r + count : r;
}

const char16_t* const kDayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                      u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kAbbreviatedDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                 u"Thu", u"Fri", u"Sat"};
const char16_t* const kMonthNames[12] = {u"January", u"February", u"March",     u"April",
                                         u"May",     u"June",     u"July",      u"August",
                                         u"September", u"October", u"November", u"December"};
const char16_t* const kAbbreviatedMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                    u"May", u"Jun", u"Jul", u"Aug",
                                                    u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const kQuarterNames[4] = {u"1st Quarter", u"2nd Quarter", u"3rd Quarter",
                                          u"4th Quarter"};
const char16_t* const kAbbreviatedQuarterNames[4] = {u"Q1", u"Q2", u"Q3", u"Q4"};
const char16_t* const kDateElementSeparators[5] = {u"", u" ", u" ", u", ", u""};
const International::DateElement kDateElements[4] = {
    International::kDateElement_DayName, International::kDateElement_MonthNumber,
    International::kDateElement_DayNumber, International::kDateElement_DayName};

bool IntlIsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IntlIsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

using WB = Unicode::WordBreakClass;

WB Fwd(const char16_t* t, uint32_t n, uint32_t i) { return Unicode::GetWordBreakClassFwd(t, n, i); }
WB Rev(const char16_t* t, uint32_t n, uint32_t i) { return Unicode::GetWordBreakClassRev(t, n, i); }

bool IsKanaOrLetter(int c) { return c >= 3 && c <= 8; }

// Walks back from `k` over prolonged sound marks (stopping at the start)
// and answers the class reached.
WB ClassBeforeProlonged(const char16_t* t, uint32_t n, uint32_t k) {
  while (k > 0 && Rev(t, n, k) == Unicode::kWordBreak_Prolonged) --k;
  return Rev(t, n, k);
}

}  // namespace

International::~International() = default;

// ---------------------------------------------------------------------------
// Defaults

International::DateOrder International::GetDateOrder() const { return kDateOrder_MDY; }
International::DateElement International::GetDateElement(int32_t position) const {
  return kDateElements[IntlWrap(position, 4)];
}
bool International::HourLeadingZero() const { return true; }
bool International::DayLeadingZero() const { return true; }
bool International::MonthLeadingZero() const { return true; }
bool International::ShowCentury() const { return true; }
bool International::AMPMFormat() const { return true; }
bool International::NumLeadingZero() const { return true; }
bool International::Metric() const { return false; }
char16_t International::GetGeneralSeparator() const { return u','; }
char16_t International::GetLeadingSmartQuote() const { return 0x201C; }
char16_t International::GetTrailingSmartQuote() const { return 0x201D; }
bool International::MustUseDateSeparator() const { return false; }
char16_t International::GetDateSeparator() const { return u'/'; }
char16_t International::GetTimeSeparator() const { return u':'; }
unistring International::GetAMString() const { return unistring(std::u16string(u" AM")); }
unistring International::GetPMString() const { return unistring(std::u16string(u" PM")); }
unistring International::Get24HrString() const { return unistring(); }
bool International::MustUseSeconds() const { return false; }
unistring International::GetDayName(int32_t day) const {
  return unistring(std::u16string(kDayNames[IntlWrap(day - 1, 7)]));
}
unistring International::GetAbbreviatedDayName(int32_t day) const {
  return unistring(std::u16string(kAbbreviatedDayNames[IntlWrap(day - 1, 7)]));
}
int32_t International::GetFirstDayOfWeek() const {
  const unistring first = GetDayName(1);
  if (first == Locale::FixedInternationals(Locale::kType_English).GetDayName(1) ||
      first == Locale::FixedInternationals(Locale::kType_Japanese).GetDayName(1)) {
    return 1;
  }
  return 2;
}
unistring International::GetMonthName(int32_t month) const {
  return unistring(std::u16string(kMonthNames[IntlWrap(month - 1, 12)]));
}
unistring International::GetAbbreviatedMonthName(int32_t month) const {
  return unistring(std::u16string(kAbbreviatedMonthNames[IntlWrap(month - 1, 12)]));
}
unistring International::GetQuarterName(int32_t quarter) const {
  return unistring(std::u16string(kQuarterNames[IntlWrap(quarter - 1, 4)]));
}
unistring International::GetAbbreviatedQuarterName(int32_t quarter) const {
  return unistring(std::u16string(kAbbreviatedQuarterNames[IntlWrap(quarter - 1, 4)]));
}
unistring International::GetDateElementSeparator(int32_t position) const {
  return unistring(std::u16string(kDateElementSeparators[IntlWrap(position, 5)]));
}
char16_t International::GetDecimalPoint() const { return u'.'; }
char16_t International::GetThousandsSeparator() const { return u','; }
unistring International::GetCurrencySymbol() const { return unistring(std::u16string(u"$")); }
bool International::IsCurrencyLeading() const { return true; }
char16_t International::GetRelaxedCharacter(char16_t c) const { return c; }

void International::LevelCountAndReversal(bool matching, int32_t levelCount,
                                          uint32_t& levelMask, uint32_t& reversalMask) const {
  reversalMask = 0;
  const int32_t n = levelCount != 0 ? levelCount : (matching ? 1 : 2);
  levelMask = n <= 0 ? 0u : (n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1));
}

bool International::TailorWeights(KeyBuilder&) const { return false; }

bool International::IsNumericWordBreakException(char16_t c) const {
  if (c == 0x3001 || c == 0xFE51 || c == 0xFF64) return false;
  const char16_t a = Unicode::ConvertToASCII(c);
  return a == GetDecimalPoint() || a == GetThousandsSeparator() || a == GetTimeSeparator() ||
         a == u'-' || a == GetDateSeparator();
}

bool International::IsAlphabeticWordBreakException(char16_t c) const {
  switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x02BC:
    case 0x0589:
    case 0x06D4:
    case 0x2018:
    case 0x2019:
    case 0xFE52:
    case 0xFF07:
    case 0xFF0E:
      return true;
    default:
      return false;
  }
}

bool International::CanProlong(char16_t, char16_t&, bool) const { return false; }
bool International::IsAMPMSuffix() const { return true; }

// ---------------------------------------------------------------------------
// Word breaks

bool International::IsWordBreak(const char16_t* text, uint32_t n, uint32_t i) const {
  if (Fwd(text, n, i) != Unicode::kWordBreak_Separator) return false;
  if (i == 0 || i + 1 >= n) return true;
  // The class of the nearest preceding base character.
  int p = Rev(text, n, i - 1);
  if (p == Unicode::kWordBreak_Mark) {
    uint32_t j = i - 1;
    while (j > 0 && Unicode::GetCombiningClass(text[j]) != 0) --j;
    p = Fwd(text, n, j);
  }
  if (IsKanaOrLetter(p) && IsAlphabeticWordBreakException(text[i])) {
    return Unicode::IsKataHiraBreak(static_cast<WB>(p), Unicode::kWordBreak_Separator,
                                    Fwd(text, n, i + 1));
  }
  if (p == Unicode::kWordBreak_Number && IsNumericWordBreakException(text[i])) {
    return Fwd(text, n, i + 1) != Unicode::kWordBreak_Number;
  }
  return true;
}

bool International::IsWordBegin(const char16_t* text, uint32_t n, uint32_t i) const {
  if (IsWordBreak(text, n, i)) return false;
  if (i == 0) return true;
  if (IsWordBreak(text, n, i - 1)) return !IntlIsLowSurrogate(text[i]);
  const int c = Fwd(text, n, i);
  if (IsKanaOrLetter(c)) {
    const int p = Rev(text, n, i - 1);
    if (p == c) return false;
    switch (p) {
      case Unicode::kWordBreak_Number:
        return c != Unicode::kWordBreak_Letter;
      case Unicode::kWordBreak_Ideograph:
        return true;
      case Unicode::kWordBreak_Hiragana:
      case Unicode::kWordBreak_Katakana:
        return c != Unicode::kWordBreak_Prolonged && c != Unicode::kWordBreak_Voiced;
      case Unicode::kWordBreak_Prolonged: {
        if (i < 2 || (c != Unicode::kWordBreak_Hiragana && c != Unicode::kWordBreak_Katakana &&
                      c != Unicode::kWordBreak_Voiced)) {
          return true;
        }
        const int reached = ClassBeforeProlonged(text, n, i - 2);
        return reached != Unicode::kWordBreak_Voiced && reached != c;
      }
      case Unicode::kWordBreak_Voiced:
        if (i < 2) return c == Unicode::kWordBreak_Ideograph || c == Unicode::kWordBreak_Letter;
        return Unicode::IsKataHiraBreak(Rev(text, n, i - 2), Unicode::kWordBreak_Voiced,
                                        static_cast<WB>(c));
      case Unicode::kWordBreak_Letter:
        return true;
      default:
        return false;
    }
  }
  if (c == Unicode::kWordBreak_Number) {
    const int p = Rev(text, n, i - 1);
    return p >= Unicode::kWordBreak_Ideograph && p <= Unicode::kWordBreak_Prolonged;
  }
  return false;
}

bool International::IsWordEnd(const char16_t* text, uint32_t n, uint32_t i) const {
  if (IsWordBreak(text, n, i)) return false;
  const uint32_t j = i + (IntlIsHighSurrogate(text[i]) ? 2 : 1);
  if (j >= n || IsWordBreak(text, n, j)) return true;
  const int c = Fwd(text, n, i);
  const int d = Fwd(text, n, j);
  if (IsKanaOrLetter(c)) {
    if (d == c) return false;
    switch (d) {
      case Unicode::kWordBreak_Number:
        return c != Unicode::kWordBreak_Letter;
      case Unicode::kWordBreak_Ideograph:
      case Unicode::kWordBreak_Letter:
        return true;
      case Unicode::kWordBreak_Hiragana:
      case Unicode::kWordBreak_Katakana:
        if (i != 0 && c == Unicode::kWordBreak_Prolonged) {
          const int reached = ClassBeforeProlonged(text, n, i - 1);
          return reached != Unicode::kWordBreak_Voiced && reached != d;
        }
        if (c != Unicode::kWordBreak_Voiced) return true;
        if (i == 0) return false;
        return d != Rev(text, n, i - 1);
      case Unicode::kWordBreak_Prolonged:
        return c != Unicode::kWordBreak_Hiragana && c != Unicode::kWordBreak_Katakana &&
               c != Unicode::kWordBreak_Voiced;
      case Unicode::kWordBreak_Voiced:
        return c != Unicode::kWordBreak_Hiragana && c != Unicode::kWordBreak_Katakana &&
               c != Unicode::kWordBreak_Prolonged;
      default:
        return false;
    }
  }
  if (c == Unicode::kWordBreak_Number) {
    return d >= Unicode::kWordBreak_Ideograph && d <= Unicode::kWordBreak_Voiced;
  }
  return false;
}

bool International::FindNextWordBegin(const char16_t* text, uint32_t n, uint32_t start,
                                      uint32_t& out) const {
  for (uint32_t i = start; i < n; i += (IntlIsHighSurrogate(text[i]) && i + 1 < n) ? 2 : 1) {
    if (IsWordBegin(text, n, i)) {
      out = i;
      return true;
    }
  }
  return false;
}

bool International::FindNextWordEnd(const char16_t* text, uint32_t n, uint32_t start,
                                    uint32_t& out) const {
  for (uint32_t i = start; i < n; i += (IntlIsHighSurrogate(text[i]) && i + 1 < n) ? 2 : 1) {
    if (IsWordEnd(text, n, i)) {
      out = (IntlIsHighSurrogate(text[i]) && i + 1 < n) ? i + 1 : i;
      return true;
    }
  }
  return false;
}

bool International::FindPrevWordBegin(const char16_t* text, uint32_t n, uint32_t start,
                                      uint32_t& out) const {
  if (start == 0xFFFFFFFFu || n == 0) return false;
  for (uint32_t i = std::min(start, n - 1) + 1; i-- > 0;) {
    if (IsWordBegin(text, n, i)) {
      out = i;
      return true;
    }
  }
  return false;
}

bool International::FindPrevWordEnd(const char16_t* text, uint32_t n, uint32_t start,
                                    uint32_t& out) const {
  if (start == 0xFFFFFFFFu || n == 0) return false;
  for (uint32_t i = std::min(start, n - 1) + 1; i-- > 0;) {
    // A low surrogate ends its pair: ask at the high half.  A low surrogate
    // at index 0 has no pair and is asked as it is.
    const uint32_t at = (IntlIsLowSurrogate(text[i]) && i > 0) ? i - 1 : i;
    if (IsWordEnd(text, n, at)) {
      out = i;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Equivalence

const unistring& International::GetEquivalenceString() const {
  std::call_once(mEquivalenceOnce, [this] {
    unistring s;
    for (char16_t c : {GetThousandsSeparator(), GetDecimalPoint(), GetTimeSeparator()}) {
      s.push_back(c == 0x00A0 ? u' ' : c);
    }
    s.push_back(static_cast<char16_t>(u'0' + static_cast<int32_t>(GetDateOrder())));
    s += GetAMString();
    s += GetPMString();
    s += Get24HrString();
    Unicode::FoldCase(s, Unicode::kCaseDirection_Lower, GetCountryCode());
    mEquivalence = std::move(s);
  });
  return mEquivalence;
}

bool International::Equivalent(const International& other) const {
  return this == &other || GetEquivalenceString() == other.GetEquivalenceString();
}

unistring International::DateOrderToString(DateOrder order) {
  static const char16_t* const kNames[6] = {u"MDY", u"DMY", u"YMD", u"MYD", u"DYM", u"YDM"};
  const int32_t i = static_cast<int32_t>(order);
  return unistring(std::u16string(i >= 0 && i < 6 ? kNames[i] : u"???"));
}

unistring International::DateElementToString(DateElement element) {
  static const char16_t* const kNames[17] = {
      u"D#",   u"D-$",  u"D$",    u"M#",      u"M-$",     u"M$",          u"YY#",
      u"YYYY#", u"Q-",  u"Q",     u"Q(A)",    u"1/2Y",    u"ReignY",      u"ReignY-",
      u"AlphaReignY",   u"D$(A)", u"D-$(A)"};
  const int32_t i = static_cast<int32_t>(element);
  return unistring(std::u16string(i >= 1 && i <= 17 ? kNames[i - 1] : u"???"));
}

// ---------------------------------------------------------------------------
// UnicodeStandard_International

int32_t UnicodeStandard_International::GetCountryCode() const {
  return Locale::kType_UnicodeStandard3;
}

void UnicodeStandard_International::LevelCountAndReversal(bool, int32_t levelCount,
                                                          uint32_t& levelMask,
                                                          uint32_t& reversalMask) const {
  International::LevelCountAndReversal(false, levelCount, levelMask, reversalMask);
}

// ---------------------------------------------------------------------------
// UnicodeRaw_International

int32_t UnicodeRaw_International::GetCountryCode() const { return Locale::kType_UnicodeRaw; }
International::DateOrder UnicodeRaw_International::GetDateOrder() const {
  return kDateOrder_YMD;
}
char16_t UnicodeRaw_International::GetThousandsSeparator() const { return 0; }
bool UnicodeRaw_International::HourLeadingZero() const { return true; }
bool UnicodeRaw_International::DayLeadingZero() const { return true; }
bool UnicodeRaw_International::MonthLeadingZero() const { return true; }
bool UnicodeRaw_International::ShowCentury() const { return true; }
bool UnicodeRaw_International::AMPMFormat() const { return false; }
bool UnicodeRaw_International::MustUseDateSeparator() const { return true; }
char16_t UnicodeRaw_International::GetDateSeparator() const { return u'-'; }
bool UnicodeRaw_International::MustUseSeconds() const { return true; }

void UnicodeRaw_International::LevelCountAndReversal(bool, int32_t, uint32_t& levelMask,
                                                     uint32_t& reversalMask) const {
  levelMask = 0;
  reversalMask = 0;
}

namespace {
bool IsRawBreak(char16_t c) {
  return c == 0x0020 || c == 0x3000 || c == 0x000A || c == 0x000D || c == 0x2028 ||
         c == 0x2029;
}
}  // namespace

bool UnicodeRaw_International::IsWordBreak(const char16_t* text, uint32_t, uint32_t i) const {
  return IsRawBreak(text[i]);
}
bool UnicodeRaw_International::IsWordBegin(const char16_t* text, uint32_t, uint32_t i) const {
  return !IsRawBreak(text[i]) && (i == 0 || IsRawBreak(text[i - 1]));
}
bool UnicodeRaw_International::IsWordEnd(const char16_t* text, uint32_t n, uint32_t i) const {
  return !IsRawBreak(text[i]) && (i + 1 >= n || IsRawBreak(text[i + 1]));
}

// ---------------------------------------------------------------------------
// Saved_International

Saved_International::Saved_International() : International(true) {}

International::DateElement Saved_International::GetDateElement(int32_t position) const {
  return mDateElements[IntlWrap(position, 4)];
}
unistring Saved_International::GetDayName(int32_t day) const {
  return mDayNames[IntlWrap(day - 1, 7)];
}
unistring Saved_International::GetAbbreviatedDayName(int32_t day) const {
  return mAbbreviatedDayNames[IntlWrap(day - 1, 7)];
}
unistring Saved_International::GetMonthName(int32_t month) const {
  return mMonthNames[IntlWrap(month - 1, 12)];
}
unistring Saved_International::GetAbbreviatedMonthName(int32_t month) const {
  return mAbbreviatedMonthNames[IntlWrap(month - 1, 12)];
}
unistring Saved_International::GetQuarterName(int32_t quarter) const {
  return mQuarterNames[IntlWrap(quarter - 1, 4)];
}
unistring Saved_International::GetAbbreviatedQuarterName(int32_t quarter) const {
  return mAbbreviatedQuarterNames[IntlWrap(quarter - 1, 4)];
}
unistring Saved_International::GetDateElementSeparator(int32_t position) const {
  return mDateElementSeparators[IntlWrap(position, 5)];
}

char16_t Saved_International::GetRelaxedCharacter(char16_t c) const {
  return mBase->GetRelaxedCharacter(c);
}
bool Saved_International::IsWordBreak(const char16_t* text, uint32_t n, uint32_t i) const {
  return mBase->IsWordBreak(text, n, i);
}
bool Saved_International::IsWordBegin(const char16_t* text, uint32_t n, uint32_t i) const {
  return mBase->IsWordBegin(text, n, i);
}
bool Saved_International::IsWordEnd(const char16_t* text, uint32_t n, uint32_t i) const {
  return mBase->IsWordEnd(text, n, i);
}
void Saved_International::LevelCountAndReversal(bool matching, int32_t levelCount,
                                                uint32_t& levelMask,
                                                uint32_t& reversalMask) const {
  mBase->LevelCountAndReversal(matching, levelCount, levelMask, reversalMask);
}
bool Saved_International::TailorWeights(KeyBuilder& builder) const {
  return mBase->TailorWeights(builder);
}
bool Saved_International::IsNumericWordBreakException(char16_t c) const {
  return mBase->IsNumericWordBreakException(c);
}
bool Saved_International::IsAlphabeticWordBreakException(char16_t c) const {
  return mBase->IsAlphabeticWordBreakException(c);
}

void Saved_International::CopyConventions(const International& from) {
  mType = from.GetCountryCode();
  mDateOrder = from.GetDateOrder();
  for (int32_t i = 0; i < 4; ++i) mDateElements[i] = from.GetDateElement(i);
  mHourLeadingZero = from.HourLeadingZero();
  mDayLeadingZero = from.DayLeadingZero();
  mMonthLeadingZero = from.MonthLeadingZero();
  mShowCentury = from.ShowCentury();
  mAMPMFormat = from.AMPMFormat();
  mNumLeadingZero = from.NumLeadingZero();
  mMetric = from.Metric();
  mCurrencyLeading = from.IsCurrencyLeading();
  mAMPMSuffix = from.IsAMPMSuffix();
  mGeneralSeparator = from.GetGeneralSeparator();
  mLeadingSmartQuote = from.GetLeadingSmartQuote();
  mTrailingSmartQuote = from.GetTrailingSmartQuote();
  mThousandsSeparator = from.GetThousandsSeparator();
  mDecimalPoint = from.GetDecimalPoint();
  mDateSeparator = from.GetDateSeparator();
  mTimeSeparator = from.GetTimeSeparator();
  mAMString = from.GetAMString();
  mPMString = from.GetPMString();
  m24HrString = from.Get24HrString();
  for (int32_t i = 0; i < 7; ++i) {
    mDayNames[i] = from.GetDayName(i + 1);
    mAbbreviatedDayNames[i] = from.GetAbbreviatedDayName(i + 1);
  }
  for (int32_t i = 0; i < 12; ++i) {
    mMonthNames[i] = from.GetMonthName(i + 1);
    mAbbreviatedMonthNames[i] = from.GetAbbreviatedMonthName(i + 1);
  }
  for (int32_t i = 0; i < 4; ++i) {
    mQuarterNames[i] = from.GetQuarterName(i + 1);
    mAbbreviatedQuarterNames[i] = from.GetAbbreviatedQuarterName(i + 1);
  }
  for (int32_t i = 0; i < 5; ++i) mDateElementSeparators[i] = from.GetDateElementSeparator(i);
  mCurrencySymbol = from.GetCurrencySymbol();
}

}  // namespace Velmar
