// The access method: the S_ operations of ZADISlot and the packed subtree
// stream.
//
// Every operation follows the same frame: a transient HPosInfo, the file's
// lock (unless the caller holds it), a sub-transaction for writes when the
// engine keeps a persistent page cache, restore, page-level work, save,
// commit, release.  The lock and the sub-transaction are scope guards, so
// every way out releases them.
#include "storage/Keyed/ZADISlot.h"

#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HFrame.h"
#include "storage/Keyed/HSubTxn.h"

namespace Velmar {

const HBKey<3> KBeginH(HBAbstractKey::FromBytes(reinterpret_cast<const uint8_t*>("\x02\x00\x01")));
const HBKey<3> KEndH(HBAbstractKey::FromBytes(reinterpret_cast<const uint8_t*>("\x02\x00\xFF")));

namespace {

constexpr uint16_t kSlotNoLevel = 0xFFFF;
// See HPosInfo.cpp: a saved page may have been freed since.
constexpr uint32_t kSlotTolerantPin = HCacheMgr::kPinPastEOFEmpty | HCacheMgr::kPinFreePageOK;
// The largest value a data entry holds; longer values are stored as blobs.
constexpr uint32_t kMaxEntryValue = 1000;

bool EngineHasPersistentCache() {
  return HBEngine::sEngine && HBEngine::sEngine->GetPersistentCache() != nullptr;
}

// The file's read or write lock for the scope, unless the caller holds it.
class FileLock {
 public:
  FileLock(HBFile* file, bool write, bool locked)
      : mFile(locked ? nullptr : file), mWrite(write) {
    if (!mFile) return;
    if (mWrite)
      mFile->WriterGrab(false);
    else
      mFile->ReaderGrab(false);
  }
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  void Release() {
    if (!mFile) return;
    if (mWrite)
      mFile->WriterRelease(false);
    else
      mFile->ReaderRelease(false);
    mFile = nullptr;
  }
  void Grab(HBFile* file) {
    mFile = file;
    if (mWrite)
      mFile->WriterGrab(false);
    else
      mFile->ReaderGrab(false);
  }

 private:
  HBFile* mFile;
  bool mWrite;
};

// A sub-transaction of the calling thread for the scope.
class SlotTxn {
 public:
  SlotTxn(HBFile* file, uint32_t kind, bool wanted, const char* name = nullptr)
      : mName(name) {
    if (!wanted || !file || file->IsTemporary()) return;
    Thread* thread = Thread::CurrentThread();
    if (!thread) return;
    mTxn = &thread->GetThreadStorage<HSubTxn>();
    mTxn->Begin(kind, file);
  }
  ~SlotTxn() {
    if (mTxn) mTxn->Commit(false, mName);
  }
  SlotTxn(const SlotTxn&) = delete;
  SlotTxn& operator=(const SlotTxn&) = delete;

