#include "Velmar/Support/Core/LockableList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace Velmar {
namespace LockableList_test {
namespace {

// Objects at chosen addresses: slot i of a 64-byte-aligned arena lies in
// bucket (i mod 32) when the arena starts on a 2048-byte boundary.
struct Arena {
  alignas(2048) char bytes[64 * 32 * 4];
  int* At(int bucket, int round = 0) {
    return reinterpret_cast<int*>(bytes + 64 * (bucket + 32 * round));
  }
};

class LockableListTest : public ::testing::Test {
 protected:
  Arena* mArena = new Arena;
  ~LockableListTest() override { delete mArena; }
  LockableList<int> mList;
};

TEST_F(LockableListTest, BucketIsBitsSixToTenOfTheAddress) {
  for (int b = 0; b < 32; ++b) {
    EXPECT_EQ(LockableListBaseClass::BucketOf(mArena->At(b)), b);
    EXPECT_EQ(LockableListBaseClass::BucketOf(mArena->At(b, 3)), b);
  }
}

TEST_F(LockableListTest, RemovalMovesTheLastPointerIntoTheHole) {
  int* a = mArena->At(7, 0);
  int* b = mArena->At(7, 1);
  int* c = mArena->At(7, 2);
  for (int* p : {a, b, c}) mList.AtomicAddItem(p);
  EXPECT_EQ(mList.AtomicCountOfItems(), 3u);
  EXPECT_TRUE(mList.AtomicRemoveItem(a));
  EXPECT_FALSE(mList.AtomicRemoveItem(a));
  mList.Grab();
  EXPECT_EQ(mList.GetNthItem(0), c);
  EXPECT_EQ(mList.GetNthItem(1), b);
  EXPECT_EQ(mList.GetNthItem(2), nullptr);  // n equal to the count
  EXPECT_EQ(mList.GetOccupied(), 1u << 7);
  mList.Release();
  EXPECT_TRUE(mList.AtomicRemoveItem(b));
  EXPECT_TRUE(mList.AtomicRemoveItem(c));
  EXPECT_EQ(mList.AtomicCountOfItems(), 0u);
  mList.Grab();
  EXPECT_EQ(mList.GetOccupied(), 0u);
  mList.Release();
}

TEST_F(LockableListTest, WalkVisitsBucketsFromHighToLow) {
  int* p0 = mArena->At(0);
  int* p5 = mArena->At(5);
  int* p5b = mArena->At(5, 1);
  int* p31 = mArena->At(31);
  for (int* p : {p0, p5, p31, p5b}) mList.AtomicAddItem(p);
  std::vector<int*> seen;
  for (LockableListLoop<int> it(mList); !it.Done(); ++it) seen.push_back(*it);
  EXPECT_EQ(seen, (std::vector<int*>{p31, p5, p5b, p0}));
  mList.Grab();
  for (uint32_t n = 0; n < seen.size(); ++n) EXPECT_EQ(mList.GetNthItem(n), seen[n]);
  mList.Release();
  EXPECT_EQ(mList.FindIf([&](int* p) { return p == p5b; }), p5b);
  EXPECT_EQ(mList.FindIf([](int*) { return false; }), nullptr);
}

TEST_F(LockableListTest, WalkOverEmptyListIsDoneAtOnce) {
  LockableListLoop<int> it(mList);
  EXPECT_TRUE(it.Done());
}

TEST_F(LockableListTest, AnyItemScansDownFromTheLastAddedBucket) {
  EXPECT_EQ(mList.AtomicAnyItem(), nullptr);
  EXPECT_EQ(mList.AtomicRemoveAnyItem(), nullptr);
  int* p3 = mArena->At(3);
  int* p10 = mArena->At(10);
  int* p30 = mArena->At(30);
  mList.AtomicAddItem(p3);
  EXPECT_EQ(mList.AtomicAnyItem(), p3);
  mList.AtomicAddItem(p30);
  mList.AtomicAddItem(p10);               // last added: bucket 10
  EXPECT_EQ(mList.AtomicRemoveAnyItem(), p10);
  EXPECT_EQ(mList.AtomicRemoveAnyItem(), p3);   // 10, 9, ... 3
  EXPECT_EQ(mList.AtomicRemoveAnyItem(), p30);  // wraps 0 -> 31 -> 30
  EXPECT_EQ(mList.AtomicCountOfItems(), 0u);
}

TEST_F(LockableListTest, RemoveAllAndRecount) {
  for (int b = 0; b < 32; ++b) mList.AtomicAddItem(mArena->At(b));
  mList.Grab();
  mList.Recount();
  mList.Release();
  EXPECT_EQ(mList.AtomicCountOfItems(), 32u);
  mList.AtomicRemoveAll();
  EXPECT_EQ(mList.AtomicCountOfItems(), 0u);
  EXPECT_FALSE(mList.AtomicExists(mArena->At(4)));
  EXPECT_EQ(mList.AtomicAnyItem(), nullptr);
}

TEST_F(LockableListTest, MoveItemTo) {
  LockableList<int> other;
  int* p = mArena->At(9);
  mList.AtomicAddItem(p);
  EXPECT_TRUE(mList.AtomicMoveItemTo(p, other));
  EXPECT_FALSE(mList.AtomicExists(p));
  EXPECT_TRUE(other.AtomicExists(p));
  // A pointer that is not held is not conjured up in the other list.
  EXPECT_FALSE(mList.AtomicMoveItemTo(p, other));
  EXPECT_EQ(other.AtomicCountOfItems(), 1u);
  EXPECT_TRUE(other.AtomicMoveItemTo(p, mList));
  EXPECT_TRUE(mList.AtomicExists(p));
}

// Threads add, remove, move and walk at once; every walk must see each
// pointer at most once, and the counts must balance at the end.
TEST_F(LockableListTest, ConcurrentAddRemoveMoveAndWalk) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 64;  // 4 * 64 = 256 distinct slots
  auto* arena = new Arena[2];
  LockableList<int> other;
  std::atomic<bool> stop{false};
  std::atomic<int> badWalks{0};
  std::thread walker([&] {
    while (!stop.load()) {
      std::set<int*> seen;
      for (LockableListLoop<int> it(mList); !it.Done(); ++it) {
        if (!seen.insert(*it).second) badWalks++;
      }
      // Walk order and GetNthItem agree while the lock is held.
      mList.Grab();
      for (uint32_t i = 0; i < 4 && mList.GetNthItem(i); ++i) {
        if (mList.GetNthItem(i) == mList.GetNthItem(i + 1)) badWalks++;
      }
      mList.Release();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      int* mine[kPerThread];
      for (int i = 0; i < kPerThread; ++i) {
        const int slot = t * kPerThread + i;
        mine[i] = arena[slot / 128].At(slot % 32, (slot % 128) / 32);
      }
      for (int round = 0; round < 200; ++round) {
        for (int* p : mine) mList.AtomicAddItem(p);
        for (int i = 0; i < kPerThread; i += 2) {
          // Moves in both directions between the two lists at once.
          if (t % 2 == 0) {
            ASSERT_TRUE(mList.AtomicMoveItemTo(mine[i], other));
            ASSERT_TRUE(other.AtomicMoveItemTo(mine[i], mList));
          } else {
            ASSERT_TRUE(mList.AtomicMoveItemTo(mine[i], other));
            ASSERT_TRUE(other.AtomicRemoveItem(mine[i]));
            mList.AtomicAddItem(mine[i]);
          }
        }
        for (int* p : mine) ASSERT_TRUE(mList.AtomicRemoveItem(p));
      }
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  walker.join();
  EXPECT_EQ(badWalks.load(), 0);
  EXPECT_EQ(mList.AtomicCountOfItems(), 0u);
  EXPECT_EQ(other.AtomicCountOfItems(), 0u);
  mList.Grab();
  mList.Recount();
  EXPECT_EQ(mList.GetOccupied(), 0u);
  mList.Release();
  EXPECT_EQ(mList.AtomicCountOfItems(), 0u);
  delete[] arena;
}

}  // namespace
}  // namespace LockableList_test
}  // namespace Velmar
