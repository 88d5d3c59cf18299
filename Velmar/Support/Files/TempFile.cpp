// Temporary files and the clean-up of the temporary folder.
//
// Creation never goes through a check-then-create: the name is claimed by
// open(2) with O_CREAT | O_EXCL | O_NOFOLLOW, and a name that exists in any
// form (file, folder, symbolic link) just costs one attempt.  The clean-up
// decides by the process id encoded in a name whether the owner is gone,
// so that concurrent processes sharing one temporary folder (parallel test
// runs, the app and its extensions) never delete each other's files.
#include "Velmar/Support/Files/TempFile.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

namespace {

constexpr int kMaxNameAttempts = 128;
constexpr uint32_t kCheckEvery = 100;
constexpr uint32_t kTimeLimitSecs = 10;
// Created files are private to the user; the folder is too.
constexpr mode_t kTempFileMode = 0600;
constexpr mode_t kTempFolderMode = 0700;

unistring TempFileAscii(const std::string& s) {
  unistring u;
  for (char c : s) u.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return u;
}

bool DefaultProcessIsAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

// Keeps the temporary folder private: a folder of ours that others may
// read or write is narrowed to 0700; a folder that belongs to someone else
// is refused (20402).
Error EnsurePrivateFolder(const char* folder) {
  struct stat st {};
  if (::lstat(folder, &st) != 0) return ConvertUnixError(errno);
  if (!S_ISDIR(st.st_mode)) return Error(20500);
  if (st.st_uid != ::geteuid()) return Error(20402);
  if ((st.st_mode & 077) != 0 && ::chmod(folder, kTempFolderMode) != 0)
    return ConvertUnixError(errno);
  return Error(0);
}

}  // namespace

pid_t File::sPID = ::getpid();

namespace {
// A forked child makes names under its own id, not its parent's.
void RefreshPIDInChild() { File::sPID = ::getpid(); }
const int sAtForkRegistered = ::pthread_atfork(nullptr, nullptr, RefreshPIDInChild);
}  // namespace
std::atomic<int32_t> File::sUniqueID{0};
bool (*QNTempFileDeleteFunctor::sProcessIsAlive)(pid_t) = DefaultProcessIsAlive;

bool ParseTempFilePID(const unistring& name, pid_t& pid) {
  const unistring& prefix = File::kTempFilePrefix;
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  uint64_t value = 0;
  size_t i = prefix.size();
  size_t digits = 0;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9' && digits < 10; ++i, ++digits)
    value = value * 10 + static_cast<uint64_t>(name[i] - u'0');
  if (digits == 0 || i >= name.size() || name[i] != u'_' || value > 0x7fffffff) return false;
  pid = static_cast<pid_t>(value);
  return true;
}

// ---- Temporary files --------------------------------------------------------------------

File::File(const unistring& extension) : File(UniversalPath(), Fork(0)) {
  mKind = 1;
  PlatformInitialize();
  (void)SetupTemporaryFile(extension);
}

void File::SkipTempFolderCleanup() {
  bool expected = true;
  sCleanUp.compare_exchange_strong(expected, false);
}

Error File::SetupTemporaryFile(const unistring& extensionIn) {
  Directory folder = *Directory::GetTemporaryDirectory();
  unistring extension = extensionIn.empty() ? kTempFileExtension : extensionIn;

  bool expected = true;
  if (sCleanUp.compare_exchange_strong(expected, false)) {
    QNTempFileDeleteFunctor cleaner;
    if (folder.ProcessFiles(cleaner, 1).code == 0) cleaner.DeleteFiles();
  }

  FilePlatformSpec folderSpec;
  Error result = folder.MakePlatformSpec(folderSpec, true);
  if (result.code == 0 && folderSpec.path == nullptr) result = Error(20403);
  if (result.code == 0) result = EnsurePrivateFolder(folderSpec.path);
  if (result.code != 0) return result;

  result = Error(-1);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    int32_t number = sUniqueID.fetch_add(1) + 1;
    unistring name = kTempFilePrefix;
    name += TempFileAscii(std::to_string(static_cast<unsigned long>(sPID)) + "_" + std::to_string(number));
    name += extension;
    mPath = folder.MakeUniversalPath(name);
    FilePlatformSpec spec;
    Error err = mPath.MakePlatformSpec(spec, false);
    if (err.code != 0 || spec.path == nullptr) {
      result = err.code != 0 ? err : Error(20403);
      continue;
    }
    int fd = ::open(spec.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kTempFileMode);
    if (fd >= 0) {
      ::close(fd);
      result = Error(0);
      break;
    }
    int e = errno;
    // The name is taken (in whatever form): try the next one.
    if (e == EEXIST || e == ELOOP) continue;
    result = ConvertUnixError(e);
    Thread::Sleep(0);
  }
  return result;
}

// ---- QNTempFileDeleteFunctor -----------------------------------------------------

QNTempFileDeleteFunctor::QNTempFileDeleteFunctor() : ForEachFileFunctor(kFilesOnly, 9) {}

bool QNTempFileDeleteFunctor::operator()(const UniversalPath& path, bool isFolder,
                                         bool isHidden) {
  bool answer = false;
  if (ForEachFileFunctor::operator()(path, isFolder, isHidden)) {
    const unistring& name = path.mName;
    const unistring& prefix = File::kTempFilePrefix;
    pid_t owner = 0;
    bool hasPrefix = name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
    bool ownerLives = hasPrefix && ParseTempFilePID(name, owner) &&
                      (owner == File::sPID || sProcessIsAlive(owner));
    FilePlatformSpec spec;
    struct stat st {};
    bool regular = hasPrefix && path.MakePlatformSpec(spec, false).code == 0 &&
                   spec.path != nullptr && ::lstat(spec.path, &st) == 0 && S_ISREG(st.st_mode);
    if (hasPrefix && !ownerLives && regular) {
      File file(path, File::Fork(0));
      if (file.Open(File::Permission(3), 0).code == 0) {
        file.Close();
        answer = file.Delete().code != 0;
      }
    }
  }
  ++mCount;
  if (mCount % kCheckEvery == 0) {
    uint32_t secs = Tick::DiffSecs(Tick(), mStart);
    if (secs >= kTimeLimitSecs) {
      mStop = true;
      answer = true;
      if (gDebugger.IsPrintable(Debug::kFiles)) {
        auto* msg = new DebugStreamMsg;
        gDebugger.MessagePrefix(msg->mStream);
        msg->mStream << "QNTempFileDeleteFunctor::operator() stop further processing after "
                     << mCount << " files in " << secs << " seconds, current file = "
                     << static_cast<std::string>(path.GetUserEntryFormat()) << '\n';
        gDebugger.Out(msg);
      }
    }
  }
  return answer;
}

bool QNTempFileDeleteFunctor::operator()(const UniversalPath& path) {
  if (mStop) return false;
  mPaths.push_back(path);
  return true;
}

void QNTempFileDeleteFunctor::DeleteFiles() {
  for (const auto& path : mPaths) {
    File file(path, File::Fork(0));
    (void)file.Delete();
  }
}

}  // namespace Velmar