 private:
  HSubTxn* mTxn = nullptr;
  const char* mName;
};

// Position of the last sub-key's length byte, or 0 for a key without
// sub-keys.  Stops at the end of the key.
uint32_t LastSubkeyOffset(const HBAbstractKey& key) {
  const uint8_t* b = key.GetBytes();
  uint32_t len = b[0];
  uint32_t pos = 1;
  uint32_t last = 0;
  while (pos <= len) {
    last = pos;
    uint32_t n = b[pos];
    pos += n == 0 ? 2 : n + 1;
  }
  return last;
}

}  // namespace

// ----------------------------------------------------------------------------
// Construction

ZADISlot::ZADISlot() {
  InitMembers();
  mUsesSubTxn = EngineHasPersistentCache();
}

ZADISlot::ZADISlot(HBFile* file) {
  InitMembers();
  mFile = file;
  mUsesSubTxn = EngineHasPersistentCache();
}

ZADISlot::ZADISlot(const ZADISlot& other) {
  InitMembers();
  *this = other;
  mUsesSubTxn = false;
}

ZADISlot& ZADISlot::operator=(const ZADISlot& other) {
  if (this == &other) return *this;
  mFile = other.mFile;
  mAnchorPage = other.mAnchorPage;
  mCurrentPage = other.mCurrentPage;
  mAnchorPos = other.mAnchorPos;
  mCurrentPos = other.mCurrentPos;
  mPending = other.mPending;
  mCachedFrame.store(other.mCachedFrame.load(std::memory_order_acquire),
                     std::memory_order_release);
  mPageModCount.store(other.mPageModCount.load(std::memory_order_acquire),
                      std::memory_order_release);
  mAnchorKey = other.mAnchorKey;
  mCurrentKey = other.mCurrentKey;
  return *this;
}

void ZADISlot::InitMembers() {
  mFile = nullptr;
  mAnchorPage = kNoPage;
  mCurrentPage = kNoPage;
  mAnchorPos = HSlotPos(kSlotNoLevel, 0);
  mCurrentPos = HSlotPos(kSlotNoLevel, 0);
  mPending = 0;
  mCachedFrame.store(nullptr, std::memory_order_release);
  mUsesSubTxn = false;
  mPageModCount.store(0, std::memory_order_release);
  mAnchorKey.Clear();
  mCurrentKey.Clear();
}

ZADISlot* ZADISlot::InitZADISlot(ZADISlot* slot, HBFile* file) {
  if (!file || !slot) return nullptr;
  bool uses = slot->mUsesSubTxn;
  slot->InitMembers();
  slot->mUsesSubTxn = uses;
  slot->mFile = file;
  return slot;
}

// ----------------------------------------------------------------------------
// Local ids

bool ZADISlot::IsLocalIdValid(uint64_t id) {
  ZADISlot* s = FromLocalId(id);
  return s && s->mAnchorPos.mLevel != kSlotNoLevel && s->mFile && s->mFile->IsOpen();
}

void ZADISlot::InvalidateLocalID(uint64_t id) {
  ZADISlot* s = FromLocalId(id);
  if (s && s->mAnchorPos.mLevel != kSlotNoLevel && s->mFile && s->mFile->IsOpen()) {
    s->mAnchorPos.mLevel = kSlotNoLevel;
    s->mCurrentPos.mLevel = kSlotNoLevel;
  }
}

HBFile* ZADISlot::GetFilePtr(uint64_t id) {
  ZADISlot* s = FromLocalId(id);
  return s ? s->mFile : nullptr;
}

void ZADISlot::CopyPtr(uint64_t id, bool) {
  ZADISlot* s = FromLocalId(id);
  if (s && s != this) *s = *this;
}

void ZADISlot::MoveLocalId(HBFile* file) {
  if (mFile != file) mCachedFrame.store(nullptr, std::memory_order_release);
  mFile = file;
}

// ----------------------------------------------------------------------------
// Reading

bool ZADISlot::ReadEntry(HPosInfo& cursor, HBAbstractKey* key, BlobProxy& value, bool* isData) {
  if (key) *key = mCurrentKey;
  cursor.GetCurrentData(value);
  if (isData) *isData = !cursor.CurrentIsHierarchy();
  return true;
}

bool ZADISlot::S_Get(const HBAbstractKey& key, BlobProxy& value, bool* isData, bool locked) {
  if (!mFile) return false;
  HBKey<255> k(key);
  HPosInfo cursor;
  FileLock lock(mFile, false, locked);
  if (!cursor.RestorePosition(this)) return false;
  bool found = cursor.SetCurrent(k, true);
  if (found) ReadEntry(cursor, nullptr, value, isData);
  cursor.SavePosition(this);
  return found;
}

bool ZADISlot::S_Next(HBAbstractKey& key, BlobProxy& value, bool* isData, bool locked) {
  if (!mFile) return false;
  HPosInfo cursor;
  FileLock lock(mFile, false, locked);
  if (!cursor.RestorePosition(this)) return false;
  bool ok = cursor.Next();
  if (ok) ReadEntry(cursor, &key, value, isData);
  cursor.SavePosition(this);
  return ok;
}

bool ZADISlot::S_Prev(HBAbstractKey& key, BlobProxy& value, bool* isData, bool locked) {
  if (!mFile) return false;
  HPosInfo cursor;
  FileLock lock(mFile, false, locked);
  if (!cursor.RestorePosition(this)) return false;
  bool ok = cursor.Prev();
  if (ok) ReadEntry(cursor, &key, value, isData);
  cursor.SavePosition(this);
  return ok;
}

bool ZADISlot::S_GetBegin(bool locked) {
  if (!mFile) return false;
  HPosInfo cursor;
  FileLock lock(mFile, false, locked);
  if (!cursor.RestorePosition(this)) return false;
  bool ok = cursor.First();
  cursor.SavePosition(this);
  return ok;
}

void ZADISlot::S_GetEnd(bool locked) {
  if (!mFile) return;
  HPosInfo cursor;
  FileLock lock(mFile, false, locked);
  if (!cursor.RestorePosition(this)) return;
  cursor.Last();
  cursor.SavePosition(this);
}

bool ZADISlot::S_Hoist(bool locked) {
  if (!mFile) return false;
  HPosInfo cursor;
  FileLock lock(mFile, false, locked);
  if (!cursor.RestorePosition(this)) return false;
  bool ok = cursor.Hoist(1);
  cursor.SavePosition(this);
  return ok;
}

bool ZADISlot::S_IsValid() {
  if (!mFile || mAnchorPos.mLevel == kSlotNoLevel) return false;
  FileLock lock(mFile, false, false);
  HCacheMgr* cache = HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr;
  if (!cache) return false;
  if (mCurrentPage == kNoPage) {
    HPosInfo cursor;
    cursor.RefreshPosition(this);
  } else {
    HFrame* f = cache->PinPage(5140, mFile, mCurrentPage, kSlotTolerantPin,
                               mCachedFrame.load(std::memory_order_acquire));
    if (!f) {
      mAnchorPos.mLevel = kSlotNoLevel;
    } else {
      bool changed = f->mPageNum.load() == kNoPageNum || f->GetPage()->IsFree() ||
                     f->GetPage()->GetModCount() != mPageModCount.load(std::memory_order_acquire);
      cache->UnpinPage(5140, f, false);
      if (changed) {
        HPosInfo cursor;
        cursor.RefreshPosition(this);
      }
    }
  }
  return mAnchorPos.mLevel != kSlotNoLevel;
}

// ----------------------------------------------------------------------------
// Writing

void ZADISlot::S_Put(const HBAbstractKey& key, uint16_t length, BlobProxy& value, bool locked) {
  if (!mFile) return;
  uint32_t last = LastSubkeyOffset(key);
  if (last == 0) return;
  HBKey<255> k(key);
  HPosInfo cursor;
  FileLock lock(mFile, true, locked);
  SlotTxn txn(mFile, kTxnPut, mUsesSubTxn);
  if (!cursor.RestorePosition(this)) return;
  if (key.GetBytes()[last] == 0) {
    // An empty last sub-key names the hierarchy of the rest of the key.
    k.GetBytes()[0] = uint8_t(last - 1);
    if (k.IsEmpty() || !cursor.InsertHierarchyAt(k)) {
      cursor.DontSavePosition();
      return;
    }
  } else {
    cursor.InsertAt(k, length, &value);
  }
  cursor.SavePosition(this);
}

void ZADISlot::S_Transform(const HBAbstractKey& key, HBTransformer& transformer, bool locked) {
  if (!mFile) return;
  HBKey<255> k(key);
  HPosInfo cursor;
  FileLock lock(mFile, true, locked);
  SlotTxn txn(mFile, kTxnTransform, mUsesSubTxn);
  if (!cursor.RestorePosition(this)) return;
  BlobProxy* proxy = transformer.GetProxy();
  bool found = cursor.SetCurrent(k, true);
  if (found && proxy) cursor.GetCurrentData(*proxy);
  if (transformer(found) && proxy) {
    uint32_t length = proxy->GetSize() & 0xFFFF;
    proxy->SetPosition(0);
    cursor.InsertAt(k, length, proxy);
  }
  cursor.SavePosition(this);
}

bool ZADISlot::S_PutHierarchy(const HBAbstractKey& key, bool locked) {
  if (!mFile) return false;
  HBKey<255> k(key);
  HPosInfo cursor;
  FileLock lock(mFile, true, locked);
  SlotTxn txn(mFile, kTxnPutHierarchy, mUsesSubTxn);
  // A position that cannot be restored reports the failure.
  if (!cursor.RestorePosition(this)) return false;
  if (!cursor.InsertHierarchyAt(k)) {
    cursor.DontSavePosition();
    return false;
  }
  cursor.SavePosition(this);
  return true;
}

bool ZADISlot::S_Delete(const HBAbstractKey& key, bool locked) {
  if (!mFile) return false;
  HBKey<255> k(key);
  HPosInfo cursor;
  FileLock lock(mFile, true, locked);
  SlotTxn txn(mFile, kTxnDelete, mUsesSubTxn, "S_Delete");
  if (!cursor.RestorePosition(this)) return false;
  bool ok = cursor.DeleteAt(k);
  cursor.SavePosition(this);
  return ok;
}

bool ZADISlot::S_DeleteBelow(bool locked) {
  if (!mFile) return false;
  HPosInfo cursor;
  FileLock lock(mFile, true, locked);
  SlotTxn txn(mFile, kTxnDelete, mUsesSubTxn, "S_DeleteBelow");
  if (!cursor.RestorePosition(this)) return false;
  bool ok = cursor.DeleteBelow();
  cursor.SavePosition(this);
  return ok;
}

// ----------------------------------------------------------------------------
// Pointer operations

namespace {
void BindTarget(ZADISlot* target, HBFile* file) {
  if (target->mFile != file) {
    target->mCachedFrame.store(nullptr, std::memory_order_release);
    target->mFile = file;
  }
}
}  // namespace

void ZADISlot::S_SetPtr(uint64_t target, bool locked) {
  ZADISlot* t = FromLocalId(target);
  if (!t || !mFile) return;
  FileLock lock(mFile, false, locked);
  {
    HPosInfo refresh;
    refresh.RefreshPosition(this);
  }
  ZADISlot copy(*this);
  HPosInfo cursor;
  if (!cursor.RestorePosition(&copy)) return;
  cursor.SetAnchorToCurrent();
  BindTarget(t, mFile);
  cursor.SavePosition(t);
}

bool ZADISlot::S_GetPtr(const HBAbstractKey& key, uint64_t target, bool locked) {
  ZADISlot* t = FromLocalId(target);
  if (!t || !mFile) return false;
  HBKey<255> k(key);
  FileLock lock(mFile, false, locked);
  {
    HPosInfo refresh;
    refresh.RefreshPosition(this);
  }
  ZADISlot copy(*this);
  HPosInfo cursor;
  if (!cursor.RestorePosition(&copy)) return false;
  if (!cursor.SetCurrent(k, true)) {
    cursor.DontSavePosition();
    return false;
  }
  cursor.SaveAnchorOnly(this);
  if (!cursor.SetAnchorToCurrent()) {
    cursor.DontSavePosition();
    return false;
  }
  BindTarget(t, mFile);
  cursor.SavePosition(t);
  return true;
}

void ZADISlot::S_PutPtr(const HBAbstractKey& key, uint64_t target, bool locked) {
  if (!mFile) return;
  FileLock lock(mFile, true, locked);
  if (S_PutHierarchy(key, true)) S_SetPtr(target, true);
}

bool ZADISlot::S_SetToKeyPtr(const HBAbstractKey& key, uint64_t target, bool locked) {
  ZADISlot* t = FromLocalId(target);
  if (!t || !mFile) return false;
  HBKey<255> k(key);
  FileLock lock(mFile, true, locked);
  ZADISlot copy(*this);
  HPosInfo cursor;
  if (!cursor.RestorePosition(&copy)) return false;
  bool result;
  if (cursor.SetPath(k, nullptr, 0, HPosInfo::kCreate)) {
    result = cursor.InsertHierarchyAt(k);
  } else if (cursor.SetCurrent(k, false)) {
    if (cursor.CurrentIsHierarchy()) {
      result = false;
    } else {
      result = cursor.InsertHierarchyAt(k);
    }
  } else {
    cursor.DontSavePosition();
    return false;
  }
  cursor.SetAnchorToCurrent();
  BindTarget(t, mFile);
  cursor.SavePosition(t);
  return result;
}

// ----------------------------------------------------------------------------
// Packed subtree stream

bool ZADISlot::SlotUnpackLengths(const uint8_t* buffer, uint32_t offset, uint32_t end,
                                 uint32_t& keyLength, uint32_t& headerLength,
                                 uint32_t& valueLength, uint32_t& prefixLength) {
  keyLength = headerLength = valueLength = prefixLength = 0;
  if (!buffer || offset >= end) return false;
  const uint8_t h = buffer[offset];
  if (h == kBeginHFlag || h == kEndHFlag) {
    keyLength = 1;
    valueLength = 1;
    return true;
  }
  if (h & 0xC0) return false;
  const uint64_t stop = end;
  uint64_t p = uint64_t(offset) + 1;
  uint32_t keyCode = (h >> 3) & 3;
  if (keyCode < 3) {
    keyLength = keyCode + 1;
    headerLength = 1;
  } else {
    if (p >= stop) return false;
    keyLength = buffer[p];
    if (keyLength == 0) return false;
    ++p;
    headerLength = 2;
  }
  if (p + keyLength > stop) return false;
  p += keyLength;
  uint32_t lengthField = 0;
  switch (h & 7) {
    case 0: valueLength = 0; break;
    case 1: valueLength = 1; break;
    case 2: valueLength = 2; break;
    case 3: valueLength = 4; break;
    case 4: valueLength = 6; break;
    case 5: valueLength = 8; break;
    case 6:
      if (p + 1 > stop) return false;
      valueLength = buffer[p];
      lengthField = 1;
      break;
    default:
      if (p + 2 > stop) return false;
      valueLength = (uint32_t(buffer[p]) << 8) | buffer[p + 1];
      lengthField = 2;
      break;
  }
  prefixLength = headerLength + keyLength + lengthField;
  return uint64_t(offset) + prefixLength + valueLength <= stop;
}

bool ZADISlot::S_SlotUnpack(const uint8_t* buffer, uint32_t start, uint32_t end,
                            HBAbstractKey& keyPath, HBPosition& position) {
  if (position.GetHBType() < 1) return true;
  ZADISlot* slot = position.GetSlot();
  if (!slot || !slot->mFile || !buffer) return false;
  HBKey<255> k(keyPath);
  int32_t depth = int32_t(k.SubKeyCount());
  FileLock lock(slot->mFile, true, false);
  SlotTxn txn(slot->mFile, kTxnSlotUnpack, EngineHasPersistentCache());
  bool result = false;
  bool damaged = false;
  uint32_t off = start;
  while (off < end) {
    uint32_t keyLen, headerLen, valueLen, prefixLen;
    if (!SlotUnpackLengths(buffer, off, end, keyLen, headerLen, valueLen, prefixLen)) {
      damaged = true;
      break;
    }
    const uint8_t h = buffer[off];
    if (h == kEndHFlag) {
      off += 1;
      if (depth - 1 < 0) {
        result = true;
        break;
      }
      --depth;
      k.TruncateLast();
      continue;
    }
    if (h == kBeginHFlag) {
      off += 1;
      continue;
    }
    const uint8_t* subkey = buffer + off + headerLen;
    // A sub-key longer than a page can hold, or a key path past 255 bytes,
    // cannot be stored: the chunk is damaged.
    if (keyLen > kMaxSubKeyOnPage || !k.Append(subkey, keyLen)) {
      damaged = true;
      break;
    }
    if (h & kHasChildrenBit) {
      if (!slot->S_PutHierarchy(k, true)) {
        damaged = true;
        break;
      }
      ++depth;
    } else {
      if (valueLen > kMaxEntryValue) {
        damaged = true;
        break;
      }
      BlobProxy value(const_cast<uint8_t*>(buffer + off + prefixLen), valueLen);
      slot->S_Put(k, uint16_t(valueLen), value, true);
      k.TruncateLast();
    }
    off += prefixLen + valueLen;
  }
  keyPath = k;
  return damaged ? false : result;
}

namespace {

// The path from the anchor (at `anchorLevel` on this page's path) down to
// `pos`.
void RelativeToAnchor(const HPage* page, HSlotPos pos, uint16_t anchorLevel, uint8_t* out) {
  HSlotPos a = pos;
  for (uint32_t guard = 0; a.mLevel > anchorLevel && a.mLevel != kSlotNoLevel && guard < 20; ++guard)
    a = page->FindParent(a);
  if (a.mLevel != anchorLevel) {
    out[0] = 0;
    return;
  }
  page->RelativePath(a, pos, out);
}

}  // namespace

bool ZADISlot::S_SlotPack(uint8_t* buffer, uint32_t& offset, uint32_t capacity, int16_t& depth,
                          HBPosition& position) {
  if (position.GetHBType() < 1) return false;
  ZADISlot* slot = position.GetSlot();
  if (!slot || !slot->mFile || !buffer) return false;
  HCacheMgr* cache = HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr;
  if (!cache) return false;
  uint32_t o = offset;
  // A fresh start (0) counts the anchor's own level; -1 is used after the
  // anchor was raised one level, so that the key's own record is packed
  // first and the packing ends with that record's level.
  int32_t d = depth >= 1 ? depth : (depth == 0 ? 1 : 0);
  FileLock lock(slot->mFile, false, false);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      lock.Release();
      lock.Grab(slot->mFile);
    }
    HPosInfo refresh;
    refresh.RefreshPosition(slot);
    if (slot->mCurrentPos.mLevel != kSlotNoLevel && slot->mCurrentPage != kNoPage) break;
  }
  if (slot->mCurrentPos.mLevel == kSlotNoLevel || slot->mCurrentPage == kNoPage) return false;
  HFrame* frame = cache->PinPage(5141, slot->mFile, slot->mCurrentPage,
                                 kSlotTolerantPin,
                                 slot->mCachedFrame.load(std::memory_order_acquire));
  if (!frame) {
    depth = int16_t(d);
    return true;
  }
  if (frame->mPageNum.load() == kNoPageNum || frame->GetPage()->IsFree()) {
    cache->UnpinPage(5141, frame, false);
    depth = int16_t(d);
    return true;
  }
  uint32_t pageNum = slot->mCurrentPage;
  HSlotPos pos = slot->mCurrentPos;
  bool before = false;  // just before index pos.mIndex (after descending)
  bool result = false;
  bool leftPages = false;
  for (uint32_t guard = 0; guard < (1u << 26); ++guard) {
    HPage* page = frame->GetPage();
    if (!before) {
      const HPage::HSlot& s = page->Slot(pos);
      uint32_t size = page->GetBufferSize(s);
      if (size == 0) {
        d = 0;
        result = true;
        break;
      }
      if (uint64_t(o) + size > capacity) {
        result = false;
        break;
      }
      const uint8_t* bytes = page->GetDataArea() + s.mOffset;
      std::memcpy(buffer + o, bytes, size);
      o += size;
      uint8_t flag = bytes[0];
      if (flag == kEndHFlag) {
        --d;
        if (d < 1) {
          result = true;
          break;
        }
        pos = page->FindParent(pos);
      } else if (flag != kBeginHFlag && (flag & 0xE0) == kHasChildrenBit) {
        ++d;
        pos = HSlotPos(uint16_t(pos.mLevel + 1), s.mChild);
        before = true;
      }
    }
    if (pos.mLevel == kSlotNoLevel || pos.mLevel == 0 || pos.mLevel > kMaxTreeLevel) {
      d = 0;
      result = true;
      break;
    }
    uint16_t count = page->GetSlotMatrix().Count(pos.mLevel);
    bool atEnd = before ? pos.mIndex >= count : uint32_t(pos.mIndex) + 1 >= count;
    if (atEnd) {
      uint32_t next = page->mNextPage;
      HFrame* nf = next ? cache->PinPage(5141, slot->mFile, next, kSlotTolerantPin,
                                         nullptr)
                        : nullptr;
      if (!nf || nf->mPageNum.load() == kNoPageNum || nf->GetPage()->IsFree()) {
        if (nf) cache->UnpinPage(5141, nf, false);
        leftPages = true;
        result = true;
        break;
      }
      cache->UnpinPage(5141, frame, false);
      frame = nf;
      pageNum = next;
      pos.mIndex = 0;
    } else if (!before) {
      pos.mIndex = uint16_t(pos.mIndex + 1);
    }
    before = false;
  }
  if (!leftPages) {
    HPage* page = frame->GetPage();
    uint8_t rel[256];
    RelativeToAnchor(page, pos, uint16_t(slot->mAnchorKey.SubKeyCount()), rel);
    slot->mCurrentKey = HBAbstractKey::FromBytes(rel);
    slot->mCurrentPage = pageNum;
    slot->mCurrentPos = pos;
    slot->mPending = 0;
    slot->mPageModCount.store(page->GetModCount(), std::memory_order_release);
    slot->mCachedFrame.store(frame, std::memory_order_release);
  }
  cache->UnpinPage(5141, frame, false);
  offset = o;
  depth = int16_t(d);
  return result;
}

