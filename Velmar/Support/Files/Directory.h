// Velmar::Directory: a folder of the local file system and the registry of
// the app's special folders.
//
// A Directory is a UniversalPath whose name part is always empty, plus the
// permission bits with which the folder would be created.  GetDirectory
// hands out shared, process-lifetime objects for the special folders; they
// are filled on first use and may be overridden (SetExecutableDirectory,
// SetApplicationDirectory), in place, so pointers handed out earlier see
// the new folder.  Callers copy a directory before changing it.
//
// This is the part of the folder class that path searches need so far:
// the special-folder slots of the executable, application, home, documents
// and working folders, and the paths of files inside a folder.
//
// Thread-safety: GetDirectory and the setters take the directory-list
// lock; the objects they hand out are shared and only read by callers.
#pragma once

#include <cstdint>

#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class Directory : public UniversalPath {
 public:
  enum DirectoryType : int32_t {
    kExecutableDirectory = 0,
    kApplicationDirectory = 1,
    kApplicationSupportDirectory = 2,
    kHomeDirectory = 3,
    kLocalizedDirectory = 4,
    kDesktopDirectory = 5,
    kDocumentsDirectory = 6,
    kUserApplicationSupportDirectory = 7,
    kRootDirectory = 8,
    kCachesDirectory = 9,
    kCurrentDirectory = 14,
  };
  static constexpr int32_t kDirectoryTypeCount = 15;

  Directory() = default;
  // The folder of the path: an all-empty path gives an empty directory;
  // otherwise the type stays when it begins with "file" (any case) and
  // becomes "file" otherwise, the directory part is copied, the name
  // dropped.
  explicit Directory(const UniversalPath& path);
  Directory(const Directory& other) = default;
  Directory& operator=(const Directory& other);

  // The path of the file `name` inside this folder.
  UniversalPath MakeUniversalPath(const unistring& name) const;

  // The shared directory of the type; never null for types 0 to 14.  A
  // type this platform has no folder for gives an empty directory.
  static Directory* GetDirectory(DirectoryType type);
  static void SetExecutableDirectory(const Directory& folder);
  static void SetApplicationDirectory(const Directory& folder);

  // Creation mode; 0 means 0775.
  uint16_t mMode = 0;
};

}  // namespace Velmar
