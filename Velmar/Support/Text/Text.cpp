// Styled text: construction, queries, editing with run adjustment, stored
// run blocks and the selection.  The styling operations and transforms are
// in TextStyling.cpp, the markup output in TextMarkup.cpp.
//
// Every editing operation first changes the characters, then adjusts the
// three run lists in a fixed order (character, spelling, paragraph).  The
// order matters: the adjustments ask the text about line breaks, which are
// those of the characters after the change.
#include "Velmar/Support/Text/Text.h"

#include <algorithm>
#include <string>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/IUnicodeStreamShim.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/TextInternal.h"

namespace Velmar {

namespace TextInternal {

bool IsLineBreakChar(char16_t c) {
  const unsigned cat = Unicode::GetCategory(c);
  return cat == Unicode::kCat_LineSeparator || cat == Unicode::kCat_ParagraphSeparator;
}

const char16_t* Chars(const TextBuffer& b) {
  if (b.GetLength() == 0) return u"";
  const char16_t* p = b.GetPointer(0, b.GetLength());
  return p != nullptr ? p : u"";
}

Error Insert(TextBuffer& b, const char16_t* chars, uint32_t pos, uint32_t count) {
  if (count == 0) return 0;
  if (chars == nullptr) return 0;
  return b.Insert(chars, pos, count);
}

Error Delete(TextBuffer& b, uint32_t pos, uint32_t count) { return b.Delete(pos, count); }

Error Set(TextBuffer& b, const char16_t* chars, uint32_t count) {
  return b.Set(chars ? chars : u"", chars ? count : 0);
}

Error SetRange(TextBuffer& b, const TextBuffer& src, uint32_t start, uint32_t count) {
  if (&b == &src) {
    const std::u16string copy = src.Chars();
    if (start > copy.size()) return 14;
    return b.Set(copy.data() + start, std::min<uint32_t>(count, static_cast<uint32_t>(copy.size()) - start));
  }
  return b.Set(src, start, count);
}

}  // namespace TextInternal

namespace {

// Whether some style of the table sets an attribute.
template <class S>
bool AnyStyleSetsSomething(const StyleBuffer<S>& buffer) {
  for (uint32_t k = 0; k < buffer.GetStyleCount(); ++k) {
    const S& s = buffer.GetStyleAt(k);
    if constexpr (std::is_same_v<S, CharacterStyle>) {
      if (s.mMask.mBits != 0) return true;
    } else {
      if (s.mMask != 0) return true;
    }
  }
  return false;
}

template <class S>
uint32_t CountRuns(const StyleBuffer<S>& buffer, uint32_t length, bool nonDefault) {
  if (buffer.IsEmpty()) return nonDefault ? 0 : 1;
  uint32_t n = buffer.RunCount();
  // A last run at the very end covers no character.
  if (n >= 2 && buffer.GetRuns()[n - 1].mStart == length) --n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Text::Text() = default;

Text::Text(unsigned capacity) { mText.Reset(capacity); }

Text::Text(IUnicodeStreamShim* stream) : mText(stream) {}

Text::Text(const unistring& s) {
  TextInternal::Set(mText, s.data(), static_cast<uint32_t>(s.size()));
}

Text::Text(const char16_t* zeroTerminated) {
  uint32_t n = 0;
  if (zeroTerminated != nullptr)
    while (zeroTerminated[n] != 0) ++n;
  TextInternal::Set(mText, zeroTerminated, n);
}

Text::Text(const char16_t* chars, unsigned count) { TextInternal::Set(mText, chars, count); }

Text::Text(const Text& other) { Set(other); }

Text::Text(const Text& other, unsigned start, unsigned count)
    : mCharacterStyles(other.mCharacterStyles, start,
                       static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + count, 0xFFFFFFFFu))),
      mParagraphStyles(other.mParagraphStyles, start,
                       static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + count, 0xFFFFFFFFu))) {
  TextInternal::SetRange(mText, other.mText, start, count);
}

Text::~Text() = default;

// ---------------------------------------------------------------------------
// Queries

bool Text::IsLineBreakBefore(unsigned pos) const {
  const uint32_t length = GetLength();
  if (pos == 0 || pos >= length) return false;
  return TextInternal::IsLineBreakChar(TextInternal::Chars(mText)[pos - 1]);
}

