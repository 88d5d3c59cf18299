// Byte stores: caller's block, allocated block, sparse block tree, window,
// POSIX descriptor.
#include "storage/VFS/ByteSoup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/VFS/BasicPath.h"

namespace qnfs_imp {
namespace {

// End of a transfer, saturated instead of wrapping.
uint64_t TransferEnd(uint64_t position, size_t length) {
  uint64_t end;
  if (__builtin_add_overflow(position, static_cast<uint64_t>(length), &end)) return UINT64_MAX;
  return end;
}

// Bytes of a transfer that fit below `size`.
size_t Fitting(uint64_t position, size_t length, uint64_t size) {
  if (position >= size) return 0;
  return static_cast<size_t>(std::min<uint64_t>(length, size - position));
}

}  // namespace

// ---------------------------------------------------------------------------
// CMemorySoup / CMallocSoup

int64_t CMemorySoup::ReadAt(uint64_t position, void* buffer, size_t length) {
  if (!buffer || length == 0 || !mBlock) return 0;
  size_t n = Fitting(position, length, mSize);
  if (n) std::memcpy(buffer, mBlock + position, n);
  return static_cast<int64_t>(n);
}

int64_t CMemorySoup::WriteAt(uint64_t position, const void* buffer, size_t length) {
  if (!buffer || length == 0) return 0;
  uint64_t end = TransferEnd(position, length);
  if (end > mSize) SetSize(end);
  if (!mBlock) return 0;
  size_t n = Fitting(position, length, mSize);
  if (n) std::memcpy(mBlock + position, buffer, n);
  return static_cast<int64_t>(n);
}

CMallocSoup::CMallocSoup(uint64_t size) : CMemorySoup(nullptr, 0) {
  if (size == 0 || size > kMaxSize) return;
  mBlock = static_cast<unsigned char*>(QNFSCalloc(static_cast<size_t>(size), 1));
  mSize = mBlock ? size : 0;
}

CMallocSoup::~CMallocSoup() { QNFSFree(mBlock); }

void CMallocSoup::SetSize(uint64_t size) {
  if (size > kMaxSize) {
    SetLastError(EFBIG);
    return;
  }
  if (size == 0) {
    QNFSFree(mBlock);
    mBlock = nullptr;
    mSize = 0;
    return;
  }
  auto* block = static_cast<unsigned char*>(QNFSRealloc(mBlock, static_cast<size_t>(size)));
  if (!block) {
    SetLastError(ENOMEM);
    return;
  }
  // Bytes between the old and the new end were never written: zero them so
  // that a read never sees stale heap memory.
  if (size > mSize) std::memset(block + mSize, 0, static_cast<size_t>(size - mSize));
  mBlock = block;
  mSize = size;
}

// ---------------------------------------------------------------------------
// CChunkySoup

CChunkySoup::~CChunkySoup() {
  for (void* block : mDirect) FreeTree(block, 0);
  FreeTree(mSingle, 1);
  FreeTree(mDouble, 2);
  FreeTree(mTriple, 3);
}

void CChunkySoup::FreeTree(void* block, int depth) {
  if (!block) return;
  if (depth > 0) {
    void** pointers = static_cast<void**>(block);
    for (uint64_t i = 0; i < kPointersPerBlock; ++i) FreeTree(pointers[i], depth - 1);
  }
  QNFSFree(block);
}

void* CChunkySoup::AllocateBlock() { return QNFSCalloc(kPointersPerBlock, sizeof(uint64_t)); }

void CChunkySoup::FreeBlock(void* block) { QNFSFree(block); }

void** CChunkySoup::Descend(void** slot, int action) {
  if (!*slot) {
    if (action != kFindOrAllocate) return nullptr;
    *slot = QNFSCalloc(kPointersPerBlock, sizeof(void*));
    if (!*slot) return nullptr;
  }
  return LoadIndexBlock(static_cast<void**>(*slot));
}

void* CChunkySoup::FindBlock(uint64_t index, int action) {
  void** slot = nullptr;
  if (index < kDirectBlocks) {
    slot = &mDirect[index];
  } else if (index <= kLastSingle) {
    void** single = Descend(&mSingle, action);
    if (!single) return nullptr;
    slot = &single[index - kDirectBlocks];
  } else if (index <= kLastDouble) {
    uint64_t j = index - (kLastSingle + 1);
    void** outer = Descend(&mDouble, action);
    if (!outer) return nullptr;
    void** inner = Descend(&outer[j / kPointersPerBlock], action);
    if (!inner) return nullptr;
    slot = &inner[j % kPointersPerBlock];
  } else if (index <= kLastTriple) {
    uint64_t j = index - (kLastDouble + 1);
    void** top = Descend(&mTriple, action);
    if (!top) return nullptr;
    void** middle = Descend(&top[j / (kPointersPerBlock * kPointersPerBlock)], action);
    if (!middle) return nullptr;
    void** bottom = Descend(&middle[(j / kPointersPerBlock) % kPointersPerBlock], action);
    if (!bottom) return nullptr;
    slot = &bottom[j % kPointersPerBlock];
  } else {
    return nullptr;
  }
  switch (action) {
    case kFindOrAllocate:
      if (!*slot) *slot = AllocateBlock();
      return *slot;
    case kFree:
      FreeBlock(*slot);
      *slot = nullptr;
      return nullptr;
    default:
      return *slot;
  }
}

size_t CChunkySoup::ReadBlock(void* block, size_t offset, void* buffer, size_t length) {
  size_t n = std::min<size_t>(kBlockSize - offset, length);
  if (block)
    std::memcpy(buffer, static_cast<unsigned char*>(block) + offset, n);
  else
    std::memset(buffer, 0, n);
  return n;
}

size_t CChunkySoup::WriteBlock(void* block, size_t offset, const void* buffer, size_t length) {
  if (!block) return 0;
  size_t n = std::min<size_t>(kBlockSize - offset, length);
  std::memcpy(static_cast<unsigned char*>(block) + offset, buffer, n);
  return n;
}

int64_t CChunkySoup::ReadAt(uint64_t position, void* buffer, size_t length) {
  if (!buffer || length == 0) return 0;
  size_t n = Fitting(position, length, mSize);
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    uint64_t p = position + done;
    void* block = FindBlock(BlockIndex(p), kFind);
    done += ReadBlock(block, BlockOffset(p), out + done, n - done);
  }
  return static_cast<int64_t>(n);
}

