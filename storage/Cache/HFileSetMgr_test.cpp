// File sets over real open database files: merging, the exact save file,
// loading it back (also when damaged), clearing, and the once-per-interval
// report of clients that cannot take part.
#include "storage/Cache/HFileSetMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Files/Directory.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace HFileSetMgr_test {
namespace {

using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

class FileSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(/*multithreaded=*/true, 4032, nullptr, /*fileSets=*/true, false, false);
    mEvents = std::make_shared<MsgQ>();
    HBEngine::sEngine->SetEngineEventQ(mEvents, this);
    HFileSetMgr::ResetSavePathForTesting();
    UniversalPath folder;
    folder.SetCommandLineFormat(unistring(mTmp.Path() + "/", Unicode::kEncoding_UTF8), true);
    Mgr().InitFSetLogPath(Directory(folder));
  }
  void TearDown() override {
    mFiles.clear();
    HBEngine::sEngine->SetEngineEventQ(nullptr, nullptr);
    while (Msg* m = mEvents->TryGetMsg()) delete m;
    HBEngine::Shutdown();
    HFileSetMgr::ResetSavePathForTesting();
    HFileSetMgr::SetClock(nullptr);
  }

  static HFileSetMgr& Mgr() { return *HBEngine::sEngine->GetFileSetMgr(); }

  // Creates and opens "<name>" in the folder; answers its serial number.
  int32_t Open(const std::string& name) {
    auto f = std::make_unique<HBFile>(testing::PathOf(mTmp.File(name)));
    EXPECT_EQ(f->CreateOpen(nullptr, nullptr).code, 0) << name;
    mFiles.push_back(std::move(f));
    return mFiles.back()->GetSerialNumber();
  }
  std::vector<int32_t> Open(std::initializer_list<const char*> names) {
    std::vector<int32_t> serials;
    for (const char* n : names) serials.push_back(Open(n));
    return serials;
  }
  std::string SaveFile() const { return mTmp.File("hfileset.strings"); }
  std::string SaveText() const {
    auto bytes = ReadAll(SaveFile());
    return std::string(bytes.begin(), bytes.end());
  }
  // Groups of file indexes (into `serials`) by set; files without set are
  // left out.
  std::set<std::set<size_t>> Partition(const std::vector<int32_t>& serials) {
    std::map<uint32_t, std::set<size_t>> byId;
    for (size_t i = 0; i < serials.size(); ++i) {
      if (uint32_t id = Mgr().GetSetIdOf(serials[i])) byId[id].insert(i);
    }
    std::set<std::set<size_t>> out;
    for (auto& [id, group] : byId) out.insert(group);
    return out;
  }

  TempFolder mTmp;
  std::shared_ptr<MsgQ> mEvents;
  std::vector<std::unique_ptr<HBFile>> mFiles;
};

const std::string kBOM = "\xEF\xBB\xBF";

// Merges given as groups of file indexes; -1 stands for a serial with no
// open file.
struct MergeCase {
  const char* what;
  std::vector<std::vector<int>> merges;
  std::set<std::set<size_t>> partition;
};

