// Velmar::KeyBuilder: builds one collation sort key.
//
// A sort key is a byte string that orders texts by a plain byte comparison
// in the order a language expects.  The builder reads UTF-16 text (a
// pointer and count, or a range of a Velmar::TextBuffer) and writes, in one
// byte string: the primary weights of all collation elements (two bytes
// each, big-endian), then for each further level the International asks
// for, a separator and one byte per element (secondary, tertiary, and
// levels 4 to 6).  Weights come from the engine's base table
// (Unicode::GetCompSortWeights) unless the International's TailorWeights
// claims the current character and appends weights of its own through the
// operations below.
//
// Keys are stored in index files: the layout, the implicit weights of
// characters without a table entry and the truncation rules are file
// format and must never change.  A key is at most `capacity` (<= 255)
// bytes; weights that do not fit are dropped and MakeKey reports the key
// as incomplete.  The part written is always a valid prefix.
//
// Usage: construct on the stack, call MakeKey() once, read the key from
// the caller's buffer.  Most callers go through International::MakeKey or
// International::Compare instead.  A builder belongs to one thread; it
// reads only constant data of the International and the base table, so
// any number of builders may run at once with one International.
//
// Up to 128 collation elements with at most three levels are built without
// allocation; longer texts or more levels allocate one block of
// 5 x capacity bytes, freed by the destructor.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class International;
class TextBuffer;

class KeyBuilder {
 public:
  // Keys of `count` code units of `text`.  `key` must hold `capacity`
  // bytes; capacity is 1 to 255 (larger values are clamped to 255).
  // `matching` is true when the key is made to match text in finds;
  // `levels` is the requested level count (0: the International's default).
  KeyBuilder(uint8_t* key, uint32_t capacity, const char16_t* text, uint32_t count,
             bool matching, int32_t levels, const International& intl);
  // The same over the code units of `buffer` from `start` to the smaller of
  // start + count and the buffer's length.
  KeyBuilder(uint8_t* key, uint32_t capacity, const TextBuffer& buffer, uint32_t start,
             uint32_t count, bool matching, int32_t levels, const International& intl);
  // As the first form, with the level mask and reversal mask the
  // International answered for (matching, levels) already asked.
  KeyBuilder(uint8_t* key, uint32_t capacity, const char16_t* text, uint32_t count,
             bool matching, uint32_t levelMask, uint32_t reversalMask, const International& intl);
  ~KeyBuilder();

  KeyBuilder(const KeyBuilder&) = delete;
  KeyBuilder& operator=(const KeyBuilder&) = delete;

  // Builds the key; answers its length in bytes.  Call once.
  uint8_t MakeKey();
  // MakeKey in steps, for comparisons that stop early: each Step weights
  // one character (or one tailored cluster) and answers whether the
  // primary pass goes on; then Finish appends the further levels and
  // answers the key's length.  Bytes below GetKeyLength() are final.
  bool Step();
  uint8_t Finish();
  uint32_t GetKeyLength() const { return mKeyLength; }
  // False when the key was cut at the capacity.
  bool IsComplete() const { return mComplete; }

  // ---- Operations for tailorings (International::TailorWeights) ----

  // The code unit at `offset` from the current one: 0 current, 1 to 3 the
  // next ones (0 past the end), -1 to -4 the previous ones (0 before the
  // start).
  char16_t CurrentChar(int offset) const {
    return mRing[static_cast<uint32_t>(static_cast<int32_t>(mRingPos) + offset) & 7u];
  }
  // Consumes the current code unit; answers whether it was a character of
  // the text (false past the end).  A tailoring that weights n code units
  // calls it n - 1 times; MakeKey consumes the last one.
  bool NextChar();

  // Records one collation element; false (nothing recorded) when it does
  // not fit.  Levels 2 and 3 store secondary - 31 and tertiary - 1.
  bool AddNextWeights(uint16_t primary, uint16_t secondary, uint16_t tertiary);
  // The same with levels 4 to 6 (stored unchanged when those levels exist).
  bool AddNextWeights(uint16_t primary, uint16_t secondary, uint16_t tertiary, uint16_t level4,
                      uint16_t level5, uint16_t level6);
  bool AddNextWeights(const Unicode::BaseSortWeight& weight) {
    return AddNextWeights(weight.Primary(), weight.Secondary(), weight.Tertiary());
  }
  // Records (primary of `base` + primaryOffset, secondary of `base`,
  // 6 when base's tertiary is non-zero or `upper`, else 0), then, when
  // `extraSecondary` is non-zero and the first element fitted, the
  // secondary-only element (0, 32 + extraSecondary, 2).  Answers the result
  // of the first element.
  bool AddSimilarBaseWeight(char16_t base, int32_t primaryOffset, int32_t extraSecondary,
                            bool upper);

  // The current character with up to three following combining marks,
  // decomposed, upper-cased for the International's locale type and padded
  // with zeros to at least four code units.  Answers the number of marks
  // taken (0 to 3); a tailoring that claims the cluster consumes them with
  // NextChar().
  int NormalizedCurrentChar(unistring& out) const;

  bool IsMatching() const { return mMatching; }
  const International& GetInternational() const { return *mInternational; }
  uint32_t GetLevelMask() const { return mLevelMask; }

 private:
  void ConstructorInit(int32_t levels);
  void PrimeRingBuffer();
  void PrimeWeights();
  void CheckBuffers();
  bool NextDecomposedChar(char16_t& out);
  bool NextDecomposedCharSlow(char16_t& out);
  char16_t ReadUnit(uint32_t index) const;
  bool AddImplicitWeights(char16_t c, char16_t f, uint32_t cp);
  bool AppendHigherLevels(int level, bool reverse);

  const char16_t* mText = nullptr;
  const TextBuffer* mBuffer = nullptr;
  uint32_t mEnd = 0;
  uint32_t mPosition = 0;
  char16_t mPending[3] = {0, 0, 0};
  const char16_t* mPendingPtr = nullptr;
  char16_t mRing[8] = {};
  uint8_t mRingFlags[8] = {};
  uint32_t mRingPos = 0;
  uint8_t* mKey = nullptr;
  uint32_t mCapacity = 0;
  uint32_t mKeyLength = 0;
  uint32_t mElementCount = 0;
  uint8_t* mWrite = nullptr;
  uint8_t* mLevels[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  uint8_t mInline2[128];
  uint8_t mInline3[128];
  uint8_t* mHeap = nullptr;
  uint32_t mLevelMask = 0;
  uint32_t mReversalMask = 0;
  bool mMatching = false;
  bool mComplete = true;
  // Result of the last Step.
  bool mResult = true;
  // Result of the most recent AddNextWeights (true when none ran).
  bool mLastAdd = true;
  const International* mInternational = nullptr;
};

}  // namespace Velmar
