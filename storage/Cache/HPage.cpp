// Pages in memory: the header, the slot matrix, disk-form conversion,
// navigation and node editing.
//
// The data area is packed but not in tree order: new nodes go to the end of
// the used bytes and the slot matrix says where each node stands in the
// tree.  Every read of node bytes goes through GetBufferSize, which answers
// 0 for a node (or its length field) that would run past D, so a damaged
// image never leads a page operation outside the page.
#include "storage/Cache/HPage.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HFrame.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/ZADISlot.h"

namespace Velmar {

namespace {

constexpr uint32_t kFirstSlotArray = 512;
constexpr uint32_t kSlotGrowth = 128;
constexpr uint32_t kReleaseSlotArrayAt = 769;

inline uint32_t Load32(const uint32_t& v) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(v)).load(std::memory_order_acquire);
}
inline void Store32(uint32_t& v, uint32_t x) {
  std::atomic_ref<uint32_t>(v).store(x, std::memory_order_release);
}

inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }

void DebugLine(unsigned bit, const std::string& text) {
  if (!gDebugger.IsPrintable(bit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text;
  gDebugger.Out(msg);
}

// Bytes of a sub-key on a page (after the flag byte) for a memory-form
// sub-key: 1 to 3 bytes inline, longer ones with their length byte, a
// marker as 0 and its byte.
inline uint32_t SubKeyBytesOnPage(const uint8_t* subkey) {
  uint32_t m = subkey[0];
  if (m == 0) return 2;
  if (m <= 3) return m;
  return m + 1;
}

// Value-length bytes of a data class.
constexpr uint32_t kLengthBytes[8] = {0, 0, 0, 0, 0, 0, 1, 2};
constexpr uint32_t kFixedValueSize[6] = {0, 1, 2, 4, 6, 8};

// The placeholder slot handed out for positions outside the matrix.
std::mutex gPlaceholderLock;
HPage::HSlot gPlaceholder;
bool gPlaceholderReported = false;

}  // namespace

// ----- header -----

uint64_t HPgHdr::GetModCount() const {
  return (uint64_t(Load32(mModCountHi)) << 32) | Load32(mModCountLo);
}

void HPgHdr::SetModCount(uint64_t v) {
  Store32(mModCountLo, uint32_t(v));
  Store32(mModCountHi, uint32_t(v >> 32));
}

void HPgHdr::SwapDiskOrder() {
  mModCountHi = Swap32(mModCountHi);
  mPrevPage = Swap32(mPrevPage);
  mNextPage = Swap32(mNextPage);
  mPhysLevel = Swap16(mPhysLevel);
  mFreeSpace = Swap16(mFreeSpace);
  mModCountLo = Swap32(mModCountLo);
}

// ----- key routines -----

bool HKeyPos::GetNextSubkey(const uint8_t* key) {
  uint32_t l = key[0];
  if (l < mOffset) {
    mCurrent = nullptr;
    mMore = false;
    return false;
  }
  mCurrent = key + mOffset;
  uint32_t m = key[mOffset];
  if (m > 0) {
    uint32_t next = mOffset + m + 1;
    mMore = l >= next;
    mOffset = uint16_t(std::min<uint32_t>(next, 256));
  } else {
    mOffset = uint16_t(mOffset + 2);
    mMore = false;
  }
  return true;
}

void AppendSubkey(uint8_t* key, const uint8_t* subkey) {
  uint32_t n = key[0], m = subkey[0];
  if (m > 0) {
    if (n + m <= 254) {
      std::memmove(key + 1 + n, subkey, m + 1);
      key[0] = uint8_t(n + m + 1);
    } else if (n < 255) {
      std::memmove(key + 1 + n, subkey, 255 - n);
      key[0] = 255;
    }
  } else if (n <= 253) {
    key[1 + n] = 0;
    key[2 + n] = subkey[1];
    key[0] = uint8_t(n + 2);
  }
}

namespace {
// Compares two sub-keys whose real lengths are given (markers have length
// 0 and a marker byte).
int CmpSub(const uint8_t* a, uint32_t la, uint8_t ma, const uint8_t* b, uint32_t lb,
           uint8_t mb) {
  bool markA = la == 0, markB = lb == 0;
  if (!markA && !markB) {
    uint32_t common = std::min(la, lb);
    int c = std::memcmp(a, b, common);
    if (c != 0) return c < 0 ? -1 : 1;
    if (la != lb) return la < lb ? -1 : 1;
    return 0;
  }
  if (markA && markB && ma == mb) return 0;
  if (markA) return ma == kBeginMarker ? -1 : 1;
  return mb == kBeginMarker ? 1 : -1;
}
}  // namespace

int CmpZadiKey(const uint8_t* a, const uint8_t* b) {
  return CmpSub(a + 1, a[0], a[0] == 0 ? a[1] : 0, b + 1, b[0], b[0] == 0 ? b[1] : 0);
}

int CompareFullKeys(const uint8_t* a, const uint8_t* b) {
  if (a[0] == 0 || b[0] == 0) return int(a[0]) - int(b[0]);
  uint32_t la = a[0], lb = b[0];
  uint32_t pa = 1, pb = 1;
  for (;;) {
    // Sub-keys are cut at the key's end; a marker byte past the end reads 0.
    uint32_t na = a[pa], nb = b[pb];
    uint32_t ra = std::min(na, la - pa), rb = std::min(nb, lb - pb);
    uint8_t ma = (na == 0 && pa + 1 <= la) ? a[pa + 1] : 0;
    uint8_t mb = (nb == 0 && pb + 1 <= lb) ? b[pb + 1] : 0;
    int c;
    if (na != 0 && nb != 0) {
      uint32_t common = std::min(ra, rb);
      c = std::memcmp(a + pa + 1, b + pb + 1, common);
      c = c < 0 ? -1 : (c > 0 ? 1 : (ra == rb ? 0 : (ra < rb ? -1 : 1)));
    } else {
      c = CmpSub(a + pa + 1, na, ma, b + pb + 1, nb, mb);
    }
    if (c != 0) return c;
    pa += na == 0 ? 2 : na + 1;
    pb += nb == 0 ? 2 : nb + 1;
    int leftA = pa > la ? 0 : int(la - pa + 1);
    int leftB = pb > lb ? 0 : int(lb - pb + 1);
    if (leftA == 0 || leftB == 0) return leftA - leftB;
  }
}

void HConvertKeyToHex(char* buffer, const uint8_t* key, uint32_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  if (size == 0) return;
  uint32_t out = 0;
  uint32_t l = key[0];
  uint32_t pos = 1;
  bool first = true;
  auto put = [&](char c) {
    if (out + 1 < size) buffer[out++] = c;
  };
  while (pos <= l) {
    if (!first) put('.');
    first = false;
    uint32_t n = key[pos];
    if (n == 0) {
      uint8_t marker = pos + 1 <= l ? key[pos + 1] : 0;
      if (marker == kBeginMarker) {
        put('B');
        put('H');
      } else if (marker == kEndMarker) {
        put('E');
        put('H');
      } else {
        put('*');
      }
      pos += 2;
      continue;
    }
    uint32_t avail = std::min(n, l - pos);
    for (uint32_t i = 0; i < avail; ++i) {
      uint8_t b = key[pos + 1 + i];
      put(kHex[b >> 4]);
      put(kHex[b & 15]);
      if (size < 4 || out > size - 4) {
        buffer[std::min(out, size - 1)] = 0;
        return;
      }
    }
    pos += n + 1;
  }
  buffer[std::min(out, size - 1)] = 0;
}

// ----- delete range -----

HDeleteRange::HDeleteRange(bool initLast) {
  mFragments.reserve(32);
  for (auto& f : mFirst) f = kNoIndex;
  for (auto& l : mLast) l = initLast ? kNoIndex : 0;
}

uint32_t HDeleteRange::FindOffset(uint16_t offset) const {
  uint32_t lo = 0, hi = uint32_t(mFragments.size());
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    const HFragment& f = mFragments[mid];
    if (uint32_t(f.mOffset) + f.mLength <= offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void HDeleteRange::AddFragment(uint16_t offset, uint16_t length) {
  if (length == 0) return;
  uint32_t end = uint32_t(offset) + length;
  // First fragment that starts at or after `offset`.
  auto it = std::lower_bound(mFragments.begin(), mFragments.end(), offset,
                             [](const HFragment& f, uint16_t o) { return f.mOffset < o; });
  if (it != mFragments.begin()) {
    auto prev = it - 1;
    if (uint32_t(prev->mOffset) + prev->mLength == offset) {
      prev->mLength = uint16_t(prev->mLength + length);
      if (it != mFragments.end() && it->mOffset == end) {
        prev->mLength = uint16_t(prev->mLength + it->mLength);
        mFragments.erase(it);
      }
      return;
    }
  }
  if (it != mFragments.end() && it->mOffset == end) {
    it->mOffset = offset;
    it->mLength = uint16_t(it->mLength + length);
    return;
  }
  mFragments.insert(it, HFragment{offset, length});
}

void HDeleteRange::AddSlot(uint16_t level, uint16_t index) {
  if (level > kMaxTreeLevel) return;
  if (mFirst[level] == kNoIndex) mLast[level] = index;
  mFirst[level] = index;
}

void HDeleteRange::AddSlots(uint16_t level, uint16_t first, uint16_t last) {
  if (level > kMaxTreeLevel) return;
  if (mFirst[level] == kNoIndex) mFirst[level] = first;
  mLast[level] = last;
}

// ----- slot matrix -----

HPage::HSlotMatrix::HSlotMatrix() : mCapacity(0), mSlots(nullptr) {
  for (auto& l : mLevels) l = HLevel{0, 0};
}

HPage::HSlotMatrix::~HSlotMatrix() { delete[] mSlots; }

void HPage::HSlotMatrix::Clear() {
  if (mCapacity >= kReleaseSlotArrayAt) {
    delete[] mSlots;
    mSlots = nullptr;
    mCapacity = 0;
  }
  mLevels[0] = HLevel{0, 0};
  for (uint32_t i = 1; i <= kMaxTreeLevel; ++i) mLevels[i] = HLevel{mCapacity, 0};
}

uint16_t HPage::HSlotMatrix::MaxLevel() const {
  for (uint16_t l = kMaxTreeLevel; l >= 1; --l)
    if (mLevels[l - 1].mCount != 0) return l;
  return 0;
}

uint32_t HPage::HSlotMatrix::NumSlotsAvailable(uint16_t level) const {
  if (level < 1 || level > kMaxTreeLevel) return 0;
  const HLevel& lv = mLevels[level - 1];
  return uint32_t(mLevels[level].mStart) - lv.mStart - lv.mCount;
}

HPage::HSlot* HPage::HSlotMatrix::Find(HSlotPos pos) const {
  if (pos.mLevel < 1 || pos.mLevel > kMaxTreeLevel) return nullptr;
  const HLevel& lv = mLevels[pos.mLevel - 1];
  if (pos.mIndex >= lv.mCount) return nullptr;
  uint32_t at = uint32_t(lv.mStart) + pos.mIndex;
  if (at >= mCapacity) return nullptr;
  return &mSlots[at];
}

void HPage::HSlotMatrix::CreateSlot(uint16_t level, uint16_t n) {
  delete[] mSlots;
  mSlots = new HSlot[n];
  mCapacity = n;
  for (uint32_t i = 0; i <= kMaxTreeLevel; ++i) {
    mLevels[i].mCount = 0;
    mLevels[i].mStart = (i + 1 > level) ? n : 0;
  }
}

void HPage::HSlotMatrix::MakeRoomAtLevel(uint16_t level, uint16_t n) {
  if (level < 1 || level > kMaxTreeLevel) return;
  auto gapAfter = [&](uint32_t i) {  // i = 1..16
    return uint32_t(mLevels[i].mStart) - mLevels[i - 1].mStart - mLevels[i - 1].mCount;
  };
  // 1. A gap below, nearest first: move levels i+1..level to the front.
  for (uint32_t i = level - 1u; i >= 1; --i) {
    uint32_t g = gapAfter(i);
    if (g >= n && g > 0) {
      uint32_t from = mLevels[i].mStart;
      uint32_t end = uint32_t(mLevels[level - 1].mStart) + mLevels[level - 1].mCount;
      std::memmove(mSlots + from - g, mSlots + from, (end - from) * sizeof(HSlot));
      for (uint32_t j = i; j < level; ++j) mLevels[j].mStart = uint16_t(mLevels[j].mStart - g);
      return;
    }
  }
  // 2. A gap above, nearest first: move levels level+1..i to the back.
  for (uint32_t i = level + 1u; i <= kMaxTreeLevel; ++i) {
    uint32_t g = gapAfter(i);
    if (g >= n && g > 0) {
      uint32_t from = mLevels[level].mStart;
      uint32_t end = uint32_t(mLevels[i - 1].mStart) + mLevels[i - 1].mCount;
      std::memmove(mSlots + from + g, mSlots + from, (end - from) * sizeof(HSlot));
      for (uint32_t j = level; j < i; ++j) mLevels[j].mStart = uint16_t(mLevels[j].mStart + g);
      return;
    }
  }
  // 3. Grow.
  if (mSlots == nullptr) {
    CreateSlot(level, kFirstSlotArray);
    return;
  }
  uint32_t newCap = uint32_t(mCapacity) + kSlotGrowth;
  if (newCap > 0xFFFF) return;  // cannot happen on a 4 KB page
  HSlot* grown = new HSlot[newCap];
  uint32_t split = uint32_t(mLevels[level - 1].mStart) + mLevels[level - 1].mCount;
  std::memcpy(grown, mSlots, split * sizeof(HSlot));
  std::memcpy(grown + split + kSlotGrowth, mSlots + split, (mCapacity - split) * sizeof(HSlot));
  delete[] mSlots;
  mSlots = grown;
  mCapacity = uint16_t(newCap);
  for (uint32_t j = level; j <= kMaxTreeLevel; ++j)
    mLevels[j].mStart = uint16_t(mLevels[j].mStart + kSlotGrowth);
}

HPage::HSlot* HPage::HSlotMatrix::Append(uint16_t level) {
  if (level < 1 || level > kMaxTreeLevel) return nullptr;
  while (NumSlotsAvailable(level) < 1) {
    uint16_t before = mCapacity;
    MakeRoomAtLevel(level, 1);
    if (NumSlotsAvailable(level) < 1 && mCapacity == before) return nullptr;
  }
  HLevel& lv = mLevels[level - 1];
  HSlot* s = &mSlots[lv.mStart + lv.mCount];
  lv.mCount++;
  *s = HSlot();
  return s;
}

bool HPage::HSlotMatrix::MakeRoom(HPage& page, HSlotPos pos, HSlotPos parent, uint16_t n) {
  if (pos.mLevel < 1 || pos.mLevel > kMaxTreeLevel) return false;
  if (pos.mIndex > mLevels[pos.mLevel - 1].mCount) return false;
  while (NumSlotsAvailable(pos.mLevel) < n) {
    uint16_t before = mCapacity;
    MakeRoomAtLevel(pos.mLevel, n);
    if (NumSlotsAvailable(pos.mLevel) < n && mCapacity == before) return false;
  }
  HLevel& lv = mLevels[pos.mLevel - 1];
  HSlot* base = mSlots + lv.mStart;
  std::memmove(base + pos.mIndex + n, base + pos.mIndex, (lv.mCount - pos.mIndex) * sizeof(HSlot));
  for (uint32_t i = 0; i < n; ++i) base[pos.mIndex + i] = HSlot();
  lv.mCount = uint16_t(lv.mCount + n);
  if (parent.mLevel != 0 && parent.mLevel <= kMaxTreeLevel) {
    HLevel& pl = mLevels[parent.mLevel - 1];
    HSlot* pbase = mSlots + pl.mStart;
    for (uint32_t i = uint32_t(parent.mIndex) + 1; i < pl.mCount; ++i)
      pbase[i].mChild = uint16_t(pbase[i].mChild + n);
    if (parent.mIndex < pl.mCount) {
      HSlot& ps = pbase[parent.mIndex];
      if (!page.HasChildren(ps)) {
        ps.mChild = pos.mIndex;
        page.SetHasChildren(ps, true);
      }
    }
  }
  return true;
}

bool HPage::HSlotMatrix::Insert(HPage& page, const HSlot& slot, HSlotPos pos, HSlotPos parent) {
  HSlot copy = slot;  // `slot` may live in the array
  if (!MakeRoom(page, pos, parent, 1)) return false;
  *Find(pos) = copy;
  return true;
}

bool HPage::HSlotMatrix::InsertHierSlots(HPage& page, const HSlot& first, const HSlot& second,
                                         HSlotPos pos, HSlotPos parent) {
  HSlot a = first, b = second;
  if (!MakeRoom(page, pos, parent, 2)) return false;
  *Find(pos) = a;
  *Find(HSlotPos(pos.mLevel, uint16_t(pos.mIndex + 1))) = b;
  return true;
}

void HPage::HSlotMatrix::Delete(HPage& page, HSlotPos first, HSlotPos last) {
  uint16_t level = first.mLevel;
  if (level < 1 || level > kMaxTreeLevel || last.mLevel != level) return;
  HLevel& lv = mLevels[level - 1];
  if (first.mIndex > last.mIndex || last.mIndex >= lv.mCount) return;
  uint16_t f = first.mIndex, l = last.mIndex;
  uint16_t n = uint16_t(l - f + 1);
  if (level >= 2) {
    HSlotPos p = page.FindParent(first);
    HSlotPos q = page.FindParent(last);
    if (!p.IsNone() && !q.IsNone() && p.mLevel == level - 1 && q.mLevel == level - 1) {
      HSlotPos qLast;
      bool qHas = page.LastChild(q, qLast);
      HLevel& pl = mLevels[level - 2];
      HSlot* pbase = mSlots + pl.mStart;
      for (uint32_t i = uint32_t(q.mIndex) + 1; i < pl.mCount; ++i)
        pbase[i].mChild = uint16_t(pbase[i].mChild - n);
      HSlot& ps = pbase[p.mIndex];
      if (ps.mChild >= f && p != q) {
        ps.mChild = f;
        page.SetHasChildren(ps, false);
      }
      for (uint32_t i = uint32_t(p.mIndex) + 1; i < q.mIndex; ++i) {
        pbase[i].mChild = f;
        page.SetHasChildren(pbase[i], false);
      }
      HSlot& qs = pbase[q.mIndex];
      if (qs.mChild >= f) {
        qs.mChild = f;
        if (!(qHas && l < qLast.mIndex)) page.SetHasChildren(qs, false);
      }
    }
  }
  HSlot* base = mSlots + lv.mStart;
  std::memmove(base + f, base + l + 1, (lv.mCount - l - 1) * sizeof(HSlot));
  lv.mCount = uint16_t(lv.mCount - n);
}

// ----- page basics -----

HPage::HPage() : mDataSize(uint16_t(kPlainDataSize)) {
  mModCountHi = mPrevPage = mNextPage = mModCountLo = 0;
  mPhysLevel = 0;
  mFreeSpace = mDataSize;
  std::memset(mData, 0, sizeof(mData));
}

void HPage::SetDataAreaSize(uint16_t d) {
  mDataSize = uint16_t(std::min<uint32_t>(d, sizeof(mData)));
}

uint16_t HPage::GetUsedSize() const {
  return mFreeSpace > mDataSize ? 0 : uint16_t(mDataSize - mFreeSpace);
}

void HPage::Empty() {
  Store32(mModCountHi, 0);
  Unlink();
  mPhysLevel = 0;
  mFreeSpace = mDataSize;
  mSlots.Clear();
}

HPage::HSlot& HPage::Slot(HSlotPos pos) const {
  if (HSlot* s = mSlots.Find(pos)) return *s;
  std::lock_guard<std::mutex> hold(gPlaceholderLock);
  gPlaceholder = HSlot();
  gPlaceholder.mChild = 0;
  if (!gPlaceholderReported) {
    gPlaceholderReported = true;
    std::ostringstream text;
    text << "GetSlot invalid slot level " << pos.mLevel << " index " << pos.mIndex;
    DebugLine(Debug::kAlwaysPrint, text.str());
    if (gDebugger.HasBit(Debug::kAlwaysPrint)) StackCrawl().ReleaseOutStackCrawl(Debug::kAlwaysPrint);
  }
  return gPlaceholder;
}

uint8_t HPage::GetFlag(const HSlot& slot) const {
  if (!slot.HasNode() || slot.mOffset >= mDataSize) return 0;
  return mData[slot.mOffset];
}

bool HPage::HasChildren(const HSlot& slot) const {
  uint8_t f = GetFlag(slot);
  return f <= 63 && (f & kHasChildrenBit) != 0;
}

void HPage::SetHasChildren(const HSlot& slot, bool on) {
  if (!slot.HasNode() || slot.mOffset >= mDataSize) return;
  uint8_t& f = mData[slot.mOffset];
  if (f > 63) return;  // BeginH and EndH nodes never have children
  f = on ? uint8_t(f | kHasChildrenBit) : uint8_t(f & ~kHasChildrenBit);
}

uint32_t HPage::GetBufferSize(const HSlot& slot) const {
  if (!slot.HasNode() || slot.mOffset >= mDataSize) return 0;
  uint32_t off = slot.mOffset;
  uint8_t flag = mData[off];
  if (flag > 63) return 1;
  uint32_t size = 1;
  uint32_t kc = (flag & kKeyClassMask) >> 3;
  if (kc < 3) {
    size += kc + 1;
  } else {
    if (off + 1 >= mDataSize) return 0;
    uint32_t n = mData[off + 1];
    size += n == 0 ? 2 : n + 1;
  }
  uint32_t dc = flag & kDataClassMask;
  if (dc < 6) {
    size += kFixedValueSize[dc];
  } else if (dc == 6) {
    if (off + size >= mDataSize) return 0;
    size += 1 + mData[off + size];
  } else {
    if (off + size + 1 >= mDataSize) return 0;
    size += 2 + (uint32_t(mData[off + size]) << 8 | mData[off + size + 1]);
  }
  if (off + size > mDataSize) return 0;
  return size;
}

uint32_t HPage::GetDataSizeLen(uint8_t flag) {
  if (flag > 63) return 0;
  return kLengthBytes[flag & kDataClassMask];
}

uint32_t HPage::GetDataSizeLen(const HSlot& slot) const {
  if (GetBufferSize(slot) == 0) return 0;
  return GetDataSizeLen(GetFlag(slot));
}

uint8_t HPage::GetDataSizeFlag(uint32_t len) {
  switch (len) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 6: return 4;
    case 8: return 5;
    default: return len <= 255 ? 6 : 7;
  }
}

namespace {
// Offset of the value's first byte and its length for a node whose buffer
// size is known to lie inside the page.
struct ValueRef {
  uint32_t offset;
  uint32_t length;
};
}  // namespace

static ValueRef LocateValue(const uint8_t* data, uint32_t off) {
  uint8_t flag = data[off];
  if (flag > 63) return {off + 1, 0};
  uint32_t pos = off + 1;
  uint32_t kc = (flag & kKeyClassMask) >> 3;
  if (kc < 3) {
    pos += kc + 1;
  } else {
    uint32_t n = data[pos];
    pos += n == 0 ? 2 : n + 1;
  }
  uint32_t dc = flag & kDataClassMask;
  if (dc < 6) return {pos, kFixedValueSize[dc]};
  if (dc == 6) return {pos + 1, data[pos]};
  return {pos + 2, uint32_t(data[pos]) << 8 | data[pos + 1]};
}

uint32_t HPage::GetDataSize(const HSlot& slot) const {
  if (GetBufferSize(slot) == 0) return 0;
  return LocateValue(mData, slot.mOffset).length;
}

bool HPage::HasData(const HSlot& slot) const {
  uint8_t f = GetFlag(slot);
  return f != 0 && f <= 63 && (f & kDataClassMask) != 0;
}

void HPage::GetKey(const HSlot& slot, uint8_t* buffer) const {
  buffer[0] = 0;
  buffer[1] = 0;
  if (GetBufferSize(slot) == 0) return;
  uint32_t off = slot.mOffset;
  uint8_t flag = mData[off];
  if (flag == kBeginHFlag) {
    buffer[1] = kBeginMarker;
    return;
  }
  if (flag == kEndHFlag) {
    buffer[1] = kEndMarker;
    return;
  }
  if (flag > 63) return;
  uint32_t kc = (flag & kKeyClassMask) >> 3;
  if (kc < 3) {
    buffer[0] = uint8_t(kc + 1);
    std::memcpy(buffer + 1, mData + off + 1, kc + 1);
  } else {
    uint32_t n = mData[off + 1];
    buffer[0] = uint8_t(n);
    if (n == 0)
      buffer[1] = mData[off + 2];
    else
      std::memcpy(buffer + 1, mData + off + 2, n);
  }
}

// ----- disk form -----

bool HPage::FromDiskFmt(bool tolerant) {
  mSlots.Clear();
  if (IsFree()) return true;
  if (mDataSize < mFreeSpace || (mPrevPage == 0 && mData[0] == 0)) return tolerant;
  uint32_t used = uint32_t(mDataSize) - mFreeSpace;
  if (used == 0) return true;
  bool closed[kMaxTreeLevel + 2] = {};
  uint32_t level = 1, off = 0;
  while (off < used) {
    while (level >= 1 && level <= kMaxTreeLevel && closed[level]) {
      closed[level] = false;
      --level;
    }
    if (level == 0 || level > kMaxTreeLevel) {
      mSlots.Clear();
      return tolerant;
    }
    HSlot* slot = mSlots.Append(uint16_t(level));
    if (slot == nullptr) {
      mSlots.Clear();
      return tolerant;
    }
    slot->mOffset = uint16_t(off);
    slot->mChild = mSlots.Count(uint16_t(level + 1));
    uint8_t flag = mData[off];
    if (flag == kEndHFlag) {
      ++off;
      --level;
      continue;
    }
    if (flag == kBeginHFlag) {
      ++off;
      continue;
    }
    if ((flag & kLastSiblingMark) == kLastSiblingMark) {
      mData[off] = uint8_t(flag & ~kLastSiblingMark);
      flag = mData[off];
      closed[level] = true;
    }
    uint32_t size = GetBufferSize(*slot);
    if (size == 0 || size > used - off) {
      if (tolerant) {
        slot->mChild = 0;
        slot->mOffset = kNoNode;
        return true;
      }
      mSlots.Clear();
      return false;
    }
    off += size;
    if (flag <= 63 && (flag & kHasChildrenBit)) {
      if (level == kMaxTreeLevel) {
        if (!tolerant) {
          mSlots.Clear();
          return false;
        }
      } else {
        ++level;
      }
    }
  }
  return true;
}

void HPage::ToDiskFmt(uint8_t* out) const {
  HPgHdr hdr;
  hdr.mModCountHi = Load32(mModCountHi);
  hdr.mPrevPage = mPrevPage;
  hdr.mNextPage = mNextPage;
  hdr.mPhysLevel = mPhysLevel;
  hdr.mFreeSpace = mFreeSpace;
  hdr.mModCountLo = Load32(mModCountLo);
  hdr.SwapDiskOrder();
  std::memcpy(out, &hdr, sizeof(hdr));
  if (IsFree() || mSlots.Count(1) == 0) return;
  uint8_t* dst = out + kPageHeaderSize;
  uint32_t written = 0;
  bool index = mPhysLevel != 0;
  // Depth-first: a node, its children, then its next sibling.  The range of
  // a sibling list is [first, end) at a level.
  struct Frame {
    uint16_t level, index, end;
  };
  Frame stack[kMaxTreeLevel + 1];
  int top = 0;
  stack[0] = Frame{1, 0, mSlots.Count(1)};
  while (top >= 0) {
    Frame& fr = stack[top];
    if (fr.index >= fr.end) {
      --top;
      continue;
    }
    HSlotPos pos(fr.level, fr.index);
    const HSlot& s = Slot(pos);
    ++fr.index;
    uint32_t size = GetBufferSize(s);
    if (size == 0 || written + size > mDataSize) continue;  // damaged: skip, never overrun
    std::memcpy(dst + written, mData + s.mOffset, size);
    uint8_t flag = mData[s.mOffset];
    if (index && flag <= 63 && fr.index == fr.end) dst[written] = uint8_t(flag | kLastSiblingMark);
    written += size;
    if (HasChildren(s) && fr.level < kMaxTreeLevel && top < int(kMaxTreeLevel)) {
      HSlotPos first, last;
      uint32_t n = NumChildren(pos, &first, &last);
      if (n > 0) stack[++top] = Frame{uint16_t(fr.level + 1), first.mIndex, uint16_t(last.mIndex + 1)};
    }
  }
}

// ----- navigation -----

HSlotPos HPage::LastSlotAtLevel(uint16_t level) const {
  if (level == 0) return HSlotPos(0, 0);
  return HSlotPos(level, uint16_t(mSlots.Count(level) - 1));
}

uint16_t HPage::ChildIndexAt(uint16_t level, uint16_t index) const {
  if (index < mSlots.Count(level)) return Slot(HSlotPos(level, index)).mChild;
  return mSlots.Count(uint16_t(level + 1));
}

HSlotPos HPage::FindParent(HSlotPos pos) const {
  if (pos.mLevel < 2) return HSlotPos(0, 0);
  if (pos.mLevel > kMaxTreeLevel) return kNoSlotPos;
  uint16_t pl = uint16_t(pos.mLevel - 1);
  int32_t lo = 0, hi = int32_t(mSlots.Count(pl)) - 1, found = -1;
  // The last node whose child index is at or before pos's index.
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    const HSlot& s = Slot(HSlotPos(pl, uint16_t(mid)));
    if (!s.HasNode() && s.mChild == 0) {
      std::ostringstream text;
      text << "HPage::FindParent couldn't find a valid slot for level:" << pl << " index:" << mid;
      DebugLine(Debug::kAlwaysPrint, text.str());
      return kNoSlotPos;
    }
    if (s.mChild > pos.mIndex) {
      hi = mid - 1;
    } else if (s.mChild == pos.mIndex && HasChildren(s)) {
      // The last of equal child indexes with children is the parent; only
      // one node with children can have it in a sound matrix.
      return HSlotPos(pl, uint16_t(mid));
    } else {
      found = mid;
      lo = mid + 1;
    }
  }
  if (found >= 0 && HasChildren(Slot(HSlotPos(pl, uint16_t(found)))))
    return HSlotPos(pl, uint16_t(found));
  // Walk left past childless nodes that share the would-be index.
  for (int32_t i = found; i >= 0; --i) {
    const HSlot& s = Slot(HSlotPos(pl, uint16_t(i)));
    if (HasChildren(s) && s.mChild <= pos.mIndex) return HSlotPos(pl, uint16_t(i));
  }
  return kNoSlotPos;
}

HSlotPos HPage::RightSiblings1stChild(HSlotPos pos) const {
  uint16_t next = uint16_t(pos.mLevel + 1);
  if (pos.mIndex == 0xFFF0) return HSlotPos(next, 0);
  if (pos.mLevel == 0) return HSlotPos(1, mSlots.Count(1));
  if (uint32_t(pos.mIndex) + 1 >= mSlots.Count(pos.mLevel)) return HSlotPos(next, mSlots.Count(next));
  return HSlotPos(next, Slot(HSlotPos(pos.mLevel, uint16_t(pos.mIndex + 1))).mChild);
}

uint32_t HPage::NumChildren(HSlotPos pos, HSlotPos* first, HSlotPos* last) const {
  if (pos.mLevel == 0) {
    uint16_t n = mSlots.Count(1);
    if (first) *first = HSlotPos(1, 0);
    if (last) *last = HSlotPos(1, uint16_t(n - 1));
    return n;
  }
  if (pos.mLevel >= kMaxTreeLevel || mSlots.Find(pos) == nullptr) return 0;
  const HSlot& s = Slot(pos);
  if (!HasChildren(s)) return 0;
  HSlotPos r = RightSiblings1stChild(pos);
  if (r.mIndex == 0) {
    std::ostringstream text;
    text << "HPage::NumChildren childN is 0! child1 idx= " << s.mChild << " ,childN idx= " << 0
         << " ,parent level= " << pos.mLevel;
    DebugLine(Debug::kAlwaysPrint, text.str());
    return 0;
  }
  uint16_t cap = mSlots.Count(uint16_t(pos.mLevel + 1));
  uint32_t end = std::min<uint32_t>(r.mIndex, cap);
  if (end <= s.mChild) return 0;
  if (first) *first = HSlotPos(uint16_t(pos.mLevel + 1), s.mChild);
  if (last) *last = HSlotPos(uint16_t(pos.mLevel + 1), uint16_t(end - 1));
  return end - s.mChild;
}

bool HPage::LastChild(HSlotPos pos, HSlotPos& result) const {
  HSlotPos first, last;
  if (NumChildren(pos, &first, &last) == 0) return false;
  result = last;
  return true;
}

HSlotPos HPage::LeftMostLeaf(HSlotPos pos) const {
  for (uint32_t guard = 0; guard <= kMaxTreeLevel; ++guard) {
    HSlotPos first;
    if (NumChildren(pos, &first, nullptr) == 0) return pos.mLevel == 0 ? kNoSlotPos : pos;
    pos = first;
  }
  return pos;
}

HSlotPos HPage::RightMostLeaf(HSlotPos pos) const {
  for (uint32_t guard = 0; guard <= kMaxTreeLevel; ++guard) {
    HSlotPos last;
    if (!LastChild(pos, last)) return pos.mLevel == 0 ? kNoSlotPos : pos;
    pos = last;
  }
  return pos;
}

HSlotPos HPage::FirstLeaf() const {
  if (mSlots.Count(1) == 0) return kNoSlotPos;
  return LeftMostLeaf(HSlotPos(1, 0));
}

HSlotPos HPage::LastLeaf(HSlotPos* path) const {
  if (mSlots.Count(1) == 0) return kNoSlotPos;
  HSlotPos pos = LastSlotAtLevel(1);
  for (uint32_t guard = 0; guard <= kMaxTreeLevel; ++guard) {
    if (path && pos.mLevel <= kMaxTreeLevel) path[pos.mLevel] = pos;
    HSlotPos last;
    if (!LastChild(pos, last)) break;
    pos = last;
  }
  return pos;
}

void HPage::FirstLeaf(uint8_t* key) const {
  HSlotPos leaf = FirstLeaf();
  if (leaf.IsNone()) {
    key[0] = 0;
    key[1] = kBeginMarker;
    return;
  }
  FullPath(leaf, key);
}

void HPage::LastLeaf(uint8_t* key) const {
  HSlotPos leaf = LastLeaf();
  if (leaf.IsNone()) {
    key[0] = 0;
    key[1] = kEndMarker;
    return;
  }
  FullPath(leaf, key);
}

HSlotPos HPage::FindNextLeaf(HSlotPos pos) const {
  if (pos.mLevel == 0 || pos.mLevel > kMaxTreeLevel) return kNoSlotPos;
  for (uint32_t guard = 0; guard <= kMaxTreeLevel; ++guard) {
    if (pos.mLevel == 0) return kNoSlotPos;
    HSlotPos parent = FindParent(pos);
    if (parent.IsNone()) return kNoSlotPos;
    HSlotPos last;
    if (!LastChild(parent, last)) return kNoSlotPos;
    if (pos.mIndex < last.mIndex) return LeftMostLeaf(HSlotPos(pos.mLevel, uint16_t(pos.mIndex + 1)));
    pos = parent;
  }
  return kNoSlotPos;
}

HSlotPos HPage::FindPreviousLeaf(HSlotPos pos) const {
  if (pos.mLevel == 0 || pos.mLevel > kMaxTreeLevel) return kNoSlotPos;
  for (uint32_t guard = 0; guard <= kMaxTreeLevel; ++guard) {
    if (pos.mLevel == 0) return kNoSlotPos;
    HSlotPos parent = FindParent(pos);
    if (parent.IsNone()) return kNoSlotPos;
    HSlotPos first;
    if (NumChildren(parent, &first, nullptr) == 0) return kNoSlotPos;
    if (pos.mIndex > first.mIndex) return RightMostLeaf(HSlotPos(pos.mLevel, uint16_t(pos.mIndex - 1)));
    pos = parent;
  }
  return kNoSlotPos;
}

bool HPage::IsFirstLeaf(HSlotPos pos) const { return pos.mIndex == 0 && pos == FirstLeaf(); }

bool HPage::IsFirstLeafPath(HSlotPos pos) const {
  if (pos.mIndex != 0) return false;
  for (uint16_t l = 1; l < pos.mLevel; ++l) {
    const HSlot& s = Slot(HSlotPos(l, 0));
    if (!HasChildren(s) || s.mChild != 0) return false;
  }
  return true;
}

bool HPage::HasOneLeaf() const { return LastLeaf() == FirstLeaf(); }

bool HPage::IsEntireTreeAbove(HSlotPos first, HSlotPos last) const {
  if (first.mLevel == 0) return true;
  if (first.mLevel != last.mLevel || first.mIndex != 0 ||
      uint32_t(last.mIndex) + 1 != mSlots.Count(last.mLevel))
    return false;
  for (uint16_t l = uint16_t(first.mLevel - 1); l >= 1; --l) {
    const HSlot& s = Slot(HSlotPos(l, 0));
    if (!HasChildren(s) || s.mChild != 0) return false;
    HSlotPos lc;
    if (!LastChild(LastSlotAtLevel(l), lc) || uint32_t(lc.mIndex) + 1 != mSlots.Count(uint16_t(l + 1)))
      return false;
  }
  return true;
}

bool HPage::IsContinuation(HSlotPos pos) const {
  HSlotPos first;
  if (NumChildren(pos, &first, nullptr) == 0) return false;
  return !IsBeginH(Slot(first));
}

bool HPage::IsContinued(HSlotPos pos) const {
  HSlotPos first, last;
  if (NumChildren(pos, &first, &last) == 0) return false;
  return !IsEndH(Slot(last));
}

bool HPage::FindSubkey(const uint8_t* subkey, uint16_t level, uint16_t from, uint16_t to,
                       HSlotPos& result) const {
  to = std::min<uint16_t>(to, mSlots.Count(level));
  if (from >= to) {
    result = HSlotPos(level, from);
    return false;
  }
  uint32_t lo = from, hi = to;
  uint8_t key[258];
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    GetKey(Slot(HSlotPos(level, uint16_t(mid))), key);
    int c = CmpZadiKey(subkey, key);
    if (c == 0) {
      result = HSlotPos(level, uint16_t(mid));
      return true;
    }
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  result = HSlotPos(level, uint16_t(lo));
  return false;
}

bool HPage::FindSubkey(const uint8_t* subkey, HSlotPos first, HSlotPos end,
                       HSlotPos& result) const {
  return FindSubkey(subkey, first.mLevel, first.mIndex, end.mIndex, result);
}

bool HPage::DescendSlot(const uint8_t* subkey, HSlotPos& pos) const {
  uint16_t level = uint16_t(pos.mLevel + 1);
  if (level > kMaxTreeLevel) return false;
  HSlotPos first, last;
  if (NumChildren(pos, &first, &last) == 0) {
    uint16_t at = pos.mLevel == 0 ? 0 : Slot(pos).mChild;
    pos = HSlotPos(level, at);
    return false;
  }
  return FindSubkey(subkey, level, first.mIndex, uint16_t(last.mIndex + 1), pos);
}

void HPage::FullPath(HSlotPos pos, uint8_t* key) const { RelativePath(HSlotPos(0, 0), pos, key); }

void HPage::RelativePath(HSlotPos ancestor, HSlotPos pos, uint8_t* key) const {
  key[0] = 0;
  if (pos.mLevel == 0 || pos.mLevel > kMaxTreeLevel || pos.mLevel <= ancestor.mLevel) return;
  HSlotPos chain[kMaxTreeLevel + 1];
  int n = 0;
  HSlotPos p = pos;
  while (p.mLevel > ancestor.mLevel && p.mLevel >= 1) {
    chain[n++] = p;
    p = FindParent(p);
    if (p.IsNone()) break;
  }
  uint8_t sub[258];
  for (int i = n - 1; i >= 0; --i) {
    GetKey(Slot(chain[i]), sub);
    AppendSubkey(key, sub);
  }
}

bool HPage::GetCurrentSubKey(HSlotPos pos, uint8_t* buffer, uint32_t size) const {
  uint8_t sub[258];
  GetKey(Slot(pos), sub);
  uint32_t bytes = sub[0] == 0 ? 2 : uint32_t(sub[0]) + 1;
  if (size != 0 && sub[0] >= size) return false;
  if (size != 0 && bytes > size) return false;
  std::memcpy(buffer, sub, bytes);
  return true;
}

uint32_t HPage::KeyValRoomNeeded(HSlotPos pos, const HSlotPos* path) const {
  uint32_t total = GetBufferSize(Slot(pos));
  HSlotPos p = pos;
  for (uint16_t l = uint16_t(pos.mLevel - 1); pos.mLevel > 1 && l >= 1; --l) {
    p = path ? path[l] : FindParent(p);
    if (p.IsNone()) break;
    total += GetBufferSize(Slot(p));
  }
  return total;
}

// ----- adding nodes -----

static uint32_t NodeSize(const uint8_t* subkey, uint32_t valueLength) {
  return 1 + SubKeyBytesOnPage(subkey) + kLengthBytes[HPage::GetDataSizeFlag(valueLength)] +
         valueLength;
}

uint32_t HPage::InsertDataRoomNeeded(const uint8_t* subkey, uint32_t valueLength, bool hierarchy) {
  return NodeSize(subkey, valueLength) + (hierarchy ? 2 : 0);
}

uint32_t HPage::KeyValRoomNeeded(const uint8_t* key, uint32_t valueLength) {
  HKeyPos kp;
  uint32_t total = 0;
  while (kp.GetNextSubkey(key)) {
    total += NodeSize(kp.mCurrent, kp.mMore ? 0 : valueLength) + 2;
    if (kp.mMore) total += 2;
    else break;
  }
  return total;
}

bool HPage::InsertData(HSlot& slot, HSlotPos pos, const uint8_t* subkey, BlobProxy* value,
                       uint32_t length, bool hierarchy) {
  if (length > 0xFFFF || pos.mLevel < 1 || pos.mLevel > kMaxTreeLevel) return false;
  uint32_t size = NodeSize(subkey, length);
  if (uint32_t(mFreeSpace) < size + (hierarchy ? 2 : 0) || mFreeSpace > mDataSize) return false;
  uint32_t off = uint32_t(mDataSize) - mFreeSpace;
  uint8_t* p = mData + off;
  uint32_t m = subkey[0];
  uint8_t dc = GetDataSizeFlag(length);
  if (m >= 1 && m <= 3) {
    *p++ = uint8_t(((m - 1) << 3) | dc);
    std::memcpy(p, subkey + 1, m);
    p += m;
  } else {
    *p++ = uint8_t(0x18 | dc);
    *p++ = uint8_t(m);
    if (m == 0) {
      *p++ = subkey[1];
    } else {
      std::memcpy(p, subkey + 1, m);
      p += m;
    }
  }
  if (dc == 6) {
    *p++ = uint8_t(length);
  } else if (dc == 7) {
    *p++ = uint8_t(length >> 8);
    *p++ = uint8_t(length);
  }
  if (length > 0) {
    uint32_t got = 0;
    if (value != nullptr) {
      got = length;
      value->Read(p, got);
    }
    if (got < length) std::memset(p + got, 0, length - got);
  }
  mFreeSpace = uint16_t(mFreeSpace - size);
  slot.mOffset = uint16_t(off);
  slot.mChild = ChildIndexAt(pos.mLevel, pos.mIndex);
  return true;
}

bool HPage::InsertSlotAt(const HSlot& slot, HSlotPos pos, HSlotPos parent) {
  return mSlots.Insert(*this, slot, pos, parent);
}

bool HPage::InsertNode(HSlotPos pos, HSlotPos parent, const uint8_t* subkey, BlobProxy* value,
                       uint32_t length, bool hierarchy) {
  if (pos.mLevel < 1 || pos.mLevel > kMaxTreeLevel || pos.mIndex > mSlots.Count(pos.mLevel))
    return false;
  HSlot slot;
  uint16_t freeBefore = mFreeSpace;
  if (!InsertData(slot, pos, subkey, value, length, hierarchy)) return false;
  if (!InsertSlotAt(slot, pos, parent)) {
    mFreeSpace = freeBefore;  // the bytes written stay in the free area
    return false;
  }
  return true;
}

bool HPage::InsertIndexNode(HSlotPos pos, HSlotPos parent, const uint8_t* subkey,
                            uint32_t pageNum) {
  uint8_t bytes[4] = {uint8_t(pageNum >> 24), uint8_t(pageNum >> 16), uint8_t(pageNum >> 8),
                      uint8_t(pageNum)};
  BlobProxy proxy(bytes, 4);
  return InsertNode(pos, parent, subkey, &proxy, pageNum == 0 ? 0 : 4, false);
}

bool HPage::InsertHierarchyNode(HSlotPos pos, HSlotPos parent, const uint8_t* subkey) {
  if (subkey[0] != 0 || parent.mLevel >= kMaxTreeLevel || mFreeSpace == 0 ||
      mFreeSpace > mDataSize)
    return false;
  if (pos.mLevel < 1 || pos.mLevel > kMaxTreeLevel || pos.mIndex > mSlots.Count(pos.mLevel))
    return false;
  uint8_t flag = subkey[1] == kBeginMarker ? kBeginHFlag : kEndHFlag;
  uint32_t off = uint32_t(mDataSize) - mFreeSpace;
  HSlot slot;
  slot.mOffset = uint16_t(off);
  slot.mChild = ChildIndexAt(pos.mLevel, pos.mIndex);
  mData[off] = flag;
  mFreeSpace = uint16_t(mFreeSpace - 1);
  if (!InsertSlotAt(slot, pos, parent)) {
    mFreeSpace = uint16_t(mFreeSpace + 1);
    return false;
  }
  return true;
}

bool HPage::AddHierarchy(HSlotPos pos, HSlotPos& result) {
  if (pos.mLevel > 15 || mFreeSpace < 2 || mFreeSpace > mDataSize) return false;
  if (pos.mLevel != 0 && mSlots.Find(pos) == nullptr) return false;
  HSlotPos at = pos.mLevel == 0 ? HSlotPos(1, 0) : RightSiblings1stChild(pos);
  if (pos.mLevel != 0 && HasChildren(Slot(pos))) return false;  // only childless nodes
  uint32_t off = uint32_t(mDataSize) - mFreeSpace;
  HSlot begin, end;
  begin.mOffset = uint16_t(off);
  end.mOffset = uint16_t(off + 1);
  begin.mChild = end.mChild = ChildIndexAt(at.mLevel, at.mIndex);
  mData[off] = kBeginHFlag;
  mData[off + 1] = kEndHFlag;
  mFreeSpace = uint16_t(mFreeSpace - 2);
  if (!mSlots.InsertHierSlots(*this, begin, end, at, pos)) {
    mFreeSpace = uint16_t(mFreeSpace + 2);
    return false;
  }
  result = at;
  return true;
}

bool HPage::PrependBeginH(uint16_t level) {
  if (mFreeSpace == 0 || mFreeSpace > mDataSize || level < 1 || level > kMaxTreeLevel) return false;
  HSlotPos parent(0, 0);
  if (level > 1) {
    uint16_t pl = uint16_t(level - 1);
    uint16_t n = mSlots.Count(pl);
    if (n == 0) return false;
    parent = HSlotPos(pl, uint16_t(n - 1));
    for (uint16_t i = 0; i < n; ++i) {
      uint8_t f = GetFlag(Slot(HSlotPos(pl, i)));
      if (f != kBeginHFlag && f != kEndHFlag) {
        parent = HSlotPos(pl, i);
        break;
      }
    }
    uint8_t pf = GetFlag(Slot(parent));
    if (pf == kBeginHFlag || pf == kEndHFlag) return true;
  }
  uint32_t off = uint32_t(mDataSize) - mFreeSpace;
  HSlot slot;
  slot.mOffset = uint16_t(off);
  slot.mChild = ChildIndexAt(level, 0);
  mData[off] = kBeginHFlag;
  mFreeSpace = uint16_t(mFreeSpace - 1);
  if (!mSlots.Insert(*this, slot, HSlotPos(level, 0), parent)) {
    mFreeSpace = uint16_t(mFreeSpace + 1);
    return false;
  }
  return true;
}

bool HPage::AppendEndH(uint16_t level) {
  if (mFreeSpace == 0 || mFreeSpace > mDataSize || level < 1 || level > kMaxTreeLevel) return false;
  HSlotPos parent(0, 0);
  if (level > 1) {
    uint16_t pl = uint16_t(level - 1);
    uint16_t n = mSlots.Count(pl);
    if (n == 0) return false;
    parent = HSlotPos(pl, 0);
    for (int32_t i = n - 1; i >= 0; --i) {
      uint8_t f = GetFlag(Slot(HSlotPos(pl, uint16_t(i))));
      if (f != kBeginHFlag && f != kEndHFlag) {
        parent = HSlotPos(pl, uint16_t(i));
        break;
      }
    }
    uint8_t pf = GetFlag(Slot(parent));
    if (pf == kBeginHFlag || pf == kEndHFlag) return true;
  }
  uint32_t off = uint32_t(mDataSize) - mFreeSpace;
  HSlot slot;
  slot.mOffset = uint16_t(off);
  slot.mChild = mSlots.Count(uint16_t(level + 1));
  mData[off] = kEndHFlag;
  mFreeSpace = uint16_t(mFreeSpace - 1);
  if (!mSlots.Insert(*this, slot, HSlotPos(level, mSlots.Count(level)), parent)) {
    mFreeSpace = uint16_t(mFreeSpace + 1);
    return false;
  }
  return true;
}

void HPage::AppendSlot(HAppendRec& cursor, const HPage& source, const HSlot& sourceSlot) {
  uint32_t size = source.GetBufferSize(sourceSlot);
  if (size == 0 || size > mFreeSpace || mFreeSpace > mDataSize) {
    DebugLine(Debug::kAlwaysPrint, "HPage::AppendSlot: node does not fit, not copied");
    return;
  }
  uint32_t off = uint32_t(mDataSize) - mFreeSpace;
  std::memcpy(mData + off, source.mData + sourceSlot.mOffset, size);
  if (mData[off] <= 63) mData[off] = uint8_t(mData[off] & ~kHasChildrenBit);
  HSlot slot;
  slot.mOffset = uint16_t(off);
  slot.mChild = ChildIndexAt(cursor.mInsert.mLevel, cursor.mInsert.mIndex);
  if (!mSlots.Insert(*this, slot, cursor.mInsert, cursor.mParent)) return;
  mFreeSpace = uint16_t(mFreeSpace - size);
  cursor.mInsert.mIndex++;
}

bool HPage::ModifyData(const HSlot& slot, BlobProxy* value, uint32_t length) {
  if (GetBufferSize(slot) == 0) return false;
  ValueRef v = LocateValue(mData, slot.mOffset);
  if (v.length != length) return false;
  uint32_t got = length;
  if (value != nullptr) value->Read(mData + v.offset, got);
  return got == length;
}

void HPage::GetSlotData(HSlotPos pos, BlobProxy* sink) const {
  const HSlot& s = Slot(pos);
  if (sink == nullptr || GetBufferSize(s) == 0) return;
  ValueRef v = LocateValue(mData, s.mOffset);
  if (v.length > 0) sink->Write(mData + v.offset, v.length);
}

bool HPage::ReplaceKey(HSlotPos pos, const uint8_t* /*oldSubkey*/, const uint8_t* newSubkey) {
  HSlot& s = Slot(pos);
  uint32_t size = GetBufferSize(s);
  if (size == 0) return false;
  uint32_t off = s.mOffset;
  uint8_t flag = mData[off];
  if (flag > 63) return false;
  uint32_t kc = (flag & kKeyClassMask) >> 3;
  uint32_t oldKeyBytes = kc < 3 ? kc + 1 : (mData[off + 1] == 0 ? 2 : mData[off + 1] + 1u);
  uint32_t newKeyBytes = SubKeyBytesOnPage(newSubkey);
  int32_t delta = int32_t(newKeyBytes) - int32_t(oldKeyBytes);
  if (delta > 0 && uint32_t(delta) > mFreeSpace) return false;
  uint32_t used = GetUsedSize();
  uint32_t tailFrom = off + 1 + oldKeyBytes;
  std::memmove(mData + tailFrom + delta, mData + tailFrom, used - tailFrom);
  uint32_t m = newSubkey[0];
  uint8_t* p = mData + off;
  uint8_t dc = flag & kDataClassMask;
  uint8_t keep = flag & kHasChildrenBit;
  if (m >= 1 && m <= 3) {
    *p++ = uint8_t(((m - 1) << 3) | keep | dc);
    std::memcpy(p, newSubkey + 1, m);
  } else {
    *p++ = uint8_t(0x18 | keep | dc);
    *p++ = uint8_t(m);
    if (m == 0)
      *p = newSubkey[1];
    else
      std::memcpy(p, newSubkey + 1, m);
  }
  mFreeSpace = uint16_t(int32_t(mFreeSpace) - delta);
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    for (uint16_t i = 0; i < mSlots.Count(l); ++i) {
      HSlot& o = Slot(HSlotPos(l, i));
      if (o.HasNode() && o.mOffset > off) o.mOffset = uint16_t(int32_t(o.mOffset) + delta);
    }
  }
  return true;
}

