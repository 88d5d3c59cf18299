// Backup mirroring: pairing errors, a consistent copy of a file that is
// written to while it is copied, cancelling the re-copy, and mirrors with
// the source's key and re-keyed ones.
#include "storage/Cache/HBMirror.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HBMirror_test {
namespace {

using testing::EngineScope;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;

constexpr int16_t kNoMirror = static_cast<int16_t>(0xFFFF);

HBKey<255> MirrorKey(int i) {
  std::string s = "key" + std::to_string(i);
  HBKey<255> k;
  k.Set(s.data(), uint32_t(s.size()));
  return k;
}

// A value whose bytes depend on the key and on a version.
std::vector<uint8_t> MirrorValue(int i, int version) {
  std::vector<uint8_t> v(40 + (i * 7) % 90);
  for (size_t j = 0; j < v.size(); ++j) v[j] = uint8_t(i * 31 + j + version * 101);
  return v;
}

void PutKeys(HBFile* file, int from, int to, int version) {
  HBPosition root(file);
  for (int i = from; i < to; ++i) {
    auto v = MirrorValue(i, version);
    root.Put(MirrorKey(i), v.data(), uint32_t(v.size()));
  }
}

// Count of keys in [from, to) whose value is not the expected one.
int WrongKeys(HBFile* file, int from, int to, const std::function<int(int)>& versionOf) {
  HBPosition root(file);
  int wrong = 0;
  for (int i = from; i < to; ++i) {
    uint8_t buffer[256];
    uint32_t size = 0;
    root.Get(MirrorKey(i), buffer, size, sizeof buffer);
    auto v = MirrorValue(i, versionOf(i));
    if (size != v.size() || std::memcmp(buffer, v.data(), size) != 0) ++wrong;
  }
  return wrong;
}

// Counts the page writes that reach a file; the mirror is written from
// several threads at once.
class PageWriteCounter : public HBFileIOHook {
 public:
  std::atomic<int> pageWrites{0};
  Error Write(HBFile& file, const void* data, uint64_t length, int64_t offset,
              uint64_t& count) override {
    if (offset >= 4096) {
      ++pageWrites;
      std::lock_guard<std::mutex> hold(mMutex);
      mOffsets.insert(offset);
    }
    return HBFileIOHook::Write(file, data, length, offset, count);
  }
  size_t DistinctPages() {
    std::lock_guard<std::mutex> hold(mMutex);
    return mOffsets.size();
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(mMutex);
    mOffsets.clear();
    pageWrites = 0;
  }

 private:
  std::mutex mMutex;
  std::set<int64_t> mOffsets;
};

// Installs an I/O hook while no flush of the file runs (the cleaner thread
// flushes under the file's lock).
void SetHook(HBFile& file, HBFileIOHook* hook) {
  file.WriterGrab(false);
  file.SetIOHook(hook);
  file.WriterRelease(false);
}

// Runs a hook at every progress report of the tasks of the current thread
// and cancels the tasks a predicate names.
class HookHandler : public TaskHandler {
 public:
  std::function<void(Task&)> onContinue;
  std::function<bool(Task&)> cancel;
  bool Continue(Task& task) override {
    if (onContinue) onContinue(task);
    if (cancel && cancel(task)) return false;
    return TaskHandler::Continue(task);
  }
};

class ScopedHandler {
 public:
  explicit ScopedHandler(TaskHandler* handler)
      : mPrevious(Thread::CurrentThread()->GetDefaultTaskHandler()) {
    Thread::CurrentThread()->SetDefaultTaskHandler(handler);
  }
  ~ScopedHandler() { Thread::CurrentThread()->SetDefaultTaskHandler(mPrevious); }

