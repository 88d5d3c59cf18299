// Velmar::HBEngine: the root object of the keyed block storage engine.
//
// One engine per process, reachable through HBEngine::sEngine between the
// first Startup and the last Shutdown (calls are counted).  The engine owns
// the memory page cache (HCacheMgr) with its cleaner thread, the list of
// every database file object (HBFile), the engine's own scratch file (a
// temporary database file that is always encrypted, with a key that lives
// only in this process) and the engine lock that serialises all file
// access when the engine runs single-threaded.
//
// The app starts the engine single-threaded (file lock mode 2: every file
// grab takes the one engine lock); a host or a test may start it
// multithreaded (mode 0: each file's own reader/writer lock; mode 1 with
// debug bit 97: each file's own mutex).
//
// Beside the engine live the small types it shares with the rest of the
// storage: the engine event message and its sender (storage events are
// posted to the queue a receiver attaches with SetEngineEventQ), the holder
// that locks two files for a copy, the scrambling pad of temporary files and
// the file-list search functors.
//
// Thread-safety: Startup and Shutdown are serialised by sEngineMutex; all
// other members are safe to use from any thread while the engine runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/LockableList.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class HBEncryptionInfo;
class HBFile;
class HBTempPosition;
class HCacheMgr;
class HFileSetMgr;
class HSCacheMgr;
class RCNetworkStack;
class Thread;

class HBEngine {
 public:
  static constexpr uint32_t kPageSize = 4096;

  // Creates the engine on the first call (the arguments then fix its
  // configuration); later calls only grow the memory cache when they ask
  // for more.  Every call is counted.  `encryption` may be null: the
  // scratch file then gets a fresh random key.
  static void Startup(bool multithreaded, uint32_t cacheKB, const HBEncryptionInfo* encryption,
                      bool fileSets, bool persistentCache, bool persistentCacheSync);
  // Matches one Startup; the last destroys the engine after flushing.
  static void Shutdown();

  virtual ~HBEngine();
  HBEngine(const HBEngine&) = delete;
  HBEngine& operator=(const HBEngine&) = delete;

  // ---- Backup mirroring (bodies in HBMirror.cpp) -----------------------------
  // A consistent copy of an open file: pair the source with its mirror
  // (AddMirrorFile), start noting the pages written to the source
  // (BeginMirroring), copy the file and then the noted pages
  // (BackupMirroredFile; from then on every page write reaches the mirror
  // too), and end (EndMirroring).  See HBMirror.h for the whole protocol.

  // The mirroring record of the record-based variants: its own pairs and
  // flags.  A source added with a record keeps a pointer to it.
  struct MirroringInfo {
    std::atomic<uint8_t> mAborted{0};
    std::atomic<uint8_t> mActive{0};
    std::map<HBFile*, HBFile*> mMirrorMap;
  };

  // 0xFFFF: a file missing or the source already mirrored; 20404: mirror
  // not open; 6: mirror read-only (with its hard-link count as extended
  // detail).  The mirror's cached pages are dropped without writing.
  Error AddMirrorFile(HBFile* source, HBFile* mirror, MirroringInfo* record);
  // The mirror of `source` while mirroring is active; null otherwise.
  HBFile* FindMirrorFile(const HBFile* source) const;
  // Marks every mirror copy-running and makes mirroring active.
  void BeginMirroring();
  // Copies the source's bytes to its mirror (re-encrypted for the
  // mirror's key when `rekey` and both are encrypted), reopens the mirror
  // and copies again every page written to the source meanwhile.  Any
  // error ends mirroring of every pair (the map is cleared); 1 when the
  // progress task was cancelled.
  Error BackupMirroredFile(HBFile* source, bool rekey);
  // Flushes the cache and gives every mirror its source's free pages and
  // change counter.  False when the flush failed.
  bool FlushMirroredFiles();
  bool EndMirroring(bool flush);
  void ClearMirrorFiles();
  // A force-closed file leaves its mirroring record and the map.
  void AbortMirrorFile(HBFile* file);
  // Removes every pair that names `file` (as source or mirror); called by
  // a file object that is destroyed so the map never names a dead file.
  void ForgetMirrorFile(HBFile* file);
  bool IsMirroring() const { return mMirroring.load(); }

