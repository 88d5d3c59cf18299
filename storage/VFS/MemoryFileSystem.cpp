// The memory file system.
#include "storage/VFS/MemoryFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "storage/VFS/BasicPath.h"
#include "storage/VFS/BasicStream.h"
#include "storage/VFS/ByteSoup.h"

namespace qnfs_imp {

IPath* CMemoryFileSystem::CreatePath(uint32_t kind, const void* data) {
  if (kind != QNFS_PATH_MEMO || !data) return nullptr;
  const auto* spec = static_cast<const QNFSMemSpec*>(data);
  return new CMemLocal32Path(this, spec->address, spec->length);
}

size_t CMemoryFileSystem::CopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded,
                                              char* buffer) {
  return BasicCopyPathToUTF8Bytes(path, bufferSize, outNeeded, buffer, '/');
}

qnfs_fs_t CreateMemoryFileSystem(uint32_t, const void*) {
  return ToHandle(new CMemoryFileSystem());
}

CMemLocal32Path::CMemLocal32Path(CMemoryFileSystem* fs, void* block, uint64_t length)
    : mFS(fs), mBlock(block), mLength(length) {
  mFS->Retain();
  char text[32];
  std::snprintf(text, sizeof text, "%llu",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
  std::memcpy(mPointerText, text, 8);
  mPointerText[8] = '\0';
}

CMemLocal32Path::~CMemLocal32Path() { mFS->Release(); }

const char* CMemLocal32Path::GetPathComponentAt(size_t index) {
  switch (index) {
    case 0:
      return "__mem";
    case 1:
      return "ptr32";
    case 2:
      return mPointerText;
    default:
      return nullptr;
  }
}

// The third component reports the length of its text (8 for any address of
// eight or more digits) so that no reader goes past its zero byte.
size_t CMemLocal32Path::GetPathComponentLengthAt(size_t index) {
  switch (index) {
    case 0:
    case 1:
      return 5;
    case 2:
      return std::strlen(mPointerText);
    default:
      return 0;
  }
}

IFileStream* CMemLocal32Path::OpenStream(const char*) {
  bool allocate = mBlock == nullptr || reinterpret_cast<uintptr_t>(mBlock) == UINTPTR_MAX;
  QNFSRef<IByteSoup> soup(allocate ? static_cast<IByteSoup*>(new CMallocSoup(mLength))
                                   : new CMemorySoup(mBlock, mLength));
  if (allocate && soup->GetSize() != mLength) {
    SetLastError(mLength > CMallocSoup::kMaxSize ? EFBIG : ENOMEM);
    return nullptr;
  }
  SetLastError(0);
  return new CBasicStream(soup.get());
}

}  // namespace qnfs_imp
