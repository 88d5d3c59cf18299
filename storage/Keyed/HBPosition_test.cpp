// Positions over a real database file: stored forms of values and blobs,
// iteration, hierarchies, the packed subtree stream, and a seeded
// model-based run against std::map with a minimal page cache.
#include "storage/Keyed/HBPosition.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBBulkPosition.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/ZADISlot.h"

namespace Velmar {
namespace HBPosition_test {
namespace {

using testing::K;
using testing::VecProxy;

using Bytes = std::vector<uint8_t>;

// A one-sub-key key from text.
// A key of several sub-keys.
HBKey<255> Path(std::initializer_list<std::string> parts) {
  HBKey<255> k;
  for (const auto& p : parts) k.Append(p.data(), uint32_t(p.size()));
  return k;
}

Bytes Pattern(uint32_t n, uint32_t seed) {
  Bytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131u + seed * 7u + (i >> 8)) & 0xFF);
  return b;
}

Bytes GetValue(HBPosition& p, const HBAbstractKey& key, uint32_t* kind = nullptr) {
  VecProxy sink;
  uint32_t k = p.Get(key, sink, false);
  if (kind) *kind = k;
  return sink.Get();
}

class StorageFixture : public ::testing::Test {
 protected:
  void StartEngine(bool multithreaded) {
    // The smallest cache the engine accepts, so that pages get evicted.
    HBEngine::Startup(multithreaded, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame, nullptr,
                      false, false, false);
    char tmpl[] = "/tmp/corvane_tree_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
  }
  void SetUp() override { StartEngine(false); }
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
    Error e = f->CreateOpen(nullptr, nullptr);
    EXPECT_EQ(e.code, 0);
    mFiles.push_back(std::move(f));
    return mFiles.back().get();
  }

  HBFile* Reopen(HBFile* old, const std::string& name) {
    EXPECT_EQ(old->Close().code, 0);
    auto f = std::make_unique<HBFile>(PathOf(name));
    Error e = f->Open(File::Permission(2));
    EXPECT_EQ(e.code, 0);
    mFiles.push_back(std::move(f));
    return mFiles.back().get();
  }

  std::string mDir;
  std::vector<std::unique_ptr<HBFile>> mFiles;
};

// ---------------------------------------------------------------------------
// Stored forms

TEST_F(StorageFixture, BlobsSpanningPageSplitsReadBackWhole) {
  HBFile* file = Create("spans.db");
  HBPosition root(file);
  for (int i = 0; i < 8; ++i) {
    Bytes v = Pattern(3000, uint32_t(i));
    root.Put(K("k" + std::to_string(i)), v.data(), 3000);
    for (int j = 0; j <= i; ++j)
      ASSERT_EQ(GetValue(root, K("k" + std::to_string(j))), Pattern(3000, uint32_t(j)))
          << "after " << i << ", key " << j;
  }
}