  // Record-based variants: the same steps over the record's own pairs and
  // flag (the engine's map and flag follow).
  Error AddMirrorFileMt(HBFile* source, HBFile* mirror, MirroringInfo& record);
  HBFile* FindMirrorFile(const HBFile* source, MirroringInfo& record) const;
  void BeginMirroring(MirroringInfo& record);
  Error BackupMirroredFileMT(HBFile* source, bool rekey, MirroringInfo& record);
  bool FlushMirroredFiles(MirroringInfo& record);
  bool EndMirroring(bool flush, MirroringInfo& record);
  void ClearMirrorFiles(MirroringInfo& record);
  void PrintMirrorFiles(MirroringInfo& record);

  // Finds an open file object whose base name equals `name` exactly (case
  // matters) and copies its path into `path`.
  bool SearchForFile(const unistring& name, UniversalPath& path);
  // The memory cache's "ZADI info" report.
  void DumpZADIInfo();

  // ---- Members the storage uses ----------------------------------------------
  int32_t GetFileLockMode() const { return mFileLockMode; }
  bool IsMultithreaded() const { return mMultithreaded; }
  Mutex& GetEngineLock() { return mEngineLock; }
  HCacheMgr* GetCacheMgr() const { return mCacheMgr.get(); }
  // The persistent page cache, or null (only a host has one).
  HSCacheMgr* GetPersistentCache() const { return mPersistentCache.get(); }
  HFileSetMgr* GetFileSetMgr() const { return mFileSetMgr.get(); }
  LockableList<HBFile>& GetFileList() { return mFileList; }
  const unistring& GetExtension() const { return mExtension; }
  uint32_t GetPageSize() const { return mPageSize; }
  HBFile* GetGlobalTempFile() const { return mTempFile.get(); }
  HBTempPosition* GetTempPosition() const { return mTempPosition; }
  // The second global temporary store (a host's, unless "GlobalTemp2Off")
  // and its position; null when there is none.
  HBFile* GetGlobalTempFile2() const { return mTempFile2.get(); }
  HBTempPosition* GetTempPosition2() const { return mTempPosition2; }
  bool GetUploadFlag() const { return mUpload; }
  bool GetSecondTempFileFlag() const { return mSecondTempFile; }
  bool IsOpTracingEnabled() const { return mOpTracing; }
  void SetNetworkStack(RCNetworkStack* stack) { mNetworkStack = stack; }
  RCNetworkStack* GetNetworkStack() const { return mNetworkStack; }

  // The receiver of engine events attaches its queue here and detaches it
  // (null) when it ends.  The engine keeps a weak reference only.
  void SetEngineEventQ(const std::shared_ptr<MsgQ>& queue, void* owner);
  std::shared_ptr<MsgQ> GetEngineEventQ() const;

  static HBEngine* sEngine;
  static LongWaitMutex sEngineMutex;

 private:
  HBEngine(bool multithreaded, uint32_t cacheKB, const HBEncryptionInfo* encryption,
           bool fileSets, bool persistentCache, bool persistentCacheSync);
  // Backup mirroring internals (HBMirror.cpp).
  Error BackupPair(HBFile* source, HBFile* mirror, bool rekey);
  bool FlushPairs(const std::map<HBFile*, HBFile*>& pairs);

  uint16_t mRefCount = 0;
  int32_t mFileLockMode = 0;
  LockableList<HBFile> mFileList;
  unistring mExtension;
  uint32_t mPageSize = kPageSize;
  std::unique_ptr<HBFile> mTempFile;
  std::unique_ptr<HBFile> mTempFile2;
  HBTempPosition* mTempPosition = nullptr;
  HBTempPosition* mTempPosition2 = nullptr;
  std::atomic<bool> mMirroring{false};
  std::map<HBFile*, HBFile*> mMirrorMap;
  bool mMultithreaded;
  bool mOpTracing = false;
  Mutex mEngineLock;
  mutable SharingLock mMirrorMapLock;
  RCNetworkStack* mNetworkStack = nullptr;
  mutable Mutex mEventQLock;
  std::weak_ptr<MsgQ> mEventQ;
  void* mEventQOwner = nullptr;
  std::unique_ptr<HCacheMgr> mCacheMgr;
  // Persistent page cache (host only); created after the memory cache and
  // destroyed before it.
  std::unique_ptr<HSCacheMgr> mPersistentCache;
  std::unique_ptr<HFileSetMgr> mFileSetMgr;
  bool mUpload = true;
  bool mSecondTempFile = true;
};

