// Velmar::HSubTxn groups the pages that one thread dirties during one tree
// operation on one database file, so that a cache that commits pages in
// groups commits them together under one checkpoint number.  Each thread
// has its own (Thread::GetThreadStorage<HSubTxn>()); the tree code calls
// Begin before it changes pages and Commit when the operation is done.
// Without a persistent page cache the commit only keeps the file's
// checkpoint bookkeeping; pages are written by the memory page cache.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

class HBFile;
class HFrame;

class HSubTxn : public Thread::Storage {
 public:
  using SubTxnType = uint32_t;

  HSubTxn() = default;
  ~HSubTxn() override;

  // Starts collecting for `file` under the file's next checkpoint number.
  // A begun sub-transaction with frames left is reported and emptied.
  void Begin(SubTxnType kind, HBFile* file);
  // Commits every collected frame under the checkpoint number, moves the
  // file's committed checkpoint and lets the file decide whether to flush.
  // Returns the number of pages the file's flush check wrote.
  uint32_t Commit(bool log, const char* name);
  // Adds a frame dirtied under this sub-transaction (moving it to the tail
  // when it is listed already).  Without Begin the frame commits alone.
  void AddFrame(HFrame* frame);
  void RemoveFrame(HFrame* frame);
  // Early partial commit that keeps the sub-transaction open.
  uint32_t Flush();
  HFrame* RemoveHead();
  void Clear();
  void Reset() { Clear(); }
  // This cache keeps no page copies of its own.
  HFrame* FindFrame(uint32_t pageNum) const {
    (void)pageNum;
    return nullptr;
  }
  void AddToEndOfTxnList(HFrame* frame);
  void UnlinkFromTxnList(HFrame* frame);

  SubTxnType GetKind() const { return mKind; }
  HBFile* GetFile() const { return mFile; }
  uint64_t GetCheckpoint() const { return mCheckpoint; }
  uint32_t GetFrameCount() const { return mFrameCount.load(); }
  HFrame* GetHead() const { return mListHead; }

 private:
  bool IsListed(const HFrame* frame) const;
  void CommitOneFrame(HFrame* frame);

  SubTxnType mKind = 0;
  HBFile* mFile = nullptr;
  uint64_t mCheckpoint = 0;
  std::atomic<uint32_t> mFrameCount{0};
  HFrame* mListHead = nullptr;
  HFrame* mListTail = nullptr;
};

}  // namespace Velmar
