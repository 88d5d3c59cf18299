// Velmar::RCFileListItem and Velmar::RCFileList: the database files a host
// offers, as the file-list call ("GetFileList") fills them in.
//
// An entry is the file's path on the host and where its document
// thumbnails can be fetched in three sizes (large 1, small 2, mini 3).
// Each thumbnail reference is a pair of texts (the address and the digest
// the host published) that the app's thumbnail loader takes unchanged.
// The list keeps its entries in the order the call filled it in.
//
// Thread-safety: plain values.
#pragma once

#include <vector>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class RCFileListItem {
 public:
  enum ThumbnailRefSize : int32_t { kLarge = 1, kSmall = 2, kMini = 3 };

  RCFileListItem() = default;
  // The pairs in the order mini (3), small (2), large (1), each address
  // first.
  RCFileListItem(const UniversalPath& path, const unistring& miniFirst,
                 const unistring& miniSecond, const unistring& smallFirst,
                 const unistring& smallSecond, const unistring& largeFirst,
                 const unistring& largeSecond);

  // Copies the pair of `size` into the outputs and answers whether both
  // texts are non-empty; an unknown size empties both and answers false.
  bool GetDocumentThumbnailRef(int32_t size, unistring& first, unistring& second) const;
  // Sets the pair of `size`; an unknown size changes nothing.
  void SetDocumentThumbnailRef(int32_t size, const unistring& first, const unistring& second);

  const UniversalPath& GetPath() const { return mPath; }
  UniversalPath& GetPath() { return mPath; }

 private:
  // Pairs of size 1, 2, 3 at index size - 1.
  struct Ref {
    unistring first;
    unistring second;
  };
  UniversalPath mPath;
  Ref mRefs[3];
};

class RCFileList : public std::vector<RCFileListItem> {
 public:
  // The path of every entry, in list order.
  std::vector<UniversalPath> GetPaths() const;
};

}  // namespace Velmar
