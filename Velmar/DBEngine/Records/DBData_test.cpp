// The typed value: conversions between every kind, emptiness and validity,
// the plain, exact and numeric orders, copies, encoders and the scratch
// pool under threads.
#include "Velmar/DBEngine/Records/DBData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace DBData_test {
namespace {

const Locale& English() {
  static const Locale* l = new Locale(Locale::kType_English);
  return *l;
}

std::string Utf8Of(const unistring& s) {
  std::string out;
  s.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

std::string TextOf(const DBData& d) {
  unistring out;
  (void)d.GetAsText().GetBuffer().Get(out, 0, d.GetAsText().GetLength());
  return Utf8Of(out);
}

std::string NumberOf(const FixPt& n) {
  if (n.IsEmpty()) return "empty";
  if (!n.IsValid()) return "?";
  unistring out;
  n.GetText(out, u'.');
  return Utf8Of(out);
}

DateTime MakeDate(int16_t y, int16_t m, int16_t d) {
  DateTime dt;
  dt.SetDate(y, m, d, true);
  return dt;
}

DateTime MakeTime(int64_t h, int32_t m, int32_t s) {
  DateTime dt;
  dt.SetTime(h, m, s, 0, true);
  dt.isEmpty = false;
  dt.timeStyle = DateTime::kTimeStyle_TimeOfDay;
  return dt;
}

DBData TextValue(const char16_t* text, DBDataType type) {
  DBData d;
  EXPECT_EQ(d.SetAsText(unistring(text), English(), type).code, 0);
  return d;
}

DBData NumberValue(long long v, DBDataType type) {
  FixPt n;
  n = v;
  n.SetEmpty(false);
  DBData d;
  d.SetAsNumber(n, type);
  d.SetLocale(English());
  return d;
}

DBData DateTimeValue(const DateTime& dt, DBDataType kind) {
  DBData d;
  d.SetDateTime(dt, kind, kind);
  d.SetLocale(English());
  return d;
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

// Every kind read as every other kind.  Each form is read from a fresh copy
// and again in sequence from one value: the answers must agree, so reading
// one form never damages the declared one.
TEST(DBDataConversionTest, EveryKindReadsAsEveryOther) {
  const int64_t day2020 = MakeDate(2020, 3, 4).GetDaysSinceEpoch();
  const std::string ts2020 = std::to_string((day2020 - 1) * 86400);
  struct Case {
    const char* name;
    DBData value;
    const char* text;
    std::string number;
    std::string day;  // day number, "empty" or "invalid"
    std::string timestampSeconds;
    bool empty;
    bool valid;
  };
  std::vector<Case> cases;
  cases.push_back({"text 12 as number", TextValue(u"12", kDBDataType_Number), "12", "12", "12",
                   "12", false, true});
  cases.push_back({"text 012 keeps its typed form", TextValue(u"012", kDBDataType_Number), "012",
                   "12", "12", "12", false, true});
  cases.push_back({"letters as number", TextValue(u"abc", kDBDataType_Number), "abc", "0",
                   "invalid", "invalid", false, false});
  cases.push_back({"question mark is the invalid number", TextValue(u"?", kDBDataType_Number), "?",
                   "?", "invalid", "invalid", false, true});
  cases.push_back({"empty text as number", TextValue(u"", kDBDataType_Number), "", "empty",
                   "empty", "empty", true, true});
  cases.push_back({"number as date", NumberValue(day2020, kDBDataType_Number), "",
                   std::to_string(day2020), std::to_string(day2020), std::to_string(day2020),
                   false, true});
  cases.push_back({"date", DateTimeValue(MakeDate(2020, 3, 4), kDBDataType_Date), "03/04/2020",
                   std::to_string(day2020), std::to_string(day2020), ts2020, false, true});
  cases.push_back({"text date", TextValue(u"3/4/2020", kDBDataType_Date), "3/4/2020",
                   std::to_string(day2020), std::to_string(day2020), ts2020, false, true});
  cases.push_back({"unparsable date", TextValue(u"3/45/2020", kDBDataType_Date), "3/45/2020", "",
                   "", "", false, false});
  cases.push_back({"time", DateTimeValue(MakeTime(10, 30, 0), kDBDataType_Time), "", "37800", "",
                   "37800", false, true});
  cases.push_back({"Boolean", NumberValue(1, kDBDataType_Boolean), "1", "1", "1", "1", false,
                   true});
  cases.push_back({"no type", DBData(), "", "empty", "empty", "empty", true, true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.text) {
      EXPECT_EQ(TextOf(DBData(c.value)), c.text);
    }
    if (!c.number.empty()) {
      EXPECT_EQ(NumberOf(DBData(c.value).GetAsNumber()), c.number);
    }
    if (!c.day.empty()) {
      DBData copy(c.value);
      const DateTime& d = copy.GetAsDate();
      const std::string got = d.parseResult == DateTime::kParse_Invalid ? "invalid"
                              : d.isEmpty ? "empty"
                                          : std::to_string(d.GetDaysSinceEpoch());
      EXPECT_EQ(got, c.day);
    }
    if (!c.timestampSeconds.empty()) {
      DBData copy(c.value);
      const DateTime& t = copy.GetAsTimeStamp();
      const std::string got = t.parseResult == DateTime::kParse_Invalid ? "invalid"
                              : t.isEmpty ? "empty"
                                          : NumberOf(t.GetSecondsSinceEpoch());
      EXPECT_EQ(got, c.timestampSeconds);
    }
    EXPECT_EQ(DBData(c.value).IsEmpty(), c.empty);
    EXPECT_EQ(DBData(c.value).IsValid(), c.valid);
    // In sequence on one value: the declared form survives every read.
    DBData one(c.value);
    const std::string firstNumber = NumberOf(one.GetAsNumber());
    (void)one.GetAsDate();
    (void)one.GetAsTime();
    (void)one.GetAsTimeStamp();
    (void)one.GetAsText();
    EXPECT_EQ(NumberOf(one.GetAsNumber()), firstNumber);
    EXPECT_EQ(one.IsValid(), c.valid);
  }
}

TEST(DBDataConversionTest, TimesAndTimestamps) {
  // 25:00:00 read as a timestamp is 2 January of year 1, 01:00:00.
  DBData late = DateTimeValue(MakeTime(25, 0, 0), kDBDataType_Time);
  const DateTime& ts = late.GetAsTimeStamp();
  EXPECT_EQ(ts.year, 1);
  EXPECT_EQ(ts.month, 1);
  EXPECT_EQ(ts.day, 2);
  EXPECT_EQ(ts.hour, 1);
  EXPECT_TRUE(ts.IsValidTimeStamp());

  DBData negative = DateTimeValue(MakeTime(-2, 0, 0), kDBDataType_Time);
  EXPECT_EQ(negative.GetAsTimeStamp().parseResult, DateTime::kParse_Invalid);

  // A time of day alone, declared timestamp: 1/1/1 at that time, clock style.
  DBData tod = TextValue(u"10:30", kDBDataType_TimeStamp);
  const DateTime& t = tod.GetAsTimeStamp();
  EXPECT_EQ(t.year, 1);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.timeStyle, DateTime::kTimeStyle_ClockTime);
  EXPECT_TRUE(tod.IsValid());

  // A timestamp's number is (day - 1) * 86400 + seconds of the day.
  DateTime stamp = MakeDate(2020, 3, 4);
  stamp.SetTime(10, 30, 15, 0, false);
  stamp.timeStyle = DateTime::kTimeStyle_ClockTime;
  DBData sv = DateTimeValue(stamp, kDBDataType_TimeStamp);
  const int64_t day = MakeDate(2020, 3, 4).GetDaysSinceEpoch();
  EXPECT_EQ(NumberOf(sv.GetAsNumber()), std::to_string((day - 1) * 86400 + 37815));
  // And back: the number read as a timestamp is the same moment.
  DBData back = NumberValue((day - 1) * 86400 + 37815, kDBDataType_TimeStamp);
  EXPECT_TRUE(back.GetAsTimeStamp() == sv.GetAsTimeStamp());

  // A date read as a time: its seconds since the epoch as elapsed time.
  DBData date = DateTimeValue(MakeDate(1, 1, 3), kDBDataType_Date);
  EXPECT_EQ(NumberOf(date.GetAsTime().GetSecsSinceMidnight()), "172800");

  // An empty number gives an empty date; day 1 is 1 January of year 1.
  DBData none = TextValue(u"", kDBDataType_Number);
  EXPECT_TRUE(none.GetAsDate().isEmpty);
  DBData one = NumberValue(1, kDBDataType_Number);
  EXPECT_EQ(one.GetAsDate().year, 1);
  EXPECT_EQ(one.GetAsDate().month, 1);
  EXPECT_EQ(one.GetAsDate().day, 1);
}

TEST(DBDataConversionTest, ConvertDataChangesTheDeclaredType) {
  DBData v = TextValue(u"42", kDBDataType_Text);
  v.ConvertData(kDBDataType_Number);
  EXPECT_EQ(v.GetDataType(), kDBDataType_Number);
  EXPECT_TRUE(v.IsNativeValid());
  EXPECT_TRUE(v.IsTextValid()) << "a text value keeps its text when it becomes a number";
  EXPECT_EQ(NumberOf(v.GetAsNumber()), "42");

  DBData d = DateTimeValue(MakeDate(2020, 3, 4), kDBDataType_Date);
  d.ConvertData(kDBDataType_Number);
  EXPECT_FALSE(d.IsTextValid());
  EXPECT_EQ(NumberOf(d.GetAsNumber()), std::to_string(MakeDate(2020, 3, 4).GetDaysSinceEpoch()));

  // To container: the text stays valid beside an empty container.
  DBData c = TextValue(u"file:/tmp/a.txt", kDBDataType_Text);
  c.ConvertData(kDBDataType_Binary);
  EXPECT_EQ(c.GetDataType(), kDBDataType_Binary);
  EXPECT_TRUE(c.IsTextValid());
  EXPECT_EQ(TextOf(c), "file:/tmp/a.txt");
  EXPECT_EQ(c.GetBinaryData()->GetCount(), 0);
  EXPECT_FALSE(c.IsEmpty());
}

TEST(DBDataConversionTest, EditingThroughArrowMakesTheTextTheValue) {
  DBData v = NumberValue(5, kDBDataType_Number);
  EXPECT_EQ(v->Append(u"0", 1).code, 0);
  EXPECT_EQ(v.GetCurrentKind(), kDBDataType_Text);
  EXPECT_FALSE(v.IsNativeValid());
  EXPECT_EQ(NumberOf(v.GetAsNumber()), "50");
}

// ---------------------------------------------------------------------------
// Emptiness, truth, containers
// ---------------------------------------------------------------------------

TEST(DBDataStateTest, EmptinessAndTruth) {
  EXPECT_FALSE(NumberValue(0, kDBDataType_Number).GetAsBoolean());
  EXPECT_TRUE(NumberValue(2, kDBDataType_Number).GetAsBoolean());
  EXPECT_FALSE(TextValue(u"", kDBDataType_Number).GetAsBoolean());

  DBData container;
  DBBinaryData* bin = container.GetBinaryData(true);
  DBBinaryData::DataStream* s = bin->InsertStream(QuadChar("FILE"), 0);
  ASSERT_EQ(s->mData->Append("abc", 3).code, 0);
  EXPECT_FALSE(container.IsEmpty()) << "one stream and an empty text is not empty";
  EXPECT_TRUE(container.GetAsBoolean());
  EXPECT_TRUE(container.IsExportable());

  DBData copy(container);
  EXPECT_EQ(copy.GetBinaryData()->GetCount(), 1) << "a copy is deep";
  bin->RemoveAll();
  EXPECT_EQ(copy.GetBinaryData()->GetCount(), 1);

  DBData cleared = copy;
  cleared.Clear(kDBDataType_Binary);
  EXPECT_TRUE(cleared.IsEmpty());
}

// ---------------------------------------------------------------------------
// Comparisons
// ---------------------------------------------------------------------------

TEST(DBDataCompareTest, PlainExactAndByType) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    DBDataType type;
    int compare;
    int exact;
    bool equal;
    bool exactEqual;
  };
  const Case cases[] = {
      {u"abc", u"ABC", kDBDataType_Text, 0, 1, true, false},
      {u"abc", u"abd", kDBDataType_Text, -1, -1, false, false},
      {u"10", u"9", kDBDataType_Text, -1, -1, false, false},
      {u"10", u"9", kDBDataType_Number, 1, 1, false, false},
      {u"1.50", u"1.5", kDBDataType_Number, 0, 0, true, true},
      {u"3/4/2020", u"03/04/2020", kDBDataType_Date, 0, 0, true, true},
      {u"3/4/2020", u"3/5/2020", kDBDataType_Date, -1, -1, false, false},
      {u"10:00", u"9:00", kDBDataType_Time, 1, 1, false, false},
      {u"1", u"2", kDBDataType_Boolean, 0, 0, true, true},
      {u"x", u"y", kDBDataType_Invalid, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8Of(unistring(c.a)) + " vs " + Utf8Of(unistring(c.b)) + " as " +
                 std::to_string(c.type));
    DBData a = TextValue(c.a, kDBDataType_Text);
    DBData b = TextValue(c.b, kDBDataType_Text);
    EXPECT_EQ(DBData::Compare(a, b, c.type), c.compare);
    EXPECT_EQ(DBData::Compare(b, a, c.type), -c.compare);
    EXPECT_EQ(DBData::ExactCompare(a, b, c.type), c.exact);
    EXPECT_EQ(DBData::Equal(a, b, c.type), c.equal);
    EXPECT_EQ(DBData::ExactEqual(a, b, c.type), c.exactEqual);
  }
}

