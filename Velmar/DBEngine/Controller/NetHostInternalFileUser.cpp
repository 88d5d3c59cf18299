// The host-side file user.  The bad-attempt record is a map from the
// account's bad-attempt id to the list of its remembered wrong passwords,
// oldest first.  Ages are taken from 32-bit millisecond ticks modulo 2^32,
// so a wrap of the uptime counter does not disturb them.
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"

#include <atomic>
#include <mutex>
#include <ostream>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Catalog/SpoofUser.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

namespace {

// The debug category of the lock-out lines.
constexpr unsigned kNetHostBadAttemptDebugBit = 61;

// The process-wide id that keys the password digests; made on the first
// digest of the process.
const UUniqueID& NetHostBadAttemptProcessID() {
  static const UUniqueID sId = [] {
    UUniqueID id;
    id.Generate();
    return id;
  }();
  return sId;
}

// The age of a tick in whole seconds, modulo 2^32 milliseconds.
uint32_t NetHostBadAttemptAge(uint32_t now, uint32_t then) {
  return Tick::DiffSecs(Tick(now), Tick(then));
}

}  // namespace

NetHostInternalFileUser::BadAttemptInfo::BadAttemptInfo(const SHA256& digest)
    : mDigest(digest), mTime(Tick::NowMilliseconds()) {}

NetHostInternalFileUser::BadAttemptInfo::BadAttemptInfo(const BadAttemptInfo& other)
    : mDigest(other.mDigest), mTime(other.mTime.load()) {}

NetHostInternalFileUser::BadAttemptInfo& NetHostInternalFileUser::BadAttemptInfo::operator=(
    const BadAttemptInfo& other) {
  mDigest = other.mDigest;
  mTime.store(other.mTime.load());
  return *this;
}

std::shared_ptr<DBFileUser> NetHostInternalFileUser::Create(DBSession* session, DBFile* file,
                                                            HBFile* tempFile) {
  auto* raw = new NetHostInternalFileUser(session, file, tempFile);
  std::shared_ptr<DBFileUser> user;
  try {
    user = std::shared_ptr<DBFileUser>(raw, [](DBFileUser* u) { u->Destroy(); });
  } catch (...) {
    raw->Destroy();
    throw;
  }
  user->Initialize(user);
  return user;
}

NetHostInternalFileUser::NetHostInternalFileUser(DBSession* session, DBFile* file, HBFile* tempFile)
    : DBFileUser(session, file, tempFile) {}

NetHostInternalFileUser::~NetHostInternalFileUser() {
  mFallbackPrivileges.reset();
  FlushBadAttempts(true);
}

bool NetHostInternalFileUser::IsUserSpoofed() const { return SpoofUser::Current().IsActive(); }

NetGuestFile* NetHostInternalFileUser::GetSpoofedNetGuestFile() const {
  const SpoofUser& spoof = SpoofUser::Current();
  if (!spoof.IsActive()) return nullptr;
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr) return nullptr;
  return host->GetNetGuestInfo(spoof.GetConnection(), spoof.GetGuestID(), GetFileID());
}

DBPrivileges* NetHostInternalFileUser::GetPrivileges() const {
  if (!IsUserSpoofed()) return DBFileUser::GetPrivileges();
  if (NetGuestFile* guest = GetSpoofedNetGuestFile()) {
    // A record-access calculation this thread evaluates for the guest reads
    // with the host's own privileges; other threads serving the same guest
    // keep the guest's.
    if (DBAccess::IsEvaluatingAccess(SpoofUser::Current().GetGuestID()))
      return DBFileUser::GetPrivileges();
    // A guest record without privileges (not logged in yet) must not read
    // as "no privilege set", which the base class takes for full access.
    if (guest->mPrivileges != nullptr) return guest->mPrivileges;
  }
  // A guest the host no longer knows (or one without privileges): the
  // privilege set of an unknown account, made once and kept.
  MutexHolder<Mutex> hold(mFallbackMutex);
  if (!mFallbackPrivileges) {
    auto* self = const_cast<NetHostInternalFileUser*>(this);
    mFallbackPrivileges = std::make_unique<DBPrivileges>(self->GetPrivilegesCatalog(), KUnknown);
  }
  return mFallbackPrivileges.get();
}

