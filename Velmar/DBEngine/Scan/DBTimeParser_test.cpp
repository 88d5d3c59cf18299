// The date and time criterion parser: fragments of typed text, terms and
// their bounds for each field type, the error codes, and rendering back
// to text.  "Now" is fixed by an injected clock (2026-06-15 10:00).
#include "Velmar/DBEngine/Scan/DBTimeParser.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {
namespace DBTimeParser_test {
namespace {

using F = DBTimeParser;
using P = DBTimePattern;

class FixedClock : public DateTime::IClock {
 public:
  void Now(int64_t& seconds, int32_t& microseconds) override {
    seconds = 1781517600;  // 2026-06-15 10:00:00 UTC
    microseconds = 0;
  }
  void LocalTime(int64_t seconds, int32_t& tmYear, int32_t& tmMon, int32_t& tmMday,
                 int32_t& tmHour, int32_t& tmMin, int32_t& tmSec, int64_t& gmtOffset) override {
    const time_t t = time_t(seconds);
    struct tm parts;
    gmtime_r(&t, &parts);
    tmYear = parts.tm_year;
    tmMon = parts.tm_mon;
    tmMday = parts.tm_mday;
    tmHour = parts.tm_hour;
    tmMin = parts.tm_min;
    tmSec = parts.tm_sec;
    gmtOffset = 0;
  }
};

class DBTimeParserTest : public ::testing::Test {
 protected:
  DBTimeParserTest() { DateTime::SetClock(&mClock); }
  ~DBTimeParserTest() override { DateTime::SetClock(nullptr); }

  static TextBuffer Buffer(const std::u16string& s) { return TextBuffer(unistring(s)); }

  Error ParseText(DBTimeParser& parser, const std::u16string& text, DBDataType type,
                  bool keep = false) {
    return parser.Parse(Buffer(text), type, keep);
  }

  std::vector<uint32_t> Kinds(const std::u16string& text, DBDataType type, Error* err = nullptr,
                              Locale::Type locale = Locale::kType_English) {
    DBTimeParser parser{Locale(locale), false};
    const Error e = ParseText(parser, text, type);
    if (err) *err = e;
    std::vector<uint32_t> kinds;
    for (const auto& f : parser.GetFragments()) kinds.push_back(f.kind);
    return kinds;
  }

