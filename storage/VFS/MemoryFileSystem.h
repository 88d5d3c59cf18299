// The memory file system (kind "memo"): a block of memory presented as a
// file.
//
// Its only path kind is 'memo' with a QNFSMemSpec.  The path reads as
// "__mem/ptr32/<address in decimal, cut to 8 characters>" and is never a
// directory.  Opening it gives a basic stream over the caller's block (fixed
// size, not owned) or, when the address is NULL or all ones, over a fresh
// allocated block of the given length for every open.
#ifndef CORVANE_STORAGE_VFS_MEMORYFILESYSTEM_H
#define CORVANE_STORAGE_VFS_MEMORYFILESYSTEM_H

#include "storage/VFS/QNFSObject.h"

namespace qnfs_imp {

class CMemoryFileSystem : public IFileSystem {
 public:
  IPath* CreatePath(uint32_t kind, const void* data) override;
  size_t CopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded,
                             char* buffer) override;
};

class CMemLocal32Path : public IPath {
 public:
  // Retains `fs`.
  CMemLocal32Path(CMemoryFileSystem* fs, void* block, uint64_t length);
  ~CMemLocal32Path() override;
  IPath* ClonePath() override { return new CMemLocal32Path(mFS, mBlock, mLength); }
  size_t CountPathComponents() override { return 3; }
  const char* GetPathComponentAt(size_t index) override;
  size_t GetPathComponentLengthAt(size_t index) override;
  const char* GetLastPathComponent() override { return mPointerText; }
  void AppendPathComponent(const char*) override {}
  void RemoveLastPathComponent() override {}
  bool IsDirectory() override { return false; }
  void SetIsDirectory(bool) override {}
  IFileSystem* GetFS() override { return mFS; }
  IFileStream* OpenStream(const char* mode) override;
  IDirIterator* OpenDirectory() override { return nullptr; }
  int RemoveFile() override { return 0; }
  int CreateDir(int) override { return 0; }
  int RemoveDir() override { return 0; }

 private:
  CMemoryFileSystem* mFS;
  void* mBlock;
  uint64_t mLength;
  char mPointerText[9] = {};
};

qnfs_fs_t CreateMemoryFileSystem(uint32_t kind, const void* data);

}  // namespace qnfs_imp

#endif  // CORVANE_STORAGE_VFS_MEMORYFILESYSTEM_H
