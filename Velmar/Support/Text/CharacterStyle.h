// Character style records of styled text.
//
// A BaseCharacterStyle says how characters look: size, face bits, colour and
// character direction.  Every record carries a Mask of the fields it sets,
// so a record may be partial: a run of a styled text sets some fields and
// inherits the rest from the text's default style.  CharacterStyle adds the
// font (an id in the database file's font catalog) and the use count that
// the style table of a StyleBuffer keeps in the record.
//
// Faces come in groups: a group of several bits holds one value (the three
// underline kinds, the case, superscript/subscript, condense/extend), and
// each group has one mask bit.  The operations below work group by group.
//
// Stored form (big-endian, 17 bytes): a 32-bit length of the rest (13), the
// mask, font, face and size (16 bits each), the colour (0xRRGGBBAA) and the
// low byte of the character direction.  Readers accept longer records of
// later versions (the extra bytes are skipped) and 12-byte records without
// the direction.
//
// Thread-safety: plain values; no shared state.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class SwapIStream;
class SwapOStream;

// How one style is laid onto another: set the fields the other style sets,
// set them but toggle faces already present, or replace the whole record.
enum ApplyOption : int32_t {
  kApplyMerge = 0,
  kApplyToggle = 1,
  kApplyReplace = 2,
};

class BaseCharacterStyle {
 public:
  // Face bits.
  enum : uint16_t {
    kStrikethrough = 0x0001,
    kSmallCaps = 0x0002,
    kSuperscript = 0x0004,
    kSubscript = 0x0008,
    kUppercase = 0x0010,
    kLowercase = 0x0020,
    kTitlecase = 0x0030,
    kWordUnderline = 0x0040,
    kDoubleUnderline = 0x0080,
    kBold = 0x0100,
    kItalic = 0x0200,
    kUnderline = 0x0400,
    kHighlightYellow = 0x1000,
    kCondense = 0x2000,
    kExtend = 0x4000,
  };

  // An RGBA colour packed as 0xRRGGBBAA.
  class Color {
   public:
    constexpr Color(uint32_t rgba = 0x000000FF) : mValue(rgba) {}  // NOLINT: packed value
    // Each component (0..1) times 255, rounded to nearest, halves away from 0.
    static Color CreateFromFloats(float red, float green, float blue, float alpha);
    uint8_t Red() const { return static_cast<uint8_t>(mValue >> 24); }
    uint8_t Green() const { return static_cast<uint8_t>(mValue >> 16); }
    uint8_t Blue() const { return static_cast<uint8_t>(mValue >> 8); }
    uint8_t Alpha() const { return static_cast<uint8_t>(mValue); }
    // "#RRGGBB" in upper-case hexadecimal; alpha is dropped.
    void GetAsWebColor(unistring& out) const;
    friend bool operator==(Color a, Color b) { return a.mValue == b.mValue; }

    uint32_t mValue;
  };

  // Which fields and face groups a record sets.
  class Mask {
   public:
    enum : uint16_t {
      kFont = 0x0001,
      kSize = 0x0002,
      kColor = 0x0004,
      kBold = 0x0010,
      kItalic = 0x0020,
      kHighlight = 0x0080,
      kUnderline = 0x0100,
      kCondenseExtend = 0x0200,
      kStrikethrough = 0x0400,
      kSmallCaps = 0x0800,
      kCase = 0x1000,
      kScript = 0x2000,
      kDirection = 0x4000,
      kAllFaces = 0x3FB0,
      kAll = 0x7FB7,
    };

    constexpr Mask(uint16_t bits = 0) : mBits(bits) {}  // NOLINT: bit set

    // Set or clear the mask bits of every group that has a bit in `face`.
    void EnableFace(uint16_t face) { mBits |= FaceMaskBits(face); }
    void DisableFace(uint16_t face) { mBits &= static_cast<uint16_t>(~FaceMaskBits(face)); }
    // The face bits of all groups whose mask bit is set.
    uint16_t GetEnabledFaceMask() const;
    // Face 0: whether all face groups are set; otherwise whether every group
    // with a bit in `face` is set.
    bool IsFaceEnabled(uint16_t face) const;

    bool Has(uint16_t bits) const { return (mBits & bits) != 0; }
    // The mask bits of the groups that have a bit in `face`.
    static uint16_t FaceMaskBits(uint16_t face);
    // The face bits of the groups whose mask bits are in `mask`.
    static uint16_t FaceBitsOf(uint16_t mask);

