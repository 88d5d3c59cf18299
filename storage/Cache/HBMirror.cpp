// Backup mirroring: the engine's mirroring members and the re-keying copy
// transformer.  The page cache's share (noting pages while the raw copy
// runs, writing every page to the mirror afterwards) is in HCacheMgr.cpp.
#include "storage/Cache/HBMirror.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HFrame.h"

namespace Velmar {

namespace {

constexpr int16_t kMirrorMissing = static_cast<int16_t>(0xFFFF);
constexpr uint64_t kMirrorCopyChunk = 0x400000;
constexpr uint32_t kMirrorOpeningFlags = 0x2040;
constexpr uint32_t kYieldEveryPages = 25;
constexpr uint32_t kRecoveryBlockSize = 1024;

std::string MirrorPathText(const HBFile& file) {
  return HBUtf8(file.GetPath().GetUserEntryFormat());
}

void LogMirror(const std::string& text) {
  if (HBLogOn(10)) HBLog(10, text);
}

}  // namespace

// ---- HBEncryptedFileCopyTransformer ------------------------------------------------

void HBEncryptedFileCopyTransformer::operator()(uint8_t* bytes, uint64_t count, int64_t offset) {
  if (!bytes || !mSource || !mDestination) return;
  const uint32_t pageSize = mSource->GetPageSize();
  HBEncryptionInfo* from = mSource->GetEncryptionInfo();
  HBEncryptionInfo* to = mDestination->GetEncryptionInfo();
  if (pageSize == 0 || !from || !to || offset < 0) return;
  if (count % pageSize != 0 || static_cast<uint64_t>(offset) % pageSize != 0) return;
  const uint64_t first = static_cast<uint64_t>(offset) / pageSize;
  for (uint64_t i = 0; i < count / pageSize; ++i) {
    uint8_t* page = bytes + i * pageSize;
    const uint64_t m = first + i;
    if (m == 0) {
      EncryptionInfoRec record;
      to->ToDiskFormat(record);
      if (pageSize >= HBFile::kEncryptionRecordOffset + EncryptionInfoRec::kSize)
        record.WriteToHeader(page, pageSize);
      if (pageSize >= HBFile::kContainerBlockOffset + kRecoveryBlockSize) {
        uint8_t* block = page + HBFile::kContainerBlockOffset;
        HBEncryptionHandler::UnobscureRCHeaderInfo(block, kRecoveryBlockSize, &from->GetSalt());
        HBEncryptionHandler::ObscureRCHeaderInfo(block, kRecoveryBlockSize, &to->GetSalt());
      }
      continue;
    }
    if (m > UINT32_MAX) return;
    const uint32_t pageNum = static_cast<uint32_t>(m);
    // A page that does not pass its check stays as it is: re-encrypting
    // whatever the failed decryption left would make it look authentic.
    if (HBEncryptionHandler::DecryptPage(from->GetEncryptionType(), page, pageSize, pageNum, *from,
                                         &from->GetSalt())
            .code != 0)
      continue;
    (void)HBEncryptionHandler::EncryptPage(to->GetEncryptionType(), page, pageSize, pageNum, *to,
                                           &to->GetSalt());
  }
}

// ---- Pairs --------------------------------------------------------------------------

Error HBEngine::AddMirrorFile(HBFile* source, HBFile* mirror, MirroringInfo* record) {
  if (!source || !mirror) return Error(kMirrorMissing);
  {
    SharingLockHolder hold(mMirrorMapLock, kSharingLockWriter);
    if (!mirror->IsOpen()) return Error(20404);
    if (mirror->IsReadOnly()) {
      Error err(6);
      uint32_t links = mirror->GetHardLinkCount();
      if (links > 1) err.Set(ErrorDetail(6, static_cast<int32_t>(links), links));
      return err;
    }
    if (mMirrorMap.count(source)) return Error(kMirrorMissing);
    {
      MutexHolder<Mutex> lock(mirror->GetMirrorMutex());
      mirror->ResetMirrorPageList();
      if (mMirroring.load()) mirror->SetMirrorCopying(true);
      source->SetMirroringRecord(record);
    }
    mMirrorMap[source] = mirror;
  }
  if (mCacheMgr) (void)mCacheMgr->FlushFile(mirror, HCacheMgr::kFlushDrop | HCacheMgr::kFlushDiscard);
  return Error(0);
}

HBFile* HBEngine::FindMirrorFile(const HBFile* source) const {
  if (!mMirroring.load()) return nullptr;
  SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
  auto it = mMirrorMap.find(const_cast<HBFile*>(source));
  return it == mMirrorMap.end() ? nullptr : it->second;
}

void HBEngine::BeginMirroring() {
  {
    SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
    for (auto& [source, mirror] : mMirrorMap) {
      MutexHolder<Mutex> lock(mirror->GetMirrorMutex());
      mirror->SetMirrorCopying(true);
    }
  }
  mMirroring = true;
}

void HBEngine::ClearMirrorFiles() {
  SharingLockHolder hold(mMirrorMapLock, kSharingLockWriter);
  for (auto& [source, mirror] : mMirrorMap) {
    source->SetMirroringRecord(nullptr);
    MutexHolder<Mutex> lock(mirror->GetMirrorMutex());
    mirror->SetMirrorCopying(false);
  }
  mMirroring = false;
  mMirrorMap.clear();
}

void HBEngine::AbortMirrorFile(HBFile* file) {
  if (!file) return;
  SharingLockHolder hold(mMirrorMapLock, kSharingLockWriter);
  auto* record = static_cast<MirroringInfo*>(file->GetMirroringRecord());
  if (!record) return;
  record->mMirrorMap.erase(file);
  mMirrorMap.erase(file);
  file->SetMirroringRecord(nullptr);
  record->mAborted = 1;
  if (mMirrorMap.empty()) mMirroring = false;
}

void HBEngine::ForgetMirrorFile(HBFile* file) {
  if (!file) return;
  SharingLockHolder hold(mMirrorMapLock, kSharingLockWriter);
  for (auto it = mMirrorMap.begin(); it != mMirrorMap.end();) {
    if (it->first == file || it->second == file) {
      if (auto* record = static_cast<MirroringInfo*>(it->first->GetMirroringRecord())) {
        record->mMirrorMap.erase(it->first);
        record->mAborted = 1;
      }
      it->first->SetMirroringRecord(nullptr);
      it = mMirrorMap.erase(it);
    } else {
      ++it;
    }
  }
  if (mMirrorMap.empty()) mMirroring = false;
}

// ---- The copy -------------------------------------------------------------------------

Error HBEngine::BackupPair(HBFile* source, HBFile* mirror, bool rekey) {
  Error err;
  const char* step = "other";
  if (mirror->IsOpen()) {
    err = mirror->Close();
    step = "Close";
  } else {
    err = Error(824);
  }
  if (err.code == 0) {
    step = "Write";
    HBEncryptedFileCopyTransformer transformer(source, mirror);
    bool transform = rekey && source->IsEncrypted() && mirror->IsEncrypted();
    err = source->CopyData(*mirror, kMirrorCopyChunk, transform ? &transformer : nullptr);
  }
  if (err.code == 0) {
    step = "Open";
    (void)mirror->SetLocked(false);
    mirror->SetOpeningFlags(kMirrorOpeningFlags);
    err = mirror->Open(File::Permission(2));
  }
  if (err.code == 0) {
    {
      MutexHolder<Mutex> lock(mirror->GetMirrorMutex());
      mirror->SetMirrorCopying(false);
    }
    if (!mirror->DidFirstWrite() && !mirror->IsReadOnly()) (void)mirror->DoFirstWrite();
    (void)mirror->Flush();
  }
  if (err.code != 0) {
    if (!mirror->IsOpen()) (void)mirror->Open(File::Permission(4));
    LogMirror(std::string("BackupMirroredFile ") + step + " error " + std::to_string(err.code) +
              " file " + MirrorPathText(*mirror));
    return err;
  }

  // The pages written to the source while the bytes were being copied.
  // The copy-running mark is already clear, so no page joins the list now:
  // a page written from here on reaches the mirror on its own.
  std::vector<uint32_t> pages;
  {
    MutexHolder<Mutex> lock(mirror->GetMirrorMutex());
    pages = mirror->TakeMirrorPageList();
  }
  Task task(4, 1, 0, static_cast<int64_t>(pages.size()), Task::DefaultHandler());
  task.Begin();
  uint32_t done = 0;
  for (uint32_t pageNum : pages) {
    source->ReaderGrab(false);
    HFrame* frame = mCacheMgr->PinPage(404, source, pageNum, HCacheMgr::kPinFreePageOK, nullptr);
    if (!frame) {
      err = Error(824);
      LogMirror("BackupMirroredFile PinPage error " + std::to_string(err.code) +
                " (0 gets mapped to 824), file " + HBUtf8(source->GetBaseName()));
    } else {
      HCacheMgr::FlushArgs args;
      args.file = mirror;
      args.pageNum = pageNum;
      args.changeNum = frame->GetSCN();
      args.freeBytes = PageImage::GetFree(frame->GetImageBytes());
      if (mCacheMgr->WritePageToTempBuf(frame, mirror, nullptr)) {
        err = mCacheMgr->FlushFrameToFileInternal(mirror, HCacheMgr::GetThreadBuffer(), pageNum,
                                                  args.changeNum, args.freeBytes, false);
      } else {
        // The mirror could not take its first write: it is force-closed.
        err = Error(809);
      }
      if (err.code != 0) {
        LogMirror("BackupMirroredFile WritePage error " + std::to_string(err.code) + " file " +
                  MirrorPathText(*mirror));
      }
      mCacheMgr->UnpinPage(405, frame, false);
    }
    source->ReaderRelease(false);
    if (err.code != 0) break;
    if (++done % kYieldEveryPages == 0) std::this_thread::yield();
    if (!task.Continue(done)) {
      err = Error(1);
      break;
    }
  }
  task.End();
  return err;
}

Error HBEngine::BackupMirroredFile(HBFile* source, bool rekey) {
  HBFile* mirror = FindMirrorFile(source);
  if (!mirror) {
    ClearMirrorFiles();
    return Error(kMirrorMissing);
  }
  Error err = BackupPair(source, mirror, rekey);
  if (err.code != 0) ClearMirrorFiles();
  return err;
}

bool HBEngine::FlushPairs(const std::map<HBFile*, HBFile*>& pairs) {
  for (const auto& [source, mirror] : pairs) {
    HBReadWriteGrabHolder hold(mirror, source, nullptr);
    hold.Grab();
    mirror->CopyFreeListFrom(*source);
    mirror->SetSCN(source->GetSCN());
  }
  return true;
}

bool HBEngine::FlushMirroredFiles() {
  {
    SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
    if (mMirrorMap.empty()) return true;
  }
  if (mCacheMgr && !mCacheMgr->FlushPages(true)) return false;
  SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
  return FlushPairs(mMirrorMap);
}

bool HBEngine::EndMirroring(bool flush) {
  bool result = flush ? FlushMirroredFiles() : true;
  ClearMirrorFiles();
  return result;
}

// ---- Record-based variants --------------------------------------------------------------

Error HBEngine::AddMirrorFileMt(HBFile* source, HBFile* mirror, MirroringInfo& record) {
  if (!source || !mirror) return Error(kMirrorMissing);
  Error err = AddMirrorFile(source, mirror, &record);
  if (err.code != 0) return err;
  SharingLockHolder hold(mMirrorMapLock, kSharingLockWriter);
  record.mMirrorMap[source] = mirror;
  mirror->SetMirroringRecord(&record);
  return err;
}

HBFile* HBEngine::FindMirrorFile(const HBFile* source, MirroringInfo& record) const {
  if (!record.mActive.load()) return nullptr;
  SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
  auto it = record.mMirrorMap.find(const_cast<HBFile*>(source));
  return it == record.mMirrorMap.end() ? nullptr : it->second;
}

void HBEngine::BeginMirroring(MirroringInfo& record) {
  {
    SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
    for (auto& [source, mirror] : record.mMirrorMap) {
      MutexHolder<Mutex> lock(mirror->GetMirrorMutex());
      mirror->SetMirrorCopying(true);
    }
  }
  record.mActive = 1;
  mMirroring = true;
}

void HBEngine::ClearMirrorFiles(MirroringInfo& record) {
  SharingLockHolder hold(mMirrorMapLock, kSharingLockWriter);
  for (auto& [source, mirror] : record.mMirrorMap) {
    source->SetMirroringRecord(nullptr);
    if (mirror->GetMirroringRecord() == &record) mirror->SetMirroringRecord(nullptr);
    {
      MutexHolder<Mutex> lock(mirror->GetMirrorMutex());
      mirror->SetMirrorCopying(false);
    }
    mMirrorMap.erase(source);
  }
  record.mMirrorMap.clear();
  record.mActive = 0;
  if (mMirrorMap.empty()) mMirroring = false;
}

Error HBEngine::BackupMirroredFileMT(HBFile* source, bool rekey, MirroringInfo& record) {
  HBFile* mirror = FindMirrorFile(source, record);
  if (!mirror) {
    ClearMirrorFiles(record);
    return Error(kMirrorMissing);
  }
  Error err = BackupPair(source, mirror, rekey);
  if (err.code != 0) ClearMirrorFiles(record);
  return err;
}

bool HBEngine::FlushMirroredFiles(MirroringInfo& record) {
  {
    SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
    if (record.mMirrorMap.empty()) return true;
  }
  if (mCacheMgr && !mCacheMgr->FlushPages(true)) return false;
  SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
  return FlushPairs(record.mMirrorMap);
}

bool HBEngine::EndMirroring(bool flush, MirroringInfo& record) {
  bool result = flush ? FlushMirroredFiles(record) : true;
  ClearMirrorFiles(record);
  return result;
}

void HBEngine::PrintMirrorFiles(MirroringInfo& record) {
  if (!HBLogOn(2)) return;
  SharingLockHolder hold(mMirrorMapLock, kSharingLockReader);
  HBLog(2, "Mirror files sz: " + std::to_string(record.mMirrorMap.size()) +
               ", enabled: " + std::to_string(record.mActive.load()));
  for (const auto& [source, mirror] : record.mMirrorMap)
    HBLog(2, "Mirror: " + HBUtf8(source->GetBaseName()) + ", " + HBUtf8(mirror->GetBaseName()));
}

}  // namespace Velmar
