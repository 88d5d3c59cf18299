#include "Velmar/Support/Text/ParagraphStyle.h"

#include <bit>
#include <cmath>
#include <istream>

#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

namespace {

using P = ParagraphStyle;

// Every field group of a paragraph record, by mask bit.
constexpr uint16_t kFields[] = {
    P::kMaskLeftMargin,  P::kMaskFirstLineIndent, P::kMaskRightMargin,    P::kMaskLineHeight,
    P::kMaskSpaceBefore, P::kMaskSpaceAfter,      P::kMaskJustification, P::kMaskTabs,
    P::kMaskDirection,   P::kMaskDigitSet,
};

bool Same(Coord a, Coord b) { return a.value == b.value; }

bool ParagraphFieldEqual(const P& a, const P& b, uint16_t bit) {
  switch (bit) {
    case P::kMaskLeftMargin: return Same(a.mLeftMargin, b.mLeftMargin);
    case P::kMaskFirstLineIndent: return Same(a.mFirstLineIndent, b.mFirstLineIndent);
    case P::kMaskRightMargin: return Same(a.mRightMargin, b.mRightMargin);
    case P::kMaskLineHeight:
      return Same(a.mLineHeight, b.mLineHeight) && a.mLineHeightUnits == b.mLineHeightUnits;
    case P::kMaskSpaceBefore:
      return Same(a.mSpaceBefore, b.mSpaceBefore) && a.mSpaceBeforeUnits == b.mSpaceBeforeUnits;
    case P::kMaskSpaceAfter:
      return Same(a.mSpaceAfter, b.mSpaceAfter) && a.mSpaceAfterUnits == b.mSpaceAfterUnits;
    case P::kMaskJustification: return a.mJustification == b.mJustification;
    case P::kMaskTabs: return a.mTabs == b.mTabs;
    case P::kMaskDirection: return a.mDirection == b.mDirection;
    case P::kMaskDigitSet: return a.mDigitSet == b.mDigitSet;
    default: return true;
  }
}

void CopyField(P& to, const P& from, uint16_t bit) {
  switch (bit) {
    case P::kMaskLeftMargin: to.mLeftMargin = from.mLeftMargin; break;
    case P::kMaskFirstLineIndent: to.mFirstLineIndent = from.mFirstLineIndent; break;
    case P::kMaskRightMargin: to.mRightMargin = from.mRightMargin; break;
    case P::kMaskLineHeight:
      to.mLineHeight = from.mLineHeight;
      to.mLineHeightUnits = from.mLineHeightUnits;
      break;
    case P::kMaskSpaceBefore:
      to.mSpaceBefore = from.mSpaceBefore;
      to.mSpaceBeforeUnits = from.mSpaceBeforeUnits;
      break;
    case P::kMaskSpaceAfter:
      to.mSpaceAfter = from.mSpaceAfter;
      to.mSpaceAfterUnits = from.mSpaceAfterUnits;
      break;
    case P::kMaskJustification: to.mJustification = from.mJustification; break;
    case P::kMaskTabs: to.mTabs = from.mTabs; break;
    case P::kMaskDirection: to.mDirection = from.mDirection; break;
    case P::kMaskDigitSet: to.mDigitSet = from.mDigitSet; break;
    default: break;
  }
}

uint64_t CoordBits(Coord c) {
  return c.value == 0 ? 0 : std::bit_cast<uint64_t>(c.value);
}
uint64_t Int(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// Skips `n` bytes; a stream that ends first is failed.
void Skip(std::istream& s, uint32_t n) {
  if (!s || n == 0) return;
  s.ignore(static_cast<std::streamsize>(n));
  if (static_cast<uint32_t>(s.gcount()) != n) s.setstate(std::ios_base::failbit);
}

}  // namespace

ParagraphStyle::ParagraphStyle(const ParagraphStyle& other) { *this = other; }

ParagraphStyle& ParagraphStyle::operator=(const ParagraphStyle& o) {
  if (&o == this) return *this;
  mLeftMargin = o.mLeftMargin;
  mFirstLineIndent = o.mFirstLineIndent;
  mRightMargin = o.mRightMargin;
  mLineHeight = o.mLineHeight;
  mSpaceBefore = o.mSpaceBefore;
  mSpaceAfter = o.mSpaceAfter;
  mJustification = o.mJustification;
  mLineHeightUnits = o.mLineHeightUnits;
  mSpaceBeforeUnits = o.mSpaceBeforeUnits;
  mSpaceAfterUnits = o.mSpaceAfterUnits;
  mTabs = o.mTabs;
  mDirection = o.mDirection;
  mDigitSet = o.mDigitSet;
  mMask = o.mMask;
  return *this;
}

size_t ParagraphStyle::InsertTabIndexed(const TabInfo& tab) {
  mMask |= kMaskTabs;
  for (size_t i = 0; i < mTabs.size(); ++i) {
    if (std::fabs(mTabs[i].mPosition.value - tab.mPosition.value) < 1) {
      mTabs[i] = tab;
      return i;
    }
  }
  size_t i = 0;
  while (i < mTabs.size() && !(mTabs[i].mPosition.value > tab.mPosition.value)) ++i;
  mTabs.insert(mTabs.begin() + static_cast<std::ptrdiff_t>(i), tab);
  return i;
}

std::vector<ParagraphStyle::TabInfo>::iterator ParagraphStyle::InsertTab(const TabInfo& tab) {
  const size_t i = InsertTabIndexed(tab);
  return mTabs.begin() + static_cast<std::ptrdiff_t>(i);
}

const ParagraphStyle::TabInfo& ParagraphStyle::GetTab(Coord x) const {
  static const TabInfo kEmpty;
  for (const TabInfo& t : mTabs)
    if (t.mPosition.value > x.value) return t;
  return kEmpty;
}

void ParagraphStyle::RemoveTab(Coord x) {
  for (auto it = mTabs.begin(); it != mTabs.end(); ++it) {
    if (it->mPosition.value == x.value) {
      mTabs.erase(it);
      mMask |= kMaskTabs;
      return;
    }
  }
}

bool ParagraphStyle::operator==(const ParagraphStyle& other) const {
  for (uint16_t bit : kFields)
    if (!ParagraphFieldEqual(*this, other, bit)) return false;
  return true;
}

bool ParagraphStyle::MaskedEquality(const ParagraphStyle& other, uint16_t mask) const {
  for (uint16_t bit : kFields)
    if ((mask & bit) && !ParagraphFieldEqual(*this, other, bit)) return false;
  return true;
}

bool ParagraphStyle::ConcreteEquality(const ParagraphStyle& other) const {
  if ((mMask & kMaskAll) != (other.mMask & kMaskAll)) return false;
  return MaskedEquality(other, mMask);
}

bool ParagraphStyle::DoesContain(const ParagraphStyle& other) const {
  for (uint16_t bit : kFields) {
    if (!(other.mMask & bit)) continue;
    if (!(mMask & bit) || !ParagraphFieldEqual(*this, other, bit)) return false;
  }
  return true;
}

void ParagraphStyle::Apply(const ParagraphStyle& other, const ParagraphStyle* base,
                           ApplyOption option) {
  if (option == kApplyReplace) {
    *this = other;
    return;
  }
  if (other.mMask == 0) return;
  for (uint16_t bit : kFields) {
    if (!(other.mMask & bit)) continue;
    CopyField(*this, other, bit);
    mMask |= bit;
    if (base != nullptr && ParagraphFieldEqual(*this, *base, bit)) mMask &= static_cast<uint16_t>(~bit);
  }
}

void ParagraphStyle::MergeDefault(const ParagraphStyle& defaults) {
  if (&defaults == this) return;
  for (uint16_t bit : kFields)
    if (!(mMask & bit)) CopyField(*this, defaults, bit);
}

void ParagraphStyle::Strip(const ParagraphStyle& other) {
  for (uint16_t bit : kFields)
    if (ParagraphFieldEqual(*this, other, bit)) mMask &= static_cast<uint16_t>(~bit);
}

void ParagraphStyle::StripAbstract(const ParagraphStyle& other) {
  if (other.mMask == 0) return;
  for (uint16_t bit : kFields) {
    if ((mMask & other.mMask & bit) && ParagraphFieldEqual(*this, other, bit)) {
      mMask &= static_cast<uint16_t>(~bit);
      if (bit == kMaskTabs) mTabs.clear();
    }
  }
}

void ParagraphStyle::StripDifferences(const ParagraphStyle& other, uint16_t mask) {
  for (uint16_t bit : kFields) {
    if ((mMask & bit) && (!(mask & bit) || !ParagraphFieldEqual(*this, other, bit)))
      mMask &= static_cast<uint16_t>(~bit);
  }
}

uint64_t ParagraphStyle::HashValue() const {
  uint64_t h = 0;
  h = StyleHashCombine(h, CoordBits(mLeftMargin));
  h = StyleHashCombine(h, CoordBits(mFirstLineIndent));
  h = StyleHashCombine(h, CoordBits(mRightMargin));
  h = StyleHashCombine(h, CoordBits(mLineHeight));
  h = StyleHashCombine(h, Int(mLineHeightUnits));
  h = StyleHashCombine(h, CoordBits(mSpaceBefore));
  h = StyleHashCombine(h, Int(mSpaceBeforeUnits));
  h = StyleHashCombine(h, CoordBits(mSpaceAfter));
  h = StyleHashCombine(h, Int(mSpaceAfterUnits));
  h = StyleHashCombine(h, Int(mDirection));
  h = StyleHashCombine(h, Int(mDigitSet));
  h = StyleHashCombine(h, Int(mJustification));
  return h;
}

bool ParagraphStyle::Read(SwapIStream& stream) {
  std::istream& s = stream.GetIStream();
  mTabs.clear();
  uint32_t length = 0;
  stream.Get(length);
  if (!s || length < 35) return false;
  uint8_t lhUnits = 0, sbUnits = 0, saUnits = 0, justification = 0, tabCount = 0;
  uint32_t entrySize = 0;
  stream.Get(mMask);
  stream.Get(mLeftMargin);
  stream.Get(mFirstLineIndent);
  stream.Get(mRightMargin);
  stream.Get(mLineHeight);
  stream.Get(lhUnits);
  stream.Get(mSpaceBefore);
  stream.Get(sbUnits);
  stream.Get(mSpaceAfter);
  stream.Get(saUnits);
  stream.Get(justification);
  stream.Get(tabCount);
  stream.Get(entrySize);
  if (!s) return false;
  mLineHeightUnits = lhUnits;
  mSpaceBeforeUnits = sbUnits;
  mSpaceAfterUnits = saUnits;
  mJustification = justification;
  uint32_t remaining = length - 35;
  for (unsigned i = 0; i < tabCount; ++i) {
    // An entry must fit in the record and hold at least the fields we know.
    if (entrySize < 9 || remaining < entrySize) return false;
    TabInfo tab;
    uint8_t type = 0;
    uint16_t fill = 0, align = 0;
    stream.Get(tab.mPosition);
    stream.Get(type);
    stream.Get(fill);
    stream.Get(align);
    Skip(s, entrySize - 9);
    if (!s) return false;
    tab.mType = type;
    tab.mFillChar = fill;
    tab.mAlignChar = align;
    mTabs.push_back(tab);
    remaining -= entrySize;
  }
  if (remaining > 0) {
    uint8_t last = 0;
    stream.Get(last);
    if (!s) return false;
    mDirection = last & 3;
    mDigitSet = (last & 4) ? 1 : 0;
    Skip(s, remaining - 1);
  }
  return static_cast<bool>(s);
}

bool ParagraphStyle::Write(SwapOStream& stream, bool withTabs) const {
  const bool tabs = WritesTabs(withTabs);
  const uint32_t n = tabs ? static_cast<uint32_t>(std::min<size_t>(mTabs.size(), 255)) : 0;
  stream.Put(static_cast<uint32_t>(36 + 9 * n));
  stream.Put(mMask);
  stream.Put(mLeftMargin);
  stream.Put(mFirstLineIndent);
  stream.Put(mRightMargin);
  stream.Put(mLineHeight);
  stream.Put(static_cast<uint8_t>(mLineHeightUnits));
  stream.Put(mSpaceBefore);
  stream.Put(static_cast<uint8_t>(mSpaceBeforeUnits));
  stream.Put(mSpaceAfter);
  stream.Put(static_cast<uint8_t>(mSpaceAfterUnits));
  stream.Put(static_cast<uint8_t>(mJustification));
  stream.Put(static_cast<uint8_t>(n));
  stream.Put(static_cast<uint32_t>(n > 0 ? 9 : 0));
  for (uint32_t i = 0; i < n; ++i) {
    const TabInfo& t = mTabs[i];
    stream.Put(t.mPosition);
    stream.Put(static_cast<uint8_t>(t.mType));
    stream.Put(static_cast<uint16_t>(t.mFillChar));
    stream.Put(static_cast<uint16_t>(t.mAlignChar));
  }
  stream.Put(static_cast<uint8_t>((mDirection & 3) | (mDigitSet == 1 ? 4 : 0)));
  return static_cast<bool>(stream.GetOStream());
}

}  // namespace Velmar
