// Velmar::TextBuffer: the characters of every text value of the engine.
//
// A buffer is a sequence of UTF-16 code units ("characters" below) with an
// editing gap, kept in a reference-counted block that copies of the buffer
// share until one of them writes (copy on write), so copying a text is
// cheap and editing at one place costs only a gap move.
//
// A buffer can also be bound to a UTF-16 input stream of known length (a
// long stored text value).  It then holds only a window of at most 65536
// characters and reads further characters on demand; the first edit, Set
// or LoadFromStream reads the whole text and drops the stream.
//
// Positions and counts are 32-bit counts of code units.  A position search
// that fails answers kNotFound (all ones).  Operations that can fail return
// a Velmar::Error code: 0 success, 2 no memory or the text would pass
// kMaxLength characters, 14 a position beyond the text, 20000 the bound
// stream failed while being read.
//
// The text operations (searches, boundaries, case, literals, escaping,
// collation order) are declared in the second half of the class; they read
// the buffer run by run through TryGetPointer and therefore behave the same
// on a fully loaded and on a windowed buffer.
//
// Thread-safety: a buffer is not locked and belongs to one thread at a
// time.  Even the const operations move the window and the gap, so a buffer
// read by several threads needs outside locking.  Buffers that share a block
// may be used on different threads (the block's count is atomic and a write
// copies a shared block first); buffers that share a stream may not.
//
// The wrapping iterators are positions that wrap once around the buffer's
// length when advanced past either end; the number and date parsers use
// them to walk a value that runs around the end of a buffer.
#pragma once

#include <climits>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <string>
#include <type_traits>

#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/IUnicodeStreamShim.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Platform {
struct String;
}

namespace Velmar {

class BlobProxy;
class International;

class TextBuffer {
 public:
  // The result of a failed position search.
  static constexpr unsigned kNotFound = 0xFFFFFFFFu;
  // No text may grow beyond this many characters (error 2).
  static constexpr unsigned kMaxLength = 1000000000u;
  // A buffer bound to a stream holds at most this many characters.
  static constexpr unsigned kStreamWindow = 0x10000;
  // Texts bound to a stream up to this length are loaded whole before they
  // are shared, so that short texts are never shared half-loaded.
  static constexpr unsigned kShareLoadedLimit = 0x3FFFF;

  // The shared block: a reference-counted header, its capacity and then
  // capacity + 1 code units, in one allocation.  Deletes itself with its
  // last reference.
  class BufferType : public RefCountedObj {
   public:
    // A new block, or null on failure (or std::bad_alloc when asked to throw).
    static BufferType* Construct(unsigned capacity, bool throwOnFailure);
    static void operator delete(void* p);

    unsigned GetCapacity() const { return mCapacity; }
    char16_t* Units() { return reinterpret_cast<char16_t*>(this + 1); }
    const char16_t* Units() const { return reinterpret_cast<const char16_t*>(this + 1); }

   private:
    explicit BufferType(unsigned capacity) : mCapacity(capacity) {}
    unsigned mCapacity;
  };

  // One reference to a block.  WriteAt first separates a shared block:
  // when others reference it, all of its units are copied into a new block
  // of the same capacity that this pointer holds instead.
  class BufferTypePtr {
   public:
    BufferTypePtr() = default;
    explicit BufferTypePtr(BufferType* b) : mBlock(b) {}

    BufferType* Get() const { return mBlock.Get(); }
    void Set(BufferType* b) { mBlock.Set(b); }
    explicit operator bool() const { return mBlock.Get() != nullptr; }

    const char16_t* ReadAt(unsigned i) const { return mBlock->Units() + i; }
    // Null only when a shared block could not be copied (and not asked to
    // throw).
    char16_t* WriteAt(unsigned i, bool throwOnFailure = false);

   private:
    RefCountedObjPtr<BufferType> mBlock;
  };

  // ----- wrapping iterators ---------------------------------------------------

  template <bool kConst>
  class IteratorBase {
   public:
    using BufferPtr = std::conditional_t<kConst, const TextBuffer*, TextBuffer*>;
    using value_type = char16_t;
    using difference_type = int32_t;
    using reference = std::conditional_t<kConst, const char16_t&, char16_t&>;
    using pointer = std::conditional_t<kConst, const char16_t*, char16_t*>;
    using iterator_category = std::forward_iterator_tag;

    IteratorBase() = default;
    IteratorBase(BufferPtr buffer, uint32_t position)
        : mCount(buffer ? buffer->GetLength() : 0), mPosition(position), mBuffer(buffer) {}
    // A non-const iterator converts to a const one.
    template <bool kOther, typename = std::enable_if_t<kConst && !kOther>>
    IteratorBase(const IteratorBase<kOther>& other)
        : mCount(other.mCount), mPosition(other.mPosition), mBuffer(other.mBuffer) {}

