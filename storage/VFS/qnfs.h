/*
 * qnfs: a small virtual file system with a C interface.
 *
 * Callers work with opaque handles to reference-counted objects: file
 * systems, paths, streams, directory iterators and directory entries.  A
 * file system is made by kind (a four-character code, see QNFS_FS_*) from the
 * registry that qnfs_startup fills; a path is made by a file system from a
 * path kind (QNFS_PATH_*) and its data; streams and directory iterators are
 * opened on paths.
 *
 * Ownership: every handle returned by a creating function (qnfs_create_fs,
 * qnfs_create_path_internal, qnfs_fopen, qnfs_opendir, qnfs_opensubdir,
 * qnfs_openstreamindir, qnfs_readdir, qnfs_createsubpath, qnfs_path_clone)
 * carries one reference that the caller gives back with qnfs_release.
 * Objects retain what they depend on (a path its file system, a stream its
 * byte store, an archive file system its archive stream), so handles may be
 * released in any order.
 *
 * Errors: functions report failure through their result (none, 0 or -1) and
 * the object's last error, a POSIX error number (qnfs_get_last_error).  Every
 * function accepts a missing (NULL) handle and then does nothing and returns
 * the value documented beside it.
 *
 * Thread-safety: none.  An object, and what it refers to, is used by one
 * thread at a time; qnfs_startup and qnfs_shutdown run on the owning thread.
 */
#ifndef CORVANE_STORAGE_VFS_QNFS_H
#define CORVANE_STORAGE_VFS_QNFS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* All handles are pointers to one opaque object type; the aliases name the
 * role a handle plays.  A handle of the wrong role is treated as missing. */
typedef struct qnfs_opaque_object* qnfs_object_t;
typedef qnfs_object_t qnfs_fs_t;
typedef qnfs_object_t qnfs_path_t;
typedef qnfs_object_t qnfs_stream_t;
typedef qnfs_object_t qnfs_dir_t;
typedef qnfs_object_t qnfs_dirent_t;

/* File-system kinds: the four bytes, in memory order on a little-endian
 * machine, spell the name. */
#define QNFS_FS_NULL 0x6C6C756Eu /* "null": accepts everything, stores nothing */
#define QNFS_FS_MEMO 0x6F6D656Du /* "memo": a block of memory as a file */
#define QNFS_FS_MACX 0x7863616Du /* "macx": POSIX files */
#define QNFS_FS_BASE 0x65736162u /* "base": POSIX files */
#define QNFS_FS_ZIPR 0x7270697Au /* "zipr": zip archive, read-only; data: archive stream */
#define QNFS_FS_ZIPW 0x7770697Au /* "zipw": zip archive, write-only; data: output stream */

/* Path kinds (first argument of qnfs_create_path_internal). */
#define QNFS_PATH_CHAR 0x63686172u /* 'char': data is a UTF-8 path text */
#define QNFS_PATH_NULL 0x6E756C6Cu /* 'null': no data, an empty path (the root) */
#define QNFS_PATH_MMAP 0x6D6D6170u /* 'mmap': data is a QNFSMmapSpec (POSIX) */
#define QNFS_PATH_LONG 0x6C6F6E67u /* 'long': data is an int64_t local header offset (zipr) */
#define QNFS_PATH_MEMO 0x6D656D6Fu /* 'memo': data is a QNFSMemSpec (memory) */

/* Memory procedures used for every object and block.  Any member may be
 * NULL, and then malloc, calloc, realloc or free serves. */
typedef struct QNFSMemoryProcs {
  void* (*allocate)(size_t size);
  void* (*allocateZeroed)(size_t count, size_t size);
  void* (*reallocate)(void* block, size_t size);
  void (*free)(void* block);
} QNFSMemoryProcs;

/* Data of an 'mmap' path of the POSIX file system. */
typedef struct QNFSMmapSpec {
  const char* path;   /* UTF-8 file path */
  uint64_t length;    /* bytes to map; 0 maps the whole file from offset */
  int32_t protection; /* PROT_* flags; PROT_READ (1) for read-only */
  int64_t offset;     /* file offset of the mapping (page aligned) */
} QNFSMmapSpec;

/* Data of a 'memo' path of the memory file system.  An address of NULL or
 * all ones asks for a fresh block of `length` bytes on every open. */
typedef struct QNFSMemSpec {
  void* address;
  uint64_t length;
} QNFSMemSpec;

/* Directory entry types (POSIX d_type codes). */
#define QNFS_DT_DIR 4
#define QNFS_DT_REG 8

/* Installs the procedures (NULL members, or NULL procs, mean the C
 * library's).  Only call while no qnfs object is alive. */
