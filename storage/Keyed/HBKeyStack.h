// Velmar::HBKeyStack, HBKeyQueue, HBStack, HBQueue: sequences of keys or
// byte strings kept in a hierarchy of a database file, so that sequences
// larger than memory can be built during long operations.
//
// Each container owns one hierarchy: the entry under its key below the
// anchor of the position it was given.  Elements are stored in that
// hierarchy under the serial keys 1, 2, 3...  The containers are transient:
// the element count lives only in memory, a new object on an existing
// hierarchy starts empty, and the destructor deletes the hierarchy with
// everything in it.
//
// HBKeyStack (last in, first out) and HBKeyQueue (first in, first out)
// keep the newest eight keys in an in-memory ring and move the oldest four
// to the file when the ring is full.  HBStack and HBQueue keep every
// element in the file and also take byte strings.
//
// Keys are read back with room for a whole key (255 bytes after the
// length byte), so no stored key is ever cut.  Output keys given to the
// reading operations must have that room (an HBKey<255>).
//
// Thread-safety: a container is used by one thread at a time.
#pragma once

#include <cstdint>

#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class HBKeyStack {
 public:
  // Copies the position and the key and calls Clear (which creates the
  // hierarchy).
  HBKeyStack(const HBPosition& position, const HBAbstractKey& key);
  HBKeyStack(const HBKeyStack&) = delete;
  HBKeyStack& operator=(const HBKeyStack&) = delete;
  // Deletes the hierarchy and everything below it.
  virtual ~HBKeyStack();

  // Forgets every element (entries already in the hierarchy stay and are
  // overwritten as serial keys are reused) and creates the hierarchy.
  virtual void Clear();

  // Adds a key (the enqueue operation of HBKeyQueue).  When the ring is
  // full the oldest four cached keys move to the file first.
  void Push(const HBAbstractKey& key);
  // The newest key, removed; false (out untouched) when empty.
  bool Pop(HBAbstractKey& out);
  // The newest key, left in place; false (out untouched) when empty.
  bool Top(HBAbstractKey& out);
  // Moves up to n of the oldest cached keys to the file.
  void Flush(uint32_t n);
  void FlushCache() { Flush(kFlushCount); }
  // Brings back the newest (up to four) stored keys; used when nothing is
  // cached.
  void LoadCache();

  uint32_t GetCount() const { return mCount; }
  uint16_t GetCachedCount() const { return mCached; }

  static constexpr uint16_t kCacheSlots = 8;
  static constexpr uint32_t kFlushCount = 4;
  static constexpr uint32_t kKeyRoom = 256;  // length byte included

 protected:
  HBAbstractKey& Slot(uint32_t i) { return HBAbstractKey::FromBytes(mCache[i % kCacheSlots]); }

  HBPosition mPosition;
  HBKey<255> mKey;
  uint32_t mCount = 0;
  uint16_t mCached = 0;
  uint16_t mNext = 0;  // ring index of the next free slot
  // Anchors `h` at the container's hierarchy (created when missing).
  void AnchorAtHierarchy(HBPosition& h);

  HBSerialKey<9> mStoreKey;
  uint8_t mCache[kCacheSlots][kKeyRoom];
};

class HBKeyQueue : public HBKeyStack {
 public:
  HBKeyQueue(const HBPosition& position, const HBAbstractKey& key);
  void Clear() override;

  // The oldest key, removed; false (out untouched) when empty.
  bool DeQ(HBAbstractKey& out);
  // The oldest key, left in place; false (out untouched) when empty.
  bool Front(HBAbstractKey& out);

 private:
  bool ReadFront(HBAbstractKey& out, bool remove);

  HBSerialKey<9> mFrontKey;  // the oldest element stored in the file
};

class HBStack {
 public:
  HBStack(const HBPosition& position, const HBAbstractKey& key);
  HBStack(const HBStack&) = delete;
  HBStack& operator=(const HBStack&) = delete;
  virtual ~HBStack();

  virtual void Clear();

  // Adds a key, or a byte string of `count` bytes (the enqueue operations
  // of HBQueue).
  void Push(const HBAbstractKey& key);
  void Push(const void* bytes, uint32_t count);
  // The newest element, removed or left in place.  The buffer forms read
  // at most `bufSize` bytes, report the bytes read in `outSize` and
  // zero-fill the rest of the buffer.  False (output untouched) when empty.
  bool Pop(HBAbstractKey& out);
  bool Pop(void* buffer, uint32_t& outSize, uint32_t bufSize);
  bool Top(HBAbstractKey& out);
  bool Top(void* buffer, uint32_t& outSize, uint32_t bufSize);

  uint32_t GetCount() const { return mCount; }

 protected:
  // Anchors `h` at the container's hierarchy (created when missing).
  void AnchorAtHierarchy(HBPosition& h);
  bool ReadKey(const HBAbstractKey& serial, HBAbstractKey& out, bool remove);
  bool ReadBytes(const HBAbstractKey& serial, void* buffer, uint32_t& outSize,
                 uint32_t bufSize, bool remove);

  HBPosition mPosition;
  HBKey<255> mKey;
  uint32_t mCount = 0;
  HBSerialKey<9> mNextKey;  // the serial key of the next element pushed
};

class HBQueue : public HBStack {
 public:
  HBQueue(const HBPosition& position, const HBAbstractKey& key);
  void Clear() override;

  bool DeQ(HBAbstractKey& out);
  bool DeQ(void* buffer, uint32_t& outSize, uint32_t bufSize);
  bool Front(HBAbstractKey& out);
  bool Front(void* buffer, uint32_t& outSize, uint32_t bufSize);

 private:
  HBSerialKey<9> mFrontKey;
};

}  // namespace Velmar
