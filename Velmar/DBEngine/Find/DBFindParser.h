// Velmar::DBFindParser: the tokenizer of the text typed into one field of
// a find request.
//
// Request text mixes values with find operators: "<", "<=", ">", ">="
// (and U+2264, U+2265), ranges written "..", "..." or U+2026, "=" and
// "==" for empty or exact values, "!" for duplicates, "?" for invalid
// values and "~" for relaxed matching.  ParsePredicate walks the text,
// recognises each operation and hands it, with the operand text that
// follows it, to the subclass's Process.  Every character test is made on
// the ASCII equivalent of the character (Unicode::ConvertToASCII), so
// full-width operators work; collected text keeps the characters as typed.
//
// Subclasses build finders (DBPredicateBuilder), validate request text
// (DBRequestValidator) and translate it between locales
// (DBRequestTranslator).  A subclass may rewrite the operand it was given
// in the request text through Substitute; the positions it receives by
// reference then follow the change.
//
// Thread-safety: a parser is used by one thread; it edits the text it was
// given (only through Substitute).
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

class Text;
class TextBuffer;

class DBFindParser {
 public:
  // The operations of request text.  The numbers are not stored anywhere.
  enum Opcode : int32_t {
    kOpEnd = 0,              // the end of the text
    kOpEqual = 1,            // "=" with text, or the last word of a non-text field
    kOpExact = 2,            // "==" with text
    kOpLess = 3,             // "<"
    kOpLessOrEqual = 4,      // "<=" or U+2264
    kOpGreater = 5,          // ">"
    kOpGreaterOrEqual = 6,   // ">=" or U+2265
    kOpRange = 7,            // "..", "..." or U+2026
    kOpRangeBegin = 8,       // text directly before a range operator
    kOpRangeEnd = 9,         // text after a range operator
    kOpRangeOpenBegin = 10,  // a range operator with nothing before it
    kOpRangeOpenEnd = 11,    // a range operator with nothing after it
    kOpDuplicates = 12,      // "!"
    kOpEmpty = 14,           // "=" alone
    kOpInvalid = 16,         // "?" alone
    kOpSeparator = 17,       // a space or carriage return between operations
    kOpText = 18,            // plain text (also after a lone "~")
    kOpExactEmpty = 19,      // "==" ending the text
  };

  // `text` must outlive the parser; only Substitute changes it.
  DBFindParser(Text& text, const Locale& locale, DBDataType type);
  virtual ~DBFindParser();
  DBFindParser(const DBFindParser&) = delete;
  DBFindParser& operator=(const DBFindParser&) = delete;

  // One operation.  `operand` is the operand text (empty for operations
  // without one) found at `position` of the request text.  `next` is where
  // parsing goes on and `end` the text's length; an implementation that
  // rewrites the request text (Substitute) adjusts both.
  virtual Error Process(const Text& operand, uint32_t position, Opcode op, bool relaxed,
                        uint32_t& next, uint32_t& end) const = 0;
  // Collects the operand text that starts at `position` (moved past
  // leading white space) into `out`, escapes resolved; returns where the
  // operand stopped (an operator, a range, a space after content), or
  // `end`.
  virtual uint32_t GetNextText(Text& out, uint32_t& position, uint32_t end) const;

  // Tokenizes the whole text, calling Process per operation; stops at the
  // first error.  508: a container field, a comparison without operand,
  // "?" that is not alone.
  Error ParsePredicate() const;
  // The operation at `position`; `next` receives the position after it,
  // `relaxed` whether a "~" started it.
  Opcode GetOpcode(uint32_t position, uint32_t& next, bool& relaxed) const;
  // Replaces `length` characters at `start` of the request text by
  // `replacement`; `next` and `end` move by the change in length.
  Error Substitute(const Text& replacement, uint32_t start, uint32_t length, uint32_t& next,
                   uint32_t& end) const;

  // Moves `position` past white space: space, line and paragraph
  // separators and the controls U+0009 to U+000D (not U+00A0).
  static void SkipWhiteSpaces(const TextBuffer& text, uint32_t& position);
  static bool IsWhiteSpace(char16_t c);
  // "!", "<", "=", ">", "?" (by ASCII equivalent), U+2264, U+2265, U+2026.
  static bool IsFindOperator(char16_t c);
  // U+2026 (length 1), or two dots optionally followed by a third.
  bool IsRangeOperation(uint32_t position, uint32_t& length) const;

  const Locale& GetLocale() const { return mLocale; }
  DBDataType GetDataType() const { return mDataType; }
  Text& GetText() const { return mText; }

 protected:
  char16_t Unit(uint32_t position) const;
  char16_t ASCII(uint32_t position) const;
  uint32_t Length() const;
  // The locale groups thousands with a space.
  bool HasSpaceThousandsSeparator() const;
  // A space (U+0020 or U+3000) at `position` that stays inside a number
  // operand: a number field, a space thousands separator, a digit after.
  bool IsNumberSpace(const TextBuffer& text, uint32_t position, uint32_t end) const;

  Text& mText;
  // A copy: callers often pass a temporary locale.
  Locale mLocale;
  DBDataType mDataType;
};

}  // namespace Velmar