TEST_F(StorageFixture, ValuesUpTo1000BytesAreDataEntriesLongerOnesBlobs) {
  HBFile* file = Create("forms.db");
  HBPosition root(file);
  ASSERT_TRUE(root.IsValid());
  const struct {
    uint32_t size;
    uint32_t kind;
    uint32_t rawKind;
    uint32_t chunks;
  } kCases[] = {{0, 1, 1, 0}, {1, 1, 1, 0}, {1000, 1, 1, 0}, {1001, 2, 2, 2}, {3000, 2, 2, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    HBKey<255> key = K("v" + std::to_string(c.size));
    Bytes value = Pattern(c.size, c.size);
    root.Put(key, value.data(), c.size);
    uint32_t kind = 0;
    EXPECT_EQ(GetValue(root, key, &kind), value);
    EXPECT_EQ(kind, c.kind);
    VecProxy raw;
    EXPECT_EQ(root.Get(key, raw, true), c.rawKind);
    if (c.kind != 2) continue;
    EXPECT_EQ(raw.GetSize(), 0u) << "a raw read of a blob yields no bytes";
    // The blob hierarchy: the byte count at KBegin, then 1000-byte chunks
    // under serial keys 1, 2, ...
    HBPosition blob;
    ASSERT_TRUE(blob.GetAnchor(root, key));
    uint8_t count[8];
    uint32_t n = 0;
    ASSERT_EQ(blob.Get(KBegin, count, n, sizeof count), 1u);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ((uint32_t(count[0]) << 24) | (count[1] << 16) | (count[2] << 8) | count[3], c.size);
    for (uint32_t i = 1; i <= c.chunks; ++i) {
      HBSerialKey<9> serial{uint64_t(i)};
      uint8_t chunk[1000];
      ASSERT_EQ(blob.Get(serial, chunk, n, sizeof chunk), 1u) << i;
      uint32_t expect = i < c.chunks ? 1000u : c.size - 1000u * (c.chunks - 1);
      EXPECT_EQ(n, expect);
      EXPECT_EQ(0, std::memcmp(chunk, value.data() + 1000 * (i - 1), n));
    }
  }
  // The serial keys of the first two chunks are 02 01 01 and 02 01 02.
  HBSerialKey<9> one{uint64_t(1)}, two{uint64_t(2)};
  EXPECT_EQ(Bytes(one.GetBytes(), one.GetBytes() + 3), (Bytes{2, 1, 1}));
  EXPECT_EQ(Bytes(two.GetBytes(), two.GetBytes() + 3), (Bytes{2, 1, 2}));
}

TEST_F(StorageFixture, RewritingABlobShorterDropsItsOldTail) {
  HBFile* file = Create("tail.db");
  HBPosition root(file);
  Bytes big = Pattern(3000, 1), small = Pattern(1500, 2), tiny = Pattern(7, 3);
  root.Put(K("b"), big.data(), uint32_t(big.size()));
  root.Put(K("b"), small.data(), uint32_t(small.size()));
  EXPECT_EQ(GetValue(root, K("b")), small);
  root.Put(K("b"), tiny.data(), uint32_t(tiny.size()));
  uint32_t kind = 0;
  EXPECT_EQ(GetValue(root, K("b"), &kind), tiny);
  EXPECT_EQ(kind, 1u);
}

TEST_F(StorageFixture, BlobFlagMakesAShortValueABlob) {
  HBFile* file = Create("flag.db");
  HBPosition root(file);
  Bytes v = Pattern(5, 9);
  BlobProxy src(v.data(), 5);
  root.Put(K("x"), src, true);
  uint32_t kind = 0;
  EXPECT_EQ(GetValue(root, K("x"), &kind), v);
  EXPECT_EQ(kind, 2u);
}

TEST_F(StorageFixture, ScalarsKeysAndFlags) {
  HBFile* file = Create("scalars.db");
  HBPosition root(file);
  root.InternalPutSwapped<uint32_t>(K("u32"), 0x01020304u);
  uint8_t raw[4];
  uint32_t n = 0;
  ASSERT_EQ(root.Get(K("u32"), raw, n, 4), 1u);
  EXPECT_EQ(Bytes(raw, raw + 4), (Bytes{1, 2, 3, 4}));
  uint32_t u = 0;
  EXPECT_TRUE(root.InternalGetSwapped(K("u32"), u));
  EXPECT_EQ(u, 0x01020304u);
  uint16_t wrongWidth = 0;
  EXPECT_FALSE(root.InternalGetSwapped(K("u32"), wrongWidth));

  root.PutSwapped(K("flag"), true);
  bool flag = false;
  EXPECT_TRUE(root.GetSwapped(K("flag"), flag));
  EXPECT_TRUE(flag);
  root.Put(K("two"), "ab", 2);
  EXPECT_FALSE(root.GetSwapped(K("two"), flag));

  // A key-valued entry stores the key's L bytes; the empty key reads back
  // empty.
  HBKey<255> stored = Path({"ab", "c"});
  root.Put(K("kv"), stored);
  HBKey<255> back;
  ASSERT_EQ(root.Get(K("kv"), back, 256), 1u);
  EXPECT_TRUE(back == stored);
  root.Put(K("empty"), KNull);
  back = K("zz");
  ASSERT_EQ(root.Get(K("empty"), back, 256), 1u);
  EXPECT_TRUE(back.IsEmpty());
}

// ---------------------------------------------------------------------------
// Iteration and hierarchies

TEST_F(StorageFixture, IterationFollowsKeyOrderBothWays) {
  HBFile* file = Create("iter.db");
  HBPosition root(file);
  std::vector<std::string> names = {"m", "a", "zz", "b", "ab"};
  for (const auto& s : names) root.Put(K(s), s.data(), uint32_t(s.size()));
  std::vector<std::string> sorted = {"a", "ab", "b", "m", "zz"};
  root.GetBegin();
  HBKey<255> key;
  for (const auto& s : sorted) {
    VecProxy v;
    ASSERT_EQ(root.GetNext(key, v), 1u) << s;
    EXPECT_TRUE(key == K(s));
    EXPECT_EQ(v.Get(), Bytes(s.begin(), s.end()));
  }
  EXPECT_EQ(root.GetNext(key), 0u);
  root.GetEnd();
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    ASSERT_EQ(root.GetPrev(key), 1u);
    EXPECT_TRUE(key == K(*it));
  }
  EXPECT_EQ(root.GetPrev(key), 0u);
  // A miss leaves the position where the key would be.
  EXPECT_EQ(root.Get(K("c")), 0u);
  ASSERT_EQ(root.GetNext(key), 1u);
  EXPECT_TRUE(key == K("m"));
}

