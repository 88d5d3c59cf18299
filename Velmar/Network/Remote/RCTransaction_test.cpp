// Remote-call transactions: header, stack encodings and pops that never
// read outside the stack; the back channel's record walk.
#include "Velmar/Network/Remote/RCTransaction.h"

#include <gtest/gtest.h>

#include <vector>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Utilities/PasswordHash.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {
namespace RCTransaction_test {
namespace {

std::vector<uint8_t> RCTransactionTestBytes(const RCTransaction& t) {
  return std::vector<uint8_t>(t.GetBuffer(), t.GetBuffer() + t.GetContentLength());
}

TEST(RCTransactionTest, HeaderAndStackBytes) {
  RCConnection c(1);
  RCTransaction t(&c, -64, 64, 0x01020304, 0x0A0B0C0D, 7);
  t.ResetCallPush();
  ASSERT_EQ(t.GetContentLength(), 20u);
  t.Push(int32_t(1));
  t.Push(uint16_t(2));
  HBKey<255> key;
  const uint8_t ab[2] = {0x61, 0x62};
  key.Append(ab, 2);  // 03 02 61 62: content 02 61 62, then the count 3
  t.Push(key);
  const std::vector<uint8_t> bytes = RCTransactionTestBytes(t);
  const std::vector<uint8_t> header = {0xC0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 10, 11, 12, 13, 0, 0, 0, 7};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), header);
  const std::vector<uint8_t> stack = {0, 0, 0, 1, 0, 2, 2, 0x61, 0x62, 3};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()), stack);

  std::vector<uint8_t> copy = bytes;
  RCTransaction r(&c, uint32_t(copy.size()), copy.data(), uint32_t(copy.size()), false);
  EXPECT_EQ(r.GetOpcode(), -64);
  EXPECT_EQ(r.GetSessionID(), 0x01020304u);
  EXPECT_EQ(r.GetHostFileID(), 0x0A0B0C0Du);
  EXPECT_EQ(r.GetTransactionID(), 1u);
  HBKey<255> k;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  EXPECT_TRUE(r.Pop(k));
  EXPECT_EQ(k, key);
  EXPECT_TRUE(r.Pop(u16));
  EXPECT_EQ(u16, 2);
  EXPECT_TRUE(r.Pop(i32));
  EXPECT_EQ(i32, 1);
  EXPECT_FALSE(r.PopFailed());
  EXPECT_EQ(r.GetContentLength(), 20u);
}

TEST(RCTransactionTest, TextsRoundTripWithAndWithoutALimit) {
  RCTransaction t(nullptr, 60, 256, 0, 0, 0);
  t.ResetCallPush();
  const unistring text = u"twenty characters!!!";
  t.Push(text, 10);
  t.Push(text);
  t.Push(unistring(u"\x65E5\x672C"));
  unistring a, b, c;
  EXPECT_TRUE(t.Pop(c));
  EXPECT_TRUE(t.Pop(b));
  EXPECT_TRUE(t.Pop(a));
  EXPECT_EQ(c, u"\x65E5\x672C");
  EXPECT_EQ(b, text);
  EXPECT_EQ(a, u"twenty cha");
}

