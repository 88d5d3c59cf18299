#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Text/SystemFontManager.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace TextMarkup_test {
namespace {

struct Helvetica : FontMapper {
  unistring GetFamilyName(unsigned short id) const override {
    return id == 3 ? unistring(u"Helvetica") : unistring();
  }
};

std::u16string Chars(const Text& t) { return t.GetBuffer().Chars(); }

CharacterStyle Sized(uint16_t size, uint16_t faces = 0) {
  CharacterStyle s;
  s.mSize = size;
  s.mMask.mBits = CharacterStyle::Mask::kSize;
  if (faces != 0) s.AddFace(faces);
  return s;
}

TEST(TextMarkup, EmptyTextGivesNothing) {
  const Text empty;
  Text out(u"old");
  const Helvetica fonts;
  empty.GetAsSVG(out, fonts);
  EXPECT_EQ(out.GetLength(), 0u);
  out.Set(u"old", 3);
  empty.GetAsCSS(out, fonts, u"x");
  EXPECT_EQ(out.GetLength(), 0u);
  out.Set(u"old", 3);
  empty.GetAsCSSWithParagraphAndCharacterStyles(out, fonts, CharacterStyle(), u"p", u"c");
  EXPECT_EQ(out.GetLength(), 0u);
}

TEST(TextMarkup, CSSSpansPerRunWithEscaping) {
  const Helvetica fonts;
  Text plain(u"abc");
  Text out;
  plain.GetAsCSS(out, fonts, u"");
  EXPECT_EQ(Chars(out), u"<span style=\"\" >abc</span>");

  Text t;
  t.Append(u"a<b", 3);
  t.Append(Sized(20, CharacterStyle::kBold), u"&c", 2);
  t.GetAsCSS(out, fonts, u"class=\"x\"");
  EXPECT_EQ(Chars(out),
            u"<span style=\"\" class=\"x\">a&lt;b</span>"
            u"<span style=\"font-size: 20px;font-weight: bold;\" class=\"x\">&amp;c</span>");
}

TEST(TextMarkup, DeclarationsInOrder) {
  const Helvetica fonts;
  CharacterStyle s = Sized(14);
  s.mFont = 3;
  s.mColor = CharacterStyle::Color(0xFF0000FF);
  s.mMask.mBits |= CharacterStyle::Mask::kFont | CharacterStyle::Mask::kColor;
  s.AddFace(CharacterStyle::kHighlightYellow | CharacterStyle::kBold | CharacterStyle::kItalic |
            CharacterStyle::kDoubleUnderline | CharacterStyle::kStrikethrough |
            CharacterStyle::kSmallCaps | CharacterStyle::kCondense | CharacterStyle::kUppercase);
  ParagraphStyle centred;
  centred.mJustification = ParagraphStyle::kJustifyCenter;
  centred.mMask = ParagraphStyle::kMaskJustification;
  const Text t;
  Text out;
  t.GetCSSStyles(out, fonts, s, centred);
  EXPECT_EQ(Chars(out),
            u"font-family: 'Helvetica';font-size: 14px;color: #FF0000;background-color: #FFFF00;"
            u"font-weight: bold;font-style:italic;text-decoration:underline line-through ;"
            u"font-variant:small-caps;letter-spacing: -2px;text-transform: uppercase;"
            u"text-align: center;");

  Text character;
  t.GetCharacterCSSStyles(character, fonts, Sized(30), s);
  EXPECT_EQ(Chars(character),
            u"font-family:Helvetica;font-size: 14px;color: #FF0000;background-color: #FFFF00;"
            u"font-weight: bold;font-style:italic;text-decoration:underline line-through ;"
            u"border-bottom:1px solid;font-variant:small-caps;letter-spacing: -2px;"
            u"text-transform: uppercase;");

  // Groups defined as "off" write their neutral values.
  CharacterStyle off;
  off.mMask.EnableFace(CharacterStyle::kHighlightYellow | CharacterStyle::kBold |
                       CharacterStyle::kItalic | CharacterStyle::kUnderline |
                       CharacterStyle::kSmallCaps | CharacterStyle::kExtend |
                       CharacterStyle::kTitlecase | CharacterStyle::kSuperscript);
  Text neutral;
  t.GetCSSStyles(neutral, fonts, off, ParagraphStyle());
  EXPECT_EQ(Chars(neutral),
            u"font-size: 12px;background-color: normal;font-weight: normal;font-style:normal;"
            u"text-decoration:none;font-variant:normal;letter-spacing: normal;"
            u"text-transform: none;");
  Text neutralCharacter;
  t.GetCharacterCSSStyles(neutralCharacter, fonts, Sized(30), off);
  EXPECT_EQ(Chars(neutralCharacter).substr(0, 53),
            u"font-size: 30px;background-color: transparent;font-we");
}

TEST(TextMarkup, ScriptSizesAreHalved) {
  const Helvetica fonts;
  const Text t;
  const struct {
    uint16_t size;
    uint16_t face;
    const char16_t* expected;
  } cases[] = {
      {12, CharacterStyle::kSuperscript, u"font-size: 6px;vertical-align: text-top;"},
      {11, CharacterStyle::kSuperscript, u"font-size: 6px;vertical-align: text-top;"},
      {11, CharacterStyle::kSubscript, u"font-size: 6px;vertical-align: text-bottom;"},
  };
  for (const auto& c : cases) {
    Text out;
    t.GetCSSStyles(out, fonts, Sized(c.size, c.face), ParagraphStyle());
    EXPECT_EQ(Chars(out), c.expected) << c.size;
  }
  // The character form keeps the size for small caps, and takes the base's
  // size when the style has none.
  CharacterStyle smallCapsSuper = Sized(12, CharacterStyle::kSuperscript | CharacterStyle::kSmallCaps);
  Text out;
  t.GetCharacterCSSStyles(out, fonts, Sized(30), smallCapsSuper);
  EXPECT_EQ(Chars(out).substr(0, 16), u"font-size: 12px;");
  CharacterStyle scriptOnly;
  scriptOnly.AddFace(CharacterStyle::kSubscript);
  Text fromBase;
  t.GetCharacterCSSStyles(fromBase, fonts, Sized(30), scriptOnly);
  EXPECT_EQ(Chars(fromBase), u"font-size: 15px;vertical-align: text-bottom;");
}

TEST(TextMarkup, ParagraphDeclarations) {
  ParagraphStyle p;
  p.mJustification = ParagraphStyle::kJustifyRight;
  p.mLeftMargin = 36;
  p.mRightMargin = 1.5;
  p.mFirstLineIndent = 1.0 / 3;
  p.mDirection = 2;
  p.mMask = ParagraphStyle::kMaskJustification | ParagraphStyle::kMaskLeftMargin |
            ParagraphStyle::kMaskRightMargin | ParagraphStyle::kMaskFirstLineIndent |
            ParagraphStyle::kMaskDirection;
  const Text t;
  Text out;
  t.GetParagraphCSSStyles(out, Helvetica(), p);
  EXPECT_EQ(Chars(out),
            u"text-align: right;margin-left: 36px;margin-right: 1.5px;text-indent: 0.333333px;"
            u"direction: rtl;");
}

TEST(TextMarkup, SVGStyleListAndData) {
  Text t;
  t.Append(u"abcd", 4);
  t.Append(Sized(20), u"ef<ghij", 7);
  t.Delete(10, 1);  // 10 characters, runs at 0 and 4
  Text out;
  t.GetAsSVG(out, Helvetica());
  EXPECT_EQ(Chars(out),
            u"<stylelist>\r"
            u"<style#0>\"\", begin: 1, end: 4</style> \r"
            u"<style#1>\"font-size: 20px;\", begin: 5, end: 10</style> \r"
            u"</stylelist>\r<data>\r"
            u"<span style=\"0\">abcd</span>\r"
            u"<span style=\"1\">ef&lt;ghi</span>\r"
            u"</data>");
}

TEST(TextMarkup, DivsAndSpansWithClasses) {
  const Helvetica fonts;
  Text plain(u"a&b");
  Text out;
  plain.GetAsCSSWithParagraphAndCharacterStyles(out, fonts, CharacterStyle(), u"", u"c");
  EXPECT_EQ(Chars(out), u"<span class=\"c\" >a&amp;b</span>");
  plain.GetAsCSSWithParagraphAndCharacterStyles(out, fonts, CharacterStyle(), u"", u"");
  EXPECT_EQ(Chars(out), u"a&amp;b");

  Text t(u"ab\ncd");
  ParagraphStyle centred;
  centred.mJustification = ParagraphStyle::kJustifyCenter;
  centred.mMask = ParagraphStyle::kMaskJustification;
  t.SetStyle(centred, Text::kSetStyleMerge, 4, 0);
  t.SetStyle(Sized(20), Text::kSetStyleMerge, 1, 3);
  t.GetAsCSSWithParagraphAndCharacterStyles(out, fonts, Sized(10), u"p", u"");
  EXPECT_EQ(Chars(out),
            u"<div class=\"p\" >a<span style=\"font-size: 20px;\">b<br/></span></div>"
            u"<div class=\"p\" style=\"text-align: center;\"><span style=\"font-size: 20px;\">c</span>"
            u"d</div>");
}

}  // namespace
}  // namespace TextMarkup_test
}  // namespace Velmar
