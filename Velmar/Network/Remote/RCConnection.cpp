// Connections: reference counting with idle termination, polite
// disconnection, calls in progress with their statistics, stored
// positions, the peer's description and the web-services settings.
#include "Velmar/Network/Remote/RCConnection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "storage/Cache/HBEngine.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/Timer.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

const unistring sWebService_Port = u"port";
const unistring sWebService_SSL = u"ssl";
const unistring sWebService_ClientPort = u"clientPort";
const unistring sWebService_ClientSSL = u"clientSSL";
const unistring sWebService_AuthProviderInfo = u"authID";
const unistring sWebService_AuthProviderInfo_SEP = u"-";

std::atomic<RCConnection::WebServicesSettingsCallback> RCConnection::sWebServicesSettingsCallback{
    nullptr};

namespace {

// The items of a settings text split at ';' and ' ', each split at '=';
// items without exactly one '=' are left out.
std::vector<std::pair<unistring, unistring>> RCConnectionSettingsItems(const unistring& text) {
  std::vector<std::pair<unistring, unistring>> items;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u';' && text[i] != u' ') continue;
    const unistring item(text.substr(start, i - start));
    start = i + 1;
    if (item.empty()) continue;
    const size_t eq = item.find(u'=');
    if (eq == unistring::npos || item.find(u'=', eq + 1) != unistring::npos) continue;
    items.emplace_back(unistring(item.substr(0, eq)), unistring(item.substr(eq + 1)));
  }
  return items;
}

std::string RCConnectionAddressText(const RCNetAddress& address) {
  std::string text;
  address.GetAddressString(text);
  return text;
}

int32_t RCConnectionDecimal(const unistring& text) {
  int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
    if (v > 0x7FFFFFFF) return 0;
  }
  return int32_t(v);
}

unistring RCConnectionNumber(int32_t n) {
  const std::string s = std::to_string(n);
  return unistring(s.begin(), s.end());
}

}  // namespace

unistring RCConnection::GetWebServicesSettings() {
  WebServicesSettingsCallback callback = sWebServicesSettingsCallback.load();
  if (callback == nullptr) return unistring();
  int port = 0, clientPort = 0;
  bool ssl = false, clientSSL = false;
  unistring authID;
  callback(port, ssl, clientPort, clientSSL, authID);
  return sWebService_Port + u"=" + RCConnectionNumber(port) + u";" + sWebService_SSL + u"=" +
         (ssl ? u"true" : u"false") + u";" + sWebService_ClientPort + u"=" +
         RCConnectionNumber(clientPort) + u";" + sWebService_ClientSSL + u"=" +
         (clientSSL ? u"true" : u"false") + u";" + sWebService_AuthProviderInfo + u"=" + authID;
}

bool RCConnection::ParseWebServicesSettings(const unistring& text, int& port, bool& flag,
                                            const unistring& portKey, const unistring& flagKey) {
  port = 0;
  flag = false;
  for (const auto& [key, value] : RCConnectionSettingsItems(text)) {
    if (key.CaseInsensitiveEqual(portKey)) {
      port = RCConnectionDecimal(value);
    } else if (key.CaseInsensitiveEqual(flagKey)) {
      flag = !(value.CaseInsensitiveEqual(u"false") || value == u"0");
    }
  }
  return port != 0;
}

void RCConnection::SetPeerWebServicesSettings(const unistring& text) {
  std::lock_guard<std::mutex> hold(mMutex);
  mPeerWebServicesSettings = text;
}

unistring RCConnection::GetPeerWebServicesSettings() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mPeerWebServicesSettings;
}

bool RCConnection::GetRemoteWebAuthProviderList(std::vector<int32_t>& out) const {
  bool found = false;
  for (const auto& [key, value] : RCConnectionSettingsItems(GetPeerWebServicesSettings())) {
    if (!key.CaseInsensitiveEqual(sWebService_AuthProviderInfo)) continue;
    found = true;
    out.clear();
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && value[i] != u'-') continue;
      if (i > start) out.push_back(RCConnectionDecimal(unistring(value.substr(start, i - start))));
      start = i + 1;
    }
  }
  return found;
}

