// Record-id lists: nodes, lists and iterators.
//
// The design in short.  A list touches the file only through its cached
// node: changes land in the cache, and the cache is written (DBBitmap::Store)
// when another node takes its place.  Walks over a whole list load nodes into
// scratch nodes through InternalLoad and InternalLoadNext, which prefer the
// cache over the stored entries whenever the cache covers the node asked for
// or lies between it and the next stored node, because the cache may hold
// changes that are not stored yet.  Set operations put every node they change
// back through InternalStore, so that each is written lazily as the next one
// replaces it in the cache.
//
// Word layout: a word is kept in stored byte order (big-endian).  Word(w)
// gives its value with id offset i as bit i, which is what every bit search
// below works on.
#include "Velmar/DBEngine/Query/DBRidList.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <ostream>

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Scan/DBFilterCalc.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Keyed/HBBulkPosition.h"

namespace Velmar {

const uint8_t OffstWord[4] = {24, 16, 8, 0};

HBPosition NoPosition;
DBRidList NoRidList(NoPosition, KNull, true);

namespace {

constexpr uint64_t kDBRidListNodeIds = DBBitmap::kIds;
// Positional moves longer than this go through the node index.
constexpr int64_t kDBRidListIndexedWalk = 256;

// The id of a record-id key; false for KEnd and keys that hold no serial
// number.
bool DBRidListIdOf(const HBAbstractKey& key, uint64_t& id) {
  if (key == KEnd || !key.IsValidSerialKey()) return false;
  id = key.GetSerialKeyValue();
  return true;
}

uint64_t DBRidListBaseOf(uint64_t id) { return id / kDBRidListNodeIds * kDBRidListNodeIds; }

// Bounds of a change notification as numbers: KBegin is 0, KEnd the top.
uint64_t DBRidListBound(const HBAbstractKey& key) {
  uint64_t id = 0;
  if (DBRidListIdOf(key, id)) return id;
  return key == KEnd ? UINT64_MAX : 0;
}

// The first stored key after `id` below the position's anchor.
bool DBRidListNextStored(HBPosition& position, uint64_t id, uint64_t& next) {
  HBKey<255> key;
  position.Get(HBSerialKey<9>(id));
  if (position.GetNext(key) == HBPosition::kNoEntry) return false;
  return DBRidListIdOf(key, next);
}

// The last stored key before `id`.
bool DBRidListPrevStored(HBPosition& position, uint64_t id, uint64_t& prev) {
  HBKey<255> key;
  position.Get(HBSerialKey<9>(id));
  if (position.GetPrev(key) == HBPosition::kNoEntry) return false;
  return DBRidListIdOf(key, prev);
}

// The last stored key of the list.
bool DBRidListLastStored(HBPosition& position, uint64_t& last) {
  HBKey<255> key;
  position.GetEnd();
  if (position.GetPrev(key) == HBPosition::kNoEntry) return false;
  return DBRidListIdOf(key, last);
}

// Population counts without a call: the library's own falls back to an
// out-of-line routine when the build does not assume the POPCNT instruction.
inline uint32_t DBRidListPop64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return uint32_t((x * 0x0101010101010101ULL) >> 56);
}
inline uint32_t DBRidListPop32(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
}

// The bit position of the k-th (0-based) set bit of v.  REQUIRES: v has more
// than k set bits.
uint32_t DBRidListSelectInWord(uint32_t v, uint32_t k) {
  for (; k > 0; --k) v &= v - 1;
  return uint32_t(std::countr_zero(v));
}

// The mask of bits above b (b from -1 to 31) and below b (0 to 32).
uint32_t DBRidListMaskAbove(int32_t b) { return b >= 31 ? 0u : (~0u << (b + 1)); }
uint32_t DBRidListMaskBelow(int32_t b) {
  return b <= 0 ? 0u : (b >= 32 ? ~0u : ((1u << b) - 1u));
}

}  // namespace

// ============================================================================
// DBBitmap

DBBitmap& DBBitmap::operator=(const DBBitmap& other) {
  if (this == &other) return *this;
  std::memcpy(mWords, other.mWords, sizeof mWords);
  mStartKey = other.mStartKey;
  mEndKey = other.mEndKey;
  mBase = other.mBase;
  SetLoaded(other.IsLoaded());
  mDirty = other.mDirty;
  mAtEnd = other.mAtEnd;
  mCursorWord = other.mCursorWord;
  mCursorBit = other.mCursorBit;
  return *this;
}

void DBBitmap::Initialize() {
  std::memset(mWords, 0, sizeof mWords);
  SetRange(0);
  SetLoaded(false);
  mDirty = false;
  mAtEnd = false;
  mCursorWord = 0;
  mCursorBit = 0;
}

void DBBitmap::Clear() {
  std::memset(mWords, 0, sizeof mWords);
  mCursorWord = 0;
  mCursorBit = 0;
  mDirty = true;
}

void DBBitmap::SetRange(uint64_t base) {
  mBase = base;
  mStartKey.SetSerialKeyValue(base);
  mEndKey.SetSerialKeyValue(base + kIds - 1);
}

void DBBitmap::GetLoadKey(const HBAbstractKey& rid, HBAbstractKey& out) {
  uint64_t id = 0;
  DBRidListIdOf(rid, id);
  out = HBSerialKey<9>(DBRidListBaseOf(id));
}

void DBBitmap::GetNextLoadKey(const HBAbstractKey&, HBAbstractKey& out) const {
  out = HBSerialKey<9>(mBase + kIds);
}

bool DBBitmap::GetPrevLoadKey(const HBAbstractKey&, HBAbstractKey& out) const {
  if (mBase == 0) return false;
  out = HBSerialKey<9>(mBase - kIds);
  return true;
}

bool DBBitmap::TestId(uint64_t id) const {
  if (!Covers(id)) return false;
  uint64_t off = id - mBase;
  return (Word(uint32_t(off / 32)) >> (off % 32)) & 1u;
}

bool DBBitmap::SetId(uint64_t id) {
  if (!Covers(id)) return false;
  uint64_t off = id - mBase;
  uint32_t w = uint32_t(off / 32);
  uint32_t v = Word(w);
  uint32_t bit = 1u << (off % 32);
  if (v & bit) return false;
  SetWord(w, v | bit);
  mDirty = true;
  return true;
}

bool DBBitmap::ClrId(uint64_t id) {
  if (!Covers(id)) return false;
  uint64_t off = id - mBase;
  uint32_t w = uint32_t(off / 32);
  uint32_t v = Word(w);
  uint32_t bit = 1u << (off % 32);
  if (!(v & bit)) return false;
  SetWord(w, v & ~bit);
  mDirty = true;
  return true;
}

bool DBBitmap::Set(const HBAbstractKey& rid) {
  uint64_t id = 0;
  return DBRidListIdOf(rid, id) && SetId(id);
}

bool DBBitmap::Clr(const HBAbstractKey& rid) {
  uint64_t id = 0;
  return DBRidListIdOf(rid, id) && ClrId(id);
}

bool DBBitmap::Test(const HBAbstractKey& rid) const {
  uint64_t id = 0;
  return DBRidListIdOf(rid, id) && TestId(id);
}

void DBBitmap::Take(uint64_t key, const uint8_t* value, uint32_t size) {
  if (size == 0) {
    SetId(key);
    return;
  }
  // A value is copied from word (key - base) div 32 and cut at the node end.
  uint64_t at = (key - mBase) / 32 * 4;
  if (at >= kBytes) return;
  std::memcpy(reinterpret_cast<uint8_t*>(mWords) + at, value,
              std::min<uint64_t>(size, kBytes - at));
}

bool DBBitmap::ReadOn(HBBulkPosition& bulk) {
  uint8_t buffer[kBytes];
  uint32_t size = 0;
  HBKey<255> key;
  bool found = false;
  bool ranOut = true;
  while (bulk.GetNext(key, buffer, size, kBytes)) {
    uint64_t k = 0;
    if (!DBRidListIdOf(key, k) || k < mBase || k > End()) {
      ranOut = false;
      break;
    }
    found = true;
    Take(k, buffer, size);
  }
  mAtEnd = ranOut;
  return found;
}

