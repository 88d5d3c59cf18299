// Velmar::ScopedSetter: a scope guard that sets a value for the length of a
// scope.
//
// Built from a new value, a restore value and a setter function; it calls
// the setter with the new value when it is built and with the restore value
// when it goes out of scope.  Typical use:
//
//   ScopedSetter<bool> busy(true, false, [&](bool v) { mBusy = v; });
#pragma once

#include <functional>
#include <utility>

namespace Velmar {

template <typename T>
class ScopedSetter {
 public:
  using Setter = std::function<void(const T&)>;

  ScopedSetter(T newValue, T restoreValue, Setter setter)
      : mRestore(std::move(restoreValue)), mSetter(std::move(setter)) {
    if (mSetter) mSetter(newValue);
  }
  ~ScopedSetter() {
    if (mSetter) mSetter(mRestore);
  }
  ScopedSetter(const ScopedSetter&) = delete;
  ScopedSetter& operator=(const ScopedSetter&) = delete;

 private:
  T mRestore;
  Setter mSetter;
};

}  // namespace Velmar
