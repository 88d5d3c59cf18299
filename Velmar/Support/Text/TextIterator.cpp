// TextIterator: values between value breaks, words by locale or by white
// space, walked in both directions.  See TextIterator.h for the contract.
#include "Velmar/Support/Text/TextIterator.h"

#include <algorithm>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {

namespace {

constexpr uint32_t kIteratorNone = TextBuffer::kNotFound;

char16_t UnitOf(const TextBuffer& b, uint32_t pos) {
  unsigned one = 1;
  const char16_t* p = b.TryGetPointer(pos, one);
  return p ? *p : 0;
}

bool IsValueBreakUnit(char16_t c) {
  const unsigned cat = Unicode::GetCategory(c);
  return cat == Unicode::kCat_LineSeparator || cat == Unicode::kCat_ParagraphSeparator;
}

// Copies [start, end) of a text into `out`, keeping its styles: the text is
// shared and the rest deleted, so the styled text does the style work.
void CopyStyled(const Text* text, const TextBuffer& buffer, Text& out, uint32_t start,
                uint32_t end) {
  if (text != nullptr) {
    out.Set(*text);
    if (end < out.GetCount()) out.Delete(end, out.GetCount() - end);
    if (start > 0) out.Delete(0, start);
    return;
  }
  out.Reset();
  if (end > start) {
    unistring units;
    buffer.Get(units, start, end - start);
    out.Append(units.data(), static_cast<uint32_t>(units.size()));
  }
}

}  // namespace

TextIterator::TextIterator(const Text& text, const Locale& locale)
    : mInternational(locale.GetInternational()) {
  Walk(&text, text.GetBuffer());
}

TextIterator::TextIterator(const TextBuffer& buffer, const Locale& locale)
    : mInternational(locale.GetInternational()) {
  Walk(nullptr, buffer);
}

TextIterator::TextIterator(const Text& text, const International& international)
    : mInternational(&international) {
  Walk(&text, text.GetBuffer());
}

TextIterator::TextIterator(const TextBuffer& buffer, const International& international)
    : mInternational(&international) {
  Walk(nullptr, buffer);
}

TextIterator::TextIterator(const TextBuffer& buffer, uint32_t start, uint32_t end,
                           const International* international)
    : mInternational(international) {
  Walk(nullptr, buffer);
  SetRange(start, end);
}

TextIterator::~TextIterator() = default;

void TextIterator::Walk(const Text* text, const TextBuffer& buffer) {
  mText = text;
  mBuffer = &buffer;
  GetBegin();
}

void TextIterator::Reset(const Text& text) { Walk(&text, text.GetBuffer()); }

void TextIterator::Reset(const TextBuffer& buffer) { Walk(nullptr, buffer); }

void TextIterator::GetBegin() {
  mValueStart = 0;
  mValueEnd = kIteratorNone;
  mWordStart = mWordEnd = 0;
  mLastValue = mBuffer->GetLength() == 0;
  mWordsDone = false;
}

void TextIterator::GetEnd() {
  const uint32_t length = mBuffer->GetLength();
  mValueStart = mValueEnd = length;
  mWordStart = mWordEnd = length;
  mLastValue = length == 0;
  mWordsDone = false;
  if (length > 0 && !IsValueBreakUnit(UnitOf(*mBuffer, length - 1))) mValueStart = length + 1;
}

bool TextIterator::GetNextValue() {
  if (mLastValue) return false;
  const uint32_t length = mBuffer->GetLength();
  const uint32_t c = mValueEnd + 1;  // the value after the break (0 at the start)
  if (c > length) return false;
  mValueStart = mValueEnd = c;
  if (c < length && !IsValueBreakUnit(UnitOf(*mBuffer, c))) {
    unsigned pos = c;
    mBuffer->NextValueBreak(pos);  // pos is the break, or the length
    mValueEnd = pos;
  }
  mWordStart = mWordEnd = mValueStart;
  mWordsDone = mValueStart >= mValueEnd;
  mLastValue = mValueEnd + 1 >= length;
  return true;
}

bool TextIterator::GetPrevValue() {
  if (mLastValue || mValueStart == 0) return false;
  const uint32_t c = mValueStart;
  mValueEnd = c - 1;
  const uint32_t search = c >= 2 ? c - 2 : 0;
  uint32_t brk = search;
  bool found = IsValueBreakUnit(UnitOf(*mBuffer, search));
  if (!found) found = mBuffer->PreviousValueBreak(brk).code == 0;
  if (found) {
    if (brk < mValueEnd) {
      mValueStart = brk + 1;
    } else {  // the break ends an empty value
      mValueStart = mValueEnd = brk;
    }
    mLastValue = mValueStart == 0;
  } else {
    mValueStart = 0;
    mLastValue = true;
  }
  mWordStart = mWordEnd = mValueEnd;
  mWordsDone = mValueEnd < mValueStart;
  return true;
}

bool TextIterator::HasValue() const {
  return mValueEnd != kIteratorNone && mValueEnd > mValueStart && mValueStart < mBuffer->GetLength();
}

