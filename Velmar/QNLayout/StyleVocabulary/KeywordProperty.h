// Value codes of the keyword properties of the style vocabulary that text
// style records store as they are: the character and paragraph direction,
// the digit set, and the unit codes of lengths.  Style records keep these
// codes in their stored form, so the numbers are file format.
//
// Only the codes are here; the property classes that read and write them as
// CSS belong with the rest of the style vocabulary.
#pragma once

#include <cstdint>

namespace QNStyle {

// The direction property ("direction" and "-qn-character-direction").  A
// style that leaves the direction open stores 0.
enum DirectionValue : int32_t {
  kDirectionUnset = 0,
  kDirectionLTR = 1,
  kDirectionRTL = 2,
};

// The digit-set property ("-qn-digit-set").
enum DigitSetValue : int32_t {
  kDigitSetRoman = 0,
  kDigitSetNative = 1,
};

// Unit codes of a length.  Code 0 is a bare number.
enum LengthUnit : int32_t {
  kUnitNone = 0,
  kUnitPercent = 1,
  kUnitCentimetres = 2,
  kUnitInches = 3,
  kUnitMillimetres = 4,
  kUnitPicas = 5,
  kUnitPoints = 6,
  kUnitEm = 7,
  kUnitPixels = 8,
  kUnitLines = 9,
};

}  // namespace QNStyle
