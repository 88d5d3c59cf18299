// SCSU: the compressed form of all text the engine stores.
//
// Stored text (database values, binary streams, keyed storage) is written
// with the Standard Compression Scheme for Unicode (Unicode Technical
// Standard #6) and then every byte is combined by exclusive-or with one
// fixed key byte, SCSU::kStoredByteKey.  The bytes before that scrambling are
// always a valid SCSU stream, so any SCSU decoder reads them once the key is
// removed.
//
// Both directions are byte-at-a-time state machines so that text can be
// streamed:
//
//   SCSUCompressFromUnistring c(text);
//   std::vector<char> bytes;
//   if (!c.Compress(bytes)) { /* unpaired surrogate: text cannot be stored */ }
//
//   unistring back;
//   SCSUExpandToUnistring e(back);
//   if (!e.Expand(bytes)) { /* damaged bytes */ }
//
// SCSUCompress subclasses supply the code units (GetChar) and their count
// (SetupBuffer); SCSUExpand subclasses receive the produced code units
// (AppendUnichar).  Expansion of any byte sequence, however damaged, either
// succeeds or reports failure; it never reads beyond the bytes it is given.
//
// Thread-safety: an instance belongs to one thread at a time; the tables are
// constants.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class Text;
class TextBuffer;

// The window state shared by the compressor and the expander.
class SCSU {
 public:
  // The byte combined by exclusive-or with every stored SCSU byte, in both
  // directions.  It is part of the stored form of all text: never change it.
  static constexpr uint8_t kStoredByteKey = 0xA5;

  static const uint32_t sInitialDynamicOffset[8];
  static const uint32_t sStaticOffset[8];
  // Window offsets of the offset bytes 0xF9..0xFF.
  static const uint32_t sFixedOffset[7];

  SCSU() { Reset(); }

  // Restores the initial dynamic windows, makes window 0 active and clears
  // the error flag.
  void Reset();

  int32_t activeWindow = 0;
  int32_t error = 0;  // 1 once a compression or expansion failed
  uint32_t dynamicOffset[8] = {};
};

// Turns UTF-16 code units into stored bytes.  Subclasses call ReStart() from
// their constructor once their source is set up.
class SCSUCompress {
 public:
  SCSUCompress() = default;
  SCSUCompress(const SCSUCompress&) = delete;
  SCSUCompress& operator=(const SCSUCompress&) = delete;
  virtual ~SCSUCompress() = default;

  // Clears `out`, then appends every byte of the text.  False when the text
  // cannot be compressed (an unpaired surrogate); `error` is then set.
  bool Compress(std::vector<char>& out);

  // The next byte; false at the end of the text or on failure.
  bool NextByte(char& b);

  // Up to `max` bytes into `buf`; `got` receives the number produced.  The
  // result is false when the text is exhausted, or on failure (then `got` is
  // left unchanged).
  bool NextBytes(char* buf, uint32_t max, uint32_t& got);

  // Writes every remaining byte to `s` in blocks of up to 256 bytes.
  // Returns &s, or null when compression failed.
  std::ostream* CompressNextBytes2Stream(std::ostream& s);

  // Starts over: asks SetupBuffer for the length and resets the windows and
  // all counters.
  void ReStart();

  SCSU scsu;
  uint32_t position = 0;    // next code unit to read
  uint32_t length = 0;      // code units to compress
  int32_t state = 0;        // output state, see SCSU.cpp
  int32_t highByte = 0;     // pending argument bytes
  int32_t lowByte = 0;
  int32_t nextWindow = 3;   // dynamic window to redefine next
  uint32_t bytesOut = 0;
  // Set when the text held a unit above U+01A9, a line feed or a surrogate.
  bool complexText = false;

 protected:
  // Returns the number of code units to compress.
  virtual uint32_t SetupBuffer() = 0;
  // Returns the code unit at `index` (index < length).
  virtual char16_t GetChar(uint32_t index) = 0;

  // A source held in contiguous memory may point this at its units (from
  // SetupBuffer); the compressor then reads them without calling GetChar.
  const char16_t* mDirect = nullptr;

 private:
  char16_t Unit(uint32_t index) { return mDirect ? mDirect[index] : GetChar(index); }
  // Produces up to `max` scrambled bytes into `buf`; returns their number.
  // Stops early at the end of the text or on failure (`error` set).
  uint32_t Produce(char* buf, uint32_t max);

