#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/StyleBuffer.h"

namespace Velmar {
namespace StyleBuffer_test {
namespace {

using Buffer = StyleBuffer<CharacterStyle>;
// A run as (start, size of its style), size 0 for the end marker.
using Runs = std::vector<std::pair<uint32_t, int>>;

CharacterStyle Sized(uint16_t size) {
  CharacterStyle s;
  s.mSize = size;
  s.mMask.mBits = CharacterStyle::Mask::kSize;
  return s;
}

Runs RunsOf(const Buffer& b) {
  Runs out;
  for (const StyleRun& r : b.GetRuns())
    out.emplace_back(r.mStart, r.mStyleIndex == kNoStyleIndex ? 0 : b.GetStyleAt(r.mStyleIndex).mSize);
  return out;
}

// Every style is named by at least one run, its count is the number of runs
// naming it, runs are sorted, and the end marker only ends the list.
void ExpectConsistent(const Buffer& b) {
  const auto& runs = b.GetRuns();
  std::vector<uint32_t> uses(b.GetStyleCount(), 0);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(runs[i - 1].mStart, runs[i].mStart) << i;
    }
    if (runs[i].mStyleIndex == kNoStyleIndex) {
      EXPECT_EQ(i + 1, runs.size()) << "end marker before the end";
      continue;
    }
    ASSERT_LT(runs[i].mStyleIndex, b.GetStyleCount());
    ++uses[runs[i].mStyleIndex];
  }
  for (uint32_t k = 0; k < b.GetStyleCount(); ++k) {
    EXPECT_GT(uses[k], 0u) << "style " << k << " unused";
    EXPECT_EQ(uses[k], b.GetStyleAt(k).mUseCount) << "style " << k;
  }
}

const CharacterStyle kDefault = Sized(12);
// Makes a buffer with one run per (start, size).
void Fill(Buffer& b, const Runs& runs) {
  for (auto [start, size] : runs) b.AddRun(Sized(static_cast<uint16_t>(size)), start, kDefault, false);
}

TEST(StyleBuffer, EmptyBufferAnswersTheDefault) {
  Buffer b(Sized(30));
  EXPECT_EQ(b.RunCount(), 1u);
  EXPECT_EQ(b.GetNextRunStart(3), Buffer::kNotFound);
  EXPECT_EQ(b.Get(3).mSize, 30);
  EXPECT_EQ(b.GetInsertionStyle(3, false).mSize, 30);
  CharacterStyle common;
  EXPECT_TRUE(b.GetCommon(common, 0, 5, false));
  EXPECT_EQ(common.mMask.mBits, CharacterStyle::Mask::kAll);
}

TEST(StyleBuffer, AddRunCreatesMergesAndReusesStyles) {
  Buffer b;
  b.AddRun(Sized(20), 5, kDefault, true);
  EXPECT_EQ(RunsOf(b), (Runs{{0, 12}, {5, 20}}));
  b.AddRun(Sized(20), 5, kDefault, true);
  EXPECT_EQ(RunsOf(b), (Runs{{0, 12}, {5, 20}}));
  b.AddRun(CharacterStyle(b.GetDefault()), 5, b.GetDefault(), true);
  EXPECT_EQ(b.GetRuns().size(), 1u) << "the default again merges the runs back";
  ExpectConsistent(b);
}

TEST(StyleBuffer, AdjustRunsMovesRunsAtThePosition) {
  Buffer b;
  Fill(b, {{0, 10}, {5, 20}});
  b.AdjustRuns(5, 3, true);
  EXPECT_EQ(RunsOf(b), (Runs{{0, 10}, {8, 20}}));

  Buffer e;
  Fill(e, {{0, 10}, {5, 20}});
  e.SplitRun(1, 5);  // an empty run at 5 before the 20-point run
  e.ReplaceRun(1, Sized(30), false);
  ASSERT_EQ(RunsOf(e), (Runs{{0, 10}, {5, 30}, {5, 20}}));
  e.AdjustRuns(5, 3, true);
  EXPECT_EQ(RunsOf(e), (Runs{{0, 10}, {5, 30}, {8, 20}})) << "the empty run takes the new characters";
  ExpectConsistent(e);
}

TEST(StyleBuffer, RemoveRunsWithAndWithoutInsertionRun) {
  struct Case {
    bool keep;
    Runs expected;
  } cases[] = {
      {true, {{0, 10}, {5, 20}, {5, 30}}},
      {false, {{0, 10}, {5, 30}}},
  };
  for (const Case& c : cases) {
    Buffer b;
    Fill(b, {{0, 10}, {5, 20}, {8, 30}});
    b.RemoveRuns(5, 3, c.keep);
    EXPECT_EQ(RunsOf(b), c.expected) << c.keep;
    ExpectConsistent(b);
  }
}

TEST(StyleBuffer, TruncateRunsAtTheLength) {
  Buffer drop;
  Fill(drop, {{0, 10}, {10, 20}});
  drop.TruncateRuns(10, true);
  EXPECT_EQ(RunsOf(drop), (Runs{{0, 10}, {10, 0}}));
  EXPECT_EQ(drop.GetStyleCount(), 1u);
  EXPECT_EQ(drop.Get(12).mSize, 10) << "after the end marker the last styled run holds";

  Buffer keep;
  Fill(keep, {{0, 10}, {10, 20}, {14, 30}});
  keep.TruncateRuns(10, false);
  EXPECT_EQ(RunsOf(keep), (Runs{{0, 10}, {10, 20}, {10, 0}}));
  ExpectConsistent(keep);

  Buffer marker;
  Fill(marker, {{0, 10}, {4, 20}});
  marker.TruncateRuns(4, true);
  marker.RemoveRunAt(0);  // leaves the end marker alone
  ASSERT_EQ(RunsOf(marker), (Runs{{4, 0}}));
  marker.TruncateRuns(4, true);
  EXPECT_TRUE(marker.IsEmpty());
}

TEST(StyleBuffer, ApplyAtACaretMakesAnInsertionRun) {
  Buffer b;
  Fill(b, {{0, 10}});
  CharacterStyle bold;
  bold.AddFace(CharacterStyle::kBold);
  b.Apply(bold, 3, 0, &kDefault, kApplyMerge, false);
  ASSERT_EQ(b.GetRuns().size(), 3u);
  EXPECT_EQ(b.GetRuns()[1].mStart, 3u);
  EXPECT_EQ(b.GetRuns()[2].mStart, 3u);
  const CharacterStyle& typing = b.GetInsertionStyle(3, false);
  EXPECT_EQ(typing.mFace, CharacterStyle::kBold);
  EXPECT_EQ(typing.mSize, 10);
  EXPECT_EQ(b.Get(3).mFace, 0) << "the characters at 3 keep their style";
  ExpectConsistent(b);
}

TEST(StyleBuffer, ApplyOverARangeSplitsAndMerges) {
  Buffer b;
  Fill(b, {{0, 10}, {4, 20}, {8, 30}});
  b.Apply(Sized(40), 2, 4, &kDefault, kApplyMerge, false);
  EXPECT_EQ(RunsOf(b), (Runs{{0, 10}, {2, 40}, {6, 20}, {8, 30}}));
  b.Apply(Sized(40), 6, 4, &kDefault, kApplyMerge, false);
  EXPECT_EQ(RunsOf(b), (Runs{{0, 10}, {2, 40}, {10, 30}}));
  ExpectConsistent(b);
}

TEST(StyleBuffer, GetCommonDropsDifferingAttributes) {
  Buffer b;
  Fill(b, {{0, 10}, {5, 20}});
  CharacterStyle out;
  EXPECT_FALSE(b.GetCommon(out, 3, 4, false));
  EXPECT_FALSE(out.mMask.Has(CharacterStyle::Mask::kSize));
  EXPECT_TRUE(out.mMask.Has(CharacterStyle::Mask::kColor));
  EXPECT_TRUE(b.GetCommon(out, 5, 4, false));
  EXPECT_EQ(out.mSize, 20);
}

TEST(StyleBuffer, LastReferenceDeletesTheStyleAndRenumbers) {
  Buffer b;
  Fill(b, {{0, 10}, {3, 20}, {6, 30}});
  ASSERT_EQ(b.GetStyleCount(), 3u);
  b.RemoveRuns(3, 3, false);
  EXPECT_EQ(b.GetStyleCount(), 2u);
  EXPECT_EQ(RunsOf(b), (Runs{{0, 10}, {3, 30}}));
  EXPECT_EQ(b.GetRuns()[1].mStyleIndex, 1u);
  ExpectConsistent(b);
}

// ---------------------------------------------------------------------------
// Run blocks

std::string Block(std::initializer_list<uint32_t> words, const std::string& tail = "") {
  std::string out;
  for (uint32_t w : words)
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(w >> (8 * i)));
  return out + tail;
}

