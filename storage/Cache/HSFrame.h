// Velmar::HSFrame: a frame of the persistent page cache, and the byte
// layouts of the two mapped files that cache keeps.
//
// A persistent-cache frame owns a work page (the HPage that positions
// change, allocated once and kept for the frame's life) and is bound to one
// record of "PageCache.dat".  The record holds the last committed image of
// the frame's page in the page's in-memory form.  CommitWorkPage copies the
// work page into the record and marks the record HS-dirty (the committed
// image is not yet in the database file); the database file writes records,
// never work pages, and clears the mark afterwards.  A frame without record
// (none exist while the cache keeps its frame count within the slot count)
// behaves like a plain HFrame for all committed-copy operations.
//
// Record layout of "PageCache.dat" (12416 bytes, host order, which is
// little-endian on every supported platform):
//   0 flags (bit 0: HS-dirty)   4 file serial   8 page number (0xFFFFFFFF
//   unused)   12 zero   16 page header (20 bytes)   36 body (4076)
//   4112 data capacity   4114 zero (6)   4120 slot matrix: 17 x (start,
//   count)   4188 slot-array entries   4192 slot-array address (own
//   mapping only)   4200 slot array not owned (1)   4204 page number copy
//   4208 slot array (2048 x 4 bytes)   12400 first checkpoint
//   12408 last checkpoint.
// Record layout of "FileRef.dat" (1064 bytes, 3942 records in 4 MiB):
//   0 serial (-1 free)   4 user-entry path, UTF-8, NUL-terminated (at most
//   1014 bytes of text)   1024 zero   1032 reserved   1040 reserved first
//   checkpoint   1048 committed checkpoint   1056 zero (in a recovery copy
//   its first byte notes that a reference mismatch was reported).
//
// Thread-safety: as HFrame.  The record's flags, file reference, page
// number and modification count are accessed atomically.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "storage/Keyed/HFrame.h"

namespace Velmar {

class HPage;
class HSCacheMgr;

static_assert(std::endian::native == std::endian::little,
              "the persistent cache's mapped files are little-endian");

namespace HShm {

// ---- "PageCache.dat" ----
constexpr uint32_t kRecordSize = 12416;
constexpr uint32_t kFlags = 0;
constexpr uint32_t kFileRef = 4;
constexpr uint32_t kPageNum = 8;
constexpr uint32_t kPage = 16;  // the committed page: header, then body
constexpr uint32_t kModHi = 16;
constexpr uint32_t kPrev = 20;
constexpr uint32_t kNext = 24;
constexpr uint32_t kLevel = 28;
constexpr uint32_t kFree = 30;
constexpr uint32_t kModLo = 32;
constexpr uint32_t kBody = 36;
constexpr uint32_t kBodySize = 4076;
constexpr uint32_t kCapacity = 4112;
constexpr uint32_t kMatrix = 4120;
constexpr uint32_t kMatrixEntries = 17;
constexpr uint32_t kSlotCount = 4188;
constexpr uint32_t kSlotAddress = 4192;
constexpr uint32_t kNotOwned = 4200;
constexpr uint32_t kPageNum2 = 4204;
constexpr uint32_t kSlots = 4208;
constexpr uint32_t kMaxSlots = 2048;
constexpr uint32_t kFirstCP = 12400;
constexpr uint32_t kLastCP = 12408;
constexpr uint32_t kHSDirtyBit = 0x1;

// ---- "FileRef.dat" ----
constexpr uint32_t kFileRefKB = 4096;
constexpr uint32_t kFileRecordSize = 1064;
constexpr uint32_t kFileRecords = 3942;
constexpr uint32_t kFileSerial = 0;
constexpr uint32_t kFilePath = 4;
constexpr uint32_t kFileMaxPath = 1014;
constexpr uint32_t kFileReserved = 1032;
constexpr uint32_t kFileFirstCP = 1040;
constexpr uint32_t kFileCommittedCP = 1048;
constexpr uint32_t kFileMismatch = 1056;

inline uint16_t Get16(const uint8_t* p, uint32_t off) {
  uint16_t v;
  std::memcpy(&v, p + off, 2);
  return v;
}
inline uint32_t Get32(const uint8_t* p, uint32_t off) {
  uint32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
inline uint64_t Get64(const uint8_t* p, uint32_t off) {
  uint64_t v;
  std::memcpy(&v, p + off, 8);
  return v;
}
inline void Set16(uint8_t* p, uint32_t off, uint16_t v) { std::memcpy(p + off, &v, 2); }
inline void Set32(uint8_t* p, uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }
inline void Set64(uint8_t* p, uint32_t off, uint64_t v) { std::memcpy(p + off, &v, 8); }
// Atomic 32-bit fields (flags, file reference, page numbers, modification
// count); every such offset is 4-aligned in an 8-aligned record.
inline std::atomic_ref<uint32_t> Atomic32(uint8_t* p, uint32_t off) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p + off));
}
inline uint32_t Load32(const uint8_t* p, uint32_t off) {
  return Atomic32(const_cast<uint8_t*>(p), off).load();
}
inline void Store32(uint8_t* p, uint32_t off, uint32_t v) { Atomic32(p, off).store(v); }

