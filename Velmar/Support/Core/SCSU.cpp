// SCSU compressor and expander.
//
// The compressor's Step examines one character at a time and produces one
// byte; the argument bytes of a tag wait in highByte/lowByte while `state`
// says what is pending:
//   0 single-byte mode            3 Unicode mode
//   1 emit highByte, then lowByte 4 the same, then back to Unicode mode
//   2 emit lowByte                5 emit lowByte, then back to Unicode mode
// A window definition does not consume its character: the next step finds
// the character in the newly active window.  Produce runs Step for a block of
// bytes, with inner loops for the common runs (ASCII and active-window text
// in single-byte mode, ideographs in Unicode mode) that make the same
// choices Step would.  The expander likewise decodes such runs in a loop and
// hands produced units to its target in blocks (AppendUnichars) at the end
// of every feeding call.
//
// The expander's `state`:
//   0 single-byte mode            5 awaiting the low byte of SQU
//   1 awaiting the offset byte of SDn or UDn
//   2 awaiting the first byte of SDX or UDX
//   3 awaiting the second byte of SDX or UDX
//   4 awaiting the high byte of SQU
//   6 awaiting the byte quoted by SQn
//   7 Unicode mode                8 awaiting the high byte after UQU
//   9 awaiting the low byte of a Unicode-mode unit
//
// Every byte leaving the compressor, and every byte entering the expander,
// is combined with SCSU::kStoredByteKey; nothing else knows the key.
#include "Velmar/Support/Core/SCSU.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

// Single-byte mode tags.
constexpr uint8_t kSQ0 = 0x01;
constexpr uint8_t kSDX = 0x0B;
constexpr uint8_t kSQU = 0x0E;
constexpr uint8_t kSCU = 0x0F;
constexpr uint8_t kSC0 = 0x10;
constexpr uint8_t kSD0 = 0x18;
// Unicode mode tags.
constexpr uint8_t kUC0 = 0xE0;
constexpr uint8_t kUD0 = 0xE8;
constexpr uint8_t kUQU = 0xF0;
constexpr uint8_t kUDX = 0xF1;

// Internal failure codes.
constexpr int kEndOfText = -1;
constexpr int kFailOffsetZero = 1;
constexpr int kFailReservedOffset = 2;
constexpr int kFailReservedTag = 3;
constexpr int kFailReservedUnicodeTag = 4;
constexpr int kFailLoneLowSurrogate = 7;
constexpr int kFailHighSurrogateAtEnd = 8;
constexpr int kFailUnpairedHighSurrogate = 9;
constexpr int kFailNoWindow = 10;

// A malicious length prefix must not make the target reserve gigabytes.
constexpr uint32_t kMaxReserveUnits = 1u << 20;

inline bool SCSUIsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool SCSUIsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// Units that no window can hold (CJK ideographs, Hangul, surrogates).
inline bool IsUnwindowed(uint32_t u) { return u >= 0x3400 && u <= 0xDFFF; }
inline bool IsPassThrough(uint32_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7F);
}

}  // namespace

const uint32_t SCSU::sInitialDynamicOffset[8] = {0x0080, 0x00C0, 0x0400, 0x0600,
                                                 0x0900, 0x3040, 0x30A0, 0xFF00};
const uint32_t SCSU::sStaticOffset[8] = {0x0000, 0x0080, 0x0100, 0x0300,
                                         0x2000, 0x2080, 0x2100, 0x3000};
const uint32_t SCSU::sFixedOffset[7] = {0x00C0, 0x0250, 0x0370, 0x0530,
                                        0x3040, 0x30A0, 0xFF60};

void SCSU::Reset() {
  std::copy(std::begin(sInitialDynamicOffset), std::end(sInitialDynamicOffset), dynamicOffset);
  activeWindow = 0;
  error = 0;
}

// ---------------------------------------------------------------------------
// Compression

void SCSUCompress::ReStart() {
  scsu.Reset();
  length = SetupBuffer();
  position = 0;
  state = 0;
  highByte = 0;
  lowByte = 0;
  nextWindow = 3;
  bytesOut = 0;
  complexText = false;
  mExpectLowSurrogate = false;
}

bool SCSUCompress::InDynamicWindow(uint32_t c, int window) const {
  uint32_t start = scsu.dynamicOffset[window];
  return c >= start && c < start + 0x80;
}