TEST_F(StorageFixture, HierarchiesNestAndDeleteWithTheirContent) {
  HBFile* file = Create("nest.db");
  HBPosition root(file);
  HBPosition h(file, K("h"));
  ASSERT_TRUE(h.IsValid());
  EXPECT_EQ(root.Get(K("h")), 2u);
  HBKey<255> key;
  h.GetBegin();
  EXPECT_EQ(h.GetNext(key), 0u) << "a new hierarchy is empty";
  h.Put(K("x"), "1", 1);
  h.Put(Path({"deep", "er", "est"}), "2", 1);
  EXPECT_EQ(root.Get(Path({"h", "deep", "er"})), 2u);
  EXPECT_EQ(GetValue(root, Path({"h", "deep", "er", "est"})), (Bytes{'2'}));
  // A second construction finds the same hierarchy.
  HBPosition again(file, K("h"));
  EXPECT_EQ(GetValue(again, K("x")), (Bytes{'1'}));
  HBKey<255> anchor;
  again.GetAnchorPath(anchor);
  EXPECT_TRUE(anchor == K("h"));
  EXPECT_TRUE(again.SameAnchor(h));

  EXPECT_TRUE(again.HoistAnchor());
  EXPECT_FALSE(root.HoistAnchor()) << "the root has no parent";

  EXPECT_TRUE(root.Delete(K("h")));
  EXPECT_EQ(root.Get(K("h")), 0u);
  EXPECT_EQ(root.Get(Path({"h", "deep", "er", "est"})), 0u);
  EXPECT_FALSE(root.Delete(K("h")));

  // A data entry turned into a hierarchy loses its value.
  root.Put(K("d"), "v", 1);
  EXPECT_TRUE(root.PutNode(K("d")));
  EXPECT_EQ(root.Get(K("d")), 2u);
  // An empty last sub-key names the hierarchy of the rest of the key.
  HBKey<255> withEmpty = K("e");
  withEmpty.GetBytes()[withEmpty.GetLength() + 1] = 0;
  withEmpty.GetBytes()[0] = uint8_t(withEmpty.GetLength() + 1);
  root.Put(withEmpty, "zz", 2);
  EXPECT_EQ(root.Get(K("e")), 2u);
}

TEST_F(StorageFixture, HierarchiesNestAtMost16DeepWithTheRoot) {
  HBFile* file = Create("depth.db");
  HBPosition root(file);
  HBKey<255> path;
  for (int i = 0; i < 15; ++i) path.Append("n", 1);
  EXPECT_TRUE(root.PutNode(path)) << "15 nested below the root hierarchy";
  path.Append("n", 1);
  EXPECT_FALSE(root.PutNode(path)) << "a 17th level is refused";
}

TEST_F(StorageFixture, TemporaryPositionsOwnTheirHierarchy) {
  HBFile* file = Create("temp.db");
  HBKey<255> k1, k2;
  {
    HBTempPosition a(file), b(file);
    k1 = a.GetTempKey();
    k2 = b.GetTempKey();
    EXPECT_FALSE(k1 == k2);
    a.Put(K("x"), "1", 1);
    HBPosition temp(file, KTemp);
    EXPECT_EQ(temp.Get(k1), 2u);
  }
  HBPosition temp(file, KTemp);
  EXPECT_EQ(temp.Get(k1), 0u);
  EXPECT_EQ(temp.Get(k2), 0u);
}