bool DBBitmap::Load(HBPosition& position, const HBAbstractKey& rid) {
  std::memset(mWords, 0, sizeof mWords);
  SetLoaded(false);
  mDirty = true;
  mAtEnd = false;
  uint64_t id = 0;
  DBRidListIdOf(rid, id);
  SetRange(DBRidListBaseOf(id));
  HBBulkPosition bulk;
  if (!bulk.Grab(position)) return false;
  uint8_t buffer[kBytes];
  bool found = false;
  uint32_t size = 0;
  if (bulk.Get(mStartKey, buffer, size, kBytes)) {
    found = true;
    Take(mBase, buffer, size);
  }
  if (size < kBytes && ReadOn(bulk)) found = true;
  bulk.Release();
  if (!found) return false;
  mDirty = false;
  SetLoaded(true);
  return true;
}

void DBBitmap::LoadFrom(HBBulkPosition& bulk, uint64_t first, const uint8_t* value, uint32_t size) {
  std::memset(mWords, 0, sizeof mWords);
  mAtEnd = false;
  SetRange(DBRidListBaseOf(first));
  Take(first, value, size);
  if (!(first == mBase && size >= kBytes)) ReadOn(bulk);
  mDirty = false;
  SetLoaded(true);
}

bool DBBitmap::LoadNext(HBPosition& position) {
  HBKey<255> key;
  if (position.GetNext(key) == HBPosition::kNoEntry) return false;
  uint64_t id = 0;
  if (!DBRidListIdOf(key, id)) return false;
  return Load(position, HBSerialKey<9>(id));
}

bool DBBitmap::LoadPrev(HBPosition& position) {
  HBKey<255> key;
  if (position.GetPrev(key) == HBPosition::kNoEntry) return false;
  uint64_t id = 0;
  if (!DBRidListIdOf(key, id)) return false;
  return Load(position, HBSerialKey<9>(id));
}

bool DBBitmap::FindHole(int32_t& start, int32_t& length) const {
  length = 0;
  if (start > int32_t(kWords) - 1) {
    start = kWords;
    return false;
  }
  int32_t i = std::max<int32_t>(start, 0);
  while (i < int32_t(kWords)) {
    if (mWords[i] != 0) {
      ++i;
      continue;
    }
    int32_t a = i;
    while (i < int32_t(kWords) && mWords[i] == 0) ++i;
    if (a == 0 || i == int32_t(kWords) || i - a >= 4) {
      start = a;
      length = i - a;
      return true;
    }
  }
  start = kWords;
  return false;
}

void DBBitmap::Store(HBPosition& position) const {
  uint64_t k = mBase;
  int32_t c = 0;
  bool follow = true;
  for (;;) {
    int32_t holeStart = c;
    int32_t holeLength = 0;
    bool hole = FindHole(holeStart, holeLength);
    if (!hole) holeStart = kWords;
    uint64_t written = k;
    if (holeStart == c) {
      position.Delete(HBSerialKey<9>(k));
    } else if (holeStart - c == 1 && DBRidListPop32(mWords[c]) == 1) {
      // One word with one bit: a bare key.  Older entries from k up to that
      // id go first.
      uint64_t id = mBase + 32u * uint32_t(c) + uint32_t(std::countr_zero(Word(uint32_t(c))));
      if (id > k) {
        position.Delete(HBSerialKey<9>(k));
        uint64_t cur = k;
        uint64_t next = 0;
        while (DBRidListNextStored(position, cur, next) && next < id) {
          position.Delete(HBSerialKey<9>(next));
          cur = next;
        }
      }
      position.Put(HBSerialKey<9>(id), nullptr, 0);
      written = id;
    } else {
      position.Put(HBSerialKey<9>(k), &mWords[c], uint32_t(holeStart - c) * 4u);
    }
    if (hole) {
      c = holeStart + holeLength;
      k = mBase + 32u * uint32_t(c);
    } else {
      k = End() + 1;
    }
    // Stale entries between what was just written and the next run.
    if (follow) {
      uint64_t cur = written;
      uint64_t next = 0;
      for (;;) {
        if (!DBRidListNextStored(position, cur, next) || next > End()) {
          follow = false;
          break;
        }
        if (next >= k) break;
        position.Delete(HBSerialKey<9>(next));
        cur = next;
      }
    }
    if (!hole || c >= int32_t(kWords)) break;
  }
  const_cast<DBBitmap*>(this)->mDirty = false;
}

void DBBitmap::Flush(HBPosition& position) const {
  if (mDirty && IsLoaded()) Store(position);
}

bool DBBitmap::Test(HBPosition& position, const HBAbstractKey& rid) {
  uint64_t id = 0;
  if (!DBRidListIdOf(rid, id)) return false;
  uint8_t buffer[kBytes];
  uint32_t size = 0;
  uint32_t kind = position.Get(HBSerialKey<9>(id), buffer, size, kBytes);
  if (kind == HBPosition::kDataEntry) return size == 0 || (buffer[3] & 1u) != 0;
  if (kind != HBPosition::kNoEntry) return false;
  HBKey<255> key;
  BlobProxy proxy(buffer, kBytes);
  if (position.GetPrev(key, proxy) != HBPosition::kDataEntry) return false;
  uint64_t prev = 0;
  // A fragment is cut at the end of its node.
  if (!DBRidListIdOf(key, prev) || prev > id || DBRidListBaseOf(prev) != DBRidListBaseOf(id))
    return false;
  uint64_t off = id - prev;
  uint64_t bits = uint64_t(proxy.GetPosition() / 4) * 32;
  if (off >= bits) return false;
  return (buffer[off / 32 * 4 + 3 - (off % 32) / 8] >> (off % 8)) & 1u;
}

uint32_t DBBitmap::GetCount() const {
  const uint64_t* w = reinterpret_cast<const uint64_t*>(mWords);
  uint32_t n = 0;
  for (uint32_t i = 0; i < kWords / 2; ++i) n += DBRidListPop64(w[i]);
  return n;
}

bool DBBitmap::IsClear() const {
  const uint64_t* w = reinterpret_cast<const uint64_t*>(mWords);
  uint64_t any = 0;
  for (uint32_t i = 0; i < kWords / 2; ++i) any |= w[i];
  return any == 0;
}

bool DBBitmap::GetRowOffset(const DBRow& row) const {
  uint64_t id = 0;
  if (!DBRidListIdOf(row.mRid, id) || id < mBase) return false;
  uint64_t off = std::min<uint64_t>(id - mBase, kIds - 1);
  uint32_t w = uint32_t(off / 32);
  int64_t n = 0;
  for (uint32_t i = 0; i < w; ++i) n += DBRidListPop32(mWords[i]);
  uint32_t b = uint32_t(off % 32);
  uint32_t mask = b == 31 ? ~0u : ((2u << b) - 1u);
  n += DBRidListPop32(Word(w) & mask);
  row.SetOffset(n);
  return TestId(id);
}

bool DBBitmap::GetRid(DBRow& row) const {
  int64_t n = row.GetOffset();
  if (n < 1) return false;
  uint64_t left = uint64_t(n - 1);
  for (uint32_t w = 0; w < kWords; ++w) {
    uint32_t v = Word(w);
    uint32_t c = uint32_t(DBRidListPop32(v));
    if (left < c) {
      row.mRid.SetSerialKeyValue(mBase + 32u * w + DBRidListSelectInWord(v, uint32_t(left)));
      row.mPath.Clear();
      return true;
    }
    left -= c;
  }
  return false;
}

