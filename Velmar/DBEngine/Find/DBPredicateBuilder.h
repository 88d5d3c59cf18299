// Velmar::DBPredicateBuilder: turns the request text of one field into the
// finders of one find row.
//
// The builder is the request tokenizer (DBFindParser) whose Process makes
// finders: comparisons become key ranges over the field's index keys,
// "=" and "==" empty or exact matches, "!" a duplicates finder, "?" a
// match of invalid values, and text a pattern of literals and wildcards
// ("*" any text, "#" a digit, "@" one character; "\" and double quotes
// make characters literal).  A plain word in a text field is a prefix:
// "app" finds "apple".  Date, time and timestamp fields are parsed by the
// date and time parser (DBTimeParser), which files its own finders.
//
// BuildFinders does one field of one request row.  ParseRequestSet does a
// whole find from the stored request rows of a DBRequestSet: one find row
// per request row that yields a finder.
//
// Every finder made gets the builder's field spec and is handed to the
// row (DBFindRow::Add), which owns it from then on.
//
// Thread-safety: one thread at a time; the value must outlive the builder.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Find/DBFindParser.h"
#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {

class DBData;
class DBField;
class DBFind;
class DBFindRow;
class DBRequestSet;

class DBPredicateBuilder : public DBFindParser {
 public:
  // Over the text and locale of `value`, read as `field`'s data type.
  DBPredicateBuilder(DBData& value, const DBField& field, const DBFieldSpec& spec);
  ~DBPredicateBuilder() override;

  // Adds the finders of the value's request text to `row`.  401 when an
  // operation left the row without any finder, 508 for malformed text
  // (see DBFindParser::ParsePredicate), the date parser's errors for date
  // and time fields.  Finders added before an error stay in the row.
  Error BuildFinders(DBFindRow& row) const;

  // Fills `find` from the request rows of `requests`: a find row (or omit
  // row) per request row that yields any finder.  100 (with a file error
  // carrying the path) when a field's file is not open, 400 when no row
  // yields a finder, 508 when a field no longer exists; the first error
  // of a row ends the walk.
  static Error ParseRequestSet(DBFind& find, const std::shared_ptr<DBRequestSet>& requests);

  Error Process(const Text& operand, uint32_t position, Opcode op, bool relaxed, uint32_t& next,
                uint32_t& end) const override;
  // Like the tokenizer's, but escapes and quotes stay in the text for the
  // pattern builder; two double quotes in a row become \".
  uint32_t GetNextText(Text& out, uint32_t& position, uint32_t end) const override;

  // Reads a comparison operand from `position`: up to a space or carriage
  // return (then white space is skipped), or inside double quotes up to
  // the closing quote (which sets the quoted flag).  False when the field
  // is a number field and the operand is no number.
  bool GetOperand(DBFindOperand& operand, const TextBuffer& text, uint32_t& position,
                  uint32_t end) const;
  // Appends the pattern items of the operand text from `position` to
  // `finder`; stops after a space outside quotes (unless the finder is in
  // field scope), with `position` past the following white space.
  void GetRegExpr(DBFinder& finder, const TextBuffer& text, uint32_t& position, uint32_t end,
                  Opcode op) const;
  // A literal item with a copy of `text`; nothing for empty text.
  void AddRegexData(DBFinder& finder, const TextBuffer& text, bool quoted) const;
  // Collects the literal run at `position` and adds it; returns the
  // position after it.
  uint32_t DoDefaultProcessing(DBFinder& finder, const TextBuffer& text, uint32_t& position,
                               uint32_t end, bool exact) const;
  // Copies literal characters into `out` up to a pattern delimiter; "\"
  // makes the next character literal.  Returns the stop position.
  uint32_t ScanForRegExDelimiter(TextBuffer& out, const TextBuffer& text, uint32_t start,
                                 uint32_t end, bool exact) const;
  // Every character below U+1100 or a full-width ASCII form; true for an
  // empty text.
  static bool IsRomanOnlyText(const TextBuffer& text);

 private:
  // Hands `finder` to the row being filled.
  void AddFinder(DBFinder* finder) const;
  // The index key of `operand` for the field, within a finder's key limit.
  void MakeOperandKey(HBAbstractKey& key, const TextBuffer& operand) const;
  // The external note of mode 1 that a range finder on an external field
  // carries (made when missing).
  DBExternalFindInfo* RangeNote(DBFinder& finder) const;

  const DBField& mField;
  DBFieldSpec mSpec;
  bool mShadow;
  mutable DBFindRow* mRow = nullptr;
  mutable TextBuffer mScratch;
};

}  // namespace Velmar
