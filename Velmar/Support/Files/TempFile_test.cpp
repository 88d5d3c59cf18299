#include "Velmar/Support/Files/TempFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace TempFile_test {
namespace {

std::string TempFolderNative() {
  unistring text = Directory::GetTemporaryDirectory()->GetCommandLineFormat();
  return static_cast<std::string>(text);
}

std::string NativeOf(const File& f) { return f.GetPath().GetOSCommandLineFormat(); }

bool NativeExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string NameOf(const std::string& p) { return p.substr(p.rfind('/') + 1); }

TEST(TempFileTest, NamesCountUpAndTakeTheExtensionAsGiven) {
  File::SkipTempFolderCleanup();
  File a(u"");
  File b(u".xml");
  File c(u"dat");
  ASSERT_TRUE(a.Exists());
  ASSERT_TRUE(b.Exists());
  std::string pid = std::to_string(::getpid());
  std::string na = NameOf(NativeOf(a)), nb = NameOf(NativeOf(b)), nc = NameOf(NativeOf(c));
  std::string head = "QNTEMPQN" + pid + "_";
  ASSERT_EQ(na.rfind(head, 0), 0u) << na;
  int n = std::stoi(na.substr(head.size()));
  EXPECT_EQ(na, head + std::to_string(n) + ".tmp");
  EXPECT_EQ(nb, head + std::to_string(n + 1) + ".xml");
  EXPECT_EQ(nc, head + std::to_string(n + 2) + "dat");

  struct stat st {};
  ASSERT_EQ(::stat(TempFolderNative().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(::stat(NativeOf(a).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  std::string path = NativeOf(a);
  { File gone(u""); path = NativeOf(gone); }
  EXPECT_FALSE(NativeExists(path));
}

TEST(TempFileTest, PlantedNamesAreSkippedNotFollowed) {
  File::SkipTempFolderCleanup();
  testing::TempFolder t;
  testing::WriteNative(t.Native("target"), "precious");
  std::string folder = TempFolderNative();
  std::string pid = std::to_string(::getpid());
  int next = File::sUniqueID.load() + 1;
  std::string link = folder + "QNTEMPQN" + pid + "_" + std::to_string(next) + ".tmp";
  ASSERT_EQ(::symlink(t.Native("target").c_str(), link.c_str()), 0);
  {
    File f(u"");
    ASSERT_TRUE(f.Exists());
    EXPECT_NE(NativeOf(f), link);
    EXPECT_EQ(NameOf(NativeOf(f)),
              "QNTEMPQN" + pid + "_" + std::to_string(next + 1) + ".tmp");
  }
  EXPECT_EQ(testing::ReadNative(t.Native("target")), "precious");
  ::unlink(link.c_str());
}

// A child process that makes two temporary files, reports their paths and
// waits to be killed.
pid_t StartChildWithTempFiles(std::vector<std::string>& paths) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    File::SkipTempFolderCleanup();
    File* a = new File(u"");
    File* b = new File(u".bin");
    std::string out = NativeOf(*a) + "\n" + NativeOf(*b) + "\n";
    if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(3);
    ::close(fds[1]);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while (text.find('\n', text.find('\n') + 1) == std::string::npos &&
         (n = ::read(fds[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  size_t cut = text.find('\n');
  paths = {text.substr(0, cut), text.substr(cut + 1, text.size() - cut - 2)};
  return pid;
}

// Test processes run side by side and share the temporary folder, and each
// one's first temporary file cleans it up: a really dead process's files
// may be taken by any of them at any time.  So the "dead" owner of these
// tests is a child that still runs, which every other process leaves alone,
// and only this process is told that it is dead.
std::atomic<pid_t> gPretendDead{0};
bool (*gRealProcessIsAlive)(pid_t) = nullptr;
bool PretendProcessIsAlive(pid_t pid) {
  return pid != gPretendDead.load() && gRealProcessIsAlive(pid);
}

class PretendDeadOwner {
 public:
  explicit PretendDeadOwner(pid_t pid) {
    gPretendDead = pid;
    gRealProcessIsAlive = QNTempFileDeleteFunctor::sProcessIsAlive;
    QNTempFileDeleteFunctor::sProcessIsAlive = PretendProcessIsAlive;
  }
  ~PretendDeadOwner() {
    QNTempFileDeleteFunctor::sProcessIsAlive = gRealProcessIsAlive;
    gPretendDead = 0;
  }
};

void StopChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(TempFileTest, CleanupRemovesFilesOfDeadProcessesOnly) {
  std::vector<std::string> dead, live;
  pid_t deadOwner = StartChildWithTempFiles(dead);
  pid_t running = StartChildWithTempFiles(live);
  ASSERT_GT(deadOwner, 0);
  ASSERT_GT(running, 0);
  PretendDeadOwner pretend(deadOwner);
  for (const auto& p : dead) ASSERT_TRUE(NativeExists(p)) << p;

  std::string folder = TempFolderNative();
  // Leftovers of the dead process: one held open with a lock by someone
  // else stays; entries that are not temporary files stay.
  std::string deadPid = std::to_string(deadOwner);
  std::string locked = folder + "QNTEMPQN" + deadPid + "_900.tmp";
  testing::WriteNative(locked, "x");
  int lockFd = ::open(locked.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
  std::vector<std::string> untouched = {folder + "QNTEMPQN", folder + "qntempqn1.tmp"};
  for (const auto& p : untouched) testing::WriteNative(p, "x");
  std::string subfolder = folder + "QNTEMPQN" + deadPid + "_901.dir";
  ::mkdir(subfolder.c_str(), 0700);

  File::sCleanUp = true;
  {
    File mine(u"");
    EXPECT_TRUE(mine.Exists());
    for (const auto& p : dead) EXPECT_FALSE(NativeExists(p)) << p;
    for (const auto& p : live) EXPECT_TRUE(NativeExists(p)) << p;
    EXPECT_TRUE(NativeExists(locked));
    for (const auto& p : untouched) EXPECT_TRUE(NativeExists(p)) << p;
    EXPECT_TRUE(NativeExists(subfolder));

    // A second temporary file does not walk the folder again.
    ::close(lockFd);
    File again(u"");
    EXPECT_TRUE(NativeExists(locked));
  }
  StopChild(deadOwner);
  StopChild(running);
  for (const auto& p : dead) ::unlink(p.c_str());
  for (const auto& p : live) ::unlink(p.c_str());
  for (const auto& p : untouched) ::unlink(p.c_str());
  ::unlink(locked.c_str());
  ::rmdir(subfolder.c_str());
}

TEST(TempFileTest, SkippedCleanupNeverWalks) {
  std::vector<std::string> dead;
  pid_t deadOwner = StartChildWithTempFiles(dead);
  ASSERT_GT(deadOwner, 0);
  {
    PretendDeadOwner pretend(deadOwner);
    File::sCleanUp = true;
    File::SkipTempFolderCleanup();
    { File mine(u""); }
    for (const auto& p : dead) EXPECT_TRUE(NativeExists(p)) << p;
  }
  StopChild(deadOwner);
  for (const auto& p : dead) ::unlink(p.c_str());
}

TEST(TempFileTest, ParsesOwnerIdOfNames) {
  pid_t pid = 0;
  EXPECT_TRUE(ParseTempFilePID(u"QNTEMPQN412_1.tmp", pid));
  EXPECT_EQ(pid, 412);
  EXPECT_FALSE(ParseTempFilePID(u"QNTEMPQN412.tmp", pid));
  EXPECT_FALSE(ParseTempFilePID(u"QNTEMPQN_1.tmp", pid));
  EXPECT_FALSE(ParseTempFilePID(u"QNTEMPQN99999999999_1.tmp", pid));
  EXPECT_FALSE(ParseTempFilePID(u"qntempqn412_1.tmp", pid));
}

}  // namespace
}  // namespace TempFile_test
}  // namespace Velmar

namespace Velmar {
namespace TempFile_test {
namespace {

std::atomic<uint64_t> gFakeNanos{1000000000ull};
uint64_t FakeUptime() { return gFakeNanos.fetch_add(30000000ull); }  // 30 ms per reading

TEST(TempFileTest, CleanupStopsAfterTenSecondsAtAMultipleOfHundred) {
  // Each clock reading advances 30 ms: by the 400th entry offered more than
  // 10 seconds have passed, and only the checks at multiples of 100 read it.
  CoreClock::Sources previous = CoreClock::SetSources({FakeUptime, nullptr, nullptr});
  QNTempFileDeleteFunctor functor;
  gFakeNanos += 11000000000ull;  // the clean-up started 11 seconds ago
  UniversalPath any(u"filemac", u"", u"QNTEMPQN1_1.tmp");
  uint32_t offered = 0;
  bool stopped = false;
  while (!stopped && offered < 1000) {
    ++offered;
    UniversalPath other(u"filemac", u"", u"unrelated.txt");
    if (functor(other, false, false)) stopped = !functor(other);
  }
  CoreClock::SetSources(previous);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(offered, 100u);
  EXPECT_TRUE(functor.mPaths.empty());
}

TEST(TempFileTest, CreatedNameCarriesTheChildsOwnId) {
  int rc = testing::RunInChild([] {
    File::SkipTempFolderCleanup();
    File f(u"");
    std::string name = NameOf(NativeOf(f));
    return name.rfind("QNTEMPQN" + std::to_string(::getpid()) + "_", 0) == 0 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace TempFile_test
}  // namespace Velmar