std::atomic<RCConnection::BackChannelCallback> RCConnection::sBackChannelCallback{nullptr};

void RCConnection::SetTransport(Transport transport) {
  std::lock_guard<std::mutex> hold(mMutex);
  mTransport = std::move(transport);
}

bool RCConnection::Carry(std::vector<uint8_t>& bytes, bool oneWay) {
  Transport transport;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    transport = mTransport;
  }
  return transport && transport(bytes, oneWay);
}

void RCConnection::PostBackChannelMsg(BackChannelMsg msg) {
  BackChannelSink sink;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    sink = mSink;
    if (!sink) {
      mBackChannel.push_back(std::move(msg));
      return;
    }
  }
  sink(msg);
}

size_t RCConnection::CountBackChannelMsgs() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mBackChannel.size();
}

void RCConnection::BackChannelMsg::AppendToOctetSeq(std::vector<uint8_t>& seq) const {
  const size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
  const size_t o = seq.size();
  if (o + n + 6 > seq.capacity()) seq.reserve(std::max(o + n + 6, seq.capacity() * 2));
  seq.resize(o + n + 6);
  seq[o] = uint8_t(code >> 24);
  seq[o + 1] = uint8_t(code >> 16);
  seq[o + 2] = uint8_t(code >> 8);
  seq[o + 3] = uint8_t(code);
  seq[o + 4] = uint8_t(n >> 8);
  seq[o + 5] = uint8_t(n);
  if (n) std::memcpy(seq.data() + o + 6, bytes.data(), n);
}

std::vector<uint8_t> RCConnection::PackBackChannel() {
  constexpr size_t kBlockLimit = 32768;
  std::vector<uint8_t> block;
  std::lock_guard<std::mutex> hold(mMutex);
  const size_t k = mBackChannel.size();
  if (k > 0) {
    block.reserve(k * 40 < kBlockLimit ? k * 40 + 2 : kBlockLimit);
    block.push_back(255);
    block.push_back(0);
    size_t taken = 0;
    while (block.size() < kBlockLimit && taken < k) {
      mBackChannel[taken].AppendToOctetSeq(block);
      ++taken;
    }
    mBackChannel.erase(mBackChannel.begin(), mBackChannel.begin() + long(taken));
    return block;
  }
  uint8_t r[4] = {};
  (void)Random_Bytes(r, 4);
  const uint32_t filler = r[0] & 3u;
  block.push_back(254);
  block.push_back(CPUsage::GetInstance().Sampling());
  for (uint32_t i = 0; i < filler; ++i) block.push_back(r[1 + i % 3]);
  return block;
}

Error RCConnection::PushBackChannelMsgs(bool force) {
  constexpr int32_t kNothingSent = 8;
  if (!force && CountBackChannelMsgs() == 0) return Error(kNothingSent);
  if (GetSendsInProgress() > 0 || RCNetworkStack::GetFreeSendingSlots() == 0) {
    return Error(kNothingSent);
  }
  std::vector<uint8_t> block = PackBackChannel();
  if (block.size() <= 1) return Error(kNothingSent);
  RCBackChannelPush push(this, std::move(block));
  return push.Send();
}

void RCConnection::SetBackChannelSink(BackChannelSink sink) {
  std::lock_guard<std::mutex> hold(mMutex);
  mSink = std::move(sink);
}

