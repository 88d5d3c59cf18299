// Tests of Velmar::Error and the extended-error table.
#include <gtest/gtest.h>

#include <vector>

#include "Velmar/Support/Core/Error.h"

namespace Velmar {
namespace Error_test {
namespace {

struct RowCountString : ErrorString {
  using ErrorString::ErrorString;
  ExtendedError* MakePtr() const override { return new RowCountString(*this); }
};

// Counts live extended errors of this kind.
struct Tracked : ExtendedError {
  static inline int sLive = 0;
  Tracked(int32_t c, int32_t v) : ExtendedError(c, v) { ++sLive; }
  Tracked(const Tracked& o) : ExtendedError(o) { ++sLive; }
  ~Tracked() override { --sLive; }
  ExtendedError* MakePtr() const override { return new Tracked(*this); }
};

TEST(ErrorTest, BareCodesCarryNoDetails) {
  Error e = 20401;
  EXPECT_EQ(e.code, 20401);
  EXPECT_EQ(e.index, 0);
  e = 5;
  EXPECT_EQ(e.code, 5);
  EXPECT_EQ(e.GetExtendedError(), nullptr);
  Error zero;
  EXPECT_EQ(zero.code, 0);
}

TEST(ErrorTest, SetWithCodeZeroRegistersNothing) {
  const size_t before = Error::TableSize();
  Error e;
  e.Set(ErrorDetail(0, 5, 6));
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(Error::TableSize(), before);

  e.Set(ErrorDetail(12, 5, 6));
  EXPECT_NE(e.index, 0);
  e.Set(ErrorDetail(0, 0, 0));  // drops the details
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(Error::TableSize(), before);
}

TEST(ErrorTest, CopiesShareDetailsUntilTheLastLetsGo) {
  const size_t before = Error::TableSize();
  uint16_t index = 0;
  {
    Error copy;
    {
      Error e;
      e.Set(Tracked(7, 99));
      index = e.index;
      copy = e;
      EXPECT_EQ(copy.index, index);
      EXPECT_EQ(Tracked::sLive, 1);  // the stack object is gone, the clone lives
    }
    ExtendedError got;
    ASSERT_TRUE(got.RetrieveIt(copy));
    EXPECT_EQ(got.code, 7);
    EXPECT_EQ(got.value, 99);
  }
  EXPECT_EQ(Tracked::sLive, 0);
  EXPECT_EQ(Error::TableSize(), before);
  Error stale;
  stale.SetErrorIndexInternal(index);  // an index that names no entry
  EXPECT_EQ(stale.index, 0);
}

TEST(ErrorTest, SecondSetReplacesAndBareCodeDrops) {
  Error e;
  e.Set(Tracked(1, 1));
  e.Set(ErrorDetail(2, 3, 4));
  EXPECT_EQ(Tracked::sLive, 0);
  EXPECT_EQ(e.code, 2);
  ErrorDetail d;
  ASSERT_TRUE(d.Retrieve(e));
  EXPECT_EQ(d.detail, 4);
  e = 9;
  EXPECT_EQ(e.code, 9);
  EXPECT_EQ(e.index, 0);
  EXPECT_FALSE(d.Retrieve(e));
}

TEST(ErrorTest, RetrieveMatchesKindAndSubkinds) {
  Error e;
  e.Set(ErrorDetail(20410, 5, 4096));
  ErrorString s;
  EXPECT_FALSE(s.Retrieve(e));
  EXPECT_EQ(s.code, 0);  // unchanged
  ExtendedError any;
  EXPECT_TRUE(any.RetrieveIt(e));
  EXPECT_EQ(any.code, 20410);
  EXPECT_EQ(any.value, 5);

  Error rows;
  rows.Set(RowCountString(100, u"3 rows"));
  ErrorString fromSub(rows);
  EXPECT_EQ(fromSub.code, 100);
  EXPECT_EQ(fromSub.message, u"3 rows");
}

TEST(ErrorTest, ErrorCountCountsNonZeroCodes) {
  ErrorCount count;
  for (int c : {0, 5, 0, 7}) count += c;
  EXPECT_EQ(count.code, 7);
  EXPECT_EQ(count.value, 2);
  count.extra = 3;
  Error e;
  e.Set(count);
  ErrorCount back;
  ASSERT_TRUE(back.Retrieve(e));
  EXPECT_EQ(back.extra, 3);
  EXPECT_EQ(back.value, 2);
}

// The 16-bit index wraps; it never hands out 0 or an index still in use.
TEST(ErrorTest, IndexWrapSkipsZeroAndLiveEntries) {
  Error keep;
  keep.Set(ErrorDetail(1, 0, 0));
  const uint16_t kept = keep.index;
  {
    MutexHolder hold(Error::sMapMutex);
    Error::sIndex = static_cast<uint16_t>(kept - 1);  // next draw would be `kept`
  }
  Error next;
  next.Set(ErrorDetail(2, 0, 0));
  EXPECT_NE(next.index, kept);
  EXPECT_NE(next.index, 0);
  {
    MutexHolder hold(Error::sMapMutex);
    Error::sIndex = 65535;  // next draw wraps to 0
  }
  Error wrapped;
  wrapped.Set(ErrorDetail(3, 0, 0));
  EXPECT_NE(wrapped.index, 0);
  ErrorDetail d;
  ASSERT_TRUE(d.Retrieve(keep));
  EXPECT_EQ(d.code, 1);
}

TEST(ErrorTest, AFullTableKeepsTheCodeWithoutDetails) {
  const size_t before = Error::TableSize();
  Error held;
  held.Set(ErrorDetail(4, 0, 0));
  ASSERT_NE(held.index, 0);
  // Fill every free index of the table.
  std::vector<Error> filler;
  filler.reserve(65536);
  for (uint32_t i = 0; i < 65536u; ++i) {
    Error e;
    e.Set(ErrorDetail(9, 0, 0));
    if (e.index == 0) break;
    filler.push_back(e);
  }
  ASSERT_EQ(Error::TableSize(), 65535u);
  // Full: the code is taken, the details and the Error's old details go.
  held.Set(Tracked(7, 1));
  EXPECT_EQ(held.code, 7);
  EXPECT_EQ(held.index, 0);
  EXPECT_EQ(Tracked::sLive, 0) << "the unregistered copy is not leaked";
  ExtendedError got;
  EXPECT_FALSE(got.RetrieveIt(held));
  EXPECT_EQ(Error::TableSize(), 65534u);
  // Room again once an entry is let go.
  filler.pop_back();
  held.Set(Tracked(8, 2));
  EXPECT_NE(held.index, 0);
  ASSERT_TRUE(got.RetrieveIt(held));
  EXPECT_EQ(got.value, 2);
  filler.clear();
  held = 0;
  EXPECT_EQ(Error::TableSize(), before);
}

TEST(ErrorTest, HandlerMayOverrideOrKeep) {
  struct Clearing : InteractiveErrorHandler {
    void Process(Error& e) override { e = 0; }
  };
  Error e;
  e.Set(ErrorDetail(20402, 13, 0));
  InteractiveErrorHandler base;
  base.Process(e);
  EXPECT_EQ(e.code, 20402);
  Clearing clearing;
  clearing.Process(e);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.index, 0);
}

}  // namespace
}  // namespace Error_test
}  // namespace Velmar
