// The fixed pieces of markup that styled text writes as CSS and SVG (see
// Text::GetAsCSS and its companions).  UTF-16, written without a
// terminating zero.
#pragma once

namespace Velmar {

inline constexpr char16_t kStyleListStart[] = u"<stylelist>";
inline constexpr char16_t kStylePoundStart[] = u"<style#";
inline constexpr char16_t kCommaBegin[] = u", begin: ";
inline constexpr char16_t kCommaEnd[] = u", end: ";
inline constexpr char16_t kStyleEnd[] = u"</style> ";
inline constexpr char16_t kStyleListEnd[] = u"</stylelist>";
inline constexpr char16_t kDataStart[] = u"<data>";
inline constexpr char16_t kNamedSpanStyleStart[] = u"<span style=\"";
inline constexpr char16_t kEndSpan[] = u"</span>";
inline constexpr char16_t kDataEnd[] = u"</data>";
inline constexpr char16_t kClassAttributeStart[] = u"class=\"";
inline constexpr char16_t kDivStart[] = u"<div ";
inline constexpr char16_t kStyleAttributeStart[] = u"style=\"";
inline constexpr char16_t kSpanStart[] = u"<span ";
inline constexpr char16_t kEndDiv[] = u"</div>";
inline constexpr char16_t kFontFamilyBegin[] = u"font-family: '";
inline constexpr char16_t kFontFamilyEnd[] = u"';";
inline constexpr char16_t kFontFamilyBeginUnquoted[] = u"font-family:";
inline constexpr char16_t kFontFamilyEndUnquoted[] = u";";
inline constexpr char16_t kFontSize[] = u"font-size: ";
inline constexpr char16_t kPx[] = u"px;";
inline constexpr char16_t kColor[] = u"color: ";
inline constexpr char16_t kBackgroundColor[] = u"background-color: ";
inline constexpr char16_t kHighlight[] = u"#FFFF00;";
inline constexpr char16_t kNormal[] = u"normal;";
inline constexpr char16_t kTransparent[] = u"transparent;";
inline constexpr char16_t kFontWeight[] = u"font-weight: ";
inline constexpr char16_t kBold[] = u"bold;";
inline constexpr char16_t kFontStyle[] = u"font-style:";
inline constexpr char16_t kItalic[] = u"italic;";
inline constexpr char16_t kTextDecoration[] = u"text-decoration:";
inline constexpr char16_t kNone[] = u"none;";
inline constexpr char16_t kUnderline[] = u"underline ";
inline constexpr char16_t kLineThrough[] = u"line-through ";
inline constexpr char16_t kDoubleUnderlineBorder[] = u"border-bottom:1px solid;";
inline constexpr char16_t kFontVariant[] = u"font-variant:";
inline constexpr char16_t kSmallCaps[] = u"small-caps;";
inline constexpr char16_t kLetterSpacing[] = u"letter-spacing: ";
inline constexpr char16_t kMinus2px[] = u"-2px;";
inline constexpr char16_t k2px[] = u"2px;";
inline constexpr char16_t kTextTransform[] = u"text-transform: ";
inline constexpr char16_t kUpperCase[] = u"uppercase;";
inline constexpr char16_t kLowercase[] = u"lowercase;";
inline constexpr char16_t kCapitalize[] = u"capitalize;";
inline constexpr char16_t kVerticalAlign[] = u"vertical-align: ";
inline constexpr char16_t kTextTop[] = u"text-top;";
inline constexpr char16_t kTextBottom[] = u"text-bottom;";
inline constexpr char16_t kTextAlign[] = u"text-align: ";
inline constexpr char16_t kCenter[] = u"center;";
inline constexpr char16_t kRight[] = u"right;";
inline constexpr char16_t kFull[] = u"full;";
inline constexpr char16_t kLeft[] = u"left;";
inline constexpr char16_t kMarginLeft[] = u"margin-left: ";
inline constexpr char16_t kMarginRight[] = u"margin-right: ";
inline constexpr char16_t kTextIndent[] = u"text-indent: ";
inline constexpr char16_t kDirection[] = u"direction: ";
inline constexpr char16_t kDirectionRTL[] = u"rtl;";
inline constexpr char16_t kDirectionLTR[] = u"ltr;";

}  // namespace Velmar
