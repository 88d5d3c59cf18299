#include "Velmar/Network/Remote/RCDBTranInfo.h"

#include <algorithm>
#include <string>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HFileSetMgr.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

const unistring kPathSep(1, UniversalPath::kCharPathSeparator);
FileSetCache gFileSetCache;

namespace {

int64_t FileSetCacheNow() { return int64_t(std::time(nullptr)); }
std::atomic<FileSetCache::Clock> gFileSetCacheClock{&FileSetCacheNow};

}  // namespace

FileSetCache::Clock FileSetCache::SetClockForTesting(Clock clock) {
  return gFileSetCacheClock.exchange(clock ? clock : &FileSetCacheNow);
}

// ---- The announced sets ---------------------------------------------------------------

TFileSet::TFileSet() : mTime(gFileSetCacheClock.load()()) { mIds.max_load_factor(1.0f); }

void TFileSet::Emplace(const std::vector<int32_t>& ids) {
  mIds.clear();
  mIds.insert(ids.begin(), ids.end());
  mTime = gFileSetCacheClock.load()();
}

FileSetCache::~FileSetCache() {
  MutexHolder<Mutex> hold(mListLock);
  for (TFileSet* set : mSets) delete set;
  mSets.clear();
}

bool FileSetCache::IsSubset(const std::vector<int32_t>& ids) {
  const int64_t now = gFileSetCacheClock.load()();
  MutexHolder<Mutex> hold(mListLock);
  for (TFileSet* set : mSets) {
    const bool all =
        std::all_of(ids.begin(), ids.end(), [set](int32_t id) { return set->Holds(id); });
    if (!all) continue;
    if (now - set->mTime <= kQuietSeconds) return true;
    set->mTime = now;
    return false;
  }
  TFileSet* set = nullptr;
  if (mSets.size() < kMaxSets) {
    set = new TFileSet();
  } else {
    if (HBLogOn(16)) {
      HBLog(16, "FSCacheSize exceeds limit, reuse the oldest entry: szList: " +
                    std::to_string(mSets.size()) + ", totalFiles: " + std::to_string(mTotalFiles));
    }
    set = mSets.back();
    mSets.pop_back();
    mTotalFiles -= uint32_t(set->Size());
  }
  set->Emplace(ids);
  mSets.push_front(set);
  mTotalFiles += uint32_t(set->Size());
  return false;
}

void FileSetCache::LastResult(const Error& result) {
  MutexHolder<Mutex> hold(mResultLock);
  mLastResult = result;
}

Error FileSetCache::GetLastResult() {
  MutexHolder<Mutex> hold(mResultLock);
  return mLastResult;
}

size_t FileSetCache::CountSets() {
  MutexHolder<Mutex> hold(mListLock);
  return mSets.size();
}

// ---- TransactInfo ---------------------------------------------------------------------

RCDBTranInfo::RCDBTranInfo(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCDBTranInfo::RCDBTranInfo(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                           uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCDBTranInfo::CreationFunction(RCConnection* connection, uint32_t capacity,
                                              uint8_t* buffer, uint32_t length) {
  return new RCDBTranInfo(connection, capacity, buffer, length);
}

void RCDBTranInfo::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCDBTranInfo::CreationFunction, "TransactInfo");
}

Error RCDBTranInfo::DBTranInfo(DBFileUser& fileUser, uint32_t transactionNumber,
                               std::vector<std::pair<int32_t, RCConnection*>>& files) {
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost) return Error();
  RCConnection* connection = file->mConnection.load();
  std::vector<int32_t> ids;
  auto keep = std::stable_partition(files.begin(), files.end(),
                                    [connection](const auto& f) { return f.second != connection; });
  for (auto it = keep; it != files.end(); ++it) ids.push_back(it->first);
  files.erase(keep, files.end());
  if (ids.empty()) return Error();
  // A set too large to send is not recorded as announced either.
  if (ids.size() <= kMaxSentIds && gFileSetCache.IsSubset(ids)) {
    gFileSetCache.mSkipped.fetch_add(1);
    return Error();
  }
  RCDBTranInfo call(fileUser);
  const Error result = call.Call(transactionNumber, ids);
  gFileSetCache.LastResult(result);
  gFileSetCache.mSent.fetch_add(1);
  if (HBLogOn(16)) {
    HBLog(16, "DBTranInfo: called nFiles: " + std::to_string(ids.size()) +
                  ", nInfoSent: " + std::to_string(gFileSetCache.mSent.load()) +
                  ", nSkipped: " + std::to_string(gFileSetCache.mSkipped.load()) +
                  ", result: " + std::to_string(result.code));
  }
  return Error();
}

