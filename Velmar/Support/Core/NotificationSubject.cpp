// The delivery position mNotifyPos lives in the subject, not in Notify's
// frame, so that UnRegister (called from inside an observer's Update on
// the same thread, through the recursive mutex) can move it off a
// registration it is about to erase.  mAdvance tells the running Notify
// that the position already points at the next registration.
//
// The pending delayed notifications form one process-wide multimap keyed
// by subject; a multimap keeps equal keys in insertion order, which gives
// oldest-first delivery within a subject.  It is made at first use and
// never destroyed, so subjects destroyed during exit can still drop their
// entries.

#include "Velmar/Support/Core/NotificationSubject.h"

#include <mutex>

namespace Velmar {

// Made during start-up and never destroyed, so that subjects destroyed at
// exit can still take themselves out.
NotificationSubject::DelayedNotifications* NotificationSubject::sDelayedNotifications =
    NotificationSubject::Delayed();

std::mutex& NotificationSubject::DelayedMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed
  return *mutex;
}

NotificationSubject::DelayedNotifications* NotificationSubject::Delayed() {
  // A subject used by another file's start-up code may come first.
  if (sDelayedNotifications == nullptr) sDelayedNotifications = new DelayedNotifications;
  return sDelayedNotifications;
}

NotificationSubject::~NotificationSubject() {
  std::lock_guard<std::mutex> hold(DelayedMutex());
  Delayed()->erase(this);
}

void NotificationSubject::QueueDelayed(NotificationSubject* subject,
                                       const ObserverData& registration) {
  std::lock_guard<std::mutex> hold(DelayedMutex());
  Delayed()->emplace(subject, registration);  // after equal keys
}

void NotificationSubject::DropDelayed(NotificationSubject* subject,
                                      NotificationObserver* observer) {
  std::lock_guard<std::mutex> hold(DelayedMutex());
  auto range = Delayed()->equal_range(subject);
  for (auto it = range.first; it != range.second;) {
    it = (it->second.mObserver == observer) ? Delayed()->erase(it) : std::next(it);
  }
}

void NotificationSubject::Register(NotificationObserver* observer, bool immediate, void* data) {
  if (observer == nullptr) return;
  MutexHolder<ReentrantMutex> hold(mMutex);
  mObservers.emplace(observer, ObserverData{observer, immediate, data});  // first one stands
}

std::shared_ptr<NotificationFunctionObserver> NotificationSubject::Register(
    std::function<void(NotificationSubject*, void*)> function, bool immediate, void* data) {
  std::shared_ptr<NotificationFunctionObserver> observer(
      new NotificationFunctionObserver(std::move(function)),
      [this](NotificationFunctionObserver* o) {
        UnRegister(o);
        delete o;
      });
  Register(observer.get(), immediate, data);
  return observer;
}

void NotificationSubject::UnRegister(NotificationObserver* observer) {
  MutexHolder<ReentrantMutex> hold(mMutex);
  auto it = mObservers.find(observer);
  if (it == mObservers.end()) return;
  if (it == mNotifyPos) {
    ++mNotifyPos;
    mAdvance = false;
  }
  mObservers.erase(it);
  DropDelayed(this, observer);
}

void NotificationSubject::Notify() {
  MutexHolder<ReentrantMutex> hold(mMutex);
  mNotifyPos = mObservers.begin();
  mAdvance = true;
  while (mNotifyPos != mObservers.end()) {
    // Copied: the registration may be erased while Update runs.
    const ObserverData registration = mNotifyPos->second;
    if (registration.mImmediate) {
      registration.mObserver->Update(this, registration.mData);
    } else {
      QueueDelayed(this, registration);
    }
    if (mAdvance && mNotifyPos != mObservers.end()) {
      ++mNotifyPos;
    } else {
      mAdvance = true;
    }
  }
}

bool NotificationSubject::HasObservers() {
  MutexHolder<ReentrantMutex> hold(mMutex);
  return !mObservers.empty();
}

void NotificationSubject::ProcessDelayedNotifications() {
  while (true) {
    NotificationSubject* subject;
    ObserverData registration;
    {
      std::lock_guard<std::mutex> hold(DelayedMutex());
      auto& pending = *Delayed();
      if (pending.empty()) return;
      auto first = pending.begin();
      subject = first->first;
      registration = first->second;
      pending.erase(first);
    }
    registration.mObserver->Update(subject, registration.mData);
  }
}

void SubjectUnistring::Set(const unistring& value) {
  {
    MutexHolder<ReentrantMutex> hold(mMutex);
    if (value == mValue) return;
    mValue = value;
  }
  Notify();
}

unistring SubjectUnistring::Get() const {
  MutexHolder<ReentrantMutex> hold(mMutex);
  return mValue;
}

}  // namespace Velmar
