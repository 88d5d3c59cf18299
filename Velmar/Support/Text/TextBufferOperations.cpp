// TextBuffer text operations that need no language conventions: literal
// and case- or width-insensitive searches, grapheme, white-space, line and
// value boundaries, case mapping, the calculation-literal form, clean-up of
// entered numbers and dates, and HTML and XML escaping.
//
// Everything reads the buffer through TryGetPointer / TryGetPointerBack
// runs or single units, never through a pointer to the whole text, so a
// long text bound to a stream is read window by window.  A run pointer is
// only valid until the next read of the buffer: every loop below fetches
// its run again after calling anything that reads the buffer.
#include <algorithm>
#include <cstring>

#include "Velmar/Support/Text/TextBuffer.h"

#include "Velmar/Support/Locale/International.h"

namespace Velmar {

namespace {

constexpr char16_t kBufferCR = 0x000D;
constexpr char16_t kBufferLF = 0x000A;
constexpr char16_t kBufferPilcrow = 0x00B6;
constexpr char16_t kCalcReturn = 0xE004;  // a return inside a calculation string

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsWhite(char16_t c) { return Unicode::IsWhitespace(c); }

// Line feed, carriage return, U+2028, U+2029: the line and paragraph
// separator classes.  These are also the value breaks.
bool IsLineBreakUnit(char16_t c) {
  const unsigned cat = Unicode::GetCategory(c);
  return cat == Unicode::kCat_LineSeparator || cat == Unicode::kCat_ParagraphSeparator;
}

bool IsGraphemeBoundary(char16_t before, char16_t at) {
  return (at < 0x01AA && at != kBufferLF) || Unicode::IsComplexGraphemeBreak(before, at);
}

void AppendDecimal(unistring& out, unsigned v) {
  char16_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void AppendASCII(unistring& out, const char* s) {
  while (*s) out.push_back(static_cast<char16_t>(*s++));
}

void AppendNumericReference(unistring& out, unsigned scalar) {
  out.push_back(u'&');
  out.push_back(u'#');
  AppendDecimal(out, scalar);
  out.push_back(u';');
}

}  // namespace

// ----- single units and boundaries ------------------------------------------------

namespace {

// Reads one unit at a time through the buffer's runs; cheap on a fully
// loaded buffer.
char16_t BufferUnitOf(const TextBuffer& t, unsigned pos) {
  unsigned one = 1;
  const char16_t* p = t.TryGetPointer(pos, one);
  return p ? *p : 0;
}

}  // namespace

// ----- exact matching --------------------------------------------------------------

bool TextBuffer::IsMatch(const char16_t* pattern, unsigned pos, unsigned n) const {
  if (n == 0) return true;
  if (pos >= mLength || n > mLength - pos) return false;
  unsigned done = 0;
  while (done < n) {
    unsigned run = n - done;
    const char16_t* p = TryGetPointer(pos + done, run);
    if (p == nullptr || run == 0) return false;
    if (std::memcmp(p, pattern + done, size_t{run} * 2) != 0) return false;
    done += run;
  }
  return true;
}

bool TextBuffer::IsMatch(const TextBuffer& pattern, unsigned pos) const {
  return IsMatch(*this, pos, pattern.mLength, pattern, 0, pattern.mLength);
}

bool TextBuffer::IsMatch(const TextBuffer& a, unsigned aStart, unsigned aCount,
                         const TextBuffer& b, unsigned bStart, unsigned bCount) {
  if (aCount != bCount) return false;
  if (aCount == 0) return true;
  if (aStart >= a.mLength || aCount > a.mLength - aStart) return false;
  if (bStart >= b.mLength || bCount > b.mLength - bStart) return false;
  unsigned done = 0;
  while (done < aCount) {
    unsigned na = aCount - done;
    const char16_t* pa = a.TryGetPointer(aStart + done, na);
    if (pa == nullptr || na == 0) return false;
    // Copy a's run: reading b may move a shared window or gap.
    char16_t chunk[256];
    na = std::min(na, 256u);
    std::memcpy(chunk, pa, size_t{na} * 2);
    unsigned nb = na;
    const char16_t* pb = b.TryGetPointer(bStart + done, nb);
    if (pb == nullptr || nb == 0) return false;
    if (std::memcmp(chunk, pb, size_t{nb} * 2) != 0) return false;
    done += nb;
  }
  return true;
}

// ----- case-folded matching ----------------------------------------------------------

bool TextBuffer::IsMatchFoldingCase(const char16_t* pattern, unsigned pos, unsigned n,
                                    Locale::Type type) const {
  if (n == 0) return true;
  if (pos >= mLength || n > mLength - pos) return false;
  unsigned done = 0;
  while (done < n) {
    unsigned run = n - done;
    const char16_t* p = TryGetPointer(pos + done, run);
    if (p == nullptr || run == 0) return false;
    for (unsigned i = 0; i < run; ++i) {
      if (Unicode::FoldCase(p[i], Unicode::kCaseDirection_Lower, type) !=
          Unicode::FoldCase(pattern[done + i], Unicode::kCaseDirection_Lower, type))
        return false;
    }
    done += run;
  }
  return true;
}

bool TextBuffer::IsMatchFoldingCase(const TextBuffer& pattern, unsigned pos,
                                    Locale::Type type) const {
  return IsMatchFoldingCase(*this, pos, pattern.mLength, pattern, 0, pattern.mLength, type);
}

bool TextBuffer::IsMatchFoldingCase(const TextBuffer& a, unsigned aStart, unsigned aCount,
                                    const TextBuffer& b, unsigned bStart, unsigned bCount,
                                    Locale::Type type) {
  if (aCount != bCount) return false;
  if (aCount == 0) return true;
  if (bStart >= b.mLength || bCount > b.mLength - bStart) return false;
  unsigned done = 0;
  while (done < bCount) {
    unsigned nb = std::min(bCount - done, 256u);
    const char16_t* pb = b.TryGetPointer(bStart + done, nb);
    if (pb == nullptr || nb == 0) return false;
    char16_t chunk[256];
    std::memcpy(chunk, pb, size_t{nb} * 2);
    if (!a.IsMatchFoldingCase(chunk, aStart + done, nb, type)) return false;
    done += nb;
  }
  return true;
}

// ----- width- and case-folded matching -------------------------------------------------

namespace {

// Walks one side of a folding-all comparison: each unit is folded together
// with the unit after it, and a fold that joins the two steps over both.
struct FoldCursor {
  const TextBuffer* buffer = nullptr;  // or units/count
  const char16_t* units = nullptr;
  unsigned count = 0;
  unsigned pos = 0;