Error RCDBTranInfo::Call(uint32_t transactionNumber, const std::vector<int32_t>& ids) {
  ResetCallPush();
  const uint64_t n = ids.size();
  if (n > kMaxSentIds || StackSpaceAvailable() < 4 * n + 8) {
    if (HBLogOn(43)) {
      HBLog(43, "RCDBTranInfo exceeds limit szFiles: " + std::to_string(n) +
                    ", szNeeded: " + std::to_string(4 * n + 8) +
                    ", bufAvail: " + std::to_string(StackSpaceAvailable()) +
                    ", szContent: " + std::to_string(GetContentLength()));
    }
    return Error(-1);
  }
  for (int32_t id : ids) Push(id);
  Push(uint32_t(n));
  Push(transactionNumber);
  const Error sent = Send();
  if (sent.code != 0) return sent;
  uint32_t result = 0;
  if (!Pop(result)) return Error(14);
  return Error(int32_t(int16_t(result & 0xFFFF)));
}

int32_t RCDBTranInfo::Perform() {
  uint32_t transactionNumber = 0;
  int32_t n = 0;
  Pop(transactionNumber);
  Pop(n);
  // The ids follow the header: the header is not counted as content.
  const uint32_t content =
      GetContentLength() > kHeaderSize ? GetContentLength() - kHeaderSize : 0;
  if (PopFailed() || n < 0 || uint32_t(n) > kMaxHostIds || content < 4u * uint32_t(n)) {
    if (HBLogOn(43)) {
      HBLog(43, "TranInfo: data size mismatch, nFiles: " + std::to_string(n) +
                    ", dLen: " + std::to_string(GetContentLength()));
    }
    ResetPerformPush();
    Push(uint32_t(14));
    return 0;
  }
  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (int32_t& id : ids) Pop(id);
  Error result(18);
  NetHostSession* host = DBSession::GetNetHostSession(false);
  NetGuestFile* guest =
      host ? host->GetNetGuestInfo(GetConnection(), GetSessionID(), GetHostFileID()) : nullptr;
  if (guest != nullptr && guest->IsLoggedIn()) {
    std::shared_ptr<DBFileUser> user = guest->GetFileUser();
    result = HostDBTranInfo(user.get(), transactionNumber, ids);
  }
  ResetPerformPush();
  Push(uint32_t(result.code));
  return 0;
}

Error RCDBTranInfo::HostDBTranInfo(DBFileUser*, uint32_t, const std::vector<int32_t>& ids) {
  HFileSetMgr* manager = HBEngine::sEngine ? HBEngine::sEngine->GetFileSetMgr() : nullptr;
  if (manager == nullptr || !manager->MakeFileSet(nullptr, ids)) return Error(21);
  return Error();
}

// ---- Send AppleId Mail on Server ------------------------------------------------------------

RCSendAppleIdPasscodeEmail::RCSendAppleIdPasscodeEmail(RCConnection* connection,
                                                       uint32_t bufferSize)
    : RCTransaction(connection, kOpcode, bufferSize, 0, 0, 0) {}

Error RCSendAppleIdPasscodeEmail::Call(const unistring& appleId, const unistring& languageCode) {
  ResetCallPush();
  Push(appleId, kMaxText);
  Push(languageCode, kMaxText);
  const Error sent = Send();
  if (sent.code != 0) return sent;
  int16_t result = 0;
  if (!Pop(result)) return Error(3);
  return Error(result);
}

}  // namespace Velmar