  FixedClock mClock;
};

TEST_F(DBTimeParserTest, Fragments) {
  struct Case {
    std::u16string text;
    DBDataType type;
    std::vector<uint32_t> kinds;
  };
  const std::vector<Case> cases = {
      {u"1/2/2024", kDBDataType_Date, {21, 17, 21, 17, 21, 1}},
      {u"1-2", kDBDataType_Date, {21, 17, 21, 1}},
      {u"1-2", kDBDataType_Time, {21, 21, 1}},
      {u"<-5", kDBDataType_Time, {3, 21, 1}},
      {u"-5", kDBDataType_Time, {20, 21, 1}},
      {u"\uFF11/\uFF12", kDBDataType_Date, {21, 17, 21, 1}},
      {u"\uFF1C5", kDBDataType_Date, {3, 21, 1}},
      {u"1.5", kDBDataType_Time, {21, 19, 21, 1}},
      {u"1...2", kDBDataType_Date, {21, 7, 21, 1}},
      {u"1..2", kDBDataType_Date, {21, 7, 21, 1}},
      {u"1\u20262", kDBDataType_Date, {21, 7, 21, 1}},
      {u"<=>=\u2264\u2265=!?*{}//+", kDBDataType_Date, {4, 6, 4, 6, 2, 8, 9, 10, 11, 12, 13, 18, 1}},
      {u"Monday Mon", kDBDataType_Date, {22, 15, 22, 1}},
      {u"3:00PM", kDBDataType_Time, {21, 16, 21, 14, 1}},
      {u"3:00 pm", kDBDataType_Time, {21, 16, 21, 15, 14, 1}},
      {u"   ", kDBDataType_Date, {15, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kinds(c.text, c.type), c.kinds) << std::string(c.text.begin(), c.text.end());
  }
  DBTimeParser parser{Locale(Locale::kType_English), false};
  ParseText(parser, u"<-5", kDBDataType_Time);
  EXPECT_EQ(parser.GetFragments()[1].value, -5);
  ParseText(parser, u"H31", kDBDataType_Date);
  ASSERT_GE(parser.GetFragments().size(), 2u);
  EXPECT_EQ(parser.GetFragments()[0].value, 31);
  EXPECT_EQ(parser.GetFragments()[0].marker, u'h');
  ParseText(parser, u"Mon", kDBDataType_Date);
  EXPECT_EQ(parser.GetFragments()[0].value, 2);
  ParseText(parser, u"3:00 pm", kDBDataType_Time);
  EXPECT_EQ(parser.GetFragments()[4].value, 1);

  // Errors of the first pass keep the fragments made before them.
  for (auto [text, type] : std::vector<std::pair<std::u16string, DBDataType>>{
           {u"Mondays", kDBDataType_Date}, {u"Tue", kDBDataType_Time}, {u"H", kDBDataType_Date},
           {u"1 & 2", kDBDataType_Date}}) {
    Error err;
    const auto kinds = Kinds(text, type, &err);
    EXPECT_EQ(err.code, 500) << std::string(text.begin(), text.end());
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), 1u);
  }
  // A number too long for 32 bits stops before it overflows.
  DBTimeParser::TimeFragment big;
  big.GetNumber(unistring(std::u16string(u"99999999999")));
  EXPECT_LE(big.digits, 10);
  EXPECT_GT(big.value, 0);
}

struct Expect {
  int16_t year, month, day;       // begin bound of the end pattern
  int16_t endYear, endMonth, endDay;
};

TEST_F(DBTimeParserTest, DateTerms) {
  DBTimeParser parser{Locale(Locale::kType_English), false};
  struct Case {
    std::u16string text;
    uint32_t kind;
    Expect e;
  };
  const std::vector<Case> cases = {
      {u"3/15/2024", 1, {2024, 3, 15, 2024, 3, 15}},
      {u"3/15", 1, {2026, 3, 15, 2026, 3, 15}},
      {u"5", 1, {2026, 5, 1, 2026, 5, 31}},
      {u"h5/3/15", 1, {1993, 3, 15, 1993, 3, 15}},
      {u"1/1/24", 1, {2024, 1, 1, 2024, 1, 1}},
      {u"1/1/70", 1, {1970, 1, 1, 1970, 1, 1}},
      {u">=3/*/2024", 6, {2024, 3, 1, 2024, 3, 31}},
      {u"<=3/*/2024", 4, {2024, 3, 1, 2024, 3, 31}},
      {u"3/{1...15}/2024", 1, {2024, 3, 1, 2024, 3, 15}},
      {u"{...2}/1/2024", 1, {2024, 1, 1, 2024, 2, 1}},
      {u"*/15/*", 1, {1, 1, 15, 4000, 12, 15}},
      {u"//", 1, {2026, 6, 15, 2026, 6, 15}},
      {u"=", 14, {}},
      {u"*", 15, {}},
      {u"=*", 15, {}},
      {u"!", 12, {}},
      {u"?", 16, {}},
  };
  for (const Case& c : cases) {
    const std::string name(c.text.begin(), c.text.end());
    ASSERT_EQ(ParseText(parser, c.text, kDBDataType_Date).code, 0) << name;
    ASSERT_EQ(parser.GetTerms().size(), 1u) << name;
    const DBTimeRegex& t = parser.GetTerms()[0];
    EXPECT_EQ(t.mKind, c.kind) << name;
    if (c.e.year == 0) continue;
    const DateTime& b = t.mEnd.mBegin;
    const DateTime& e = t.mEnd.mEnd;
    EXPECT_EQ(b.year, c.e.year) << name;
    EXPECT_EQ(b.month, c.e.month) << name;
    EXPECT_EQ(b.day, c.e.day) << name;
    EXPECT_EQ(e.year, c.e.endYear) << name;
    EXPECT_EQ(e.month, c.e.endMonth) << name;
    EXPECT_EQ(e.day, c.e.endDay) << name;
  }
  // Ranges.
  ASSERT_EQ(ParseText(parser, u"1/1/2024...1/31/2024", kDBDataType_Date).code, 0);
  ASSERT_EQ(parser.GetTerms().size(), 1u);
  EXPECT_EQ(parser.GetTerms()[0].mKind, 7u);
  EXPECT_EQ(parser.GetTerms()[0].mBegin.mBegin.day, 1);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mEnd.day, 31);
  ASSERT_EQ(ParseText(parser, u"...1/31/2024", kDBDataType_Date).code, 0);
  EXPECT_TRUE(parser.GetTerms()[0].mBegin.mFlags & P::kOpen);
  ASSERT_EQ(ParseText(parser, u"1/1/2024...", kDBDataType_Date).code, 0);
  EXPECT_TRUE(parser.GetTerms()[0].mEnd.mFlags & P::kOpen);
  ASSERT_EQ(ParseText(parser, u"// ...1/31/2024", kDBDataType_Date).code, 0);
  ASSERT_EQ(parser.GetTerms().size(), 1u);
  EXPECT_EQ(parser.GetTerms()[0].mKind, 7u);
  EXPECT_EQ(parser.GetTerms()[0].mBegin.mBegin.month, 6);
  ASSERT_EQ(ParseText(parser, u"1/1/2024 //", kDBDataType_Date).code, 0);
  EXPECT_EQ(parser.GetTerms().size(), 2u);
  // Day names.
  for (const char16_t* day : {u"Monday", u"Mon"}) {
    ASSERT_EQ(ParseText(parser, day, kDBDataType_Date).code, 0);
    ASSERT_EQ(parser.GetTerms().size(), 1u);
    EXPECT_TRUE(parser.GetTerms()[0].mDayOfWeek);
    EXPECT_EQ(parser.GetTerms()[0].mEnd.mDayOfWeek, 2);
  }
}

