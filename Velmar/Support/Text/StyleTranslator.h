// StyleTranslator rewrites styles for another database file: the engine's
// implementation maps a set font id from one file's font catalog to the
// other's.  A styled text hands each style of its tables to it in table
// order; the translator changes the style in place.
#pragma once

namespace Velmar {

class CharacterStyle;
class ParagraphStyle;

class StyleTranslator {
 public:
  virtual ~StyleTranslator() = default;
  virtual void Translate(CharacterStyle& style) = 0;
  virtual void Translate(ParagraphStyle& style) = 0;
};

}  // namespace Velmar
