// The engine's numbered 8-bit text encodings and their converters.
//
// Text enters and leaves the engine as bytes wherever it meets 8-bit text
// (C strings, URLs, stream output, data in other character sets).  Each
// encoding is a small number that is stored in files and passed between
// peers, so the numbers never change.  Conversion goes through the
// platform's string services and always yields composed text (Unicode
// Normalization Form C).
//
// unistring::SetupEncodingTable runs once at engine start, before other
// engine threads; the converters may be called from any thread.  (They
// also bind the encodings on first use, so a converter called earlier, as
// in a tool or a test, still works.)
#pragma once

#include <cstdint>

namespace Unicode {

enum Encoding : int32_t {
  kEncoding_System = 0,
  kEncoding_UTF8 = 1,
  kEncoding_DOSLatin1 = 2,
  kEncoding_WindowsLatin1 = 3,
  kEncoding_MacRoman = 4,
  kEncoding_ISOLatin1 = 5,
  kEncoding_MacJapanese = 6,
  kEncoding_ShiftJIS = 7,
  kEncoding_MacKorean = 8,
  kEncoding_WindowsKorean = 9,
  kEncoding_KoreanJohab = 10,
  kEncoding_MacChineseTrad = 11,
  kEncoding_Big5 = 12,
  kEncoding_MacChineseSimp = 13,  // GB 18030
  kEncoding_GB18030 = 14,
  kEncoding_MacCyrillic = 15,
  kEncoding_WindowsCyrillic = 16,
  kEncoding_ISOCyrillic = 17,
  kEncoding_MacCentralEurRoman = 18,
  kEncoding_WindowsLatin2 = 19,
  kEncoding_ISOLatin2 = 20,
  kEncoding_MacTurkish = 21,
  kEncoding_WindowsTurkish = 22,
  kEncoding_ISOLatin3 = 23,
  kEncoding_ISOLatin5 = 24,
  kEncoding_WindowsBaltic = 25,
  kEncoding_ISOLatin4 = 26,
  kEncoding_MacArabic = 27,
  kEncoding_WindowsArabic = 28,
  kEncoding_ISOArabic = 29,
  kEncoding_MacGreek = 30,
  kEncoding_WindowsGreek = 31,
  kEncoding_ISOGreek = 32,
  kEncoding_MacHebrew = 33,
  kEncoding_WindowsHebrew = 34,
  kEncoding_ISOHebrew = 35,
  kEncoding_ISOLatin9 = 36,
  kEncoding_MacSymbol = 37,
  kEncoding_MacDingbats = 38,
  kEncoding_UTF16Native = 39,
  kEncoding_DOSKorean = 40,  // code page 949
  kEncoding_ShiftJISX0213 = 41,
  kEncoding_Count = 42,
};

// Tells a decoder whether composed output is wanted.  The converters here
// always compose, whatever is passed.
enum Composition : int32_t {
  kComposition_Decomposed = 0,
  kComposition_Composed = 1,
};

// Result codes of the converters.
constexpr int kConvert_OK = 0;
constexpr int kConvert_NoMemory = 2;
constexpr int kConvert_Unreadable = -1;
constexpr int kConvert_BufferTooSmall = 20201;

// Decodes `inLen` bytes into at most `outLen` UTF-16 units.  On return
// `outLen` is the units produced and `consumed` the bytes used (an
// incomplete character at the end is left unconsumed).  Bytes that cannot
// be decoded become U+FFFD.  A null `out` only measures.  Returns 0, 20201
// (the output does not fit; nothing is written) or 2.
int ConvertToUTF16(char16_t* out, uint32_t& outLen, const char* in, uint32_t inLen,
                   uint32_t& consumed, Encoding enc, Composition comp);
// As above; 20201 also when not every byte was consumed.
int ConvertToUTF16(char16_t* out, uint32_t& outLen, const char* in, uint32_t inLen, Encoding enc,
                   Composition comp);

// Encodes `inLen` units into at most `outLen` bytes; characters that the
// encoding cannot express become spaces.  A null `out` only measures.
// Returns 0, 20201 (nothing written) or -1 (the text holds an unpaired
// surrogate).
int ConvertFromUTF16(char* out, uint32_t& outLen, const char16_t* in, uint32_t inLen,
                     Encoding enc);

// A new zero-terminated byte string (release with delete[]), or null on
// failure.  `len` 0 means up to the terminator of `in`.
char* GetCString(const char16_t* in, uint32_t len, Encoding enc);

// The IANA name of an encoding (empty where it has none), and the inverse,
// compared without case; unknown names give kEncoding_DOSLatin1.
const char16_t* GetEncodingIANAName(Encoding enc);
Encoding GetEncodingFromIANAName(const char16_t* name);

}  // namespace Unicode
