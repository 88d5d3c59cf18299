// Velmar::HPosInfo: the page-level cursor of one storage operation.
//
// One HPosInfo is built for every access-method operation and lives only
// for it.  It pins the page that holds the current entry, descends from the
// root through the index pages to a data page, finds, inserts, replaces and
// deletes entries, moves across the pages of a level, and keeps the B-tree
// in shape: it shares entries with the left neighbour or splits a page
// (adding index entries up to a new root), merges nearly empty pages,
// collapses a root with a single child and frees emptied pages.
//
// The cursor works on a ZADISlot: the slot given to the last restore (the
// owner), or its private scratch slot.  The page layer (HPage) calls the
// Adjust operations back while entries move between pages, so that the
// cursor keeps pointing at the same entry.
//
// Tree shape: page 1 is always the root (an index page); its previous link
// is 0 and its next link holds the file's last page number.  Index entries
// carry the first leaf path of a child page and the child's number as 4
// bytes big-endian.  Data pages hold the forest of hierarchies, each list
// bracketed by begin (80) and end (40) marker nodes; a list that continues
// on the next page repeats its ancestors there.
//
// Between its steps an HPosInfo holds at most the current page pinned; the
// destructor unpins.  It takes no lock: the access method holds the file's
// read or write lock around it (splits and merges only under the write
// lock).
#pragma once

#include <cstdint>

#include "storage/Keyed/ZADISlot.h"

namespace Velmar {

class BlobProxy;
class HBFile;
struct HRecoverStats;
class TaskHandler;
class HDeleteRange;
class HFrame;
class HPage;
class Task;
class unistring;

// The kinds of ClusterFile.  Other values are refused (error 3).
enum class HClusterKind : uint32_t {
  kDetachFreeList = 0,  // move used pages out of the tail, cut the file
  kCluster = 1,         // lay the pages out in tree order, then detach
};

class HPosInfo {
 public:
  // Page-level constants.
  static constexpr uint16_t kMaxNesting = 16;
  // A page with more free bytes than this after a deletion is offered for
  // merging.
  static constexpr uint32_t kMergeThreshold = 3056;
  // SetPath flags.
  enum : uint32_t { kCreate = 1, kNormalize = 2 };

  HPosInfo();
  // Works on a copy of other's slot and takes its own pin on other's page.
  HPosInfo(const HPosInfo& other);
  HPosInfo& operator=(const HPosInfo&) = delete;
  ~HPosInfo();

  // ----- positioning -----
  bool RestorePosition(ZADISlot* slot);
  void SavePosition(ZADISlot* slot);
  void SaveAnchorOnly(ZADISlot* slot);
  void DontSavePosition();
  void RefreshPosition(ZADISlot* slot);
  bool ReestablishCurrent();
  bool SetToIndexRoot(HBFile* file, bool setAnchor);
  void SetToFrame(HFrame* frame);
  void NormalizePos();
  bool SetCurrent(const HBAbstractKey& key, bool normalize);
  bool SetPath(const HBAbstractKey& key, BlobProxy* value, uint32_t length, uint32_t flags);
  bool GotoViaIndex(const HBAbstractKey& key);
  bool DescendLevel(const HBAbstractKey& key);
  bool PathSearch(const HBAbstractKey& key, bool& exact);
  // Moves to the child of the current entry named by `subkey`, a key of
  // one sub-key.
  bool DescendSlot(const HBAbstractKey& subkey);
  uint32_t FirstPage(uint16_t level);

  // ----- reading and moving -----
  bool Next();
  bool Prev();
  bool First();
  bool Last();
  bool SetAnchorToCurrent();
  bool Hoist(uint32_t count);
  HSlotPos CurrentSlot() const { return mCursor->mCurrentPos; }
  bool GetCurrentSubkey(uint8_t* dest, uint32_t maxLength);
  bool GetCurrentData(BlobProxy& proxy);
  bool GetCurrentKey(HBAbstractKey& key);
  // The current entry is a hierarchy (has children).
  bool CurrentIsHierarchy();

