// The qnfs C functions and the registry of file-system kinds.
//
// Each C function converts its handle to the interface it needs (a handle of
// another role counts as missing) and forwards to it.  The registry and the
// start-up count are plain process-wide values: start-up, shutdown and
// registration happen on one thread.
#include "storage/VFS/qnfs.h"

#include <cerrno>
#include <map>

#include "storage/VFS/BasicPath.h"
#include "storage/VFS/MemoryFileSystem.h"
#include "storage/VFS/NullFileSystem.h"
#include "storage/VFS/PosixFileSystem.h"
#include "storage/VFS/QNFSObject.h"
#include "storage/VFS/ZipFileSystem.h"

using namespace qnfs_imp;

namespace {

std::map<uint32_t, QNFSFactoryProc>& Registry() {
  static std::map<uint32_t, QNFSFactoryProc> registry;
  return registry;
}

int gStartupCount = 0;

template <class T>
T* As(qnfs_object_t handle) {
  return handle ? dynamic_cast<T*>(FromHandle(handle)) : nullptr;
}

}  // namespace

void qnfs_register_fs(uint32_t kind, QNFSFactoryProc factory) { Registry()[kind] = factory; }

int qnfs_unregister_fs(uint32_t kind) { return Registry().erase(kind) ? 1 : 0; }

QNFSFactoryProc qnfs_find_fs(uint32_t kind) {
  auto it = Registry().find(kind);
  return it == Registry().end() ? nullptr : it->second;
}

