// Velmar::DBFinder: one test of a find request on one field of a table.
//
// A finder says what a record must have to pass: an index key equal to,
// or between, its keys; an index key containing a fragment; a given record
// id; a value that occurs more than once; a text matching a pattern of
// items and literal operands; a date matching a time pattern.  The scope
// says which piece of a field value one test is made on (each word, each
// value or line, or the whole field), and the flags how range ends,
// relaxed matching and missing indexes are treated.
//
// Find answers the finder over a list of candidate records: from the
// field's index when it exists or can be built now, otherwise by visiting
// the candidates' stored values with a record tester.
//
// Stored form (big-endian): kind, scope and flags bytes; the field spec;
// then by kind: a time pattern (91 bytes), or a pattern (16-bit item
// count, one byte per item, then each literal operand as a quoted byte and
// a text), or the low and high keys (length byte and bytes, at most 220
// bytes each).  The filter index, the external note and plainText are not
// stored.
//
// Thread-safety: a finder belongs to one thread at a time; it owns its
// operands, time pattern and external note.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBAbstractRidList;
class DBField;
class DBFileUser;
class DBTimeRegex;
class SwapIStream;
class Task;
class SwapOStream;

// Two key data bytes, FF FE, as a length-prefixed string for
// HBAbstractKey::ConjoinData: joined to a key's data they give a key above
// every key that begins with that data, so [low, low + FF FE] is a prefix
// range.
extern const uint8_t kMaxSortWeightKey[3];

// The items of a finder's pattern.
enum DBRegexType : uint32_t {
  kRegexLiteral = 0,       // the next operand's text
  kRegexAnyChar = 1,       // one character (grapheme)
  kRegexDigit = 2,         // one character of a number category
  kRegexAnyText = 3,       // any run of characters, also none
  kRegexOptionalChar = 4,  // zero or one character
  kRegexWordChar = 5,      // one character that neither breaks nor begins a word
  kRegexWordBoundary = 6,  // the end of the text, a word break or a word beginning
};

// A literal text of a pattern; quoted when it stood in double quotes in
// the request (matched with full folding rather than the locale's rules).
class DBFindOperand {
 public:
  DBFindOperand() = default;
  DBFindOperand(const TextBuffer& text, bool quoted) : mText(text), mQuoted(quoted) {}

  // A quoted byte, then the text.  Read answers whether the stream is good.
  bool Read(SwapIStream& stream);
  void Write(SwapOStream& stream) const;

  TextBuffer mText;
  bool mQuoted = false;
};

// How an external data source may evaluate a test itself.
class DBExternalFindInfo {
 public:
  enum Mode : int32_t {
    kEquals = 0,      // the field equals the start text
    kRange = 1,       // between the start and end texts
    kValueBegins = 2, // a value of the field begins with the start text
    kWordBegins = 3,  // a word of the field begins with the start text
  };
  // Take ownership of `text`, deleting an earlier one.
  void SetRangeStart(TextBuffer* text) { mRangeStart.reset(text); }
  void SetRangeEnd(TextBuffer* text) { mRangeEnd.reset(text); }

  int32_t mMode = kEquals;
  std::unique_ptr<TextBuffer> mRangeStart;
  std::unique_ptr<TextBuffer> mRangeEnd;
};

class DBFinder {
 public:
  enum FindKind : uint32_t {
    kKeyMatch = 0,
    kKeyMismatch = 1,
    kKeyRange = 2,
    kIndexScan = 3,
    kRowIdMatch = 4,
    kRowIdMismatch = 5,
    kRowIdRange = 6,
    kDuplicates = 7,
    kPatternMatch = 8,
    kTimePattern = 9,
    kLaterDuplicates = 10,
    kIndexFilter = 11,
    kIndexFilterMismatch = 12,
  };
  enum FindScope : uint32_t {
    kWordScope = 0,
    kValueScope = 1,
    kFieldScope = 2,
  };
  enum FindFlags : uint8_t {
    kIncludeLow = 0x01,
    kIncludeHigh = 0x02,
    kRelaxed = 0x04,
    kIncludeTooLong = 0x08,
    kUnstoredField = 0x20,
    kSecondPass = 0x40,
    kPassWithoutIndex = 0x80,
  };
  // Most key bytes after the length byte.
  static constexpr uint32_t kMaxKeyBytes = 220;

  // Value scope, no flags, low key KBegin, high key KEnd, no pattern.
  DBFinder(const DBFieldSpec& field, FindKind kind);
  // A key range with value scope and no flags.  Keys longer than
  // kMaxKeyBytes are cut to their first kMaxKeyBytes bytes' worth.
  DBFinder(const DBFieldSpec& field, const HBAbstractKey& low, const HBAbstractKey& high);
  ~DBFinder();
  DBFinder(const DBFinder&) = delete;
  DBFinder& operator=(const DBFinder&) = delete;

