// The row-set registry of a table proxy: the cycle test of the wait-for
// graph, shared sets found or claimed, a second thread waiting for the
// creator, a wait that would close a cycle refused, and a terminated
// waiter leaving.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DirectedGraph.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {
namespace DBRowSetRegistry_test {
namespace {

HBKey<32> RegistryKey(const char* text) {
  HBKey<32> key;
  key.Set(text, uint32_t(strlen(text)));
  return key;
}

TEST(DirectedGraphTest, CyclesAreFoundWhereverTheyStart) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> edges;
    bool cyclic;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"self edge", {{"a", "a"}}, true},
      {"chain", {{"a", "b"}, {"b", "c"}, {"c", "d"}}, false},
      {"chain with back edge", {{"a", "b"}, {"b", "c"}, {"c", "a"}}, true},
      {"diamond", {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}}, false},
      {"cycle away from the first start", {{"a", "b"}, {"x", "y"}, {"y", "z"}, {"z", "x"}}, true},
      {"cycle reached late", {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "b"}}, true},
      {"duplicate edges", {{"a", "b"}, {"a", "b"}, {"b", "c"}}, false},
      {"thread waits for its own set", {{"T1", "S1"}, {"S1", "T1"}}, true},
  };
  for (const Case& c : cases) {
    DirectedGraph graph;
    for (const auto& [from, to] : c.edges) graph.AddEdge(RegistryKey(from), RegistryKey(to));
    EXPECT_EQ(graph.IsCyclic(), c.cyclic) << c.name;
  }
}

class RegistrySet : public DBRowSet {
 public:
  RegistrySet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
              const HBAbstractKey& key)
      : DBRowSet(user, table, proxy, key, kGivenKey, false) {}
  DBCursor* MakeCursor() override { return nullptr; }
};

// The registry needs no database: a file user without a file, a proxy of
// its own and sets without a base table (status 106) are enough.
class RowSetRegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<DBRowSet> MakeSet(const HBAbstractKey& key) {
    return std::make_shared<RegistrySet>(*mUser, mTable, *mProxy, key);
  }

  DBSession mSession;
  std::shared_ptr<DBFileUser> mUser = std::make_shared<DBFileUser>(&mSession);
  HBSerialKey<5> mTable{129};
  // Joins the file user's proxies, which the file user deletes.
  DBTableProxy* mProxy = new DBTableProxy(mUser.get(), mTable);
};

TEST_F(RowSetRegistryTest, AMissingSetIsClaimedOnceAndFoundAfterItsRegistration) {
  const HBKey<32> key = RegistryKey("all");
  bool out = true;
  EXPECT_EQ(mProxy->FindRowSet(mUser.get(), key, &out), nullptr);
  EXPECT_FALSE(out) << "the caller builds the set";
  EXPECT_EQ(mProxy->CountRowSetClaims(), 1u);
  // Asking again while the claim stands: do not build a second one.
  EXPECT_EQ(mProxy->FindRowSet(mUser.get(), key, &out), nullptr);
  EXPECT_TRUE(out);

  auto set = MakeSet(key);
  mProxy->AddRowSet(set, true);
  EXPECT_EQ(mProxy->CountRowSetClaims(), 0u);
  EXPECT_EQ(mProxy->FindRowSet(mUser.get(), key, &out), set);
  EXPECT_FALSE(out);
  mProxy->AddRowSet(MakeSet(RegistryKey("unrelated")), false);
  set.reset();
  // The destroyed set is gone from the list and left no claim behind.
  EXPECT_EQ(mProxy->FindRowSet(mUser.get(), key, &out), nullptr);
  EXPECT_FALSE(out);
}

TEST_F(RowSetRegistryTest, ASecondThreadWaitsForTheCreatorAndGetsItsSet) {
  const HBKey<32> key = RegistryKey("found");
  ASSERT_EQ(mProxy->FindRowSet(mUser.get(), key, nullptr), nullptr);  // this thread builds
  auto waiter = std::async(std::launch::async, [&] {
    bool out = true;
    auto found = mProxy->FindRowSet(mUser.get(), key, &out);
    return std::make_pair(found, out);
  });
  while (mProxy->CountRowSetWaiters() == 0) std::this_thread::yield();
  auto set = MakeSet(key);
  mProxy->AddRowSet(set, true);
  auto [found, out] = waiter.get();
  EXPECT_EQ(found, set);
  EXPECT_FALSE(out);
  EXPECT_EQ(mProxy->CountRowSetWaiters(), 0u);
}

TEST_F(RowSetRegistryTest, TwoThreadsWaitingForEachOthersSetsDoNotDeadlock) {
  const HBKey<32> s1 = RegistryKey("S1");
  const HBKey<32> s2 = RegistryKey("S2");
  std::promise<void> bClaimed;
  std::promise<void> aWaitsDone;
  // Thread B creates S2; thread A (this test's helper) creates S1 and then
  // waits for S2; B then asks for S1, which would close the cycle.
  auto b = std::async(std::launch::async, [&] {
    EXPECT_EQ(mProxy->FindRowSet(mUser.get(), s2, nullptr), nullptr);
    bClaimed.set_value();
    while (mProxy->CountRowSetWaiters() == 0) std::this_thread::yield();
    bool out = false;
    auto s1Set = mProxy->FindRowSet(mUser.get(), s1, &out);
    EXPECT_EQ(s1Set, nullptr);
    EXPECT_TRUE(out) << "refused instead of waiting";
    auto built = MakeSet(s2);
    mProxy->AddRowSet(built, true);
    return built;
  });
  auto a = std::async(std::launch::async, [&] {
    EXPECT_EQ(mProxy->FindRowSet(mUser.get(), s1, nullptr), nullptr);
    bClaimed.get_future().wait();
    bool out = true;
    auto found = mProxy->FindRowSet(mUser.get(), s2, &out);
    EXPECT_FALSE(out);
    mProxy->AddRowSet(MakeSet(s1), true);  // ends A's claim; the set goes at once
    return found;
  });
  auto built = b.get();
  EXPECT_EQ(a.get(), built);
  EXPECT_EQ(mProxy->CountRowSetClaims(), 0u);
}

TEST_F(RowSetRegistryTest, ATerminatedWaiterLeavesAndGivesUpNothingItDidNotClaim) {
  const HBKey<32> key = RegistryKey("slow");
  ASSERT_EQ(mProxy->FindRowSet(mUser.get(), key, nullptr), nullptr);  // claimed here
  TaskHandler handler;
  auto waiter = std::async(std::launch::async, [&] {
    Thread::CurrentThread()->SetDefaultTaskHandler(&handler);
    bool out = false;
    auto found = mProxy->FindRowSet(mUser.get(), key, &out);
    Thread::CurrentThread()->SetDefaultTaskHandler(nullptr);
    return std::make_pair(found, out);
  });
  while (mProxy->CountRowSetWaiters() == 0) std::this_thread::yield();
  handler.SetTerminated(true);
  // Leaves at its next step (33 ms); the get() below would hang otherwise.
  auto [found, out] = waiter.get();
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(out);
  EXPECT_EQ(mProxy->CountRowSetWaiters(), 0u);
  EXPECT_EQ(mProxy->CountRowSetClaims(), 1u) << "this thread's claim stays";
  mProxy->AddRowSet(MakeSet(key), true);
}

}  // namespace
}  // namespace DBRowSetRegistry_test
}  // namespace Velmar
