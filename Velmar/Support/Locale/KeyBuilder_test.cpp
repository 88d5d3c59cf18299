// Sort keys: exact bytes of the layout, implicit weights, truncation at the
// capacity, the text-buffer reader, and the ordering properties of Compare.
#include "Velmar/Support/Locale/KeyBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/LanguageInternational.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {
namespace KeyBuilder_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Key(const International& intl, const std::u16string& text, bool matching = false,
          int32_t levels = 0, uint32_t capacity = 255, bool* complete = nullptr) {
  uint8_t buf[255];
  uint32_t length = capacity;
  bool ok = intl.MakeKey(buf, length, text.data(), static_cast<uint32_t>(text.size()), matching,
                         levels);
  if (complete) *complete = ok;
  return Bytes(buf, buf + length);
}

uint16_t Primary(char16_t c) { return Unicode::GetBaseSortWeight(c)->Primary(); }

// Big-endian bytes of 16-bit primaries.
Bytes Primaries(std::initializer_list<uint16_t> ps) {
  Bytes out;
  for (uint16_t p : ps) {
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p & 0xFF));
  }
  return out;
}

const ENG_International kEnglish;

TEST(KeyBuilderTest, ExactKeyBytes) {
  const uint16_t a = Primary(u'a');
  ASSERT_EQ(a, 0x120F);  // the 5.2 table's primary of "a"
  struct Case {
    std::u16string text;
    int32_t levels;
    Bytes key;
  };
  const Case cases[] = {
      // The empty text is the separators only.
      {u"", 0, {0, 0}},
      // Default accent: the level shows only as its separator.
      {u"a", 0, {0x12, 0x0F, 0, 0}},
      // á is a plus an acute element (secondary 0x32 stored as 0x32 - 31).
      {u"\u00E1", 0, {0x12, 0x0F, 0, 0, 1, 0x13}},
      // The same decomposed.
      {u"a\u0301", 0, {0x12, 0x0F, 0, 0, 1, 0x13}},
      // Case shows on level 3 only: tertiary 8 stored as 7.
      {u"A", 0, {0x12, 0x0F, 0, 0}},
      {u"A", 3, {0x12, 0x0F, 0, 0, 0, 7}},
      {u"a", 3, {0x12, 0x0F, 0, 0, 0}},
      // A single primary level has no separator at all.
      {u"ab", 1, Primaries({a, Primary(u'b')})},
      // A private-use character: (0xFFE0, 32, 2) then (its code unit, 0, 0).
      {u"\uE000", 0, {0xFF, 0xE0, 0xE0, 0x00, 0, 0}},
      // U+20000: (0xC180, 0, 0) then (0xDC00, 0, 0).
      {u"\U00020000", 0, {0xC1, 0x80, 0xDC, 0x00, 0, 0}},
      // Unified ideographs, extension A and Hangul syllables.
      {u"\u4E00", 0, {0x4E, 0x00, 0, 0}},
      {u"\u3400", 0, {0xA3, 0xCB, 0, 0}},
      {u"\uAC00", 0, {0xC5, 0xAD, 0, 0}},
      // A lone high surrogate adds nothing; the letter after it is weighted.
      {u"\xD800" u"a", 0, {0x12, 0x0F, 0, 0}},
      // A non-character above U+FFFD is ignorable.
      {u"\uFFFF" u"a", 0, {0x12, 0x0F, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Key(kEnglish, c.text, false, c.levels), c.key)
        << "text of " << c.text.size() << " units, first U+" << std::hex
        << (c.text.empty() ? 0 : int(c.text[0]));
  }
}

TEST(KeyBuilderTest, AccentAndCaseOrdering) {
  EXPECT_LT(Key(kEnglish, u"a"), Key(kEnglish, u"\u00E1"));
  EXPECT_LT(Key(kEnglish, u"\u00E1"), Key(kEnglish, u"b"));
  // Upper and lower case differ only with a third level.
  EXPECT_EQ(Key(kEnglish, u"Abc"), Key(kEnglish, u"abc"));
  EXPECT_NE(Key(kEnglish, u"Abc", false, 3), Key(kEnglish, u"abc", false, 3));
  EXPECT_LT(Key(kEnglish, u""), Key(kEnglish, u"a"));
  EXPECT_LT(kEnglish.Compare(unistring(u""), unistring(u" ")), 0);
  // Two unweighted characters order by code unit.
  EXPECT_LT(Key(kEnglish, u"\uE000"), Key(kEnglish, u"\uE001"));
}

TEST(KeyBuilderTest, CompatibilityIdeographTakesItsCanonicalWeight) {
  EXPECT_EQ(Key(kEnglish, u"\uF900"), Key(kEnglish, u"\u8C48"));
  // A compatibility ideograph outside the BMP maps to its canonical one.
  EXPECT_EQ(Key(kEnglish, u"\U0002F800"), Key(kEnglish, u"\u4E3D"));
  // With no level at all (raw code units) nothing is mapped.
  const International& raw = Locale::FixedInternationals(Locale::kType_UnicodeRaw);
  EXPECT_NE(Key(raw, u"\uF900"), Key(raw, u"\u8C48"));
  EXPECT_EQ(Key(raw, u"\uF900b"), Bytes({0xF9, 0x00, 0x00, 'b'}));
}

TEST(KeyBuilderTest, UnassignedPairAfterD87EKeepsItsLowHalf) {
  // U+2FA1E..U+2FBFF have no table entry: the pair is weighted as one
  // supplementary code point, so two of them do not key alike.
  EXPECT_NE(Key(kEnglish, u"\U0002FA30"), Key(kEnglish, u"\U0002FA31"));
  EXPECT_EQ(Key(kEnglish, u"\U0002FA30", false, 1), Bytes({0xFF, 0xE2, 0xFA, 0x30}));
}

TEST(KeyBuilderTest, TruncatesAtCapacity) {
  // 200 letters need 400 primary bytes.
  std::u16string longText(200, u'a');
  bool complete = true;
  Bytes key = Key(kEnglish, longText, false, 0, 255, &complete);
  EXPECT_FALSE(complete);
  EXPECT_EQ(key.size(), 254u);  // whole primaries only
  for (size_t i = 0; i < key.size(); i += 2) {
    ASSERT_EQ(key[i], 0x12);
    ASSERT_EQ(key[i + 1], 0x0F);
  }
  // Lower capacities keep a prefix of the full key.
  for (uint32_t cap : {1u, 2u, 3u, 10u, 100u}) {
    Bytes small = Key(kEnglish, u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", false, 0,
                      cap, &complete);
    EXPECT_FALSE(complete) << cap;
    EXPECT_LE(small.size(), cap);
    Bytes full = Key(kEnglish, u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
    EXPECT_TRUE(std::equal(small.begin(), small.end(), full.begin())) << cap;
  }
}

TEST(KeyBuilderTest, LevelThatFillsTheCapacityCountsAsCut) {
  // "á" is 2 primary bytes, 2 separator bytes and 2 accent bytes.
  bool complete = true;
  EXPECT_EQ(Key(kEnglish, u"\u00E1", false, 0, 6, &complete).size(), 6u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(Key(kEnglish, u"\u00E1", false, 0, 7, &complete).size(), 6u);
  EXPECT_TRUE(complete);
  // With three bytes of room the level-2 separator is a single zero.
  EXPECT_EQ(Key(kEnglish, u"a", false, 0, 3, &complete), Bytes({0x12, 0x0F, 0}));
  EXPECT_FALSE(complete);
}

TEST(KeyBuilderTest, LongTextsAndManyLevelsUseTheHeapBlock) {
  // More than 128 elements with accents: the level buffers move to the heap
  // and keep the first 128 elements' bytes.
  std::u16string accents(200, u'\u0301');
  bool complete = false;
  Bytes accentKey = Key(kEnglish, accents, false, 0, 255, &complete);
  // 200 secondary-only elements: no primary, two separators, 200 accent
  // bytes (elements past 128 were recorded in the heap block).
  EXPECT_TRUE(complete);
  ASSERT_EQ(accentKey.size(), 202u);
  EXPECT_EQ(accentKey[0], 0);
  EXPECT_EQ(accentKey[1], 0);
  EXPECT_TRUE(std::all_of(accentKey.begin() + 2, accentKey.end(), [](uint8_t b) { return b == 0x13; }));
  // Mixed: primaries first, then the first accent bytes that still fit.
  std::u16string text;
  for (int i = 0; i < 130; ++i) text += u"a\u0301";
  Bytes key = Key(kEnglish, text, false, 0, 255, &complete);
  EXPECT_FALSE(complete);
  // 127 primaries fit; the loop stops at the first that does not, so the
  // secondary level is never appended.
  ASSERT_EQ(key.size(), 254u);
  EXPECT_EQ(key[252], 0x12);
  EXPECT_EQ(key[253], 0x0F);
  // Six levels (explicit count): levels 4 to 6 are zero bytes, so only
  // their separators show.
  EXPECT_EQ(Key(kEnglish, u"a", false, 6), Bytes({0x12, 0x0F, 0, 0, 0, 0, 0, 0}));
}

TEST(KeyBuilderTest, TextBufferRangeKeysLikeThePointerForm) {
  TextBuffer buffer;
  const std::u16string text = u"x\u00C5ngstr\u00F6m \U00020000\uF900y";
  buffer.Insert(text.data(), 0, static_cast<uint32_t>(text.size()));
  const International* intls[] = {&kEnglish, Locale::LanguageInternational(Locale::kType_Swedish),
                                  Locale::LanguageInternational(Locale::kType_Japanese)};
  for (const International* intl : intls) {
    for (uint32_t start = 0; start < text.size(); ++start) {
      for (uint32_t count : {0u, 1u, 3u, 100u, 0xFFFFFFFFu}) {
        uint8_t a[255], b[255];
        uint32_t la = 255, lb = 255;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, text.size() - start));
        bool ca = intl->MakeKey(a, la, buffer, start, count, false, 0);
        bool cb = intl->MakeKey(b, lb, text.data() + start, n, false, 0);
        ASSERT_EQ(Bytes(a, a + la), Bytes(b, b + lb)) << start << " " << count;
        ASSERT_EQ(ca, cb);
      }
    }
    // A start beyond the buffer reads nothing.
    uint8_t k[255];
    uint32_t len = 255;
    EXPECT_TRUE(intl->MakeKey(k, len, buffer, 1000, 5, false, 0));
    EXPECT_EQ(Bytes(k, k + len), Key(*intl, u""));
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(KeyBuilderTest, CompareIsAntisymmetricAndTransitive) {
  const char16_t alphabet[] = {u'a', u'A', u'b', u'c', u'h', u's', u'z', u'e', u'o', u'u', u'l',
                               u' ', u'-', u'.', 0x00E4, 0x00F6, 0x00FC, 0x0301, 0x0308, 0x030C,
                               0x3042, 0x30AB, 0x30FC, 0x3005, 0x4E00, 0xAC00, 0xAC01, 0x0E44,
                               0xD840, 0xDC00, 0xF900, 0x0131, 0x0130, 0x00DF, 0xFF76};
  std::mt19937 rng(1234);
  std::vector<std::u16string> words;
  for (int i = 0; i < 150; ++i) {
    std::u16string w;
    int len = static_cast<int>(rng() % 7);
    for (int j = 0; j < len; ++j) w += alphabet[rng() % (sizeof(alphabet) / sizeof(alphabet[0]))];
    words.push_back(w);
  }
  const Locale::Type types[] = {Locale::kType_English, Locale::kType_German,
                                Locale::kType_Hungarian, Locale::kType_Japanese,
                                Locale::kType_Korean,  Locale::kType_Turkish,
                                Locale::kType_SpanishTraditional, Locale::kType_Thai,
                                Locale::kType_French};
  for (Locale::Type t : types) {
    const International& intl = *Locale::LanguageInternational(t);
    auto cmp = [&intl](const std::u16string& x, const std::u16string& y) {
      return intl.Compare(x.data(), static_cast<uint32_t>(x.size()), y.data(),
                          static_cast<uint32_t>(y.size()));
    };
    for (size_t i = 0; i < words.size(); ++i) {
      ASSERT_EQ(cmp(words[i], words[i]), 0);
      for (size_t j = i + 1; j < words.size(); ++j) {
        ASSERT_EQ(Sign(cmp(words[i], words[j])), -Sign(cmp(words[j], words[i])))
            << "type " << t << " words " << i << ", " << j;
      }
    }
    std::vector<std::u16string> sorted = words;
    std::sort(sorted.begin(), sorted.end(),
              [&](const std::u16string& x, const std::u16string& y) { return cmp(x, y) < 0; });
    for (size_t i = 0; i < sorted.size(); ++i) {
      for (size_t j = i + 1; j < sorted.size(); ++j) {
        ASSERT_LE(cmp(sorted[i], sorted[j]), 0) << "type " << t;
      }
    }
  }
}

// Compare stops at the first primary byte that differs; its sign must
// always be that of comparing the two full keys, truncation included.  The
// pairs share prefixes of every length (so the difference falls early, late,
// inside a contraction or past the capacity), and the alphabet holds
// contractions, expansions, ignorables, case and accent pairs, combining
// marks, decomposing ideographs and supplementary characters.
TEST(KeyBuilderTest, CompareSignEqualsFullKeyComparison) {
  const char16_t alphabet[] = {u'a', u'A', u'c', u'C', u'h', u'H', u'l', u'L', u's', u'z', u'd',
                               u'o', u'e', u'n', u'y', u'\'', u'-', u' ', 0x00E4, 0x00C4, 0x00F6,
                               0x00E5, 0x00DF, 0x00E9, 0x0131, 0x0130, 0x011F, 0x0301, 0x0308,
                               0x030A, 0x3042, 0x30AB, 0x30FC, 0x309D, 0x3005, 0x4E00, 0x7684,
                               0xAC00, 0x1100, 0x1161, 0xF900, 0xD87E, 0xDC00, 0xD840, 0xDC01,
                               0xDC02, 0xFF76, 0x00AD};
  constexpr size_t kLetters = sizeof(alphabet) / sizeof(alphabet[0]);
  std::mt19937 rng(20261217);
  auto randomText = [&](size_t length) {
    std::u16string w;
    for (size_t j = 0; j < length; ++j) w += alphabet[rng() % kLetters];
    return w;
  };
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (int i = 0; i < 600; ++i) {
    // Long texts pass the key's capacity of 255 bytes.
    const size_t prefix = i % 5 == 0 ? 100 + rng() % 80 : rng() % 8;
    const std::u16string shared = randomText(prefix);
    std::u16string a = shared + randomText(rng() % 6);
    std::u16string b = shared + randomText(rng() % 6);
    if (i % 7 == 0) b = a + randomText(1 + rng() % 2);  // one text a prefix of the other
    pairs.emplace_back(a, b);
  }
  const Locale::Type types[] = {Locale::kType_English, Locale::kType_German, Locale::kType_Swedish,
                                Locale::kType_Turkish, Locale::kType_Japanese, Locale::kType_Chinese,
                                Locale::kType_Korean,  Locale::kType_French,  Locale::kType_Hungarian,
                                Locale::kType_SpanishTraditional, Locale::kType_Thai};
  for (Locale::Type t : types) {
    const International& intl = *Locale::LanguageInternational(t);
    for (const auto& [a, b] : pairs) {
      const Bytes ka = Key(intl, a);
      const Bytes kb = Key(intl, b);
      const int full = Sign(std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end())
                                ? -1
                                : (ka == kb ? 0 : 1));
      ASSERT_EQ(Sign(intl.Compare(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()))), full)
          << "type " << t << " lengths " << a.size() << ", " << b.size();
    }
  }
}

// The key bytes of a fixed corpus, pinned: keys are stored in index files.
TEST(KeyBuilderTest, KeyBytesOfAFixedCorpusArePinned) {
  const char16_t alphabet[] = {u'a', u'A', u'c', u'h', u'l', u's', u'z', u'o', u'e', u'\'', u'-',
                               u' ', 0x00E4, 0x00C4, 0x00F6, 0x00E5, 0x00DF, 0x00E9, 0x0131,
                               0x0130, 0x0301, 0x0308, 0x3042, 0x30AB, 0x30FC, 0x3005, 0x4E00,
                               0xAC00, 0x1100, 0x1161, 0xF900, 0xD840, 0xDC01, 0xFF76, 0x00AD};
  std::mt19937 rng(7);
  const Locale::Type types[] = {Locale::kType_English, Locale::kType_German,  Locale::kType_Swedish,
                                Locale::kType_Turkish, Locale::kType_Japanese, Locale::kType_Chinese,
                                Locale::kType_Korean,  Locale::kType_French};
  uint64_t digest = 1469598103934665603ull;  // FNV-1a over every key and its length
  for (Locale::Type t : types) {
    const International& intl = *Locale::LanguageInternational(t);
    for (int i = 0; i < 300; ++i) {
      std::u16string w;
      const size_t length = i % 10 == 0 ? 140 : rng() % 12;
      for (size_t j = 0; j < length; ++j) w += alphabet[rng() % (sizeof(alphabet) / sizeof(alphabet[0]))];
      for (bool matching : {false, true}) {
        const Bytes key = Key(intl, w, matching);
        digest = (digest ^ key.size()) * 1099511628211ull;
        for (uint8_t byte : key) digest = (digest ^ byte) * 1099511628211ull;
      }
    }
  }
  EXPECT_EQ(digest, 5728093912582405421ull);
}

TEST(KeyBuilderTest, OneInternationalBuildsKeysOnManyThreads) {
  const std::u16string words[] = {u"ガーデン", u"かー", u"さゝ", u"人々", u"Müller", u"dzs", u"가각",
                                  u"\u4E00\uF900", u"\U00020000x", u"ｺｰﾋｰ"};
  for (Locale::Type t : {Locale::kType_Japanese, Locale::kType_Hungarian, Locale::kType_Korean}) {
    const International& intl = *Locale::LanguageInternational(t);
    std::vector<Bytes> expected;
    for (const auto& w : words) expected.push_back(Key(intl, w));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int n = 0; n < 4; ++n) {
      threads.emplace_back([&, n] {
        for (int round = 0; round < 200; ++round) {
          for (size_t i = 0; i < expected.size(); ++i) {
            if (Key(intl, words[i]) != expected[i]) ++mismatches[n];
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0) << t;
  }
}

}  // namespace
}  // namespace KeyBuilder_test
}  // namespace Velmar

namespace Velmar {
namespace KeyBuilder_test {
namespace {

// A tailoring that records the normalized cluster of every position.
class ClusterProbe : public UnicodeStandard_International {
 public:
  explicit ClusterProbe(int32_t country) : mCountry(country) {}
  int32_t GetCountryCode() const override { return mCountry; }
  bool TailorWeights(KeyBuilder& builder) const override {
    unistring cluster;
    int marks = builder.NormalizedCurrentChar(cluster);
    mClusters.push_back(cluster);
    mMarks.push_back(marks);
    return false;
  }
  mutable std::vector<unistring> mClusters;
  mutable std::vector<int> mMarks;

 private:
  int32_t mCountry;
};

TEST(KeyBuilderTest, NormalizedClusters) {
  struct Case {
    int32_t country;
    std::u16string text;
    std::u16string cluster;  // of the first position, zero-padded to 4
    int marks;
  } cases[] = {
      {21, u"a", std::u16string(u"A\0\0\0", 4), 0},
      {21, u"!", std::u16string(u"!\0\0\0", 4), 0},
      {43, u"i", std::u16string(u"\u0130\0\0\0", 4), 0},
      {43, u"\u0131", std::u16string(u"I\0\0\0", 4), 0},
      {21, u"\u010D", std::u16string(u"C\u030C\0\0", 4), 0},
      {21, u"c\u030C", std::u16string(u"C\u030C\0\0", 4), 1},
      {21, u"\u01FB", std::u16string(u"A\u030A\u0301\0", 4), 0},
      {21, u"a\u030A\u0301x", std::u16string(u"A\u030A\u0301\0", 4), 2},
      {21, u"e\u0301\u0302\u0303\u0304", u"E\u0301\u0302\u0303", 3},
  };
  for (const Case& c : cases) {
    ClusterProbe probe(c.country);
    uint8_t key[255];
    uint32_t length = 255;
    probe.MakeKey(key, length, c.text.data(), static_cast<uint32_t>(c.text.size()), false, 0);
    ASSERT_FALSE(probe.mClusters.empty());
    EXPECT_EQ(std::u16string(probe.mClusters[0]), c.cluster) << c.country;
    EXPECT_EQ(probe.mMarks[0], c.marks) << c.country;
  }
}

}  // namespace
}  // namespace KeyBuilder_test
}  // namespace Velmar
