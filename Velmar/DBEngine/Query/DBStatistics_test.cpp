// Selectivity histograms on a real file: bucket counts, the stored record
// byte for byte, keys whose rows span buckets, estimates against exact
// selectivities over random data, join estimates of disjoint and equal
// fields, and the rebuild from a field's value index.
#include "Velmar/DBEngine/Query/DBStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBStatistics_test {
namespace {

// An index-like key of one number: one 4-byte big-endian sub-key, so that
// key order is number order.
HBKey<8> K(uint32_t v) {
  const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  HBKey<8> key;
  key.Append(bytes, 4);
  return key;
}

std::vector<uint8_t> Bytes(const HBAbstractKey& key) {
  return std::vector<uint8_t>(key.GetBytes(), key.GetBytes() + key.GetBytes()[0] + 1);
}

class HistogramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Stats.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Values").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    mCatalog = new DBHistogramCatalog(mUser.get(), mTable);
  }
  void TearDown() override {
    mCatalog = nullptr;
    mUser.reset();
  }

  // Builds the histogram of `field` from (key, rows) pairs in key order.
  void Build(const HBAbstractKey& field, const std::map<uint32_t, int64_t>& counts) {
    int64_t rows = 0;
    for (const auto& [value, n] : counts) rows += n;
    DBHistogram histogram(mCatalog.Get(), field);
    ASSERT_EQ(histogram.Create(field).code, 0);
    ASSERT_TRUE(histogram.BeginBuild(rows, 2, 1));
    for (const auto& [value, n] : counts) histogram.NextBuild(K(value), n);
    histogram.EndBuild(counts.empty() ? K(0) : K(counts.rbegin()->first));
    ASSERT_EQ(histogram.Commit(true, nullptr).code, 0);
  }
  // The stored member node of the field's histogram.
  bool MemberNode(const HBAbstractKey& field, HBPosition& node) {
    HBKey<32> member;
    DBHistogram::MakeKey(field, member);
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KStatistics);
    path.Append(KItems);
    path.Append(member);
    return node.GetAnchor(root, path);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  RefCountedObjPtr<DBHistogramCatalog> mCatalog;
};

TEST(HistogramBuckets, CountsAndRowsPerBucket) {
  const struct {
    int64_t rows;
    int64_t buckets;
  } cases[] = {{0, 0},     {1, 1},      {2, 2},         {20, 20},       {32, 32},
               {33, 32},   {65536, 32}, {65537, 35},    {262144, 35},   {1000000, 39},
               {1048576, 39}, {1048577, 43}, {16777216, 47}};
  for (const auto& c : cases) EXPECT_EQ(DBHistogram::BucketCountFor(c.rows), c.buckets) << c.rows;
  EXPECT_EQ(1000000 / DBHistogram::BucketCountFor(1000000), 25641);
}

