// Velmar::RCTransaction: one remote call, and Velmar::RCNetworkStack: the
// registry of the classes a receiver builds for each opcode.
//
// A transaction is one byte buffer: a 20-byte big-endian header (opcode,
// flags, 48-bit transaction id, session id, host file id, idle seconds)
// and a stack of values above it.  The sender pushes its arguments and
// sends; the receiver pops them in reverse order, empties the stack
// (ResetPerformPush) and pushes its reply, which travels back without a
// header.  Pushes never grow the buffer: a value that does not fit is
// dropped whole.  Pops never read outside the stack: a pop that finds too
// few bytes yields zeros, empties the stack and marks the transaction
// (PopFailed), so a receiver can refuse a short payload.
//
// Every reader of the stack is bounded by it: a pop that finds too few
// bytes zero-fills its destination, copies what remains to the front of it
// (for an integer: its most significant bytes), empties the stack and sets
// the underflow flag (PopFailed), so that host handlers and reply readers
// can refuse a short payload instead of acting on zeros.  A stack larger
// than 1 MiB, or than the buffer when the buffer is larger, is treated as
// holding nothing by every pop of more than one byte.
//
// Send goes over whatever transport the connection has
// (RCConnection::SetTransport; the loopback pair of RCLoopback.h in tests).
//
// Thread-safety: a transaction is used by one thread at a time; the
// ownership flag, the aborted flag, the task code and the progress are
// atomic because the sending thread and the host's task handler read or
// change them while another thread holds the transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCConnectionList.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/LockFreeStack.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/unistring.h"

struct x509_store_ctx_st;

namespace Velmar {

class DBFileUser;
class DBLockUser;
class BonjourBrowser;
struct RCReachability;
class HostInfo;
struct QNCertVerifyCallBackInfo;
class DBSession;
class HBAbstractKey;
class PasswordHash;
class RCConnection;
class Task;
class Text;

class RCTransaction {
 public:
  static constexpr uint32_t kHeaderSize = 20;
  static constexpr uint32_t kMaxContent = 1048576;

  // A client request of a session: transaction id, session id and idle
  // seconds from the session; without a session the transaction id comes
  // from the connection's counter and the other two are 0.
  RCTransaction(DBSession* session, RCConnection* connection, int8_t opcode, uint32_t bufferSize);
  // A client request of a file user: as for its session, with the host file
  // id and the host connection of its database file (none for a local
  // file).
  RCTransaction(const DBFileUser& fileUser, int8_t opcode, uint32_t bufferSize);
  // A prepared packet (the back channel's): opcode and flags are its first
  // two bytes, the other header fields 0; capacity and content are the
  // length, and the transaction owns the buffer.
  RCTransaction(RCConnection* connection, uint32_t length, uint8_t* buffer);
  // A request of the lock manager for a lock user: transaction id from the
  // user's connection's counter, the user's session id, host file id and
  // idle seconds 0.
  RCTransaction(const DBLockUser& user, int8_t opcode, uint32_t bufferSize);
  // A request with explicit header fields.
  RCTransaction(RCConnection* connection, int8_t opcode, uint32_t bufferSize, uint32_t sessionId,
                uint32_t hostFileId, uint32_t idleSeconds);
  // A received request: the header is read from the first 20 bytes; the
  // buffer is used in place and owned only when `owned` is set.
  RCTransaction(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length,
                bool owned);
  virtual ~RCTransaction();
  RCTransaction(const RCTransaction&) = delete;
  RCTransaction& operator=(const RCTransaction&) = delete;

  // What a receiver does with the request; the result is not read.
  virtual int32_t Perform() { return 0; }
  // Called once by Send when the waiting task asks to stop.
  virtual void Abort() {}
  // Whether the call may be performed: it names a session.  Calls sent
  // without a session override it to answer true.
  virtual bool ValidTransaction() { return mSessionId != 0; }

