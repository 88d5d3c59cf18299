// The POSIX file system: paths, stdio streams, mapped files, directories.
#include "storage/VFS/PosixFileSystem.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "storage/VFS/BasicStream.h"

namespace qnfs_imp {

// ---------------------------------------------------------------------------
// CPosixFileSystem

IPath* CPosixFileSystem::CreatePath(uint32_t kind, const void* data) {
  switch (kind) {
    case QNFS_PATH_CHAR: {
      auto* path = new CPosixPath(this);
      InitBasicPathFromUTF8Bytes(path, static_cast<const char*>(data), '/');
      return path;
    }
    case QNFS_PATH_MMAP:
      if (!data) return nullptr;
      return new CPosixMmapPath(this, *static_cast<const QNFSMmapSpec*>(data));
    case QNFS_PATH_NULL:
      return new CPosixPath(this);
    default:
      return nullptr;
  }
}

size_t CPosixFileSystem::CopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded,
                                             char* buffer) {
  return BasicCopyPathToUTF8Bytes(path, bufferSize, outNeeded, buffer, '/');
}

qnfs_fs_t CreatePosixFileSystem(uint32_t, const void*) {
  return ToHandle(new CPosixFileSystem());
}

// ---------------------------------------------------------------------------
// CPosixPath

CPosixPath::CPosixPath(CPosixFileSystem* fs) : mFS(fs) { mFS->Retain(); }

CPosixPath::~CPosixPath() { mFS->Release(); }

IPath* CPosixPath::ClonePath() {
  auto* clone = new CPosixPath(mFS);
  clone->CopyComponentsFrom(*this);
  return clone;
}

IFileStream* CPosixPath::OpenStream(const char* mode) {
  int error = 0;
  IFileStream* stream = CPosixFileStream::Create(this, mode, &error);
  SetLastError(error);
  return stream;
}

IDirIterator* CPosixPath::OpenDirectory() {
  auto* iterator = new CPosixDirIterator(this);
  int error = iterator->GetLastError();
  SetLastError(error);
  if (error) {
    iterator->Release();
    return nullptr;
  }
  return iterator;
}

namespace {

// Runs `call` on the path's text form; records the C library's error.
template <class Call>
int OnPathText(IPath* path, Call call) {
  char* text = CreateUTF8PathBuffer(path);
  if (!text) {
    if (!path->GetLastError()) path->SetLastError(EINVAL);
    return -1;
  }
  int result = call(text);
  if (result != 0) path->SetLastError(errno);
  QNFSFree(text);
  return result;
}

}  // namespace

int CPosixPath::RemoveFile() {
  return OnPathText(this, [](const char* text) { return ::unlink(text); });
}

int CPosixPath::CreateDir(int mode) {
  return OnPathText(this, [mode](const char* text) {
    return ::mkdir(text, static_cast<mode_t>(mode));
  });
}

int CPosixPath::RemoveDir() {
  return OnPathText(this, [](const char* text) { return ::rmdir(text); });
}

// ---------------------------------------------------------------------------
// CPosixMmapPath

CPosixMmapPath::CPosixMmapPath(CPosixFileSystem* fs, const QNFSMmapSpec& spec)
    : CPosixPath(fs), mLength(spec.length), mProtection(spec.protection), mOffset(spec.offset) {
  InitBasicPathFromUTF8Bytes(this, spec.path, '/');
}

IPath* CPosixMmapPath::ClonePath() {
  auto* clone = new CPosixMmapPath(*this);
  return clone;
}

