// Velmar::RCConnection: one live connection between this process and one
// peer: a database host when this side bound it, or a remote client when
// the peer connected.
//
// A connection holds the peer's description exchanged at connect time
// (addresses, host name, version, application and executable types,
// protocol, machine id, MAC text, language, web-services settings), its id
// and salt, its reference count, the calls being served on it, the call
// counts per session, the database positions the peer allocated on this
// side, the statistics of its calls and the back channel to the peer.
//
// Usability: the connection is usable while its connected flag is set and
// it has a peer; every operation that needs the peer tests both.  The
// broker's reference to the peer sits in an owned PeerCell that
// InternalDisconnect takes out exactly once.
//
// Ownership and idle termination: the connection list owns connections.
// Holders take references through the list and give them back with
// DecrementReferenceCount; the release of the last reference arms the idle
// timer, which posts RCTerminateIdleConnection (code 503) with a new
// termination generation to the stack's background queue 60 seconds later.
// The list removes the connection only when it is still unreferenced and
// the generation still matches, so a reference taken and released in
// between re-arms the timer and makes the older message stale.  Without a
// background queue (tests, a stack not started) nothing is scheduled.
//
// Thread-safety: every member may be read and changed from any thread.
// Lock order: the list's lock, then the connection lock; the calls lock
// before the statistics lock; the counts, positions and standby locks are
// leaves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmar/Network/Remote/RCNetAddress.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/Certificate.h"
#include "Velmar/Support/Utilities/StatsItem.h"

namespace Velmar {

class FastSemaphore;
class HBPosition;
class RCTransaction;
class Timer;

// The protocol version a peer announced at connect time.
enum ProtocolEnum : int32_t { kProtocolUnknown = 0 };

// The message that ends an idle connection on the engine's background
// thread; stale when the connection's generation has moved on.
class RCTerminateIdleConnection : public Msg {
 public:
  static constexpr int kMsgCode = 503;
  RCTerminateIdleConnection(uint32_t connectionId, int32_t generation)
      : Msg(kMsgCode), mConnectionID(connectionId), mGeneration(generation) {}
  uint32_t mConnectionID;
  int32_t mGeneration;
};

// The message that asks the engine's background thread to drop a surplus
// concurrent connection of the host (code 506).
class RCConcurrentDisconnectMsg : public Msg {
 public:
  static constexpr int kMsgCode = 506;
  explicit RCConcurrentDisconnectMsg(uint32_t connectionId)
      : Msg(kMsgCode), mConnectionID(connectionId) {}
  uint32_t mConnectionID;
};

class RCConnection {
 public:
  // What keeps the broker's reference to the peer; the broker's side
  // implements it.  PoliteDisconnect tells the peer the connection ends
  // (errors are the implementation's to swallow).
  class PeerCell {
   public:
    virtual ~PeerCell() = default;
    virtual void PoliteDisconnect(uint32_t connectionId) = 0;
    // The keep-alive call: `info` carries the session list out and the
    // peer's back-channel block back.  0, 20603 (time-out or broker
    // exception) or -1 (any other failure).
    virtual int32_t Tickle(uint32_t connectionId, std::vector<uint8_t>& info) = 0;
  };

  // The seven counters of a statistics record.
  enum StatIndex {
    kStatRequestBytes = 0,
    kStatReplyBytes = 1,
    kStatCallsDone = 2,
    kStatCallsInProgress = 3,
    kStatMicros = 4,
    kStatSleeps = 5,
    kStatWaits = 6,
    kStatCount = 7
  };
  using StatsRecord = std::array<std::atomic<uint64_t>, kStatCount>;

  // An unconnected connection; all three addresses are "*" with the
  // stack's server port.  `salt` may be null (all zeros).
  explicit RCConnection(uint32_t connectionId = 0, const uint8_t* salt = nullptr);
  // Cancels the idle timer, disconnects politely and frees the positions
  // still stored.
  virtual ~RCConnection();
  RCConnection(const RCConnection&) = delete;
  RCConnection& operator=(const RCConnection&) = delete;

  uint32_t GetConnectionID() const { return mConnectionId; }