uint32_t RCConnection::ProcessBackChannel(const uint8_t* octets, uint32_t length) {
  if (octets == nullptr || length < 2) return 0;
  if (octets[0] == 254) {
    mHostLoad.store(octets[1]);
    return 0xFFFFFFFFu;
  }
  BackChannelCallback callback = sBackChannelCallback.load();
  if (octets[0] != 255 || octets[1] != 0 || callback == nullptr) return 0;
  uint32_t delivered = 0;
  uint32_t at = 2;
  while (length - at >= 6) {
    const uint32_t code = (uint32_t(octets[at]) << 24) | (uint32_t(octets[at + 1]) << 16) |
                          (uint32_t(octets[at + 2]) << 8) | octets[at + 3];
    const uint32_t n = (uint32_t(octets[at + 4]) << 8) | octets[at + 5];
    at += 6;
    if (n > length - at) break;  // a record that runs past the block ends the walk
    callback(this, code, octets + at, n);
    ++delivered;
    at += n;
  }
  return delivered ? delivered : 0xFFFFFFFFu;
}

void RCConnection::NotifySemaphores() {
  // Under the lock: a waiter removes itself (and may then end) only when
  // no notification can still reach it.
  std::lock_guard<std::mutex> hold(mMutex);
  for (FastSemaphore* w : mWaiters) w->Notify();
}

Error RCConnection::Send(uint32_t& capacity, uint8_t*& buffer, uint32_t& length, bool notify) {
  constexpr int32_t kDown = 20603;
  Error result;
  if (IsDown()) {
    result = Error(kDown);
  } else {
    std::vector<uint8_t> bytes;
    if (buffer && length) bytes.assign(buffer, buffer + std::min(length, capacity));
    const uint32_t sent = uint32_t(bytes.size());
    if (!Carry(bytes, notify)) {
      result = Error(kDown);
    } else {
      mLastHeard.store(Tick::NowMilliseconds());
      if (mStatsOn.load()) RecordStat(kStatRequestBytes, sent);
      if (!notify) {
        const uint32_t n = uint32_t(bytes.size());
        if (n > capacity || buffer == nullptr) {
          // The reply needs a larger buffer: the caller owns the new one.
          buffer = new uint8_t[std::max<size_t>({n, size_t(capacity) * 2, 1})];
          capacity = uint32_t(std::max<size_t>({n, size_t(capacity) * 2, 1}));
        }
        if (n) std::memcpy(buffer, bytes.data(), n);
        length = n;
        if (mStatsOn.load()) RecordStat(kStatReplyBytes, n);
      }
    }
  }
  if (result.code != 0) {
    InternalDisconnect(false);
    if (HBLogOn(18)) {
      HBLog(18, "RCConn Send failure, id " + std::to_string(mConnectionId) + ", error " +
                    std::to_string(result.code) + " " + RCConnectionAddressText(mPeerAddress));
    }
  }
  return result;
}

