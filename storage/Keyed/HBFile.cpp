// Database files: format recognition, creation, opening and closing, the
// header page with its clean-close marker and change counter, the
// first-write protocol, flushing, pausing and forced closing.
//
// The first-write protocol is what keeps a crash from leaving a changed
// file marked clean: before any data page of a file opened for writing is
// written, the header page is rewritten with marker 0 and pushed to the
// medium (DoFirstWrite).  Only a successful Close, Pause or hibernation
// writes 0xAC again.  When the header cannot be rewritten the file is
// force-closed and the page write is abandoned.
#include "storage/Keyed/HBFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Files/ForEachFileFunctor.h"
#include "Velmar/Support/Files/TempFile.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/ConversionUtils.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "cloud/Identity/PasswordKeychain.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HSCacheMgr.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/HFileSetMgr.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBLogFile.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HBRollbackJournal.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HFrame.h"

namespace Velmar {

std::atomic<int32_t> HBFile::mNextSerialNumber{1};
std::atomic<bool> HBFile::sCleanUp{true};
const unistring HBFile::kCachePrefixFile(u"QNH_");
const unistring HBFile::kCacheFileExtension(u".fch");

namespace {

HCacheMgr* Cache() { return HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr; }

HSCacheMgr* PersistentCache() {
  return HBEngine::sEngine ? HBEngine::sEngine->GetPersistentCache() : nullptr;
}

std::string PathText(const HBFile& file) { return HBUtf8(file.GetPath().GetUserEntryFormat()); }

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint64_t GetBE64(const uint8_t* p) {
  return (static_cast<uint64_t>(GetBE32(p)) << 32) | GetBE32(p + 4);
}
void PutBE64(uint8_t* p, uint64_t v) {
  PutBE32(p, static_cast<uint32_t>(v >> 32));
  PutBE32(p + 4, static_cast<uint32_t>(v));
}

UniversalPath NewTempPath() {
  File temp{unistring()};
  return temp.GetPath();  // the placeholder is removed with `temp`
}

}  // namespace

// ----- verification of a whole file -----
Error VerifyUncleanFile(HBFile& file) {
  ZADISlot slot(&file);
  return slot.S_Verify(nullptr);
}

// ---- I/O seam ----------------------------------------------------------------

Error HBFileIOHook::Read(HBFile& file, void* buffer, uint64_t length, int64_t offset,
                         uint64_t& count) {
  return file.File::Read(buffer, length, offset, count);
}

Error HBFileIOHook::Write(HBFile& file, const void* data, uint64_t length, int64_t offset,
                          uint64_t& count) {
  return file.File::Write(data, length, offset, count);
}

Error HBFileIOHook::Sync(HBFile& file) { return file.File::Flush(true); }

Error HBFile::ReadAt(void* buffer, uint64_t length, int64_t offset, uint64_t& count) {
  count = 0;
  if (mIOHook) return mIOHook->Read(*this, buffer, length, offset, count);
  return File::Read(buffer, length, offset, count);
}

Error HBFile::WriteAt(const void* data, uint64_t length, int64_t offset, uint64_t& count) {
  count = 0;
  if (mJournal) {
    Error saved = mJournal->ProtectRange(offset, length);
    if (saved.code != 0) return saved;
  }
  Error err = mIOHook ? mIOHook->Write(*this, data, length, offset, count)
                      : File::Write(data, length, offset, count);
  // A write that stopped short without an error is a full medium.
  if (err.code == 0 && count < length) err = Error(809);
  return err;
}

Error HBFile::SyncToDisk() {
  if (!IsOpen()) return Error(20404);
  if (mIOHook) return mIOHook->Sync(*this);
  return File::Flush(true);
}

Error HBFile::ProtectPagesForFlush(const std::vector<uint32_t>& pageNums) {
  if (!mJournal) return Error(0);
  std::vector<uint32_t> units;
  units.reserve(pageNums.size());
  uint32_t pageSize = mPageSize ? mPageSize : kHeaderPageSize;
  for (uint32_t page : pageNums) {
    if (page == 0 || page == 0xFFFFFFFFu) continue;
    uint64_t offset = mFirstPageOffset + uint64_t(pageSize) * (page - 1);
    for (uint64_t at = offset; at < offset + pageSize; at += HBRollbackJournal::kUnitSize)
      units.push_back(static_cast<uint32_t>(at / HBRollbackJournal::kUnitSize));
  }
  return mJournal->ProtectUnits(std::move(units));
}

Error HBFile::CommitRollbackJournal() {
  if (!mJournal || !IsOpen()) return Error(0);
  return mJournal->Commit();
}

void HBFile::WaitForPageWrites() {
  while (mPageWritesInFlight.load() > 0) Thread::Sleep(0);
}

// ---- Construction ------------------------------------------------------------

HBFile::HBFile() : File(NewTempPath(), Fork(0)) {
  mKind = 1;
  Construct();
}

HBFile::HBFile(const UniversalPath& path, TemporaryTag) : File(path, Fork(0)) {
  mKind = 1;
  Construct();
}

HBFile::HBFile(const UniversalPath& path) : File(path, Fork(0)) {
  Construct();
  if (path.mType == UniversalPath::kType_QNNet) {
    mHBType = kHBOnHost;
    mSerialNumber = -mSerialNumber;
    mKind = 2;
  }
}

HBFile::HBFile(const UniversalPath& path, const unistring& hostFolderName)
    : File(path, Fork(0)) {
  Construct();
  SetupCacheFile(path.GetBasename(), hostFolderName);
}

void HBFile::Construct() {
  mSerialNumber = mNextSerialNumber.fetch_add(1);
  mOpenNonce = Tick::NowMilliseconds() * 2654435761u;
  if (HBEngine::sEngine) HBEngine::sEngine->GetFileList().AtomicAddItem(this);
  mBaseName = mPath.GetBasename();
}

HBFile::~HBFile() {
  HBEngine* engine = HBEngine::sEngine;
  if (!engine && HBLogOn(2)) HBLog(2, " Destructing HBFile with no engine, file: " + PathText(*this));
  // Backup mirroring: the pair ends before the file closes, so that no
  // page write reaches a mirror that is going away.
  if (engine) engine->ForgetMirrorFile(this);
  (void)Close();
  (void)ResetLogFile(nullptr);
  delete mLogFile;  // a log whose close failed
  mLogFile = nullptr;
  if (engine) engine->GetFileList().AtomicRemoveItem(this);
  // Leaves its set only once out of the file list, so that a merge walking
  // the list cannot put the dying file back into a set.
  if (engine && engine->GetFileSetMgr()) engine->GetFileSetMgr()->RemoveFileFromSet(this);
  delete mCryptPad;
  mCryptPad = nullptr;
  delete mRootPosition;
  mRootPosition = nullptr;
}

void HBFile::SetCryptPad(HBPad* pad) {
  delete mCryptPad;
  mCryptPad = pad;
}

void HBFile::SetOpeningFlags(uint32_t flags) {
  mOpeningFlags = flags;
  SetStatsGathering((flags & kOpenCountBytes) != 0);
}

bool HBFile::isCacheFile() const { return mPath.GetExtension() == kCacheFileExtension; }

bool HBFile::IsDataBaseInFileBox(const UniversalPath& path) { return path.IsInFileBox(); }

bool HBFile::IsZADIFile(const UniversalPath& path) {
  if (HBEngine* engine = HBEngine::sEngine) {
    if (engine->GetFileList().FindIf([&](HBFile* f) { return f->GetPath() == path; }))
      return true;
  }
  HBFile probe(path);
  probe.SetOpeningFlags(kOpenTolerateNoPassword);
  Error err = probe.Open(Permission(4));
  bool result = err.code == 0 && (probe.GetHBType() == kHBOnHost || probe.GetHBType() == kHBCurrent);
  (void)probe.Close();
  return result;
}

// ---- Format recognition ----------------------------------------------------------

Error HBFile::SetHBType() {
  mHBType = kHBNotDatabase;
  mPageSize = 0;
  mFirstPageOffset = 0;
  mUsablePageBytes = 0;
  int64_t length = 0;
  Error err = PlatformGetEOF(&length);
  if (err.code != 0 || length < 1024) return err;
  uint8_t head[48];
  uint64_t count = 0;
  err = ReadAt(head, sizeof head, 0, count);
  if (count < sizeof head) return err;
  if (std::memcmp(head, kSmallBlkHeader1, sizeof kSmallBlkHeader1) == 0) {
    uint32_t pageSize = GetBE32(head + kPageSizeOffset);
    uint8_t format = head[kFormatByteOffset];
    if ((format == kFormatPlain || format == kFormatEncrypted) && pageSize >= 512 &&
        pageSize <= 65536 && length >= 3 * static_cast<int64_t>(pageSize)) {
      mHBType = kHBCurrent;
      mPageSize = pageSize;
      mFirstPageOffset = pageSize;
      mUsablePageBytes = pageSize - 20;
      if (format == kFormatEncrypted) {
        EncryptionInfoRec record;
        uint64_t got = 0;
        // A short read leaves the file plain.
        if (ReadAt(record.mBytes, sizeof record.mBytes, kEncryptionRecordOffset, got).code == 0 &&
            got == sizeof record.mBytes) {
          if (!mEncryptionInfo) mEncryptionInfo.reset(new HBEncryptionInfo());
          mEncryptionInfo->FromDiskFormat(record);
          if (mEncryptionInfo->IsEncrypted()) {
            mEncrypted = true;
            mUsablePageBytes -= 32;
          }
        }
      }
      return err;
    }
    if (format == kFormatSmallBlock && pageSize >= 512 && pageSize <= 65536 &&
        length >= 2 * static_cast<int64_t>(pageSize) + 2048) {
      mHBType = kHBOlderFormat;
      mPageSize = pageSize;
      mFirstPageOffset = 2048;
      mUsablePageBytes = pageSize - 14;
      return err;
    }
  }
  // The older 1024- and 512-byte forms.
  bool base = !(head[0] == 0 && head[1] == 0) && head[6] == 0 && head[7] == 1 && head[10] == 0 &&
              head[11] == 2;
  if (!base) return err;
  if (length >= 4096) {
    uint8_t b[22];
    if (ReadAt(b, sizeof b, 3072, count).code == 0 && count == sizeof b) {
      static const uint8_t z3[5] = {0x5A, 0x41, 0x44, 0x49, 0x33};
      if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 &&
          b[10] == 0 && b[11] == 1 && std::memcmp(b + 17, z3, 5) == 0) {
        mHBType = kHBOlderFormat;
        mPageSize = 1024;
        mFirstPageOffset = 2048;
        mUsablePageBytes = 1010;
        return err;
      }
    }
  }
  uint8_t b[18];
  if (ReadAt(b, sizeof b, 512, count).code == 0 && count == sizeof b) {
    static const uint8_t z2[5] = {0x5A, 0x41, 0x44, 0x49, 0x32};
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b[6] == 0 && b[7] == 1 &&
        std::memcmp(b + 13, z2, 5) == 0) {
      mHBType = kHBOlderFormat;
      mPageSize = 512;
      mFirstPageOffset = 0;
      mUsablePageBytes = 502;
    }
  }
  return err;
}

