// Velmar::DBFixPtKey: a number as an order-preserving key.
//
// The key is one sub-key whose bytes compare, byte by byte, in the order of
// the numbers: [n + 3][n + 2][count word, 2 bytes][n digit bytes].  The
// count word is the number of integer digits h, OR 8000h for a key that is
// not complemented and XOR 7FFFh for one that is; the digits follow as
// nibbles of value digit + 1, two per byte, high nibble first.  A key is
// complemented when the number is negative in ascending order or positive
// in descending order: its digit bytes are inverted and, with an even digit
// count, an FF byte ends it so that a shorter magnitude sorts correctly
// against a longer one.  Zero is 03 02 80 00 in both orders.  At most 200
// digits are written (integer digits first).
//
// The layout is stored in index and sort trees and in modification stamps,
// so it must never change.  Set never fails; Get decodes ascending keys
// only (a descending key reads back with the opposite sign).
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class FixPt;

class DBFixPtKey : public HBKey<255> {
 public:
  // Status of Get.
  enum GetStatus : int32_t {
    kGet_Empty = 0,    // KNullEntry: the number is set empty
    kGet_Valid = 1,
    kGet_Invalid = 3,  // KInvalidEntry or a malformed key
  };
  // Most digits a key holds.
  static constexpr uint32_t kMaxDigits = 200;

  DBFixPtKey() = default;
  using HBKey<255>::operator=;

  // The key of `number` (an invalid number encodes as zero; callers test
  // validity first).
  void Set(const FixPt& number, bool descending);
  void Set(int64_t number, bool descending);
  // Decodes this key into `number`; returns a GetStatus.
  int32_t Get(FixPt& number) const;

  // Writes the data of a number key (count word and digit bytes) for the
  // decimal `digits` (values 0-9, most significant first, no leading
  // zeros, no trailing fraction zeros, at most kMaxDigits) of which the
  // first `integerDigits` are the integer part.  `out` needs room for 103
  // bytes.  Returns the byte count.
  static uint32_t WriteData(uint8_t* out, const uint8_t* digits, uint32_t count,
                            uint32_t integerDigits, bool negative, bool descending);
  // Decodes the data of a number key (`size` bytes from the count word on)
  // into `number`; false (number untouched) on a malformed form.
  static bool ReadData(const uint8_t* data, uint32_t size, FixPt& number);
  // The decimal digits of a number as WriteData takes them; returns the
  // count and the integer digit count in `integerDigits`.  `out` holds
  // kMaxDigits.
  static uint32_t GetDigits(const FixPt& number, uint8_t* out, uint32_t& integerDigits);
};

}  // namespace Velmar
