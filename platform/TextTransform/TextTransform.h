// Platform::TextTransform: the stand-in for the platform's text services
// that the Japanese reading conversion uses.
//
// Words: a word-boundary tokenizer for a locale, each token with an
// optional Latin transcription.  Transcriptions need a morphological
// dictionary that this platform does not carry: the tokenizer here splits
// words with ICU's word breaks and gives no transcription, so readings are
// not produced (the words pass through as entered).
//
// Transforms: Latin to hiragana, Latin to katakana, and full-width to
// half-width forms (or the reverse), with ICU's transliterators.
//
// Thread-safety: every call is independent; any thread may call.
#pragma once

#include <string>
#include <vector>

namespace Platform {

struct TextToken {
  size_t start = 0;   // in UTF-16 units
  size_t length = 0;
  std::u16string latin;  // the Latin transcription; empty when none
};

// The tokens of `text` at word boundaries for the locale identifier (for
// example "Japanese"); false when no tokenizer can be made.
bool TokenizeWords(const std::u16string& text, const std::string& locale,
                   std::vector<TextToken>& tokens);

enum class TextTransformKind {
  kLatinHiragana,
  kLatinKatakana,
  kFullwidthHalfwidth,
};

// Applies the transform (`reverse`: the other way); false when the
// transform cannot be made, with `text` unchanged.
bool TransformText(std::u16string& text, TextTransformKind kind, bool reverse);

}  // namespace Platform