    friend bool operator==(Mask a, Mask b) { return a.mBits == b.mBits; }

    uint16_t mBits;
  };

  BaseCharacterStyle() = default;

  // Clears the old bits of the underline, case, script and condense/extend
  // groups that `face` touches, sets `face` and enables its groups.
  void AddFace(uint16_t face);
  // Exclusive-or of `face` into the face; a group whose value changes loses
  // its old bits first.  Enables the groups of `face`.
  void XorFace(uint16_t face);
  // Titlecase 2, Uppercase 0, Lowercase 1, none -1.
  int32_t GetCaseDirection() const;
  bool IsConsistent() const { return true; }

  // Size, face, character direction and colour; the mask is not compared.
  bool operator==(const BaseCharacterStyle& other) const;
  bool operator!=(const BaseCharacterStyle& other) const { return !(*this == other); }
  // Compares only the fields and face groups whose bits are in `m`.
  bool MaskedEquality(const BaseCharacterStyle& other, Mask m) const;
  bool ConcreteEquality(const BaseCharacterStyle& other) const;
  bool DoesContain(const BaseCharacterStyle& other) const;

  // The per-group face step of Apply (see CharacterStyle::Apply).
  void ApplyFace(const BaseCharacterStyle& other, const BaseCharacterStyle* base,
                 ApplyOption option);
  void Apply(const BaseCharacterStyle& other, const BaseCharacterStyle* base, ApplyOption option);
  // Fills every field this record does not set from `defaults`; the mask
  // stays as it is.
  void MergeDefault(const BaseCharacterStyle& defaults);
  // Clears each mask bit whose value is the same in `other`.
  void Strip(const BaseCharacterStyle& other);
  // Clears the attributes that `other` defines too (see the source for the
  // rule of each face group).
  void StripAbstract(const BaseCharacterStyle& other);
  // Clears each set mask bit that is not in `m` or whose value differs.
  void StripDifferences(const BaseCharacterStyle& other, Mask m);
  uint64_t HashValue() const;

  uint16_t mSize = 12;
  uint16_t mFace = 0;
  Color mColor;
  int32_t mCharacterDirection = 0;  // QNStyle::DirectionValue
  Mask mMask;
};

class CharacterStyle : public BaseCharacterStyle {
 public:
  CharacterStyle() = default;
  // Copies the values and the mask; the use count is not copied.
  CharacterStyle(const CharacterStyle& other) : BaseCharacterStyle(other), mFont(other.mFont) {}
  CharacterStyle& operator=(const CharacterStyle& other);

  bool operator==(const CharacterStyle& other) const {
    return mFont == other.mFont && BaseCharacterStyle::operator==(other);
  }
  bool operator!=(const CharacterStyle& other) const { return !(*this == other); }
  bool MaskedEquality(const CharacterStyle& other, Mask m) const;
  // Same defined attributes (mask bits 0x7FB7) with the same values.
  bool ConcreteEquality(const CharacterStyle& other) const;
  bool DoesContain(const CharacterStyle& other) const;

  // Lays `other` onto this record.  kApplyReplace copies it whole; otherwise
  // each field `other` sets is taken, faces toggled with kApplyToggle.  With
  // a `base`, a field that ends up equal to the base's value is inherited
  // again (its mask bit is cleared).
  void Apply(const CharacterStyle& other, const CharacterStyle* base, ApplyOption option);
  void MergeDefault(const CharacterStyle& defaults);
  void Strip(const CharacterStyle& other);
  void StripAbstract(const CharacterStyle& other);
  void StripDifferences(const CharacterStyle& other, Mask m);
  uint64_t HashValue() const;

  // Sizes of the stored body without and with the direction byte.
  static uint32_t MinSizeInBytes() { return 12; }
  static uint32_t FullSizeInBytes() { return 13; }
  // Reads a record; at the stream's end nothing is read and the record is
  // unchanged (success).  False on a record shorter than 12 or a short or
  // failed stream; the fields read so far stay.
  bool Read(SwapIStream& stream);
  bool Write(SwapOStream& stream) const;

  uint32_t mUseCount = 0;  // kept by the style table only
  uint16_t mFont = 0;
};

// Boost's 64-bit hash_combine step, used by every style hash.
uint64_t StyleHashCombine(uint64_t seed, uint64_t value);

}  // namespace Velmar