// ----- removing nodes -----

void HPage::DeleteData(HSlotPos pos) {
  if (IsFree() || mSlots.Find(pos) == nullptr) return;
  HSlot& s = Slot(pos);
  uint32_t size = GetBufferSize(s);
  uint32_t used = GetUsedSize();
  if (size == 0 || uint32_t(s.mOffset) + size > used) return;
  uint32_t off = s.mOffset;
  std::memmove(mData + off, mData + off + size, used - off - size);
  mFreeSpace = uint16_t(mFreeSpace + size);
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    for (uint16_t i = 0; i < mSlots.Count(l); ++i) {
      HSlot& o = Slot(HSlotPos(l, i));
      if (o.HasNode() && o.mOffset > off) o.mOffset = uint16_t(o.mOffset - size);
    }
  }
}

void HPage::DeleteNode(HSlotPos pos, HDeleteRange& range) const {
  const HSlot* s = mSlots.Find(pos);
  if (s == nullptr) return;
  uint32_t size = GetBufferSize(*s);
  if (size != 0) range.AddFragment(s->mOffset, uint16_t(size));
  range.AddSlot(pos.mLevel, pos.mIndex);
}

void HPage::DeleteNodes(HSlotPos first, HSlotPos last, HDeleteRange& range) const {
  if (first.mLevel != last.mLevel || last.mIndex < first.mIndex) return;
  if (mSlots.Find(first) == nullptr || mSlots.Find(last) == nullptr) return;
  for (uint32_t i = first.mIndex; i <= last.mIndex; ++i) {
    const HSlot& s = Slot(HSlotPos(first.mLevel, uint16_t(i)));
    uint32_t size = GetBufferSize(s);
    if (size != 0) range.AddFragment(s.mOffset, uint16_t(size));
  }
  range.AddSlots(first.mLevel, first.mIndex, last.mIndex);
}

