// Platform string services: the stand-in for the mobile platform's string
// facilities that the engine's text encodings use.
//
// The engine decides what characters are (its own Unicode tables); it asks
// the platform only to move text between UTF-16 and the byte forms of
// other character sets, to normalise text to Unicode Normalization Form C,
// and for immutable string objects handed to platform APIs.  The Linux
// implementation uses ICU converters, with glibc iconv for the few
// character sets ICU lacks; no ICU header leaks through this interface.
//
// Thread-safety: every function may be called from any thread.  String
// objects are immutable; Retain and Release may race with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// The platform's character sets that the engine's encodings select.
enum class TextEncoding : int32_t {
  kUTF8,
  kUTF16Native,
  kDOSLatin1,       // code page 850
  kWindowsLatin1,   // code page 1252
  kMacRoman,
  kISOLatin1,
  kMacJapanese,
  kShiftJIS,        // code page 932
  kMacKorean,
  kWindowsKorean,   // code page 949
  kKoreanJohab,     // code page 1361
  kMacChineseTrad,
  kBig5,            // code page 950
  kGB18030,
  kMacCyrillic,
  kWindowsCyrillic,
  kISOCyrillic,     // ISO 8859-5
  kMacCentralEurRoman,
  kWindowsLatin2,
  kISOLatin2,
  kMacTurkish,
  kWindowsTurkish,
  kISOLatin3,
  kISOLatin5,       // ISO 8859-9
  kWindowsBaltic,
  kISOLatin4,
  kMacArabic,
  kWindowsArabic,
  kISOArabic,
  kMacGreek,
  kWindowsGreek,
  kISOGreek,
  kMacHebrew,
  kWindowsHebrew,
  kISOHebrew,
  kISOLatin9,       // ISO 8859-15
  kMacSymbol,
  kMacDingbats,
  kShiftJISX0213,
  kCount,
};

// The system's default encoding (UTF-8 here).
TextEncoding GetSystemEncoding();

// True when text in `enc` can be converted in both directions.
bool IsEncodingAvailable(TextEncoding enc);

enum class DecodeResult : int32_t {
  kOK,
  kTruncated,  // the bytes end inside a character; all before it is valid
  kInvalid,    // malformed or unassigned bytes, or no converter
};

// Decodes `len` bytes strictly (`out` is unspecified unless kOK).
DecodeResult DecodeBytes(const char* bytes, size_t len, TextEncoding enc, std::u16string& out);

// Encodes `len` UTF-16 units, writing `lossByte` for every character that
// `enc` cannot express.  False when the text holds an unpaired surrogate.
bool EncodeText(const char16_t* units, size_t len, TextEncoding enc, char lossByte,
                std::string& out);

// Rewrites `text` in Unicode Normalization Form C (cheap when it already is).
void NormalizeNFC(std::u16string& text);

// An immutable, reference-counted platform string object.  Created with a
// count of one; the creator releases it.
struct String;
String* CreateString(const char16_t* units, size_t len);
String* RetainString(String* s);
void ReleaseString(String* s);
size_t GetStringLength(const String* s);
const char16_t* GetStringCharacters(const String* s);

}  // namespace Platform
