// Text forms of Velmar::FixPt: the forgiving number parser, building a value
// from collected digits, the decimal / scientific / hexadecimal appenders and
// the separator translator.
//
// The parser itself is a template in DBNumberParsers.h so that any character
// source can use it; here the value is built from its collected digits.
#include <algorithm>

#include "Velmar/Support/Core/DBNumberParsers.h"
#include "Velmar/Support/Core/FixPt.h"


#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

namespace {

using number_detail::ToASCII;

void AppendLimb(unistring& out, uint32_t v, bool padded) {
  char16_t buf[9];
  int n = 0;
  do {
    buf[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (padded)
    while (n < 9) buf[n++] = u'0';
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing


void FixPt::Set(const BaseNumberParsers& parts, ParsingResults result) {
  if (result == kParseNothing) {
    Zero();
    empty = true;
    status = kParseNothing;
    return;
  }
  if (result == kParseInvalid) {
    SetInvalid();
    return;
  }
  const auto& ints = parts.integerDigits;
  const auto& fracs = parts.fractionDigits;
  if (static_cast<int>(fracs.size()) > GetPrecision())
    SetPrecision(std::min(static_cast<int>(fracs.size()), kMaxPrecision));
  Zero();
  size_t first = 0;
  while (first < ints.size() && ints[first] == 0) ++first;
  // Integer digits grouped by nine from the right.
  const size_t nd = ints.size() - first;
  const int nLimbs = static_cast<int>((nd + 8) / 9);
  if (nLimbs > 0) Expand(nLimbs - 1);
  for (int i = nLimbs - 1; i >= 0; --i) {
    size_t hi = nd - std::min(nd, static_cast<size_t>(9 * (i + 1)));
    size_t lo = nd - static_cast<size_t>(9 * i);
    uint32_t v = 0;
    for (size_t t = hi; t < lo; ++t) v = v * 10 + ints[first + t];
    SetDigit(i, v);
  }
  // Fraction digits grouped by nine from the left, the last group padded.
  for (int k = 1; k <= fracUsed; ++k) {
    size_t from = static_cast<size_t>(9 * (k - 1));
    if (from >= fracs.size()) break;
    uint32_t v = 0;
    for (size_t t = from; t < from + 9; ++t) v = v * 10 + (t < fracs.size() ? fracs[t] : 0);
    SetDigit(-k, v);
  }
  negative = parts.negative;
  Norm();
  status = result;
}

FixPt::ParsingResults FixPt::Set(const char16_t* text, size_t length,
                                 char16_t decimalPoint, char16_t thousandsSeparator) {
  BaseNumberParsers parts;
  const char16_t* p = text;
  ParsingResults r = DBNumberParsers<const char16_t*>::Parse(
      p, text ? text + length : text, decimalPoint, thousandsSeparator, parts);
  Set(parts, r);
  return r;
}

FixPt::ParsingResults FixPt::Set(const TextIterator& text) {
  const TextBuffer& buffer = text.GetTextBuffer();
  const uint32_t length = buffer.GetLength();
  const uint32_t endPos = std::min(text.GetEnd(), length);
  const uint32_t startPos = std::min(text.GetStart(), endPos);
  const International* intl = text.GetInternational();
  BaseNumberParsers parts;
  TextBuffer::const_iterator p(&buffer, startPos);
  ParsingResults r = DBNumberParsers<TextBuffer::const_iterator>::Parse(
      p, TextBuffer::const_iterator(&buffer, endPos), intl ? intl->GetDecimalPoint() : u'.',
      intl ? intl->GetThousandsSeparator() : u',', parts);
  Set(parts, r);
  return r;
}

FixPt::ParsingResults FixPt::Set(const char* text, size_t length, char16_t decimalPoint,
                                 char16_t thousandsSeparator) {
  BaseNumberParsers parts;
  const char* p = text;
  ParsingResults r = DBNumberParsers<const char*>::Parse(
      p, text ? text + length : text, decimalPoint, thousandsSeparator, parts);
  Set(parts, r);
  return r;
}

FixPt::ParsingResults FixPt::Parse(const char16_t* text, size_t length,
                                   char16_t decimalPoint, char16_t thousandsSeparator) {
  BaseNumberParsers parts;
  const char16_t* p = text;
  return DBNumberParsers<const char16_t*>::Parse(p, text ? text + length : text, decimalPoint,
                                          thousandsSeparator, parts);
}

// ---------------------------------------------------------------------------
// Formatting

void DBNumberAppenders::InternalAppendTo(const FixPt& v, int decimals, uint16_t flags,
                                         char16_t decimalPoint, unistring& out) {
  if (v.IsNegative()) out.push_back(u'-');
  else if (flags & kNumFlag_PlusSign) out.push_back(u'+');

  const int top = v.IntUsed() - 1;
  if (top == 0 && v.GetDigit(0) == 0) {
    if ((flags & kNumFlag_LeadingZero) || v.IsZero()) out.push_back(u'0');
  } else {
    AppendLimb(out, v.GetDigit(top), false);
    for (int i = top - 1; i >= 0; --i) AppendLimb(out, v.GetDigit(i), true);
  }
  if (flags & kNumFlag_IntegerOnly) return;

  const bool fixed = decimals > 0 && (flags & kNumFlag_FixedDecimals);
  if (v.IsWholeNumber()) {
    if (fixed) {
      out.push_back(decimalPoint);
      out.append(static_cast<size_t>(decimals), u'0');
    } else if (flags & kNumFlag_ForceDecimalZero) {
      out.push_back(decimalPoint);
      out.push_back(u'0');
    }
    return;
  }
  int last;
  if (fixed) {
    last = decimals;
  } else {
    last = 0;
    for (int j = 9 * v.FracUsed(); j >= 1; --j)
      if (v.GetDecimalDigit(-j) != 0) {
        last = j;
        break;
      }
  }
  out.push_back(decimalPoint);
  for (int j = 1; j <= last; ++j)
    out.push_back(static_cast<char16_t>(u'0' + v.GetDecimalDigit(-j)));
}

void DBNumberAppenders::AppendTo(unistring& out, char16_t decimalPoint) const {
  FixPt v(mValue);
  if (!v.IsValid()) {
    out.push_back(u'?');
    return;
  }
  v.RemoveExtraPrecision();
  if (mDecimals > 0 && !(mFlags & kNumFlag_Scientific)) v.Round(mDecimals);

  bool scientific = (mFlags & kNumFlag_Scientific) ||
                    (!(mFlags & (kNumFlag_IntegerOnly | kNumFlag_NoScientific)) &&
                     v.ShouldUseScientific());
  if (!scientific) {
    InternalAppendTo(v, mDecimals, mFlags, decimalPoint, out);
    return;
  }
  int e = 0;
  v.ConvertToScientific(e);
  if (mFlags & kNumFlag_Scientific) {
    if (mDecimals > 0) v.Round(mDecimals);
    else if (mFlags & kNumFlag_IntegerOnly) v.Round(0);
    // Rounding 9.99... can give 10: keep the mantissa below 10.
    if (v.IntUsed() > 1 || v.GetDigit(0) >= 10) {
      v.Div10(1);
      ++e;
    }
  }
  InternalAppendTo(v, mDecimals, static_cast<uint16_t>(mFlags | kNumFlag_ForceDecimalZero),
                   decimalPoint, out);
  out.push_back(u'E');
  FixPt ex;
  ex = e;
  InternalAppendTo(ex, 0, kNumFlag_PlusSign | kNumFlag_IntegerOnly, decimalPoint, out);
}

void DBNumberAppenders::AppendToAsHex(unistring& out, int digitCount) const {
  FixPt v(mValue);
  if (!v.IsValid()) {
    out.push_back(u'?');
    return;
  }
  v.Round(0);
  if (v.IsNegative()) out.push_back(u'-');
  else if (mFlags & kNumFlag_PlusSign) out.push_back(u'+');
  const int count = digitCount > 0 ? digitCount : 8;
  const bool upper = mFlags & kNumFlag_HexUpper;
  if (mFlags & kNumFlag_HexPrefix) out.append(upper ? u"0X" : u"0x");

  // Hex digits of the integer magnitude, least significant first, by
  // repeated division of the limbs by 16; only the lowest `count` matter
  // (the magnitude modulo 16^count).
  std::vector<uint32_t> limbs;
  for (int i = 0; i < v.IntUsed(); ++i) limbs.push_back(v.GetDigit(i));
  std::vector<uint8_t> hex;
  auto isZero = [&] {
    return std::all_of(limbs.begin(), limbs.end(), [](uint32_t x) { return x == 0; });
  };
  while (static_cast<int>(hex.size()) < count && !isZero()) {
    uint64_t rem = 0;
    for (size_t i = limbs.size(); i-- > 0;) {
      uint64_t cur = rem * FixPt::kLimbBase + limbs[i];
      limbs[i] = static_cast<uint32_t>(cur / 16);
      rem = cur % 16;
    }
    hex.push_back(static_cast<uint8_t>(rem));
  }
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int width = count;
  if (!(mFlags & kNumFlag_FixedDecimals)) {
    width = static_cast<int>(hex.size());
    while (width > 1 && hex[static_cast<size_t>(width - 1)] == 0) --width;
    if (width == 0) width = 1;
  }
  for (int j = width - 1; j >= 0; --j) {
    uint8_t d = j < static_cast<int>(hex.size()) ? hex[static_cast<size_t>(j)] : 0;
    out.push_back(static_cast<char16_t>(digits[d]));
  }
}

void FixPt::GetText(unistring& out, char16_t decimalPoint) const {
  out.clear();
  if (empty) return;
  DBNumberAppenders(*this, 0, 0).AppendTo(out, decimalPoint);
}

void FixPt::GetFormattedText(uint16_t flags, int decimals, char16_t decimalPoint,
                             unistring& out) const {
  out.clear();
  if (empty) return;
  DBNumberAppenders(*this, decimals, flags).AppendTo(out, decimalPoint);
}

void FixPt::GetHexText(uint16_t flags, int digitCount, unistring& out) const {
  out.clear();
  if (empty) return;
  DBNumberAppenders(*this, 0, flags).AppendToAsHex(out, digitCount);
}

// ---------------------------------------------------------------------------
// Translation

int DBNumberTranslator::Translate(unistring& text, char16_t fromDecimalPoint,
                                  char16_t fromThousandsSeparator,
                                  char16_t toDecimalPoint,
                                  char16_t toThousandsSeparator) {
  const char16_t fromDP = ToASCII(fromDecimalPoint);
  const char16_t fromTS = ToASCII(fromThousandsSeparator);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t npos = unistring::npos;
    size_t dpPos = npos;
    for (size_t i = pos; i < text.size(); ++i)
      if (ToASCII(text[i]) == fromDP) {
        dpPos = i;
        break;
      }
    if (dpPos != npos) text[dpPos] = toDecimalPoint;
    size_t intEnd = dpPos == npos ? text.size() : dpPos;
    bool seenDigit = false;
    size_t i = pos;
    while (i < text.size()) {
      char16_t c = text[i];
      if (c == u'\r' && dpPos != npos && i > dpPos) {
        ++i;  // the carriage return ends this pass
        break;
      }
      if (!seenDigit) {
        seenDigit = Unicode::GetNumericValue(c) >= 0;
        ++i;
        continue;
      }
      if (i < intEnd && fromTS != 0 && ToASCII(c) == fromTS) {
        if (toThousandsSeparator != 0) {
          text[i++] = toThousandsSeparator;
        } else {
          text.erase(i, 1);
          --intEnd;
          if (dpPos != npos) --dpPos;
        }
        continue;
      }
      ++i;
    }
    pos = i;
  }
  return 0;
}

}  // namespace Velmar