  bool IsConnected() const { return mConnected.load(); }
  void SetConnected(bool connected) { mConnected.store(connected); }
  // The peer; null until the link is made and after disconnection.
  void* GetPeer() const { return mPeer.load(); }
  void SetPeer(void* peer) { mPeer.store(peer); }
  // Gives the connection the broker's cell for the peer (owned).
  void SetPeerCell(std::unique_ptr<PeerCell> cell);
  // Not connected, or without a peer object.
  bool IsDown() const { return !IsConnected() || GetPeer() == nullptr; }
  bool IsUsable() const { return !IsDown(); }

  // Set once when the connection leaves its list; never cleared.
  void SetTerminating() { mTerminating.store(true); }
  bool IsTerminating() const { return mTerminating.load(); }
  // Stamps each scheduled idle termination; a removal carrying an older
  // stamp is stale and does nothing.
  int32_t GetTerminationGeneration() const { return mTerminationGeneration.load(); }
  int32_t NextTerminationGeneration() { return mTerminationGeneration.fetch_add(1) + 1; }

  void IncrementReferenceCount() { mRefCount.fetch_add(1); }
  // Releases one reference and answers the count left.  The release of
  // the last one schedules the idle termination (see the class comment);
  // more releases than references leave the count at 0.
  int32_t DecrementReferenceCount();
  int32_t GetReferenceCount() const { return mRefCount.load(); }
  // The queue that receives RCTerminateIdleConnection (the engine's
  // background thread's); none: no termination is scheduled.
  void SetIdleQueue(std::weak_ptr<MsgQ> queue);
  // The idle timer, armed after the last release (tests fire it).
  Timer* GetIdleTimer() const { return mIdleTimer.get(); }

  // Tells the peer (when `notify`) and drops it: once only.  Wakes every
  // thread waiting for a reply here.  A disconnection without `notify` (the
  // peer is gone) posts code 505 to the idle queue so that unneeded file
  // users are collected.  The connection stays in its list.
  void InternalDisconnect(bool notify);
  void Disconnect() { InternalDisconnect(true); }
  // Threads waiting for replies; each is signalled when any send on the
  // connection ends and on disconnection.
  void AddWaiter(FastSemaphore* semaphore);
  void RemoveWaiter(FastSemaphore* semaphore);
  void NotifySemaphores();

  // One call to the peer over the transport, on a sending thread: `buffer`
  // holds `length` request bytes in `capacity` and receives the reply.  A
  // reply larger than the capacity comes in a new buffer (new[]) that the
  // caller then owns; the old buffer is left to its owner.  Any failure
  // disconnects the connection without calling the peer.  0, or 20603.
  Error Send(uint32_t& capacity, uint8_t*& buffer, uint32_t& length, bool notify);
  // Sends being made on the connection by sending threads.
  uint32_t GetSendsInProgress() const { return mSendsInProgress.load(); }
  void AddSendInProgress(int32_t delta) { mSendsInProgress.fetch_add(uint32_t(delta)); }

  // The 16 bytes the host chose when the connection was made; they salt the
  // key stream that obscures passwords on the connection.
  static constexpr uint32_t kSaltSize = 16;
  void SetSalt(const uint8_t* salt) {
    std::lock_guard<std::mutex> hold(mMutex);
    for (uint32_t i = 0; i < kSaltSize; ++i) mSalt[i] = salt[i];
  }
  void GetSalt(uint8_t* out) const {
    std::lock_guard<std::mutex> hold(mMutex);
    for (uint32_t i = 0; i < kSaltSize; ++i) out[i] = mSalt[i];
  }

  // The peer's description.  Set by the binder or the incoming connect
  // before the connection is listed; read by any thread afterwards.
  RCNetAddress mRequestedAddress;
  RCNetAddress mPeerAddress;
  RCNetAddress mResolvedAddress;
  unistring mPeerHostName;
  unistring mPeerVersion;
  int32_t mPeerAppType = 100;
  int32_t mPeerExecutableType = 15;
  ProtocolEnum mPeerProtocol = kProtocolUnknown;
  unistring mPeerMachineID;
  unistring mPeerMACAddresses;
  uint32_t mPeerLanguage = 0;
  // The certificate the peer presented and the verification status
  // recorded when it was checked (0: verified).
  void SetPeerCertificate(const Certificate& certificate, int32_t verifyStatus);
  Certificate GetPeerCertificate() const;
  void SetOpenedLocally(bool local) { mOpenedLocally.store(local); }
  bool IsOpenedLocally() const { return mOpenedLocally.load(); }
  // The session-connection mark (set by the host's login for a guest that
  // keeps its session on the connection): a marked connection keeps its
  // guest entries on the host when they have no files left.
  void SetSessionConnection(bool marked) { mSessionConnection.store(marked); }
  bool IsSessionConnection() const { return mSessionConnection.load(); }
  void SetKeepAliveExempt(bool exempt) { mKeepAliveExempt.store(exempt); }
  bool IsKeepAliveExempt() const { return mKeepAliveExempt.load(); }
  // Uptime milliseconds when the peer was last heard from.
  uint32_t GetLastHeard() const { return mLastHeard.load(); }
  void SetLastHeard(uint32_t ms) { mLastHeard.store(ms); }