  // Produces one (unscrambled) byte; 0 with `b` set, -1 at the end of the
  // text, or a failure code (7..10).
  int Step(uint8_t& b);
  int StepSingleByte(uint8_t& b);
  int StepUnicode(uint8_t& b);
  bool InDynamicWindow(uint32_t c, int window) const;
  int FindDynamicWindow(uint32_t c) const;
  int StartWindowDefinition(uint32_t c, uint8_t& b, bool unicodeMode);

  bool mExpectLowSurrogate = false;  // Unicode mode: last unit was a high surrogate
};

// Compresses a unistring, or its first `max` units when max is not 0.  The
// string must outlive the compressor and stay unchanged while it works.
class SCSUCompressFromUnistring : public SCSUCompress {
 public:
  explicit SCSUCompressFromUnistring(const unistring& s, uint32_t max = 0);

 protected:
  uint32_t SetupBuffer() override;
  char16_t GetChar(uint32_t index) override;

 private:
  const unistring& mString;
  uint32_t mMax;
};

// Compresses the characters of a text buffer (or of a styled text), or
// its first `max` characters when max is not 0.  The text must outlive the
// compressor and stay unchanged while it works; the compressor reads it
// through one contiguous pointer, so a long text bound to a stream is read
// whole when compression starts.
class SCSUCompressFromText : public SCSUCompress {
 public:
  explicit SCSUCompressFromText(const TextBuffer& text, uint32_t max = 0);
  explicit SCSUCompressFromText(const Text& text, uint32_t max = 0);

 protected:
  uint32_t SetupBuffer() override;
  char16_t GetChar(uint32_t index) override;

 private:
  const TextBuffer& mText;
  uint32_t mMax;
};

// Compresses a zero-terminated array, or an array of `n` units.
class SCSUCompressFromUnicharString : public SCSUCompress {
 public:
  explicit SCSUCompressFromUnicharString(const char16_t* s);
  SCSUCompressFromUnicharString(const char16_t* s, uint32_t n);

  // Restarts over the first `n` units of the same array.
  void ReStartWithSize(uint32_t n);

 protected:
  uint32_t SetupBuffer() override;
  char16_t GetChar(uint32_t index) override;

 private:
  const char16_t* mText;
  uint32_t mSize;
};

// A push compressor: the caller adds units while AddUnichar accepts them and
// pulls bytes with NextByte when it refuses, so that the compressor always
// sees up to eight units ahead.  At the end the caller pulls until NextByte
// returns false.  Pulling earlier is allowed but the compressor then treats
// the units pushed so far as the whole text: a high surrogate still waiting
// for its partner makes compression fail.
class SCSUCompressToStream : public SCSUCompress {
 public:
  SCSUCompressToStream();

  // False (and nothing added) while 8 units are waiting to be compressed.
  bool AddUnichar(char16_t c);

 protected:
  uint32_t SetupBuffer() override;
  char16_t GetChar(uint32_t index) override;

 private:
  static constexpr uint32_t kRing = 8;
  char16_t mRing[kRing] = {};
  uint32_t mPushed = 0;
};

// Turns stored bytes back into UTF-16 code units.  The base class discards
// the units (it can be used to skip a text).
class SCSUExpand {
 public:
  SCSUExpand() = default;
  SCSUExpand(const SCSUExpand&) = delete;
  SCSUExpand& operator=(const SCSUExpand&) = delete;

  // Empties the target.
  virtual void ResetBuffer() {}
  // Appends one produced code unit.
  virtual void AppendUnichar(char16_t) {}
  // Finishes the target; 0 means success.
  virtual int FinalizeBuffer() { return 0; }
  // A hint of how many units will be produced.
  virtual void SetSizeExpected(uint32_t) {}
  virtual ~SCSUExpand() = default;

