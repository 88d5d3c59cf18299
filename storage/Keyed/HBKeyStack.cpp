#include "storage/Keyed/HBKeyStack.h"

#include <algorithm>
#include <cstring>

namespace Velmar {

namespace {

// Reads a key-valued entry with room for a whole key, so that keys of 255
// bytes come back whole.  `out` changes only when a data entry was found.
bool ReadKeyEntry(HBPosition& h, const HBAbstractKey& serial, HBAbstractKey& out) {
  HBKey<255> value;
  if (h.Get(serial, value, HBKeyStack::kKeyRoom) != HBPosition::kDataEntry) return false;
  out = value;
  return true;
}

}  // namespace

// ----- HBKeyStack -----

HBKeyStack::HBKeyStack(const HBPosition& position, const HBAbstractKey& key)
    : mPosition(position), mKey(key) {
  std::memset(mCache, 0, sizeof mCache);
  HBKeyStack::Clear();
}

HBKeyStack::~HBKeyStack() { mPosition.Delete(mKey); }

void HBKeyStack::Clear() {
  mCount = 0;
  mCached = 0;
  mNext = 0;
  mStoreKey.SetSerialKeyValue(1);
  mPosition.PutNode(mKey);
}

void HBKeyStack::AnchorAtHierarchy(HBPosition& h) { h.SetAnchor(mPosition, mKey); }

void HBKeyStack::Push(const HBAbstractKey& key) {
  if (mCached >= kCacheSlots) Flush(kFlushCount);
  ++mCount;
  ++mCached;
  std::memcpy(mCache[mNext], key.GetBytes(), key.GetSize());
  mNext = uint16_t((mNext + 1) % kCacheSlots);
}

void HBKeyStack::Flush(uint32_t n) {
  if (n == 0 || mCached == 0) return;
  HBPosition h;
  AnchorAtHierarchy(h);
  for (uint32_t moved = 0; mCached > 0 && moved < n; ++moved) {
    h.Put(mStoreKey, Slot(mNext + kCacheSlots - mCached));
    mStoreKey.IncrementSerialKey(1);
    --mCached;
  }
}

void HBKeyStack::LoadCache() {
  uint32_t m = std::min<uint32_t>(mCount - mCached, kFlushCount);
  if (mCached != 0 || m == 0) return;
  HBPosition h;
  AnchorAtHierarchy(h);
  mNext = uint16_t(m);
  for (uint32_t i = m; i >= 1; --i) {
    mStoreKey.DecrementSerialKey(1);
    HBAbstractKey& slot = Slot(i - 1);
    if (!ReadKeyEntry(h, mStoreKey, slot)) slot.Clear();
    h.Delete(mStoreKey);
    ++mCached;
  }
}

bool HBKeyStack::Pop(HBAbstractKey& out) {
  if (mCount == 0) return false;
  if (mCached == 0) LoadCache();
  --mCount;
  --mCached;
  mNext = uint16_t((mNext + kCacheSlots - 1) % kCacheSlots);
  out = Slot(mNext);
  return true;
}

bool HBKeyStack::Top(HBAbstractKey& out) {
  if (mCount == 0) return false;
  if (mCached == 0) LoadCache();
  out = Slot(mNext + kCacheSlots - 1);
  return true;
}

// ----- HBKeyQueue -----

HBKeyQueue::HBKeyQueue(const HBPosition& position, const HBAbstractKey& key)
    : HBKeyStack(position, key) {
  mFrontKey.SetSerialKeyValue(1);
}

void HBKeyQueue::Clear() {
  HBKeyStack::Clear();
  mFrontKey.SetSerialKeyValue(1);
}

bool HBKeyQueue::ReadFront(HBAbstractKey& out, bool remove) {
  if (mCount == 0) return false;
  if (mCount == mCached) {
    out = Slot(mNext + kCacheSlots - mCount);
    if (remove) {
      --mCached;
      --mCount;
    }
    return true;
  }
  // The oldest element is in the file.
  HBPosition h;
  AnchorAtHierarchy(h);
  if (!ReadKeyEntry(h, mFrontKey, out)) out.Clear();
  if (remove) {
    h.Delete(mFrontKey);
    mFrontKey.IncrementSerialKey(1);
    --mCount;
  }
  return true;
}

bool HBKeyQueue::DeQ(HBAbstractKey& out) { return ReadFront(out, true); }
bool HBKeyQueue::Front(HBAbstractKey& out) { return ReadFront(out, false); }

// ----- HBStack -----

HBStack::HBStack(const HBPosition& position, const HBAbstractKey& key)
    : mPosition(position), mKey(key) {
  HBStack::Clear();
}

HBStack::~HBStack() { mPosition.Delete(mKey); }

void HBStack::Clear() {
  mCount = 0;
  mNextKey.SetSerialKeyValue(1);
  mPosition.PutNode(mKey);
}

void HBStack::AnchorAtHierarchy(HBPosition& h) { h.SetAnchor(mPosition, mKey); }

bool HBStack::ReadKey(const HBAbstractKey& serial, HBAbstractKey& out, bool remove) {
  HBPosition h;
  AnchorAtHierarchy(h);
  if (!ReadKeyEntry(h, serial, out)) out.Clear();
  if (remove) h.Delete(serial);
  return true;
}

bool HBStack::ReadBytes(const HBAbstractKey& serial, void* buffer, uint32_t& outSize,
                        uint32_t bufSize, bool remove) {
  HBPosition h;
  AnchorAtHierarchy(h);
  if (h.Get(serial, buffer, outSize, bufSize) == HBPosition::kNoEntry) {
    outSize = 0;
    if (buffer && bufSize) std::memset(buffer, 0, bufSize);
  }
  if (remove) h.Delete(serial);
  return true;
}

void HBStack::Push(const HBAbstractKey& key) {
  HBPosition h;
  AnchorAtHierarchy(h);
  h.Put(mNextKey, key);
  mNextKey.IncrementSerialKey(1);
  ++mCount;
}

void HBStack::Push(const void* bytes, uint32_t count) {
  HBPosition h;
  AnchorAtHierarchy(h);
  h.Put(mNextKey, bytes, count);
  mNextKey.IncrementSerialKey(1);
  ++mCount;
}

bool HBStack::Pop(HBAbstractKey& out) {
  if (mCount == 0) return false;
  --mCount;
  mNextKey.DecrementSerialKey(1);
  return ReadKey(mNextKey, out, true);
}

bool HBStack::Pop(void* buffer, uint32_t& outSize, uint32_t bufSize) {
  if (mCount == 0) return false;
  --mCount;
  mNextKey.DecrementSerialKey(1);
  return ReadBytes(mNextKey, buffer, outSize, bufSize, true);
}

bool HBStack::Top(HBAbstractKey& out) {
  if (mCount == 0) return false;
  HBSerialKey<9> last(mNextKey);
  last.DecrementSerialKey(1);
  return ReadKey(last, out, false);
}

bool HBStack::Top(void* buffer, uint32_t& outSize, uint32_t bufSize) {
  if (mCount == 0) return false;
  HBSerialKey<9> last(mNextKey);
  last.DecrementSerialKey(1);
  return ReadBytes(last, buffer, outSize, bufSize, false);
}

// ----- HBQueue -----

HBQueue::HBQueue(const HBPosition& position, const HBAbstractKey& key) : HBStack(position, key) {
  mFrontKey.SetSerialKeyValue(1);
}

void HBQueue::Clear() {
  HBStack::Clear();
  mFrontKey.SetSerialKeyValue(1);
}

bool HBQueue::DeQ(HBAbstractKey& out) {
  if (mCount == 0) return false;
  ReadKey(mFrontKey, out, true);
  mFrontKey.IncrementSerialKey(1);
  --mCount;
  return true;
}

bool HBQueue::DeQ(void* buffer, uint32_t& outSize, uint32_t bufSize) {
  if (mCount == 0) return false;
  ReadBytes(mFrontKey, buffer, outSize, bufSize, true);
  mFrontKey.IncrementSerialKey(1);
  --mCount;
  return true;
}

bool HBQueue::Front(HBAbstractKey& out) {
  if (mCount == 0) return false;
  return ReadKey(mFrontKey, out, false);
}

bool HBQueue::Front(void* buffer, uint32_t& outSize, uint32_t bufSize) {
  if (mCount == 0) return false;
  return ReadBytes(mFrontKey, buffer, outSize, bufSize, false);
}

}  // namespace Velmar
