// Number keys.  The digits of a value are gathered into a fixed array and
// packed as nibbles; nothing is allocated per digit.
#include "Velmar/DBEngine/Find/DBFixPtKey.h"

#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/Support/Core/DBNumberParsers.h"
#include "Velmar/Support/Core/FixPt.h"

namespace Velmar {

uint32_t DBFixPtKey::GetDigits(const FixPt& number, uint8_t* out, uint32_t& integerDigits) {
  uint32_t n = 0;
  const int left = number.DecimalDigitsLeftOfDecPt();
  for (int k = left - 1; k >= 0 && n < kMaxDigits; --k) out[n++] = uint8_t(number.GetDecimalDigit(k));
  integerDigits = n;
  if (left <= int(kMaxDigits)) {
    const int right = number.DecimalDigitsRightOfDecPt();
    for (int k = 1; k <= right && n < kMaxDigits; ++k)
      out[n++] = uint8_t(number.GetDecimalDigit(-k));
    // A fraction cut at the digit limit may end in zeros: drop them.
    while (n > integerDigits && out[n - 1] == 0) --n;
  }
  return n;
}

uint32_t DBFixPtKey::WriteData(uint8_t* out, const uint8_t* digits, uint32_t count,
                               uint32_t integerDigits, bool negative, bool descending) {
  if (count == 0) {
    out[0] = 0x80;
    out[1] = 0x00;
    return 2;
  }
  const bool complement = negative != descending;
  const uint16_t word = complement ? uint16_t(integerDigits ^ 0x7FFF) : uint16_t(integerDigits | 0x8000);
  out[0] = uint8_t(word >> 8);
  out[1] = uint8_t(word);
  uint32_t n = 2;
  for (uint32_t i = 0; i < count; i += 2) {
    uint8_t b = uint8_t((digits[i] + 1) << 4);
    if (i + 1 < count) b |= uint8_t(digits[i + 1] + 1);
    out[n++] = complement ? uint8_t(~b) : b;
  }
  if (complement && count % 2 == 0) out[n++] = 0xFF;
  return n;
}

void DBFixPtKey::Set(const FixPt& number, bool descending) {
  uint8_t digits[kMaxDigits];
  uint32_t h = 0;
  const uint32_t count = number.IsValid() ? GetDigits(number, digits, h) : 0;
  const bool negative = count > 0 && number.IsNegative();
  uint8_t* b = GetBytes();
  const uint32_t n = WriteData(b + 2, digits, count, h, negative, descending);
  b[0] = uint8_t(n + 1);
  b[1] = uint8_t(n);
}

void DBFixPtKey::Set(int64_t number, bool descending) {
  uint64_t magnitude = number < 0 ? uint64_t(0) - uint64_t(number) : uint64_t(number);
  uint8_t reversed[20];
  uint32_t count = 0;
  while (magnitude != 0) {
    reversed[count++] = uint8_t(magnitude % 10);
    magnitude /= 10;
  }
  uint8_t digits[20];
  for (uint32_t i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  uint8_t* b = GetBytes();
  const uint32_t n = WriteData(b + 2, digits, count, count, number < 0, descending);
  b[0] = uint8_t(n + 1);
  b[1] = uint8_t(n);
}

bool DBFixPtKey::ReadData(const uint8_t* data, uint32_t size, FixPt& number) {
  if (size < 2) return false;
  const uint16_t word = uint16_t((data[0] << 8) | data[1]);
  const bool negative = (word & 0x8000) == 0;
  const uint32_t h = negative ? (word ^ 0x7FFF) : (word & 0x7FFF);
  if (h > 2 * (size - 2)) return false;
  BaseNumberParsers parts;
  parts.negative = negative;
  uint32_t seen = 0;
  for (uint32_t i = 2; i < size; ++i) {
    const uint8_t b = negative ? uint8_t(~data[i]) : data[i];
    const uint8_t hi = b >> 4;
    const uint8_t lo = b & 0x0F;
    if (hi == 0) continue;  // the terminator of a complemented key
    if (hi > 10 || lo > 10) return false;
    (seen++ < h ? parts.integerDigits : parts.fractionDigits).push_back(uint8_t(hi - 1));
    if (lo != 0) (seen++ < h ? parts.integerDigits : parts.fractionDigits).push_back(uint8_t(lo - 1));
  }
  if (seen < h) return false;
  if (seen == 0) parts.negative = false;
  number.Set(parts, FixPt::kParseClean);
  return true;
}

int32_t DBFixPtKey::Get(FixPt& number) const {
  if (*this == DBMetaTree::KNullEntry) {
    number.Zero();
    number.SetEmpty(true);
    return kGet_Empty;
  }
  const uint8_t* b = GetBytes();
  const uint32_t total = b[0];
  if (total < 3 || b[1] != total - 1) return kGet_Invalid;
  if (!ReadData(b + 2, total - 1, number)) return kGet_Invalid;
  return kGet_Valid;
}

}  // namespace Velmar