Error RCConnection::HandleTimeout() {
  constexpr int32_t kDown = 20603;
  constexpr int32_t kLostEvent = 51;
  if (IsDown()) return Error(kDown);
  Error err;
  if (IsOpenedLocally()) {
    const uint32_t silent = Tick(mLastHeard.load()).DiffCurrentmSecs();
    if (silent < 251) return Error();
    std::vector<uint8_t> info;
    DBSession::ForEachSession([&info](DBSession& session) {
      const uint32_t id = session.GetSessionID();
      const uint32_t idle = session.SecondsIdle();
      for (uint32_t v : {id, idle}) {
        info.push_back(uint8_t(v >> 24));
        info.push_back(uint8_t(v >> 16));
        info.push_back(uint8_t(v >> 8));
        info.push_back(uint8_t(v));
      }
      info.push_back(0);
      info.push_back(0);
      return false;
    });
    int32_t code = kDown;
    std::shared_ptr<PeerCell> cell;
    {
      std::lock_guard<std::mutex> hold(mConnectionLock);
      if (!IsDown() && !IsTerminating()) cell = mPeerCell;
    }
    // The shared cell keeps the peer's reference alive through the call
    // even when the connection is disconnected meanwhile.
    if (cell) {
      if (HBLogOn(18)) {
        HBLog(18, "RCConn Start tickle, id " + std::to_string(mConnectionId) + " " +
                      RCConnectionAddressText(mPeerAddress));
      }
      code = cell->Tickle(mConnectionId, info);
    }
    err = Error(code);
    if (HBLogOn(18)) {
      const std::string id = std::to_string(mConnectionId);
      if (code == kDown) {
        HBLog(18, "RCConn Tickle timed out, id " + id);
      } else if (code != 0) {
        HBLog(18, "RCConn Tickle failed, id " + id + ", error " + std::to_string(code));
      } else {
        HBLog(18, "RCConn Tickle succeeded, id " + id);
      }
    }
    if (code != 0) {
      EngineEventSender::Send(kLostEvent, mConnectionId);
    } else {
      if (IsUsable()) mLastHeard.store(Tick::NowMilliseconds());
      if (mStatsOn.load()) RecordStat(kStatRequestBytes, info.size());
      ProcessBackChannel(info.data(), uint32_t(info.size()));
    }
  } else {
    err = Error(kDown);
    EngineEventSender::Send(kLostEvent, mConnectionId);
    if (HBLogOn(18)) HBLog(18, "RCConn Host dropping connection, id " + std::to_string(mConnectionId));
  }
  if (err.code != 0) {
    InternalDisconnect(false);
    if (HBLogOn(18)) {
      HBLog(18, "RCConn HandleTimeout failure, id " + std::to_string(mConnectionId) + ", error " +
                    std::to_string(err.code));
    }
  }
  return err;
}

namespace {

constexpr uint32_t kRCConnectionIdleSeconds = 60;
constexpr int kRCConnectionCollectMsg = 505;

}  // namespace

RCConnection::RCConnection(uint32_t connectionId, const uint8_t* salt)
    : mConnectionId(connectionId) {
  if (salt) SetSalt(salt);
  const uint16_t port = uint16_t(RCNetworkStack::GetRemoteServerPort());
  for (RCNetAddress* a : {&mRequestedAddress, &mPeerAddress, &mResolvedAddress}) {
    a->SetDontCareAddress();
    a->SetPort(port);
  }
  mLastHeard.store(Tick::NowMilliseconds());
  const bool stats = RCNetworkStack::sGatherStatistics.load();
  mStatsOn.store(stats);
  if (stats) mIntervalStart.store(CoreClock::UptimeNanos());
  for (auto& c : mOtherStats) c.store(0);
  if (HBLogOn(18)) HBLog(18, "RCConn Created, id " + std::to_string(connectionId));
}

RCConnection::~RCConnection() {
  // A sending thread may still be finishing with this connection (a
  // connection outside the list is not kept alive by its reference).
  while (mSendsInProgress.load() != 0) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> hold(mConnectionLock);
    if (mIdleTimer) mIdleTimer->Cancel();
  }
  InternalDisconnect(true);
  std::vector<HBPosition*> positions;
  {
    std::lock_guard<std::mutex> hold(mPositionsLock);
    positions.swap(mPositions);
    mPositionHandles.clear();
  }
  for (HBPosition* p : positions) delete p;
  if (HBLogOn(18)) {
    const std::string address = " (" + RCConnectionAddressText(mPeerAddress) + ")";
    if (!positions.empty()) {
      HBLog(18, "RCConn Destroyed, ** FREED allocations **, id " + std::to_string(mConnectionId) +
                    address + ", HBPositions " + std::to_string(positions.size()));
    } else {
      HBLog(18, "RCConn Destroyed, id " + std::to_string(mConnectionId) + address);
    }
  }
}

void RCConnection::SetPeerCell(std::unique_ptr<PeerCell> cell) {
  std::lock_guard<std::mutex> hold(mConnectionLock);
  mPeerCell = std::move(cell);
}

void RCConnection::SetIdleQueue(std::weak_ptr<MsgQ> queue) {
  std::lock_guard<std::mutex> hold(mConnectionLock);
  mIdleQueue = std::move(queue);
}