std::string Record(uint16_t size) {
  StringSwapStream s;
  Sized(size).Write(s);
  return s.str();
}

TEST(StyleBufferBlock, WritesTheRunBlock) {
  Buffer b;
  Fill(b, {{0, 12}, {5, 20}});
  StringSwapStream out;
  ASSERT_TRUE(b.WriteToStream(out, false));
  const std::string expected = Block({2, 0, 0, 5, 1, 2, 1}) + Record(12) + Block({1}) + Record(20);
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(b.GetWriteSizeInBytes(), expected.size());

  StringSwapStream in(out.str());
  Buffer back;
  ASSERT_TRUE(back.ReadFromStream(in));
  EXPECT_EQ(RunsOf(back), RunsOf(b));
  ExpectConsistent(back);

  Buffer empty;
  StringSwapStream nothing;
  EXPECT_TRUE(empty.WriteToStream(nothing, false));
  EXPECT_TRUE(nothing.str().empty());
  EXPECT_EQ(empty.GetWriteSizeInBytes(), 0u);
}

TEST(StyleBufferBlock, ReadsZeroRunsAndSkipsEndMarkers) {
  StringSwapStream zero(Block({0}));
  Buffer b;
  Fill(b, {{0, 10}});
  EXPECT_TRUE(b.ReadFromStream(zero));
  EXPECT_TRUE(b.IsEmpty());

  StringSwapStream marker(Block({2, 0, 0, 9, 0xFFFFFFFF, 1, 1}) + Record(14));
  Buffer m;
  ASSERT_TRUE(m.ReadFromStream(marker));
  EXPECT_EQ(RunsOf(m), (Runs{{0, 14}}));
}