uint32_t Text::FindPrevLinebreak(unsigned pos) const { return mText.FindPrevLinebreak(pos); }

uint32_t Text::GetGraphemeCountFromPosition(uint32_t pos) const {
  const uint32_t length = mText.GetLength();
  if (mText.CountGraphemes() == length) return pos + 1;
  uint32_t steps = 0;
  for (uint32_t at = 0; at < pos && at < length; ++steps) {
    const uint32_t next = mText.NextGrapheme(at);
    if (next <= at) break;  // no progress: the end of the text
    at = next;
  }
  return steps + 1;
}

uint32_t Text::FindLinebreak(unsigned pos) const { return mText.FindLinebreak(pos); }

uint32_t Text::CountCharacterStyleRuns() const { return CountRuns(mCharacterStyles, GetLength(), false); }
uint32_t Text::CountNonDefaultCharacterStyleRuns() const {
  return CountRuns(mCharacterStyles, GetLength(), true);
}
uint32_t Text::CountParagraphStyleRuns() const { return CountRuns(mParagraphStyles, GetLength(), false); }
uint32_t Text::CountNonDefaultParagraphStyleRuns() const {
  return CountRuns(mParagraphStyles, GetLength(), true);
}
uint32_t Text::CountCharacterStyles() const { return std::max<uint32_t>(1, mCharacterStyles.GetStyleCount()); }
uint32_t Text::CountParagraphStyles() const { return std::max<uint32_t>(1, mParagraphStyles.GetStyleCount()); }

void Text::GetStyle(CharacterStyle& out, unsigned pos) const {
  if (pos == GetLength()) {
    GetInsertionStyle(out, pos);
    return;
  }
  out = mCharacterStyles.Get(pos);
}

void Text::GetInsertionStyle(CharacterStyle& out, unsigned pos) const {
  out = mCharacterStyles.GetInsertionStyle(pos, IsLineBreakBefore(pos));
}

void Text::GetStyle(ParagraphStyle& out, unsigned pos) const { out = mParagraphStyles.Get(pos); }
void Text::GetInsertionStyle(ParagraphStyle& out, unsigned pos) const { out = mParagraphStyles.Get(pos); }
void Text::GetStyle(SpellingStyle& out, unsigned pos) const { out = mSpellingStyles.Get(pos); }
void Text::GetInsertionStyle(SpellingStyle& out, unsigned pos) const { out = mSpellingStyles.Get(pos); }

bool Text::GetCommonStyle(CharacterStyle& out, unsigned pos, unsigned count) const {
  return mCharacterStyles.GetCommon(out, pos, count, IsLineBreakBefore(pos));
}

bool Text::GetCommonStyle(ParagraphStyle& out, unsigned pos, unsigned count) const {
  if (IsLineBreakBefore(pos)) {
    ++pos;
    if (count != 0) --count;
  }
  return mParagraphStyles.GetCommon(out, pos, count, false);
}

unsigned Text::GetAdjustedParagraphStartPos(unsigned pos, unsigned count, bool keep) const {
  if (keep || pos >= GetLength() - count || !IsLineBreakBefore(pos)) return pos;
  return pos + 1;
}

int Text::HasNonDefaultStyle(bool cleanUp) {
  if (cleanUp) {
    mCharacterStyles.RemoveEmptyRun(mSelectionStart);
    mParagraphStyles.RemoveEmptyRun(GetLength());
  }
  return (AnyStyleSetsSomething(mCharacterStyles) ? 1 : 0) +
         (AnyStyleSetsSomething(mParagraphStyles) ? 2 : 0);
}

// ---------------------------------------------------------------------------
// Replacing the whole text

Error Text::Reset(IUnicodeStreamShim* stream) {
  Reset_Begin();
  mCharacterStyles.Clear();
  mParagraphStyles.Clear();
  mSpellingStyles.Clear();
  RefCountedObjPtr<IUnicodeStreamShim> hold(stream);
  Error err = stream != nullptr ? mText.Reset(hold) : mText.Reset(0);
  Reset_End();
  return err;
}

Error Text::Set(const char16_t* chars, unsigned count) {
  const std::u16string copy(chars ? chars : u"", chars ? count : 0);
  Set_Begin();
  Reset();
  Error err = TextInternal::Set(mText, copy.data(), static_cast<uint32_t>(copy.size()));
  Set_End();
  return err;
}