void HPage::DeleteSection(HSlotPos first, HSlotPos last, HDeleteRange& range) const {
  if (first.mLevel != last.mLevel || last.mIndex < first.mIndex) return;
  HSlotPos f = first, l = last;
  for (;;) {
    DeleteNodes(f, l, range);
    if (f.mLevel >= kMaxTreeLevel) break;
    uint16_t next = uint16_t(f.mLevel + 1);
    uint16_t from = Slot(f).mChild;
    uint16_t to = RightSiblings1stChild(l).mIndex;  // children of nodes after l start here
    to = std::min<uint16_t>(to, mSlots.Count(next));
    if (to <= from) break;
    f = HSlotPos(next, from);
    l = HSlotPos(next, uint16_t(to - 1));
  }
}

void HPage::ProcessDelete(HDeleteRange& range) {
  for (uint16_t l = kMaxTreeLevel; l >= 1; --l) {
    if (range.mFirst[l] == kNoIndex) continue;
    mSlots.Delete(*this, HSlotPos(l, range.mFirst[l]), HSlotPos(l, range.mLast[l]));
  }
  uint32_t used = GetUsedSize();
  // Fragments that do not lie inside the used bytes are ignored.
  std::vector<HDeleteRange::HFragment> frags;
  for (const auto& f : range.mFragments)
    if (uint32_t(f.mOffset) + f.mLength <= used) frags.push_back(f);
  for (size_t i = frags.size(); i-- > 0;) {
    const auto& f = frags[i];
    std::memmove(mData + f.mOffset, mData + f.mOffset + f.mLength, used - f.mOffset - f.mLength);
    used -= f.mLength;
    mFreeSpace = uint16_t(mFreeSpace + f.mLength);
  }
  if (frags.empty()) return;
  // Prefix sums of lengths for the offset fix-up.
  std::vector<uint32_t> before(frags.size() + 1, 0);
  for (size_t i = 0; i < frags.size(); ++i) before[i + 1] = before[i] + frags[i].mLength;
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    for (uint16_t i = 0; i < mSlots.Count(l); ++i) {
      HSlot& o = Slot(HSlotPos(l, i));
      if (!o.HasNode() || o.mOffset <= frags.front().mOffset) continue;
      // Number of fragments that start before this offset.
      size_t k = std::upper_bound(frags.begin(), frags.end(), o.mOffset,
                                  [](uint16_t off, const HDeleteRange::HFragment& f) {
                                    return off < f.mOffset;
                                  }) -
                 frags.begin();
      o.mOffset = uint16_t(o.mOffset - before[k]);
    }
  }
}

