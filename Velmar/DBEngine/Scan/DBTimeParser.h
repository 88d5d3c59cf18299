// Velmar::DBTimeParser: reads the criterion typed for a date, time or
// timestamp field in a find request.
//
// Two passes.  ConvertToFragments cuts the text into fragments (numbers,
// separators, operators, AM/PM words, day names, white space) and always
// ends the list with an end fragment; the term parser then reads the
// fragments into an ordered list of search terms (DBTimeRegex), each with
// its concrete bounds.  Inputs look like 3/15/2024, >=1/1/2024,
// 1/1/2024...1/31/2024, {1...15}/3/2024, */15/*, "//", Monday, 12:*,
// 3:00 PM, 25:30 (elapsed) and -1:30.  Numbers, separators, AM/PM words
// and day names come from the parser's locale; the English AM/PM words and
// day names are always accepted as well.
//
// Results are Error codes: 500 a date that cannot be read or is not valid,
// 501 a time that cannot be read, 508 find syntax that does not fit.  The
// first error ends parsing; the terms then hold those completed before
// it, and callers use neither the terms nor GetAsText.
//
// Usage: one parser per locale; each Parse replaces the fragments and the
// terms.  Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/DBTimeRegex.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

class Text;

class DBTimeParser {
 public:
  using DateComponent = DateTime::DateComponent;

  enum Token : uint32_t {
    kTokenEnd = 1,
    kTokenEqual = 2,
    kTokenLess = 3,
    kTokenLessEqual = 4,
    kTokenGreater = 5,
    kTokenGreaterEqual = 6,
    kTokenRange = 7,
    kTokenBang = 8,
    kTokenQuestion = 9,
    kTokenStar = 10,
    kTokenOpenBrace = 11,
    kTokenCloseBrace = 12,
    kTokenToday = 13,
    kTokenAMPM = 14,
    kTokenWhiteSpace = 15,
    kTokenTimeSeparator = 16,
    kTokenDateSeparator = 17,
    kTokenPlus = 18,
    kTokenDecimalPoint = 19,
    kTokenMinus = 20,
    kTokenNumber = 21,
    kTokenDayName = 22,
  };

  struct TimeFragment {
    uint32_t kind = 0;
    int16_t digits = 0;
    int32_t value = 0;
    char16_t marker = 0;  // an era letter typed before it, or '+'
    void Reset() { *this = TimeFragment(); }
    // Reads the digits of `text` (other characters are skipped) into value
    // and digits; stops before a digit that would overflow.
    void GetNumber(const unistring& text);
  };

  DBTimeParser(const Locale& locale, bool fourDigitYears);

  Error Parse(const TextBuffer& text, DBDataType type, bool keepAsTyped);
  // The terms in normal form, separated by one space, in `locale`'s
  // conventions.
  void GetAsText(Text& out, const Locale& locale) const;
  void GetAsText(unistring& out, const Locale& locale) const;

  const std::vector<DBTimeRegex>& GetTerms() const { return mTerms; }
  // Files the finders of every term of the last successful Parse into the
  // row, in order (DBTimeRegex::AddFinder).
  void AddFinders(const DBFieldSpec& field, DBFindRow& row) const;
  const std::vector<TimeFragment>& GetFragments() const { return mFragments; }
  bool IsAMPMMoved() const { return mAMPMMoved; }

  // ----- steps -----
  Error ConvertToFragments(const TextBuffer& text);
  bool GetPunct(const TextBuffer& text, Token& out);
  bool GetDayNames(const TextBuffer& text, TimeFragment& fragment);
  bool GetDayNames(const International& intl, const TextBuffer& text, TimeFragment& fragment);
  bool MatchDayName(const unistring& name, const TextBuffer& text, TimeFragment& fragment);
  bool IsDateTimeFragment(const TimeFragment& fragment) const {
    return fragment.kind >= kTokenStar && fragment.kind <= kTokenNumber;
  }
  Error Parse();
  Error ParseRange(DBTimeRegex& term);
  Error ParseDateTime(DBTimeRegex& term);
  Error ScanForDateComponents(std::vector<DateComponent>& components,
                              International::DateOrder& order, bool& datePresent);
  Error GetDateComponent(DBTimeRegex& term, DateComponent component);
  Error ScanForTimeComponents(uint32_t& first, uint32_t& count);
  Error GetTimeComponent(DBTimeRegex& term, uint32_t index);
  Error SetComponent(DateTime& value, DateComponent component, int32_t number);

 private:
  // The operators compared exactly at the position, and the table of the
  // one-character operators and punctuation (after conversion to ASCII).
  static const char16_t sEllipsis3[];
  static const char16_t sEllipsis2[];
  static const char16_t sLessEqual[];
  static const char16_t sGreaterEqual[];
  static const char16_t sCurrentDate[];
  struct PunctToToken {
    char16_t character;
    Token token;
  };
  static const PunctToToken PunctToTokenTbl[];

  const International& Intl() const;
  Locale::Type FoldingType() const;
  // The fragment at `i`, or the end fragment past the list.
  TimeFragment& Fragment(size_t i);
  // "*" at `i` standing alone: no marker and nothing that continues a value
  // after it.
  bool IsLoneStar(size_t i);
  Error YearValue(const TimeFragment& fragment, int32_t& year) const;

  DBDataType mType = kDBDataType_TimeStamp;
  Locale mLocale;
  TextBuffer mAM;
  TextBuffer mPM;
  TextBuffer mEnglishAM;
  TextBuffer mEnglishPM;
  bool mFourDigitYears = false;
  bool mKeepAsTyped = false;
  std::vector<DBTimeRegex> mTerms;
  size_t mPosition = 0;
  std::vector<TimeFragment> mFragments;
  bool mAMPMMoved = false;
  TimeFragment mEndFragment;
};

}  // namespace Velmar
