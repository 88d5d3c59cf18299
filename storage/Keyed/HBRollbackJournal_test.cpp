// The rollback journal: a file cut off in the middle of any page write of
// a flush (or of a cleaner pass between flushes) reopens as the last
// complete flush left it, plain and encrypted, single- and multithreaded;
// a journal cut short is ignored; an unfinished flush is not touched by a
// read-only opening nor by another opening while its writer lives; and
// writers killed at random moments lose nothing they were told was flushed.
#include "storage/Keyed/HBRollbackJournal.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HBRollbackJournal_test {
namespace {

using testing::EngineScope;
using testing::K;
using testing::PasswordScope;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;
using testing::VecProxy;
using testing::WriteAll;

using JournalState = std::map<uint32_t, std::vector<uint8_t>>;

constexpr const char16_t* kJournalPassword = u"journal pass";

HBKey<255> JournalKey(uint32_t k) {
  char text[16];
  std::snprintf(text, sizeof text, "key%06u", k);
  return K(text);
}

// Batch `batch` of the workload of `seed`: puts of new and existing keys
// (a quarter of the values over 1000 bytes, so stored in chunks) and a few
// deletes, so that pages split and merge.  Applies it to `state`, and to
// the file when `root` is given; `midway` runs half way through.
void JournalApplyBatch(uint32_t seed, uint32_t batch, uint32_t count, JournalState& state,
                       HBPosition* root, const std::function<void()>& midway = nullptr) {
  std::mt19937 rng(seed * 7919u + batch);
  for (uint32_t i = 0; i < count; ++i) {
    if (i == count / 2 && midway) midway();
    uint32_t key = rng() % (count * 3);
    if (rng() % 8 == 0) {
      state.erase(key);
      if (root) root->Delete(JournalKey(key));
      continue;
    }
    size_t n = rng() % 4 == 0 ? 1001 + rng() % 1200 : 1 + rng() % 300;
    std::vector<uint8_t> value(n);
    for (size_t j = 0; j < n; ++j) value[j] = static_cast<uint8_t>(rng());
    if (root) root->Put(JournalKey(key), value.data(), static_cast<uint32_t>(n));
    state[key] = std::move(value);
  }
}

// The states after each batch: [0] the new file, [b] after batch b.
std::vector<JournalState> JournalStates(uint32_t seed, uint32_t batches, uint32_t count) {
  std::vector<JournalState> states(1);
  for (uint32_t b = 1; b <= batches; ++b) {
    states.push_back(states.back());
    JournalApplyBatch(seed, b, count, states.back(), nullptr);
  }
  return states;
}

// Empty when the file holds exactly `state` (every key of `keys` the
// workload ever touched); otherwise the first difference.
std::string JournalDifference(HBPosition& root, const JournalState& state,
                              const std::set<uint32_t>& keys) {
  for (uint32_t key : keys) {
    VecProxy sink;
    uint32_t kind = root.Get(JournalKey(key), sink);
    auto it = state.find(key);
    if (it == state.end()) {
      if (kind != 0) return "key " + std::to_string(key) + " should be absent";
    } else if (kind == 0) {
      return "key " + std::to_string(key) + " is lost";
    } else if (sink.Get() != it->second) {
      return "key " + std::to_string(key) + " has other bytes";
    }
  }
  return std::string();
}

std::set<uint32_t> JournalKeys(uint32_t count) {
  std::set<uint32_t> keys;
  for (uint32_t k = 0; k < count * 3; ++k) keys.insert(k);
  return keys;
}

Error JournalCreate(HBFile& file, bool encrypted) {
  if (!encrypted) return file.CreateOpen(nullptr, nullptr);
  HBEncryptionInfo info;
  Error err = info.GenerateWithUserKeyAndType(kJournalPassword, kHBEncryptionAES256, 1);
  return err.code != 0 ? err : file.CreateOpen(nullptr, &info);
}

// Opens the file for changes (which verifies it) and reports which of `states`
// (tried from `first` on) it holds: -1 (and a failure) for none.
int JournalOpenAndMatch(const std::string& native, const std::vector<JournalState>& states,
                        size_t first, const std::set<uint32_t>& keys) {
  // A file not closed cleanly is verified by the opening (805 on damage).
  const bool clean = ReadAll(native).at(HBFile::kMarkerOffset) == HBFile::kCleanMarker;
  HBFile file(PathOf(native));
  Error opened = file.Open(File::Permission(2));
  EXPECT_EQ(opened.code, 0);
  if (opened.code != 0) return -1;
  if (clean) {
    EXPECT_EQ(file.Verify(false).code, 0);
  }
  int match = -1;
  std::string why;
  HBPosition root(&file);
  for (size_t s = first; s < states.size() && match < 0; ++s) {
    std::string diff = JournalDifference(root, states[s], keys);
    if (diff.empty()) match = static_cast<int>(s);
    if (why.empty()) why = diff;
  }
  root.Disassociate();
  EXPECT_GE(match, 0) << "state " << first << ": " << why;
  EXPECT_EQ(file.Close().code, 0);
  return match;
}

// Takes the file and its journal as a kill would leave them at every write
// to the database: with `torn`, after half of that write's bytes.
class JournalCutHook : public HBFileIOHook {
 public:
  struct Cut {
    std::vector<uint8_t> db;
    std::vector<uint8_t> journal;
    int committed;  // batches whose flush had returned
    bool inFlush;
  };
  JournalCutHook(std::string native, bool torn) : mNative(std::move(native)), mTorn(torn) {}

