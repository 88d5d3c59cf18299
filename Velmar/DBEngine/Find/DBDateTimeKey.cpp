#include "Velmar/DBEngine/Find/DBDateTimeKey.h"

#include "Velmar/DBEngine/Find/DBFixPtKey.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

void DBDateTimeKey::Set(const DateTime& value, bool descending) {
  uint32_t date = 0x800000;
  if (value.year > 0)
    date |= (uint32_t(value.year) & 0x1FFF) << 10 | (uint32_t(value.month) & 0x0F) << 6 |
            (uint32_t(value.day) & 0x3F);
  if (descending) date = ~date & 0xFFFFFF;
  uint8_t* b = GetBytes();
  b[2] = uint8_t(date >> 16);
  b[3] = uint8_t(date >> 8);
  b[4] = uint8_t(date);
  const FixPt seconds = value.GetSecsSinceMidnight();
  uint8_t digits[DBFixPtKey::kMaxDigits];
  uint32_t h = 0;
  const uint32_t count = seconds.IsValid() ? DBFixPtKey::GetDigits(seconds, digits, h) : 0;
  const bool negative = count > 0 && seconds.IsNegative();
  const uint32_t s = DBFixPtKey::WriteData(b + 5, digits, count, h, negative, descending);
  b[0] = uint8_t(s + 4);
  b[1] = uint8_t(s + 3);
}

int32_t DBDateTimeKey::Get(DateTime& value) const {
  value = DateTime();
  if (*this == DBMetaTree::KNullEntry) {
    value.parseResult = DateTime::kParse_NotSet;
    return DateTime::kParse_NotSet;
  }
  const uint8_t* b = GetBytes();
  const uint32_t total = b[0];
  FixPt seconds;
  if (total < 4 || b[1] != total - 1 || !DBFixPtKey::ReadData(b + 5, total - 4, seconds)) {
    value.Invalidate();
    value.isEmpty = false;
    value.parseResult = DateTime::kParse_Invalid;
    return DateTime::kParse_Invalid;
  }
  const uint32_t date = uint32_t(b[2]) << 16 | uint32_t(b[3]) << 8 | b[4];
  value.SetDate(int16_t((date >> 10) & 0x1FFF), int16_t((date >> 6) & 0x0F), int16_t(date & 0x3F),
                true);
  value.SetSecsSinceMidnight(seconds);
  if (value.parseResult == DateTime::kParse_Invalid) return DateTime::kParse_Invalid;
  value.parseResult = DateTime::kParse_Valid;
  return DateTime::kParse_Valid;
}

}  // namespace Velmar