// ---- Header page --------------------------------------------------------------

bool HBFile::ReadCleanCloseBlock(HBFile& file, uint8_t* buffer) {
  uint64_t count = 0;
  Error err = file.ReadAt(buffer, kHeaderPageSize, 0, count);
  if (count < kHeaderPageSize) std::memset(buffer + count, 0, kHeaderPageSize - count);
  return err.code == 0 && count == kHeaderPageSize;
}

bool HBFile::WriteCleanCloseBlock(HBFile& file, const uint8_t* buffer) {
  uint64_t count = 0;
  Error err = file.WriteAt(buffer, kHeaderPageSize, 0, count);
  return err.code == 0 && count == kHeaderPageSize;
}

uint8_t HBFile::ReadCleanCloseAndSCN() {
  uint8_t page[kHeaderPageSize];
  ReadCleanCloseBlock(*this, page);
  if (page[kMarkerOffset] == kCleanMarker) {
    uint64_t saved = GetBE64(page + kSCNOffset);
    uint64_t current = mSCN.load();
    while (saved > current && !mSCN.compare_exchange_weak(current, saved)) {
    }
    return kCleanMarker;
  }
  if (page[kMarkerOffset] == kOldCleanMarker1 && page[kMarkerOffset + 1] == kOldCleanMarker2)
    return kCleanMarker;
  return (mOpeningFlags & kOpenAssumeClean) ? kCleanMarker : 0;
}

bool HBFile::WriteCleanCloseAndSCN(bool clean) {
  uint8_t page[kHeaderPageSize];
  if (!ReadCleanCloseBlock(*this, page)) return false;
  page[kMarkerOffset] = clean ? kCleanMarker : 0;
  page[kMarkerOffset + 1] = 0;
  if (clean) PutBE64(page + kSCNOffset, mSCN.load());
  if (!WriteCleanCloseBlock(*this, page)) return false;
  return SyncToDisk().code == 0;
}

bool HBFile::DoFirstWrite() {
  if (IsReadOnly()) return true;
  bool expected = false;
  if (!mDidFirstWrite.compare_exchange_strong(expected, true)) return true;
  SetDirtyFlag();
  if (WriteCleanCloseAndSCN(false)) return true;
  // The marker could not be cleared: no page of this file may reach the
  // disk, or a crash would leave changed pages in a file marked clean.
  mDidFirstWrite = false;
  ForceClose(Error(809));
  return false;
}

