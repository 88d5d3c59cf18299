// Path texts from outside (stored user-entry forms, POSIX and Windows
// paths from formulas and scripts, file URLs, path lists, proxy lists)
// through every reader, then through the writers and the resolution of
// what was read.  The input's first byte picks the reader; the rest is the
// text as UTF-8, or as raw UTF-16 units when it is not valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Velmar/Support/Files/URLProxyResolver.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Files/UniversalPathList.h"

using Velmar::unistring;
using Velmar::UniversalPath;

namespace {

unistring Decode(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  unistring text;
  if (text.ConvertFromStdString(bytes, Unicode::kEncoding_UTF8)) return text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

void Exercise(UniversalPath p) {
  unistring text;
  p.GetUserEntryFormat();
  p.GetPosixPath(text);
  p.GetWinPath(text);
  p.GetAsURL();
  p.GetAsRelativeURL();
  p.GetCommandLineFormat();
  p.CopyAsURL();
  p.GetRootPath();
  p.GetBasename();
  p.GetExtension();
  for (uint32_t i = 0; i <= p.CountPathElements(); ++i) p.GetPathElement(i);
  UniversalPath base(u"file", unistring(u"\uE000a\uE000b\uE000"), unistring());
  UniversalPath rel = p;
  rel.SetRelativeTo(base);
  rel.SetAbsoluteFrom(base);
  UniversalPath sub = p;
  sub.AppendSubPath(u"/x/y.txt");
  unistring id;
  bool old = false;
  p.GetSandboxGUIDLocation(id, old);
  p.UpdateSandboxGUID(base);
  for (int i = 0; i < 64 && !p.mDirectory.empty(); ++i) p.SetToParent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unistring text = Decode(data + 1, size - 1);
  UniversalPath p;
  switch (data[0] % 8) {
    case 0:
      p.SetUserEntryFormat(text);
      break;
    case 1:
      p.SetWithPosixPath(text);
      break;
    case 2:
      p.SetWithWinPath(text);
      break;
    case 3:
      p.SetFromURL(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
      break;
    case 4: {
      std::vector<UniversalPath> list;
      Velmar::UnistringToUniversalPathList(text, list, u";");
      for (const UniversalPath& each : list) Exercise(each);
      unistring joined;
      Velmar::UniversalPathListToUnistring(list, joined, u"\r");
      return 0;
    }
    case 5: {
      Velmar::URLProxyResolver::URLMatchesBypass(text, text);
      Velmar::URLProxyResolver::ProxyServerInfo info;
      info.SetForURL(text, text, text, text);
      return 0;
    }
    case 6: {
      unistring copy = text;
      UniversalPath::CleanupRelativePath(copy);
      copy = text;
      UniversalPath::CleanupFileName(copy);
      UniversalPath::ConvertAbsolutePathToRelativePath(text);
      copy = text;
      UniversalPath::FormatBackupTimestamp(copy);
      return 0;
    }
    default:
      p.SetCommandLineFormat(text, (data[0] & 0x80) != 0);
      break;
  }
  Exercise(p);
  return 0;
}
