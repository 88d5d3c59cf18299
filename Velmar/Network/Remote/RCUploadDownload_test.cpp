// Chunked upload and download of keyed sub-trees between a guest and its
// host over the in-process loopback, with a test-only call whose host
// operation echoes, fills or drops the tree.
#include "Velmar/Network/Remote/RCUploadDownload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace RCUploadDownload_test {
namespace {

// A one-sub-key key of the bytes of `s`.
HBKey<255> K(const std::string& s) {
  HBKey<255> k;
  k.Set(s.data(), uint32_t(s.size()));
  return k;
}

constexpr int8_t kOpcode = 13;
constexpr uint32_t kCapacity = 1048877;
constexpr uint32_t kSession = 31;
constexpr uint32_t kHostFile = 6;

enum class Op { kEcho, kFill, kNothing };

// What the host side of the test call does; set by each test.
struct HostScript {
  Op op = Op::kEcho;
  uint32_t fillValues = 0;
  // The chunk (1-based) whose arrival drops the connection; 0 never.
  int dropAt = 0;
  RCLoopbackPair* pair = nullptr;
  std::atomic<int> chunks{0};
  std::atomic<int> operations{0};
};
HostScript* gScript = nullptr;

std::vector<uint8_t> Pattern(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131u + seed * 7u + (i >> 8)) & 0xFF);
  return b;
}

// Fills `p` with `groups` hierarchies of `values` values of `size` bytes
// (sizes above 1000 make blobs).
void FillTree(HBPosition& p, uint32_t groups, uint32_t values, uint32_t size) {
  for (uint32_t g = 0; g < groups; ++g) {
    HBKey<255> group = K("g" + std::to_string(g));
    p.PutNode(group);
    for (uint32_t v = 0; v < values; ++v) {
      HBKey<255> key(group);
      key.Append(K("v" + std::to_string(v)));
      const std::vector<uint8_t> bytes = Pattern(size, g * 1000 + v);
      p.Put(key, bytes.data(), size);
    }
  }
}

class TreeCall : public RCUploadDownload {
 public:
  TreeCall(RCConnection* connection, uint32_t sessionId = kSession, uint32_t fileId = kHostFile)
      : RCUploadDownload(connection, kOpcode, kCapacity, sessionId, fileId) {}
  TreeCall(RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length)
      : RCUploadDownload(c, capacity, buffer, length) {}

  void PerformPopAddition() override {
    const int chunk = ++gScript->chunks;
    if (chunk == gScript->dropAt && gScript->pair) gScript->pair->SetDown(true);
  }
  void PerformOperation() override {
    ++gScript->operations;
    HBPosition* p = GetPerformPosition();
    switch (gScript->op) {
      case Op::kEcho:
        p->Put(K("echo"), "\x01", 1);
        break;
      case Op::kFill:
        FillTree(*p, 4, gScript->fillValues, 1000);
        break;
      case Op::kNothing:
        SetDepth(-1);
        break;
    }
  }
};

// The host's table of guests: one guest, logged in unless a test says not.
class TreeHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection* c, uint32_t session, uint32_t file) override {
    return (c == mConnection && session == kSession && file == kHostFile) ? &mGuest : nullptr;
  }
  RCConnection* mConnection = nullptr;
  NetGuestFile mGuest;
};

class UploadDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gScript = &mScript;
    HBEngine::Startup(false, 16384, nullptr, false, false, false);
    mHostStack.RegisterTransactionClass(
        kOpcode,
        [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
          return static_cast<RCTransaction*>(new TreeCall(c, capacity, buffer, length));
        },
        "RCUploadToHost");
    mPair = std::make_unique<RCLoopbackPair>(mGuestStack, mHostStack, 5);
    mScript.pair = mPair.get();
    mHost = std::make_unique<TreeHost>(0x7FFF0073);
    mHost->mConnection = &mPair->HostConnection();
    mHost->mGuest.mLoggedIn = true;
    for (auto* f : {&mSourceFile, &mDestFile}) {
      *f = std::make_unique<HBFile>();
      ASSERT_EQ((*f)->CreateOpen(nullptr, nullptr).code, 0);
    }
    mSource = std::make_unique<HBPosition>(mSourceFile.get(), K("src"));
    mDest = std::make_unique<HBPosition>(mDestFile.get(), K("root"));
  }
  void TearDown() override {
    mSource.reset();
    mDest.reset();
    mHost.reset();
    mPair.reset();
    mSourceFile.reset();
    mDestFile.reset();
    HBEngine::Shutdown();
    gScript = nullptr;
  }

  // The downloaded tree below "dst" without the echo's marker.
  bool DestMatchesSource() {
    HBPosition got;
    if (!got.GetAnchor(*mDest, K("dst"))) return false;
    got.Delete(K("echo"));
    return mSource->ContentsIdentical(got);
  }

  HostScript mScript;
  RCNetworkStack mGuestStack, mHostStack;
  std::unique_ptr<RCLoopbackPair> mPair;
  std::unique_ptr<TreeHost> mHost;
  std::unique_ptr<HBFile> mSourceFile, mDestFile;
  std::unique_ptr<HBPosition> mSource, mDest;
};