  // ----- inserting -----
  bool InsertAt(const HBAbstractKey& key, uint32_t length, BlobProxy* proxy);
  bool InsertHierarchyAt(const HBAbstractKey& key);
  bool InsertHierarchy();
  bool MakeRoom(HSlotPos pos, uint32_t needed);
  bool SplitPage(bool reserve);
  bool SplitRoot();
  bool InsertIndex(uint16_t level, HFrame* newFrame, bool reserve);
  bool ReIndex(HFrame* frame);
  bool ReIndex(const HBAbstractKey& key, uint16_t level, uint32_t page);
  bool ModifyIndex(const HBAbstractKey& key, uint16_t level, uint32_t oldPage, uint32_t newPage);

  // ----- deleting -----
  bool DeleteAt(const HBAbstractKey& key);
  bool DeleteBelow();
  bool DeleteBelowCurrent();
  void DeleteSection(HSlotPos first, HSlotPos last, HPosInfo* cursor, bool flag);
  void DeleteBranch(HSlotPos pos, HPosInfo* cursor);
  bool DeletePage(uint32_t page);
  bool DeleteIndex(const HBAbstractKey& key, uint16_t level, uint32_t page);
  bool SubDeleteIndex(const HBAbstractKey& key, uint16_t level, uint32_t page);
  bool FindIndexEntry(const HBAbstractKey& key, uint16_t level, uint32_t page);
  bool DeleteIndexEntry(uint32_t page);
  void TryMerge();
  bool MergePage(HFrame* left, HFrame* right);
  void ShareLeft(HFrame* left, HFrame* right);

  // ----- called back by the page layer while entries move -----
  // `duplicated` has one flag per level 0 to 16.
  void AdjustSplit(HFrame* newFrame, const bool* duplicated);
  void AdjustMerge(HFrame* source, HFrame* dest);
  // Counts have one entry per level 0 to 16.
  void AdjustShareToLeft(HFrame* left, const uint16_t* leftCounts, const uint16_t* movedCounts,
                         uint16_t level);
  void AdjustDelNodes(HFrame* frame, uint16_t first, uint16_t last, uint16_t level);
  void AdjustDelNodes(HFrame* frame, const HDeleteRange& range, uint16_t level);

  // ----- file-wide -----
  // Writes the first two pages of a new database file.
  static Error CreateFile(HBFile* file);

  // Progress of the long file-wide passes (verification, recovery,
  // clustering and compression).  When the engine runs single-threaded the
  // pass holds the engine lock (the file's write lock); it is released
  // around the task's handler so that the handler can run, unless debug
  // bit 96 asks to keep it; callers therefore hold the file's write lock.  ContinueTask answers false when the task says
  // stop.  A null task is allowed: nothing happens and the answer is go on.
  static void BeginTask(Task* task, const unistring* title);
  static bool ContinueTask(Task* task, int64_t value);
  static bool ContinueTask(Task* task);
  static void EndTask(Task* task);

  // ----- verification of a whole file -----
  // Checks every page of `file`: the root and the recorded end of file,
  // each page's structure, free pages against the file's free list (a free
  // page missing from it is added), that the index leads to every data
  // page and that the pages of each level are linked consistently both
  // ways; raises the file's change counter to the highest page count seen.
  // A writable file whose root records the wrong last page is repaired.
  // With `stats` (optional, filled) damage is counted and the scan goes on;
  // without, it stops at the first damaged page.  Takes the file's lock
  // itself (write lock, read lock for a read-only file), one page at a
  // time; the caller must not hold it.  Answers 0 (sound), 805 (damage),
  // 1 (cancelled through the thread's task handler) or another task error.
  static Error VerifyAllPages(HBFile* file, HVerifyStats* stats);

