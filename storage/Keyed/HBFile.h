// Velmar::HBFile: one database file of the keyed block storage.
//
// A file of 4096-byte pages.  Page 0 is the header page: the format
// constants, a format byte ('7' plain, 'e' encrypted) at 19, the page size
// at 20, the encryption record at 48, the clean-close marker at 2048 (0xAC
// after a clean close, 0 while open for changes) with the change counter
// (SCN) at 2050, and the external container block at 3072.  Page n >= 1
// starts at n x 4096 and holds part of the B-tree that positions read and
// write; every page goes through the memory page cache (HCacheMgr).
//
// Lifecycle: construct (registers in the engine's file list; requires a
// running engine), then CreateOpen or Open, then Close (which may be
// followed by another Open), then destroy.  Before the first changed page
// of an opened file reaches the disk, the cache rewrites the header with
// the marker cleared and flushes it to the medium; if that fails the file
// is force-closed and the page is not written.  A clean Close (or Pause)
// writes 0xAC and the SCN again.  A file that was not closed cleanly is
// verified when it is next opened for changes.
//
// Locks: ReaderGrab / WriterGrab / ExclusiveWriterGrab act on the lock the
// engine's file lock mode selects (the file's reader/writer lock, its own
// mutex, or the engine lock).  A `held` argument of true means the caller
// already holds it and nothing is done.
//
// I/O seam: every read and write of the file's bytes goes through ReadAt
// and WriteAt, which a test may route through an HBFileIOHook to make them
// fail, write short or drop writes.
//
// Crash safety: a file opened for writing (not a temporary one) keeps a
// rollback journal beside it (HBRollbackJournal): WriteAt and SetPagedEOF
// save the bytes they are about to change since the last durable flush,
// a flush that wrote every dirty page and synced the file commits it
// (CommitRollbackJournal), and Open rolls an unfinished flush of a killed
// writer back first, so the file is always as some complete flush left it.
//
// Thread-safety: the flags, the SCN and the counts are atomic; page access
// goes through the file's locks; a file object may be closed and opened
// only by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/BitList.h"

namespace Velmar {

class HBAbstractKey;
class HBEncryptionInfo;
class HBFile;
class HBLogFile;
class HBLogRecord;
class HBPad;
class HBPosition;
class HBRollbackJournal;
class HFileSet;
class HFrame;
class Thread;

// Interposes on a database file's byte I/O (tests: failures, short and
// dropped writes).  The default passes every call to the platform file.
class HBFileIOHook {
 public:
  virtual ~HBFileIOHook() = default;
  virtual Error Read(HBFile& file, void* buffer, uint64_t length, int64_t offset,
                     uint64_t& count);
  virtual Error Write(HBFile& file, const void* data, uint64_t length, int64_t offset,
                      uint64_t& count);
  virtual Error Sync(HBFile& file);
};

class HBFile : public File {
 public:
  // HB types.
  static constexpr uint32_t kHBNotOpened = 0;
  static constexpr uint32_t kHBOpening = 1;
  static constexpr uint32_t kHBNotDatabase = 2;
  static constexpr uint32_t kHBOnHost = 3;
  static constexpr uint32_t kHBOlderFormat = 4;
  static constexpr uint32_t kHBCurrent = 5;