int64_t CChunkySoup::WriteAt(uint64_t position, const void* buffer, size_t length) {
  if (!buffer || length == 0) return 0;
  uint64_t end = TransferEnd(position, length);
  if (end > mSize) SetSize(end);
  size_t n = Fitting(position, length, mSize);
  auto* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    uint64_t p = position + done;
    uint64_t index = BlockIndex(p);
    void* block = FindBlock(index, kFindOrAllocate);
    if (!block) {
      // Out of memory or past the last addressable block: report the
      // bytes actually stored rather than pretending the rest was written.
      SetLastError(index > kLastTriple ? EFBIG : ENOMEM);
      break;
    }
    done += WriteBlock(block, BlockOffset(p), in + done, n - done);
  }
  return static_cast<int64_t>(done);
}

// ---------------------------------------------------------------------------
// CByteRangeSoup

CByteRangeSoup::CByteRangeSoup(IByteSoup* base, uint64_t offset, uint64_t size)
    : mBase(base), mOffset(offset), mSize(size) {
  if (mBase) mBase->Retain();
}

CByteRangeSoup::~CByteRangeSoup() {
  if (mBase) mBase->Release();
}

int64_t CByteRangeSoup::ReadAt(uint64_t position, void* buffer, size_t length) {
  if (!buffer || length == 0 || !mBase) return 0;
  size_t n = Fitting(position, length, mSize);
  uint64_t at;
  if (n == 0 || __builtin_add_overflow(mOffset, position, &at)) return 0;
  return mBase->ReadAt(at, buffer, n);
}

int64_t CByteRangeSoup::WriteAt(uint64_t position, const void* buffer, size_t length) {
  if (!buffer || length == 0 || !mBase) return 0;
  size_t n = Fitting(position, length, mSize);
  uint64_t at;
  if (n == 0 || __builtin_add_overflow(mOffset, position, &at)) return 0;
  return mBase->WriteAt(at, buffer, n);
}

// ---------------------------------------------------------------------------
// CPosixFileSoup

CPosixFileSoup::CPosixFileSoup(IPath* path, int openFlags, int createMode) : mOwns(true) {
  char* text = CreateUTF8PathBuffer(path);
  if (!text) {
    SetLastError(path && path->GetLastError() ? path->GetLastError() : EINVAL);
    return;
  }
  int fd;
  do {
    fd = ::open(text, openFlags | O_CLOEXEC, createMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) SetLastError(errno);
  mFd = fd;
  QNFSFree(text);
}

CPosixFileSoup::~CPosixFileSoup() {
  if (mOwns && mFd >= 0) ::close(mFd);
}

int64_t CPosixFileSoup::ReadAt(uint64_t position, void* buffer, size_t length) {
  if (mFd < 0) {
    SetLastError(EBADF);
    return 0;
  }
  if (!buffer || length == 0) {
    SetLastError(EINVAL);
    return 0;
  }
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(EINVAL);
    return -1;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(mFd, out + done, length - done, static_cast<off_t>(position + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno);
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

int64_t CPosixFileSoup::WriteAt(uint64_t position, const void* buffer, size_t length) {
  if (mFd < 0) {
    SetLastError(EBADF);
    return 0;
  }
  if (!buffer || length == 0) {
    SetLastError(EINVAL);
    return 0;
  }
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(EINVAL);
    return -1;
  }
  auto* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t put = ::pwrite(mFd, in + done, length - done, static_cast<off_t>(position + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno);
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (put == 0) break;
    done += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(done);
}

int CPosixFileSoup::Flush() {
  if (mFd < 0) {
    SetLastError(EBADF);
    return -1;
  }
  if (::fsync(mFd) != 0) {
    SetLastError(errno);
    return -1;
  }
  return 0;
}

void CPosixFileSoup::SetSize(uint64_t size) {
  if (mFd < 0) {
    SetLastError(EBADF);
    return;
  }
  if (size > static_cast<uint64_t>(INT64_MAX) || ::ftruncate(mFd, static_cast<off_t>(size)) != 0)
    SetLastError(size > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno);
}

uint64_t CPosixFileSoup::GetSize() {
  struct stat st;
  if (mFd < 0) {
    SetLastError(EBADF);
    return 0;
  }
  if (::fstat(mFd, &st) != 0) {
    SetLastError(errno);
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

IByteSoup* CreateGrowableByteSoupInMemory(uint64_t size) {
  if (size <= CChunkySoup::kBlockSize) return new CMallocSoup(size);
  return new CChunkySoup(size);
}

}  // namespace qnfs_imp