int SCSUCompress::FindDynamicWindow(uint32_t c) const {
  for (int k = 0; k < 8; ++k) {
    if (InDynamicWindow(c, k)) return k;
  }
  return -1;
}

// Redefines window `nextWindow` so that it holds `c` and makes it active;
// emits SDn/UDn with the offset byte, or SDX/UDX with two bytes.  Both forms
// leave the compressor in single-byte mode.
int SCSUCompress::StartWindowDefinition(uint32_t c, uint8_t& b, bool unicodeMode) {
  const int n = nextWindow;
  uint32_t offset;
  if (c >= 0x10000) {
    uint32_t v = static_cast<uint32_t>(n) * 0x2000 + ((c - 0x10000) >> 7);
    offset = 0x10000 + ((c - 0x10000) & ~0x7Fu);
    b = unicodeMode ? kUDX : kSDX;
    highByte = static_cast<int32_t>(v >> 8);
    lowByte = static_cast<int32_t>(v & 0xFF);
    state = 1;
  } else {
    int byte = -1;
    // The fixed windows, except 0x00C0 (0xF9) which is never chosen.
    for (int f = 1; f < 7; ++f) {
      if (c >= SCSU::sFixedOffset[f] && c < SCSU::sFixedOffset[f] + 0x80) {
        byte = 0xF9 + f;
        offset = SCSU::sFixedOffset[f];
        break;
      }
    }
    if (byte < 0) {
      if (c >= 0x80 && c < 0x3400) {
        byte = static_cast<int>(c >> 7);
        offset = c & ~0x7Fu;
      } else if (c >= 0xE000) {
        byte = static_cast<int>((c - 0xAC00) >> 7);
        offset = c & ~0x7Fu;
      } else {
        return kFailNoWindow;
      }
    }
    b = static_cast<uint8_t>((unicodeMode ? kUD0 : kSD0) + n);
    lowByte = byte;
    state = 2;
  }
  scsu.dynamicOffset[n] = offset;
  scsu.activeWindow = n;
  nextWindow = (n + 1) % 8;
  return 0;
}

int SCSUCompress::StepSingleByte(uint8_t& b) {
  if (position >= length) return kEndOfText;
  uint32_t c = Unit(position);
  uint32_t units = 1;
  if (c > 0x01A9 || c == 0x0A) complexText = true;
  if (SCSUIsHighSurrogate(c)) {
    if (position + 1 >= length) return kFailHighSurrogateAtEnd;
    uint32_t low = Unit(position + 1);
    if (!SCSUIsLowSurrogate(low)) return kFailUnpairedHighSurrogate;
    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    units = 2;
  } else if (SCSUIsLowSurrogate(c)) {
    return kFailLoneLowSurrogate;
  }

  if (IsPassThrough(c)) {
    b = static_cast<uint8_t>(c);
    position += 1;
    return 0;
  }
  if (c < 0x20) {
    b = kSQ0;
    lowByte = static_cast<int32_t>(c);
    state = 2;
    position += 1;
    return 0;
  }
  if (InDynamicWindow(c, scsu.activeWindow)) {
    b = static_cast<uint8_t>(0x80 + c - scsu.dynamicOffset[scsu.activeWindow]);
    position += units;
    return 0;
  }
  int k = FindDynamicWindow(c);
  if (k >= 0) {
    // Quote when the following character stays in the active window.
    bool quote = false;
    uint32_t next = position + units;
    if (next < length) {
      uint32_t nc = Unit(next);
      if (SCSUIsHighSurrogate(nc) && next + 1 < length && SCSUIsLowSurrogate(Unit(next + 1))) {
        nc = 0x10000 + ((nc - 0xD800) << 10) + (Unit(next + 1) - 0xDC00);
      }
      quote = InDynamicWindow(nc, scsu.activeWindow);
    }
    b = static_cast<uint8_t>((quote ? kSQ0 : kSC0) + k);
    if (!quote) scsu.activeWindow = k;
    lowByte = static_cast<int32_t>(0x80 + c - scsu.dynamicOffset[k]);
    state = 2;
    position += units;
    return 0;
  }
  for (int j = 1; j < 8; ++j) {
    if (c >= SCSU::sStaticOffset[j] && c < SCSU::sStaticOffset[j] + 0x80) {
      b = static_cast<uint8_t>(kSQ0 + j);
      lowByte = static_cast<int32_t>(c - SCSU::sStaticOffset[j]);
      state = 2;
      position += 1;
      return 0;
    }
  }
  if (IsUnwindowed(c)) {
    bool next1 = position + 1 < length && IsUnwindowed(Unit(position + 1));
    bool next2 = position + 2 < length && IsUnwindowed(Unit(position + 2));
    if (!next1 && !next2) {
      b = kSQU;
      highByte = static_cast<int32_t>(c >> 8);
      lowByte = static_cast<int32_t>(c & 0xFF);
      state = 1;
      position += 1;
      return 0;
    }
    b = kSCU;  // the character is emitted in Unicode mode on the next call
    state = 3;
    return 0;
  }
  return StartWindowDefinition(c, b, false);
}

