// Velmar::unistring: the engine's text string.
//
// A growable sequence of UTF-16 code units with value semantics; it is a
// std::u16string with no further fields and no virtual operations, and may
// hold any code unit, U+0000 included.  Lengths, positions and counts are
// in code units; no operation checks that surrogates are paired unless it
// says so.
//
// Character knowledge (case, categories) comes from the engine's own
// Unicode tables (Unicode.h); conversion to and from 8-bit text goes
// through the engine's encodings (Encoding.h) and always yields composed
// text.  Case-insensitive operations map each code unit on its own through
// the simple lower-case (or upper-case) mapping; the only language rule is
// Turkish (locale type 43): "I" lowers to U+0131 and "i" uppers to U+0130.
//
// Thread-safety: a plain value; one string must not be changed by one
// thread while another reads it.
//
// Velmar::unistringSecure holds secrets: it wipes its storage when assigned
// and when destroyed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Encoding.h"

namespace Platform {
struct String;
}

namespace Velmar {

class International;
class Locale;

class unistring : public std::u16string {
 public:
  using value_type = char16_t;
  using std::u16string::u16string;
  unistring() = default;
  unistring(const unistring&) = default;
  unistring(unistring&&) = default;
  unistring& operator=(const unistring&) = default;
  unistring& operator=(unistring&&) = default;
  unistring(const std::u16string& s) : std::u16string(s) {}
  unistring(std::u16string&& s) : std::u16string(std::move(s)) {}

  // Each 32-bit character up to the terminator (or `count` of them) becomes
  // one code unit holding its low 16 bits; no surrogate pairs are formed.
  explicit unistring(const wchar_t* text);
  unistring(const wchar_t* text, size_t count);

  // Decode 8-bit text; the string is left empty when it cannot be converted.
  unistring(const char* text, Unicode::Encoding enc);
  unistring(const std::string& text, Unicode::Encoding enc);

  // From a platform string object (normalised to form C).
  explicit unistring(const Platform::String* s);

  // Binds the encodings to the platform's converters.  Called once at
  // engine start, before other engine threads run.
  static void SetupEncodingTable();

  // ----- 8-bit text -----

  // Replaces the contents with `len` decoded bytes; false (and empty) on
  // failure.  An empty input succeeds.
  bool ConvertFromNonUnichars(const char* bytes, uint32_t len, Unicode::Encoding enc);
  // Writes at most `len` bytes (no terminator) and sets `len` to the bytes
  // written; a text that does not fit is cut, never inside a character.
  // False with `len` 0 on failure.
  bool ConvertToNonUnichars(char* buf, uint32_t& len, Unicode::Encoding enc) const;
  // As ConvertToNonUnichars into bufSize - 1 bytes, then a terminator.
  bool ConvertToCString(char* buf, uint32_t bufSize, Unicode::Encoding enc) const;
  bool ConvertFromCString(const char* text, Unicode::Encoding enc);
  bool ConvertToStdString(std::string& out, Unicode::Encoding enc) const;
  bool ConvertFromStdString(const std::string& in, Unicode::Encoding enc);

  // UTF-8; an unconvertible text yields an empty string.
  operator std::string() const;

  // A new platform string object with the same code units; the caller
  // releases it (Platform::ReleaseString).
  Platform::String* ConvertToCFString() const;
  // Copies the object's characters normalised to form C; null empties.
  void ConvertFromCFString(const Platform::String* s);

  // ----- comparison -----

  bool CaseInsensitiveEqual(const unistring& other) const;
  // `count` units of this string from `pos` against the first `count` of
  // `other`.
  bool CaseInsensitiveEqual(const unistring& other, size_t pos, size_t count) const;
  // -1, 0 or 1.  `lang` is a Velmar::Locale::Type.
  int CaseInsensitiveCompare(const unistring& other, int lang) const;
  int CaseInsensitiveCompare(const char16_t* other, int lang) const;
  bool BeginsWith(const unistring& s) const;
  bool EndsWith(const unistring& s) const;
  bool CaseInsensitiveBeginsWith(const unistring& s, int lang) const;
  bool CaseInsensitiveEndsWith(const unistring& s, int lang) const;
  bool CaseInsensitiveContains(const unistring& s, int lang) const;
  // The locale's collation order (International::Compare).
  int InternationalCompare(const unistring& other, const International* intl) const;
  int InternationalCompare(const char16_t* other, const International* intl) const;

  // Orders unistrings by CaseInsensitiveCompare under one language.
  struct CaseInsensitiveLess {
    int mLang = 0;
    bool operator()(const unistring& a, const unistring& b) const {
      return a.CaseInsensitiveCompare(b, mLang) < 0;
    }
  };

  // ----- search -----

  // Occurrences of `pattern`, overlapping ones included; an empty pattern
  // gives length + 1.
  size_t PatternCount(const unistring& pattern) const;
  // Position of the last case-insensitive occurrence, or -1; the length for
  // an empty pattern.
  int FindLastPattern(const unistring& pattern, int lang) const;

  // ----- editing in place -----

