#include "Velmar/DBEngine/Find/DBFinder.h"

#include <algorithm>

#include "Velmar/DBEngine/Scan/DBTimeRegex.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

const uint8_t kMaxSortWeightKey[3] = {2, 0xFF, 0xFE};

namespace {

// A key of at most DBFinder::kMaxKeyBytes bytes after its length byte:
// the key itself, or KBegin when it is longer.
void DBFinderSetKey(HBAbstractKey& out, const HBAbstractKey& key) {
  if (key.GetLength() <= DBFinder::kMaxKeyBytes) out = key;
  else out = KBegin;
}

// A stored key: length byte and bytes.  False for a key over the limit or
// one that is not well formed.
bool DBFinderReadKey(SwapIStream& stream, HBKey<DBFinder::kMaxKeyBytes>& out) {
  uint8_t bytes[DBFinder::kMaxKeyBytes + 1] = {};
  stream.Get(bytes, DBFinder::kMaxKeyBytes + 1);
  if (!stream.GetIStream() || !HBAbstractKey::IsValid(bytes)) return false;
  out = HBAbstractKey::FromBytes(bytes);
  return true;
}

}  // namespace

bool DBFindOperand::Read(SwapIStream& stream) {
  uint8_t quoted = 0;
  stream.Get(quoted);
  stream.Get(mText);
  mQuoted = quoted != 0;
  return bool(stream.GetIStream());
}

void DBFindOperand::Write(SwapOStream& stream) const {
  stream.Put(uint8_t(mQuoted ? 1 : 0));
  stream.Put(mText);
}

DBFinder::DBFinder(const DBFieldSpec& field, FindKind kind)
    : mKind(kind), mField(field), mLowKey(KBegin), mHighKey(KEnd) {}

DBFinder::DBFinder(const DBFieldSpec& field, const HBAbstractKey& low, const HBAbstractKey& high)
    : mKind(kKeyRange), mField(field) {
  DBFinderSetKey(mLowKey, low);
  DBFinderSetKey(mHighKey, high);
}

DBFinder::~DBFinder() = default;

void DBFinder::SetTimePattern(std::unique_ptr<DBTimeRegex> pattern) {
  mTimePattern = std::move(pattern);
}

uint32_t DBFinder::IndexTypeNeeded() const {
  const bool relaxed = (mFlags & kRelaxed) != 0;
  switch (mScope) {
    case kWordScope: return relaxed ? 0x08000000u : 0x20000000u;
    case kValueScope:
    case kFieldScope: return relaxed ? 0x10000000u : 0x80000000u;
    default: return 0x80000000u;
  }
}

DBIndexTree::IndexKind DBFinder::IndexKindNeeded() const {
  const bool relaxed = (mFlags & kRelaxed) != 0;
  switch (mScope) {
    case kWordScope: return relaxed ? DBIndexTree::kRelaxedWordIndex : DBIndexTree::kWordIndex;
    case kValueScope:
    case kFieldScope: return relaxed ? DBIndexTree::kRelaxedValueIndex : DBIndexTree::kValueIndex;
    default: return DBIndexTree::kValueIndex;
  }
}

void DBFinder::AddStarToEnd() {
  if (mItems.empty() || mItems.back() != kRegexAnyText) mItems.push_back(kRegexAnyText);
}

void DBFinder::AddStarToFront() {
  if (mItems.empty()) {
    mItems.push_back(kRegexAnyText);
    return;
  }
  if (mItems.front() == kRegexAnyText) return;
  auto it = mItems.begin();
  while (it != mItems.end() && (*it == kRegexAnyChar || *it == kRegexOptionalChar)) ++it;
  if (it == mItems.end()) {
    mItems.push_back(kRegexAnyText);
  } else if (*it != kRegexAnyText) {
    mItems.insert(it, kRegexAnyText);
  }
}

void DBFinder::AddToFront(DBRegexType type) { mItems.insert(mItems.begin(), type); }

void DBFinder::UpgradeFromWordScope() {
  if (mItems.empty() || mItems.back() != kRegexAnyText) {
    mItems.push_back(kRegexWordBoundary);
    mItems.push_back(kRegexAnyText);
  }
  if (mItems.front() != kRegexAnyText) {
    mItems.insert(mItems.begin(), {kRegexAnyText, kRegexWordBoundary});
  }
  for (size_t i = 1; i < mItems.size(); ++i) {
    if (mItems[i] == kRegexAnyChar && mItems[i - 1] != kRegexAnyText &&
        mItems[i - 1] != kRegexWordBoundary)
      mItems[i] = kRegexWordChar;
  }
}

void DBFinder::AddLiteral(const TextBuffer& text, bool quoted) {
  mItems.push_back(kRegexLiteral);
  mOperands.push_back(std::make_unique<DBFindOperand>(text, quoted));
}

bool DBFinder::Read(SwapIStream& stream) {
  uint8_t kind = 0, scope = 0, flags = 0;
  stream.Get(kind);
  stream.Get(scope);
  stream.Get(flags);
  DBFieldSpec field;
  if (!stream.GetIStream() || !field.Read(stream)) return false;
  // The body is read into scratch members and taken over only when it is
  // whole: a short or damaged body leaves the finder as it was.
  std::unique_ptr<DBTimeRegex> timePattern;
  std::vector<DBRegexType> items;
  std::vector<std::unique_ptr<DBFindOperand>> operands;
  HBKey<kMaxKeyBytes> low(KBegin), high(KEnd);
  if (kind == kTimePattern) {
    timePattern = std::make_unique<DBTimeRegex>();
    if (!timePattern->Read(stream)) return false;
  } else if (kind == kPatternMatch) {
    uint16_t count = 0;
    stream.Get(count);
    if (!stream.GetIStream()) return false;
    items.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t item = 0;
      stream.Get(item);
      if (!stream.GetIStream() || item > kRegexWordBoundary) return false;
      items.push_back(DBRegexType(item));
    }
    for (DBRegexType item : items) {
      if (item != kRegexLiteral) continue;
      auto operand = std::make_unique<DBFindOperand>();
      if (!operand->Read(stream)) return false;
      operands.push_back(std::move(operand));
    }
  } else {
    if (!DBFinderReadKey(stream, low) || !DBFinderReadKey(stream, high)) return false;
  }
  mKind = FindKind(kind);
  mScope = FindScope(scope);
  mFlags = flags;
  mField = field;
  mTimePattern = std::move(timePattern);
  mItems = std::move(items);
  mOperands = std::move(operands);
  mLowKey = low;
  mHighKey = high;
  return true;
}

void DBFinder::Write(SwapOStream& stream, const HBSerialKey<5>& tableKey) const {
  stream.Put(uint8_t(mKind));
  stream.Put(uint8_t(mScope));
  stream.Put(mFlags);
  if (tableKey != KUnknown) {
    DBFieldSpec(tableKey, mField.GetFieldKey(), mField.GetRepetition()).Write(stream);
  } else {
    mField.Write(stream);
  }
  if (mKind == kTimePattern) {
    DBTimeRegex empty;
    (mTimePattern ? *mTimePattern : empty).Write(stream);
  } else if (mKind == kPatternMatch) {
    stream.Put(uint16_t(mItems.size()));
    for (DBRegexType item : mItems) stream.Put(uint8_t(item));
    for (const auto& operand : mOperands) operand->Write(stream);
  } else {
    stream.write(mLowKey.GetBytes(), mLowKey.GetSize());
    stream.write(mHighKey.GetBytes(), mHighKey.GetSize());
  }
}

}  // namespace Velmar