bool HBFile::CreateSmallBlockHeader(bool zeroFill, uint32_t pageSize) {
  uint8_t block[512] = {};
  std::memcpy(block, kSmallBlkHeader1, sizeof kSmallBlkHeader1);
  block[kFormatByteOffset] = IsEncrypted() ? kFormatEncrypted : kFormatPlain;
  PutBE32(block + kPageSizeOffset, pageSize);
  if (IsEncrypted() && mEncryptionInfo) {
    EncryptionInfoRec record;
    mEncryptionInfo->ToDiskFormat(record);
    std::memcpy(block + kEncryptionRecordOffset, record.mBytes, sizeof record.mBytes);
  }
  uint64_t count = 0;
  if (WriteAt(block, sizeof block, 0, count).code != 0 || count != sizeof block) return false;
  uint8_t block2[512] = {};
  std::memcpy(block2, kSmallBlkHeader2, sizeof kSmallBlkHeader2);
  if (WriteAt(block2, sizeof block2, kHeader2Offset, count).code != 0 || count != sizeof block2)
    return false;
  if (zeroFill) {
    uint64_t end = std::max<uint64_t>(3ull * pageSize, 2ull * pageSize + 2048);
    if (end >= 1536) {
      uint8_t zeros[512] = {};
      for (uint64_t off = 1024; off + 512 <= end; off += 512) {
        if (WriteAt(zeros, sizeof zeros, static_cast<int64_t>(off), count).code != 0 ||
            count != sizeof zeros)
          return false;
      }
    }
  }
  return true;
}

Error HBFile::CopyRemoteContainerHeaderTo(HBFile& other) {
  uint8_t block[1024];
  uint64_t count = 0;
  Error err = ReadAt(block, sizeof block, kContainerBlockOffset, count);
  if (err.code != 0) return err;
  return other.WriteAt(block, sizeof block, kContainerBlockOffset, count);
}

Error HBFile::Write(const void* bytes, uint64_t count, int64_t offset, uint64_t& written) {
  return WriteAt(bytes, count, offset, written);
}

Error HBFile::Write(const void* bytes, uint64_t count, uint64_t changeNum, uint32_t pageNum,
                    int64_t offset, uint64_t& written, uint64_t loggedCount) {
  {
    MutexHolder<Mutex> hold(mLogMutex);
    if (mLogFile) {
      const uint32_t logged = static_cast<uint32_t>(std::min<uint64_t>(loggedCount, count));
      (void)mLogFile->AddNewRecord(new HBLogRecord(changeNum, pageNum, bytes, logged));
    }
  }
  return WriteAt(bytes, count, offset, written);
}

// ---- Initial tree ---------------------------------------------------------------

Error HBFile::BuildInitialTree() { return HPosInfo::CreateFile(this); }

Error HBFile::AnchorRoot() {
  mRootUsable = false;
  HCacheMgr* cache = Cache();
  if (!cache) return Error(0);
  // Reading the root page proves the tree can be entered; a page that
  // cannot be read force-closes the file.
  HFrame* root = cache->PinPage(1, this, 1, 0, nullptr);
  if (!root) return IsOpen() ? Error(824) : Error(805);
  cache->UnpinPage(1, root, false);
  if (!mRootPosition) mRootPosition = new HBPosition();
  mRootPosition->SetAnchorToRoot(this);
  mRootUsable = true;
  return Error(0);
}

void HBFile::GetRootPosition(HBPosition& position) { position.SetAnchorToRoot(this); }

void HBFile::GetNextTempKey(HBAbstractKey& key) {
  MutexHolder<Mutex> hold(mTempKeyMutex);
  HBSerialKey<9> current(mNextTempKey);
  key = current;
  current.IncrementSerialKey(1);
  mNextTempKey = current.GetLength() >= 9 ? 1 : current.GetSerialKeyValue();
}

bool HBFile::DeleteNode(const HBAbstractKey& key) {
  if (!mRootUsable) return false;
  HBTempPosition position(this);
  position.SetAnchorToRoot(this);
  return position.Delete(key);
}


// ---- Create, open, close ---------------------------------------------------------------

void HBFile::FailOpen(const Error& error) {
  if (HCacheMgr* cache = Cache()) cache->FlushFile(this, HCacheMgr::kFlushLocked | 6);
  mJournal.reset();  // what it holds stays for the next opening
  (void)File::Close();
  mRootUsable = false;
  if (mPasswordHeld && !(error.code == 16 && (mOpeningFlags & kOpenKeepPasswordOn16)))
    ReleasePasswordReference();
}

void HBFile::ReleasePasswordReference() {
  if (mPasswordHeld && mEncryptionInfo) {
    HBEncryptionHandler::sUserKeyCache.RemoveRefForCachedUserKey(mEncryptionInfo->GetSharedID(),
                                                                 mEncryptionInfo->GetSalt());
  }
  mPasswordHeld = false;
}

void HBFile::EncryptionInfoDeleter::operator()(HBEncryptionInfo* info) const { delete info; }

Error HBFile::CreateOpen(const uint32_t* permissions, const HBEncryptionInfo* encryption) {
  if (mHBType == kHBOnHost) return Error(20403);
  Error err;
  bool reuse = (IsTemporary() || isCacheFile()) && Exists();
  if (!reuse) err = PlatformCreate(permissions, false);
  if (err.code == 0) err = File::Open(Permission(2), 0);
  if (err.code == 0 && !IsTemporary()) {
    // A journal left by an earlier file of this name belongs to bytes that
    // are gone: it must never be played over the new file.
    FilePlatformSpec spec;
    if (mPath.MakePlatformSpec(spec, true).code == 0 && spec.path)
      (void)::unlink(HBRollbackJournal::PathFor(spec.path).c_str());
  }
  if (err.code == 0) {
    mHBType = kHBCurrent;
    mPageSize = HBEngine::sEngine ? HBEngine::sEngine->GetPageSize() : HBEngine::kPageSize;
    mFirstPageOffset = mPageSize;
    mUsablePageBytes = mPageSize - 20;
    mClean = true;
    mEncrypted = false;
    mEncryptionInfo.reset();
    if (encryption) {
      mEncryptionInfo.reset(new HBEncryptionInfo(*encryption));
      if (mEncryptionInfo->IsEncrypted()) {
        mEncrypted = true;
        mUsablePageBytes -= 32;
      }
    }
    mSCN = 0;
    mFreeList.Clear();
    if (!CreateSmallBlockHeader(true, mPageSize)) err = Error(20409);
  }
  if (err.code == 0) {
    // A new file is open for changes from the start: its marker is 0.
    mDidFirstWrite = true;
    SetDirtyFlag();
    err = BuildInitialTree();
  }
  if (err.code == 0) err = AnchorRoot();
  if (err.code == 0 && !IsTemporary()) {
    // The new file's first state is made durable before the journal starts,
    // so that a crash before the first flush leaves an empty file that opens.
    if (HCacheMgr* cache = Cache()) err = cache->FlushFile(this, HCacheMgr::kFlushLocked);
    if (err.code == 0 && !PersistentCache()) mJournal = std::make_unique<HBRollbackJournal>(*this);
  }
  if (err.code != 0) {
    mJournal.reset();
    if (HCacheMgr* cache = Cache()) cache->FlushFile(this, HCacheMgr::kFlushLocked | 6);
    if (File::Close().code == 0 && !reuse) (void)Delete();
    mDidFirstWrite = false;
  }
  return err;
}