  unistring& Lowercase(int lang);
  unistring& Uppercase(int lang);
  unistring& DeleteChar(char16_t c);
  // Appends `tail` whole, shortening this string first so that the result
  // has at most `maxLen` units.  REQUIRES: maxLen >= tail.size().
  unistring& TruncatingAppend(const unistring& tail, size_t maxLen);
  // Every occurrence, left to right; the search resumes after the inserted
  // text.  An empty `what` replaces nothing.
  size_t ReplaceAll(const unistring& what, const unistring& with);
  size_t ReplaceAllOfChars(const unistring& chars, const unistring& with);
  int ReplaceAllNewLines(char16_t with);
  unistring& ReduceCRLFtoCR();
  unistring& AppendAscii(const char* text);
  unistring RemoveLeadingSpaces() const;
  unistring& RemoveTrailingSpaces();
  // Strips the mnemonic markup of menu and button labels.
  unistring& CleanupString(int options);

  enum ElideType : int32_t { kElide_CharacterMiddle = 0, kElide_WordMiddle = 1 };
  // Shortens a text longer than `maxLen` around an ellipsis.  The word form
  // needs a locale's word ends: REQUIRES a non-null `locale` for type 1 (no
  // change is made without one).
  unistring& ElideToLength(size_t maxLen, ElideType type, const Locale* locale);
  // Inserts the locale's thousands separator between groups of three units
  // counted from the end (the text is a run of digits without sign).
  unistring& InsertThousandSeparator(const Locale& locale);

  // Overwrites the whole storage (spare capacity included) with zeros, then
  // empties the string.
  void SecureClear();

  // ----- tokens -----

  // Appends the maximal runs of units that are not delimiters.
  void Tokenize(std::vector<unistring>& out, const unistring& delimiters) const;
  static void Tokenize(const std::string& text, std::vector<std::string>& out,
                       const std::string& delimiters);
  // A copy without leading and trailing `c` (unchanged when only `c`).
  static std::string Trim(const std::string& text, char c);
  static void Split(const std::string& text, std::string& left, std::string& right,
                    const std::string& separator, bool trim, char trimChar);
  // The next whitespace-delimited token from `start`: its position (npos at
  // the end) and `length`.
  size_t GetToken(size_t start, size_t& length) const;
  // Reads one bracketed list such as "('a', b, c)" from `start`; returns its
  // position (npos when only whitespace is left) and sets `length`.
  size_t GetTokens(size_t start, char16_t separator, char16_t closer, char16_t opener,
                   char16_t quote, size_t& length, std::vector<unistring>& out,
                   bool spaceSeparates) const;
  size_t SkipWhitespace(size_t pos) const;

  // ----- numbers -----

  bool IsAnInteger(unsigned radix) const;
  int ExtractTrailingNumber(int& start) const;
  // The text read as a decimal number (FixPt::Set under the US-English
  // conventions: decimal point '.', thousands separator ','), truncated to
  // an integer; 0 when the text holds no digits.
  int64_t StringToNum() const;

  // Decimal text of an integer (FixPt::GetFormattedText: integer part only,
  // no grouping) into `out`, which is returned.  Defined for int32_t,
  // uint32_t, int64_t and uint64_t.
  template <typename T>
  struct Internal {
    static unistring& NumToString(unistring& out, T value);
  };

  // ----- URL and XML -----

  bool ConvertToUTF8URL(std::string& out) const;
  bool ConvertFromUTF8URL(const std::string& in);
  bool ConvertFromUTF8URL(const char* in);
  unistring GetAsWebViewerURL() const;
  static unistring WrapWithCDATAIfSafe(const unistring& text, bool force);
  static unistring ConvertToXMLEntities(const unistring& text);
  static unistring ConvertFromXMLEntities(const unistring& text);
};

// Writes the text in UTF-8 (nothing when it cannot be converted).
std::ostream& operator<<(std::ostream& os, const unistring& s);
std::ostream& operator<<(std::ostream& os, const char16_t* s);

// Overwrites the whole storage of an 8-bit string, then empties it.
void SecureClear(std::string& s);

// A unistring for passwords and other secrets: assigning wipes the old
// contents first, and destruction wipes the storage before releasing it.
class unistringSecure : public unistring {
 public:
  unistringSecure() = default;
  unistringSecure(const unistringSecure& other) : unistring(other) {}
  unistringSecure(const unistring& other) : unistring(other) {}  // NOLINT
  explicit unistringSecure(const char16_t* text) : unistring(text ? text : u"") {}
  ~unistringSecure() { SecureClear(); }
  unistringSecure& operator=(const unistringSecure& other);
  unistringSecure& operator=(const unistring& other);
  unistringSecure& operator=(const char16_t* text);
};

extern const char16_t* const UniStrWhiteSpaces;  // u" \t"
extern const char* const StdStrWhiteSpaces;      // " \t"

}  // namespace Velmar

namespace Unicode {

extern const Velmar::unistring kEmptyString;
extern const Velmar::unistring kTrueString;   // "true"
extern const Velmar::unistring kFalseString;  // "false"
extern const std::string kEmptyStdString;
extern const std::string kTrueStdString;
extern const std::string kFalseStdString;

// Stream-style number reading and writing of 16-bit text: leading
// whitespace is skipped and the longest number prefix is read; false when
// there is none.
bool StringToNumber(const Velmar::unistring& text, double& value);
bool StringToNumber(const Velmar::unistring& text, uint32_t& value);
void NumberToString(Velmar::unistring& out, uint64_t value);

}  // namespace Unicode