uint32_t DBBitmap::And(const DBBitmap& other, bool count) {
  uint64_t* a = reinterpret_cast<uint64_t*>(mWords);
  const uint64_t* b = reinterpret_cast<const uint64_t*>(other.mWords);
  uint32_t changed = 0;
  for (uint32_t i = 0; i < kWords / 2; ++i) {
    if (count) changed += DBRidListPop64(a[i] & ~b[i]);
    a[i] &= b[i];
  }
  // A node that was already dirty stays dirty: its earlier changes are not
  // stored yet.
  mDirty = mDirty || !count || changed != 0;
  return count ? changed : 0;
}

uint32_t DBBitmap::Or(const DBBitmap& other, bool count) {
  uint64_t* a = reinterpret_cast<uint64_t*>(mWords);
  const uint64_t* b = reinterpret_cast<const uint64_t*>(other.mWords);
  uint32_t changed = 0;
  for (uint32_t i = 0; i < kWords / 2; ++i) {
    if (count) changed += DBRidListPop64(b[i] & ~a[i]);
    a[i] |= b[i];
  }
  mDirty = mDirty || !count || changed != 0;
  return count ? changed : 0;
}

uint32_t DBBitmap::Diff(const DBBitmap& other, bool count) {
  uint64_t* a = reinterpret_cast<uint64_t*>(mWords);
  const uint64_t* b = reinterpret_cast<const uint64_t*>(other.mWords);
  uint32_t changed = 0;
  for (uint32_t i = 0; i < kWords / 2; ++i) {
    if (count) changed += DBRidListPop64(a[i] & b[i]);
    a[i] &= ~b[i];
  }
  mDirty = mDirty || !count || changed != 0;
  return count ? changed : 0;
}

bool DBBitmap::NextRid(HBAbstractKey& out) {
  int32_t w = mCursorWord;
  int32_t b = mCursorBit;
  if (w < 0) {
    w = 0;
    b = -1;
  }
  while (w < int32_t(kWords)) {
    uint32_t v = Word(uint32_t(w)) & DBRidListMaskAbove(b);
    if (v) {
      b = std::countr_zero(v);
      mCursorWord = int16_t(w);
      mCursorBit = int16_t(b);
      out.SetSerialKeyValue(mBase + 32u * uint32_t(w) + uint32_t(b));
      return true;
    }
    ++w;
    b = -1;
  }
  mCursorWord = kWords;
  mCursorBit = 0;
  return false;
}

bool DBBitmap::PrevRid(HBAbstractKey& out) {
  int32_t w = mCursorWord;
  int32_t b = mCursorBit;
  if (w > int32_t(kWords) - 1) {
    w = kWords - 1;
    b = 32;
  }
  while (w >= 0) {
    uint32_t v = Word(uint32_t(w)) & DBRidListMaskBelow(b);
    if (v) {
      b = 31 - std::countl_zero(v);
      mCursorWord = int16_t(w);
      mCursorBit = int16_t(b);
      out.SetSerialKeyValue(mBase + 32u * uint32_t(w) + uint32_t(b));
      return true;
    }
    --w;
    b = 32;
  }
  mCursorWord = -1;
  mCursorBit = 0;
  return false;
}

void DBBitmap::GotoRid(const HBAbstractKey& rid) {
  uint64_t id = 0;
  uint64_t off = kIds;
  if (DBRidListIdOf(rid, id)) {
    if (id < mBase) {
      mCursorWord = 0;
      mCursorBit = -1;
      return;
    }
    off = std::min<uint64_t>(id - mBase, kIds);
  }
  mCursorWord = int16_t(off / 32);
  mCursorBit = int16_t(off % 32);
}

uint32_t DBBitmap::SetBits(HBAbstractKey& rid, uint64_t& n, bool count) {
  uint64_t id = 0;
  if (!DBRidListIdOf(rid, id) || !Covers(id)) return 0;
  uint64_t off = id - mBase;
  uint64_t m = std::min<uint64_t>(n, kIds - off);
  uint32_t added = 0;
  uint64_t end = off + m;  // one past the last offset set
  while (off < end) {
    uint32_t w = uint32_t(off / 32);
    uint32_t lo = uint32_t(off % 32);
    uint32_t hi = uint32_t(std::min<uint64_t>(end - uint64_t(w) * 32, 32));  // one past
    uint32_t mask = (hi == 32 ? ~0u : ((1u << hi) - 1u)) & (~0u << lo);
    uint32_t v = Word(w);
    added += uint32_t(DBRidListPop32(mask & ~v));
    SetWord(w, v | mask);
    off = uint64_t(w + 1) * 32;
  }
  n -= m;
  rid.SetSerialKeyValue(mBase + kIds);
  mDirty = mDirty || !count || added != 0;
  return count ? added : 0;
}

std::ostream& operator<<(std::ostream& out, const DBBitmap& node) {
  for (uint32_t w = 0; w < DBBitmap::kWords; ++w) {
    uint32_t v = node.Word(w);
    for (uint32_t i = 0; i < 32; ++i) {
      out << (((v >> i) & 1u) ? 'X' : '-');
      if (i % 4 == 3) out << ' ';
    }
    out << '\n';
  }
  out.flush();
  return out;
}

// ============================================================================
// DBAbstractRidList

DBAbstractRidList::ComboLocker::ComboLocker(const DBAbstractRidList* a, const DBAbstractRidList* b,
                                            bool lock) {
  if (!lock) return;
  if (a && !a->mLocked) a = nullptr;
  if (b && !b->mLocked) b = nullptr;
  if (a == b) b = nullptr;
  if (!a) std::swap(a, b);
  if (a && b && b < a) std::swap(a, b);
  mFirst = a;
  mSecond = b;
  if (mFirst) mFirst->mMutex.Grab();
  if (mSecond) mSecond->mMutex.Grab();
}

DBAbstractRidList::ComboLocker::~ComboLocker() {
  if (mSecond) mSecond->mMutex.Release();
  if (mFirst) mFirst->mMutex.Release();
}

DBAbstractRidList::DBAbstractRidList(bool locked, bool detached)
    : mCache(std::make_unique<DBBitmap>()), mDetached(detached), mLocked(locked) {}

DBAbstractRidList::~DBAbstractRidList() {
  // Iterators that outlive their list forget it rather than reach into a
  // destroyed object.
  for (DBRidListIter* iter : mIterators) {
    iter->mList = nullptr;
    iter->mNode->SetLoaded(false);
  }
  mIterators.clear();
  mInternalIter.reset();
}

bool DBAbstractRidList::InternalIsValid() const {
  return !mDetached && GetRidListPosition().IsValid(true);
}

bool DBAbstractRidList::IsValid() const {
  ComboLocker lock(this);
  return InternalIsValid();
}

void DBAbstractRidList::StoreCacheIfDirty() const {
  if (mCache->IsLoaded() && mCache->mDirty && !mDetached) mCache->Store(GetRidListPosition());
}

void DBAbstractRidList::ResetIterators() const {
  if (mInternalIter) mInternalIter->Invalidate();
  for (DBRidListIter* iter : mIterators) iter->Invalidate();
}

bool DBAbstractRidList::Initialize(const HBPosition& parent, const HBAbstractKey& key,
                                   bool create) {
  ComboLocker lock(this);
  StoreCacheIfDirty();
  HBPosition& position = GetRidListPosition();
  HBPosition& from = const_cast<HBPosition&>(parent);
  bool result = false;
  if (from.IsValid(true)) {
    result = create ? position.SetAnchor(from, key) : position.GetAnchor(from, key);
    // Looked up without creating and not there: the list has no anchor to
    // read or write, and stays detached.
    mDetached = !create && !result;
  } else {
    if (&from != &position) position = from;
    mDetached = true;
  }
  mCache->Initialize();
  mCount = -1;
  ++mChangeStamp;
  ResetIterators();
  return result;
}

void DBAbstractRidList::Disassociate() {
  ComboLocker lock(this);
  StoreCacheIfDirty();
  mDetached = true;
  GetRidListPosition().Invalidate();
  mCache->Initialize();
  mCount = -1;
  ++mChangeStamp;
}

void DBAbstractRidList::Flush(bool unload) const {
  ComboLocker lock(this);
  if (InternalIsValid()) {
    StoreCacheIfDirty();
    if (unload) mCache->SetLoaded(false);
  }
  mInternalIter.reset();
}

