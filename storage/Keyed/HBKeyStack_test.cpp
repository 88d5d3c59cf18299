// Key stacks and queues over a real database file: each container against
// a std::deque model through a seeded run of pushes and removals (with
// keys of the full 255 bytes), where the elements live in the file, byte
// strings through the buffer forms, and the lifetime of the hierarchy.
#include "storage/Keyed/HBKeyStack.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace HBKeyStack_test {
namespace {

using testing::K;

using testing::EngineScope;
using testing::PathOf;
using testing::TempFolder;

std::string Str(const HBAbstractKey& k) {
  return std::string(reinterpret_cast<const char*>(k.GetBytes()), k.GetSize());
}

// A one-sub-key key of n bytes (n up to 254, so L up to 255) unique to i.
HBKey<255> MakeKey(uint32_t i, uint32_t n) {
  std::string s(n, char('a' + i % 26));
  std::string tag = std::to_string(i);
  s.replace(0, std::min<size_t>(tag.size(), n), tag.substr(0, n));
  return K(s);
}

class KeyStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mEngine = std::make_unique<EngineScope>(false);
    mFile = std::make_unique<HBFile>(PathOf(mDir.File("stacks.db")));
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mRoot = std::make_unique<HBPosition>(mFile.get(), K("anchor"));
  }
  void TearDown() override {
    mRoot.reset();
    mFile->Close();
    mFile.reset();
    mEngine.reset();
  }
  // The entries of the container's hierarchy as seen by another position.
  std::vector<std::string> StoredKeys(const HBAbstractKey& hierarchy) {
    std::vector<std::string> out;
    HBPosition h;
    if (!h.GetAnchor(*mRoot, hierarchy)) return out;
    h.GetBegin();
    HBKey<255> key, value;
    while (h.GetNext(key, value, 256) == HBPosition::kDataEntry) out.push_back(Str(value));
    return out;
  }

  TempFolder mDir;
  std::unique_ptr<EngineScope> mEngine;
  std::unique_ptr<HBFile> mFile;
  std::unique_ptr<HBPosition> mRoot;
};

TEST_F(KeyStackTest, NinePushesSpillTheOldestFourAndComeBackReversed) {
  HBKeyStack stack(*mRoot, K("dups"));
  std::vector<std::string> pushed;
  for (uint32_t i = 0; i < 9; ++i) {
    HBKey<255> k = MakeKey(i, i % 2 ? 254 : 3);
    stack.Push(k);
    pushed.push_back(Str(k));
  }
  EXPECT_EQ(stack.GetCachedCount(), 5);
  // The first four live in the file under serial keys 1 to 4, whole.
  EXPECT_EQ(StoredKeys(K("dups")),
            std::vector<std::string>(pushed.begin(), pushed.begin() + 4));
  HBKey<255> out;
  for (int i = 8; i >= 0; --i) {
    ASSERT_TRUE(stack.Top(out));
    EXPECT_EQ(Str(out), pushed[size_t(i)]) << "top " << i;
    ASSERT_TRUE(stack.Pop(out));
    EXPECT_EQ(Str(out), pushed[size_t(i)]) << "pop " << i;
  }
  EXPECT_TRUE(StoredKeys(K("dups")).empty());
}

