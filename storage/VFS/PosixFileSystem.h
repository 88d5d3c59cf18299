// The POSIX file system (kinds "macx" and "base"): the device's files through
// the C library.
//
// Paths are basic paths with "/" ('char' texts, or 'null' for the empty
// path).  A stream is a stdio FILE plus a CPosixFileSoup over its descriptor
// (clones read and write through pread/pwrite with their own position).  An
// 'mmap' path (QNFSMmapSpec) opens the file and maps it; its stream is a
// basic stream over the mapping, which keeps the file stream alive.
// Directory iterators wrap opendir/readdir.  Used by one thread at a time.
#ifndef CORVANE_STORAGE_VFS_POSIXFILESYSTEM_H
#define CORVANE_STORAGE_VFS_POSIXFILESYSTEM_H

#include <dirent.h>

#include <cstdio>
#include <string>

#include "storage/VFS/BasicPath.h"
#include "storage/VFS/ByteSoup.h"

namespace qnfs_imp {

class CPosixFileSystem : public IFileSystem {
 public:
  IPath* CreatePath(uint32_t kind, const void* data) override;
  size_t CopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded,
                             char* buffer) override;
};

class CPosixPath : public CBasicPath {
 public:
  // Retains `fs`.
  explicit CPosixPath(CPosixFileSystem* fs);
  ~CPosixPath() override;
  IPath* ClonePath() override;
  IFileSystem* GetFS() override { return mFS; }
  // The stream, or none; the creation's error code becomes the path's last
  // error (0 on success).
  IFileStream* OpenStream(const char* mode) override;
  IDirIterator* OpenDirectory() override;
  int RemoveFile() override;
  int CreateDir(int mode) override;
  int RemoveDir() override;

 protected:
  CPosixFileSystem* mFS;
};

class CPosixMmapPath : public CPosixPath {
 public:
  CPosixMmapPath(CPosixFileSystem* fs, const QNFSMmapSpec& spec);
  CPosixMmapPath(const CPosixMmapPath& other);
  IPath* ClonePath() override;
  // Opens the file with `mode` and maps min(length, file size - offset)
  // bytes (the rest of the file when the QNFSMmapSpec length is 0).
  IFileStream* OpenStream(const char* mode) override;

 private:
  uint64_t mLength;
  int32_t mProtection;
  int64_t mOffset;
};

class CPosixFileStream : public IFileStream {
 public:
  // Opens the text form of `path` with `mode`; *outError receives 0 or the
  // error, and none is returned on failure.
  static CPosixFileStream* Create(IPath* path, const char* mode, int* outError);
  ~CPosixFileStream() override;

  int Fileno() override;
  int Close() override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  void Rewind() override;
  int Seek(int64_t offset, int whence) override;
  int64_t Tell() override;
  bool Eof() override;
  int Flush() override;
  int64_t Length() override;
  // A basic stream over the file store (pending stdio output is flushed
  // first so that the clone sees it).
  IFileStream* CloneStream() override;
  IByteSoup* GetFileObject() override;

 private:
  CPosixFileStream(FILE* file, CPosixFileSoup* soup) : mFile(file), mSoup(soup) {}
  FILE* mFile;
  CPosixFileSoup* mSoup;
};

// A mapped region of a file; keeps the file stream alive.  Reads and writes
// are refused when the mapping's protection does not allow them.
class CPosixMmapSoup : public CMemorySoup {
 public:
  CPosixMmapSoup(void* address, uint64_t length, int protection, CPosixFileStream* stream);
  ~CPosixMmapSoup() override;
  int64_t ReadAt(uint64_t position, void* buffer, size_t length) override;
  int64_t WriteAt(uint64_t position, const void* buffer, size_t length) override;
  // msync of the whole mapping, synchronous.
  int Flush() override;

 private:
  int mProtection;
  CPosixFileStream* mStream;
};

// A directory entry.  It holds a copy of the C library's entry, so it stays
// valid after the iterator moves on or closes.
class CPosixDirent : public IDirEntry {
 public:
  explicit CPosixDirent(const struct dirent* entry);
  uint64_t GetIno() override { return mIno; }
  int GetType() override { return mType; }
  const char* GetName() override { return mHasEntry ? mName.c_str() : nullptr; }

 private:
  bool mHasEntry = false;
  uint64_t mIno = 0;
  int mType = 0;
  std::string mName;
};

class CPosixDirIterator : public IDirIterator {
 public:
  // Retains `path` and opens its text form; an iterator that could not
  // open reads nothing and carries the error.
  explicit CPosixDirIterator(CPosixPath* path);
  ~CPosixDirIterator() override;
  int Close() override;  // 1 when already closed
  IDirEntry* Read() override;
  void Rewind() override;
  void Seek(long position) override;
  long Tell() override;
  IPath* CreateSubPath(const char* name) override;

 private:
  CPosixPath* mPath;
  DIR* mDir = nullptr;
};

qnfs_fs_t CreatePosixFileSystem(uint32_t kind, const void* data);

}  // namespace qnfs_imp

#endif  // CORVANE_STORAGE_VFS_POSIXFILESYSTEM_H
