// The operation tracer: which configured members and key texts it takes,
// which operations match (the full key is the anchor path followed by the
// key), and the log file it writes: byte-order mark, numbered matches in
// one piece, appending to a marked log and rewriting an unmarked one.
#include "storage/Cache/HBOpTracer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "Velmar/Support/Core/unistring.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HBOpTracer_test {
namespace {

using testing::K;

using testing::EngineScope;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

std::string TextOf(const HBAbstractKey& k) {
  unistring t;
  k.InternalKeyToText(t);
  return std::string(t);
}

HBOpTracer::ConfigReader Reader(std::map<std::string, std::string> members) {
  return [members](const std::string& member, unistring& value) {
    auto it = members.find(member);
    if (it == members.end()) return false;
    value = unistring(it->second, Unicode::kEncoding_UTF8);
    return true;
  };
}

TEST(HBOpTracerConfig, ReadsTheThreeMembersAndSkipsBadKeyTexts) {
  const std::string a = TextOf(K("a")), b = TextOf(K("bb"));
  struct Case {
    std::map<std::string, std::string> members;
    bool on;
    size_t copy, del, put;
  } cases[] = {
      {{}, false, 0, 0, 0},
      {{{"[put]", ""}, {"copy", a}, {"put", a}}, false, 0, 0, 0},
      {{{"[put]", a + ", ZZ"}}, true, 0, 0, 1},
      {{{"[put]", "ZZ,Q"}}, false, 0, 0, 0},
      {{{"[copy]", a + "," + b}, {"[delete]", b}}, true, 2, 1, 0},
  };
  for (const Case& c : cases) {
    HBOpTracer tracer;
    EXPECT_EQ(tracer.ParseConfig(Reader(c.members)), c.on);
    EXPECT_EQ(tracer.Keys(kZADITraceCopy).size(), c.copy);
    EXPECT_EQ(tracer.Keys(kZADITraceDelete).size(), c.del);
    EXPECT_EQ(tracer.Keys(kZADITracePut).size(), c.put);
  }
  HBOpTracer tracer;
  tracer.ParseConfig(Reader({{"[copy]", a + "," + b}}));
  EXPECT_TRUE(tracer.Keys(kZADITraceCopy)[1] == K("bb"));
}

class HBOpTracerLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(HBOpTracer::LogFilePath().c_str());
    mEngine = std::make_unique<EngineScope>(false);
    mFile = std::make_unique<HBFile>(PathOf(mDir.File("traced.db")));
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
  }
  void TearDown() override {
    mFile->Close();
    mFile.reset();
    mEngine.reset();
    std::remove(HBOpTracer::LogFilePath().c_str());
  }
  std::string Log() {
    auto bytes = ReadAll(HBOpTracer::LogFilePath());
    return std::string(bytes.begin(), bytes.end());
  }

  TempFolder mDir;
  std::unique_ptr<EngineScope> mEngine;
  std::unique_ptr<HBFile> mFile;
};

TEST_F(HBOpTracerLog, MatchesOnTheFullKeyAndLogsThemNumbered) {
  HBOpTracer tracer;
  ASSERT_TRUE(tracer.ParseConfig(
      Reader({{"[put]", TextOf(K("top"))}, {"[delete]", TextOf(K("top"))}})));
  HBPosition top(mFile.get(), K("top"));
  HBPosition other(mFile.get(), K("other"));
  HBKey<255> topX;
  topX.Concat(K("top"), K("x"));

  EXPECT_FALSE(tracer.Trace(kZADITracePut, &other, K("x")));
  EXPECT_FALSE(tracer.Trace(kZADITraceCopy, &top, K("x")));  // no copy keys
  EXPECT_FALSE(tracer.Trace(7, &top, K("x")));
  EXPECT_FALSE(tracer.Trace(kZADITracePut, nullptr, K("x")));
  EXPECT_TRUE(Log().empty());

  ASSERT_TRUE(tracer.Trace(kZADITracePut, &top, K("x")));
  // A delete below the anchor: the anchor path alone is the full key.
  ASSERT_TRUE(tracer.Trace(kZADITraceDelete, &top, KNull));

  std::string log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  std::string first = "***** MATCH 1 ******\n  File: " +
                      mFile->GetPath().GetOSCommandLineFormat() + "\n  Thread: ";
  EXPECT_EQ(log.substr(3, first.size()), first);
  EXPECT_NE(log.find("\n  Time: "), std::string::npos);
  EXPECT_NE(log.find("  Path: " + TextOf(topX) + "\n  Matched: " + TextOf(K("top")) +
                     "\n  Operation: PUT\n  -----------------------------------------------------\n"),
            std::string::npos);
  size_t second = log.find("***** MATCH 2 ******\n");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(log.find("  Path: " + TextOf(K("top")) + "\n  Matched: " + TextOf(K("top")) +
                         "\n  Operation: DELETE\n",
                     second),
            std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
  EXPECT_EQ(log.find("\xEF\xBB\xBF", 3), std::string::npos);
}

TEST_F(HBOpTracerLog, EarlierLogIsAppendedToOnlyWhenItCarriesTheMark) {
  struct Case {
    std::string before;
    bool kept;
  } cases[] = {
      {"\xEF\xBB\xBF" "earlier run\n", true},
      {"earlier run without mark\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const std::string path = HBOpTracer::LogFilePath();
    WriteAll(path, std::vector<uint8_t>(c.before.begin(), c.before.end()));
    HBOpTracer tracer;
    ASSERT_TRUE(tracer.ParseConfig(Reader({{"[put]", TextOf(K("n"))}})));
    HBPosition root(mFile.get());
    ASSERT_TRUE(tracer.Trace(kZADITracePut, &root, K("n")));
    tracer.CloseLogFile();
    std::string log = Log();
    std::string start = c.kept ? c.before : std::string("\xEF\xBB\xBF");
    EXPECT_EQ(log.substr(0, start.size() + 20), start + "***** MATCH 1 ******");
  }
}

TEST_F(HBOpTracerLog, UnwritableLogMakesMatchesFailQuietly) {
  // A folder in the log's place cannot be opened as a file.
  const std::string path = HBOpTracer::LogFilePath();
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  HBOpTracer tracer;
  ASSERT_TRUE(tracer.ParseConfig(Reader({{"[delete]", TextOf(K("n"))}})));
  HBPosition root(mFile.get());
  EXPECT_FALSE(tracer.Trace(kZADITraceDelete, &root, K("n")));
  EXPECT_FALSE(tracer.OpenLogFileIfNeeded());
  ::rmdir(path.c_str());
}

}  // namespace
}  // namespace HBOpTracer_test
}  // namespace Velmar