  void ResetCallPush();
  void ResetPerformPush() {
    mContentLen = 0;
    mPopFloor = 0;
  }
  uint32_t StackSpaceAvailable() const {
    return mContentLen > mCapacity ? 0 : mCapacity - mContentLen;
  }
  uint32_t ContentAvailable() const { return mContentLen <= PopLimit() ? mContentLen : 0; }
  uint32_t GetContentLength() const { return mContentLen; }
  const uint8_t* GetBuffer() const { return mBufPtr; }

  bool Push(uint8_t v);
  bool Push(bool v) { return Push(uint8_t(v ? 1 : 0)); }
  bool Push(char16_t v) { return Push(uint16_t(v)); }
  bool Push(int64_t v) { return Push(uint64_t(v)); }
  bool Push(int16_t v);
  bool Push(uint16_t v);
  bool Push(int32_t v);
  bool Push(uint32_t v);
  bool Push(uint64_t v);
  // A key as a byte string: its content bytes, then its length byte.
  bool Push(const HBAbstractKey& key);
  // SCSU bytes, then their count as 4 bytes; maxLen 0: no limit.
  bool Push(const unistring& text, uint32_t maxLen = 0);
  // The characters of a styled text (not its styles), as a string.
  bool Push(const Text& text, uint32_t maxLen = 0);
  // A raw block: the bytes as they are, no count.
  bool Push(const void* bytes, uint32_t length);
  // A byte string: the bytes[0] bytes from bytes + 1, then the count byte.
  bool Push(const unsigned char* byteString);
  // Room for n bytes at the current end of the stack, which is advanced by
  // n; null (and nothing advanced) when they do not fit.
  uint8_t* PushPtr(uint32_t n);
  // The current end of the stack, not advanced.
  uint8_t* PushPtr() { return mBufPtr + mContentLen; }
  // Advances the stack by n bytes the caller wrote at PushPtr(); false (and
  // nothing advanced) when they exceed the capacity.
  bool PushLen(uint32_t n);

  // Obscured forms (see EncryptChars): a string without a length limit
  // whose compressed bytes are obscured, and a block of n bytes followed by
  // n as 2 bytes, the bytes obscured.
  bool PushEncrypt(const PasswordHash& hash, const unistring& text);
  bool PushEncrypt(const PasswordHash& hash, const void* bytes, uint16_t length);
  bool PopEncrypt(const PasswordHash& hash, unistring& text);
  // The block's address in the buffer (zero bytes on failure) and length.
  bool PopEncrypt(const PasswordHash& hash, const uint8_t*& bytes, uint16_t& length);
  // Obscures n bytes in place with the key stream of the password hash and
  // the connection's salt (PBKDF2-HMAC-SHA1, one iteration); applying it
  // twice restores them.  False when there is no connection or the key
  // stream cannot be made.
  bool EncryptChars(uint8_t* bytes, uint32_t n, const PasswordHash& hash);

  bool Pop(uint8_t& v);
  bool Pop(bool& v);
  bool Pop(char16_t& v);
  bool Pop(int64_t& v);
  bool Pop(int16_t& v);
  bool Pop(uint16_t& v);
  bool Pop(int32_t& v);
  bool Pop(uint32_t& v);
  bool Pop(uint64_t& v);
  // REQUIRES: room for 255 bytes after the length byte.  A byte string
  // that is not a whole valid key gives the empty key and a failed pop.
  bool Pop(HBAbstractKey& key);
  bool Pop(unistring& text);
  bool Pop(Text& text);
  // A raw block of `length` bytes into `bytes`.
  bool Pop(void* bytes, uint32_t length);
  // A byte string into 256 bytes: the count in byte 0, the bytes after it.
  bool Pop(unsigned char (&byteString)[256]);
  // The address of n popped bytes in the buffer, or of a shared area of at
  // least n zero bytes (n <= kZeroAreaSize) on failure.  Never write to it.
  static constexpr uint32_t kZeroAreaSize = 65536;
  static const uint8_t sDummyData[kZeroAreaSize];
  const uint8_t* PopPtr(uint32_t n);
  // As PopPtr, but null on failure.
  const uint8_t* PopPtrNoDummyData(uint32_t n);

