// Zip archives as file systems: "zipr" reads an archive stream, "zipw" writes
// a new archive to an output stream.  The published ZIP format without ZIP64
// and without encryption: 32-bit sizes and offsets, at most 65,535 entries,
// names of at most 65,535 bytes, deflate (method 8) or stored (method 0).
//
// Read-only: the file system indexes the archive once (central directory
// from the end-of-central-directory record, or, when there is none, a walk
// over the local headers) and opens entries by full name ('char' paths) or
// by local-header offset ('long' paths).  Stored entries read through a
// window of the archive's store; deflated ones are inflated into memory when
// opened and checked against their sizes and CRC-32.  Damaged structures,
// sizes past the archive, unsafe names ("..", absolute) and unsupported
// methods give no stream and a last error (EBADMSG, ENOTSUP).
//
// Write-only: each opened name buffers its bytes in memory; when its stream
// and all clones are released the entry is deflated and written as a local
// record, and its central record is kept; when the file system itself is
// released (after every entry stream), the central directory and the trailer
// are appended.  Until then the output holds local records only.  The output
// stream must support Tell and Seek.
//
// Both use the name index CZipIndirectory: entries in order of addition, a
// map from full name to entry number, and per directory text ("/" for the
// top, else "a/b/") an ordered map of child names.  Used by one thread at a
// time.
#ifndef CORVANE_STORAGE_VFS_ZIPFILESYSTEM_H
#define CORVANE_STORAGE_VFS_ZIPFILESYSTEM_H

#include <map>
#include <string>
#include <vector>

#include "storage/VFS/BasicPath.h"
#include "storage/VFS/BasicStream.h"
#include "storage/VFS/ByteSoup.h"

namespace qnfs_imp {

// ---------------------------------------------------------------------------
// Stream filters (zlib raw deflate, window bits -15; CRC-32 of zlib).

// zlib's memory through the installed procedures.
void* ZipMemAllocRoutine(void* opaque, unsigned int items, unsigned int size);
void ZipMemFreeRoutine(void* opaque, void* address);

// Inflates `count` bytes of raw deflate data from `source` into
// `destination`; reports the CRC-32 of the output.  Returns the bytes
// written, or -1 when the data is damaged, ends before the end of the deflate
// stream, or would give more than `outputLimit` bytes.
int64_t StreamFilter_Decompress_ZipDeflate(IFileStream* source, uint64_t count,
                                           IFileStream* destination, uint32_t* outCrc,
                                           uint64_t outputLimit = UINT64_MAX);
// Deflates `count` bytes of `source` (default level, memory level 8) into
// `destination`; reports the CRC-32 of the input.  Returns the compressed
// byte count, or -1 when zlib or the destination fails.
int64_t StreamFilter_Compress_ZipDeflate(IFileStream* source, uint64_t count,
                                         IFileStream* destination, uint32_t* outCrc);
// The same inflate and deflate over zlib streams kept for a series of
// entries (one codec per file system), so that each entry does not allocate
// and clear zlib's windows again.  Not shareable between threads.
class CZipCodec {
 public:
  CZipCodec();
  ~CZipCodec();
  CZipCodec(const CZipCodec&) = delete;
  CZipCodec& operator=(const CZipCodec&) = delete;
  int64_t Inflate(IFileStream* source, uint64_t count, IFileStream* destination,
                  uint32_t* outCrc, uint64_t outputLimit = UINT64_MAX);
  int64_t Deflate(IFileStream* source, uint64_t count, IFileStream* destination,
                  uint32_t* outCrc);

