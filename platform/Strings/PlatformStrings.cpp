// Linux implementation of the platform string services.
//
// UTF-8 and native UTF-16 are converted here directly (they are the hot
// paths).  Every other character set goes through an ICU converter, or
// through glibc iconv for the sets ICU lacks (Johab, Shift_JIS X0213) or
// maps unlike the platform (ICU's IBM code page 850 swaps control codes).  The
// Mac Japanese, Korean and traditional Chinese sets are realised by their
// closest standard relatives (Shift_JIS, EUC-KR, Big5), as their IANA names
// in the engine's table say.  Mac Arabic, Mac Hebrew, Mac Symbol and Mac
// Dingbats have no converter here and report themselves unavailable.
//
// ICU converters are not thread-safe, so each thread keeps its own, opened
// on first use and closed when the thread ends.
#include "platform/Strings/PlatformStrings.h"

#include <iconv.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace Platform {

namespace {

struct CharsetInfo {
  const char* icuName;    // ICU converter name, or null
  const char* iconvName;  // glibc iconv name when ICU has none, or null
};

// Indexed by TextEncoding.
constexpr CharsetInfo kCharsets[static_cast<size_t>(TextEncoding::kCount)] = {
    {nullptr, nullptr},                 // kUTF8 (built in)
    {nullptr, nullptr},                 // kUTF16Native (built in)
    {nullptr, "CP850"},                 // kDOSLatin1 (ICU's ibm-850 swaps 0x1A/0x7F)
    {"windows-1252", nullptr},          // kWindowsLatin1
    {"macintosh", nullptr},             // kMacRoman
    {"ISO-8859-1", nullptr},            // kISOLatin1
    {"windows-31j", nullptr},           // kMacJapanese
    {"windows-31j", nullptr},           // kShiftJIS
    {"EUC-KR", nullptr},                // kMacKorean
    {"windows-949", nullptr},           // kWindowsKorean
    {nullptr, "JOHAB"},                 // kKoreanJohab
    {"Big5", nullptr},                  // kMacChineseTrad
    {"windows-950", nullptr},           // kBig5
    {"gb18030", nullptr},               // kGB18030
    {"x-mac-cyrillic", nullptr},        // kMacCyrillic
    {"windows-1251", nullptr},          // kWindowsCyrillic
    {"ISO-8859-5", nullptr},            // kISOCyrillic
    {"x-mac-centraleurroman", nullptr}, // kMacCentralEurRoman
    {"windows-1250", nullptr},          // kWindowsLatin2
    {"ISO-8859-2", nullptr},            // kISOLatin2
    {"x-mac-turkish", nullptr},         // kMacTurkish
    {"windows-1254", nullptr},          // kWindowsTurkish
    {"ISO-8859-3", nullptr},            // kISOLatin3
    {"ISO-8859-9", nullptr},            // kISOLatin5
    {"windows-1257", nullptr},          // kWindowsBaltic
    {"ISO-8859-4", nullptr},            // kISOLatin4
    {nullptr, nullptr},                 // kMacArabic
    {"windows-1256", nullptr},          // kWindowsArabic
    {"ISO-8859-6", nullptr},            // kISOArabic
    {"x-mac-greek", nullptr},           // kMacGreek
    {"windows-1253", nullptr},          // kWindowsGreek
    {"ISO-8859-7", nullptr},            // kISOGreek
    {nullptr, nullptr},                 // kMacHebrew
    {"windows-1255", nullptr},          // kWindowsHebrew
    {"ISO-8859-8", nullptr},            // kISOHebrew
    {"ISO-8859-15", nullptr},           // kISOLatin9
    {nullptr, nullptr},                 // kMacSymbol
    {nullptr, nullptr},                 // kMacDingbats
    {nullptr, "SHIFT_JISX0213"},        // kShiftJISX0213
};

inline size_t Index(TextEncoding enc) { return static_cast<size_t>(enc); }
inline bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Per-thread ICU converters.
struct ConverterCache {
  std::array<UConverter*, static_cast<size_t>(TextEncoding::kCount)> cnv{};
  ~ConverterCache() {
    for (UConverter* c : cnv)
      if (c) ucnv_close(c);
  }
  UConverter* Get(TextEncoding enc) {
    UConverter*& c = cnv[Index(enc)];
    if (!c) {
      UErrorCode err = U_ZERO_ERROR;
      c = ucnv_open(kCharsets[Index(enc)].icuName, &err);
      if (U_FAILURE(err)) c = nullptr;
    }
    if (c) ucnv_reset(c);
    return c;
  }
};

ConverterCache& Converters() {
  thread_local ConverterCache cache;
  return cache;
}

// ----- UTF-8 -----

DecodeResult DecodeUTF8(const unsigned char* p, size_t len, std::u16string& out) {
  out.resize(len);  // never more units than bytes
  char16_t* o = out.data();
  const unsigned char* end = p + len;
  while (p < end) {
    // ASCII runs eight bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      for (int i = 0; i < 8; ++i) o[i] = p[i];
      o += 8;
      p += 8;
    }
    if (p == end) break;
    uint32_t c = *p;
    if (c < 0x80) {
      *o++ = static_cast<char16_t>(c);
      ++p;
      continue;
    }
    int extra;
    uint32_t min;
    if ((c & 0xE0) == 0xC0) {
      c &= 0x1F; extra = 1; min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F; extra = 2; min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07; extra = 3; min = 0x10000;
    } else {
      return DecodeResult::kInvalid;
    }
    const int avail = static_cast<int>(std::min<ptrdiff_t>(end - p - 1, extra));
    for (int i = 1; i <= avail; ++i) {
      if ((p[i] & 0xC0) != 0x80) return DecodeResult::kInvalid;
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (avail < extra) {
      // Cut at the end: truncated only if the bytes so far could start a
      // valid character (no overlong or surrogate lead).
      uint32_t lead = *p;
      bool plausible = lead >= 0xC2 && lead <= 0xF4;
      if (plausible && avail >= 1) {
        unsigned b1 = p[1];
        if ((lead == 0xE0 && b1 < 0xA0) || (lead == 0xED && b1 >= 0xA0) ||
            (lead == 0xF0 && b1 < 0x90) || (lead == 0xF4 && b1 >= 0x90))
          plausible = false;
      }
      return plausible ? DecodeResult::kTruncated : DecodeResult::kInvalid;
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return DecodeResult::kInvalid;
    p += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(c);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return DecodeResult::kOK;
}

bool EncodeUTF8(const char16_t* in, size_t len, std::string& out) {
  out.resize(len * 3);  // a BMP unit takes at most 3 bytes; a pair 4
  char* o = out.data();
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = in[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (IsHigh(static_cast<char16_t>(c))) {
      if (i + 1 >= len || !IsLow(in[i + 1])) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00u);
    } else if (IsLow(static_cast<char16_t>(c))) {
      return false;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

bool SurrogatesPaired(const char16_t* in, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (IsHigh(in[i])) {
      if (i + 1 >= len || !IsLow(in[i + 1])) return false;
      ++i;
    } else if (IsLow(in[i])) {
      return false;
    }
  }
  return true;
}

// ----- iconv -----

struct IconvHandle {
  iconv_t cd;
  explicit IconvHandle(iconv_t c) : cd(c) {}
  ~IconvHandle() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kIconvUTF16 = "UTF-16LE";
#else
constexpr const char* kIconvUTF16 = "UTF-16BE";
#endif

DecodeResult IconvDecode(const char* name, const char* bytes, size_t len, std::u16string& out) {
  IconvHandle h(iconv_open(kIconvUTF16, name));
  if (!h.ok()) return DecodeResult::kInvalid;
  out.resize(len * 2 + 4);
  char* in = const_cast<char*>(bytes);
  size_t inLeft = len;
  char* o = reinterpret_cast<char*>(out.data());
  size_t outLeft = out.size() * 2;
  if (iconv(h.cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1))
    return errno == EINVAL ? DecodeResult::kTruncated : DecodeResult::kInvalid;
  if (iconv(h.cd, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1))
    return DecodeResult::kInvalid;
  out.resize(out.size() - outLeft / 2);
  return DecodeResult::kOK;
}

bool IconvEncode(const char* name, const char16_t* units, size_t len, char lossByte,
                 std::string& out) {
  IconvHandle h(iconv_open(name, kIconvUTF16));
  if (!h.ok()) return false;
  out.clear();
  char buf[256];
  size_t i = 0;
  while (i < len) {
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units + i));
    size_t inLeft = (len - i) * 2;
    char* o = buf;
    size_t outLeft = sizeof buf;
    size_t r = iconv(h.cd, &in, &inLeft, &o, &outLeft);
    int err = errno;
    out.append(buf, static_cast<size_t>(o - buf));
    i = len - inLeft / 2;
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    // The character at `i` cannot be expressed: write the loss byte.
    out.push_back(lossByte);
    i += (IsHigh(units[i]) && i + 1 < len) ? 2 : 1;
  }
  char* o = buf;
  size_t outLeft = sizeof buf;
  iconv(h.cd, nullptr, nullptr, &o, &outLeft);
  out.append(buf, static_cast<size_t>(o - buf));
  return true;
}

bool IconvAvailable(const char* name) {
  IconvHandle a(iconv_open(kIconvUTF16, name));
  IconvHandle b(iconv_open(name, kIconvUTF16));
  return a.ok() && b.ok();
}

// A text made only of starters (combining class 0) whose NFC quick check
// is "yes" is in form C.  ICU's frozen set of the other code points spans
// such text at table speed (bit tables for the BMP, a binary search for
// the rest).
bool IsQuickNFC(const std::u16string& text) {
  static const icu::UnicodeSet* const kNotStarterYes = [] {
    UErrorCode err = U_ZERO_ERROR;
    auto* set = new icu::UnicodeSet(
        icu::UnicodeString(u"[[:^ccc=0:][:NFC_QC=N:][:NFC_QC=M:]]"), err);
    if (U_FAILURE(err)) {
      delete set;
      return static_cast<icu::UnicodeSet*>(nullptr);
    }
    set->freeze();
    return set;
  }();
  if (!kNotStarterYes) return false;
  int32_t n = static_cast<int32_t>(text.size());
  return kNotStarterYes->span(reinterpret_cast<const UChar*>(text.data()), n,
                              USET_SPAN_NOT_CONTAINED) == n;
}

}  // namespace

TextEncoding GetSystemEncoding() { return TextEncoding::kUTF8; }

bool IsEncodingAvailable(TextEncoding enc) {
  if (enc == TextEncoding::kUTF8 || enc == TextEncoding::kUTF16Native) return true;
  if (Index(enc) >= Index(TextEncoding::kCount)) return false;
  const CharsetInfo& info = kCharsets[Index(enc)];
  if (info.icuName) return Converters().Get(enc) != nullptr;
  if (info.iconvName) return IconvAvailable(info.iconvName);
  return false;
}

DecodeResult DecodeBytes(const char* bytes, size_t len, TextEncoding enc, std::u16string& out) {
  if (len == 0) {
    out.clear();
    return DecodeResult::kOK;
  }
  switch (enc) {
    case TextEncoding::kUTF8: {
      // ICU's strict converter is the fast path; on any error the engine's
      // own decoder tells a cut character from damaged bytes.
      if (len < static_cast<size_t>(INT32_MAX) / 2) {
        out.resize(len);
        int32_t produced = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                      &produced, bytes, static_cast<int32_t>(len), &err);
        if (U_SUCCESS(err)) {
          out.resize(static_cast<size_t>(produced));
          return DecodeResult::kOK;
        }
      }
      return DecodeUTF8(reinterpret_cast<const unsigned char*>(bytes), len, out);
    }
    case TextEncoding::kUTF16Native:
      out.resize(len / 2);
      std::memcpy(out.data(), bytes, len / 2 * 2);
      return len % 2 ? DecodeResult::kTruncated : DecodeResult::kOK;
    default:
      break;
  }
  if (Index(enc) >= Index(TextEncoding::kCount)) return DecodeResult::kInvalid;
  const CharsetInfo& info = kCharsets[Index(enc)];
  if (info.iconvName) return IconvDecode(info.iconvName, bytes, len, out);
  UConverter* cnv = info.icuName ? Converters().Get(enc) : nullptr;
  if (!cnv) return DecodeResult::kInvalid;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // Single- and double-byte sets give at most one unit per byte; GB 18030
  // may give two units for four bytes.
  out.resize(len + 1);
  UChar* target = reinterpret_cast<UChar*>(out.data());
  const char* source = bytes;
  ucnv_toUnicode(cnv, &target, target + out.size(), &source, bytes + len, nullptr, true, &err);
  if (err == U_TRUNCATED_CHAR_FOUND) return DecodeResult::kTruncated;
  if (U_FAILURE(err)) return DecodeResult::kInvalid;
  out.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(out.data())));
  return DecodeResult::kOK;
}