  // A pop found too few bytes (the stack was emptied).
  bool PopFailed() const { return mPopFailed; }

  // Sends the request on a pooled sending thread (see
  // RCNetworkStack::SendingThread).  20603 when the connection is down,
  // the platform reports no network, or the connection is lost while the
  // reply is awaited (the waiter notices within about a second and leaves
  // the buffer to the sending thread: the stack is then empty).  A
  // negative opcode on a buffer the transaction owns goes one-way: Send
  // returns 0 at once and the sending thread frees the buffer.  Otherwise
  // the reply replaces the stack, in a new buffer when it is larger.
  // While waiting, the transaction's task is continued about once a
  // second; the first time it asks to stop, Abort is called (once), and
  // the wait goes on.
  Error Send();

  int8_t GetOpcode() const { return mOpcode; }
  uint64_t GetTransactionID() const { return mTransactionId; }
  uint32_t GetSessionID() const { return mSessionId; }
  uint32_t GetHostFileID() const { return mHostFileId; }
  uint32_t GetIdleSeconds() const { return mIdleSeconds; }
  uint8_t GetFlags() const { return mFlags; }
  void SetFlags(uint8_t flags) { mFlags = flags; }
  uint32_t GetCapacity() const { return mCapacity; }
  uint32_t GetReceivedLength() const { return mReceivedLen; }
  RCConnection* GetConnection() const { return mConnection; }
  Task* GetTask() const { return mTask; }
  void SetTask(Task* task) { mTask = task; }
  bool IsAborted() const { return mAborted.load(); }
  void SetAborted(bool aborted) { mAborted.store(aborted); }
  uint64_t GetStartTime() const { return mStartTime; }
  uint64_t GetEndTime() const { return mEndTime; }
  void SetEndTime(uint64_t nanos) { mEndTime = nanos; }
  int32_t GetTaskCode() const { return mTaskCode.load(); }
  void SetTaskCode(int32_t code) { mTaskCode.store(code); }
  int16_t GetProgress() const { return mProgress.load(); }
  // Stores (percentDone + 5) / 10 of a task that counts tenths of a
  // percent; -1 for a task without a progress measure.
  void SetProgress(int32_t percentDoneTenths);
  void AddSleepWait(uint32_t sleeps, uint32_t waits) {
    mSleepCount.fetch_add(sleeps);
    mWaitCount.fetch_add(waits);
  }
  uint32_t GetSleepCount() const { return mSleepCount.load(); }
  uint32_t GetWaitCount() const { return mWaitCount.load(); }
  // Takes both counters and resets them to 0 (statistics gathering).
  void TakeSleepWait(uint32_t& sleeps, uint32_t& waits) {
    sleeps = mSleepCount.exchange(0);
    waits = mWaitCount.exchange(0);
  }
  uint32_t GetStatFileID() const { return mStatFileId; }
  // The key a receiver acted on (a byte string: length byte first).
  const uint8_t* GetStatKey() const { return mStatKey; }
  // Accounting fields a receiver sets (the file id and key it acted on).
  void SetStatFileID(uint32_t id) { mStatFileId = id; }
  void SetStatKey(const HBAbstractKey& key);

 protected:
  // Exchanges the transaction's buffer (which it then no longer owns) with
  // `buffer` of `capacity` bytes (which it then owns); the stack is left as
  // it was, counted over the new buffer.  REQUIRES: `buffer` was allocated
  // with new[] and holds at least the current content length.
  void ExchangeBuffer(uint8_t*& buffer, uint32_t& capacity);

 private:
  friend class RCNetworkStack;
  void FinishSetup(RCConnection* connection, uint8_t* buffer, bool owned, uint32_t capacity,
                   uint32_t length);
  uint8_t* Reserve(uint32_t n);
  const uint8_t* Take(uint32_t n);
  // Pops `width` bytes into `out`, or on failure zero-fills it and copies
  // the remaining bytes to its front.
  bool TakeInto(uint8_t* out, uint32_t width);
  // The largest stack the pops of more than one byte accept.
  uint32_t PopLimit() const { return mCapacity > kMaxContent ? mCapacity : kMaxContent; }
  bool PopCounted(uint32_t& count, const uint8_t*& bytes);