 private:
  struct State;
  State* mState;
};

// Copies `count` bytes unchanged, computing their CRC-32; returns the bytes
// written.
int64_t StreamFilter_Compress_ZipStore(IFileStream* source, uint64_t count,
                                       IFileStream* destination, uint32_t* outCrc);
int64_t ZipStoreAndCRC32Routine(IFileStream* source, uint64_t count, IFileStream* destination,
                                uint32_t* outCrc);
// The CRC-32 of `count` bytes of `source` (destination ignored); returns the
// bytes read.
int64_t StreamFilter_Compute_ZipCRC32(IFileStream* source, uint64_t count,
                                      IFileStream* destination, uint32_t* outCrc);

// Offset of the end-of-central-directory record, or -1.
int64_t FindZipDirectoryTrailerRecord(IFileStream* archive);

// True for a name that can be an entry: not empty, no zero byte, not
// absolute, no "." or ".." component (either separator), no empty component
// other than a trailing "/".
bool IsSafeZipEntryName(const std::string& name);

// ---------------------------------------------------------------------------
// Index

class CZipEntry : public IDirEntry {
 public:
  uint64_t GetIno() override { return static_cast<uint64_t>(mIno); }
  int GetType() override { return mType; }
  // The base name (the last component of the full name).
  const char* GetName() override { return mBaseName.c_str(); }
  virtual const char* GetComment() { return mComment.c_str(); }

  // Sets the full name, the base name and the type (4 for a name ending in
  // "/", else 8).
  void SetFullName(const std::string& fullName);

  // The record fields; plain data owned by the index.
  int64_t mIno = -1;
  uint32_t mLocalOffset = 0;
  uint32_t mCompressedSize = 0;
  uint32_t mUncompressedSize = 0;
  uint32_t mCrc = 0;
  uint16_t mFlags = 0;
  uint16_t mMethod = 0;
  bool mSizesKnown = false;       // sizes and CRC came from a record that has them
  uint64_t mRecordSize = 0;       // bytes of the record it was read from / written to
  uint64_t mCentralOffset = 0;    // write-only: offset of its central record
  int mType = 8;
  std::string mFullName;
  std::string mBaseName;
  std::string mComment;
};

class CZipIndirectory {
 public:
  using ChildMap = std::map<std::string, int64_t>;  // child name -> ino, or -1
  CZipIndirectory() = default;
  CZipIndirectory(const CZipIndirectory&) = delete;
  CZipIndirectory& operator=(const CZipIndirectory&) = delete;
  ~CZipIndirectory();

  // Retains `entry` and records it; an existing full name keeps its ino and
  // the old entry is released.  Returns the ino.
  int64_t AddEntry(CZipEntry* entry);
  CZipEntry* FindEntry(const std::string& fullName) const;  // not retained
  CZipEntry* EntryAt(int64_t ino) const;                     // not retained
  size_t Count() const { return mEntries.size(); }
  const ChildMap* FindDirectory(const std::string& directoryText) const;
  // Copies the central records from `central` (at each entry's recorded
  // offset and size) to `out`, in byte order of full name.
  bool WriteCentralDirectory(IFileStream* central, IFileStream* out) const;

 private:
  std::vector<CZipEntry*> mEntries;
  std::map<std::string, int64_t> mNames;
  std::map<std::string, ChildMap> mDirectories;
};

class CZipList {
 public:
  // Builds the index from an archive, restoring the stream's position.
  // Returns 0, or EBADMSG when records were damaged or unsafe (the sound
  // entries are indexed all the same).
  int SeedEntries(IFileStream* archive);
  int64_t AddEntry(CZipEntry* entry) { return mIndex.AddEntry(entry); }
  CZipEntry* FindEntry(const std::string& fullName) const { return mIndex.FindEntry(fullName); }
  CZipIndirectory& Index() { return mIndex; }
  bool WriteCentralDirectory(IFileStream* central, IFileStream* out) const {
    return mIndex.WriteCentralDirectory(central, out);
  }

 private:
  CZipIndirectory mIndex;
};

// ---------------------------------------------------------------------------
// File systems and paths

class CFileArchiveFileSystem : public IFileSystem {
 public:
  // Retains `archive`.
  explicit CFileArchiveFileSystem(IFileStream* archive);
  ~CFileArchiveFileSystem() override;
  size_t CopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded,
                             char* buffer) override;
  IFileStream* GetArchiveStream() const { return mArchive; }