  // The option bit of the index the finder reads (DBField options) and
  // that index's kind.
  uint32_t IndexTypeNeeded() const;
  DBIndexTree::IndexKind IndexKindNeeded() const;

  // Replaces `result` with the candidates that pass.  `allRecords` says
  // the candidates are all the table's records (the final intersection is
  // then skipped).  Error 1 when the task said stop (the result holds what
  // was gathered), 100 when the field's table cannot be reached.  A null
  // task never stops.
  Error Find(const DBFileUser& user, DBAbstractRidList& result,
             const DBAbstractRidList& candidates, bool allRecords, Task* task) const;

  // ----- strategies -----
  Error DoIndexMatch(const DBFileUser& user, HBPosition& index, DBAbstractRidList& result,
                     const DBAbstractRidList& candidates, bool allRecords, Task* task) const;
  Error DoIndexRange(HBPosition& index, DBAbstractRidList& result,
                     const DBAbstractRidList& candidates, bool allRecords, Task* task) const;
  Error DoIndexScan(HBPosition& index, DBAbstractRidList& result,
                    const DBAbstractRidList& candidates, bool allRecords, Task* task) const;
  Error DoIndexFindDuplicates(HBPosition& index, DBAbstractRidList& result,
                              const DBAbstractRidList& candidates, bool allRecords,
                              Task* task) const;
  Error DoIndexTimeScan(const DBField& field, HBPosition& index, DBAbstractRidList& result,
                        const DBAbstractRidList& candidates, bool allRecords, Task* task) const;
  Error DoIndexFilter(HBPosition& index, DBAbstractRidList& result,
                      const DBAbstractRidList& candidates, bool allRecords, Task* task) const;
  Error DoFindRowIdMatch(DBAbstractRidList& result, const DBAbstractRidList& candidates) const;
  Error DoFindRowIdRange(const DBFileUser& user, DBAbstractRidList& result,
                         const DBAbstractRidList& candidates, bool allRecords) const;
  Error DoFindKeyMatch(const DBFileUser& user, DBAbstractRidList& result,
                       const DBAbstractRidList& candidates, bool allRecords, Task* task) const;
  Error DoFindKeyRange(const DBFileUser& user, DBAbstractRidList& result,
                       const DBAbstractRidList& candidates, bool allRecords, Task* task) const;
  Error DoFindDuplicates(const DBFileUser& user, DBAbstractRidList& result,
                         const DBAbstractRidList& candidates, Task* task) const;
  Error DoMatch(const DBFileUser& user, DBAbstractRidList& result,
                const DBAbstractRidList& candidates, Task* task) const;
  Error DoTimeScan(const DBFileUser& user, DBAbstractRidList& result,
                   const DBAbstractRidList& candidates, bool allRecords, Task* task) const;

  // The field of the field specification, through the table's proxy, and the base table.
  bool ResolveField(const DBFileUser& user, std::unique_ptr<DBField>& field,
                    HBSerialKey<5>& table) const;

  // ----- pattern editing -----
  void AddStarToFront();
  void AddStarToEnd();
  void AddToFront(DBRegexType type);
  // Any text, a word boundary, the word pattern, a word boundary, any
  // text; one-character items inside may no longer cross word breaks.
  void UpgradeFromWordScope();
  // Appends a literal item with its operand.
  void AddLiteral(const TextBuffer& text, bool quoted);

  // ----- stored form -----
  // False, with the finder unchanged, when the stream does not hold a
  // whole finder: a bad field spec, a short or damaged body (a key over
  // 220 bytes or malformed, an unknown pattern item, a short time
  // pattern).
  bool Read(SwapIStream& stream);
  // With a table key other than KUnknown the field spec is written with
  // that table key in place of its own.
  void Write(SwapOStream& stream, const HBSerialKey<5>& tableKey) const;

  // Takes ownership of the time pattern (kTimePattern finders).
  void SetTimePattern(std::unique_ptr<DBTimeRegex> pattern);
  const DBTimeRegex* GetTimePattern() const { return mTimePattern.get(); }

  FindKind mKind;
  FindScope mScope = kValueScope;
  uint8_t mFlags = 0;
  DBFieldSpec mField;
  HBKey<kMaxKeyBytes> mLowKey;
  HBKey<kMaxKeyBytes> mHighKey;
  HBPosition mFilterIndex;
  std::vector<DBRegexType> mItems;
  std::vector<std::unique_ptr<DBFindOperand>> mOperands;
  std::unique_ptr<DBExternalFindInfo> mExternal;
  bool mPlainText = false;

 private:
  std::unique_ptr<DBTimeRegex> mTimePattern;
};

}  // namespace Velmar