  // Header page.
  static constexpr uint8_t kSmallBlkHeader1[19] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
                                                   0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x02,
                                                   0xC0, 0x5A, 0x41, 0x44, 0x49};
  static constexpr uint8_t kSmallBlkHeader2[40] = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1E, 0x00, 0x0E, 0x00, 0x5A,
      0x41, 0x44, 0x49, 0x32, 0x31, 0x32, 0x35, 0x4A, 0x41, 0x4E, 0x31, 0x31, 0xC1, 0x02,
      0x48, 0x08, 'C',  'R',  'V',  ' ',  '1',  '2',  '.',  '0',  0xC0, 0xC0};
  static constexpr uint8_t kFormatPlain = 0x37;      // '7'
  static constexpr uint8_t kFormatEncrypted = 0x65;  // 'e'
  static constexpr uint8_t kFormatSmallBlock = 0x33; // '3'
  static constexpr uint32_t kFormatByteOffset = 19;
  static constexpr uint32_t kPageSizeOffset = 20;
  static constexpr uint32_t kEncryptionRecordOffset = 48;
  static constexpr uint32_t kEncryptionRecordSize = 384;
  static constexpr uint32_t kHeader2Offset = 512;
  static constexpr uint32_t kMarkerOffset = 2048;
  static constexpr uint32_t kSCNOffset = 2050;
  static constexpr uint32_t kContainerBlockOffset = 3072;
  static constexpr uint8_t kCleanMarker = 0xAC;
  static constexpr uint8_t kOldCleanMarker1 = 0xA1;
  static constexpr uint8_t kOldCleanMarker2 = 0xA8;
  static constexpr uint32_t kHeaderPageSize = 4096;

  // Opening flags.
  static constexpr uint32_t kOpenCountBytes = 0x1;
  static constexpr uint32_t kOpenVerifyAlways = 0x2;
  static constexpr uint32_t kOpenRefuseUnclean = 0x10;
  static constexpr uint32_t kOpenAssumeClean = 0x40;
  static constexpr uint32_t kOpenTolerateNoPassword = 0x100;
  static constexpr uint32_t kOpenKeepPasswordOn16 = 0x200;

  static const unistring kCachePrefixFile;     // "QNH_"
  static const unistring kCacheFileExtension;  // ".fch"

  // A new temporary file (no name part).
  HBFile();
  explicit HBFile(const UniversalPath& path);
  // The local cache file of a database opened from a host.
  HBFile(const UniversalPath& path, const unistring& hostFolderName);
  // An existing temporary file reopened by name (a session restoring its
  // hibernated state): it is treated as a temporary file and deleted when
  // the object is destroyed.
  enum TemporaryTag { kTemporaryFile };
  HBFile(const UniversalPath& path, TemporaryTag);
  ~HBFile() override;

  // ---- Opening and closing ---------------------------------------------------
  virtual Error CreateOpen(const uint32_t* permissions, const HBEncryptionInfo* encryption);
  virtual Error Open(Permission permission);
  virtual Error ForceOpen(Permission permission);
  virtual Error SetPagedEOF(uint32_t pageCount, uint32_t pageSize);
  virtual void LogPagedEOF(uint32_t pageCount);
  // Redo log: an empty path detaches the attached log; the attached log's
  // own path changes nothing; another path creates a new log there (UUID
  // the file's base name, start at the change counter) and attaches it.
  Error SetLogFile(const UniversalPath& path);
  // Under the log mutex: closes and deletes the attached log object (the
  // log file stays on disk) and attaches newLog (owned from now on) when the
  // close succeeded; otherwise newLog is deleted and the error returned.
  Error ResetLogFile(HBLogFile* newLog);
  // The attached log's path; an empty path without one.
  UniversalPath GetLogFilePath();
  // Applies one redo-log record to this file: a page image is written at
  // its page's place after the first-write step and the change counter is
  // raised to the record's; other record types change nothing.  807 for a
  // page record naming page 0.
  Error ApplyRedoLog(const HBLogRecord& record);
  // Records a change of a container file kept in remote storage: the
  // file's folder (native form) is taken out of pathText, and the folder,
  // the rest of the path and the two further parts are logged; noCopy
  // leaves the container file uncopied.  True without an attached log;
  // false when the folder does not occur exactly once in pathText, or the
  // log refuses the record.
  bool AddRedoLogForRemoteStorageChange(const unistring& pathText, const unistring& text3,
                                        const unistring& text4, bool noCopy);
  virtual Error GetPagedEOF(uint32_t& pageCount, uint32_t pageSize);
  virtual Error Flush();
  virtual Error Close();
  virtual Error Pause();
  virtual bool Resume();
  virtual int32_t GetRemoteHostVersion() { return 0; }

  static bool IsZADIFile(const UniversalPath& path);
  void SetOpeningFlags(uint32_t flags);
  uint32_t GetOpeningFlags() const { return mOpeningFlags; }
  Error SetHBType();
  Error RequestEncryptionKeyIfNeeded();
  bool isCacheFile() const;
  static bool IsDataBaseInFileBox(const UniversalPath& path);

  // ---- Header page -----------------------------------------------------------
  // Whole-page transfers of bytes 0..4095.  A failed read fills the unread
  // part with zeros.
  static bool ReadCleanCloseBlock(HBFile& file, uint8_t* buffer);
  static bool WriteCleanCloseBlock(HBFile& file, const uint8_t* buffer);
  // 0xAC when the header says clean (raising the SCN to the saved value),
  // else 0.
  uint8_t ReadCleanCloseAndSCN();
  // Marker 0xAC and the SCN when `clean`, else marker 0; the header page is
  // rewritten and pushed to the medium.  False when that failed.
  bool WriteCleanCloseAndSCN(bool clean);
  bool CreateSmallBlockHeader(bool zeroFill, uint32_t pageSize);
  Error CopyRemoteContainerHeaderTo(HBFile& other);
  Error Write(const void* bytes, uint64_t count, int64_t offset, uint64_t& written);

  // The first-write step: sets the first-write and has-dirty-pages flags
  // and clears the marker on disk.  Does nothing when already done or the
  // file is read-only.  False when the header could not be written; the
  // caller must then not write the page it was about to write.
  bool DoFirstWrite();

  // ---- The tree -------------------------------------------------------------
  void GetRootPosition(HBPosition& position);
  // Deletes the entry under `key` below the root.
  bool DeleteNode(const HBAbstractKey& key);
  // Hands out serial keys 1, 2, 3, ... once each across threads, starting
  // again at 1 when a key would need more than 7 bytes.
  void GetNextTempKey(HBAbstractKey& key);
  bool IsRootUsable() const { return mRootUsable; }
  Error Verify(bool statistics);
  Error RemoveFreeBlocks();
  void ScanForFreeList();
  bool IsRootPageSane();

  // ---- Free pages ------------------------------------------------------------
  void AddFreePageNum(uint32_t page);
  bool GetFirstFreePageAndRemove(uint32_t& page);
  bool IsFreePage(uint32_t page);

  // ---- Page layout: compression, clustering, the free list ----------------
  // Both give 3 when the root position is not usable.  MergeBlocks merges
  // sparse pages and detaches the free list (count: pages merged away);
  // Cluster lays the pages out in tree order.  RemoveFreeBlocks (above)
  // moves used pages out of the tail and cuts the file.
  Error MergeBlocks(uint32_t& count);
  Error Cluster();
  uint32_t GetFreePageCount();
  // False when the page was not on the list.
  bool RemoveFreePageNum(uint32_t page);
  // The lowest free page above `after`; false when there is none.
  bool GetNextFreePage(uint32_t after, uint32_t& page);
  void ClearFreeList();

  // ---- Writing and flushing --------------------------------------------------
  // Writes one page image; a redo log, when attached, records it first.
  Error Write(const void* bytes, uint64_t count, uint64_t changeNum, uint32_t pageNum,
              int64_t offset, uint64_t& written, uint64_t loggedCount);
  void AppendToFlushList(HFrame* frame);
  void UnlinkFromFlushList(HFrame* frame);
  uint32_t FlushPages(uint32_t flags, const char* caller);
  bool FlushAPage(HFrame* frame, uint32_t flags);
  // Counts committed pages; flushes the file's list when the count reaches
  // the persistent cache's threshold (or at once for 0).  Returns the pages
  // written.
  uint32_t CheckForFlush(uint32_t pagesCommitted);
  void PrepareForHibernation();
  // Closes at once without flushing after an I/O failure; sends event 50.
  void ForceClose(const Error& error);

  // ---- Backup mirroring ------------------------------------------------------
  // State the engine's backup mirroring keeps on the files it pairs (see
  // HBMirror.h).  On a mirror: the list of page numbers written to its
  // source while the raw copy runs, and the copy-running mark.  On a
  // source: the opaque mirroring record it was added with.  The list and
  // the mark are used under GetMirrorMutex().
  Mutex& GetMirrorMutex() { return mMirrorMutex; }
  void SetMirrorCopying(bool copying) { mMirrorCopying.store(copying); }
  bool IsMirrorCopying() const { return mMirrorCopying.load(); }
  // REQUIRES: the mirror mutex.  Replaces the page list by a new empty one.
  void ResetMirrorPageList();
  // REQUIRES: the mirror mutex.  Does nothing without a page list.
  void AddPageToMirrorList(uint32_t page);
  // REQUIRES: the mirror mutex.  The page numbers of the list, ascending,
  // and the list emptied.
  std::vector<uint32_t> TakeMirrorPageList();
  // REQUIRES: the mirror mutex.  Removes the page numbers from
  // `firstRemoved` on (the source was cut to fewer pages).
  void TrimMirrorPageList(uint32_t firstRemoved);
  void* GetMirroringRecord() const { return mMirroringRecord.load(); }
  void SetMirroringRecord(void* record) { mMirroringRecord.store(record); }
  // The mirror takes over the source's free pages and change counter when
  // mirroring ends.
  void CopyFreeListFrom(HBFile& other);
  void SetSCN(uint64_t scn) { mSCN.store(scn); }

  // ---- Locks -----------------------------------------------------------------
  void ReaderGrab(bool held, Thread* thread = nullptr);
  bool TryReaderGrab(bool held, Thread* thread = nullptr);
  void ReaderRelease(bool held, Thread* thread = nullptr);
  void WriterGrab(bool held, Thread* thread = nullptr);
  void WriterRelease(bool held, Thread* thread = nullptr);
  void ExclusiveWriterGrab(bool held, Thread* thread = nullptr);
  void ExclusiveWriterRelease(bool held, Thread* thread = nullptr);

  // ---- Hosted-file cache files ----------------------------------------------
  static Directory GetCachesDirectory();
  static Directory GetCachesDirectoryForHostedFile(const unistring& name, bool create);
  static void SkipCacheFolderCleanup() { sCleanUp.store(false); }
  void SetupCacheFile(const unistring& baseName, const unistring& hostFolderName);
  // The cache-file sweep: deletes cache files last modified more than 21
  // days before `today` (days since 1970-01-01 UTC) with their keychain
  // passwords, then host folders left empty other than `keepFolder`.
  static void SweepCacheFolder(const Directory& folder, const unistring& keepFolder,
                               int64_t today);

  // ---- State ----------------------------------------------------------------
  uint32_t GetHBType() const { return mHBType; }
  int32_t GetSerialNumber() const { return mSerialNumber; }
  uint64_t GetFirstPageOffset() const { return mFirstPageOffset; }
  uint32_t GetPageSize() const { return mPageSize; }
  uint32_t GetUsablePageBytes() const { return mUsablePageBytes; }
  bool IsEncrypted() const { return mEncrypted.load(); }
  HBEncryptionInfo* GetEncryptionInfo() const { return mEncryptionInfo.get(); }
  void SetCryptPad(HBPad* pad);
  HBPad* GetCryptPad() const { return mCryptPad; }
  bool IsClean() const { return mClean; }

  // ---- File set (guarded by the file-set manager's set mutex) ----------------
  HFileSet* GetFileSet() const { return mFileSet; }
  void SetFileSet(HFileSet* set) { mFileSet = set; }
  bool DidFirstWrite() const { return mDidFirstWrite.load(); }
  bool IsDirty() const { return mDirty.load(); }
  void SetDirtyFlag() {
    bool expected = false;
    mDirty.compare_exchange_strong(expected, true);
  }
  bool IsPaused() const { return mPaused.load(); }
  bool GetRecoveryMark() const { return mRecovering; }
  void SetRecoveryMark(bool on) { mRecovering = on; }
  uint64_t GetSCN() const { return mSCN.load(); }
  // Raises the change counter and returns the new value.
  uint64_t IncrementSCN() { return ++mSCN; }
  // ----- verification of a whole file -----
  // Raises the change counter to `scn` when it is below (never lowers it).
  void RaiseSCN(uint64_t scn) {
    uint64_t current = mSCN.load();
    while (scn > current && !mSCN.compare_exchange_weak(current, scn)) {
    }
  }
  int32_t GetKind() const { return mKind; }
  bool IsTemporary() const { return mKind == 1; }
  bool IsReadOnly() const { return mReadOnly; }
  const unistring& GetBaseName() const { return mBaseName; }
  uint32_t GetOpenNonce() const { return mOpenNonce; }
  SharingLock& GetSharingLock() { return mLock; }

  // Sub-transaction bookkeeping.
  uint64_t NextCheckpoint() { return mNextCheckpoint++; }
  void SetCommittedCheckpoint(uint64_t cp) { mCommittedCheckpoint = cp; }
  uint64_t GetCommittedCheckpoint() const { return mCommittedCheckpoint; }
  std::atomic<uint32_t>& SubTxnCount() { return mSubTxnCount; }
  void NoteSubTxnSize(uint32_t frames) {
    if (frames > mLargestSubTxn) mLargestSubTxn = frames;
  }
  uint32_t GetLargestSubTxn() const { return mLargestSubTxn; }

  // Test seam: null restores direct platform I/O.  Not owned.
  void SetIOHook(HBFileIOHook* hook) { mIOHook = hook; }
  Error ReadAt(void* buffer, uint64_t length, int64_t offset, uint64_t& count);
  Error WriteAt(const void* data, uint64_t length, int64_t offset, uint64_t& count);
  // Pushes written bytes to the medium (through the hook).
  Error SyncToDisk();
  // The descriptor of the open file (-1 when closed); for the journal.
  int GetPlatformFD() const { return mFD; }

  // ---- Rollback journal ----------------------------------------------------------
  // Saves the on-disk bytes of pages a flush is about to write, with one
  // sync for all of them (WriteAt would save each page on its own).
  Error ProtectPagesForFlush(const std::vector<uint32_t>& pageNums);
  // REQUIRES: every page written since the last commit is synced and the
  // file's pages on disk form a state between two operations (a flush that
  // wrote every dirty page under the file's lock).  Makes that state the
  // one a crash rolls back to.
  Error CommitRollbackJournal();
  bool HasRollbackJournal() const { return mJournal != nullptr; }
  // Page writes that have left the cache's lists but not yet reached the
  // file.  A flush waits until none is left before it commits, so that a
  // page another thread is writing cannot miss the commit it belongs to.
  void BeginPageWrite() { ++mPageWritesInFlight; }
  void EndPageWrite() { --mPageWritesInFlight; }
  void WaitForPageWrites();

  static std::atomic<int32_t> mNextSerialNumber;
  static std::atomic<bool> sCleanUp;

 private:
  void Construct();
  void FailOpen(const Error& error);
  Error AnchorRoot();
  Error BuildInitialTree();
  void ReleasePasswordReference();
  Error CloseInternal();
  // Takes the file off the persistent cache's flush list and releases its
  // file-reference record (closing, also after a forced close).
  void LeavePersistentCache();

  uint32_t mHBType = kHBNotOpened;
  int32_t mSerialNumber = 0;
  uint64_t mFirstPageOffset = 0;
  uint32_t mPageSize = 0;
  std::atomic<bool> mEncrypted{false};
  struct EncryptionInfoDeleter {
    void operator()(HBEncryptionInfo* info) const;
  };
  std::unique_ptr<HBEncryptionInfo, EncryptionInfoDeleter> mEncryptionInfo;
  SharingLock mLock;
  LongWaitMutex mExclusiveLock;
  HBPad* mCryptPad = nullptr;
  bool mClean = true;
  std::atomic<bool> mDidFirstWrite{false};
  uint32_t mOpeningFlags = 0;
  bool mRecovering = false;
  BitList mFreeList;
  Mutex mFreeListMutex;
  std::atomic<bool> mPaused{false};
  std::atomic<bool> mDirty{false};
  std::atomic<uint64_t> mSCN{0};
  HBPosition* mRootPosition = nullptr;
  bool mRootUsable = false;
  uint32_t mUsablePageBytes = 0;
  uint32_t mOpenNonce = 0;
  Mutex mTempKeyMutex;
  uint64_t mNextTempKey = 1;
  unistring mBaseName;
  HBLogFile* mLogFile = nullptr;
  Mutex mLogMutex;
  HFileSet* mFileSet = nullptr;
  uint64_t mCommittedCheckpoint = 0;
  uint64_t mNextCheckpoint = 1;
  std::atomic<uint32_t> mSubTxnCount{0};
  uint32_t mLargestSubTxn = 0;
  HFrame* mFlushFirst = nullptr;
  HFrame* mFlushLast = nullptr;
  Mutex mFlushListMutex;
  Mutex mFlushMutex;
  std::atomic<uint32_t> mPagesCommitted{0};
  bool mRegistered = false;
  bool mPasswordHeld = false;
  bool mKeyMissing = false;
  HBFileIOHook* mIOHook = nullptr;
  std::unique_ptr<HBRollbackJournal> mJournal;
  std::atomic<int32_t> mPageWritesInFlight{0};
  // Backup mirroring.
  Mutex mMirrorMutex;
  std::unique_ptr<BitList> mMirrorPages;
  std::atomic<bool> mMirrorCopying{false};
  std::atomic<void*> mMirroringRecord{nullptr};
};

// Verification of a file that was not closed cleanly (or opened with
// kOpenVerifyAlways): the whole-file check without statistics.
Error VerifyUncleanFile(HBFile& file);

}  // namespace Velmar
