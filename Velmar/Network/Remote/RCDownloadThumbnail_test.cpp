// Thumbnail downloads over the in-process loopback: an image served in
// one and in two chunks, containers without a fitting thumbnail, refused
// callers, and a guest that keeps its block within what the first reply
// announced whatever a (scripted) host sends next.
#include "Velmar/Network/Remote/RCDownloadThumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/Network/Remote/RCDataCallTestUtil.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace RCDownloadThumbnail_test {
namespace {

struct Result {
  Error err;
  std::vector<uint8_t> bytes;
  CoordSize size;
  int32_t kind = -1;
};

class ThumbnailTest : public testing::DataCallFixture {
 protected:
  void SetUp() override {
    DataCallFixture::SetUp();
    RCDownloadThumbnail::Register(mHostStack);
    mTable.SetSerialKeyValue(0x81);
  }
  // A PNG-typed value of `bytes` that says it is w x h, saved in the
  // library; its member key.
  HBKey<255> SaveImage(const std::vector<uint8_t>& bytes, uint16_t w, uint16_t h) {
    DBBinaryData v;
    DBBinaryData::DataStream* s = v.InsertStream(QuadChar("PNGf"), 0);
    EXPECT_EQ(s->mData->Append(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size())).code, 0);
    const char dims[4] = {char(w >> 8), char(w & 0xFF), char(h >> 8), char(h & 0xFF)};
    EXPECT_EQ(v.InsertStream(QuadChar::kType_SIZE, 0)->mData->Append(dims, 4).code, 0);
    EXPECT_EQ(v.Save(mUser.get(), mTable, KUnknown, nullptr).code, 0);
    return v.GetLibraryKey();
  }
  Result Fetch(const HBAbstractKey& member, CoordSize size, uint32_t session = kSession) {
    RCDownloadThumbnail call(GuestConn(), session, kHostFile);
    Result r;
    r.size = size;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    r.err = call.Call(mTable, member, false, false, r.size, data, length, false, r.kind);
    if (data != nullptr) {
      r.bytes.assign(data, data + length);
      std::free(data);
    }
    return r;
  }
  HBSerialKey<5> mTable;
};

TEST_F(ThumbnailTest, ImagesThatFitComeInOneOrMoreChunks) {
  for (uint32_t n : {300u, RCDownloadThumbnail::kMaxChunk - 4 + 1000}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> bytes = testing::DataCallPattern(n, n % 11);
    const HBKey<255> member = SaveImage(bytes, 40, 30);
    Result r = Fetch(member, CoordSize(64, 64));
    ASSERT_EQ(r.err.code, 0);
    EXPECT_EQ(r.bytes, bytes);
    EXPECT_EQ(r.size, CoordSize(40, 30));
    EXPECT_EQ(r.kind, 1);
  }
}

TEST_F(ThumbnailTest, NoThumbnailMissingMembersAndStrangersAnswerErrors) {
  const HBKey<255> member = SaveImage(testing::DataCallPattern(50, 1), 40, 30);
  mHost->mOther.mLoggedIn = false;
  struct Case {
    const char* what;
    HBKey<255> member;
    CoordSize size;
    uint32_t session;
    int16_t result;
  } cases[] = {
      {"larger than asked", member, CoordSize(20, 20), kSession, 10},
      {"missing member", HBSerialKey<5>(0x4444), CoordSize(64, 64), kSession, 100},
      {"not logged in", member, CoordSize(64, 64), kSession + 1, 100},
      {"unknown session", member, CoordSize(64, 64), 99, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Fetch(c.member, c.size, c.session);
    EXPECT_EQ(r.err.code, c.result);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.kind, 0);
  }
}

// A host that answers from a script: per exchange, the total it announces,
// the bytes it sends, whether it adds the kind flag, and the result.
struct Reply {
  uint64_t total;
  uint32_t n;
  bool kindFlag;
  int16_t result;
};
std::vector<Reply> gScript;
Reply gRepeat{};
size_t gExchanges = 0;

class ScriptedHost : public RCTransaction {
 public:
  ScriptedHost(RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length)
      : RCTransaction(c, capacity, buffer, length, false) {}
  int32_t Perform() override {
    const Reply r = gExchanges < gScript.size() ? gScript[gExchanges] : gRepeat;
    ++gExchanges;
    ResetPerformPush();
    if (r.kindFlag) Push(uint32_t(1));
    uint8_t* at = PushPtr(r.n);
    if (at != nullptr) std::memset(at, 0xAB, r.n);
    Push(r.n);
    Push(uint32_t(7));
    Push(uint32_t(9));
    Push(r.total);
    Push(r.result);
    return 0;
  }
};

TEST_F(ThumbnailTest, GuestChecksEveryChunkAgainstTheFirstTotal) {
  mHostStack.RegisterTransactionClass(
      RCDownloadThumbnail::kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new ScriptedHost(c, capacity, buffer, length));
      },
      "Download Thumbnail");
  const uint64_t cap = uint64_t(RCDownloadThumbnail::kMaxChunks) * RCDownloadThumbnail::kMaxChunk;
  struct Case {
    const char* what;
    std::vector<Reply> script;
    Reply repeat;
    int16_t result;
    int32_t kind;
    size_t exchanges;
  } cases[] = {
      {"two chunks with kind", {{150, 100, true, 16}, {150, 50, true, 0}}, {}, 0, 2, 2},
      {"no kind flag", {{10, 10, false, 0}}, {}, 0, 0, 1},
      {"total grows", {{150, 100, true, 16}, {400, 50, true, 0}}, {}, -1, 0, 2},
      {"total shrinks", {{150, 100, true, 16}, {120, 50, true, 0}}, {}, -1, 0, 2},
      {"chunk passes the total", {{100, 101, true, 0}}, {}, -1, 0, 1},
      {"total beyond any run", {{cap + 1, 1, true, 16}}, {}, -1, 0, 1},
      {"last chunk leaves a gap", {{100, 60, true, 0}}, {}, -1, 0, 1},
      {"never ends", {}, {1000, 1, true, 16}, 16, 0, RCDownloadThumbnail::kMaxChunks},
      {"host error", {{0, 0, false, 10}}, {}, 10, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gScript = c.script;
    gRepeat = c.repeat;
    gExchanges = 0;
    Result r = Fetch(HBSerialKey<5>(1), CoordSize(64, 64));
    EXPECT_EQ(r.err.code, c.result);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(gExchanges, c.exchanges);
    if (c.result == 0) {
      EXPECT_EQ(r.bytes.size(), c.script[0].total);
      EXPECT_EQ(r.size, CoordSize(9, 7));
    } else {
      EXPECT_TRUE(r.bytes.empty());
    }
  }
  gScript.clear();
}

}  // namespace
}  // namespace RCDownloadThumbnail_test
}  // namespace Velmar