void DBAbstractRidList::Flush(HBPosition& position, bool unload) const {
  ComboLocker lock(this);
  if (!mDetached && position.IsValid(true)) {
    if (mCache->IsLoaded() && mCache->mDirty) mCache->Store(position);
    if (unload) mCache->SetLoaded(false);
  }
  mInternalIter.reset();
}

void DBAbstractRidList::EnsureNode(uint64_t id) const {
  if (mCache->IsLoaded() && mCache->Covers(id)) return;
  StoreCacheIfDirty();
  if (!mCache->Load(GetRidListPosition(), HBSerialKey<9>(id))) {
    // Nothing stored there: a fresh, empty node for that range.
    mCache->mDirty = false;
    mCache->SetLoaded(true);
  }
}

void DBAbstractRidList::InternalNotifyOfChange(const HBAbstractKey& from,
                                               const HBAbstractKey& to) const {
  ++mChangeStamp;
  if (mInternalIter) mInternalIter->NotifyOfChange(from, to);
  for (DBRidListIter* iter : mIterators) iter->NotifyOfChange(from, to);
}

void DBAbstractRidList::NotifyOfChange(const HBAbstractKey& from, const HBAbstractKey& to) const {
  ComboLocker lock(this);
  InternalNotifyOfChange(from, to);
}

void DBAbstractRidList::Add(const HBAbstractKey& rid) {
  ComboLocker lock(this);
  uint64_t id = 0;
  if (mDetached || !DBRidListIdOf(rid, id)) return;
  EnsureNode(id);
  if (mCache->SetId(id)) {
    if (mCount >= 0) ++mCount;
    InternalNotifyOfChange(rid, rid);
  }
}

void DBAbstractRidList::AddRange(const HBAbstractKey& first, uint64_t n) {
  ComboLocker lock(this);
  uint64_t id = 0;
  if (n == 0 || mDetached || !DBRidListIdOf(first, id)) return;
  n = std::min<uint64_t>(n, kMaxSerialKeyValue - id + 1);
  HBSerialKey<9> key(id);
  uint64_t left = n;
  uint64_t added = 0;
  while (left > 0) {
    uint64_t at = key.GetSerialKeyValue();
    EnsureNode(at);
    added += mCache->SetBits(key, left, true);
  }
  if (added == 0) return;
  if (mCount >= 0) mCount += int64_t(added);
  // Iterators hear of the change whether or not the count is known.
  InternalNotifyOfChange(first, HBSerialKey<9>(id + n));
}

bool DBAbstractRidList::Remove(const HBAbstractKey& rid) {
  ComboLocker lock(this);
  uint64_t id = 0;
  if (mDetached || !DBRidListIdOf(rid, id)) return false;
  EnsureNode(id);
  if (!mCache->ClrId(id)) return false;
  if (mCount > 0) --mCount;
  InternalNotifyOfChange(rid, rid);
  return true;
}

bool DBAbstractRidList::IsSet(const HBAbstractKey& rid) const {
  ComboLocker lock(this);
  uint64_t id = 0;
  if (!DBRidListIdOf(rid, id) || !InternalIsValid()) return false;
  EnsureNode(id);
  return mCache->TestId(id);
}

bool DBAbstractRidList::IsSet(const HBPosition& parent, const HBAbstractKey& key,
                              const HBAbstractKey& rid) {
  if (rid == KEnd) return false;
  HBPosition position;
  // Looked up without creating: a test must not make an empty list.
  if (!position.GetAnchor(const_cast<HBPosition&>(parent), key)) return false;
  return DBBitmap::Test(position, rid);
}

int64_t DBAbstractRidList::InternalGetCount() const {
  if (mCount >= 0) return mCount;
  if (!InternalIsValid()) return 0;
  mCount = InternalScanCounts();
  return mCount;
}

int64_t DBAbstractRidList::InternalScanCounts() const {
  mNodeIndex.clear();
  mIndexStamp = ~uint64_t(0);
  const bool cached = mCache->IsLoaded();
  const uint64_t cacheBase = cached ? mCache->Base() : 0;
  bool cacheDone = !cached;
  int64_t total = 0;
  auto add = [&](uint64_t base, uint32_t n) {
    if (n == 0) return;
    total += n;
    mNodeIndex.push_back(NodeCount{base, total});
  };
  // The cached node counts in its place in key order, whether or not
  // anything of it is stored yet.
  auto addCacheBefore = [&](uint64_t base) {
    if (!cacheDone && cacheBase < base) {
      add(cacheBase, mCache->GetCount());
      cacheDone = true;
    }
  };
  DBBitmap& node = InternalGetTempBitmap(0);
  bool open = false;
  auto finish = [&]() {
    if (!open) return;
    open = false;
    addCacheBefore(node.Base());
    if (cached && node.Base() == cacheBase) {
      if (!cacheDone) add(cacheBase, mCache->GetCount());
      cacheDone = true;
    } else {
      add(node.Base(), node.GetCount());
    }
  };
  HBPosition& position = GetRidListPosition();
  HBBulkPosition bulk;
  uint8_t buffer[DBBitmap::kBytes];
  uint32_t size = 0;
  HBKey<255> key;
  if (bulk.Grab(position)) {
    // From the anchor's start; an entry at id 0 is found by Get, the rest by
    // GetNext.
    bool have = bulk.Get(HBSerialKey<9>(0), buffer, size, DBBitmap::kBytes);
    uint64_t id = 0;
    int32_t nodes = 0;
    for (;;) {
      if (!have) {
        if (!bulk.GetNext(key, buffer, size, DBBitmap::kBytes) || !DBRidListIdOf(key, id)) break;
      }
      have = false;
      const uint64_t base = DBRidListBaseOf(id);
      if (open && base != node.Base()) {
        finish();
        // Writers wait while the read lock is held: let them in now and then.
        if (++nodes % 256 == 0) {
          bulk.Release();
          if (!bulk.Grab(position)) break;
        }
      }
      if (!open) {
        std::memset(node.mWords, 0, sizeof node.mWords);
        node.SetRange(base);
        open = true;
      }
      node.Take(id, buffer, size);
    }
    bulk.Release();
  }
  finish();
  if (!cacheDone) add(cacheBase, mCache->GetCount());
  mIndexStamp = mChangeStamp;
  return total;
}

bool DBAbstractRidList::IndexedGetRidAbsolute(int64_t n, DBRow& row) const {
  auto at = std::lower_bound(mNodeIndex.begin(), mNodeIndex.end(), n,
                             [](const NodeCount& c, int64_t v) { return c.mUpTo < v; });
  if (at == mNodeIndex.end()) return false;
  const int64_t before = at == mNodeIndex.begin() ? 0 : (at - 1)->mUpTo;
  DBRidListIter& iter = InternalIterator();
  DBBitmap& node = *iter.mNode;
  iter.mCursorAtKey = false;
  // A node that does not hold what the index says means the index is stale
  // (the stored tree changed behind this list object): drop it and walk.
  if (!InternalLoad(node, HBSerialKey<9>(at->mBase)) ||
      int64_t(node.GetCount()) != at->mUpTo - before) {
    node.SetLoaded(false);
    iter.mKey = KBegin;
    mIndexStamp = ~uint64_t(0);
    return false;
  }
  node.SetLoaded(true);
  row.SetOffset(n - before);
  node.GetRid(row);
  row.SetOffset(n);
  node.GotoRid(row.mRid);
  iter.mKey = row.mRid;
  iter.mCursorAtKey = true;
  return true;
}

int64_t DBAbstractRidList::GetCount() const {
  ComboLocker lock(this);
  return InternalGetCount();
}

bool DBAbstractRidList::InternalIsClear() const {
  if (mCount >= 0) return mCount == 0;
  if (mCache->IsLoaded() && !mCache->IsClear()) return false;
  StoreCacheIfDirty();
  HBPosition& position = GetRidListPosition();
  HBKey<255> key;
  position.GetBegin();
  if (position.GetNext(key) != HBPosition::kNoEntry) return false;
  mCount = 0;
  return true;
}

