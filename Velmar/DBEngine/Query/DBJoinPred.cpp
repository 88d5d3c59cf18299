// Join predicates: stored form, transposition and the join preparation.
#include "Velmar/DBEngine/Query/DBJoinPred.h"

#include <sstream>
#include <utility>

#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr const char* kDBJoinPredTypeNames[] = {
    "Equal",       "NotEqual",    "LessThan",         "LessThanOrEqualTo",
    "GreaterThan", "GreaterThanOrEqualTo", "CartesianProduct", "Invalid",
};

// One field key as a length byte and at most five key bytes.
void DBJoinPredWriteKey(SwapOStream& stream, const HBAbstractKey& key) {
  uint8_t length = key.GetLength();
  if (length > DBJoinPred::kMaxFieldKeyBytes) length = DBJoinPred::kMaxFieldKeyBytes;
  stream.write(&length, 1);
  stream.write(key.GetBytes() + 1, length);
}

}  // namespace

DBJoinPred::DBJoinPred(Type type)
    : mType(type), mLeftField(KUnknown), mRightField(KUnknown), mUpperField(KUnknown) {}

bool DBJoinPred::operator==(const DBJoinPred& other) const {
  if (this == &other) return true;
  return mType == other.mType && mLeftField == other.mLeftField &&
         mRightField == other.mRightField;
}

DBJoinPred::Type DBJoinPred::TransposeType(Type type) {
  switch (type) {
    case kLessThan: return kGreaterThan;
    case kLessThanOrEqualTo: return kGreaterThanOrEqualTo;
    case kGreaterThan: return kLessThan;
    case kGreaterThanOrEqualTo: return kLessThanOrEqualTo;
    default: return type;
  }
}

const char* DBJoinPred::GetTypeName(Type type) {
  if (type < kEqual || type > kInvalid) return "";
  return kDBJoinPredTypeNames[type];
}

void DBJoinPred::Reverse() {
  mType = TransposeType(mType);
  HBKey<kMaxFieldKeyBytes> left(mLeftField);
  mLeftField = mRightField;
  mRightField = left;
}

void DBJoinPred::SetRelatedField(bool side, const HBAbstractKey& key) {
  HBKey<kMaxFieldKeyBytes>& field = side ? mRightField : mLeftField;
  if (key.GetLength() > kMaxFieldKeyBytes) {
    // Cut to the room of a field key, as the stored form would.
    field.Clear();
    field.GetBytes()[0] = kMaxFieldKeyBytes;
    for (uint32_t i = 1; i <= kMaxFieldKeyBytes; ++i) field.GetBytes()[i] = key.GetBytes()[i];
    return;
  }
  field = key;
}

bool DBJoinPred::Read(SwapIStream& stream) {
  mType = kInvalid;
  uint8_t type = 0;
  if (!stream.Get(type) || type >= kInvalid) return false;
  uint8_t left[kMaxFieldKeyBytes + 1] = {};
  uint8_t right[kMaxFieldKeyBytes + 1] = {};
  if (!stream.Get(left, sizeof left) || !stream.Get(right, sizeof right)) return false;
  mLeftField = HBAbstractKey::FromBytes(left);
  mRightField = HBAbstractKey::FromBytes(right);
  mType = Type(type);
  return true;
}

bool DBJoinPred::Read(HBPosition& position, const HBAbstractKey& key) {
  mType = kInvalid;
  char buffer[HBPosition::kMaxDataSize];
  uint32_t size = 0;
  if (position.Get(key, buffer, size, sizeof buffer) != HBPosition::kDataEntry) return false;
  std::istringstream in(std::string(buffer, size));
  SwapIStream stream(&in);
  return Read(stream);
}

void DBJoinPred::Write(SwapOStream& stream, bool reverse) const {
  Type type = reverse ? TransposeType(mType) : mType;
  if (type > kCartesianProduct) {
    // Invalid and in-memory types are written without fields.
    uint8_t invalid = kInvalid;
    stream.write(&invalid, 1);
    return;
  }
  uint8_t byte = uint8_t(type);
  stream.write(&byte, 1);
  DBJoinPredWriteKey(stream, reverse ? mRightField : mLeftField);
  DBJoinPredWriteKey(stream, reverse ? mLeftField : mRightField);
}

void DBJoinPred::Write(HBPosition& position, const HBAbstractKey& key) const {
  std::ostringstream out;
  SwapOStream stream(&out);
  Write(stream, false);
  std::string bytes = out.str();
  position.Put(key, bytes.data(), uint32_t(bytes.size()));
}

void DBJoinPred::OptimizeJoinPredicates(std::vector<DBJoinPred>& predicates) {
  if (predicates.size() < 2) return;
  for (DBJoinPred& p : predicates) {
    if (p.mType != kGreaterThan && p.mType != kGreaterThanOrEqualTo) continue;
    for (DBJoinPred& q : predicates) {
      if (&q == &p || q.mLeftField != p.mLeftField) continue;
      if (q.mType != kLessThan && q.mType != kLessThanOrEqualTo) continue;
      p.mLowerType = p.mType;
      p.mUpperType = q.mType;
      p.mUpperField = q.mRightField;
      p.mType = kRange;
      q.mType = kInvalid;
      break;
    }
  }
  if (predicates[0].mType != kNotEqual) return;
  for (size_t i = 1; i < predicates.size(); ++i) {
    if (predicates[i].mType != kInvalid && predicates[i].mType != kNotEqual) {
      std::swap(predicates[0], predicates[i]);
      return;
    }
  }
}

}  // namespace Velmar