TEST_F(DBTimeParserTest, Errors) {
  struct Case {
    std::u16string text;
    DBDataType type;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {u"...", kDBDataType_Date, 508},
      {u"15/3", kDBDataType_Date, 500},
      {u"2024/3/15", kDBDataType_Date, 500},
      {u"2/30/2024", kDBDataType_Date, 500},
      {u"1/2/3/4", kDBDataType_Date, 500},
      {u"-Monday", kDBDataType_Date, 508},
      {u"/5", kDBDataType_Date, 508},
      {u"}", kDBDataType_Date, 508},
      {u"{5}/3/2024", kDBDataType_Date, 508},
      {u"//5", kDBDataType_Date, 508},
      {u"3/15PM", kDBDataType_Date, 500},
      {u"15:00 AM", kDBDataType_Time, 501},
      {u"25:30", kDBDataType_TimeStamp, 501},
      {u"1:2:3:4.5", kDBDataType_Time, 501},
      {u"1:75", kDBDataType_Time, 501},
      {u"H5:30", kDBDataType_Time, 508},
      {u"{1...15}/3/2024", kDBDataType_Date, 500},
  };
  for (const Case& c : cases) {
    DBTimeParser parser{Locale(Locale::kType_English), false};
    EXPECT_EQ(ParseText(parser, c.text, c.type).code, c.code)
        << std::string(c.text.begin(), c.text.end());
  }
  DBTimeParser strict{Locale(Locale::kType_English), true};
  EXPECT_EQ(ParseText(strict, u"1/1/24", kDBDataType_Date).code, 500);
  EXPECT_EQ(ParseText(strict, u"1/1/2024", kDBDataType_Date).code, 0);
}

TEST_F(DBTimeParserTest, TimeTerms) {
  DBTimeParser parser{Locale(Locale::kType_English), false};
  struct Case {
    std::u16string text;
    DBDataType type;
    int32_t hour, minute, second, usec;  // end pattern, begin bound
    uint32_t flagsSet;
  };
  const std::vector<Case> cases = {
      {u"3:00", kDBDataType_Time, 3, 0, 0, 0, P::kAM},
      {u"3:00 PM", kDBDataType_Time, 15, 0, 0, 0, P::k24Hour},
      {u"3:00PM", kDBDataType_Time, 15, 0, 0, 0, P::k24Hour},
      {u"3:00 *", kDBDataType_Time, 3, 0, 0, 0, P::kAM | P::kPM},
      {u"25:30", kDBDataType_Time, 25, 30, 0, 0, P::kElapsed},
      {u"-1:30", kDBDataType_Time, -1, -30, -59, -999999, P::kElapsed | P::kNegative},
      {u".5", kDBDataType_Time, 0, 0, 0, 500000, 0},
      {u"1.5", kDBDataType_Time, 0, 0, 1, 500000, 0},
      {u"12", kDBDataType_TimeStamp, 12, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string name(c.text.begin(), c.text.end());
    ASSERT_EQ(ParseText(parser, c.text, c.type).code, 0) << name;
    ASSERT_EQ(parser.GetTerms().size(), 1u) << name;
    const DBTimePattern& p = parser.GetTerms()[0].mEnd;
    EXPECT_EQ(p.mBegin.hour, c.hour) << name;
    EXPECT_EQ(p.mBegin.minute, c.minute) << name;
    if (!(p.mFlags & P::kAnySecond)) {
      EXPECT_EQ(p.mBegin.second, c.second) << name;
    }
    if (!(p.mFlags & P::kAnyUSec)) {
      EXPECT_EQ(p.mBegin.microsecond, c.usec) << name;
    }
    EXPECT_EQ(p.mFlags & c.flagsSet, c.flagsSet) << name;
  }
  // A time alone in a timestamp field is that time today.
  ASSERT_EQ(ParseText(parser, u"12", kDBDataType_TimeStamp).code, 0);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.year, 2026);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.day, 15);
  // A year in a timestamp field is a date.
  ASSERT_EQ(ParseText(parser, u"2024", kDBDataType_TimeStamp).code, 0);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.year, 2024);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mEnd.month, 12);
  // <-1:30: the merged minus gives hour -1; the adjustment negates the minute.
  ASSERT_EQ(ParseText(parser, u"<-1:30", kDBDataType_Time).code, 0);
  EXPECT_EQ(parser.GetTerms()[0].mKind, 3u);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mEnd.hour, -1);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mEnd.minute, -30);
  // A date and a time.
  ASSERT_EQ(ParseText(parser, u"3/15/2024 10:30", kDBDataType_TimeStamp).code, 0);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.day, 15);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.hour, 10);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.minute, 30);
}