  // Where pops stop: the end of a received request's header, else 0.
  uint32_t mPopFloor = 0;
  int8_t mOpcode = 0;
  uint8_t mFlags = 0;
  uint64_t mTransactionId = 0;
  uint32_t mSessionId = 0;
  uint32_t mHostFileId = 0;
  uint32_t mIdleSeconds = 0;
  uint8_t* mBufPtr = nullptr;
  std::atomic<bool> mBufAllocated{false};
  uint32_t mCapacity = 0;
  RCConnection* mConnection = nullptr;
  Task* mTask = nullptr;
  std::atomic<bool> mAborted{false};
  uint64_t mStartTime = 0;
  uint64_t mEndTime = 0;
  uint32_t mContentLen = 0;
  uint32_t mReceivedLen = 0;
  uint32_t mStatFileId = 0;
  uint8_t mStatKey[256] = {};
  std::atomic<uint32_t> mSleepCount{0};
  std::atomic<uint32_t> mWaitCount{0};
  std::atomic<int32_t> mTaskCode{0};
  std::atomic<int16_t> mProgress{-1};
  bool mPopFailed = false;
};

// A snapshot of one slow call for the top-calls list.
struct RCTopCallEntry {
  RCTopCallEntry* mLink = nullptr;
  uint32_t mConnectionID = 0;
  uint32_t mSessionID = 0;
  uint64_t mStartTime = 0;  // ns
  uint64_t mEndTime = 0;    // ns; 0 while in progress
  uint64_t mElapsed = 0;    // us; the sort key
  uint32_t mReceivedLength = 0;
  uint32_t mReplyLength = 0;  // 0 while in progress
  uint32_t mClippedElapsed = 0;
  uint32_t mSleepCount = 0;
  uint32_t mWaitCount = 0;
  int32_t mTaskCode = 0;
  int16_t mProgress = 0;
  int8_t mOpcode = 0;
  uint32_t mFileID = 0;
  // The call's key: length byte, then its bytes.
  uint8_t mKey[256] = {};
  const HBAbstractKey& GetKey() const;
};

// The per-certificate verify callback of the broker's TLS context
// (SSL_CTX_set_verify form): a failed pre-verification is never turned into
// success; the maker's old default certificate leaves 8550 in the calling
// thread's SSLThreadStorage.
int SSL_verify_callback(int preverified, x509_store_ctx_st* storeContext);

// The network stack: the registry of received-call classes, the list of
// live connections with their statistics and the top-calls list.
class RCNetworkStack {
 public:
  // Statistics and the slowest calls of each interval.  Switches off by
  // default; see SetConnectionStatsGathering.
  static std::atomic<bool> sGatherStatistics;
  static std::atomic<bool> sGatherTopCalls;
  using TopCallMap = std::multimap<uint64_t, RCTopCallEntry*>;
  static TopCallMap sTopCallMapOne;
  static TopCallMap sTopCallMapTwo;
  // The map being filled; the other holds the last interval's result.
  static TopCallMap* sTopCallMapPtr;
  // Mirrors of the current map's size and smallest key, read without the
  // mutex so that a fast call skips it.
  static std::atomic<uint32_t> sTopCallMapSize;
  static std::atomic<uint64_t> sTopCallMapMinElapsed;
  static constexpr uint32_t sTopCallsMaximum = 25;
  static Mutex sTopCallMapMutex;
  // Spare entries, owned; reused without allocation.
  static LockFreeStack<RCTopCallEntry> sTopCallFreeStack;
  // Offers a call to the current top-calls map (kept to the 25 slowest).
  static void AddToTopCalls(const RCTransaction& call, uint64_t elapsed, uint64_t clipped,
                            uint32_t sleeps, uint32_t waits);
  // REQUIRES: sTopCallMapMutex held.  Returns the current map's entries to
  // the free stack.
  static void ClearTopCallsMap();