TEST_F(UploadDownloadTest, TreesRoundTripInTheExpectedNumberOfExchanges) {
  struct Case {
    const char* name;
    uint32_t groups, values, size;
    int minChunks, maxChunks;  // requests the host receives
  } cases[] = {
      // One exchange: the request holds the whole tree, the reply the echo.
      {"small", 2, 5, 40, 1, 1},
      // About 3 MB with blobs: three upload chunks and three download
      // chunks, the reply to the last upload chunk being the first
      // download chunk.
      {"3 MB", 30, 50, 2000, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mSource->DeleteBelow();
    mDest->DeleteBelow();
    FillTree(*mSource, c.groups, c.values, c.size);
    mScript.chunks = 0;
    TreeCall call(&mPair->GuestConnection());
    ASSERT_EQ(call.Call(mSource.get(), KNull, mDest.get(), K("dst")).code, 0);
    EXPECT_GE(mScript.chunks.load(), c.minChunks);
    EXPECT_LE(mScript.chunks.load(), c.maxChunks);
    EXPECT_EQ(mScript.operations.exchange(0), 1) << "the operation runs once, after the upload";
    EXPECT_GT(call.GetBytesReceived(), 0u);
    EXPECT_TRUE(DestMatchesSource());
  }
}

TEST_F(UploadDownloadTest, DownloadOnlyAndEmptyDownloads) {
  // Nothing goes up; the host fills about 1.6 MB, which comes down in two
  // replies.
  mScript.op = Op::kFill;
  mScript.fillValues = 400;
  {
    TreeCall call(&mPair->GuestConnection());
    ASSERT_EQ(call.Call(nullptr, KNull, mDest.get(), K("dst")).code, 0);
    EXPECT_EQ(mScript.chunks.exchange(0), 2);
    HBPosition expected(mSourceFile.get(), K("expected"));
    FillTree(expected, 4, 400, 1000);
    HBPosition got;
    ASSERT_TRUE(got.GetAnchor(*mDest, K("dst")));
    EXPECT_TRUE(expected.ContentsIdentical(got));
  }
  // The operation sends nothing back: a complete, empty download that
  // creates no destination.
  mScript.op = Op::kNothing;
  FillTree(*mSource, 1, 3, 10);
  TreeCall call(&mPair->GuestConnection());
  ASSERT_EQ(call.Call(mSource.get(), KNull, mDest.get(), K("none")).code, 0);
  EXPECT_EQ(call.GetBytesReceived(), 0u);
  EXPECT_EQ(mDest->Get(K("none")), HBPosition::kNoEntry);
}

TEST_F(UploadDownloadTest, ADroppedConnectionLeavesNothingHalfStored) {
  // The destination holds an older tree; a download that dies after its
  // second reply must leave it as it was.
  mDest->PutNode(K("dst"));
  HBPosition old;
  ASSERT_TRUE(old.GetAnchor(*mDest, K("dst")));
  old.Put(K("keep"), "\x07", 1);
  // About 2.6 MB: three replies; the second request drops the connection.
  mScript.op = Op::kFill;
  mScript.fillValues = 650;
  mScript.dropAt = 2;
  TreeCall call(&mPair->GuestConnection());
  EXPECT_EQ(call.Call(nullptr, KNull, mDest.get(), K("dst")).code, 20603);
  HBKey<255> key;
  old.GetBegin();
  ASSERT_EQ(old.GetNext(key), HBPosition::kDataEntry);
  EXPECT_TRUE(key == K("keep"));
  EXPECT_EQ(old.GetNext(key), HBPosition::kNoEntry) << "no downloaded value was stored";

  // An upload cut after its first chunk never runs the operation.
  mPair->SetDown(false);
  mScript.chunks = 0;
  mScript.operations = 0;
  mScript.op = Op::kEcho;
  FillTree(*mSource, 30, 50, 2000);
  TreeCall upload(&mPair->GuestConnection());
  EXPECT_EQ(upload.Call(mSource.get(), KNull, mDest.get(), K("up")).code, 20603);
  EXPECT_EQ(mScript.operations.load(), 0);
  EXPECT_EQ(mDest->Get(K("up")), HBPosition::kNoEntry);
}

// A request built by hand: the common fields over an optional block.
struct RawRequest {
  std::vector<uint8_t> block;
  uint64_t perform = 0, copy = 0;
  int16_t depth = -1;
  uint32_t session = kSession;
  bool truncate = false;  // only part of the common fields
};

TEST_F(UploadDownloadTest, RefusedRequestsChangeNothing) {
  // A live copy handle of another call on this connection, to be forged
  // into requests of a different shape.
  mScript.op = Op::kEcho;
  struct Case {
    const char* name;
    RawRequest request;
    bool loggedIn;
  } cases[] = {
      {"not logged in", {{0x80, 0x01, 0x41, 0x2A, 0x40}}, false},
      {"another session", {{0x80, 0x01, 0x41, 0x2A, 0x40}, 0, 0, -1, 32}, true},
      {"forged copy handle", {{0x01, 0x41, 0x2A, 0x40}, 0, 0x1234567890ull}, true},
      {"forged perform handle", {{0x80, 0x40}, 0x1234567890ull, 0}, true},
      {"value runs past the block", {{0x80, 0x06, 0x42, 0x20, 0x01}}, true},
      {"short", {{}, 0, 0, -1, kSession, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mHost->mGuest.mLoggedIn = c.loggedIn;
    mScript.chunks = 0;
    mScript.operations = 0;
    RCTransaction req(&mPair->GuestConnection(), kOpcode, kCapacity, c.request.session, kHostFile,
                      0);
    req.ResetCallPush();
    if (c.request.truncate) {
      req.Push(uint16_t(7));
    } else {
      req.Push(c.request.block.data(), uint32_t(c.request.block.size()));
      req.Push(uint32_t(c.request.block.size()));
      req.Push(c.request.perform);
      req.Push(c.request.copy);
      req.Push(c.request.depth);
      req.Push(HBKey<2>());
    }
    ASSERT_EQ(req.Send().code, 0);
    EXPECT_EQ(mScript.operations.load(), 0);
    HBKey<255> key;
    int16_t depth = 0;
    uint64_t copy = 1, perform = 1;
    uint32_t n = 1;
    req.Pop(key);
    req.Pop(depth);
    req.Pop(copy);
    req.Pop(perform);
    req.Pop(n);
    EXPECT_FALSE(req.PopFailed());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(copy, 0u);
    EXPECT_EQ(perform, 0u);
    EXPECT_LT(depth, -1) << "refused, not an empty success";
  }
  // A refused call ends the client's call with an error.
  mHost->mGuest.mLoggedIn = false;
  FillTree(*mSource, 1, 2, 10);
  TreeCall call(&mPair->GuestConnection());
  EXPECT_EQ(call.Call(mSource.get(), KNull, mDest.get(), K("dst")).code, 100);
  EXPECT_EQ(mDest->Get(K("dst")), HBPosition::kNoEntry);
}

TEST_F(UploadDownloadTest, AHandleFromAnUnfinishedCallIsOnlyGoodOnItsConnection) {
  // Start a download that stops after its first reply, so the host keeps
  // the copy position registered for the next request.
  mScript.op = Op::kFill;
  mScript.fillValues = 400;
  RCTransaction first(&mPair->GuestConnection(), kOpcode, kCapacity, kSession, kHostFile, 0);
  first.ResetCallPush();
  first.Push(uint32_t(0));
  first.Push(uint64_t(0));
  first.Push(uint64_t(0));
  first.Push(int16_t(-1));
  first.Push(HBKey<2>());
  ASSERT_EQ(first.Send().code, 0);
  HBKey<255> key;
  int16_t depth = 0;
  uint64_t copy = 0, perform = 0;
  first.Pop(key);
  first.Pop(depth);
  first.Pop(copy);
  first.Pop(perform);
  ASSERT_GT(depth, 0);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(mPair->HostConnection().GetStoredPosition(copy) != nullptr, true);
  // The same handle over another connection names nothing there.
  RCLoopbackPair other(mGuestStack, mHostStack, 6);
  mHost->mConnection = &other.HostConnection();
  RCTransaction forged(&other.GuestConnection(), kOpcode, kCapacity, kSession, kHostFile, 0);
  forged.ResetCallPush();
  forged.Push(uint32_t(0));
  forged.Push(perform);
  forged.Push(copy);
  forged.Push(depth);
  forged.Push(HBKey<2>());
  ASSERT_EQ(forged.Send().code, 0);
  uint32_t n = 1;
  forged.Pop(key);
  forged.Pop(depth);
  forged.Pop(copy);
  forged.Pop(perform);
  forged.Pop(n);
  EXPECT_EQ(n, 0u);
  EXPECT_LT(depth, -1);
}

// Replies of a host that does not follow the protocol.
class BadReply : public RCTransaction {
 public:
  using RCTransaction::RCTransaction;
  int32_t Perform() override {
    ResetPerformPush();
    const std::vector<uint8_t>& r = sReply;
    Push(r.data(), uint32_t(r.size()));
    return 0;
  }
  bool ValidTransaction() override { return true; }
  static std::vector<uint8_t> sReply;
};
std::vector<uint8_t> BadReply::sReply;

TEST_F(UploadDownloadTest, MalformedRepliesEndTheCallWithoutStoring) {
  mHostStack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new BadReply(c, capacity, buffer, length, false));
      },
      "RCUploadToHost");
  // Common fields, bottom up: block, N, perform, copy, depth, key.
  auto reply = [](std::vector<uint8_t> block, uint32_t n, uint64_t copy, int16_t depth) {
    std::vector<uint8_t> r = block;
    for (int i = 3; i >= 0; --i) r.push_back(uint8_t(n >> (8 * i)));
    for (int i = 0; i < 8; ++i) r.push_back(0);
    for (int i = 7; i >= 0; --i) r.push_back(uint8_t(copy >> (8 * i)));
    r.push_back(uint8_t(uint16_t(depth) >> 8));
    r.push_back(uint8_t(depth));
    r.push_back(0);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"22 bytes", std::vector<uint8_t>(22, 0)},
      {"N beyond the reply", reply({0x80, 0x40}, 9, 0, 0)},
      {"N short of the reply", reply({0x77, 0x80, 0x40}, 2, 0, 0)},
      {"damaged last block", reply({0x80, 0x06, 0x42, 0x20, 0x01}, 5, 0, 0)},
      {"last block never closes", reply({0x80, 0x01, 0x41, 0x2A}, 4, 0, 0)},
      {"more follows at depth 0", reply({0x80, 0x01, 0x41, 0x2A}, 4, 99, 0)},
      {"damaged middle block", reply({0x80, 0x06, 0x42, 0x20, 0x01}, 5, 99, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BadReply::sReply = c.bytes;
    TreeCall call(&mPair->GuestConnection());
    EXPECT_EQ(call.Call(nullptr, KNull, mDest.get(), K("dst")).code, RCUploadDownload::kBadReply);
    HBPosition got;
    if (got.GetAnchor(*mDest, K("dst"))) {
      HBKey<255> key;
      got.GetBegin();
      EXPECT_EQ(got.GetNext(key), HBPosition::kNoEntry);
    }
  }
  BadReply::sReply.clear();
}

}  // namespace
}  // namespace RCUploadDownload_test
}  // namespace Velmar