IFileStream* CPosixMmapPath::OpenStream(const char* mode) {
  int error = 0;
  QNFSRef<CPosixFileStream> file(CPosixFileStream::Create(this, mode, &error));
  SetLastError(error);
  if (!file) return nullptr;
  int64_t fileLength = file->Length();
  if (file->GetLastError()) {
    SetLastError(file->GetLastError());
    return nullptr;
  }
  if (mOffset < 0 || mOffset > fileLength) {
    SetLastError(EINVAL);
    return nullptr;
  }
  // Never map past the end of the file: touching such pages raises SIGBUS.
  uint64_t available = static_cast<uint64_t>(fileLength - mOffset);
  uint64_t length = mLength ? std::min(mLength, available) : available;
  if (length > SIZE_MAX) {
    SetLastError(EFBIG);
    return nullptr;
  }
  void* address = nullptr;
  if (length > 0) {
    address = ::mmap(nullptr, static_cast<size_t>(length), mProtection, MAP_SHARED,
                     file->Fileno(), static_cast<off_t>(mOffset));
    if (address == MAP_FAILED) {
      SetLastError(errno);
      return nullptr;
    }
  }
  QNFSRef<CPosixMmapSoup> soup(new CPosixMmapSoup(address, length, mProtection, file.get()));
  return new CBasicStream(soup.get());
}

// Copy construction for ClonePath: the base class has no copy constructor
// (objects are not copyable in general), so copy by hand.
CPosixMmapPath::CPosixMmapPath(const CPosixMmapPath& other)
    : CPosixPath(other.mFS),
      mLength(other.mLength),
      mProtection(other.mProtection),
      mOffset(other.mOffset) {
  CopyComponentsFrom(other);
}

// ---------------------------------------------------------------------------
// CPosixFileStream

CPosixFileStream* CPosixFileStream::Create(IPath* path, const char* mode, int* outError) {
  *outError = 0;
  char* text = CreateUTF8PathBuffer(path);
  if (!text) {
    *outError = ENOMEM;
    return nullptr;
  }
  FILE* file = std::fopen(text, mode && *mode ? mode : "r");
  int error = errno;
  QNFSFree(text);
  if (!file) {
    *outError = error ? error : EINVAL;
    return nullptr;
  }
  auto* soup = new CPosixFileSoup(::fileno(file), false);
  return new CPosixFileStream(file, soup);
}

CPosixFileStream::~CPosixFileStream() {
  if (mFile) std::fclose(mFile);
  mSoup->DetachDescriptor();
  mSoup->Release();
}

int CPosixFileStream::Fileno() { return mFile ? ::fileno(mFile) : -1; }

int CPosixFileStream::Close() {
  if (!mFile) return 0;
  int result = std::fclose(mFile);
  mFile = nullptr;
  // Clones share the store: make them fail instead of using a descriptor
  // number that the system may hand to another file.
  mSoup->DetachDescriptor();
  if (result != 0) SetLastError(errno);
  return result;
}

size_t CPosixFileStream::Read(void* buffer, size_t size, size_t count) {
  if (!mFile) {
    SetLastError(EBADF);
    return 0;
  }
  if (!buffer || size == 0 || count == 0) return 0;
  size_t got = std::fread(buffer, size, count, mFile);
  if (got < count && std::ferror(mFile)) SetLastError(errno ? errno : EIO);
  return got;
}

size_t CPosixFileStream::Write(const void* buffer, size_t size, size_t count) {
  if (!mFile) {
    SetLastError(EBADF);
    return 0;
  }
  if (!buffer || size == 0 || count == 0) return 0;
  size_t put = std::fwrite(buffer, size, count, mFile);
  if (put < count && std::ferror(mFile)) SetLastError(errno ? errno : EIO);
  return put;
}

void CPosixFileStream::Rewind() {
  if (!mFile) {
    SetLastError(EBADF);
    return;
  }
  errno = 0;
  std::rewind(mFile);
  SetLastError(errno);
}

int CPosixFileStream::Seek(int64_t offset, int whence) {
  if (!mFile) {
    SetLastError(EBADF);
    return -1;
  }
  if (::fseeko(mFile, static_cast<off_t>(offset), whence) != 0) {
    SetLastError(errno);
    return -1;
  }
  return 0;
}

int64_t CPosixFileStream::Tell() {
  if (!mFile) {
    SetLastError(EBADF);
    return -1;
  }
  off_t position = ::ftello(mFile);
  if (position < 0) SetLastError(errno);
  return position;
}