// Every container against a deque, with a seeded mix of adds and removals
// that keeps several dozen elements alive, so that keys cross between the
// ring and the file many times.  A third of the keys have the full length
// and a few are empty.
TEST_F(KeyStackTest, ContainersMatchAModelThroughLongRuns) {
  enum Kind { kKeyStack, kKeyQueue, kStack, kQueue };
  for (Kind kind : {kKeyStack, kKeyQueue, kStack, kQueue}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<HBKeyStack> ks;
    std::unique_ptr<HBStack> s;
    if (kind == kKeyStack) ks = std::make_unique<HBKeyStack>(*mRoot, K("c"));
    if (kind == kKeyQueue) ks = std::make_unique<HBKeyQueue>(*mRoot, K("c"));
    if (kind == kStack) s = std::make_unique<HBStack>(*mRoot, K("c"));
    if (kind == kQueue) s = std::make_unique<HBQueue>(*mRoot, K("c"));
    const bool lifo = kind == kKeyStack || kind == kStack;

    auto add = [&](const HBAbstractKey& k) { ks ? ks->Push(k) : s->Push(k); };
    auto peek = [&](HBAbstractKey& out) {
      switch (kind) {
        case kKeyStack: return ks->Top(out);
        case kKeyQueue: return static_cast<HBKeyQueue*>(ks.get())->Front(out);
        case kStack: return s->Top(out);
        case kQueue: return static_cast<HBQueue*>(s.get())->Front(out);
      }
      return false;
    };
    auto take = [&](HBAbstractKey& out) {
      switch (kind) {
        case kKeyStack: return ks->Pop(out);
        case kKeyQueue: return static_cast<HBKeyQueue*>(ks.get())->DeQ(out);
        case kStack: return s->Pop(out);
        case kQueue: return static_cast<HBQueue*>(s.get())->DeQ(out);
      }
      return false;
    };

    std::deque<std::string> model;
    std::mt19937 rng(1234);
    uint32_t serial = 0;
    for (int step = 0; step < 600; ++step) {
      // Grow during the first half, shrink during the second.
      bool grow = (rng() % 10) < (step < 300 ? 7u : 3u);
      HBKey<255> out = K("untouched");
      if (grow) {
        uint32_t len = serial % 3 == 0 ? 254 : 1 + rng() % 40;
        HBKey<255> k = MakeKey(serial, len);
        if (serial++ % 17 == 5) k.Clear();  // the empty key
        add(k);
        model.push_back(Str(k));
        continue;
      }
      if (model.empty()) {
        EXPECT_FALSE(peek(out));
        EXPECT_FALSE(take(out));
        EXPECT_EQ(Str(out), Str(K("untouched")));
        continue;
      }
      std::string want = lifo ? model.back() : model.front();
      ASSERT_TRUE(peek(out));
      ASSERT_EQ(Str(out), want) << "peek at step " << step;
      ASSERT_TRUE(take(out));
      ASSERT_EQ(Str(out), want) << "take at step " << step;
      lifo ? model.pop_back() : model.pop_front();
    }
    HBKey<255> out;
    while (!model.empty()) {
      ASSERT_TRUE(take(out));
      ASSERT_EQ(Str(out), lifo ? model.back() : model.front());
      lifo ? model.pop_back() : model.pop_front();
    }
    EXPECT_FALSE(take(out));
    EXPECT_EQ(ks ? ks->GetCount() : s->GetCount(), 0u);
  }
}

TEST_F(KeyStackTest, ByteStringsKeepTheirSizesAndZeroFillTheBuffer) {
  const std::vector<uint32_t> sizes = {0, 1, 999, 1000, 1001, 3500};
  for (bool queue : {false, true}) {
    SCOPED_TRACE(queue ? "queue" : "stack");
    std::unique_ptr<HBStack> s = queue ? std::make_unique<HBQueue>(*mRoot, K("b"))
                                       : std::make_unique<HBStack>(*mRoot, K("b"));
    for (uint32_t n : sizes) {
      std::vector<uint8_t> v(n);
      for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + n);
      s->Push(v.data(), n);
    }
    for (size_t j = 0; j < sizes.size(); ++j) {
      uint32_t n = queue ? sizes[j] : sizes[sizes.size() - 1 - j];
      std::vector<uint8_t> buf(4000, 0xEE);
      uint32_t got = 12345;
      ASSERT_TRUE(queue ? static_cast<HBQueue*>(s.get())->DeQ(buf.data(), got, 4000)
                        : s->Pop(buf.data(), got, 4000));
      ASSERT_EQ(got, n);
      for (uint32_t i = 0; i < 4000; ++i)
        ASSERT_EQ(buf[i], i < n ? uint8_t(i * 7 + n) : 0) << "size " << n << " byte " << i;
    }
    uint32_t got = 77;
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_FALSE(s->Pop(b, got, 4));
    EXPECT_EQ(got, 77u);
    EXPECT_EQ(b[0], 1);
  }
}

TEST_F(KeyStackTest, BufferSmallerThanTheElementTakesItsHead) {
  HBStack s(*mRoot, K("b"));
  const uint8_t v[6] = {1, 2, 3, 4, 5, 6};
  s.Push(v, 6);
  uint8_t buf[4] = {};
  uint32_t got = 0;
  ASSERT_TRUE(s.Top(buf, got, 4));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buf[3], 4);
  EXPECT_EQ(s.GetCount(), 1u);
}

TEST_F(KeyStackTest, HierarchyLivesExactlyAsLongAsTheContainer) {
  {
    HBKeyStack ks(*mRoot, K("ks"));
    HBKeyQueue kq(*mRoot, K("kq"));
    HBStack st(*mRoot, K("st"));
    HBQueue qu(*mRoot, K("qu"));
    for (uint32_t i = 0; i < 12; ++i) {
      ks.Push(MakeKey(i, 5));
      kq.Push(MakeKey(i, 5));
      st.Push(MakeKey(i, 5));
      qu.Push(MakeKey(i, 5));
    }
    for (const char* name : {"ks", "kq", "st", "qu"})
      EXPECT_EQ(mRoot->Get(K(name)), HBPosition::kHierarchyEntry) << name;
    // A second object on the same hierarchy starts empty.
    HBStack again(*mRoot, K("st"));
    HBKey<255> out;
    EXPECT_FALSE(again.Pop(out));
  }
  for (const char* name : {"ks", "kq", "st", "qu"})
    EXPECT_EQ(mRoot->Get(K(name)), HBPosition::kNoEntry) << name;
}

}  // namespace
}  // namespace HBKeyStack_test
}  // namespace Velmar
