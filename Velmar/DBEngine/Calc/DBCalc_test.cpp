// Tests of the shared opcode table: argument kinds of every id and names.
#include "Velmar/DBEngine/Calc/DBCalc.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBCalcSolver.h"

namespace Velmar {
namespace DBCalc_test {
namespace {

struct KindRange {
  uint16_t low, high, kind;
};

// The argument kinds as the formula language defines them, range by range;
// every id outside them is kind 9.
const KindRange kDBCalcTestKinds[] = {
    {0, 0, 8}, {16, 21, 0}, {22, 28, 8}, {29, 29, 7}, {30, 30, 1}, {31, 33, 3}, {34, 36, 0},
    {37, 43, 3}, {44, 48, 1}, {49, 49, 0}, {50, 50, 3}, {51, 52, 1}, {53, 53, 3}, {54, 58, 1},
    {59, 59, 7}, {60, 60, 3}, {61, 61, 8}, {62, 62, 1}, {63, 63, 3}, {64, 64, 8}, {65, 73, 3},
    {74, 77, 8}, {78, 78, 1}, {79, 79, 8}, {80, 81, 3}, {82, 86, 1}, {87, 87, 3}, {88, 88, 5},
    {89, 90, 3}, {91, 91, 5}, {92, 93, 3}, {94, 94, 5}, {95, 96, 3}, {97, 98, 6}, {99, 99, 7},
    {100, 100, 1}, {101, 102, 3}, {104, 110, 1}, {111, 111, 3}, {112, 112, 5}, {113, 119, 1},
    {120, 120, 3}, {121, 124, 1}, {125, 125, 5}, {126, 126, 3}, {127, 133, 7}, {134, 134, 4},
    {135, 135, 7}, {136, 136, 2}, {137, 137, 4}, {138, 138, 2}, {139, 139, 4}, {140, 140, 5},
    {141, 141, 4}, {142, 143, 5}, {148, 150, 1}, {151, 151, 0}, {152, 154, 1}, {155, 155, 8},
    {157, 158, 1}, {160, 162, 7}, {163, 166, 3}, {167, 167, 5}, {168, 169, 7}, {170, 185, 0},
    {186, 186, 7}, {187, 187, 1}, {188, 200, 0}, {220, 223, 8}, {224, 225, 7}, {226, 226, 1},
    {227, 228, 8}, {230, 231, 1}, {232, 232, 3}, {233, 233, 1}, {234, 234, 3}, {235, 235, 1},
    {236, 236, 5}, {237, 242, 1}, {243, 243, 5}, {300, 301, 0}, {302, 307, 8}, {308, 308, 0},
    {2000, 2000, 8}, {2300, 2310, 7}, {2900, 2911, 0}, {3200, 3216, 1}, {3500, 3515, 3},
    {3800, 3802, 5}, {4100, 4103, 6},
};

uint16_t DBCalcTestExpectedKind(uint32_t id) {
  for (const KindRange& r : kDBCalcTestKinds)
    if (id >= r.low && id <= r.high) return r.kind;
  return 9;
}

TEST(DBCalcOpcodeTable, EveryIdHasItsArgumentKind) {
  for (uint32_t id = 0; id <= 0xFFFF; ++id)
    ASSERT_EQ(DBCalcSolver::GetNumberOfArgs(uint16_t(id)), DBCalcTestExpectedKind(id)) << id;
  const int16_t arity[] = {0, 1, 1, 2, 2, 3, 4, -1, -1, -1};
  for (uint16_t kind = 0; kind < 10; ++kind) EXPECT_EQ(DBCalcSolver::Arity(kind), arity[kind]);
}

TEST(DBCalcOpcodeTable, TableIsSortedAndHoldsOnlyStorableIds) {
  uint32_t count = 0;
  const DBCalc::OpcodeInfo* table = DBCalc::GetOpcodeTable(count);
  ASSERT_GT(count, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].opcode, table[i].opcode);
    }
    // Escape bytes never name an opcode of their own.
    EXPECT_FALSE(table[i].opcode >= 244 && table[i].opcode <= 299) << table[i].opcode;
  }
}

TEST(DBCalcOpcodeTable, EnglishNames) {
  const struct {
    uint16_t opcode;
    const char16_t* name;
  } cases[] = {
      {0, u"kDBEmptyOp"}, {1, u"kDBEofOp"},     {84, u"Lower"},       {188, u"Lower"},
      {136, u"Extend"},   {175, u"Extend"},     {1001, u"applicationVersion"},
      {1017, u"ActivePortalRowNumber"},         {1114, u"1114"},      {1135, u"1135"},
      {2300, u"2300"},    {300, u"300"},        {8, u"8"},            {103, u"103"},
      {65535, u"65535"},  {2000, u"While"},     {4103, u"GetPersistentData"},
      {37, u"kDBAddOp"},  {156, u"kDBGetParameterOp"},
  };
  for (const auto& c : cases) EXPECT_EQ(DBCalc::GetEnglishNameOfDBOpcode(c.opcode), c.name);
}

}  // namespace
}  // namespace DBCalc_test
}  // namespace Velmar