bool EncodeText(const char16_t* units, size_t len, TextEncoding enc, char lossByte,
                std::string& out) {
  out.clear();
  if (len == 0) return true;
  if (enc == TextEncoding::kUTF8) return EncodeUTF8(units, len, out);
  if (!SurrogatesPaired(units, len)) return false;
  if (enc == TextEncoding::kUTF16Native) {
    out.assign(reinterpret_cast<const char*>(units), len * 2);
    return true;
  }
  if (Index(enc) >= Index(TextEncoding::kCount)) return false;
  const CharsetInfo& info = kCharsets[Index(enc)];
  if (info.iconvName) return IconvEncode(info.iconvName, units, len, lossByte, out);
  UConverter* cnv = info.icuName ? Converters().Get(enc) : nullptr;
  if (!cnv) return false;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  ucnv_setSubstChars(cnv, &lossByte, 1, &err);
  if (U_FAILURE(err)) return false;
  out.resize(len * static_cast<size_t>(ucnv_getMaxCharSize(cnv)) + 8);
  char* target = out.data();
  const UChar* source = reinterpret_cast<const UChar*>(units);
  ucnv_fromUnicode(cnv, &target, out.data() + out.size(), &source,
                   reinterpret_cast<const UChar*>(units + len), nullptr, true, &err);
  if (U_FAILURE(err)) return false;
  out.resize(static_cast<size_t>(target - out.data()));
  return true;
}