    uint32_t GetPosition() const { return mPosition; }
    uint32_t GetCount() const { return mCount; }

    // Dereferencing a position at or past the length is a caller error; it
    // yields a reference to a zero rather than reading out of bounds.  The
    // reference is valid until the buffer is used again.
    reference operator*() const {
      if (mBuffer == nullptr) return Sentinel();
      return mBuffer->UnitAt(mPosition);
    }

    // n further on, wrapping once around the count.
    IteratorBase operator+(int32_t n) const {
      IteratorBase r = *this;
      r.mPosition = Wrap(mCount, mPosition, n);
      return r;
    }
    IteratorBase operator-(int32_t n) const { return *this + (n == INT32_MIN ? INT32_MAX : -n); }
    IteratorBase& operator+=(int32_t n) { return *this = *this + n; }
    IteratorBase& operator-=(int32_t n) { return *this = *this - n; }
    IteratorBase& operator++() { return *this = *this + 1; }
    IteratorBase operator++(int) { IteratorBase r = *this; ++*this; return r; }
    IteratorBase& operator--() { return *this = *this + -1; }
    IteratorBase operator--(int) { IteratorBase r = *this; --*this; return r; }

    friend bool operator==(const IteratorBase& a, const IteratorBase& b) {
      return a.mCount == b.mCount && a.mPosition == b.mPosition && a.mBuffer == b.mBuffer;
    }

    // The position n further on from `position` in a buffer of `count`
    // units, wrapping once.  Unsigned arithmetic throughout (modulo 2^32).
    static uint32_t Wrap(uint32_t count, uint32_t position, int32_t n) {
      if (n >= 0) {
        uint32_t un = static_cast<uint32_t>(n);
        return (count - position < un) ? position + un - count : position + un;
      }
      uint32_t neg = 0u - static_cast<uint32_t>(n);
      return (position < neg) ? position - neg + count : position - neg;
    }

   private:
    template <bool> friend class IteratorBase;
    static reference Sentinel() {
      static char16_t sZero = 0;
      sZero = 0;
      return sZero;
    }
    uint32_t mCount = 0;
    uint32_t mPosition = 0;
    BufferPtr mBuffer = nullptr;
  };
  using iterator = IteratorBase<false>;
  using const_iterator = IteratorBase<true>;

  // ----- construction, assignment and loading ---------------------------------

  // An empty buffer with no block.
  TextBuffer() = default;
  // Bound to `stream` (null: an empty text); see Reset(stream).
  explicit TextBuffer(IUnicodeStreamShim* stream);
  explicit TextBuffer(const unistring& s);
  // Copies share the block (and a long text's stream), as Set(other).
  TextBuffer(const TextBuffer& other);
  TextBuffer& operator=(const TextBuffer& other);
  virtual ~TextBuffer();

  // When set, a failed block allocation throws std::bad_alloc instead of
  // returning error 2.  Every constructor leaves it clear.
  void SetAllocationFailureMode(bool throwOnFailure) { mThrowOnFailure = throwOnFailure; }

  // Empties the text, drops any stream, marks the text as simple (every
  // unit a grapheme of its own) and sizes the block for `capacity`
  // characters; a capacity of 0 frees a block of more than 256 units.
  Error Reset(unsigned capacity = 0);
  // Binds the buffer to `stream`: the length is the stream's size, nothing
  // is held yet, and a block of min(length, 65536) units is made.  A null or
  // empty stream gives an empty, unbound text.
  Error Reset(RefCountedObjPtr<IUnicodeStreamShim>& stream);
  // The stream's size in characters (0 for null).
  static unsigned GetStreamSize(IUnicodeStreamShim* stream);

  // Replaces the text with `n` units (fully loaded, stream dropped).  On
  // error 2 the buffer is left empty.
  Error Set(const char16_t* units, unsigned n);
  // A platform string's characters in Unicode normalisation form C; a
  // null string empties the buffer.
  Error Set(const Platform::String* s);
  // The blob's bytes as UTF-16 units in memory order; b bytes give b / 2
  // characters.
  Error Set(BlobProxy& blob);
  // Shares `other`'s block and stream.  A stream-bound text of at most
  // kShareLoadedLimit characters is loaded first.  Setting from itself does
  // nothing.
  Error Set(const TextBuffer& other);
  // Copies min(count, other length - start) characters from `start`.  A
  // start at or beyond other's length gives an empty text and error 14
  // unless count is 0.
  Error Set(const TextBuffer& other, unsigned start, unsigned count);

