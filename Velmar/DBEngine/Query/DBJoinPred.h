// Velmar::DBJoinPred: one join predicate of a relationship.
//
// A predicate compares one field of the left table occurrence with one field
// of the right one.  Relationships store their predicates in this form, and
// query programs embed the same form (possibly written as seen from the
// right side, with the reverse flag).
//
// Stored form of one predicate: the type as one byte; only for types up to
// 6 (CartesianProduct) then the left field key and the right field key, each
// as one length byte and at most 5 key bytes.  Types 7 (Invalid) and above
// are never written with fields; the range type (8) exists only in memory,
// made by OptimizeJoinPredicates before a join runs.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class HBPosition;
class SwapIStream;
class SwapOStream;

class DBJoinPred {
 public:
  enum Type : int32_t {
    kEqual = 0,
    kNotEqual = 1,
    kLessThan = 2,
    kLessThanOrEqualTo = 3,
    kGreaterThan = 4,
    kGreaterThanOrEqualTo = 5,
    kCartesianProduct = 6,
    kInvalid = 7,
    kRange = 8,
  };
  // Room of a field key: 5 key bytes after the length byte.
  static constexpr uint32_t kMaxFieldKeyBytes = 5;

  // All three field keys KUnknown.
  explicit DBJoinPred(Type type = kInvalid);

  // Same type, left field and right field (the range members are not
  // compared).
  bool operator==(const DBJoinPred& other) const;
  bool operator!=(const DBJoinPred& other) const { return !(*this == other); }

  // The type seen from the other side: LessThan <-> GreaterThan and
  // LessThanOrEqualTo <-> GreaterThanOrEqualTo; the others are their own.
  static Type TransposeType(Type type);
  // The name of a type as catalog XML writes it; "" for the range type and
  // values outside the table.
  static const char* GetTypeName(Type type);

  // Transposes the type and swaps the left and right field keys.
  void Reverse();
  // The right field for true, the left field for false.
  const HBAbstractKey& GetRelatedField(bool side) const { return side ? mRightField : mLeftField; }
  void SetRelatedField(bool side, const HBAbstractKey& key);

  // Reading sets the type to Invalid first; true only for a stored type
  // below 7 whose field keys read whole.  A field key longer than 5 bytes is
  // cut to 5 and fails the read.
  bool Read(HBPosition& position, const HBAbstractKey& key);
  bool Read(SwapIStream& stream);
  void Write(HBPosition& position, const HBAbstractKey& key) const;
  // With `reverse`: the transposed type, then the right field before the
  // left one.
  void Write(SwapOStream& stream, bool reverse) const;

  // Prepares predicates for a join: merges each GreaterThan(OrEqualTo)
  // predicate with the first LessThan(OrEqualTo) one on the same left field
  // into a range (the merged one becomes Invalid), and moves the first
  // predicate that is neither Invalid nor NotEqual to the front when the
  // first one is NotEqual.
  static void OptimizeJoinPredicates(std::vector<DBJoinPred>& predicates);

  Type mType = kInvalid;
  HBKey<kMaxFieldKeyBytes> mLeftField;
  HBKey<kMaxFieldKeyBytes> mRightField;
  // Range only: the types of the two merged predicates and the right-side
  // field of the upper bound.
  Type mLowerType = kInvalid;
  Type mUpperType = kInvalid;
  HBKey<kMaxFieldKeyBytes> mUpperField;
};

}  // namespace Velmar