TEST(RCTransactionTest, ShortStacksPopZerosAndAreMarked) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stack;
  } cases[] = {
      {"two bytes for a 4-byte pop", {0x12, 0x34}},
      {"string count past the stack", {0x41, 0, 0, 0, 9}},
      {"key count past the stack", {1, 1, 9}},
      {"key bytes that are not a key", {5, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A reply: a stack without a header.
    std::vector<uint8_t> bytes = c.stack;
    RCTransaction r(nullptr, uint32_t(bytes.size()), bytes.data(), uint32_t(bytes.size()), false);
    if (std::string(c.name).rfind("two", 0) == 0) {
      // The bytes that remain become the value's most significant bytes.
      uint32_t v = 1;
      EXPECT_FALSE(r.Pop(v));
      EXPECT_EQ(v, 0x12340000u);
    } else if (std::string(c.name).rfind("string", 0) == 0) {
      unistring s = u"stale";
      EXPECT_FALSE(r.Pop(s));
      EXPECT_TRUE(s.empty());
    } else {
      HBKey<255> k(uint8_t(7));
      EXPECT_FALSE(r.Pop(k));
      EXPECT_TRUE(k.IsEmpty());
    }
    EXPECT_TRUE(r.PopFailed());
    uint8_t b = 1;
    r.Pop(b);
    EXPECT_EQ(b, 0);  // the stack was emptied
    const uint8_t* zeros = r.PopPtr(4);
    EXPECT_EQ(zeros[0] | zeros[1] | zeros[2] | zeros[3], 0);
  }
}

// A received request's header is not part of its stack: a request that
// carries fewer values than its handler pops fails the pop instead of
// reading header bytes as a value.
TEST(RCTransactionTest, PopsOfAReceivedRequestStopAtItsHeader) {
  RCTransaction call(nullptr, 102, 64, 0x41424344u, 0x45464748u, 0x494A4B4Cu);
  call.ResetCallPush();
  call.Push(int32_t(5));
  std::vector<uint8_t> bytes(call.GetBuffer(), call.GetBuffer() + call.GetContentLength());
  RCTransaction r(nullptr, uint32_t(bytes.size()), bytes.data(), uint32_t(bytes.size()), false);
  int32_t fileId = 0;
  EXPECT_TRUE(r.Pop(fileId));
  EXPECT_EQ(fileId, 5);
  EXPECT_FALSE(r.PopFailed());
  unistring name = u"stale";
  EXPECT_FALSE(r.Pop(name));
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(r.PopFailed());
  uint32_t v = 1;
  EXPECT_FALSE(r.Pop(v));
  EXPECT_EQ(v, 0u) << "no header byte leaks into a value";
  EXPECT_EQ(r.GetSessionID(), 0x41424344u) << "the header itself is intact";
  // The reply the handler pushes may be popped whole.
  r.ResetPerformPush();
  r.Push(uint16_t(7));
  uint16_t result = 0;
  EXPECT_TRUE(r.Pop(result));
  EXPECT_EQ(result, 7);
}

TEST(RCTransactionTest, PushesThatDoNotFitChangeNothing) {
  RCTransaction t(nullptr, 60, 23, 0, 0, 0);
  t.ResetCallPush();
  EXPECT_FALSE(t.Push(uint32_t(5)));
  EXPECT_EQ(t.GetContentLength(), 20u);
  EXPECT_TRUE(t.Push(uint16_t(5)));
  EXPECT_FALSE(t.Push(unistring(u"ab")));  // the count no longer fits
}

TEST(RCTransactionTest, SendNeedsAConnectionThatIsUp) {
  RCConnection c(2);
  RCTransaction t(&c, 60, 64, 1, 0, 0);
  t.ResetCallPush();
  EXPECT_EQ(t.Send().code, 20603);
  c.SetConnected(true);
  c.SetPeer(&c);
  EXPECT_EQ(t.Send().code, 20603);  // no transport
  EXPECT_TRUE(c.IsDown()) << "a failed send drops the connection";
  c.SetConnected(true);
  c.SetPeer(&c);
  c.SetTransport([](std::vector<uint8_t>& bytes, bool) {
    bytes = {0x12, 0x34};
    return true;
  });
  EXPECT_EQ(t.Send().code, 0);
  uint16_t reply = 0;
  EXPECT_TRUE(t.Pop(reply));
  EXPECT_EQ(reply, 0x1234);
  c.SetTransport(nullptr);
}

// The documented example: int 1, u16 2 and the byte string "ab" lie above
// the header as 00000001 0002 6162 02, and pop back in reverse order.
TEST(RCTransactionTest, SessionRequestAndByteString) {
  DBSession session;
  RCConnection c(4);
  RCTransaction first(&session, &c, 12, 64);
  RCTransaction t(&session, &c, 12, 64);
  EXPECT_EQ(first.GetTransactionID(), 1u);
  EXPECT_EQ(t.GetTransactionID(), 2u) << "numbered by the session, not the connection";
  EXPECT_EQ(t.GetSessionID(), session.GetID());
  EXPECT_TRUE(t.ValidTransaction());
  RCTransaction none(nullptr, &c, 12, 64);
  EXPECT_EQ(none.GetTransactionID(), 1u) << "the connection's own counter";
  EXPECT_FALSE(none.ValidTransaction());
  EXPECT_EQ(c.GetReferenceCount(), 3);

  t.ResetCallPush();
  t.Push(int32_t(1));
  t.Push(uint16_t(2));
  const unsigned char ab[3] = {2, 0x61, 0x62};
  t.Push(ab);
  const std::vector<uint8_t> bytes = RCTransactionTestBytes(t);
  const std::vector<uint8_t> header = {12, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), header);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 2, 0x61, 0x62, 2}));
  std::vector<uint8_t> copy = bytes;
  RCTransaction r(&c, uint32_t(copy.size()), copy.data(), uint32_t(copy.size()), false);
  unsigned char got[256] = {};
  uint16_t u16 = 0;
  int32_t i32 = 0;
  EXPECT_TRUE(r.Pop(got));
  EXPECT_TRUE(r.Pop(u16));
  EXPECT_TRUE(r.Pop(i32));
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], 0x61);
  EXPECT_EQ(got[2], 0x62);
  EXPECT_EQ(u16, 2);
  EXPECT_EQ(i32, 1);
  EXPECT_EQ(r.GetSessionID(), session.GetID());
}

