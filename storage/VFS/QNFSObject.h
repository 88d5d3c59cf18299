// The object model behind the qnfs C interface.
//
// Every object handed out through qnfs.h is a qnfs_imp::QNFSObject: a retain
// count that starts at 1 and a last error (a POSIX error number, 0 for none).
// Objects are allocated through the installed memory procedures and destroy
// themselves when their count drops to 0.  The abstract interfaces below are
// what the back ends (null, POSIX, memory, zip) implement; the C functions
// only forward to them.
//
// Thread-safety: none.  Retain counts are plain integers; an object graph is
// used by one thread at a time.
#ifndef CORVANE_STORAGE_VFS_QNFSOBJECT_H
#define CORVANE_STORAGE_VFS_QNFSOBJECT_H

#include <cstddef>
#include <cstdint>

#include "storage/VFS/qnfs.h"

namespace qnfs_imp {

// The installed memory procedures (never null after QNFSInstallMallocProcs
// or before it: the C library's serve until then).
void* QNFSMalloc(size_t size);
void* QNFSCalloc(size_t count, size_t size);
void* QNFSRealloc(void* block, size_t size);
void QNFSFree(void* block);

class QNFSObject {
 public:
  QNFSObject() = default;
  QNFSObject(const QNFSObject&) = delete;
  QNFSObject& operator=(const QNFSObject&) = delete;
  virtual ~QNFSObject();

  virtual void Retain();
  // Destroys the object when the count reaches 0.  A release of an object
  // whose count is already 0 does nothing.
  virtual void Release();
  virtual int32_t GetRetainCount() const;

  int32_t GetLastError() const { return mLastError; }
  void SetLastError(int32_t error) { mLastError = error; }

  // Allocation through the installed procedures; failure throws
  // std::bad_alloc.
  static void* operator new(size_t size);
  static void operator delete(void* block) noexcept;

 private:
  uint32_t mRetainCount = 1;
  int32_t mLastError = 0;
};

class IFileSystem;
class IFileStream;
class IDirIterator;
class IDirEntry;
class IByteSoup;

class IPath : public QNFSObject {
 public:
  virtual IPath* ClonePath() = 0;
  virtual size_t CountPathComponents() = 0;
  virtual const char* GetPathComponentAt(size_t index) = 0;  // none past the end
  virtual size_t GetPathComponentLengthAt(size_t index) = 0; // 0 past the end
  virtual const char* GetLastPathComponent() = 0;            // none when empty
  virtual void AppendPathComponent(const char* name) = 0;
  virtual void RemoveLastPathComponent() = 0;
  virtual bool IsDirectory() = 0;
  virtual void SetIsDirectory(bool isDirectory) = 0;
  virtual IFileSystem* GetFS() = 0;  // not retained for the caller
  virtual IFileStream* OpenStream(const char* mode) = 0;
  virtual IDirIterator* OpenDirectory() = 0;
  virtual int RemoveFile() = 0;
  virtual int CreateDir(int mode) = 0;
  virtual int RemoveDir() = 0;
};

class IFileSystem : public QNFSObject {
 public:
  // A new path of the given kind (QNFS_PATH_*), or none for a kind this
  // file system does not accept.
  virtual IPath* CreatePath(uint32_t kind, const void* data) = 0;
  // The text form of `path` (see BasicCopyPathToUTF8Bytes).
  virtual size_t CopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded,
                                     char* buffer) = 0;
};

class IFileStream : public QNFSObject {
 public:
  virtual int Fileno() = 0;
  virtual int Close() = 0;
  virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
  virtual void Rewind() = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual bool Eof() = 0;
  virtual int Flush() = 0;
  virtual int64_t Length() = 0;
  virtual IFileStream* CloneStream() = 0;
  virtual IByteSoup* GetFileObject() = 0;  // not retained for the caller
};

class IDirIterator : public QNFSObject {
 public:
  virtual int Close() = 0;
  virtual IDirEntry* Read() = 0;  // the caller releases the entry
  virtual void Rewind() = 0;
  virtual void Seek(long position) = 0;
  virtual long Tell() = 0;
  virtual IPath* CreateSubPath(const char* name) = 0;
};

class IDirEntry : public QNFSObject {
 public:
  virtual uint64_t GetIno() = 0;
  virtual int GetType() = 0;
  virtual const char* GetName() = 0;
};

// A random-access container of bytes with a size (see ByteSoup.h).
// Common rules: a missing buffer or a length of 0 moves nothing and returns
// 0; a read never goes past the size; a write that ends past the size first
// asks the store to grow (SetSize), then writes what fits.
class IByteSoup : public QNFSObject {
 public:
  virtual int64_t ReadAt(uint64_t position, void* buffer, size_t length) = 0;
  virtual int64_t WriteAt(uint64_t position, const void* buffer, size_t length) = 0;
  virtual int Flush() = 0;
  virtual void SetSize(uint64_t size) = 0;
  virtual uint64_t GetSize() = 0;
};

// Handle conversions for the C interface.  A handle of another role gives
// none.
inline QNFSObject* FromHandle(qnfs_object_t handle) {
  return reinterpret_cast<QNFSObject*>(handle);
}
inline qnfs_object_t ToHandle(QNFSObject* object) {
  return reinterpret_cast<qnfs_object_t>(object);
}

// Holds one reference and releases it on scope exit.
template <class T>
class QNFSRef {
 public:
  explicit QNFSRef(T* object = nullptr) : mObject(object) {}
  ~QNFSRef() {
    if (mObject) mObject->Release();
  }
  QNFSRef(const QNFSRef&) = delete;
  QNFSRef& operator=(const QNFSRef&) = delete;
  T* get() const { return mObject; }
  T* operator->() const { return mObject; }
  explicit operator bool() const { return mObject != nullptr; }
  T* Detach() {
    T* o = mObject;
    mObject = nullptr;
    return o;
  }

 private:
  T* mObject;
};

}  // namespace qnfs_imp

#endif  // CORVANE_STORAGE_VFS_QNFSOBJECT_H
