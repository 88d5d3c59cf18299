// File references: container values given as text that names files.
//
// The text is one or more lines "keyword:path" separated by carriage
// returns.  IsFileReferenceValid only reads the keywords; the paths are
// parsed by ResolveFileReference, in the platform-neutral user-entry form,
// and found on disk through FindFile against the database file's folder.
// Whether a file may be used at all is the file user's default filter's
// decision: the engine's own file user accepts none, the app's checks that
// the file exists where the app may read.  No other confinement of paths
// is applied here.
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Files/FindFile.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Files/UniversalPathList.h"

namespace Velmar {

namespace {

// Copy mode of a database file copied with its externally stored
// containers: references resolve against the original's folder.
constexpr RemoteContainerCopyMode kDBBinaryDataReferenceCopyOfOriginal = 1;

bool DBBinaryDataReferenceKeyword(const unistring& keyword, const char16_t* plain) {
  const unistring base(plain);
  return keyword.CaseInsensitiveEqual(base) || keyword.CaseInsensitiveEqual(base + u"mac");
}

}  // namespace

bool DBBinaryData::IsFileReferenceValid(const unistring& text, unistring& kind) {
  kind.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\r', start);
    if (end == unistring::npos) end = text.size();
    const unistring line = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(u':');
    if (line.empty() || colon == unistring::npos) continue;
    const unistring keyword = line.substr(0, colon);
    if (keyword.CaseInsensitiveEqual(unistring(u"remote"))) return false;
    if (DBBinaryDataReferenceKeyword(keyword, u"file")) {
      kind = UniversalPath::kType_File;
      return true;
    }
    if (DBBinaryDataReferenceKeyword(keyword, u"image")) {
      kind = UniversalPath::kType_Image;
      return true;
    }
    if (DBBinaryDataReferenceKeyword(keyword, u"movie")) {
      kind = UniversalPath::kType_Movie;
      return true;
    }
  }
  return false;
}

bool DBBinaryData::ResolveFileReference(const unistring& text, const unistring& kind, const DBFileUser& fileUser,
                                        UniversalPath& path, QuadChar& type) {
  type = QuadChar::kType_None;
  std::vector<UniversalPath> lines;
  if (!UnistringToUniversalPathList(text, lines, unistring(u"\r"))) return false;

  UniversalPath base = fileUser.GetDefaultParentPath();
  // The catalog is made on first use; asking for it changes nothing stored.
  if (DBBaseDirectoryCatalog* folders = const_cast<DBFileUser&>(fileUser).GetBaseDirectoryCatalog();
      folders && folders->GetCopyMode() == kDBBinaryDataReferenceCopyOfOriginal)
    base = folders->GetPathToOriginal();

  const DBFileUser::FileFilter filter = fileUser.GetDefaultFileFilter();
  bool found = FindFile(lines, base, path, false, &kind, nullptr, filter, fileUser.GetSession());
  if (!found) {
    // Name the file that is missing: the first line of the kind.
    (void)FindFile(lines, base, path, true, &kind, nullptr, nullptr, nullptr);
  }
  if (kind == UniversalPath::kType_File)
    type = QuadChar::kType_FILE;
  else
    type = QuadChar::GetTypeFromFileExtension(path.GetExtensionWithoutDot(), false);
  return found;
}

}  // namespace Velmar
