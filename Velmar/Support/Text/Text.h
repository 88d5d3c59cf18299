// Text is the styled text value of the engine: the characters of a
// TextBuffer (UTF-16 code units) with three StyleBuffers over them --
// character styles, paragraph styles and spelling marks -- and a selection.
//
// Every editing operation changes the characters through the buffer and
// then moves, splits or merges the runs of the style buffers so that styles
// stay attached to the same characters.  Paragraph runs cover whole
// paragraphs: a paragraph runs from the character after a line break (LF,
// CR, U+2028, U+2029) or the text start through its own line break or the
// text end, and a paragraph run starts at the first character of its
// paragraph.
//
// Display subclasses follow edits through the virtual hooks: each change
// runs between its *_Begin and *_End hook, and compound operations nest the
// hooks of the operations they use.  The base hooks do nothing.
//
// Positions and counts are 32-bit counts of code units.  Operations return
// the text buffer's error codes unchanged: 2 (memory or size limit), 14
// (position beyond the text).
//
// Stored form (see SwapIStream::Get(Text&)): the characters as one stored
// text, then a flags byte (1: a character run block follows, 2: a paragraph
// run block follows) and, when it is not 0, a 32-bit byte count and the
// blocks.  A text without runs is stored exactly like a plain text buffer.
//
// Thread-safety: none; one thread uses a given text at a time.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/StyleBuffer.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

class FontMapper;
class IUnicodeStreamShim;
class StyleTranslator;
class SwapIStream;
class SwapOStream;

class Text {
 public:
  // How SetStyle lays a style onto a range.
  enum SetStyleOption : int32_t {
    kSetStyleMerge = 0,          // merge; values equal to the default are inherited
    kSetStyleMergeExplicit = 1,  // merge; every value set stays explicit
    kSetStyleReplace = 2,        // each affected run takes the style whole
  };

  Text();
  // An empty text whose buffer is ready for `capacity` characters.
  explicit Text(unsigned capacity);
  // Bound to a stream of a stored value; the characters load lazily.
  explicit Text(IUnicodeStreamShim* stream);
  explicit Text(const unistring& s);
  explicit Text(const char16_t* zeroTerminated);
  Text(const char16_t* chars, unsigned count);
  // As Text() then Set(other): the default styles are this text's own.
  Text(const Text& other);
  // The range [start, start + count) of other, with other's default styles.
  Text(const Text& other, unsigned start, unsigned count);
  Text& operator=(const Text& other) {
    Set(other);
    return *this;
  }
  virtual ~Text();

  // --- Characters -----------------------------------------------------
  uint32_t GetCount() const { return mText.GetLength(); }
  uint32_t GetLength() const { return mText.GetLength(); }
  const TextBuffer& GetBuffer() const { return mText; }
  // Direct access to the characters; edits made through it do not move the
  // runs, so callers keep the runs valid themselves.
  TextBuffer& GetBuffer() { return mText; }
  // The number, counted from 1, of the grapheme reached at code unit `pos`:
  // `pos` + 1 when every grapheme is one code unit, else the number of
  // grapheme steps from the start needed to reach `pos`, plus 1.
  uint32_t GetGraphemeCountFromPosition(uint32_t pos) const;

  // --- Queries --------------------------------------------------------
  uint32_t CountCharacterStyleRuns() const;
  uint32_t CountNonDefaultCharacterStyleRuns() const;
  uint32_t CountParagraphStyleRuns() const;
  uint32_t CountNonDefaultParagraphStyleRuns() const;
  uint32_t CountCharacterStyles() const;
  uint32_t CountParagraphStyles() const;

  void GetStyle(CharacterStyle& out, unsigned pos) const;
  // The style that typing at pos produces.
  void GetInsertionStyle(CharacterStyle& out, unsigned pos) const;
  void GetStyle(ParagraphStyle& out, unsigned pos) const;
  void GetInsertionStyle(ParagraphStyle& out, unsigned pos) const;
  void GetStyle(SpellingStyle& out, unsigned pos) const;
  void GetInsertionStyle(SpellingStyle& out, unsigned pos) const;
  // The attributes common to the range (out's mask tells which); true when
  // the range lies in one run.
  bool GetCommonStyle(CharacterStyle& out, unsigned pos, unsigned count) const;
  bool GetCommonStyle(ParagraphStyle& out, unsigned pos, unsigned count) const;

  const CharacterStyle& GetDefaultCharacterStyle() const { return mCharacterStyles.GetDefault(); }
  const ParagraphStyle& GetDefaultParagraphStyle() const { return mParagraphStyles.GetDefault(); }
  const SpellingStyle& GetDefaultSpellingStyle() const { return mSpellingStyles.GetDefault(); }
  const StyleBuffer<CharacterStyle>& GetCharacterStyles() const { return mCharacterStyles; }
  const StyleBuffer<ParagraphStyle>& GetParagraphStyles() const { return mParagraphStyles; }
  const StyleBuffer<SpellingStyle>& GetSpellingStyles() const { return mSpellingStyles; }