// Zeroes a record and marks it unused, with the slot-array address of
// this mapping.
void FormatRecord(uint8_t* record);
// Rewrites the slot-array address for the mapping the record lies in.
void SetSlotAddress(uint8_t* record);
// Whether a record's fields describe a page this cache could apply: data
// capacity within a page body, free bytes within the capacity, at most
// 2048 slot-array entries, every level's slots within the entries in
// ascending order, and every used slot's node inside the data area.
bool IsPlausible(const uint8_t* record);
// Copies a record's committed image into a page object (header, body,
// data capacity; the slot matrix rebuilt from the record's slots).
// REQUIRES: a plausible record.
void RecordToPage(const uint8_t* record, HPage& page);
// Copies a page object into a record (header, used body, capacity, slot
// matrix and slot array), sets the slot-array address and the not-owned
// byte.  False, with the record unchanged, when the page has more slots in
// use than a record holds.
bool PageToRecord(const HPage& page, uint8_t* record);
// Copies a committed image out of a record into a page in disk form
// (pageSize bytes, header big-endian, nodes in tree order).  REQUIRES: a
// plausible record whose slot-array address is its own.
void RecordToDisk(const uint8_t* record, uint8_t* out, uint32_t pageSize);

}  // namespace HShm

class HSFrame : public HFrame {
 public:
  // `record` may be null (no record).  The work page starts empty with a
  // data capacity of 0.
  HSFrame(uint32_t index, HSCacheMgr* cache, uint8_t* record);
  ~HSFrame() override = default;

  void SetDirty() override;
  void ClearDirty() override;
  void MarkDirty() override;
  void UpdateCP(uint64_t checkpoint) override;
  void SetHSPageNum() override;
  void SetHSModCount() override;
  void SetHSLogSeqn() override;
  void SetHSFileRef() override;
  void SetHSDirty(bool on) override;
  void ClearDirtyInSubTxn() override;
  bool IsHSDirty() const override;
  // Copies a dirty work page into the record (writing an older committed
  // image of another page to its file first), marks the record HS-dirty and
  // the frame clean.
  void CommitWorkPage() override;
  // The committed image (an HPage view of the record), or null without
  // record.
  HPage* GetCommittedPage() override;

  // Explicit-value forms used by the cache.
  void SetHSPageNum(uint32_t pageNum);
  void SetHSModCount(uint32_t count);
  void SetHSLogSeqn(uint32_t seqn);
  void SetHSFileRef(int32_t ref);

  uint8_t* GetRecord() const { return mRecord; }
  HSCacheMgr* GetCacheMgr() const { return mCache; }

 private:
  HSCacheMgr* mCache;
  uint8_t* mRecord;
};

}  // namespace Velmar
