// The value lists handed to plug-in functions and the row lists of SQL
// results: copies on insertion, ownership handed back by PopBack.
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"

#include <memory>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Records/DBData.h"

namespace Velmar {
namespace DBExpressionEnv_test {
namespace {

TEST(DBDataVect, CopiesOnInsertionAndHandsBackTheLast) {
  DBDataVect values;
  DBData a;
  ASSERT_EQ(a.SetAsText(unistring(u"one"), Locale(), kDBDataType_Text).code, 0);
  values.PushBack(a);
  ASSERT_EQ(a.SetAsText(unistring(u"two"), Locale(), kDBDataType_Text).code, 0);
  values.PushBack(a);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NE(values[1], &a);  // a copy
  std::unique_ptr<DBData> last(values.PopBack());
  ASSERT_TRUE(last);
  EXPECT_EQ(values.size(), 1u);
  values.Clear();
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(values.PopBack(), nullptr);

  DBRowVect rows;
  rows.push_back(new DBDataVect());
  rows.back()->PushBack(a);
  rows.push_back(new DBDataVect());
  rows.Clear();  // every row and value freed (the sanitizer checks)
  EXPECT_TRUE(rows.empty());
}

TEST(DBDataArg, OpcodeOfAValueByItsKind) {
  const uint16_t kWant[] = {2, 19, 16, 18, 18, 18, 308, 17, 2};
  for (int32_t kind = 0; kind < 9; ++kind) EXPECT_EQ(DBDataArg::GetCalcOpcode(kind), kWant[kind]) << kind;
  EXPECT_EQ(DBDataArg::GetCalcOpcode(-1), 2);
}

}  // namespace
}  // namespace DBExpressionEnv_test
}  // namespace Velmar