int32_t RCConnection::DecrementReferenceCount() {
  std::lock_guard<std::mutex> hold(mConnectionLock);
  const int32_t old = mRefCount.fetch_sub(1);
  if (old > 1) return old - 1;
  if (old < 1) {
    // More releases than references: the count stays at 0.
    mRefCount.store(0);
    return 0;
  }
  const int32_t generation = NextTerminationGeneration();
  if (!mIdleQueue.expired()) {
    auto* msg = new RCTerminateIdleConnection(mConnectionId, generation);
    if (!mIdleTimer) {
      mIdleTimer = std::make_unique<Timer>(kRCConnectionIdleSeconds, msg, mIdleQueue, nullptr);
    } else {
      mIdleTimer->SetTilTriggerTime(kRCConnectionIdleSeconds, msg);
    }
  }
  return 0;
}

void RCConnection::AddWaiter(FastSemaphore* semaphore) {
  std::lock_guard<std::mutex> hold(mMutex);
  mWaiters.push_back(semaphore);
}

void RCConnection::RemoveWaiter(FastSemaphore* semaphore) {
  std::lock_guard<std::mutex> hold(mMutex);
  mWaiters.erase(std::remove(mWaiters.begin(), mWaiters.end(), semaphore), mWaiters.end());
}

void RCConnection::InternalDisconnect(bool notify) {
  bool expected = true;
  if (!mConnected.compare_exchange_strong(expected, false)) return;
  std::weak_ptr<MsgQ> queue;
  {
    std::lock_guard<std::mutex> hold(mConnectionLock);
    queue = mIdleQueue;
    std::shared_ptr<PeerCell> cell = std::move(mPeerCell);
    void* peer = mPeer.exchange(nullptr);
    if (cell || peer) {
      if (HBLogOn(18)) {
        HBLog(18, "RCConn InternalDisconnect start, id " + std::to_string(mConnectionId) + " " +
                      RCConnectionAddressText(mPeerAddress));
      }
      if (notify && cell) cell->PoliteDisconnect(mConnectionId);
      if (HBLogOn(18)) {
        HBLog(18, "RCConn InternalDisconnect end, id " + std::to_string(mConnectionId));
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(mMutex);
    mTransport = nullptr;
  }
  NotifySemaphores();
  if (!notify) {
    if (auto q = queue.lock()) q->PostNewMsg(kRCConnectionCollectMsg);
  }
}

void RCConnection::SetPeerCertificate(const Certificate& certificate, int32_t verifyStatus) {
  std::lock_guard<std::mutex> hold(mMutex);
  mPeerCertificate = certificate;
  mPeerCertificateStatus = verifyStatus;
}

Certificate RCConnection::GetPeerCertificate() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mPeerCertificate;
}

void RCConnection::SetStandbyAddress(const unistring& address) {
  std::lock_guard<std::mutex> hold(mStandbyLock);
  mStandbyAddress = address;
}

unistring RCConnection::GetStandbyAddress() const {
  std::lock_guard<std::mutex> hold(mStandbyLock);
  return mStandbyAddress;
}

int32_t RCConnection::GetConnectionType() const {
  unistring host;
  mRequestedAddress.GetAddressString(host);
  if (host.empty()) return 0;
  std::lock_guard<std::mutex> hold(mMutex);
  if (!mPeerCertificate.IsValid()) return 1;
  if (mPeerCertificate.isQN11Certificate() || !mPeerCertificate.VerifyHostName(host) ||
      mPeerCertificateStatus != 0) {
    return 2;
  }
  return 3;
}

unistring RCConnection::GetConnectionAttributes() const {
  unistring host;
  mRequestedAddress.GetAddressString(host);
  std::lock_guard<std::mutex> hold(mMutex);
  if (host.empty() || !mPeerCertificate.IsValid()) return unistring();
  std::string text = "[ Peer Certificate ]";
  for (Certificate::SubjectID id :
       {Certificate::kSubjectCommonName, Certificate::kIssuerCommonName}) {
    std::string label, value;
    mPeerCertificate.GetSubjectName(id, label);
    mPeerCertificate.GetSubjectValue(id, value);
    text += "\r" + label + ": " + value;
  }
  return unistring(text.c_str(), Unicode::kEncoding_UTF8);
}

int32_t RCConnection::GetCloudVersion() const {
  static const unistring kPrefix = u"Cloud Server ";
  if (mPeerVersion.size() < kPrefix.size()) return 0;
  if (!unistring(mPeerVersion.substr(0, kPrefix.size())).CaseInsensitiveEqual(kPrefix)) return 0;
  const size_t dot = mPeerVersion.find(u'.', kPrefix.size());
  if (dot == unistring::npos) return 0;
  return RCConnectionDecimal(unistring(mPeerVersion.substr(kPrefix.size(), dot - kPrefix.size())));
}

void RCConnection::IncrementTransactionCount(uint32_t sessionId) {
  std::lock_guard<std::mutex> hold(mCountsLock);
  ++mSessionCounts[sessionId];
}

void RCConnection::DecrementTransactionCount(uint32_t sessionId) {
  std::lock_guard<std::mutex> hold(mCountsLock);
  auto it = mSessionCounts.find(sessionId);
  if (it == mSessionCounts.end()) return;
  if (--it->second <= 0) mSessionCounts.erase(it);
}

uint32_t RCConnection::GetTransactionCount(uint32_t sessionId) const {
  std::lock_guard<std::mutex> hold(mCountsLock);
  auto it = mSessionCounts.find(sessionId);
  return it == mSessionCounts.end() ? 0 : uint32_t(it->second);
}

bool RCConnection::HasTransactions() const {
  std::lock_guard<std::mutex> hold(mCountsLock);
  return !mSessionCounts.empty();
}

RCConnection::StatsRecord& RCConnection::GetStatsRecorder(uint32_t sessionId, bool create) {
  auto it = mSessionStats.find(sessionId);
  if (it != mSessionStats.end()) return *it->second;
  if (!create) return mOtherStats;
  auto record = std::make_unique<StatsRecord>();
  for (auto& c : *record) c.store(0);
  StatsRecord& r = *record;
  mSessionStats.emplace(sessionId, std::move(record));
  return r;
}

void RCConnection::RecordStat(int index, uint64_t amount) {
  if (index < 0 || index >= kStatCount) return;
  mOtherStats[size_t(index)].fetch_add(amount);
}

void RCConnection::AddTransaction(RCTransaction* call) {
  if (call == nullptr) return;
  if (mStatsOn.load()) {
    std::lock_guard<std::mutex> hold(mStatsLock);
    GetStatsRecorder(call->GetSessionID(), true)[kStatRequestBytes].fetch_add(
        call->GetReceivedLength());
  }
  std::lock_guard<std::mutex> hold(mCallsLock);
  mCalls.insert(call);
}

uint64_t RCConnection::RemoveTransaction(RCTransaction* call) {
  if (call == nullptr) return 0;
  const uint64_t now = CoreClock::UptimeNanos();
  call->SetEndTime(now);
  {
    std::lock_guard<std::mutex> hold(mCallsLock);
    mCalls.erase(call);
  }
  const uint64_t start = call->GetStartTime();
  const uint64_t elapsed = now > start ? (now - start) / 1000 : 0;
  if (!mStatsOn.load()) return elapsed;
  const uint64_t interval = mIntervalStart.load();
  const uint64_t sinceInterval = now > interval ? (now - interval) / 1000 : 0;
  const uint64_t clipped = std::min(elapsed, sinceInterval);
  const uint32_t sleeps = call->GetSleepCount();
  const uint32_t waits = call->GetWaitCount();
  {
    std::lock_guard<std::mutex> hold(mStatsLock);
    StatsRecord& r = GetStatsRecorder(call->GetSessionID(), false);
    r[kStatCallsDone].fetch_add(1);
    r[kStatReplyBytes].fetch_add(call->GetContentLength());
    r[kStatMicros].fetch_add(clipped);
    r[kStatSleeps].fetch_add(sleeps);
    r[kStatWaits].fetch_add(waits);
  }
  RCNetworkStack::AddToTopCalls(*call, elapsed, clipped, sleeps, waits);
  return elapsed;
}

size_t RCConnection::CountCallsInProgress() const {
  std::lock_guard<std::mutex> hold(mCallsLock);
  return mCalls.size();
}

void RCConnection::SetStatsGathering(bool on) {
  if (on) mIntervalStart.store(CoreClock::UptimeNanos());
  mStatsOn.store(on);
}

void RCConnection::GetAndResetStatsInfo(std::vector<StatsItem<kStatCount>>& out, bool reset) {
  {
    std::lock_guard<std::mutex> calls(mCallsLock);
    const uint64_t now = CoreClock::UptimeNanos();
    const uint64_t interval = mIntervalStart.load();
    for (RCTransaction* call : mCalls) {
      const uint64_t start = call->GetStartTime();
      const uint64_t elapsed = now > start ? (now - start) / 1000 : 0;
      const uint64_t clipped = std::min(elapsed, now > interval ? (now - interval) / 1000 : 0);
      uint32_t sleeps = 0, waits = 0;
      call->TakeSleepWait(sleeps, waits);
      {
        std::lock_guard<std::mutex> hold(mStatsLock);
        StatsRecord& r = GetStatsRecorder(call->GetSessionID(), false);
        r[kStatCallsInProgress].fetch_add(1);
        r[kStatMicros].fetch_add(clipped);
        r[kStatSleeps].fetch_add(sleeps);
        r[kStatWaits].fetch_add(waits);
      }
      RCNetworkStack::AddToTopCalls(*call, elapsed, clipped, sleeps, waits);
    }
    mIntervalStart.store(now);
  }
  std::lock_guard<std::mutex> hold(mStatsLock);
  size_t appended = 0;
  for (auto it = mSessionStats.begin(); it != mSessionStats.end();) {
    StatsRecord& r = *it->second;
    bool any = false;
    for (auto& c : r) any = any || c.load() != 0;
    if (!any) {
      it = mSessionStats.erase(it);
      continue;
    }
    StatsItem<kStatCount> item;
    item.mConnectionID = mConnectionId;
    item.mSessionID = it->first;
    for (size_t i = 0; i < kStatCount; ++i) {
      item.mCounters[i] = reset ? r[i].exchange(0) : r[i].load();
    }
    out.push_back(item);
    ++appended;
    ++it;
  }
  bool anyOther = false;
  for (auto& c : mOtherStats) anyOther = anyOther || c.load() != 0;
  if (!anyOther) return;
  std::array<uint64_t, kStatCount> values{};
  for (size_t i = 0; i < kStatCount; ++i) {
    values[i] = reset ? mOtherStats[i].exchange(0) : mOtherStats[i].load();
  }
  if (appended == 1 && !IsRemoteMultiSession()) {
    for (size_t i = 0; i < kStatCount; ++i) out.back().mCounters[i] += values[i];
    return;
  }
  StatsItem<kStatCount> item;
  item.mConnectionID = mConnectionId;
  item.mCounters = values;
  out.push_back(item);
}

void RCConnection::DumpTransactionList() const {
  if (!HBLogOn(2)) return;
  std::lock_guard<std::mutex> hold(mCallsLock);
  const uint64_t now = CoreClock::UptimeNanos();
  for (RCTransaction* call : mCalls) {
    const uint64_t start = call->GetStartTime();
    HBLog(2, "  sess: " + std::to_string(call->GetSessionID()) +
                 " op: " + std::to_string(int(call->GetOpcode())) +
                 " elapsed: " + std::to_string(now > start ? (now - start) / 1000 : 0) +
                 " task: " + std::to_string(call->GetTaskCode()) +
                 " pct: " + std::to_string(call->GetProgress()));
  }
}

uint64_t RCConnection::StorePositionAllocation(HBPosition* position) {
  if (position == nullptr) return 0;
  std::lock_guard<std::mutex> hold(mPositionsLock);
  auto it = std::find(mPositions.begin(), mPositions.end(), position);
  if (it != mPositions.end()) return mPositionHandles[size_t(it - mPositions.begin())];
  if (mLastPositionHandle == 0) {
    // A random start, so that handles do not repeat across connections
    // and say nothing about how many positions others used.
    uint8_t bytes[4] = {};
    (void)Random_Bytes(bytes, 4);
    mLastPositionHandle = (uint64_t(bytes[0]) << 40) | (uint64_t(bytes[1]) << 32) |
                          (uint64_t(bytes[2]) << 24) | (uint64_t(bytes[3]) << 16);
  }
  ++mLastPositionHandle;
  if (mLastPositionHandle == 0) ++mLastPositionHandle;
  mPositions.push_back(position);
  mPositionHandles.push_back(mLastPositionHandle);
  return mLastPositionHandle;
}

bool RCConnection::IsStoredPosition(HBPosition* position) const {
  if (position == nullptr) return false;
  std::lock_guard<std::mutex> hold(mPositionsLock);
  if (std::find(mPositions.begin(), mPositions.end(), position) != mPositions.end()) return true;
  if (HBLogOn(18)) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(position));
    HBLog(18, std::string("** RCConn non-stored HBPosition ") + text + ", connId " +
                  std::to_string(mConnectionId));
  }
  return false;
}