 private:
  TaskHandler* mPrevious;
};

struct MirrorPasswordContext {
  std::u16string password;
};

Error MirrorAnswerPassword(HBFile*, int32_t attempt, unistring& key, bool& tryAgain, bool&,
                     void* context) {
  if (attempt > 0) return Error(2);
  key = static_cast<MirrorPasswordContext*>(context)->password;
  tryAgain = false;
  return Error(0);
}

class MirrorTest : public ::testing::TestWithParam<bool> {
 protected:
  MirrorTest() : mEngine(GetParam()) {
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    HBEncryptionHandler::SetFileEncryptionKeyCallback(&MirrorAnswerPassword, &mPassword);
  }
  ~MirrorTest() override {
    HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
    HBEncryptionHandler::sUserKeyCache.ClearAll();
  }

  // An open source file holding keys [0, count) at version 0, flushed.
  std::unique_ptr<HBFile> MakeSource(const std::string& name, int count,
                                     const HBEncryptionInfo* info = nullptr) {
    auto file = std::make_unique<HBFile>(PathOf(mFolder.File(name)));
    EXPECT_EQ(file->CreateOpen(nullptr, info).code, 0);
    PutKeys(file.get(), 0, count, 0);
    EXPECT_EQ(file->Flush().code, 0);
    return file;
  }

  std::unique_ptr<HBFile> MakeMirror(const std::string& name, const HBEncryptionInfo* info) {
    auto file = std::make_unique<HBFile>(PathOf(mFolder.File(name)));
    EXPECT_EQ(file->CreateOpen(nullptr, info).code, 0);
    return file;
  }

  HBEngine& Engine() { return *HBEngine::sEngine; }