TEST_F(HistogramTest, MemberKeyAndStoredRecord) {
  const HBSerialKey<9> field(7);
  HBKey<32> member;
  DBHistogram::MakeKey(field, member);
  std::vector<uint8_t> expected = Bytes(field);
  expected.push_back(0x01);
  expected[0] += 1;
  expected[1] += 1;
  EXPECT_EQ(Bytes(member), expected);
  HBKey<32> empty;
  DBHistogram::MakeKey(HBKey<2>(), empty);
  EXPECT_EQ(Bytes(empty), Bytes(KValue));

  // 20 rows: 20 buckets of one row; key 5 holds three rows and so spans
  // three buckets.
  std::map<uint32_t, int64_t> counts;
  for (uint32_t v = 1; v <= 18; ++v) counts[v * 10] = 1;
  counts[50] = 3;
  Build(field, counts);

  HBPosition node;
  ASSERT_TRUE(MemberNode(field, node));
  const struct {
    const HBAbstractKey* key;
    int64_t value;
  } items[] = {{&KCount, 20}, {&KnTuples, 20}, {&KnAdded, 0},
               {&KnDeleted, 0}, {&KnEmpty, 2}, {&KnInvalid, 1}};
  for (const auto& item : items) {
    uint8_t bytes[8] = {};
    uint32_t size = 0;
    ASSERT_EQ(node.Get(*item.key, bytes, size, 8), HBPosition::kDataEntry);
    ASSERT_EQ(size, 8u);
    std::vector<uint8_t> want(8, 0);
    for (int i = 0; i < 8; ++i) want[i] = uint8_t(uint64_t(item.value) >> (56 - 8 * i));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), want);
  }
  HBPosition buckets;
  ASSERT_TRUE(buckets.GetAnchor(node, KHistogram));
  // Bucket b (from 1): its keys in order 10, 20, 30, 40, 50, 50, 50, 60...
  std::vector<uint32_t> order;
  for (const auto& [value, n] : counts)
    for (int64_t i = 0; i < n; ++i) order.push_back(value);
  for (uint16_t b = 1; b <= 20; ++b) {
    HBPosition bucket;
    ASSERT_TRUE(bucket.GetAnchor(buckets, HBInt16Key(b))) << b;
    HBKey<255> min;
    HBKey<255> max;
    HBKey<8> unique;
    ASSERT_NE(bucket.Get(KMin, min, 256), HBPosition::kNoEntry);
    ASSERT_NE(bucket.Get(KMax, max, 256), HBPosition::kNoEntry);
    ASSERT_NE(bucket.Get(KUnique, unique, 6), HBPosition::kNoEntry);
    EXPECT_EQ(Bytes(min), Bytes(K(order[b - 1]))) << b;
    EXPECT_EQ(Bytes(max), Bytes(K(order[b - 1]))) << b;
    EXPECT_EQ(Bytes(unique), Bytes(HBInt32Key(1))) << b;
  }
  EXPECT_FALSE(HBPosition(buckets).GetAnchor(buckets, HBInt16Key(21)));

  DBHistogram loaded(mCatalog.Get(), field);
  EXPECT_EQ(loaded.GetBucketCount(), 20);
  EXPECT_EQ(loaded.GetRowCount(), 20);
  EXPECT_EQ(loaded.GetRowsPerBucket(), 1);
  EXPECT_EQ(loaded.RelativeError(), 0.0);
  HBKey<255> low;
  HBKey<255> high;
  ASSERT_TRUE(loaded.MinVal(low));
  ASSERT_TRUE(loaded.MaxVal(high));
  EXPECT_EQ(Bytes(low), Bytes(K(10)));
  EXPECT_EQ(Bytes(high), Bytes(K(180)));
}

TEST_F(HistogramTest, AKeyWithManyRowsFillsSeveralBuckets) {
  // 64 rows, 32 buckets of 2: keys 1 (1 row), 2 (7 rows), 3..58 one each.
  const HBSerialKey<9> field(3);
  std::map<uint32_t, int64_t> counts{{1, 1}, {2, 7}};
  for (uint32_t v = 3; v <= 58; ++v) counts[v] = 1;
  Build(field, counts);
  HBPosition node;
  ASSERT_TRUE(MemberNode(field, node));
  HBPosition buckets;
  ASSERT_TRUE(buckets.GetAnchor(node, KHistogram));
  const struct {
    uint16_t bucket;
    uint32_t min;
    uint32_t max;
    uint32_t unique;
  } want[] = {{1, 1, 2, 2}, {2, 2, 2, 1}, {3, 2, 2, 1}, {4, 2, 2, 1}, {5, 3, 4, 2}, {32, 59 - 2, 58, 2}};
  for (const auto& w : want) {
    HBPosition bucket;
    ASSERT_TRUE(bucket.GetAnchor(buckets, HBInt16Key(w.bucket))) << w.bucket;
    HBKey<255> min;
    HBKey<255> max;
    HBKey<8> unique;
    bucket.Get(KMin, min, 256);
    bucket.Get(KMax, max, 256);
    bucket.Get(KUnique, unique, 6);
    EXPECT_EQ(Bytes(min), Bytes(K(w.min))) << w.bucket;
    EXPECT_EQ(Bytes(max), Bytes(K(w.max))) << w.bucket;
    EXPECT_EQ(Bytes(unique), Bytes(HBInt32Key(w.unique))) << w.bucket;
  }
}