  // Marks of the login calls.  Authenticated: the peer's credentials were
  // accepted by a ConnectToServer on this connection.  Session connection:
  // the host keeps the peer's guest entries between files; whoever sets it
  // also takes one reference that lives as long as the mark.  Concurrent
  // connection: the host may drop the connection to free a place for
  // another guest (background message 506).
  void SetAuthenticated(bool on) { mAuthenticated.store(on); }
  bool IsAuthenticated() const { return mAuthenticated.load(); }
  // True only for the caller that changed the mark (so one reference is
  // taken or given back per change).
  bool ExchangeSessionConnection(bool on) { return mSessionConnection.exchange(on) != on; }
  void SetConcurrentConnection(bool on) { mConcurrentConnection.store(on); }
  bool IsConcurrentConnection() const { return mConcurrentConnection.load(); }

  // The host-clock cache of the clock call: the local time (seconds of the
  // engine's epoch) when the host's clock was last fetched, 0 before the
  // first fetch, and the host's seconds minus the local seconds measured
  // then.
  int64_t GetHostClockFetchTime() const { return mHostClockFetchTime.load(); }
  int64_t GetHostClockOffset() const { return mHostClockOffset.load(); }
  void SetHostClock(int64_t fetchTime, int64_t offset) {
    mHostClockOffset.store(offset);
    mHostClockFetchTime.store(fetchTime);
  }

  // The standby address: the last text of the peer's machine information.
  void SetStandbyAddress(const unistring& address);
  unistring GetStandbyAddress() const;

  // Multi-session applications run several sessions over one connection:
  // types 3, 4 and every type above 5 (unsigned, so negative ones too).
  static bool IsAppMultiSession(int32_t appType) {
    const uint32_t t = uint32_t(appType);
    return t == 3 || t == 4 || t > 5;
  }
  bool IsRemoteMultiSession() const { return IsAppMultiSession(mPeerAppType); }

  // 0 no host name asked for; 1 no valid certificate; 2 valid but an old
  // family certificate, not naming the host, or not verified; 3 verified
  // and naming the host.
  int32_t GetConnectionType() const;
  // "[ Peer Certificate ]" and the common-name and issuer lines; empty
  // without a host name or a valid certificate.
  unistring GetConnectionAttributes() const;
  // The major version of a "Cloud Server " peer, else 0.
  int32_t GetCloudVersion() const;

  // Web-services settings: "port=<n>;ssl=<true|false>;clientPort=<n>;
  // clientSSL=<true|false>;authID=<n>-<n>...", this process's from the
  // callback the app installs (empty without one), the peer's as received.
  using WebServicesSettingsCallback = void (*)(int& port, bool& ssl, int& clientPort,
                                               bool& clientSSL, unistring& authID);
  static std::atomic<WebServicesSettingsCallback> sWebServicesSettingsCallback;
  static void SetWebServicesSettingsCallback(WebServicesSettingsCallback callback) {
    sWebServicesSettingsCallback.store(callback);
  }
  static WebServicesSettingsCallback GetWebServicesSettingsCallback() {
    return sWebServicesSettingsCallback.load();
  }
  static unistring GetWebServicesSettings();
  // The port under `portKey` and whether `flagKey` is on ("false" and "0"
  // are off), in a settings text whose items are split at ';' or ' ';
  // keys compare without case.  True when the port is not 0.
  static bool ParseWebServicesSettings(const unistring& text, int& port, bool& flag,
                                       const unistring& portKey, const unistring& flagKey);
  void SetPeerWebServicesSettings(const unistring& text);
  unistring GetPeerWebServicesSettings() const;
  // The provider numbers of the peer's "authID" item; false without one.
  bool GetRemoteWebAuthProviderList(std::vector<int32_t>& out) const;