  TempFolder mFolder;
  EngineScope mEngine;
  MirrorPasswordContext mPassword;
};

TEST_P(MirrorTest, PairingErrors) {
  auto source = MakeSource("src.db", 10);
  auto other = MakeSource("other.db", 1);
  auto mirror = MakeMirror("mirror.db", nullptr);
  auto closed = MakeMirror("closed.db", nullptr);
  ASSERT_EQ(closed->Close().code, 0);

  EXPECT_EQ(Engine().AddMirrorFile(nullptr, mirror.get(), nullptr).code, kNoMirror);
  EXPECT_EQ(Engine().AddMirrorFile(source.get(), nullptr, nullptr).code, kNoMirror);
  EXPECT_EQ(Engine().AddMirrorFile(source.get(), closed.get(), nullptr).code, 20404);
  {
    HBFile readOnly(PathOf(mFolder.File("closed.db")));
    ASSERT_EQ(readOnly.Open(File::Permission(4)).code, 0);
    Error err = Engine().AddMirrorFile(source.get(), &readOnly, nullptr);
    EXPECT_EQ(err.code, 6);
    ErrorDetail detail;
    EXPECT_FALSE(detail.Retrieve(err)) << "a single link carries no count";
    // With a second hard link the refusal carries the link count.
    ASSERT_EQ(::link(mFolder.File("closed.db").c_str(), mFolder.File("link.db").c_str()), 0);
    err = Engine().AddMirrorFile(source.get(), &readOnly, nullptr);
    EXPECT_EQ(err.code, 6);
    ASSERT_TRUE(detail.Retrieve(err));
    EXPECT_EQ(detail.detail, 2);
  }
  ASSERT_EQ(Engine().AddMirrorFile(source.get(), mirror.get(), nullptr).code, 0);
  EXPECT_EQ(Engine().AddMirrorFile(source.get(), mirror.get(), nullptr).code, kNoMirror)
      << "a source is mirrored once";
  EXPECT_EQ(Engine().FindMirrorFile(source.get()), nullptr) << "not active before Begin";
  Engine().BeginMirroring();
  EXPECT_EQ(Engine().FindMirrorFile(source.get()), mirror.get());
  EXPECT_TRUE(mirror->IsMirrorCopying());

  // A source without a mirror ends mirroring of every pair.
  EXPECT_EQ(Engine().BackupMirroredFile(other.get(), false).code, kNoMirror);
  EXPECT_FALSE(Engine().IsMirroring());
  EXPECT_EQ(Engine().FindMirrorFile(source.get()), nullptr);
  EXPECT_FALSE(mirror->IsMirrorCopying());
}

TEST_P(MirrorTest, PageListIsAscendingAndCanBeCut) {
  auto mirror = MakeMirror("mirror.db", nullptr);
  MutexHolder<Mutex> hold(mirror->GetMirrorMutex());
  mirror->AddPageToMirrorList(5);  // no list yet: ignored
  mirror->ResetMirrorPageList();
  for (uint32_t page : {500u, 3u, 11u, 10u, 3u, 70000u}) mirror->AddPageToMirrorList(page);
  mirror->TrimMirrorPageList(11);  // the source was cut to pages below 11
  EXPECT_EQ(mirror->TakeMirrorPageList(), (std::vector<uint32_t>{3, 10}));
  EXPECT_TRUE(mirror->TakeMirrorPageList().empty());
}

TEST_P(MirrorTest, PagesWrittenDuringTheCopyReachTheMirror) {
  constexpr int kKeys = 3000;
  auto source = MakeSource("src.db", kKeys);
  auto mirror = MakeMirror("mirror.db", nullptr);
  PageWriteCounter mirrorIO;
  SetHook(*mirror, &mirrorIO);

  ASSERT_EQ(Engine().AddMirrorFile(source.get(), mirror.get(), nullptr).code, 0);
  Engine().BeginMirroring();

  // While the raw copy runs (its progress reports), rewrite keys spread
  // over the whole file and push them to the source's disk.
  HookHandler handler;
  bool rewritten = false;
  PageWriteCounter sourceIO;
  handler.onContinue = [&](Task& task) {
    if (rewritten || task.GetType() != 4) return;
    rewritten = true;
    // Single-threaded, nothing but this changes the source, so every page
    // it writes until the copy ends is seen here.
    if (!GetParam()) SetHook(*source, &sourceIO);
    PutKeys(source.get(), 0, kKeys / 2, 1);
    ASSERT_EQ(source->Flush().code, 0);
  };
  // Meanwhile another thread keeps adding keys and flushing.
  std::atomic<bool> stop{false};
  std::atomic<int> added{0};
  std::thread writer;
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, writer};
  if (GetParam()) {
    writer = std::thread([&] {
      for (int i = kKeys; !stop.load() || i < kKeys + 200; ++i) {
        PutKeys(source.get(), i, i + 1, 2);
        added = i + 1 - kKeys;
        if (i % 50 == 0) (void)source->Flush();
      }
    });
  }
  {
    ScopedHandler scope(&handler);
    mirrorIO.Reset();
    Error err = Engine().BackupMirroredFile(source.get(), false);
    if (!GetParam()) SetHook(*source, nullptr);
    ASSERT_EQ(err.code, 0);
  }
  ASSERT_TRUE(rewritten) << "the copy reports progress";
  // After the copy the noted pages were written again from the cache.
  if (!GetParam()) {
    ASSERT_GT(sourceIO.DistinctPages(), 10u);
    // Alone with the copy, every page written during it reaches the
    // mirror exactly once more, and no other page does.
    EXPECT_EQ(size_t(mirrorIO.pageWrites.load()), sourceIO.DistinctPages());
    EXPECT_EQ(mirrorIO.DistinctPages(), sourceIO.DistinctPages());
  } else {
    EXPECT_GT(mirrorIO.pageWrites.load(), 0);
  }
  EXPECT_FALSE(mirror->IsMirrorCopying());

  // Writes after the copy are duplicated.
  PutKeys(source.get(), kKeys / 2, kKeys / 2 + 100, 3);
  stop = true;
  if (writer.joinable()) writer.join();
  EXPECT_TRUE(Engine().EndMirroring(true));
  EXPECT_EQ(Engine().FindMirrorFile(source.get()), nullptr);
  EXPECT_EQ(mirror->GetSCN(), source->GetSCN());
  SetHook(*mirror, nullptr);
  ASSERT_EQ(mirror->Close().code, 0);