TEST_F(HistogramTest, EstimatesAgainstExactSelectivities) {
  const HBSerialKey<9> field(5);
  DBHistogram missing(mCatalog.Get(), field);
  EXPECT_EQ(missing.SelectVsConst(DBHistogram::kEqual, K(1)), 1.0);
  EXPECT_EQ(missing.SelectJoin(0, missing), 1.0);

  std::mt19937 random(11);
  std::map<uint32_t, int64_t> counts;
  int64_t n = 0;
  for (int i = 0; i < 3000; ++i) {
    // Skewed: small values are common.
    const uint32_t v = uint32_t(std::min(random() % 1000, random() % 1000)) * 2 + 2;
    ++counts[v];
    ++n;
  }
  Build(field, counts);
  DBHistogram h(mCatalog.Get(), field);
  ASSERT_EQ(h.GetRowCount(), n);
  const double b = double(h.GetRowsPerBucket());
  EXPECT_EQ(h.GetBucketCount(), 32);

  for (uint32_t c = 0; c <= 2004; c += 97) {
    int64_t below = 0;
    int64_t equal = 0;
    for (const auto& [v, k] : counts) {
      if (v < c) below += k;
      if (v == c) equal += k;
    }
    const double exactLess = double(below) / double(n);
    const double exactLessOrEqual = double(below + equal) / double(n);
    // An equal-depth histogram knows the rank of a constant to within
    // about a bucket.
    EXPECT_NEAR(h.SelectVsConst(DBHistogram::kLess, K(c)), exactLess, 2 * b / double(n)) << c;
    EXPECT_NEAR(h.SelectVsConst(DBHistogram::kLessOrEqual, K(c)), exactLessOrEqual,
                2 * b / double(n) + double(equal) / double(n))
        << c;
    EXPECT_NEAR(h.SelectVsConst(DBHistogram::kGreater, K(c)) +
                    h.SelectVsConst(DBHistogram::kLessOrEqual, K(c)),
                1.0, 1e-9);
    for (uint16_t op = DBHistogram::kLess; op <= DBHistogram::kGreater; ++op) {
      const double e = h.SelectVsConst(op, K(c));
      EXPECT_GE(e, 0.0);
      EXPECT_LE(e, 1.0);
    }
  }
  // Below the first bucket nothing is equal; strictly inside a bucket the
  // estimate is B / u / n.
  EXPECT_EQ(h.SelectVsConst(DBHistogram::kEqual, K(1)), 0.0);
  EXPECT_EQ(h.SelectVsConst(DBHistogram::kLess, K(1)), 0.0);
  EXPECT_EQ(h.SelectVsConst(DBHistogram::kGreater, K(5000)), 0.0);
  EXPECT_EQ(h.SelectVsConst(200, K(5)), 1.0);
  HBPosition node;
  ASSERT_TRUE(MemberNode(field, node));
  HBPosition last;
  ASSERT_TRUE(last.GetAnchor(node, KHistogram));
  HBPosition bucket;
  ASSERT_TRUE(bucket.GetAnchor(last, HBInt16Key(30)));
  HBKey<255> min;
  HBKey<255> max;
  HBKey<8> unique;
  bucket.Get(KMin, min, 256);
  bucket.Get(KMax, max, 256);
  bucket.Get(KUnique, unique, 6);
  const uint32_t u = HBInt32Key(0).GetValue() + (uint32_t(unique.GetBytes()[2]) << 24 |
                                                   uint32_t(unique.GetBytes()[3]) << 16 |
                                                   uint32_t(unique.GetBytes()[4]) << 8 |
                                                   unique.GetBytes()[5]);
  // Values are even: an odd constant between a bucket's ends is inside.
  const uint32_t lowValue = uint32_t(min.GetBytes()[2]) << 24 | uint32_t(min.GetBytes()[3]) << 16 |
                            uint32_t(min.GetBytes()[4]) << 8 | min.GetBytes()[5];
  const uint32_t highValue = uint32_t(max.GetBytes()[2]) << 24 |
                             uint32_t(max.GetBytes()[3]) << 16 |
                             uint32_t(max.GetBytes()[4]) << 8 | max.GetBytes()[5];
  ASSERT_LT(lowValue + 1, highValue);
  EXPECT_DOUBLE_EQ(h.SelectVsConst(DBHistogram::kEqual, K(lowValue + 1)), b / u / double(n));
}

TEST_F(HistogramTest, JoinEstimatesOfDisjointAndEqualFields) {
  std::map<uint32_t, int64_t> low;
  std::map<uint32_t, int64_t> high;
  std::map<uint32_t, int64_t> same;
  for (uint32_t v = 1; v <= 100; ++v) {
    low[v] = 1;
    high[1000 + v] = 1;
    same[v] = 1;
  }
  const HBSerialKey<9> a(11), b(12), c(13);
  Build(a, low);
  Build(b, high);
  Build(c, same);
  DBHistogram ha(mCatalog.Get(), a);
  DBHistogram hb(mCatalog.Get(), b);
  DBHistogram hc(mCatalog.Get(), c);
  // Every low value is below every high one.
  EXPECT_EQ(ha.SelectJoin(0, hb), 0.0);
  EXPECT_EQ(ha.SelectJoin(1, hb), 1.0);
  EXPECT_EQ(ha.ComputeSelectJoin(2, hb), 1.0);
  EXPECT_EQ(hb.ComputeSelectJoin(2, ha), 0.0);
  EXPECT_EQ(hb.SelectJoin(4, ha) + hb.SelectJoin(3, ha), 1.0);
  // Two equal fields of distinct values: one pair in n matches.
  EXPECT_NEAR(ha.SelectJoin(0, hc), 1.0 / 100, 1.0 / 100);
  for (uint16_t type = 0; type <= 6; ++type) {
    const double e = ha.SelectJoin(type, hc);
    EXPECT_GE(e, 0.0);
    EXPECT_LE(e, 1.0);
  }
  double distinct = 0;
  double rows = 0;
  hc.RangeStats(K(0), K(50), distinct, rows);  // below the first bucket
  EXPECT_EQ(distinct, 0.0);
  hc.RangeStats(K(1), K(1000), distinct, rows);  // every bucket in full
  EXPECT_EQ(distinct, 100.0);
  // 34 buckets of 3 rows (the last one short) over 100 distinct keys.
  EXPECT_DOUBLE_EQ(rows, 34.0 * 3 / 100);
}