int SCSUCompress::StepUnicode(uint8_t& b) {
  if (position >= length) return kEndOfText;
  const uint32_t u = Unit(position);
  if (u > 0x01A9 || u == 0x0A) complexText = true;
  const bool lowExpected = mExpectLowSurrogate;
  if (SCSUIsLowSurrogate(u) && !lowExpected) return kFailLoneLowSurrogate;
  if (SCSUIsHighSurrogate(u)) {
    if (position + 1 >= length) return kFailHighSurrogateAtEnd;
    if (!SCSUIsLowSurrogate(Unit(position + 1))) return kFailUnpairedHighSurrogate;
  }

  const bool last = position + 1 >= length;
  if (last || IsUnwindowed(Unit(position + 1)) || IsUnwindowed(u)) {
    uint32_t hi = u >> 8;
    lowByte = static_cast<int32_t>(u & 0xFF);
    if (hi >= 0xE0 && hi <= 0xF2) {  // would read as a tag: quote it
      b = kUQU;
      highByte = static_cast<int32_t>(hi);
      state = 4;
    } else {
      b = static_cast<uint8_t>(hi);
      state = 5;
    }
    mExpectLowSurrogate = SCSUIsHighSurrogate(u);
    position += 1;
    return 0;
  }

  // The current and the next unit can both be written in single-byte mode:
  // leave Unicode mode without consuming the unit, choosing the window that
  // the coming non-ASCII character needs.
  uint32_t target = u;
  if (u < 0x80) {
    uint32_t i = position + 1;
    while (i < length && Unit(i) < 0x80) ++i;
    if (i < length) {
      uint32_t t = Unit(i);
      if (SCSUIsHighSurrogate(t) && i + 1 < length && SCSUIsLowSurrogate(Unit(i + 1))) {
        target = 0x10000 + ((t - 0xD800) << 10) + (Unit(i + 1) - 0xDC00);
      } else if (!IsUnwindowed(t)) {
        target = t;
      }
      // A unit no window can hold (or a broken pair, which fails later)
      // leaves the active window as it is.
    }
  }
  if (target < 0x80 || InDynamicWindow(target, scsu.activeWindow)) {
    b = static_cast<uint8_t>(kUC0 + scsu.activeWindow);
    state = 0;
    return 0;
  }
  int k = FindDynamicWindow(target);
  if (k >= 0) {
    b = static_cast<uint8_t>(kUC0 + k);
    scsu.activeWindow = k;
    state = 0;
    return 0;
  }
  return StartWindowDefinition(target, b, true);
}

int SCSUCompress::Step(uint8_t& b) {
  switch (state) {
    case 0: return StepSingleByte(b);
    case 1: b = static_cast<uint8_t>(highByte); state = 2; return 0;
    case 2: b = static_cast<uint8_t>(lowByte); state = 0; return 0;
    case 3: return StepUnicode(b);
    case 4: b = static_cast<uint8_t>(highByte); state = 5; return 0;
    case 5: b = static_cast<uint8_t>(lowByte); state = 3; return 0;
    default: return kFailNoWindow;
  }
}

