// Frames of the persistent page cache and the record helpers.
//
// The committed image in a record is kept field by field in the layout the
// mapped file fixes; it is never used as an HPage object in place.  Moving
// an image between a record and a page object copies the header, the body
// and the data capacity, and rebuilds the slot matrix through the page's
// own interface, so a damaged record can never make the page layout code
// follow a stale slot-array address or a slot outside the array.
#include "storage/Cache/HSFrame.h"

#include <algorithm>
#include <memory>

#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/HPage.h"
#include "storage/Cache/HSCacheMgr.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HSubTxn.h"

namespace Velmar {

namespace HShm {

void SetSlotAddress(uint8_t* record) {
  Set64(record, kSlotAddress, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record + kSlots)));
}

void FormatRecord(uint8_t* record) {
  std::memset(record, 0, kRecordSize);
  Set32(record, kPageNum, kNoPageNum);
  SetSlotAddress(record);
}

bool IsPlausible(const uint8_t* record) {
  uint32_t capacity = Get16(record, kCapacity);
  uint32_t freeBytes = Get16(record, kFree);
  uint32_t entries = Get16(record, kSlotCount);
  if (capacity > kBodySize || freeBytes > capacity || entries > kMaxSlots) return false;
  uint32_t total = 0;
  uint32_t previousEnd = 0;
  for (uint32_t l = 0; l < kMaxTreeLevel; ++l) {
    uint32_t start = Get16(record, kMatrix + 4 * l);
    uint32_t count = Get16(record, kMatrix + 4 * l + 2);
    if (count == 0) continue;
    if (start < previousEnd || start + count > entries) return false;
    previousEnd = start + count;
    total += count;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t at = kSlots + 4 * (start + i);
      uint16_t offset = Get16(record, at + 2);
      if (offset != kNoNode && offset >= capacity) return false;
    }
  }
  return total <= kMaxSlots;
}

void RecordToPage(const uint8_t* record, HPage& page) {
  std::memcpy(page.GetImage(), record + kPage, kPageHeaderSize + kBodySize);
  page.SetDataAreaSize(Get16(record, kCapacity));
  HPage::HSlotMatrix& matrix = page.GetSlotMatrix();
  uint32_t total = 0;
  for (uint32_t l = 0; l < kMaxTreeLevel; ++l) total += Get16(record, kMatrix + 4 * l + 2);
  if (total == 0) {
    matrix.Clear();
    return;
  }
  matrix.CreateSlot(1, static_cast<uint16_t>(total));
  for (uint16_t level = 1; level <= kMaxTreeLevel; ++level) {
    uint32_t start = Get16(record, kMatrix + 4 * (level - 1));
    uint32_t count = Get16(record, kMatrix + 4 * (level - 1) + 2);
    for (uint32_t i = 0; i < count; ++i) {
      HPage::HSlot* slot = matrix.Append(level);
      if (!slot) return;
      uint32_t at = kSlots + 4 * (start + i);
      slot->mChild = Get16(record, at);
      slot->mOffset = Get16(record, at + 2);
    }
  }
}

bool PageToRecord(const HPage& page, uint8_t* record) {
  const HPage::HSlotMatrix& matrix = page.GetSlotMatrix();
  uint32_t used = 0;
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) used += matrix.Count(l);
  if (used > kMaxSlots) return false;
  uint32_t capacity = std::min<uint32_t>(page.GetDataAreaSize(), kBodySize);
  uint32_t freeBytes = std::min<uint32_t>(page.mFreeSpace, capacity);
  std::memcpy(record + kPage, page.GetImage(), kPageHeaderSize + (capacity - freeBytes));
  Set16(record, kCapacity, static_cast<uint16_t>(capacity));
  // The array keeps the page's own arrangement when it fits the record,
  // otherwise the levels are packed one after the other.
  bool packed = matrix.Capacity() > kMaxSlots;
  uint32_t entries = packed ? used : matrix.Capacity();
  uint32_t next = 0;
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    uint32_t count = matrix.Count(l);
    uint32_t start = packed ? next : matrix.Start(l);
    if (count == 0 && !packed) start = std::min<uint32_t>(start, entries);
    Set16(record, kMatrix + 4 * (l - 1), static_cast<uint16_t>(start));
    Set16(record, kMatrix + 4 * (l - 1) + 2, static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
      const HPage::HSlot* slot = matrix.Find(HSlotPos(l, static_cast<uint16_t>(i)));
      uint32_t at = kSlots + 4 * (start + i);
      Set16(record, at, slot ? slot->mChild : 0);
      Set16(record, at + 2, slot ? slot->mOffset : kNoNode);
    }
    next += count;
  }
  // The sentinel entry closes the last level.
  Set16(record, kMatrix + 4 * kMaxTreeLevel, static_cast<uint16_t>(entries));
  Set16(record, kMatrix + 4 * kMaxTreeLevel + 2, 0);
  Set16(record, kSlotCount, static_cast<uint16_t>(entries));
  SetSlotAddress(record);
  record[kNotOwned] = 1;
  return true;
}

namespace {

thread_local std::unique_ptr<HPage> tScratch;

HPage& Scratch() {
  if (!tScratch) tScratch = std::make_unique<HPage>();
  return *tScratch;
}

}  // namespace

void RecordToDisk(const uint8_t* record, uint8_t* out, uint32_t pageSize) {
  HPage& page = Scratch();
  RecordToPage(record, page);
  PageImage::ToDisk(&page, out, pageSize);
}

}  // namespace HShm

// ---- HSFrame -------------------------------------------------------------------