// ----------------------------------------------------------------------------
// Copy and maintenance

namespace {

bool MergeCopyRecurse(ZADISlot& source, ZADISlot& dest, uint8_t* buffer, Task* task);

}  // namespace

bool ZADISlot::S_MakeCopy(uint64_t sourceId, const HBAbstractKey& sourceKey, uint64_t destId,
                          const HBAbstractKey& destKey, bool createEmpty, Task* task) {
  ZADISlot* src = FromLocalId(sourceId);
  ZADISlot* dst = FromLocalId(destId);
  if (!IsLocalIdValid(sourceId) || !IsLocalIdValid(destId)) return false;
  if (src->mFile->GetHBType() != 5 || dst->mFile->GetHBType() != 5) return false;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMaxEntryValue]);
  if (!buffer) return false;
  HBReadWriteGrabHolder holder(dst->mFile, src->mFile, Thread::CurrentThread());
  holder.Grab();
  SlotTxn txn(dst->mFile, kTxnMakeCopy, EngineHasPersistentCache());
  if (!sourceKey.IsEmpty()) {
    BlobProxy value(buffer.get(), kMaxEntryValue);
    bool isData = false;
    bool found = src->S_Get(sourceKey, value, &isData, true);
    if (!found) {
      if (!destKey.IsEmpty()) {
        if (createEmpty) {
          BlobProxy empty(nullptr, 0);
          dst->S_Put(destKey, 0, empty, true);
        } else {
          dst->S_Delete(destKey, true);
        }
      }
      return true;
    }
    if (isData) {
      uint32_t n = value.GetPosition();
      BlobProxy out(buffer.get(), n);
      dst->S_Put(destKey, uint16_t(n), out, true);
      return true;
    }
  }
  // Merge copy of a hierarchy: walk both in key order.
  ZADISlot s(*src);
  if (!sourceKey.IsEmpty()) {
    if (!src->S_GetPtr(sourceKey, s.GetLocalId(), true)) return false;
  }
  ZADISlot d(*dst);
  if (!destKey.IsEmpty()) {
    if (!dst->S_GetPtr(destKey, d.GetLocalId(), true)) dst->S_PutPtr(destKey, d.GetLocalId(), true);
  }
  if (!MergeCopyRecurse(s, d, buffer.get(), task)) return false;
  return HPosInfo::ContinueTask(task);
}

