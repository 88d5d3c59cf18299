// The lock-free queue: every element enqueued by several producers is
// dequeued exactly once by several consumers, and an owning queue deletes
// what is left.
#include "Velmar/Support/Core/LockFreeQueue.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Velmar {
namespace LockFreeQueue_test {
namespace {

struct Item {
  explicit Item(int v) : value(v) {}
  virtual ~Item() { ++sDeleted; }
  int value;
  static std::atomic<int> sDeleted;
};
std::atomic<int> Item::sDeleted{0};

TEST(LockFreeQueueTest, ManyProducersAndConsumersSeeEachElementOnce) {
  constexpr int kProducers = 4, kPerProducer = 2000;
  std::vector<Item> items;
  items.reserve(kProducers * kPerProducer);
  for (int i = 0; i < kProducers * kPerProducer; ++i) items.emplace_back(i);
  LockFreeQueue<Item> queue(192, false);
  std::vector<std::atomic<int>> seen(items.size());
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(queue.AtomicEnqueue(&items[p * kPerProducer + i]));
    });
  }
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&] {
      while (taken.load() < static_cast<int>(items.size())) {
        if (Item* item = queue.AtomicDequeue()) {
          ++seen[item->value];
          ++taken;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  EXPECT_EQ(queue.AtomicDequeue(), nullptr);
  EXPECT_EQ(queue.GetCount(), 0u);
  Item::sDeleted = 0;
}

TEST(LockFreeQueueTest, OwningQueueDeletesLeftoversAndBulkEnqueueTakesEachAddress) {
  Item::sDeleted = 0;
  {
    LockFreeQueue<Item> owning(16, true);
    owning.AtomicEnqueue(new Item(1));
    owning.AtomicEnqueue(new Item(2));
    delete owning.AtomicDequeue();
    EXPECT_EQ(Item::sDeleted.load(), 1);
  }
  EXPECT_EQ(Item::sDeleted.load(), 2);

  std::vector<Item> block;
  block.reserve(5);
  for (int i = 0; i < 5; ++i) block.emplace_back(i);
  Item::sDeleted = 0;
  {
    LockFreeQueue<Item> borrowing(16, false);
    borrowing.AtomicBulkEnqueue(block.data(), 5);
    EXPECT_EQ(borrowing.GetCount(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(borrowing.AtomicDequeue(), &block[i]);
    borrowing.AtomicBulkEnqueue(block.data(), 2);
  }
  EXPECT_EQ(Item::sDeleted.load(), 0) << "a non-owning queue never deletes";
}

}  // namespace
}  // namespace LockFreeQueue_test
}  // namespace Velmar