uint32_t SCSUCompress::Produce(char* buf, uint32_t max) {
  if (scsu.error) return 0;
  uint32_t n = 0;
  while (n < max) {
    // Fast paths over runs, in locals: the byte stores may alias any
    // member, so members are written back once per run.
    if (state == 0 && position < length) {
      // Single-byte mode: ASCII and the active window.
      const uint32_t offset = scsu.dynamicOffset[scsu.activeWindow];
      const uint32_t end = std::min<uint64_t>(length, static_cast<uint64_t>(position) + (max - n));
      uint32_t pos = position;
      bool complex = false;
      while (pos < end) {
        const uint32_t c = Unit(pos);
        if (c >= 0x20 && c <= 0x7F) {
          buf[n++] = static_cast<char>(c ^ SCSU::kStoredByteKey);
        } else if (c - offset < 0x80 && (c < 0xD800 || c > 0xDFFF)) {
          complex |= c > 0x01A9;
          buf[n++] = static_cast<char>((0x80 + (c - offset)) ^ SCSU::kStoredByteKey);
        } else if (c == 0x0A || c == 0x0D || c == 0x09 || c == 0x00) {
          complex |= c == 0x0A;
          buf[n++] = static_cast<char>(c ^ SCSU::kStoredByteKey);
        } else {
          break;
        }
        ++pos;
      }
      complexText = complexText || complex;
      position = pos;
      if (n == max) break;
    } else if (state == 3 && position < length && n + 2 <= max) {
      // Unicode mode: units that no window holds are always two bytes and
      // never read as a tag.
      const uint32_t end = std::min<uint64_t>(length, static_cast<uint64_t>(position) + (max - n) / 2);
      uint32_t pos = position;
      bool complex = false;
      while (pos < end) {
        const uint32_t u = Unit(pos);
        if (u < 0x3400 || u >= 0xD800) {
          // Another unit stays in Unicode mode when the next one needs it;
          // surrogates and tag-like high bytes take the slow path.
          if ((u >= 0xD800 && u <= 0xDFFF) || (u >= 0xE000 && u <= 0xF2FF)) break;
          if (pos + 1 >= length || !IsUnwindowed(Unit(pos + 1))) break;
        }
        complex |= u > 0x01A9 || u == 0x0A;
        buf[n++] = static_cast<char>((u >> 8) ^ SCSU::kStoredByteKey);
        buf[n++] = static_cast<char>((u & 0xFF) ^ SCSU::kStoredByteKey);
        ++pos;
      }
      complexText = complexText || complex;
      position = pos;
      if (n == max) break;
    }
    uint8_t b = 0;
    int r = Step(b);
    if (r == kEndOfText) break;
    if (r != 0) {
      scsu.error = 1;
      break;
    }
    buf[n++] = static_cast<char>(b ^ SCSU::kStoredByteKey);
  }
  bytesOut += n;
  return n;
}

bool SCSUCompress::NextByte(char& out) { return Produce(&out, 1) == 1; }

bool SCSUCompress::NextBytes(char* buf, uint32_t max, uint32_t& got) {
  uint32_t n = Produce(buf, max);
  if (scsu.error) return false;
  got = n;
  return n == max;
}

bool SCSUCompress::Compress(std::vector<char>& out) {
  out.clear();
  if (length > position) out.reserve(static_cast<size_t>(length - position) * 2);
  char buf[256];
  for (;;) {
    uint32_t n = Produce(buf, sizeof buf);
    out.insert(out.end(), buf, buf + n);
    if (n < sizeof buf) break;
  }
  return scsu.error == 0;
}

std::ostream* SCSUCompress::CompressNextBytes2Stream(std::ostream& s) {
  char buf[256];
  for (;;) {
    uint32_t n = Produce(buf, sizeof buf);
    if (scsu.error) return nullptr;
    if (n) s.write(buf, n);
    if (n < sizeof buf) break;
  }
  return &s;
}

SCSUCompressFromUnistring::SCSUCompressFromUnistring(const unistring& s, uint32_t max)
    : mString(s), mMax(max) {
  ReStart();
}

uint32_t SCSUCompressFromUnistring::SetupBuffer() {
  mDirect = mString.data();
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(mString.size(), UINT32_MAX));
  if (mMax != 0 && mMax < n) n = mMax;
  return n;
}

char16_t SCSUCompressFromUnistring::GetChar(uint32_t index) { return mString[index]; }

SCSUCompressFromText::SCSUCompressFromText(const TextBuffer& text, uint32_t max)
    : mText(text), mMax(max) {
  ReStart();
}

SCSUCompressFromText::SCSUCompressFromText(const Text& text, uint32_t max)
    : mText(text.GetBuffer()), mMax(max) {
  ReStart();
}

