// Index and sort keys: byte-exact layouts of numbers, dates and texts, the
// reserved keys, and the order property (byte order of the keys equals the
// order of the values, reversed for descending keys).
#include "Velmar/DBEngine/Find/DBMetaTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Find/DBFixPtKey.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {
namespace DBMetaTree_test {
namespace {

std::vector<uint8_t> Bytes(const HBAbstractKey& key) {
  return std::vector<uint8_t>(key.GetBytes(), key.GetBytes() + key.GetSize());
}

std::string Hex(const HBAbstractKey& key) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : Bytes(key)) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

unistring U(const std::string& s) { return unistring(std::u16string(s.begin(), s.end())); }

FixPt Number(const std::string& text) {
  FixPt v(FixPt::kMinPrecision);
  v.Set(text.data(), text.size(), u'.', 0);
  return v;
}

std::string NumberText(const FixPt& v) {
  unistring out;
  v.GetText(out, u'.');
  return std::string(out.begin(), out.end());
}

std::string NumberKeyHex(const std::string& text, bool descending) {
  DBFixPtKey key;
  key.Set(Number(text), descending);
  return Hex(key);
}

const International& English() { return Locale::FixedInternationals(Locale::kType_English); }

// The key of the first value of `text` (first word for word and sort keys).
bool KeyOf(HBAbstractKey& key, const std::string& text, uint8_t dataType, int32_t kind,
           bool descending, bool levelOne = false) {
  TextBuffer buffer(U(text));
  TextIterator it(buffer, English());
  it.GetNextValue();
  if (kind == DBMetaTree::kWordKey || kind == DBMetaTree::kSortKey) it.GetNextWord();
  return DBMetaTree::MakeSortIndexKey(key, it, dataType, English(), kind, descending, levelOne);
}

TEST(DBMetaTreeTest, ReservedKeys) {
  EXPECT_EQ(Hex(DBMetaTree::KNullEntry), "02 01 01");
  EXPECT_EQ(Hex(DBMetaTree::KInvalidEntry), "03 02 FE FF");
  EXPECT_EQ(Hex(DBMetaTree::KTooLongEntry), "03 02 FF 80");
}

TEST(DBFixPtKeyTest, GoldenLayouts) {
  struct Case {
    const char* value;
    bool descending;
    const char* hex;
  };
  const Case cases[] = {
      {"0", false, "03 02 80 00"},          {"0", true, "03 02 80 00"},
      {"5", false, "04 03 80 01 60"},       {"0.05", false, "04 03 80 00 16"},
      {"-5", false, "04 03 7F FE 9F"},      {"-50", false, "05 04 7F FD 9E FF"},
      {"-5.5", false, "05 04 7F FE 99 FF"}, {"5", true, "04 03 7F FE 9F"},
      {"-5", true, "04 03 80 01 60"},       {"120.5", false, "05 04 80 03 23 16"},
      {"0.5", false, "04 03 80 00 60"},     {"-0.5", false, "04 03 7F FF 9F"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberKeyHex(c.value, c.descending), c.hex) << c.value;
}

TEST(DBFixPtKeyTest, IntegerFormMatchesNumberForm) {
  const int64_t values[] = {0, 1, -1, 9, 10, 999999999, 1000000000, -1234567890123456789LL,
                            INT64_MAX, INT64_MIN};
  for (int64_t v : values) {
    for (bool d : {false, true}) {
      DBFixPtKey a;
      a.Set(v, d);
      DBFixPtKey b;
      b.Set(Number(std::to_string(v)), d);
      EXPECT_EQ(Hex(a), Hex(b)) << v << " " << d;
    }
  }
}

TEST(DBFixPtKeyTest, LongIntegerKeepsTwoHundredDigits) {
  const std::string digits = "7" + std::string(249, '3');
  FixPt big(FixPt::kMinPrecision);
  big.Set((digits + ".25").data(), digits.size() + 3, u'.', 0);
  DBFixPtKey key;
  key.Set(big, false);
  EXPECT_EQ(key.GetBytes()[2], 0x80);
  EXPECT_EQ(key.GetBytes()[3], 200);
  EXPECT_EQ(key.GetLength(), 1 + 2 + 100);
  FixPt back;
  ASSERT_EQ(key.Get(back), DBFixPtKey::kGet_Valid);
  EXPECT_EQ(NumberText(back), digits.substr(0, 200));
}

TEST(DBFixPtKeyTest, OrderAndRoundTrip) {
  std::mt19937 rng(7);
  std::vector<std::string> texts = {"-50", "-5.5", "-5", "-0.5", "0", "0.05", "0.5", "5", "50"};
  for (int i = 0; i < 400; ++i) {
    std::string t = (rng() % 2) ? "-" : "";
    const int intDigits = int(rng() % 25);
    t += intDigits ? std::to_string(1 + rng() % 9) : "0";
    for (int k = 1; k < intDigits; ++k) t += char('0' + rng() % 10);
    const int fracDigits = int(rng() % 12);
    if (fracDigits) {
      t += '.';
      for (int k = 0; k < fracDigits; ++k) t += char('0' + rng() % 10);
    }
    texts.push_back(t);
  }
  std::vector<FixPt> values;
  for (const std::string& t : texts) values.push_back(Number(t));
  for (size_t i = 0; i < values.size(); ++i) {
    DBFixPtKey key;
    key.Set(values[i], false);
    FixPt back(FixPt::kMinPrecision);
    ASSERT_EQ(key.Get(back), DBFixPtKey::kGet_Valid) << texts[i];
    EXPECT_EQ(NumberText(back), NumberText(values[i])) << texts[i];
    EXPECT_TRUE(back == values[i]) << texts[i];
  }
  for (size_t i = 0; i < values.size(); ++i) {
    for (size_t j = i + 1; j < values.size(); ++j) {
      const int byValue = values[i] < values[j] ? -1 : values[j] < values[i] ? 1 : 0;
      for (bool d : {false, true}) {
        DBFixPtKey a, b;
        a.Set(values[i], d);
        b.Set(values[j], d);
        const int byKey = CompareKeys(a, b);
        const int expected = d ? -byValue : byValue;
        ASSERT_EQ((byKey > 0) - (byKey < 0), (expected > 0) - (expected < 0))
            << texts[i] << " vs " << texts[j] << " descending " << d;
      }
    }
  }
}

TEST(DBFixPtKeyTest, GetRejectsMalformedKeys) {
  FixPt v;
  DBFixPtKey key;
  key = DBMetaTree::KInvalidEntry;
  EXPECT_EQ(key.Get(v), DBFixPtKey::kGet_Invalid);
  key = DBMetaTree::KTooLongEntry;
  EXPECT_EQ(key.Get(v), DBFixPtKey::kGet_Invalid);
  const uint8_t shortKey[] = {0x02, 0x01, 0x05};
  key = HBAbstractKey::FromBytes(shortKey);
  EXPECT_EQ(key.Get(v), DBFixPtKey::kGet_Invalid);
  const uint8_t tooManyIntegerDigits[] = {0x04, 0x03, 0x80, 0x03, 0x60};
  key = HBAbstractKey::FromBytes(tooManyIntegerDigits);
  EXPECT_EQ(key.Get(v), DBFixPtKey::kGet_Invalid);
  const uint8_t badNibble[] = {0x04, 0x03, 0x80, 0x01, 0xC0};
  key = HBAbstractKey::FromBytes(badNibble);
  EXPECT_EQ(key.Get(v), DBFixPtKey::kGet_Invalid);
  // A key longer than the reserved keys it is compared with (found by
  // fuzzing: the comparison read past the reserved key).
  const uint8_t badLengths[] = {0x04, 0x82, 0x82, 0x82, 0x82};
  key = HBAbstractKey::FromBytes(badLengths);
  EXPECT_EQ(key.Get(v), DBFixPtKey::kGet_Invalid);
  DBDateTimeKey dateKey;
  dateKey = HBAbstractKey::FromBytes(badLengths);
  DateTime when;
  EXPECT_EQ(dateKey.Get(when), DateTime::kParse_Invalid);
  key = DBMetaTree::KNullEntry;
  EXPECT_EQ(key.Get(v), DBFixPtKey::kGet_Empty);
  EXPECT_TRUE(v.IsEmpty());
}

TEST(DBDateTimeKeyTest, LayoutAndRoundTrip) {
  DateTime date;
  date.SetDate(2024, 3, 9, true);
  DBDateTimeKey key;
  key.Set(date, false);
  const uint32_t field = 0x800000 + 2024 * 1024 + 3 * 64 + 9;
  EXPECT_EQ(Bytes(key), (std::vector<uint8_t>{0x06, 0x05, uint8_t(field >> 16),
                                              uint8_t(field >> 8), uint8_t(field), 0x80, 0x00}));

  DateTime time;
  time.SetTime(10, 30, 15, 0, true);
  key.Set(time, false);
  EXPECT_EQ(key.GetBytes()[2], 0x80);
  EXPECT_EQ(key.GetBytes()[3], 0x00);
  EXPECT_EQ(key.GetBytes()[4], 0x00);

  DateTime stamp;
  stamp.SetDate(1999, 12, 31, true);
  stamp.SetTime(23, 59, 58, 250000, false);
  key.Set(stamp, false);
  DateTime back;
  ASSERT_EQ(key.Get(back), DateTime::kParse_Valid);
  EXPECT_EQ(back.year, 1999);
  EXPECT_EQ(back.month, 12);
  EXPECT_EQ(back.day, 31);
  EXPECT_EQ(back.GetHour(), 23);
  EXPECT_EQ(back.GetMinute(), 59);
  EXPECT_EQ(back.GetSec(), 58);
  EXPECT_EQ(back.GetUSec(), 250000);

  key = DBMetaTree::KNullEntry;
  EXPECT_EQ(key.Get(back), DateTime::kParse_NotSet);
  const uint8_t shortKey[] = {0x03, 0x02, 0x80, 0x00};
  key = HBAbstractKey::FromBytes(shortKey);
  EXPECT_EQ(key.Get(back), DateTime::kParse_Invalid);
}

TEST(DBDateTimeKeyTest, OrderMatchesTime) {
  std::mt19937 rng(11);
  std::vector<DateTime> values;
  for (int i = 0; i < 150; ++i) {
    DateTime v;
    v.SetDate(int16_t(1 + rng() % 4000), int16_t(1 + rng() % 12), int16_t(1 + rng() % 28), true);
    if (rng() % 2) v.SetTime(rng() % 24, int32_t(rng() % 60), int32_t(rng() % 60), 0, false);
    values.push_back(v);
  }
  for (size_t i = 0; i < values.size(); ++i) {
    for (size_t j = 0; j < values.size(); ++j) {
      const int byValue = values[i] < values[j] ? -1 : values[j] < values[i] ? 1 : 0;
      for (bool d : {false, true}) {
        DBDateTimeKey a, b;
        a.Set(values[i], d);
        b.Set(values[j], d);
        const int c = CompareKeys(a, b);
        ASSERT_EQ((c > 0) - (c < 0), d ? -byValue : byValue) << i << " " << j;
      }
    }
  }
}

TEST(DBMetaTreeTest, DateTypesOfParsedText) {
  DBDateTimeKey midnight;
  struct Case {
    uint8_t type;
    const char* text;
    bool descending;
    const char* expect;  // "null", "invalid", "inverted-invalid", "inverted-null" or "key"
    bool result;
  };
  const Case cases[] = {
      {DBField::kDate, "3/9/2024", false, "key", true},
      {DBField::kDate, "3/9/2024 10:00", false, "invalid", true},
      {DBField::kDate, "3/9/2024 10:00", true, "invalid", true},
      {DBField::kDate, "banana", true, "inverted-invalid", true},
      {DBField::kDate, "banana", false, "invalid", true},
      {DBField::kDate, "", false, "null", true},
      {DBField::kDate, "", true, "inverted-null", true},
      {DBField::kTime, "10:00", false, "key", true},
      {DBField::kTime, "3/9/2024", false, "invalid", true},
      {DBField::kTimeStamp, "3/9/2024", false, "key", false},
      {DBField::kTimeStamp, "3/9/2024 10:00", false, "key", true},
      {DBField::kTimeStamp, "10:00", false, "key", false},
      {6, "anything", false, "invalid", true},
      {6, "anything", true, "inverted-invalid", true},
  };
  for (const Case& c : cases) {
    HBKey<255> key;
    const bool result = KeyOf(key, c.text, c.type, DBMetaTree::kValueKey, c.descending);
    HBKey<255> inverted;
    const std::string e = c.expect;
    if (e == "key") {
      EXPECT_NE(key, DBMetaTree::KInvalidEntry) << c.text;
      EXPECT_NE(key, DBMetaTree::KNullEntry) << c.text;
    } else if (e == "null" || e == "invalid") {
      EXPECT_EQ(key, e == "null" ? DBMetaTree::KNullEntry : DBMetaTree::KInvalidEntry) << c.text;
    } else {
      inverted = e == "inverted-null" ? DBMetaTree::KNullEntry : DBMetaTree::KInvalidEntry;
      inverted.Invert();
      EXPECT_EQ(Hex(key), Hex(inverted)) << c.text;
    }
    EXPECT_EQ(result, c.result) << c.text << " type " << int(c.type);
  }
  // A date field value: 2024-03-09, no time.
  HBKey<255> key;
  KeyOf(key, "3/9/2024", DBField::kDate, DBMetaTree::kValueKey, false);
  DateTime date;
  date.SetDate(2024, 3, 9, true);
  midnight.Set(date, false);
  EXPECT_EQ(Hex(key), Hex(midnight));
  // A time-only timestamp lands on 1 January of year 1.
  KeyOf(key, "10:00", DBField::kTimeStamp, DBMetaTree::kValueKey, false);
  EXPECT_EQ(key.GetBytes()[2], 0x80);
  EXPECT_EQ(key.GetBytes()[3], 0x04);
  EXPECT_EQ(key.GetBytes()[4], 0x41);
}

TEST(DBMetaTreeTest, NumberTypeOfParsedText) {
  HBKey<255> key;
  EXPECT_TRUE(KeyOf(key, "-5.5", DBField::kNumber, DBMetaTree::kValueKey, false));
  EXPECT_EQ(Hex(key), "05 04 7F FE 99 FF");
  KeyOf(key, "", DBField::kNumber, DBMetaTree::kValueKey, true);
  HBKey<255> expected(DBMetaTree::KNullEntry);
  expected.Invert();
  EXPECT_EQ(Hex(key), Hex(expected));
  // Full-width digits read as digits.
  TextBuffer fullWidth(unistring(std::u16string(u"\uFF15")));
  TextIterator it(fullWidth, English());
  it.GetNextValue();
  DBMetaTree::MakeSortIndexKey(key, it, DBField::kNumber, English(), DBMetaTree::kValueKey, false,
                               false);
  EXPECT_EQ(Hex(key), "04 03 80 01 60");
}

TEST(DBMetaTreeTest, TextKeyLayoutWrapsTheCollationKey) {
  HBKey<255> key;
  EXPECT_TRUE(KeyOf(key, "Apple pie", DBField::kText, DBMetaTree::kValueKey, false));
  uint8_t collation[255];
  uint32_t m = 218;
  const std::u16string text = u"Apple pie";
  English().MakeKey(collation, m, text.data(), uint32_t(text.size()), false, 0);
  ASSERT_GT(m, 0u);
  std::vector<uint8_t> expected = {uint8_t(m + 2), uint8_t(m + 1), 0x01};
  expected.insert(expected.end(), collation, collation + m);
  EXPECT_EQ(Bytes(key), expected);

  HBKey<255> descending;
  KeyOf(descending, "Apple pie", DBField::kText, DBMetaTree::kValueKey, true);
  ASSERT_EQ(descending.GetLength(), key.GetLength() + 2);
  EXPECT_EQ(descending.GetBytes()[descending.GetSize() - 1], 0xFF);
  EXPECT_EQ(descending.GetBytes()[descending.GetSize() - 2], 0xFF);
  for (uint32_t i = 2; i < key.GetSize(); ++i)
    EXPECT_EQ(descending.GetBytes()[i], uint8_t(~key.GetBytes()[i]));

  // The word key covers one word; the sort key runs to the end of the text.
  HBKey<255> word, sort;
  KeyOf(word, "Apple pie", DBField::kText, DBMetaTree::kWordKey, false);
  KeyOf(sort, "Apple pie", DBField::kText, DBMetaTree::kSortKey, false);
  EXPECT_LT(word.GetLength(), key.GetLength());
  EXPECT_EQ(Hex(sort), Hex(key));

  HBKey<255> levelOne;
  KeyOf(levelOne, "Apple pie", DBField::kText, DBMetaTree::kValueKey, false, true);
  EXPECT_LT(levelOne.GetLength(), key.GetLength());
}

TEST(DBMetaTreeTest, LongTextIsCutAndReported) {
  const std::string text(1000, 'q');
  HBKey<255> key;
  EXPECT_FALSE(KeyOf(key, text, DBField::kText, DBMetaTree::kValueKey, false));
  EXPECT_EQ(key.GetLength(), 218 + 2);
  EXPECT_FALSE(KeyOf(key, text, DBField::kText, DBMetaTree::kValueSortKey, false));
  EXPECT_EQ(key.GetLength(), 200 + 2);
  EXPECT_FALSE(KeyOf(key, text, DBField::kText, DBMetaTree::kValueKey, true));
  EXPECT_EQ(key.GetLength(), 218 + 4);
}

TEST(DBMetaTreeTest, EmptyRangesAndUnknownKinds) {
  HBKey<255> key;
  EXPECT_TRUE(KeyOf(key, "", DBField::kText, DBMetaTree::kValueKey, false));
  EXPECT_EQ(key, DBMetaTree::KNullEntry);
  EXPECT_TRUE(KeyOf(key, "text", DBField::kText, 7, false));
  EXPECT_EQ(key, DBMetaTree::KNullEntry);
}

TEST(DBMetaTreeTest, TextKeysSortLikeTheCollation) {
  const char* words[] = {"apple", "Apple", "apples", "banana", "a", "zebra", "Zürich", "zurich",
                         "éclair", "eclair", "10", "9", "x-ray", "xray"};
  std::vector<std::pair<std::string, HBKey<255>>> keys;
  for (const char* w : words) {
    HBKey<255> k;
    KeyOf(k, w, DBField::kText, DBMetaTree::kValueKey, false);
    keys.emplace_back(w, k);
    EXPECT_LT(CompareKeys(DBMetaTree::KNullEntry, k), 0) << w;
    EXPECT_GT(CompareKeys(DBMetaTree::KInvalidEntry, k), 0) << w;
  }
  for (auto& a : keys) {
    for (auto& b : keys) {
      const std::u16string ua(a.first.begin(), a.first.end());
      const std::u16string ub(b.first.begin(), b.first.end());
      uint8_t ka[255], kb[255];
      uint32_t ma = 218, mb = 218;
      English().MakeKey(ka, ma, ua.data(), uint32_t(ua.size()), false, 0);
      English().MakeKey(kb, mb, ub.data(), uint32_t(ub.size()), false, 0);
      const int byCollation = std::lexicographical_compare(ka, ka + ma, kb, kb + mb)   ? -1
                              : std::lexicographical_compare(kb, kb + mb, ka, ka + ma) ? 1
                                                                                       : 0;
      const int c = CompareKeys(a.second, b.second);
      EXPECT_EQ((c > 0) - (c < 0), byCollation) << a.first << " vs " << b.first;
      HBKey<255> da, db;
      KeyOf(da, a.first, DBField::kText, DBMetaTree::kValueKey, true);
      KeyOf(db, b.first, DBField::kText, DBMetaTree::kValueKey, true);
      const int dc = CompareKeys(da, db);
      EXPECT_EQ((dc > 0) - (dc < 0), -byCollation) << a.first << " vs " << b.first;
    }
  }
}

TEST(DBMetaTreeTest, FragmentKeepsTheFirstLevel) {
  const uint8_t text[] = {0x0A, 0x09, 0x01, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x05, 0x05};
  HBKey<255> key;
  key = HBAbstractKey::FromBytes(text);
  DBMetaTree::ConvertToIndexKeyFragment(key);
  EXPECT_EQ(Hex(key), "05 04 12 34 56 78");
  // An empty first level keeps the second, up to its separator.
  const uint8_t second[] = {0x08, 0x07, 0x01, 0x00, 0x00, 0x05, 0x06, 0x00, 0x02};
  key = HBAbstractKey::FromBytes(second);
  DBMetaTree::ConvertToIndexKeyFragment(key);
  EXPECT_EQ(Hex(key), "03 02 05 06");
  // A fragment of a real key is a prefix of the key of a longer text.
  HBKey<255> app, apple;
  KeyOf(app, "app", DBField::kText, DBMetaTree::kValueKey, false);
  KeyOf(apple, "Applesauce", DBField::kText, DBMetaTree::kValueKey, false);
  DBMetaTree::ConvertToIndexKeyFragment(app);
  DBMetaTree::ConvertToIndexKeyFragment(apple);
  ASSERT_LE(app.GetLength(), apple.GetLength());
  EXPECT_EQ(0, std::memcmp(app.GetBytes() + 2, apple.GetBytes() + 2, app.GetLength() - 1));
}

// Keys of whole field values need a field: its data type and index
// language.
class FieldKeyCatalog : public DBCatalog {
 public:
  explicit FieldKeyCatalog(DBFileUser* fu) : DBCatalog(fu, Path(), 0) {}
  static const HBAbstractKey& Path() {
    static const HBKey<2> path(0x63);
    return path;
  }
  void GetCatalogKeyPath(HBAbstractKey& out) const override { out = Path(); }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override { return new DBField(this, key); }
};

class DBMetaTreeFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("keys.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = std::make_unique<FieldKeyCatalog>(mUser.get());
  }
  void TearDown() override {
    mCatalog.reset();
    mUser.reset();
  }
  std::unique_ptr<DBField> TextField(Locale::Type language) {
    auto f = std::make_unique<DBField>(mCatalog.get(), KNull);
    EXPECT_EQ(f->Create(nullptr).code, 0);
    f->SetDataType(DBField::kText);
    f->SetIndexLanguage(uint32_t(language));
    EXPECT_EQ(f->Commit(true, nullptr).code, 0);
    return f;
  }
  static HBKey<255> Expected(const std::u16string& text, Locale::Type language, bool descending) {
    const International& intl = Locale::FixedInternationals(language);
    uint8_t collation[255];
    uint32_t m = 200;
    intl.MakeKey(collation, m, text.data(), uint32_t(text.size()), false, 0);
    uint8_t bytes[256] = {uint8_t(m + 2), uint8_t(m + 1), 0x01};
    std::memcpy(bytes + 3, collation, m);
    HBKey<255> key;
    key = HBAbstractKey::FromBytes(bytes);
    if (descending) key.Invert();
    return key;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::unique_ptr<FieldKeyCatalog> mCatalog;
};

TEST_F(DBMetaTreeFieldTest, WholeValueKeys) {
  auto field = TextField(Locale::kType_German);
  DBData value;
  ASSERT_EQ(value.SetAsText(U("  Zucker und Salz\nzweite Zeile"), Locale(Locale::kType_English),
                            kDBDataType_Text).code, 0);
  HBKey<255> key;
  // The sort key runs from the first word to the end of the text, in the
  // field's index language.
  MakeSortKey(key, value, *field, Locale::Type(0), DBMetaTree::kSortKey, false);
  EXPECT_EQ(Hex(key), Hex(Expected(u"Zucker und Salz\nzweite Zeile", Locale::kType_German, false)));
  MakeSortKey(key, value, *field, Locale::kType_English, DBMetaTree::kValueSortKey, true);
  EXPECT_EQ(Hex(key), Hex(Expected(u"  Zucker und Salz", Locale::kType_English, true)));
  // The index key is the first value's.
  DBMetaTree::MakeIndexKey(key, value, *field);
  HBKey<255> first;
  {
    const International& intl = Locale::FixedInternationals(Locale::kType_German);
    const std::u16string line = u"  Zucker und Salz";
    uint8_t collation[255];
    uint32_t m = 218;
    intl.MakeKey(collation, m, line.data(), uint32_t(line.size()), false, 0);
    uint8_t bytes[256] = {uint8_t(m + 2), uint8_t(m + 1), 0x01};
    std::memcpy(bytes + 3, collation, m);
    first = HBAbstractKey::FromBytes(bytes);
  }
  EXPECT_EQ(Hex(key), Hex(first));
  // Texts without a word, and empty texts.
  DBData punctuation;
  ASSERT_EQ(punctuation.SetAsText(U(" .,; "), Locale(Locale::kType_English), kDBDataType_Text).code,
            0);
  MakeSortKey(key, punctuation, *field, Locale::Type(0), DBMetaTree::kSortKey, false);
  EXPECT_EQ(key, DBMetaTree::KNullEntry);
  MakeSortKey(key, punctuation, *field, Locale::Type(0), DBMetaTree::kSortKey, true);
  HBKey<255> invertedNull(DBMetaTree::KNullEntry);
  invertedNull.Invert();
  EXPECT_EQ(Hex(key), Hex(invertedNull));
  DBData empty;
  DBMetaTree::MakeIndexKey(key, empty, *field);
  EXPECT_EQ(key, DBMetaTree::KNullEntry);
  DBMetaTree::MakeIndexKey(key, TextBuffer(U("")), *field);
  EXPECT_EQ(key, DBMetaTree::KNullEntry);
  // The text forms read with the file's locale; the level-one key keeps
  // the primary level only.
  HBKey<255> full, levelOne;
  DBMetaTree::MakeIndexKey(full, TextBuffer(U("Zucker")), *field);
  DBMetaTree::MakeLevelOneIndexKey(levelOne, TextBuffer(U("Zucker")), *field);
  EXPECT_LT(levelOne.GetLength(), full.GetLength());
  EXPECT_EQ(0, std::memcmp(levelOne.GetBytes() + 2, full.GetBytes() + 2, levelOne.GetLength() - 1));
}

}  // namespace
}  // namespace DBMetaTree_test
}  // namespace Velmar