  char16_t At(unsigned i) const {
    if (i >= count) return 0;
    return buffer ? BufferUnitOf(*buffer, i) : units[i];
  }
  bool Done() const { return pos >= count; }
  char16_t Next(int lang) {
    char16_t out = 0;
    const bool joined = Unicode::FoldAll(At(pos), At(pos + 1), out, lang);
    pos += joined ? 2 : 1;
    return out;
  }
};

// Compares text from `pos` with the pattern; `matched` gets the text units
// covered.
bool MatchFoldingAll(FoldCursor text, FoldCursor pattern, unsigned& matched, int lang) {
  const unsigned start = text.pos;
  while (!pattern.Done()) {
    if (text.Done()) return false;
    if (text.Next(lang) != pattern.Next(lang)) return false;
  }
  matched = text.pos - start;
  return true;
}

}  // namespace

bool TextBuffer::IsMatchFoldingAll(const char16_t* pattern, unsigned pos, unsigned n,
                                   Locale::Type type) const {
  if (n == 0) return true;
  if (pos >= mLength) return false;
  FoldCursor text{this, nullptr, mLength, pos};
  FoldCursor pat{nullptr, pattern, n, 0};
  unsigned matched = 0;
  return MatchFoldingAll(text, pat, matched, type);
}

bool TextBuffer::IsMatchFoldingAll(const TextBuffer& pattern, unsigned pos, unsigned& matched,
                                   Locale::Type type) const {
  matched = 0;
  if (pattern.mLength == 0) return true;
  if (pos >= mLength) return false;
  FoldCursor text{this, nullptr, mLength, pos};
  FoldCursor pat{&pattern, nullptr, pattern.mLength, 0};
  if (MatchFoldingAll(text, pat, matched, type)) return true;
  matched = 0;
  return false;
}

// ----- forward searches -------------------------------------------------------------------

namespace {

// The forward search loop: candidates are positions whose unit, mapped by
// `first`, equals `want`; `full` confirms a candidate.  Stops when fewer
// than n characters remain.
template <typename First, typename Full>
unsigned SearchForward(const TextBuffer& t, unsigned start, unsigned n, char16_t want,
                       First&& first, Full&& full) {
  const unsigned length = t.GetLength();
  if (n > length) return TextBuffer::kNotFound;
  unsigned pos = start;
  while (pos <= length - n) {
    unsigned run = length - n + 1 - pos;
    const char16_t* p = t.TryGetPointer(pos, run);
    if (p == nullptr || run == 0) return TextBuffer::kNotFound;
    unsigned i = 0;
    while (i < run && first(p[i]) != want) ++i;
    pos += i;
    if (i == run) continue;
    if (full(pos)) return pos;
    ++pos;
  }
  return TextBuffer::kNotFound;
}

template <typename First, typename Full>
unsigned SearchBackward(const TextBuffer& t, unsigned start, unsigned n, char16_t want,
                        First&& first, Full&& full) {
  const unsigned length = t.GetLength();
  if (start == TextBuffer::kNotFound) return start;
  if (n == 0) return start;
  if (n > length) return TextBuffer::kNotFound;
  unsigned end = std::min(start, length - n) + 1;  // candidates lie in [0, end)
  while (end > 0) {
    unsigned run = end;
    const char16_t* p = t.TryGetPointerBack(end, run);
    if (p == nullptr || run == 0) return TextBuffer::kNotFound;
    unsigned i = run;
    while (i > 0 && first(p[i - 1]) != want) --i;
    if (i == 0) {
      end -= run;
      continue;
    }
    const unsigned candidate = end - run + i - 1;
    if (full(candidate)) return candidate;
    end = candidate;
  }
  return TextBuffer::kNotFound;
}

}  // namespace

unsigned TextBuffer::FindLiteral(const char16_t* pattern, unsigned start, unsigned n) const {
  if (n == 0) return start;
  return SearchForward(
      *this, start, n, pattern[0], [](char16_t c) { return c; },
      [&](unsigned pos) { return IsMatch(pattern, pos, n); });
}

unsigned TextBuffer::FindLiteral(const TextBuffer& pattern, unsigned start) const {
  if (pattern.mLength == 0) return start;
  const std::u16string p = pattern.Chars();
  return FindLiteral(p.data(), start, static_cast<unsigned>(p.size()));
}

unsigned TextBuffer::FindLiteralFoldingCase(const char16_t* pattern, unsigned start, unsigned n,
                                            Locale::Type type) const {
  if (n == 0) return start;
  const char16_t want = Unicode::FoldCase(pattern[0], Unicode::kCaseDirection_Title, type);
  return SearchForward(
      *this, start, n, want,
      [type](char16_t c) { return Unicode::FoldCase(c, Unicode::kCaseDirection_Title, type); },
      [&](unsigned pos) { return IsMatchFoldingCase(pattern, pos, n, type); });
}

unsigned TextBuffer::FindFoldingCase(const TextBuffer& pattern, unsigned start,
                                     Locale::Type type) const {
  if (pattern.mLength == 0) return start;
  const std::u16string p = pattern.Chars();
  const unsigned n = static_cast<unsigned>(p.size());
  const char16_t want = Unicode::FoldCase(p[0], Unicode::kCaseDirection_Lower, type);
  return SearchForward(
      *this, start, n, want,
      [type](char16_t c) { return Unicode::FoldCase(c, Unicode::kCaseDirection_Lower, type); },
      [&](unsigned pos) { return IsMatchFoldingCase(p.data(), pos, n, type); });
}

namespace {

// The folding-all search: every position is tried whose folded unit (with
// its follower) equals the pattern's folded first unit.
unsigned SearchFoldingAll(const TextBuffer& t, FoldCursor pattern, unsigned start,
                          unsigned& matched, int lang) {
  const unsigned length = t.GetLength();
  const unsigned n = pattern.count;
  matched = 0;
  if (n > length) return TextBuffer::kNotFound;
  FoldCursor head = pattern;
  const char16_t want = head.Next(lang);
  for (unsigned pos = start; pos <= length - n; ++pos) {
    FoldCursor text{&t, nullptr, length, pos};
    FoldCursor probe = text;
    if (probe.Next(lang) != want) continue;
    if (MatchFoldingAll(text, pattern, matched, lang)) return pos;
  }
  matched = 0;
  return TextBuffer::kNotFound;
}

}  // namespace

unsigned TextBuffer::FindLiteralFoldingAll(const char16_t* pattern, unsigned start, unsigned n,
                                           Locale::Type type) const {
  if (n == 0) return start;
  unsigned matched = 0;
  return SearchFoldingAll(*this, FoldCursor{nullptr, pattern, n, 0}, start, matched, type);
}

unsigned TextBuffer::FindFoldingAll(const TextBuffer& pattern, unsigned start,
                                    Locale::Type type) const {
  if (pattern.mLength == 0) return start;
  const std::u16string p = pattern.Chars();
  unsigned matched = 0;
  return SearchFoldingAll(*this, FoldCursor{nullptr, p.data(), static_cast<unsigned>(p.size()), 0},
                          start, matched, type);
}

// ----- backward searches ------------------------------------------------------------------

unsigned TextBuffer::FindPrevLiteral(const char16_t* pattern, unsigned start, unsigned n) const {
  if (n == 0 || start == kNotFound) return start;
  return SearchBackward(
      *this, start, n, pattern[0], [](char16_t c) { return c; },
      [&](unsigned pos) { return IsMatch(pattern, pos, n); });
}

unsigned TextBuffer::FindPrevLiteral(const TextBuffer& pattern, unsigned start) const {
  if (pattern.mLength == 0 || start == kNotFound) return start;
  const std::u16string p = pattern.Chars();
  return FindPrevLiteral(p.data(), start, static_cast<unsigned>(p.size()));
}

unsigned TextBuffer::FindPrevLiteralFoldingCase(const char16_t* pattern, unsigned start,
                                                unsigned n, Locale::Type type) const {
  if (n == 0 || start == kNotFound) return start;
  const char16_t want = Unicode::FoldCase(pattern[0], Unicode::kCaseDirection_Lower, type);
  return SearchBackward(
      *this, start, n, want,
      [type](char16_t c) { return Unicode::FoldCase(c, Unicode::kCaseDirection_Lower, type); },
      [&](unsigned pos) { return IsMatchFoldingCase(pattern, pos, n, type); });
}

unsigned TextBuffer::FindPrevLiteralFoldingCase(const TextBuffer& pattern, unsigned start,
                                                Locale::Type type) const {
  if (pattern.mLength == 0 || start == kNotFound) return start;
  const std::u16string p = pattern.Chars();
  return FindPrevLiteralFoldingCase(p.data(), start, static_cast<unsigned>(p.size()), type);
}

// ----- graphemes -------------------------------------------------------------------------

bool TextBuffer::IsGraphemeBoundaryAt(unsigned pos) const {
  if (pos == 0 || pos >= mLength) return pos <= mLength;
  if (mSingleUnit) return true;
  return IsGraphemeBoundary(BufferUnitOf(*this, pos - 1), BufferUnitOf(*this, pos));
}

unsigned TextBuffer::NextGrapheme(unsigned pos) const {
  if (pos >= mLength) return kNotFound;
  if (mSingleUnit) return pos + 1;
  char16_t prev = BufferUnitOf(*this, pos);
  unsigned at = pos + 1;
  while (at < mLength) {
    unsigned run = mLength - at;
    const char16_t* p = TryGetPointer(at, run);
    if (p == nullptr || run == 0) return mLength;
    for (unsigned i = 0; i < run; ++i) {
      if (IsGraphemeBoundary(prev, p[i])) return at + i;
      prev = p[i];
    }
    at += run;
  }
  return mLength;
}

unsigned TextBuffer::PreviousGrapheme(unsigned pos) const {
  if (mLength == 0 || pos == 0) return kNotFound;
  unsigned q = std::min(pos - 1, mLength - 1);
  if (mSingleUnit) return q;
  // Walk back from q while q does not start a grapheme.
  char16_t at = BufferUnitOf(*this, q);
  while (q > 0) {
    unsigned run = q;
    const char16_t* p = TryGetPointerBack(q, run);
    if (p == nullptr || run == 0) return q;
    unsigned i = run;
    while (i > 0) {
      const char16_t before = p[i - 1];
      if (IsGraphemeBoundary(before, at)) return q;
      at = before;
      --q;
      --i;
    }
  }
  return 0;
}

unsigned TextBuffer::NextGraphemes(unsigned pos, unsigned k) const {
  if (k == 0) return pos;
  if (mSingleUnit) {
    // pos + k is a position as long as it does not pass the end, as on the
    // slow path (which answers the length after the last grapheme).
    if (pos > mLength || k > mLength - pos) return kNotFound;
    return pos + k;
  }
  for (unsigned i = 0; i < k && pos != kNotFound; ++i) pos = NextGrapheme(pos);
  return pos;
}

unsigned TextBuffer::PreviousGraphemes(unsigned pos, unsigned k) const {
  if (k == 0) return pos;
  if (mSingleUnit) {
    // The first step lands on the last character at the latest, as on the
    // slow path.
    if (pos == 0 || mLength == 0) return 0;
    const unsigned q = std::min(pos - 1, mLength - 1);
    return q >= k - 1 ? q - (k - 1) : 0;
  }
  for (unsigned i = 0; i < k && pos != 0 && pos != kNotFound; ++i) pos = PreviousGrapheme(pos);
  return pos == kNotFound ? 0 : pos;
}

unsigned TextBuffer::CountGraphemes() const {
  if (mSingleUnit || mLength == 0) return mLength;
  unsigned count = 1;
  char16_t prev = BufferUnitOf(*this, 0);
  unsigned at = 1;
  while (at < mLength) {
    unsigned run = mLength - at;
    const char16_t* p = TryGetPointer(at, run);
    if (p == nullptr || run == 0) break;
    for (unsigned i = 0; i < run; ++i) {
      if (IsGraphemeBoundary(prev, p[i])) ++count;
      prev = p[i];
    }
    at += run;
  }
  return count;
}

unsigned TextBuffer::GetGrapheme(unistring& out, unsigned pos) const {
  out.clear();
  if (pos >= mLength) return kNotFound;
  if (mSingleUnit) {
    out.push_back(BufferUnitOf(*this, pos));
    return pos + 1;
  }
  const unsigned start = PreviousGrapheme(pos + 1);
  const unsigned end = NextGrapheme(start);
  Get(out, start, end - start);
  return end;
}

unsigned TextBuffer::FindGrapheme(const char16_t* pattern, unsigned start, unsigned n) const {
  if (n == 0) {
    for (unsigned q = start; q <= mLength; ++q)
      if (IsGraphemeBoundaryAt(q)) return q;
    return kNotFound;
  }
  for (unsigned p = FindLiteral(pattern, start, n); p != kNotFound;
       p = FindLiteral(pattern, p + 1, n)) {
    if (IsGraphemeBoundaryAt(p + n)) return p;
  }
  return kNotFound;
}

// ----- line breaks, white space and values ---------------------------------------------

unsigned TextBuffer::FindLinebreak(unsigned start) const {
  unsigned at = start;
  while (at < mLength) {
    unsigned run = mLength - at;
    const char16_t* p = TryGetPointer(at, run);
    if (p == nullptr || run == 0) return kNotFound;
    for (unsigned i = 0; i < run; ++i)
      if (IsLineBreakUnit(p[i])) return at + i;
    at += run;
  }
  return kNotFound;
}

unsigned TextBuffer::FindPrevLinebreak(unsigned pos) const {
  unsigned end = std::min(pos, mLength);
  while (end > 0) {
    unsigned run = std::min(end, 100u);
    const char16_t* p = TryGetPointerBack(end, run);
    if (p == nullptr || run == 0) return kNotFound;
    for (unsigned i = run; i > 0; --i)
      if (IsLineBreakUnit(p[i - 1])) return end - run + i - 1;
    end -= run;
  }
  return kNotFound;
}

unsigned TextBuffer::SkipWhitespace(unsigned pos) const {
  unsigned at = pos;
  while (at < mLength) {
    unsigned run = mLength - at;
    const char16_t* p = TryGetPointer(at, run);
    if (p == nullptr || run == 0) return mLength;
    for (unsigned i = 0; i < run; ++i)
      if (!IsWhite(p[i])) return at + i;
    at += run;
  }
  return std::max(pos, mLength);
}

unsigned TextBuffer::NextWhitespace(unsigned pos) const {
  unsigned at = pos;
  while (at < mLength) {
    unsigned run = mLength - at;
    const char16_t* p = TryGetPointer(at, run);
    if (p == nullptr || run == 0) return mLength;
    for (unsigned i = 0; i < run; ++i)
      if (IsWhite(p[i])) return at + i;
    at += run;
  }
  return std::max(pos, mLength);
}

unsigned TextBuffer::SkipWhitespaceBackward(unsigned pos) const {
  if (mLength == 0) return 0;
  unsigned q = std::min(pos, mLength - 1);
  while (q > 0 && IsWhite(BufferUnitOf(*this, q))) --q;
  return q;
}

unsigned TextBuffer::NextWhitespaceBackward(unsigned pos) const {
  if (mLength == 0) return 0;
  unsigned q = std::min(pos, mLength - 1);
  while (q > 0 && !IsWhite(BufferUnitOf(*this, q))) --q;
  return q;
}

Error TextBuffer::NextValueBreak(unsigned& pos) const {
  unsigned at = pos == kNotFound ? 0 : pos + 1;
  while (at < mLength) {
    unsigned run = mLength - at;
    const char16_t* p = TryGetPointer(at, run);
    if (p == nullptr || run == 0) break;
    for (unsigned i = 0; i < run; ++i) {
      if (IsLineBreakUnit(p[i])) {
        pos = at + i;
        return 0;
      }
    }
    at += run;
  }
  pos = mLength;
  return 14;
}

Error TextBuffer::PreviousValueBreak(unsigned& pos) const {
  unsigned end = std::min(pos, mLength);
  while (end > 0) {
    unsigned run = end;
    const char16_t* p = TryGetPointerBack(end, run);
    if (p == nullptr || run == 0) break;
    for (unsigned i = run; i > 0; --i) {
      // The breaks are single units; a surrogate pair is never one.
      if (IsLineBreakUnit(p[i - 1])) {
        pos = end - run + i - 1;
        return 0;
      }
    }
    end -= run;
  }
  pos = 0;
  return 14;
}

// ----- case ---------------------------------------------------------------------------------

Error TextBuffer::FoldCase(Unicode::CaseDirection direction, Locale::Type type, unsigned start,
                           unsigned count) {
  if (start >= mLength) return 0;
  count = std::min(count, mLength - start);
  unistring text;
  Error e = Get(text, start, count);
  if (e.code != 0) return e;
  unistring mapped = text;
  bool afterWhite = true;
  for (char16_t& c : mapped) {
    const char16_t original = c;
    Unicode::CaseDirection dir = direction;
    if (direction == Unicode::kCaseDirection_Title && !afterWhite)
      dir = Unicode::kCaseDirection_Lower;
    c = Unicode::FoldCase(c, dir, type);
    afterWhite = IsWhite(original);
  }
  if (mapped == text) return 0;
  const bool single = mSingleUnit &&
                      std::all_of(mapped.begin(), mapped.end(),
                                  [](char16_t c) { return c < 0x01AA && c != kBufferLF; });
  e = Replace(mapped.data(), start, count);
  if (e.code == 0) mSingleUnit = single;
  return e;
}

// ----- number, date and time clean-up ------------------------------------------------------

bool TextBuffer::NumberDateTimeCleaner(bool keepWhitespace, unsigned start, unsigned count) {
  if (start >= mLength) return false;
  count = std::min(count, mLength - start);
  unistring text;
  if (Get(text, start, count).code != 0) return false;
  unistring out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<char16_t>(c - 0xFEE0);
    else if (c == 0x30FC || c == 0x2014) c = u'-';
    else if (c == 0x3001 || c == 0xFF64) c = u',';
    else if (c == 0x3002 || c == 0xFF61) c = u'.';
    out.push_back(c);
  }
  if (!keepWhitespace) {
    size_t first = 0;
    while (first < out.size() && IsWhite(out[first])) ++first;
    size_t last = out.size();
    while (last > first && IsWhite(out[last - 1])) --last;
    unistring trimmed = out.substr(first, last - first);
    for (char16_t& c : trimmed) {
      const unsigned cat = Unicode::GetCategory(c);
      if (cat == Unicode::kCat_LineSeparator || cat == Unicode::kCat_ParagraphSeparator) c = u' ';
    }
    out.swap(trimmed);
  }
  if (out == text) return false;
  if (Delete(start, count).code != 0) return false;
  return Insert(out.data(), start, static_cast<unsigned>(out.size())).code == 0 || out.empty();
}

// ----- calculation literals -----------------------------------------------------------------

namespace {

bool IsBufferFindOperator(char16_t c) {
  switch (c) {
    case u'!': case u'?': case 0x2026: case u'*': case u'@': case u'#': case u'~':
    case u'\\': case u'.': case u'<': case u'=': case u'>': case 0x2264: case 0x2265:
    case u' ': case 0x3000:
      return true;
    default:
      return false;
  }
}

// Builds the literal form of `text`.  `getForm` is GetLiteral's variant
// (backslashes by ASCII equivalent, returns always become pilcrows).
unistring LiteralForm(const unistring& text, bool getForm, bool forFind) {
  unistring out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    const char16_t a = Unicode::ConvertToASCII(c);
    if (c == kCalcReturn) {
      out.push_back(kBufferCR);
      continue;
    }
    if (c == kBufferCR && (getForm || !forFind)) {
      out.push_back(kBufferPilcrow);
      continue;
    }
    if (a == u'"' || a == kBufferPilcrow) {
      out.push_back(u'\\');
      out.push_back(c);
      continue;
    }
    const bool backslash = getForm ? a == u'\\' : c == u'\\';
    if (backslash && !forFind) {
      bool doubled = i + 1 == n;
      if (!doubled) {
        const char16_t next = text[i + 1];
        const char16_t na = Unicode::ConvertToASCII(next);
        doubled = na == u'"' || na == u'\\' || na == kBufferPilcrow || next == kBufferCR;
      }
      if (doubled) out.push_back(u'\\');
      out.push_back(c);
      continue;
    }
    if (forFind && (IsBufferFindOperator(a) || IsBufferFindOperator(c) || IsWhite(c))) {
      out.push_back(u'\\');
      out.push_back(c);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

void TextBuffer::GetLiteral(unistring& out) const {
  unistring text;
  Get(text, 0, mLength);
  out = LiteralForm(text, true, false);
}

Error TextBuffer::MakeLiteral(bool forFind) {
  if (mLength == 0) return 0;
  unistring text;
  Error e = Get(text, 0, mLength);
  if (e.code != 0) return e;
  const unistring out = LiteralForm(text, false, forFind);
  if (out == text) return 0;
  return Set(out.data(), static_cast<unsigned>(out.size()));
}

// ----- HTML and XML escaping ------------------------------------------------------------------

namespace {

struct NamedEntity {
  char16_t unit;
  const char* name;
};

// The named character entity references of HTML 4.01, by code point.
const NamedEntity kHTMLEntities[] = {
    {0x00A0, "nbsp"},   {0x00A1, "iexcl"},  {0x00A2, "cent"},   {0x00A3, "pound"},
    {0x00A4, "curren"}, {0x00A5, "yen"},    {0x00A6, "brvbar"}, {0x00A7, "sect"},
    {0x00A8, "uml"},    {0x00A9, "copy"},   {0x00AA, "ordf"},   {0x00AB, "laquo"},
    {0x00AC, "not"},    {0x00AD, "shy"},    {0x00AE, "reg"},    {0x00AF, "macr"},
    {0x00B0, "deg"},    {0x00B1, "plusmn"}, {0x00B2, "sup2"},   {0x00B3, "sup3"},
    {0x00B4, "acute"},  {0x00B5, "micro"},  {0x00B6, "para"},   {0x00B7, "middot"},
    {0x00B8, "cedil"},  {0x00B9, "sup1"},   {0x00BA, "ordm"},   {0x00BB, "raquo"},
    {0x00BC, "frac14"}, {0x00BD, "frac12"}, {0x00BE, "frac34"}, {0x00BF, "iquest"},
    {0x00C0, "Agrave"}, {0x00C1, "Aacute"}, {0x00C2, "Acirc"},  {0x00C3, "Atilde"},
    {0x00C4, "Auml"},   {0x00C5, "Aring"},  {0x00C6, "AElig"},  {0x00C7, "Ccedil"},
    {0x00C8, "Egrave"}, {0x00C9, "Eacute"}, {0x00CA, "Ecirc"},  {0x00CB, "Euml"},
    {0x00CC, "Igrave"}, {0x00CD, "Iacute"}, {0x00CE, "Icirc"},  {0x00CF, "Iuml"},
    {0x00D0, "ETH"},    {0x00D1, "Ntilde"}, {0x00D2, "Ograve"}, {0x00D3, "Oacute"},
    {0x00D4, "Ocirc"},  {0x00D5, "Otilde"}, {0x00D6, "Ouml"},   {0x00D7, "times"},
    {0x00D8, "Oslash"}, {0x00D9, "Ugrave"}, {0x00DA, "Uacute"}, {0x00DB, "Ucirc"},
    {0x00DC, "Uuml"},   {0x00DD, "Yacute"}, {0x00DE, "THORN"},  {0x00DF, "szlig"},
    {0x00E0, "agrave"}, {0x00E1, "aacute"}, {0x00E2, "acirc"},  {0x00E3, "atilde"},
    {0x00E4, "auml"},   {0x00E5, "aring"},  {0x00E6, "aelig"},  {0x00E7, "ccedil"},
    {0x00E8, "egrave"}, {0x00E9, "eacute"}, {0x00EA, "ecirc"},  {0x00EB, "euml"},
    {0x00EC, "igrave"}, {0x00ED, "iacute"}, {0x00EE, "icirc"},  {0x00EF, "iuml"},
    {0x00F0, "eth"},    {0x00F1, "ntilde"}, {0x00F2, "ograve"}, {0x00F3, "oacute"},
    {0x00F4, "ocirc"},  {0x00F5, "otilde"}, {0x00F6, "ouml"},   {0x00F7, "divide"},
    {0x00F8, "oslash"}, {0x00F9, "ugrave"}, {0x00FA, "uacute"}, {0x00FB, "ucirc"},
    {0x00FC, "uuml"},   {0x00FD, "yacute"}, {0x00FE, "thorn"},  {0x00FF, "yuml"},
    {0x0152, "OElig"},  {0x0153, "oelig"},  {0x0160, "Scaron"}, {0x0161, "scaron"},
    {0x0178, "Yuml"},   {0x0192, "fnof"},   {0x02C6, "circ"},   {0x02DC, "tilde"},
    {0x0391, "Alpha"},  {0x0392, "Beta"},   {0x0393, "Gamma"},  {0x0394, "Delta"},
    {0x0395, "Epsilon"}, {0x0396, "Zeta"},  {0x0397, "Eta"},    {0x0398, "Theta"},
    {0x0399, "Iota"},   {0x039A, "Kappa"},  {0x039B, "Lambda"}, {0x039C, "Mu"},
    {0x039D, "Nu"},     {0x039E, "Xi"},     {0x039F, "Omicron"}, {0x03A0, "Pi"},
    {0x03A1, "Rho"},    {0x03A3, "Sigma"},  {0x03A4, "Tau"},    {0x03A5, "Upsilon"},
    {0x03A6, "Phi"},    {0x03A7, "Chi"},    {0x03A8, "Psi"},    {0x03A9, "Omega"},
    {0x03B1, "alpha"},  {0x03B2, "beta"},   {0x03B3, "gamma"},  {0x03B4, "delta"},
    {0x03B5, "epsilon"}, {0x03B6, "zeta"},  {0x03B7, "eta"},    {0x03B8, "theta"},
    {0x03B9, "iota"},   {0x03BA, "kappa"},  {0x03BB, "lambda"}, {0x03BC, "mu"},
    {0x03BD, "nu"},     {0x03BE, "xi"},     {0x03BF, "omicron"}, {0x03C0, "pi"},
    {0x03C1, "rho"},    {0x03C2, "sigmaf"}, {0x03C3, "sigma"},  {0x03C4, "tau"},
    {0x03C5, "upsilon"}, {0x03C6, "phi"},   {0x03C7, "chi"},    {0x03C8, "psi"},
    {0x03C9, "omega"},  {0x03D1, "thetasym"}, {0x03D2, "upsih"}, {0x03D6, "piv"},
    {0x2002, "ensp"},   {0x2003, "emsp"},   {0x2009, "thinsp"}, {0x200C, "zwnj"},
    {0x200D, "zwj"},    {0x200E, "lrm"},    {0x200F, "rlm"},    {0x2013, "ndash"},
    {0x2014, "mdash"},  {0x2018, "lsquo"},  {0x2019, "rsquo"},  {0x201A, "sbquo"},
    {0x201C, "ldquo"},  {0x201D, "rdquo"},  {0x201E, "bdquo"},  {0x2020, "dagger"},
    {0x2021, "Dagger"}, {0x2022, "bull"},   {0x2026, "hellip"}, {0x2030, "permil"},
    {0x2032, "prime"},  {0x2033, "Prime"},  {0x2039, "lsaquo"}, {0x203A, "rsaquo"},
    {0x203E, "oline"},  {0x2044, "frasl"},  {0x20AC, "euro"},   {0x2111, "image"},
    {0x2118, "weierp"}, {0x211C, "real"},   {0x2122, "trade"},  {0x2135, "alefsym"},
    {0x2190, "larr"},   {0x2191, "uarr"},   {0x2192, "rarr"},   {0x2193, "darr"},
    {0x2194, "harr"},   {0x21B5, "crarr"},  {0x21D0, "lArr"},   {0x21D1, "uArr"},
    {0x21D2, "rArr"},   {0x21D3, "dArr"},   {0x21D4, "hArr"},   {0x2200, "forall"},
    {0x2202, "part"},   {0x2203, "exist"},  {0x2205, "empty"},  {0x2207, "nabla"},
    {0x2208, "isin"},   {0x2209, "notin"},  {0x220B, "ni"},     {0x220F, "prod"},
    {0x2211, "sum"},    {0x2212, "minus"},  {0x2217, "lowast"}, {0x221A, "radic"},
    {0x221D, "prop"},   {0x221E, "infin"},  {0x2220, "ang"},    {0x2227, "and"},
    {0x2228, "or"},     {0x2229, "cap"},    {0x222A, "cup"},    {0x222B, "int"},
    {0x2234, "there4"}, {0x223C, "sim"},    {0x2245, "cong"},   {0x2248, "asymp"},
    {0x2260, "ne"},     {0x2261, "equiv"},  {0x2264, "le"},     {0x2265, "ge"},
    {0x2282, "sub"},    {0x2283, "sup"},    {0x2284, "nsub"},   {0x2286, "sube"},
    {0x2287, "supe"},   {0x2295, "oplus"},  {0x2297, "otimes"}, {0x22A5, "perp"},
    {0x22C5, "sdot"},   {0x2308, "lceil"},  {0x2309, "rceil"},  {0x230A, "lfloor"},
    {0x230B, "rfloor"}, {0x2329, "lang"},   {0x232A, "rang"},   {0x25CA, "loz"},
    {0x2660, "spades"}, {0x2663, "clubs"},  {0x2665, "hearts"}, {0x2666, "diams"},
};

const char* HTMLEntityName(char16_t c) {
  const auto* end = std::end(kHTMLEntities);
  const auto* it = std::lower_bound(std::begin(kHTMLEntities), end, c,
                                    [](const NamedEntity& e, char16_t u) { return e.unit < u; });
  return (it != end && it->unit == c) ? it->name : nullptr;
}

unistring HTMLForm(const unistring& text) {
  unistring out;
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0x20 && c <= 0x7E) {
      switch (c) {
        case u'"': AppendASCII(out, "&quot;"); break;
        case u'&': AppendASCII(out, "&amp;"); break;
        case u'<': AppendASCII(out, "&lt;"); break;
        case u'>': AppendASCII(out, "&gt;"); break;
        default: out.push_back(c);
      }
    } else if (c == kBufferLF || c == kBufferCR) {
      AppendASCII(out, "<br/>");
    } else if (const char* name = HTMLEntityName(c)) {
      out.push_back(u'&');
      AppendASCII(out, name);
      out.push_back(u';');
    } else if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      AppendNumericReference(out, Unicode::ScalarValue(c, text[i + 1]));
      ++i;
    } else {
      AppendNumericReference(out, c);
    }
  }
  return out;
}

unistring XMLForm(const unistring& text) {
  unistring out;
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'&': AppendASCII(out, "&amp;"); continue;
      case u'<': AppendASCII(out, "&lt;"); continue;
      case u'>': AppendASCII(out, "&gt;"); continue;
      case u'"': AppendASCII(out, "&quot;"); continue;
      case u'\'': AppendASCII(out, "&apos;"); continue;
      case u'\t': case kBufferLF: case kBufferCR: out.push_back(c); continue;
      default: break;
    }
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) continue;
    if (IsHigh(c)) {
      if (i + 1 < text.size() && IsLow(text[i + 1])) {
        AppendNumericReference(out, Unicode::ScalarValue(c, text[i + 1]));
        ++i;
      }
      continue;  // an unpaired high surrogate is dropped
    }
    if (IsLow(c)) continue;  // unpaired
    out.push_back(c);
  }
  return out;
}

}  // namespace

