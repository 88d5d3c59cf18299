// Base64 encoding and decoding.
//
// Encoding walks the input in groups of three bytes and writes four 6-bit
// values through one of the two alphabets; a short last group never reads
// past the input.  Decoding derives the output length from the padding at
// the end of the text and then reads the text in groups of four.  Text whose
// length is not a whole number of groups is refused before anything is
// read, because the group walk would otherwise run past the caller's
// buffer.
#include "Velmar/Support/Utilities/ConversionUtils.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Velmar {

const char basechars[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char urlencodedchars[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

namespace {

constexpr int kNoMemory = 2;

// Decodes text[0, n) into out, which holds the length computed by
// DecodedLength.  REQUIRES: n is a positive multiple of 4.
void DecodeGroups(const char* text, uint32_t n, int padding,
                  unsigned char* out) {
  const uint32_t groups = n / 4;
  for (uint32_t g = 0; g < groups; ++g) {
    const char* s = text + 4 * g;
    const unsigned w = ConversionUtils::GetValue(s[0]);
    const unsigned x = ConversionUtils::GetValue(s[1]);
    const unsigned y = ConversionUtils::GetValue(s[2]);
    const unsigned z = ConversionUtils::GetValue(s[3]);
    *out++ = static_cast<unsigned char>((w << 2 | x >> 4) & 255);
    const bool last = g + 1 == groups;
    if (!last || padding < 2)
      *out++ = static_cast<unsigned char>((x << 4 | y >> 2) & 255);
    if (!last || padding < 1)
      *out++ = static_cast<unsigned char>((y << 6 | z) & 255);
  }
}

// The padding count of padded text of length n >= 4.
int PaddingOf(const char* text, uint32_t n) {
  if (text[n - 2] == '=') return 2;
  if (text[n - 1] == '=') return 1;
  return 0;
}

}  // namespace

unsigned char ConversionUtils::GetValue(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return 0;
}

Error ConversionUtils::ConvertToBase64(const unsigned char* bytes,
                                       uint32_t length, std::string& out,
                                       int& outLength, bool urlSafe) {
  if (bytes == nullptr || length == 0) {
    out.clear();
    outLength = 0;
    return Error();
  }
  const char* table = urlSafe ? urlencodedchars : basechars;
  const size_t groups = (static_cast<size_t>(length) + 2) / 3;
  const size_t grown = out.size() + groups * 4;
  if (grown > static_cast<size_t>(INT_MAX)) return Error(kNoMemory);
  try {
    out.reserve(out.size() + (static_cast<size_t>(length) - 1) / 3 * 4 + 4);
    uint32_t i = 0;
    for (; length - i >= 3; i += 3) {
      const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
      const char quad[4] = {table[b0 >> 2], table[(b0 & 3) << 4 | b1 >> 4],
                            table[(b1 & 15) << 2 | b2 >> 6], table[b2 & 63]};
      out.append(quad, 4);
    }
    const uint32_t left = length - i;
    if (left > 0) {
      const unsigned b0 = bytes[i];
      const unsigned b1 = left == 2 ? bytes[i + 1] : 0;
      out.push_back(table[b0 >> 2]);
      out.push_back(table[(b0 & 3) << 4 | b1 >> 4]);
      if (left == 2) out.push_back(table[(b1 & 15) << 2]);
      if (!urlSafe) out.append(left == 1 ? "==" : "=");
    }
  } catch (...) {
    return Error(kNoMemory);
  }
  outLength = static_cast<int>(out.size());
  return Error();
}

unsigned char* ConversionUtils::ConvertFromBase64(const char* text,
                                                  uint32_t length,
                                                  int& outLength) {
  outLength = 0;
  if (text == nullptr || length == 0) {
    return static_cast<unsigned char*>(std::malloc(1));
  }
  if (length % 4 != 0) return nullptr;
  const int padding = PaddingOf(text, length);
  const size_t size = static_cast<size_t>(length) / 4 * 3 - padding;
  if (size > static_cast<size_t>(INT_MAX)) return nullptr;
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  DecodeGroups(text, length, padding, out);
  outLength = static_cast<int>(size);
  return out;
}

std::string ConversionUtils::ConvertFromBase64(const std::string& text) {
  const size_t n = text.size();
  if (n == 0 || n % 4 != 0 || n > UINT32_MAX) return std::string();
  const int padding = PaddingOf(text.data(), static_cast<uint32_t>(n));
  std::string out(n / 4 * 3 - padding, '\0');
  DecodeGroups(text.data(), static_cast<uint32_t>(n), padding,
               reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace Velmar
