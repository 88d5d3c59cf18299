// Memory procedures and the reference-counted base object.
#include "storage/VFS/QNFSObject.h"

#include <cstdlib>
#include <new>

namespace qnfs_imp {
namespace {

QNFSMemoryProcs gProcs = {std::malloc, std::calloc, std::realloc, std::free};

}  // namespace

void* QNFSMalloc(size_t size) { return gProcs.allocate(size); }
void* QNFSCalloc(size_t count, size_t size) { return gProcs.allocateZeroed(count, size); }
void* QNFSRealloc(void* block, size_t size) { return gProcs.reallocate(block, size); }
void QNFSFree(void* block) {
  if (block) gProcs.free(block);
}

QNFSObject::~QNFSObject() = default;

void QNFSObject::Retain() { ++mRetainCount; }

void QNFSObject::Release() {
  if (mRetainCount == 0) return;
  if (--mRetainCount == 0) delete this;
}

int32_t QNFSObject::GetRetainCount() const { return static_cast<int32_t>(mRetainCount); }

void* QNFSObject::operator new(size_t size) {
  void* block = QNFSMalloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void QNFSObject::operator delete(void* block) noexcept { QNFSFree(block); }

}  // namespace qnfs_imp

extern "C" void QNFSInstallMallocProcs(const QNFSMemoryProcs* procs) {
  using namespace qnfs_imp;
  QNFSMemoryProcs p = {std::malloc, std::calloc, std::realloc, std::free};
  if (procs) {
    if (procs->allocate) p.allocate = procs->allocate;
    if (procs->allocateZeroed) p.allocateZeroed = procs->allocateZeroed;
    if (procs->reallocate) p.reallocate = procs->reallocate;
    if (procs->free) p.free = procs->free;
  }
  gProcs = p;
}