Error HBFile::RequestEncryptionKeyIfNeeded() {
  if (!IsEncrypted() || !mEncryptionInfo) return Error(0);
  HBEncryptionInfo& info = *mEncryptionInfo;
  unistringSecure password;
  bool found = false;
  if (!IsDataBaseInFileBox(mPath)) {
    std::vector<unistringSecure> cached;
    if (HBEncryptionHandler::sUserKeyCache.GetCachedUserKeyList(info.GetSharedID(), UUniqueID(),
                                                                cached)) {
      for (const unistringSecure& candidate : cached) {
        if (info.CheckEncryptionWithUserKey(candidate)) {
          password = candidate;
          found = true;
          break;
        }
      }
    }
  }
  if (isCacheFile()) {
    if (!found) {
      unistringSecure stored;
      if (PasswordKeychain::LookupEARPassword(PasswordKeychainSupport::kFacilityEAR, mPath,
                                              stored) != 0)
        return Error(1);
      std::string text;
      stored.ConvertToStdString(text, Unicode::kEncoding_UTF8);
      std::string bytes = ConversionUtils::ConvertFromBase64(text);
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        password.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                 (static_cast<uint8_t>(bytes[i + 1]) << 8)));
      }
      SecureClear(text);
      SecureClear(bytes);
      // The keychain's password is a candidate like any other: a stale or
      // damaged item must not open the file with wrong keys.
      if (!info.CheckEncryptionWithUserKey(password)) return Error(20414);
      found = true;
    }
  } else if (!found) {
    int16_t last = 0;
    for (int32_t attempt = 0; attempt < 1000; ++attempt) {
      unistringSecure key;
      bool tryAgain = false;
      bool remember = false;
      Error answer =
          HBEncryptionHandler::GetEncryptionKeyForFile(this, attempt, key, tryAgain, remember);
      last = answer.code;
      if (answer.code == 1) break;
      if (answer.code == 0 && info.CheckEncryptionWithUserKey(key)) {
        password = key;
        found = true;
        break;
      }
      if (!tryAgain) break;
    }
    if (!found) return Error(last == 1 ? 1 : 20414);
  }
  Error err = info.GenerateEncryptionKeyBlocks(password);
  if (err.code != 0) return err;
  HBEncryptionHandler::sUserKeyCache.AddRefForCachedUserKey(info.GetSharedID(), info.GetSalt(),
                                                            password);
  return Error(0);
}

Error HBFile::Open(Permission permission) {
  if (mHBType == kHBOnHost) return Error(20600);
  if (HBLogOn(14))
    HBLog(14, "HBFile::Open file: " + PathText(*this) + ", permsn " + std::to_string(permission));
  mHBType = kHBOpening;
  mKeyMissing = false;
  mPasswordHeld = false;
  mDidFirstWrite = false;
  mDirty = false;
  Error err = File::Open(permission, 0);
  if (err.code != 0) return err;

  // A writer killed between two durable flushes left its journal: the file
  // goes back to what the last complete flush wrote before anything reads it.
  mJournal.reset();
  if (!IsTemporary()) {
    err = HBRollbackJournal::RollBackIfHot(*this, !IsReadOnly());
    if (err.code != 0) {
      mHBType = kHBNotOpened;
      FailOpen(err);
      return err;
    }
    // The persistent page cache of a host writes and syncs on its own
    // schedule and keeps no journal.
    if (!IsReadOnly() && !PersistentCache()) mJournal = std::make_unique<HBRollbackJournal>(*this);
  }

  err = SetHBType();
  if (mHBType == kHBOlderFormat) {
    err = Error(816);
  } else if (mHBType == kHBNotDatabase) {
    if (!(err.code == 20402 || (err.code == 20410 && permission == 4))) err = Error(807);
  }
  if (mHBType != kHBCurrent) {
    FailOpen(err);
    return err;
  }

  if (permission != 0 && permission != 4) {
    uint32_t links = GetHardLinkCount();
    HBEngine* engine = HBEngine::sEngine;
    if (engine && engine->IsMultithreaded() && links >= 2) {
      if (HBLogOn(10)) {
        HBLog(10, "Open returning Permission error because of HardLinkCount " +
                      std::to_string(links) + " on " + PathText(*this));
      }
      err = Error(20402);
    } else if (engine && !engine->IsMultithreaded() && IsHardLinkedServerBackup()) {
      if (HBLogOn(10)) {
        HBLog(10, "Open returning Permission error because IsHardLinkedServerBackup, count " +
                      std::to_string(links) + " on " + PathText(*this));
      }
      err = Error(20402);
    }
    if (err.code != 0) {
      FailOpen(err);
      return err;
    }
  }

  err = RequestEncryptionKeyIfNeeded();
  if (err.code == 20414) {
    mKeyMissing = true;
    if (mOpeningFlags & kOpenTolerateNoPassword) err = Error(0);
  }
  mPasswordHeld = err.code == 0 && IsEncrypted() && !mKeyMissing;

  bool clean = false;
  if (err.code == 0) {
    clean = ReadCleanCloseAndSCN() != 0;
    mClean = clean;
    if (!mKeyMissing) {
      Error rootErr = AnchorRoot();
      if (!IsOpen()) {
        mPasswordHeld = false;
        err = Error(805);
      } else if (rootErr.code != 0) {
        err = rootErr;
      }
    }
  }
  if (permission == 4) {
    if (err.code != 0) FailOpen(err);
    return err;
  }
  if (err.code != 0) {
    FailOpen(err);
    return err;
  }
  if (clean && !(mOpeningFlags & kOpenVerifyAlways)) return Error(0);

  if (mOpeningFlags & kOpenRefuseUnclean) {
    err = Error(16);
  } else if (mKeyMissing) {
    err = Error(20414);
  }
  if (err.code != 0) {
    FailOpen(err);
    return err;
  }
  uint64_t noted = 0;
  if (mRootUsable) {
    noted = mSCN.load();
    err = Verify(false);
  }
  if (err.code != 0 && err.code != 1) {
    FailOpen(err);
    return err;
  }
  if ((!clean || mSCN.load() != noted) && !DidFirstWrite() && !IsReadOnly()) DoFirstWrite();
  if (err.code == 1) {
    FailOpen(err);
    return err;
  }
  mClean = true;
  return Error(0);
}

