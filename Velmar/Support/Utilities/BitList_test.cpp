#include "Velmar/Support/Utilities/BitList.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace BitList_test {
namespace {

using Velmar::BitChunk;
using Velmar::BitList;

std::vector<unsigned char> Stored(const BitList& list) {
  int len = -1;
  std::unique_ptr<unsigned char[]> bytes(list.Serialize(len));
  return std::vector<unsigned char>(bytes.get(), bytes.get() + len);
}

uint32_t LE32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<unsigned int> Forward(BitList& list) {
  std::vector<unsigned int> out;
  unsigned int n = 0;
  for (bool ok = list.GetBegin(n); ok; ok = list.GetNext(n, n)) out.push_back(n);
  return out;
}

std::vector<unsigned int> Backward(BitList& list) {
  std::vector<unsigned int> out;
  unsigned int n = 0;
  for (bool ok = list.GetEnd(n); ok; ok = list.GetPrev(n, n)) out.push_back(n);
  return out;
}

TEST(BitListTest, AddRemoveAndChunkBoundaries) {
  BitList list;
  EXPECT_TRUE(list.Add(5));
  EXPECT_FALSE(list.Add(5));
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_TRUE(list.IsSet(5));
  EXPECT_FALSE(list.IsSet(6));

  list.Clear();
  EXPECT_TRUE(list.Add(8191));
  EXPECT_TRUE(list.Add(8192));
  std::vector<unsigned char> two = Stored(list);
  ASSERT_EQ(two.size(), 2u * 1036);
  EXPECT_EQ(LE32(two, 0), 0u);
  EXPECT_EQ(LE32(two, 1036), 8192u);

  EXPECT_TRUE(list.Remove(8192));
  EXPECT_FALSE(list.Remove(8192));
  EXPECT_FALSE(list.Remove(123456));
  std::vector<unsigned char> one = Stored(list);
  ASSERT_EQ(one.size(), 1036u);
  EXPECT_EQ(LE32(one, 0), 0u);
  // The emptied chunk is reused for a chunk elsewhere.
  EXPECT_TRUE(list.Add(90000));
  EXPECT_EQ(Forward(list), (std::vector<unsigned int>{8191, 90000}));

  // The very top of the number range.
  EXPECT_TRUE(list.Add(0xFFFFFFFFu));
  unsigned int n = 0;
  ASSERT_TRUE(list.GetEnd(n));
  EXPECT_EQ(n, 0xFFFFFFFFu);
  EXPECT_FALSE(list.GetNext(0xFFFFFFFFu, n));
}

TEST(BitListTest, NextAndPrevCrossChunks) {
  BitList list;
  list.Add(8191);
  list.Add(20000);
  unsigned int n = 0;
  ASSERT_TRUE(list.GetNext(8191, n));
  EXPECT_EQ(n, 20000u);
  ASSERT_TRUE(list.GetPrev(20000, n));
  EXPECT_EQ(n, 8191u);
  // From numbers in no chunk.
  ASSERT_TRUE(list.GetNext(10000, n));
  EXPECT_EQ(n, 20000u);
  ASSERT_TRUE(list.GetPrev(50000, n));
  EXPECT_EQ(n, 20000u);
  EXPECT_FALSE(list.GetPrev(8191, n));
  EXPECT_FALSE(list.GetNext(20000, n));

  BitList empty;
  EXPECT_FALSE(empty.GetBegin(n));
  EXPECT_FALSE(empty.GetEnd(n));
}

TEST(BitListTest, StoredFormIsByteExact) {
  BitList list;
  list.Add(8192 + 33);
  list.Add(0);
  list.Add(31);
  unsigned int n = 0;
  list.GetNext(0, n);  // moves chunk 0's cursor onto word 0, bit 31
  std::vector<unsigned char> b = Stored(list);
  ASSERT_EQ(b.size(), 2u * 1036);
  EXPECT_EQ(LE32(b, 0), 0u);           // base
  EXPECT_EQ(LE32(b, 4), 2u);           // count
  EXPECT_EQ(LE32(b, 8), 0x80000001u);  // word 0: bits 0 and 31
  for (size_t w = 1; w < 256; ++w) ASSERT_EQ(LE32(b, 8 + 4 * w), 0u);
  EXPECT_EQ(b[1032] | b[1033] << 8, 0);   // cursor word
  EXPECT_EQ(b[1034] | b[1035] << 8, 31);  // cursor bit
  EXPECT_EQ(LE32(b, 1036), 8192u);
  EXPECT_EQ(LE32(b, 1036 + 4), 1u);
  EXPECT_EQ(LE32(b, 1036 + 8 + 4), 2u);  // word 1, bit 1
}

TEST(BitListTest, ReadBackIgnoresRemainder) {
  BitList list;
  for (unsigned int v : {1u, 9000u, 70000u}) list.Add(v);
  std::vector<unsigned char> b = Stored(list);
  ASSERT_EQ(b.size(), 3108u);
  b.push_back(0xAA);
  b.push_back(0xBB);
  BitList back(b.data(), 3110);
  EXPECT_EQ(back.GetReadError().code, 0);
  EXPECT_TRUE(back == list);
  EXPECT_EQ(back.GetCount(), 3u);
  EXPECT_EQ(Forward(back), (std::vector<unsigned int>{1, 9000, 70000}));

  BitList none(nullptr, 5000);
  EXPECT_EQ(none.GetCount(), 0u);
  EXPECT_EQ(none.GetReadError().code, 0);
  BitList shorter(b.data(), 1035);
  EXPECT_EQ(shorter.GetCount(), 0u);
  BitList negative(b.data(), -1);
  EXPECT_EQ(negative.GetCount(), 0u);
}

TEST(BitListTest, DamagedStoredFormIsRefused) {
  BitList list;
  list.Add(1);
  list.Add(9000);
  const std::vector<unsigned char> good = Stored(list);
  struct Damage {
    const char* what;
    size_t offset;
    unsigned char value;
  } damages[] = {
      {"base not a multiple of 8192", 0, 0x01},
      {"count disagrees with bits", 4, 0x07},
      {"stray bit beside the count", 8 + 40, 0x10},
      {"second chunk before the first", 1036 + 1, 0x00},  // base 9000's chunk -> 0
  };
  for (const Damage& d : damages) {
    std::vector<unsigned char> bad = good;
    bad[d.offset] = d.value;
    BitList back(bad.data(), static_cast<int>(bad.size()));
    EXPECT_EQ(back.GetReadError().code, Velmar::kBitListDamagedError) << d.what;
    EXPECT_EQ(back.GetCount(), 0u) << d.what;
    unsigned int n = 0;
    EXPECT_FALSE(back.GetBegin(n)) << d.what;
  }
}

TEST(BitListTest, RandomBytesNeverCrash) {
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    std::vector<unsigned char> bytes(1036 * (1 + rng() % 3));
    for (auto& c : bytes) c = static_cast<unsigned char>(rng());
    // Half the rounds keep the chunks consistent so that the cursors, the
    // only free fields, are random.
    if (round % 2 == 0) {
      for (size_t c = 0; c < bytes.size() / 1036; ++c) {
        unsigned char* p = bytes.data() + c * 1036;
        uint32_t base = static_cast<uint32_t>(c) * 8192;
        uint32_t count = 0;
        for (int i = 0; i < 1024; ++i) count += std::popcount(p[8 + i]);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(base >> (8 * i));
        for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(count >> (8 * i));
      }
    }
    BitList list(bytes.data(), static_cast<int>(bytes.size()));
    if (round % 2 == 0) {
      ASSERT_EQ(list.GetReadError().code, 0);
    }
    uint64_t seen = Forward(list).size();
    EXPECT_EQ(seen, list.GetCount());
    EXPECT_EQ(Backward(list).size(), seen);
  }
}