bool HPage::PrevLeaf(HSlotPos& pos, HSlotPos* path, HDeleteRange* range) const {
  HSlotPos p = pos;
  for (uint32_t guard = 0; guard <= kMaxTreeLevel; ++guard) {
    if (p.mLevel == 0 || p.mLevel > kMaxTreeLevel) return false;
    HSlotPos parent = (path && p.mLevel > 1) ? path[p.mLevel - 1] : FindParent(p);
    if (p.mLevel == 1) parent = HSlotPos(0, 0);
    if (parent.IsNone()) return false;
    HSlotPos first;
    if (NumChildren(parent, &first, nullptr) == 0) return false;
    if (p.mIndex > first.mIndex) {
      HSlotPos q(p.mLevel, uint16_t(p.mIndex - 1));
      for (uint32_t g = 0; g <= kMaxTreeLevel; ++g) {
        if (path) path[q.mLevel] = q;
        HSlotPos last;
        if (!LastChild(q, last)) break;
        q = last;
      }
      pos = q;
      return true;
    }
    if (parent.mLevel == 0) return false;
    if (range != nullptr) DeleteNode(parent, *range);
    p = parent;
  }
  return false;
}


// ----- split, merge, share (page level) -----

namespace {

// The depth-first search for a split point.
struct SplitSearch {
  const HPage& page;
  uint32_t target;
  HSlotPos ex1, ex2;
  uint32_t running = 0;
  bool chosen = false;
  HSlotPos split = kNoSlotPos;

