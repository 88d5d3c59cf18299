// Debug printers and the storage benchmark: the printed forms, the
// benchmark's pseudo-random sequence, a scaled-down benchmark run that
// leaves nothing behind, and its refusal of a file holding its anchors.
#include "Velmar/DBEngine/Scan/DBDebug.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBDebug_test {
namespace {

template <typename T>
std::string DBDebugTestPrint(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

HBSerialKey<9> DBDebugTestKey(uint64_t v) { return HBSerialKey<9>(v); }

class DBDebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(true, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame * 4, nullptr, false, false,
                      false);
    char tmpl[] = "/tmp/corvane_dbdebug_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    unistring dir;
    dir.push_back(UniversalPath::kCharPathSeparator);
    for (char c : mDir.substr(1)) dir.push_back(c == '/' ? UniversalPath::kCharPathSeparator : char16_t(c));
    dir.push_back(UniversalPath::kCharPathSeparator);
    mFile = std::make_unique<HBFile>(UniversalPath(u"filemac", dir, unistring(u"bench.db")));
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
  }
  void TearDown() override {
    mFile.reset();
    HBEngine::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }

  std::string mDir;
  std::unique_ptr<HBFile> mFile;
};

TEST_F(DBDebugTest, RecordIdRuns) {
  const struct {
    std::vector<uint64_t> ids;
    const char* printed;
  } cases[] = {
      {{}, "{}"},
      {{5}, "{5}"},
      {{5, 6}, "{5,6}"},
      {{5, 6, 7}, "{5..7}"},
      {{1, 2, 3, 5, 7, 8}, "{1..3,5,7,8}"},
      {{3968, 3969, 3970, 9000}, "{3968..3970,9000}"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const uint8_t sub = uint8_t(10 + n++);
    HBKey<255> anchor;
    anchor.Append(&sub, 1);
    DBRidList list(mFile.get(), anchor, false);
    for (uint64_t id : c.ids) list.Add(DBDebugTestKey(id));
    EXPECT_EQ(DBDebugTestPrint(list), c.printed);
  }
}

TEST_F(DBDebugTest, SpecsTextsAndKeys) {
  HBKey<255> table, field;
  const uint8_t t = 0x81, f = 0x05;
  table.Append(&t, 1);
  field.Append(&f, 1);
  const DBFieldSpec spec(table, field, 2);
  EXPECT_EQ(DBDebugTestPrint(spec), "0181:0105/2");
  EXPECT_EQ(DBDebugTestPrint(std::vector<DBFieldSpec>{spec, spec}), "0181:0105/2, 0181:0105/2, ");
  EXPECT_EQ(DBDebugTestPrint(DBSortSpec()), "{}");
  DBSortSpec sort;
  sort.Add(DBSortSpec::Entry(DBSortSpec::Entry::kDescending, spec, KUnknown, DBFieldSpec(), Locale::kType_English));
  EXPECT_EQ(DBDebugTestPrint(sort), "{0181:0105/2|desc, }");
  EXPECT_EQ(DBDebugTestPrint(HBKey<255>()), "<invalid>");

  Text text;
  text.Set(u"Hi", 2);
  EXPECT_EQ(ToHex(text), "0x0048 0x0069");
  text.Set(u"\u00e9", 1);
  EXPECT_EQ(ToHex(text), "0x00e9");
  text.Set(u"", 0);
  EXPECT_EQ(ToHex(text), "");

  auto user = DBFileUser::Create(nullptr, nullptr, nullptr);
  EXPECT_EQ(DBDebugTestPrint(*user), "{, sessionId = <null session>}");
}

TEST_F(DBDebugTest, PseudoRandomSequence) {
  gPRandomSeed = 1;
  EXPECT_EQ(PRandom(), 1045);
  EXPECT_EQ(PRandom(), 2089);
  EXPECT_EQ(PRandom(), 3133);
  gPRandomSeed = 1;
  EXPECT_EQ(PRandom() % 25000, 1045);
  EXPECT_EQ(PRandom() % 1000, 89);
}

TEST_F(DBDebugTest, BenchmarkLeavesNothingAndRefusesItsAnchors) {
  HBPosition root;
  mFile->GetRootPosition(root);
  const uint8_t mine = 7;
  HBKey<255> own;
  own.Append(&mine, 1);
  root.Put(own, "x", 1);
  // A scaled-down run on a file without a database file user: its own
  // file's keys only change by the benchmark's anchors, which it removes.
  ASSERT_EQ(Benchmark_ZADI(nullptr, 500).code, 0);  // the engine's temporary file
  HBPosition tempRoot;
  HBEngine::sEngine->GetGlobalTempFile()->GetRootPosition(tempRoot);
  for (uint8_t anchor : {uint8_t(241), uint8_t(242)}) {
    HBKey<255> probe;
    probe.Append(&anchor, 1);
    EXPECT_EQ(tempRoot.Get(probe), HBPosition::kNoEntry);
  }
  // A file that holds one of the anchors is refused and keeps its keys.
  HBKey<255> anchor;
  const uint8_t a = 242;
  anchor.Append(&a, 1);
  HBPosition temp;
  temp.PutAnchor(tempRoot, anchor);
  temp.Disassociate();
  EXPECT_EQ(Benchmark_ZADI(nullptr, 500).code, 12);
  EXPECT_NE(tempRoot.Get(anchor), HBPosition::kNoEntry);
  tempRoot.Delete(anchor);
  EXPECT_NE(root.Get(own), HBPosition::kNoEntry);
}

}  // namespace
}  // namespace DBDebug_test
}  // namespace Velmar