Error HBFile::ForceOpen(Permission permission) {
  if (mHBType == kHBOnHost) return Error(20403);
  mHBType = kHBOpening;
  Error err = File::Open(permission, 0);
  if (err.code != 0) return err;
  mJournal.reset();
  if (!IsTemporary()) {
    err = HBRollbackJournal::RollBackIfHot(*this, !IsReadOnly());
    if (err.code != 0) {
      mHBType = kHBNotOpened;
      (void)File::Close();
      return err;
    }
    // The persistent page cache of a host writes and syncs on its own
    // schedule and keeps no journal.
    if (!IsReadOnly() && !PersistentCache()) mJournal = std::make_unique<HBRollbackJournal>(*this);
  }
  (void)SetHBType();
  if (mHBType == kHBOlderFormat || mHBType == kHBNotDatabase) {
    err = Error(mHBType == kHBOlderFormat ? 806 : 807);
    if (HCacheMgr* cache = Cache()) cache->FlushFile(this, HCacheMgr::kFlushLocked | 2);
    (void)File::Close();
    return err;
  }
  mPageSize = 4096;
  mFirstPageOffset = 4096;
  mUsablePageBytes = IsEncrypted() ? 4044 : 4076;
  err = RequestEncryptionKeyIfNeeded();
  mKeyMissing = false;
  if (err.code == 20414 && (mOpeningFlags & kOpenTolerateNoPassword)) {
    err = Error(0);
    mKeyMissing = true;
  }
  if (err.code != 0) {
    FailOpen(err);
    return err;
  }
  mClean = ReadCleanCloseAndSCN() != 0;
  if (!mKeyMissing) {
    (void)AnchorRoot();
    if (!mClean && !IsReadOnly()) ScanForFreeList();
  }
  return Error(0);
}

Error HBFile::Close() {
  HBEngine* engine = HBEngine::sEngine;
  HCacheMgr* cache = Cache();
  if (!IsOpen()) {
    if (mHBType == kHBCurrent && cache) cache->FlushFile(this, HCacheMgr::kFlushLocked | 6);
    LeavePersistentCache();  // a force-closed file must not stay listed
    return Error(20404);
  }
  if (mHBType == kHBOnHost) {
    mReadOnly = false;
    mOpen = false;
    return Error(0);
  }
  if (mHBType != kHBCurrent) return Error(20404);

  bool tempWithPad = IsTemporary() && mCryptPad;
  bool markClean = false;
  if (!tempWithPad) {
    (void)Flush();
    if (DidFirstWrite()) {
      if (mOpeningFlags & kOpenTolerateNoPassword) {
        markClean = true;
      } else {
        Task task(115, false, 0, 1, nullptr);
        markClean = RemoveFreeBlocks().code == 0;
      }
    }
  }
  mRootUsable = false;
  if (mRootPosition) mRootPosition->Disassociate();
  bool writer = !IsReadOnly();
  if (writer) WriterGrab(false);
  if (tempWithPad) {
    if (cache) cache->FlushFile(this, HCacheMgr::kFlushLocked | HCacheMgr::kFlushDrop |
                                          HCacheMgr::kFlushDiscard);
  } else {
    if (cache) cache->FlushFile(this, HCacheMgr::kFlushLocked | HCacheMgr::kFlushDrop);
    if (IsOpen() && DidFirstWrite() && markClean && WriteCleanCloseAndSCN(mClean))
      (void)CommitRollbackJournal();
  }
  LeavePersistentCache();
  Error result = IsOpen() ? File::Close() : Error(0);
  if (result.code == 0) {
    mDidFirstWrite = false;
    mDirty = false;
  }
  if (mJournal) {
    // A committed journal has nothing left to protect; one that still holds
    // records (a failed flush) stays for the next opening to roll back.
    mJournal->Remove();
    mJournal.reset();
  }
  if (IsEncrypted()) ReleasePasswordReference();
  if (writer) WriterRelease(false);
  (void)engine;
  return result;
}

Error HBFile::SetPagedEOF(uint32_t pageCount, uint32_t pageSize) {
  LogPagedEOF(pageCount);
  const int64_t length = static_cast<int64_t>(pageCount) * pageSize;
  if (mJournal) {
    // Pages cut off here may hold entries of the last durable flush.
    Error saved = mJournal->ProtectTail(length);
    if (saved.code != 0) return saved;
  }
  return PlatformSetEOF(length);
}

void HBFile::LogPagedEOF(uint32_t pageCount) {
  MutexHolder<Mutex> hold(mLogMutex);
  if (!mLogFile) return;
  (void)mLogFile->AddNewRecord(
      new HBLogRecord(HBLogRecord::Type::kEndOfFile, pageCount, mSCN.load()));
  (void)mLogFile->Flush(true);
}

Error HBFile::SetLogFile(const UniversalPath& path) {
  if (path == UniversalPath()) return ResetLogFile(nullptr);
  if (path == GetLogFilePath()) return Error(0);
  auto* log = new HBLogFile(path);
  Error err = log->CreateOpen(GetPath().GetBasename(), mSCN.load());
  if (err.code != 0) {
    delete log;
    return err;
  }
  return ResetLogFile(log);
}

Error HBFile::ResetLogFile(HBLogFile* newLog) {
  MutexHolder<Mutex> hold(mLogMutex);
  if (mLogFile) {
    Error err = mLogFile->Close(IsOpen() ? 1u : 0u);
    if (err.code != 0) {
      delete newLog;
      return err;
    }
    delete mLogFile;
  }
  mLogFile = newLog;
  return Error(0);
}

Error HBFile::ApplyRedoLog(const HBLogRecord& record) {
  if (record.mType != static_cast<uint16_t>(HBLogRecord::Type::kPage)) return Error(0);
  if (record.mPage == 0) return Error(807);
  if (!DoFirstWrite()) return Error(809);
  // Page writes log only the used part of a page; the rest of the image is
  // zero and is written too, so a page beyond the copy's end is whole.
  uint32_t pageSize = mPageSize;
  if (pageSize == 0 || pageSize > HBLogRecord::RecordContentSize)
    pageSize = HBLogRecord::RecordContentSize;
  const int64_t offset = static_cast<int64_t>(record.mPage - 1) * pageSize +
                         static_cast<int64_t>(mFirstPageOffset);
  const uint64_t length = pageSize;
  uint64_t written = 0;
  Error err = WriteAt(record.mContent, length, offset, written);
  if (err.code != 0) return err;
  uint64_t current = mSCN.load();
  while (record.mLSN > current && !mSCN.compare_exchange_weak(current, record.mLSN)) {
  }
  return Error(0);
}

bool HBFile::AddRedoLogForRemoteStorageChange(const unistring& pathText, const unistring& text3,
                                              const unistring& text4, bool noCopy) {
  MutexHolder<Mutex> hold(mLogMutex);
  if (!mLogFile) return true;
  const unistring folder = Directory(GetPath()).GetCommandLineFormat();
  if (folder.empty()) return false;
  const size_t at = pathText.find(folder);
  if (at == unistring::npos || pathText.find(folder, at + 1) != unistring::npos) return false;
  unistring rest = pathText;
  rest.erase(at, folder.size());
  return mLogFile->AddNewRecord(new HBLogRecord(
      mSCN.load(), folder, rest, text3, text4,
      noCopy ? HBLogRecord::Type::kRemoteContainerNoCopy : HBLogRecord::Type::kRemoteContainer));
}