// ---------------------------------------------------------------------------
// Copies and wrapped texts
// ---------------------------------------------------------------------------

TEST(DBDataCopyTest, CopiesOwnTheirTextAndAssignmentKeepsForms) {
  Text caller(unistring(u"caller"));
  DBData wrapped(static_cast<const DBFileUser*>(nullptr), &caller, kDBDataType_Text);
  EXPECT_EQ(TextOf(wrapped), "caller");
  DBData copy(wrapped);
  EXPECT_EQ(copy->Append(u"!", 1).code, 0);
  EXPECT_EQ(TextOf(copy), "caller!");
  EXPECT_EQ(caller.GetLength(), 6u) << "the copy's text is its own";

  DBData date = DateTimeValue(MakeDate(2020, 3, 4), kDBDataType_Date);
  (void)date.GetAsNumber();  // current kind number, date slot still native
  DBData assigned;
  assigned = date;
  EXPECT_EQ(assigned.GetDataType(), kDBDataType_Date);
  EXPECT_TRUE(assigned.GetAsDate() == MakeDate(2020, 3, 4));
  assigned = assigned;
  EXPECT_TRUE(assigned.GetAsDate() == MakeDate(2020, 3, 4));
}

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------

class DBDataRecordingEncoder : public DBData::Encoder {
 public:
  Error Encode(ByteBuffer& input, DBData& result) const override {
    ++mCalls;
    std::string bytes(input.GetSize(), '\0');
    if (input.GetSize() > 0) {
      EXPECT_EQ(input.Get(bytes.data(), 0, input.GetSize()).code, 0);
    }
    mBytes = bytes;
    return result.SetAsText(unistring(bytes, Unicode::kEncoding_UTF8), English(),
                            kDBDataType_Text);
  }
  mutable int mCalls = 0;
  mutable std::string mBytes;
};

