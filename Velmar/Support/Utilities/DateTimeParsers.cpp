// The date and time text parser, and the DateTime entry points that read
// text (Set, Parse, Translate, the ISO 8601 setters).
//
// The parser is one pass over the text with a little look-ahead: a scan for
// the date separator decides whether a date part is present, then the date
// elements are read in the locale's order, then a time with an optional
// day-half marker before or after it.  Every failing step throws
// DBDC_error, which Parse turns into result 3; no step reads past the end
// of the range.

#include "Velmar/Support/Utilities/DateTimeParsers.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextIterator.h"

namespace Velmar {

const unistring sENG_AM(std::u16string(u"AM"));
const unistring sENG_PM(std::u16string(u"PM"));

namespace {

// Base conventions, used for an empty Locale.
class BaseInternational : public International {
 public:
  int32_t GetCountryCode() const override { return Locale::kType_UnicodeStandard; }
};


bool IsSpace(char16_t c) { return Unicode::IsWhitespace(c); }

int ParserDigitOf(char16_t c) { return Unicode::GetNumericValue(c); }

char16_t ParserAscii(char16_t c) { return Unicode::ConvertToASCII(c); }

char16_t Lower(char16_t c) {
  return static_cast<char16_t>(Unicode::GetCaseMapping(c, Unicode::kCaseDirection_Lower));
}

// Not a letter and not a number; the prolonged-sound marks count although
// they are modifier letters.
bool IsSeparatorCandidate(char16_t c) {
  if (c == 0x30FC || c == 0xFF70) return true;
  const unsigned cat = Unicode::GetCategory(c);
  const bool letter = cat >= Unicode::kCat_Upper && cat <= Unicode::kCat_OtherLetter;
  const bool number = cat >= Unicode::kCat_DecimalDigit && cat <= Unicode::kCat_OtherNumber;
  return !letter && !number;
}

size_t SkipLeadingSpaces(const std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

}  // namespace

namespace DateTimeText {

const Locale& RawUnicodeLocale() {
  // Never destroyed: used at exit.
  static const Locale* locale = new Locale(Locale::kType_UnicodeRaw);
  return *locale;
}

const International& InternationalOf(const Locale& locale) {
  static const BaseInternational* base = new BaseInternational();
  const International* intl = locale.operator->();
  return intl ? *intl : *base;
}

}  // namespace DateTimeText

// ---------------------------------------------------------------------------
// Steps

template <class It>
void DateTimeParsers<It>::SkipSpaces() {
  while (!AtEnd() && IsSpace(*mPos)) ++mPos;
}

template <class It>
int32_t DateTimeParsers<It>::ScanForDateSepChar() {
  int32_t count = 0;
  char16_t sep = 0;
  if (AtEnd()) return 0;
  for (It p = std::next(mPos); p != mEnd; ++p) {
    const char16_t c = *p;
    if (IsSpace(c)) break;
    if (mMode != DateTime::kPre7_Legacy && ParserAscii(c) == mTimeSep) break;
    if (sep == 0) {
      if (IsSeparatorCandidate(c)) {
        sep = c;
        count = 1;
      }
    } else if (c == sep) {
      ++count;
    }
  }
  if (count == 1 && mDecimalPoint != 0 && ParserAscii(sep) == mDecimalPoint &&
      mMode != DateTime::kPre7_Legacy) {
    count = 0;
    sep = 0;
  }
  mDateSep = sep;
  return count;
}

template <class It>
bool DateTimeParsers<It>::PrefixMatch(It pos, const std::u16string& marker) const {
  size_t i = SkipLeadingSpaces(marker);
  if (i == marker.size()) return false;
  for (; i < marker.size(); ++i, ++pos) {
    if (pos == mEnd || *pos != marker[i]) return false;
  }
  return true;
}

template <class It>
bool DateTimeParsers<It>::SuffixMatch(It pos, const std::u16string& marker) const {
  size_t i = SkipLeadingSpaces(marker);
  while (pos != mEnd && i < marker.size() && Lower(*pos) == Lower(marker[i])) {
    ++pos;
    ++i;
  }
  for (; pos != mEnd; ++pos) {
    if (!IsSpace(*pos)) return false;
  }
  for (; i < marker.size(); ++i) {
    if (!IsSpace(marker[i])) return false;
  }
  return true;
}

template <class It>
int32_t DateTimeParsers<It>::CheckAMPMPrefix() {
  int32_t marker = 0;
  if (PrefixMatch(mPos, mIntl->GetAMString())) {
    marker = 1;
  } else if (PrefixMatch(mPos, mIntl->GetPMString())) {
    marker = 2;
  }
  if (marker != 0) {
    // The marker is taken as two characters wide; a shorter one at the end
    // of the text stops at the end.
    for (int i = 0; i < 2 && !AtEnd(); ++i) ++mPos;
    SkipSpaces();
  }
  return marker;
}

template <class It>
int32_t DateTimeParsers<It>::GetNextNumber() {
  int32_t value = 0;
  int digits = 0;
  while (!AtEnd()) {
    const int d = ParserDigitOf(*mPos);
    if (d < 0) break;
    if (value > INT32_MAX / 10 || (value == INT32_MAX / 10 && d > INT32_MAX % 10)) break;
    value = value * 10 + d;
    ++digits;
    ++mPos;
  }
  if (digits == 0) Fail();
  return value;
}

template <class It>
void DateTimeParsers<It>::GetDateSep() {
  if (AtEnd() || *mPos != mDateSep) Fail();
  ++mPos;
}

template <class It>
int32_t DateTimeParsers<It>::GetTheYear(int32_t k) {
  if (k != 2 && k != -2) {
    mResult = DateTime::kParse_Adjusted;
    return DateTime(DateTime::kInit_Now).year;
  }
  if (k < 0) GetDateSep();
  char16_t era = 0;
  while (!AtEnd()) {
    const char16_t c = Lower(*mPos);
    if (c != u'h' && c != u'm' && c != u'r' && c != u's' && c != u't') break;
    era = c;
    ++mPos;
  }
  int32_t year = 0;
  int digits = 0;
  while (!AtEnd() && ParserDigitOf(*mPos) >= 0) {
    if (digits == 4) Fail();
    year = year * 10 + ParserDigitOf(*mPos);
    ++digits;
    ++mPos;
  }
  if (digits == 0) Fail();
  if (era != 0) {
    DateTime::AdjustEmperorYear(year, era, digits);
    mResult = DateTime::kParse_Adjusted;
  } else if (digits == 4) {
    mResult = DateTime::kParse_Valid;
  } else {
    if (digits <= 2) {
      if (mMode == DateTime::kPre7_Legacy) {
        year += 1900;
      } else {
        DateTime::AdjustTwoDigitYear(year);
      }
    }
    mResult = DateTime::kParse_Adjusted;
  }
  if (k > 0) GetDateSep();
  return year;
}

template <class It>
void DateTimeParsers<It>::SetTheTimeStyle(DateTime::TimeStyle style) {
  if (mTimeStyle == style) return;
  if (mTimeStyle == DateTime::kTimeStyle_None) {
    mTimeStyle = style;
    return;
  }
  if (mMode != DateTime::kPre7_Lenient) Fail();
  mTimeStyle = DateTime::kTimeStyle_Elapsed;
  mResult = DateTime::kParse_Adjusted;
}

template <class It>
char16_t DateTimeParsers<It>::GetTimeDecSep() {
  if (AtEnd()) return 0;
  const char16_t c = ParserAscii(*mPos);
  if ((mTimeSep != 0 && c == mTimeSep) || (mDecimalPoint != 0 && c == mDecimalPoint)) {
    ++mPos;
    return c;
  }
  return 0;
}

template <class It>
int32_t DateTimeParsers<It>::GetMicroSeconds() {
  int32_t us = 0;
  int digits = 0;
  while (!AtEnd() && ParserDigitOf(*mPos) >= 0) {
    if (digits < 6) {
      us = us * 10 + ParserDigitOf(*mPos);
      ++digits;
    }
    ++mPos;
  }
  for (; digits < 6; ++digits) us *= 10;
  return us;
}

template <class It>
int64_t DateTimeParsers<It>::AdjustHourForSuffix(int64_t hour) {
  if (SuffixMatch(mPos, mIntl->Get24HrString())) return hour;
  auto am = [&] { return hour == 12 ? 0 : hour; };
  auto pm = [&] { return hour == 12 ? hour : hour + 12; };
  if (SuffixMatch(mPos, mIntl->GetAMString())) return am();
  if (SuffixMatch(mPos, mIntl->GetPMString())) return pm();
  if (!mIntl->IsAMPMSuffix()) {
    if (SuffixMatch(mPos, sENG_AM)) return am();
    if (SuffixMatch(mPos, sENG_PM)) return pm();
  }
  Fail();
  return hour;
}

// ---------------------------------------------------------------------------
// Parse

template <class It>
int32_t DateTimeParsers<It>::Parse(It begin, It end, const International& intl) {
  mPos = begin;
  mEnd = end;
  mIntl = &intl;
  mDecimalPoint = ParserAscii(intl.GetDecimalPoint());
  mTimeSep = ParserAscii(intl.GetTimeSeparator());
  DateTime& t = *mTarget;
  try {
    SkipSpaces();
    if (AtEnd()) {
      t.isEmpty = true;
      mDateSep = 0;
    } else {
      const int32_t count = ScanForDateSepChar();
      int32_t marker = 0;
      if (count == 1 && !intl.IsAMPMSuffix()) marker = CheckAMPMPrefix();
      const bool hasDatePart = marker == 0 && (count == 1 || count == 2);

      if (hasDatePart) {
        int32_t order = intl.GetDateOrder();
        if (mMode != DateTime::kPre7_Legacy &&
            (ParserAscii(mDateSep) == u'+' || AtEnd() || ParserDigitOf(*mPos) < 0)) {
          order = 2;
        }
        int32_t y = 0, m = 0, d = 0;
        switch (order) {
          case 0:
            m = GetNextNumber(); GetDateSep(); d = GetNextNumber(); y = GetTheYear(-count);
            break;
          case 1:
            d = GetNextNumber(); GetDateSep(); m = GetNextNumber(); y = GetTheYear(-count);
            break;
          case 2:
            y = GetTheYear(count); m = GetNextNumber(); GetDateSep(); d = GetNextNumber();
            break;
          case 3:
            m = GetNextNumber(); GetDateSep(); y = GetTheYear(count); d = GetNextNumber();
            break;
          case 4:
            d = GetNextNumber(); GetDateSep(); y = GetTheYear(count); m = GetNextNumber();
            break;
          case 5:
            y = GetTheYear(count); d = GetNextNumber(); GetDateSep(); m = GetNextNumber();
            break;
          default:
            break;
        }
        if (ParserAscii(mDateSep) == u'+' || ParserAscii(mDateSep) == mTimeSep) {
          mDateSep = 0;
          if (mMode == DateTime::kPre7_Legacy && mResult == DateTime::kParse_Valid) {
            mResult = DateTime::kParse_Adjusted;
          }
        }
        if (!AtEnd() && !IsSpace(*mPos)) Fail();
        // Elements beyond 16 bits are kept out of range rather than
        // wrapped into a valid-looking date.
        auto clamp16 = [](int32_t v) {
          return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
        };
        t.year = clamp16(y);
        t.month = clamp16(m);
        t.day = clamp16(d);
        t.hasDate = t.year > 0 ? 1 : 0;
        t.isEmpty = false;
      }

      SkipSpaces();
      if (!AtEnd()) {
        if (hasDatePart) SetTheTimeStyle(DateTime::kTimeStyle_ClockTime);
        bool negative = false;
        bool hourOnly = false;
        bool hasSuffix = false;
        int64_t h = 0;
        int32_t mi = 0, s = 0, us = 0;
        bool bareFraction = false;
        if (ParserAscii(*mPos) == u'-') {
          if (hasDatePart) Fail();
          ++mPos;
          SkipSpaces();
          SetTheTimeStyle(DateTime::kTimeStyle_Elapsed);
          negative = true;
        }
        if (!AtEnd() && mDecimalPoint != 0 && ParserAscii(*mPos) == mDecimalPoint) {
          if (hasDatePart) Fail();
          ++mPos;
          SetTheTimeStyle(DateTime::kTimeStyle_Elapsed);
          us = GetMicroSeconds();
          bareFraction = true;
        }
        if (!bareFraction) {
          if (marker == 0 && (!intl.IsAMPMSuffix() || intl.GetCountryCode() == 45 ||
                              intl.GetCountryCode() == 46)) {
            marker = CheckAMPMPrefix();
          }
          h = GetNextNumber();
          if (marker == 1 && h == 12) h = 0;
          if (marker == 2 && h != 12) h += 12;
          const char16_t c = GetTimeDecSep();
          if (c != 0 && c == mTimeSep) {
            mi = GetNextNumber();
            const char16_t c2 = GetTimeDecSep();
            if (c2 != 0 && c2 == mTimeSep) {
              s = GetNextNumber();
              const char16_t c3 = GetTimeDecSep();
              if (c3 != 0 && c3 == mDecimalPoint && c3 != mTimeSep) {
                us = GetMicroSeconds();
              }
            } else if (c2 != 0 && c2 == mDecimalPoint) {
              SetTheTimeStyle(DateTime::kTimeStyle_Elapsed);
              s = mi;
              mi = static_cast<int32_t>(h);
              h = 0;
              us = GetMicroSeconds();
            }
          } else if (c != 0 && c == mDecimalPoint) {
            SetTheTimeStyle(DateTime::kTimeStyle_Elapsed);
            s = static_cast<int32_t>(h);
            h = 0;
            us = GetMicroSeconds();
          } else {
            hourOnly = true;
          }
        }

        SkipSpaces();
        if (!AtEnd()) {
          if (negative || marker != 0) Fail();
          h = AdjustHourForSuffix(h);
          hasSuffix = true;
          SetTheTimeStyle(hourOnly ? DateTime::kTimeStyle_HourWithMarker
                                   : DateTime::kTimeStyle_ClockTime);
        }

        if (h > 23) {
          if (!(h == 24 && mi == 0 && s == 0 && us == 0 && !hourOnly)) {
            SetTheTimeStyle(DateTime::kTimeStyle_Elapsed);
          }
        } else if (mi > 59 || s > 59 || (hourOnly && !hasSuffix)) {
          SetTheTimeStyle(DateTime::kTimeStyle_Elapsed);
        }
        if (mTimeStyle == DateTime::kTimeStyle_None) mTimeStyle = DateTime::kTimeStyle_TimeOfDay;
        if (mResult == DateTime::kParse_NotSet) mResult = DateTime::kParse_Valid;

        // The hour after the carries of minutes into hours must fit the
        // 32-bit field (and not be its most negative value).
        const int64_t carried = h + (static_cast<int64_t>(mi) + s / 60) / 60;
        if (carried > INT32_MAX) Fail();
        const int sign = negative ? -1 : 1;
        t.SetTime(sign * h, sign * mi, sign * s, sign * us, true);
        if (hasDatePart && t.hour == 24) {
          // The date itself must exist before it rolls over to the next
          // day, or 2/30 24:00 would come out as a valid 3/3.
          DateTime dateOnly = t;
          dateOnly.hour = 0;
          if (t.year == 0 || !dateOnly.IsMonthDayYearCombinationValid()) Fail();
          t.NormalizeAsDate();
        }
        t.timeStyle = mTimeStyle;
      }

      if (hasDatePart && (t.year == 0 || !t.IsMonthDayYearCombinationValid())) Fail();
    }
  } catch (const DBDC_error&) {
    t.isEmpty = false;
    mResult = DateTime::kParse_Invalid;
  }
  t.dateSeparator = mDateSep;
  t.parseResult = mResult;
  return mResult;
}

template class DateTimeParsers<const char16_t*>;
template class DateTimeParsers<unistring::const_iterator>;

// ---------------------------------------------------------------------------
// DateTime entry points

int32_t DateTime::Set(const char16_t* text, uint64_t length, const Locale& locale) {
  *this = DateTime();
  if (!text) length = 0;
  DateTimeParsers<const char16_t*> parser(this, kPre7_Normal);
  return parser.Parse(text, text + length, DateTimeText::InternationalOf(locale));
}

int32_t DateTime::Set(const unistring& text, const Locale& locale, Pre7Conversion mode) {
  *this = DateTime();
  DateTimeParsers<unistring::const_iterator> parser(this, mode);
  return parser.Parse(text.begin(), text.end(), DateTimeText::InternationalOf(locale));
}

int32_t DateTime::Set(const TextIterator& text) {
  *this = DateTime();
  const TextBuffer& buffer = text.GetTextBuffer();
  const uint32_t endPos = std::min<uint32_t>(text.GetEnd(), buffer.GetLength());
  const uint32_t startPos = std::min<uint32_t>(text.GetStart(), endPos);
  const uint32_t count = endPos - startPos;
  const International& intl =
      text.GetInternational() ? *text.GetInternational() : DateTimeText::InternationalOf(Locale());
  // Values are short: read them into a stack buffer, a long one into a
  // string, so index builds do not allocate per value.
  char16_t local[64];
  unistring longText;
  const char16_t* chars = local;
  if (count <= 64) {
    if (count > 0 && buffer.Get(local, startPos, count).code != 0) return parseResult = kParse_Invalid;
  } else {
    if (buffer.Get(longText, startPos, count).code != 0) return parseResult = kParse_Invalid;
    chars = longText.data();
  }
  DateTimeParsers<const char16_t*> parser(this, kPre7_Normal);
  return parser.Parse(chars, chars + (count <= 64 ? count : longText.size()), intl);
}

int32_t DateTime::Parse(const char16_t* text, uint64_t length, const Locale& locale) {
  DateTime scratch;
  return scratch.Set(text, length, locale);
}

int32_t DateTime::Parse(const unistring& text, const Locale& locale) {
  DateTime scratch;
  return scratch.Set(text, locale);
}

void DateTime::Translate(const unistring& input, unistring& output, const Locale& source,
                         const Locale& target) {
  DateTime value;
  if (value.Set(input, source) == kParse_Invalid) {
    output = input;
    return;
  }
  value.GetText(output, target);
}

int32_t DateTime::SetUsingISO8601Date(const unistring& text) {
  return Set(text, DateTimeText::RawUnicodeLocale());
}

int32_t DateTime::SetUsingISO8601Time(const unistring& text) {
  return Set(text, DateTimeText::RawUnicodeLocale());
}

int32_t DateTime::SetUsingISO8601DateTime(const unistring& text) {
  std::u16string work = text;
  std::u16string dateTime = work;
  bool haveOffset = false;
  int64_t offset = 0;
  bool zoneInvalid = false;
  const size_t t = work.find(u'T');
  if (t != std::u16string::npos) {
    work[t] = u' ';
    dateTime = work;
    size_t sign = work.find(u'+', t);
    if (sign == std::u16string::npos) sign = work.find(u'-', t);
    if (sign != std::u16string::npos) {
      std::u16string zone = work.substr(sign + 1);
      if (zone.size() == 2) {
        zone += u":00";
      } else if (zone.size() == 4) {
        zone.insert(2, u":");
      }
      DateTime z;
      if (z.Set(unistring(zone), DateTimeText::RawUnicodeLocale()) == kParse_Invalid) {
        zoneInvalid = true;
      }
      offset = (static_cast<int64_t>(z.hour) * 3600 + static_cast<int64_t>(z.minute) * 60 +
                z.second) / 60;
      if (work[sign] == u'-') offset = -offset;
      haveOffset = true;
      dateTime = work.substr(0, sign);
    } else {
      const size_t zulu = work.find(u'Z', t);
      if (zulu != std::u16string::npos) {
        dateTime = work.substr(0, zulu);
        haveOffset = true;
      }
    }
  }
  const int32_t result = Set(unistring(dateTime), DateTimeText::RawUnicodeLocale());
  if (haveOffset) {
    // An offset is minutes within a day or so; anything that does not fit
    // the field is an unreadable zone.
    if (offset <= -kNoUTCOffset || offset >= kNoUTCOffset) zoneInvalid = true;
    if (zoneInvalid) {
      isEmpty = false;
      parseResult = kParse_Invalid;
      return parseResult;
    }
    showUTCOffset = true;
    utcOffset = static_cast<int16_t>(offset);
  }
  return result;
}

}  // namespace Velmar
