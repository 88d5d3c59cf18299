// Host file list entries.
#include "Velmar/Network/Remote/RCFileList.h"

namespace Velmar {

RCFileListItem::RCFileListItem(const UniversalPath& path, const unistring& miniFirst,
                               const unistring& miniSecond, const unistring& smallFirst,
                               const unistring& smallSecond, const unistring& largeFirst,
                               const unistring& largeSecond)
    : mPath(path) {
  SetDocumentThumbnailRef(kMini, miniFirst, miniSecond);
  SetDocumentThumbnailRef(kSmall, smallFirst, smallSecond);
  SetDocumentThumbnailRef(kLarge, largeFirst, largeSecond);
}

bool RCFileListItem::GetDocumentThumbnailRef(int32_t size, unistring& first,
                                             unistring& second) const {
  if (size < kLarge || size > kMini) {
    first.clear();
    second.clear();
    return false;
  }
  const Ref& ref = mRefs[size - 1];
  first = ref.first;
  second = ref.second;
  return !first.empty() && !second.empty();
}

void RCFileListItem::SetDocumentThumbnailRef(int32_t size, const unistring& first,
                                             const unistring& second) {
  if (size < kLarge || size > kMini) return;
  mRefs[size - 1] = Ref{first, second};
}

std::vector<UniversalPath> RCFileList::GetPaths() const {
  std::vector<UniversalPath> paths;
  paths.reserve(size());
  for (const RCFileListItem& item : *this) paths.push_back(item.GetPath());
  return paths;
}

}  // namespace Velmar