  void Visit(HSlotPos pos, uint32_t depth) {
    if (running >= target || depth > kMaxTreeLevel) return;
    if (pos.mLevel != 0) running += page.GetBufferSize(page.Slot(pos));
    HSlotPos first, last;
    uint32_t n = page.NumChildren(pos, &first, &last);
    for (uint32_t i = 0; i < n && running < target; ++i) {
      HSlotPos c(first.mLevel, uint16_t(first.mIndex + i));
      const HPage::HSlot& s = page.Slot(c);
      if (page.HasChildren(s)) {
        Visit(c, depth + 1);
        continue;
      }
      if (c == ex1 || c == ex2) continue;
      uint32_t size = page.GetBufferSize(s);
      if (running + size > target && chosen && (target - running < running + size - target)) {
        running = target;
      } else {
        split = c;
        chosen = true;
      }
      running += size;
    }
    if (running < target || n < 2) return;
    // A split just before the EndH that closes this list moves onto it.
    if (chosen && split.mLevel == first.mLevel && split.mIndex + 1 == last.mIndex &&
        page.IsEndH(page.Slot(last)))
      split = last;
  }
};

}  // namespace

bool HPage::FindSplitPoint(HSlotPos start, HSlotPos& splitPoint, uint32_t& runningSize,
                           uint32_t target, HSlotPos excluded1, HSlotPos excluded2) const {
  SplitSearch search{*this, target, excluded1, excluded2};
  search.running = runningSize;
  search.Visit(start, 0);
  runningSize = search.running;
  if (!search.chosen) return false;
  HSlotPos sp = search.split;
  // A right-hand page never starts with an EndH.
  for (uint32_t guard = 0; guard < 4096; ++guard) {
    HSlotPos next = FindNextLeaf(sp);
    if (next.IsNone() || !IsEndH(Slot(next))) break;
    sp = next;
  }
  splitPoint = sp;
  return true;
}

void HPage::SplitInto(HPage& left, HPage& right, HSlotPos splitPoint, bool* duplicated) const {
  for (uint32_t l = 0; l <= kMaxTreeLevel; ++l) duplicated[l] = false;
  uint16_t L = splitPoint.mLevel;
  if (L < 1 || L > kMaxTreeLevel) return;
  // The path n(1)..n(L) down to the split point.
  HSlotPos path[kMaxTreeLevel + 1];
  path[L] = splitPoint;
  for (uint16_t l = L; l > 1; --l) {
    path[l - 1] = FindParent(path[l]);
    if (path[l - 1].IsNone() || path[l - 1].mLevel != l - 1) return;
  }
  for (uint16_t l = uint16_t(L - 1); l >= 1; --l) {
    HSlotPos lastChild;
    bool isLast = LastChild(path[l], lastChild) && lastChild == path[l + 1];
    duplicated[l] = duplicated[l + 1] || !isLast;
  }
  // Per level: nodes [0, boundary) go left, [boundary, count) go right,
  // plus the path node first on the right when the level is duplicated.
  uint16_t boundary[kMaxTreeLevel + 2] = {};
  uint16_t maxLevel = MaxSlotLevel();
  for (uint16_t l = 1; l <= maxLevel; ++l) {
    if (l <= L) {
      boundary[l] = uint16_t(path[l].mIndex + 1);
    } else {
      uint16_t b = ChildIndexAt(uint16_t(l - 1), boundary[l - 1]);
      boundary[l] = std::min(b, mSlots.Count(l));
    }
  }
  HAppendRec lc, rc;
  SplitLevelUp(lc, rc, left, right, path, L, duplicated);
  if (maxLevel > L) SplitLevelDown(lc, rc, left, right, boundary, uint16_t(L + 1), maxLevel);
}

void HPage::SplitLevelUp(HAppendRec& leftCursor, HAppendRec& rightCursor, HPage& left,
                         HPage& right, const HSlotPos* path, uint16_t splitLevel,
                         const bool* duplicated) const {
  uint16_t boundary[kMaxTreeLevel + 2] = {};
  for (uint16_t l = 1; l <= splitLevel; ++l) boundary[l] = uint16_t(path[l].mIndex + 1);
  for (uint16_t l = 1; l <= splitLevel; ++l)
    SplitCopyLevel(leftCursor, rightCursor, left, right, l, boundary, path, splitLevel, duplicated);
}

void HPage::SplitLevelDown(HAppendRec& leftCursor, HAppendRec& rightCursor, HPage& left,
                           HPage& right, const uint16_t* boundary, uint16_t first,
                           uint16_t last) const {
  for (uint16_t l = first; l <= last; ++l)
    SplitCopyLevel(leftCursor, rightCursor, left, right, l, boundary, nullptr, 0, nullptr);
}

