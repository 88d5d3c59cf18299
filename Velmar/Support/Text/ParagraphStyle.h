// Paragraph style records of styled text: margins, first-line indent, line
// height and spacing with their units, justification, tab stops, direction
// and digit set.  Like character styles, a record carries a mask of the
// fields it sets; an amount and its unit code count as one field.
//
// Stored form (big-endian, 40 + 9n bytes for n tabs): a 32-bit length of
// the rest (36 + 9n), the mask (16 bits), left margin, first-line indent,
// right margin and line height as 32-bit floats, the line-height unit byte,
// space before (float) and its unit byte, space after and its unit byte,
// the justification byte, the tab count byte, the size of one tab entry (32
// bits: 9, or 0 when no tabs are written), the tabs (position float, type
// byte, fill and alignment characters), and a last byte with the direction
// in bits 0-1 and bit 2 set for the native digit set.  Tabs are written only
// when the mask sets them or the writer asks for them.  Readers accept
// longer tab entries and trailing bytes of later versions, and 35-byte
// records without the last byte.
//
// Thread-safety: plain values; no shared state.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Text/CharacterStyle.h"
#include "Velmar/Support/Utilities/Coord.h"

namespace Velmar {

class ParagraphStyle {
 public:
  // Mask bits.  0x0040 is not used.
  enum : uint16_t {
    kMaskLeftMargin = 0x0001,
    kMaskFirstLineIndent = 0x0002,
    kMaskRightMargin = 0x0004,
    kMaskLineHeight = 0x0008,
    kMaskSpaceBefore = 0x0010,
    kMaskSpaceAfter = 0x0020,
    kMaskJustification = 0x0080,
    kMaskTabs = 0x0100,
    kMaskDirection = 0x0200,
    kMaskDigitSet = 0x0400,
    kMaskAll = 0x07BF,
  };
  // Justification values; any other value shows as left.
  enum : int32_t { kJustifyLeft = 1, kJustifyCenter = 2, kJustifyRight = 3, kJustifyFull = 4 };

  struct TabInfo {
    Coord mPosition;
    int32_t mType = 0;
    char16_t mFillChar = 0;
    char16_t mAlignChar = 0;
    bool operator==(const TabInfo& o) const {
      return mPosition.value == o.mPosition.value && mType == o.mType &&
             mFillChar == o.mFillChar && mAlignChar == o.mAlignChar;
    }
  };

  ParagraphStyle() = default;
  // Copies every field but the use count.
  ParagraphStyle(const ParagraphStyle& other);
  ParagraphStyle& operator=(const ParagraphStyle& other);

  // A tab less than 1 away from an existing one replaces it; otherwise it
  // goes before the first tab further right.  Sets the tab bit.  Returns
  // the tab's place in the list.
  std::vector<TabInfo>::iterator InsertTab(const TabInfo& tab);
  size_t InsertTabIndexed(const TabInfo& tab);
  // The first tab right of `x`; an empty tab when there is none.
  const TabInfo& GetTab(Coord x) const;
  // Removes the first tab exactly at `x` (and sets the tab bit).
  void RemoveTab(Coord x);

  bool IsConsistent() const { return true; }
  // Every value field and the tab lists; not the mask.
  bool operator==(const ParagraphStyle& other) const;
  bool operator!=(const ParagraphStyle& other) const { return !(*this == other); }
  bool MaskedEquality(const ParagraphStyle& other, uint16_t mask) const;
  bool ConcreteEquality(const ParagraphStyle& other) const;
  bool DoesContain(const ParagraphStyle& other) const;

  void Apply(const ParagraphStyle& other, const ParagraphStyle* base, ApplyOption option);
  void MergeDefault(const ParagraphStyle& defaults);
  void Strip(const ParagraphStyle& other);
  void StripAbstract(const ParagraphStyle& other);
  void StripDifferences(const ParagraphStyle& other, uint16_t mask);
  uint64_t HashValue() const;

  uint32_t MinSizeInBytes() const { return 35 + 9 * static_cast<uint32_t>(mTabs.size()); }
  uint32_t FullSizeInBytes() const { return 36 + 9 * static_cast<uint32_t>(mTabs.size()); }
  // False on a record shorter than 35, a tab entry that does not fit, or a
  // short or failed stream; the fields read so far stay.
  bool Read(SwapIStream& stream);
  bool Write(SwapOStream& stream, bool withTabs) const;
  // Whether Write(stream, withTabs) writes the tab list.
  bool WritesTabs(bool withTabs) const { return withTabs || (mMask & kMaskTabs) != 0; }

  uint32_t mUseCount = 0;  // kept by the style table only
  Coord mLeftMargin = 0;
  Coord mFirstLineIndent = 0;
  Coord mRightMargin = 0;
  Coord mLineHeight = 1;
  Coord mSpaceBefore = 0;
  Coord mSpaceAfter = 0;
  int32_t mJustification = kJustifyLeft;
  int32_t mLineHeightUnits = 0;  // QNStyle::LengthUnit
  int32_t mSpaceBeforeUnits = 0;
  int32_t mSpaceAfterUnits = 0;
  std::vector<TabInfo> mTabs;
  int32_t mDirection = 0;  // 2 is right to left
  int32_t mDigitSet = 0;   // QNStyle::DigitSetValue
  uint16_t mMask = 0;
};

}  // namespace Velmar