void NormalizeNFC(std::u16string& text) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return;
  if (IsQuickNFC(text)) return;
  // Read-only alias: no copy unless the text actually changes.
  icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(text.data()),
                           static_cast<int32_t>(text.size()));
  int32_t span = nfc->spanQuickCheckYes(alias, err);
  if (U_FAILURE(err) || span == alias.length()) return;
  // The span ends at a normalization boundary, so the normalized prefix
  // and the normalized rest may simply be joined.
  icu::UnicodeString head(alias, 0, span);
  icu::UnicodeString tail(alias, span);
  nfc->normalizeSecondAndAppend(head, tail, err);
  if (U_FAILURE(err)) return;
  text.assign(reinterpret_cast<const char16_t*>(head.getBuffer()),
              static_cast<size_t>(head.length()));
}

// ----- string objects -----

struct String {
  std::atomic<int32_t> refs{1};
  std::u16string text;
};

String* CreateString(const char16_t* units, size_t len) {
  auto* s = new String;
  s->text.assign(units, len);
  return s;
}

String* RetainString(String* s) {
  if (s) s->refs.fetch_add(1, std::memory_order_relaxed);
  return s;
}

void ReleaseString(String* s) {
  if (s && s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

size_t GetStringLength(const String* s) { return s ? s->text.size() : 0; }

const char16_t* GetStringCharacters(const String* s) { return s ? s->text.data() : nullptr; }

}  // namespace Platform
