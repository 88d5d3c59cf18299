// Velmar::Comparator and its two forms.
//
// Each step takes the next grapheme of both texts and compares their
// primary collation keys (at most 30 bytes each); the first difference, or
// the end of a text, decides.
#include "Velmar/DBEngine/Calc/Comparator.h"

#include <algorithm>
#include <cstring>

#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

constexpr uint32_t kComparatorKeySize = 30;

int ComparatorKeyOrder(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
  const int c = std::memcmp(a, b, std::min(aLength, bLength));
  if (c != 0) return c < 0 ? -1 : 1;
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

}  // namespace

bool Comparator::Process() {
  const TextBuffer left(mLeft), right(mRight);
  const unsigned leftLength = left.GetLength(), rightLength = right.GetLength();
  unsigned l = 0, r = 0;
  for (;;) {
    const bool leftEnded = l >= leftLength, rightEnded = r >= rightLength;
    if (DoComparison(leftEnded, rightEnded)) return mResult;
    const unsigned nl = std::min(std::max(left.NextGrapheme(l), l + 1), leftLength);
    const unsigned nr = std::min(std::max(right.NextGrapheme(r), r + 1), rightLength);
    uint8_t leftKey[kComparatorKeySize], rightKey[kComparatorKeySize];
    uint32_t leftKeyLength = kComparatorKeySize, rightKeyLength = kComparatorKeySize;
    mCollation.MakeKey(leftKey, leftKeyLength, left, l, nl - l, false, 1);
    mCollation.MakeKey(rightKey, rightKeyLength, right, r, nr - r, false, 1);
    l = nl;
    r = nr;
    const int order = ComparatorKeyOrder(leftKey, leftKeyLength, rightKey, rightKeyLength);
    if (DoComparison(order, l >= leftLength, r >= rightLength)) return mResult;
  }
}

bool EqualityComparator::DoComparison(bool leftEnded, bool rightEnded) {
  if (!leftEnded && !rightEnded) return false;
  mResult = leftEnded && rightEnded;
  return true;
}

bool EqualityComparator::DoComparison(int order, bool leftAtEnd, bool rightAtEnd) {
  if (order != 0 || (leftAtEnd && !rightAtEnd)) {
    mResult = false;
    return true;
  }
  return false;
}

bool LessThanComparator::DoComparison(bool leftEnded, bool rightEnded) {
  if (rightEnded && !leftEnded) {
    mResult = false;
    return true;
  }
  if (leftEnded) {
    mResult = !rightEnded;
    return true;
  }
  return false;
}

bool LessThanComparator::DoComparison(int order, bool, bool) {
  if (order == 0) return false;
  mResult = order < 0;
  return true;
}

}  // namespace Velmar
