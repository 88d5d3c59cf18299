// Field specifications: the repetition bytes, both key forms, the stream
// and stored forms with their damaged variants, and the name parser.
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {
namespace DBFieldSpec_test {
namespace {

std::vector<uint8_t> FieldSpecBytes(const HBAbstractKey& k) {
  return std::vector<uint8_t>(k.GetBytes(), k.GetBytes() + k.GetSize());
}

HBKey<15> FieldSpecKeyOf(std::vector<uint8_t> bytes) {
  HBKey<15> k;
  if (bytes.size() <= 16) std::memcpy(k.GetBytes(), bytes.data(), bytes.size());
  return k;
}

TEST(FieldSpecTest, RepetitionBytesAndKeyForms) {
  const HBSerialKey<5> field(5);      // 02 01 05
  const HBSerialKey<5> table(0xD000);  // an occurrence key: D0 00... as serial
  struct Case {
    int16_t repetition;
    std::vector<uint8_t> fieldRepKey;
  } cases[] = {
      {1, {2, 1, 5}},
      {2, {3, 2, 5, 2}},
      {127, {3, 2, 5, 0x7F}},
      {128, {4, 3, 5, 0x80, 0x00}},
      {32767, {4, 3, 5, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    DBFieldSpec spec(KUnknown, field, c.repetition);
    HBKey<255> k;
    spec.GetFieldRepetitionKey(k);
    EXPECT_EQ(FieldSpecBytes(k), c.fieldRepKey) << c.repetition;
    HBKey<15> specKey;
    spec.GetFieldSpecKey(specKey);
    EXPECT_EQ(FieldSpecBytes(specKey), c.fieldRepKey) << "KUnknown table: the same key";
    EXPECT_FALSE(DBFieldSpec::IsPackedKey(specKey));
    HBKey<8> back;
    int16_t rep = 0;
    DBFieldSpec::ExtractRepetition(k, back, rep);
    EXPECT_EQ(back, field);
    EXPECT_EQ(rep, c.repetition);
    DBFieldSpec parsed;
    parsed.Set(specKey);
    EXPECT_EQ(parsed, spec);

    // The packed form with a table key.
    DBFieldSpec withTable(table, field, c.repetition);
    withTable.GetFieldSpecKey(specKey);
    ASSERT_TRUE(DBFieldSpec::IsPackedKey(specKey));
    const std::vector<uint8_t> bytes = FieldSpecBytes(specKey);
    const uint8_t t = table.GetBytes()[1];
    ASSERT_GE(bytes.size(), 5u + t);
    EXPECT_EQ(bytes[0], bytes.size() - 1);
    EXPECT_EQ(bytes[1], bytes.size() - 2);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], t);
    EXPECT_EQ(bytes[4 + t], 1 + c.fieldRepKey.size() - 3);
    DBFieldSpec back2;
    back2.Set(specKey);
    EXPECT_EQ(back2, withTable) << c.repetition;
  }
}

TEST(FieldSpecTest, DamagedKeysReadAsDefaults) {
  struct Case {
    std::vector<uint8_t> key;
    bool unknownField;
    int16_t repetition;
  } cases[] = {
      {{4, 3, 0, 1, 0xD0}, true, 1},           // shorter than the table part + 4
      {{5, 4, 0, 1, 0xD0, 9}, true, 1},         // field part runs past the end
      {{6, 5, 0, 1, 0xD0, 1, 5}, false, 1},     // minimal packed key
      {{9, 8, 0, 1, 0xD0, 4, 5, 1, 2, 3}, true, 1},  // too many repetition bytes
      {{2, 1, 5}, false, 1},
  };
  for (const Case& c : cases) {
    DBFieldSpec spec;
    spec.Set(FieldSpecKeyOf(c.key));
    EXPECT_EQ(spec.GetFieldKey() == KUnknown, c.unknownField) << int(c.key[0]);
    EXPECT_EQ(spec.GetRepetition(), c.repetition) << int(c.key[0]);
  }
}

TEST(FieldSpecTest, StreamAndStoredForms) {
  const DBFieldSpec spec(HBSerialKey<5>(0xD001), HBSerialKey<5>(7), 300);
  StringSwapStream out;
  spec.Write(out);
  const std::string bytes = out.str();
  EXPECT_LE(bytes.size(), 14u);
  EXPECT_EQ(uint8_t(bytes[bytes.size() - 2]), 0x01);
  EXPECT_EQ(uint8_t(bytes[bytes.size() - 1]), 0x2C);
  StringSwapStream in(bytes);
  DBFieldSpec back;
  ASSERT_TRUE(back.Read(in));
  EXPECT_EQ(back, spec);

  struct Bad {
    std::string bytes;
  } bad[] = {
      {std::string("\x07\x06\x01\x02\x03\x04\x05\x06\x02\x01\x05\x00\x01", 13)},  // long key
      {std::string("\x02\x01", 2)},                                              // truncated
      {std::string("\x02\x05\x01\x02\x01\x05\x00\x01", 8)},  // malformed sub-key length
      {std::string()},
  };
  for (const Bad& b : bad) {
    StringSwapStream s(b.bytes);
    DBFieldSpec d;
    EXPECT_FALSE(d.Read(s)) << b.bytes.size();
  }
}

class FieldSpecTestNames : public DBFieldSpecNames {
 public:
  bool FindTableOccurrence(const unistring& name, HBAbstractKey& key) const override {
    if (name != u"Table") return false;
    key = HBSerialKey<5>(0xD005);
    return true;
  }
  bool FindField(const HBAbstractKey& table, const unistring& name,
                 HBAbstractKey& key) const override {
    if (name != u"Field") return false;
    key = HBSerialKey<5>(table == HBSerialKey<5>(0xD005) ? 9 : 3);
    return true;
  }
};

TEST(FieldSpecTest, ParsesNames) {
  FieldSpecTestNames names;
  const HBSerialKey<5> current(0xD001);
  struct Case {
    unistring text;
    int16_t code;
    uint64_t table;
    uint64_t field;  // 0: KUnknown
    int16_t repetition;
  } cases[] = {
      {u"Table::Field[2]", 0, 0xD005, 9, 2},
      {u"${Table}::${Field}[2]", 0, 0xD005, 9, 2},
      {u"Field(2)", 0, 0xD001, 3, 2},
      {u"Field[2)", 0, 0xD001, 3, 2},
      {u"Field[2", 0, 0xD001, 3, 1},
      {u"Field[0]", 0, 0xD001, 3, 1},
      {u"Field[-3]", 0, 0xD001, 3, 1},
      {u"Field[65537]", 0, 0xD001, 3, 1},
      {u"Field[65538]", 0, 0xD001, 3, 2},
      {u"Field[99999999999999999999]", 0, 0xD001, 3, 1},
      {u"Field", 0, 0xD001, 3, 1},
      {u"Missing::Field[2]", 106, 0xD001, 0, 1},
      {u"Table::Nothing", 102, 0xD005, 0, 1},
      {u"", 102, 0xD001, 0, 1},
      {u"${Table}::${Field", 0, 0xD005, 9, 1},  // an unclosed name runs to the end
  };
  for (const Case& c : cases) {
    DBFieldSpec spec;
    Error err = spec.Set(names, c.text, current);
    EXPECT_EQ(err.code, c.code) << c.text.size();
    EXPECT_EQ(spec.GetTableKey().GetSerialKeyValue(), c.table) << c.text.size();
    if (c.field == 0)
      EXPECT_EQ(spec.GetFieldKey(), KUnknown);
    else
      EXPECT_EQ(spec.GetFieldKey().GetSerialKeyValue(), c.field);
    EXPECT_EQ(spec.GetRepetition(), c.repetition) << c.text.size();
  }
}

TEST(FieldSpecTest, OrderAndLists) {
  const DBFieldSpec a(HBSerialKey<5>(1), HBSerialKey<5>(1), 2);
  const DBFieldSpec b(HBSerialKey<5>(1), HBSerialKey<5>(2), 1);
  const DBFieldSpec c(HBSerialKey<5>(1), HBSerialKey<5>(2), 3);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < c);
  EXPECT_FALSE(c < a);
  std::vector<DBFieldSpec> v{a, a, b, b, b, c, a};
  CleanSortedFieldSpecList(v);
  EXPECT_EQ(v, (std::vector<DBFieldSpec>{a, b, c, a}));
  DBUniqueFieldSpecList list;
  EXPECT_TRUE(list.Add(a));
  EXPECT_FALSE(list.Add(a));
  EXPECT_TRUE(list.Add(b));
  EXPECT_TRUE(list.Remove(a));
  EXPECT_FALSE(list.Contains(a));
  EXPECT_EQ(list.GetList().size(), 1u);
}

}  // namespace
}  // namespace DBFieldSpec_test
}  // namespace Velmar
