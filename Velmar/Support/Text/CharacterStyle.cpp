#include "Velmar/Support/Text/CharacterStyle.h"

#include <cmath>
#include <istream>

#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

namespace {

using CharacterMask = BaseCharacterStyle::Mask;

// The face groups: their face bits and their mask bit, in the order in which
// Apply visits them.
struct FaceGroup {
  uint16_t face;
  uint16_t mask;
};
constexpr FaceGroup kGroups[] = {
    {0x0100, CharacterMask::kBold},          {0x0200, CharacterMask::kItalic},
    {0x0001, CharacterMask::kStrikethrough}, {0x0002, CharacterMask::kSmallCaps},
    {0x0030, CharacterMask::kCase},          {0x04C0, CharacterMask::kUnderline},
    {0x1000, CharacterMask::kHighlight},     {0x000C, CharacterMask::kScript},
    {0x6000, CharacterMask::kCondenseExtend},
};

// Groups whose value is one of several bits: AddFace and XorFace clear
// their old value before setting a new one.
constexpr FaceGroup kMultiGroups[] = {
    {0x04C0, CharacterMask::kUnderline},
    {0x0030, CharacterMask::kCase},
    {0x000C, CharacterMask::kScript},
    {0x6000, CharacterMask::kCondenseExtend},
};

// The non-face fields of a base record with their mask bits.
bool CharacterFieldEqual(const BaseCharacterStyle& a, const BaseCharacterStyle& b, uint16_t bit) {
  switch (bit) {
    case CharacterMask::kSize: return a.mSize == b.mSize;
    case CharacterMask::kColor: return a.mColor == b.mColor;
    case CharacterMask::kDirection: return a.mCharacterDirection == b.mCharacterDirection;
    default: return true;
  }
}
constexpr uint16_t kBaseFields[] = {CharacterMask::kSize, CharacterMask::kColor, CharacterMask::kDirection};

uint64_t SignExtend16(uint16_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v))); }
uint64_t SignExtend32(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

}  // namespace

uint64_t StyleHashCombine(uint64_t seed, uint64_t value) {
  constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
  uint64_t k = value * m;
  k ^= k >> 47;
  k *= m;
  return (seed ^ k) * m + 0xe6546b64ULL;
}

// ---------------------------------------------------------------------------
// Color and Mask

BaseCharacterStyle::Color BaseCharacterStyle::Color::CreateFromFloats(float red, float green,
                                                                       float blue, float alpha) {
  auto byte = [](float f) -> uint32_t {
    double v = std::round(static_cast<double>(f) * 255.0);  // halves away from zero
    if (!(v >= 0)) v = 0;
    if (v > 255) v = 255;
    return static_cast<uint32_t>(v);
  };
  return Color(byte(red) << 24 | byte(green) << 16 | byte(blue) << 8 | byte(alpha));
}

void BaseCharacterStyle::Color::GetAsWebColor(unistring& out) const {
  static const char kHex[] = "0123456789ABCDEF";
  out.clear();
  out.push_back(u'#');
  for (uint8_t b : {Red(), Green(), Blue()}) {
    out.push_back(static_cast<char16_t>(kHex[b >> 4]));
    out.push_back(static_cast<char16_t>(kHex[b & 15]));
  }
}

uint16_t BaseCharacterStyle::Mask::FaceMaskBits(uint16_t face) {
  uint16_t bits = 0;
  for (const FaceGroup& g : kGroups)
    if (face & g.face) bits |= g.mask;
  return bits;
}

uint16_t BaseCharacterStyle::Mask::FaceBitsOf(uint16_t mask) {
  uint16_t face = 0;
  for (const FaceGroup& g : kGroups)
    if (mask & g.mask) face |= g.face;
  return face;
}

uint16_t BaseCharacterStyle::Mask::GetEnabledFaceMask() const { return FaceBitsOf(mBits); }

bool BaseCharacterStyle::Mask::IsFaceEnabled(uint16_t face) const {
  if (face == 0) return (mBits & kAllFaces) == kAllFaces;
  const uint16_t need = FaceMaskBits(face);
  return (mBits & need) == need;
}

// ---------------------------------------------------------------------------
// BaseCharacterStyle