  // The stack's connections.
  RCConnectionList& GetConnectionList() { return mConnectionList; }
  // Switches statistics and top calls for every connection.
  void SetConnectionStatsGathering(bool statistics, bool topCalls);
  // Gathers (and resets) every connection's statistics into `out`; with
  // top calls on, answers the map of the interval just ended (valid until
  // the next gathering or until top calls are switched off), else null.
  const TopCallMap* GatherConnectionStats(
      std::vector<StatsItem<RCConnection::kStatCount>>& out);
  // Writes the connection table to the debug log (flag 2).
  void DumpConnectionInfo();
  // The connection dump as lines (what DumpConnectionInfo writes).
  std::vector<std::string> GetConnectionInfoLines();
  // The queue of the engine's background thread: idle terminations and
  // disconnection notices go there.
  void SetBackgroundQueue(std::weak_ptr<MsgQ> queue) { mBackgroundQueue = std::move(queue); }
  std::weak_ptr<MsgQ> GetBackgroundQueue() const { return mBackgroundQueue; }
  // The pool of sending threads: at most kMaxSendsInFlight sends at once;
  // GetNextSendingThread waits for a free slot, then reuses an idle thread
  // or makes one.  Threads stay in the pool for the life of the process.
  class SendingThread;
  static constexpr uint32_t kMaxSendsInFlight = 100;
  static SendingThread* GetNextSendingThread();
  static void ReleaseSendingThread(SendingThread* thread);
  // Free sending slots (kMaxSendsInFlight when nothing is in flight), and
  // the callers waiting for one.
  static uint32_t GetFreeSendingSlots();
  static uint32_t GetSendingSlotWaiters();
  // Whether the platform reports a usable network; true unless a test or
  // the platform layer installed a check that says otherwise.
  using NetworkCheck = bool (*)();
  static std::atomic<NetworkCheck> sPlatformNetworkCheck;
  static bool PlatformNetworkAvailableQuickCheck();

  // Enters a connection in the list with the stack's background queue.
  void AddConnection(RCConnection* connection);
  // The background thread's handling of RCTerminateIdleConnection.
  bool TryToTerminate(uint32_t connectionId, int32_t generation) {
    return mConnectionList.Remove(connectionId, generation);
  }

  // The TCP port of the data service of hosts: the port a host listens on
  // and the port an address without one names (5003 unless changed, as
  // tests do for free ports).
  static std::atomic<uint32_t> sServerPort;
  static uint32_t GetRemoteServerPort() { return sServerPort.load(); }
  // The web proxy location; while it is set, host names are not resolved
  // here.  Set before other threads use the network.
  static unistring sWebProxyLocation;

  // A new connection id and the connection's 16-byte salt, both from the
  // cryptographic random source: the id is never 0 and the salt never all
  // zeros, so neither can be guessed from earlier connections or the
  // start-up time.  False when the random source fails (the connection is
  // then refused).
  static bool NewConnectionIDAndSalt(uint32_t& id, uint8_t salt[16]);

  // Room a received request's buffer offers for the reply.
  static constexpr uint32_t kReplyRoom = 8192;

  // Builds the registered class over a received request.
  using CreateFn =
      std::function<RCTransaction*(RCConnection*, uint32_t capacity, uint8_t*, uint32_t length)>;

  RCNetworkStack();
  ~RCNetworkStack();
  RCNetworkStack(const RCNetworkStack&) = delete;
  RCNetworkStack& operator=(const RCNetworkStack&) = delete;

  // The address hosts listen on: empty for every interface.  A setting,
  // read by Initialize in host mode.
  static unistring sListenHost;