bool DBAbstractRidList::IsClear() const {
  ComboLocker lock(this);
  return InternalIsClear();
}

bool DBAbstractRidList::HasOneRid() const {
  ComboLocker lock(this);
  if (mCount >= 0) return mCount == 1;
  if (mCache->IsLoaded() && mCache->GetCount() > 1) return false;
  if (!InternalIsValid()) return false;
  DBBitmap& node = InternalGetTempBitmap(0);
  int64_t n = 0;
  for (bool ok = FirstNode(node); ok && n <= 1; ok = NextNode(node)) n += node.GetCount();
  if (n != 1) return false;
  mCount = 1;
  return true;
}

DBBitmap& DBAbstractRidList::InternalGetTempBitmap(int which) const {
  auto& slot = mTemp[which ? 1 : 0];
  if (!slot) slot = std::make_unique<DBBitmap>();
  slot->Initialize();
  return *slot;
}

bool DBAbstractRidList::InternalLoad(DBBitmap& node, const HBAbstractKey& key) const {
  HBPosition& position = GetRidListPosition();
  uint64_t base = 0;
  if (key == KEnd) {
    uint64_t last = 0;
    bool have = DBRidListLastStored(position, last);
    if (mCache->IsLoaded() && (!have || mCache->Base() > DBRidListBaseOf(last))) {
      base = mCache->Base();
    } else if (have) {
      base = DBRidListBaseOf(last);
    } else {
      node.Initialize();
      return false;
    }
  } else {
    uint64_t id = 0;
    DBRidListIdOf(key, id);
    base = DBRidListBaseOf(id);
  }
  if (!mCache->IsLoaded()) EnsureNode(base);
  if (mCache->IsLoaded() && mCache->Base() == base) {
    node = *mCache;
    node.mDirty = false;
    node.mAtEnd = false;
    return true;
  }
  bool found = node.Load(position, HBSerialKey<9>(base));
  if (mCache->IsLoaded() && mCache->Base() > base) node.mAtEnd = false;
  return found;
}

bool DBAbstractRidList::InternalLoadNext(DBBitmap& node, const HBAbstractKey& key) const {
  uint64_t id = 0;
  if (!DBRidListIdOf(key, id)) return false;
  uint64_t keyBase = DBRidListBaseOf(id);
  // One read lock and one seek: the next stored key, and when its node is
  // the one to take, that node's entries straight after it.
  HBBulkPosition bulk;
  uint8_t buffer[DBBitmap::kBytes];
  uint32_t size = 0;
  uint64_t next = 0;
  bool have = false;
  if (bulk.Grab(GetRidListPosition())) {
    bulk.Get(HBSerialKey<9>(keyBase + kDBRidListNodeIds - 1), buffer, size, DBBitmap::kBytes);
    HBKey<255> nextKey;
    have = bulk.GetNext(nextKey, buffer, size, DBBitmap::kBytes) && DBRidListIdOf(nextKey, next);
  }
  uint64_t nextBase = have ? DBRidListBaseOf(next) : 0;
  if (mCache->IsLoaded() && mCache->Base() > keyBase && (!have || mCache->Base() <= nextBase)) {
    bulk.Release();
    node = *mCache;
    node.mDirty = false;
    node.mAtEnd = false;
    return true;
  }
  if (!have) return false;
  node.LoadFrom(bulk, next, buffer, size);
  bulk.Release();
  if (mCache->IsLoaded() && mCache->Base() > nextBase) node.mAtEnd = false;
  return true;
}

bool DBAbstractRidList::InternalLoadPrev(DBBitmap& node, const HBAbstractKey& key) const {
  if (key == KEnd) return InternalLoad(node, KEnd);
  uint64_t id = 0;
  if (!DBRidListIdOf(key, id)) return false;
  uint64_t keyBase = DBRidListBaseOf(id);
  if (keyBase == 0) return false;
  HBPosition& position = GetRidListPosition();
  uint64_t prev = 0;
  bool have = DBRidListPrevStored(position, keyBase, prev);
  uint64_t prevBase = have ? DBRidListBaseOf(prev) : 0;
  if (mCache->IsLoaded() && mCache->Base() < keyBase && (!have || mCache->Base() >= prevBase)) {
    node = *mCache;
    node.mDirty = false;
    node.mAtEnd = false;
    return true;
  }
  if (!have) return false;
  if (!node.Load(position, HBSerialKey<9>(prevBase))) {
    node.SetLoaded(true);
    node.mDirty = false;
  }
  return true;
}

bool DBAbstractRidList::FirstNode(DBBitmap& node) const {
  if (InternalLoad(node, KBegin)) return true;
  return InternalLoadNext(node, KBegin);
}

bool DBAbstractRidList::NextNode(DBBitmap& node) const {
  return InternalLoadNext(node, node.mStartKey);
}

void DBAbstractRidList::InternalStore(const DBBitmap& node) const {
  if (!(mCache->IsLoaded() && mCache->Base() == node.Base())) StoreCacheIfDirty();
  *mCache = node;
  mCache->SetLoaded(true);
  mCache->mDirty = true;
  mCache->mAtEnd = false;
  mCount = -1;
  ++mChangeStamp;
}

void DBAbstractRidList::InternalClear() {
  if (mCount != 0) {
    GetRidListPosition().DeleteBelow();
    mCount = 0;
  } else {
    StoreCacheIfDirty();
  }
  mCache->Initialize();
  InternalNotifyOfChange(KBegin, KEnd);
}

void DBAbstractRidList::Clear() {
  ComboLocker lock(this);
  InternalClear();
}

void DBAbstractRidList::InternalCopy(const DBAbstractRidList& other) {
  if (mDetached || !InternalIsValid() || &other == this) return;
  if (other.InternalIsValid()) {
    HBPosition& to = GetRidListPosition();
    HBPosition& from = other.GetRidListPosition();
    // The destination ends up holding exactly the source's entries.
    if (to.CopyFrom(from, KNull, KNull, true)) {
      *mCache = *other.mCache;
      mCount = other.mCount;
      InternalNotifyOfChange(KBegin, KEnd);
      return;
    }
  }
  InternalClear();
}

void DBAbstractRidList::Copy(const DBAbstractRidList& other) {
  ComboLocker lock(this, &other);
  InternalCopy(other);
}

void DBAbstractRidList::InternalAndRids(const DBAbstractRidList& other) {
  if (mDetached || !InternalIsValid() || &other == this) return;
  if (!other.InternalIsValid()) {
    InternalClear();
    return;
  }
  const int64_t before = mCount;
  int64_t removed = 0;
  DBBitmap& mine = InternalGetTempBitmap(0);
  DBBitmap& theirs = InternalGetTempBitmap(1);
  for (bool ok = FirstNode(mine); ok; ok = NextNode(mine)) {
    uint32_t gone = 0;
    if (other.InternalLoad(theirs, mine.mStartKey) && theirs.IsLoaded()) {
      gone = mine.And(theirs, true);
    } else {
      gone = mine.GetCount();
      mine.Clear();
    }
    // An unchanged node need not be written again.
    if (gone != 0 || mine.IsClear()) InternalStore(mine);
    removed += gone;
  }
  mCount = before >= 0 ? before - removed : -1;
  InternalNotifyOfChange(KBegin, KEnd);
}

void DBAbstractRidList::AndRids(const DBAbstractRidList& other) {
  ComboLocker lock(this, &other);
  InternalAndRids(other);
}

void DBAbstractRidList::InternalOrRids(const DBAbstractRidList& other) {
  if (mDetached || !InternalIsValid() || &other == this || !other.InternalIsValid()) return;
  const int64_t before = mCount;
  int64_t added = 0;
  DBBitmap& mine = InternalGetTempBitmap(0);
  DBBitmap& theirs = InternalGetTempBitmap(1);
  for (bool ok = other.FirstNode(theirs); ok; ok = other.NextNode(theirs)) {
    InternalLoad(mine, theirs.mStartKey);
    uint32_t more = mine.Or(theirs, true);
    if (more != 0) InternalStore(mine);
    added += more;
  }
  mCount = before > 0 ? before + added : -1;
  InternalNotifyOfChange(KBegin, KEnd);
}

