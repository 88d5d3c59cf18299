#include "Velmar/DBEngine/Catalog/FuriganaConversion.h"

#include <vector>

#include "Velmar/Support/Text/Text.h"
#include "platform/TextTransform/TextTransform.h"

namespace Velmar {

namespace {

struct FuriganaRange {
  uint32_t first, last;
};

// Ranges above U+3000 that need no reading.
constexpr FuriganaRange kFuriganaNoReading[] = {
    {0x3105, 0x312D}, {0x3131, 0x3163}, {0x3200, 0x321C}, {0x3261, 0x327B},
    {0xAC00, 0xD7A3}, {0xFB20, 0xFB4F}, {0xFB50, 0xFDFD}, {0xFE70, 0xFEFC},
    {0xFEFF, 0xFF5E}, {0xFFA0, 0xFFDC}, {0x1EE00, 0x1EEFF},
};

void FuriganaWidth(std::u16string& text, uint8_t mode) {
  if (mode == 1 || mode == 2 || mode == 3)
    Platform::TransformText(text, Platform::TextTransformKind::kFullwidthHalfwidth, true);
  else if (mode == 4 || mode == 5)
    Platform::TransformText(text, Platform::TextTransformKind::kFullwidthHalfwidth, false);
}

}  // namespace

bool FuriganaNeedsReading(const std::u16string& word) {
  for (size_t i = 0; i < word.size(); ++i) {
    uint32_t cp = word[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < word.size() && word[i + 1] >= 0xDC00 &&
        word[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (word[i + 1] - 0xDC00);
      ++i;
    }
    if (cp <= 0x3000) continue;
    bool excluded = false;
    for (const FuriganaRange& r : kFuriganaNoReading) excluded = excluded || (cp >= r.first && cp <= r.last);
    if (!excluded) return true;
  }
  return false;
}

void FuriganaConversion(const Text& source, Text& out, uint8_t mode) {
  out = Text();
  if (mode > 5) mode = 0;
  unistring chars;
  source.GetBuffer().GetLiteral(chars);
  if (chars.empty()) return;
  // The tokenizer sees ASCII parentheses where the source has full-width
  // ones; the output keeps the source's characters.
  std::u16string working(chars);
  for (char16_t& c : working) {
    if (c == 0xFF08) c = u'(';
    else if (c == 0xFF09) c = u')';
  }
  std::vector<Platform::TextToken> tokens;
  if (!Platform::TokenizeWords(working, "Japanese", tokens)) return;
  std::u16string reading;
  for (const Platform::TextToken& token : tokens) {
    std::u16string word = chars.substr(token.start, token.length);
    if (FuriganaNeedsReading(word) && !token.latin.empty()) {
      std::u16string latin = token.latin;
      switch (mode) {
        case 0: case 1:
          Platform::TransformText(latin, Platform::TextTransformKind::kLatinHiragana, false);
          break;
        case 2:
          Platform::TransformText(latin, Platform::TextTransformKind::kLatinKatakana, false);
          break;
        case 3:
          Platform::TransformText(latin, Platform::TextTransformKind::kFullwidthHalfwidth, true);
          break;
        case 4:
          Platform::TransformText(latin, Platform::TextTransformKind::kLatinKatakana, false);
          Platform::TransformText(latin, Platform::TextTransformKind::kFullwidthHalfwidth, false);
          break;
        default:
          break;
      }
      reading += latin;
    } else {
      FuriganaWidth(word, mode);
      reading += word;
    }
  }
  out = Text(unistring(reading));
}

}  // namespace Velmar