  // The address a host advertises as its preferred one ("n=" of its TXT
  // record); empty when none.
  static void SetHostCustomAddress(const unistring& address);
  static unistring GetHostCustomAddress();
  // The host's preferred address (see SetHostCustomAddress); guarded by
  // the unit's custom-name mutex.
  static unistring sHostCustomAddress;
  // The hosts of the local network found within `waitSeconds` (3 unless a
  // caller asks otherwise), ordered by their display names (each once per
  // address family this machine has, IPv6 first); empty when discovery is
  // not available.  Blocks the caller for that time.
  static void GetLocalHostList(std::vector<std::unique_ptr<HostInfo>>& out,
                               uint32_t waitSeconds = 3);

  // Starts the request broker of this process and activates the remote
  // interface's servant.  A host (clientOnly false) listens on
  // giop:tcp:<sListenHost>:<sServerPort>; a client-only stack reaches
  // hosts and is reached back only over its own connections.  0, or 20601
  // (the host part could not start: the port is taken; the stack then runs
  // client-only), 20600 (the broker failed), 20602 (the stack is
  // disabled).  One broker per process.
  Error Initialize(bool clientOnly);
  // Sets the stack up on a broker the caller made (a CORBA::ORB_ptr; the
  // caller keeps its reference and destroys it).  Null refuses every later
  // initialisation with 20600.
  Error Initialize(void* orb, bool clientOnly);
  bool IsInitialized() const;
  // The stack's broker (a CORBA::ORB_ptr), or null while not initialised.
  void* GetORB() const;
  // Makes a configured broker (a CORBA::ORB_ptr with one reference, owned
  // by the caller) in `orb`.  20601 when the data port is taken in host
  // mode or the broker raised a system exception, 20600 for the secure
  // WebSocket tunnel (the broker has no HTTP transport) or another broker
  // exception, -1 otherwise.  The optional configuration file (default
  // "velmar_omniORB.txt") overrides the stack's parameters.
  static Error ConstructORB(void*& orb, bool clientOnly, const unistringSecure* keyPassword,
                            const char* configFile);
  // Destroys and releases a broker; -1 for null or a failure.
  static Error DestroyORB(void* orb);
  // Option flag 102 is on and sAlwaysUseTCPProtocol is off.
  static bool IsTunnelMode();
  // Serialises Initialize and Uninitialize (recursive).
  static std::recursive_mutex sNetworkStackInitMutex;
  static constexpr int32_t kOmniORB_inConScanPeriod = 145;
  static constexpr int32_t kOmniORB_outConScanPeriod = 80;
  // While disabled every initialisation fails with 20602.
  void SetEnabled(bool enabled) { mEnabled.store(enabled); }