Error Text::Set(const TextBuffer& buffer) { return Set(buffer, 0, buffer.GetLength()); }

Error Text::Set(const TextBuffer& buffer, unsigned start, unsigned count) {
  Set_Begin();
  mCharacterStyles.Clear();
  mParagraphStyles.Clear();
  mSpellingStyles.Clear();
  Error err = (&buffer == &mText) ? Error(0) : TextInternal::SetRange(mText, buffer, start, count);
  if (&buffer == &mText && (start != 0 || count < GetLength())) {
    const std::u16string copy(TextInternal::Chars(mText) + std::min(start, GetLength()),
                              std::min<uint32_t>(count, GetLength() - std::min(start, GetLength())));
    err = TextInternal::Set(mText, copy.data(), static_cast<uint32_t>(copy.size()));
  }
  Set_End();
  return err;
}

Error Text::Set(const Text& other) {
  if (&other == this) return 0;
  Set_Begin();
  mCharacterStyles.Set(other.mCharacterStyles);
  mParagraphStyles.Set(other.mParagraphStyles);
  mSpellingStyles.Clear();
  SetUpdateVisualSpelling();
  Error err = TextInternal::SetRange(mText, other.mText, 0, other.GetLength());
  if (err.code == 0) {
    mSelectionStart = other.mSelectionStart;
    mSelectionEnd = other.mSelectionEnd;
  }
  Set_End();
  return err;
}

Error Text::Set(const Text& other, unsigned start, unsigned count) {
  if (&other == this) {
    if (start != 0) {
      Error err = InternalDelete(0, start, false);
      if (err.code != 0) return err;
    }
    if (GetLength() > count) return InternalDelete(count, GetLength() - count, false);
    return 0;
  }
  Set_Begin();
  if (start <= other.GetLength()) count = std::min(count, other.GetLength() - start);
  Error err = TextInternal::SetRange(mText, other.mText, start, count);
  if (err.code == 0) {
    mCharacterStyles.Set(other.mCharacterStyles, start, start + count);
    mParagraphStyles.Set(other.mParagraphStyles, start, start + count);
    mSpellingStyles.Clear();
    SetUpdateVisualSpelling();
  }
  Set_End();
  return err;
}

Error Text::AssignWideWithLength(const wchar_t* codePoints, unsigned count) {
  Reset();
  Error result = 0;
  for (unsigned i = 0; codePoints != nullptr && i < count; ++i) {
    const uint32_t v = static_cast<uint32_t>(codePoints[i]);
    char16_t units[2];
    unsigned n = 1;
    if (v <= 0xFFFF) {
      units[0] = static_cast<char16_t>(v);
    } else {
      units[0] = static_cast<char16_t>((v >> 10) + 0xD7C0);
      units[1] = static_cast<char16_t>((v & 0x3FF) | 0xDC00);
      n = 2;
    }
    Error err = Append(units, n);
    if (err.code != 0 && result.code == 0) result = err;
  }
  return result;
}

Error Text::AssignWide(const wchar_t* zeroTerminated) {
  unsigned n = 0;
  if (zeroTerminated != nullptr)
    while (zeroTerminated[n] != 0) ++n;
  return AssignWideWithLength(zeroTerminated, n);
}

// ---------------------------------------------------------------------------
// Appending

Error Text::Append(const char16_t* chars, unsigned count) {
  const uint32_t pos = GetLength();
  Add_Begin(count);
  Error err = TextInternal::Insert(mText, chars, pos, count);
  if (err.code != 0) return err;
  mCharacterStyles.AdjustRuns(pos, static_cast<int32_t>(count), true);
  mParagraphStyles.AdjustRuns(GetAdjustedParagraphStartPos(pos, count, false),
                              static_cast<int32_t>(count), true);
  Add_End(pos, count);
  return 0;
}

Error Text::ConversionAppend(const char16_t* chars, unsigned count) {
  const uint32_t pos = GetLength();
  Add_Begin(count);
  Error err = TextInternal::Insert(mText, chars, pos, count);
  if (err.code != 0) return err;
  mParagraphStyles.AdjustRuns(GetAdjustedParagraphStartPos(pos, count, false),
                              static_cast<int32_t>(count), true);
  Add_End(pos, count);
  return 0;
}