void HPage::SplitCopyLevel(HAppendRec& lc, HAppendRec& rc, HPage& left, HPage& right,
                           uint16_t l, const uint16_t* boundary, const HSlotPos* path,
                           uint16_t L, const bool* duplicated) const {
  auto dupAt = [&](uint32_t level, uint16_t index) {
    return duplicated != nullptr && level >= 1 && level <= L && duplicated[level] &&
           index == path[level].mIndex;
  };
  auto levelDuplicated = [&](uint32_t level) {
    return duplicated != nullptr && level >= 1 && level <= L && duplicated[level];
  };
  // Walk the parents of level l in order and copy their children.
  uint16_t parents = l == 1 ? 1 : mSlots.Count(uint16_t(l - 1));
  for (uint16_t p = 0; p < parents; ++p) {
    HSlotPos ppos = l == 1 ? HSlotPos(0, 0) : HSlotPos(uint16_t(l - 1), p);
    HSlotPos firstChild, lastChild;
    uint32_t n = NumChildren(ppos, &firstChild, &lastChild);
    for (uint32_t k = 0; k < n; ++k) {
      uint16_t c = uint16_t(firstChild.mIndex + k);
      const HSlot& s = Slot(HSlotPos(l, c));
      bool toLeft = c < boundary[l];
      if (toLeft) {
        lc.mParent = l == 1 ? HSlotPos(0, 0) : HSlotPos(uint16_t(l - 1), p);
        lc.mInsert = HSlotPos(l, left.mSlots.Count(l));
        left.AppendSlot(lc, *this, s);
      }
      if (!toLeft || dupAt(l, c)) {
        HSlotPos rp(0, 0);
        if (l > 1) {
          uint16_t np = dupAt(l - 1, p)
                            ? 0
                            : uint16_t(p - boundary[l - 1] + (levelDuplicated(l - 1) ? 1 : 0));
          rp = HSlotPos(uint16_t(l - 1), np);
        }
        rc.mParent = rp;
        rc.mInsert = HSlotPos(l, right.mSlots.Count(l));
        right.AppendSlot(rc, *this, s);
      }
    }
  }
}

bool HPage::MergeFrom(const HPage& right) {
  if (uint32_t(mFreeSpace) + right.mFreeSpace < 4891) return false;
  if (mFreeSpace > mDataSize || right.mFreeSpace > right.mDataSize) return false;
  if (uint32_t(GetUsedSize()) + right.GetUsedSize() > mDataSize) return false;
  RecurMergePage(right, HSlotPos(0, 0), HSlotPos(0, 0), true);
  return true;
}

void HPage::RecurMergePage(const HPage& source, HSlotPos pos, HSlotPos parent, bool onLeftPath) {
  HSlotPos target = parent;
  if (pos.mLevel >= 1) {
    const HSlot& s = source.Slot(pos);
    uint16_t count = mSlots.Count(pos.mLevel);
    bool repeated = false;
    if (onLeftPath && count > 0 && pos.mIndex == 0) {
      uint8_t a[258], b[258];
      GetKey(Slot(HSlotPos(pos.mLevel, uint16_t(count - 1))), a);
      source.GetKey(s, b);
      repeated = CmpZadiKey(a, b) == 0;
    }
    if (repeated) {
      target = HSlotPos(pos.mLevel, uint16_t(count - 1));
    } else {
      HAppendRec cur;
      cur.mParent = parent;
      cur.mInsert = HSlotPos(pos.mLevel, count);
      AppendSlot(cur, source, s);
      target = HSlotPos(pos.mLevel, count);
      onLeftPath = false;
    }
    if (pos.mLevel >= kMaxTreeLevel) return;
  }
  HSlotPos first, last;
  uint32_t n = source.NumChildren(pos, &first, &last);
  for (uint32_t i = 0; i < n; ++i)
    RecurMergePage(source, HSlotPos(first.mLevel, uint16_t(first.mIndex + i)), target,
                   onLeftPath && i == 0);
}

uint16_t HPage::FindOverlapLevel(const HPage& right) const {
  uint16_t k = 0;
  if (mPhysLevel != 0) {
    for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
      uint16_t n = mSlots.Count(l);
      if (n == 0 || right.mSlots.Count(l) == 0) break;
      uint8_t a[258], b[258];
      GetKey(Slot(HSlotPos(l, uint16_t(n - 1))), a);
      right.GetKey(right.Slot(HSlotPos(l, 0)), b);
      if (CmpZadiKey(a, b) != 0) break;
      k = l;
    }
    return k;
  }
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    if (right.mSlots.Count(l) == 0 || !right.IsContinuation(HSlotPos(l, 0))) break;
    k = l;
  }
  return k;
}

void HPage::RemoveFromFront(const uint16_t* counts) {
  HDeleteRange range;
  for (uint16_t l = kMaxTreeLevel - 1; l >= 1; --l) {
    uint16_t n = std::min(counts[l], mSlots.Count(l));
    if (n == 0) continue;
    DeleteNodes(HSlotPos(l, 0), HSlotPos(l, uint16_t(n - 1)), range);
  }
  ProcessDelete(range);
}

void HPage::RemoveFromBack(const uint16_t* counts) {
  for (uint16_t l = kMaxTreeLevel - 1; l >= 1; --l) {
    uint16_t count = mSlots.Count(l);
    uint16_t n = std::min(counts[l], count);
    if (n == 0) continue;
    for (uint16_t i = 0; i < n; ++i) DeleteData(HSlotPos(l, uint16_t(count - 1 - i)));
    mSlots.Delete(*this, HSlotPos(l, uint16_t(count - n)), HSlotPos(l, uint16_t(count - 1)));
  }
}

bool HPage::ShareToLeftPage(HPage& left, HSlotPos pos, uint16_t* leftCounts, uint16_t* moved,
                            uint16_t& overlap) {
  HSlotPos b = FindPreviousLeaf(pos);
  if (b.IsNone()) return false;
  for (uint16_t l = 0; l <= kMaxTreeLevel; ++l) {
    leftCounts[l] = left.mSlots.Count(l);
    moved[l] = 0;
  }
  overlap = left.FindOverlapLevel(*this);
  uint16_t appended[kMaxTreeLevel + 1] = {};

  // Appends `node` and its first descendants down to a leaf; false when a
  // node cannot go (it is b, does not fit, or would reach level 16).
  auto appendPath = [&](HSlotPos node) -> bool {
    for (uint32_t guard = 0; guard <= kMaxTreeLevel; ++guard) {
      if (node == b || node.mLevel >= kMaxTreeLevel) return false;
      const HSlot& s = Slot(node);
      uint32_t size = GetBufferSize(s);
      if (size == 0 || size > left.mFreeSpace) return false;
      HAppendRec cur;
      uint16_t above = uint16_t(node.mLevel - 1);
      cur.mParent = above == 0 ? HSlotPos(0, 0)
                               : HSlotPos(above, uint16_t(left.mSlots.Count(above) - 1));
      if (above != 0 && left.mSlots.Count(above) == 0) return false;
      cur.mInsert = HSlotPos(node.mLevel, left.mSlots.Count(node.mLevel));
      uint16_t freeBefore = left.mFreeSpace;
      left.AppendSlot(cur, *this, s);
      if (left.mFreeSpace == freeBefore) return false;
      appended[node.mLevel]++;
      HSlotPos first;
      if (NumChildren(node, &first, nullptr) == 0) return true;  // a leaf went over
      node = first;
    }
    return false;
  };

  // The first leaf.
  uint16_t startLevel = uint16_t(overlap + 1);
  if (mSlots.Count(startLevel) == 0 || !appendPath(HSlotPos(startLevel, 0))) {
    left.RemoveFromBack(appended);
    return false;
  }
  HSlotPos leaf = FirstLeaf();
  if (overlap > 0) leaf = LeftMostLeaf(HSlotPos(startLevel, 0));
  for (;;) {
    for (auto& a : appended) a = 0;
    // Count the moved leaf and every parent whose last child it was.
    HSlotPos node = leaf;
    moved[node.mLevel]++;
    bool more = false;
    for (uint32_t guard = 0; guard <= kMaxTreeLevel; ++guard) {
      if (node.mLevel <= 1) {
        more = uint32_t(node.mIndex) + 1 < mSlots.Count(1);
        break;
      }
      HSlotPos parent = FindParent(node), lastChild;
      if (parent.IsNone() || !LastChild(parent, lastChild)) break;
      if (lastChild != node) {
        more = true;
        break;
      }
      moved[parent.mLevel]++;
      node = parent;
    }
    if (!more) break;
    HSlotPos next(node.mLevel, uint16_t(node.mIndex + 1));
    if (!appendPath(next)) {
      left.RemoveFromBack(appended);
      break;
    }
    leaf = LeftMostLeaf(next);
  }
  RemoveFromFront(moved);
  return true;
}


// ----- frame-level operations -----

namespace {

constexpr int32_t kTagSplitNext = 41241;
constexpr int32_t kTagVerifyNeighbour = 41211;
constexpr int32_t kTagVerifyChild = 41212;
constexpr int32_t kTagPrint = 41213;

HCacheMgr* CacheOf() { return HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr; }

// A page fresh from the cache made empty at the old page's physical level,
// keeping its change number.
void PrepareNewPage(HPage* page, uint16_t level) {
  uint64_t scn = page->GetModCount();
  page->Empty();
  page->SetModCount(scn);
  page->mPhysLevel = level;
}

std::string Num(uint64_t v) { return std::to_string(v); }

}  // namespace

void HPage::DeleteNode(HFrame& frame, HSlotPos pos) {
  if (mSlots.Find(pos) == nullptr) return;
  DeleteData(pos);
  mSlots.Delete(*this, pos, pos);
  frame.SetDirty();
}

void HPage::DeleteNode(HFrame& frame, HSlotPos pos, HPosInfo* cursor, int32_t /*reason*/) {
  if (mSlots.Find(pos) == nullptr) return;
  if (cursor != nullptr) cursor->AdjustDelNodes(&frame, pos.mIndex, pos.mIndex, pos.mLevel);
  DeleteNode(frame, pos);
}

void HPage::DeleteSection(HFrame& frame, HSlotPos first, HSlotPos last, HDeleteRange& range) {
  if (last.mIndex < first.mIndex) return;
  DeleteSection(first, last, range);
  frame.SetDirty();
}

void HPage::DeleteSection(HFrame& frame, HSlotPos first, HSlotPos last, HPosInfo* cursor,
                          int32_t /*reason*/) {
  if (last.mIndex < first.mIndex) return;
  HDeleteRange range;
  DeleteSection(first, last, range);
  if (cursor != nullptr) cursor->AdjustDelNodes(&frame, range, first.mLevel);
  ProcessDelete(range);
  frame.SetDirty();
}

HFrame* HPage::SplitPage(HFrame& frame, HPosInfo* cursor) {
  HCacheMgr* cache = CacheOf();
  HPage* old = frame.GetPage();
  HBFile* file = frame.mFile.load();
  if (cache == nullptr || old == nullptr || file == nullptr) return nullptr;
  uint32_t oldNum = frame.mPageNum.load();

  // 1. The split point.
  uint32_t target = uint32_t(old->GetUsedSize()) * 3 / 4;
  HSlotPos excluded2 = kNoSlotPos;
  if (old->mPhysLevel != 0 && cursor != nullptr) excluded2 = cursor->CurrentSlot();
  HSlotPos split;
  uint32_t running = 0;
  if (!old->FindSplitPoint(HSlotPos(0, 0), split, running, target, old->LastLeaf(), excluded2))
    return nullptr;

  // The old next page is pinned before anything changes, so a split that
  // could not relink it is never started (no half-linked chain).
  uint32_t nextNum = old->mNextPage;
  HFrame* next = nullptr;
  bool nextUsable = false;
  if (nextNum != 0 && oldNum != 1) {
    next = cache->PinPage(kTagSplitNext, file, nextNum, HCacheMgr::kPinFreePageOK, nullptr);
    if (next == nullptr || next->GetPage() == nullptr) {
      if (next) cache->UnpinPage(kTagSplitNext, next, false);
      DebugLine(85, "SplitPages could not pin next pageNum:" + Num(nextNum) + ", split not made");
      return nullptr;
    }
    if (next->mPageNum.load() != nextNum) {
      DebugLine(85, "SplitPages got FreeFrame pageNum:" + Num(nextNum));
    } else if (next->GetPage()->IsFree()) {
      DebugLine(85, "SplitPages got FreePage pageNum:" + Num(nextNum));
    } else {
      nextUsable = true;
    }
  }

  // 2. Two new pages; one got before the other failed goes back.
  uint32_t rightNum = 0, spareNum = 0;
  HFrame* rightFrame = cache->GetNewPage(file, rightNum);
  HFrame* leftFrame = rightFrame ? cache->GetNewPage(file, spareNum) : nullptr;
  if (rightFrame == nullptr || leftFrame == nullptr) {
    if (rightFrame) cache->FreePage(rightFrame);
    if (next) cache->UnpinPage(kTagSplitNext, next, false);
    return nullptr;
  }
  HPage* right = rightFrame->GetPage();
  HPage* left = leftFrame->GetPage();
  PrepareNewPage(right, old->mPhysLevel);
  PrepareNewPage(left, old->mPhysLevel);
  right->SetDataAreaSize(old->GetDataAreaSize());
  left->SetDataAreaSize(old->GetDataAreaSize());
  right->mFreeSpace = right->GetDataAreaSize();
  left->mFreeSpace = left->GetDataAreaSize();

  // 3. Divide the nodes.
  bool duplicated[kMaxTreeLevel + 1];
  old->SplitInto(*left, *right, split, duplicated);

  // 4. The left page takes the old page number.
  cache->SwapPages(&frame, leftFrame);

  // 5. Links.
  uint32_t prevNum = old->mPrevPage;
  left->mPrevPage = prevNum;
  right->mNextPage = nextUsable || next == nullptr ? nextNum : 0;
  if (next != nullptr && !nextUsable && next->mPageNum.load() == nextNum &&
      next->GetPage()->IsFree())
    right->mNextPage = nextNum;  // a free next page changes nothing
  right->mPrevPage = leftFrame->mPageNum.load();
  left->mNextPage = rightFrame->mPageNum.load();
  leftFrame->SetDirty();
  rightFrame->SetDirty();

  // 6. The old next page points back at the right page.
  if (next != nullptr) {
    if (nextUsable) next->GetPage()->mPrevPage = rightFrame->mPageNum.load();
    cache->UnpinPage(kTagSplitNext, next, nextUsable);
  }

  // 7. The old frame now carries the spare number; it is freed.
  old->Unlink();
  cache->FreePage(&frame);

  // 8. The cursor continues on the left page.
  if (cursor != nullptr) {
    cursor->SetFrame(leftFrame);
    cursor->AdjustSplit(rightFrame, duplicated);
  }
  return rightFrame;
}