  static void SetRemoteServerPort(uint32_t port);
  // The host name override, else the platform's host name.
  void GetHostName(unistring& out) const;
  // Stores a new host name and moves the registration state; the new name
  // is used at the next change of that state.
  bool SetHostName(const unistring& name, bool registered);
  unistring GetRegisteredHostName() const;
  void SetRegisteredHostName(const unistring& name);
  // The common name of the certificate in the HTTP TLS context's key
  // file, read once per process; empty when there is none, it does not
  // load or is the product's default certificate.
  static unistring GetHostNameFromCertificate();
  static void SetDiscoverability(bool discoverable) { sDiscoverable.store(discoverable); }
  static bool GetDiscoverability() { return sDiscoverable.load(); }
  static std::atomic<bool> sDiscoverable;
  // Registers (or de-registers) the machine for service discovery; true
  // without doing anything on a client-only stack or when nothing would
  // change.
  bool DoNetworkRegistration(bool doRegister);
  bool IsRegistered() const { return mRegistered.load(); }
  // This machine's interface addresses, joined by carriage returns.
  static void GetTCPIPAddresses(unistring& out, bool publicOnly);
  // The MAC addresses, refreshed at most every 30 seconds.
  void GetMACAddresses(unistring& out);
  // Platform networking (the platform layer): host name, interface
  // addresses, MAC addresses, whether a TCP port is taken, and the service
  // registration.
  static unistring PlatformHostName();
  static std::vector<unistring> PlatformInterfaceAddresses(bool publicOnly);
  static unistring PlatformMACAddresses();
  static bool PlatformIsPortAlreadyInUse(uint16_t port);
  // Reachability: 0 not reachable, 1 over a local network, 2 over a
  // cellular network (not told apart on this platform).  References are
  // made by CreateReachabilityRef (an IPv4 address in host byte order;
  // the caller deletes it); the wildcard (0.0.0.0) and link-local
  // (169.254.0.0) ones are made on first use and kept for the process.
  static RCReachability* CreateReachabilityRef(uint32_t address);
  static int32_t GetReachability(const RCReachability* ref);
  static const RCReachability* GetWildcardReachability();
  static const RCReachability* GetLinkLocalReachability();
  static const RCReachability* sWildcardReachability;
  static const RCReachability* sLinkLocalReachability;
  static int32_t MacInternetStatus();
  static int32_t MacLinkLocalStatus();
  // The wildcard status, else the link-local one.
  static int32_t MacNetworkConnectionType();
  bool PlatformRegistration(bool doRegister);
  // A browser for hosts of the local network (started), or null when
  // discovery is not available.
  static std::shared_ptr<BonjourBrowser> PlatformNewLocalHostListBrowser();
  // Whether the stack was initialised client-only (asked so, or fallen
  // back to it): such a stack performs only the calls a host makes of a
  // client and answers every other opcode with an empty reply.
  bool IsClientOnly() const;
  // The port this process's servant listens on (0 when not listening).
  uint16_t GetHostPort() const;
  // Connects to the host at `host`:`port` and answers a connection whose
  // Send carries transactions to it, with a reference for the caller
  // (give it back with DecrementReferenceCount; the connection list owns
  // the connection).  20603 when the host cannot be reached, 8514 when it
  // speaks a protocol older than 21.
  Error BindRemoteConnection(const std::string& host, uint16_t port, RCConnection*& out);
  // Binds a connection to the host of `address` on a bind thread, waking
  // at least once a second to continue `task` (may be null); the caller's
  // thread receives the connection (with one reference) in `out`.  A live
  // connection to the host is reused.  0; 1 when the task asked to stop
  // (a connection that comes later is released); 20602 when no connection
  // could be made; 20633 when the host is reached without TLS and plain
  // connections are not allowed; 8514 for a host older than protocol 21
  // or a malformed handshake; a TLS verification failure as its code, as
  // an ErrorCertificate carrying the host's certificate.
  Error BindRemoteConnection(const RCNetAddress& address, std::atomic<RCConnection*>& out,
                             Task* task, QNCertVerifyCallBackInfo* info, bool plainAllowed);
  // The bind itself, on the calling thread (see BindRemoteConnection);
  // reads the thread's SSLThreadStorage.  Null (with `err` 0) when the
  // stack is not initialised or no candidate address answered.
  RCConnection* BindRemoteConnectionBlocking(const RCNetAddress& address, Error& err);
  // Binding to the first of several hosts is not offered: always 20602.
  Error BindAnyRemoteConnection(const std::vector<HostInfo*>& hosts, RCConnection*& out,
                                uint32_t count);
  // The certificate last seen from each host over TLS ("host" text).
  static std::map<std::string, Certificate> sConnectionMap;
  static std::mutex sConnectionMapMutex;
  // Never use the secure WebSocket tunnel, whatever option flag 102 says.
  static std::atomic<bool> sAlwaysUseTCPProtocol;
  // Ends a connection made by BindRemoteConnection, telling the host.
  // The connection stays listed until its references are given back.
  void DisconnectRemoteConnection(RCConnection* connection);
  // Disconnects every connection: politely those this side opened.
  void DisconnectAllConnections();