  // Where runs shift after `count` characters were inserted at pos (the
  // length already includes them): pos + 1 when the character before pos
  // is a line break, keep is false and the insertion does not reach the
  // end; otherwise pos.
  unsigned GetAdjustedParagraphStartPos(unsigned pos, unsigned count, bool keep) const;
  // 1 when a character style sets an attribute, plus 2 when a paragraph
  // style does.  With cleanUp, first drops the empty run at the caret and
  // an empty paragraph run at the end.
  int HasNonDefaultStyle(bool cleanUp);

  // --- Replacing the whole text -----------------------------------------
  // Clears the runs and binds the characters to `stream` (null: an empty
  // text), holding a reference to the stream for the call.
  Error Reset(IUnicodeStreamShim* stream = nullptr);
  Error Set(const char16_t* chars, unsigned count);
  Error Set(const TextBuffer& buffer);
  Error Set(const TextBuffer& buffer, unsigned start, unsigned count);
  // Copies other's characters, runs and selection; keeps this text's
  // default styles (merged into the copied styles); drops spelling marks.
  Error Set(const Text& other);
  Error Set(const Text& other, unsigned start, unsigned count);
  // 32-bit code points, each appended on its own (as a surrogate pair above
  // U+FFFF).
  Error AssignWide(const wchar_t* zeroTerminated);
  Error AssignWideWithLength(const wchar_t* codePoints, unsigned count);

  // --- Appending ------------------------------------------------------
  Error Append(const char16_t* chars, unsigned count);
  // As Append without moving the character runs.
  Error ConversionAppend(const char16_t* chars, unsigned count);
  Error Append(const CharacterStyle& style, const char16_t* chars, unsigned count);
  Error Append(const CharacterStyle& style, char16_t c);
  Error Append(const CharacterStyle& style, const unistring& s);
  // The characters only: they show the style of the last run.
  Error Append(const TextBuffer& buffer);
  Error Append(const TextBuffer& buffer, unsigned start, unsigned count);
  // Characters and runs.  Appending a text to itself does nothing.  1 when
  // the Add_End hook refuses.
  Error Append(const Text& other);
  Error Append(const Text& other, unsigned start, unsigned count);

  // --- Inserting, replacing, deleting -------------------------------------
  Error Insert(const char16_t* chars, unsigned pos, unsigned count);
  // The characters in `style`; the characters after them keep their style.
  Error Insert(const CharacterStyle& style, const char16_t* chars, unsigned pos, unsigned count);
  Error Insert(const TextBuffer& buffer, unsigned pos);
  // Characters and runs; attributes other's styles leave open come from
  // the style at pos.  Inserting a text into itself does nothing.
  Error Insert(const Text& other, unsigned pos);
  Error Replace(const Text& other, unsigned pos, unsigned count);
  // The new characters take the style of the character at pos.
  Error Replace(const char16_t* chars, unsigned newCount, unsigned pos, unsigned oldCount);
  Error Delete(unsigned pos, unsigned count);
  // With keepInsertionRun an empty run at pos keeps the style of the first
  // deleted character for typing at the caret.
  Error InternalDelete(unsigned pos, unsigned count, bool keepInsertionRun);

  // --- Stored run blocks ------------------------------------------------
  // Read a run block; the styles read merge in the text's default.  False
  // (and no runs) when the block is damaged or the stream fails.
  bool LoadCharacterStyles(SwapIStream& stream);
  bool LoadParagraphStyles(SwapIStream& stream);
  bool SaveCharacterStyles(SwapOStream& stream, bool stripDefault) const;
  bool SaveParagraphStyles(SwapOStream& stream, bool stripDefault) const;

  // --- Selection ------------------------------------------------------
  uint32_t GetSelectionStart() const { return mSelectionStart; }
  uint32_t GetSelectionEnd() const { return mSelectionEnd; }
  void SetSelection(unsigned start, unsigned end);
  void SetSelectionStartPosition(unsigned pos);
  void SetSelectionEndPosition(unsigned pos);
  Error EraseSelection(bool clearStylesWhenEmpty);
  Error InputSelection(const char16_t* chars, unsigned count);
  Error InputSelection(const Text& other);

  // --- Styling (see TextStyling.cpp) ------------------------------------
  void SetStyle(const CharacterStyle& style, SetStyleOption option, unsigned pos, unsigned count);
  void SetStyle(const SpellingStyle& style, SetStyleOption option, unsigned pos, unsigned count);
  // Styles whole paragraphs: the range grows to the paragraphs it touches.
  void SetStyle(const ParagraphStyle& style, SetStyleOption option, unsigned pos, unsigned count);
  // Makes `style` apply to what is appended next.
  void AddStyle(const CharacterStyle& style);
  // Strips the attributes `style` defines from every character style.
  void RemoveStyle(const CharacterStyle& style);
  void SetDefaultStyle(const CharacterStyle& style);
  void SetDefaultStyle(const ParagraphStyle& style);
  void ApplyDefaultCharacterStyle();
  void ApplyDefaultParagraphStyle();
  // Makes every style state every attribute.
  void ApplyDefaultStyles();
  // Strips the attributes equal to the defaults; returns 1 when character
  // runs remain plus 2 when paragraph runs remain.
  int StripDefaultStyles();
  void ResetAllStyleBuffers();
  void CleanseForLayoutPaste();
  void TranslateCharacterStyles(StyleTranslator& translator);
  void TranslateParagraphStyles(StyleTranslator& translator);