  const int extra = added.load();
  auto versionOf = [&](int i) {
    if (i >= kKeys) return 2;
    if (i >= kKeys / 2 && i < kKeys / 2 + 100) return 3;
    return i < kKeys / 2 ? 1 : 0;
  };
  HBFile copy(PathOf(mFolder.File("mirror.db")));
  ASSERT_EQ(copy.Open(File::Permission(2)).code, 0);
  EXPECT_TRUE(copy.IsClean());
  EXPECT_EQ(WrongKeys(&copy, 0, kKeys + extra, versionOf), 0);
  EXPECT_EQ(WrongKeys(source.get(), 0, kKeys + extra, versionOf), 0);
}

TEST_P(MirrorTest, CancelledRecopyGivesOneAndEndsMirroring) {
  constexpr int kKeys = 2000;
  auto source = MakeSource("src.db", kKeys);
  auto mirror = MakeMirror("mirror.db", nullptr);
  ASSERT_EQ(Engine().AddMirrorFile(source.get(), mirror.get(), nullptr).code, 0);
  Engine().BeginMirroring();

  HookHandler handler;
  int64_t copyEnd = -1;
  handler.onContinue = [&](Task& task) {
    if (copyEnd >= 0) return;
    copyEnd = task.GetEnd();  // the raw copy: its range is the file's length
    PutKeys(source.get(), 0, kKeys, 1);
    ASSERT_EQ(source->Flush().code, 0);
  };
  // Only the re-copy of the noted pages (range: their count) is cancelled.
  handler.cancel = [&](Task& task) { return copyEnd >= 0 && task.GetEnd() != copyEnd; };
  {
    ScopedHandler scope(&handler);
    EXPECT_EQ(Engine().BackupMirroredFile(source.get(), false).code, 1);
  }
  EXPECT_FALSE(Engine().IsMirroring());
  EXPECT_EQ(Engine().FindMirrorFile(source.get()), nullptr);
  // A page written now goes to the source only.
  PutKeys(source.get(), 0, 10, 2);
  EXPECT_EQ(source->Flush().code, 0);
  EXPECT_TRUE(mirror->IsOpen());
  EXPECT_EQ(mirror->Close().code, 0);
}

TEST_P(MirrorTest, EncryptedSourceWithAndWithoutRekeying) {
  mPassword.password = u"mirror secret";
  HBEncryptionInfo info;
  ASSERT_EQ(info.GenerateWithUserKeyAndType(mPassword.password, kHBEncryptionAES256, 1).code, 0);
  ASSERT_TRUE(info.SetSharedID(u"shared-1"));
  for (bool rekey : {false, true}) {
    SCOPED_TRACE(rekey ? "re-key" : "same key");
    constexpr int kKeys = 1500;
    const std::string srcName = rekey ? "src_rk.db" : "src.db";
    const std::string mirrorName = rekey ? "mirror_rk.db" : "mirror.db";
    auto source = MakeSource(srcName, kKeys, &info);
    ASSERT_TRUE(source->IsEncrypted());
    // The caller creates the mirror with the source's information, or
    // under a new salt for the same password when re-keying.
    HBEncryptionInfo mirrorInfo(*source->GetEncryptionInfo());
    if (rekey) {
      // Re-keying takes the password the process holds for the source.
      HBEncryptionHandler::sUserKeyCache.AddRefForCachedUserKey(
          info.GetSharedID(), info.GetSalt(), unistringSecure(mPassword.password));
      ASSERT_TRUE(mirrorInfo.GenerateWithNewSalt(*source->GetEncryptionInfo()));
    }
    auto mirror = MakeMirror(mirrorName, &mirrorInfo);
    ASSERT_EQ(Engine().AddMirrorFile(source.get(), mirror.get(), nullptr).code, 0);
    Engine().BeginMirroring();
    HookHandler handler;
    bool rewritten = false;
    handler.onContinue = [&](Task&) {
      if (rewritten) return;
      rewritten = true;
      PutKeys(source.get(), 0, 300, 1);
      ASSERT_EQ(source->Flush().code, 0);
    };
    {
      ScopedHandler scope(&handler);
      ASSERT_EQ(Engine().BackupMirroredFile(source.get(), rekey).code, 0);
    }
    PutKeys(source.get(), 300, 600, 2);  // duplicated to the mirror
    EXPECT_TRUE(Engine().EndMirroring(true));
    ASSERT_EQ(mirror->Close().code, 0);

    std::vector<uint8_t> src = ReadAll(mFolder.File(srcName));
    std::vector<uint8_t> dst = ReadAll(mFolder.File(mirrorName));
    ASSERT_GT(dst.size(), 3 * 4096u);
    const size_t salt = 48 + EncryptionInfoRec::kSaltOffset;
    EXPECT_EQ(std::memcmp(&src[salt], &dst[salt], 16) == 0, !rekey);
    EXPECT_EQ(std::memcmp(&dst[salt], mirrorInfo.GetSalt().mBytes, 16), 0);
    EXPECT_EQ(dst[19], 'e');

    auto versionOf = [](int i) { return i < 300 ? 1 : i < 600 ? 2 : 0; };
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    HBFile copy(PathOf(mFolder.File(mirrorName)));
    ASSERT_EQ(copy.Open(File::Permission(2)).code, 0);
    EXPECT_EQ(WrongKeys(&copy, 0, kKeys, versionOf), 0);
    ASSERT_EQ(copy.Close().code, 0);

    // The mirror's key really is the mirror's: its pages fail under the
    // source's keys when it was re-keyed.
    std::vector<uint8_t> page(dst.begin() + 4096, dst.begin() + 8192);
    bool readsUnderSourceKey =
        HBEncryptionHandler::DecryptPage(info.GetEncryptionType(), page.data(), 4096, 1,
                                         *source->GetEncryptionInfo(), nullptr)
            .code == 0;
    EXPECT_EQ(readsUnderSourceKey, !rekey);
  }
}

