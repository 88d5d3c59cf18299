// RFC 3492 decoding with base 36, tmin 1, tmax 26, skew 38, damp 700,
// initial bias 72 and initial n 128.  All arithmetic is unsigned 32-bit
// with explicit overflow checks, so hostile input can neither wrap the
// insertion state nor produce code points beyond U+10FFFF.
#include "Velmar/Support/Core/PunycodeDecoder.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace Velmar {

namespace {

constexpr uint32_t kPunyBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxInt = 0xFFFFFFFFu;

int PunyDigitOf(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

uint32_t Adapt(uint32_t delta, uint32_t numPoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((kPunyBase - kTMin) * kTMax) / 2) {
    delta /= kPunyBase - kTMin;
    k += kPunyBase;
  }
  return k + (kPunyBase - kTMin + 1) * delta / (delta + kSkew);
}

void ToUTF16(const std::u32string& cps, unistring& out) {
  out.clear();
  for (char32_t c : cps) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
}

}  // namespace

bool PunycodeDecoder::Decode(unistring& out) const {
  out.clear();
  if (!mText) return false;
  std::u32string cps;
  const char* p = mText;
  const char* dash = std::strrchr(mText, '-');
  if (dash) {
    for (const char* q = mText; q < dash; ++q) cps.push_back(static_cast<unsigned char>(*q));
    p = dash + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  bool ok = true;
  while (*p) {
    uint32_t oldi = i, w = 1;
    for (uint32_t k = kPunyBase;; k += kPunyBase) {
      int digit = *p ? PunyDigitOf(static_cast<unsigned char>(*p)) : -1;
      if (digit < 0) {
        ok = false;  // an unexpected character, or the end inside a number
        break;
      }
      ++p;
      uint32_t d = static_cast<uint32_t>(digit);
      if (d > (kMaxInt - i) / w) {
        ok = false;
        break;
      }
      i += d * w;
      uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (d < t) break;
      if (w > kMaxInt / (kPunyBase - t)) {
        ok = false;
        break;
      }
      w *= kPunyBase - t;
    }
    if (!ok) break;
    uint32_t count = static_cast<uint32_t>(cps.size()) + 1;
    bias = Adapt(i - oldi, count, oldi == 0);
    if (i / count > kMaxInt - n) {
      ok = false;
      break;
    }
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
      ok = false;
      break;
    }
    cps.insert(cps.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  ToUTF16(cps, out);
  return ok;
}

}  // namespace Velmar
