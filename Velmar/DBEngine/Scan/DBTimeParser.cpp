// The date and time criterion parser: fragments first, then terms.
//
// The term parser never reads the text again: every decision is made on
// the fragment list, which always ends with an end fragment, so a look
// ahead past the list sees that end fragment (Fragment()).
#include "Velmar/DBEngine/Scan/DBTimeParser.h"

#include <climits>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/DateTimeParsers.h"

namespace Velmar {

namespace {

using DTC = DateTime::DateComponent;

bool DBTimeParserIsSpace(char16_t c) {
  const char16_t a = Unicode::ConvertToASCII(c);
  return a == u'\t' || a == 0x0B || a == 0x0C || a == u'\r' || a == u' ';
}

// The AM/PM word without one leading space character.
void DBTimeParserLoadWord(TextBuffer& out, const unistring& word) {
  unistring w = word;
  if (!w.empty() && DBTimeParserIsSpace(w[0])) w.erase(0, 1);
  out.Set(w.data(), unsigned(w.size()));
}

int64_t DBTimeParserPow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

void DBTimeParser::TimeFragment::GetNumber(const unistring& text) {
  for (char16_t c : text) {
    const int d = Unicode::GetNumericValue(c);
    if (d < 0 || d > 9) continue;
    if (digits >= 9 && value > 214748364 - d) break;
    value = value * 10 + d;
    ++digits;
  }
}

DBTimeParser::DBTimeParser(const Locale& locale, bool fourDigitYears)
    : mLocale(locale), mFourDigitYears(fourDigitYears) {
  const International& intl = DateTimeText::InternationalOf(mLocale);
  const International& english = Locale::FixedInternationals(Locale::kType_English);
  DBTimeParserLoadWord(mAM, intl.GetAMString());
  DBTimeParserLoadWord(mPM, intl.GetPMString());
  DBTimeParserLoadWord(mEnglishAM, english.GetAMString());
  DBTimeParserLoadWord(mEnglishPM, english.GetPMString());
  mEndFragment.kind = kTokenEnd;
}

const International& DBTimeParser::Intl() const { return DateTimeText::InternationalOf(mLocale); }

Locale::Type DBTimeParser::FoldingType() const { return Locale::Type(Intl().GetCountryCode()); }

DBTimeParser::TimeFragment& DBTimeParser::Fragment(size_t i) {
  if (i < mFragments.size()) return mFragments[i];
  mEndFragment.Reset();
  mEndFragment.kind = kTokenEnd;
  return mEndFragment;
}

// ---------------------------------------------------------------------------
// Fragments

const char16_t DBTimeParser::sEllipsis3[] = u"...";
const char16_t DBTimeParser::sEllipsis2[] = u"..";
const char16_t DBTimeParser::sLessEqual[] = u"<=";
const char16_t DBTimeParser::sGreaterEqual[] = u">=";
const char16_t DBTimeParser::sCurrentDate[] = u"//";

const DBTimeParser::PunctToToken DBTimeParser::PunctToTokenTbl[] = {
    {u'=', kTokenEqual},      {u'\u2264', kTokenLessEqual},   {u'\u2265', kTokenGreaterEqual},
    {u'<', kTokenLess},       {u'>', kTokenGreater},          {u'!', kTokenBang},
    {u'?', kTokenQuestion},   {u'*', kTokenStar},             {u'{', kTokenOpenBrace},
    {u'}', kTokenCloseBrace}, {u'\u2026', kTokenRange},       {u'/', kTokenDateSeparator},
    {u':', kTokenTimeSeparator}, {u'+', kTokenPlus},          {u'-', kTokenMinus},
};

bool DBTimeParser::GetPunct(const TextBuffer& text, Token& out) {
  struct Literal {
    const char16_t* text;
    unsigned length;
    Token token;
  };
  static const Literal kLiterals[] = {{sEllipsis3, 3, kTokenRange},
                                      {sEllipsis2, 2, kTokenRange},
                                      {sLessEqual, 2, kTokenLessEqual},
                                      {sGreaterEqual, 2, kTokenGreaterEqual},
                                      {sCurrentDate, 2, kTokenToday}};
  for (const Literal& l : kLiterals) {
    if (text.IsMatch(l.text, unsigned(mPosition), l.length)) {
      out = l.token;
      mPosition += l.length;
      return true;
    }
  }
  char16_t c = 0;
  if (text.Get(&c, unsigned(mPosition), 1).code != 0) return false;
  const char16_t a = Unicode::ConvertToASCII(c);
  for (const PunctToToken& entry : PunctToTokenTbl) {
    if (entry.character != a) continue;
    // "-" is a minus only in time fields; elsewhere it separates dates.
    out = entry.token == kTokenMinus && mType != kDBDataType_Time ? kTokenDateSeparator
                                                                   : entry.token;
    ++mPosition;
    return true;
  }
  return false;
}

bool DBTimeParser::MatchDayName(const unistring& name, const TextBuffer& text,
                                TimeFragment& fragment) {
  if (name.empty()) return false;
  const unsigned n = unsigned(name.size());
  if (text.FindLiteralFoldingAll(name.data(), unsigned(mPosition), n, FoldingType()) !=
      unsigned(mPosition))
    return false;
  const unsigned after = unsigned(mPosition) + n;
  if (after > text.GetLength()) return false;
  if (after < text.GetLength()) {
    char16_t c = 0;
    if (text.Get(&c, after, 1).code != 0) return false;
    const Unicode::WordBreakClass k = Unicode::GetWordBreakClass(c);
    if (k != Unicode::kWordBreak_Separator && k != Unicode::kWordBreak_Mark) return false;
  }
  fragment.kind = kTokenDayName;
  mPosition = after;
  return true;
}

bool DBTimeParser::GetDayNames(const International& intl, const TextBuffer& text,
                               TimeFragment& fragment) {
  char16_t c = 0;
  if (text.Get(&c, unsigned(mPosition), 1).code != 0) return false;
  if (Unicode::GetWordBreakClass(c) == Unicode::kWordBreak_Number) return false;
  for (int32_t day = 1; day <= 7; ++day) {
    if (MatchDayName(intl.GetDayName(day), text, fragment)) {
      fragment.value = day;
      return true;
    }
  }
  for (int32_t day = 1; day <= 7; ++day) {
    if (MatchDayName(intl.GetAbbreviatedDayName(day), text, fragment)) {
      fragment.value = day;
      return true;
    }
  }
  return false;
}

bool DBTimeParser::GetDayNames(const TextBuffer& text, TimeFragment& fragment) {
  const International& intl = Intl();
  return GetDayNames(intl, text, fragment) ||
         GetDayNames(Locale::FixedInternationals(Locale::kType_English), text, fragment) ||
         GetDayNames(Locale::FixedInternationals(Locale::Type(intl.GetCountryCode())), text,
                     fragment);
}

Error DBTimeParser::ConvertToFragments(const TextBuffer& text) {
  mPosition = 0;
  mFragments.clear();
  mAMPMMoved = false;
  const International& intl = Intl();
  const unsigned length = text.GetLength();
  size_t ampmIndex = SIZE_MAX;
  Error err(0);
  TimeFragment f;
  while (mPosition < length && err.code == 0) {
    char16_t c = 0;
    if (text.Get(&c, unsigned(mPosition), 1).code != 0) return Error(500);
    // Day names.
    if (mType != kDBDataType_Time) {
      TimeFragment day;
      if (GetDayNames(text, day)) {
        mFragments.push_back(day);
        f.Reset();
        continue;
      }
    }
    // White space.
    if (DBTimeParserIsSpace(c)) {
      while (mPosition < length) {
        char16_t s = 0;
        if (text.Get(&s, unsigned(mPosition), 1).code != 0 || !DBTimeParserIsSpace(s)) break;
        ++mPosition;
      }
      TimeFragment space;
      space.kind = kTokenWhiteSpace;
      mFragments.push_back(space);
      f.Reset();
      continue;
    }
    // AM/PM words, the locale's first.
    {
      const TextBuffer* words[] = {&mAM, &mPM, &mEnglishAM, &mEnglishPM};
      bool matched = false;
      for (int w = 0; w < 4 && !matched; ++w) {
        const TextBuffer& word = *words[w];
        if (word.IsEmpty() || !text.IsMatchFoldingCase(word, unsigned(mPosition), FoldingType()))
          continue;
        TimeFragment half;
        half.kind = kTokenAMPM;
        half.value = w % 2;
        if (w < 2 && !intl.IsAMPMSuffix()) ampmIndex = mFragments.size();
        mFragments.push_back(half);
        mPosition += word.GetLength();
        matched = true;
      }
      if (matched) {
        f.Reset();
        continue;
      }
    }
    // An era letter marks the fragment that follows it.
    char16_t folded = c;
    char16_t next = 0;
    if (mPosition + 1 < length) (void)text.Get(&next, unsigned(mPosition) + 1, 1);
    Unicode::FoldAll(c, next, folded, int(FoldingType()));
    if (DateTime::IsEmperorYearLetter(folded) != DateTime::kNotEmperorYear) {
      const char16_t after = Unicode::ConvertToASCII(next);
      if (mPosition + 1 >= length || !((after >= u'0' && after <= u'9') || after == u'*' ||
                                       after == u'{')) {
        err = 500;
        break;
      }
      f.marker = folded;
      ++mPosition;
      if (text.Get(&c, unsigned(mPosition), 1).code != 0) return Error(500);
    }
    Token token = kTokenEnd;
    if (GetPunct(text, token)) {
      f.kind = token;
    } else if (c == intl.GetDateSeparator()) {
      f.kind = kTokenDateSeparator;
      ++mPosition;
    } else if (c == intl.GetTimeSeparator()) {
      f.kind = kTokenTimeSeparator;
      ++mPosition;
    } else if (c == intl.GetDecimalPoint()) {
      f.kind = kTokenDecimalPoint;
      ++mPosition;
    } else if (c == u'.') {
      f.kind = kTokenDateSeparator;
      ++mPosition;
    } else if (Unicode::ConvertToASCII(c) >= u'0' && Unicode::ConvertToASCII(c) <= u'9') {
      unistring run;
      while (mPosition < length) {
        char16_t d = 0;
        if (text.Get(&d, unsigned(mPosition), 1).code != 0) break;
        const char16_t a = Unicode::ConvertToASCII(d);
        if (a < u'0' || a > u'9') break;
        run.push_back(a);
        ++mPosition;
      }
      f.kind = kTokenNumber;
      f.GetNumber(run);
      if (mFragments.size() >= 2 && mFragments.back().kind == kTokenMinus) {
        mFragments.pop_back();
        f.value = -f.value;
      }
    } else {
      err = 500;
      break;
    }
    mFragments.push_back(f);
    f.Reset();
  }
  if (ampmIndex < mFragments.size()) {
    const TimeFragment half = mFragments[ampmIndex];
    mFragments.erase(mFragments.begin() + ptrdiff_t(ampmIndex));
    if (ampmIndex < mFragments.size() && mFragments[ampmIndex].kind == kTokenWhiteSpace)
      mFragments.erase(mFragments.begin() + ptrdiff_t(ampmIndex));
    mFragments.push_back(half);
    mAMPMMoved = true;
  }
  TimeFragment end;
  end.kind = kTokenEnd;
  mFragments.push_back(end);
  return err;
}

// ---------------------------------------------------------------------------
// Terms

Error DBTimeParser::Parse(const TextBuffer& text, DBDataType type, bool keepAsTyped) {
  mTerms.clear();
  mType = type;
  mKeepAsTyped = keepAsTyped;
  const Error err = ConvertToFragments(text);
  if (err.code != 0) return err;
  return Parse();
}

bool DBTimeParser::IsLoneStar(size_t i) {
  const TimeFragment& star = Fragment(i);
  if (star.kind != kTokenStar || star.marker != 0) return false;
  const uint32_t k = Fragment(i + 1).kind;
  if ((k >= kTokenStar && k <= kTokenAMPM) || (k >= kTokenTimeSeparator && k <= kTokenNumber))
    return false;
  if (k == kTokenWhiteSpace && IsDateTimeFragment(Fragment(i + 2))) return false;
  return true;
}

Error DBTimeParser::Parse() {
  mPosition = 0;
  while (mPosition < mFragments.size()) {
    const uint32_t kind = Fragment(mPosition).kind;
    if (kind == kTokenWhiteSpace) {
      ++mPosition;
      continue;
    }
    if (kind == kTokenEnd) break;
    const size_t start = mPosition;
    DBTimeRegex term;
    Error code(0);
    switch (kind) {
      case kTokenEqual:
        ++mPosition;
        if (IsLoneStar(mPosition)) {
          term.mKind = DBTimeRegex::kNonEmpty;
          ++mPosition;
        } else {
          term.mKind = DBTimeRegex::kEqual;
          code = ParseDateTime(term);
          if (code.code == 8) {
            code = 0;
            term.mKind = DBTimeRegex::kEmpty;
          }
        }
        break;
      case kTokenLess:
      case kTokenLessEqual:
      case kTokenGreater:
      case kTokenGreaterEqual:
        ++mPosition;
        term.mKind = kind == kTokenLess        ? DBTimeRegex::kLess
                     : kind == kTokenLessEqual ? DBTimeRegex::kLessEqual
                     : kind == kTokenGreater   ? DBTimeRegex::kGreater
                                               : DBTimeRegex::kGreaterEqual;
        code = ParseDateTime(term);
        break;
      case kTokenBang:
        ++mPosition;
        term.mKind = DBTimeRegex::kDuplicates;
        break;
      case kTokenQuestion:
        ++mPosition;
        term.mKind = DBTimeRegex::kInvalid;
        break;
      case kTokenStar:
        if (IsLoneStar(mPosition)) {
          ++mPosition;
          term.mKind = DBTimeRegex::kNonEmpty;
        } else {
          code = ParseRange(term);
        }
        break;
      case kTokenRange:
      case kTokenOpenBrace:
      case kTokenCloseBrace:
      case kTokenToday:
      case kTokenAMPM:
      case kTokenDecimalPoint:
      case kTokenMinus:
      case kTokenNumber:
      case kTokenDayName:
        code = ParseRange(term);
        break;
      default:
        code = 508;
        break;
    }
    if (code.code == 8) code = 508;
    if (code.code != 0) return code;
    term.ConvertToRanges(mType);
    mTerms.push_back(term);
    if (mPosition == start && Fragment(mPosition).kind != kTokenEnd) return Error(508);
  }
  return Error(0);
}

Error DBTimeParser::ParseRange(DBTimeRegex& term) {
  const Error first = ParseDateTime(term);
  const bool range = Fragment(mPosition).kind == kTokenRange ||
                     (Fragment(mPosition).kind == kTokenWhiteSpace &&
                      Fragment(mPosition + 1).kind == kTokenRange);
  if (!range) {
    term.mKind = DBTimeRegex::kEqual;
    return first;
  }
  if (first.code != 0 && first.code != 8) return first;
  if (Fragment(mPosition).kind == kTokenWhiteSpace) ++mPosition;
  ++mPosition;
  term.mKind = DBTimeRegex::kRange;
  term.MoveEndToBegin();
  const Error second = ParseDateTime(term);
  if (second.code == 8) return first.code == 8 ? Error(508) : Error(0);
  return second;
}

Error DBTimeParser::ParseDateTime(DBTimeRegex& term) {
  DBTimePattern& p = term.mEnd;
  const size_t start = mPosition;
  const International& intl = Intl();
  Error code(0);
  if (Fragment(mPosition).kind == kTokenWhiteSpace) ++mPosition;
  if (Fragment(mPosition).kind == kTokenMinus) {
    p.mFlags |= DBTimePattern::kNegative;
    ++mPosition;
  }
  const uint32_t kind = Fragment(mPosition).kind;
  if (kind == kTokenStar || kind == kTokenOpenBrace || kind == kTokenCloseBrace ||
      kind == kTokenToday || kind == kTokenAMPM || kind == kTokenDecimalPoint ||
      kind == kTokenNumber) {
    bool datePresent = false;
    bool timeRead = false;
    if (mType == kDBDataType_Date || mType == kDBDataType_TimeStamp) {
      International::DateOrder order = intl.GetDateOrder();
      std::vector<DateComponent> components;
      code = ScanForDateComponents(components, order, datePresent);
      if (code.code == 0 && datePresent) {
        for (size_t i = 0; i < components.size() && code.code == 0; ++i) {
          if (i > 0) {
            const uint32_t k = Fragment(mPosition).kind;
            if (k != kTokenDateSeparator && k != kTokenDecimalPoint) {
              code = 508;
              break;
            }
            ++mPosition;
          }
          code = GetDateComponent(term, components[i]);
        }
        if (code.code == 0 && !(p.mUserInput & 0x1)) {
          const DateTime now(DateTime::kInit_Now);
          p.mBegin.year = p.mEnd.year = now.year;
          p.mFlags &= ~DBTimePattern::kAnyYear;
        }
      } else if (code.code == 0) {
        // A time alone: that time today.
        const DateTime now(DateTime::kInit_Now);
        p.mBegin.SetDate(now.year, now.month, now.day, false);
        p.mEnd.SetDate(now.year, now.month, now.day, false);
        p.mFlags &= ~uint32_t(0x7);
      }
    }
    if (code.code == 0 && (mType == kDBDataType_Time || mType == kDBDataType_TimeStamp) &&
        Fragment(mPosition).kind != kTokenEnd) {
      const size_t beforeTime = mPosition;
      if (datePresent && Fragment(mPosition).kind == kTokenWhiteSpace) ++mPosition;
      uint32_t first = 1;
      uint32_t count = 0;
      code = ScanForTimeComponents(first, count);
      if (code.code == 0 && count > 0) {
        if (first == 4) {
          if (Fragment(mPosition).kind != kTokenDecimalPoint) code = 501;
          else ++mPosition;
        }
        if (code.code == 0 && count > 4) code = 501;
        uint32_t j = first;
        while (code.code == 0 && j <= count) {
          code = GetTimeComponent(term, j);
          if (code.code != 0) break;
          timeRead = true;
          if (j == 3) {
            if (Fragment(mPosition).kind == kTokenDecimalPoint) {
              ++mPosition;
              p.mUserInput |= 0x800;
            } else if (count > 3) {
              code = 501;
            }
            j = 4;
          } else if (j < 3) {
            ++j;
            if (j <= count) {
              if (Fragment(mPosition).kind != kTokenTimeSeparator) code = 508;
              else ++mPosition;
            }
          } else {
            ++j;
          }
        }
      }
      if (code.code == 0 && !timeRead) mPosition = beforeTime;
    }
    if (code.code == 0) {
      auto accept = [&p, this](const TimeFragment& half) {
        p.mFlags &= ~DBTimePattern::kNoAMPM;
        p.mFlags |= half.value == 0 ? DBTimePattern::kAM : DBTimePattern::kPM;
        p.mUserInput |= 0x10;
        ++mPosition;
      };
      const uint32_t k = Fragment(mPosition).kind;
      if (k == kTokenAMPM) {
        if (!datePresent || timeRead) accept(Fragment(mPosition));
        else code = 501;
      } else if (k == kTokenWhiteSpace && Fragment(mPosition + 1).kind == kTokenStar &&
                 (Fragment(mPosition + 2).kind == kTokenEnd ||
                  Fragment(mPosition + 2).kind == kTokenRange ||
                  Fragment(mPosition + 2).kind == kTokenWhiteSpace)) {
        p.mFlags = (p.mFlags & ~DBTimePattern::kNoAMPM) | DBTimePattern::kAM | DBTimePattern::kPM;
        p.mUserInput |= 0x10;
        mPosition += 2;
      } else if (k == kTokenWhiteSpace && Fragment(mPosition + 1).kind == kTokenAMPM) {
        ++mPosition;
        accept(Fragment(mPosition));
      }
    }
  } else if (kind == kTokenDayName) {
    if (p.mFlags & DBTimePattern::kNegative) {
      code = 508;
    } else {
      p.mFlags = DBTimePattern::kDayOfWeek;
      p.mDayOfWeek = int16_t(Fragment(mPosition).value);
      term.mFirstDayOfWeek = uint16_t(intl.GetFirstDayOfWeek());
      ++mPosition;
    }
  } else {
    p.mFlags = DBTimePattern::kOpen;
    mPosition = start;
    return Error(8);
  }
  if (code.code == 0) {
    code = p.AdjustForElapsedTime(mType, mKeepAsTyped);
    if (code.code == 0 && mType != kDBDataType_Date)
      code = p.AdjustForAmPmUsage(intl.AMPMFormat(), mKeepAsTyped, 0);
    if (code.code == 0 && mType != kDBDataType_Time && !(p.mFlags & DBTimePattern::kDayOfWeek)) {
      if (p.mFlags & 0xF7) {
        if (!(p.mFlags & 0xE6) && !p.mEnd.IsMonthDayCombinationValid()) code = 500;
      } else if (!p.mEnd.IsValidDate()) {
        code = 500;
      }
    }
  }
  if (code.code != 0) mPosition = start;
  return code;
}

Error DBTimeParser::ScanForDateComponents(std::vector<DateComponent>& components,
                                          International::DateOrder& order, bool& datePresent) {
  using IO = International;
  components.clear();
  datePresent = false;
  bool presentSet = false;
  bool today = false;
  int count = 0;
  int yearPlace = 0;
  size_t q = mPosition;
  auto markYear = [&](const TimeFragment& f) {
    if (f.marker == 0) return;
    yearPlace = count;
    if (count == 1) order = IO::kDateOrder_YMD;
  };
  bool scanning = true;
  while (scanning) {
    TimeFragment& f = Fragment(q);
    switch (f.kind) {
      case kTokenNumber:
        ++count;
        if (f.marker) markYear(f);
        else if (f.digits >= 3) yearPlace = count;
        ++q;
        break;
      case kTokenStar:
        ++count;
        datePresent = presentSet = true;
        markYear(f);
        ++q;
        break;
      case kTokenOpenBrace: {
        ++count;
        markYear(f);
        const char16_t braceMarker = f.marker;
        ++q;
        for (int side = 0; side < 2; ++side) {
          TimeFragment& n = Fragment(q);
          if (n.kind == kTokenNumber) {
            if (n.marker) {
              if (count == 1) order = IO::kDateOrder_YMD;
              yearPlace = count;
              if (braceMarker && braceMarker != u'+') return Error(500);
            } else if (n.digits < 3) {
              n.marker = braceMarker;
            } else {
              yearPlace = count;
            }
            ++q;
          }
          if (side == 0 && Fragment(q).kind == kTokenRange) ++q;
        }
        if (Fragment(q).kind != kTokenCloseBrace) return Error(508);
        ++q;
        break;
      }
      case kTokenToday: {
        if (count != 0) return Error(508);
        const uint32_t next = Fragment(q + 1).kind;
        if (next != kTokenEnd && next != kTokenRange && next != kTokenWhiteSpace) return Error(508);
        count = 1;
        datePresent = presentSet = true;
        today = true;
        scanning = false;
        continue;
      }
      case kTokenCloseBrace:
        return Error(508);
      case kTokenAMPM:
      case kTokenTimeSeparator:
      case kTokenDecimalPoint:
        if (mType == kDBDataType_TimeStamp) {
          // The text is a time.
          components.clear();
          datePresent = false;
          return Error(0);
        }
        return Error(500);
      default:
        scanning = false;
        continue;
    }
    if (count > 3) return Error(500);
    // What follows a component.
    TimeFragment& after = Fragment(q);
    if (after.kind == kTokenDateSeparator) {
      ++q;
    } else if (after.kind == kTokenDecimalPoint &&
               (mType == kDBDataType_Date || count >= 2 ||
                Fragment(q + 2).kind == kTokenDecimalPoint)) {
      ++q;
    } else if (after.kind == kTokenPlus) {
      after.kind = kTokenDateSeparator;
      order = IO::kDateOrder_YMD;
      TimeFragment& firstOfDate = Fragment(mPosition);
      if (firstOfDate.marker == 0) {
        firstOfDate.marker = u'+';
        q = mPosition;
        count = 0;
        yearPlace = 0;
        datePresent = presentSet = false;
        today = false;
      } else {
        ++q;
      }
    }
  }
  const DTC Y = DateTime::kComponent_Year;
  const DTC M = DateTime::kComponent_Month;
  const DTC D = DateTime::kComponent_Day;
  if (count == 3) {
    static constexpr DTC kOrders[6][3] = {{M, D, Y}, {D, M, Y}, {Y, M, D},
                                          {M, Y, D}, {D, Y, M}, {Y, D, M}};
    static constexpr int kYearPlace[6] = {3, 3, 1, 2, 2, 1};
    const int o = order >= 0 && order < 6 ? int(order) : 0;
    if (yearPlace != 0 && yearPlace != kYearPlace[o]) return Error(500);
    components.assign(kOrders[o], kOrders[o] + 3);
  } else if (count == 2) {
    if (yearPlace == 2) {
      if (order == IO::kDateOrder_YMD || order == IO::kDateOrder_YDM) return Error(500);
      components = order == IO::kDateOrder_DYM ? std::vector<DTC>{D, Y} : std::vector<DTC>{M, Y};
    } else if (yearPlace == 1) {
      if (order == IO::kDateOrder_MDY || order == IO::kDateOrder_DMY) return Error(500);
      components = order == IO::kDateOrder_MYD ? std::vector<DTC>{Y, D} : std::vector<DTC>{Y, M};
    } else {
      components = (order == IO::kDateOrder_MDY || order == IO::kDateOrder_YMD ||
                    order == IO::kDateOrder_MYD)
                       ? std::vector<DTC>{M, D}
                       : std::vector<DTC>{D, M};
    }
  } else if (count == 1) {
    components = {yearPlace == 1 || today ? Y : M};
  }
  if (!presentSet)
    datePresent = count >= 2 || (count == 1 && (mType == kDBDataType_Date || components[0] == Y));
  return Error(0);
}

Error DBTimeParser::YearValue(const TimeFragment& fragment, int32_t& year) const {
  year = fragment.value;
  if (fragment.marker) {
    DateTime::AdjustEmperorYear(year, fragment.marker, fragment.digits);
    return Error(0);
  }
  if (fragment.digits <= 3 && mFourDigitYears) return Error(500);
  if (fragment.digits <= 2) DateTime::AdjustTwoDigitYear(year);
  return Error(0);
}

Error DBTimeParser::GetDateComponent(DBTimeRegex& term, DateComponent component) {
  DBTimePattern& p = term.mEnd;
  const TimeFragment& f = Fragment(mPosition);
  const bool isYear = component == DateTime::kComponent_Year;
  if (!isYear && f.marker && f.marker != u'+') return Error(500);
  auto number = [&](const TimeFragment& n, int32_t& v) -> Error {
    if (isYear) return YearValue(n, v);
    v = n.value;
    return Error(0);
  };
  switch (f.kind) {
    case kTokenStar: {
      const auto era = f.marker ? DateTime::IsEmperorYearLetter(f.marker) : DateTime::kNotEmperorYear;
      if (isYear && era != DateTime::kNotEmperorYear) {
        p.mFlags = (p.mFlags & ~DBTimePattern::kAnyYear) | DBTimePattern::kRangeYear;
        if (era.first >= 1 && era.first <= 4000) {
          p.mBegin.year = int16_t(era.first);
          p.mBegin.hasDate = 1;
        }
        if (era.second == 0) {
          p.mNoMinMax |= 0x2;
        } else if (era.second >= 1 && era.second <= 4000) {
          p.mEnd.year = int16_t(era.second);
          p.mEnd.hasDate = 1;
        }
      }
      p.mUserInput |= DBTimePattern::GetUserInputFlag(component);
      break;
    }
    case kTokenOpenBrace: {
      ++mPosition;
      if (Fragment(mPosition).kind == kTokenEnd) return Error(508);
      p.mFlags = (p.mFlags & ~DBTimePattern::GetAnyFlag(component)) |
                 DBTimePattern::GetRangeFlag(component);
      p.mUserInput |= DBTimePattern::GetUserInputFlag(component);
      for (int side = 0; side < 2; ++side) {
        const TimeFragment& n = Fragment(mPosition);
        if (n.kind == kTokenNumber) {
          int32_t v = 0;
          Error e = number(n, v);
          if (e.code == 0) e = SetComponent(side == 0 ? p.mBegin : p.mEnd, component, v);
          if (e.code != 0) return e;
          ++mPosition;
        } else {
          p.mNoMinMax |= side == 0 ? DBTimePattern::GetNoMinFlag(component)
                                   : DBTimePattern::GetNoMaxFlag(component);
        }
        if (side == 0) {
          if (Fragment(mPosition).kind != kTokenRange) return Error(508);
          ++mPosition;
        }
      }
      if (Fragment(mPosition).kind != kTokenCloseBrace) return Error(508);
      break;
    }
    case kTokenToday:
      p.mBegin = DateTime(DateTime::kInit_Now);
      p.mEnd = p.mBegin;
      p.mFlags = 0x10F80;
      p.mUserInput |= 0x7;
      break;
    case kTokenNumber: {
      p.mFlags &= ~DBTimePattern::GetAnyFlag(component);
      p.mUserInput |= DBTimePattern::GetUserInputFlag(component);
      int32_t v = 0;
      Error e = number(f, v);
      if (e.code == 0) e = SetComponent(p.mBegin, component, v);
      if (e.code != 0) return e;
      SetComponent(p.mEnd, component, v);
      break;
    }
    default:
      return Error(508);
  }
  ++mPosition;
  return Error(0);
}

Error DBTimeParser::ScanForTimeComponents(uint32_t& first, uint32_t& count) {
  first = 1;
  count = 0;
  size_t q = mPosition;
  if (Fragment(q).marker) return Error(0);
  const International& intl = Intl();
  bool decimalSeen = false;
  for (;;) {
    TimeFragment& f = Fragment(q);
    if (f.kind == kTokenDateSeparator) {
      if (intl.GetDateSeparator() == intl.GetDecimalPoint()) {
        f.kind = kTokenDecimalPoint;
      } else {
        count = 0;
        return Error(0);
      }
    }
    if (f.kind == kTokenNumber || f.kind == kTokenStar) {
      ++count;
      ++q;
      if (Fragment(q).kind == kTokenTimeSeparator) ++q;
    } else if (f.kind == kTokenOpenBrace) {
      ++count;
      ++q;
      if (Fragment(q).kind == kTokenNumber) {
        if (Fragment(q).marker) return Error(501);
        ++q;
      }
      if (Fragment(q).kind == kTokenRange) ++q;
      if (Fragment(q).kind == kTokenNumber) {
        if (Fragment(q).marker) return Error(501);
        ++q;
      }
      if (Fragment(q).kind != kTokenCloseBrace) return Error(508);
      ++q;
      if (Fragment(q).kind == kTokenTimeSeparator) ++q;
    } else if (f.kind == kTokenCloseBrace) {
      return Error(508);
    } else if (f.kind == kTokenDecimalPoint) {
      if (decimalSeen) return Error(501);
      decimalSeen = true;
      if (count > 3) {
        first = 0;
        return Error(501);
      }
      first = 4 - count;
      count = 3;
      ++q;
    } else {
      break;
    }
  }
  if (count > 0 && count < first) return Error(501);
  return Error(0);
}

Error DBTimeParser::GetTimeComponent(DBTimeRegex& term, uint32_t index) {
  static constexpr DTC kComponents[] = {DateTime::kComponent_Hour, DateTime::kComponent_Minute,
                                        DateTime::kComponent_Second,
                                        DateTime::kComponent_Microsecond};
  if (index < 1 || index > 4) return Error(501);
  const DTC component = kComponents[index - 1];
  DBTimePattern& p = term.mEnd;
  const TimeFragment& f = Fragment(mPosition);
  if (f.marker) return Error(501);
  switch (f.kind) {
    case kTokenStar:
      p.mUserInput |= DBTimePattern::GetUserInputFlag(component);
      break;
    case kTokenOpenBrace: {
      if (Fragment(mPosition + 1).kind == kTokenEnd) return Error(508);
      ++mPosition;
      p.mFlags = (p.mFlags & ~DBTimePattern::GetAnyFlag(component)) |
                 DBTimePattern::GetRangeFlag(component);
      p.mUserInput |= DBTimePattern::GetUserInputFlag(component);
      for (int side = 0; side < 2; ++side) {
        const TimeFragment& n = Fragment(mPosition);
        if (n.kind == kTokenNumber) {
          int64_t v = n.value;
          if (index == 4 && n.digits <= 5) v *= DBTimeParserPow10(6 - n.digits);
          const Error e = SetComponent(side == 0 ? p.mBegin : p.mEnd, component, int32_t(v));
          if (e.code != 0) return e;
          ++mPosition;
        } else {
          p.mNoMinMax |= side == 0 ? DBTimePattern::GetNoMinFlag(component)
                                   : DBTimePattern::GetNoMaxFlag(component);
        }
        if (side == 0) {
          if (Fragment(mPosition).kind != kTokenRange) return Error(508);
          ++mPosition;
        }
      }
      if (Fragment(mPosition).kind != kTokenCloseBrace) return Error(508);
      break;
    }
    case kTokenNumber: {
      p.mFlags &= ~DBTimePattern::GetAnyFlag(component);
      p.mUserInput |= DBTimePattern::GetUserInputFlag(component);
      int64_t v = f.value;
      if (index == 4) {
        if (f.digits <= 5) v *= DBTimeParserPow10(6 - f.digits);
        else if (f.digits > 6) v /= DBTimeParserPow10(f.digits - 6);
      }
      const Error e = SetComponent(p.mBegin, component, int32_t(v));
      if (e.code != 0) return e;
      SetComponent(p.mEnd, component, int32_t(v));
      break;
    }
    default:
      return Error(508);
  }
  ++mPosition;
  return Error(0);
}

Error DBTimeParser::SetComponent(DateTime& value, DateComponent component, int32_t number) {
  const uint32_t u = uint32_t(number);
  const bool stamp = mType == kDBDataType_TimeStamp;
  switch (component) {
    case DateTime::kComponent_Year:
      if (u - 1 >= 4000) return Error(500);
      value.year = int16_t(number);
      value.hasDate = 1;
      value.isEmpty = false;
      return Error(0);
    case DateTime::kComponent_Month:
      if (u - 1 >= 12) return Error(500);
      value.month = int16_t(number);
      value.hasDate = 1;
      value.isEmpty = false;
      return Error(0);
    case DateTime::kComponent_Day:
      if (u - 1 >= 31) return Error(500);
      value.day = int16_t(number);
      value.hasDate = 1;
      value.isEmpty = false;
      return Error(0);
    case DateTime::kComponent_Hour:
      if (stamp && u > 23) return Error(501);
      value.hour = number;
      break;
    case DateTime::kComponent_Minute:
      if (stamp && u > 59) return Error(501);
      value.minute = int16_t(number);
      break;
    case DateTime::kComponent_Second:
      if (stamp && u > 59) return Error(501);
      value.second = int16_t(number);  // kept to 16 bits
      break;
    case DateTime::kComponent_Microsecond:
      if (stamp && u > 999999) return Error(501);
      value.microsecond = number;
      break;
    default:
      return Error(508);
  }
  value.isEmpty = false;
  if (value.timeStyle == DateTime::kTimeStyle_None) value.timeStyle = DateTime::kTimeStyle_TimeOfDay;
  return Error(0);
}

// ---------------------------------------------------------------------------
// Text

void DBTimeParser::GetAsText(unistring& out, const Locale& locale) const {
  out.clear();
  for (size_t i = 0; i < mTerms.size(); ++i) {
    if (i > 0) out.push_back(u' ');
    mTerms[i].AppendAsText(out, mType, locale, mAMPMMoved);
  }
}

void DBTimeParser::GetAsText(Text& out, const Locale& locale) const {
  unistring s;
  GetAsText(s, locale);
  out.Set(s.data(), unsigned(s.size()));
}

}  // namespace Velmar