void BaseCharacterStyle::AddFace(uint16_t face) {
  for (const FaceGroup& g : kMultiGroups)
    if (face & g.face) mFace &= static_cast<uint16_t>(~g.face);
  mFace |= face;
  mMask.EnableFace(face);
}

void BaseCharacterStyle::XorFace(uint16_t face) {
  for (const FaceGroup& g : kMultiGroups) {
    if ((face & g.face) != 0 && (mFace & g.face) != (face & g.face))
      mFace &= static_cast<uint16_t>(~g.face);
  }
  mFace ^= face;
  mMask.EnableFace(face);
}

int32_t BaseCharacterStyle::GetCaseDirection() const {
  switch (mFace & kTitlecase) {
    case kTitlecase: return 2;
    case kUppercase: return 0;
    case kLowercase: return 1;
    default: return -1;
  }
}

bool BaseCharacterStyle::operator==(const BaseCharacterStyle& other) const {
  return mSize == other.mSize && mFace == other.mFace &&
         mCharacterDirection == other.mCharacterDirection && mColor == other.mColor;
}

bool BaseCharacterStyle::MaskedEquality(const BaseCharacterStyle& other, CharacterMask m) const {
  for (uint16_t bit : kBaseFields)
    if (m.Has(bit) && !CharacterFieldEqual(*this, other, bit)) return false;
  const uint16_t faces = CharacterMask::FaceBitsOf(m.mBits);
  return (mFace & faces) == (other.mFace & faces);
}

bool BaseCharacterStyle::ConcreteEquality(const BaseCharacterStyle& other) const {
  if ((mMask.mBits & CharacterMask::kAll) != (other.mMask.mBits & CharacterMask::kAll)) return false;
  return MaskedEquality(other, mMask);
}

bool BaseCharacterStyle::DoesContain(const BaseCharacterStyle& other) const {
  for (uint16_t bit : kBaseFields) {
    if (!other.mMask.Has(bit)) continue;
    if (!mMask.Has(bit) || !CharacterFieldEqual(*this, other, bit)) return false;
  }
  for (const FaceGroup& g : kGroups) {
    if (!other.mMask.Has(g.mask)) continue;
    if (g.mask == CharacterMask::kCase) {
      const uint16_t theirs = other.mFace & kTitlecase;
      const uint16_t mine = mFace & kTitlecase;
      if (theirs == kTitlecase) {
        if (mine != kTitlecase) return false;
      } else if (theirs & kUppercase) {
        if (!(mine & kUppercase)) return false;
      } else if (!(mine & kLowercase)) {
        return false;
      }
      continue;
    }
    if (!mMask.Has(g.mask)) return false;
  }
  return true;
}

void BaseCharacterStyle::ApplyFace(const BaseCharacterStyle& other,
                                   const BaseCharacterStyle* base, ApplyOption option) {
  if ((other.mMask.mBits & CharacterMask::kAllFaces) == 0) return;
  uint16_t face = 0;
  uint16_t mask = mMask.mBits & static_cast<uint16_t>(~CharacterMask::kAllFaces);
  for (const FaceGroup& g : kGroups) {
    if (other.mMask.Has(g.mask)) {
      uint16_t bits = other.mFace & g.face;
      if (option == kApplyToggle && bits == (mFace & g.face)) bits = 0;
      face |= bits;
      if (base == nullptr || bits != (base->mFace & g.face)) mask |= g.mask;
    } else {
      face |= mFace & g.face;
      mask |= mMask.mBits & g.mask;
    }
  }
  mFace = face;
  mMask.mBits = mask;
}

void BaseCharacterStyle::Apply(const BaseCharacterStyle& other, const BaseCharacterStyle* base,
                               ApplyOption option) {
  if (option == kApplyReplace) {
    mSize = other.mSize;
    mFace = other.mFace;
    mColor = other.mColor;
    mCharacterDirection = other.mCharacterDirection;
    mMask = other.mMask;
    return;
  }
  if (other.mMask.Has(CharacterMask::kColor)) {
    mColor = other.mColor;
    mMask.mBits |= CharacterMask::kColor;
    if (base != nullptr && mColor == base->mColor) mMask.mBits &= ~CharacterMask::kColor;
  }
  if (other.mMask.Has(CharacterMask::kSize)) {
    if (other.mSize == 0) {
      mMask.mBits &= ~CharacterMask::kSize;
    } else {
      mSize = other.mSize;
      mMask.mBits |= CharacterMask::kSize;
      if (base != nullptr && mSize == base->mSize) mMask.mBits &= ~CharacterMask::kSize;
    }
  }
  ApplyFace(other, base, option);
  if (other.mMask.Has(CharacterMask::kDirection)) {
    mCharacterDirection = other.mCharacterDirection;
    mMask.mBits |= CharacterMask::kDirection;
    if (base != nullptr && mCharacterDirection == base->mCharacterDirection)
      mMask.mBits &= ~CharacterMask::kDirection;
  }
}

