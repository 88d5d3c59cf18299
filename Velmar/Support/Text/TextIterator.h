// Velmar::TextIterator: walks a text as a list of values and each value as
// a list of words.
//
// A value is the text between two value breaks (line feed, carriage return,
// U+2028, U+2029): the lines of a multi-line field or of a value list.  A
// text that ends with a break has no empty value after it; a text that
// starts with one has an empty first value; two breaks in a row give an
// empty value between them.  Words are found by the word rules of an
// International, or, after SetWhiteSpaceWords(true), as runs of characters
// between white space.  Walking backwards (GetEnd, GetPrevValue,
// GetPrevWord) yields the same values and words in reverse order.
//
//   TextIterator it(buffer, locale);
//   while (it.GetNextValue()) {
//     while (it.GetNextWord()) it.GetWord(word);
//   }
//
// The iterator only reads the text: the text and the International (or
// the Locale it was made from) must outlive it and must not change while it is walked.  Reading moves the
// text buffer's gap and window, so one thread at a time.
#pragma once

#include <cstdint>

#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

class Text;

class TextIterator {
 public:
  // A range [start, end) of the walked text.
  struct Range {
    uint32_t start = 0;
    uint32_t end = 0;
  };

  // A new iterator stands before the first value.
  TextIterator(const Text& text, const Locale& locale);
  TextIterator(const TextBuffer& buffer, const Locale& locale);
  TextIterator(const Text& text, const International& international);
  TextIterator(const TextBuffer& buffer, const International& international);
  // An iterator whose current value is [start, end) of `buffer`, for code
  // that hands one value of a text to a parser.  `international` may be
  // null (no locale words).
  TextIterator(const TextBuffer& buffer, uint32_t start, uint32_t end,
               const International* international);
  TextIterator(const TextIterator& other) = default;
  TextIterator& operator=(const TextIterator& other) = default;
  virtual ~TextIterator();

  // Walks another text from before its first value; the white-space words
  // setting stays.
  void Reset(const Text& text);
  void Reset(const TextBuffer& buffer);

  // Take words as runs between white space instead of by the locale.
  void SetWhiteSpaceWords(bool on) { mWhiteSpaceWords = on; }
  bool GetWhiteSpaceWords() const { return mWhiteSpaceWords; }

  // Back to before the first value, or to after the last one.
  void GetBegin();
  void GetEnd();

  // Move to the next or previous value; false (position unchanged) when
  // there is none.
  bool GetNextValue();
  bool GetPrevValue();
  // Copy the current value (a styled text keeps its styles); an empty value
  // empties the result.  True when the value is non-empty.
  bool GetValue(Text& out) const;
  bool GetValue(TextBuffer& out) const;

  // Move to the next or previous word of the current value; false when
  // there is none.
  bool GetNextWord();
  bool GetPrevWord();
  // Copy the current word when it is non-empty (`out` is untouched
  // otherwise); true when it is non-empty.
  bool GetWord(Text& out) const;
  bool GetWord(TextBuffer& out) const;

  // Copy the characters [range.start, range.end).
  void GetRange(Text& out, const Range& range) const;
  void GetRange(TextBuffer& out, const Range& range) const;

  // The range of the word with zero-based `index`, counting over all values
  // from the first word (FindWord) or from the last word backwards
  // (FindWordFromEnd).  False when there are fewer words; the outputs then
  // hold the last word found.  Both restart the iterator.
  bool FindWord(unsigned index, unsigned& start, unsigned& end);
  bool FindWordFromEnd(unsigned index, unsigned& start, unsigned& end);

  // False for an empty text; otherwise walks the values from the first and
  // stops on the first non-empty one (true), or answers false.
  bool HasNonEmptyValues();

  const TextBuffer& GetTextBuffer() const { return *mBuffer; }
  const International* GetInternational() const { return mInternational; }
  // The current value [GetStart(), GetEnd()) and word.
  uint32_t GetStart() const { return mValueStart; }
  uint32_t GetEnd() const { return mValueEnd; }
  Range GetValueRange() const { return Range{mValueStart, mValueEnd}; }
  Range GetWordRange() const { return Range{mWordStart, mWordEnd}; }
  bool IsLastValue() const { return mLastValue; }
  // Makes [start, end) the current value.
  void SetRange(uint32_t start, uint32_t end) {
    mValueStart = start;
    mValueEnd = end;
    mWordStart = mWordEnd = start;
  }

 private:
  void Walk(const Text* text, const TextBuffer& buffer);
  bool HasValue() const;

  const Text* mText = nullptr;          // null when a bare buffer is walked
  const TextBuffer* mBuffer = nullptr;  // the text's own buffer for a text
  const International* mInternational = nullptr;
  uint32_t mValueStart = 0;
  uint32_t mValueEnd = TextBuffer::kNotFound;
  uint32_t mWordStart = 0;
  uint32_t mWordEnd = 0;
  bool mWhiteSpaceWords = false;
  bool mLastValue = false;  // the current value is the last in the direction
  bool mWordsDone = false;  // no further word in the direction
};

}  // namespace Velmar
