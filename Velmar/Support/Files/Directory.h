// Velmar::Directory: a folder of the local file system and the registry of
// the app's special folders.
//
// A Directory is a UniversalPath whose name part is always empty, plus the
// permission bits with which the folder is created.  It tests, creates,
// renames and deletes the folder, builds the paths of files inside it,
// tests whether files can be written and hard-linked there, and makes
// symbolic links.
//
// GetDirectory hands out shared, process-lifetime objects for the special
// folders (the app bundle, documents, caches, application support, the
// working folder...).  A slot is filled on first use and may be overridden
// (SetExecutableDirectory and the other setters) in place, so pointers
// handed out earlier see the new folder.  Callers copy a directory before
// changing it.
//
// Folder operations return a Velmar::Error: 0 success, the code mapped from
// errno by ConvertUnixError (20402 permission, 20405 missing, 20406 exists,
// 20501 not empty, 809 disk full), 20500 for an entry that is not a folder
// or a POSIX root that does not exist, 20403 for a path that cannot be made.
//
// Thread-safety: GetDirectory, GetLocalizedDirectory, GetTemporaryDirectory
// and the setters hold sDirectoriesLock, also while a slot is filled; the
// objects they hand out are shared and only read by callers.  Operations on
// Directory values take no lock.  Lock order: the disk cache's locks come
// before sDirectoriesLock.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Files/ForEachFileFunctor.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

struct CRC;

// Guards the special-folder slots, the language in use and the temporary
// folder.
extern Mutex sDirectoriesLock;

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

  enum Permission : int32_t {
    kReadPermission = 0,
    kWritePermission = 1,
  };

  // Permission bits used by Create when mMode is 0.
  static constexpr uint16_t kDefaultMode = 0775;

  Directory() = default;
  // The folder of the path: an all-empty path gives an empty directory;
  // otherwise the type stays when it begins with "file" (any case) and
  // becomes "file" otherwise, the directory part is copied, the name
  // dropped, and the mode is 0.  A file's path gives the folder holding it.
  explicit Directory(const UniversalPath& path);
  Directory(const Directory& other) = default;
  // Copies type, directory part and mode; the name part stays empty.
  Directory& operator=(const Directory& other);

  // ---- Walks and tree operations (ForEachFileFunctor.cpp) ---------------------

  // Walks the folder with visitor down to maxDepth levels (1: the folder's
  // own entries only).  -1 for a maxDepth above 100.
  Error ProcessFiles(ForEachFileFunctor& visitor, unsigned short maxDepth) const;
  // Appends the folder's visible direct entries that pass filter to list.
  Error EnumerateContents(std::vector<UniversalPath>& list,
                          ForEachFileFunctor::FilterType filter) const;
  // Deletes the folder with everything in it (hidden entries included).
  Error DeleteAll();
  // Deletes everything inside the folder and keeps it.
  Error DeleteContents();
  // Copies the folder's tree to destination; 20406 when something exists
  // there and overwrite is clear, else the old destination tree goes first.
  Error CopyTo(const UniversalPath& destination, bool overwrite) const;
  // True when the folder holds no visible entry, or cannot be read.
  bool IsEmpty() const;

  // ---- Paths -------------------------------------------------------------------

  // The path of the file `name` inside this folder.
  UniversalPath MakeUniversalPath(const unistring& name) const;
  // The last element of the directory part; empty when there is none.
  unistring GetChildName() const;
  // Whether other lies inside this (absolute) folder.
  bool IsMyChild(const Directory& other) const;

  // ---- Folder operations -------------------------------------------------------

  // True when the entry exists and is a folder.
  bool Exists() const;
  // mkdir with mMode (0775 when 0).  The parent must exist.
  Error Create();
  // Nothing when the folder exists; withParents creates missing ancestors
  // first.
  Error CreateIfNotExists(bool withParents);
  // Creates every missing folder below the path's top folder, which must
  // exist (20403 otherwise, and for an empty directory part).
  Error CreateAll();
  // Creates this folder when missing, then each element of relative's
  // directory part below it, stepping this object into each; stops at the
  // first error.  20403, nothing created, for an absolute relative path.
  Error CreateRelativePath(const UniversalPath& relative);
  // rmdir: the folder must be empty (20501 otherwise).
  Error Delete();
  // Renames the folder in place without replacing an existing entry
  // (20406, both kept); on success this object names the renamed folder.
  Error Rename(const unistring& newName);
  // Folders are never packages on this platform.
  bool IsPackage() const { return false; }
  // access(2) for read or write; false for other values.
  bool CanAccess(Permission permission) const;
  // Creates (and deletes again) a temporary file in the folder; with
  // alsoHardLink, also a hard link to it beside it.  The creation or link
  // error is the result; nothing is left behind.
  Error IsWriteable(bool alsoHardLink) const;
  bool SupportHardLink() const;
  // Whether a file in this folder can be hard-linked into other.
  bool SupportHardLink(const Directory& other) const;
  // Makes a symbolic link at this folder's path that points to target.
  Error MakeSoftLink(const Directory& target) const;

  // ---- Special folders ---------------------------------------------------------

  // The shared directory of the type; never null.  Types without a folder
  // on this platform (10 to 13, and values outside 0 to 14) give an empty
  // directory.
  static Directory* GetDirectory(DirectoryType type);
  // The shared localization folder.  The first call that fills the slot
  // fixes the language in use to `language`; every call reports the
  // language in use back through it.  The flag has no effect.
  static Directory* GetLocalizedDirectory(int& language, bool flag);
  // The shared temporary folder; re-read from the platform (and updated in
  // place) when the kept folder no longer exists.
  static Directory* GetTemporaryDirectory();
  static void SetExecutableDirectory(const Directory& folder);
  static void SetApplicationDirectory(const Directory& folder);
  static void SetLocalizedDirectory(const Directory& folder);
  static void SetCachesDirectory(const Directory& folder);

  // Creation mode; 0 means kDefaultMode.
  uint16_t mMode = 0;
};

// Creates a temporary file in folder (and, with linkFolder, a hard link to
// it there); removes both.  The creation or link error is the result.
Error IsDirWriteableLinkable(const Directory& folder, const Directory* linkFolder);

// The first candidate of type "file" or "filemac" that, made absolute
// against base where relative, exists as a folder (or, with
// acceptUntested, the first one that resolves).  On false, found is empty.
bool FindDirectory(const std::vector<UniversalPath>& candidates, const UniversalPath& base,
                   UniversalPath& found, bool acceptUntested);

// Walks the folders of a POSIX file path ("/a/b/c/file.txt"; a path under
// "/Volumes/<name>/" takes that volume as its root), creating missing ones
// when create is set, and sets filePath to the file in the deepest folder.
// 20500 when the root does not exist; a creation error (other than 20406)
// is the result.  On error filePath is empty; folders made stay.
Error CreateOrVerifyDirectoriesForPath(const unistring& posixPath, bool create,
                                       UniversalPath& filePath);

// Free space on the volume of the path for unprivileged users.  The
// all-ones value means "unlimited / unknown": an empty path, or a failed
// query.  Use the three-argument form to tell a failure apart.
uint64_t GetAvailableSpaceOnVolume(unistring posixPath);
// The same, but a failed query is reported: the error mapped from errno
// (20403 for an empty or unconvertible path) and bytes 0.
Error GetAvailableSpaceOnVolume(const unistring& posixPath, uint64_t& bytes);

// The MD5 digest of the text (UTF-16 code units, high byte first).  Defined
// with the digest classes (CRC, CRCContext).
CRC unistringMD5(const unistring& text);

}  // namespace Velmar