  // ----- swapping, clustering and compression -----
  // File-wide passes that move pages without changing the file's content.
  // REQUIRES: the caller holds the file's write lock and this cursor's
  // file is set (a restored slot).  Every page swap is complete in itself,
  // so a pass that stops early (error or cancelled task) leaves a valid
  // tree; the file is only cut once every used page lies below the cut.
  //
  // Exchanges pages a and b together with every reference to them (the
  // parents' index entries and the neighbours' links).  Either page may be
  // free.  Page 1 is never swapped.  False when a page could not be pinned
  // or a reference not found; nothing is changed then.
  bool SwapPages(uint32_t a, uint32_t b);
  // kDetachFreeList moves the used pages above (last page - free pages)
  // into the free pages below, clears the free list and cuts the file;
  // kCluster first detaches, then rewrites the pages in tree order (root,
  // then each level top-down, left to right).  `task` may be null (a task
  // of the pass's own is used).  Errors: 1 cancelled, 3 unknown kind, 6
  // read-only file (with the hard-link count when above 1), 824 a page
  // failed to pin, 65535 the current entry cannot be re-established.
  Error ClusterFile(HClusterKind kind, Task* task);
  // Merges the pages of each level into their left neighbours where they
  // fit (sharing entries leftward where not), then detaches the free
  // list.  `pagesFreed` receives the number of pages merged away.  Errors
  // as ClusterFile, plus 20404 when the file is not open.
  Error CompressFile(uint32_t& pagesFreed);

  // ----- recovery of a damaged file -----
  // Rebuilds the data of `damaged` into `newFile`, a freshly created
  // database file (root and empty page 2), trusting nothing above the
  // data pages: every data page whose own structure is sound is sorted by
  // its first key path (in `tempFile`, an open temporary database file
  // used only for the sort), and the pages are written in key order as
  // the new file's data pages, with the hierarchy markers repaired at every
  // page boundary and a fresh index built above them.  Pages whose data
  // overlaps data already written are dropped; among pages with the same
  // first path the one with the higher modification count is kept (the
  // higher page number on a tie).  Findings go to debug bit 27 and to the
  // engine events 81 to 86; counts to `stats`.  Progress runs through two
  // tasks (types 171 and 172) reporting to `handler` (the calling
  // thread's default handler in the four-argument form).
  // Returns 0, 1 when a task asked to stop (the pages written so far stay),
  // 824 when the new file cannot supply a page, or the error of reading
  // the damaged file's size.
  // REQUIRES: no lock of the three files is held by the caller.
  static Error RecoverFile(HBFile* damaged, HBFile* newFile, HBFile* tempFile,
                           HRecoverStats& stats);
  static Error RecoverFile(HBFile* damaged, HBFile* newFile, HBFile* tempFile,
                           HRecoverStats& stats, TaskHandler* handler);
  // Makes a damaged key path printable and valid in place: the first
  // zero-length sub-key and the byte after it become two one-byte
  // sub-keys (00 01 -> 01 00 01 00, 00 FF -> 01 FF 01 FF, 00 m x y ->
  // 01 m 01 y) and the length grows by 2.  A path without an empty
  // sub-key, or longer than 253 bytes, is left as it is.
  // REQUIRES: `key` holds 256 bytes.
  static void ConvertKeyPath(uint8_t* key);

  // ----- state for the page layer and the access method -----
  ZADISlot* GetCursor() const { return mCursor; }
  ZADISlot* GetOwner() const { return mOwner; }
  HFrame* GetFrame() const { return mFrame; }
  // Replaces the pinned frame without pinning or unpinning (the page
  // layer hands pins over).
  void SetFrame(HFrame* frame) { mFrame = frame; }
  HPage* GetPage() const;
  HBFile* GetFile() const { return mCursor->mFile; }

 private:
  // With an anchor, re-finds the current entry and, when the anchor's node
  // lies on the current page (always, or only when the anchor was recorded
  // on another page), records it there.
  void MoveAnchorToCurrentPage(bool onlyWhenElsewhere);
  void Unpin(bool dirty = false);
  HFrame* PinNeighbour(uint32_t page);
  void MarkDirty();
  void RepinAfterMove(HFrame* newFrame, const char* what);

  ZADISlot* mOwner = nullptr;
  ZADISlot* mCursor;
  ZADISlot mScratch;
  HFrame* mFrame = nullptr;
};

// ----- verification of a whole file -----
// Counts of one verification pass with statistics, filled by the pass.
class HVerifyStats {
 public:
  uint32_t mBadBlocks = 0;        // pages found damaged
  uint32_t mTotalBlocks = 0;      // the last page number (pages 1 to it)
  uint32_t mBlocksProcessed = 0;  // pages examined
};

}  // namespace Velmar