TEST(DBDataEncoderTest, FeedsTextBytesWithLineEndingsReplaced) {
  DBDataRecordingEncoder encoder;
  DBData result;
  EXPECT_EQ(result.RunEncoder(nullptr, TextValue(u"", kDBDataType_Text), encoder).code, 0);
  EXPECT_EQ(encoder.mCalls, 0) << "an empty source feeds nothing";

  encoder.SetLineEnding(u'|');
  EXPECT_EQ(result.RunEncoder(nullptr, TextValue(u"a\rb\nc", kDBDataType_Text), encoder).code, 0);
  EXPECT_EQ(encoder.mBytes, "a|b|c");
  EXPECT_EQ(TextOf(result), "a|b|c");

  encoder.SetLineEnding(0);
  EXPECT_EQ(result.RunEncoder(nullptr, TextValue(u"a\nb", kDBDataType_Text), encoder).code, 0);
  EXPECT_EQ(encoder.mBytes, "a\r\nb") << "0 stands for the pair CR LF";

  DBData container;
  DBBinaryData::DataStream* s = container.GetBinaryData(true)->InsertStream(QuadChar("FILE"), 0);
  ASSERT_EQ(s->mData->Append("\x01\x02", 2).code, 0);
  EXPECT_EQ(result.RunEncoder(nullptr, container, encoder).code, 0);
  EXPECT_EQ(encoder.mBytes, std::string("\x01\x02", 2)) << "a container feeds its master stream";
}

