// Velmar::DBMaskRegex: input masks.
//
// A mask is a short pattern that describes the shape of a value: "#" a
// digit, "?" a letter ("↓"/"↑" a lower/upper-case letter), "@" any
// character, "{...}" an optional part, "[a|b]" a choice between
// alternatives, "[a…f]" a range, "\" escapes; anything else is a decoration
// character matched without regard to case.  Characters between "«" and "»"
// (or "»" and "«") are matched but left out of ApplyMask's output.
//
// Matching is tolerant: typed text is read against the mask in every way the
// optional parts and choices allow (with backtracking), characters that do
// not fit are counted rather than refused, and the best reading is kept by a
// fixed ranking (complete first, then fewest characters missing, fewest
// optional parts, fewest literal adjustments; the earlier of equals).  The
// best reading then lays the data into the mask's shape (ApplyMask: "555"
// under "(###) ###" gives "(555) ___") or takes the data characters back out
// (ExtractDataOnly).
//
// Use: SetRegex(mask) once; then for each text Match(data) followed by
// ApplyMask/ExtractDataOnly with the same data.  Not thread-safe: one object
// per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {

class DBMaskFragment {
 public:
  // A base type plus modifier bits (0x40, 0x80).
  enum Type : uint32_t {
    kNone = 0,
    kLiteral = 0x1,
    kAny = 0x2,
    kDigit = 0x4,
    kLetter = 0x20,
    kLowerLetter = 0x28,
    kUpperLetter = 0x30,
    kModifierLeft = 0x40,   // between "»" and "«"
    kModifierRight = 0x80,  // between "«" and "»"
    kOptionalStart = 0x100,
    kOptionalEnd = 0x200,
    kChoiceStart = 0x400,
    kAlternativeStart = 0x800,
    kRange = 0x1000,
    kAlternativeEnd = 0x2000,
    kChoiceEnd = 0x4000,
  };
  static constexpr uint32_t kModifierMask = kModifierLeft | kModifierRight;

  DBMaskFragment(uint32_t type, uint16_t position) : mType(type), mPosition(position) {}

  uint32_t GetBaseType() const { return mType & ~kModifierMask; }
  bool HasModifier() const { return (mType & kModifierMask) != 0; }
  // "@", "#", "?", "↓", "↑" or a range.
  bool IsDataFragment() const;

  uint32_t mType;
  uint16_t mPosition;      // of its character in the mask text
  int32_t mLink = -1;      // "{": its "}"; "[": next alternative; ...
  uint16_t mMinData = 0;   // data characters still needed from here on
  uint16_t mRangeEnd = 0;  // position of a range's end character
};

// One reading of the data against the mask, one level per step, kept as
// five parallel stacks.
struct DBBackTrack {
  uint64_t mLevels;
  uint16_t mFragment;
};

class DBRegexHistory {
 public:
  void Reset();
  void Push();
  void Pop();
  DBBackTrack SaveBacktrack(uint16_t fragment) const { return DBBackTrack{mFragment.size(), fragment}; }
  void RestoreBacktrack(const DBBackTrack& bt);
  void NextDataGrapheme(const TextBuffer& data);

  size_t GetLevels() const { return mFragment.size(); }

  std::vector<uint16_t> mFragment;
  std::vector<uint32_t> mDataPos;
  std::vector<uint16_t> mClassMismatches;
  std::vector<uint16_t> mOptionals;
  std::vector<uint16_t> mLiteralAdjustments;
};

class DBMaskRegex {
 public:
  enum Result : int32_t { kNoMatch = 0, kPartialMatch = 1, kCompleteMatch = 2 };

  // Stores the mask and builds its fragments.  1207 for unbalanced "[ ]" or
  // "{ }", 1200 for "|" outside a choice, a misplaced "…", a range without
  // end, or a repeated "«"/"»"; the error carries the position as a
  // DBScanError.  After an error the mask matches nothing.
  Error SetRegex(const Text& mask);
  // Reads `data` against the mask; 0 none, 1 partial, 2 complete.
  int32_t Match(const Text& data);
  // REQUIRES: `data` is the text of the last Match.  Empty without a reading.
  void ApplyMask(const Text& data, Text& out) const;
  void ExtractDataOnly(const Text& data, Text& out) const;

  const std::vector<DBMaskFragment>& GetFragments() const { return mFragments; }

  // The steps of Match.
  void Matcher(const TextBuffer& data);
  void SaveBetterMatch();
  bool Backtrack();

 private:
  uint32_t RankOf(const DBRegexHistory& h) const;

  Text mMask;
  std::vector<char16_t> mMaskChars;
  std::vector<DBMaskFragment> mFragments;
  int32_t mBestResult = kNoMatch;
  DBRegexHistory mBest;
  DBRegexHistory mHistory;
  std::vector<DBBackTrack> mBacktracks;
};

}  // namespace Velmar