UniversalPath HBFile::GetLogFilePath() {
  MutexHolder<Mutex> hold(mLogMutex);
  return mLogFile ? mLogFile->GetPath() : UniversalPath();
}

Error HBFile::GetPagedEOF(uint32_t& pageCount, uint32_t pageSize) {
  int64_t length = 0;
  Error err = PlatformGetEOF(&length);
  pageCount = pageSize ? static_cast<uint32_t>(length / pageSize) : 0;
  return err;
}

// ---- Tree-level operations -----------------------------------------------------

Error HBFile::Verify(bool statistics) {
  if (!mRootUsable) return Error(807);
  if (!statistics) return VerifyUncleanFile(*this);
  HVerifyStats stats;
  ZADISlot slot(this);
  return slot.S_Verify(&stats);
}

Error HBFile::RemoveFreeBlocks() {
  if (!mRootUsable) return Error(3);
  // A slot bound to the file and not yet positioned stands at the root.
  ZADISlot root(this);
  Error err = root.S_DetachFreeList();
  (void)Flush();
  return err;
}

void HBFile::ScanForFreeList() {
  HCacheMgr* cache = Cache();
  if (!cache || mHBType != kHBCurrent) return;
  int64_t length = 0;
  if (PlatformGetEOF(&length).code != 0) return;
  uint32_t last = static_cast<uint32_t>(length / 4096) - 1;
  WriterGrab(false);
  HFrame* root = cache->PinPage(1, this, 1, 0, nullptr);
  if (!root) {
    WriterRelease(false);
    return;
  }
  bool changed = PageImage::GetNext(root->GetImageBytes()) != last;
  if (changed) PageImage::SetNext(root->GetImageBytes(), last);
  cache->UnpinPage(1, root, changed);
  WriterRelease(false);
  Task task(6, true, 2, last, nullptr);
  task.Begin();
  ReaderGrab(false);
  for (uint32_t page = 2; page <= last; ++page) {
    HFrame* frame = cache->PinPage(1, this, page, HCacheMgr::kPinFreePageOK | HCacheMgr::kPinLenient,
                                   nullptr);
    if (!frame) break;
    if (PageImage::GetLevel(frame->GetImageBytes()) == PageImage::kFreeLevel) AddFreePageNum(page);
    cache->UnpinPage(1, frame, false);
    cache->Invalidate(this, page, nullptr);
    if (!task.Continue(page)) break;
  }
  ReaderRelease(false);
  task.End();
}

bool HBFile::IsRootPageSane() {
  HCacheMgr* cache = Cache();
  if (!cache) return false;
  HFrame* root = cache->PinPage(1, this, 1, 0, nullptr);
  if (!root) return false;
  int64_t length = 0;
  (void)PlatformGetEOF(&length);
  uint32_t c = static_cast<uint32_t>(length / 4096);
  const uint8_t* p = root->GetImageBytes();
  uint16_t level = PageImage::GetLevel(p);
  bool sane = PageImage::GetPrev(p) < c && PageImage::GetNext(p) == c - 1 &&
              PageImage::GetFree(p) <= mUsablePageBytes && level >= 1 && level <= 16;
  cache->UnpinPage(1, root, false);
  return sane;
}

// ---- Free pages ------------------------------------------------------------------

void HBFile::AddFreePageNum(uint32_t page) {
  MutexHolder<Mutex> hold(mFreeListMutex);
  mFreeList.Add(page);
}

bool HBFile::GetFirstFreePageAndRemove(uint32_t& page) {
  MutexHolder<Mutex> hold(mFreeListMutex);
  unsigned int first = 0;
  if (!mFreeList.GetBegin(first)) return false;
  mFreeList.Remove(first);
  page = first;
  return true;
}

bool HBFile::IsFreePage(uint32_t page) {
  MutexHolder<Mutex> hold(mFreeListMutex);
  return mFreeList.IsSet(page);
}

// ---- Page layout -------------------------------------------------------------------

Error HBFile::MergeBlocks(uint32_t& count) {
  count = 0;
  if (!mRootUsable) return Error(3);
  ZADISlot root(this);
  return root.S_Compress(count);
}

Error HBFile::Cluster() {
  if (!mRootUsable) return Error(3);
  ZADISlot root(this);
  return root.S_Cluster();
}

uint32_t HBFile::GetFreePageCount() {
  MutexHolder<Mutex> hold(mFreeListMutex);
  return static_cast<uint32_t>(mFreeList.GetCount());
}

bool HBFile::RemoveFreePageNum(uint32_t page) {
  MutexHolder<Mutex> hold(mFreeListMutex);
  return mFreeList.Remove(page);
}

bool HBFile::GetNextFreePage(uint32_t after, uint32_t& page) {
  MutexHolder<Mutex> hold(mFreeListMutex);
  unsigned int next = 0;
  if (!mFreeList.GetNext(after, next)) return false;
  page = next;
  return true;
}

void HBFile::ClearFreeList() {
  MutexHolder<Mutex> hold(mFreeListMutex);
  mFreeList.Clear();
}

// ---- Backup mirroring --------------------------------------------------------------

void HBFile::ResetMirrorPageList() { mMirrorPages = std::make_unique<BitList>(); }

void HBFile::AddPageToMirrorList(uint32_t page) {
  if (mMirrorPages) mMirrorPages->Add(page);
}

std::vector<uint32_t> HBFile::TakeMirrorPageList() {
  std::vector<uint32_t> pages;
  if (!mMirrorPages) return pages;
  unsigned int n = 0;
  for (bool more = mMirrorPages->GetBegin(n); more; more = mMirrorPages->GetNext(n, n))
    pages.push_back(n);
  mMirrorPages->Clear();
  return pages;
}

void HBFile::TrimMirrorPageList(uint32_t firstRemoved) {
  if (!mMirrorPages) return;
  unsigned int n = 0;
  for (bool more = mMirrorPages->GetEnd(n); more && n >= firstRemoved;
       more = mMirrorPages->GetEnd(n))
    mMirrorPages->Remove(n);
}

void HBFile::CopyFreeListFrom(HBFile& other) {
  if (&other == this) return;
  BitList copy;
  {
    MutexHolder<Mutex> hold(other.mFreeListMutex);
    copy = other.mFreeList;
  }
  MutexHolder<Mutex> hold(mFreeListMutex);
  mFreeList = copy;
}

// ---- Flushing and suspension -------------------------------------------------------