// ---------------------------------------------------------------------------
// Checks of entered values
// ---------------------------------------------------------------------------

TEST(DBDataValidateTest, EnteredTextsByType) {
  struct Case {
    const char16_t* text;
    DBDataType type;
    bool strict;
    bool drop;
    int code;
    const char* after;  // the text after the check; null: unchanged
  };
  const Case cases[] = {
      {u"", kDBDataType_Number, false, false, 502, nullptr},
      {u"", kDBDataType_Date, false, false, 0, nullptr},
      {u"", kDBDataType_Time, false, false, 0, nullptr},
      {u"", kDBDataType_TimeStamp, false, false, 0, nullptr},
      {u"12.5", kDBDataType_Number, true, false, 0, nullptr},
      {u"12.", kDBDataType_Number, false, false, 0, nullptr},
      {u"12.", kDBDataType_Number, true, false, 502, nullptr},
      {u"?", kDBDataType_Number, false, false, 502, nullptr},
      {u"abc", kDBDataType_Number, false, false, 502, nullptr},
      {u"\uFF11\uFF12", kDBDataType_Number, true, false, 0, "12"},
      {u"3/4/2020", kDBDataType_Date, true, false, 0, nullptr},
      {u"3/4/2020 10:30", kDBDataType_Date, false, false, 500, nullptr},
      {u"3/4/2020 10:30", kDBDataType_Date, false, true, 0, "03/04/2020"},
      {u"3/45/2020", kDBDataType_Date, false, false, 500, nullptr},
      {u"10:30", kDBDataType_Time, false, false, 0, nullptr},
      {u"3/4/2020 10:30", kDBDataType_Time, false, false, 501, nullptr},
      {u"3/4/2020 10:30", kDBDataType_Time, false, true, 0, "10:30 AM"},
      {u"3/4/2020 10:30", kDBDataType_TimeStamp, true, false, 0, nullptr},
      {u"3/4/2020", kDBDataType_TimeStamp, false, false, 501, nullptr},
      {u"10:30", kDBDataType_TimeStamp, false, false, 500, nullptr},
      {u"anything", kDBDataType_Text, true, false, 0, nullptr},
      {u"anything", kDBDataType_Boolean, true, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8Of(unistring(c.text)) + " as " + std::to_string(c.type) +
                 (c.strict ? " strict" : "") + (c.drop ? " drop" : ""));
    Text text{unistring(c.text)};
    EXPECT_EQ(DBData::Validate(text, English(), c.type, c.strict, c.drop).code, c.code);
    unistring after;
    (void)text.GetBuffer().Get(after, 0, text.GetLength());
    EXPECT_EQ(Utf8Of(after), c.after ? std::string(c.after) : Utf8Of(unistring(c.text)));
    // The member check on a value set from the same text agrees.
    DBData v = TextValue(c.text, kDBDataType_Text);
    EXPECT_EQ(v.Validate(c.type, c.strict, c.drop).code, c.code);
  }
}