  // Makes room for exactly `n` characters marked present (fully loaded,
  // length n) and returns a pointer to the first for the caller to fill;
  // null on allocation failure.
  char16_t* GrabEntireBuffer(unsigned n);
  // Rebuilds a fully loaded buffer whose block is far larger than its text
  // (capacity above 131072 units and more than 20% free) at the text's size.
  Error ResetBufferWithContent();
  // Reads every character not yet held from the bound stream.
  Error LoadFromStream() const;

  // ----- reading --------------------------------------------------------------

  unsigned GetLength() const { return mLength; }
  bool IsEmpty() const { return mLength == 0; }
  // True when every character is held in the block (no stream bound).
  bool IsFullyLoaded() const { return mHeld == mLength; }
  // State of the block and the window, for callers that tune their reads.
  unsigned GetCapacity() const { return mCapacity; }
  unsigned GetWindowStart() const { return mWindowStart; }
  unsigned GetHeldCount() const { return mHeld; }
  // True while every unit is known to be a grapheme of its own.
  bool IsSingleUnitText() const { return mSingleUnit; }

  // A pointer to min(count, length - start) contiguous characters from
  // `start` (count kNotFound: to the end).  Moves the gap or the window as
  // needed; the pointer is valid until the buffer is used again.  A start
  // at or beyond the length gives a pointer to a zero unit; null when the
  // block could not be grown or the stream failed.
  const char16_t* GetPointer(unsigned start, unsigned count) const;
  // The longest run of at most `count` characters from `start` that needs
  // no gap move: it stops at the gap, the end of the text or the end of the
  // window.  `count` returns the run's length; null (count 0) at or beyond
  // the length.
  const char16_t* TryGetPointer(unsigned start, unsigned& count) const;

  // The backward twin of TryGetPointer: a run of at most `count` characters that ends at `end` (exclusive),
  // placing a window backwards for backward scans; `count` returns its length (0 and null when
  // end is 0 or beyond the length).
  const char16_t* TryGetPointerBack(unsigned end, unsigned& count) const;

  // Copy min(count, length - start) characters.  Return 0 (20000 when the
  // stream fails).
  Error Get(unistring& out, unsigned start, unsigned count) const;
  Error Get(char16_t* out, unsigned start, unsigned count) const;
  // Writes the characters (2 bytes each, memory order) at the blob's start
  // and ends it after them; returns 0, or -1 when a write failed.
  int Get(BlobProxy& out, unsigned start, unsigned count) const;
  // The whole text as a string (a copy).
  std::u16string Chars() const;

  // An 8-bit string (room for 4 bytes per character); empty on failure.
  std::string ConvertToMultiByteEncoding(Unicode::Encoding encoding) const;

  // ----- editing (a stream-bound buffer is first loaded whole) ----------------

  // Insert at `pos`; n = 0 does nothing.  Error 2 when pos is beyond the
  // length or the text would pass kMaxLength.  The source may lie in this
  // buffer.
  Error Insert(const char16_t* units, unsigned pos, unsigned n);
  // A blob of b bytes inserts b / 2 units.
  Error Insert(BlobProxy& blob, unsigned pos);
  Error Insert(const TextBuffer& other, unsigned pos);
  // Appends min(count, other length - start) characters of `other`.
  Error Append(const TextBuffer& other, unsigned start, unsigned count);
  // Overwrites min(n, length - pos) characters from pos; the length does
  // not change.  Error 14 when pos is beyond the length (pos = length with
  // n = 0 does nothing).
  Error Replace(const char16_t* units, unsigned pos, unsigned n);
  // Overwrites with the first characters of `other`.
  Error Replace(const TextBuffer& other, unsigned pos, unsigned n);
  // Replaces every unit equal to `from` with `to`.
  Error ReplaceAll(char16_t from, char16_t to);
  // Removes min(count, length - pos) characters.  Error 14 when pos is
  // beyond the length, except pos = kNotFound, which does nothing.
  Error Delete(unsigned pos, unsigned count);
  // Replaces the text with `n` decoded bytes; false (and an empty text) when
  // the bytes cannot be decoded.
  bool ConvertFromNonUnichars(const char* bytes, unsigned n, Unicode::Encoding encoding);

  // ----- comparison -----------------------------------------------------------

  // Equal lengths and units.
  bool operator==(const TextBuffer& other) const;
  bool operator!=(const TextBuffer& other) const { return !(*this == other); }
  // Code units compared as bytes in memory order (least significant byte
  // first); a prefix sorts before the longer text, an empty text first.
  bool operator<(const TextBuffer& other) const;
  bool IsEqual(const char16_t* units, unsigned n) const;
  bool IsLess(const char16_t* units, unsigned n) const;