void BaseCharacterStyle::MergeDefault(const BaseCharacterStyle& d) {
  if (&d == this) return;
  if (!mMask.Has(CharacterMask::kSize)) mSize = d.mSize;
  if (!mMask.Has(CharacterMask::kColor)) mColor = d.mColor;
  if (!mMask.Has(CharacterMask::kDirection)) mCharacterDirection = d.mCharacterDirection;
  const uint16_t set = mMask.mBits & CharacterMask::kAllFaces;
  if (set == 0) {
    mFace = d.mFace;
  } else if (set != CharacterMask::kAllFaces) {
    for (const FaceGroup& g : kGroups) {
      if (!mMask.Has(g.mask))
        mFace = static_cast<uint16_t>((mFace & ~g.face) | (d.mFace & g.face));
    }
  }
}

void BaseCharacterStyle::Strip(const BaseCharacterStyle& other) {
  for (uint16_t bit : kBaseFields)
    if (CharacterFieldEqual(*this, other, bit)) mMask.mBits &= static_cast<uint16_t>(~bit);
  for (const FaceGroup& g : kGroups)
    if ((mFace & g.face) == (other.mFace & g.face)) mMask.mBits &= static_cast<uint16_t>(~g.mask);
}

void BaseCharacterStyle::StripDifferences(const BaseCharacterStyle& other, CharacterMask m) {
  for (uint16_t bit : kBaseFields) {
    if (mMask.Has(bit) && (!m.Has(bit) || !CharacterFieldEqual(*this, other, bit)))
      mMask.mBits &= static_cast<uint16_t>(~bit);
  }
  for (const FaceGroup& g : kGroups) {
    if (mMask.Has(g.mask) && (!m.Has(g.mask) || (mFace & g.face) != (other.mFace & g.face)))
      mMask.mBits &= static_cast<uint16_t>(~g.mask);
  }
}

void BaseCharacterStyle::StripAbstract(const BaseCharacterStyle& other) {
  if (other.mMask.mBits == 0) return;
  const uint16_t both = mMask.mBits & other.mMask.mBits;
  for (uint16_t bit : kBaseFields)
    if ((both & bit) && CharacterFieldEqual(*this, other, bit)) mMask.mBits &= static_cast<uint16_t>(~bit);
  for (const FaceGroup& g : kGroups) {
    if (!(both & g.mask)) continue;
    const uint16_t mine = mFace & g.face;
    const uint16_t theirs = other.mFace & g.face;
    bool clear = false;
    switch (g.mask) {
      case CharacterMask::kUnderline: clear = mine == theirs || (mine & theirs) != 0; break;
      case CharacterMask::kCondenseExtend:
      case CharacterMask::kScript: clear = (mine & theirs) != 0; break;
      case CharacterMask::kCase: clear = theirs == kTitlecase || mine == theirs; break;
      default: clear = mine == theirs; break;
    }
    if (clear) {
      mMask.mBits &= static_cast<uint16_t>(~g.mask);
      mFace &= static_cast<uint16_t>(~g.face);
    }
  }
}

uint64_t BaseCharacterStyle::HashValue() const {
  uint64_t h = 0;
  h = StyleHashCombine(h, SignExtend16(mSize));
  h = StyleHashCombine(h, SignExtend16(mFace));
  h = StyleHashCombine(h, SignExtend32(static_cast<uint32_t>(mCharacterDirection)));
  h = StyleHashCombine(h, SignExtend32(mColor.mValue));
  return h;
}

// ---------------------------------------------------------------------------
// CharacterStyle

CharacterStyle& CharacterStyle::operator=(const CharacterStyle& other) {
  BaseCharacterStyle::operator=(other);
  mFont = other.mFont;
  return *this;
}