// A storage event; the message code is the event code.
class EngineEventMsg : public Msg {
 public:
  EngineEventMsg(int32_t code, const unistring& text0, const unistring& text2);
  ~EngineEventMsg() override = default;
  // Fills the three path components from `path`.
  void SetPath(const UniversalPath& path);

  uint32_t mValue0 = 0;
  uint32_t mValue1 = 0;
  int32_t mFileSerial = 0;
  uint32_t mEventValues[3] = {0, 0, 0};
  unistring mText0, mText1, mText2, mText3, mText4;
  unistring mBaseName;
  unistring mPathType, mPathHost, mPathPath;
  unistring mFreeTexts[4];
};

// An event that carries a key (the key's bytes, length byte first).
class EngineEventKeyMsg : public EngineEventMsg {
 public:
  EngineEventKeyMsg(int32_t code, const uint8_t* key);
  std::vector<uint8_t> mKey;
};

// Posts engine events to the attached queue; every Send does nothing when
// there is no engine or no queue.
class EngineEventSender {
 public:
  static std::shared_ptr<MsgQ> GetEngineEventQ();
  static void Send(int32_t code, HBFile* file, uint32_t a, uint32_t b, uint32_t c);
  static void Send(int32_t code, HBFile* file, const uint8_t* key, uint32_t a, uint32_t b,
                   uint32_t c);
  static void Send(int32_t code, uint32_t value);
  static void Send(int32_t code, uint32_t a, uint32_t b, uint32_t c);
  static void Send(int32_t code, const UniversalPath& path, uint32_t a, uint32_t b);
  static void Send(int32_t code, const unistring& t1, const unistring& t2, const unistring& t3,
                   const unistring& t4);
};

// Event codes the storage sends.
constexpr int32_t kEngineEventForceClose = 50;

// Locks a file for writing and another for reading, in an order that
// cannot deadlock (ascending object address); released on destruction.
class HBReadWriteGrabHolder {
 public:
  HBReadWriteGrabHolder(HBFile* writeFile, HBFile* readFile, Thread* thread);
  ~HBReadWriteGrabHolder();
  HBReadWriteGrabHolder(const HBReadWriteGrabHolder&) = delete;
  HBReadWriteGrabHolder& operator=(const HBReadWriteGrabHolder&) = delete;

  void Grab();
  void Release();
  bool IsHeld() const { return mHeld.load(); }

 private:
  std::atomic<bool> mHeld{false};
  HBFile* mWriteFile;
  HBFile* mReadFile;
  Thread* mThread;
};

// The scrambling pad of a temporary database file: 12288 bytes from a
// linear congruential generator seeded with `seed`.  Page n is combined
// with the 4096 bytes starting at 256 x ((n ^ seed) & 31).
class HBPad {
 public:
  static constexpr uint32_t kPadBytes = 0x3000;
  static constexpr uint32_t kMultiplier = 1664525u;
  static constexpr uint32_t kIncrement = 1013904223u;

  explicit HBPad(uint32_t seed);
  // The 4096-byte window for page `pageNum`.
  const uint8_t* GetWindow(uint32_t pageNum) const {
    return mBytes + 256u * ((pageNum ^ mSeed) & 31u);
  }
  uint32_t GetSeed() const { return mSeed; }

 private:
  uint8_t mBytes[kPadBytes];
  uint32_t mMaskedSeed;
  uint32_t mSeed;
};

// Matches an open file whose base name has exactly the units of `name`.
class FileSearch {
 public:
  explicit FileSearch(const unistring& name) : mName(name) {}
  bool operator()(HBFile* file) const;

 private:
  const unistring& mName;
};

// Logs each file with its serial number and keeps the largest seen.
class HBFileList {
 public:
  void operator()(HBFile* file);
  int32_t GetMaxSerial() const { return mMaxSerial; }

 private:
  int32_t mMaxSerial = 0;
};

}  // namespace Velmar