uint32_t SCSUCompressFromText::SetupBuffer() {
  uint32_t n = mText.GetLength();
  if (mMax != 0 && mMax < n) n = mMax;
  mDirect = n ? mText.GetPointer(0, n) : nullptr;
  // A text whose stream fails cannot be read: compression fails rather
  // than storing made-up characters.
  if (n != 0 && mDirect == nullptr) scsu.error = 1;
  return n;
}

char16_t SCSUCompressFromText::GetChar(uint32_t index) {
  unsigned one = 1;
  const char16_t* p = mText.TryGetPointer(index, one);
  return p ? *p : 0;
}

SCSUCompressFromUnicharString::SCSUCompressFromUnicharString(const char16_t* s)
    : mText(s), mSize(0) {
  if (s) {
    while (s[mSize] != 0) ++mSize;
  }
  ReStart();
}

SCSUCompressFromUnicharString::SCSUCompressFromUnicharString(const char16_t* s, uint32_t n)
    : mText(s), mSize(s ? n : 0) {
  ReStart();
}

void SCSUCompressFromUnicharString::ReStartWithSize(uint32_t n) {
  mSize = mText ? n : 0;
  ReStart();
}

uint32_t SCSUCompressFromUnicharString::SetupBuffer() {
  mDirect = mText;
  return mSize;
}

char16_t SCSUCompressFromUnicharString::GetChar(uint32_t index) { return mText[index]; }

SCSUCompressToStream::SCSUCompressToStream() { ReStart(); }

bool SCSUCompressToStream::AddUnichar(char16_t c) {
  if (length - position >= kRing) return false;
  mRing[length % kRing] = c;
  ++length;
  ++mPushed;
  return true;
}

// Starting over drops whatever was pushed.
uint32_t SCSUCompressToStream::SetupBuffer() {
  mPushed = 0;
  return 0;
}

char16_t SCSUCompressToStream::GetChar(uint32_t index) { return mRing[index % kRing]; }

// ---------------------------------------------------------------------------
// Expansion

void SCSUExpand::ReStart() {
  mPendingCount = 0;
  ResetBuffer();
  scsu.Reset();
  state = 0;
  lastByte = 0;
  quoteStatic = 0;
  quoteDynamic = 0;
  unitsOut = 0;
  mPendingWindow = 0;
}

void SCSUExpand::Emit(uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    EmitUnit(static_cast<char16_t>(0xD800 + (cp >> 10)));
    EmitUnit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    EmitUnit(static_cast<char16_t>(cp));
  }
}

void SCSUExpand::Flush() {
  if (mPendingCount) {
    AppendUnichars(mPending, mPendingCount);
    mPendingCount = 0;
  }
}

int SCSUExpand::DefineWindow(int window, uint8_t b) {
  uint32_t offset;
  if (b == 0) return kFailOffsetZero;
  if (b < 0x68) {
    offset = static_cast<uint32_t>(b) << 7;
  } else if (b < 0xA8) {
    offset = (static_cast<uint32_t>(b) << 7) + 0xAC00;
  } else if (b < 0xF9) {
    return kFailReservedOffset;
  } else {
    offset = SCSU::sFixedOffset[b - 0xF9];
  }
  scsu.dynamicOffset[window] = offset;
  scsu.activeWindow = window;
  return 0;
}