void DBAbstractRidList::OrRids(const DBAbstractRidList& other) {
  ComboLocker lock(this, &other);
  InternalOrRids(other);
}

void DBAbstractRidList::InternalPruneRids(const DBAbstractRidList& other) {
  if (mDetached || !InternalIsValid() || !other.InternalIsValid()) return;
  if (&other == this) {
    InternalClear();
    return;
  }
  const int64_t before = mCount;
  int64_t removed = 0;
  DBBitmap& mine = InternalGetTempBitmap(0);
  DBBitmap& theirs = InternalGetTempBitmap(1);
  for (bool ok = other.FirstNode(theirs); ok; ok = other.NextNode(theirs)) {
    if (!InternalLoad(mine, theirs.mStartKey)) continue;
    uint32_t gone = mine.Diff(theirs, true);
    if (gone != 0) InternalStore(mine);
    removed += gone;
  }
  mCount = before >= 0 ? before - removed : -1;
  InternalNotifyOfChange(KBegin, KEnd);
}

void DBAbstractRidList::PruneRids(const DBAbstractRidList& other) {
  ComboLocker lock(this, &other);
  InternalPruneRids(other);
}

void DBAbstractRidList::InternalInvertRids(const DBAbstractRidList& other) {
  if (mDetached || !InternalIsValid()) {
    InternalCopy(other);
    return;
  }
  if (&other == this || !other.InternalIsValid()) {
    InternalClear();
    return;
  }
  // The count is taken while walking: the result's nodes are all visited.
  int64_t count = 0;
  DBBitmap& mine = InternalGetTempBitmap(0);
  DBBitmap& theirs = InternalGetTempBitmap(1);
  bool haveMine = FirstNode(mine);
  bool haveTheirs = other.FirstNode(theirs);
  while (haveMine || haveTheirs) {
    if (haveMine && (!haveTheirs || mine.Base() < theirs.Base())) {
      if (!mine.IsClear()) {
        mine.Clear();
        InternalStore(mine);
      }
      haveMine = NextNode(mine);
    } else if (haveTheirs && (!haveMine || theirs.Base() < mine.Base())) {
      count += theirs.GetCount();
      if (!theirs.IsClear()) InternalStore(theirs);
      haveTheirs = other.NextNode(theirs);
    } else {
      theirs.Diff(mine, false);
      count += theirs.GetCount();
      InternalStore(theirs);
      haveMine = NextNode(mine);
      haveTheirs = other.NextNode(theirs);
    }
  }
  mCount = count;
  InternalNotifyOfChange(KBegin, KEnd);
}

void DBAbstractRidList::InvertRids(const DBAbstractRidList& other) {
  ComboLocker lock(this, &other);
  InternalInvertRids(other);
}

void DBAbstractRidList::AndRids(const DBAbstractRidList& a, const DBAbstractRidList& b) {
  if (&a == &b) {
    Copy(a);
    return;
  }
  if (this == &b) {
    AndRids(a);
    return;
  }
  if (this != &a) Copy(a);
  AndRids(b);
}

void DBAbstractRidList::OrRids(const DBAbstractRidList& a, const DBAbstractRidList& b) {
  bool aValid = a.IsValid();
  bool bValid = b.IsValid();
  if (aValid && !bValid) {
    Copy(a);
    return;
  }
  if (!aValid || &a == &b) {
    Copy(b);
    return;
  }
  if (this == &b) {
    OrRids(a);
    return;
  }
  if (this != &a) Copy(a);
  OrRids(b);
}

void DBAbstractRidList::DiffRids(const DBAbstractRidList& a, const DBAbstractRidList& b) {
  if (!a.IsValid() || &a == &b) {
    Clear();
    return;
  }
  if (!b.IsValid()) {
    Copy(a);
    return;
  }
  if (this == &b) {
    InvertRids(a);
    return;
  }
  if (this != &a) Copy(a);
  PruneRids(b);
}

bool DBAbstractRidList::GetRowOffset(const DBRow& row) const {
  ComboLocker lock(this);
  uint64_t id = 0;
  if (DBRidListIdOf(row.mRid, id) && InternalIsValid()) {
    int64_t sum = 0;
    DBBitmap& node = InternalGetTempBitmap(0);
    for (bool ok = FirstNode(node); ok; ok = NextNode(node)) {
      if (node.End() >= id) {
        if (id >= node.Base() && node.GetRowOffset(row)) {
          row.SetOffset(sum + row.GetOffset());
          return true;
        }
        break;
      }
      sum += node.GetCount();
    }
  }
  row.SetOffset(0);
  return false;
}

DBRidListIter& DBAbstractRidList::InternalIterator() const {
  if (!mInternalIter) mInternalIter = std::make_unique<DBRidListIter>(this, DBRidListIter::kInternal);
  return *mInternalIter;
}

bool DBAbstractRidList::PrivateGetRidAbsolute(int64_t n, DBRow& row) const {
  if (n <= 0 || !InternalIsValid()) {
    row.mRid = KBegin;
    row.SetOffset(0);
    row.mPath.Clear();
    return false;
  }
  const int64_t offset = row.GetOffset();
  if (offset == n) return true;
  const int64_t count = mCount;
  if (count >= 0 && n > count) {
    row.mRid = KEnd;
    row.SetOffset(0);
    row.mPath.Clear();
    return false;
  }
  // The nearest start: the row wins ties over both others, the beginning
  // over the end.
  const int64_t fromBegin = n;
  const int64_t fromRow = offset > 0 ? (n > offset ? n - offset : offset - n) : INT64_MAX;
  const int64_t fromEnd = count >= 0 ? count - n + 1 : INT64_MAX;
  // A long walk is replaced by one node found through the node index (built
  // by a count, or here); the id is the same.
  if (std::min({fromBegin, fromRow, fromEnd}) > kDBRidListIndexedWalk) {
    if (!HasNodeIndex()) {
      mCount = InternalScanCounts();
      if (n > mCount) {
        row.mRid = KEnd;
        row.SetOffset(0);
        row.mPath.Clear();
        return false;
      }
    }
    if (IndexedGetRidAbsolute(n, row)) return true;
  }
  DBRidListIter& iter = InternalIterator();
  HBSerialKey<9> out;
  bool ok = false;
  bool forward = true;
  if (fromRow <= fromBegin && fromRow <= fromEnd) {
    iter.GotoRid(row.mRid);
    forward = n >= offset;
    ok = forward ? iter.Advance(n - offset, out) : iter.Retreat(offset - n, out);
  } else if (fromBegin <= fromEnd) {
    iter.GetBegin();
    ok = iter.Advance(n, out);
  } else {
    iter.GetEnd();
    forward = false;
    ok = iter.Retreat(count + 1 - n, out);
  }
  row.mPath.Clear();
  if (!ok) {
    row.mRid = forward ? KEnd : KBegin;
    row.SetOffset(0);
    return false;
  }
  row.mRid = out;
  row.SetOffset(n);
  return true;
}

bool DBAbstractRidList::GetRidAbsolute(int64_t n, DBRow& row) const {
  ComboLocker lock(this);
  int64_t offset = row.GetOffset();
  if (offset > 0 && n >= offset) {
    uint64_t id = 0;
    bool present = false;
    if (DBRidListIdOf(row.mRid, id) && InternalIsValid()) {
      EnsureNode(id);
      present = mCache->TestId(id);
    }
    if (!present) row.SetOffset(offset - 1);
  }
  return PrivateGetRidAbsolute(n, row);
}

