// Record-id lists over a real database file: byte tables of the stored
// form, a seeded model test against std::set (ranges across nodes, set
// operations with aliasing, copies, flush and reload, live iterators,
// positions), the edge cases of positions and locked lists from threads.
#include "Velmar/DBEngine/Query/DBRidList.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBRidList_test {
namespace {

using Ids = std::set<uint64_t>;
using Entries = std::map<uint64_t, std::vector<uint8_t>>;

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

class RidListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(true, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame * 4, nullptr, false,
                      false, false);
    char tmpl[] = "/tmp/corvane_ridlist_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    mFile = Create("lists.db");
  }
  void TearDown() override {
    mFiles.clear();
    HBEngine::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }

  UniversalPath PathOf(const std::string& name) {
    unistring dir(u"|");
    for (char c : mDir.substr(1)) dir.push_back(c == '/' ? u'|' : char16_t(c));
    dir.push_back(u'|');
    for (auto& c : dir)
      if (c == u'|') c = UniversalPath::kCharPathSeparator;
    unistring n;
    for (char c : name) n.push_back(char16_t(c));
    return UniversalPath(u"filemac", dir, n);
  }

  HBFile* Create(const std::string& name) {
    auto f = std::make_unique<HBFile>(PathOf(name));
    EXPECT_EQ(f->CreateOpen(nullptr, nullptr).code, 0);
    mFiles.push_back(std::move(f));
    return mFiles.back().get();
  }

  // The stored entries below a list's anchor key: id -> value bytes.
  Entries StoredEntries(const HBAbstractKey& anchor) {
    Entries out;
    HBPosition p(mFile, anchor);
    p.GetBegin();
    HBKey<255> key;
    uint8_t buf[1000];
    uint32_t size = 0;
    while (p.GetNext(key, buf, size, sizeof buf) != 0) {
      out[key.GetSerialKeyValue()] = std::vector<uint8_t>(buf, buf + size);
    }
    return out;
  }

  static Ids Contents(const DBAbstractRidList& list) {
    Ids out;
    DBRidListIter it(&list);
    HBSerialKey<9> k;
    while (it.NextRid(k)) out.insert(k.GetSerialKeyValue());
    return out;
  }

  std::string mDir;
  std::vector<std::unique_ptr<HBFile>> mFiles;
  HBFile* mFile = nullptr;
};