bool CPosixFileStream::Eof() {
  if (!mFile) {
    SetLastError(EBADF);
    return true;
  }
  return std::feof(mFile) != 0;
}

int CPosixFileStream::Flush() {
  if (!mFile) {
    SetLastError(EBADF);
    return -1;
  }
  if (std::fflush(mFile) != 0) {
    SetLastError(errno);
    return -1;
  }
  return 0;
}

int64_t CPosixFileStream::Length() {
  if (!mFile) {
    SetLastError(EBADF);
    return 0;
  }
  // Buffered output is part of the file's length as the caller sees it.
  std::fflush(mFile);
  struct stat st;
  if (::fstat(::fileno(mFile), &st) != 0) {
    SetLastError(errno);
    return 0;
  }
  return st.st_size;
}

IFileStream* CPosixFileStream::CloneStream() {
  if (mFile) std::fflush(mFile);
  return new CBasicStream(mSoup);
}

IByteSoup* CPosixFileStream::GetFileObject() {
  if (mFile) std::fflush(mFile);
  return mSoup;
}

// ---------------------------------------------------------------------------
// CPosixMmapSoup

CPosixMmapSoup::CPosixMmapSoup(void* address, uint64_t length, int protection,
                               CPosixFileStream* stream)
    : CMemorySoup(address, length), mProtection(protection), mStream(stream) {
  if (mStream) mStream->Retain();
}

CPosixMmapSoup::~CPosixMmapSoup() {
  if (mBlock) ::munmap(mBlock, static_cast<size_t>(mSize));
  if (mStream) mStream->Release();
}

int64_t CPosixMmapSoup::ReadAt(uint64_t position, void* buffer, size_t length) {
  if (mBlock && !(mProtection & PROT_READ)) {
    SetLastError(EACCES);
    return 0;
  }
  return CMemorySoup::ReadAt(position, buffer, length);
}

int64_t CPosixMmapSoup::WriteAt(uint64_t position, const void* buffer, size_t length) {
  if (!(mProtection & PROT_WRITE)) {
    SetLastError(EACCES);
    return 0;
  }
  return CMemorySoup::WriteAt(position, buffer, length);
}

int CPosixMmapSoup::Flush() {
  if (!mBlock) return 0;
  if (::msync(mBlock, static_cast<size_t>(mSize), MS_SYNC) != 0) {
    SetLastError(errno);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Directories

CPosixDirent::CPosixDirent(const struct dirent* entry) {
  if (!entry) return;
  mHasEntry = true;
  mIno = entry->d_ino;
  mType = entry->d_type;
  mName = entry->d_name;
}

CPosixDirIterator::CPosixDirIterator(CPosixPath* path) : mPath(path) {
  mPath->Retain();
  char* text = CreateUTF8PathBuffer(mPath);
  if (!text) {
    SetLastError(mPath->GetLastError() ? mPath->GetLastError() : EINVAL);
    return;
  }
  mDir = ::opendir(text);
  if (!mDir) SetLastError(errno);
  QNFSFree(text);
}

CPosixDirIterator::~CPosixDirIterator() {
  Close();
  mPath->Release();
}

int CPosixDirIterator::Close() {
  if (!mDir) return 1;
  int result = ::closedir(mDir);
  mDir = nullptr;
  return result;
}

IDirEntry* CPosixDirIterator::Read() {
  if (!mDir) return nullptr;
  errno = 0;
  struct dirent* entry = ::readdir(mDir);
  if (!entry) {
    if (errno) SetLastError(errno);
    return nullptr;
  }
  return new CPosixDirent(entry);
}

void CPosixDirIterator::Rewind() {
  if (mDir) ::rewinddir(mDir);
}

void CPosixDirIterator::Seek(long position) {
  if (mDir) ::seekdir(mDir, position);
}

long CPosixDirIterator::Tell() { return mDir ? ::telldir(mDir) : 0; }

IPath* CPosixDirIterator::CreateSubPath(const char* name) {
  IPath* clone = mPath->ClonePath();
  clone->AppendPathComponent(name);
  return clone;
}

}  // namespace qnfs_imp