TEST(BitChunkTest, AnyCursorValueIsSafe) {
  BitList list;
  list.Add(3);
  list.Add(8000);
  std::vector<unsigned char> b = Stored(list);
  const int16_t cursors[][2] = {{-5, 7},  {300, 7},  {0, 100},  {0, -100},
                                {255, 40}, {-32768, -32768}, {32767, 32767}};
  for (const auto& cur : cursors) {
    b[1032] = static_cast<unsigned char>(cur[0]);
    b[1033] = static_cast<unsigned char>(static_cast<uint16_t>(cur[0]) >> 8);
    b[1034] = static_cast<unsigned char>(cur[1]);
    b[1035] = static_cast<unsigned char>(static_cast<uint16_t>(cur[1]) >> 8);
    BitList back(b.data(), static_cast<int>(b.size()));
    ASSERT_EQ(back.GetReadError().code, 0);
    unsigned int pos = 0;
    BitChunk* chunk = back.FindChunk(3, pos);
    ASSERT_NE(chunk, nullptr);
    BitChunk copy = *chunk;
    unsigned int n = 0;
    while (chunk->GetNext(n)) ASSERT_TRUE(n == 3 || n == 8000);
    while (copy.GetPrev(n)) ASSERT_TRUE(n == 3 || n == 8000);
  }
}

