#include "Velmar/Support/Core/unistring.h"

#include <ostream>

namespace Velmar {

namespace {

// Strict UTF-8 to UTF-16; false on malformed input.
bool DecodeUTF8(const std::string& in, std::u16string& out) {
  out.clear();
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    uint32_t c = *p++;
    int extra = 0;
    uint32_t min = 0;
    if (c < 0x80) {
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F; extra = 1; min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F; extra = 2; min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07; extra = 3; min = 0x10000;
    } else {
      return false;
    }
    if (end - p < extra) return false;
    for (int i = 0; i < extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    p += extra;
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

bool EncodeUTF8(const std::u16string& in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

unistring::unistring(const char* text, Unicode::Encoding enc) {
  if (text) ConvertFromStdString(std::string(text), enc);
}

unistring::unistring(const std::string& text, Unicode::Encoding enc) {
  ConvertFromStdString(text, enc);
}

bool unistring::ConvertToStdString(std::string& out, Unicode::Encoding enc) const {
  out.clear();
  if (enc != Unicode::kEncoding_UTF8 && enc != Unicode::kEncoding_System) return false;
  if (!EncodeUTF8(*this, out)) {
    out.clear();
    return false;
  }
  return true;
}

bool unistring::ConvertFromStdString(const std::string& in, Unicode::Encoding enc) {
  std::u16string tmp;
  if ((enc != Unicode::kEncoding_UTF8 && enc != Unicode::kEncoding_System) ||
      !DecodeUTF8(in, tmp)) {
    clear();
    return false;
  }
  assign(tmp);
  return true;
}

unistring::operator std::string() const {
  std::string out;
  ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

std::ostream& operator<<(std::ostream& os, const unistring& s) {
  return os << static_cast<std::string>(s);
}

}  // namespace Velmar