Error Text::Append(const CharacterStyle& style, const char16_t* chars, unsigned count) {
  const uint32_t pos = GetLength();
  Add_Begin(count);
  Error err = TextInternal::Insert(mText, chars, pos, count);
  if (err.code != 0) return err;
  mCharacterStyles.AddRun(style, pos, GetDefaultCharacterStyle(), true);
  mParagraphStyles.AdjustRuns(GetAdjustedParagraphStartPos(pos, 1, false),
                              static_cast<int32_t>(count), true);
  Add_End(pos, count);
  return 0;
}

Error Text::Append(const CharacterStyle& style, char16_t c) {
  const uint32_t pos = GetLength();
  Add_Begin(1);
  Error err = Append(style, &c, 1);
  if (err.code == 0) Add_End(pos, 1);
  return err;
}

Error Text::Append(const CharacterStyle& style, const unistring& s) {
  const uint32_t pos = GetLength();
  const auto n = static_cast<uint32_t>(s.size());
  Add_Begin(n);
  Error err = Append(style, s.data(), n);
  if (err.code == 0) Add_End(pos, n);
  return err;
}

Error Text::Append(const TextBuffer& buffer) {
  const uint32_t pos = GetLength();
  const uint32_t n = buffer.GetLength();
  Add_Begin(n);
  Error err = TextInternal::Insert(mText, TextInternal::Chars(buffer), pos, n);
  Add_End(pos, n);
  return err;
}

Error Text::Append(const TextBuffer& buffer, unsigned start, unsigned count) {
  const uint32_t pos = GetLength();
  const uint32_t n = start <= buffer.GetLength() ? std::min(count, buffer.GetLength() - start) : 0;
  Add_Begin(n);
  Error err = start <= buffer.GetLength() ? TextInternal::Insert(mText, TextInternal::Chars(buffer) + start, pos, n)
                                          : Error(14);
  Add_End(pos, n);
  return err;
}

namespace {

bool HasParagraphStylesToCopy(const Text& other, uint32_t linebreak) {
  if (linebreak == TextInternal::kNotFound) return false;
  const auto& paragraphs = other.GetParagraphStyles();
  for (uint32_t k = 0; k < paragraphs.GetStyleCount(); ++k)
    if (paragraphs.GetStyleAt(k).mMask != 0) return true;
  return false;
}

}  // namespace

Error Text::Append(const Text& other) {
  if (&other == this || other.GetLength() == 0) return 0;
  const uint32_t n = other.GetLength();
  Add_Begin(n);
  const uint32_t pos = GetLength();
  Error err = TextInternal::Insert(mText, TextInternal::Chars(other.mText), pos, n);
  uint32_t firstChanged = pos;
  if (err.code == 0) {
    const CharacterStyle& def = GetDefaultCharacterStyle();
    mCharacterStyles.Apply(def, pos, 0, &def, kApplyReplace, false);
    mCharacterStyles.InsertRuns(other.mCharacterStyles, pos, n, def, true);
    mCharacterStyles.RemoveEmptyRun(pos);
    if (HasParagraphStylesToCopy(other, other.FindLinebreak(0))) {
      mParagraphStyles.InsertRuns(other.mParagraphStyles, pos, n, GetDefaultParagraphStyle(), true);
      const uint32_t ps = FindPrevLinebreak(pos) + 1;
      mParagraphStyles.RemoveRuns(ps, pos - ps, false);
      mParagraphStyles.AdjustRuns(GetAdjustedParagraphStartPos(ps, 1, false),
                                  static_cast<int32_t>(pos - ps), true);
      firstChanged = ps;
    } else {
      mParagraphStyles.AdjustRuns(pos, static_cast<int32_t>(n), true);
    }
  }
  const bool accepted = Add_End(firstChanged, n);
  if (err.code != 0) return err;
  return accepted ? 0 : 1;
}

