// The engine string: conversions, case-insensitive comparison and search,
// editing, tokens, and URL and XML escaping.
//
// Case-insensitive work maps one code unit at a time through the engine's
// case table (no folded copies, except where a search needs them); 8-bit
// conversion goes through the engine's encoding converters, which always
// compose.
#include "Velmar/Support/Core/unistring.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <ostream>
#include <sstream>
#include <type_traits>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "platform/Strings/PlatformStrings.h"

#include <unicode/ustring.h>

namespace Unicode {

const Velmar::unistring kEmptyString;
const Velmar::unistring kTrueString(u"true");
const Velmar::unistring kFalseString(u"false");
const std::string kEmptyStdString;
const std::string kTrueStdString("true");
const std::string kFalseStdString("false");

}  // namespace Unicode

namespace Velmar {

const char16_t* const UniStrWhiteSpaces = u" \t";
const char* const StdStrWhiteSpaces = " \t";

namespace {

constexpr char16_t kCDATAMarker = 0xE006;
constexpr char16_t kEllipsis = 0x2026;
constexpr int kTurkish = Locale::kType_Turkish;

// Lower-case mapping of one unit for comparisons.
inline char16_t LowerUnit(char16_t c, int lang) {
  if (c < 0x80 && (lang != kTurkish || c != u'I'))
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return Unicode::FoldCase(c, Unicode::kCaseDirection_Lower, lang);
}

bool UniIsHexDigit(unsigned char c, int& v) {
  int value;
  bool ok = Unicode::DecodeHexNybble(c, value);
  v = value;
  return ok;
}

void AppendHexByte(std::string& out, unsigned char b) {
  out.push_back('%');
  out.push_back(Unicode::NybbleToHex(b >> 4));
  out.push_back(Unicode::NybbleToHex(b));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and 8-bit text.

unistring::unistring(const wchar_t* text) {
  if (!text) return;
  for (; *text; ++text) push_back(static_cast<char16_t>(static_cast<uint32_t>(*text) & 0xFFFF));
}

unistring::unistring(const wchar_t* text, size_t count) {
  reserve(count);
  for (size_t i = 0; i < count; ++i)
    push_back(static_cast<char16_t>(static_cast<uint32_t>(text[i]) & 0xFFFF));
}

unistring::unistring(const char* text, Unicode::Encoding enc) { ConvertFromCString(text, enc); }

unistring::unistring(const std::string& text, Unicode::Encoding enc) {
  ConvertFromStdString(text, enc);
}

unistring::unistring(const Platform::String* s) { ConvertFromCFString(s); }

bool unistring::ConvertFromNonUnichars(const char* bytes, uint32_t len, Unicode::Encoding enc) {
  if (len == 0 || !bytes) {
    clear();
    return len == 0;
  }
  // Well-formed UTF-8, the common case, is decoded straight into this
  // string: never more units than bytes.  Anything else (a cut or damaged
  // character) takes the general path below, which decides what it becomes.
  if (enc == Unicode::kEncoding_UTF8 && len < static_cast<uint32_t>(INT32_MAX) / 2) {
    resize(len);
    int32_t produced = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(data()), static_cast<int32_t>(len), &produced, bytes,
                  static_cast<int32_t>(len), &status);
    if (U_SUCCESS(status)) {
      resize(static_cast<size_t>(produced));
      return true;
    }
  }
  // Grow the buffer geometrically instead of measuring first.  The buffer
  // is left uninitialised: the converter writes all that is read back.
  for (uint32_t perByte : {2u, 4u, 8u, 16u}) {
    uint64_t cap64 = static_cast<uint64_t>(len) * perByte;
    uint32_t cap = static_cast<uint32_t>(std::min<uint64_t>(cap64, UINT32_MAX));
    std::unique_ptr<char16_t[]> buf(new char16_t[cap]);
    uint32_t outLen = cap, consumed = 0;
    int err = Unicode::ConvertToUTF16(buf.get(), outLen, bytes, len, consumed, enc,
                                      Unicode::kComposition_Composed);
    if (err == Unicode::kConvert_OK && consumed < len) err = Unicode::kConvert_BufferTooSmall;
    if (err == Unicode::kConvert_OK) {
      assign(buf.get(), outLen);
      return true;
    }
    if (err != Unicode::kConvert_BufferTooSmall) break;
  }
  clear();
  return false;
}

bool unistring::ConvertToNonUnichars(char* buf, uint32_t& len, Unicode::Encoding enc) const {
  if (empty()) {
    len = 0;
    return true;
  }
  const uint32_t cap = len;
  if (!buf || cap == 0) {
    // Nothing fits (and a null buffer would make the converter measure).
    len = 0;
    return false;
  }
  auto attempt = [&](uint32_t units, uint32_t& written) {
    written = cap;
    return Unicode::ConvertFromUTF16(buf, written, data(), units, enc);
  };
  uint32_t written = 0;
  uint32_t units = static_cast<uint32_t>(size());
  int err = attempt(units, written);
  if (err == Unicode::kConvert_BufferTooSmall) {
    // Cut the text to the longest prefix that fits, never between the two
    // units of a surrogate pair.  Longer prefixes never need fewer bytes,
    // so a binary search finds the same prefix as dropping one at a time.
    auto fix = [&](uint32_t n) {
      if (n > 0 && n < size() && (*this)[n - 1] >= 0xD800 && (*this)[n - 1] <= 0xDBFF) --n;
      return n;
    };
    uint32_t lo = 0, hi = units;  // lo fits (nothing), hi does not
    while (hi - lo > 1) {
      uint32_t mid = fix(lo + (hi - lo) / 2);
      if (mid <= lo) mid = lo + 1;
      uint32_t w = cap;
      int e = Unicode::ConvertFromUTF16(nullptr, w, data(), mid, enc);
      if (e == Unicode::kConvert_OK && w <= cap) lo = mid;
      else if (e == Unicode::kConvert_OK || e == Unicode::kConvert_BufferTooSmall) hi = mid;
      else hi = mid;  // an unreadable prefix cannot be written
    }
    lo = fix(lo);
    if (lo == 0) {
      len = 0;
      return false;
    }
    err = attempt(lo, written);
  }
  if (err != Unicode::kConvert_OK) {
    len = 0;
    return false;
  }
  len = written;
  return true;
}

bool unistring::ConvertToCString(char* buf, uint32_t bufSize, Unicode::Encoding enc) const {
  if (bufSize == 0 || !buf) return false;
  uint32_t len = bufSize - 1;
  bool ok = ConvertToNonUnichars(buf, len, enc);
  buf[ok ? len : 0] = 0;
  return ok;
}

bool unistring::ConvertFromCString(const char* text, Unicode::Encoding enc) {
  if (!text) {
    clear();
    return false;
  }
  return ConvertFromNonUnichars(text, static_cast<uint32_t>(std::strlen(text)), enc);
}

bool unistring::ConvertToStdString(std::string& out, Unicode::Encoding enc) const {
  out.resize(size() * 4);
  uint32_t len = static_cast<uint32_t>(out.size());
  if (!ConvertToNonUnichars(out.data(), len, enc)) {
    out.clear();
    return false;
  }
  out.resize(len);
  return true;
}

bool unistring::ConvertFromStdString(const std::string& in, Unicode::Encoding enc) {
  return ConvertFromNonUnichars(in.data(), static_cast<uint32_t>(in.size()), enc);
}

unistring::operator std::string() const {
  std::string out;
  ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

Platform::String* unistring::ConvertToCFString() const {
  return Platform::CreateString(data(), size());
}

void unistring::ConvertFromCFString(const Platform::String* s) {
  if (!s) {
    clear();
    return;
  }
  std::u16string text(Platform::GetStringCharacters(s), Platform::GetStringLength(s));
  Platform::NormalizeNFC(text);
  assign(text);
}

std::ostream& operator<<(std::ostream& os, const unistring& s) {
  return os << static_cast<std::string>(s);
}

std::ostream& operator<<(std::ostream& os, const char16_t* s) {
  if (!s) return os;
  return os << unistring(s);
}

// ---------------------------------------------------------------------------
// Comparison.

bool unistring::CaseInsensitiveEqual(const unistring& other) const {
  if (size() != other.size()) return false;
  return CaseInsensitiveEqual(other, 0, size());
}

bool unistring::CaseInsensitiveEqual(const unistring& other, size_t pos, size_t count) const {
  if (count == 0) return true;
  if (other.size() < count || pos > size() || size() - pos < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (LowerUnit((*this)[pos + i], 0) != LowerUnit(other[i], 0)) return false;
  return true;
}

namespace {

int CompareFolded(const char16_t* a, size_t aLen, const char16_t* b, size_t bLen, int lang) {
  size_t n = std::min(aLen, bLen);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    char16_t x = LowerUnit(a[i], lang), y = LowerUnit(b[i], lang);
    if (x != y) return x < y ? -1 : 1;
  }
  if (aLen == bLen) return 0;
  return aLen < bLen ? -1 : 1;
}

}  // namespace

int unistring::CaseInsensitiveCompare(const unistring& other, int lang) const {
  return CompareFolded(data(), size(), other.data(), other.size(), lang);
}

int unistring::CaseInsensitiveCompare(const char16_t* other, int lang) const {
  size_t n = other ? std::char_traits<char16_t>::length(other) : 0;
  return CompareFolded(data(), size(), other, n, lang);
}

bool unistring::BeginsWith(const unistring& s) const {
  return s.size() <= size() && compare(0, s.size(), s) == 0;
}

bool unistring::EndsWith(const unistring& s) const {
  return s.size() <= size() && compare(size() - s.size(), s.size(), s) == 0;
}

bool unistring::CaseInsensitiveBeginsWith(const unistring& s, int lang) const {
  if (s.size() > size()) return false;
  return CompareFolded(data(), s.size(), s.data(), s.size(), lang) == 0;
}

bool unistring::CaseInsensitiveEndsWith(const unistring& s, int lang) const {
  if (s.size() > size()) return false;
  return CompareFolded(data() + size() - s.size(), s.size(), s.data(), s.size(), lang) == 0;
}

bool unistring::CaseInsensitiveContains(const unistring& s, int lang) const {
  if (s.size() > size()) return false;
  if (s.empty()) return true;
  unistring hay(*this), needle(s);
  hay.Lowercase(lang);
  needle.Lowercase(lang);
  return hay.find(needle) != npos;
}

int unistring::InternationalCompare(const unistring& other, const International* intl) const {
  return intl->Compare(data(), static_cast<uint32_t>(size()), other.data(),
                       static_cast<uint32_t>(other.size()));
}

int unistring::InternationalCompare(const char16_t* other, const International* intl) const {
  uint32_t n = other ? static_cast<uint32_t>(std::char_traits<char16_t>::length(other)) : 0;
  return intl->Compare(data(), static_cast<uint32_t>(size()), other ? other : u"", n);
}

// ---------------------------------------------------------------------------
// Search.

size_t unistring::PatternCount(const unistring& pattern) const {
  if (pattern.empty()) return size() + 1;
  size_t count = 0;
  for (size_t pos = find(pattern); pos != npos; pos = find(pattern, pos + 1)) ++count;
  return count;
}

int unistring::FindLastPattern(const unistring& pattern, int lang) const {
  if (pattern.empty()) return static_cast<int>(size());
  unistring hay(*this), needle(pattern);
  hay.Lowercase(lang);
  needle.Lowercase(lang);
  int last = -1;
  for (size_t pos = 0; pos + needle.size() <= hay.size(); ++pos)
    if (hay.compare(pos, needle.size(), needle) == 0) last = static_cast<int>(pos);
  return last;
}

// ---------------------------------------------------------------------------
// Editing.

unistring& unistring::Lowercase(int lang) {
  Unicode::FoldCase(*this, Unicode::kCaseDirection_Lower, lang);
  return *this;
}

unistring& unistring::Uppercase(int lang) {
  Unicode::FoldCase(*this, Unicode::kCaseDirection_Upper, lang);
  return *this;
}

unistring& unistring::DeleteChar(char16_t c) {
  std::erase(*this, c);
  return *this;
}

unistring& unistring::TruncatingAppend(const unistring& tail, size_t maxLen) {
  if (size() + tail.size() > maxLen) resize(maxLen > tail.size() ? maxLen - tail.size() : 0);
  append(tail);
  return *this;
}

size_t unistring::ReplaceAll(const unistring& what, const unistring& with) {
  if (what.empty()) return 0;
  size_t count = 0;
  for (size_t pos = find(what); pos != npos; pos = find(what, pos + with.size())) {
    replace(pos, what.size(), with);
    ++count;
  }
  return count;
}

size_t unistring::ReplaceAllOfChars(const unistring& chars, const unistring& with) {
  size_t count = 0;
  unistring out;
  out.reserve(size());
  for (char16_t c : *this) {
    if (chars.find(c) != npos) {
      out.append(with);
      ++count;
    } else {
      out.push_back(c);
    }
  }
  if (count) swap(out);
  return count;
}

int unistring::ReplaceAllNewLines(char16_t with) { return Unicode::ReplaceAllNewLines(*this, with); }

unistring& unistring::ReduceCRLFtoCR() {
  ReplaceAll(u"\r\n", u"\r");
  std::replace(begin(), end(), u'\n', u'\r');
  return *this;
}

unistring& unistring::AppendAscii(const char* text) {
  if (!text) return *this;
  for (; *text; ++text) push_back(static_cast<unsigned char>(*text));
  return *this;
}

unistring unistring::RemoveLeadingSpaces() const {
  size_t i = find_first_not_of(u' ');
  return i == npos ? unistring() : unistring(substr(i));
}

unistring& unistring::RemoveTrailingSpaces() {
  size_t i = find_last_not_of(u' ');
  resize(i == npos ? 0 : i + 1);
  return *this;
}

unistring& unistring::CleanupString(int options) {
  if ((options & 3) && size() >= 2 && front() == u'"') {
    erase(0, 1);
    if (!empty() && back() == u'"') pop_back();
  }
  size_t amp = find(u"(&");
  if (amp != npos) {
    size_t close = find(u')', amp + 2);
    if (close == amp + 3) erase(amp, 4);
  }
  if (!(options & 1)) {
    std::erase(*this, u'&');
  } else {
    for (size_t i = find(u'&'); i != npos; i = find(u'&', i)) {
      bool doubled = i + 1 < size() && (*this)[i + 1] == u'&';
      erase(i, 1);
      if (doubled) ++i;  // keep one "&" and go on after it
    }
  }
  return *this;
}

unistring& unistring::ElideToLength(size_t maxLen, ElideType type, const Locale* locale) {
  if (size() <= maxLen) return *this;
  if (type == kElide_CharacterMiddle) {
    replace(maxLen / 2, size() - maxLen + 1, 1, kEllipsis);
    return *this;
  }
  if (type != kElide_WordMiddle || !locale || !locale->operator->() || maxLen == 0) return *this;
  const International* intl = locale->operator->();
  const uint32_t len = static_cast<uint32_t>(size());
  size_t budget = maxLen - 1;
  uint32_t front = 0;  // units kept at the front
  uint32_t back = len;  // start of the units kept at the back
  bool took = true;
  while (budget > 0 && took) {
    took = false;
    uint32_t start = 0;
    if (back > front && intl->FindPrevWordBegin(data(), len, back - 1, start) && start >= front &&
        start < back && back - start <= budget) {
      budget -= back - start;
      back = start;
      took = true;
    }
    uint32_t end = 0;
    if (front < back && intl->FindNextWordEnd(data(), len, front, end) && end >= front &&
        end < back && end + 1 - front <= budget) {
      budget -= end + 1 - front;
      front = end + 1;
      took = true;
    }
  }
  front = static_cast<uint32_t>(std::min<size_t>(front + budget / 2, back));
  uint32_t stop = std::min(back + 1, len);
  replace(front, stop - front, 1, kEllipsis);
  return *this;
}

unistring& unistring::InsertThousandSeparator(const Locale& locale) {
  const International* intl = locale.operator->();
  char16_t sep = intl ? intl->GetThousandsSeparator() : 0;
  if (!sep) return *this;
  for (size_t i = size(); i > 3;) {
    i -= 3;
    insert(i, 1, sep);
  }
  return *this;
}

void unistring::SecureClear() {
  // The buffer holds capacity() units plus the terminator.
  explicit_bzero(data(), (capacity() + 1) * sizeof(char16_t));
  clear();
}

void SecureClear(std::string& s) {
  explicit_bzero(s.data(), s.capacity() + 1);
  s.clear();
}

unistringSecure& unistringSecure::operator=(const unistringSecure& other) {
  if (this != &other) *this = static_cast<const unistring&>(other);
  return *this;
}

unistringSecure& unistringSecure::operator=(const unistring& other) {
  if (this == &other) return *this;
  SecureClear();
  if (other.size() > capacity()) {
    // Growing would free the old buffer without wiping it; it is zero now,
    // but take the new storage first so nothing secret is ever released.
    unistring fresh;
    fresh.reserve(other.size());
    fresh.assign(other);
    swap(fresh);
    fresh.SecureClear();
  } else {
    assign(other);
  }
  return *this;
}

unistringSecure& unistringSecure::operator=(const char16_t* text) {
  return *this = unistring(text ? text : u"");
}

// ---------------------------------------------------------------------------
// Tokens.

void unistring::Tokenize(std::vector<unistring>& out, const unistring& delimiters) const {
  size_t pos = find_first_not_of(delimiters);
  while (pos != npos) {
    size_t end = find_first_of(delimiters, pos);
    out.emplace_back(substr(pos, end == npos ? npos : end - pos));
    pos = end == npos ? npos : find_first_not_of(delimiters, end);
  }
}

void unistring::Tokenize(const std::string& text, std::vector<std::string>& out,
                         const std::string& delimiters) {
  size_t pos = text.find_first_not_of(delimiters);
  while (pos != std::string::npos) {
    size_t end = text.find_first_of(delimiters, pos);
    out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
}

std::string unistring::Trim(const std::string& text, char c) {
  size_t first = text.find_first_not_of(c);
  if (first == std::string::npos) return text;
  size_t last = text.find_last_not_of(c);
  return text.substr(first, last - first + 1);
}

void unistring::Split(const std::string& text, std::string& left, std::string& right,
                      const std::string& separator, bool trim, char trimChar) {
  size_t p = text.find(separator);
  if (p == std::string::npos) return;
  left = text.substr(0, p);
  right = p + 1 <= text.size() ? text.substr(p + 1) : std::string();
  if (trim) {
    left = Trim(left, trimChar);
    right = Trim(right, trimChar);
  }
}

size_t unistring::SkipWhitespace(size_t pos) const {
  if (pos >= size()) return npos;
  while (pos < size() && Unicode::IsWhitespace((*this)[pos])) ++pos;
  return pos;
}

size_t unistring::GetToken(size_t start, size_t& length) const {
  size_t pos = SkipWhitespace(start);
  if (pos == npos || pos >= size()) return npos;
  size_t end = pos;
  while (end < size() && !Unicode::IsWhitespace((*this)[end])) ++end;
  length = end - pos;
  return pos;
}

size_t unistring::GetTokens(size_t start, char16_t separator, char16_t closer, char16_t opener,
                            char16_t quote, size_t& length, std::vector<unistring>& out,
                            bool spaceSeparates) const {
  size_t listStart = SkipWhitespace(start);
  if (listStart == npos || listStart >= size()) return npos;
  const size_t n = size();
  const unistring& s = *this;
  int depth = 0;
  bool quoted = false;
  size_t closePos = npos;
  size_t tokenStart = listStart + 1;  // the unit at listStart is the opener
  size_t i = tokenStart;
  if (i < n && s[i] == quote) {
    quoted = true;
    ++i;
  }
  while (i < n) {
    char16_t c = s[i];
    bool ending = c == separator || c == closer || (spaceSeparates && Unicode::IsWhitespace(c));
    if (c == closer && depth > 0) {
      --depth;
      ending = false;
    } else if (quoted && (c == separator || c == closer) && !(i > tokenStart && s[i - 1] == quote)) {
      ending = false;
    }
    if (!ending) {
      if (c == opener) ++depth;
      else if (c == quote) quoted = !quoted;
      ++i;
      continue;
    }
    out.emplace_back(s.substr(tokenStart, i - tokenStart));
    if (c == closer && --depth < 0) {
      closePos = i;
      break;
    }
    // Skip separators and whitespace; the next unit starts the next token.
    size_t j = i + 1;
    while (j < n && (s[j] == separator || Unicode::IsWhitespace(s[j]))) ++j;
    if (j < n && s[j] == closer && depth == 0) {
      closePos = j;
      break;
    }
    tokenStart = j;
    quoted = j < n && s[j] == quote;
    i = j < n ? j + 1 : j;
  }
  length = (closePos == npos ? n : closePos + 1) - listStart;
  return listStart;
}

// ---------------------------------------------------------------------------
// Numbers.

namespace {
// Number punctuation of the US-English locale (type 1), in which integers
// are read and written as text.
constexpr char16_t kNumberDecimalPoint = u'.';
constexpr char16_t kNumberThousandsSeparator = u',';
// Integer part only (0x10), never scientific (0x20).
constexpr uint16_t kIntegerTextFlags = 0x30;
}  // namespace

int64_t unistring::StringToNum() const {
  FixPt value(FixPt::kMinPrecision);
  value.Set(data(), size(), kNumberDecimalPoint, kNumberThousandsSeparator);
  return static_cast<int64_t>(value.AsLongLong());
}

template <typename T>
unistring& unistring::Internal<T>::NumToString(unistring& out, T value) {
  FixPt number(FixPt::kMinPrecision);
  if constexpr (std::is_signed_v<T>) {
    number = static_cast<long long>(value);
  } else {
    number = static_cast<unsigned long long>(value);
  }
  number.GetFormattedText(kIntegerTextFlags, 0, kNumberDecimalPoint, out);
  return out;
}

template struct unistring::Internal<int32_t>;
template struct unistring::Internal<uint32_t>;
template struct unistring::Internal<int64_t>;
template struct unistring::Internal<uint64_t>;

bool unistring::IsAnInteger(unsigned radix) const {
  if (radix < 2 || radix > 16 || empty()) return false;
  unistring copy(*this);
  if (radix > 10) copy.Lowercase(0);
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string_view digits(kDigits, radix);
  size_t i = copy.front() == u'-' ? 1 : 0;
  for (; i < copy.size(); ++i)
    if (digits.find(copy[i]) == std::u16string_view::npos) return false;
  return true;
}

int unistring::ExtractTrailingNumber(int& start) const {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) >= size()) {
    start = static_cast<int>(size());
    return 0;
  }
  uint32_t value = 0, weight = 1;  // 32-bit arithmetic, wrapping as stored
  for (size_t i = size(); i-- > static_cast<size_t>(start);) {
    char16_t c = (*this)[i];
    unsigned cat = Unicode::GetCategory(c);
    if (cat < Unicode::kCat_DecimalDigit || cat > Unicode::kCat_OtherNumber) {
      start = static_cast<int>(i + 1);
      return 0;
    }
    int d = Unicode::GetNumericValue(c);
    value += static_cast<uint32_t>(d) * weight;
    weight *= 10;
  }
  return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// URL and XML.

bool unistring::ConvertToUTF8URL(std::string& out) const {
  std::string utf8;
  out.clear();
  if (!ConvertToStdString(utf8, Unicode::kEncoding_UTF8)) return true;
  out.reserve(utf8.size());
  for (unsigned char b : utf8) {
    bool keep = b != 0 && ((b < 0x80 && std::isalnum(b)) || std::strchr("!'()*-.:_~", b));
    if (keep) out.push_back(static_cast<char>(b));
    else AppendHexByte(out, b);
  }
  return true;
}

bool unistring::ConvertFromUTF8URL(const std::string& in) { return ConvertFromUTF8URL(in.c_str()); }

bool unistring::ConvertFromUTF8URL(const char* in) {
  std::string bytes;
  const size_t n = in ? std::strlen(in) : 0;
  size_t i = 0;
  while (i < n) {
    char c = in[i];
    if (c != '%') {
      bytes.push_back(c);
      ++i;
    } else if (i + 1 >= n) {
      bytes.push_back('%');
      ++i;
    } else if (i + 2 >= n) {
      bytes.append(in + i, 2);
      i += 2;
    } else {
      int hi, lo;
      if (!UniIsHexDigit(static_cast<unsigned char>(in[i + 1]), hi)) {
        bytes.append(in + i, 2);
        i += 2;
      } else if (!UniIsHexDigit(static_cast<unsigned char>(in[i + 2]), lo)) {
        bytes.append(in + i, 3);
        i += 3;
      } else {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
      }
    }
  }
  // An encoded zero byte ends the text.
  return ConvertFromNonUnichars(bytes.c_str(), static_cast<uint32_t>(std::strlen(bytes.c_str())),
                                Unicode::kEncoding_UTF8);
}

unistring unistring::GetAsWebViewerURL() const {
  static const auto* const kKept = [] {
    auto* kept = new bool[256]();
    for (const char* p =
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~!*'();:@=$,/?[]";
         *p; ++p)
      kept[static_cast<unsigned char>(*p)] = true;
    return kept;
  }();
  std::string utf8;
  unistring out;
  if (!ConvertToStdString(utf8, Unicode::kEncoding_UTF8)) return out;
  std::string enc;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    bool last = i + 1 == utf8.size();
    unsigned char next = last ? 0 : static_cast<unsigned char>(utf8[i + 1]);
    bool keep = kKept[b];
    if (b == '#') keep = !last && !(next >= '0' && next <= '9');
    if (b == '&') keep = !last && next != ' ' && next != '\t';
    if (keep) enc.push_back(static_cast<char>(b));
    else AppendHexByte(enc, b);
  }
  out.AppendAscii(enc.c_str());
  return out;
}

unistring unistring::WrapWithCDATAIfSafe(const unistring& text, bool force) {
  if (force || text.find(u"]]>") == npos) {
    unistring out(text);
    out.push_back(kCDATAMarker);
    return out;
  }
  return text;
}

unistring unistring::ConvertToXMLEntities(const unistring& text) {
  unistring out;
  if (text.empty()) return out;
  if (text.back() == kCDATAMarker) {
    out.append(u"<![CDATA[");
    out.append(text, 0, text.size() - 1);
    out.append(u"]]>");
  } else {
    out.reserve(text.size());
    for (char16_t c : text) {
      switch (c) {
        case u'\t': out.append(u"&#09;"); break;
        case u'\n': out.append(u"&#10;"); break;
        case u'\r': out.append(u"&#13;"); break;
        case u'"': out.append(u"&quot;"); break;
        case u'&': out.append(u"&amp;"); break;
        case u'\'': out.append(u"&apos;"); break;
        case u'<': out.append(u"&lt;"); break;
        case u'>': out.append(u"&gt;"); break;
        default: out.push_back(c);
      }
    }
  }
  // The two non-characters cannot appear in XML.
  out.ReplaceAllOfChars(u"\uFFFE\uFFFF", u"?");
  return out;
}

unistring unistring::ConvertFromXMLEntities(const unistring& text) {
  static const struct {
    std::u16string_view entity;
    char16_t c;
  } kEntities[] = {{u"&lt;", u'<'},    {u"&gt;", u'>'},    {u"&quot;", u'"'}, {u"&apos;", u'\''},
                   {u"&#09;", u'\t'},  {u"&#10;", u'\n'},  {u"&#13;", u'\r'}, {u"&amp;", u'&'}};
  unistring out;
  out.reserve(text.size());
  // One pass decodes each entity of the input exactly once.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == u'&') {
      std::u16string_view rest(text.data() + i, text.size() - i);
      bool matched = false;
      for (const auto& e : kEntities) {
        if (rest.starts_with(e.entity)) {
          out.push_back(e.c);
          i += e.entity.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace Velmar

// ---------------------------------------------------------------------------
// Stream-style numbers.

namespace Unicode {

namespace {

// The text as the C-locale stream reads it: leading whitespace (by the
// engine's table) skipped, units beyond ASCII ending the number.
std::istringstream NumberStream(const Velmar::unistring& text) {
  size_t i = 0;
  while (i < text.size() && IsWhitespace(text[i])) ++i;
  std::string narrow;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0x80 || c == 0) break;
    narrow.push_back(static_cast<char>(c));
  }
  std::istringstream in(narrow);
  in.imbue(std::locale::classic());
  return in;
}

}  // namespace

bool StringToNumber(const Velmar::unistring& text, double& value) {
  std::istringstream in = NumberStream(text);
  in >> value;
  return !in.fail();
}

bool StringToNumber(const Velmar::unistring& text, uint32_t& value) {
  std::istringstream in = NumberStream(text);
  in >> value;
  return !in.fail();
}

void NumberToString(Velmar::unistring& out, uint64_t value) {
  char16_t buf[24];
  size_t n = 0;
  do {
    buf[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value);
  out.assign(std::reverse_iterator<char16_t*>(buf + n), std::reverse_iterator<char16_t*>(buf));
}

}  // namespace Unicode