  // Appends `n` produced units; the default appends them one at a time.
  virtual void AppendUnichars(const char16_t* units, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) AppendUnichar(units[i]);
  }

  // Feeds every byte, then finishes.
  bool Expand(const std::vector<char>& in);
  // Feed bytes; false on failure (`error` set, and every later feed fails).
  bool NextByte(char b);
  bool NextBytes(const char* buf, uint32_t n);
  // True when the input ended outside any sequence and FinalizeBuffer
  // returned 0; otherwise sets `error` and returns false.
  bool Finish();

  // With units >= 1, reads one byte at a time until exactly `units` code
  // units were produced (never a byte beyond the text); running out of
  // bytes first is a failure.  With units < 1, reads blocks of 256 bytes to
  // the end of the stream.  Then finishes.
  bool RetrieveBytes4Stream(std::istream& s, int units);

  // Empties the target and resets windows, state and counters.
  void ReStart();

  SCSU scsu;
  int32_t state = 0;         // input state, see SCSU.cpp
  int32_t lastByte = 0;      // previous byte or pending high byte
  int32_t quoteStatic = 0;   // window of a pending quote
  int32_t quoteDynamic = 0;
  uint32_t unitsOut = 0;

 private:
  int Feed(uint8_t b);  // 0 or a failure code (1..4)
  void Emit(uint32_t codePoint);
  void EmitUnit(char16_t u) {
    if (mPendingCount == kPendingSize) Flush();
    mPending[mPendingCount++] = u;
    ++unitsOut;
  }
  void Flush();
  int DefineWindow(int window, uint8_t offsetByte);

  // Produced units wait here until the feeding call returns, so that the
  // target receives them in blocks.
  static constexpr uint32_t kPendingSize = 256;
  char16_t mPending[kPendingSize];
  uint32_t mPendingCount = 0;

  int32_t mPendingWindow = 0;  // window of a pending SDn/UDn/SDX/UDX
  bool mQuoteIsDynamic = false;
};

// Appends to a unistring, which the constructor empties.
class SCSUExpandToUnistring : public SCSUExpand {
 public:
  explicit SCSUExpandToUnistring(unistring& s);
  void ResetBuffer() override;
  void AppendUnichar(char16_t c) override;
  void AppendUnichars(const char16_t* units, uint32_t n) override;
  // Reserves room, up to a sane bound: the hint may come from damaged data.
  void SetSizeExpected(uint32_t units) override;

 private:
  unistring& mString;
};

// Appends to a text buffer, or to a styled text through its character
// operations; the constructor empties the target.  FinalizeBuffer returns 2
// when the target could not take every unit (its size limit or memory).
class SCSUExpandToText : public SCSUExpand {
 public:
  explicit SCSUExpandToText(TextBuffer& text);
  explicit SCSUExpandToText(Text& text);
  void ResetBuffer() override;
  void AppendUnichar(char16_t c) override;
  void AppendUnichars(const char16_t* units, uint32_t n) override;
  int FinalizeBuffer() override;
  // Sizes an empty buffer's block, up to a sane bound: the hint may come
  // from damaged data.
  void SetSizeExpected(uint32_t units) override;

 private:
  TextBuffer* mBuffer = nullptr;  // exactly one of these is set
  Text* mText = nullptr;
  bool mFailed = false;
};

// Writes into a caller's array of `capacity` units (capacity - 1 when
// `terminate`).  Units beyond that are dropped and make FinalizeBuffer
// return 2.
class SCSUExpandToUnicharString : public SCSUExpand {
 public:
  SCSUExpandToUnicharString(char16_t* buf, uint32_t capacity, bool terminate);
  void ResetBuffer() override;
  void AppendUnichar(char16_t c) override;
  int FinalizeBuffer() override;

  uint32_t Count() const { return mCount; }
  bool Overflowed() const { return mOverflow; }

 private:
  char16_t* mBuf;
  uint32_t mLimit;
  bool mTerminate;
  uint32_t mCount = 0;
  bool mOverflow = false;
};

// A pull expander: the caller feeds bytes until GetUnichar yields a unit.
// At most 2 units wait; a caller that feeds more without taking them loses
// units and FinalizeBuffer reports 2.
class SCSUExpandToStream : public SCSUExpand {
 public:
  SCSUExpandToStream() = default;
  void ResetBuffer() override;
  void AppendUnichar(char16_t c) override;
  int FinalizeBuffer() override;

  // False when no unit waits.
  bool GetUnichar(char16_t& c);

 private:
  char16_t mRing[2] = {};
  uint32_t mHead = 0;
  uint32_t mCount = 0;
  bool mOverflow = false;
};

}  // namespace Velmar