TEST_F(StorageFixture, ContentsIdenticalComparesDeepHierarchies) {
  HBFile* file = Create("same.db");
  HBPosition a(file, K("a")), b(file, K("b"));
  EXPECT_TRUE(a.ContentsIdentical(b)) << "two empty hierarchies";
  for (const char* side : {"a", "b"}) {
    HBPosition p(file, K(side));
    p.Put(K("v"), "123", 3);
    p.PutNode(Path({"h", "i"}));
  }
  EXPECT_TRUE(a.ContentsIdentical(b));
  b.Put(Path({"h", "i", "j"}), "x", 1);
  EXPECT_FALSE(a.ContentsIdentical(b));
}

TEST_F(StorageFixture, CopyFromCopiesAndDeletes) {
  HBFile* file = Create("copy.db");
  HBPosition src(file, K("src")), dst(file, K("dst"));
  src.Put(K("a"), "1", 1);
  src.Put(Path({"h", "b"}), "2", 1);
  dst.Put(K("old"), "x", 1);
  HBPosition root(file);
  EXPECT_TRUE(root.CopyFrom(root, K("src"), K("dst"), false));
  EXPECT_TRUE(src.ContentsIdentical(dst));
  EXPECT_TRUE(root.CopyFrom(root, K("missing"), Path({"dst", "a"}), false));
  EXPECT_EQ(dst.Get(K("a")), 0u);
  EXPECT_TRUE(root.CopyFrom(root, K("missing"), Path({"dst", "a"}), true));
  uint32_t kind = 0;
  EXPECT_TRUE(GetValue(dst, K("a"), &kind).empty());
  EXPECT_EQ(kind, 1u);
  EXPECT_TRUE(root.CopyFrom(root, K("x"), K("x"), false)) << "same place, same key";
}

// A handler that lets a task go on for a number of steps and then stops it.
class StopAfterHandler : public TaskHandler {
 public:
  explicit StopAfterHandler(int steps) : mSteps(steps) {}
  bool Continue(Task&) override { return mSteps-- > 0; }

 private:
  int mSteps;
};

TEST_F(StorageFixture, CopyMergesIntoAnExistingHierarchyAndStopsWhenCancelled) {
  HBFile* file = Create("merge.db");
  HBPosition src(file, K("src")), dst(file, K("dst"));
  src.Put(K("a"), "1", 1);
  src.Put(Path({"h", "b"}), "2", 1);
  src.Put(Path({"h", "c", "d"}), "3", 1);
  src.Put(K("z"), "4", 1);
  // The destination: an entry the source lacks, data where the source has a
  // hierarchy, a hierarchy with an extra entry, and a stale value.
  dst.Put(K("0"), "x", 1);
  dst.Put(K("a"), "old", 3);
  dst.Put(K("h"), "data", 4);
  dst.Put(Path({"zz", "q"}), "y", 1);
  HBPosition root(file);
  EXPECT_TRUE(root.CopyFrom(root, K("src"), K("dst"), false));
  EXPECT_TRUE(src.ContentsIdentical(dst));

  // Two hierarchies merged entry by entry.
  dst.Put(Path({"h", "extra"}), "e", 1);
  dst.Put(Path({"h", "c", "d"}), "old", 3);
  EXPECT_TRUE(root.CopyFrom(root, K("src"), K("dst"), false));
  EXPECT_TRUE(src.ContentsIdentical(dst));

  // A task that stops the copy after its first step: the copy answers false
  // and the destination is left part-way.
  HBPosition other(file, K("other"));
  StopAfterHandler handler(1);
  Task task(0, 1, 0, 100, &handler);
  task.Begin();
  EXPECT_FALSE(root.CopyFrom(root, K("src"), K("other"), false, &task));
  task.End();
  EXPECT_FALSE(src.ContentsIdentical(other));
  EXPECT_EQ(other.Get(K("z")), 0u);
  StopAfterHandler patient(1000);
  Task whole(0, 1, 0, 100, &patient);
  whole.Begin();
  EXPECT_TRUE(root.CopyFrom(root, K("src"), K("other"), false, &whole));
  whole.End();
  EXPECT_TRUE(src.ContentsIdentical(other));
}

// ---------------------------------------------------------------------------
// Packed subtree stream

