// Styled text: the operations that change styles rather than characters,
// and the whole-text transforms (line breaks, literal form, URL encoding).
// The transforms edit through Replace, Insert and InternalDelete so that
// the runs follow every edit.
#include <string>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Text/StyleTranslator.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextInternal.h"

namespace Velmar {

using TextInternal::Chars;
using TextInternal::IsLineBreakChar;

namespace {

constexpr char16_t kStylingCR = 0x000D;
constexpr char16_t kStylingLF = 0x000A;
constexpr char16_t kBackslash = u'\\';
constexpr char16_t kStylingPilcrow = 0x00B6;
constexpr char16_t kQuote = u'"';

ApplyOption ApplyOptionFor(Text::SetStyleOption option) {
  return option == Text::kSetStyleReplace ? kApplyReplace : kApplyMerge;
}

bool IsStylingFindOperator(char16_t a) {
  switch (a) {
    case u'.': case u'<': case u'=': case u'>': case 0x2264: case 0x2265: case u'!':
    case u'#': case u'*': case u'?': case u'@': case u'\\': case u'~': case 0x2026:
      return true;
    default:
      return false;
  }
}

bool IsWhiteSpace(char16_t b) {
  if (b >= 9 && b <= 13) return true;
  const unsigned cat = Unicode::GetCategory(b);
  return cat == Unicode::kCat_SpaceSeparator || cat == Unicode::kCat_LineSeparator ||
         cat == Unicode::kCat_ParagraphSeparator;
}

}  // namespace

// ---------------------------------------------------------------------------
// Styling

void Text::SetStyle(const CharacterStyle& style, SetStyleOption option, unsigned pos,
                    unsigned count) {
  const uint32_t length = GetLength();
  count = pos <= length ? std::min(count, length - pos) : 0;
  mText.LoadFromStream();
  SetStyle_Begin(style, pos, count);
  if (pos <= length && (count != 0 || pos == mSelectionStart)) {
    const CharacterStyle* base =
        option == kSetStyleMergeExplicit ? nullptr : &GetDefaultCharacterStyle();
    mCharacterStyles.Apply(style, pos, count, base, ApplyOptionFor(option), IsLineBreakBefore(pos));
    mCharacterStyles.TruncateRuns(length, true);
  }
  SetStyle_End(style, pos, count);
}

void Text::SetStyle(const SpellingStyle& style, SetStyleOption option, unsigned pos,
                    unsigned count) {
  const uint32_t length = GetLength();
  count = pos <= length ? std::min(count, length - pos) : 0;
  mText.LoadFromStream();
  SetStyle_Begin(style, pos, count);
  if (pos <= length && (count != 0 || pos == mSelectionStart)) {
    const SpellingStyle* base =
        option == kSetStyleMergeExplicit ? nullptr : &GetDefaultSpellingStyle();
    mSpellingStyles.Apply(style, pos, count, base, ApplyOptionFor(option), IsLineBreakBefore(pos));
    mSpellingStyles.TruncateRuns(length, true);
  }
  SetStyle_End(style, pos, count);
}

void Text::SetStyle(const ParagraphStyle& style, SetStyleOption option, unsigned pos,
                    unsigned count) {
  const uint32_t length = GetLength();
  if (pos > length) pos = length;
  count = std::min(count, length - pos);
  mText.LoadFromStream();
  const uint32_t ps = FindPrevLinebreak(pos) + 1;
  uint32_t e = pos + count;
  if (!(count != 0 && e - 1 < length && IsLineBreakChar(Chars(mText)[e - 1]))) {
    const uint32_t lb = FindLinebreak(e);
    e = lb == TextInternal::kNotFound ? length : lb + 1;
  }
  const uint32_t n = e - ps;
  SetStyle_Begin(style, ps, n);
  const ParagraphStyle* base =
      option == kSetStyleMergeExplicit ? nullptr : &GetDefaultParagraphStyle();
  mParagraphStyles.Apply(style, ps, n, base, ApplyOptionFor(option), false);
  mParagraphStyles.TruncateRuns(length, true);
  SetStyle_End(style, ps, n);
}

void Text::AddStyle(const CharacterStyle& style) {
  mText.LoadFromStream();
  const uint32_t length = GetLength();
  SetStyle_Begin(style, length, 0);
  mCharacterStyles.AddRun(style, length, GetDefaultCharacterStyle(), true);
  SetStyle_End(style, length, 0);
}

void Text::RemoveStyle(const CharacterStyle& style) {
  mText.LoadFromStream();
  const uint32_t length = GetLength();
  SetStyle_Begin(style, length, 0);
  for (uint32_t k = 0; k < mCharacterStyles.GetStyleCount(); ++k)
    mCharacterStyles.GetStyleAt(k).StripAbstract(style);
  SetStyle_End(style, length, 0);
}

void Text::SetDefaultStyle(const CharacterStyle& style) { mCharacterStyles.SetDefault(style); }
void Text::SetDefaultStyle(const ParagraphStyle& style) { mParagraphStyles.SetDefault(style); }

void Text::ApplyDefaultCharacterStyle() {
  for (uint32_t k = 0; k < mCharacterStyles.GetStyleCount(); ++k)
    mCharacterStyles.GetStyleAt(k).MergeDefault(mCharacterStyles.GetDefault());
}

void Text::ApplyDefaultParagraphStyle() {
  for (uint32_t k = 0; k < mParagraphStyles.GetStyleCount(); ++k)
    mParagraphStyles.GetStyleAt(k).MergeDefault(mParagraphStyles.GetDefault());
}

void Text::ApplyDefaultStyles() {
  const uint32_t length = GetLength();
  mCharacterStyles.RemoveEmptyRun(mSelectionStart);
  mCharacterStyles.TruncateRuns(length, true);
  mParagraphStyles.TruncateRuns(length, false);
  mCharacterStyles.DefactorRuns();
  mParagraphStyles.DefactorRuns();
}

int Text::StripDefaultStyles() {
  const uint32_t length = GetLength();
  mCharacterStyles.RemoveEmptyRun(mSelectionStart);
  mCharacterStyles.TruncateRuns(length, true);
  mParagraphStyles.TruncateRuns(length, false);
  mCharacterStyles.StripDefault();
  const uint32_t c = CountNonDefaultCharacterStyleRuns();
  mParagraphStyles.StripDefault();
  const uint32_t p = CountNonDefaultParagraphStyleRuns();
  return (c != 0 ? 1 : 0) + (p != 0 ? 2 : 0);
}

void Text::ResetAllStyleBuffers() {
  mCharacterStyles.Clear();
  mParagraphStyles.Clear();
  mSpellingStyles.Clear();
}

void Text::CleanseForLayoutPaste() { mParagraphStyles.CleanseForLayoutPaste(); }

void Text::TranslateCharacterStyles(StyleTranslator& translator) {
  for (uint32_t k = 0; k < mCharacterStyles.GetStyleCount(); ++k)
    translator.Translate(mCharacterStyles.GetStyleAt(k));
}

void Text::TranslateParagraphStyles(StyleTranslator& translator) {
  for (uint32_t k = 0; k < mParagraphStyles.GetStyleCount(); ++k)
    translator.Translate(mParagraphStyles.GetStyleAt(k));
}

// ---------------------------------------------------------------------------
// Transforms

int Text::ReplaceAllNewLines(char16_t replacement) {
  if (replacement == 0xFFFF || GetLength() == 0) return 0;
  int replaced = 0;
  uint32_t c = 0;
  while (c < GetLength()) {
    const char16_t* chars = Chars(mText);
    const char16_t b = chars[c];
    if (b >= 0xD800 && b <= 0xDBFF && c + 1 < GetLength() && chars[c + 1] >= 0xDC00 &&
        chars[c + 1] <= 0xDFFF) {
      c += 2;
      continue;
    }
    if (!IsLineBreakChar(b)) {
      ++c;
      continue;
    }
    const bool crlf = b == kStylingCR && c + 1 < GetLength() && chars[c + 1] == kStylingLF;
    const uint32_t breakLength = crlf ? 2 : 1;
    const char16_t value = crlf ? 0 : b;
    if (value == replacement) {
      c += breakLength;
      continue;
    }
    ++replaced;
    if (breakLength == 1 && replacement != 0) {
      Replace(&replacement, 1, c, 1);
      c += 1;
    } else if (replacement != 0) {
      InternalDelete(c, breakLength, false);
      Insert(&replacement, c, 1);
      c += 1;
    } else {
      static const char16_t kCRLF[2] = {kStylingCR, kStylingLF};
      InternalDelete(c, breakLength, false);
      Insert(kCRLF, c, 2);
      c += 2;
    }
  }
  return replaced;
}

void Text::MakeLiteral(bool forFind) {
  uint32_t i = 0;
  while (i < GetLength()) {
    const char16_t* chars = Chars(mText);
    const char16_t b = chars[i];
    const char16_t a = Unicode::ConvertToASCII(b);
    if (b == kStylingCR && !forFind) {
      Replace(&kStylingPilcrow, 1, i, 1);
      ++i;
      continue;
    }
    if (b == 0xE004) {
      Replace(&kStylingCR, 1, i, 1);
      ++i;
      continue;
    }
    bool escape = false;
    if (a == kQuote || a == kStylingPilcrow) {
      escape = true;
    } else if (a == kBackslash && !forFind) {
      if (i + 1 == GetLength()) {
        escape = true;
      } else {
        const char16_t next = chars[i + 1];
        const char16_t na = Unicode::ConvertToASCII(next);
        escape = na == kQuote || na == kBackslash || na == kStylingPilcrow || next == kStylingCR;
      }
    } else if (forFind) {
      escape = b == u' ' || b == 0x3000 || IsStylingFindOperator(a) || IsWhiteSpace(b);
    }
    if (escape) {
      Insert(&kBackslash, i, 1);
      i += 2;
    } else {
      ++i;
    }
  }
}

void Text::URLEncode() {
  const unistring s(Chars(mText), GetLength());
  std::string utf8;
  if (!s.ConvertToUTF8URL(utf8)) {
    Reset();
    return;
  }
  std::u16string escaped(utf8.begin(), utf8.end());  // percent-escaped: ASCII only
  Set(escaped.data(), static_cast<uint32_t>(escaped.size()));
}

}  // namespace Velmar
