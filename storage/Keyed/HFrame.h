// Velmar::HFrame holds one cached page: its in-memory image (Velmar::HPage)
// with the pin count, the dirty state and the links that put it into a hash
// chain, an LRU list, a flush list and a sub-transaction.  The cache that
// owns a frame changes its links under its bucket mutex or cache mutex; the
// fields other threads read without a lock (file, page number, bucket
// number, pin count, dirty and being-flushed marks) are atomic.
//
// Velmar::HFrameCB is a frame without image that a thread puts into a hash
// chain while it loads or writes out a page.  The loading thread holds the
// block's write lock; other threads that want the page pin the block and
// then take and release its read lock to wait for the load to finish.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/SharingLock.h"

namespace Velmar {

class HBFile;
class HPage;
class HSubTxn;

constexpr uint32_t kNoPageNum = 0xFFFFFFFFu;

class HFrame {
 public:
  // A frame with no file, no page (kNoPageNum) and empty links.  A control
  // block gets no image; any other frame a fresh empty image (a failed
  // allocation leaves the frame without image, never throws).
  HFrame(uint32_t index, bool controlBlock);
  // Takes ownership of `image` (made by PageImage::New).
  HFrame(uint32_t index, HPage* image);
  virtual ~HFrame();

  HFrame(const HFrame&) = delete;
  HFrame& operator=(const HFrame&) = delete;

  // ---- Dirty state ---------------------------------------------------------
  // Marks the frame dirty (counting it in the memory cache's dirty count the
  // first time) and gives the image a new change number: for a frame with a
  // file, the next value of the file's change counter; without a file, the
  // image's own count plus one (low half never 0).
  virtual void SetDirty();
  // Raises the page image's modification count: to the file's next change
  // number, or by one without a file.  SetDirty does this after its count.
  void StampModification();
  virtual void ClearDirty();
  // Dirty without a new change number (persistent cache).
  virtual void MarkDirty();
  virtual void UpdateCP(uint64_t checkpoint) { (void)checkpoint; }
  virtual void SetHSPageNum() {}
  virtual void SetHSModCount() {}
  virtual void SetHSLogSeqn() {}
  virtual void SetHSFileRef() {}
  virtual void SetHSDirty(bool dirty) { (void)dirty; }
  virtual void ClearDirtyInSubTxn() {}
  virtual bool IsHSDirty() const { return false; }
  virtual void CommitWorkPage() {}
  virtual HPage* GetCommittedPage() { return mImage; }

  // ---- Pins ------------------------------------------------------------------
  // The tag names the calling site for diagnostics; it is not stored.
  void Pin(int32_t pinTag);
  // Never drops below 0.
  void Unpin(int32_t pinTag);
  uint32_t GetPinCount() const { return mPinCount.load(); }

  // The application runs as a host and the frame's file is a temporary file.
  bool isServerTempDB() const;
  // The image's 64-bit change number (0 without image).
  uint64_t GetSCN() const;

  bool IsDirty() const { return mDirty.load() != 0; }
  bool IsControlBlock() const { return mControlBlock != 0; }
  HPage* GetPage() const { return mImage; }
  // Raw bytes of the image (null for a control block).
  uint8_t* GetImageBytes() const { return reinterpret_cast<uint8_t*>(mImage); }

  // ---- Fields (owned by the cache that holds the frame) ----------------------
  std::atomic<HBFile*> mFile{nullptr};
  std::atomic<uint32_t> mPageNum{kNoPageNum};
  HPage* mImage = nullptr;
  HFrame* mHashNext = nullptr;
  HFrame* mFlushNext = nullptr;
  HFrame* mFlushPrev = nullptr;
  HFrame* mLRUNext = nullptr;
  HFrame* mLRUPrev = nullptr;
  std::atomic<uint16_t> mBucket{0};
  std::atomic<uint32_t> mPinCount{0};
  std::atomic<uint8_t> mDirty{0};
  std::atomic<uint8_t> mBeingFlushed{0};
  uint8_t mOnFlushList = 0;
  uint8_t mControlBlock = 0;
  uint32_t mIndex = 0;
  uint8_t mImageNotOwned = 0;
  HSubTxn* mSubTxn = nullptr;
  HFrame* mTxnNext = nullptr;
  HFrame* mTxnPrev = nullptr;
  // Membership in the owning file's flush list (persistent cache).
  HFrame* mFileFlushNext = nullptr;
  HFrame* mFileFlushPrev = nullptr;
  uint8_t mOnFileFlushList = 0;
};

class HFrameCB : public HFrame {
 public:
  explicit HFrameCB(uint32_t index);
  ~HFrameCB() override = default;

  void ReadLock() { mLock.ReaderGrab(); }
  void ReadRelease() { mLock.ReaderRelease(); }
  void WriteLock() { mLock.WriterGrab(); }
  void WriteRelease() { mLock.WriterRelease(); }

  uint32_t mValue = 0;

 private:
  SharingLock mLock;
};

}  // namespace Velmar