bool DBAbstractRidList::GetRidRelative(int64_t delta, DBRow& row) const {
  ComboLocker lock(this);
  int64_t offset = row.GetOffset();
  if (offset > 0) {
    int64_t target = (delta > 0 && offset > INT64_MAX - delta) ? INT64_MAX : offset + delta;
    if (target < 0 && delta > 0) target = delta;
    if (delta > 0) {
      uint64_t id = 0;
      bool present = false;
      if (DBRidListIdOf(row.mRid, id) && InternalIsValid()) {
        EnsureNode(id);
        present = mCache->TestId(id);
      }
      if (!present) {
        row.SetOffset(offset - 1);
        target -= 1;
      }
    }
    return PrivateGetRidAbsolute(target, row);
  }
  row.mPath.Clear();
  if (!InternalIsValid()) {
    row.mRid = delta >= 1 ? KEnd : KBegin;
    return false;
  }
  DBRidListIter& iter = InternalIterator();
  iter.GotoRid(row.mRid);
  HBSerialKey<9> out;
  if (delta >= 1) {
    if (!iter.Advance(delta, out)) {
      row.mRid = KEnd;
      return false;
    }
  } else if (!iter.Retreat(delta < 0 ? -delta : 1, out)) {
    row.mRid = KBegin;
    return false;
  }
  row.mRid = out;
  return true;
}

void DBAbstractRidList::CopyNodeTo(HBPosition& position) const {
  ComboLocker lock(this);
  if (!InternalIsValid()) return;
  StoreCacheIfDirty();
  position.CopyFrom(GetRidListPosition(), KNull, KNull, true);
}

void DBAbstractRidList::CopyNodeFrom(const HBPosition& position) {
  ComboLocker lock(this);
  if (!InternalIsValid()) return;
  StoreCacheIfDirty();
  GetRidListPosition().CopyFrom(const_cast<HBPosition&>(position), KNull, KNull, true);
  mCache->Initialize();
  mCount = -1;
  InternalNotifyOfChange(KBegin, KEnd);
}

namespace {

// The record-by-record filter behind FilterByAccess and FilterByPortalCalc:
// a record cursor over the table's record set visits every id of the list;
// `keep` decides.  The walk stops, emptying the list, when the user's file
// is gone or closing or the task is cancelled.
void DBRidListFilterRecords(DBAbstractRidList& list, const DBFileUser& user,
                            const HBSerialKey<5>& table,
                            const std::function<bool(DBRecordCursor&)>& keep) {
  DBFileUser& fileUser = const_cast<DBFileUser&>(user);
  DBTableProxy* proxy = fileUser.GetTableProxy(table);
  if (proxy == nullptr) return;
  std::shared_ptr<DBRecordSet> set = DBRecordSet::Create(fileUser, table, *proxy, nullptr);
  DBRecordCursor cursor(set, KBegin);
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  task.Begin();
  DBRidListIter iter(&list);
  HBSerialKey<9> rid;
  int64_t done = 0;
  while (iter.NextRid(rid)) {
    DBFile* file = fileUser.GetDBFile();
    if (file == nullptr || (file->mStateFlags.load() & DBFile::kStateClosing) != 0 ||
        !task.Continue(++done)) {
      list.Clear();
      break;
    }
    cursor.Set(rid);
    if (!keep(cursor)) list.Remove(rid);
  }
  task.End();
}

}  // namespace

void DBAbstractRidList::FilterByAccess(const DBFileUser& user, const HBSerialKey<5>& table) {
  DBTableProxy* proxy = const_cast<DBFileUser&>(user).GetTableProxy(table);
  if (proxy == nullptr || (proxy->GetFileUser() && proxy->GetFileUser()->HasGlobalAccess()))
    return;
  std::shared_ptr<DBAccess> access = proxy->GetTableAccess();
  if (!access || access->GetRowAccessLevel(DBAccess::kView) != DBAccess::kLimited) return;
  DBRidListFilterRecords(*this, user, table, [&access](DBRecordCursor& cursor) {
    return access->HasRowAccess(DBAccess::kView, &cursor);
  });
}

void DBAbstractRidList::FilterByPortalCalc(const DBFileUser& user, const HBSerialKey<5>& table,
                                           DBFilterCalc* calc) {
  if (calc == nullptr) return;
  DBRidListFilterRecords(*this, user, table, [calc](DBRecordCursor& cursor) {
    calc->SetAutoExtend(true);
    DBDataArg value(kDBNumData);
    Error err = calc->Solve(value, &cursor, nullptr, nullptr, nullptr, nullptr, int16_t(0xFFFF));
    return err.code == 0 && value.AsBool();
  });
}

void DBAbstractRidList::Register(DBRidListIter* iter) const {
  ComboLocker lock(this, nullptr, iter->mUsage == DBRidListIter::kNormal);
  mIterators.push_back(iter);
}

void DBAbstractRidList::UnRegister(DBRidListIter* iter) const {
  ComboLocker lock(this, nullptr, iter->mUsage == DBRidListIter::kNormal);
  auto it = std::find(mIterators.begin(), mIterators.end(), iter);
  if (it != mIterators.end()) mIterators.erase(it);
}

std::ostream& operator<<(std::ostream& out, const DBAbstractRidList& list) {
  DBAbstractRidList::ComboLocker lock(&list);
  if (!list.InternalIsValid()) return out;
  DBBitmap& node = list.InternalGetTempBitmap(0);
  bool first = true;
  uint64_t runStart = 0;
  uint64_t runEnd = 0;
  bool inRun = false;
  auto emit = [&]() {
    if (!inRun) return;
    if (!first) out << ", ";
    first = false;
    if (runEnd - runStart >= 2) {
      out << runStart << ".." << runEnd;
    } else {
      out << runStart;
      if (runEnd != runStart) out << ", " << runEnd;
    }
  };
  for (bool ok = list.FirstNode(node); ok; ok = list.NextNode(node)) {
    node.mCursorWord = 0;
    node.mCursorBit = -1;
    HBSerialKey<9> key;
    while (node.NextRid(key)) {
      uint64_t id = key.GetSerialKeyValue();
      if (inRun && id == runEnd + 1) {
        runEnd = id;
        continue;
      }
      emit();
      runStart = runEnd = id;
      inRun = true;
    }
  }
  emit();
  return out;
}

// ============================================================================
// DBRidList and DBTempRidList

DBRidList::DBRidList(bool locked) : DBAbstractRidList(locked, true) {}

DBRidList::DBRidList(const HBPosition& parent, const HBAbstractKey& key, bool locked)
    : DBAbstractRidList(locked, false) {
  Initialize(parent, key, true);
}

DBRidList::DBRidList(HBFile* file, const HBAbstractKey& key, bool locked)
    : DBAbstractRidList(locked, false) {
  HBPosition root(file);
  Initialize(root, key, true);
}

DBRidList::~DBRidList() { Flush(false); }

DBTempRidList::DBTempRidList() : DBAbstractRidList(false, false) {}

DBTempRidList::DBTempRidList(const DBFileUser& user)
    : DBAbstractRidList(false, false), mPosition(user.GetTempFile()) {}

DBTempRidList::DBTempRidList(HBFile* tempFile)
    : DBAbstractRidList(false, false), mPosition(tempFile) {}

DBTempRidList::~DBTempRidList() { Flush(false); }

// ============================================================================
// DBRidListIter

DBRidListIter::DBRidListIter(const DBAbstractRidList* list, Usage usage)
    : mNode(std::make_unique<DBBitmap>()), mKey(KBegin), mUsage(usage) {
  Associate(list);
}

DBRidListIter::~DBRidListIter() {
  if (mList && mUsage == kNormal) mList->UnRegister(this);
}

void DBRidListIter::Associate(const DBAbstractRidList* list) {
  if (mList && mUsage == kNormal) mList->UnRegister(this);
  mList = list;
  mKey = KBegin;
  mCursorAtKey = false;
  mNode->SetLoaded(false);
  if (mList && mUsage == kNormal) mList->Register(this);
}

