#include "Velmar/Support/Utilities/UUniqueID.h"

#include <cstring>

#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/Encrypt.h"

namespace Velmar {

namespace {
constexpr char kUUIDHex[] = "0123456789ABCDEF";

bool UUIDIsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Writes one character per nibble through `digit`, with dashes after the
// 4th, 6th, 8th and 10th byte when asked.
template <typename Digit>
void Layout(const uint8_t* bytes, unistring& out, bool withDashes, Digit digit) {
  out.clear();
  for (int i = 0; i < 16; ++i) {
    if (withDashes && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back(u'-');
    out.push_back(digit(bytes[i] >> 4));
    out.push_back(digit(bytes[i] & 15));
  }
}
}  // namespace

bool UUniqueID::Generate() {
  std::memset(mBytes, 0, 16);
  uint8_t bytes[16];
  if (Random_Bytes(bytes, 16) != 1) return false;
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::memcpy(mBytes, bytes, 16);
  return true;
}

unistring UUniqueID::GenerateAsHex(bool withDashes) {
  UUniqueID id;
  unistring out;
  if (id.Generate()) id.ConvertToHex(out, withDashes);
  return out;
}

void UUniqueID::ConvertToHex(unistring& out, bool withDashes) const {
  Layout(mBytes, out, withDashes, [](int n) { return static_cast<char16_t>(kUUIDHex[n]); });
}

void UUniqueID::ConvertToNumber(unistring& out, bool withDashes) const {
  Layout(mBytes, out, withDashes, [](int n) { return static_cast<char16_t>(u'0' + n % 10); });
}

bool UUniqueID::SetFromHex(const unistring& text) {
  unistring digits;
  if (text.size() == 36) {
    for (char16_t c : text) {
      if (c != u'-') digits.push_back(c);
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return false;
  }
  if (digits.size() != 32) return false;
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    const char16_t hi = digits[2 * i], lo = digits[2 * i + 1];
    if (!UUIDIsHexDigit(hi) || !UUIDIsHexDigit(lo)) return false;
    auto val = [](char16_t c) { return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10; };
    bytes[i] = static_cast<uint8_t>(val(hi) << 4 | val(lo));
  }
  std::memcpy(mBytes, bytes, 16);
  return true;
}

bool UUniqueID::IsValid(const unistring& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != u'-' : !UUIDIsHexDigit(text[i])) return false;
  }
  return true;
}

void UUniqueID::UpdateCRC(CRCContext& context) const { context.Update(mBytes, 16); }

void UUniqueID::UpdateSHA256(SHA256Context& context) const { context.Update(mBytes, 16); }

bool UUniqueID::operator==(const UUniqueID& o) const { return std::memcmp(mBytes, o.mBytes, 16) == 0; }

}  // namespace Velmar