bool TextIterator::GetValue(Text& out) const {
  if (!HasValue()) {
    out.Reset();
    return false;
  }
  CopyStyled(mText, *mBuffer, out, mValueStart, mValueEnd);
  return true;
}

bool TextIterator::GetValue(TextBuffer& out) const {
  if (!HasValue()) {
    out.Set(nullptr, 0);
    return false;
  }
  out.Set(*mBuffer, mValueStart, mValueEnd - mValueStart);
  return true;
}

bool TextIterator::GetNextWord() {
  if (mWordsDone) return false;
  mWordStart = mWordEnd;
  const uint32_t length = mBuffer->GetLength();
  if (!mWhiteSpaceWords) {
    if (mInternational == nullptr || mWordStart >= mValueEnd) return false;
    unsigned begin = 0;
    if (!mBuffer->FindNextWordBegin(mWordStart, begin, *mInternational) || begin >= mValueEnd)
      return false;
    unsigned end = 0;
    if (!mBuffer->FindNextWordEnd(begin, end, *mInternational) || end < begin) end = begin;
    mWordStart = begin;
    mWordEnd = std::min<uint32_t>(end + 1, mValueEnd);
    return true;
  }
  const uint32_t start = mBuffer->SkipWhitespace(mWordStart);
  if (start >= mValueEnd) {
    mWordsDone = true;
    return false;
  }
  mWordStart = start;
  mWordEnd = std::min<uint32_t>(mBuffer->NextWhitespace(start), mValueEnd);
  if (mWordEnd >= length || mWordEnd >= mValueEnd) mWordsDone = true;
  return true;
}

bool TextIterator::GetPrevWord() {
  if (mWordsDone) return false;
  if (mWhiteSpaceWords) {
    if (mWordStart == 0 || mWordStart <= mValueStart) {
      mWordEnd = mWordStart = mValueStart;
      mWordsDone = true;
      return false;
    }
    const uint32_t p = mBuffer->SkipWhitespaceBackward(mWordStart - 1);
    mWordEnd = p + 1;
    // Only white space is left before the word start: no word.
    if (mWordEnd <= mValueStart || Unicode::IsWhitespace(UnitOf(*mBuffer, p))) {
      mWordStart = mWordEnd = mValueStart;
      mWordsDone = true;
      return false;
    }
    uint32_t s = mBuffer->NextWhitespaceBackward(p);
    if (Unicode::IsWhitespace(UnitOf(*mBuffer, s))) ++s;
    if (s <= mValueStart) {
      s = mValueStart;
      mWordsDone = true;
    }
    mWordStart = s;
    return mWordStart < mWordEnd;
  }
  if (mWordStart == 0) {
    mWordEnd = 0;
    return false;
  }
  if (mInternational == nullptr || mWordStart <= mValueStart) return false;
  unsigned end = 0;
  if (!mBuffer->FindPrevWordEnd(mWordStart - 1, end, *mInternational)) return false;
  if (end < mValueStart) return false;
  unsigned begin = mValueStart;
  if (!mBuffer->FindPrevWordBegin(end, begin, *mInternational)) begin = mValueStart;
  mWordStart = begin;
  mWordEnd = end + 1;
  if (mWordStart < mValueStart) {
    mWordStart = mValueStart;
    mWordsDone = true;
  }
  return true;
}

bool TextIterator::GetWord(Text& out) const {
  if (mWordEnd <= mWordStart) return false;
  CopyStyled(mText, *mBuffer, out, mWordStart, mWordEnd);
  return true;
}

bool TextIterator::GetWord(TextBuffer& out) const {
  if (mWordEnd <= mWordStart) return false;
  out.Set(*mBuffer, mWordStart, mWordEnd - mWordStart);
  return true;
}

void TextIterator::GetRange(Text& out, const Range& range) const {
  const uint32_t end = std::min(range.end, mBuffer->GetLength());
  CopyStyled(mText, *mBuffer, out, std::min(range.start, end), end);
}

void TextIterator::GetRange(TextBuffer& out, const Range& range) const {
  const uint32_t end = std::min(range.end, mBuffer->GetLength());
  const uint32_t start = std::min(range.start, end);
  out.Set(*mBuffer, start, end - start);
}

bool TextIterator::FindWord(unsigned index, unsigned& start, unsigned& end) {
  GetBegin();
  unsigned count = 0;
  while (GetNextValue()) {
    while (GetNextWord()) {
      start = mWordStart;
      end = mWordEnd;
      if (count++ == index) return true;
    }
  }
  return false;
}

bool TextIterator::FindWordFromEnd(unsigned index, unsigned& start, unsigned& end) {
  GetEnd();
  unsigned count = 0;
  while (GetPrevValue()) {
    while (GetPrevWord()) {
      start = mWordStart;
      end = mWordEnd;
      if (count++ == index) return true;
    }
  }
  return false;
}

bool TextIterator::HasNonEmptyValues() {
  if (mBuffer->GetLength() == 0) return false;
  GetBegin();
  while (GetNextValue()) {
    if (mValueEnd > mValueStart) return true;
  }
  return false;
}

}  // namespace Velmar