bool HPage::MergePage(HFrame& left, HFrame& right) {
  HPage* lp = left.GetPage();
  HPage* rp = right.GetPage();
  if (lp == nullptr || rp == nullptr) return false;
  return lp->MergeFrom(*rp);
}

bool HPage::MergePage(HFrame& left, HFrame& right, HPosInfo* cursor) {
  if (!MergePage(left, right)) return false;
  if (cursor != nullptr) cursor->AdjustMerge(&right, &left);
  left.SetDirty();
  return true;
}

bool HPage::ShareToLeft(HFrame& left, HFrame& right, HSlotPos pos, HPosInfo* cursor) {
  HPage* lp = left.GetPage();
  if (lp == nullptr || right.GetPage() != this) return false;
  uint16_t leftCounts[kMaxTreeLevel + 1], moved[kMaxTreeLevel + 1];
  uint16_t overlap = 0;
  if (!ShareToLeftPage(*lp, pos, leftCounts, moved, overlap)) return false;
  left.SetDirty();
  right.SetDirty();
  if (cursor != nullptr) cursor->AdjustShareToLeft(&left, leftCounts, moved, overlap);
  return true;
}


// ----- verification and dump -----

namespace {

// printf-style formatting into the caller's buffer.
template <typename... Args>
void Format(char* buffer, uint32_t size, const char** message, const char* fmt, Args... args) {
  if (buffer == nullptr || size == 0) return;
  std::snprintf(buffer, size, fmt, args...);
  if (message) *message = buffer;
}

}  // namespace

bool HPage::VerifySlotMatrixOnPage(const char** message, char* buffer, uint32_t bufferSize,
                                   bool repair, uint32_t pageSize, bool* repaired,
                                   uint16_t* oldFree) const {
  if (repaired) *repaired = false;
  if (message) *message = nullptr;
  uint16_t M = MaxSlotLevel();
  bool index = mPhysLevel != 0;
  auto fail = [&](const char* fmt, auto... args) {
    Format(buffer, bufferSize, message, fmt, args...);
    return false;
  };
  auto transitionBad = [&](uint16_t l, uint16_t i) {
    if (i == 0) return false;
    bool prevEnd = IsEndH(Slot(HSlotPos(l, uint16_t(i - 1))));
    bool thisBegin = IsBeginH(Slot(HSlotPos(l, i)));
    return prevEnd != thisBegin;
  };
  for (uint16_t l = 1; l < M; ++l) {
    uint16_t count = mSlots.Count(l);
    if (count == 0) return fail("Empty level: (%hu)", l);
    if (HasChildren(Slot(HSlotPos(l, 0))) && mSlots.Count(uint16_t(l + 1)) == 0)
      return fail("No first leaf on page: (%hu,0)", l);
    bool seenParent = false, anyChildren = false;
    int32_t prevChild = -1;
    uint8_t prevKey[258], key[258];
    for (uint16_t i = 0; i < count; ++i) {
      const HSlot& s = Slot(HSlotPos(l, i));
      bool children = HasChildren(s);
      if (!seenParent && children) {
        seenParent = true;
        if (s.mChild != 0) return fail("Extra node between levels: (%hu,%hu)", l, i);
      }
      if (transitionBad(l, i)) return fail("Bad BH/EH transition at: (%hu,%hu)", l, i);
      if (children && HasData(s)) return fail("Can't have both data and children at: (%hu,%hu)", l, i);
      if (children) {
        anyChildren = true;
        if (int32_t(s.mChild) < prevChild) return fail("Child node not increasing: (%hu,%hu)", l, i);
        if (int32_t(s.mChild) == prevChild)
          return fail("A child node is shared by two parents: (%hu,%hu)", l, i);
        prevChild = s.mChild;
      }
      if (s.mOffset > pageSize) return fail("Data offset points off the page at: (%hu,%hu)", l, i);
      uint32_t size = GetBufferSize(s);
      if (size == 0) return fail("Data too large at: (%hu,%hu)", l, i);
      uint8_t flag = GetFlag(s);
      if (flag <= 63 && ((flag & kKeyClassMask) >> 3) == 3 && mData[s.mOffset + 1] > kMaxSubKeyOnPage)
        return fail("Key too large at: (%hu,%hu)", l, i);
      if (index && (flag == kBeginHFlag || flag == kEndHFlag))
        return fail("BH/EH node in the index: (%hu,%hu)", l, i);
      GetKey(s, key);
      if (!index && i > 0 && flag != kBeginHFlag && CmpZadiKey(prevKey, key) >= 0)
        return fail("Keys out of order at: (%hu,%hu)", l, i);
      std::memcpy(prevKey, key, 258);
    }
    if (!anyChildren) return fail("Non-Last level has no children: (%hu)", l);
  }
  {
    uint16_t count = mSlots.Count(M);
    if (count == 0) return fail("Empty level: (%hu)", M);
    for (uint16_t i = 0; i < count; ++i) {
      const HSlot& s = Slot(HSlotPos(M, i));
      if (transitionBad(M, i)) return fail("Bad BH/EH transition at: (%hu,%hu)", M, i);
      if (HasChildren(s)) return fail("Lowest level node has a child at: (%hu,%hu)", M, i);
      if (s.mOffset > pageSize) return fail("Data offset points off the page at: (%hu,%hu)", M, i);
    }
  }
  int32_t rest = mDataSize;
  for (uint16_t l = 1; l <= M; ++l) {
    for (uint16_t i = 0; i < mSlots.Count(l); ++i) {
      uint32_t size = GetBufferSize(Slot(HSlotPos(l, i)));
      rest -= int32_t(size);
      if (rest < 0)
        return fail("Calculated free space as %d after last buffer of %u at: (%hu,%hu)",
                    int(int16_t(rest)), size, l, i);
    }
  }
  if (uint32_t(rest) != mFreeSpace) {
    Format(buffer, bufferSize, message, "FreeSpace of %hu is incorrect, should be %hu", mFreeSpace,
           uint16_t(rest));
    if (!repair) return false;
    if (oldFree) *oldFree = mFreeSpace;
    const_cast<HPage*>(this)->mFreeSpace = uint16_t(rest);
    if (repaired) *repaired = true;
  }
  return true;
}

bool HPage::VerifySlotMatrix(HFrame* frame, const char** message, char* buffer, bool repair,
                             uint32_t bufferSize) {
  if (frame == nullptr || frame->GetPage() == nullptr) return true;
  HPage* page = frame->GetPage();
  HBFile* file = frame->mFile.load();
  uint32_t pageSize = file ? file->GetPageSize() : kPageSize;
  bool repaired = false;
  uint16_t oldFree = 0;
  bool ok = page->VerifySlotMatrixOnPage(message, buffer, bufferSize, repair, pageSize, &repaired,
                                         &oldFree);
  if (repaired) {
    EngineEventSender::Send(80, file, frame->mPageNum.load(), oldFree, page->mFreeSpace);
    frame->SetDirty();
  }
  return ok;
}

void HPage::NormalizePagePos(ZADISlot& cursor) const {
  HSlotPos& cur = cursor.mCurrentPos;
  if (cur.mLevel == 0 || cur.mLevel > kMaxTreeLevel) return;
  uint16_t count = mSlots.Count(cur.mLevel);
  if (count > 0 && cur.mIndex > count - 1) {
    cur.mIndex = uint16_t(count - 1);
    cursor.mPending = 1;
  }
}

bool HPage::MoveAnchorDownToCurrent(const ZADISlot& cursor) const {
  const HSlotPos& cur = cursor.mCurrentPos;
  if (cur.mLevel == 0 || cur.mLevel > kMaxTreeLevel || cur.mIndex >= mSlots.Count(cur.mLevel))
    return false;
  const HSlot& slot = Slot(cur);
  return !IsBeginH(slot) && !IsEndH(slot);
}

bool HPage::VerifyPage(HFrame* frame, HFirstLast* collector) {
  return VerifyPage(frame, collector, nullptr, 0);
}

bool HPage::VerifyPage(HFrame* frame, HFirstLast* collector, char* buffer, uint32_t bufferSize) {
  if (buffer != nullptr && bufferSize != 0) buffer[0] = 0;
  if (frame == nullptr || frame->GetPage() == nullptr) return true;
  HPage* page = frame->GetPage();
  if (page->IsFree()) return true;
  HBFile* file = frame->mFile.load();
  uint32_t F = frame->mPageNum.load();
  uint16_t G = page->mPhysLevel;
  char text[256];
  const char* message = nullptr;
  bool persist = gDebugger.HasExtraFlag("PersistCache");
  auto failWith = [&](int32_t event, uint32_t a, uint32_t b, const char* fmt, auto... args) {
    std::snprintf(text, sizeof(text), fmt, args...);
    message = text;
    if (event != 0) EngineEventSender::Send(event, file, F, a, b);
    return false;
  };
  bool ok = true;
  if (F == 0) {
    ok = failWith(65, 0, 0, "%s", "Invalid page number");
    // The event carries page 0.
  } else if (G > kMaxTreeLevel) {
    ok = failWith(66, G, 0, "Invalid physical level %u", unsigned(G));
  } else {
    if (F != 1) {
      uint32_t p = page->mPrevPage;
      uint32_t n = page->mNextPage;
      if (p == F || p == 1 || p == 0xFFFFFFFFu) {
        ok = failWith(67, p, 0, "Invalid prev page link %u", p);
      } else if (collector) {
        uint32_t entry = p != 0 ? p : F;
        BitList& list = p != 0 ? collector->mLeft[G] : collector->mEntered[G];
        BitList& dbg = p != 0 ? collector->mDebugLeft[G] : collector->mDebugEntered[G];
        if (!list.Add(entry)) {
          if (persist && !dbg.Add(entry))
            DebugLine(Debug::kAlwaysPrint, "VerifyPage: firstLast duplicated prevValue " +
                                               Num(entry) + ", at page# " + Num(F));
          ok = failWith(67, entry, 0, "Duplicate prev page link of page %u at level %u", entry,
                        unsigned(G));
        } else if (persist) {
          dbg.Add(entry);
        }
      }
      if (ok) {
        if (n == F || n == 1 || n == 0xFFFFFFFFu) {
          ok = failWith(68, n, 0, "Invalid next page link %u", n);
        } else if (collector) {
          uint32_t entry = n != 0 ? n : F;
          BitList& list = n != 0 ? collector->mEntered[G] : collector->mLeft[G];
          BitList& dbg = n != 0 ? collector->mDebugEntered[G] : collector->mDebugLeft[G];
          if (!list.Add(entry)) {
            if (persist && !dbg.Add(entry))
              DebugLine(Debug::kAlwaysPrint, "VerifyPage: firstLast duplicated nextValue " +
                                                 Num(entry) + ", at page# " + Num(F));
            ok = failWith(68, entry, 0, "Duplicate next page link of page %u at level %u", entry,
                          unsigned(G));
          } else if (persist) {
            dbg.Add(entry);
          }
        }
      }
    }
    if (ok && persist && collector && !collector->mDebugVerified[G].Add(F))
      DebugLine(Debug::kAlwaysPrint, "VerifyPage: firstLast duplicated verified page " + Num(F));
    if (ok && file != nullptr && file->IsFreePage(F))
      ok = failWith(69, 0, 0, "%s", "Page is incorrectly on the free list");
    if (ok) {
      char buf[256];
      const char* m = nullptr;
      if (!VerifySlotMatrix(frame, &m, buf, false, sizeof(buf)))
        ok = failWith(70, 0, 0, "%s", "failed to verify slot matrix");
    }
    if (ok && F != 1 &&
        int32_t(ApplicationInfo::GetInstance().GetApplicationType()) == 99) {
      ok = page->VerifyNeighbours(file, F, text, sizeof(text), &message);
    }
  }
  if (!ok && gDebugger.IsPrintable(14))
    DebugLine(14, "VERIFY PAGE: #" + Num(F) + " " + (message ? message : "Unknown error"));
  if (!ok && buffer != nullptr && bufferSize != 0)
    std::snprintf(buffer, bufferSize, "%s", message ? message : "Unknown error");
  return ok;
}