TEST_P(MirrorTest, DestroyedMirrorLeavesTheMap) {
  auto source = MakeSource("src.db", 10);
  auto mirror = MakeMirror("mirror.db", nullptr);
  ASSERT_EQ(Engine().AddMirrorFile(source.get(), mirror.get(), nullptr).code, 0);
  Engine().BeginMirroring();
  mirror.reset();
  EXPECT_EQ(Engine().FindMirrorFile(source.get()), nullptr);
  PutKeys(source.get(), 0, 10, 1);
  EXPECT_EQ(source->Flush().code, 0);
}

TEST_P(MirrorTest, RecordVariantsKeepTheirOwnPairs) {
  auto a = MakeSource("a.db", 10);
  auto b = MakeSource("b.db", 10);
  auto ma = MakeMirror("ma.db", nullptr);
  auto mb = MakeMirror("mb.db", nullptr);
  HBEngine::MirroringInfo first, second;
  ASSERT_EQ(Engine().AddMirrorFileMt(a.get(), ma.get(), first).code, 0);
  ASSERT_EQ(Engine().AddMirrorFileMt(b.get(), mb.get(), second).code, 0);
  Engine().BeginMirroring(first);
  Engine().BeginMirroring(second);
  EXPECT_EQ(Engine().FindMirrorFile(a.get(), first), ma.get());
  EXPECT_EQ(Engine().FindMirrorFile(a.get(), second), nullptr);
  ASSERT_EQ(Engine().BackupMirroredFileMT(a.get(), false, first).code, 0);
  EXPECT_TRUE(Engine().EndMirroring(true, first));
  // The other record's pair still mirrors.
  EXPECT_TRUE(Engine().IsMirroring());
  EXPECT_EQ(Engine().FindMirrorFile(b.get()), mb.get());
  // A force-close aborts the file's record (as the host does).
  Engine().AbortMirrorFile(b.get());
  EXPECT_EQ(second.mAborted.load(), 1);
  EXPECT_EQ(Engine().FindMirrorFile(b.get()), nullptr);
  EXPECT_FALSE(Engine().IsMirroring());
  EXPECT_EQ(ma->Close().code, 0);
  HBFile copy(PathOf(mFolder.File("ma.db")));
  ASSERT_EQ(copy.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(WrongKeys(&copy, 0, 10, [](int) { return 0; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Threading, MirrorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Multithreaded" : "SingleThreaded";
                         });

}  // namespace
}  // namespace HBMirror_test
}  // namespace Velmar