int SCSUExpand::Feed(uint8_t b) {
  switch (state) {
    case 0:
      if (IsPassThrough(b)) {
        Emit(b);
      } else if (b >= 0x80) {
        Emit(scsu.dynamicOffset[scsu.activeWindow] + (b - 0x80u));
      } else if (b >= kSQ0 && b <= kSQ0 + 7) {
        quoteStatic = quoteDynamic = b - kSQ0;
        state = 6;
      } else if (b == kSDX) {
        state = 2;
      } else if (b == kSQU) {
        state = 4;
      } else if (b == kSCU) {
        state = 7;
      } else if (b >= kSC0 && b <= kSC0 + 7) {
        scsu.activeWindow = b - kSC0;
      } else if (b >= kSD0 && b <= kSD0 + 7) {
        mPendingWindow = b - kSD0;
        state = 1;
      } else {
        return kFailReservedTag;  // 0x0C
      }
      return 0;
    case 1: {
      int r = DefineWindow(mPendingWindow, b);
      if (r) return r;
      state = 0;
      return 0;
    }
    case 2:
      lastByte = b;
      state = 3;
      return 0;
    case 3: {
      int window = lastByte >> 5;
      uint32_t v = ((static_cast<uint32_t>(lastByte) & 0x1F) << 8) | b;
      scsu.dynamicOffset[window] = 0x10000 + (v << 7);
      scsu.activeWindow = window;
      state = 0;
      return 0;
    }
    case 4:
      lastByte = b;
      state = 5;
      return 0;
    case 5:
      EmitUnit(static_cast<char16_t>((lastByte << 8) | b));
      state = 0;
      return 0;
    case 6:
      if (b < 0x80) {
        Emit(SCSU::sStaticOffset[quoteStatic] + b);
      } else {
        Emit(scsu.dynamicOffset[quoteDynamic] + (b - 0x80u));
      }
      state = 0;
      return 0;
    case 7:
      if (b >= kUC0 && b <= kUC0 + 7) {
        scsu.activeWindow = b - kUC0;
        state = 0;
      } else if (b >= kUD0 && b <= kUD0 + 7) {
        mPendingWindow = b - kUD0;
        state = 1;
      } else if (b == kUQU) {
        state = 8;
      } else if (b == kUDX) {
        state = 2;
      } else if (b == 0xF2) {
        return kFailReservedUnicodeTag;
      } else {
        lastByte = b;
        state = 9;
      }
      return 0;
    case 8:
      lastByte = b;
      state = 9;
      return 0;
    case 9:
      EmitUnit(static_cast<char16_t>((lastByte << 8) | b));
      state = 7;
      return 0;
    default:
      return kFailReservedTag;
  }
}

bool SCSUExpand::NextByte(char c) { return NextBytes(&c, 1); }

bool SCSUExpand::NextBytes(const char* buf, uint32_t n) {
  if (scsu.error) return false;
  constexpr uint8_t kKey = SCSU::kStoredByteKey;
  bool ok = true;
  uint32_t i = 0;
  while (i < n) {
    // Fast paths over runs, counting in locals.
    if (state == 0) {
      // Single-byte mode: ASCII and a BMP active window.
      const uint32_t offset = scsu.dynamicOffset[scsu.activeWindow];
      const bool bmp = offset < 0x10000;
      uint32_t count = mPendingCount;
      const uint32_t start = i;
      while (i < n) {
        const uint8_t b = static_cast<uint8_t>(buf[i]) ^ kKey;
        char16_t unit;
        if (b >= 0x20 && b < 0x80) {
          unit = b;
        } else if (b >= 0x80 && bmp) {
          unit = static_cast<char16_t>(offset + (b - 0x80u));
        } else {
          break;
        }
        if (count == kPendingSize) {
          mPendingCount = count;
          Flush();
          count = 0;
        }
        mPending[count++] = unit;
        ++i;
      }
      mPendingCount = count;
      unitsOut += i - start;
      if (i == n) break;
    } else if (state == 7) {
      // Unicode mode: whole units whose high byte is not a tag.
      uint32_t count = mPendingCount;
      const uint32_t start = i;
      while (i + 1 < n) {
        const uint8_t hi = static_cast<uint8_t>(buf[i]) ^ kKey;
        if (hi >= kUC0 && hi <= 0xF2) break;
        if (count == kPendingSize) {
          mPendingCount = count;
          Flush();
          count = 0;
        }
        mPending[count++] =
            static_cast<char16_t>((hi << 8) | (static_cast<uint8_t>(buf[i + 1]) ^ kKey));
        i += 2;
      }
      mPendingCount = count;
      unitsOut += (i - start) / 2;
      if (i == n) break;
    }
    if (Feed(static_cast<uint8_t>(buf[i]) ^ kKey) != 0) {
      scsu.error = 1;
      ok = false;
      break;
    }
    ++i;
  }
  Flush();
  return ok;
}

bool SCSUExpand::Finish() {
  if (scsu.error) return false;
  if ((state != 0 && state != 7) || FinalizeBuffer() != 0) {
    scsu.error = 1;
    return false;
  }
  return true;
}

bool SCSUExpand::Expand(const std::vector<char>& in) {
  if (!NextBytes(in.data(), static_cast<uint32_t>(in.size()))) return false;
  return Finish();
}