  // Name paths forward here; errors go to the path's last error.
  virtual IFileStream* OpenNamedStream(IPath* path) = 0;
  virtual IDirIterator* OpenNamedDirectory(IPath* path) = 0;
  virtual IPath* NewNamePath() = 0;

 protected:
  IFileStream* mArchive;
};

// A name path of either zip file system.
class CZipNamePath : public CBasicPath {
 public:
  // Retains `fs`.
  explicit CZipNamePath(CFileArchiveFileSystem* fs);
  ~CZipNamePath() override;
  IPath* ClonePath() override;
  IFileSystem* GetFS() override { return mFS; }
  IFileStream* OpenStream(const char*) override { return mFS->OpenNamedStream(this); }
  IDirIterator* OpenDirectory() override { return mFS->OpenNamedDirectory(this); }
  int RemoveFile() override { return 0; }
  int CreateDir(int) override { return 0; }
  int RemoveDir() override { return 0; }

 protected:
  CFileArchiveFileSystem* mFS;
};

class CZipROLocalNamePath : public CZipNamePath {
 public:
  using CZipNamePath::CZipNamePath;
};

class CZipWOLocalNamePath : public CZipNamePath {
 public:
  using CZipNamePath::CZipNamePath;
};

class CZipROFileSystem : public CFileArchiveFileSystem {
 public:
  // Indexes the archive; a damaged archive leaves EBADMSG as last error.
  explicit CZipROFileSystem(IFileStream* archive);
  // 'char' a name path, 'null' an empty name path, 'long' a local-header
  // path (data: an int64_t offset).
  IPath* CreatePath(uint32_t kind, const void* data) override;
  IFileStream* OpenNamedStream(IPath* path) override;
  IDirIterator* OpenNamedDirectory(IPath* path) override;
  IPath* NewNamePath() override { return new CZipROLocalNamePath(this); }

  // Opens the entry whose local header is at `offset`; `entry` (may be
  // none) supplies sizes that the local header leaves 0.  *outError gets 0
  // or the reason for none.
  IFileStream* OpenEntryStream(uint64_t offset, CZipEntry* entry, int* outError);
  CZipList& List() { return mList; }

 private:
  CZipList mList;
  CZipCodec mCodec;
};

// The path "__zip/offset32/<8 hex digits>" of a local header.
class CZipROLocal32Path : public IPath {
 public:
  CZipROLocal32Path(CZipROFileSystem* fs, uint64_t offset);
  ~CZipROLocal32Path() override;
  IPath* ClonePath() override { return new CZipROLocal32Path(mFS, mOffset); }
  size_t CountPathComponents() override { return 3; }
  const char* GetPathComponentAt(size_t index) override;
  size_t GetPathComponentLengthAt(size_t index) override;
  const char* GetLastPathComponent() override { return mOffsetText; }
  void AppendPathComponent(const char*) override {}
  void RemoveLastPathComponent() override {}
  bool IsDirectory() override { return false; }
  void SetIsDirectory(bool) override {}
  IFileSystem* GetFS() override { return mFS; }
  IFileStream* OpenStream(const char* mode) override;
  IDirIterator* OpenDirectory() override { return nullptr; }
  int RemoveFile() override { return 0; }
  int CreateDir(int) override { return 0; }
  int RemoveDir() override { return 0; }

 private:
  CZipROFileSystem* mFS;
  uint64_t mOffset;
  char mOffsetText[9] = {};
};

// An entry stream of the read-only file system; keeps the archive stream
// alive until closed or released.
class CZipROFileStream : public CBasicStream {
 public:
  CZipROFileStream(IByteSoup* soup, IFileStream* archive, uint32_t localOffset);
  ~CZipROFileStream() override;
  int Fileno() override { return static_cast<int>(mLocalOffset); }
  // Closes the entry stream and lets go of the archive stream.  The archive
  // stream itself stays open: the file system and other entries share it.
  int Close() override;

