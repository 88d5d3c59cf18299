// The purge of file users' temporary files when the temporary volume runs
// short, and the totals of local file sizes.
#include <algorithm>
#include <limits>
#include <string>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

std::atomic<int64_t> DBSession::sMinTempFileVolumeSpace{524288000};
std::atomic<uint32_t> DBSession::sMinSecsToNextPurge{5};
std::atomic<int64_t> DBSession::sWarnDiskFullLowestKB{524288000 / 1024};
std::atomic<int64_t> DBSession::sMeanTempFileSize{0};
std::atomic<bool> DBSession::sFirstEntrant{false};
std::atomic<bool> DBSession::printSetting{false};

namespace {

constexpr int64_t kDBSessionPurgeMB = 1048576;

HBFile* DBSessionPurgeGlobalTemp() {
  return HBEngine::sEngine ? HBEngine::sEngine->GetGlobalTempFile() : nullptr;
}

int64_t DBSessionPurgeSystemFreeSpace() {
  HBFile* temp = DBSessionPurgeGlobalTemp();
  return temp ? temp->GetFreeSpaceOnVol() : std::numeric_limits<int64_t>::max();
}

std::atomic<DBSession::FreeSpaceSource> gDBSessionFreeSpace{&DBSessionPurgeSystemFreeSpace};

bool DBSessionPurgeSize(HBFile* file, int64_t& size) {
  if (file == nullptr) return false;
  int64_t length = 0;
  if (file->PlatformGetEOF(&length).code != 0) return false;
  size = length;
  return true;
}

void DBSessionPurgeLog(int bit, const std::string& line) {
  if (!gDebugger.IsPrintable(bit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << line << '\n';
  gDebugger.Out(msg);
}

}  // namespace

DBSession::FreeSpaceSource DBSession::SetFreeSpaceSource(FreeSpaceSource source) {
  return gDBSessionFreeSpace.exchange(source ? source : &DBSessionPurgeSystemFreeSpace);
}

void DBSession::PurgeTempFile(bool force) {
  if (mPurgeDisabled.load() > 0) return;
  if (sFirstEntrant.exchange(true)) return;
  const int64_t minSpace = sMinTempFileVolumeSpace.load();
  const int64_t startLevel = ((minSpace + 1500 * kDBSessionPurgeMB) / kDBSessionPurgeMB) * kDBSessionPurgeMB;
  if (!printSetting.exchange(true)) {
    DBSessionPurgeLog(10, "Purge TempFile setting defMinTempVolMB 500 minTempVolMB " +
                              std::to_string(minSpace / kDBSessionPurgeMB) + " purgeMult 4 startPurgeMB " +
                              std::to_string(startLevel / kDBSessionPurgeMB) + " warnSizeKB " +
                              std::to_string(sWarnDiskFullLowestKB.load()) + " minPurgeSizeKB 1024");
  }
  const int64_t freeBytes = gDBSessionFreeSpace.load()();
  if (!force && freeBytes >= startLevel) {
    sWarnDiskFullLowestKB = minSpace / 1024;
    sFirstEntrant = false;
    return;
  }
  const uint32_t now = Tick::NowMilliseconds();
  if (mPurgedOnce && now - mLastPurgeTick < sMinSecsToNextPurge.load() * 1000u) {
    sFirstEntrant = false;
    return;
  }
  PauseDeferredJobs();
  mLastPurgeTick = now;
  mPurgedOnce = true;

  const int64_t minPurge = std::max<int64_t>(sMeanTempFileSize.load(), kDBSessionPurgeMB);
  int64_t totalKB = 0;
  int64_t lastSize = 0;
  if (DBSessionPurgeSize(DBSessionPurgeGlobalTemp(), lastSize)) totalKB = lastSize / 1024;
  int64_t purgedKB = 0;
  uint32_t purged = 0;
  uint32_t counted = 0;
  Task task(149, 1, 0, 0, Task::DefaultHandler());
  task.Begin();
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  for (auto it = users.rbegin(); it != users.rend(); ++it) {
    DBFileUser* user = it->get();
    if (user == nullptr) continue;
    HBFile* temp = user->GetTempFile();
    int64_t size = 0;
    if (temp != nullptr && DBSessionPurgeSize(temp, size)) {
      const int64_t mean = sMeanTempFileSize.load();
      sMeanTempFileSize = std::max<int64_t>(mean < size ? (mean + size) / 2 : size, kDBSessionPurgeMB);
      lastSize = size;
    } else {
      size = temp ? lastSize : 0;
    }
    if (temp != nullptr && (force || size >= minPurge)) {
      DBSessionPurgeLog(10, "Session " + std::to_string(GetID()) + " Purge tmpfile " +
                                HBUtf8(temp->GetPath().mName) + " fileEnd " + std::to_string(size) +
                                " minPurgeSize " + std::to_string(minPurge) + " fname " +
                                (user->GetDBFile() ? HBUtf8(user->GetDBFile()->GetPath().mName)
                                                   : std::string()));
      user->PurgeTempFile(task);
      (void)temp->RemoveFreeBlocks();
      int64_t after = size;
      if (DBSessionPurgeSize(temp, after) && after < size) purgedKB += (size - after) / 1024;
      ++purged;
    }
    totalKB += size / 1024;
    ++counted;
    if (!task.Continue(int64_t(counted))) break;
  }
  task.End();
  const int64_t freeKB = freeBytes / 1024;
  if (purged > 0) {
    DBSessionPurgeLog(10, "Session " + std::to_string(GetID()) + " low disk free space KB " +
                              std::to_string(freeKB) + " minSpaceKB " + std::to_string(minSpace / 1024) +
                              " minPurgeKB " + std::to_string(minPurge / 1024) + " totalTempKB " +
                              std::to_string(totalKB) + " purgedFiles " + std::to_string(purged) +
                              " purgedKB " + std::to_string(purgedKB));
  }
  if (!force && freeKB < sWarnDiskFullLowestKB.load()) {
    mLastError = Error(809);
    DBSessionPurgeLog(2, "PurgeTempFile kDiskFull WARNING: low temp disk space " +
                             std::to_string(freeKB) + "KB; total pre-purge " + std::to_string(totalKB) +
                             "KB in " + std::to_string(counted + 1) + " temp files; purged " +
                             std::to_string(purgedKB) + "KB from " + std::to_string(purged) +
                             "; warnDiskLowest " + std::to_string(sWarnDiskFullLowestKB.load()) +
                             "KB minTempVolSize " + std::to_string(minSpace / 1024) + "KB");
    EngineEventSender::Send(33, DBSessionPurgeGlobalTemp(), uint32_t(std::max<int64_t>(freeKB, 0)),
                            purged,
                            uint32_t(std::min<int64_t>(purgedKB, std::numeric_limits<uint32_t>::max())));
    sWarnDiskFullLowestKB = std::min(freeKB, minSpace / 1024);
  }
  ResumeDeferredJobs();
  sFirstEntrant = false;
}

int64_t DBSession::GetTotalLocalFileSize() const {
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  int64_t total = 0;
  int64_t last = 0;
  const auto add = [&](HBFile* file) {
    if (file == nullptr) return;
    int64_t size = 0;
    if (DBSessionPurgeSize(file, size)) last = size;
    total += last;
  };
  for (auto& user : users) {
    add(user->GetTempFile());
    DBFile* file = user->GetDBFile();
    if (file != nullptr && file->GetHBType() != HBFile::kHBOnHost) add(file);
  }
  add(DBSessionPurgeGlobalTemp());
  return total;
}

void DBSession::GetTotalLocalFileStats(StatsItem<2>& out, bool reset) const {
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  out.mCounters = {};
  const auto add = [&](HBFile* file) {
    if (file == nullptr) return;
    StatsItem<2> item;
    file->GetStatsInfo(item, reset);
    out.mCounters[0] += item.mCounters[0];
    out.mCounters[1] += item.mCounters[1];
  };
  for (auto& user : users) {
    add(user->GetTempFile());
    DBFile* file = user->GetDBFile();
    if (file != nullptr && file->GetHBType() != HBFile::kHBOnHost) add(file);
  }
  add(DBSessionPurgeGlobalTemp());
}

}  // namespace Velmar