  Error Write(HBFile& file, const void* data, uint64_t length, int64_t offset,
              uint64_t& count) override {
    if (mTorn) {
      uint64_t half = 0;
      (void)HBFileIOHook::Write(file, data, length / 2, offset, half);
    }
    mCuts.push_back({ReadAll(mNative), ReadAll(HBRollbackJournal::PathFor(mNative)),
                     mCommitted, mInFlush});
    return HBFileIOHook::Write(file, data, length, offset, count);
  }

  std::string mNative;
  bool mTorn;
  int mCommitted = 0;
  bool mInFlush = false;
  std::vector<Cut> mCuts;
};

void JournalRestore(const std::string& native, const JournalCutHook::Cut& cut) {
  WriteAll(native, cut.db);
  std::string journal = HBRollbackJournal::PathFor(native);
  if (cut.journal.empty()) {
    std::remove(journal.c_str());
  } else {
    WriteAll(journal, cut.journal);
  }
}

struct JournalRun {
  bool multithreaded;
  bool encrypted;
};

class RollbackJournalTest : public ::testing::TestWithParam<JournalRun> {
 protected:
  RollbackJournalTest() : mEngine(GetParam().multithreaded), mPassword(kJournalPassword) {
    mEngine.Cache().SetFlushDelay(3600);
  }

  // Runs `batches` batches of the workload, flushing after each, with a
  // cleaner pass half way through each batch; every database write is cut.
  void RunCut(const std::string& native, JournalCutHook& hook, uint32_t batches,
              uint32_t count, bool cleanerPass = true) {
    HBFile file(PathOf(native));
    ASSERT_EQ(JournalCreate(file, GetParam().encrypted).code, 0);
    file.SetIOHook(&hook);
    JournalState state;
    {
      HBPosition root(&file);
      for (uint32_t b = 1; b <= batches; ++b) {
        std::function<void()> midway;
        if (cleanerPass) midway = [&] { mEngine.Cache().FlushPages(true); };
        JournalApplyBatch(kSeed, b, count, state, &root, midway);
        hook.mInFlush = true;
        ASSERT_EQ(file.Flush().code, 0);
        hook.mInFlush = false;
        hook.mCommitted = static_cast<int>(b);
      }
      root.Disassociate();
    }
    file.SetIOHook(nullptr);
    ASSERT_EQ(file.Close().code, 0);
  }