std::vector<uint8_t> WordsBE(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    out.push_back(uint8_t(w >> 24));
    out.push_back(uint8_t(w >> 16));
    out.push_back(uint8_t(w >> 8));
    out.push_back(uint8_t(w));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Stored form

TEST_F(RidListFixture, StoredFormOfNodes) {
  const uint64_t base = 3968 * 5;
  struct Case {
    const char* name;
    std::vector<uint64_t> ids;  // offsets from base
    Entries expected;           // keys as offsets from base
  };
  std::vector<uint8_t> full(496, 0xFF);
  std::vector<uint64_t> all;
  for (uint64_t i = 0; i < 3968; ++i) all.push_back(i);
  const Case cases[] = {
      {"one id is a bare key", {37}, {{37, {}}}},
      {"a zero word inside a run stays in it",
       {1, 2, 64 + 3},
       {{0, WordsBE({0x6, 0, 0x8})}}},
      {"three zero words stay inside the run",
       {0, 1, 128 + 4, 128 + 5},
       {{0, WordsBE({0x3, 0, 0, 0, 0x30})}}},
      {"four zero words split the run",
       {0, 1, 160 + 4, 160 + 5},
       {{0, WordsBE({0x3})}, {160, WordsBE({0x30})}}},
      {"a full node is one entry", all, {{0, full}}},
      {"the last id of the node", {3967}, {{3967, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HBKey<255> anchor;
    anchor.Set(c.name, uint32_t(std::strlen(c.name)) > 200 ? 200 : uint32_t(std::strlen(c.name)));
    {
      DBRidList list(mFile, anchor);
      for (uint64_t off : c.ids) list.Add(R(base + off));
    }
    Entries got = StoredEntries(anchor);
    Entries want;
    for (auto& [k, v] : c.expected) want[base + k] = v;
    EXPECT_EQ(got, want);
    DBRidList again(mFile, anchor);
    Ids expect;
    for (uint64_t off : c.ids) expect.insert(base + off);
    EXPECT_EQ(Contents(again), expect);
    EXPECT_EQ(again.GetCount(), int64_t(c.ids.size()));
    for (uint64_t off : c.ids) EXPECT_TRUE(DBAbstractRidList::IsSet(HBPosition(mFile), anchor, R(base + off)));
  }
}

TEST_F(RidListFixture, ClearingANodeRemovesStaleEntries) {
  HBKey<255> anchor;
  anchor.Set("stale", 5);
  HBPosition p(mFile, anchor);
  // Entries a writer would not make: several runs and bare keys in one node,
  // plus one in the next node that must stay.
  p.Put(R(0), WordsBE({0x1, 0x2}).data(), 8);
  p.Put(R(100), nullptr, 0);
  p.Put(R(320), WordsBE({0xF0}).data(), 4);
  p.Put(R(3967), nullptr, 0);
  p.Put(R(3968 + 5), nullptr, 0);
  {
    DBRidList list(mFile, anchor);
    EXPECT_EQ(Contents(list), (Ids{0, 33, 100, 324, 325, 326, 327, 3967, 3973}));
    for (uint64_t id : {0, 33, 100, 324, 325, 326, 327}) EXPECT_TRUE(list.Remove(R(id)));
    list.Add(R(200));
  }
  EXPECT_EQ(StoredEntries(anchor), (Entries{{200, {}}, {3967, {}}, {3973, {}}}));
  {
    DBRidList list(mFile, anchor);
    EXPECT_TRUE(list.Remove(R(200)));
    EXPECT_TRUE(list.Remove(R(3967)));
  }
  EXPECT_EQ(StoredEntries(anchor), (Entries{{3973, {}}}));
}

TEST_F(RidListFixture, NodeLoaderCutsRunsAtTheNodeEnd) {
  HBKey<255> anchor;
  anchor.Set("cut", 3);
  HBPosition p(mFile, anchor);
  // Eight bytes keyed at the last word of node 0: the second word would lie
  // in node 1 and is dropped.
  p.Put(R(3936), WordsBE({0x80000000, 0x1}).data(), 8);
  DBRidList list(mFile, anchor);
  EXPECT_EQ(Contents(list), (Ids{3967}));
  EXPECT_FALSE(list.IsSet(R(3968)));
  EXPECT_TRUE(DBBitmap::Test(p, R(3967)));
  EXPECT_FALSE(DBBitmap::Test(p, R(3968)));
}

TEST_F(RidListFixture, DebugPrints) {
  DBTempRidList list;
  for (uint64_t id : {1, 2, 3, 5, 7, 8, 10, 11, 12, 13}) list.Add(R(id));
  std::ostringstream s;
  s << list;
  EXPECT_EQ(s.str(), "1..3, 5, 7, 8, 10..13");
  DBBitmap node;
  node.SetId(0);
  node.SetId(5);
  std::ostringstream b;
  b << node;
  std::string text = b.str();
  EXPECT_EQ(text.substr(0, 41), "X--- -X-- ---- ---- ---- ---- ---- ---- \n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 124);
}

TEST_F(RidListFixture, KeysAndEdgeIds) {
  DBTempRidList list;
  list.Add(KEnd);
  EXPECT_FALSE(list.Remove(KEnd));
  EXPECT_FALSE(list.IsSet(KEnd));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_TRUE(list.IsClear());
  DBBitmap node;
  HBKey<255> out;
  out = R(99);
  EXPECT_FALSE(node.GetPrevLoadKey(R(3967), out));
  EXPECT_EQ(out.GetSerialKeyValue(), 99u);
  DBBitmap::GetLoadKey(R(3968), out);
  EXPECT_EQ(out.GetSerialKeyValue(), 3968u);
  DBBitmap::GetLoadKey(R(3967), out);
  EXPECT_EQ(out.GetSerialKeyValue(), 0u);
  EXPECT_EQ(std::vector<uint8_t>(KBegin.GetBytes(), KBegin.GetBytes() + 3),
            (std::vector<uint8_t>{2, 1, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(KEnd.GetBytes(), KEnd.GetBytes() + 3),
            (std::vector<uint8_t>{2, 1, 0xFF}));
}

// ---------------------------------------------------------------------------
// Model test

uint64_t RandomId(std::mt19937_64& rng) {
  // Clustered in a few nodes, with the odd far id.
  switch (rng() % 4) {
    case 0: return 1 + rng() % 200;
    case 1: return 3900 + rng() % 200;
    case 2: return 20000 + rng() % 8000;
    default: return 1 + rng() % 100000;
  }
}

TEST_F(RidListFixture, SeededModelAgainstStdSet) {
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    HBPosition root(mFile);
    std::vector<std::unique_ptr<DBRidList>> lists;
    std::vector<Ids> model(3);
    for (int i = 0; i < 3; ++i) {
      std::string name = "m" + std::to_string(seed) + "_" + std::to_string(i);
      HBKey<255> key;
      key.Set(name.data(), uint32_t(name.size()));
      lists.push_back(std::make_unique<DBRidList>(root, key, i != 1));
    }
    DBRidListIter live(lists[0].get());
    for (int step = 0; step < 200; ++step) {
      int i = int(rng() % 3);
      int j = int(rng() % 3);
      DBRidList& l = *lists[i];
      Ids& m = model[i];
      switch (rng() % 12) {
        case 0:
        case 1: {
          uint64_t id = RandomId(rng);
          l.Add(R(id));
          m.insert(id);
          break;
        }
        case 2: {
          uint64_t id = RandomId(rng);
          EXPECT_EQ(l.Remove(R(id)), m.erase(id) == 1);
          break;
        }
        case 3: {
          uint64_t first = RandomId(rng);
          uint64_t n = rng() % 5000;
          int64_t before = l.GetCount();
          l.AddRange(R(first), n);
          size_t old = m.size();
          for (uint64_t k = 0; k < n; ++k) m.insert(first + k);
          EXPECT_EQ(l.GetCount(), before + int64_t(m.size() - old));
          break;
        }
        case 4: {
          l.AndRids(*lists[j]);
          Ids r;
          for (uint64_t id : m)
            if (model[j].count(id)) r.insert(id);
          m = r;
          break;
        }
        case 5: {
          l.OrRids(*lists[j]);
          Ids r = m;
          r.insert(model[j].begin(), model[j].end());
          m = r;
          break;
        }
        case 6: {
          l.PruneRids(*lists[j]);
          Ids r;
          for (uint64_t id : m)
            if (!model[j].count(id)) r.insert(id);
          m = r;
          break;
        }
        case 7: {
          l.InvertRids(*lists[j]);
          Ids r;
          for (uint64_t id : model[j])
            if (!m.count(id)) r.insert(id);
          m = r;
          break;
        }
        case 8: {
          int k = int(rng() % 3);
          Ids a = model[j], b = model[k], r;
          switch (rng() % 3) {
            case 0:
              l.AndRids(*lists[j], *lists[k]);
              for (uint64_t id : a)
                if (b.count(id)) r.insert(id);
              break;
            case 1:
              l.OrRids(*lists[j], *lists[k]);
              r = a;
              r.insert(b.begin(), b.end());
              break;
            default:
              l.DiffRids(*lists[j], *lists[k]);
              for (uint64_t id : a)
                if (!b.count(id)) r.insert(id);
              break;
          }
          m = r;
          break;
        }
        case 9: {
          l.Copy(*lists[j]);
          m = model[j];
          break;
        }
        case 10: {
          if (rng() % 4 == 0) {
            l.Clear();
            m.clear();
          } else {
            l.Flush(rng() % 2 == 0);
          }
          break;
        }
        default: {
          // Positions: absolute, offsets and relative steps.
          int64_t count = l.GetCount();
          ASSERT_EQ(count, int64_t(m.size()));
          if (m.empty()) break;
          std::vector<uint64_t> v(m.begin(), m.end());
          int64_t n = 1 + int64_t(rng() % v.size());
          DBRow row;
          ASSERT_TRUE(l.GetRidAbsolute(n, row));
          EXPECT_EQ(row.mRid.GetSerialKeyValue(), v[size_t(n - 1)]);
          EXPECT_EQ(row.GetOffset(), n);
          int64_t delta = int64_t(rng() % 200) - 100;
          bool ok = l.GetRidRelative(delta, row);
          int64_t t = n + delta;
          if (t >= 1 && t <= count) {
            ASSERT_TRUE(ok) << n << " " << delta;
            EXPECT_EQ(row.mRid.GetSerialKeyValue(), v[size_t(t - 1)]);
          } else {
            EXPECT_FALSE(ok);
          }
          DBRow probe(R(v[size_t(n - 1)]));
          EXPECT_TRUE(l.GetRowOffset(probe));
          EXPECT_EQ(probe.GetOffset(), n);
          break;
        }
      }
      if (step % 100 == 99) {
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(Contents(*lists[k]), model[k]) << "list " << k << " step " << step;
          ASSERT_EQ(lists[k]->GetCount(), int64_t(model[k].size()));
        }
        // The live iterator was told of every change: it walks the current
        // content from where it restarts.
        live.GetBegin();
        Ids seen;
        HBSerialKey<9> k;
        while (live.NextRid(k)) seen.insert(k.GetSerialKeyValue());
        ASSERT_EQ(seen, model[0]);
      }
    }
    // Flush and reload from the file.
    std::vector<HBKey<255>> keys;
    for (int i = 0; i < 3; ++i) {
      std::string name = "m" + std::to_string(seed) + "_" + std::to_string(i);
      HBKey<255> key;
      key.Set(name.data(), uint32_t(name.size()));
      keys.push_back(key);
    }
    live.Disassociate();
    lists.clear();
    for (int i = 0; i < 3; ++i) {
      DBRidList again(root, keys[size_t(i)]);
      EXPECT_EQ(Contents(again), model[size_t(i)]);
      EXPECT_EQ(again.GetCount(), int64_t(model[size_t(i)].size()));
    }
  }
}

TEST_F(RidListFixture, IteratorSeesChangesBehindAndAheadOfIt) {
  DBTempRidList list;
  for (uint64_t id : {10, 20, 5000, 9000}) list.Add(R(id));
  DBRidListIter it(&list);
  HBSerialKey<9> k;
  ASSERT_TRUE(it.NextRid(k));
  EXPECT_EQ(k.GetSerialKeyValue(), 10u);
  list.Remove(R(20));
  list.Add(R(15));
  list.Add(R(6000));
  std::vector<uint64_t> rest;
  while (it.NextRid(k)) rest.push_back(k.GetSerialKeyValue());
  EXPECT_EQ(rest, (std::vector<uint64_t>{15, 5000, 6000, 9000}));
  EXPECT_TRUE(it.GetKey() == KEnd);
  std::vector<uint64_t> back;
  while (it.PrevRid(k)) back.push_back(k.GetSerialKeyValue());
  EXPECT_EQ(back, (std::vector<uint64_t>{9000, 6000, 5000, 15, 10}));
  EXPECT_TRUE(it.GetRid(R(5000)));
  EXPECT_FALSE(it.GetRid(R(5001)));
}

// ---------------------------------------------------------------------------
// Positions and edge cases

TEST_F(RidListFixture, PositionEdgeCases) {
  DBTempRidList list;
  list.AddRange(R(3960), 20);  // crosses the node boundary at 3968
  EXPECT_EQ(list.GetCount(), 20);
  DBRow row;
  EXPECT_FALSE(list.GetRidAbsolute(0, row));
  EXPECT_TRUE(row.mRid == KBegin);
  EXPECT_FALSE(list.GetRidAbsolute(21, row));
  EXPECT_TRUE(row.mRid == KEnd);
  EXPECT_EQ(row.GetOffset(), 0);
  ASSERT_TRUE(list.GetRidAbsolute(20, row));
  EXPECT_EQ(row.mRid.GetSerialKeyValue(), 3979u);
  // From a row whose id was removed, +1 is the id that followed it.
  ASSERT_TRUE(list.GetRidAbsolute(8, row));
  EXPECT_EQ(row.mRid.GetSerialKeyValue(), 3967u);
  ASSERT_TRUE(list.Remove(R(3967)));
  ASSERT_TRUE(list.GetRidRelative(1, row));
  EXPECT_EQ(row.mRid.GetSerialKeyValue(), 3968u);
  EXPECT_EQ(row.GetOffset(), 8);
  // Without an offset, relative steps walk from the id.
  DBRow loose(R(3970));
  ASSERT_TRUE(loose.GetOffset() == 0);
  ASSERT_TRUE(list.GetRidRelative(-3, loose));
  EXPECT_EQ(loose.mRid.GetSerialKeyValue(), 3966u);
  EXPECT_FALSE(list.GetRidRelative(100, loose));
  EXPECT_TRUE(loose.mRid == KEnd);
  // A range that sets nothing new leaves the count alone and keeps earlier
  // unsaved changes.
  list.Add(R(50000));
  list.AddRange(R(3970), 3);
  EXPECT_EQ(list.GetCount(), 20);
  list.Flush(true);
  EXPECT_TRUE(list.IsSet(R(50000)));
  EXPECT_FALSE(list.HasOneRid());
}

// Long positional moves go through an in-memory index of node counts; it
// must agree with the list after every kind of change, also while the cached
// node holds changes that are not stored yet.
TEST_F(RidListFixture, LongPositionsAgreeWithTheListAfterChanges) {
  HBPosition root(mFile);
  DBRidList list(root, R(40));
  std::mt19937_64 rng(7);
  Ids model;
  for (uint64_t start : {1ull, 20000ull, 90000ull}) {
    list.AddRange(R(start), 3000);
    for (uint64_t i = 0; i < 3000; ++i) model.insert(start + i);
  }
  for (int i = 0; i < 2000; ++i) {
    uint64_t id = 1 + rng() % 200000;
    list.Add(R(id));
    model.insert(id);
  }
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<uint64_t> v(model.begin(), model.end());
    ASSERT_EQ(list.GetCount(), int64_t(v.size()));
    for (int k = 0; k < 60; ++k) {
      int64_t n = 1 + int64_t(rng() % v.size());
      DBRow row;
      ASSERT_TRUE(list.GetRidAbsolute(n, row)) << n;
      ASSERT_EQ(row.mRid.GetSerialKeyValue(), v[size_t(n - 1)]) << n;
      EXPECT_EQ(row.GetOffset(), n);
      // A long relative move from there, both ways.
      int64_t t = 1 + int64_t(rng() % v.size());
      ASSERT_TRUE(list.GetRidRelative(t - n, row)) << n << " to " << t;
      ASSERT_EQ(row.mRid.GetSerialKeyValue(), v[size_t(t - 1)]) << n << " to " << t;
    }
    DBRow past;
    EXPECT_FALSE(list.GetRidAbsolute(int64_t(v.size()) + 1, past));
    EXPECT_TRUE(past.mRid == KEnd);
  };
  check("dirty cache");
  // Changes in the middle: one id, a range, and a set operation.
  for (uint64_t id : {20500ull, 20501ull, 3ull}) {
    list.Remove(R(id));
    model.erase(id);
  }
  check("after removals");
  list.AddRange(R(150000), 5000);
  for (uint64_t i = 0; i < 5000; ++i) model.insert(150000 + i);
  check("after a range");
  DBTempRidList other;
  other.AddRange(R(1), 100000);
  list.AndRids(other);
  for (auto it = model.begin(); it != model.end();) it = *it > 100000 ? model.erase(it) : ++it;
  check("after an intersection");
  list.Flush(true);
  check("after a flush");
}

// Iterators step inside their node without reloading it; going back and
// forth, jumping and changes behind them must still give the list's order.
TEST_F(RidListFixture, IteratorStepsBothWaysAcrossNodes) {
  DBTempRidList list;
  std::vector<uint64_t> v;
  for (uint64_t id = 3; id < 20000; id += 7) {
    list.Add(R(id));
    v.push_back(id);
  }
  DBRidListIter it(&list);
  HBSerialKey<9> k;
  std::vector<uint64_t> seen;
  while (it.NextRid(k)) seen.push_back(k.GetSerialKeyValue());
  EXPECT_EQ(seen, v);
  std::vector<uint64_t> back;
  while (it.PrevRid(k)) back.push_back(k.GetSerialKeyValue());
  EXPECT_EQ(back, std::vector<uint64_t>(v.rbegin(), v.rend()));
  // Zig-zag across a node boundary (3968).
  it.GotoRid(R(3965));
  ASSERT_TRUE(it.NextRid(k));
  EXPECT_EQ(k.GetSerialKeyValue(), 3972u);
  ASSERT_TRUE(it.PrevRid(k));
  EXPECT_EQ(k.GetSerialKeyValue(), 3965u);
  ASSERT_TRUE(it.NextRid(k));
  ASSERT_TRUE(it.NextRid(k));
  EXPECT_EQ(k.GetSerialKeyValue(), 3979u);
  // A change ahead of the iterator in its own node is seen.
  list.Add(R(3980));
  ASSERT_TRUE(it.NextRid(k));
  EXPECT_EQ(k.GetSerialKeyValue(), 3980u);
  list.Remove(R(3986));
  ASSERT_TRUE(it.NextRid(k));
  EXPECT_EQ(k.GetSerialKeyValue(), 3993u);
  // Jumping to an id that is not in the list steps from there.
  it.GotoRid(R(10000));
  ASSERT_TRUE(it.NextRid(k));
  EXPECT_EQ(k.GetSerialKeyValue(), 10006u);
  it.GotoRid(R(10000));
  ASSERT_TRUE(it.PrevRid(k));
  EXPECT_EQ(k.GetSerialKeyValue(), 9999u);
}

TEST_F(RidListFixture, AlgebraEdgeCases) {
  HBPosition root(mFile);
  DBRidList a(root, R(1));
  DBRidList b(root, R(2));
  DBRidList c(root, R(3));
  a.AddRange(R(1), 10);
  // Inverting an empty list within another copies the other.
  b.InvertRids(a);
  EXPECT_EQ(Contents(b), Contents(a));
  EXPECT_EQ(b.GetCount(), 10);
  // The inverse of a list that is not a subset counts what it holds.
  c.AddRange(R(5), 20);
  c.InvertRids(a);
  EXPECT_EQ(Contents(c), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(c.GetCount(), 4);
  c.DiffRids(a, a);
  EXPECT_TRUE(c.IsClear());
  c.AndRids(a, a);
  EXPECT_EQ(Contents(c), Contents(a));
  c.Clear();
  c.OrRids(a, a);
  EXPECT_EQ(Contents(c), Contents(a));
  // A detached list answers empty and ignores changes.
  DBRidList detached(false);
  detached.Add(R(4));
  EXPECT_FALSE(detached.IsSet(R(4)));
  EXPECT_EQ(detached.GetCount(), 0);
  a.AndRids(detached);
  EXPECT_TRUE(a.IsClear());
  EXPECT_FALSE(NoRidList.IsValid());
}

TEST_F(RidListFixture, LockedListFromSeveralThreads) {
  HBPosition root(mFile);
  DBRidList list(root, R(7), true);
  constexpr int kThreads = 4;
  constexpr uint64_t kPer = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&list, t] {
      DBRidListIter it(&list);
      HBSerialKey<9> k;
      for (uint64_t i = 0; i < kPer; ++i) {
        list.Add(R(1 + uint64_t(t) + kThreads * i * 3));
        if (i % 500 == 0) {
          it.GetBegin();
          while (it.NextRid(k)) {
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(list.GetCount(), int64_t(kThreads * kPer));
  Ids all = Contents(list);
  EXPECT_EQ(all.size(), size_t(kThreads * kPer));
}

}  // namespace
}  // namespace DBRidList_test
}  // namespace Velmar
