#include "Velmar/Support/Utilities/BloomFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace BloomFilter_test {
namespace {

using Velmar::BitList;
using Velmar::BloomFilter;
using Velmar::MurmurHash;

std::vector<unsigned int> SetBits(const BloomFilter& f) {
  int len = 0;
  std::unique_ptr<unsigned char[]> bytes(f.Serialize(len));
  BitList list(bytes.get(), len);
  std::vector<unsigned int> out;
  unsigned int n = 0;
  for (bool ok = list.GetBegin(n); ok; ok = list.GetNext(n, n)) out.push_back(n);
  return out;
}

TEST(MurmurHashTest, KnownAnswers) {
  const unsigned char a[] = {0x61};
  const unsigned char abc[] = {0x61, 0x62, 0x63};
  const unsigned char abc16[] = {0x61, 0x00, 0x62, 0x00, 0x63, 0x00};
  EXPECT_EQ(MurmurHash(a, 1, 0), 0x92685F5Eu);
  EXPECT_EQ(MurmurHash(abc, 3, 0), 0x69D3CF87u);
  EXPECT_EQ(MurmurHash(abc16, 6, 0), 0x6B1EB6A5u);
  // No bytes: seed ^ 0 goes straight to the final mix.
  EXPECT_EQ(MurmurHash(nullptr, 5, 0), MurmurHash(abc, 0, 0));
  EXPECT_NE(MurmurHash(abc, 3, 1), MurmurHash(abc, 3, 0));
}

TEST(BloomFilterTest, BitsOfATextAreExact) {
  BloomFilter f(8192);
  f.Add(Velmar::unistring(u"abc"));
  EXPECT_EQ(SetBits(f), (std::vector<unsigned int>{5679, 5797, 5978, 6333}));
  EXPECT_TRUE(f.Exists(Velmar::unistring(u"abc")));
  EXPECT_TRUE(f.Exists(u"abc", 3));
  EXPECT_FALSE(f.Exists(u"abd", 3));
  EXPECT_EQ(f.GetHashCount(), 4u);
}

TEST(BloomFilterTest, SizeZeroUsesHashMagnitudes) {
  BloomFilter f(0);
  f.Add(u"abc", 3);
  std::vector<unsigned int> bits = SetBits(f);
  ASSERT_EQ(bits.size(), 4u);
  for (unsigned int b : bits) EXPECT_LE(b, 0x80000000u);
  // Reduced modulo 8,192 they are the bits of the 8,192-bit filter.
  std::vector<unsigned int> reduced;
  for (unsigned int b : bits) reduced.push_back(b % 8192);
  std::sort(reduced.begin(), reduced.end());
  EXPECT_EQ(reduced, (std::vector<unsigned int>{5679, 5797, 5978, 6333}));
}

TEST(BloomFilterTest, StoredFormReadsBackAsEightThousandBits) {
  BloomFilter f(8192);
  const char16_t* words[] = {u"alpha", u"beta", u"", u"\u00e9t\u00e9", u"gamma delta"};
  for (const char16_t* w : words) f.Add(Velmar::unistring(w));
  int len = 0;
  std::unique_ptr<unsigned char[]> bytes(f.Serialize(len));
  BloomFilter back(bytes.get(), len);
  EXPECT_EQ(back.GetReadError().code, 0);
  EXPECT_EQ(back.GetBitCount(), 8192u);
  for (const char16_t* w : words) EXPECT_TRUE(back.Exists(Velmar::unistring(w)));

  BloomFilter small(1000);
  small.Add(u"x", 1);
  std::unique_ptr<unsigned char[]> sb(small.Serialize(len));
  EXPECT_EQ(BloomFilter(sb.get(), len).GetBitCount(), 8192u);

  BloomFilter empty(nullptr, 0);
  EXPECT_EQ(empty.GetBitCount(), 8192u);
  EXPECT_FALSE(empty.Exists(u"alpha", 5));

  std::vector<unsigned char> damaged(bytes.get(), bytes.get() + len);
  damaged[0] ^= 1;
  BloomFilter bad(damaged.data(), len);
  EXPECT_EQ(bad.GetReadError().code, Velmar::kBitListDamagedError);
  EXPECT_FALSE(bad.Exists(u"alpha", 5));
}

}  // namespace
}  // namespace BloomFilter_test