  // ===== text operations ======================================================

  // ----- editing operations -----
  // Case-maps [start, start + count) (count kNotFound: to the end).  The
  // title direction title-cases the first character and every character
  // after white space and lower-cases the rest.
  Error FoldCase(Unicode::CaseDirection direction, Locale::Type type, unsigned start,
                 unsigned count);
  // Upper-cases the first character of every word and lower-cases the rest
  // of the word, by the locale's word rules.
  Error ProperCase(const Locale& locale);
  // Cleans entered numbers, dates and times: full-width ASCII and a few
  // ideographic punctuation marks become ASCII; unless keepWhitespace,
  // leading and trailing white space goes and inner line and paragraph
  // separators become spaces.  True when anything changed.
  bool NumberDateTimeCleaner(bool keepWhitespace, unsigned start, unsigned count);
  // The relaxed form of the text used by relaxed (kana-insensitive) finds.
  Error RelaxText(const International& international);
  // HTML and XML escaping of a range (clamped to the text), edited in place.
  Error HTMLEncode(unsigned start, unsigned count);
  Error XMLEncode(unsigned start, unsigned count);
  // The text as the inside of a quoted calculation string, in place; with
  // forFind the find-request operators are escaped too.
  Error MakeLiteral(bool forFind);
  // The same form (without forFind) into `out`.
  void GetLiteral(unistring& out) const;

  // ----- searching: a position, or kNotFound; an empty pattern gives start -----
  unsigned FindLiteral(const char16_t* pattern, unsigned start, unsigned n) const;
  unsigned FindLiteral(const TextBuffer& pattern, unsigned start) const;
  unsigned FindLiteralFoldingCase(const char16_t* pattern, unsigned start, unsigned n,
                                  Locale::Type type) const;
  unsigned FindFoldingCase(const TextBuffer& pattern, unsigned start, Locale::Type type) const;
  unsigned FindLiteralFoldingAll(const char16_t* pattern, unsigned start, unsigned n,
                                 Locale::Type type) const;
  unsigned FindFoldingAll(const TextBuffer& pattern, unsigned start, Locale::Type type) const;
  unsigned FindWithLocale(const TextBuffer& pattern, unsigned start, const Locale& locale) const;
  // The highest match starting at or before min(start, length - n); a start
  // of kNotFound is returned unchanged.
  unsigned FindPrevLiteral(const char16_t* pattern, unsigned start, unsigned n) const;
  unsigned FindPrevLiteral(const TextBuffer& pattern, unsigned start) const;
  unsigned FindPrevLiteralFoldingCase(const char16_t* pattern, unsigned start, unsigned n,
                                      Locale::Type type) const;
  unsigned FindPrevLiteralFoldingCase(const TextBuffer& pattern, unsigned start,
                                      Locale::Type type) const;
  // The first exact match that ends on a grapheme boundary.
  unsigned FindGrapheme(const char16_t* pattern, unsigned start, unsigned n) const;
  // First line-break position at or after start; last one before
  // min(pos, length).
  unsigned FindLinebreak(unsigned start) const;
  unsigned FindPrevLinebreak(unsigned pos) const;

  // ----- matching at a position: an empty pattern always matches -----
  bool IsMatch(const char16_t* pattern, unsigned pos, unsigned n) const;
  bool IsMatch(const TextBuffer& pattern, unsigned pos) const;
  static bool IsMatch(const TextBuffer& a, unsigned aStart, unsigned aCount, const TextBuffer& b,
                      unsigned bStart, unsigned bCount);
  bool IsMatchFoldingCase(const char16_t* pattern, unsigned pos, unsigned n,
                          Locale::Type type) const;
  bool IsMatchFoldingCase(const TextBuffer& pattern, unsigned pos, Locale::Type type) const;
  static bool IsMatchFoldingCase(const TextBuffer& a, unsigned aStart, unsigned aCount,
                                 const TextBuffer& b, unsigned bStart, unsigned bCount,
                                 Locale::Type type);
  bool IsMatchFoldingAll(const char16_t* pattern, unsigned pos, unsigned n,
                         Locale::Type type) const;
  // `matched` returns the text characters the match covered (0 on failure).
  bool IsMatchFoldingAll(const TextBuffer& pattern, unsigned pos, unsigned& matched,
                         Locale::Type type) const;
  bool IsMatchWithLocale(const TextBuffer& pattern, unsigned pos, unsigned& matched,
                         const Locale& locale, bool matching) const;