Error HBFile::Flush() {
  if (mHBType != kHBCurrent || IsReadOnly() || !IsOpen()) return Error(0);
  // ---- Persistent page cache: committed pages leave through the list ----
  if (PersistentCache() && !IsTemporary()) {
    uint32_t n = FlushPages(0, "HBFile::Flush()");
    if (HBLogOn(15)) {
      HBLog(15, "HBFile::Flush() file: " + PathText(*this) + ", flushed #pages: " +
                    std::to_string(n));
    }
    return Error(0);
  }
  HCacheMgr* cache = Cache();
  if (!cache) return Error(0);
  return cache->FlushFile(this, 0);
}

// ---- Persistent page cache: the file's flush list ----

void HBFile::AppendToFlushList(HFrame* frame) {
  // Only the persistent page cache writes through the file's own list; the
  // memory cache keeps its own flush list, and a frame left here could be
  // reused for another file.
  HSCacheMgr* hs = PersistentCache();
  if (!hs || !frame) return;
  bool first = false;
  {
    MutexHolder<Mutex> hold(mFlushListMutex);
    if (!frame->mOnFileFlushList) {
      frame->mFileFlushPrev = mFlushLast;
      frame->mFileFlushNext = nullptr;
      if (mFlushLast) {
        mFlushLast->mFileFlushNext = frame;
      } else {
        mFlushFirst = frame;
      }
      mFlushLast = frame;
      frame->mOnFileFlushList = 1;
    }
    first = !mRegistered;
    mRegistered = true;
  }
  if (first) hs->AddFileToFlushList(this);
}

void HBFile::UnlinkFromFlushList(HFrame* frame) {
  if (!frame || !frame->mOnFileFlushList) return;
  if (frame->mFileFlushPrev) {
    frame->mFileFlushPrev->mFileFlushNext = frame->mFileFlushNext;
  } else {
    mFlushFirst = frame->mFileFlushNext;
  }
  if (frame->mFileFlushNext) {
    frame->mFileFlushNext->mFileFlushPrev = frame->mFileFlushPrev;
  } else {
    mFlushLast = frame->mFileFlushPrev;
  }
  frame->mFileFlushNext = frame->mFileFlushPrev = nullptr;
  frame->mOnFileFlushList = 0;
}

uint32_t HBFile::FlushPages(uint32_t flags, const char* caller) {
  HSCacheMgr* hs = PersistentCache();
  MutexHolder<Mutex> hold(mFlushMutex);
  uint32_t written = 0;
  for (;;) {
    HFrame* frame = nullptr;
    bool readerHeld = false;
    {
      MutexHolder<Mutex> listHold(mFlushListMutex);
      frame = mFlushFirst;
      if (!frame) break;
      if (!(flags & 0x1)) {
        // Never wait for a writer while the list is held: the remaining
        // frames stay for a later flush.
        if (!TryReaderGrab(false)) break;
        readerHeld = true;
      }
      UnlinkFromFlushList(frame);
    }
    frame->mBeingFlushed = 1;
    if (hs && hs->FlushCommitted(this, frame, flags & 0x4)) ++written;
    frame->mBeingFlushed = 0;
    if (readerHeld) ReaderRelease(false);
  }
  if (written > 0 && gDebugger.HasExtraFlag("PrintFlush") && HBLogOn(2)) {
    HBLog(2, "FlushPages total pages flushed: " + std::to_string(written) + ", nSubTxn " +
                 std::to_string(mSubTxnCount.load()) + ", File: " + PathText(*this) +
                 ", By: " + (caller ? caller : ""));
  }
  return written;
}

bool HBFile::FlushAPage(HFrame* frame, uint32_t flags) {
  if (!(flags & 0x1) || !frame) return false;
  {
    MutexHolder<Mutex> hold(mFlushListMutex);
    UnlinkFromFlushList(frame);
  }
  frame->mBeingFlushed = 1;
  if (HSCacheMgr* hs = PersistentCache()) {
    (void)hs->FlushCommitted(this, frame, flags & 0x4);
  }
  frame->mBeingFlushed = 0;
  return true;
}

uint32_t HBFile::CheckForFlush(uint32_t pagesCommitted) {
  uint32_t count = (mPagesCommitted += pagesCommitted);
  HSCacheMgr* hs = PersistentCache();
  uint32_t threshold = hs ? hs->GetFlushThreshold() : 0;
  if (pagesCommitted == 0 || (threshold != 0 && count >= threshold)) {
    mPagesCommitted = 0;
    return FlushPages(0x1, "CheckForFlush");
  }
  return 0;
}

void HBFile::LeavePersistentCache() {
  HSCacheMgr* hs = PersistentCache();
  if (!hs || IsTemporary()) return;
  hs->RemoveFileFromFlushList(this);
  hs->ReleaseHSFileRef(this);
  mRegistered = false;
}

// ---- End of the persistent page cache's flush list ----

Error HBFile::Pause() {
  if (gDebugger.HasBit(14)) {
    bool hasFree;
    {
      MutexHolder<Mutex> hold(mFreeListMutex);
      hasFree = mFreeList.GetCount() > 0;
    }
    if (hasFree && !IsDirty()) {
      HBLog(14, std::string("**Pause: file has blocks to free but is NOT dirty; mIsReadonly ") +
                    (IsReadOnly() ? "true" : "false") + ", file: " + PathText(*this));
    }
  }
  bool wasDirty = IsDirty();
  Error err = Flush();
  if (err.code != 0) return err;
  if (DidFirstWrite()) {
    if (!wasDirty && HBLogOn(14))
      HBLog(14, "**Pause: flushed and did first write, but file was NOT previously Dirty: " +
                    PathText(*this));
    err = RemoveFreeBlocks();
    if (err.code != 0) return err;
    if (!WriteCleanCloseAndSCN(true)) return Error(809);
    mDidFirstWrite = false;
    mDirty = false;
    err = SyncToDisk();
    if (err.code == 0) err = CommitRollbackJournal();
    if (err.code != 0) return err;
  } else if (wasDirty && HBLogOn(14)) {
    HBLog(14, "**Pause: flushed and NO first write, but file WAS Dirty: " + PathText(*this));
  }
  bool expected = false;
  if (!mPaused.compare_exchange_strong(expected, true) && HBLogOn(14))
    HBLog(14, "**Pause of already paused file " + PathText(*this));
  return Error(0);
}

bool HBFile::Resume() {
  if (DidFirstWrite()) {
    if (HBLogOn(14)) HBLog(14, "**Resume: DidFirstWrite already on file " + PathText(*this));
    (void)WriteCleanCloseAndSCN(false);
  }
  bool expected = true;
  if (!mPaused.compare_exchange_strong(expected, false) && HBLogOn(14))
    HBLog(14, "**Resume of non-paused file " + PathText(*this));
  return true;
}

void HBFile::PrepareForHibernation() {
  if (mHBType != kHBCurrent) return;
  (void)Flush();
  if (DidFirstWrite()) {
    Task task(115, false, 0, 1, nullptr);
    if (RemoveFreeBlocks().code == 0 && WriteCleanCloseAndSCN(mClean))
      (void)CommitRollbackJournal();
  }
}

