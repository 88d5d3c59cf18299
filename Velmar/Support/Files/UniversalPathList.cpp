// Text form of path lists.  The stored form is in the header (templates
// over the binary stream classes).
#include "Velmar/Support/Files/UniversalPathList.h"

namespace Velmar {

void UniversalPathListToUnistring(const std::vector<UniversalPath>& list, unistring& text,
                                  const unistring& separator) {
  text.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += separator;
    text += list[i].GetUserEntryFormat();
  }
}

bool UnistringToUniversalPathList(const unistring& text, std::vector<UniversalPath>& list,
                                  const unistring& separator) {
  list.clear();
  bool allValid = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = separator.empty() ? unistring::npos : text.find(separator, start);
    if (end == unistring::npos) end = text.size();
    if (end > start) {
      UniversalPath path;
      if (!path.SetUserEntryFormat(unistring(text.substr(start, end - start)))) allValid = false;
      list.push_back(std::move(path));
    }
    start = end + separator.size();
  }
  return allValid;
}

}  // namespace Velmar