HBPosition* RCConnection::GetStoredPosition(uint64_t handle) const {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> hold(mPositionsLock);
  auto it = std::find(mPositionHandles.begin(), mPositionHandles.end(), handle);
  if (it == mPositionHandles.end()) return nullptr;
  return mPositions[size_t(it - mPositionHandles.begin())];
}

uint64_t RCConnection::GetPositionHandle(const HBPosition* position) const {
  if (position == nullptr) return 0;
  std::lock_guard<std::mutex> hold(mPositionsLock);
  auto it = std::find(mPositions.begin(), mPositions.end(), position);
  return it == mPositions.end() ? 0 : mPositionHandles[size_t(it - mPositions.begin())];
}

void RCConnection::FreePositionAllocation(HBPosition* position) {
  if (position == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(mPositionsLock);
    auto it = std::find(mPositions.begin(), mPositions.end(), position);
    if (it != mPositions.end()) {
      mPositionHandles.erase(mPositionHandles.begin() + (it - mPositions.begin()));
      mPositions.erase(it);
    } else {
      position = nullptr;
    }
  }
  if (position != nullptr) {
    delete position;
    return;
  }
  if (HBLogOn(18)) HBLog(18, "** RCConn can't free HBPosition, connId " + std::to_string(mConnectionId));
}

void RCConnection::FreePositionHandle(uint64_t handle) {
  HBPosition* position = nullptr;
  if (handle != 0) {
    std::lock_guard<std::mutex> hold(mPositionsLock);
    auto it = std::find(mPositionHandles.begin(), mPositionHandles.end(), handle);
    if (it != mPositionHandles.end()) {
      const size_t at = size_t(it - mPositionHandles.begin());
      position = mPositions[at];
      mPositions.erase(mPositions.begin() + ptrdiff_t(at));
      mPositionHandles.erase(it);
    }
  }
  if (position != nullptr) {
    delete position;
    return;
  }
  if (handle != 0 && HBLogOn(18)) {
    HBLog(18, "** RCConn can't free HBPosition, connId " + std::to_string(mConnectionId));
  }
}

}  // namespace Velmar