  // The connection's own transaction counter (64-bit): ids of calls made
  // on behalf of no session, 1, 2, 3 ...
  uint64_t GetNextSessionZeroRCTransactionID() { return mTransactionCounter.fetch_add(1) + 1; }
  uint64_t NextTransactionID() { return GetNextSessionZeroRCTransactionID(); }

  // What carries requests to the peer: for a two-way call `bytes` holds
  // the request and receives the reply; a one-way call returns at once.
  // False when the request could not be carried.
  using Transport = std::function<bool(std::vector<uint8_t>& bytes, bool oneWay)>;
  void SetTransport(Transport transport);
  bool Carry(std::vector<uint8_t>& bytes, bool oneWay);

  // Transactions of a session in progress on this connection.
  void IncrementTransactionCount(uint32_t sessionId);
  // A session without an entry is ignored; the entry goes at 0.
  void DecrementTransactionCount(uint32_t sessionId);
  virtual uint32_t GetTransactionCount(uint32_t sessionId) const;
  bool HasTransactions() const;
  void BeginTransaction(uint32_t sessionId) { IncrementTransactionCount(sessionId); }
  void EndTransaction(uint32_t sessionId) { DecrementTransactionCount(sessionId); }

  // Incoming calls being served.  RemoveTransaction stamps the call's end
  // time, records its statistics and answers its elapsed microseconds.
  void AddTransaction(RCTransaction* call);
  uint64_t RemoveTransaction(RCTransaction* call);
  size_t CountCallsInProgress() const;

  // Database positions the peer's calls allocated here; the connection
  // owns the stored ones.  Null is ignored.  Storing answers the
  // position's handle: an opaque non-zero id by which the peer names it,
  // meaningful on this connection only (never the position's address).
  uint64_t StorePositionAllocation(HBPosition* position);
  bool IsStoredPosition(HBPosition* position) const;
  // Deletes a stored position; one not stored is logged and kept.
  void FreePositionAllocation(HBPosition* position);
  // The stored position of a handle; null for 0 or a handle this
  // connection did not hand out (or has freed).
  HBPosition* GetStoredPosition(uint64_t handle) const;
  // The handle of a stored position; 0 when it is not stored.
  uint64_t GetPositionHandle(const HBPosition* position) const;
  // Deletes the stored position of a handle; an unknown handle is logged
  // and nothing else happens.
  void FreePositionHandle(uint64_t handle);

  // Statistics (see RCConnectionList).  The record of a session; a missing
  // one is made when `create`, else the other-calls record is answered.
  // REQUIRES: the statistics lock (WithStatsLock) is held.
  StatsRecord& GetStatsRecorder(uint32_t sessionId, bool create);
  // Adds `amount` to counter `index` of the other-calls record.
  void RecordStat(int index, uint64_t amount);
  // Appends the connection's records as items (see the list); zeroes them
  // when `reset`; calls still in progress are counted in and offered to
  // the top calls.
  void GetAndResetStatsInfo(std::vector<StatsItem<kStatCount>>& out, bool reset);
  void SetStatsGathering(bool on);
  bool IsGatheringStats() const { return mStatsOn.load(); }
  // Writes one line per call in progress to the debug log.
  void DumpTransactionList() const;

  // The back channel.  A message posted here waits in the connection's
  // queue until it travels to the peer in a packed block (with a reply, a
  // tickle or a push of its own); a sink installed with SetBackChannelSink
  // takes it instead (the loopback pair of the tests delivers it to the
  // other side at once).
  struct BackChannelMsg {
    uint32_t code = 0;
    std::vector<uint8_t> bytes;
    // Appends the record: code (4 bytes), length (2 bytes), payload; the
    // payload is cut to 65,535 bytes.
    void AppendToOctetSeq(std::vector<uint8_t>& seq) const;
  };
  void PostBackChannelMsg(BackChannelMsg msg);
  size_t CountBackChannelMsgs() const;
  // Empties the queue into a "kPushBackChannel" block (255, 0, records;
  // no more messages are taken once it reaches 32,768 bytes), or, with an
  // empty queue, a "kPushBackServerCPU" block of 2 to 5 bytes (254, the
  // processor load, random filler).
  std::vector<uint8_t> PackBackChannel();
  // Sends the queued messages to the peer as a one-way transaction of
  // their own; with `force` a processor-load block goes when the queue is
  // empty (a ping).  8 when nothing was sent (empty queue, sends in
  // progress on the connection, or no free sending slot).
  Error PushBackChannelMsgs(bool force);
  // The keep-alive's action on a silent connection: a locally opened one
  // is tickled (the session list out, the peer's back channel back); one
  // the peer opened is dropped.  A failure raises engine event 51 and
  // disconnects without calling the peer.
  Error HandleTimeout();
  using BackChannelSink = std::function<void(const BackChannelMsg&)>;
  void SetBackChannelSink(BackChannelSink sink);

