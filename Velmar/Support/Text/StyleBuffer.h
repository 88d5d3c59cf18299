// StyleBuffer attaches styles to ranges of a styled text.
//
// A buffer holds a default style, a table of the distinct styles in use
// (each once, with the number of runs that name it kept in the style's use
// count) and a sorted list of StyleRuns, each naming the position where a
// style begins.  A run covers the characters up to the next run's start;
// several runs may share a start, and all but the last of them are empty
// runs that hold the style for typing at that position.  A run without a
// style (kNoStyleIndex) is the end marker and may only end the list.  An
// empty list means every character has the default style.
//
// The owning Text calls these primitives after every change of its
// characters; the primitives expect the invariants above and do not check
// them, except ReadFromStream, which rejects damaged blocks.  The style
// table is append-only: a new style goes to the end, so the indexes stored
// in run blocks stay what they were.
//
// Stored run block (big-endian): run count, the runs (start, style index)
// up to the first run without a style, style count, and per style its use
// count and record.  An empty buffer writes nothing.
//
// Instances exist for CharacterStyle, ParagraphStyle and SpellingStyle.
// Spelling marks are not stored and have no attribute masks: their buffer's
// stored-form members write and read nothing, and CleanseForLayoutPaste
// acts on paragraph styles only.
//
// Thread-safety: none; a buffer belongs to the text that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "Velmar/Support/Text/CharacterStyle.h"
#include "Velmar/Support/Text/ParagraphStyle.h"
#include "Velmar/Support/Text/SpellingStyle.h"

namespace Velmar {

class SwapIStream;
class SwapOStream;

constexpr uint32_t kNoStyleIndex = 0xFFFFFFFF;

struct StyleRun {
  uint32_t mStart;
  uint32_t mStyleIndex;
  bool operator==(const StyleRun&) const = default;
};

template <class S>
class StyleBuffer {
 public:
  static constexpr uint32_t kNotFound = 0xFFFFFFFF;

  explicit StyleBuffer(const S& defaultStyle = S()) : mDefault(defaultStyle) {}
  // A buffer with src's default and src's runs of [start, end), moved to 0.
  StyleBuffer(const StyleBuffer& src, uint32_t start, uint32_t end);
  StyleBuffer(const StyleBuffer&) = delete;
  StyleBuffer& operator=(const StyleBuffer&) = delete;
  ~StyleBuffer() { Clear(); }

  // --- Lookup ---------------------------------------------------------
  // The last run whose start is at most pos (the last of several at the same
  // start); 0 before the first start.  REQUIRES: the list is not empty.
  uint32_t FindRun(uint32_t pos) const;
  // FindRun, stepping back over an end marker; kNotFound for an empty list
  // or when no styled run is reached.
  uint32_t FindValidRun(uint32_t pos) const;
  uint32_t GetNextRunStart(uint32_t pos) const;
  // 1 for an empty list, else the runs up to the last styled one.
  uint32_t RunCount() const;
  // A copy of the style at pos (use count 0); the default when none.
  S Get(uint32_t pos) const;
  // The style that typing at pos receives.
  const S& GetInsertionStyle(uint32_t pos, bool atParagraphStart) const;
  // The attributes common to [pos, pos + count): `out`'s mask tells which.
  // True when the range lies within one run.
  bool GetCommon(S& out, uint32_t pos, uint32_t count, bool atParagraphStart) const;
  bool HasEmptyRun(uint32_t pos) const;

  // --- Run and style primitives -----------------------------------------
  uint32_t AddStyleRef(const S& s);
  void RemoveStyleRef(uint32_t index);
  uint32_t RemoveRunAt(uint32_t i);
  void SplitRun(uint32_t i, uint32_t pos);
  bool CombineWithPrevious(uint32_t i);
  bool CombineWithNext(uint32_t i);
  uint32_t ReplaceRun(uint32_t i, const S& s, bool mergePrevious);
  // Makes `s` (completed from defaultStyle) begin at pos; returns the index
  // of the run that holds it.
  uint32_t AddRun(S s, uint32_t pos, const S& defaultStyle, bool mergeNext);

  // --- Range operations -----------------------------------------------
  void AdjustRuns(uint32_t pos, int32_t delta, bool combine);
  void InsertRuns(const StyleBuffer& src, uint32_t pos, uint32_t count, const S& inherit,
                  bool mergeNext);
  void InsertRuns(const StyleBuffer& src, uint32_t pos, uint32_t srcStart, uint32_t srcEnd,
                  const S& inherit);
  void RemoveRuns(uint32_t pos, uint32_t count, bool keepInsertionRun);
  void RemoveEmptyRun(uint32_t pos);
  void TruncateRuns(uint32_t length, bool dropLast);
  void Apply(const S& style, uint32_t pos, uint32_t count, const S* base, ApplyOption option,
             bool atParagraphStart);

  // --- Whole buffer ---------------------------------------------------
  // Copies src's table and runs; the copies merge in this buffer's default.
  void Set(const StyleBuffer& src);
  void Set(const StyleBuffer& src, uint32_t start, uint32_t end);
  void SetDefault(const S& s);
  void DefactorRuns();
  void StripDefault();
  void CleanseForLayoutPaste();
  void Clear();

  // --- Stored form ----------------------------------------------------
  // Reads a run block.  A failing stream, a damaged style record, or a
  // block whose runs are out of order or name styles outside its table
  // leaves the buffer empty and returns false.  A zero run count, or a
  // stream already failed, leaves it empty and returns true.
  bool ReadFromStream(SwapIStream& stream);
  bool WriteToStream(SwapOStream& stream, bool stripDefault) const;
  uint32_t GetWriteSizeInBytes() const;

  // --- Access for callers that walk the runs ----------------------------
  const S& GetDefault() const { return mDefault; }
  S& GetDefault() { return mDefault; }
  const std::vector<StyleRun>& GetRuns() const { return mRuns; }
  uint32_t GetStyleCount() const { return static_cast<uint32_t>(mStyles.size()); }
  const S& GetStyleAt(uint32_t index) const { return *mStyles[index]; }
  S& GetStyleAt(uint32_t index) { return *mStyles[index]; }
  bool IsEmpty() const { return mRuns.empty(); }

 private:
  bool HasStyle(uint32_t i) const { return mRuns[i].mStyleIndex != kNoStyleIndex; }
  const S& StyleOf(uint32_t i) const { return *mStyles[mRuns[i].mStyleIndex]; }
  bool RunEquals(uint32_t i, const S& s) const { return HasStyle(i) && StyleOf(i).ConcreteEquality(s); }
  void InsertRunAt(uint32_t i, StyleRun run) {
    mRuns.insert(mRuns.begin() + static_cast<std::ptrdiff_t>(i), run);
  }
  uint32_t Size() const { return static_cast<uint32_t>(mRuns.size()); }

  S mDefault;
  std::vector<std::unique_ptr<S>> mStyles;
  std::vector<StyleRun> mRuns;
};

extern template class StyleBuffer<CharacterStyle>;
extern template class StyleBuffer<ParagraphStyle>;
extern template class StyleBuffer<SpellingStyle>;

}  // namespace Velmar
