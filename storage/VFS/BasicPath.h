// Basic paths and the routines every back end shares.
//
// A CBasicPath is an ordered list of byte-string components and a directory
// flag; the null, POSIX and zip back ends derive their paths from it and add
// the file system they belong to.  Texts are parsed and printed with a
// separator ("/" everywhere): "/a/b" is the components "", "a", "b" (not a
// directory); "a/b/" is "a", "b" (a directory); an empty directory path
// prints as the separator alone.
#ifndef CORVANE_STORAGE_VFS_BASICPATH_H
#define CORVANE_STORAGE_VFS_BASICPATH_H

#include <string>
#include <vector>

#include "storage/VFS/QNFSObject.h"

namespace qnfs_imp {

class CBasicPath : public IPath {
 public:
  size_t CountPathComponents() override { return mComponents.size(); }
  const char* GetPathComponentAt(size_t index) override;
  size_t GetPathComponentLengthAt(size_t index) override;
  const char* GetLastPathComponent() override;
  void AppendPathComponent(const char* name) override;
  void RemoveLastPathComponent() override;
  bool IsDirectory() override { return mIsDirectory; }
  void SetIsDirectory(bool isDirectory) override { mIsDirectory = isDirectory; }

  // The text form with `separator`, without size limit.
  std::string CopyPathToUTF8Bytes(char separator) const;

  // Copies components and flag from another basic path.
  void CopyComponentsFrom(const CBasicPath& other) {
    mComponents = other.mComponents;
    mIsDirectory = other.mIsDirectory;
  }
  void ClearComponents() {
    mComponents.clear();
    mIsDirectory = true;
  }
  void AppendComponentBytes(const char* bytes, size_t length) {
    mComponents.emplace_back(bytes, length);
  }

 protected:
  std::vector<std::string> mComponents;
  bool mIsDirectory = true;
};

// A basic path bound to no file system: it only holds components.
class CBasicStringPath : public CBasicPath {
 public:
  IPath* ClonePath() override;
  IFileSystem* GetFS() override { return nullptr; }
  IFileStream* OpenStream(const char*) override { return nullptr; }
  IDirIterator* OpenDirectory() override { return nullptr; }
  int RemoveFile() override { return 0; }
  int CreateDir(int) override { return 0; }
  int RemoveDir() override { return 0; }
};

// Fills `path` (emptied first) from a zero-terminated text; a missing text
// is the empty directory path.
void InitBasicPathFromUTF8Bytes(CBasicPath* path, const char* text, char separator);

// The text form of `path` into a caller's buffer: components joined by
// `separator`, one more separator for a directory, a zero byte.  Reports the
// needed size in *outNeeded when asked; cuts the text to fit the buffer;
// returns the bytes used (zero byte included), or 0 without a path or with
// neither a place to report to nor a buffer.
size_t BasicCopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded, char* buffer,
                                char separator);

// The text form from the path's file system in a zeroed block from
// QNFSCalloc (the caller frees it with QNFSFree).  None when the path has no
// file system or an empty text form; last error 12 when memory is short.
char* CreateUTF8PathBuffer(IPath* path);
// Not supported: sets the path's last error to 12 and returns none.
uint16_t* CreateUTF16PathBuffer(IPath* path);

// POSIX open flags of a stdio mode; only the first character and a '+' in
// the second position (or third, after a 'b') count; a missing or unknown
// mode is read-only.
int ModeStringToOpenFlags(const char* mode);

// Copies `count` bytes from `source` to `destination` in pieces of at most
// 512 bytes; stops early when a read gives nothing.  Returns the bytes
// written.  `unused` is ignored.
uint64_t StreamFilter_CopyData(IFileStream* source, uint64_t count, IFileStream* destination,
                               void* unused);
uint64_t StreamFilter_Null(IFileStream* source, uint64_t count, IFileStream* destination,
                           void* unused);

}  // namespace qnfs_imp

#endif  // CORVANE_STORAGE_VFS_BASICPATH_H