void HBFile::ForceClose(const Error& error) {
  if (!IsOpen()) return;
  int32_t ordinal = 0;
  int64_t detail = 0;
  ErrorDetail ext;
  if (ext.Retrieve(error)) {
    ordinal = ext.value;
    detail = ext.detail;
  }
  if (HBLogOn(2)) {
    HBLog(2, "ForceClose on file " + PathText(*this) + ", error code " +
                 std::to_string(error.code) + ", ordinal " + std::to_string(ordinal) +
                 ", details " + std::to_string(detail));
  }
  if (ApplicationInfo::GetInstance().GetApplicationType() == ApplicationInfo::kAppType_Server) {
    if (HBEngine* engine = HBEngine::sEngine) engine->AbortMirrorFile(this);
  }
  // The journal's records (if any) stay on disk: the next opening rolls the
  // file back to its last complete flush.
  if (mJournal) mJournal->Abandon();
  if (mHBType == kHBCurrent) {
    (void)File::Close();
    mRootUsable = false;
    if (IsEncrypted()) ReleasePasswordReference();
  } else {
    (void)Close();
  }
  EngineEventSender::Send(kEngineEventForceClose, this, static_cast<uint32_t>(error.code),
                          static_cast<uint32_t>(ordinal), static_cast<uint32_t>(detail >> 12));
}

// ---- Locks -----------------------------------------------------------------------------

namespace {
int32_t LockMode() { return HBEngine::sEngine ? HBEngine::sEngine->GetFileLockMode() : 0; }
Mutex& EngineMutex() { return HBEngine::sEngine->GetEngineLock(); }
}  // namespace

void HBFile::ReaderGrab(bool held, Thread* thread) {
  if (held) return;
  switch (LockMode()) {
    case 1: mExclusiveLock.Grab(thread); break;
    case 2: EngineMutex().Grab(thread); break;
    default: mLock.ReaderGrab(thread); break;
  }
}

bool HBFile::TryReaderGrab(bool held, Thread* thread) {
  if (held) return false;
  switch (LockMode()) {
    case 1: return mExclusiveLock.TryGrab(thread);
    case 2: return EngineMutex().TryGrab(thread);
    default: return mLock.TryReaderGrab(thread);
  }
}

void HBFile::ReaderRelease(bool held, Thread* thread) {
  if (held) return;
  switch (LockMode()) {
    case 1: mExclusiveLock.Release(); break;
    case 2: EngineMutex().Release(); break;
    default: mLock.ReaderRelease(thread); break;
  }
}

void HBFile::WriterGrab(bool held, Thread* thread) {
  if (held) return;
  switch (LockMode()) {
    case 1: mExclusiveLock.Grab(thread); break;
    case 2: EngineMutex().Grab(thread); break;
    default: mLock.WriterGrab(thread); break;
  }
}

void HBFile::WriterRelease(bool held, Thread* thread) {
  if (held) return;
  switch (LockMode()) {
    case 1: mExclusiveLock.Release(); break;
    case 2: EngineMutex().Release(); break;
    default: mLock.WriterRelease(thread); break;
  }
}

void HBFile::ExclusiveWriterGrab(bool held, Thread* thread) {
  if (held) return;
  switch (LockMode()) {
    case 1: mExclusiveLock.Grab(thread); break;
    case 2: EngineMutex().Grab(thread); break;
    default: mLock.ExclusiveGrab(thread); break;
  }
}

void HBFile::ExclusiveWriterRelease(bool held, Thread* thread) {
  if (held) return;
  switch (LockMode()) {
    case 1: mExclusiveLock.Release(); break;
    case 2: EngineMutex().Release(); break;
    default: mLock.ExclusiveRelease(thread); break;
  }
}

// ---- Hosted-file cache files ----------------------------------------------------------

Directory HBFile::GetCachesDirectory() {
  static Directory sCacheDirectory;
  static Mutex sMutex;
  MutexHolder<Mutex> hold(sMutex);
  if (!sCacheDirectory.Exists()) {
    if (Directory* caches = Directory::GetDirectory(Directory::kCachesDirectory)) {
      Directory folder = *caches;
      folder.SetToChild(u"Quillon");
      if (folder.CreateIfNotExists(true).code == 0) {
        folder.SetToChild(u"DBCache");
        if (folder.CreateIfNotExists(true).code == 0) sCacheDirectory = folder;
      }
    }
  }
  return sCacheDirectory;
}

Directory HBFile::GetCachesDirectoryForHostedFile(const unistring& name, bool create) {
  Directory folder = GetCachesDirectory();
  if (name.empty()) return folder;
  folder.SetToChild(name);
  if (create) (void)folder.CreateIfNotExists(true);
  return folder;
}

namespace {

bool IsCacheFileName(const UniversalPath& path) {
  return path.GetExtension().CaseInsensitiveEqual(HBFile::kCacheFileExtension);
}

// Deletes the folder's cache files last changed more than 21 days before
// `today`, each with its keychain password.  The password is removed under
// the same name it is looked up by (the path's encryption-at-rest name).
void SweepCacheFiles(const Directory& folder, int64_t today) {
  std::vector<UniversalPath> files;
  if (folder.EnumerateContents(files, ForEachFileFunctor::kFilesOnly).code != 0) return;
  for (const UniversalPath& path : files) {
    if (!IsCacheFileName(path)) continue;
    struct stat st {};
    if (::stat(path.GetOSCommandLineFormat().c_str(), &st) != 0) continue;
    int64_t modifiedDay = static_cast<int64_t>(st.st_mtime) / 86400;
    if (modifiedDay + 21 >= today) continue;
    File file(path, File::Fork(0));
    if (file.Delete().code == 0) {
      (void)PasswordKeychain::DeletePassword(PasswordKeychainSupport::kFacilityEAR,
                                             EARPathToService(path));
    }
  }
}

}  // namespace

void HBFile::SweepCacheFolder(const Directory& folder, const unistring& keepFolder,
                              int64_t today) {
  SweepCacheFiles(folder, today);
  std::vector<UniversalPath> folders;
  if (folder.EnumerateContents(folders, ForEachFileFunctor::kFoldersOnly).code != 0) return;
  for (const UniversalPath& path : folders) {
    Directory child(path);
    SweepCacheFiles(child, today);
    if (child.GetChildName() != keepFolder && child.IsEmpty()) (void)child.Delete();
  }
}

void HBFile::SetupCacheFile(const unistring& baseName, const unistring& hostFolderName) {
  Directory caches = GetCachesDirectory();
  Directory host = GetCachesDirectoryForHostedFile(hostFolderName, true);
  bool expected = true;
  if (sCleanUp.compare_exchange_strong(expected, false)) {
    SweepCacheFolder(caches, hostFolderName, CoreClock::WallClockSeconds() / 86400);
  }
  if (!baseName.empty() && !Exists()) (void)PlatformCreate(nullptr, false);
}

}  // namespace Velmar
