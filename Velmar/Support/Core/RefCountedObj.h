// Velmar::RefCountedObj and Velmar::RefCountedObjPtr: intrusive reference
// counts for objects shared by several owners on several threads.
//
// A new object starts with count 0: the first RefCountedObjPtr that takes it
// raises the count to 1, and removing the last reference destroys the object
// exactly once, through the virtual DestroyObject() (which deletes it unless
// a class overrides it, e.g. to return the object to a pool).  Destruction
// happens at most once even when code takes and drops a temporary reference
// on the dying object: the `live` flag is claimed by compare-and-exchange
// before DestroyObject runs.
//
// Thread-safety: counts and the flag change only by atomic read-modify-write
// operations, so references may be added and removed from any thread.  One
// RefCountedObjPtr object must not be changed by one thread while another
// uses it; distinct pointers to one object may be used freely.
#pragma once

#include <atomic>
#include <cstdint>

namespace Velmar {

class RefCountedObj {
 public:
  RefCountedObj() = default;
  // A copy starts unreferenced and takes over the source's live flag.
  RefCountedObj(const RefCountedObj& other) : live(other.live.load()), refCount(0) {}
  RefCountedObj& operator=(const RefCountedObj&) { return *this; }
  virtual ~RefCountedObj() = default;

  // Called once when the last reference is removed; deletes the object.
  virtual void DestroyObject() { delete this; }

  // Returns the new count.
  unsigned AddReference() { return refCount.fetch_add(1) + 1; }
  // Returns the new count.  After a call that returned 0 the caller must
  // not touch the object.
  unsigned RemoveReference() {
    const unsigned before = refCount.fetch_sub(1);
    if (before == 1 && ClaimForDestruction()) DestroyObject();
    return before - 1;
  }
  // Subtracts 1 without ever destroying the object; returns the new count.
  unsigned DecrReference() { return refCount.fetch_sub(1) - 1; }

  // Changes `live` from 1 to 0; true for the one caller that did so.
  bool ClaimForDestruction() {
    uint8_t expected = 1;
    return live.compare_exchange_strong(expected, 0);
  }

  std::atomic<uint8_t> live{1};
  std::atomic<uint32_t> refCount{0};
};

template <typename T>
class RefCountedObjPtr {
 public:
  RefCountedObjPtr() = default;
  RefCountedObjPtr(T* p) : mPtr(p) {  // NOLINT: takes a reference implicitly
    if (mPtr) Base(mPtr)->AddReference();
  }
  RefCountedObjPtr(const RefCountedObjPtr& other) : RefCountedObjPtr(other.mPtr) {}
  template <typename U>
  RefCountedObjPtr(const RefCountedObjPtr<U>& other) : RefCountedObjPtr(other.Get()) {}
  RefCountedObjPtr(RefCountedObjPtr&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
  ~RefCountedObjPtr() {
    if (mPtr) Base(mPtr)->RemoveReference();
  }

  RefCountedObjPtr& operator=(const RefCountedObjPtr& other) {
    Set(other.mPtr);
    return *this;
  }
  RefCountedObjPtr& operator=(RefCountedObjPtr&& other) noexcept {
    if (this != &other) {
      T* old = mPtr;
      mPtr = other.mPtr;
      other.mPtr = nullptr;
      if (old) Base(old)->RemoveReference();
    }
    return *this;
  }
  RefCountedObjPtr& operator=(T* p) {
    Set(p);
    return *this;
  }

  // Holds `p` instead of the current object; nothing when it is the same.
  // The new reference is taken before the old one is dropped, so `p` stays
  // alive even when only the old object kept it alive.
  void Set(T* p) {
    if (p == mPtr) return;
    if (p) Base(p)->AddReference();
    T* old = mPtr;
    mPtr = p;
    if (old) Base(old)->RemoveReference();
  }

  T* Get() const { return mPtr; }
  T* operator->() const { return mPtr; }
  T& operator*() const { return *mPtr; }
  operator T*() const { return mPtr; }  // NOLINT: used as a plain pointer

 private:
  static RefCountedObj* Base(T* p) { return static_cast<RefCountedObj*>(p); }
  T* mPtr = nullptr;
};

}  // namespace Velmar
