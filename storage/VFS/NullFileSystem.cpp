// The null file system.
#include "storage/VFS/NullFileSystem.h"

#include "storage/VFS/BasicPath.h"

namespace qnfs_imp {

IPath* CNullFileSystem::CreatePath(uint32_t kind, const void*) {
  if (kind != QNFS_PATH_NULL && kind != QNFS_PATH_CHAR) return nullptr;
  return new CNullFSPath(this);
}

size_t CNullFileSystem::CopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded,
                                            char* buffer) {
  return BasicCopyPathToUTF8Bytes(path, bufferSize, outNeeded, buffer, '/');
}

CNullFSPath::CNullFSPath(CNullFileSystem* fs, bool isDirectory)
    : mFS(fs), mIsDirectory(isDirectory) {
  mFS->Retain();
}

CNullFSPath::~CNullFSPath() { mFS->Release(); }

IFileStream* CNullFSPath::OpenStream(const char*) { return new CNullFileStream(); }

IDirIterator* CNullFSPath::OpenDirectory() { return new CNullDirIterator(); }

qnfs_fs_t CreateNullFileSystem(uint32_t, const void*) { return ToHandle(new CNullFileSystem()); }

}  // namespace qnfs_imp
