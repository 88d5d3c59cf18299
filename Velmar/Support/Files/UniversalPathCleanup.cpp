// File-name cleanup of Velmar::UniversalPath: rewriting names and relative
// folder paths that come from outside into names every supported file
// system accepts, and classifying path texts by their shape.  Text only;
// nothing here touches the file system.
#include <algorithm>
#include <string_view>

#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

namespace {

char16_t AsciiUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool AsciiEqualIgnoringCase(std::u16string_view a, std::u16string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != upper[i]) return false;
  }
  return true;
}

void ReplaceUnit(unistring& text, char16_t from, char16_t to) {
  std::replace(text.begin(), text.end(), from, to);
}

// Replaces `from` (two units) by one unit until none is left; each
// replacement shortens the text, so the loop ends.
void CollapseUntilNone(unistring& text, std::u16string_view from, char16_t to) {
  for (size_t at = text.find(from); at != unistring::npos; at = text.find(from)) {
    text.replace(at, from.size(), 1, to);
  }
}

constexpr std::u16string_view kWindowsRefused = u"*?\"<>|";

}  // namespace

bool UniversalPath::IsUnsupportedWindowsPathSegment(const unistring& text) {
  for (std::u16string_view reserved : {u"CON", u"PRN", u"AUX", u"NUL"}) {
    if (AsciiEqualIgnoringCase(text, reserved)) return true;
  }
  if (text.size() != 4 || text[3] < u'0' || text[3] > u'9') return false;
  std::u16string_view head(text.data(), 3);
  return AsciiEqualIgnoringCase(head, u"COM") || AsciiEqualIgnoringCase(head, u"LPT");
}

bool UniversalPath::HasUnsupportedWindowsCharacters(const unistring& text) {
  return text.find_first_of(kWindowsRefused) != unistring::npos;
}

bool UniversalPath::HasUnsupportedMacCharacters(const unistring& text) {
  return text.find(u':') != unistring::npos;
}

bool UniversalPath::IsMacAbsolutePath(const unistring& text) {
  return text.size() >= 2 && text[0] == u'/';
}

bool UniversalPath::IsWindowsAbsolutePath(const unistring& text) {
  return text.size() > 2 && text[1] == u':' && (text[2] == u'/' || text[2] == u'\\');
}

bool UniversalPath::IsWindowsUNCPath(const unistring& text) {
  return text.size() > 2 && text[0] == u'\\' && text[1] == u'\\';
}

void UniversalPath::CommonCleanup(unistring& text) {
  for (char16_t& c : text) {
    if (kWindowsRefused.find(c) != std::u16string_view::npos) c = u'_';
  }
}

void UniversalPath::StripNonPrintingChars(unistring& text) {
  ReplaceUnit(text, u'\r', u' ');
  text.erase(std::remove(text.begin(), text.end(), u'\n'), text.end());
}

void UniversalPath::CleanupFileName(unistring& name) {
  size_t dot = name.find(u'.');
  if (IsUnsupportedWindowsPathSegment(unistring(name.substr(0, dot)))) name.insert(0, 1, u'_');
  ReplaceUnit(name, u'/', u'-');
  ReplaceUnit(name, u'\\', u'_');
  ReplaceUnit(name, u':', u'.');
  CommonCleanup(name);
}

void UniversalPath::CleanupRelativePath(unistring& text) {
  ReplaceUnit(text, u'.', u'_');
  const bool finalColon = !text.empty() && text.back() == u':';
  ReplaceUnit(text, u':', u'_');
  if (finalColon) text.back() = u':';
  CommonCleanup(text);
  StripNonPrintingChars(text);
  ReplaceUnit(text, u'\\', u'/');
  CollapseUntilNone(text, u" /", u'/');
  CollapseUntilNone(text, u"/ ", u'/');
  CollapseUntilNone(text, u"//", u'/');
  if (text.empty()) return;
  size_t start = 0;
  for (size_t slash = text.find(u'/'); slash != unistring::npos; slash = text.find(u'/', start)) {
    if (IsUnsupportedWindowsPathSegment(unistring(text.substr(start, slash - start)))) {
      text.insert(start, 1, u'_');
      ++slash;
    }
    start = slash + 1;
  }
}

unistring UniversalPath::ConvertAbsolutePathToRelativePath(const unistring& text) {
  unistring out(text);
  if (out.empty()) return out;
  if (out.size() > 1 && out[1] == u':') {
    out.erase(1, 1);
  } else if (out.size() >= 2 && out[0] == u'\\' && out[1] == u'\\') {
    out.erase(0, 2);
  } else if (out[0] == u'\\' || out[0] == u'/') {
    out.erase(0, 1);
  }
  ReplaceUnit(out, u'\\', u'/');
  CommonCleanup(out);
  return out;
}

}  // namespace Velmar