Error TextBuffer::ReplaceRange(unsigned start, unsigned count, const unistring& with) {
  if (with.size() == count && IsMatch(with.data(), start, count)) return 0;
  Error e = Delete(start, count);
  if (e.code != 0) return e;
  return Insert(with.data(), start, static_cast<unsigned>(with.size()));
}

Error TextBuffer::HTMLEncode(unsigned start, unsigned count) {
  if (start >= mLength) return 0;
  count = std::min(count, mLength - start);
  unistring text;
  Error e = Get(text, start, count);
  if (e.code != 0) return e;
  ReplaceRange(start, count, HTMLForm(text));
  return 0;
}

Error TextBuffer::XMLEncode(unsigned start, unsigned count) {
  if (start >= mLength) return 0;
  count = std::min(count, mLength - start);
  unistring text;
  Error e = Get(text, start, count);
  if (e.code != 0) return e;
  return ReplaceRange(start, count, XMLForm(text));
}

}  // namespace Velmar

// ===== operations that follow a language's conventions =========================

namespace Velmar {

namespace {

constexpr unsigned kWordPiece = 64;     // longest piece handed to the word rules
constexpr unsigned kWordLookBack = 10;  // context before the position asked about
constexpr unsigned kGraphemeKeyRoom = 32;
constexpr int32_t kKoreanCountryCode = 76;

bool IsSoundMark(char16_t c) { return c == 0xFF9E || c == 0xFF9F || c == 0x309B || c == 0x309C; }

// A piece of the text copied out for the International's word rules.
struct Piece {
  char16_t units[kWordPiece];
  unsigned start = 0;
  unsigned count = 0;