bool CharacterStyle::MaskedEquality(const CharacterStyle& other, CharacterMask m) const {
  if (m.Has(CharacterMask::kFont) && mFont != other.mFont) return false;
  return BaseCharacterStyle::MaskedEquality(other, m);
}

bool CharacterStyle::ConcreteEquality(const CharacterStyle& other) const {
  if ((mMask.mBits & CharacterMask::kAll) != (other.mMask.mBits & CharacterMask::kAll)) return false;
  return MaskedEquality(other, mMask);
}

bool CharacterStyle::DoesContain(const CharacterStyle& other) const {
  if (other.mMask.Has(CharacterMask::kFont) && (!mMask.Has(CharacterMask::kFont) || mFont != other.mFont))
    return false;
  return BaseCharacterStyle::DoesContain(other);
}

void CharacterStyle::Apply(const CharacterStyle& other, const CharacterStyle* base,
                           ApplyOption option) {
  if (option == kApplyReplace) {
    *this = other;
    return;
  }
  if (other.mMask.Has(CharacterMask::kFont)) {
    mFont = other.mFont;
    mMask.mBits |= CharacterMask::kFont;
    if (base != nullptr && mFont == base->mFont) mMask.mBits &= ~CharacterMask::kFont;
  }
  BaseCharacterStyle::Apply(other, base, option);
}

void CharacterStyle::MergeDefault(const CharacterStyle& defaults) {
  if (&defaults == this) return;
  if (!mMask.Has(CharacterMask::kFont)) mFont = defaults.mFont;
  BaseCharacterStyle::MergeDefault(defaults);
}

void CharacterStyle::Strip(const CharacterStyle& other) {
  if (mFont == other.mFont) mMask.mBits &= ~CharacterMask::kFont;
  BaseCharacterStyle::Strip(other);
}

void CharacterStyle::StripAbstract(const CharacterStyle& other) {
  if (other.mMask.mBits == 0) return;
  if (mMask.Has(CharacterMask::kFont) && other.mMask.Has(CharacterMask::kFont) && mFont == other.mFont)
    mMask.mBits &= ~CharacterMask::kFont;
  BaseCharacterStyle::StripAbstract(other);
}

void CharacterStyle::StripDifferences(const CharacterStyle& other, CharacterMask m) {
  if (mMask.Has(CharacterMask::kFont) && (!m.Has(CharacterMask::kFont) || mFont != other.mFont))
    mMask.mBits &= ~CharacterMask::kFont;
  BaseCharacterStyle::StripDifferences(other, m);
}

uint64_t CharacterStyle::HashValue() const {
  return StyleHashCombine(BaseCharacterStyle::HashValue(), SignExtend16(mFont));
}

bool CharacterStyle::Read(SwapIStream& stream) {
  std::istream& s = stream.GetIStream();
  if (!s) return false;
  if (std::istream::traits_type::eq_int_type(s.peek(), std::istream::traits_type::eof())) {
    s.clear(s.rdstate() & ~std::ios_base::eofbit);
    return true;
  }
  uint32_t length = 0;
  stream.Get(length);
  if (!s || length < MinSizeInBytes()) return false;
  uint16_t mask = 0;
  stream.Get(mask);
  stream.Get(mFont);
  stream.Get(mFace);
  stream.Get(mSize);
  stream.Get(mColor.mValue);
  mMask.mBits = mask;
  if (length >= FullSizeInBytes()) {
    uint8_t direction = 0;
    stream.Get(direction);
    if (s) mCharacterDirection = direction;
    const uint32_t extra = length - FullSizeInBytes();
    if (s && extra > 0) {
      s.ignore(static_cast<std::streamsize>(extra));
      if (static_cast<uint32_t>(s.gcount()) != extra) s.setstate(std::ios_base::failbit);
    }
  }
  return static_cast<bool>(s);
}

bool CharacterStyle::Write(SwapOStream& stream) const {
  stream.Put(FullSizeInBytes());
  stream.Put(mMask.mBits);
  stream.Put(mFont);
  stream.Put(mFace);
  stream.Put(mSize);
  stream.Put(mColor.mValue);
  stream.Put(static_cast<uint8_t>(mCharacterDirection));
  return static_cast<bool>(stream.GetOStream());
}

}  // namespace Velmar