  // ----- graphemes -----
  unsigned NextGrapheme(unsigned pos) const;
  unsigned PreviousGrapheme(unsigned pos) const;
  unsigned NextGraphemes(unsigned pos, unsigned k) const;
  unsigned PreviousGraphemes(unsigned pos, unsigned k) const;
  unsigned CountGraphemes() const;
  // Puts the grapheme holding `pos` into `out` and returns the position
  // after it; kNotFound at or beyond the length.
  unsigned GetGrapheme(unistring& out, unsigned pos) const;

  // ----- words (pieces of at most 64 characters go to the International) -----
  bool IsWordBreak(unsigned pos, const Locale& locale) const;
  bool IsWordBegin(unsigned pos, const Locale& locale) const;
  bool IsWordEnd(unsigned pos, const Locale& locale) const;
  bool FindNextWordBegin(unsigned pos, unsigned& out, const International& international) const;
  bool FindNextWordEnd(unsigned pos, unsigned& out, const International& international) const;
  bool FindPrevWordBegin(unsigned pos, unsigned& out, const International& international) const;
  bool FindPrevWordEnd(unsigned pos, unsigned& out, const International& international) const;
  // pos - back, at least 0.
  unsigned GetWordBreakOffset(unsigned pos, unsigned back) const;

  // ----- white space and values -----
  unsigned SkipWhitespace(unsigned pos) const;
  unsigned SkipWhitespaceBackward(unsigned pos) const;
  unsigned NextWhitespace(unsigned pos) const;
  unsigned NextWhitespaceBackward(unsigned pos) const;
  // 0 with `pos` on the next (previous) value break; 14 when the text ran
  // out (pos at the length, or 0).
  Error NextValueBreak(unsigned& pos) const;
  Error PreviousValueBreak(unsigned& pos) const;

  // ----- collation order -----
  // Negative, 0 or positive, grapheme by grapheme by collation keys.
  int SortCompare(const TextBuffer& other, const International& international,
                  int keyKind) const;

  // ----- iterators -----
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, GetLength()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, GetLength()); }

 private:
  template <bool> friend class IteratorBase;

  // ResizeWindow modes.
  static constexpr int kResize_Discard = 1;
  static constexpr int kResize_Headroom = 2;

  // The unit at `pos` (a zero past the end); the reference lives until the
  // buffer is used again.
  const char16_t& UnitAt(unsigned pos) const;
  char16_t& UnitAt(unsigned pos);

  // True at 0, at the length and between two graphemes.
  bool IsGraphemeBoundaryAt(unsigned pos) const;
  // Replaces [start, start + count) with `with`.
  Error ReplaceRange(unsigned start, unsigned count, const unistring& with);
  // True when `p` points into this buffer's block.
  bool PointsIntoBlock(const char16_t* p) const;

  Error ResizeWindow(unsigned n, int mode) const;
  Error MoveWindowTo(unsigned pos, unsigned count, bool forward) const;
  Error ReadStream(unsigned streamPos, char16_t* dst, unsigned n) const;
  Error PrepareForWrite(unsigned pos, unsigned n);
  Error LoadFromStreamWithGap(unsigned pos, unsigned n);
  Error MoveGapTo(unsigned pos) const;
  // A writable pointer to block unit i (separating a shared block); null on
  // failure.
  char16_t* Writable(unsigned i) const;
  // The block index of text position pos in a fully loaded buffer.
  unsigned Physical(unsigned pos) const {
    return pos < mGapStart ? pos : pos + mGapLength;
  }
  void MakeEmpty() const;
  Error EnsureBlock(unsigned n);

  // When set, a failed allocation throws instead of returning 2.
  bool mThrowOnFailure = false;
  mutable unsigned mWindowStart = 0;  // text position of the first held unit
  mutable unsigned mHeld = 0;         // units held, without the gap
  mutable unsigned mGapStart = 0;     // block index where the gap begins
  mutable unsigned mGapLength = 0;    // free units; mHeld + mGapLength == mCapacity
  unsigned mLength = 0;               // characters of the whole text
  mutable unsigned mCapacity = 0;
  mutable BufferTypePtr mBlock;
  mutable RefCountedObjPtr<IUnicodeStreamShim> mStream;
  bool mSingleUnit = false;
};

// The text in Mac Roman, characters without an equivalent as spaces.
std::ostream& operator<<(std::ostream& s, const TextBuffer& text);
// The code units unchanged.
std::basic_ostream<char16_t>& operator<<(std::basic_ostream<char16_t>& s, const TextBuffer& text);

}  // namespace Velmar