  void RegisterTransactionClass(int8_t opcode, CreateFn create, const char* name);
  // Names an opcode for diagnostics without a class: a request with it is
  // not dispatched.
  void RegisterTransactionNameOnly(int8_t opcode, const char* name);
  // Whether a class (not only a name) is registered for the opcode.
  bool IsClassRegistered(int8_t opcode) const;
  // Ends every connection, stops the broker (when Initialize started it)
  // and forgets every registration; the stack can be registered anew.
  // REQUIRES: no transaction over one of the stack's connections remains
  // (the connections are deleted).
  Error Uninitialize();
  // The registration order, for diagnostics and tests.
  std::vector<int8_t> GetRegistrationOrder() const;
  std::string GetName(int8_t opcode) const;
  // Builds and performs the call of a received request over `connection`;
  // the reply (the stack after Perform) replaces `bytes`.  False for an
  // unregistered opcode, one registered by name only, or a request
  // shorter than a header.  On a client-only stack a request whose opcode
  // a host never sends to a client is not performed: the reply is empty
  // and the result true.
  bool Dispatch(RCConnection* connection, std::vector<uint8_t>& bytes);
  // The registered class of `opcode` built over a received request (not
  // owning the buffer); null when the opcode has no class.
  RCTransaction* TransactionFactory(RCConnection* connection, int8_t opcode, uint32_t capacity,
                                    uint8_t* buffer, uint32_t length);
  // Builds and performs a received request in place under a
  // RemoteTaskHandler, with the call counted on the connection; answers
  // the reply length (the reply is at the start of `buffer`).  0 for an
  // opcode without a class, a call that is not valid, and while the engine
  // shuts down (nothing is performed then).
  uint32_t DispatchTransaction(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                               uint32_t length);
  // The engine controller is shutting down: no received call is performed.
  static bool IsEngineShuttingDown();

  // The broker's side of the stack (RCNetworkStackORB.cpp).
  struct InternalNetStackData;

  // Gives the calling thread an identity in the broker's thread package
  // (so that per-thread call time-outs work on it), and takes it back.
  static void AttachBrokerThread();
  static void DetachBrokerThread();

 private:
  // Sets the stack up on `orb` (a CORBA::ORB_ptr whose reference it
  // takes); `own`: the stack made the broker and destroys it.
  Error InitializeWithORB(void* orb, bool clientOnly, bool own);
  void UninitializeORB();
  InternalNetStackData* mBrokerData = nullptr;
  RCConnectionList mConnectionList;
  std::weak_ptr<MsgQ> mBackgroundQueue;
  // 0 host mode (also before any initialisation), 1 client-only.
  // 0 host mode (also before any initialisation), 1 client-only, 2
  // refused (an initialisation without a broker; sticky).
  std::atomic<int32_t> mInitState{0};
  std::atomic<bool> mEnabled{true};
  std::atomic<bool> mRegistered{false};
  mutable std::mutex mNameMutex;
  unistring mHostName;
  unistring mRegisteredHostName;
  unistring mMACAddresses;
  uint32_t mMACAddressesTick = 0;
  mutable std::mutex mMutex;
  std::map<int8_t, std::pair<CreateFn, std::string>> mClasses;
  std::vector<int8_t> mOrder;
};

// The task handler of a received call: reports the progress of the tasks
// the call's work makes into the transaction (for statistics and the
// caller) and stops that work when the caller has gone or cancelled.
class RemoteTaskHandler : public TaskHandler {
 public:
  explicit RemoteTaskHandler(RCTransaction& transaction);
  // Also marks the transaction, so that a cancel reaches the running call.
  void SetAborted(bool aborted) override;
  // False once the connection is down, or (tasks 130 and 137, while
  // aborting is allowed) once the handler or the transaction is aborted.
  bool Continue(Task& task) override;

 private:
  RCTransaction& mTransaction;
};

// The answer of a bind thread: the bind's error and the connection (with
// one reference) or null.
class BindAnswer : public Msg {
 public:
  static constexpr int kMsgCode = 1;
  BindAnswer() : Msg(kMsgCode) {}
  Error mError;
  RCConnection* mConnection = nullptr;
};

// The back channel's own transaction: a packed block sent as a prepared
// packet, one-way (its opcode is -1 or -2).
class RCBackChannelPush : public RCTransaction {
 public:
  RCBackChannelPush(RCConnection* connection, std::vector<uint8_t> block);
  bool ValidTransaction() override { return true; }
};

}  // namespace Velmar