 private:
  IFileStream* mArchive;
  uint32_t mLocalOffset;
};

class CZipWOFileSystem : public CFileArchiveFileSystem {
 public:
  explicit CZipWOFileSystem(IFileStream* output);
  // Appends the central directory and the trailer.
  ~CZipWOFileSystem() override;
  // 'char' a name path, 'null' an empty name path.
  IPath* CreatePath(uint32_t kind, const void* data) override;
  IFileStream* OpenNamedStream(IPath* path) override;
  IDirIterator* OpenNamedDirectory(IPath* path) override;
  IPath* NewNamePath() override { return new CZipWOLocalNamePath(this); }

  // Writes one finished entry (its local record now, its central record
  // into the buffer).  Failures leave the error in the file system.
  void WriteEntry(CZipEntry* entry, IByteSoup* content);

  uint16_t DosTime() const { return mDosTime; }
  uint16_t DosDate() const { return mDosDate; }

 private:
  CZipList mList;
  CZipCodec mCodec;
  CBasicStream* mCentral;
  uint32_t mEntryCount = 0;
  uint16_t mDosTime = 0;
  uint16_t mDosDate = 0;
};

// The store behind a write stream: buffers in a sparse store and writes the
// entry when destroyed.
class CZipWOBytes : public IByteSoup {
 public:
  // Retains `fs` and `entry`.
  CZipWOBytes(CZipWOFileSystem* fs, CZipEntry* entry);
  ~CZipWOBytes() override;
  int64_t ReadAt(uint64_t position, void* buffer, size_t length) override;
  // Writes past 4,294,967,295 bytes are refused (EFBIG): no ZIP64.
  int64_t WriteAt(uint64_t position, const void* buffer, size_t length) override;
  int Flush() override { return mSoup->Flush(); }
  void SetSize(uint64_t size) override;
  uint64_t GetSize() override { return mSoup->GetSize(); }

 private:
  CChunkySoup* mSoup;
  CZipWOFileSystem* mFS;
  CZipEntry* mEntry;
};

class CZipWOFileStream : public CBasicStream {
 public:
  using CBasicStream::CBasicStream;
};

// Iterates one directory of an index in name order.
class CZipDirIterator : public IDirIterator {
 public:
  // Retains `path` (whose file system owns `index`).
  CZipDirIterator(IPath* path, const CZipIndirectory* index, const std::string& directoryText);
  ~CZipDirIterator() override;
  int Close() override;  // 1 while children remain, else 0
  IDirEntry* Read() override;
  void Rewind() override { mStarted = false; }
  void Seek(long) override {}
  long Tell() override { return 0; }
  IPath* CreateSubPath(const char* name) override;

 private:
  IPath* mPath;
  const CZipIndirectory* mIndex;
  std::string mDirectoryText;
  std::string mLast;
  bool mStarted = false;
};

// Iterates all entries of an index in order of addition.
class CZipListIterator : public IDirIterator {
 public:
  // Retains `owner` (the object that owns `index`).
  CZipListIterator(QNFSObject* owner, const CZipIndirectory* index);
  ~CZipListIterator() override;
  int Close() override { return mNext < mIndex->Count() ? 1 : 0; }
  IDirEntry* Read() override;
  void Rewind() override { mNext = 0; }
  void Seek(long) override {}
  long Tell() override { return 0; }
  IPath* CreateSubPath(const char*) override { return nullptr; }

 private:
  QNFSObject* mOwner;
  const CZipIndirectory* mIndex;
  size_t mNext = 0;
};

// Factories: `data` is the archive (zipr) or output (zipw) stream handle.
qnfs_fs_t CreateZipROFileSystem(uint32_t kind, const void* data);
qnfs_fs_t CreateZipWOFileSystem(uint32_t kind, const void* data);

}  // namespace qnfs_imp

#endif  // CORVANE_STORAGE_VFS_ZIPFILESYSTEM_H