  // --- Text transforms --------------------------------------------------
  // Replaces every line break by `replacement` (0: CR LF; 0xFFFF: nothing).
  // Returns the number replaced.
  int ReplaceAllNewLines(char16_t replacement);
  // The literal form for calculations (forFind false) or find requests.
  void MakeLiteral(bool forFind);
  // Percent-escaped UTF-8; the text is emptied when conversion fails.
  void URLEncode();

  // --- Markup (see TextMarkup.cpp) --------------------------------------
  void GetAsSVG(Text& out, const FontMapper& fonts) const;
  void GetAsCSS(Text& out, const FontMapper& fonts, const unistring& attributes) const;
  void GetCSSStyles(Text& out, const FontMapper& fonts, const CharacterStyle& style,
                    const ParagraphStyle& paragraph) const;
  void GetAsCSSWithParagraphAndCharacterStyles(Text& out, const FontMapper& fonts,
                                               const CharacterStyle& base,
                                               const unistring& paragraphClass,
                                               const unistring& characterClass) const;
  void GetParagraphCSSStyles(Text& out, const FontMapper& fonts,
                             const ParagraphStyle& paragraph) const;
  void GetCharacterCSSStyles(Text& out, const FontMapper& fonts, const CharacterStyle& base,
                             const CharacterStyle& style) const;

  // Diagnostics: kept for callers; they write nothing.
  void DumpParagraphs(const char*) const {}
  void DumpRuns(const unistring&, bool, bool) const {}
  void DumpRuns(const char*, bool, bool) const {}
  void DumpRunsToXML(unistring&) const {}
  void ShowChunk(unsigned, int) const {}

  // --- Hooks for display subclasses ---------------------------------------
  virtual void SetUpdateVisualSpelling() {}
  virtual bool IsDrawingEnabled() const { return false; }
  virtual void SetDrawingEnabled(bool) const {}
  virtual void Reset_Begin() {}
  virtual void Reset_End() {}
  virtual void Set_Begin() {}
  virtual void Set_End() {}
  virtual void Add_Begin(unsigned /*count*/) {}
  virtual bool Add_End(unsigned /*pos*/, unsigned /*count*/) { return true; }
  virtual void Insert_Begin(unsigned /*pos*/, unsigned /*count*/) {}
  virtual void Insert_End(unsigned /*firstChanged*/, unsigned /*pos*/, unsigned /*count*/) {}
  virtual void Replace_Begin(unsigned /*pos*/, unsigned /*oldCount*/, unsigned /*newCount*/) {}
  virtual void Replace_End(unsigned /*pos*/, unsigned /*oldCount*/, unsigned /*newCount*/) {}
  virtual void Delete_Begin(unsigned /*pos*/, unsigned /*count*/) {}
  virtual void Delete_End(unsigned /*firstChanged*/, unsigned /*pos*/, unsigned /*count*/) {}
  virtual void SetSelection_Begin() {}
  virtual void SetSelection_End() {}
  virtual void SetStyle_Begin(const CharacterStyle&, unsigned /*pos*/, unsigned /*count*/) {}
  virtual void SetStyle_End(const CharacterStyle&, unsigned /*pos*/, unsigned /*count*/) {}
  virtual void SetStyle_Begin(const ParagraphStyle&, unsigned /*pos*/, unsigned /*count*/) {}
  virtual void SetStyle_End(const ParagraphStyle&, unsigned /*pos*/, unsigned /*count*/) {}
  virtual void SetStyle_Begin(const SpellingStyle&, unsigned /*pos*/, unsigned /*count*/) {}
  virtual void SetStyle_End(const SpellingStyle&, unsigned /*pos*/, unsigned /*count*/) {}
  virtual bool GetUpdateVisualSpelling() const { return false; }

 protected:
  // Whether the character before pos is a line break (false at the length).
  bool IsLineBreakBefore(unsigned pos) const;
  // The last line break before pos, or all ones.
  uint32_t FindPrevLinebreak(unsigned pos) const;
  // The first line break at or after pos, or all ones.
  uint32_t FindLinebreak(unsigned pos) const;
  // The paragraph step of an insertion of delta characters at pos: the
  // paragraph runs shift from q.
  void ShiftParagraphRuns(uint32_t pos, uint32_t q, int32_t delta);

  StyleBuffer<CharacterStyle> mCharacterStyles;
  StyleBuffer<ParagraphStyle> mParagraphStyles;
  StyleBuffer<SpellingStyle> mSpellingStyles;
  TextBuffer mText;
  uint32_t mSelectionStart = 0;
  uint32_t mSelectionEnd = 0;
};

}  // namespace Velmar