  static constexpr uint32_t kSeed = 11;
  TempFolder mFolder;
  EngineScope mEngine;
  PasswordScope mPassword;
};

// Cut writes of plain and encrypted files; the other cases below do not
// depend on encryption and run on plain files.
class RollbackJournalCutTest : public RollbackJournalTest {};

// The heart of it: whichever write a kill cuts in half, during a flush or
// during a cleaner pass between flushes, the file reopens, verifies and
// holds exactly what the last returned flush wrote.  (Encrypted files run
// a smaller workload: every opening derives the keys from the password.)
TEST_P(RollbackJournalCutTest, EveryCutWriteRollsBackToTheLastFlush) {
  const uint32_t kBatches = 2, kCount = GetParam().encrypted ? 16 : 30;
  std::string native = mFolder.File("cut.qnr12");
  JournalCutHook hook(native, true);
  RunCut(native, hook, kBatches, kCount);
  ASSERT_GT(hook.mCuts.size(), 5u);
  std::vector<JournalState> states = JournalStates(kSeed, kBatches, kCount);
  std::set<uint32_t> keys = JournalKeys(kCount);
  std::string copy = mFolder.File("copy.qnr12");
  for (size_t i = 0; i < hook.mCuts.size(); ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    const JournalCutHook::Cut& cut = hook.mCuts[i];
    JournalRestore(copy, cut);
    int match = JournalOpenAndMatch(copy, {states[cut.committed]}, 0, keys);
    if (match < 0) return;  // one failing cut says it all
    EXPECT_FALSE(std::filesystem::exists(HBRollbackJournal::PathFor(copy)));
  }
}

// A kill while the journal itself was being written leaves it cut short;
// the database was not touched yet, so any prefix of the journal must give
// the state of the last flush, and a cut header is ignored.
TEST_P(RollbackJournalTest, AJournalCutShortLeavesTheLastFlush) {
  const uint32_t kBatches = 2, kCount = 40;
  std::string native = mFolder.File("short.qnr12");
  JournalCutHook hook(native, false);
  // No cleaner pass: the second flush's journal must hold only its own
  // pages, none of which is written before the flush's first write.
  RunCut(native, hook, kBatches, kCount, false);
  // The first write of the second flush: its journal holds every page the
  // flush will write (one sync), none of them written yet.
  const JournalCutHook::Cut* first = nullptr;
  for (const JournalCutHook::Cut& cut : hook.mCuts)
    if (cut.inFlush && cut.committed == 1 && !first) first = &cut;
  ASSERT_NE(first, nullptr);
  const size_t size = first->journal.size();
  const size_t rec = HBRollbackJournal::kRecordSize, head = HBRollbackJournal::kHeaderSize;
  ASSERT_GE(size, head + 2 * rec);
  std::vector<JournalState> states = JournalStates(kSeed, kBatches, kCount);
  std::set<uint32_t> keys = JournalKeys(kCount);
  std::string copy = mFolder.File("copy.qnr12");
  for (size_t length : {size_t(0), size_t(7), head - 1, head, head + 1, head + rec - 1, head + rec,
                        head + rec + 100, size - 1, size}) {
    SCOPED_TRACE("journal of " + std::to_string(length) + " bytes");
    JournalCutHook::Cut cut = *first;
    cut.journal.resize(length);
    JournalRestore(copy, cut);
    if (length == 0) WriteAll(HBRollbackJournal::PathFor(copy), {});
    JournalOpenAndMatch(copy, {states[1]}, 0, keys);
  }
}

// An unfinished flush needs writing to repair: a read-only opening gets a
// clear error and changes nothing; an opening for changes then repairs.
TEST_P(RollbackJournalTest, ReadOnlyOpeningOfAnUnfinishedFlushIsRefused) {
  const uint32_t kBatches = 2, kCount = 40;
  std::string native = mFolder.File("ro.qnr12");
  JournalCutHook hook(native, true);
  RunCut(native, hook, kBatches, kCount);
  const JournalCutHook::Cut* last = nullptr;
  for (const JournalCutHook::Cut& cut : hook.mCuts)
    if (cut.inFlush && cut.committed == 1) last = &cut;
  ASSERT_NE(last, nullptr);
  std::string copy = mFolder.File("copy.qnr12");
  JournalRestore(copy, *last);
  for (int permission : {0, 4}) {
    HBFile file(PathOf(copy));
    EXPECT_EQ(file.Open(File::Permission(permission)).code, 6) << permission;
  }
  EXPECT_EQ(ReadAll(copy), last->db);
  EXPECT_EQ(ReadAll(HBRollbackJournal::PathFor(copy)), last->journal);
  std::vector<JournalState> states = JournalStates(kSeed, kBatches, kCount);
  JournalOpenAndMatch(copy, {states[1]}, 0, JournalKeys(kCount));
}

// While its writer is alive, a journal is not another opening's to play
// back: a read-only opening (without lock) reads on, nothing is rolled
// back, and the writer's next flush commits as usual.
TEST_P(RollbackJournalTest, ALiveWritersJournalIsLeftAlone) {
  std::string native = mFolder.File("live.qnr12");
  HBFile writer(PathOf(native));
  ASSERT_EQ(JournalCreate(writer, GetParam().encrypted).code, 0);
  JournalState state;
  {
    HBPosition root(&writer);
    JournalApplyBatch(kSeed, 1, 40, state, &root);
    ASSERT_EQ(writer.Flush().code, 0);
    JournalApplyBatch(kSeed, 2, 40, state, &root);
    mEngine.Cache().FlushPages(true);  // written, not yet flushed
    root.Disassociate();
  }
  std::vector<uint8_t> journal = ReadAll(HBRollbackJournal::PathFor(native));
  ASSERT_GT(journal.size(), size_t(HBRollbackJournal::kHeaderSize));
  {
    HBFile reader(PathOf(native));
    EXPECT_EQ(reader.Open(File::Permission(4)).code, 0);
    (void)reader.Close();
  }
  EXPECT_EQ(ReadAll(HBRollbackJournal::PathFor(native)), journal);
  ASSERT_EQ(writer.Flush().code, 0);
  journal = ReadAll(HBRollbackJournal::PathFor(native));
  journal.resize(HBRollbackJournal::kHeaderSize);
  EXPECT_EQ(journal, std::vector<uint8_t>(HBRollbackJournal::kHeaderSize, 0)) << "void";
  ASSERT_EQ(writer.Close().code, 0);
  EXPECT_FALSE(std::filesystem::exists(HBRollbackJournal::PathFor(native)));
  std::vector<JournalState> states = JournalStates(kSeed, 2, 40);
  EXPECT_EQ(JournalOpenAndMatch(native, states, 2, JournalKeys(40)), 2);
}

// The journal holds the file's bytes, so it is no more readable than the
// file itself.
TEST_P(RollbackJournalTest, TheJournalTakesTheFilesPermissions) {
  for (uint32_t mode : {0600u, 0640u}) {
    std::string native = mFolder.File("mode" + std::to_string(mode) + ".qnr12");
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(&mode, nullptr).code, 0);
    JournalState state;
    {
      HBPosition root(&file);
      JournalApplyBatch(kSeed, 1, 20, state, &root);
      mEngine.Cache().FlushPages(true);
      root.Disassociate();
    }
    struct stat st;
    ASSERT_EQ(::stat(HBRollbackJournal::PathFor(native).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    ASSERT_EQ(file.Close().code, 0);
  }
}

// A new file never inherits the journal of an earlier file of its name.
TEST_P(RollbackJournalTest, CreatingAFileDropsAStaleJournal) {
  const uint32_t kBatches = 2, kCount = 40;
  std::string native = mFolder.File("stale.qnr12");
  JournalCutHook hook(native, true);
  RunCut(native, hook, kBatches, kCount);
  const JournalCutHook::Cut& cut = hook.mCuts.back();
  ASSERT_FALSE(cut.journal.empty());
  WriteAll(HBRollbackJournal::PathFor(native), cut.journal);
  {
    HBFile file(PathOf(native));
    ASSERT_EQ(JournalCreate(file, GetParam().encrypted).code, 0);
    ASSERT_EQ(file.Close().code, 0);
  }
  EXPECT_EQ(JournalOpenAndMatch(native, {JournalState()}, 0, JournalKeys(kCount)), 0);
}

std::string JournalRunName(const ::testing::TestParamInfo<JournalRun>& info) {
  return std::string(info.param.multithreaded ? "Multi" : "Single") +
         (info.param.encrypted ? "Encrypted" : "Plain");
}

INSTANTIATE_TEST_SUITE_P(Runs, RollbackJournalCutTest,
                         ::testing::Values(JournalRun{false, false}, JournalRun{false, true},
                                           JournalRun{true, false}, JournalRun{true, true}),
                         JournalRunName);
INSTANTIATE_TEST_SUITE_P(Runs, RollbackJournalTest,
                         ::testing::Values(JournalRun{false, false}, JournalRun{true, false}),
                         JournalRunName);

// ---------------------------------------------------------------------------
// Real kills: a child writes batches, flushes after each and reports every
// flush that returned through a pipe (with a multithreaded engine, cleaner
// passes run all the while in a thread of their own); it is killed with SIGKILL either by
// its parent right after a seeded number of reports, or by itself in the
// middle of a seeded page write.  The reopened file must verify and hold
// the state of the last reported flush, or of the one after it.

// Kills the process half way through its `mKillAt`-th database write.
class JournalSelfKillHook : public HBFileIOHook {
 public:
  explicit JournalSelfKillHook(uint32_t killAt) : mKillAt(killAt) {}
  Error Write(HBFile& file, const void* data, uint64_t length, int64_t offset,
              uint64_t& count) override {
    if (++mWrites == mKillAt) {
      uint64_t half = 0;
      (void)HBFileIOHook::Write(file, data, length / 2, offset, half);
      ::raise(SIGKILL);
    }
    return HBFileIOHook::Write(file, data, length, offset, count);
  }
  uint32_t mKillAt;
  std::atomic<uint32_t> mWrites{0};
};

struct JournalKillCase {
  bool multithreaded;
  bool encrypted;
  bool selfKill;
};

class RollbackJournalKillTest : public ::testing::TestWithParam<JournalKillCase> {};

TEST_P(RollbackJournalKillTest, FlushedBatchesSurviveAKillAtAnyMoment) {
  const JournalKillCase c = GetParam();
  // One round of an encrypted file costs about two of a plain one (each
  // opening derives the keys from the password).
  const uint32_t kBatches = 4, kCount = 30, kRounds = c.encrypted ? 1 : 2;
  TempFolder folder;
  std::set<uint32_t> keys = JournalKeys(kCount);
  for (uint32_t round = 0; round < kRounds; ++round) {
    const uint32_t seed = 1000 + round * 17 + (c.multithreaded ? 3 : 0) + (c.encrypted ? 5 : 0);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const uint32_t killAfterReports = 1 + rng() % (kBatches - 1);
    const uint32_t killAtWrite = 1 + rng() % 60;
    std::string native = folder.File("kill" + std::to_string(round) + ".qnr12");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      HBEngine::Startup(c.multithreaded, 4032, nullptr, false, false, false);
      auto* file = new HBFile(PathOf(native));
      if (JournalCreate(*file, c.encrypted).code != 0) ::_exit(2);
      auto* hook = new JournalSelfKillHook(c.selfKill ? killAtWrite : 0);
      file->SetIOHook(hook);
      auto* root = new HBPosition(file);
      if (c.multithreaded) {
        // Cleaner passes race the flushes: a page a pass has taken must
        // still be part of the flush that commits.
        std::thread([] {
          for (;;) {
            HBEngine::sEngine->GetCacheMgr()->FlushPages(false);
            std::this_thread::yield();
          }
        }).detach();
      }
      JournalState state;
      for (uint32_t b = 1; b <= kBatches; ++b) {
        JournalApplyBatch(seed, b, kCount, state, root);
        if (file->Flush().code != 0) ::_exit(3);
        if (::write(fds[1], &b, sizeof b) != sizeof b) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    uint32_t reported = 0, got = 0;
    while (::read(fds[0], &got, sizeof got) == sizeof got) {
      reported = got;
      if (!c.selfKill && reported == killAfterReports) ::kill(pid, SIGKILL);
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
    std::vector<JournalState> states = JournalStates(seed, kBatches, kCount);
    states.resize(std::min<size_t>(states.size(), reported + 2));
    EngineScope engine(c.multithreaded);
    PasswordScope password(kJournalPassword);
    if (JournalOpenAndMatch(native, states, reported, keys) < 0) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Kills, RollbackJournalKillTest,
                         ::testing::Values(JournalKillCase{false, false, false},
                                           JournalKillCase{false, true, true},
                                           JournalKillCase{true, false, true},
                                           JournalKillCase{true, true, false}),
                         [](const auto& info) {
                           return std::string(info.param.multithreaded ? "Multi" : "Single") +
                                  (info.param.encrypted ? "Encrypted" : "Plain") +
                                  (info.param.selfKill ? "InAWrite" : "ByParent");
                         });

}  // namespace
}  // namespace HBRollbackJournal_test
}  // namespace Velmar
