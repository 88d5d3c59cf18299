// Velmar::DBVarMap: the named variables of a calculation or script scope.
//
// Names begin with "$" (scoped) or "$$" (global); the file user decides
// which of its two maps a name goes to.  A name may carry a repetition:
// $x[3] is repetition 3 of $x and is stored as "$x\3"; $x[1] is $x itself.
// Names compare without regard to case, so $X and $x are one variable, and
// a listing comes in case-insensitive order.
//
// Ownership: the map owns every value stored in it.  Storing a new value
// under a present name deletes the value it replaces (unless it is the same
// pointer); a value refused for a bad name stays the caller's.
//
// Read-modify-write: GetVariableValue hands out the value with the map's
// lock held in a MutexPtr; change it in place, or make a new value and hand
// it back through the MutexPtr form of SetVariableValue, which then neither
// takes nor releases the lock.  The lock is not recursive: while holding a
// MutexPtr on a map use only that form on the map.
#pragma once

#include <cstdint>
#include <map>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBData;
class Thread;

// A pointer together with the mutex that guards the object; the mutex is
// held while the MutexPtr lives (a MutexPtr without a mutex holds nothing).
template <typename T>
class MutexPtr {
 public:
  MutexPtr(T* pointer, MutexBase* mutex, Thread* thread = nullptr, bool lock = true)
      : mPointer(pointer), mMutex(mutex), mHeld(mutex != nullptr && lock) {
    if (mHeld) mMutex->Grab(thread);
  }
  // Takes over a mutex the caller already holds.
  struct AdoptLock {};
  MutexPtr(T* pointer, MutexBase* mutex, AdoptLock)
      : mPointer(pointer), mMutex(mutex), mHeld(mutex != nullptr) {}
  ~MutexPtr() {
    if (mHeld) mMutex->Release();
  }
  MutexPtr(MutexPtr&& other) noexcept
      : mPointer(other.mPointer), mMutex(other.mMutex), mHeld(other.mHeld) {
    other.mHeld = false;
  }
  MutexPtr(const MutexPtr&) = delete;
  MutexPtr& operator=(const MutexPtr&) = delete;

  T* get() const { return mPointer; }
  // Points at another object, keeping the lock (a new value made while
  // holding it).
  void Reset(T* pointer) { mPointer = pointer; }
  T* operator->() const { return mPointer; }
  T& operator*() const { return *mPointer; }
  MutexBase* GetMutex() const { return mHeld ? mMutex : nullptr; }

 private:
  T* mPointer;
  MutexBase* mMutex;
  bool mHeld;
};

// Case-insensitive order of stored variable names.
struct VarLessThan {
  bool operator()(const unistring& a, const unistring& b) const;
};

class DBVarMap {
 public:
  // Decides whether a text is a valid name of the formula language.  The
  // formula scanner installs its own; until then a conservative rule
  // applies (no operators, separators, quotes or brackets, no leading
  // digit).
  using NameValidator = bool (*)(const unistring& name);
  static NameValidator SetNameValidator(NameValidator validator);

  DBVarMap() = default;
  ~DBVarMap();
  DBVarMap(const DBVarMap&) = delete;
  DBVarMap& operator=(const DBVarMap&) = delete;

  void ClearVariables();
  // Checks a name as a user wrote it and rewrites it to its stored form.
  static bool ValidVariableName(unistring& name);

  // Stores `value` under the name (checked and rewritten when `validate`);
  // the map owns it from now on.  False, storing nothing and taking
  // nothing, for a name `validate` refuses.
  bool SetVariableValue(const unistring& name, DBData* value, bool validate);
  // The same for a value obtained through GetVariableValue on this map
  // (whose lock the MutexPtr holds) or made while holding it.
  bool SetVariableValue(const unistring& name, MutexPtr<DBData>& value, bool validate);
  bool DeleteVariable(const unistring& name);
  // This map's variables become the other's; the other is left empty.
  // Nothing when `other` is this map.
  void MoveVariablesFrom(DBVarMap& other);
  // The name of the index-th variable (from 1) in map order, with its
  // repetition written back as "[n]"; false (out unchanged) when there is
  // none.
  bool GetVarNameAt(unistring& out, uint32_t index);

  // The value under the (stored) name with the lock held, or a null value
  // without a lock.
  MutexPtr<DBData> GetVariableValue(const unistring& name);
  MutexPtr<std::map<unistring, DBData*, VarLessThan>> GetVarMap();
  size_t Count();

 private:
  bool SetVariableValueImpl(const unistring& name, DBData* value, bool validate,
                            bool alreadyLocked);

  std::map<unistring, DBData*, VarLessThan> mVariables;
  Mutex mLock;
};

}  // namespace Velmar