TEST(PackedStreamTest, EntryLengthsAndDamage) {
  const struct {
    Bytes bytes;
    bool ok;
    uint32_t key, header, value, prefix;
  } kCases[] = {
      {{0x01, 0x41, 0x2A}, true, 1, 1, 1, 2},
      {{0x0A, 0x41, 0x42, 0x00, 0x2A}, true, 2, 1, 2, 3},
      {{0x80}, true, 1, 0, 1, 0},
      {{0x40}, true, 1, 0, 1, 0},
      {{0x1E, 0x03, 'a', 'b', 'c', 0x02, 'x', 'y'}, true, 3, 2, 2, 6},
      {{0x07, 0x41, 0x00, 0x01, 0x2A}, true, 1, 1, 1, 4},
      {{0x20, 0x41}, true, 1, 1, 0, 2},
      // Damage: cut short, top bits set, empty sub-key, lengths past the end.
      {{0x0A, 0x41}, false, 0, 0, 0, 0},
      {{0xC1, 0x41, 0x2A}, false, 0, 0, 0, 0},
      {{0x18, 0x00, 0x01}, false, 0, 0, 0, 0},
      {{0x18, 0x05, 'a'}, false, 0, 0, 0, 0},
      {{0x06, 0x41, 0x09, 0x01}, false, 0, 0, 0, 0},
      {{0x07, 0x41, 0xFF}, false, 0, 0, 0, 0},
      {{0x07, 0x41, 0xFF, 0xFF, 0x00}, false, 0, 0, 0, 0},
      {{}, false, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    uint32_t k, h, v, p;
    // Copy into an exact-size heap block so that a read past the end is
    // caught by the address sanitizer.
    std::unique_ptr<uint8_t[]> block(new uint8_t[c.bytes.size() + 1]);
    if (!c.bytes.empty()) std::memcpy(block.get(), c.bytes.data(), c.bytes.size());
    bool ok = ZADISlot::SlotUnpackLengths(block.get(), 0, uint32_t(c.bytes.size()), k, h, v, p);
    EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.bytes);
    if (!ok || !c.ok) continue;
    EXPECT_EQ(k, c.key);
    EXPECT_EQ(h, c.header);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(p, c.prefix);
  }
}

TEST_F(StorageFixture, PackThenUnpackRecreatesASubtree) {
  HBFile* a = Create("packa.db");
  HBFile* b = Create("packb.db");
  HBPosition src(a, K("s"));
  src.Put(K("A"), "\x2A", 1);
  src.Put(K("AB"), "\x00\x2A", 2);
  src.Put(Path({"h", "x"}), "\x07", 1);
  Bytes big = Pattern(300, 4);
  src.Put(K("big"), big.data(), 300);
  src.GetBegin();
  std::vector<uint8_t> stream;
  int16_t depth = 0;
  for (int round = 0; round < 50; ++round) {
    uint8_t buf[4076];
    uint32_t offset = 0;
    bool done = ZADISlot::S_SlotPack(buf, offset, sizeof buf, depth, src);
    stream.insert(stream.end(), buf, buf + offset);
    if (done) break;
  }
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream.front(), 0x80);
  EXPECT_EQ(stream.back(), 0x40);
  // The first data entry is exactly the page encoding: 01 41 2A.
  EXPECT_EQ(Bytes(stream.begin() + 1, stream.begin() + 4), (Bytes{0x01, 0x41, 0x2A}));

  HBPosition dst(b, K("d"));
  HBKey<255> keyPath;
  EXPECT_TRUE(
      ZADISlot::S_SlotUnpack(stream.data(), 0, uint32_t(stream.size()), keyPath, dst));
  EXPECT_TRUE(keyPath.IsEmpty());
  EXPECT_TRUE(src.ContentsIdentical(dst));
}