Error Text::Append(const Text& other, unsigned start, unsigned count) {
  if (&other == this || start > other.GetLength()) return 0;
  const uint32_t n = std::min(count, other.GetLength() - start);
  if (n == 0) return 0;
  Add_Begin(n);
  const uint32_t pos = GetLength();
  Error err = TextInternal::Insert(mText, TextInternal::Chars(other.mText) + start, pos, n);
  uint32_t firstChanged = pos;
  if (err.code == 0) {
    const CharacterStyle& def = GetDefaultCharacterStyle();
    mCharacterStyles.Apply(def, pos, 0, &def, kApplyReplace, false);
    mCharacterStyles.InsertRuns(other.mCharacterStyles, pos, start, start + n, def);
    mCharacterStyles.RemoveEmptyRun(pos);
    if (HasParagraphStylesToCopy(other, other.FindLinebreak(0))) {
      mParagraphStyles.InsertRuns(other.mParagraphStyles, pos, start, start + n,
                                  GetDefaultParagraphStyle());
      const uint32_t ps = FindPrevLinebreak(pos) + 1;
      mParagraphStyles.RemoveRuns(ps, pos - ps, false);
      mParagraphStyles.AdjustRuns(GetAdjustedParagraphStartPos(ps, 1, false),
                                  static_cast<int32_t>(pos - ps), true);
      firstChanged = ps;
    } else {
      mParagraphStyles.AdjustRuns(GetAdjustedParagraphStartPos(pos, 1, false),
                                  static_cast<int32_t>(n), true);
    }
  }
  Add_End(firstChanged, n);
  return err;
}

// ---------------------------------------------------------------------------
// Inserting

void Text::ShiftParagraphRuns(uint32_t pos, uint32_t q, int32_t delta) {
  // Characters inserted inside the text at the start of its last non-empty
  // paragraph shift the runs from pos + 1, which is then the old end of the
  // text.  An empty run kept there for the empty last paragraph would stay
  // put while the characters after the insertion moved past it, giving the
  // paragraph of the insertion two styles; it covers no character, so it
  // goes.
  const uint32_t oldLength = GetLength() - static_cast<uint32_t>(delta);
  if (q == oldLength && pos < oldLength) mParagraphStyles.RemoveEmptyRun(oldLength);
  mParagraphStyles.AdjustRuns(q, delta, true);
}

Error Text::Insert(const char16_t* chars, unsigned pos, unsigned count) {
  Insert_Begin(pos, count);
  Error err = TextInternal::Insert(mText, chars, pos, count);
  if (err.code == 0) {
    const auto delta = static_cast<int32_t>(count);
    const uint32_t q = GetAdjustedParagraphStartPos(pos, count, mCharacterStyles.HasEmptyRun(pos));
    mCharacterStyles.AdjustRuns(q, delta, true);
    const uint32_t q2 = GetAdjustedParagraphStartPos(pos, count, mCharacterStyles.HasEmptyRun(pos));
    mSpellingStyles.AdjustRuns(q2, delta, true);
    ShiftParagraphRuns(pos, GetAdjustedParagraphStartPos(pos, count, false), delta);
  }
  Insert_End(pos, pos, count);
  return err;
}

Error Text::Insert(const CharacterStyle& style, const char16_t* chars, unsigned pos, unsigned count) {
  Insert_Begin(pos, count);
  Error err = TextInternal::Insert(mText, chars, pos, count);
  // Nothing inserted, nothing to style: the two AddRuns below would set the
  // style at pos and put back only one of the runs they merge there.
  if (err.code == 0 && count != 0) {
    const CharacterStyle old = mCharacterStyles.Get(pos);
    const auto delta = static_cast<int32_t>(count);
    mCharacterStyles.AdjustRuns(pos, delta, true);
    mSpellingStyles.AdjustRuns(pos, delta, true);
    // The new style must not merge with an equal run further on: that run
    // would grow back over the characters between, and the old style put
    // back at pos + count would then reach over that run's own characters.
    // An equal run right at pos + count is merged by the second AddRun.
    mCharacterStyles.AddRun(style, pos, GetDefaultCharacterStyle(), false);
    mCharacterStyles.AddRun(old, pos + count, GetDefaultCharacterStyle(), true);
    ShiftParagraphRuns(pos, GetAdjustedParagraphStartPos(pos, 1, false), delta);
  }
  Insert_End(pos, pos, count);
  return err;
}

Error Text::Insert(const TextBuffer& buffer, unsigned pos) {
  const uint32_t n = buffer.GetLength();
  Insert_Begin(pos, n);
  Error err = TextInternal::Insert(mText, TextInternal::Chars(buffer), pos, n);
  if (err.code == 0) {
    const auto delta = static_cast<int32_t>(n);
    mCharacterStyles.AdjustRuns(pos, delta, true);
    mSpellingStyles.AdjustRuns(pos, delta, true);
    ShiftParagraphRuns(pos, GetAdjustedParagraphStartPos(pos, 1, false), delta);
  }
  Insert_End(pos, pos, n);
  return err;
}

