// CBasicStream: a file stream with a position over any byte store.
//
// The stream retains its store; clones share the store and keep their own
// position.  Reads stop at the store's size; writes grow the store as far as
// it can grow.  Used by one thread at a time.
#ifndef CORVANE_STORAGE_VFS_BASICSTREAM_H
#define CORVANE_STORAGE_VFS_BASICSTREAM_H

#include "storage/VFS/QNFSObject.h"

namespace qnfs_imp {

class CBasicStream : public IFileStream {
 public:
  // Retains `soup` (may be none).
  explicit CBasicStream(IByteSoup* soup);
  ~CBasicStream() override;

  // A number derived from the object's address, only good for telling
  // streams apart.
  int Fileno() override;
  // Releases the store; the stream then moves nothing.  Returns 0.
  int Close() override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  void Rewind() override { mPosition = 0; }
  // whence 0, 1, 2 as in stdio; a negative result becomes 0; -1 for any
  // other whence.
  int Seek(int64_t offset, int whence) override;
  int64_t Tell() override { return static_cast<int64_t>(mPosition); }
  bool Eof() override;
  int Flush() override;
  int64_t Length() override;
  // A new basic stream over the same store at position 0.
  IFileStream* CloneStream() override;
  IByteSoup* GetFileObject() override { return mSoup; }
  // Retains the new store and releases the old one.
  void SetFileObject(IByteSoup* soup);

 protected:
  IByteSoup* mSoup = nullptr;
  uint64_t mPosition = 0;
};

}  // namespace qnfs_imp

#endif  // CORVANE_STORAGE_VFS_BASICSTREAM_H