void QNFSInstallMallocProcs(const QNFSMemoryProcs* procs);

/* Start-up and shutdown nest.  The first start-up installs `procs` and
 * registers the six kinds; the matching last shutdown empties the registry. */
void qnfs_startup(const QNFSMemoryProcs* procs);
void qnfs_shutdown(void);

/* A new file system of a registered kind, or NULL. */
qnfs_fs_t qnfs_create_fs(uint32_t kind, const void* data);

void qnfs_retain(qnfs_object_t obj);
void qnfs_release(qnfs_object_t obj);
int32_t qnfs_get_retain_count(qnfs_object_t obj);  /* missing: 0 */
int32_t qnfs_get_last_error(qnfs_object_t obj);    /* missing: 9 */
void qnfs_clear_last_error(qnfs_object_t obj);

/* Paths. */
qnfs_path_t qnfs_create_path_internal(qnfs_fs_t fs, uint32_t kind, const void* data);
qnfs_path_t qnfs_path_clone(qnfs_path_t path);
size_t qnfs_path_copy_to_utf8(qnfs_path_t path, size_t bufferSize, size_t* outNeeded,
                              char* buffer);
size_t qnfs_path_count_components(qnfs_path_t path);
const char* qnfs_path_get_component_at(qnfs_path_t path, size_t index);
const char* qnfs_path_get_last_component(qnfs_path_t path);
void qnfs_path_append_component(qnfs_path_t path, const char* name, int isDirectory);
void qnfs_path_remove_last_component(qnfs_path_t path);
int qnfs_path_is_directory(qnfs_path_t path);
int qnfs_unlink(qnfs_path_t path);          /* missing: -1 */
int qnfs_rmdir(qnfs_path_t path);           /* missing: -1 */
int qnfs_mkdir(qnfs_path_t path, int mode); /* missing: -1 */

/* Streams.  Modes are stdio modes ("r", "r+", "w", "w+", "a", "a+"). */
qnfs_stream_t qnfs_fopen(qnfs_path_t path, const char* mode);
qnfs_stream_t qnfs_openstreamindir(qnfs_path_t path, const char* name, const char* mode);
size_t qnfs_fread(void* buffer, size_t size, size_t count, qnfs_stream_t stream);
size_t qnfs_fwrite(const void* buffer, size_t size, size_t count, qnfs_stream_t stream);
void qnfs_frewind(qnfs_stream_t stream);
int qnfs_fseek(qnfs_stream_t stream, long offset, int whence);      /* missing: -1 */
int qnfs_fseeko(qnfs_stream_t stream, int64_t offset, int whence);  /* missing: -1 */
long qnfs_ftell(qnfs_stream_t stream);     /* -1 and error 84 at 2^32 or more */
int64_t qnfs_ftello(qnfs_stream_t stream); /* missing: -1 */
int qnfs_feof(qnfs_stream_t stream);
int qnfs_fflush(qnfs_stream_t stream);     /* missing: -1 */
int qnfs_fgetc(qnfs_stream_t stream);      /* byte, or -1 */
int qnfs_fputc(int c, qnfs_stream_t stream); /* byte, or -1 */
int64_t qnfs_length(qnfs_stream_t stream);
uint64_t qnfs_copydata(qnfs_stream_t source, uint64_t count, qnfs_stream_t destination);

/* Directories.  Entries from qnfs_readdir are released by the caller. */
qnfs_dir_t qnfs_opendir(qnfs_path_t path);
qnfs_dir_t qnfs_opensubdir(qnfs_path_t path, const char* name);
qnfs_dirent_t qnfs_readdir(qnfs_dir_t dir);
void qnfs_rewinddir(qnfs_dir_t dir);
void qnfs_seekdir(qnfs_dir_t dir, long position);
long qnfs_telldir(qnfs_dir_t dir);
qnfs_path_t qnfs_createsubpath(qnfs_dir_t dir, const char* name);
uint64_t qnfs_dirent_get_ino(qnfs_dirent_t entry);
int qnfs_dirent_get_type(qnfs_dirent_t entry);
const char* qnfs_dirent_get_name(qnfs_dirent_t entry);

#ifdef __cplusplus
} /* extern "C" */

/* Registry of file-system kinds (C++ linkage).  A factory takes the kind and
 * the data given to qnfs_create_fs and returns a new file system or NULL. */
typedef qnfs_fs_t (*QNFSFactoryProc)(uint32_t kind, const void* data);
void qnfs_register_fs(uint32_t kind, QNFSFactoryProc factory);
int qnfs_unregister_fs(uint32_t kind);
QNFSFactoryProc qnfs_find_fs(uint32_t kind);
#endif

#endif /* CORVANE_STORAGE_VFS_QNFS_H */
