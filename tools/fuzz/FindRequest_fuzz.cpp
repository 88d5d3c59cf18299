// libFuzzer target: find-request text and quick-find strings.
//
// The first byte picks the field type (text, number, container) and the
// locale (English, German, French, Japanese); the rest is UTF-16 text.
// The tokenizer must end on every text with 0 or 508 and hand on operands
// that lie inside the text; the validator ends with 0 or a validation
// code; the translator ends; quick-find word splitting always moves on
// and never yields an empty word.
//
// Built by the Fuzz configuration (scripts/fuzz) against the engine library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Velmar/DBEngine/Find/DBFindParser.h"
#include "Velmar/DBEngine/Find/DBQuickFind.h"
#include "Velmar/DBEngine/Find/DBRequestSet.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"

namespace {

// Checks every operand it is handed against the request text.
class FindRequestFuzzChecker : public Velmar::DBFindParser {
 public:
  using Velmar::DBFindParser::DBFindParser;
  Velmar::Error Process(const Velmar::Text& operand, uint32_t position, Opcode op, bool,
                        uint32_t& next, uint32_t& end) const override {
    if (end != GetText().GetLength() || next > end) std::abort();
    if (operand.GetLength() != 0 && position > end) std::abort();
    if (op == kOpEnd || op == kOpSeparator || op == kOpRange) std::abort();
    return Velmar::Error(0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  const size_t units = size / 2;
  std::u16string chars(units, u'\0');
  if (units) std::memcpy(chars.data(), data, units * 2);
  static const DBDataType kTypes[] = {kDBDataType_Text, kDBDataType_Number, kDBDataType_Binary};
  static const Locale::Type kLocales[] = {Locale::kType_English, Locale::kType_German,
                                          Locale::kType_French, Locale::kType_Japanese};
  const DBDataType type = kTypes[selector % 3];
  const Locale locale(kLocales[(selector / 3) % 4]);

  {
    Text text{unistring(chars)};
    FindRequestFuzzChecker checker(text, locale, type);
    const Error err = checker.ParsePredicate();
    if (err.code != 0 && err.code != 508) std::abort();
  }
  {
    Text text{unistring(chars)};
    DBRequestValidator validator(text, locale, type, (selector & 0x10) != 0, (selector & 0x20) != 0);
    const Error err = validator.Validate();
    if (err.code != 0 && (err.code < 500 || err.code > 508)) std::abort();
  }
  {
    Text text{unistring(chars)};
    DBRequestTranslator translator(text, locale, type, Locale(Locale::kType_English));
    translator.Translate();
  }
  {
    const Text text{unistring(chars)};
    const uint32_t length = text.GetLength();
    uint32_t position = 0;
    DBFindParser::SkipWhiteSpaces(text.GetBuffer(), position);
    while (position < length) {
      uint32_t end = position;
      unistring word;
      DBQuickFindBuilder::GetNextWord(text, position, end, word);
      if (end <= position || end > length || word.empty()) std::abort();
      position = end;
      DBFindParser::SkipWhiteSpaces(text.GetBuffer(), position);
    }
  }
  return 0;
}
