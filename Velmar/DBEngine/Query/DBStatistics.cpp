// Selectivity histograms: building equal-depth buckets from a field's value
// index, and the estimators that read them.
//
// A build knows the row count in advance and so the rows per bucket B.
// Keys arrive in key order with their row counts; a bucket closes as soon
// as it holds B rows, so a key with many rows closes several buckets in a
// row, each of the later ones having that key as its smallest and largest
// key.  The estimators read the buckets from the file every time: nothing
// of them is cached in the object.
#include "Velmar/DBEngine/Query/DBStatistics.h"

#include <algorithm>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"

namespace Velmar {

namespace {

HBKey<10> DBStatisticsBaseTable(DBFileUser* user, const HBAbstractKey& table) {
  HBKey<10> base;
  DBTableProxy* proxy = user ? user->GetTableProxy(table) : nullptr;
  if (proxy && proxy->GetTableKey().GetBytes()[0] <= 10)
    base = proxy->GetTableKey();
  else if (table.GetBytes()[0] <= 10)
    base = table;
  return base;
}

int64_t DBStatisticsReadInt64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
  return int64_t(v);
}

double DBStatisticsClamp(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

}  // namespace

// ---- the catalog ----

DBHistogramCatalog::DBHistogramCatalog(DBFileUser* fileUser, const HBAbstractKey& table)
    : DBCatalog(fileUser, DBStatisticsBaseTable(fileUser, table), 0) {}

DBHistogramCatalog::DBHistogramCatalog(const DBHistogramCatalog& other)
    : DBCatalog(other.GetFileUser(), other.GetKey(), 0) {}

DBHistogramCatalog::~DBHistogramCatalog() = default;

DBCatalogMember* DBHistogramCatalog::MakeMember(const HBAbstractKey& key) {
  return new DBHistogram(this, key, DBHistogram::MemberKeyTag{});
}

void DBHistogramCatalog::GetCatalogKeyPath(HBAbstractKey& out) const {
  HBKey<32> path(GetKey());
  path.Append(KStatistics);
  out = path;
}

// ---- the member ----

void DBHistogram::MakeKey(const HBAbstractKey& fieldKey, HBAbstractKey& out) {
  if (fieldKey.IsEmpty()) {
    out = KValue;
    return;
  }
  HBKey<32> key(fieldKey);
  // KValue's one sub-key as a counted string: its length byte, then 01.
  key.ConjoinData(KValue.GetBytes() + 1);
  out = key;
}

DBHistogram::DBHistogram(DBCatalog* catalog, const HBAbstractKey& fieldKey)
    : DBCatalogMember(catalog, KNull) {
  HBKey<32> key;
  MakeKey(fieldKey, key);
  SetKey(key);
  Load();
}

DBHistogram::DBHistogram(DBCatalog* catalog, const HBAbstractKey& memberKey, MemberKeyTag)
    : DBCatalogMember(catalog, memberKey) {
  Load();
}

DBHistogram::DBHistogram(const DBHistogram& other) : DBCatalogMember(other) { Load(); }

DBHistogram::~DBHistogram() {
  if (mBuilding) {
    mBuildPosition.Disassociate();
    Release();
  }
}

Error DBHistogram::Create(const HBAbstractKey* memberKey) {
  return DBCatalogMember::Create(memberKey);
}

Error DBHistogram::Create(const HBAbstractKey& fieldKey) {
  HBKey<32> key;
  MakeKey(fieldKey, key);
  return DBCatalogMember::Create(&key);
}

void DBHistogram::Load() {
  mBuckets = mRows = mAdded = mDeleted = mEmpty = mInvalid = 0;
  uint8_t bytes[8];
  uint32_t size = 0;
  if (GetMemberData(KCount, bytes, size, 8) && size == 8) {
    auto read = [&](const HBAbstractKey& key) -> int64_t {
      uint8_t value[8];
      uint32_t length = 0;
      if (!GetMemberData(key, value, length, 8) || length != 8) return 0;
      return DBStatisticsReadInt64(value);
    };
    mBuckets = DBStatisticsReadInt64(bytes);
    mRows = read(KnTuples);
    mAdded = read(KnAdded);
    mDeleted = read(KnDeleted);
    mEmpty = read(KnEmpty);
    mInvalid = read(KnInvalid);
  }
  mRowsPerBucket = 1;
  if (mBuckets > 0) mRowsPerBucket = std::max<int64_t>(1, int32_t(uint32_t(mRows)) / mBuckets);
}

int64_t DBHistogram::BucketCountFor(int64_t rows) {
  int64_t candidate = 3;
  if (rows > 2) {
    uint64_t v = uint64_t(rows - 1);
    int64_t bits = 0;
    while (v) {
      ++bits;
      v >>= 1;
    }
    candidate = 4 * ((bits + 1) / 2) - 1;
  }
  return std::min(std::max<int64_t>(candidate, 32), std::max<int64_t>(rows, 0));
}

void DBHistogram::WriteCount(const HBAbstractKey& key, int64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(uint64_t(value) >> (56 - 8 * i));
  // Written as it is, zeros included (SetMemberDataSwapped deletes zeros).
  SetMemberData(key, bytes, 8);
}

bool DBHistogram::BeginBuild(int64_t rows, int64_t empty, int64_t invalid) {
  if (!GetLock() || mBuilding) return false;
  HBPosition node;
  if (!GetDataPos(node, HBKey<2>(), false)) return false;
  node.Delete(KHistogram);
  node.PutNode(KHistogram);
  node.Disassociate();
  Release();
  if (!GetDataPos(mBuildPosition, KHistogram, true)) return false;
  mBuilding = true;

  mBuckets = BucketCountFor(rows);
  mRows = rows;
  mAdded = mDeleted = 0;
  mEmpty = empty;
  mInvalid = invalid;
  mRowsPerBucket = mBuckets > 0 ? std::max<int64_t>(1, rows / mBuckets) : 1;
  WriteCount(KCount, mBuckets);
  WriteCount(KnTuples, rows);
  WriteCount(KnAdded, 0);
  WriteCount(KnDeleted, 0);
  WriteCount(KnEmpty, empty);
  WriteCount(KnInvalid, invalid);
  mBucketNumber.SetValue(1);
  mMissing = mRowsPerBucket;
  return true;
}

void DBHistogram::CloseBucket(const HBAbstractKey& max) {
  HBPosition bucket;
  bucket.SetAnchor(mBuildPosition, mBucketNumber);
  bucket.Put(KMin, mBucketMin);
  bucket.Put(KMax, max);
  bucket.Put(KUnique, mBucketUnique);
}

void DBHistogram::NextBuild(const HBAbstractKey& key, int64_t rows) {
  if (!mBuilding) return;
  if (mMissing == mRowsPerBucket) {
    mBucketMin = key;
    mBucketUnique.SetValue(0);
  }
  mBucketUnique.Increment();
  mCurrentKey = key;
  mMissing -= rows;
  while (mMissing <= 0) {
    CloseBucket(key);
    mBucketNumber.Increment();
    mBucketMin = key;
    mBucketUnique.SetValue(1);
    mMissing += mRowsPerBucket;
  }
}

void DBHistogram::EndBuild(const HBAbstractKey& key) {
  if (!mBuilding) return;
  if (mMissing < mRowsPerBucket) CloseBucket(key);
  mBuildPosition.Disassociate();
  mBuilding = false;
  Release();
}

bool DBHistogram::ReadBuckets(std::vector<Bucket>& out) const {
  out.clear();
  HBPosition node;
  if (!GetDataPos(node, KHistogram, false)) return false;
  node.GetBegin();
  HBKey<255> number;
  while (node.GetNext(number) != HBPosition::kNoEntry) {
    HBPosition bucket;
    if (bucket.GetAnchor(node, number)) {
      Bucket b;
      bucket.Get(KMin, b.mMin, 256);
      bucket.Get(KMax, b.mMax, 256);
      HBKey<8> unique;
      // An HBInt32Key: 05 04 and the value big-endian.
      if (bucket.Get(KUnique, unique, 6) != HBPosition::kNoEntry && unique.GetBytes()[0] == 5 &&
          unique.GetBytes()[1] == 4) {
        const uint8_t* bytes = unique.GetBytes();
        b.mUnique = uint32_t(bytes[2]) << 24 | uint32_t(bytes[3]) << 16 |
                    uint32_t(bytes[4]) << 8 | bytes[5];
      }
      // A bucket counts at least the key that opened it.
      if (b.mUnique == 0) b.mUnique = 1;
      out.push_back(b);
    }
    node.Get(number);
  }
  node.Disassociate();
  Release();
  return true;
}

bool DBHistogram::MinVal(HBAbstractKey& out) const {
  std::vector<Bucket> buckets;
  if (!ReadBuckets(buckets) || buckets.empty()) return false;
  out = buckets.front().mMin;
  return true;
}

bool DBHistogram::MaxVal(HBAbstractKey& out) const {
  std::vector<Bucket> buckets;
  if (!ReadBuckets(buckets) || buckets.empty()) return false;
  out = buckets.back().mMax;
  return true;
}

double DBHistogram::RelativeError() const {
  // Without rows counted, any change makes the histogram wholly stale.
  if (mRows <= 0) return mAdded + mDeleted > 0 ? 1.0 : 0.0;
  return double(mAdded + mDeleted) / double(mRows);
}

double DBHistogram::SelectVsConst(uint16_t op, const HBAbstractKey& constant) const {
  if (!Exists() || mBuckets == 0 || op < kLess || op > kGreater) return 1;
  double result = 1;
  switch (op) {
    case kLess:
      result = ComputeSelectVsConst(kLess, constant) - 0.5 * SelectVsConst(kEqual, constant);
      break;
    case kLessOrEqual:
    case kLessOrEqual2:
      result = ComputeSelectVsConst(kLess, constant) + 0.5 * SelectVsConst(kEqual, constant);
      break;
    case kEqual:
      result = ComputeSelectVsConst(kEqual, constant);
      break;
    case kNotEqual:
    case kNotEqual2:
      result = 1 - ComputeSelectVsConst(kEqual, constant);
      break;
    case kGreaterOrEqual:
    case kGreaterOrEqual2:
      result = 1 - SelectVsConst(kLess, constant);
      break;
    case kGreater:
      result = 1 - SelectVsConst(kLessOrEqual, constant);
      break;
  }
  return DBStatisticsClamp(result);
}

double DBHistogram::ComputeSelectVsConst(uint16_t op, const HBAbstractKey& c) const {
  std::vector<Bucket> buckets;
  if (!ReadBuckets(buckets) || buckets.empty() || mRows <= 0) return 1;
  const double n = double(mRows);
  const double b = double(mRowsPerBucket);
  const size_t last = buckets.size() - 1;
  if (op == kLess) {
    size_t i = 0;
    while (i < last && !(c <= buckets[i].mMax)) ++i;
    const Bucket& at = buckets[i];
    const double extra = c > at.mMax ? b : (at.mMin < c && c <= at.mMax) ? 0.5 * b : 0;
    return (double(i) * b + extra) / n;
  }
  if (op != kEqual) return 1;
  // Indices below are 0-based; the distances between buckets are those
  // of their numbers.
  size_t i = 0;
  for (;; ++i) {
    const Bucket& at = buckets[i];
    if (at.mMin <= c && c < at.mMax) return b / at.mUnique / n;
    if (c <= at.mMax || i == last) break;
  }
  if ((i == 0 && c < buckets[0].mMin) || c > buckets[i].mMax) return 0;
  const double h = b / buckets[i].mUnique;
  for (size_t j = 0; j <= last; ++j) {
    const Bucket& at = buckets[j];
    const double middle = (double(j) - double(i) - 1) * b;
    if (c < at.mMin) return (h + middle) / n;
    if (at.mMin <= c && c < at.mMax) return (h + middle + b / at.mUnique) / n;
  }
  // The walk ran out: the constant is at or past the last bucket's end.
  if (c == buckets[last].mMax)
    return last == i ? h / n : (h + (double(last) - double(i)) * b) / n;
  return 1;
}

void DBHistogram::RangeStats(const HBAbstractKey& low, const HBAbstractKey& high,
                             double& distinct, double& rowsPerDistinct) const {
  distinct = 0;
  rowsPerDistinct = 0;
  std::vector<Bucket> buckets;
  if (!ReadBuckets(buckets) || buckets.empty()) return;
  const double b = double(mRowsPerBucket);
  const size_t last = buckets.size() - 1;
  size_t i = 0;
  while (i < last && !(low <= buckets[i].mMax)) ++i;
  if ((i == 0 && low < buckets[0].mMin) || low > buckets[i].mMax) return;
  double rows = 0;
  if (low == buckets[i].mMin && high > buckets[i].mMax) {
    distinct += buckets[i].mUnique;
    rows = b;
  } else {
    distinct += 0.5 * buckets[i].mUnique;
    rows = 0.5 * b;
  }
  for (size_t j = i + 1; j <= last; ++j) {
    if (high < buckets[j].mMin) break;
    if (high < buckets[j].mMax) {
      distinct += 0.5 * buckets[j].mUnique;
      rows += 0.5 * b;
    } else {
      distinct += buckets[j].mUnique;
      rows += b;
    }
  }
  if (distinct > 0) rowsPerDistinct = rows / distinct;
}

double DBHistogram::SelectJoin(uint16_t type, const DBHistogram& other) const {
  if (!Exists() || !other.Exists() || mBuckets == 0 || other.mBuckets == 0) return 1;
  const bool thisSmaller = mRowsPerBucket < other.mRowsPerBucket;
  const DBHistogram& s = thisSmaller ? *this : other;
  const DBHistogram& t = thisSmaller ? other : *this;
  double result = 1;
  switch (type) {
    case 0:
      result = s.ComputeSelectJoin(0, t);
      break;
    case 1:
      result = 1 - s.ComputeSelectJoin(0, t);
      break;
    case 2:
    case 3: {
      const double x =
          thisSmaller ? ComputeSelectJoin(2, other) : 1 - other.ComputeSelectJoin(2, *this);
      const double equal = SelectJoin(0, other);
      result = type == 2 ? x - 0.5 * equal : x + 0.5 * equal;
      break;
    }
    case 4:
      result = 1 - SelectJoin(3, other);
      break;
    case 5:
      result = 1 - SelectJoin(2, other);
      break;
    default:
      break;
  }
  return DBStatisticsClamp(result);
}

double DBHistogram::ComputeSelectJoin(uint16_t type, const DBHistogram& other) const {
  if (type != 0 && type != 2) return 1;
  std::vector<Bucket> mine;
  std::vector<Bucket> theirs;
  if (!ReadBuckets(mine) || mine.empty() || !other.ReadBuckets(theirs) || theirs.empty())
    return 1;
  const double rows = double(mRows) * double(other.mRows);
  if (rows <= 0) return 1;
  const double b = double(mRowsPerBucket);
  double sum = 0;
  if (type == 0) {
    const HBKey<255>& lo =
        mine.front().mMin < theirs.front().mMin ? mine.front().mMin : theirs.front().mMin;
    const HBKey<255>& hi =
        mine.back().mMax > theirs.back().mMax ? mine.back().mMax : theirs.back().mMax;
    for (const Bucket& at : mine) {
      if (at.mMin > hi) break;
      if (at.mMax < lo) continue;
      double d = 0;
      double r = 0;
      other.RangeStats(at.mMin < lo ? lo : at.mMin, at.mMax > hi ? hi : at.mMax, d, r);
      sum += (b / at.mUnique) * std::min(d, double(at.mUnique)) * r;
    }
    return sum / rows;
  }
  const HBKey<255>& otherMax = theirs.back().mMax;
  if (mine.back().mMax < theirs.front().mMin) return 1;
  if (mine.front().mMin > otherMax) return 0;
  for (const Bucket& at : mine) {
    if (at.mMin > otherMax) break;
    double d = 0;
    double r = 0;
    other.RangeStats(at.mMin, otherMax, d, r);
    sum += d * b * r;
  }
  return sum / rows;
}

}  // namespace Velmar