  bool Load(const TextBuffer& t, unsigned from, unsigned maxCount) {
    start = from;
    count = std::min(maxCount, t.GetLength() - from);
    return t.Get(units, from, count).code == 0;
  }
};

// The key of [start, end) of `t`, at most kGraphemeKeyRoom bytes.
unsigned GraphemeKey(const TextBuffer& t, unsigned start, unsigned end,
                     const International& intl, bool matching, int32_t levels,
                     uint8_t (&key)[kGraphemeKeyRoom]) {
  unistring units;
  t.Get(units, start, end - start);
  uint32_t length = kGraphemeKeyRoom;
  intl.MakeKey(key, length, units.data(), static_cast<uint32_t>(units.size()), matching, levels);
  return std::min<uint32_t>(length, kGraphemeKeyRoom);
}

// The end of the grapheme at `pos`, taking in directly following sound marks.
unsigned MatchGraphemeEnd(const TextBuffer& t, unsigned pos) {
  unsigned end = t.NextGrapheme(pos);
  if (end == TextBuffer::kNotFound) return t.GetLength();
  while (end < t.GetLength() && IsSoundMark(BufferUnitOf(t, end))) ++end;
  return end;
}

}  // namespace

// ----- words -------------------------------------------------------------------------

bool TextBuffer::IsWordBreak(unsigned pos, const Locale& locale) const {
  const International* intl = locale.GetInternational();
  if (intl == nullptr || pos >= mLength) return false;
  Piece piece;
  const unsigned from = pos == 0 ? 0 : pos - 1;
  if (!piece.Load(*this, from, 3)) return false;
  return intl->IsWordBreak(piece.units, piece.count, pos - from);
}

bool TextBuffer::IsWordBegin(unsigned pos, const Locale& locale) const {
  const International* intl = locale.GetInternational();
  if (intl == nullptr || pos >= mLength) return false;
  Piece piece;
  const unsigned from = pos > kWordLookBack ? pos - kWordLookBack : 0;
  if (!piece.Load(*this, from, kWordPiece)) return false;
  return intl->IsWordBegin(piece.units, piece.count, pos - from);
}

bool TextBuffer::IsWordEnd(unsigned pos, const Locale& locale) const {
  const International* intl = locale.GetInternational();
  if (intl == nullptr || pos >= mLength) return false;
  Piece piece;
  const unsigned from = pos > kWordLookBack ? pos - kWordLookBack : 0;
  if (!piece.Load(*this, from, kWordPiece)) return false;
  return intl->IsWordEnd(piece.units, piece.count, pos - from);
}

namespace {

// The forward word searches over pieces of at most 64 characters.  The
// word rules look up to two characters ahead and back, so a result on one
// of the last two characters of a piece that is not the text's last is not
// trusted (a point or apostrophe there may still be inside a word); the
// search then goes on from the second-to-last character with a new piece
// that again has ten characters of context before it.
template <typename Find>
bool FindWordForward(const TextBuffer& t, unsigned pos, unsigned& out, Find&& find) {
  const unsigned length = t.GetLength();
  if (pos >= length) return false;
  unsigned from = pos > kWordLookBack ? pos - kWordLookBack : 0;
  unsigned offset = pos - from;
  Piece piece;
  for (;;) {
    if (!piece.Load(t, from, kWordPiece)) return false;
    uint32_t r = 0;
    const bool found = find(piece.units, piece.count, offset, r);
    const bool last = from + piece.count >= length;
    if (found && (last || r + 2 < piece.count)) {
      out = from + r;
      return true;
    }
    if (last) return false;
    const unsigned resume = from + piece.count - 2;
    from = resume - kWordLookBack;
    offset = kWordLookBack;
  }
}

// The backward twin.  The first piece ends two characters after the
// position (so the rules see the characters after it), and a result on
// one of the first two characters of a piece that does not start the text
// is not trusted; the search then goes on from there with a piece that
// starts up to 61 characters lower.
template <typename Find>
bool FindWordBackward(const TextBuffer& t, unsigned pos, unsigned& out, Find&& find) {
  const unsigned length = t.GetLength();
  if (length == 0) return false;
  const unsigned p = std::min(pos, length - 1);
  constexpr unsigned kBack = kWordPiece - 3;  // 61
  unsigned from = p > kBack ? p - kBack : 0;
  unsigned offset = p - from;
  Piece piece;
  for (;;) {
    if (!piece.Load(t, from, kWordPiece)) return false;
    uint32_t r = 0;
    const bool found = find(piece.units, piece.count, offset, r);
    if (found && (r >= 2 || from == 0)) {
      out = from + r;
      return true;
    }
    if (from == 0) return false;
    const unsigned resume = from + 1;
    const unsigned next = resume > kBack ? resume - kBack : 0;
    offset = resume - next;
    from = next;
  }
}

}  // namespace

bool TextBuffer::FindNextWordBegin(unsigned pos, unsigned& out,
                                   const International& international) const {
  return FindWordForward(*this, pos, out,
                         [&](const char16_t* u, unsigned n, unsigned at, uint32_t& r) {
                           return international.FindNextWordBegin(u, n, at, r);
                         });
}

bool TextBuffer::FindNextWordEnd(unsigned pos, unsigned& out,
                                 const International& international) const {
  return FindWordForward(*this, pos, out,
                         [&](const char16_t* u, unsigned n, unsigned at, uint32_t& r) {
                           return international.FindNextWordEnd(u, n, at, r);
                         });
}

bool TextBuffer::FindPrevWordBegin(unsigned pos, unsigned& out,
                                   const International& international) const {
  return FindWordBackward(*this, pos, out,
                          [&](const char16_t* u, unsigned n, unsigned at, uint32_t& r) {
                            return international.FindPrevWordBegin(u, n, at, r);
                          });
}

bool TextBuffer::FindPrevWordEnd(unsigned pos, unsigned& out,
                                 const International& international) const {
  return FindWordBackward(*this, pos, out,
                          [&](const char16_t* u, unsigned n, unsigned at, uint32_t& r) {
                            return international.FindPrevWordEnd(u, n, at, r);
                          });
}

unsigned TextBuffer::GetWordBreakOffset(unsigned pos, unsigned back) const {
  return pos > back ? pos - back : 0;
}

// ----- case by words -------------------------------------------------------------------

Error TextBuffer::ProperCase(const Locale& locale) {
  const International* intl = locale.GetInternational();
  if (intl == nullptr || mLength == 0) return 0;
  const int32_t type = intl->GetCountryCode();
  unsigned pos = 0;
  unsigned begin = 0;
  while (pos < mLength && FindNextWordBegin(pos, begin, *intl)) {
    unsigned end = begin;
    if (!FindNextWordEnd(begin, end, *intl) || end < begin) end = begin;
    end = std::min(end, mLength - 1);
    unistring word;
    Error e = Get(word, begin, end - begin + 1);
    if (e.code != 0) return e;
    unistring mapped = word;
    for (size_t i = 0; i < mapped.size(); ++i) {
      mapped[i] = Unicode::FoldCase(
          mapped[i], i == 0 ? Unicode::kCaseDirection_Upper : Unicode::kCaseDirection_Lower, type);
    }
    if (mapped != word) {
      e = Replace(mapped.data(), begin, static_cast<unsigned>(mapped.size()));
      if (e.code != 0) return e;
    }
    pos = end + 1;
  }
  return 0;
}

// ----- relaxed text ------------------------------------------------------------------

Error TextBuffer::RelaxText(const International& international) {
  if (mLength == 0) return 0;
  unistring text;
  Error e = Get(text, 0, mLength);
  if (e.code != 0) return e;
  unistring out;
  out.reserve(text.size());
  char16_t vowel = 0;
  bool prolongs = false;
  for (char16_t c : text) {
    if (c == 0x30FC || c == 0xFF70 || c == 0xFF9E || c == 0xFF9F) continue;
    char16_t r = international.GetRelaxedCharacter(c);
    if (r == 0x309D && !out.empty()) r = out.back();  // iteration mark repeats
    if (prolongs && r == vowel) continue;               // a spelled-out prolongation
    out.push_back(r);
    prolongs = international.CanProlong(r, vowel, false);
  }
  if (out == text) return 0;
  return Set(out.data(), static_cast<unsigned>(out.size()));
}

// ----- matching by collation keys --------------------------------------------------------

bool TextBuffer::IsMatchWithLocale(const TextBuffer& pattern, unsigned pos, unsigned& matched,
                                   const Locale& locale, bool matching) const {
  matched = 0;
  if (pattern.mLength == 0) return true;
  const International* intl = locale.GetInternational();
  if (intl == nullptr || pos >= mLength) return false;
  const bool korean = intl->GetCountryCode() == kKoreanCountryCode;
  unsigned t = pos;
  unsigned p = 0;
  uint8_t pk[kGraphemeKeyRoom], tk[kGraphemeKeyRoom];
  while (p < pattern.mLength) {
    const unsigned pe = MatchGraphemeEnd(pattern, p);
    const unsigned pl = GraphemeKey(pattern, p, pe, *intl, matching, 0, pk);
    p = pe;
    if (pl == 0) continue;  // ignorable in the pattern
    unsigned tl = 0;
    while (tl == 0) {
      if (t >= mLength) return false;
      const unsigned te = MatchGraphemeEnd(*this, t);
      tl = GraphemeKey(*this, t, te, *intl, matching, 0, tk);
      t = te;
    }
    const bool equal = pl == tl && std::memcmp(pk, tk, pl) == 0;
    const bool prefix = korean && pl < tl && std::memcmp(pk, tk, pl) == 0;
    if (!equal && !prefix) return false;
  }
  matched = t - pos;
  return true;
}

unsigned TextBuffer::FindWithLocale(const TextBuffer& pattern, unsigned start,
                                    const Locale& locale) const {
  if (pattern.mLength == 0) return start;
  for (unsigned q = start; q < mLength; q = NextGrapheme(q)) {
    unsigned matched = 0;
    if (IsMatchWithLocale(pattern, q, matched, locale, true)) return q;
  }
  return kNotFound;
}

int TextBuffer::SortCompare(const TextBuffer& other, const International& international,
                            int keyKind) const {
  unsigned a = 0, b = 0;
  uint8_t ka[kGraphemeKeyRoom], kb[kGraphemeKeyRoom];
  for (;;) {
    if (a >= mLength) return b >= other.mLength ? 0 : -1;
    if (b >= other.mLength) return 1;
    const unsigned ae = NextGrapheme(a), be = other.NextGrapheme(b);
    const unsigned la = GraphemeKey(*this, a, ae, international, false, keyKind, ka);
    const unsigned lb = GraphemeKey(other, b, be, international, false, keyKind, kb);
    if (la != lb) return la < lb ? -1 : 1;
    const int c = std::memcmp(ka, kb, la);
    if (c != 0) return c < 0 ? -1 : 1;
    a = ae;
    b = be;
  }
}

}  // namespace Velmar
