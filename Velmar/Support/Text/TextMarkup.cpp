// Styled text as markup: inline-CSS spans, the style-list/data form and
// the div/span form with class attributes.  Each form walks the character
// runs from position 0 with GetNextRunStart, so empty runs are passed over
// and the end marker ends the walk; run ends are clamped to the text, so a
// damaged run list cannot send the walk past the characters.
#include <sstream>
#include <string>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Text/SystemFontManager.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextInternal.h"
#include "Velmar/Support/Text/TextMarkup.h"

namespace Velmar {

namespace {

using Mask = BaseCharacterStyle::Mask;

void Add(Text& out, const char16_t* s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  out.Append(s, n);
}
void Add(Text& out, const unistring& s) { out.Append(s.data(), static_cast<uint32_t>(s.size())); }
void Add(Text& out, char16_t c) { out.Append(&c, 1); }
void AddDecimal(Text& out, uint64_t v) {
  const std::string s = std::to_string(v);
  Add(out, unistring(s.begin(), s.end()));
}
void AddDouble(Text& out, double v) {
  std::ostringstream os;
  os << v;
  const std::string s = os.str();
  Add(out, unistring(s.begin(), s.end()));
}
// The numbers of the style-list form: an integer as the text of a 16-digit
// fixed-point number.
void AddFixPtInteger(Text& out, uint32_t v) {
  const FixPt like(16);
  const FixPt number(static_cast<int>(v), like);
  unistring text;
  number.GetText(text, u'.');
  Add(out, text);
}

// Appends [start, end) of `text` and HTML-escapes what was appended.
void AddEscaped(Text& out, const Text& text, uint32_t start, uint32_t end) {
  const unistring chars(TextInternal::Chars(text.GetBuffer()) + start, end - start);
  const uint32_t at = out.GetLength();
  Add(out, chars);
  out.GetBuffer().HTMLEncode(at, end - start);
}

uint32_t Clamp(uint32_t next, uint32_t length) {
  return next == TextInternal::kNotFound || next > length ? length : next;
}

// The character runs of `text` as [start, end) pairs.
template <class F>
void ForEachRun(const Text& text, F&& visit) {
  const uint32_t length = text.GetLength();
  const auto& runs = text.GetCharacterStyles();
  uint32_t pos = 0;
  uint32_t index = 0;
  while (pos < length) {
    const uint32_t end = std::max(pos + 1, Clamp(runs.GetNextRunStart(pos), length));
    visit(index++, pos, std::min(end, length));
    pos = end;
  }
}

void AddAlignment(Text& out, const ParagraphStyle& p) {
  if (!(p.mMask & ParagraphStyle::kMaskJustification)) return;
  Add(out, kTextAlign);
  switch (p.mJustification) {
    case ParagraphStyle::kJustifyCenter: Add(out, kCenter); break;
    case ParagraphStyle::kJustifyRight: Add(out, kRight); break;
    case ParagraphStyle::kJustifyFull: Add(out, kFull); break;
    default: Add(out, kLeft); break;
  }
}

// Declarations 1 to 4 of a character style.  `unquoted` selects the form of
// GetCharacterCSSStyles (unquoted family, size from `base`, "transparent"
// for no highlight, a border under double underlines).
void AddCharacterDeclarations(Text& out, const FontMapper& fonts, const CharacterStyle& s,
                              const CharacterStyle* base) {
  const bool character = base != nullptr;
  const Mask m = s.mMask;
  const uint16_t f = s.mFace;
  if (m.Has(Mask::kFont)) {
    Add(out, character ? kFontFamilyBeginUnquoted : kFontFamilyBegin);
    Add(out, fonts.GetFamilyName(s.mFont));
    Add(out, character ? kFontFamilyEndUnquoted : kFontFamilyEnd);
  }
  if (m.Has(Mask::kSize) || m.IsFaceEnabled(0x000C)) {
    uint32_t size = (character && !m.Has(Mask::kSize)) ? base->mSize : s.mSize;
    bool halve = (f & 0x000C) != 0;
    if (character && m.IsFaceEnabled(0x0002) && (f & 0x0002)) halve = false;
    if (halve) size = (size + 1) / 2;
    Add(out, kFontSize);
    AddDecimal(out, size);
    Add(out, kPx);
  }
  if (m.Has(Mask::kColor)) {
    unistring web;
    s.mColor.GetAsWebColor(web);
    Add(out, kColor);
    Add(out, web);
    Add(out, u";");
  }
  if (!(m.mBits & Mask::kAllFaces)) return;
  if (m.IsFaceEnabled(0x1000)) {
    Add(out, kBackgroundColor);
    Add(out, (f & 0x1000) ? kHighlight : (character ? kTransparent : kNormal));
  }
  if (m.IsFaceEnabled(0x0100)) {
    Add(out, kFontWeight);
    Add(out, (f & 0x0100) ? kBold : kNormal);
  }
  if (m.IsFaceEnabled(0x0200)) {
    Add(out, kFontStyle);
    Add(out, (f & 0x0200) ? kItalic : kNormal);
  }
  if (m.IsFaceEnabled(0x04C0) || m.IsFaceEnabled(0x0001)) {
    Add(out, kTextDecoration);
    if (f & 0x04C1) {
      if (f & 0x04C0) Add(out, kUnderline);
      if (f & 0x0001) Add(out, kLineThrough);
      Add(out, u";");
    } else {
      Add(out, kNone);
    }
    if (character && (f & 0x0080)) Add(out, kDoubleUnderlineBorder);
  }
  if (m.IsFaceEnabled(0x0002)) {
    Add(out, kFontVariant);
    Add(out, (f & 0x0002) ? kSmallCaps : kNormal);
  }
  if (m.IsFaceEnabled(0x6000)) {
    Add(out, kLetterSpacing);
    Add(out, (f & 0x2000) ? kMinus2px : (f & 0x4000) ? k2px : kNormal);
  }
  if (m.IsFaceEnabled(0x0030)) {
    Add(out, kTextTransform);
    switch (f & 0x0030) {
      case 0x0020: Add(out, kLowercase); break;
      case 0x0010: Add(out, kUpperCase); break;
      case 0x0030: Add(out, kCapitalize); break;
      default: Add(out, kNone); break;
    }
  }
  if (m.IsFaceEnabled(0x000C)) {
    if (f & 0x0004) {
      Add(out, kVerticalAlign);
      Add(out, kTextTop);
    } else if (f & 0x0008) {
      Add(out, kVerticalAlign);
      Add(out, kTextBottom);
    }
  }
}

}  // namespace

void Text::GetCSSStyles(Text& out, const FontMapper& fonts, const CharacterStyle& style,
                        const ParagraphStyle& paragraph) const {
  AddCharacterDeclarations(out, fonts, style, nullptr);
  AddAlignment(out, paragraph);
}

void Text::GetCharacterCSSStyles(Text& out, const FontMapper& fonts, const CharacterStyle& base,
                                 const CharacterStyle& style) const {
  AddCharacterDeclarations(out, fonts, style, &base);
}

void Text::GetParagraphCSSStyles(Text& out, const FontMapper&, const ParagraphStyle& p) const {
  AddAlignment(out, p);
  if (p.mMask & ParagraphStyle::kMaskLeftMargin) {
    Add(out, kMarginLeft);
    AddDouble(out, p.mLeftMargin.value);
    Add(out, kPx);
  }
  if (p.mMask & ParagraphStyle::kMaskRightMargin) {
    Add(out, kMarginRight);
    AddDouble(out, p.mRightMargin.value);
    Add(out, kPx);
  }
  if (p.mMask & ParagraphStyle::kMaskFirstLineIndent) {
    Add(out, kTextIndent);
    AddDouble(out, p.mFirstLineIndent.value);
    Add(out, kPx);
  }
  if (p.mMask & ParagraphStyle::kMaskDirection) {
    Add(out, kDirection);
    Add(out, p.mDirection == 2 ? kDirectionRTL : kDirectionLTR);
  }
}

void Text::GetAsSVG(Text& out, const FontMapper& fonts) const {
  out.Reset();
  if (GetLength() == 0) return;
  mText.LoadFromStream();
  Add(out, kStyleListStart);
  Add(out, u'\r');
  ForEachRun(*this, [&](uint32_t i, uint32_t start, uint32_t end) {
    CharacterStyle s;
    GetStyle(s, start);
    Add(out, kStylePoundStart);
    AddFixPtInteger(out, i);
    Add(out, u">\"");
    GetCSSStyles(out, fonts, s, mParagraphStyles.Get(start));
    Add(out, u'"');
    Add(out, kCommaBegin);
    AddFixPtInteger(out, start + 1);
    Add(out, kCommaEnd);
    AddFixPtInteger(out, end);
    Add(out, kStyleEnd);
    Add(out, u'\r');
  });
  Add(out, kStyleListEnd);
  Add(out, u'\r');
  Add(out, kDataStart);
  Add(out, u'\r');
  ForEachRun(*this, [&](uint32_t i, uint32_t start, uint32_t end) {
    Add(out, kNamedSpanStyleStart);
    AddFixPtInteger(out, i);
    Add(out, u"\">");
    AddEscaped(out, *this, start, end);
    Add(out, kEndSpan);
    Add(out, u'\r');
  });
  Add(out, kDataEnd);
}

void Text::GetAsCSS(Text& out, const FontMapper& fonts, const unistring& attributes) const {
  out.Reset();
  if (GetLength() == 0) return;
  mText.LoadFromStream();
  ForEachRun(*this, [&](uint32_t, uint32_t start, uint32_t end) {
    CharacterStyle s;
    GetStyle(s, start);
    Add(out, kNamedSpanStyleStart);
    GetCSSStyles(out, fonts, s, mParagraphStyles.Get(start));
    Add(out, u"\" ");
    Add(out, attributes);
    Add(out, u'>');
    AddEscaped(out, *this, start, end);
    Add(out, kEndSpan);
  });
}

void Text::GetAsCSSWithParagraphAndCharacterStyles(Text& out, const FontMapper& fonts,
                                                   const CharacterStyle& base,
                                                   const unistring& paragraphClass,
                                                   const unistring& characterClass) const {
  out.Reset();
  const uint32_t length = GetLength();
  if (length == 0) return;
  mText.LoadFromStream();
  auto classAttribute = [](const unistring& name) {
    unistring a;
    if (!name.empty()) {
      a = kClassAttributeStart;
      a += name;
      a.push_back(u'"');
    }
    return a;
  };
  const unistring paragraphAttribute = classAttribute(paragraphClass);
  const unistring characterAttribute = classAttribute(characterClass);
  // Opens "<div " or "<span " with the class and style attributes; false
  // when there is neither.
  auto open = [&](const char16_t* tag, const unistring& cls, Text& declarations) {
    if (cls.empty() && declarations.GetLength() == 0) return false;
    Add(out, tag);
    if (!cls.empty()) {
      Add(out, cls);
      Add(out, u' ');
    }
    if (declarations.GetLength() != 0) {
      Add(out, kStyleAttributeStart);
      out.Append(declarations.GetBuffer());
      Add(out, u'"');
    }
    Add(out, u'>');
    return true;
  };

  uint32_t pos = 0;
  uint32_t paragraphEnd = 0;
  bool divOpen = false;
  while (pos < length) {
    if (pos == paragraphEnd) {
      paragraphEnd = std::max(pos + 1, Clamp(mParagraphStyles.GetNextRunStart(pos), length));
      Text declarations;
      GetParagraphCSSStyles(declarations, fonts, mParagraphStyles.Get(pos));
      divOpen = open(kDivStart, paragraphAttribute, declarations);
    }
    const uint32_t characterEnd =
        std::max(pos + 1, Clamp(mCharacterStyles.GetNextRunStart(pos), length));
    const uint32_t end = std::min({characterEnd, paragraphEnd, length});
    CharacterStyle s;
    GetStyle(s, pos);
    Text declarations;
    GetCharacterCSSStyles(declarations, fonts, base, s);
    const bool spanOpen = open(kSpanStart, characterAttribute, declarations);
    AddEscaped(out, *this, pos, end);
    if (spanOpen) Add(out, kEndSpan);
    if (end == paragraphEnd && divOpen) {
      Add(out, kEndDiv);
      divOpen = false;
    }
    pos = end;
  }
}

}  // namespace Velmar
