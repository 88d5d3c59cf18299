// Path resolution helpers of the file layer; see PathResolution.h.
#include "Velmar/Support/Files/PathResolution.h"

#include <vector>

namespace Velmar::PathOps {

namespace {

constexpr char16_t kSep = UniversalPath::kCharPathSeparator;
constexpr char16_t kParent = UniversalPath::kCharParentDirectory;

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// The elements of a directory part (each was followed by a separator).
std::vector<unistring> Elements(const unistring& dir) {
  std::vector<unistring> out;
  size_t start = 0;
  for (size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == kSep) {
      out.emplace_back(dir.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

unistring Join(const std::vector<unistring>& elements) {
  unistring out;
  for (const unistring& e : elements) {
    out += e;
    out += kSep;
  }
  return out;
}

}  // namespace

bool EqualIgnoringAsciiCase(const unistring& a, const unistring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool IsAbsolute(const UniversalPath& path) {
  return !path.mDirectory.empty() && path.mDirectory[0] == kSep;
}

Error AbsoluteFrom(UniversalPath& path, const UniversalPath& base) {
  if (IsAbsolute(path) || !IsAbsolute(base)) return Error(20300);
  std::vector<unistring> out = Elements(base.mDirectory);  // out[0] is the empty root
  for (const unistring& e : Elements(path.mDirectory)) {
    if (e.size() == 1 && e[0] == kParent) {
      if (out.size() > 1) out.pop_back();
    } else {
      out.push_back(e);
    }
  }
  path.mDirectory = Join(out);
  return Error(0);
}

Error RelativeTo(UniversalPath& path, const UniversalPath& base) {
  if (!IsAbsolute(path) || !IsAbsolute(base)) return Error(20300);
  std::vector<unistring> mine = Elements(path.mDirectory);
  std::vector<unistring> theirs = Elements(base.mDirectory);
  if (theirs.size() > mine.size()) return Error(20300);
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (!EqualIgnoringAsciiCase(mine[i], theirs[i])) return Error(20300);
  }
  path.mDirectory = Join(std::vector<unistring>(mine.begin() + static_cast<long>(theirs.size()),
                                                mine.end()));
  return Error(0);
}

UniversalPath RootPath(const UniversalPath& path) {
  if (!IsAbsolute(path)) return UniversalPath();
  std::vector<unistring> elements = Elements(path.mDirectory);
  if (elements.size() < 2 || elements[1].empty()) return UniversalPath();
  return UniversalPath(path.mType, Join({elements[0], elements[1]}), unistring());
}

bool IsChild(const UniversalPath& folder, const UniversalPath& other) {
  if (!IsAbsolute(folder) || !IsAbsolute(other)) return false;
  std::vector<unistring> mine = Elements(folder.mDirectory);
  std::vector<unistring> theirs = Elements(other.mDirectory);
  if (theirs.size() < mine.size()) return false;
  if (theirs.size() == mine.size() && other.mName.empty()) return false;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (!EqualIgnoringAsciiCase(mine[i], theirs[i])) return false;
  }
  return true;
}

bool HasExtension(const UniversalPath& path) {
  return UniversalPath::ExtensionLocation(path.mName) < path.mName.size();
}

void SetExtension(UniversalPath& path, const unistring& ext) {
  path.mName.resize(UniversalPath::ExtensionLocation(path.mName));
  path.mName += ext;
}

unistring UserEntryText(const UniversalPath& path) {
  unistring out = path.mType;
  out += u':';
  for (char16_t c : path.mDirectory) {
    if (c == kSep) {
      out += u'/';
    } else if (c == kParent) {
      out += u"..";
    } else {
      out += c;
    }
  }
  out += path.mName;
  return out;
}

}  // namespace Velmar::PathOps