TEST_F(FileSetTest, MergesJoinTheSetsOfEveryNamedFile) {
  const std::vector<MergeCase> cases = {
      {"chain", {{0, 1}, {1, 2}}, {{0, 1, 2}}},
      {"disjoint", {{0, 1}, {2, 3}}, {{0, 1}, {2, 3}}},
      {"bridge", {{0, 1}, {2, 3}, {1, 3}}, {{0, 1, 2, 3}}},
      {"single", {{2}}, {{2}}},
      {"repeat", {{0, 0, 0}}, {{0}}},
      {"closed file stops the merge", {{0, -1, 1}}, {{0}}},
      {"closed file first", {{-1, 0, 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mgr().ClearFileSets();
    mFiles.clear();
    const auto serials = Open({"a.db", "b.db", "c.db", "d.db"});
    for (const auto& merge : c.merges) {
      std::vector<int32_t> ids;
      for (int i : merge) ids.push_back(i < 0 ? 0x7FFFFFF0 : serials[size_t(i)]);
      EXPECT_TRUE(Mgr().MakeFileSet(nullptr, ids));
    }
    EXPECT_EQ(Partition(serials), c.partition);
    EXPECT_EQ(Mgr().GetSetCount(), c.partition.size());
  }
}

TEST_F(FileSetTest, MergedSetKeepsTheIdOfTheLargerSet) {
  const auto s = Open({"a.db", "b.db", "c.db", "d.db", "e.db"});
  Mgr().MakeFileSet(nullptr, {s[0], s[1], s[2]});
  const uint32_t big = Mgr().GetSetIdOf(s[0]);
  Mgr().MakeFileSet(nullptr, {s[3], s[4]});
  const uint32_t small = Mgr().GetSetIdOf(s[3]);
  ASSERT_NE(big, small);
  // The larger set comes second this time: the first is merged into it.
  Mgr().MakeFileSet(nullptr, {s[3], s[0]});
  for (int32_t serial : s) EXPECT_EQ(Mgr().GetSetIdOf(serial), big);
  EXPECT_EQ(Mgr().CheckFileSet(s[4])->GetFileCount(), 5u);
  EXPECT_EQ(mFiles[4]->GetFileSet(), Mgr().CheckFileSet(s[0]));
}

TEST_F(FileSetTest, SaveFileHoldsOneLinePerFileWithItsSetId) {
  const auto s = Open({"Orders.db", "lines.db", "other.db"});
  Mgr().MakeFileSet(nullptr, {s[0], s[1]});
  const std::string id = std::to_string(Mgr().GetSetIdOf(s[0]));
  EXPECT_EQ(SaveText(), kBOM + "\"Orders.db\" = \"" + id + "\";\n\"lines.db\" = \"" + id + "\";\n");
  EXPECT_EQ(Mgr().GetSavedCounter(), Mgr().GetChangeCounter());

  // A merge that changes nothing does not write.
  std::filesystem::remove(SaveFile());
  Mgr().MakeFileSet(nullptr, {s[0], s[1]});
  EXPECT_FALSE(std::filesystem::exists(SaveFile()));

  // A version not above the last saved one writes nothing; 0 always writes.
  Mgr().SaveFileSets(unistring(), Mgr().GetSavedCounter());
  EXPECT_FALSE(std::filesystem::exists(SaveFile()));
  Mgr().SaveFileSets(unistring(), 0);
  EXPECT_TRUE(std::filesystem::exists(SaveFile()));

  // A file moved into another set is saved under its new id.
  Mgr().MakeFileSet(nullptr, {s[2]});
  Mgr().MakeFileSet(nullptr, {s[2], s[0]});
  const std::string merged = std::to_string(Mgr().GetSetIdOf(s[2]));
  EXPECT_EQ(SaveText(), kBOM + "\"Orders.db\" = \"" + merged + "\";\n\"lines.db\" = \"" + merged +
                            "\";\n\"other.db\" = \"" + merged + "\";\n");
}

TEST_F(FileSetTest, LoadingGroupsOpenFilesByTheirSavedSet) {
  // Names match ignoring case; files that are not open stay in the file
  // but out of the sets; their ids are not given to new sets.
  {
    std::string text = kBOM +
                       "\"A.DB\" = \"7\";\n\"b.db\" = \"7\";\n\"c.db\" = \"9\";\n"
                       "\"gone.db\" = \"40\";\n\"d.db\" = \"9\";\n";
    WriteAll(SaveFile(), std::vector<uint8_t>(text.begin(), text.end()));
  }
  const auto s = Open({"a.db", "b.db", "c.db", "d.db", "e.db"});
  Mgr().LoadFileSets(unistring(), false);
  ASSERT_TRUE(Mgr().IsLoaded());
  EXPECT_EQ(Partition(s), (std::set<std::set<size_t>>{{0, 1}, {2, 3}}));

  Mgr().MakeFileSet(nullptr, {s[4]});
  EXPECT_GT(Mgr().GetSetIdOf(s[4]), 40u);
  const std::string text = SaveText();
  EXPECT_NE(text.find("\"gone.db\" = \"40\";\n"), std::string::npos) << text;
}

TEST_F(FileSetTest, DamagedSaveFilesAreRefusedCleanly) {
  struct Damaged {
    const char* what;
    std::string bytes;
    std::set<std::set<size_t>> partition;  // of a.db, b.db, c.db
  };
  const std::string nul(1, '\0');
  const std::vector<Damaged> cases = {
      {"binary garbage", "\x01\xFF\xFE" + nul + "\x80\x80\"\"\"=;;\n\xC3", {}},
      {"ids that are not set ids",
       "\"a.db\" = \"x1\";\n\"b.db\" = \"-1\";\n\"c.db\" = \"0\";\n", {}},
      {"id too large", "\"a.db\" = \"4294967296\";\n\"b.db\" = \"99999999999999999999\";\n", {}},
      {"truncated line", "\"a.db\" = \"3\";\n\"b.db\" = \"3", {{0}}},
      {"good beside bad", "\"a.db\" = \"5\";\n\"b.db\" = \"5\";\n\"c.db\" = \"five\";\n",
       {{0, 1}}},
      {"empty name and empty value", "\"\" = \"2\";\n\"a.db\" = \"\";\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mgr().ClearFileSets();
    mFiles.clear();
    WriteAll(SaveFile(), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    const auto s = Open({"a.db", "b.db", "c.db"});
    Mgr().LoadFileSets(unistring(), false);
    EXPECT_EQ(Partition(s), c.partition);
    // Saving never writes a damaged entry back.
    Mgr().SaveFileSets(unistring(), 0);
    const std::string text = SaveText();
    ASSERT_EQ(text.compare(0, 3, kBOM), 0);
    std::string rest = text.substr(3);
    size_t lines = 0;
    for (size_t at = 0; at < rest.size();) {
      size_t end = rest.find('\n', at);
      ASSERT_NE(end, std::string::npos) << rest;
      const std::string line = rest.substr(at, end - at);
      const size_t eq = line.find("\" = \"");
      ASSERT_NE(eq, std::string::npos) << line;
      const std::string value = line.substr(eq + 5, line.size() - eq - 5 - 2);
      EXPECT_FALSE(value.empty()) << line;
      EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << line;
      EXPECT_NE(value[0], '0') << line;
      ++lines;
      at = end + 1;
    }
    size_t filed = 0;
    for (const auto& group : c.partition) filed += group.size();
    EXPECT_EQ(lines, filed) << text;
  }
}

TEST_F(FileSetTest, ClearingLeavesNoSetsAndAnEmptySaveFile) {
  const auto s = Open({"a.db", "b.db", "c.db"});
  Mgr().MakeFileSet(nullptr, {s[0], s[1]});
  Mgr().MakeFileSet(nullptr, {s[2]});
  ASSERT_EQ(Mgr().GetSetCount(), 2u);

  Mgr().ClearFileSets();
  EXPECT_EQ(Mgr().GetSetCount(), 0u);
  for (const auto& f : mFiles) EXPECT_EQ(f->GetFileSet(), nullptr);
  EXPECT_EQ(SaveText(), kBOM);
  EXPECT_FALSE(Mgr().IsLoaded());

  // Loading the cleared file brings nothing back.
  Mgr().LoadFileSets(unistring(), false);
  EXPECT_TRUE(Mgr().IsLoaded());
  EXPECT_EQ(Mgr().GetSetCount(), 0u);
}

TEST_F(FileSetTest, EnablingLoadsDisablingClears) {
  const auto s = Open({"a.db", "b.db"});
  Mgr().MakeFileSet(nullptr, {s[0], s[1]});
  const std::string saved = SaveText();

  Mgr().SetEnable(false);
  EXPECT_EQ(Mgr().GetSetCount(), 0u);
  EXPECT_EQ(SaveText(), kBOM);
  // A disabled manager neither merges nor removes.
  EXPECT_FALSE(Mgr().MakeFileSet(nullptr, {s[0], s[1]}));
  EXPECT_EQ(Mgr().GetSetCount(), 0u);

  WriteAll(SaveFile(), std::vector<uint8_t>(saved.begin(), saved.end()));
  Mgr().SetEnable(true);
  EXPECT_TRUE(Mgr().IsEnabled());
  EXPECT_EQ(Partition(s), (std::set<std::set<size_t>>{{0, 1}}));
}

TEST_F(FileSetTest, DestroyedFileLeavesItsSetAndTheLastOneDeletesIt) {
  const auto s = Open({"a.db", "b.db"});
  Mgr().MakeFileSet(nullptr, {s[0], s[1]});
  HFileSet* set = Mgr().CheckFileSet(s[0]);
  ASSERT_NE(set, nullptr);
  mFiles[0].reset();
  EXPECT_EQ(Mgr().CheckFileSet(s[1]), set);
  EXPECT_EQ(set->GetFileCount(), 1u);
  mFiles[1].reset();
  EXPECT_EQ(Mgr().GetSetCount(), 0u);
}

// Files come and go while another thread keeps merging their serial
// numbers into one set: a file being destroyed must never be put back into
// a set (the sanitizer build catches a set left holding a freed file when
// the next save reads its name).
TEST_F(FileSetTest, MergesRacingWithFilesBeingDestroyedLeaveNoDeadFiles) {
  const int32_t anchor = Open("anchor.db");
  const int32_t firstSerial = anchor + 1;
  constexpr int kFiles = 120;
  std::atomic<bool> done{false};
  std::thread merger([&] {
    while (!done.load()) {
      for (int32_t s = firstSerial; s < firstSerial + kFiles + 8; ++s)
        Mgr().MakeFileSet(nullptr, {anchor, s});
    }
  });
  for (int i = 0; i < kFiles; ++i) {
    auto f = std::make_unique<HBFile>(testing::PathOf(mTmp.File("f" + std::to_string(i) + ".db")));
    ASSERT_EQ(f->CreateOpen(nullptr, nullptr).code, 0);
    Mgr().MakeFileSet(nullptr, {f->GetSerialNumber(), anchor});
    f.reset();
  }
  done = true;
  merger.join();
  Mgr().SaveFileSets(unistring(), 0);
  HFileSet* set = Mgr().CheckFileSet(anchor);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetFileCount(), 1u);
}

int64_t gNow = 0;
int64_t TestClock() { return gNow; }

TEST_F(FileSetTest, UnsupportedClientIsReportedOncePerInterval) {
  HFileSetMgr::SetClock(&TestClock);
  gNow = 1000000;
  struct Step {
    int64_t at;
    const char16_t* client;
    ApplicationInfo::AppType type;
    bool reported;
  };
  const std::vector<Step> steps = {
      {0, u"alice", ApplicationInfo::kAppType_Desk, true},
      {10, u"alice", ApplicationInfo::kAppType_Desk, false},
      {20, u"alice", ApplicationInfo::kAppType_Runtime, true},
      {30, u"bob", ApplicationInfo::kAppType_Desk, true},
      {14400, u"alice", ApplicationInfo::kAppType_Desk, false},
      {14401, u"alice", ApplicationInfo::kAppType_Desk, true},
      {14402, u"alice", ApplicationInfo::kAppType_Desk, false},
  };
  for (const auto& st : steps) {
    gNow = 1000000 + st.at;
    Mgr().LogUnsupportedClient(st.client, st.type, 12, 19);
    std::unique_ptr<Msg> m(mEvents->TryGetMsg());
    SCOPED_TRACE(st.at);
    ASSERT_EQ(m != nullptr, st.reported);
    if (!m) continue;
    EXPECT_EQ(m->GetMsgCode(), 127);
    auto* e = dynamic_cast<EngineEventMsg*>(m.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mFreeTexts[0], unistring(st.client));
    EXPECT_EQ(e->mFreeTexts[1], ApplicationInfo::GetAppTypeName(st.type));
    EXPECT_EQ(e->mFreeTexts[2], unistring(u"12"));
    EXPECT_EQ(e->mFreeTexts[3], unistring(u"19"));
    EXPECT_EQ(mEvents->TryGetMsg(), nullptr);
  }
}

}  // namespace
}  // namespace HFileSetMgr_test
}  // namespace Velmar