TEST(BitChunkTest, CursorWalkAndSetAll) {
  BitChunk c(8192);
  EXPECT_FALSE(c.Set(5));  // outside the chunk's range
  EXPECT_TRUE(c.Set(8192));
  EXPECT_TRUE(c.Set(8192 + 8191));
  EXPECT_FALSE(c.Set(8192 + 8191));
  EXPECT_EQ(c.GetCount(), 2u);
  unsigned int n = 0;
  c.GetBegin();
  ASSERT_TRUE(c.GetNext(n));
  EXPECT_EQ(n, 8192u);
  ASSERT_TRUE(c.GetNext(n));
  EXPECT_EQ(n, 16383u);
  EXPECT_FALSE(c.GetNext(n));
  c.GetEnd();
  ASSERT_TRUE(c.GetPrev(n));
  EXPECT_EQ(n, 16383u);
  c.SetAt(16383);
  ASSERT_TRUE(c.GetPrev(n));
  EXPECT_EQ(n, 8192u);
  EXPECT_FALSE(c.GetPrev(n));

  c.SetAll();
  EXPECT_EQ(c.GetCount(), 8192u);
  EXPECT_TRUE(c.IsSet(12345));
  EXPECT_TRUE(c.Clr(12345));
  EXPECT_EQ(c.GetCount(), 8191u);
  c.Clear();
  EXPECT_EQ(c.GetCount(), 0u);
  EXPECT_EQ(c.GetBase(), 8192u);
  EXPECT_FALSE(c.IsSet(8192));
}

TEST(BitListTest, CopiesAreDeep) {
  BitList a;
  a.Add(1);
  a.Add(100000);
  BitList b(a);
  EXPECT_TRUE(a == b);
  b.Remove(1);
  EXPECT_TRUE(a.IsSet(1));
  EXPECT_FALSE(a == b);
  BitList c;
  c.Add(7);
  c = a;
  EXPECT_TRUE(c == a);
  EXPECT_FALSE(c.IsSet(7));
  BitList& self = c;
  c = self;
  EXPECT_TRUE(c == a);
}

TEST(BitListTest, MatchesAnOrderedSetModel) {
  std::mt19937 rng(4242);
  BitList list;
  std::set<unsigned int> model;
  // Numbers cluster in a few ranges so chunks fill, empty and come back.
  auto pick = [&] {
    static const unsigned int centres[] = {0, 8190, 40000, 0xFFFFE000u};
    return centres[rng() % 4] + rng() % 9000;
  };
  for (int step = 0; step < 20000; ++step) {
    unsigned int v = pick();
    if (rng() % 3 == 0) {
      ASSERT_EQ(list.Remove(v), model.erase(v) == 1);
    } else {
      ASSERT_EQ(list.Add(v), model.insert(v).second);
    }
    if (step % 2000 == 0) {
      ASSERT_EQ(list.GetCount(), model.size());
      std::vector<unsigned int> fwd(model.begin(), model.end());
      ASSERT_EQ(Forward(list), fwd);
      std::vector<unsigned int> back(model.rbegin(), model.rend());
      ASSERT_EQ(Backward(list), back);
      std::vector<unsigned char> bytes = Stored(list);
      BitList read(bytes.data(), static_cast<int>(bytes.size()));
      ASSERT_TRUE(read == list);
    }
  }
  for (int i = 0; i < 2000; ++i) {
    unsigned int v = pick();
    ASSERT_EQ(list.IsSet(v), model.count(v) == 1);
  }
}

}  // namespace
}  // namespace BitList_test