HSFrame::HSFrame(uint32_t index, HSCacheMgr* cache, uint8_t* record)
    : HFrame(index, false), mCache(cache), mRecord(record) {
  if (mImage) {
    mImage->GetSlotMatrix().Clear();
    mImage->SetDataAreaSize(0);
    mImage->mFreeSpace = 0;
  }
}

void HSFrame::SetDirty() {
  uint8_t expected = 0;
  HBFile* file = mFile.load();
  if (mDirty.compare_exchange_strong(expected, 1)) {
    if (mCache) mCache->IncrementDirtyCount();
    if (file) file->SetDirtyFlag();
  }
  StampModification();
}

void HSFrame::ClearDirty() {
  uint8_t expected = 1;
  if (mDirty.compare_exchange_strong(expected, 0) && mCache) mCache->DecrementDirtyCount();
}

void HSFrame::MarkDirty() {
  uint8_t expected = 0;
  if (mDirty.compare_exchange_strong(expected, 1)) {
    if (mCache) mCache->IncrementDirtyCount();
    if (HBFile* file = mFile.load()) file->SetDirtyFlag();
  }
}

void HSFrame::UpdateCP(uint64_t checkpoint) {
  if (!mRecord) return;
  if (HShm::Get64(mRecord, HShm::kFirstCP) == 0) HShm::Set64(mRecord, HShm::kFirstCP, checkpoint);
  HShm::Set64(mRecord, HShm::kLastCP, checkpoint);
}

void HSFrame::SetHSPageNum(uint32_t pageNum) {
  if (!mRecord) return;
  HShm::Store32(mRecord, HShm::kPageNum, pageNum);
  HShm::Store32(mRecord, HShm::kPageNum2, pageNum);
}

void HSFrame::SetHSModCount(uint32_t count) {
  if (mRecord) HShm::Store32(mRecord, HShm::kModLo, count);
}

void HSFrame::SetHSLogSeqn(uint32_t seqn) {
  if (mRecord) HShm::Store32(mRecord, HShm::kModHi, seqn);
}

void HSFrame::SetHSFileRef(int32_t ref) {
  if (mRecord) HShm::Store32(mRecord, HShm::kFileRef, static_cast<uint32_t>(ref));
}

void HSFrame::SetHSPageNum() { SetHSPageNum(mPageNum.load()); }

void HSFrame::SetHSModCount() {
  if (mImage) SetHSModCount(PageImage::Get32(GetImageBytes(), 16));
}

void HSFrame::SetHSLogSeqn() {
  if (mImage) SetHSLogSeqn(PageImage::Get32(GetImageBytes(), 0));
}

void HSFrame::SetHSFileRef() {
  HBFile* file = mFile.load();
  SetHSFileRef(file ? file->GetSerialNumber() : 0);
}

void HSFrame::SetHSDirty(bool on) {
  if (!mRecord) return;
  auto flags = HShm::Atomic32(mRecord, HShm::kFlags);
  if (!on) {
    flags.fetch_and(~HShm::kHSDirtyBit);
    HShm::Set64(mRecord, HShm::kFirstCP, 0);
    HShm::Set64(mRecord, HShm::kLastCP, 0);
    return;
  }
  flags.fetch_or(HShm::kHSDirtyBit);
  HBFile* file = mFile.load();
  if (!file || !mCache) return;
  SetHSFileRef(file->GetSerialNumber());
  mCache->BindFileRecord(file);
}

void HSFrame::ClearDirtyInSubTxn() {
  uint8_t expected = 1;
  if (!mDirty.compare_exchange_strong(expected, 0)) return;
  if (mCache) mCache->DecrementDirtyCount();
  if (mSubTxn && !IsHSDirty()) mSubTxn->RemoveFrame(this);
}

bool HSFrame::IsHSDirty() const {
  return mRecord && (HShm::Load32(mRecord, HShm::kFlags) & HShm::kHSDirtyBit) != 0;
}

void HSFrame::CommitWorkPage() {
  if (!IsDirty() || !mRecord || !mImage) return;
  HBFile* file = mFile.load();
  uint32_t pageNum = mPageNum.load();
  if (IsHSDirty() && HShm::Load32(mRecord, HShm::kPageNum) != pageNum) {
    // The frame took another page while its old committed image was still
    // unwritten: that image goes to its file before it is overwritten.
    if (mCache) mCache->NoteUnflushed();
    if (HBLogOn(15)) {
      HBLog(15, "HSFrame::CommitWorkPage: flushing a dirty committed page unexpected, file: " +
                    (file ? HBUtf8(file->GetPath().GetUserEntryFormat()) : std::string()));
    }
    if (mCache) mCache->WriteCommittedImage(this);
  }
  if (!HShm::PageToRecord(*mImage, mRecord)) {
    if (HBLogOn(2)) {
      HBLog(2, "HSFrame::CommitWorkPage: page has more slots than a record holds, written "
               "directly, page " + std::to_string(pageNum));
    }
    if (mCache) (void)mCache->WriteWorkPageNow(this);
    return;
  }
  SetHSDirty(true);
  if (file) SetHSFileRef(file->GetSerialNumber());
  SetHSPageNum(pageNum);
  ClearDirty();
}

HPage* HSFrame::GetCommittedPage() {
  if (!mRecord) return nullptr;
  if (!HShm::IsPlausible(mRecord)) return nullptr;
  static thread_local std::unique_ptr<HPage> tCommitted;
  if (!tCommitted) tCommitted = std::make_unique<HPage>();
  HShm::RecordToPage(mRecord, *tCommitted);
  return tCommitted.get();
}

}  // namespace Velmar