extern "C" {

void qnfs_startup(const QNFSMemoryProcs* procs) {
  if (gStartupCount++ > 0) return;
  QNFSInstallMallocProcs(procs);
  qnfs_register_fs(QNFS_FS_NULL, CreateNullFileSystem);
  qnfs_register_fs(QNFS_FS_MEMO, CreateMemoryFileSystem);
  qnfs_register_fs(QNFS_FS_MACX, CreatePosixFileSystem);
  qnfs_register_fs(QNFS_FS_BASE, CreatePosixFileSystem);
  qnfs_register_fs(QNFS_FS_ZIPR, CreateZipROFileSystem);
  qnfs_register_fs(QNFS_FS_ZIPW, CreateZipWOFileSystem);
}

void qnfs_shutdown(void) {
  if (gStartupCount == 0) return;
  if (--gStartupCount == 0) Registry().clear();
}

qnfs_fs_t qnfs_create_fs(uint32_t kind, const void* data) {
  QNFSFactoryProc factory = qnfs_find_fs(kind);
  return factory ? factory(kind, data) : nullptr;
}

void qnfs_retain(qnfs_object_t obj) {
  if (obj) FromHandle(obj)->Retain();
}

void qnfs_release(qnfs_object_t obj) {
  if (obj) FromHandle(obj)->Release();
}

int32_t qnfs_get_retain_count(qnfs_object_t obj) {
  return obj ? FromHandle(obj)->GetRetainCount() : 0;
}

int32_t qnfs_get_last_error(qnfs_object_t obj) {
  return obj ? FromHandle(obj)->GetLastError() : EBADF;
}

void qnfs_clear_last_error(qnfs_object_t obj) {
  if (obj) FromHandle(obj)->SetLastError(0);
}

// ---------------------------------------------------------------------------
// Paths

qnfs_path_t qnfs_create_path_internal(qnfs_fs_t fs, uint32_t kind, const void* data) {
  auto* f = As<IFileSystem>(fs);
  return f ? ToHandle(f->CreatePath(kind, data)) : nullptr;
}

qnfs_path_t qnfs_path_clone(qnfs_path_t path) {
  auto* p = As<IPath>(path);
  return p ? ToHandle(p->ClonePath()) : nullptr;
}

size_t qnfs_path_copy_to_utf8(qnfs_path_t path, size_t bufferSize, size_t* outNeeded,
                              char* buffer) {
  auto* p = As<IPath>(path);
  if (!p || !p->GetFS()) return 0;
  return p->GetFS()->CopyPathToUTF8Bytes(p, bufferSize, outNeeded, buffer);
}

size_t qnfs_path_count_components(qnfs_path_t path) {
  auto* p = As<IPath>(path);
  return p ? p->CountPathComponents() : 0;
}

const char* qnfs_path_get_component_at(qnfs_path_t path, size_t index) {
  auto* p = As<IPath>(path);
  return p ? p->GetPathComponentAt(index) : nullptr;
}

const char* qnfs_path_get_last_component(qnfs_path_t path) {
  auto* p = As<IPath>(path);
  return p ? p->GetLastPathComponent() : nullptr;
}

void qnfs_path_append_component(qnfs_path_t path, const char* name, int isDirectory) {
  auto* p = As<IPath>(path);
  if (!p) return;
  p->AppendPathComponent(name);
  p->SetIsDirectory(isDirectory != 0);
}

void qnfs_path_remove_last_component(qnfs_path_t path) {
  if (auto* p = As<IPath>(path)) p->RemoveLastPathComponent();
}

int qnfs_path_is_directory(qnfs_path_t path) {
  auto* p = As<IPath>(path);
  return p && p->IsDirectory() ? 1 : 0;
}

int qnfs_unlink(qnfs_path_t path) {
  auto* p = As<IPath>(path);
  return p ? p->RemoveFile() : -1;
}

int qnfs_rmdir(qnfs_path_t path) {
  auto* p = As<IPath>(path);
  return p ? p->RemoveDir() : -1;
}

int qnfs_mkdir(qnfs_path_t path, int mode) {
  auto* p = As<IPath>(path);
  return p ? p->CreateDir(mode) : -1;
}

// ---------------------------------------------------------------------------
// Streams

qnfs_stream_t qnfs_fopen(qnfs_path_t path, const char* mode) {
  auto* p = As<IPath>(path);
  return p ? ToHandle(p->OpenStream(mode)) : nullptr;
}

qnfs_stream_t qnfs_openstreamindir(qnfs_path_t path, const char* name, const char* mode) {
  auto* p = As<IPath>(path);
  if (!p) return nullptr;
  QNFSRef<IPath> child(p->ClonePath());
  if (!child) return nullptr;
  child->AppendPathComponent(name);
  child->SetIsDirectory(false);
  return ToHandle(child->OpenStream(mode));
}

size_t qnfs_fread(void* buffer, size_t size, size_t count, qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  return s ? s->Read(buffer, size, count) : 0;
}

size_t qnfs_fwrite(const void* buffer, size_t size, size_t count, qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  return s ? s->Write(buffer, size, count) : 0;
}

void qnfs_frewind(qnfs_stream_t stream) {
  if (auto* s = As<IFileStream>(stream)) s->Rewind();
}

int qnfs_fseek(qnfs_stream_t stream, long offset, int whence) {
  auto* s = As<IFileStream>(stream);
  return s ? s->Seek(offset, whence) : -1;
}

int qnfs_fseeko(qnfs_stream_t stream, int64_t offset, int whence) {
  auto* s = As<IFileStream>(stream);
  return s ? s->Seek(offset, whence) : -1;
}

long qnfs_ftell(qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  if (!s) return -1;
  int64_t position = s->Tell();
  if (position < 0) return -1;
  if (position >= (int64_t{1} << 32)) {
    s->SetLastError(EILSEQ);
    return -1;
  }
  return static_cast<long>(position);
}

int64_t qnfs_ftello(qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  return s ? s->Tell() : -1;
}

int qnfs_feof(qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  return s && s->Eof() ? 1 : 0;
}

int qnfs_fflush(qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  return s ? s->Flush() : -1;
}

int qnfs_fgetc(qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  unsigned char byte;
  if (!s || s->Read(&byte, 1, 1) != 1) return -1;
  return byte;
}

int qnfs_fputc(int c, qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  unsigned char byte = static_cast<unsigned char>(c);
  if (!s || s->Write(&byte, 1, 1) != 1) return -1;
  return byte;
}

int64_t qnfs_length(qnfs_stream_t stream) {
  auto* s = As<IFileStream>(stream);
  return s ? s->Length() : 0;
}

uint64_t qnfs_copydata(qnfs_stream_t source, uint64_t count, qnfs_stream_t destination) {
  auto* from = As<IFileStream>(source);
  auto* to = As<IFileStream>(destination);
  if (!from || !to || count == 0) return 0;
  return StreamFilter_CopyData(from, count, to, nullptr);
}

// ---------------------------------------------------------------------------
// Directories

qnfs_dir_t qnfs_opendir(qnfs_path_t path) {
  auto* p = As<IPath>(path);
  return p ? ToHandle(p->OpenDirectory()) : nullptr;
}

qnfs_dir_t qnfs_opensubdir(qnfs_path_t path, const char* name) {
  auto* p = As<IPath>(path);
  if (!p || !name) return nullptr;
  QNFSRef<IPath> child(p->ClonePath());
  if (!child) return nullptr;
  child->AppendPathComponent(name);
  child->SetIsDirectory(true);
  return ToHandle(child->OpenDirectory());
}

qnfs_dirent_t qnfs_readdir(qnfs_dir_t dir) {
  auto* d = As<IDirIterator>(dir);
  return d ? ToHandle(d->Read()) : nullptr;
}

void qnfs_rewinddir(qnfs_dir_t dir) {
  if (auto* d = As<IDirIterator>(dir)) d->Rewind();
}

void qnfs_seekdir(qnfs_dir_t dir, long position) {
  if (auto* d = As<IDirIterator>(dir)) d->Seek(position);
}

long qnfs_telldir(qnfs_dir_t dir) {
  auto* d = As<IDirIterator>(dir);
  return d ? d->Tell() : 0;
}

qnfs_path_t qnfs_createsubpath(qnfs_dir_t dir, const char* name) {
  auto* d = As<IDirIterator>(dir);
  return d ? ToHandle(d->CreateSubPath(name)) : nullptr;
}

uint64_t qnfs_dirent_get_ino(qnfs_dirent_t entry) {
  auto* e = As<IDirEntry>(entry);
  return e ? e->GetIno() : 0;
}

int qnfs_dirent_get_type(qnfs_dirent_t entry) {
  auto* e = As<IDirEntry>(entry);
  return e ? e->GetType() : 0;
}

const char* qnfs_dirent_get_name(qnfs_dirent_t entry) {
  auto* e = As<IDirEntry>(entry);
  return e ? e->GetName() : nullptr;
}

}  // extern "C"