TEST(DBDataValidateTest, MemberCheckUsesTheParsedSlot) {
  DBData n = TextValue(u"12.", kDBDataType_Number);
  (void)n.GetAsNumber();  // number current, parsed with an unfinished ending
  EXPECT_EQ(n.Validate(kDBDataType_Number, false, false).code, 0);
  EXPECT_EQ(n.Validate(kDBDataType_Number, true, false).code, 502);
  EXPECT_EQ(n.GetCurrentKind(), kDBDataType_Text);

  // A date slot read from text holds no time of day: it passes as it is.
  DBData d = TextValue(u"3/4/2020 10:30", kDBDataType_Date);
  (void)d.GetAsDate();
  EXPECT_EQ(d.Validate(kDBDataType_Date, true, false).code, 0);
  EXPECT_EQ(d.GetCurrentKind(), kDBDataType_Text);
}

TEST(DBDataValidateTest, GuessesTheFirstTypeThatFits) {
  struct Case {
    const char16_t* text;
    bool strict;
    DBDataType type;
  };
  const Case cases[] = {
      {u"", false, kDBDataType_Text},
      {u"42", true, kDBDataType_Number},
      {u"hello", false, kDBDataType_Text},
      {u"3/4/2020", false, kDBDataType_Number},  // reads as a number first
      {u"10:30", false, kDBDataType_Number},
      {u"3/4/2020", true, kDBDataType_Date},
      {u"10:30", true, kDBDataType_Time},
      {u"3/4/2020 10:30", true, kDBDataType_TimeStamp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8Of(unistring(c.text)) + (c.strict ? " strict" : ""));
    Text text{unistring(c.text)};
    EXPECT_EQ(DBData::GuessDataType(text, English(), c.strict, false), c.type);
  }
  CharacterStyle bold;
  bold.AddFace(CharacterStyle::kBold);
  Text styled;
  ASSERT_EQ(styled.Append(bold, unistring(u"word")).code, 0);
  EXPECT_EQ(DBData::GuessDataType(styled, English(), true, false), kDBDataType_Text);
  EXPECT_EQ(styled.GetLength(), 4u);
}

