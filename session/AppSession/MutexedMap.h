// Velmar::MutexedMap<T>: a set of weak references to objects, keyed by the
// object's address, behind its own mutex.  A session keeps its file users
// in one: the map never keeps an object alive, and a reference whose
// object is gone is simply skipped by the readers.
//
// The owner-thread slot records the thread that owns the collection (for
// diagnostics); nothing here enforces it.
//
// Thread-safety: every member may be called from any thread.  Callbacks of
// for_each and find_if run under the map's mutex and must not call back
// into the map.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Velmar {

template <typename T>
class MutexedMap {
 public:
  // Adds the object unless its address is already present; false when it
  // was, or when the reference is empty.
  bool insert_if_unique(const std::weak_ptr<T>& object) {
    std::shared_ptr<T> strong = object.lock();
    if (!strong) return false;
    std::lock_guard<std::mutex> hold(mMutex);
    return mMap.emplace(strong.get(), object).second;
  }
  // Removes the entry of the address; false when there was none.
  bool remove(const T* address) {
    std::lock_guard<std::mutex> hold(mMutex);
    return mMap.erase(address) != 0;
  }
  // The object of the address, while it lives; empty otherwise.
  std::shared_ptr<T> find(const T* address) const {
    std::lock_guard<std::mutex> hold(mMutex);
    auto it = mMap.find(address);
    return it == mMap.end() ? std::shared_ptr<T>() : it->second.lock();
  }
  bool empty() const {
    std::lock_guard<std::mutex> hold(mMutex);
    return mMap.empty();
  }
  size_t size() const {
    std::lock_guard<std::mutex> hold(mMutex);
    return mMap.size();
  }
  // The weak references in address order.
  std::vector<std::weak_ptr<T>> copy_vector() const {
    std::lock_guard<std::mutex> hold(mMutex);
    std::vector<std::weak_ptr<T>> out;
    out.reserve(mMap.size());
    for (const auto& [address, object] : mMap) out.push_back(object);
    return out;
  }
  // Calls `fn` with each living object in address order.
  void for_each(const std::function<void(T&)>& fn) const {
    std::lock_guard<std::mutex> hold(mMutex);
    for (const auto& [address, object] : mMap) {
      if (std::shared_ptr<T> strong = object.lock()) fn(*strong);
    }
  }
  // The first living object for which `test` answers true.
  std::shared_ptr<T> find_if(const std::function<bool(T&)>& test) const {
    std::lock_guard<std::mutex> hold(mMutex);
    for (const auto& [address, object] : mMap) {
      std::shared_ptr<T> strong = object.lock();
      if (strong && test(*strong)) return strong;
    }
    return std::shared_ptr<T>();
  }
  void SetOwnerThread(std::thread::id owner) {
    std::lock_guard<std::mutex> hold(mMutex);
    mOwner = owner;
  }
  std::thread::id GetOwnerThread() const {
    std::lock_guard<std::mutex> hold(mMutex);
    return mOwner;
  }

 private:
  mutable std::mutex mMutex;
  std::map<const T*, std::weak_ptr<T>> mMap;
  std::thread::id mOwner;
};

}  // namespace Velmar
