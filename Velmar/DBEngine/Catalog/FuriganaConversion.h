// Velmar::FuriganaConversion: the reading (furigana) of Japanese text in the
// script a field asks for: hiragana, full- or half-width katakana, or Latin
// letters; other words are kept or made full- or half-width by the mode.
//
// Words come from the platform's word tokenizer for Japanese, each with its
// Latin transcription; a word without one (this platform's tokenizer gives
// none) passes through as a word that needs no reading.
#pragma once

#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"

namespace Velmar {

class Text;

// Replaces `out` by the reading of `source` (no styles).  Modes above 5
// behave like 0.
void FuriganaConversion(const Text& source, Text& out, uint8_t mode);

// Whether a word needs a reading: some code point above U+3000 outside
// Bopomofo, Hangul, the Hebrew and Arabic presentation forms, the
// byte-order mark and the full-width ASCII forms.
bool FuriganaNeedsReading(const std::u16string& word);

}  // namespace Velmar