TEST(DBDataValidateTest, FindsValuesInAList) {
  DBData list = TextValue(u"apple\n\nPear\nplum", kDBDataType_Text);
  int32_t index = -1;
  EXPECT_EQ(list.FindValueInList(TextValue(u"pear", kDBDataType_Text), index, false, false), 7);
  EXPECT_EQ(index, 2) << "the empty line counts";
  EXPECT_EQ(list.FindValueInList(TextValue(u"fig", kDBDataType_Text), index, false, false), -1);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(list.FindValueInList(TextValue(u"PEAR", kDBDataType_Text), index, true, true), 7);
  EXPECT_EQ(TextOf(list), "apple\n\nplum");
  EXPECT_EQ(list.FindValueInList(TextValue(u"plum", kDBDataType_Text), index, true, false), 7);
  EXPECT_EQ(TextOf(list), "apple\n\n");

  EXPECT_TRUE(DBData::IndexEqual(TextValue(u"Pear\nx", kDBDataType_Text),
                                 TextValue(u"pear", kDBDataType_Text), kDBDataType_Text));
  EXPECT_FALSE(DBData::IndexEqual(TextValue(u"pear", kDBDataType_Text),
                                  TextValue(u"pears", kDBDataType_Text), kDBDataType_Text));
  EXPECT_EQ(DBData::IndexCompare(TextValue(u"a", kDBDataType_Text), Text(unistring(u"b")),
                                 kDBDataType_Text, *English().GetInternational()),
            -1);
}

// ---------------------------------------------------------------------------
// Scratch pool
// ---------------------------------------------------------------------------

void DBDataExpectDefault(DBData* d) {
  EXPECT_EQ(d->GetDataType(), kDBDataType_Text);
  EXPECT_TRUE(d->IsEmpty());
  EXPECT_FALSE(d->IsRequest());
  EXPECT_EQ(d->GetLocaleFileUser(), nullptr);
  EXPECT_EQ(d->GetFontFileUser(), nullptr);
  EXPECT_TRUE(d->GetLocale() == Locale(Locale::kType_System));
  EXPECT_EQ(d->GetAsText().CountNonDefaultCharacterStyleRuns(), 0u);
}

TEST(DBDataPoolTest, ReleasedValueKeepsNothingOfItsUser) {
  Text caller(unistring(u"owned by the caller"));
  {
    DBData::TempPtr v = DBData::GetTempDBData();
    v->SetTextPtr(&caller, false, nullptr, kDBDataType_Number);
    v->SetIsRequest(true);
    v->SetLocale(Locale(Locale::kType_German));
  }
  EXPECT_EQ(caller.GetLength(), 19u) << "the caller's text stays alive and untouched";
  for (int i = 0; i < 3; ++i) {
    DBTempDataPtr v;
    DBDataExpectDefault(v.get());
    CharacterStyle bold;
    bold.AddFace(CharacterStyle::kBold);
    EXPECT_EQ(v->GetTextObj().Append(bold, unistring(u"styled")).code, 0);
    v->SetTextState(Locale(Locale::kType_German), kDBDataType_Date);
  }
}

TEST(DBDataPoolTest, EightThreadsShareThePool) {
  constexpr int kThreads = 8, kRounds = 300;
  std::atomic<int> dirty{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &dirty] {
      for (int r = 0; r < kRounds; ++r) {
        DBData* a = DBData::GrabTempBuffer();
        DBData* b = DBData::GrabTempBuffer();
        if (a == b || a->GetDataType() != kDBDataType_Text || !a->IsEmpty() ||
            a->GetLocaleFileUser() != nullptr || a->IsRequest()) {
          ++dirty;
        }
        const unistring mine(std::to_string(t * 100000 + r), Unicode::kEncoding_UTF8);
        (void)a->SetAsText(mine, English(), kDBDataType_Number);
        b->SetAsNumber(a->GetAsNumber(), kDBDataType_Number);
        b->SetIsRequest(true);
        if (!(a->GetAsNumber() == b->GetAsNumber())) ++dirty;
        DBData::ReleaseTempBuffer(a);
        DBData::ReleaseTempBuffer(b);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(dirty.load(), 0);
  DBData::ReleaseTempBuffer(nullptr);  // ignored
}

}  // namespace
}  // namespace DBData_test
}  // namespace Velmar