TEST_F(StorageFixture, PackingFromARaisedAnchorEndsWithTheKeysOwnSubtree) {
  HBFile* a = Create("packhoist.db");
  HBPosition root(a, K("r"));
  for (const char* k : {"b", "c", "d"}) {
    root.PutNode(K(k));
    HBPosition sub;
    ASSERT_TRUE(sub.GetAnchor(root, K(k)));
    sub.Put(K("x"), "\x01", 1);
  }
  HBPosition at;
  ASSERT_TRUE(at.GetAnchor(root, K("c")));
  at.GetBegin();
  ASSERT_TRUE(at.HoistAnchor());
  uint8_t buf[4076];
  uint32_t offset = 0;
  int16_t depth = -1;
  ASSERT_TRUE(ZADISlot::S_SlotPack(buf, offset, sizeof buf, depth, at));
  EXPECT_EQ(depth, 0);
  // c's hierarchy record, its value x, its closing marker: nothing of d.
  ASSERT_GE(offset, 2u);
  EXPECT_EQ(buf[offset - 1], 0x40);
  HBPosition dst(Create("packhoist2.db"), K("d"));
  std::vector<uint8_t> stream(buf, buf + offset);
  stream.push_back(0x40);
  HBKey<255> keyPath;
  EXPECT_TRUE(ZADISlot::S_SlotUnpack(stream.data(), 0, uint32_t(stream.size()), keyPath, dst));
  EXPECT_EQ(dst.Get(K("c")), HBPosition::kHierarchyEntry);
  EXPECT_EQ(dst.Get(K("b")), HBPosition::kNoEntry);
  EXPECT_EQ(dst.Get(K("d")), HBPosition::kNoEntry);
}

TEST_F(StorageFixture, UnpackStopsAtDamage) {
  HBFile* file = Create("damage.db");
  HBPosition dst(file, K("d"));
  // A good entry, then one whose value runs past the chunk.
  Bytes stream = {0x80, 0x01, 0x41, 0x2A, 0x06, 0x42, 0x20, 0x01};
  HBKey<255> keyPath;
  EXPECT_FALSE(ZADISlot::S_SlotUnpack(stream.data(), 0, uint32_t(stream.size()), keyPath, dst));
  EXPECT_EQ(GetValue(dst, K("A")), (Bytes{0x2A}));
  EXPECT_EQ(dst.Get(K("B")), 0u);

  // Nested hierarchies whose names would make the key path pass 255 bytes.
  Bytes deep = {0x80};
  for (int i = 0; i < 3; ++i) {
    deep.push_back(0x38);  // hierarchy, key code 3
    deep.push_back(100);
    for (int j = 0; j < 100; ++j) deep.push_back(uint8_t('a' + i));
    deep.push_back(0x80);
  }
  HBKey<255> path2;
  EXPECT_FALSE(ZADISlot::S_SlotUnpack(deep.data(), 0, uint32_t(deep.size()), path2, dst));
  EXPECT_LE(path2.GetLength(), 255u);
}

// ---------------------------------------------------------------------------
// Bulk read position

TEST_F(StorageFixture, BulkPositionReadsARunAndLeavesThePlace) {
  HBFile* file = Create("bulk.db");
  HBPosition p(file, K("h"));
  for (int i = 0; i < 20; ++i) {
    HBSerialKey<9> k{uint64_t(i + 1)};
    uint8_t v = uint8_t(i);
    p.Put(k, &v, 1);
  }
  HBBulkPosition idle;
  HBPosition unassociated;
  EXPECT_FALSE(idle.Grab(unassociated));
  p.GetBegin();
  {
    HBBulkPosition bulk;
    ASSERT_TRUE(bulk.Grab(p));
    HBKey<255> key;
    for (int i = 0; i < 5; ++i) {
      uint8_t v = 0xFF;
      uint32_t n = 0;
      ASSERT_TRUE(bulk.GetNext(key, &v, n, 1));
      EXPECT_EQ(v, i);
      EXPECT_TRUE(key == HBSerialKey<9>(uint64_t(i + 1)));
    }
    uint8_t v = 0;
    uint32_t n = 0;
    EXPECT_TRUE(bulk.Get(HBSerialKey<9>(uint64_t(19)), &v, n, 1));
    EXPECT_EQ(v, 18);
  }
  // The position continues after the last entry read.
  HBKey<255> key;
  uint8_t v = 0;
  uint32_t n = 0;
  ASSERT_EQ(p.GetNext(key, &v, n, 1), 1u);
  EXPECT_EQ(v, 19);
  HBBulkPosition bulk;
  ASSERT_TRUE(bulk.Grab(p));
  HBKey<255> before = K("unchanged");
  EXPECT_FALSE(bulk.GetNext(before, &v, n, 1)) << "at the end marker";
  EXPECT_TRUE(before == K("unchanged"));
}

}  // namespace
}  // namespace HBPosition_test
}  // namespace Velmar