  // Called for each record a back-channel octet sequence carries:
  // (connection, session id, bytes, length).
  using BackChannelCallback = void (*)(RCConnection*, uint32_t, const uint8_t*, uint32_t);
  static std::atomic<BackChannelCallback> sBackChannelCallback;

  // Consumes a block received over the back channel.  255, 0: records of
  // [BE i32 message code][BE u16 length][bytes], each handed to
  // sBackChannelCallback; a record that runs past the end stops the walk.
  // Answers the records delivered, 0xFFFFFFFF when none was, 0 for a block
  // shorter than 2 bytes, of another kind, or without a callback.  254:
  // byte 1 is the peer's processor load (answers 0xFFFFFFFF).
  uint32_t ProcessBackChannel(const uint8_t* octets, uint32_t length);
  uint8_t GetHostLoad() const { return mHostLoad.load(); }

 private:
  const uint32_t mConnectionId;
  std::atomic<bool> mConnected{false};
  std::atomic<void*> mPeer{nullptr};
  std::atomic<int32_t> mRefCount{0};
  std::atomic<bool> mTerminating{false};
  std::atomic<int32_t> mTerminationGeneration{1};
  std::atomic<uint8_t> mHostLoad{0};
  std::atomic<uint64_t> mTransactionCounter{0};
  std::atomic<bool> mOpenedLocally{false};
  std::atomic<bool> mSessionConnection{false};
  std::atomic<bool> mKeepAliveExempt{false};
  std::atomic<uint32_t> mLastHeard{0};
  std::atomic<bool> mAuthenticated{false};
  std::atomic<bool> mConcurrentConnection{false};
  std::atomic<int64_t> mHostClockFetchTime{0};
  std::atomic<int64_t> mHostClockOffset{0};
  Transport mTransport;
  mutable std::mutex mMutex;
  // Guards the peer cell, the count's transitions and disconnection.
  std::mutex mConnectionLock;
  std::shared_ptr<PeerCell> mPeerCell;
  std::weak_ptr<MsgQ> mIdleQueue;
  std::unique_ptr<Timer> mIdleTimer;
  std::vector<FastSemaphore*> mWaiters;
  std::atomic<uint32_t> mSendsInProgress{0};
  std::vector<BackChannelMsg> mBackChannel;
  mutable std::mutex mCountsLock;
  std::unordered_map<uint32_t, int32_t> mSessionCounts;
  mutable std::mutex mCallsLock;
  std::set<RCTransaction*> mCalls;
  std::atomic<uint64_t> mIntervalStart{0};
  std::atomic<bool> mStatsOn{false};
  std::mutex mStatsLock;
  std::unordered_map<uint32_t, std::unique_ptr<StatsRecord>> mSessionStats;
  StatsRecord mOtherStats{};
  mutable std::mutex mPositionsLock;
  std::vector<HBPosition*> mPositions;
  // The handle of each stored position, parallel to mPositions.
  std::vector<uint64_t> mPositionHandles;
  uint64_t mLastPositionHandle = 0;
  mutable std::mutex mStandbyLock;
  unistring mStandbyAddress;
  Certificate mPeerCertificate;
  int32_t mPeerCertificateStatus = 0;
  BackChannelSink mSink;
  uint8_t mSalt[kSaltSize] = {};
  unistring mPeerWebServicesSettings;
};

extern const unistring sWebService_Port;                  // "port"
extern const unistring sWebService_SSL;                   // "ssl"
extern const unistring sWebService_ClientPort;            // "clientPort"
extern const unistring sWebService_ClientSSL;             // "clientSSL"
extern const unistring sWebService_AuthProviderInfo;      // "authID"
extern const unistring sWebService_AuthProviderInfo_SEP;  // "-"

}  // namespace Velmar
