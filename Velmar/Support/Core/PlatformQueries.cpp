#include "Velmar/Support/Core/PlatformQueries.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Interface/Interface.h"

namespace {

Velmar::unistring FromUTF8(const std::string& s) {
  return Velmar::unistring(s, Unicode::kEncoding_UTF8);
}

bool IsPathAllowed(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
    return true;
  // Unreserved, sub-delimiters, ":" "@" and "/" (a URL path), and ";?".
  static const char16_t kAllowed[] = u"-._~!$&'()*+,;=:@/?";
  for (const char16_t* p = kAllowed; *p; ++p)
    if (*p == c) return true;
  return false;
}

// Reads the text of the element that starts at `pos` (just after its
// opening tag) up to `</string>`, decoding the five XML entities.
bool ReadStringElement(const std::string& xml, size_t pos, std::string& out) {
  size_t end = xml.find("</string>", pos);
  if (end == std::string::npos) return false;
  out.clear();
  for (size_t i = pos; i < end; ++i) {
    if (xml[i] != '&') {
      out += xml[i];
      continue;
    }
    static const struct {
      const char* entity;
      char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool matched = false;
    for (const auto& e : kEntities) {
      size_t n = std::char_traits<char>::length(e.entity);
      if (xml.compare(i, n, e.entity) == 0) {
        out += e.c;
        i += n - 1;
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

// The string value of `key` in the top-level dictionary of an XML property
// list.  Keys of nested dictionaries do not count.
bool FindTopLevelString(const std::string& xml, const std::string& key, std::string& value) {
  if (xml.find("<plist") == std::string::npos) return false;
  int depth = 0;
  bool keyMatched = false;
  size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string::npos) {
    size_t close = xml.find('>', pos);
    if (close == std::string::npos) return false;
    std::string tag = xml.substr(pos + 1, close - pos - 1);
    size_t next = close + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') {
      pos = next;
      continue;
    }
    bool selfClosing = tag.back() == '/';
    if (tag == "dict") {
      ++depth;
      keyMatched = false;
    } else if (tag == "/dict") {
      --depth;
      keyMatched = false;
    } else if (tag == "key") {
      size_t end = xml.find("</key>", next);
      if (end == std::string::npos) return false;
      keyMatched = depth == 1 && xml.compare(next, end - next, key) == 0;
      next = end + 6;
    } else if (tag == "string" && !selfClosing) {
      if (keyMatched) return ReadStringElement(xml, next, value);
      size_t end = xml.find("</string>", next);
      if (end == std::string::npos) return false;
      next = end + 9;
    } else if (tag == "string/" || tag == "string /") {
      if (keyMatched) {
        value.clear();
        return true;
      }
    } else if (tag[0] != '/' && !selfClosing && tag != "plist" && tag != "array") {
      keyMatched = false;  // a value of another type
    } else if (selfClosing) {
      keyMatched = false;
    }
    pos = next;
  }
  return false;
}

}  // namespace

int compareStrings(const Velmar::unistring& a, const Velmar::unistring& b, void* /*context*/) {
  return a.CaseInsensitiveCompare(b, 0);
}

std::vector<Velmar::unistring> CopyAvailableFontFamilyNames() {
  std::vector<Velmar::unistring> names;
  for (const auto& family : Platform::FontCatalog::Current().FamilyNames()) {
    Velmar::unistring name = FromUTF8(family);
    if (!name.empty()) names.push_back(std::move(name));
  }
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return compareStrings(a, b, nullptr) < 0;
  });
  return names;
}

std::vector<Platform::FontDescriptor> CopyAvailableFontDescriptors() {
  const Platform::FontCatalog& catalog = Platform::FontCatalog::Current();
  std::vector<Platform::FontDescriptor> out;
  for (const auto& family : catalog.FamilyNames()) {
    for (const auto& name : catalog.FontNamesForFamily(family)) {
      Platform::FontDescriptor d;
      if (catalog.MakeDescriptor(name, 0, d)) out.push_back(std::move(d));
    }
  }
  return out;
}

Velmar::unistring CopyIdentifierForVendor() {
  Velmar::unistring id = FromUTF8(Platform::DeviceInterface::Current().IdentifierForVendor());
  id.DeleteChar(u'-');
  return id;
}

Velmar::unistring URLCreateStringByAddingPercentEscapes(const Velmar::unistring& text,
                                                        const Velmar::unistring* extra) {
  static const char kHex[] = "0123456789ABCDEF";
  Velmar::unistring out;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    size_t units = 1;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return Velmar::unistring();
      units = 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return Velmar::unistring();
    }
    bool keep = units == 1 && IsPathAllowed(c);
    if (!keep && extra) {
      Velmar::unistring ch = text.substr(i, units);
      keep = extra->find(ch) != Velmar::unistring::npos;
    }
    if (keep) {
      out.append(text, i, units);
    } else {
      std::string bytes;
      if (!Velmar::unistring(text.substr(i, units)).ConvertToStdString(bytes, Unicode::kEncoding_UTF8))
        return Velmar::unistring();
      for (unsigned char b : bytes) {
        out += u'%';
        out += static_cast<char16_t>(kHex[b >> 4]);
        out += static_cast<char16_t>(kHex[b & 0xF]);
      }
    }
    i += units - 1;
  }
  return out;
}

bool IsDarkAppearance() {
  return Platform::DeviceInterface::Current().MainScreenInterfaceStyle() ==
         Platform::InterfaceStyle::kDark;
}

Velmar::unistring CopyEffectiveAppearance() {
  switch (Platform::DeviceInterface::Current().MainScreenInterfaceStyle()) {
    case Platform::InterfaceStyle::kLight:
      return u"Aqua";
    case Platform::InterfaceStyle::kDark:
      return u"DarkAqua";
    default:
      return Velmar::unistring();
  }
}

void* CallInsideAutoReleasePool(void* (*function)(void*), void* context) {
  return function ? function(context) : nullptr;
}

bool CopyBundleInfoString(const std::string& bundleFolder, const std::string& key,
                          std::string& value) {
  struct stat st;
  if (bundleFolder.empty() || ::stat(bundleFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  std::ifstream in(bundleFolder + "/Info.plist", std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return FindTopLevelString(buffer.str(), key, value);
}

Velmar::unistring CopyBundleVersion(const Velmar::unistring& bundleFolder) {
  std::string folder;
  if (!bundleFolder.ConvertToStdString(folder, Unicode::kEncoding_UTF8) || folder.empty())
    return Velmar::unistring();
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Velmar::unistring();
  std::ifstream in(folder + "/Info.plist", std::ios::binary);
  if (!in) return Velmar::unistring();
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string value;
  if (!FindTopLevelString(buffer.str(), "CFBundleVersion", value)) return Velmar::unistring();
  return FromUTF8(value);
}