TEST_F(DBTimeParserTest, NormalFormRoundTrips) {
  struct Case {
    std::u16string text;
    DBDataType type;
  };
  const std::vector<Case> cases = {
      {u"3/15/2024", kDBDataType_Date},        {u">=3/*/2024", kDBDataType_Date},
      {u"1/1/2024...1/31/2024", kDBDataType_Date}, {u"3/{1...15}/2024", kDBDataType_Date},
      {u"//", kDBDataType_Date},               {u"!", kDBDataType_Date},
      {u"3:00 PM", kDBDataType_Time},          {u"12:30:15.5", kDBDataType_Time},
      {u"3/15/2024 10:30", kDBDataType_TimeStamp}, {u"Monday", kDBDataType_Date},
      {u"-1:30", kDBDataType_Time},
  };
  const Locale english(Locale::kType_English);
  for (const Case& c : cases) {
    const std::string name(c.text.begin(), c.text.end());
    DBTimeParser parser{english, false};
    ASSERT_EQ(ParseText(parser, c.text, c.type, true).code, 0) << name;
    unistring normal;
    parser.GetAsText(normal, english);
    ASSERT_FALSE(normal.empty()) << name;
    DBTimeParser again{english, false};
    ASSERT_EQ(again.Parse(TextBuffer(normal), c.type, true).code, 0)
        << name << " -> " << std::string(normal.begin(), normal.end());
    unistring second;
    again.GetAsText(second, english);
    EXPECT_EQ(std::string(second.begin(), second.end()), std::string(normal.begin(), normal.end()))
        << name;
  }
}

TEST_F(DBTimeParserTest, LocaleConventions) {
  // Day-month-year with the locale's own separators.
  const Locale german(Locale::kType_German);
  const International& g = *german.GetInternational();
  ASSERT_EQ(g.GetDateOrder(), International::kDateOrder_DMY);
  std::u16string text = u"15";
  text.push_back(g.GetDateSeparator());
  text += u"3";
  DBTimeParser parser{german, false};
  ASSERT_EQ(ParseText(parser, text, kDBDataType_Date).code, 0);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.month, 3);
  EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.day, 15);
  if (g.GetDecimalPoint() != u'.') {
    // "." is then a date separator.
    ASSERT_EQ(ParseText(parser, u"15.3.2024", kDBDataType_Date).code, 0);
    EXPECT_EQ(parser.GetTerms()[0].mEnd.mBegin.year, 2024);
  }

  // A locale whose AM/PM words lead the time: the word moves behind the
  // time while parsing and in front again when rendered.
  const Locale korean(Locale::kType_Korean);
  const International& k = *korean.GetInternational();
  ASSERT_FALSE(k.IsAMPMSuffix());
  unistring pm = k.GetPMString();
  while (!pm.empty() && pm[0] == u' ') pm.erase(0, 1);
  ASSERT_FALSE(pm.empty());
  std::u16string typed(pm.begin(), pm.end());
  typed += u" 3:00";
  DBTimeParser kp{korean, false};
  ASSERT_EQ(ParseText(kp, typed, kDBDataType_Time, true).code, 0);
  EXPECT_TRUE(kp.IsAMPMMoved());
  const auto& frags = kp.GetFragments();
  ASSERT_GE(frags.size(), 3u);
  EXPECT_EQ(frags[frags.size() - 2].kind, 14u);
  EXPECT_EQ(frags[0].kind, 21u);
  EXPECT_TRUE(kp.GetTerms()[0].mEnd.mFlags & P::kPM);
  unistring rendered;
  kp.GetAsText(rendered, korean);
  // The word comes before the time again, and the normal form reads back.
  const size_t word = rendered.find(pm);
  ASSERT_NE(word, unistring::npos);
  EXPECT_LT(word, rendered.find(u'3'));
  DBTimeParser again{korean, false};
  ASSERT_EQ(again.Parse(TextBuffer(rendered), kDBDataType_Time, false).code, 0);
  EXPECT_EQ(again.GetTerms()[0].mEnd.mBegin.hour, 15);
}

}  // namespace
}  // namespace DBTimeParser_test
}  // namespace Velmar
