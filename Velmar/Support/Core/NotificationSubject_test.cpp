#include "Velmar/Support/Core/NotificationSubject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Velmar {
namespace NotificationSubject_test {
namespace {

// Observers record their deliveries into one shared log as "<name>:<datum>".
struct Recorder : NotificationObserver {
  std::vector<std::string>* log = nullptr;
  std::string name;
  std::function<void(NotificationSubject*)> onUpdate;
  void Update(NotificationSubject* subject, void* data) override {
    log->push_back(name + ":" + (data ? static_cast<const char*>(data) : "-"));
    if (onUpdate) onUpdate(subject);
  }
};

// Five observers in one array, so their addresses (and thus their delivery
// order) are a, b, c, d, e.
class NotificationTest : public ::testing::Test {
 public:
  NotificationTest() {
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; ++i) {
      mObs[i].log = &mLog;
      mObs[i].name = names[i];
    }
  }
  void TearDown() override { NotificationSubject::ProcessDelayedNotifications(); }

  std::vector<std::string> mLog;
  Recorder mObs[5];
  NotificationSubject mSubject;
};

using Log = std::vector<std::string>;

TEST_F(NotificationTest, ImmediateDeliveryInAddressOrderWithData) {
  char d1[] = "1", d2[] = "2";
  mSubject.Register(&mObs[2], true, d2);
  mSubject.Register(&mObs[0], true, d1);
  mSubject.Register(&mObs[0], true, d2);  // already registered: first stands
  mSubject.Register(nullptr, true, d1);   // ignored
  EXPECT_TRUE(mSubject.HasObservers());
  mSubject.Notify();
  EXPECT_EQ(mLog, (Log{"a:1", "c:2"}));
  mSubject.UnRegister(&mObs[0]);
  mSubject.UnRegister(&mObs[0]);  // not registered: nothing
  mSubject.UnRegister(&mObs[2]);
  EXPECT_FALSE(mSubject.HasObservers());
  mSubject.Notify();
  EXPECT_EQ(mLog.size(), 2u);
}

// Changes made from inside Update, each against a fresh subject.
TEST_F(NotificationTest, RegistrationChangesDuringDelivery) {
  struct Case {
    const char* what;
    std::function<void(NotificationTest&, NotificationSubject&)> arrange;
    Log expected;
  };
  const Case kCases[] = {
      {"b unregisters itself: c is neither skipped nor repeated",
       [](NotificationTest& t, NotificationSubject& s) {
         t.mObs[1].onUpdate = [&](NotificationSubject*) { s.UnRegister(&t.mObs[1]); };
       },
       {"a:-", "b:-", "c:-", "d:-"}},
      {"b unregisters the later d: d is not told",
       [](NotificationTest& t, NotificationSubject& s) {
         t.mObs[1].onUpdate = [&](NotificationSubject*) { s.UnRegister(&t.mObs[3]); };
       },
       {"a:-", "b:-", "c:-"}},
      {"c unregisters the earlier a: the pass goes on",
       [](NotificationTest& t, NotificationSubject& s) {
         t.mObs[2].onUpdate = [&](NotificationSubject*) { s.UnRegister(&t.mObs[0]); };
       },
       {"a:-", "b:-", "c:-", "d:-"}},
      {"b registers the later e: reached in the same pass",
       [](NotificationTest& t, NotificationSubject& s) {
         t.mObs[1].onUpdate = [&](NotificationSubject*) { s.Register(&t.mObs[4], true, nullptr); };
       },
       {"a:-", "b:-", "c:-", "d:-", "e:-"}},
      {"d unregisters itself last: the pass ends cleanly",
       [](NotificationTest& t, NotificationSubject& s) {
         t.mObs[3].onUpdate = [&](NotificationSubject*) { s.UnRegister(&t.mObs[3]); };
       },
       {"a:-", "b:-", "c:-", "d:-"}},
      {"b notifies again once: everyone is told, and the outer pass ends",
       [](NotificationTest& t, NotificationSubject& s) {
         t.mObs[1].onUpdate = [&](NotificationSubject*) {
           t.mObs[1].onUpdate = nullptr;
           s.Notify();
         };
       },
       {"a:-", "b:-", "a:-", "b:-", "c:-", "d:-"}},
  };
  for (const Case& c : kCases) {
    NotificationSubject subject;
    mLog.clear();
    for (auto& o : mObs) o.onUpdate = nullptr;
    for (int i = 0; i < 4; ++i) subject.Register(&mObs[i], true, nullptr);
    c.arrange(*this, subject);
    subject.Notify();
    EXPECT_EQ(mLog, c.expected) << c.what;
  }
  for (auto& o : mObs) o.onUpdate = nullptr;
}

TEST_F(NotificationTest, DelayedDelivery) {
  char d1[] = "1", d2[] = "2";
  mSubject.Register(&mObs[0], false, d1);
  mSubject.Register(&mObs[1], true, d2);
  mSubject.Register(&mObs[2], false, d2);
  mSubject.Notify();
  mSubject.Notify();
  EXPECT_EQ(mLog, (Log{"b:2", "b:2"}));
  mLog.clear();
  mSubject.UnRegister(&mObs[2]);  // drops c's pending notifications
  NotificationSubject::ProcessDelayedNotifications();
  EXPECT_EQ(mLog, (Log{"a:1", "a:1"}));
  mLog.clear();
  NotificationSubject::ProcessDelayedNotifications();
  EXPECT_TRUE(mLog.empty());
}

TEST_F(NotificationTest, DelayedNotificationsAcrossSubjectsAndDestruction) {
  // Two subjects in one array: the lower address is delivered first.
  auto subjects = std::make_unique<NotificationSubject[]>(3);
  subjects[1].Register(&mObs[1], false, nullptr);
  subjects[0].Register(&mObs[0], false, nullptr);
  subjects[2].Register(&mObs[2], false, nullptr);
  subjects[1].Notify();
  subjects[0].Notify();
  subjects[2].Notify();
  // An observer that queues a further notification while delivery runs.
  mObs[0].onUpdate = [&](NotificationSubject*) {
    mObs[0].onUpdate = nullptr;
    subjects[1].Notify();
  };
  // A destroyed subject's pending notifications are dropped.
  {
    NotificationSubject doomed;
    doomed.Register(&mObs[3], false, nullptr);
    doomed.Notify();
  }
  NotificationSubject::ProcessDelayedNotifications();
  EXPECT_EQ(mLog, (Log{"a:-", "b:-", "b:-", "c:-"}));
}

TEST(SubjectUnistring, NotifiesOnlyOnChange) {
  SubjectUnistring subject;
  int calls = 0;
  auto observer = subject.Register([&](NotificationSubject*, void*) { ++calls; }, true, nullptr);
  subject.Set(unistring());  // empty on empty
  EXPECT_EQ(calls, 0);
  subject.Set(u"abc");
  subject.Set(u"abc");
  EXPECT_EQ(calls, 1);
  subject.Set(u"abd");     // one code unit differs
  subject.Set(u"abdx");    // length differs
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(subject.Get(), u"abdx");
  EXPECT_EQ(subject(), u"abdx");
}

TEST(NotificationFunctionObserver, DroppingTheLastCopyUnregistersAndDestroys) {
  NotificationSubject subject;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  char datum[] = "x";
  void* seen = nullptr;
  auto observer = subject.Register(
      [token, &seen](NotificationSubject*, void* data) {
        ++*token;
        seen = data;
      },
      true, datum);
  token.reset();
  subject.Notify();
  EXPECT_EQ(seen, datum);
  auto copy = observer;
  observer.reset();
  EXPECT_TRUE(subject.HasObservers());
  EXPECT_FALSE(alive.expired());
  copy.reset();
  EXPECT_FALSE(subject.HasObservers());
  EXPECT_TRUE(alive.expired());  // the wrapped function is gone
  subject.Notify();
}

// Registration changes from other threads while one thread notifies: an
// observer is told only while it is registered.
TEST(NotificationSubject, ConcurrentRegisterAndNotify) {
  struct Checked : NotificationObserver {
    std::atomic<bool> registered{false};
    std::atomic<int> bad{0};
    void Update(NotificationSubject*, void*) override {
      if (!registered.load()) ++bad;
    }
  };
  NotificationSubject subject;
  std::vector<Checked> observers(8);
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    while (!stop.load()) subject.Notify();
  });
  std::vector<std::thread> changers;
  for (int t = 0; t < 4; ++t) {
    changers.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        for (int k = 0; k < 2; ++k) {
          Checked& o = observers[t * 2 + k];
          o.registered = true;
          subject.Register(&o, true, nullptr);
          subject.UnRegister(&o);  // returns only after a running Update
          o.registered = false;
        }
      }
    });
  }
  for (auto& c : changers) c.join();
  stop = true;
  notifier.join();
  for (auto& o : observers) EXPECT_EQ(o.bad.load(), 0);
  EXPECT_FALSE(subject.HasObservers());
}

}  // namespace
}  // namespace NotificationSubject_test
}  // namespace Velmar