TEST_F(HistogramTest, RebuiltFromTheValueIndexAndDeletedWithoutValues) {
  DBSchema fieldSchema(mUser.get());
  DBFieldCatalog* fields = fieldSchema.GetFieldCatalog(mTable, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  DBField field(fields, KNull);
  ASSERT_EQ(field.Create(nullptr).code, 0);
  field.SetFieldType(DBField::kNormal);
  field.SetDataType(DBField::kNumber);
  field.SetOptions(0x80000000u);
  ASSERT_EQ(field.SetName(u"Amount").code, 0);
  ASSERT_EQ(field.Commit(true, nullptr).code, 0);
  const HBSerialKey<9> fieldKey(field.GetKey());
  fields->ClearDeferred();
  ASSERT_EQ(fieldSchema.Commit(nullptr).code, 0);

  DBTableProxy* proxy = mUser->GetTableProxy(mTable);
  std::map<std::u16string, int> values;
  for (uint64_t id = 1; id <= 60; ++id) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KItems);
    path.Append(HBSerialKey<9>(id));
    HBPosition record;
    record.SetAnchor(root, path);
    // Ids 51 to 60 stay empty: their KNullEntry is a counted key too.
    if (id <= 50) {
      const std::string digits = std::to_string(id % 7);
      const std::u16string text(digits.begin(), digits.end());
      ++values[text];
      DBData value;
      ASSERT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), kDBDataType_Number)
                    .code,
                0);
      ASSERT_EQ(
          value.Save(mUser.get(), record, fieldKey, kDBDataType_Number, mTable, nullptr).code, 0);
    }
    proxy->GetMasterRecList()->Add(HBSerialKey<9>(id));
  }
  proxy->GetMasterRecList()->Flush(false);
  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTable, fieldKey);
  ASSERT_EQ(set->IndexAll(0x80000000u).code, 0);
  ASSERT_EQ(set->RecomputeStatistics().code, 0);

  DBHistogram h(mCatalog.Get(), fieldKey);
  ASSERT_TRUE(h.Exists());
  EXPECT_EQ(h.GetRowCount(), 60);
  EXPECT_EQ(h.GetBucketCount(), 32);
  EXPECT_EQ(h.RelativeError(), 0.0);
  // Eight distinct keys (0 to 6 and the empty entry) over 32 buckets of
  // one row and a bit: the sum of the distinct counts of the buckets that
  // open with a new key is 8.
  HBPosition node;
  ASSERT_TRUE(MemberNode(fieldKey, node));
  HBPosition buckets;
  ASSERT_TRUE(buckets.GetAnchor(node, KHistogram));
  std::set<std::vector<uint8_t>> keys;
  buckets.GetBegin();
  HBKey<255> number;
  while (buckets.GetNext(number) != HBPosition::kNoEntry) {
    HBPosition bucket;
    ASSERT_TRUE(bucket.GetAnchor(buckets, number));
    HBKey<255> min;
    HBKey<255> max;
    bucket.Get(KMin, min, 256);
    bucket.Get(KMax, max, 256);
    keys.insert(Bytes(min));
    keys.insert(Bytes(max));
    buckets.Get(number);
  }
  EXPECT_EQ(keys.size(), values.size() + 1);

  // Without value entries the histogram goes.
  set->DeleteIndex();
  ASSERT_EQ(set->RecomputeStatistics().code, 0);
  DBHistogram gone(mCatalog.Get(), fieldKey);
  EXPECT_FALSE(gone.Exists());
}

}  // namespace
}  // namespace DBStatistics_test
}  // namespace Velmar