uint32_t NetHostInternalFileUser::CalcGuestCount() const { return mGuestList.AtomicCountOfItems() + 1; }

unistring NetHostInternalFileUser::MakeBadAttemptID(const DBAuthenticationInfo& info) {
  unistring id = info.GetAccountName();
  id.push_back(char16_t(0xE000));
  id += info.GetPrivilegeExtension();
  id.Lowercase(0);
  return id;
}

SHA256 NetHostInternalFileUser::MakeBadAttemptDigest(const unistring& password) {
  SHA256 digest;
  if (password.empty()) return digest;
  SHA256Context context;
  context.Initialize();
  NetHostBadAttemptProcessID().UpdateSHA256(context);
  context.Update(password);
  context.Finalize(digest);
  return digest;
}

uint32_t NetHostInternalFileUser::FlushBadAttemptList(BadAttemptList& list) {
  if (list.empty()) return 0;
  const uint32_t now = Tick::NowMilliseconds();
  if (NetHostBadAttemptAge(now, list.back().GetTime()) >= kBadAttemptSeconds) {
    list.clear();
    return 0;
  }
  if (list.size() <= kBadAttemptLimit) {
    size_t expired = 0;
    while (expired < list.size() &&
           NetHostBadAttemptAge(now, list[expired].GetTime()) >= kBadAttemptSeconds)
      ++expired;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(expired));
  }
  return static_cast<uint32_t>(list.size());
}

void NetHostInternalFileUser::LogBadAttempt(const std::string& text, const unistring& id) const {
  if (!gDebugger.IsPrintable(kNetHostBadAttemptDebugBit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << id << " on " << GetDisplayName() << '\n';
  gDebugger.Out(msg);
}

bool NetHostInternalFileUser::IncrementBadAttemptCount(const DBAuthenticationInfo& info) {
  const unistring id = MakeBadAttemptID(info);
  const SHA256 digest = MakeBadAttemptDigest(info.GetPassword());
  MutexHolder<Mutex> hold(mBadAttemptLock);
  auto& entry = mBadAttempts[id];
  if (!entry) {
    entry = std::make_unique<BadAttemptList>();
    entry->emplace_back(digest);
    LogBadAttempt("IncrementBadAttemptCount: saved new bad pswd for new acct ", id);
    return false;
  }
  if (FlushBadAttemptList(*entry) > kBadAttemptLimit) return false;
  for (const BadAttemptInfo& attempt : *entry) {
    if (attempt.GetDigest() == digest) {
      LogBadAttempt("IncrementBadAttemptCount: do nothing, found saved bad pswd for acct ", id);
      return false;
    }
  }
  entry->emplace_back(digest);
  const bool reached = entry->size() > kBadAttemptLimit;
  LogBadAttempt(std::string("IncrementBadAttemptCount: reachedLimit ") + (reached ? "true" : "false") +
                    ", after saving new bad pswd for acct ",
                id);
  return reached;
}

bool NetHostInternalFileUser::IsAtBadAttemptLimit(const DBAuthenticationInfo& info) {
  const unistring id = MakeBadAttemptID(info);
  MutexHolder<Mutex> hold(mBadAttemptLock);
  auto found = mBadAttempts.find(id);
  if (found == mBadAttempts.end()) return false;
  const uint32_t n = found->second ? FlushBadAttemptList(*found->second) : 0;
  LogBadAttempt("IsAtBadAttemptLimit: numBadAttempts now " + std::to_string(n) + " for acct ", id);
  if (n == 0) mBadAttempts.erase(found);
  return n > kBadAttemptLimit;
}

void NetHostInternalFileUser::FlushBadAttempts(bool all) {
  MutexHolder<Mutex> hold(mBadAttemptLock);
  for (auto it = mBadAttempts.begin(); it != mBadAttempts.end();) {
    if (!all && it->second) {
      const uint32_t n = FlushBadAttemptList(*it->second);
      LogBadAttempt("FlushBadAttempts: numBadAttempts now " + std::to_string(n) + " for acct ",
                    it->first);
      if (n != 0) {
        ++it;
        continue;
      }
    }
    it = mBadAttempts.erase(it);
  }
}

size_t NetHostInternalFileUser::CountBadAttemptEntries() const {
  MutexHolder<Mutex> hold(mBadAttemptLock);
  return mBadAttempts.size();
}

}  // namespace Velmar
