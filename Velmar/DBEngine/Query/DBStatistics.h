// Velmar::DBHistogram and Velmar::DBHistogramCatalog: selectivity
// histograms of indexed fields.
//
// A histogram summarises one field's value index in equal-depth buckets of
// index keys: each bucket holds about the same number of rows and records
// its smallest and largest key and how many distinct keys it saw.  The
// index layer rebuilds it (DBIndexTree::RecomputeStatistics): it opens or
// creates the member, calls BeginBuild with the row count, NextBuild for
// every key in key order with the number of rows holding it, EndBuild with
// the last key, and commits.  The estimators then answer the fraction of
// rows that satisfy a comparison with a constant, or of row pairs that
// satisfy a join comparison between two fields; every estimator answers 1
// (nothing known) when the histogram is missing or empty.
//
// Stored below [base table][KStatistics][field key + KValue]:
//   KCount, KnTuples, KnAdded, KnDeleted, KnEmpty, KnInvalid
//                         8-byte big-endian signed numbers
//   KHistogram [bucket]   one node per bucket (HBInt16Key from 1) with
//                         KMin, KMax (index keys) and KUnique (HBInt32Key)
//
// Thread-safety: one thread uses one histogram object at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBFileUser;

// The histograms of one base table.
class DBHistogramCatalog : public DBCatalog {
 public:
  // The catalog of the base table behind the table occurrence `table`.
  DBHistogramCatalog(DBFileUser* fileUser, const HBAbstractKey& table);
  DBHistogramCatalog(const DBHistogramCatalog& other);
  ~DBHistogramCatalog() override;

  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  // The base table key followed by KStatistics.
  void GetCatalogKeyPath(HBAbstractKey& out) const override;
};

class DBHistogram : public DBCatalogMember {
 public:
  // Comparison codes of SelectVsConst (those of the calculation engine).
  enum : uint16_t {
    kLess = 65,
    kLessOrEqual = 66,
    kLessOrEqual2 = 67,
    kEqual = 68,
    kNotEqual = 69,
    kNotEqual2 = 70,
    kGreaterOrEqual = 71,
    kGreaterOrEqual2 = 72,
    kGreater = 73,
  };
  struct MemberKeyTag {};

  // The histogram of a field; the stored counts are loaded.
  DBHistogram(DBCatalog* catalog, const HBAbstractKey& fieldKey);
  // The histogram of a member key.
  DBHistogram(DBCatalog* catalog, const HBAbstractKey& memberKey, MemberKeyTag);
  DBHistogram(const DBHistogram& other);
  ~DBHistogram() override;

  // The member key of a field: the field key with the byte of KValue
  // joined onto its last sub-key (KValue itself for an empty key).
  static void MakeKey(const HBAbstractKey& fieldKey, HBAbstractKey& out);

  // Creates the member under the member key (null: a new key).
  Error Create(const HBAbstractKey* memberKey) override;
  // Creates the member of the field.
  Error Create(const HBAbstractKey& fieldKey);

  // Reads the stored counts (all 0 without a stored bucket count).
  void Load();

  // REQUIRES: the member is open (created or opened for writing).  False
  // when it is not, or its node cannot be set up.  Otherwise the counts
  // are written (added and deleted 0) and the bucket node is emptied.
  bool BeginBuild(int64_t rows, int64_t empty, int64_t invalid);
  // The next key in key order and its number of rows (at least 1).
  void NextBuild(const HBAbstractKey& key, int64_t rows);
  // Closes the last bucket with `key` as its largest key.
  void EndBuild(const HBAbstractKey& key);

  // The first bucket's smallest key and the last bucket's largest; the key
  // is left alone (false) without a bucket.
  bool MinVal(HBAbstractKey& out) const;
  bool MaxVal(HBAbstractKey& out) const;

  // (added + deleted) / rows: how far the table has moved since the build.
  double RelativeError() const;
  // The fraction of rows whose value compares with `constant` (an index
  // key) as `op` says; in [0, 1].
  double SelectVsConst(uint16_t op, const HBAbstractKey& constant) const;
  // The raw estimate of kLess (below the constant) and kEqual.
  double ComputeSelectVsConst(uint16_t op, const HBAbstractKey& constant) const;
  // The fraction of row pairs (this field, the other's) that satisfy the
  // join comparison `type` (DBJoinPred::Type 0 to 5); in [0, 1].
  double SelectJoin(uint16_t type, const DBHistogram& other) const;
  double ComputeSelectJoin(uint16_t type, const DBHistogram& other) const;
  // The distinct keys between `low` and `high` and the rows per distinct
  // key; both 0 when the range lies outside the buckets.
  void RangeStats(const HBAbstractKey& low, const HBAbstractKey& high, double& distinct,
                  double& rowsPerDistinct) const;

  int64_t GetBucketCount() const { return mBuckets; }
  int64_t GetRowCount() const { return mRows; }
  int64_t GetRowsPerBucket() const { return mRowsPerBucket; }

  // The bucket count of a build over `rows` rows.
  static int64_t BucketCountFor(int64_t rows);

 private:
  struct Bucket {
    HBKey<255> mMin;
    HBKey<255> mMax;
    uint32_t mUnique = 0;
  };
  // The stored buckets in order; false when the member's node or its
  // bucket node is missing.
  bool ReadBuckets(std::vector<Bucket>& out) const;
  void CloseBucket(const HBAbstractKey& max);
  void WriteCount(const HBAbstractKey& key, int64_t value);

  int64_t mBuckets = 0;
  int64_t mRows = 0;
  int64_t mAdded = 0;
  int64_t mDeleted = 0;
  int64_t mEmpty = 0;
  int64_t mInvalid = 0;
  int64_t mRowsPerBucket = 1;
  // The build in progress.
  HBPosition mBuildPosition;
  bool mBuilding = false;
  HBKey<255> mBucketMin;
  HBKey<255> mCurrentKey;
  HBInt16Key mBucketNumber;
  HBInt32Key mBucketUnique;
  int64_t mMissing = 0;
};

}  // namespace Velmar