namespace {

bool CopyRecurse(ZADISlot& source, ZADISlot& dest, uint8_t* buffer, Task* task);

// What CopyFromSource leaves: the source's next entry read, the source
// exhausted, or the copy stopped (a write failed or the task cancelled).
enum class CopyStep { kNext, kDone, kStopped };

// Puts the source's current entry (key `key`, a data entry whose value is in
// `value`, or a hierarchy copied with everything below it) into `dest`,
// then rewinds the value buffer and steps the source, reading its next
// entry into key, value and isData.
CopyStep CopyFromSource(ZADISlot& source, ZADISlot& dest, HBKey<255>& key, bool& isData,
                        BlobProxy& value, uint8_t* buffer, Task* task) {
  if (isData) {
    uint32_t n = value.GetPosition();
    BlobProxy out(buffer, n);
    dest.S_Put(key, uint16_t(n), out, true);
  } else {
    if (!dest.S_PutHierarchy(key, true)) return CopyStep::kStopped;
    ZADISlot sub(source), dsub(dest);
    source.S_GetPtr(key, sub.GetLocalId(), true);
    dest.S_GetPtr(key, dsub.GetLocalId(), true);
    if (!CopyRecurse(sub, dsub, buffer, task)) return CopyStep::kStopped;
  }
  value.SetPosition(0);
  value.SetSize(kMaxEntryValue);
  return source.S_Next(key, value, &isData, true) ? CopyStep::kNext : CopyStep::kDone;
}

// Copies every entry of the source hierarchy (anchor of `source`) into the
// destination hierarchy (anchor of `dest`), which holds none of them yet.
// False when a copy failed or the task, asked after every entry, cancelled.
bool CopyRecurse(ZADISlot& source, ZADISlot& dest, uint8_t* buffer, Task* task) {
  ZADISlot s(source), w(dest);
  s.S_GetBegin(true);
  HBKey<255> ks;
  BlobProxy sv(buffer, kMaxEntryValue);
  bool sData = false;
  if (!s.S_Next(ks, sv, &sData, true)) return true;
  for (;;) {
    CopyStep step = CopyFromSource(s, w, ks, sData, sv, buffer, task);
    if (step == CopyStep::kStopped || !HPosInfo::ContinueTask(task)) return false;
    if (step == CopyStep::kDone) return true;
  }
}

// Makes the destination hierarchy (anchor of `dest`) hold exactly the
// entries of the source hierarchy (anchor of `source`), recursively: both
// are walked in key order; entries only the source has are copied, entries
// only the destination has are deleted, equal keys are written again (a
// data entry) or merged (two hierarchies).  The task is asked after every
// step; false when it cancelled or a copy failed.
bool MergeCopyRecurse(ZADISlot& source, ZADISlot& dest, uint8_t* buffer, Task* task) {
  ZADISlot s(source), w(dest), r(dest);
  s.S_GetBegin(true);
  r.S_GetBegin(true);
  HBKey<255> ks, kd;
  BlobProxy sv(buffer, kMaxEntryValue);
  NullBlobProxy rv;
  bool sData = false, rData = false;
  bool haveS = s.S_Next(ks, sv, &sData, true);
  bool haveR = r.S_Next(kd, rv, &rData, true);
  for (;;) {
    if (!haveS && !haveR) return true;
    const int cmp = !haveS ? 1 : !haveR ? -1 : CompareKeys(ks, kd);
    if (cmp < 0) {
      CopyStep step = CopyFromSource(s, w, ks, sData, sv, buffer, task);
      if (step == CopyStep::kStopped) return false;
      haveS = step == CopyStep::kNext;
    } else if (cmp > 0) {
      w.S_Delete(kd, true);
      haveR = r.S_Next(kd, rv, &rData, true);
    } else {
      if (sData) {
        uint32_t n = sv.GetPosition();
        BlobProxy out(buffer, n);
        w.S_Put(ks, uint16_t(n), out, true);
      } else {
        ZADISlot sub(s), dsub(w);
        if (rData) {
          // A data entry becomes a hierarchy: nothing of it to merge with.
          w.S_Delete(ks, true);
          w.S_PutHierarchy(ks, true);
          s.S_GetPtr(ks, sub.GetLocalId(), true);
          w.S_GetPtr(ks, dsub.GetLocalId(), true);
          if (!CopyRecurse(sub, dsub, buffer, task)) return false;
        } else {
          s.S_GetPtr(ks, sub.GetLocalId(), true);
          w.S_GetPtr(ks, dsub.GetLocalId(), true);
          if (!MergeCopyRecurse(sub, dsub, buffer, task)) return false;
        }
      }
      sv.SetPosition(0);
      sv.SetSize(kMaxEntryValue);
      haveS = s.S_Next(ks, sv, &sData, true);
      haveR = r.S_Next(kd, rv, &rData, true);
    }
    if (!HPosInfo::ContinueTask(task)) return false;
  }
}

}  // namespace

