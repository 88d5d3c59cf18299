// The broker's arguments and the object reference text of a host.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Velmar/Network/URL/ORBConfig.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace ORBConfig_test {
namespace {

using Velmar::BuildCorbalocString;
using Velmar::ORBConfig;

TEST(ORBConfigTest, CorbalocTexts) {
  const std::string key = "/%ffomniINSPOA%ffQNPOA%00QNRPO";
  EXPECT_EQ(BuildCorbalocString("db.example.com", 5003, key, false),
            "corbaloc:ssliop:1.2@db.example.com:5003,iiop:1.2@db.example.com:5003" + key);
  EXPECT_EQ(BuildCorbalocString("", 0, key, false),
            "corbaloc:ssliop:1.2@127.0.0.1:,iiop:1.2@127.0.0.1:" + key);
  // No local-socket element, even where one was asked for.
  EXPECT_EQ(BuildCorbalocString("127.0.0.1", 5003, key, true).find("omniunix"), std::string::npos);
  EXPECT_EQ(BuildCorbalocString("[::1]", 5003, key, true),
            "corbaloc:ssliop:1.2@[::1]:5003,iiop:1.2@[::1]:5003" + key);
}

TEST(ORBConfigTest, ArgumentsInKeyOrderWithTheFileWinning) {
  Velmar::testing::TempFolder temp;
  const std::string folder = temp.Native("orbconfig");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  FILE* f = std::fopen((folder + "/velmar_omniORB.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("# broker settings\ninConScanPeriod = 30\ntraceLevel=\"10\"\n", f);
  std::fclose(f);

  ORBConfig config("velmar_omniORB.txt");
  config.SetDefaultConfig(false);
  config.InsertKeyValuePair("inConScanPeriod", int64_t(145));
  config.InsertKeyValuePair("serverTransportRule", "* tcp,bidir");
  std::vector<std::string> none;
  EXPECT_FALSE(config.MergeORBConfig(none)) << "no folders: no file";
  EXPECT_EQ(none.size(), 2 * config.GetPairs().size());
  EXPECT_EQ(none[0], "-ORBacceptBiDirectionalGIOP");

  ORBConfig::SetSearchFolders({folder + "/missing", folder});
  std::vector<std::string> args;
  EXPECT_TRUE(config.MergeORBConfig(args));
  ORBConfig::SetSearchFolders({});
  std::remove((folder + "/velmar_omniORB.txt").c_str());
  const std::vector<std::string> expected = {
      "-ORBacceptBiDirectionalGIOP", "1",
      "-ORBclientTransportRule", "* ssl,tcp,bidir",
      "-ORBendPointPublish", "all(ipv4),all(ipv6)",
      "-ORBinConScanPeriod", "30",
      "-ORBmaxGIOPConnectionPerServer", "10",
      "-ORBofferBiDirectionalGIOP", "1",
      "-ORBoneCallPerConnection", "0",
      "-ORBserverTransportRule", "* tcp,bidir",
      "-ORBtraceLevel", "10"};
  EXPECT_EQ(args, expected);

  ORBConfig tunnel("");
  tunnel.SetDefaultConfig(true);
  EXPECT_EQ(tunnel.GetPairs().at("clientTransportRule"), "* http,ssl,tcp,bidir");
}

}  // namespace
}  // namespace ORBConfig_test