Error Text::Insert(const Text& other, unsigned pos) {
  if (&other == this || other.GetLength() == 0) return 0;
  const uint32_t n = other.GetLength();
  Insert_Begin(pos, n);
  Error err = TextInternal::Insert(mText, TextInternal::Chars(other.mText), pos, n);
  uint32_t firstChanged = pos;
  if (err.code == 0) {
    const auto delta = static_cast<int32_t>(n);
    const CharacterStyle s = mCharacterStyles.GetInsertionStyle(pos, false);
    mCharacterStyles.InsertRuns(other.mCharacterStyles, pos, n, s, false);
    mSpellingStyles.AdjustRuns(pos, delta, true);
    if (HasParagraphStylesToCopy(other, other.FindLinebreak(0))) {
      mParagraphStyles.InsertRuns(other.mParagraphStyles, pos, n, GetDefaultParagraphStyle(), false);
      const uint32_t ps = FindPrevLinebreak(pos) + 1;
      mParagraphStyles.RemoveRuns(ps, pos - ps, false);
      mParagraphStyles.AdjustRuns(GetAdjustedParagraphStartPos(ps, 1, false),
                                  static_cast<int32_t>(pos - ps), true);
      const uint32_t e = pos + n;
      const uint32_t pe = FindPrevLinebreak(e) + 1;
      mParagraphStyles.RemoveRuns(pe, e - pe, false);
      mParagraphStyles.AdjustRuns(GetAdjustedParagraphStartPos(pe, 1, false),
                                  static_cast<int32_t>(e - pe), true);
      firstChanged = ps;
    } else {
      ShiftParagraphRuns(pos, GetAdjustedParagraphStartPos(pos, n, false), delta);
    }
  }
  Insert_End(firstChanged, pos, n);
  return err;
}

// ---------------------------------------------------------------------------
// Replacing and deleting

Error Text::Replace(const Text& other, unsigned pos, unsigned count) {
  const uint32_t n = other.GetLength();
  Replace_Begin(pos, count, n);
  CharacterStyle s;
  GetStyle(s, pos);
  InternalDelete(pos, count, false);
  Error err = 0;
  if (n != 0) {
    mCharacterStyles.Apply(s, pos, 0, &GetDefaultCharacterStyle(), kApplyReplace,
                           IsLineBreakBefore(pos));
    err = Insert(other, pos);
  }
  Replace_End(pos, count, n);
  return err;
}

Error Text::Replace(const char16_t* chars, unsigned newCount, unsigned pos, unsigned oldCount) {
  // The characters may lie in the range about to be deleted.
  const std::u16string copy(chars ? chars : u"", chars ? newCount : 0);
  Replace_Begin(pos, oldCount, newCount);
  CharacterStyle s;
  GetStyle(s, pos);
  InternalDelete(pos, oldCount, false);
  Error err = Insert(s, copy.data(), pos, static_cast<uint32_t>(copy.size()));
  Replace_End(pos, oldCount, newCount);
  return err;
}

Error Text::Delete(unsigned pos, unsigned count) { return InternalDelete(pos, count, false); }