bool SCSUExpand::RetrieveBytes4Stream(std::istream& s, int units) {
  if (scsu.error) return false;
  if (units >= 1) {
    const uint32_t want = static_cast<uint32_t>(units);
    while (unitsOut < want) {
      char c;
      if (!s.get(c)) {  // cut off by the end of the stream, or a read error
        scsu.error = 1;
        return false;
      }
      if (!NextByte(c)) return false;
    }
    // A window character at the end can yield a surrogate pair; a stored
    // length that splits it does not describe these bytes.
    if (unitsOut != want) {
      scsu.error = 1;
      return false;
    }
  } else {
    char buf[256];
    for (;;) {
      s.read(buf, sizeof buf);
      std::streamsize got = s.gcount();
      if (got > 0 && !NextBytes(buf, static_cast<uint32_t>(got))) return false;
      if (!s) {
        if (s.bad() || !s.eof()) {
          scsu.error = 1;
          return false;
        }
        break;
      }
    }
  }
  return Finish();
}

SCSUExpandToUnistring::SCSUExpandToUnistring(unistring& s) : mString(s) { mString.clear(); }

void SCSUExpandToUnistring::ResetBuffer() { mString.clear(); }

void SCSUExpandToUnistring::AppendUnichar(char16_t c) { mString.push_back(c); }

void SCSUExpandToUnistring::AppendUnichars(const char16_t* units, uint32_t n) {
  mString.append(units, n);
}

void SCSUExpandToUnistring::SetSizeExpected(uint32_t units) {
  mString.reserve(mString.size() + std::min(units, kMaxReserveUnits));
}

SCSUExpandToText::SCSUExpandToText(TextBuffer& text) : mBuffer(&text) { ResetBuffer(); }

SCSUExpandToText::SCSUExpandToText(Text& text) : mText(&text) { ResetBuffer(); }

void SCSUExpandToText::ResetBuffer() {
  mFailed = false;
  if (mBuffer) mBuffer->Reset(0);
  else mText->Reset();
}

void SCSUExpandToText::AppendUnichar(char16_t c) { AppendUnichars(&c, 1); }

void SCSUExpandToText::AppendUnichars(const char16_t* units, uint32_t n) {
  if (mFailed || n == 0) return;
  if (mBuffer) {
    mFailed = mBuffer->Insert(units, mBuffer->GetLength(), n).code != 0;
  } else {
    const uint32_t before = mText->GetCount();
    mText->Append(units, n);
    mFailed = mText->GetCount() != before + n;
  }
}

int SCSUExpandToText::FinalizeBuffer() { return mFailed ? 2 : 0; }

void SCSUExpandToText::SetSizeExpected(uint32_t units) {
  if (mBuffer && mBuffer->GetLength() == 0) mBuffer->Reset(std::min(units, kMaxReserveUnits));
}

SCSUExpandToUnicharString::SCSUExpandToUnicharString(char16_t* buf, uint32_t capacity,
                                                     bool terminate)
    : mBuf(buf),
      mLimit(buf == nullptr ? 0 : terminate ? (capacity ? capacity - 1 : 0) : capacity),
      mTerminate(terminate && buf != nullptr && capacity > 0) {}

void SCSUExpandToUnicharString::ResetBuffer() {
  mCount = 0;
  mOverflow = false;
}

void SCSUExpandToUnicharString::AppendUnichar(char16_t c) {
  if (mCount < mLimit) {
    mBuf[mCount++] = c;
  } else {
    mOverflow = true;
  }
}

int SCSUExpandToUnicharString::FinalizeBuffer() {
  if (mTerminate) mBuf[mCount] = 0;
  return mOverflow ? 2 : 0;
}

void SCSUExpandToStream::ResetBuffer() {
  mHead = 0;
  mCount = 0;
  mOverflow = false;
}

void SCSUExpandToStream::AppendUnichar(char16_t c) {
  if (mCount == 2) {
    mOverflow = true;
    return;
  }
  mRing[(mHead + mCount) % 2] = c;
  ++mCount;
}

int SCSUExpandToStream::FinalizeBuffer() { return mOverflow ? 2 : 0; }

bool SCSUExpandToStream::GetUnichar(char16_t& c) {
  if (mCount == 0) return false;
  c = mRing[mHead];
  mHead = (mHead + 1) % 2;
  --mCount;
  return true;
}

}  // namespace Velmar
