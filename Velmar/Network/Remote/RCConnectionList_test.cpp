// The connection list: counted lookups, removal rules, and that replacing
// or dropping connections neither leaks them nor frees one still held.
#include <gtest/gtest.h>

#include <memory>

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCConnectionList.h"

namespace RCConnectionList_test {
namespace {

using Velmar::RCConnection;
using Velmar::RCConnectionList;

// A connection that counts the live instances of the test.
class CountedConnection : public RCConnection {
 public:
  CountedConnection(uint32_t id, int& alive, bool usable = true) : RCConnection(id), mAlive(alive) {
    ++mAlive;
    if (usable) {
      SetConnected(true);
      SetPeer(this);
    }
  }
  ~CountedConnection() override { --mAlive; }

 private:
  int& mAlive;
};

TEST(RCConnectionListTest, CountedLookupsTakeReferencesOnlyOnUsableConnections) {
  int alive = 0;
  {
    RCConnectionList list;
    auto* up = new CountedConnection(7, alive);
    auto* down = new CountedConnection(8, alive, false);
    list.Add(up);
    list.Add(down);
    list.Add(nullptr);
    EXPECT_EQ(list.GetCount(), 2u);

    EXPECT_EQ(list.GetAndIncrementIfConnected(7), up);
    EXPECT_EQ(up->GetReferenceCount(), 1);
    EXPECT_EQ(list.GetAndIncrementIfConnected(8), nullptr);
    EXPECT_EQ(down->GetReferenceCount(), 0);
    EXPECT_EQ(list.GetAndIncrementIfConnected(9), nullptr);
    EXPECT_EQ(list.GetConnectionId(up), 7u);
    EXPECT_EQ(list.GetConnectionId(down), 0u) << "not usable";
    CountedConnection stranger(7, alive);
    EXPECT_EQ(list.GetConnectionId(&stranger), 0u) << "same id, not in the list";

    EXPECT_EQ(list.GrabAndHold(8), down);
    EXPECT_EQ(list.FindNoLock(7), up);
    list.Release();
    up->DecrementReferenceCount();
  }
  EXPECT_EQ(alive, 0) << "the list destroys what it owns";
}

TEST(RCConnectionListTest, RemoveDestroysOnlyAnIdleConnectionOfTheCurrentGeneration) {
  int alive = 0;
  RCConnectionList list;
  auto* c = new CountedConnection(5, alive);
  list.Add(c);
  const int32_t generation = c->GetTerminationGeneration();
  EXPECT_FALSE(list.Remove(0, generation));
  EXPECT_FALSE(list.Remove(6, generation));

  ASSERT_EQ(list.GetAndIncrementIfConnected(5), c);
  EXPECT_FALSE(list.Remove(5, generation)) << "a reference is held";
  c->DecrementReferenceCount();
  const int32_t next = c->NextTerminationGeneration();
  EXPECT_FALSE(list.Remove(5, generation)) << "stale generation";
  EXPECT_EQ(alive, 1);
  EXPECT_FALSE(c->IsTerminating());

  EXPECT_TRUE(list.Remove(5, next));
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(RCConnectionListTest, AddOverAnIdAndRemoveAllLeakNothingAndFreeNothingHeld) {
  int alive = 0;
  {
    RCConnectionList list;
    auto* first = new CountedConnection(3, alive);
    list.Add(first);
    list.Add(first);  // the same object again: still owned once
    ASSERT_EQ(list.GetAndIncrementIfConnected(3), first);

    auto* second = new CountedConnection(3, alive);
    list.Add(second);
    EXPECT_EQ(list.FindNoLock(3), second);
    EXPECT_TRUE(first->IsTerminating());
    EXPECT_EQ(list.GetConnectionId(first), 0u);
    EXPECT_EQ(alive, 2) << "the replaced connection is still referenced";
    EXPECT_EQ(first->GetReferenceCount(), 1);  // and still readable
    first->DecrementReferenceCount();

    auto* third = new CountedConnection(4, alive);
    list.Add(third);  // the next change frees the unreferenced one
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(list.GetRetiredCount(), 0u);

    ASSERT_EQ(list.GetAndIncrementIfConnected(4), third);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_TRUE(third->IsTerminating());
    EXPECT_EQ(alive, 1) << "the unreferenced connection is destroyed, the held one kept";
    EXPECT_EQ(list.GetAndIncrementIfConnected(4), nullptr);
    third->DecrementReferenceCount();
    list.RemoveAll();
    EXPECT_EQ(alive, 0);

    list.Add(new CountedConnection(9, alive));
    list.RemoveAll();
    list.Add(new CountedConnection(9, alive));
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace RCConnectionList_test