TEST(StyleBufferBlock, RejectsDamagedBlocksWithAnEmptyBuffer) {
  const std::string good = Block({2, 0, 0, 5, 1, 2, 1}) + Record(12) + Block({1}) + Record(20);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut in the style records", good.substr(0, good.size() - 5)},
      {"cut in the runs", good.substr(0, 10)},
      {"style index outside the table", Block({2, 0, 0, 5, 7, 2, 1}) + Record(12) + Block({1}) + Record(20)},
      {"starts out of order", Block({2, 5, 0, 0, 1, 2, 1}) + Record(12) + Block({1}) + Record(20)},
      {"run count far beyond the bytes", Block({0xFFFFFFF0, 0, 0}) + Record(12)},
      {"style count far beyond the bytes", Block({1, 0, 0, 0xFFFFFFF0, 1}) + Record(12)},
      {"short style record", Block({1, 0, 0, 1, 1, 11}) + std::string(11, '\0')},
  };
  for (const auto& c : cases) {
    StringSwapStream in(c.bytes);
    Buffer b;
    Fill(b, {{0, 10}, {3, 20}});
    EXPECT_FALSE(b.ReadFromStream(in)) << c.what;
    EXPECT_TRUE(b.IsEmpty()) << c.what;
    EXPECT_EQ(b.GetStyleCount(), 0u) << c.what;
  }
}

TEST(StyleBufferBlock, UseCountsComeFromTheRuns) {
  // The block claims a use count of 1 for a style that two runs name; if
  // the count were believed, removing one run would delete a style the
  // other still names.
  StringSwapStream in(Block({3, 0, 0, 4, 1, 8, 0, 2, 1}) + Record(12) + Block({1}) + Record(20));
  Buffer b;
  ASSERT_TRUE(b.ReadFromStream(in));
  b.RemoveRuns(0, 4, false);
  ExpectConsistent(b);
  EXPECT_EQ(b.Get(0).mSize, 20);
  EXPECT_EQ(b.Get(5).mSize, 12);
}

}  // namespace
}  // namespace StyleBuffer_test
}  // namespace Velmar
