// Variable names, their stored forms, ownership of values and moves.
#include "Velmar/DBEngine/Controller/DBVarMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace DBVarMap_test {
namespace {

// The text form of a value as a plain string.
unistring DBVarMapTextOf(const DBData& data) {
  unistring out;
  (void)data.GetAsText().GetBuffer().Get(out, 0, data.GetAsText().GetLength());
  return out;
}

DBData* DBVarMapTestValue(const char16_t* text) {
  auto* d = new DBData;
  EXPECT_EQ(d->SetAsText(text, Locale(), kDBDataType_Text).code, 0);
  return d;
}

TEST(DBVarMap, NamesAndTheirStoredForms) {
  struct Row {
    std::u16string in;
    bool valid;
    std::u16string stored;
  };
  const std::vector<Row> rows = {
      {u"$x", true, u"$x"},          {u"$$total", true, u"$$total"},
      {u"$x[1]", true, u"$x"},       {u"$x[2]", true, u"$x\\2"},
      {u"$x[01]", true, u"$x\\01"},  {u"$x[-3]", true, u"$x\\-3"},
      {u"$", false, u""},            {u"x", false, u""},
      {u"$[2]", false, u""},         {u"$x[]", false, u""},
      {u"$x[2", false, u""},         {u"$x[a]", false, u""},
      {u"$x y", false, u""},         {u"$1x", false, u""},
  };
  for (const auto& row : rows) {
    unistring name(row.in);
    EXPECT_EQ(DBVarMap::ValidVariableName(name), row.valid)
        << std::string(row.in.begin(), row.in.end());
    if (row.valid) {
      EXPECT_EQ(name, row.stored) << std::string(row.in.begin(), row.in.end());
    }
  }
}

TEST(DBVarMap, ValuesAreOwnedReplacedAndListed) {
  DBVarMap map;
  DBData* refused = DBVarMapTestValue(u"keep");
  EXPECT_FALSE(map.SetVariableValue(u"$x[", refused, true));
  EXPECT_EQ(DBVarMapTextOf(*refused), u"keep") << "a refused value stays the caller's";
  delete refused;

  EXPECT_TRUE(map.SetVariableValue(u"$x", DBVarMapTestValue(u"a"), true));
  // Same variable without regard to case; the replaced value is freed
  // (the leak checker catches it otherwise).
  EXPECT_TRUE(map.SetVariableValue(u"$X[1]", DBVarMapTestValue(u"b"), true));
  EXPECT_TRUE(map.SetVariableValue(u"$x[2]", DBVarMapTestValue(u"c"), true));
  EXPECT_TRUE(map.SetVariableValue(u"$raw[2]", DBVarMapTestValue(u"d"), false));
  EXPECT_EQ(map.Count(), 3u);
  {
    MutexPtr<DBData> v = map.GetVariableValue(u"$x");
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(DBVarMapTextOf(*v), u"b");
    // Handing back the pointer it gave out keeps the same value.
    EXPECT_TRUE(map.SetVariableValue(u"$x", v, false));
  }
  {
    MutexPtr<DBData> none = map.GetVariableValue(u"$missing");
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(none.GetMutex(), nullptr);
    // Under the held lock a new value replaces the old one.
    MutexPtr<DBData> held = map.GetVariableValue(u"$x\\2");
    ASSERT_NE(held.get(), nullptr);
    held.Reset(DBVarMapTestValue(u"e"));
    EXPECT_TRUE(map.SetVariableValue(u"$x[2]", held, true));
  }
  EXPECT_EQ(DBVarMapTextOf(*map.GetVariableValue(u"$x\\2")), u"e");

  unistring name = u"untouched";
  EXPECT_FALSE(map.GetVarNameAt(name, 0));
  EXPECT_FALSE(map.GetVarNameAt(name, 4));
  EXPECT_EQ(name, u"untouched");
  std::vector<unistring> listed;
  for (uint32_t i = 1; map.GetVarNameAt(name, i); ++i) listed.push_back(name);
  EXPECT_EQ(listed, (std::vector<unistring>{u"$raw[2]", u"$x", u"$x[2]"}));

  EXPECT_TRUE(map.DeleteVariable(u"$X"));
  EXPECT_FALSE(map.DeleteVariable(u"$x"));
}

TEST(DBVarMap, MovesTakeEverythingAndAMoveFromItselfDoesNothing) {
  DBVarMap a, b;
  a.SetVariableValue(u"$old", DBVarMapTestValue(u"1"), true);
  b.SetVariableValue(u"$new", DBVarMapTestValue(u"2"), true);
  a.MoveVariablesFrom(b);
  EXPECT_EQ(a.Count(), 1u);
  EXPECT_EQ(b.Count(), 0u);
  EXPECT_EQ(DBVarMapTextOf(*a.GetVariableValue(u"$new")), u"2");
  a.MoveVariablesFrom(a);
  EXPECT_EQ(a.Count(), 1u);
  b.MoveVariablesFrom(a);
  EXPECT_EQ(b.Count(), 1u);
  EXPECT_EQ(a.Count(), 0u);
}

}  // namespace
}  // namespace DBVarMap_test
}  // namespace Velmar
