// The null file system (kind "null"): accepts every request and stores
// nothing.  Its paths have no components and keep only a directory flag;
// its streams read and write nothing; its directories are empty.  Useful as
// a sink and as the smallest example of a back end.
#ifndef CORVANE_STORAGE_VFS_NULLFILESYSTEM_H
#define CORVANE_STORAGE_VFS_NULLFILESYSTEM_H

#include "storage/VFS/QNFSObject.h"

namespace qnfs_imp {

class CNullFileSystem : public IFileSystem {
 public:
  // 'null' and 'char' (text ignored) give an empty path; others none.
  IPath* CreatePath(uint32_t kind, const void* data) override;
  size_t CopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded,
                             char* buffer) override;
};

class CNullFSPath : public IPath {
 public:
  // Retains `fs`.
  explicit CNullFSPath(CNullFileSystem* fs, bool isDirectory = true);
  ~CNullFSPath() override;
  IPath* ClonePath() override { return new CNullFSPath(mFS, mIsDirectory); }
  size_t CountPathComponents() override { return 0; }
  const char* GetPathComponentAt(size_t) override { return nullptr; }
  size_t GetPathComponentLengthAt(size_t) override { return 0; }
  const char* GetLastPathComponent() override { return nullptr; }
  void AppendPathComponent(const char*) override {}
  void RemoveLastPathComponent() override {}
  bool IsDirectory() override { return mIsDirectory; }
  void SetIsDirectory(bool isDirectory) override { mIsDirectory = isDirectory; }
  IFileSystem* GetFS() override { return mFS; }
  IFileStream* OpenStream(const char* mode) override;
  IDirIterator* OpenDirectory() override;
  int RemoveFile() override { return 0; }
  int CreateDir(int) override { return 0; }
  int RemoveDir() override { return 0; }

 private:
  CNullFileSystem* mFS;
  bool mIsDirectory;
};

class CNullFileStream : public IFileStream {
 public:
  int Fileno() override { return -1; }
  int Close() override { return 0; }
  size_t Read(void*, size_t, size_t) override { return 0; }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  void Rewind() override {}
  int Seek(int64_t, int) override { return 0; }
  int64_t Tell() override { return 0; }
  bool Eof() override { return false; }
  int Flush() override { return 0; }
  int64_t Length() override { return 0; }
  // The stream itself, with one more reference.
  IFileStream* CloneStream() override {
    Retain();
    return this;
  }
  IByteSoup* GetFileObject() override { return nullptr; }
};

class CNullDirIterator : public IDirIterator {
 public:
  int Close() override { return 0; }
  IDirEntry* Read() override { return nullptr; }
  void Rewind() override {}
  void Seek(long) override {}
  long Tell() override { return 0; }
  IPath* CreateSubPath(const char*) override { return nullptr; }
};

qnfs_fs_t CreateNullFileSystem(uint32_t kind, const void* data);

}  // namespace qnfs_imp

#endif  // CORVANE_STORAGE_VFS_NULLFILESYSTEM_H