// A stack of exactly 1 MiB pops; a larger one pops only when the buffer
// is that large (a long reply must not pop as 0 and empty); a received
// length past the buffer is never read.
TEST(RCTransactionTest, TheOneMebibyteLimit) {
  for (uint32_t size : {1048576u, 1048577u}) {
    std::vector<uint8_t> bytes(size, 0);
    bytes[size - 4] = 0x7F;
    bytes[size - 1] = 0x01;
    RCTransaction r(nullptr, size, bytes.data(), size, false);
    EXPECT_EQ(r.ContentAvailable(), size);
    int32_t v = 0;
    EXPECT_TRUE(r.Pop(v)) << size;
    EXPECT_EQ(v, 0x7F000001);
  }
  std::vector<uint8_t> small(8, 0xEE);
  RCTransaction r(nullptr, 8, small.data(), 1048577, false);
  EXPECT_EQ(r.GetContentLength(), 8u);
  uint8_t b = 0;
  EXPECT_TRUE(r.Pop(b));
  EXPECT_EQ(b, 0xEE);
}

TEST(RCTransactionTest, RawSpaceIsChecked) {
  RCTransaction t(nullptr, 60, 24, 0, 0, 0);
  t.ResetCallPush();
  EXPECT_EQ(t.PushPtr(5), nullptr) << "PushPtr checks the capacity";
  EXPECT_EQ(t.GetContentLength(), 20u);
  uint8_t* at = t.PushPtr();
  at[0] = 0xAB;
  EXPECT_TRUE(t.PushLen(1));
  EXPECT_FALSE(t.PushLen(4));
  EXPECT_EQ(t.GetContentLength(), 21u);
  EXPECT_EQ(t.PopPtrNoDummyData(2), t.GetBuffer() + 19);
  EXPECT_EQ(t.PopPtrNoDummyData(30), nullptr);
  EXPECT_TRUE(t.PopFailed());
}

// Obscured bytes: PBKDF2-HMAC-SHA1 of the 20-byte hash with the
// connection's salt, one iteration, XORed in.  The key stream of this
// table is the one the openssl CLI gives for the same inputs.
TEST(RCTransactionTest, ObscuredBlocksAndStrings) {
  RCConnection c(5);
  uint8_t salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = uint8_t(0xA0 + i);
  c.SetSalt(salt);
  uint8_t hashBytes[20];
  for (int i = 0; i < 20; ++i) hashBytes[i] = uint8_t(i + 1);
  PasswordHash hash, other;
  hash.SetData(hashBytes, 20);
  hashBytes[0] ^= 1;
  other.SetData(hashBytes, 20);

  RCTransaction t(&c, 60, 128, 1, 0, 0);
  t.ResetCallPush();
  ASSERT_TRUE(t.PushEncrypt(hash, "hello", uint16_t(5)));
  const std::vector<uint8_t> bytes = RCTransactionTestBytes(t);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()),
            (std::vector<uint8_t>{0x70, 0x1B, 0x64, 0x17, 0xCF, 0, 5}));
  t.PushEncrypt(hash, unistring(u"secret é"));
  const uint32_t end = t.GetContentLength();

  unistring s;
  EXPECT_TRUE(t.PopEncrypt(hash, s));
  EXPECT_EQ(s, u"secret é");
  const uint8_t* block = nullptr;
  uint16_t n = 0;
  EXPECT_TRUE(t.PopEncrypt(hash, block, n));
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 5), "hello");

  // Another hash gives other bytes.
  std::vector<uint8_t> again = bytes;
  RCTransaction r(&c, uint32_t(again.size()), again.data(), uint32_t(again.size()), false);
  EXPECT_TRUE(r.PopEncrypt(other, block, n));
  EXPECT_NE(std::string(reinterpret_cast<const char*>(block), 5), "hello");
  EXPECT_GT(end, 27u);

  // A block that does not fit is not pushed.
  RCTransaction full(&c, 60, 26, 1, 0, 0);
  full.ResetCallPush();
  EXPECT_FALSE(full.PushEncrypt(hash, "hello", uint16_t(5)));
  EXPECT_EQ(full.GetContentLength(), 20u);
}

