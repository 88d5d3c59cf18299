// The key parcels of parallel index builds and their buffer pool: slots
// fill groups of sixteen, groups go back to the pool and come out again,
// the memory levels, the waits before an allocation under memory pressure
// and the low-memory latch that stops recycling.
#include "Velmar/DBEngine/Find/ParaIndexUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace Velmar {
namespace ParaIndexUtil_test {
namespace {

// The probe and sleeper are plain function pointers: they read and write
// these, which every test sets before use.
thread_local uint64_t tAvailable = 4000;
thread_local std::vector<uint32_t>* tSleeps = nullptr;

uint64_t Probe() { return tAvailable; }
void Sleeper(uint32_t ms) {
  if (tSleeps) tSleeps->push_back(ms);
}

class ParaIndexUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tAvailable = 4000;
    tSleeps = &mSleeps;
  }
  void TearDown() override { tSleeps = nullptr; }
  std::vector<uint32_t> mSleeps;
  ParaIndexUtil mPool{&Probe, &Sleeper};
};

TEST_F(ParaIndexUtilTest, SlotsFillGroupsOfSixteenInOrder) {
  const struct {
    uint32_t grabs;
    size_t groups;
  } cases[] = {{0, 0}, {1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}};
  for (const auto& c : cases) {
    IndexKeyParcel parcel(nullptr, mPool);
    std::vector<IndexKeyInfo*> slots;
    for (uint32_t i = 0; i < c.grabs; ++i) {
      IndexKeyInfo* info = parcel.GrabIndexKeyInfo();
      info->mKind = i;
      slots.push_back(info);
    }
    EXPECT_EQ(parcel.GetCount(), c.grabs);
    EXPECT_EQ(parcel.GetGroupCount(), c.groups) << c.grabs;
    for (uint32_t i = 0; i < c.grabs; ++i) {
      EXPECT_EQ(&parcel.GetInfo(i), slots[i]);
      EXPECT_EQ(parcel.GetInfo(i).mKind, i);
    }
  }
}

TEST_F(ParaIndexUtilTest, ReleasedGroupsAreTakenAgainFromThePool) {
  std::set<const IndexKeyInfo*> first;
  {
    IndexKeyParcel parcel(nullptr, mPool);
    for (int i = 0; i < 40; ++i) parcel.GrabIndexKeyInfo();
    for (uint32_t i = 0; i < 40; i += 16)
      first.insert(&parcel.GetInfo(i));  // the first slot of each group
    parcel.ReleaseBuffer(true);
    EXPECT_EQ(parcel.GetCount(), 0u);
    EXPECT_EQ(parcel.GetGroupCount(), 0u);
  }
  IndexKeyParcel again(nullptr, mPool);
  for (int i = 0; i < 40; ++i) again.GrabIndexKeyInfo();
  std::set<const IndexKeyInfo*> second;
  for (uint32_t i = 0; i < 40; i += 16)
    second.insert(&again.GetInfo(i));
  EXPECT_EQ(second, first);
  EXPECT_TRUE(mSleeps.empty());
}

TEST_F(ParaIndexUtilTest, MemoryLevels) {
  EXPECT_EQ(mPool.CheckMemory(), 0);  // switched off
  tAvailable = 10;
  EXPECT_EQ(mPool.CheckMemory(), 0);
  EXPECT_EQ(mPool.GetLowMemoryEvents(), 0u);
  mPool.SetEnabled(true);
  const struct {
    uint64_t megabytes;
    int32_t level;
  } cases[] = {{4000, 0}, {1000, 0}, {999, 1}, {600, 1}, {513, 1}, {512, 2},
               {300, 2},  {257, 2},  {256, 3}, {200, 3}, {0, 3}};
  uint32_t events = 0;
  for (const auto& c : cases) {
    tAvailable = c.megabytes;
    EXPECT_EQ(mPool.CheckMemory(), c.level) << c.megabytes;
    if (c.level) ++events;
    EXPECT_EQ(mPool.GetLowMemoryEvents(), events);
  }
}

TEST_F(ParaIndexUtilTest, AnEmptyPoolUnderPressureWaitsBeforeItAllocates) {
  const struct {
    uint64_t megabytes;
    std::vector<uint32_t> sleeps;
  } cases[] = {{200, {400, 400, 400, 400, 400}},
               {300, {200, 200, 200, 200, 200}},
               {600, {100, 100, 100, 100, 100}},
               {2000, {}}};
  for (const auto& c : cases) {
    ParaIndexUtil pool(&Probe, &Sleeper);
    pool.SetEnabled(true);
    tAvailable = c.megabytes;
    mSleeps.clear();
    IndexKeyParcel parcel(nullptr, pool);
    ASSERT_NE(parcel.GrabIndexKeyInfo(), nullptr);
    EXPECT_EQ(mSleeps, c.sleeps) << c.megabytes;
    // The next fifteen slots are in the same group: no more waiting.
    mSleeps.clear();
    for (int i = 0; i < 15; ++i) parcel.GrabIndexKeyInfo();
    EXPECT_TRUE(mSleeps.empty());
    parcel.ReleaseBuffer(true);
    // A group in the pool is taken at once.
    IndexKeyParcel next(nullptr, pool);
    next.GrabIndexKeyInfo();
    EXPECT_TRUE(mSleeps.empty()) << c.megabytes;
  }
}

TEST_F(ParaIndexUtilTest, LowMemoryLatchesAndStopsRecyclingUnlessKept) {
  tAvailable = 600;
  EXPECT_FALSE(mPool.isLowMemory());
  mPool.SetEnabled(true);
  for (int i = 0; i < 10; ++i) mPool.CheckMemory();
  EXPECT_FALSE(mPool.isLowMemory());
  mPool.CheckMemory();  // the eleventh event
  EXPECT_TRUE(mPool.isLowMemory());
  tAvailable = 4000;
  EXPECT_TRUE(mPool.isLowMemory());  // for the life of the pool

  // Kept groups still go back to the pool; others are freed.
  {
    IndexKeyParcel parcel(nullptr, mPool);
    parcel.GrabIndexKeyInfo();
    parcel.ReleaseBuffer(true);
  }
  IndexKeyInfoGroup* kept = mPool.AtomicRemoveAnyItem();
  EXPECT_NE(kept, nullptr);
  delete kept;
  {
    IndexKeyParcel parcel(nullptr, mPool);
    parcel.GrabIndexKeyInfo();
    parcel.ReleaseBuffer(false);
  }
  EXPECT_EQ(mPool.AtomicRemoveAnyItem(), nullptr);
}

TEST_F(ParaIndexUtilTest, LittleAvailableMemoryLatchesAtOnce) {
  tAvailable = 511;
  EXPECT_TRUE(mPool.isLowMemory());
}

}  // namespace
}  // namespace ParaIndexUtil_test
}  // namespace Velmar