// ----------------------------------------------------------------------------
// File-wide maintenance: compression, detaching the free list, clustering

namespace {

// The frame shared by S_DetachFreeList and S_Cluster: write lock, a
// sub-transaction, a copy of the slot restored (the slot keeps its place),
// the pass, commit and release; then any failure other than a cancel or a
// read-only file closes the file.
Error RunLayoutPass(ZADISlot* slot, HClusterKind kind, uint32_t txnKind, const char* failure) {
  HBFile* file = slot->mFile;
  if (!file) return Error(824);
  Error err;
  {
    FileLock lock(file, true, false);
    SlotTxn txn(file, txnKind, slot->mUsesSubTxn);
    ZADISlot copy(*slot);
    HPosInfo cursor;
    if (cursor.RestorePosition(&copy)) {
      err = cursor.ClusterFile(kind, nullptr);
    } else {
      err = Error(824);
    }
    cursor.DontSavePosition();
  }
  if (err.code != 0 && err.code != 1 && err.code != 6) {
    if (HBLogOn(2)) HBLog(2, failure + std::to_string(err.code));
    file->ForceClose(err);
  }
  return err;
}

}  // namespace

Error ZADISlot::S_Compress(uint32_t& count) {
  count = 0;
  if (!mFile) return Error(824);
  FileLock lock(mFile, true, false);
  ZADISlot copy(*this);
  HPosInfo cursor;
  if (!cursor.RestorePosition(&copy)) return Error(824);
  Error err = cursor.CompressFile(count);
  cursor.DontSavePosition();
  return err;
}

Error ZADISlot::S_DetachFreeList() {
  return RunLayoutPass(this, HClusterKind::kDetachFreeList, kTxnDetachFreeList,
                       "***DetachFreeList failed, error: ");
}

Error ZADISlot::S_Cluster() {
  return RunLayoutPass(this, HClusterKind::kCluster, kTxnCluster, "***Cluster failed, error: ");
}

}  // namespace Velmar
