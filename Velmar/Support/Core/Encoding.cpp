// The converters between the engine's 8-bit encodings and UTF-16.
//
// Each engine encoding selects a platform character set through
// sMacEncodings.  The table is bound once (SetupEncodingTable at engine
// start, or the first conversion, whichever comes first): entry 0 is the
// system's default encoding, and every entry whose character set the
// platform cannot convert falls back to that default.  After binding the
// table is read-only, so the converters are safe on any thread.
#include "Velmar/Support/Core/Encoding.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Velmar/Support/Core/Char16Facets.h"
#include "Velmar/Support/Core/unistring.h"
#include "platform/Strings/PlatformStrings.h"

namespace Velmar {

// The platform character set of each engine encoding, by encoding number.
Platform::TextEncoding sMacEncodings[Unicode::kEncoding_Count];

}  // namespace Velmar

namespace Unicode {

namespace {

using Platform::TextEncoding;

// The character set each encoding asks for before availability is checked.
constexpr TextEncoding kWanted[kEncoding_Count] = {
    TextEncoding::kUTF8,  // 0: replaced by the system default
    TextEncoding::kUTF8,
    TextEncoding::kDOSLatin1,
    TextEncoding::kWindowsLatin1,
    TextEncoding::kMacRoman,
    TextEncoding::kISOLatin1,
    TextEncoding::kMacJapanese,
    TextEncoding::kShiftJIS,
    TextEncoding::kMacKorean,
    TextEncoding::kWindowsKorean,
    TextEncoding::kKoreanJohab,
    TextEncoding::kMacChineseTrad,
    TextEncoding::kBig5,
    TextEncoding::kGB18030,
    TextEncoding::kGB18030,
    TextEncoding::kMacCyrillic,
    TextEncoding::kWindowsCyrillic,
    TextEncoding::kISOCyrillic,
    TextEncoding::kMacCentralEurRoman,
    TextEncoding::kWindowsLatin2,
    TextEncoding::kISOLatin2,
    TextEncoding::kMacTurkish,
    TextEncoding::kWindowsTurkish,
    TextEncoding::kISOLatin3,
    TextEncoding::kISOLatin5,
    TextEncoding::kWindowsBaltic,
    TextEncoding::kISOLatin4,
    TextEncoding::kMacArabic,
    TextEncoding::kWindowsArabic,
    TextEncoding::kISOArabic,
    TextEncoding::kMacGreek,
    TextEncoding::kWindowsGreek,
    TextEncoding::kISOGreek,
    TextEncoding::kMacHebrew,
    TextEncoding::kWindowsHebrew,
    TextEncoding::kISOHebrew,
    TextEncoding::kISOLatin9,
    TextEncoding::kMacSymbol,
    TextEncoding::kMacDingbats,
    TextEncoding::kUTF16Native,
    TextEncoding::kWindowsKorean,
    TextEncoding::kShiftJISX0213,
};

const char16_t* const kIANANames[kEncoding_Count] = {
    u"",           u"utf-8",        u"windows-1252", u"windows-1252", u"macintosh",
    u"iso-8859-1", u"shift_jis",    u"shift_jis",    u"euc-kr",       u"euc-kr",
    u"",           u"big5",         u"big5",         u"gb18030",      u"gb18030",
    u"windows-1251", u"windows-1251", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
    u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
    u"shift_jisx0213",
};

// The reverse lookup: these names only, compared without case.
struct NameToEncoding {
  const char* name;
  Encoding enc;
};
constexpr NameToEncoding kNameLookup[] = {
    {"utf-8", kEncoding_UTF8},           {"iso-8859-1", kEncoding_ISOLatin1},
    {"windows-1251", kEncoding_WindowsCyrillic}, {"shift_jis", kEncoding_ShiftJIS},
    {"shift_jisx0213", kEncoding_ShiftJISX0213}, {"windows-1252", kEncoding_WindowsLatin1},
    {"gb18030", kEncoding_GB18030},      {"euc-kr", kEncoding_WindowsKorean},
    {"big5", kEncoding_Big5},            {"macintosh", kEncoding_MacRoman},
};

std::once_flag gBindOnce;

void BindEncodings() {
  TextEncoding system = Platform::GetSystemEncoding();
  Velmar::sMacEncodings[0] = system;
  for (int i = 1; i < kEncoding_Count; ++i) {
    TextEncoding want = kWanted[i];
    Velmar::sMacEncodings[i] = Platform::IsEncodingAvailable(want) ? want : system;
  }
}

TextEncoding PlatformEncoding(Encoding enc) {
  std::call_once(gBindOnce, BindEncodings);
  if (enc < 0 || enc >= kEncoding_Count) enc = kEncoding_System;
  return Velmar::sMacEncodings[enc];
}

using Platform::DecodeResult;

DecodeResult Decode(const char* in, uint32_t len, TextEncoding penc, std::u16string& out) {
  return Platform::DecodeBytes(in, len, penc, out);
}

}  // namespace

int ConvertToUTF16(char16_t* out, uint32_t& outLen, const char* in, uint32_t inLen,
                   uint32_t& consumed, Encoding enc, Composition /*comp*/) {
  try {
    TextEncoding penc = PlatformEncoding(enc);
    std::u16string text;
    bool done = false;
    // The whole input, then without an incomplete character at the end.
    // Bytes are dropped only while the converter reports the input cut
    // inside a character, so an invalid byte near the end is not mistaken
    // for an incomplete one (it becomes U+FFFD below).
    for (uint32_t drop = 0; drop <= 3 && drop < inLen; ++drop) {
      DecodeResult r = Decode(in, inLen - drop, penc, text);
      if (r == DecodeResult::kOK) {
        consumed = inLen - drop;
        done = true;
      }
      if (r != DecodeResult::kTruncated) break;
    }
    if (!done) {
      // Byte by byte: the shortest run of one to four bytes that decodes,
      // else U+FFFD for one byte.
      text.clear();
      std::u16string run;
      uint32_t pos = 0;
      while (pos < inLen) {
        bool took = false;
        for (uint32_t n = 1; n <= 4 && pos + n <= inLen; ++n) {
          if (Decode(in + pos, n, penc, run) == DecodeResult::kOK) {
            text += run;
            pos += n;
            took = true;
            break;
          }
        }
        if (!took) {
          text.push_back(0xFFFD);
          ++pos;
        }
      }
      consumed = inLen;
    }
    Platform::NormalizeNFC(text);
    if (out) {
      if (outLen < text.size()) return kConvert_BufferTooSmall;
      std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    }
    outLen = static_cast<uint32_t>(text.size());
    return kConvert_OK;
  } catch (const std::bad_alloc&) {
    return kConvert_NoMemory;
  }
}

int ConvertToUTF16(char16_t* out, uint32_t& outLen, const char* in, uint32_t inLen, Encoding enc,
                   Composition comp) {
  uint32_t consumed = 0;
  int err = ConvertToUTF16(out, outLen, in, inLen, consumed, enc, comp);
  if (err == kConvert_OK && consumed < inLen) return kConvert_BufferTooSmall;
  return err;
}

int ConvertFromUTF16(char* out, uint32_t& outLen, const char16_t* in, uint32_t inLen,
                     Encoding enc) {
  try {
    std::string bytes;
    if (!Platform::EncodeText(in, inLen, PlatformEncoding(enc), ' ', bytes))
      return kConvert_Unreadable;
    if (out) {
      if (outLen < bytes.size()) return kConvert_BufferTooSmall;
      std::memcpy(out, bytes.data(), bytes.size());
    }
    outLen = static_cast<uint32_t>(bytes.size());
    return kConvert_OK;
  } catch (const std::bad_alloc&) {
    return kConvert_NoMemory;
  }
}

char* GetCString(const char16_t* in, uint32_t len, Encoding enc) {
  if (!in) return nullptr;
  if (len == 0)
    while (in[len]) ++len;
  // One byte per unit first; measure and allocate exactly when that is short.
  uint32_t cap = len;
  char* buf = new char[cap + 1];
  int err = ConvertFromUTF16(buf, cap, in, len, enc);
  if (err == kConvert_BufferTooSmall) {
    delete[] buf;
    if (ConvertFromUTF16(nullptr, cap, in, len, enc) != kConvert_OK) return nullptr;
    buf = new char[cap + 1];
    err = ConvertFromUTF16(buf, cap, in, len, enc);
  }
  if (err != kConvert_OK) {
    delete[] buf;
    return nullptr;
  }
  buf[cap] = 0;
  return buf;
}

const char16_t* GetEncodingIANAName(Encoding enc) {
  if (enc < 0 || enc >= kEncoding_Count) enc = kEncoding_System;
  return kIANANames[enc];
}

Encoding GetEncodingFromIANAName(const char16_t* name) {
  if (!name) return kEncoding_DOSLatin1;
  for (const auto& entry : kNameLookup) {
    size_t i = 0;
    for (; entry.name[i] && name[i]; ++i) {
      char16_t c = name[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != static_cast<unsigned char>(entry.name[i])) break;
    }
    if (!entry.name[i] && !name[i]) return entry.enc;
  }
  return kEncoding_DOSLatin1;
}

}  // namespace Unicode

namespace Velmar {

void unistring::SetupEncodingTable() {
  std::call_once(Unicode::gBindOnce, Unicode::BindEncodings);
  // Streams of 16-bit text read and write numbers from here on.
  static std::once_flag sFacetsOnce;
  std::call_once(sFacetsOnce,
                 [] { std::locale::global(Unicode::LocaleWith16BitFacets(std::locale())); });
}

}  // namespace Velmar
