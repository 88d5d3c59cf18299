#include "platform/TextTransform/TextTransform.h"

#include <unicode/brkiter.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

namespace Platform {

bool TokenizeWords(const std::u16string& text, const std::string& locale,
                   std::vector<TextToken>& tokens) {
  tokens.clear();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale where(locale == "Japanese" ? "ja" : locale.c_str());
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(where, status));
  if (U_FAILURE(status) || !words) return false;
  const icu::UnicodeString source(false, text.data(), int32_t(text.size()));
  words->setText(source);
  int32_t start = words->first();
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
    TextToken token;
    token.start = size_t(start);
    token.length = size_t(end - start);
    tokens.push_back(token);
    start = end;
  }
  return true;
}

bool TransformText(std::u16string& text, TextTransformKind kind, bool reverse) {
  const char* id = "Fullwidth-Halfwidth";
  switch (kind) {
    case TextTransformKind::kLatinHiragana: id = "Latin-Hiragana"; break;
    case TextTransformKind::kLatinKatakana: id = "Latin-Katakana"; break;
    case TextTransformKind::kFullwidthHalfwidth: break;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> transform(icu::Transliterator::createInstance(
      icu::UnicodeString::fromUTF8(id), reverse ? UTRANS_REVERSE : UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !transform) return false;
  icu::UnicodeString value(text.data(), int32_t(text.size()));
  transform->transliterate(value);
  text.assign(reinterpret_cast<const char16_t*>(value.getBuffer()), size_t(value.length()));
  return true;
}

}  // namespace Platform
