// Byte stores: the random-access containers behind the virtual file
// system's streams (see IByteSoup in QNFSObject.h for the common rules).
//
//   CMemorySoup      a caller's block of fixed size, not owned
//   CMallocSoup      an owned block that grows up to 4,294,967,295 bytes
//   CChunkySoup      a sparse store of 4096-byte blocks under a file-like
//                    block map (13 direct, single, double, triple indirect)
//   CByteRangeSoup   a fixed window onto another store
//   CPosixFileSoup   a POSIX descriptor through pread/pwrite
//
// Stores are used by one thread at a time.
#ifndef CORVANE_STORAGE_VFS_BYTESOUP_H
#define CORVANE_STORAGE_VFS_BYTESOUP_H

#include "storage/VFS/QNFSObject.h"

namespace qnfs_imp {

class CMemorySoup : public IByteSoup {
 public:
  CMemorySoup(void* block, uint64_t size) : mBlock(static_cast<unsigned char*>(block)),
                                            mSize(block ? size : 0) {}
  int64_t ReadAt(uint64_t position, void* buffer, size_t length) override;
  int64_t WriteAt(uint64_t position, const void* buffer, size_t length) override;
  int Flush() override { return 0; }
  void SetSize(uint64_t) override {}
  uint64_t GetSize() override { return mSize; }

 protected:
  unsigned char* mBlock;
  uint64_t mSize;
};

class CMallocSoup : public CMemorySoup {
 public:
  static constexpr uint64_t kMaxSize = 0xFFFFFFFFull;
  // A zeroed block of `size` bytes (size 0 when it cannot be had).
  explicit CMallocSoup(uint64_t size);
  ~CMallocSoup() override;
  // Reallocates; new bytes read as zeros; on failure block and size stay.
  void SetSize(uint64_t size) override;
};

class CChunkySoup : public IByteSoup {
 public:
  static constexpr uint64_t kBlockSize = 4096;
  static constexpr uint64_t kPointersPerBlock = 512;
  static constexpr uint64_t kDirectBlocks = 13;
  static constexpr uint64_t kLastSingle = 524;
  static constexpr uint64_t kLastDouble = 262668;
  static constexpr uint64_t kLastTriple = 134480396;
  enum Action { kFind = 0, kFindOrAllocate = 1, kFree = 2 };

  explicit CChunkySoup(uint64_t size = 0) : mSize(size) {}
  ~CChunkySoup() override;

  int64_t ReadAt(uint64_t position, void* buffer, size_t length) override;
  int64_t WriteAt(uint64_t position, const void* buffer, size_t length) override;
  int Flush() override { return 0; }
  void SetSize(uint64_t size) override { mSize = size; }
  uint64_t GetSize() override { return mSize; }

  // The block for `index`, or none (see Action).
  virtual void* FindBlock(uint64_t index, int action);
  virtual void* AllocateBlock();
  virtual void FreeBlock(void* block);
  // Copies min(4096 - offset, length) bytes out of / into a block; zeros
  // when there is none.  Returns the amount.
  virtual size_t ReadBlock(void* block, size_t offset, void* buffer, size_t length);
  virtual size_t WriteBlock(void* block, size_t offset, const void* buffer, size_t length);
  virtual void** LoadIndexBlock(void** indexBlock) { return indexBlock; }

  static uint64_t BlockIndex(uint64_t position) { return position / kBlockSize; }
  static size_t BlockOffset(uint64_t position) { return position % kBlockSize; }

 private:
  // Follows one index pointer, allocating the index block when asked.
  void** Descend(void** slot, int action);
  static void FreeTree(void* block, int depth);

  uint64_t mSize;
  void* mDirect[kDirectBlocks] = {};
  void* mSingle = nullptr;
  void* mDouble = nullptr;
  void* mTriple = nullptr;
};

class CByteRangeSoup : public IByteSoup {
 public:
  // Retains `base`.
  CByteRangeSoup(IByteSoup* base, uint64_t offset, uint64_t size);
  ~CByteRangeSoup() override;
  int64_t ReadAt(uint64_t position, void* buffer, size_t length) override;
  int64_t WriteAt(uint64_t position, const void* buffer, size_t length) override;
  int Flush() override { return 0; }
  void SetSize(uint64_t) override {}
  uint64_t GetSize() override { return mSize; }

 private:
  IByteSoup* mBase;
  uint64_t mOffset;
  uint64_t mSize;
};

class CPosixFileSoup : public IByteSoup {
 public:
  // Opens the text form of `path` (last error set on failure; descriptor
  // then -1) and owns the descriptor.
  CPosixFileSoup(IPath* path, int openFlags, int createMode);
  CPosixFileSoup(int fd, bool owns) : mFd(fd), mOwns(owns) {}
  ~CPosixFileSoup() override;

  int64_t ReadAt(uint64_t position, void* buffer, size_t length) override;
  int64_t WriteAt(uint64_t position, const void* buffer, size_t length) override;
  int Flush() override;
  void SetSize(uint64_t size) override;
  uint64_t GetSize() override;

  int GetDescriptor() const { return mFd; }
  // Forgets the descriptor (its owner closed it); later calls fail with 9.
  void DetachDescriptor() { mFd = -1; mOwns = false; }

 private:
  int mFd = -1;
  bool mOwns = false;
};

// An allocated block store of n bytes when n is at most 4096, else a sparse
// store of logical size n.
IByteSoup* CreateGrowableByteSoupInMemory(uint64_t size);

}  // namespace qnfs_imp

#endif  // CORVANE_STORAGE_VFS_BYTESOUP_H