void RCConnectionTestSettings(int& port, bool& ssl, int& clientPort, bool& clientSSL,
                              unistring& authID) {
  port = 443;
  ssl = true;
  clientPort = 80;
  clientSSL = false;
  authID = u"1-12-3";
}

TEST(RCConnectionTest, WebServicesSettings) {
  struct Row {
    const char16_t* text;
    int port;
    bool flag;
  } rows[] = {
      {u"port=80;ssl=0", 80, false},
      {u"PORT=443; SSL=yes", 443, true},
      {u"ssl=true", 0, true},
      {u"port=8=0;ssl=FALSE", 0, false},
      {u";; ;port=;ssl", 0, false},
      {u"clientPort=5;port=99999999999", 0, false},
  };
  for (const Row& r : rows) {
    int port = -1;
    bool flag = true;
    EXPECT_EQ(RCConnection::ParseWebServicesSettings(r.text, port, flag, u"port", u"ssl"),
              r.port != 0);
    EXPECT_EQ(port, r.port);
    EXPECT_EQ(flag, r.flag);
  }
  EXPECT_EQ(RCConnection::GetWebServicesSettings(), u"");
  RCConnection::SetWebServicesSettingsCallback(RCConnectionTestSettings);
  const unistring mine = RCConnection::GetWebServicesSettings();
  RCConnection::SetWebServicesSettingsCallback(nullptr);
  EXPECT_EQ(mine, u"port=443;ssl=true;clientPort=80;clientSSL=false;authID=1-12-3");
  RCConnection peer(9);
  peer.SetPeerWebServicesSettings(mine);
  std::vector<int32_t> providers = {7};
  ASSERT_TRUE(peer.GetRemoteWebAuthProviderList(providers));
  EXPECT_EQ(providers, (std::vector<int32_t>{1, 12, 3}));
  int port = 0;
  bool flag = false;
  EXPECT_TRUE(RCConnection::ParseWebServicesSettings(mine, port, flag, u"clientPort", u"clientSSL"));
  EXPECT_EQ(port, 80);
  EXPECT_FALSE(flag);
}

TEST(RCConnectionTest, BackChannelRecordsStopAtTheEnd) {
  static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sRecords;
  sRecords.clear();
  const auto saved = RCConnection::sBackChannelCallback.load();
  RCConnection::sBackChannelCallback.store(
      [](RCConnection*, uint32_t session, const uint8_t* bytes, uint32_t n) {
        sRecords.push_back({session, std::vector<uint8_t>(bytes, bytes + n)});
      });
  RCConnection c(3);
  const std::vector<uint8_t> octets = {255, 0, 0, 0, 0, 7, 0, 2, 0xAA, 0xBB,  // one record
                                       0, 0, 0, 8, 0, 9, 0xCC};                // runs past the end
  c.ProcessBackChannel(octets.data(), uint32_t(octets.size()));
  ASSERT_EQ(sRecords.size(), 1u);
  EXPECT_EQ(sRecords[0].first, 7u);
  EXPECT_EQ(sRecords[0].second, (std::vector<uint8_t>{0xAA, 0xBB}));
  const uint8_t load[2] = {254, 42};
  c.ProcessBackChannel(load, 2);
  EXPECT_EQ(c.GetHostLoad(), 42);
  RCConnection::sBackChannelCallback.store(saved);
}

}  // namespace
}  // namespace RCTransaction_test
}  // namespace Velmar