bool HPage::VerifyNeighbours(HBFile* file, uint32_t F, char* text, uint32_t size,
                             const char** message) const {
  HCacheMgr* cache = CacheOf();
  if (cache == nullptr || file == nullptr) return true;
  uint16_t G = mPhysLevel;
  auto fail = [&](const char* fmt, auto... args) {
    std::snprintf(text, size, fmt, args...);
    *message = text;
    return false;
  };
  uint32_t flags = HCacheMgr::kPinFreePageOK | HCacheMgr::kPinLenient;
  if (mPrevPage != 0) {
    uint32_t p = mPrevPage;
    HFrame* pf = cache->PinPage(kTagVerifyNeighbour, file, p, flags, nullptr);
    if (pf == nullptr || pf->GetPage() == nullptr) {
      if (pf) cache->UnpinPage(kTagVerifyNeighbour, pf, false);
      return fail("Prev link %u points to bad page", p);
    }
    const HPage* pp = pf->GetPage();
    bool good = false;
    if (pp->IsFree())
      fail("%s", "Prev link points to free page");
    else if (pp->mNextPage != F)
      fail("Prev page %u not doubly linked, its next is %u", p, pp->mNextPage);
    else if (pp->mPhysLevel != G)
      fail("Prev page %u at level %u instead of level %u", p, unsigned(pp->mPhysLevel), unsigned(G));
    else
      good = true;
    cache->UnpinPage(kTagVerifyNeighbour, pf, false);
    if (!good) return false;
  }
  if (mNextPage != 0) {
    uint32_t n = mNextPage;
    HFrame* nf = cache->PinPage(kTagVerifyNeighbour, file, n, flags, nullptr);
    if (nf == nullptr || nf->GetPage() == nullptr) {
      if (nf) cache->UnpinPage(kTagVerifyNeighbour, nf, false);
      return fail("Next link %u points to bad page", n);
    }
    const HPage* np = nf->GetPage();
    bool good = false;
    if (np->IsFree())
      fail("%s", "Next link points to free page");
    else if (np->mPrevPage != F)
      fail("Next page %u not doubly linked, its prev is %u", n, np->mPrevPage);
    else if (np->mPhysLevel != G)
      fail("Next page %u at level %u instead of level %u", n, unsigned(np->mPhysLevel), unsigned(G));
    else
      good = !IsDataPage() || CheckContinuity(*np, n, text, size, message);
    cache->UnpinPage(kTagVerifyNeighbour, nf, false);
    if (!good) return false;
  }
  return true;
}

bool HPage::CheckContinuity(const HPage& next, uint32_t n, char* text, uint32_t size,
                            const char** message) const {
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    if (mSlots.Count(l) == 0 || next.mSlots.Count(l) == 0) break;
    HSlotPos mine = LastSlotAtLevel(l);
    HSlotPos theirs(l, 0);
    bool continued = IsContinued(mine);
    bool continuation = next.IsContinuation(theirs);
    if (continued != continuation) {
      std::snprintf(text, size, "Lack of BH/EH continuity with next page %u at level %u", n,
                    unsigned(l));
      *message = text;
      return false;
    }
    const HSlot& a = Slot(mine);
    const HSlot& b = next.Slot(theirs);
    if (!IsBeginH(a) && !IsEndH(a) && !next.IsBeginH(b) && !next.IsEndH(b)) {
      uint8_t ka[258], kb[258];
      GetKey(a, ka);
      next.GetKey(b, kb);
      if (CmpZadiKey(ka, kb) > 0) {
        std::snprintf(text, size, "Lack of key continuity with next page %u at level %u", n,
                      unsigned(l));
        *message = text;
        return false;
      }
    }
  }
  return true;
}

bool HPage::VerifyIndexPage(HFrame* frame, HFirstLast* collector) {
  if (frame == nullptr || frame->GetPage() == nullptr) return true;
  HPage* page = frame->GetPage();
  if (page->IsFree() || page->IsDataPage() || page->mPhysLevel > kMaxTreeLevel) return true;
  HCacheMgr* cache = CacheOf();
  HBFile* file = frame->mFile.load();
  if (cache == nullptr || file == nullptr) return true;
  uint32_t F = frame->mPageNum.load();
  bool host99 = int32_t(ApplicationInfo::GetInstance().GetApplicationType()) == 99;
  uint32_t flags = HCacheMgr::kPinFreePageOK | HCacheMgr::kPinLenient;
  bool result = true;
  uint32_t guard = 0;
  for (HSlotPos leaf = page->FirstLeaf(); !leaf.IsNone() && guard < 8192;
       leaf = page->FindNextLeaf(leaf), ++guard) {
    const HSlot& s = page->Slot(leaf);
    if (page->GetDataSize(s) != 4) continue;
    ValueRef v = LocateValue(page->mData, s.mOffset);
    const uint8_t* b = page->mData + v.offset;
    uint32_t c = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    HFrame* cf = cache->PinPage(kTagVerifyChild, file, c, flags, nullptr);
    if (cf == nullptr || cf->GetPage() == nullptr) {
      if (cf) cache->UnpinPage(kTagVerifyChild, cf, false);
      DebugLine(14, "VERIFY INDEX: Index page #" + Num(F) + " points to missing data page #" + Num(c));
      EngineEventSender::Send(71, file, F, c, 0);
      return false;
    }
    HPage* child = cf->GetPage();
    if (child->IsFree()) {
      DebugLine(14, "VERIFY INDEX: Index page #" + Num(F) + " pointing to free page #" + Num(c));
      cache->UnpinPage(kTagVerifyChild, cf, false);
      return false;
    }
    uint8_t I[258], D[258], prevKey[258];
    page->FullPath(leaf, I);
    child->FirstLeaf(D);
    static const uint8_t kBeginKey[3] = {2, 1, 0};
    std::memcpy(prevKey, kBeginKey, 3);
    bool prevRead = false;
    HFrame* pf = nullptr;
    bool good = false;
    int cmp = CompareFullKeys(I, D);
    if (cmp == 0) {
      good = true;
    } else if (cmp < 0) {
      uint32_t p = child->mPrevPage;
      if (p != 0) {
        pf = cache->PinPage(kTagVerifyChild, file, p, flags, nullptr);
        if (pf == nullptr || pf->GetPage() == nullptr) {
          if (pf) cache->UnpinPage(kTagVerifyChild, pf, false);
          DebugLine(14, "VERIFY INDEX: Data page #" + Num(c) + " has missing previous page #" + Num(p));
          EngineEventSender::Send(72, file, c, p, 0);
          cache->UnpinPage(kTagVerifyChild, cf, false);
          return false;
        }
        if (pf->GetPage()->IsFree()) {
          DebugLine(14, "VERIFY INDEX: Data page #" + Num(c) + "'s previous page #" + Num(p) +
                            " is free.");
          cache->UnpinPage(kTagVerifyChild, pf, false);
          cache->UnpinPage(kTagVerifyChild, cf, false);
          return false;
        }
        pf->GetPage()->LastLeaf(prevKey);
        prevRead = true;
        good = CompareFullKeys(prevKey, I) < 0;
      }
    } else {
      uint8_t withBegin[258];
      std::memcpy(withBegin, D, 256);
      const uint8_t marker[2] = {0, kBeginMarker};
      uint8_t before = withBegin[0];
      AppendSubkey(withBegin, marker);
      if (withBegin[0] != before && CompareFullKeys(I, withBegin) == 0) {
        good = true;
        DebugLine(14, "VERIFY INDEX: Data page #" + Num(c) +
                          " has the parent of begin hierarchy issue (you can safely ignore this).");
        EngineEventSender::Send(73, file, c, 0, 0);
      }
    }
    if (!good) {
      result = false;
      char hex[1024];
      DebugLine(14, "VERIFY INDEX: Index entry in page #" + Num(F) +
                        " doesn't match first leaf of data page #" + Num(c));
      EngineEventSender::Send(74, file, F, c, 0);
      HConvertKeyToHex(hex, I, sizeof(hex));
      DebugLine(14, std::string("Index Path: ") + hex);
      HConvertKeyToHex(hex, D, sizeof(hex));
      DebugLine(14, std::string("Data Path: ") + hex);
      HConvertKeyToHex(hex, prevKey, sizeof(hex));
      DebugLine(14, std::string("Prev Page Data Path: ") + hex);
      DebugLine(Debug::kAlwaysPrint, page->DumpText(file, F, "Index page is:"));
      DebugLine(Debug::kAlwaysPrint, child->DumpText(file, c, "Data page is:"));
      if (prevRead && pf)
        DebugLine(Debug::kAlwaysPrint, pf->GetPage()->DumpText(file, child->mPrevPage, "Previous page is:"));
    } else if (collector != nullptr) {
      if (!collector->mIndexed.Add(c)) {
        DebugLine(14, "VERIFY INDEX: Index entry in page #" + Num(F) +
                          " duplicates an index entry to data page #" + Num(c));
        EngineEventSender::Send(64, file, F, c, 0);
        result = false;
      }
    }
    if (pf) cache->UnpinPage(kTagVerifyChild, pf, false);
    cache->UnpinPage(kTagVerifyChild, cf, false);
    if (!host99 && c < F) cache->Invalidate(file, c, Thread::CurrentThread());
  }
  return result;
}

std::string HPage::DumpText(const void* file, uint32_t pageNum, const char* caption) const {
  std::ostringstream out;
  out << "---- " << caption << ":\n";
  out << "File: " << file << "\n";
  out << "Page: " << pageNum << "\n";
  out << "Prev: " << mPrevPage << "   Next: " << mNextPage << "\n";
  out << "Physical Level: " << mPhysLevel << "\n";
  out << "Free Space: " << mFreeSpace << "\n";
  out << "Mod Count: " << GetModCount() << "\n";
  if (IsFree()) {
    out << "--FREE PAGE--\n";
    return out.str();
  }
  bool index = !IsDataPage();
  out << (index ? "   Slot No\t Slot Type\t Child\t    SubKey\t  Page No\n"
                : "   Slot No\t Slot Type\t Child\t    SubKey\t  Data Offset\t  Data Len\n");
  static const char kHex[] = "0123456789ABCDEF";
  uint16_t maxLevel = MaxSlotLevel();
  for (uint16_t l = 1; l <= maxLevel; ++l) {
    for (uint16_t i = 0; i < mSlots.Count(l); ++i) {
      const HSlot& s = Slot(HSlotPos(l, i));
      uint8_t flag = GetFlag(s);
      if (flag == kBeginHFlag) out << "\n";
      out << "  \t" << "(" << l << "," << i << ")\t " << std::string(2u * l, ' ');
      if (flag == kBeginHFlag)
        out << "BeginH\t\t ";
      else if (flag == kEndHFlag)
        out << "EndH  \t\t ";
      else
        out << "Norm  \t\t ";
      if (HasChildren(s))
        out << " (" << (l + 1) << "," << s.mChild << ")\t ";
      else
        out << "none\t ";
      uint8_t key[258];
      GetKey(s, key);
      if (flag == kBeginHFlag || (key[0] == 0 && key[1] == kBeginMarker && s.HasNode())) {
        out << "BH";
      } else if (flag == kEndHFlag || (key[0] == 0 && key[1] == kEndMarker && s.HasNode())) {
        out << "EH";
      } else if (key[0] == 0) {
        out << "*";
      } else {
        for (uint32_t k = 1; k <= key[0]; ++k) out << kHex[key[k] >> 4] << kHex[key[k] & 15];
      }
      out << "\t\t ";
      if (index) {
        if (flag != kBeginHFlag && flag != kEndHFlag && HasData(s) && GetDataSize(s) == 4) {
          ValueRef v = LocateValue(mData, s.mOffset);
          const uint8_t* b = mData + v.offset;
          out << (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        }
      } else {
        out << s.mOffset << "\t    0x" << GetBufferSize(s) << "\t ";
      }
      out << "\n";
    }
  }
  return out.str();
}

void HPage::PrintPage(HBFile* file, uint32_t pageNum, const char* caption) {
  HCacheMgr* cache = CacheOf();
  if (cache == nullptr || file == nullptr) return;
  HFrame* f = cache->PinPage(kTagPrint, file, pageNum,
                             HCacheMgr::kPinFreePageOK | HCacheMgr::kPinLenient, nullptr);
  if (f == nullptr) return;
  if (f->GetPage()) DebugLine(Debug::kAlwaysPrint, f->GetPage()->DumpText(file, pageNum, caption));
  cache->UnpinPage(kTagPrint, f, false);
}

uint32_t HPage::GetChildPage(HSlotPos pos) const {
  const HSlot& slot = Slot(pos);
  if (!slot.HasNode() || GetDataSize(slot) != 4) return 0;
  const uint32_t size = GetBufferSize(slot);
  if (size < 5) return 0;
  const uint8_t* b = GetDataArea() + slot.mOffset + size - 4;
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

}  // namespace Velmar
