// Velmar::NotificationSubject and Velmar::NotificationObserver: the engine's
// observer mechanism.
//
// A subject keeps a set of registered observers and tells them, on
// Notify(), that it has changed.  Each registration carries an untyped
// datum that is handed back with every notification and chooses between
// immediate delivery (Update is called during Notify, on the notifying
// thread, with the subject's mutex held) and delayed delivery (the
// notification is queued in one process-wide list and delivered later, all
// at once, by ProcessDelayedNotifications).  Plain functions can observe
// through NotificationFunctionObserver; SubjectUnistring is a subject that
// holds a text value and notifies when the value changes.
//
// Registrations are ordered by observer address and an observer is
// registered at most once per subject.  Because the subject's mutex is
// recursive and the delivery position is kept in the subject, an observer
// may register and unregister observers of the same subject from inside
// Update: unregistering the current or a later observer never makes Notify
// skip or repeat another one; a registration added during delivery is
// reached in the same pass when it sorts after the current observer.  A
// Notify started from inside Update delivers to everyone and ends the outer
// pass.
//
// Lifetimes: an observer must unregister itself (usually in its destructor)
// before it goes away.  A subject may be destroyed with observers still
// registered; they are forgotten and not told, and its pending delayed
// notifications are dropped.  The owning pointer returned by the function
// form of Register must be released before its subject is destroyed.
//
// Delayed delivery is meant for one thread (the engine thread), which calls
// ProcessDelayedNotifications at a quiet point of its choosing; the pending
// list is guarded so that queuing from another thread does not corrupt it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class NotificationSubject;

class NotificationObserver {
 public:
  virtual ~NotificationObserver() = default;
  // `subject` changed; `data` is the datum of this observer's registration.
  virtual void Update(NotificationSubject* subject, void* data) = 0;
};

// Observes through a plain function.
class NotificationFunctionObserver : public NotificationObserver {
 public:
  using Function = std::function<void(NotificationSubject*, void*)>;
  explicit NotificationFunctionObserver(Function function) : mFunction(std::move(function)) {}
  void Update(NotificationSubject* subject, void* data) override {
    if (mFunction) mFunction(subject, data);
  }

 private:
  Function mFunction;
};

// One registration.
struct ObserverData {
  NotificationObserver* mObserver = nullptr;  // not owned
  bool mImmediate = true;                     // deliver during Notify
  void* mData = nullptr;                      // handed back with each Update
};

class NotificationSubject {
 public:
  NotificationSubject() = default;
  // Drops this subject's pending delayed notifications; observers are not
  // told.
  virtual ~NotificationSubject();

  NotificationSubject(const NotificationSubject&) = delete;
  NotificationSubject& operator=(const NotificationSubject&) = delete;

  // Registers `observer` for immediate or delayed delivery with `data`.  A
  // null observer, or one already registered, changes nothing (the first
  // registration stands).
  virtual void Register(NotificationObserver* observer, bool immediate, void* data);
  // Removes the registration and this subject's pending delayed
  // notifications for the observer; nothing when it is not registered.
  virtual void UnRegister(NotificationObserver* observer);
  // Tells every registered observer that this subject changed.
  virtual void Notify();

  // Wraps `function` in a new observer and registers it.  When the last
  // copy of the returned pointer goes, the observer is unregistered from
  // this subject and destroyed.
  std::shared_ptr<NotificationFunctionObserver> Register(
      std::function<void(NotificationSubject*, void*)> function, bool immediate, void* data);

  bool HasObservers();

  // Delivers and removes every pending delayed notification, lowest subject
  // address first and, within a subject, oldest first.  Observers may queue
  // or remove delayed notifications while this runs.
  static void ProcessDelayedNotifications();

 protected:
  using ObserverMap = std::map<NotificationObserver*, ObserverData>;

  ObserverMap mObservers;
  ObserverMap::iterator mNotifyPos = mObservers.end();
  bool mAdvance = true;
  mutable ReentrantMutex mMutex;

 private:
  // The pending delayed notifications of every subject, in subject order
  // and, within a subject, in the order they were queued.  Guarded by
  // DelayedMutex, which is never held across an observer's Update.
  using DelayedNotifications = std::multimap<NotificationSubject*, ObserverData>;
  static DelayedNotifications* sDelayedNotifications;
  static DelayedNotifications* Delayed();
  static std::mutex& DelayedMutex();

  static void QueueDelayed(NotificationSubject* subject, const ObserverData& registration);
  static void DropDelayed(NotificationSubject* subject, NotificationObserver* observer);
};

// A subject holding a text value; notifies when the value changes.
class SubjectUnistring : public NotificationSubject {
 public:
  // Stores `value` and notifies when it differs from the current value;
  // an equal text changes nothing and notifies nobody.
  virtual void Set(const unistring& value);
  virtual unistring Get() const;
  unistring operator()() const { return Get(); }

 private:
  unistring mValue;
};

}  // namespace Velmar
