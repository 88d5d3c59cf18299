// Velmar::UUniqueID: a 16-byte unique identifier.
//
// New identifiers are random (version 4) UUIDs.  As text an identifier is
// 32 upper-case hexadecimal digits, or 36 characters in groups 8-4-4-4-12
// joined by '-'.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class CRCContext;
class SHA256Context;

struct UUniqueID {
  uint8_t mBytes[16] = {};

  // Replaces the value with a new identifier.  False (value zeroed) when
  // no random bytes could be had.
  bool Generate();
  // A new identifier as text (empty when none could be made).
  static unistring GenerateAsHex(bool withDashes);

  void ConvertToHex(unistring& out, bool withDashes) const;
  // The same layout with each nibble written as the digit (nibble mod 10).
  void ConvertToNumber(unistring& out, bool withDashes) const;
  // 32 hexadecimal digits, or 36 characters that leave 32 digits once every
  // '-' is removed; false (value unchanged) otherwise.
  bool SetFromHex(const unistring& text);
  // Exactly the 36-character form: '-' at 8, 13, 18 and 23, hexadecimal
  // digits (either case) everywhere else.
  static bool IsValid(const unistring& text);

  void UpdateCRC(CRCContext& context) const;
  void UpdateSHA256(SHA256Context& context) const;

  bool operator==(const UUniqueID& o) const;
};

}  // namespace Velmar
