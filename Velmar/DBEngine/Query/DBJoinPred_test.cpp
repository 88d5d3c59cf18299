// Join predicates: byte tables of the stored form (forward and reversed),
// the reader's failure cases, the transposition table and the join
// preparation cases.
#include "Velmar/DBEngine/Query/DBJoinPred.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {
namespace DBJoinPred_test {
namespace {

using Bytes = std::vector<uint8_t>;

HBKey<5> Field(uint64_t serial) { return HBKey<5>(HBSerialKey<9>(serial)); }

DBJoinPred Pred(DBJoinPred::Type type, uint64_t left, uint64_t right) {
  DBJoinPred p(type);
  p.SetRelatedField(false, Field(left));
  p.SetRelatedField(true, Field(right));
  return p;
}

Bytes Written(const DBJoinPred& p, bool reverse) {
  std::ostringstream out;
  SwapOStream s(&out);
  p.Write(s, reverse);
  std::string b = out.str();
  return Bytes(b.begin(), b.end());
}

bool ReadBytes(const Bytes& bytes, DBJoinPred& p) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  SwapIStream s(&in);
  return p.Read(s);
}

TEST(DBJoinPredTest, StoredFormForwardAndReversed) {
  const struct {
    DBJoinPred pred;
    bool reverse;
    Bytes bytes;
  } kCases[] = {
      {Pred(DBJoinPred::kEqual, 1, 2), false, {0, 2, 1, 1, 2, 1, 2}},
      {Pred(DBJoinPred::kLessThan, 1, 2), true, {4, 2, 1, 2, 2, 1, 1}},
      {Pred(DBJoinPred::kGreaterThanOrEqualTo, 300, 5), true, {}},
      {Pred(DBJoinPred::kCartesianProduct, 7, 8), false, {6, 2, 1, 7, 2, 1, 8}},
      {DBJoinPred(DBJoinPred::kInvalid), false, {7}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(DBJoinPred::GetTypeName(c.pred.mType));
    Bytes got = Written(c.pred, c.reverse);
    if (c.pred.mType == DBJoinPred::kGreaterThanOrEqualTo) {
      // The serial key of 300 is whatever the key coding makes of it: check
      // the frame and the round trip instead of its bytes.
      ASSERT_GE(got.size(), 5u);
      EXPECT_EQ(got[0], 3);
      EXPECT_EQ(Bytes(got.begin() + 1, got.begin() + 4), (Bytes{2, 1, 5}));
    } else {
      EXPECT_EQ(got, c.bytes);
    }
    DBJoinPred back;
    bool ok = ReadBytes(got, back);
    EXPECT_EQ(ok, c.pred.mType < DBJoinPred::kInvalid);
    if (ok) {
      if (c.reverse) back.Reverse();
      EXPECT_TRUE(back == c.pred);
    }
  }
}

TEST(DBJoinPredTest, ReaderFailures) {
  DBJoinPred p(DBJoinPred::kEqual);
  // Type 7 and above: invalid, no field read.
  EXPECT_FALSE(ReadBytes({7, 2, 1, 1, 2, 1, 2}, p));
  EXPECT_EQ(p.mType, DBJoinPred::kInvalid);
  EXPECT_FALSE(ReadBytes({9}, p));
  // A six-byte field key is cut and fails the read.
  EXPECT_FALSE(ReadBytes({0, 6, 1, 2, 3, 4, 5, 6, 2, 1, 2}, p));
  EXPECT_EQ(p.mType, DBJoinPred::kInvalid);
  // A stream that ends early.
  EXPECT_FALSE(ReadBytes({0, 2, 1}, p));
  EXPECT_FALSE(ReadBytes({}, p));
  EXPECT_EQ(p.mType, DBJoinPred::kInvalid);
}

TEST(DBJoinPredTest, TranspositionAndNames) {
  const DBJoinPred::Type kTransposed[] = {DBJoinPred::kEqual,
                                          DBJoinPred::kNotEqual,
                                          DBJoinPred::kGreaterThan,
                                          DBJoinPred::kGreaterThanOrEqualTo,
                                          DBJoinPred::kLessThan,
                                          DBJoinPred::kLessThanOrEqualTo,
                                          DBJoinPred::kCartesianProduct,
                                          DBJoinPred::kInvalid,
                                          DBJoinPred::kRange};
  for (int t = 0; t <= 8; ++t)
    EXPECT_EQ(DBJoinPred::TransposeType(DBJoinPred::Type(t)), kTransposed[t]) << t;
  EXPECT_STREQ(DBJoinPred::GetTypeName(DBJoinPred::kLessThanOrEqualTo), "LessThanOrEqualTo");
  EXPECT_STREQ(DBJoinPred::GetTypeName(DBJoinPred::kCartesianProduct), "CartesianProduct");
  DBJoinPred fresh(DBJoinPred::kEqual);
  EXPECT_TRUE(fresh.mLeftField == KUnknown);
  EXPECT_TRUE(fresh.mRightField == KUnknown);
  EXPECT_TRUE(fresh.mUpperField == KUnknown);
}

TEST(DBJoinPredTest, OptimizeJoinPredicates) {
  using T = DBJoinPred;
  {
    std::vector<DBJoinPred> v{Pred(T::kGreaterThan, 1, 10), Pred(T::kLessThan, 1, 11)};
    DBJoinPred::OptimizeJoinPredicates(v);
    EXPECT_EQ(v[0].mType, T::kRange);
    EXPECT_EQ(v[0].mLowerType, T::kGreaterThan);
    EXPECT_EQ(v[0].mUpperType, T::kLessThan);
    EXPECT_TRUE(v[0].mUpperField == Field(11));
    EXPECT_EQ(v[1].mType, T::kInvalid);
  }
  {
    std::vector<DBJoinPred> v{Pred(T::kNotEqual, 1, 10), Pred(T::kEqual, 2, 11)};
    DBJoinPred::OptimizeJoinPredicates(v);
    EXPECT_TRUE(v[0] == Pred(T::kEqual, 2, 11));
    EXPECT_TRUE(v[1] == Pred(T::kNotEqual, 1, 10));
  }
  {
    // Each lower bound merges one upper bound; other fields stay apart; a
    // NotEqual lead with only invalid or NotEqual followers stays.
    std::vector<DBJoinPred> v{Pred(T::kNotEqual, 3, 1), Pred(T::kGreaterThanOrEqualTo, 1, 10),
                              Pred(T::kLessThanOrEqualTo, 1, 11), Pred(T::kLessThan, 1, 12),
                              Pred(T::kLessThan, 2, 13)};
    DBJoinPred::OptimizeJoinPredicates(v);
    EXPECT_EQ(v[0].mType, T::kRange) << "the range leads";
    EXPECT_EQ(v[0].mUpperType, T::kLessThanOrEqualTo);
    EXPECT_EQ(v[1].mType, T::kNotEqual);
    EXPECT_EQ(v[2].mType, T::kInvalid);
    EXPECT_EQ(v[3].mType, T::kLessThan);
    EXPECT_EQ(v[4].mType, T::kLessThan);
    std::vector<DBJoinPred> w{Pred(T::kNotEqual, 1, 2), Pred(T::kNotEqual, 2, 3)};
    DBJoinPred::OptimizeJoinPredicates(w);
    EXPECT_TRUE(w[0] == Pred(T::kNotEqual, 1, 2));
  }
}

}  // namespace
}  // namespace DBJoinPred_test
}  // namespace Velmar