void DBRidListIter::Disassociate() {
  if (mList && mUsage == kNormal) mList->UnRegister(this);
  mList = nullptr;
  mKey = KBegin;
  mCursorAtKey = false;
  mNode->SetLoaded(false);
}

void DBRidListIter::Invalidate() {
  mKey = KBegin;
  mCursorAtKey = false;
  mNode->SetLoaded(false);
}

void DBRidListIter::GetEnd() {
  mKey = KEnd;
  mCursorAtKey = false;
  mNode->SetLoaded(false);
}

void DBRidListIter::GetBegin() {
  mKey = KBegin;
  mCursorAtKey = false;
  if (mNode->IsLoaded() && mNode->Base() == 0) {
    mNode->mCursorWord = 0;
    mNode->mCursorBit = -1;
  } else {
    mNode->SetLoaded(false);
  }
}

void DBRidListIter::GotoRid(const HBAbstractKey& rid) {
  mKey = rid;
  mCursorAtKey = false;
  uint64_t id = 0;
  if (DBRidListIdOf(rid, id) && mNode->IsLoaded() && mNode->Covers(id)) {
    mNode->GotoRid(rid);
    mCursorAtKey = id != 0;
  }
}

bool DBRidListIter::GetRid(const HBAbstractKey& rid) {
  GotoRid(rid);
  uint64_t id = 0;
  if (!mList || !DBRidListIdOf(rid, id)) return false;
  if (mNode->IsLoaded() && mNode->Covers(id)) return mNode->TestId(id);
  DBAbstractRidList::ComboLocker lock(mList, nullptr, mUsage == kNormal);
  mList->InternalLoad(*mNode, rid);
  mNode->SetLoaded(true);
  mNode->GotoRid(rid);
  mCursorAtKey = id != 0;
  return mNode->TestId(id);
}

void DBRidListIter::NotifyOfChange(const HBAbstractKey& from, const HBAbstractKey& to) {
  if (!mNode->IsLoaded()) return;
  if (DBRidListBound(from) <= mNode->End() && DBRidListBound(to) >= mNode->Base())
    mNode->SetLoaded(false);
}

bool DBRidListIter::Advance(int64_t n, HBAbstractKey& out) {
  // With the cursor on the key the node covers it: no key to decode.
  const bool atKey = mCursorAtKey && mNode->IsLoaded();
  mCursorAtKey = false;
  if (!mList || (!atKey && mKey == KEnd)) return false;
  if (n <= 0) {
    out = mKey;
    mCursorAtKey = atKey;
    return atKey || mKey != KBegin;
  }
  uint64_t id = 0;
  if (!atKey) DBRidListIdOf(mKey, id);
  if (!atKey && (!mNode->IsLoaded() || !mNode->Covers(id))) {
    if (mList->InternalLoad(*mNode, mKey)) {
      mNode->SetLoaded(true);
      mNode->GotoRid(mKey);
      if (mKey == KBegin) {
        mNode->mCursorWord = 0;
        mNode->mCursorBit = -1;
      }
    } else if (mList->InternalLoadNext(*mNode, mKey)) {
      mNode->mCursorWord = 0;
      mNode->mCursorBit = -1;
    } else {
      mKey = KEnd;
      return false;
    }
  }
  // Scan on from the cursor; a node the walk only passes through is skipped
  // by its count.
  uint64_t left = uint64_t(n);
  for (;;) {
    int32_t w = mNode->mCursorWord < 0 ? 0 : mNode->mCursorWord;
    int32_t b = mNode->mCursorWord < 0 ? -1 : mNode->mCursorBit;
    for (; w < int32_t(DBBitmap::kWords); ++w, b = -1) {
      uint32_t v = mNode->Word(uint32_t(w)) & DBRidListMaskAbove(b);
      if (v == 0) continue;
      uint32_t c = uint32_t(DBRidListPop32(v));
      if (left <= c) {
        uint32_t bit = DBRidListSelectInWord(v, uint32_t(left - 1));
        mNode->mCursorWord = int16_t(w);
        mNode->mCursorBit = int16_t(bit);
        mKey.SetSerialKeyValue(mNode->Base() + 32u * uint32_t(w) + bit);
        out = mKey;
        mCursorAtKey = true;
        return true;
      }
      left -= c;
    }
    for (;;) {
      if (!mList->InternalLoadNext(*mNode, mNode->mStartKey)) {
        mKey = KEnd;
        return false;
      }
      uint32_t count = mNode->GetCount();
      if (left <= count) break;
      left -= count;
    }
    mNode->mCursorWord = 0;
    mNode->mCursorBit = -1;
  }
}

bool DBRidListIter::Retreat(int64_t n, HBAbstractKey& out) {
  const bool atKey = mCursorAtKey && mNode->IsLoaded();
  mCursorAtKey = false;
  if (!mList || (!atKey && mKey == KBegin)) return false;
  if (n <= 0) {
    out = mKey;
    mCursorAtKey = atKey;
    return atKey || mKey != KEnd;
  }
  uint64_t id = 0;
  bool real = atKey || DBRidListIdOf(mKey, id);
  if (!atKey && (!mNode->IsLoaded() || !real || !mNode->Covers(id))) {
    if (!real) {
      // From KEnd: the last node, from its end.
      if (!mList->InternalLoadPrev(*mNode, KEnd)) {
        mKey = KBegin;
        return false;
      }
      mKey = mNode->mEndKey;
      mNode->mCursorWord = DBBitmap::kWords - 1;
      mNode->mCursorBit = 32;
    } else if (mList->InternalLoad(*mNode, mKey)) {
      mNode->SetLoaded(true);
      mNode->GotoRid(mKey);
    } else if (mList->InternalLoadPrev(*mNode, mKey)) {
      mNode->mCursorWord = DBBitmap::kWords - 1;
      mNode->mCursorBit = 32;
    } else {
      mKey = KBegin;
      return false;
    }
  }
  uint64_t left = uint64_t(n);
  for (;;) {
    int32_t w = mNode->mCursorWord > int32_t(DBBitmap::kWords) - 1 ? DBBitmap::kWords - 1
                                                                    : mNode->mCursorWord;
    int32_t b = mNode->mCursorWord > int32_t(DBBitmap::kWords) - 1 ? 32 : mNode->mCursorBit;
    for (; w >= 0; --w, b = 32) {
      uint32_t v = mNode->Word(uint32_t(w)) & DBRidListMaskBelow(b);
      if (v == 0) continue;
      uint32_t c = uint32_t(DBRidListPop32(v));
      if (left <= c) {
        uint32_t bit = DBRidListSelectInWord(v, uint32_t(c - left));
        mNode->mCursorWord = int16_t(w);
        mNode->mCursorBit = int16_t(bit);
        mKey.SetSerialKeyValue(mNode->Base() + 32u * uint32_t(w) + bit);
        out = mKey;
        mCursorAtKey = true;
        return true;
      }
      left -= c;
    }
    for (;;) {
      if (!mList->InternalLoadPrev(*mNode, mNode->mStartKey)) {
        mKey = KBegin;
        return false;
      }
      uint32_t count = mNode->GetCount();
      if (left <= count) break;
      left -= count;
    }
    mNode->mCursorWord = DBBitmap::kWords - 1;
    mNode->mCursorBit = 32;
  }
}

bool DBRidListIter::StepNext(HBAbstractKey& out) { return Advance(1, out); }

bool DBRidListIter::StepPrev(HBAbstractKey& out) { return Retreat(1, out); }

bool DBRidListIter::NextRid(HBAbstractKey& out) {
  if (!mList || (!mCursorAtKey && mKey == KEnd)) return false;
  DBAbstractRidList::ComboLocker lock(mList, nullptr, mUsage == kNormal);
  if (!mList) return false;
  return StepNext(out);
}

bool DBRidListIter::PrevRid(HBAbstractKey& out) {
  if (!mList || (!mCursorAtKey && mKey == KBegin)) return false;
  DBAbstractRidList::ComboLocker lock(mList, nullptr, mUsage == kNormal);
  return StepPrev(out);
}

}  // namespace Velmar
