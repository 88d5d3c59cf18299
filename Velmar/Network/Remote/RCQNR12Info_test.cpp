// The Connect and Tickle information blocks, byte for byte, and their
// readers over cut or damaged input.
#include "Velmar/Network/Remote/RCQNR12Info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Velmar/Network/Remote/RCTransaction.h"

namespace RCQNR12Info_test {
namespace {

using Velmar::RCMachineInfo;
using Velmar::unistring;

RCMachineInfo RCQNR12InfoTestMachine() {
  RCMachineInfo m;
  m.mExecutableType = 3;
  m.mApplicationType = 0;  // sent as 1
  m.mHostName = u"ab";
  m.mInstallationID = u"";
  m.mVersion = u"1";
  m.mMACAddresses = u"";
  m.mLanguage = 9;
  m.mProtocolVersion = 23;
  m.mMachineID = u"M";
  m.mWebServicesSettings = u"";
  m.mStandbyAddress = u"s";
  return m;
}

TEST(RCQNR12InfoTest, ConnectBlocksBothForms) {
  const RCMachineInfo m = RCQNR12InfoTestMachine();
  const std::vector<uint8_t> request = Velmar::MakeConnectRequest(m);
  // The engine's SCSU form of ASCII text: each byte combined with 0xA5.
  constexpr uint8_t k = 0xA5;
  const std::vector<uint8_t> expected = {3, 1, 2,  'a' ^ k, 'b' ^ k, 0, 1, '1' ^ k,
                                         0, 9, 23, 1,       'M' ^ k, 0, 1, 's' ^ k};
  EXPECT_EQ(request, expected);
  RCMachineInfo back;
  ASSERT_TRUE(Velmar::PopMachineInfo(request.data(), request.size(), 0, back));
  EXPECT_EQ(back.mHostName, u"ab");
  EXPECT_EQ(back.mApplicationType, 1);
  EXPECT_EQ(back.mStandbyAddress, u"s");

  uint8_t salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = uint8_t(i * 7 + 1);
  for (uint8_t version : {6, 20, 21, 23}) {
    const std::vector<uint8_t> reply = Velmar::MakeConnectReply(salt, m, version);
    EXPECT_EQ(reply.size(), 16u + expected.size() + (version < 21 ? 1u : 0u)) << int(version);
    uint8_t gotSalt[16];
    RCMachineInfo host;
    ASSERT_TRUE(Velmar::ReadConnectReply(reply.data(), reply.size(), gotSalt, host));
    EXPECT_EQ(std::vector<uint8_t>(gotSalt, gotSalt + 16), std::vector<uint8_t>(salt, salt + 16));
    EXPECT_EQ(host.mProtocolVersion, version < 21 ? 0 : 23) << int(version);
    EXPECT_EQ(host.mMachineID, version < 21 ? u"23" : u"M") << int(version);
  }
}

// Every cut of a valid block, and counts that pass the end, fail cleanly.
TEST(RCQNR12InfoTest, ReadersStopAtTheEnd) {
  const std::vector<uint8_t> request = Velmar::MakeConnectRequest(RCQNR12InfoTestMachine());
  for (size_t cut = 0; cut < request.size(); ++cut) {
    std::vector<uint8_t> part(request.begin(), request.begin() + long(cut));
    RCMachineInfo m;
    EXPECT_FALSE(Velmar::PopMachineInfo(part.data(), part.size(), 0, m)) << cut;
  }
  const std::vector<uint8_t> longCount = {3, 1, 200, 'a'};
  RCMachineInfo m;
  EXPECT_FALSE(Velmar::PopMachineInfo(longCount.data(), longCount.size(), 0, m));
  uint8_t salt[16];
  EXPECT_FALSE(Velmar::ReadConnectReply(request.data(), 15, salt, m));
  // Bytes after the eleven fields are ignored.
  std::vector<uint8_t> padded = request;
  padded.resize(1254, 0xEE);
  EXPECT_TRUE(Velmar::PopMachineInfo(padded.data(), padded.size(), 0, m));
}

TEST(RCQNR12InfoTest, ShortStringsAreCutAtACharacterBoundary) {
  // 200 ASCII characters fit; 300 are cut to 250 bytes.
  std::vector<uint8_t> seq;
  size_t end = Velmar::PushUnistring(seq, 0, unistring(300, u'x'));
  EXPECT_EQ(end, 251u);
  EXPECT_EQ(seq[0], 250);
  // A run of supplementary characters is never split inside a pair.
  unistring wide;
  for (int i = 0; i < 200; ++i) wide += u"\U0001F600";
  seq.clear();
  end = Velmar::PushUnistring(seq, 0, wide);
  ASSERT_LE(seq[0], 250);
  size_t at = 0;
  unistring back;
  ASSERT_TRUE(Velmar::PopUnistring(seq.data(), seq.size(), at, back));
  EXPECT_EQ(at, end);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.size() % 2, 0u);
  EXPECT_TRUE(back.back() >= 0xDC00 && back.back() <= 0xDFFF) << "ends with a whole pair";
  EXPECT_EQ(back, unistring(wide.substr(0, back.size())));
}

TEST(RCQNR12InfoTest, TickleRecordsAndPeerAddresses) {
  std::vector<uint8_t> info = Velmar::MakeTickleInfo({{7, 60}, {8, 1}, {9, 2}});
  ASSERT_EQ(info.size(), 30u);
  EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 10),
            (std::vector<uint8_t>{0, 0, 0, 7, 0, 0, 0, 60, 0, 0}));
  uint32_t session = 0, idle = 0;
  size_t ignored = 0;
  ASSERT_TRUE(Velmar::ReadTickleInfo(info.data(), info.size(), session, idle, ignored));
  EXPECT_EQ(session, 7u);
  EXPECT_EQ(idle, 60u);
  EXPECT_EQ(ignored, 20u);
  EXPECT_FALSE(Velmar::ReadTickleInfo(info.data(), 4, session, idle, ignored));

  struct Row {
    const char* endpoint;
    const char* address;
  } rows[] = {
      {"giop:tcp:10.0.0.2:5003", "10.0.0.2:5003"},
      {"giop:tcp:[::ffff:192.168.1.9]:40000", "192.168.1.9:40000"},
      {"giop:tcp:[2001:db8::1]:5003", "[2001:db8::1]:5003"},
      {"giop:unix:/tmp/sock", "127.0.0.1"},
      {"giop:ssl:127.0.0.1:5013", "127.0.0.1:5013"},
      {"nonsense", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Velmar::RCPeerAddressFromEndpoint(r.endpoint), r.address);
}

TEST(RCQNR12InfoTest, ConnectionIdsAndSaltsAreRandom) {
  std::set<uint32_t> ids;
  std::set<std::vector<uint8_t>> salts;
  for (int i = 0; i < 50; ++i) {
    uint32_t id = 0;
    uint8_t salt[16];
    ASSERT_TRUE(Velmar::RCNetworkStack::NewConnectionIDAndSalt(id, salt));
    EXPECT_NE(id, 0u);
    ids.insert(id);
    salts.insert(std::vector<uint8_t>(salt, salt + 16));
  }
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(salts.size(), 50u);
}

}  // namespace
}  // namespace RCQNR12Info_test