Error Text::InternalDelete(unsigned pos, unsigned count, bool keepInsertionRun) {
  const uint32_t length = GetLength();
  if (pos >= length) return 0;
  count = std::min(count, length - pos);
  if (count == 0) return 0;
  const uint32_t e = pos + count;
  if (keepInsertionRun) mCharacterStyles.RemoveEmptyRun(e);
  Delete_Begin(pos, count);

  uint32_t firstChanged = pos;
  if (!mParagraphStyles.IsEmpty()) {
    auto& paras = mParagraphStyles;
    const auto& runs = paras.GetRuns();
    if (e == length) {
      paras.TruncateRuns(pos, false);
    } else if (e < paras.GetNextRunStart(pos) ||
               (pos == runs[paras.FindRun(pos)].mStart && e == runs[paras.FindRun(e)].mStart)) {
      paras.RemoveRuns(pos, count, false);
    } else {
      // The deletion joins two paragraphs: the rest of the joined paragraph
      // takes the style of the paragraph in which the deletion starts.
      const uint32_t x = std::min(paras.GetNextRunStart(e) - 1, FindLinebreak(e));
      const uint32_t extra = x - e + 1;
      paras.RemoveRuns(pos, count + extra, false);
      paras.AdjustRuns(pos, static_cast<int32_t>(extra), true);
    }
    firstChanged = paras.IsEmpty() ? 0 : runs[paras.FindRun(pos)].mStart;
  }

  mCharacterStyles.RemoveRuns(pos, count, keepInsertionRun);
  mSpellingStyles.RemoveRuns(pos, count, keepInsertionRun);
  Error err = TextInternal::Delete(mText, pos, count);
  mSpellingStyles.RemoveEmptyRun(pos);
  const uint32_t newLength = GetLength();
  mCharacterStyles.TruncateRuns(newLength, true);
  mSpellingStyles.TruncateRuns(newLength, true);
  mParagraphStyles.TruncateRuns(newLength, false);

  uint32_t& s = mSelectionStart;
  uint32_t& t = mSelectionEnd;
  if (e <= s) {
    s -= count;
    t -= count;
  } else if (t <= pos) {
  } else if (pos < s) {
    s = pos;
    t = e < t ? t - count : pos;
  } else {
    t = e <= t ? t - count : pos;
  }
  Delete_End(firstChanged, pos, count);
  return err;
}

// ---------------------------------------------------------------------------
// Stored run blocks

namespace {

template <class S>
void MergeDefaultIntoTable(StyleBuffer<S>& buffer) {
  for (uint32_t k = 0; k < buffer.GetStyleCount(); ++k)
    buffer.GetStyleAt(k).MergeDefault(buffer.GetDefault());
}

}  // namespace

bool Text::LoadCharacterStyles(SwapIStream& stream) {
  const bool ok = mCharacterStyles.ReadFromStream(stream);
  if (ok) MergeDefaultIntoTable(mCharacterStyles);
  return ok;
}

bool Text::LoadParagraphStyles(SwapIStream& stream) {
  const bool ok = mParagraphStyles.ReadFromStream(stream);
  if (ok) MergeDefaultIntoTable(mParagraphStyles);
  return ok;
}

bool Text::SaveCharacterStyles(SwapOStream& stream, bool stripDefault) const {
  return mCharacterStyles.WriteToStream(stream, stripDefault);
}

bool Text::SaveParagraphStyles(SwapOStream& stream, bool stripDefault) const {
  return mParagraphStyles.WriteToStream(stream, stripDefault);
}

// ---------------------------------------------------------------------------
// Selection

void Text::SetSelection(unsigned start, unsigned end) {
  SetSelection_Begin();
  if (mSelectionStart == mSelectionEnd && GetLength() != 0)
    mCharacterStyles.RemoveEmptyRun(mSelectionStart);
  const uint32_t length = GetLength();
  const uint32_t e = std::min(end, length);
  const uint32_t s = start > length ? e : start;
  mSelectionStart = s;
  mSelectionEnd = std::max(e, s);
  SetSelection_End();
}

void Text::SetSelectionStartPosition(unsigned pos) {
  SetSelection(std::min(pos, mSelectionEnd), mSelectionEnd);
}

void Text::SetSelectionEndPosition(unsigned pos) {
  SetSelection(mSelectionStart, std::max(pos, mSelectionStart));
}

Error Text::EraseSelection(bool clearStylesWhenEmpty) {
  Error err = InternalDelete(mSelectionStart, mSelectionEnd - mSelectionStart, true);
  if (clearStylesWhenEmpty && GetLength() == 0) mCharacterStyles.Clear();
  mSelectionEnd = mSelectionStart;
  return err;
}

Error Text::InputSelection(const char16_t* chars, unsigned count) {
  const std::u16string copy(chars ? chars : u"", chars ? count : 0);
  if (mSelectionEnd != mSelectionStart) {
    InternalDelete(mSelectionStart, mSelectionEnd - mSelectionStart, true);
    mSelectionEnd = mSelectionStart;
  }
  return Insert(copy.data(), mSelectionStart, static_cast<uint32_t>(copy.size()));
}

Error Text::InputSelection(const Text& other) {
  if (mSelectionEnd != mSelectionStart) {
    InternalDelete(mSelectionStart, mSelectionEnd - mSelectionStart, true);
    mSelectionEnd = mSelectionStart;
  }
  return Insert(other, mSelectionStart);
}

}  // namespace Velmar
