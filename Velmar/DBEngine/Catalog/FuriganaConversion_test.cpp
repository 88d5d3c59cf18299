// The Japanese reading conversion: which words need a reading, and the
// widths the modes give to words without one (this platform's tokenizer
// gives no transcriptions, so words pass through by the mode's column for
// other words).
#include "Velmar/DBEngine/Catalog/FuriganaConversion.h"

#include <gtest/gtest.h>

#include "Velmar/Support/Text/Text.h"
#include "platform/TextTransform/TextTransform.h"

namespace Velmar {
namespace FuriganaConversion_test {
namespace {

unistring Convert(const char16_t* source, uint8_t mode) {
  Text out(u"stale");
  FuriganaConversion(Text(source), out, mode);
  unistring chars;
  out.GetBuffer().GetLiteral(chars);
  return chars;
}

TEST(FuriganaConversion, WordsThatNeedAReading) {
  const struct {
    const char16_t* word;
    bool needs;
  } cases[] = {
      {u"\u6F22\u5B57", true},         // kanji
      {u"\u304B\u306A", true},         // hiragana
      {u"\u6F22\u304B", true},         // kanji with kana
      {u"abc", false},                 // Latin
      {u"\uD55C\uAE00", false},        // Hangul
      {u"\uFF21\uFF22", false},        // full-width Latin
      {u"\uFF08\uFF09", false},        // full-width parentheses
      {u"\u3105", false},              // Bopomofo
      {u"\uFEFF", false},              // byte-order mark
      {u"\U0001EE00", false},          // Arabic mathematical
      {u"\U0002000B", true},           // a CJK extension
      {u"\u3000", false},              // not above U+3000
  };
  for (const auto& c : cases) EXPECT_EQ(FuriganaNeedsReading(c.word), c.needs);
}

TEST(FuriganaConversion, ModesForWordsWithoutReading) {
  EXPECT_EQ(Convert(u"", 1), u"") << "empty in, empty out";
  EXPECT_EQ(Convert(u"abc", 0), u"abc");
  EXPECT_EQ(Convert(u"abc", 1), u"\uFF41\uFF42\uFF43") << "full-width";
  EXPECT_EQ(Convert(u"abc", 9), u"abc") << "modes above 5 are 0";
  EXPECT_EQ(Convert(u"\uFF41\uFF42", 5), u"ab") << "half-width";
  EXPECT_EQ(Convert(u"\uFF08x\uFF09", 0), u"\uFF08x\uFF09") << "the source's parentheses stay";
  EXPECT_EQ(Convert(u"\uD55C\uAE00", 2), u"\uD55C\uAE00") << "Hangul is copied";
}

TEST(FuriganaConversion, TransformsOfThePlatform) {
  std::u16string text = u"kana";
  ASSERT_TRUE(Platform::TransformText(text, Platform::TextTransformKind::kLatinHiragana, false));
  EXPECT_EQ(text, u"\u304B\u306A");
  text = u"kana";
  ASSERT_TRUE(Platform::TransformText(text, Platform::TextTransformKind::kLatinKatakana, false));
  EXPECT_EQ(text, u"\u30AB\u30CA");
  ASSERT_TRUE(
      Platform::TransformText(text, Platform::TextTransformKind::kFullwidthHalfwidth, false));
  EXPECT_EQ(text, u"\uFF76\uFF85");
}

}  // namespace
}  // namespace FuriganaConversion_test
}  // namespace Velmar
