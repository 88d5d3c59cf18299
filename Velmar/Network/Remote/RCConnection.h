// Velmar::RCConnection: one connection of the remote-client protocol, as
// the lock manager and the engine messages see it.
//
// Only what those layers read is built here: the connected flag and the
// peer object (the connection is down when the flag is clear or the peer is
// null), the 32-bit connection id, a reference count, the number of
// transactions of a session in progress, and the back channel on which a
// host sends engine messages to its guests.
//
// Ownership: the network stack owns its connections; holders of a
// reference (lock users, message addresses) only keep the count balanced
// through IncrementReferenceCount / DecrementReferenceCount.  The object
// must outlive every reference.
//
// Thread-safety: every member may be read and changed from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class RCConnection {
 public:
  explicit RCConnection(uint32_t connectionId = 0) : mConnectionId(connectionId) {}
  virtual ~RCConnection() = default;
  RCConnection(const RCConnection&) = delete;
  RCConnection& operator=(const RCConnection&) = delete;

  uint32_t GetConnectionID() const { return mConnectionId; }

  bool IsConnected() const { return mConnected.load(); }
  void SetConnected(bool connected) { mConnected.store(connected); }
  // The peer object of the request broker; null until the link is made.
  void* GetPeer() const { return mPeer.load(); }
  void SetPeer(void* peer) { mPeer.store(peer); }
  // Not connected, or without a peer object.
  bool IsDown() const { return !IsConnected() || GetPeer() == nullptr; }

  // Usable: connected and with a peer object.
  bool IsUsable() const { return !IsDown(); }
  // Set once when the connection leaves its list; never cleared.
  void SetTerminating() { mTerminating.store(true); }
  bool IsTerminating() const { return mTerminating.load(); }
  // Stamps each scheduled idle termination; a removal carrying an older
  // stamp is stale and does nothing.
  int32_t GetTerminationGeneration() const { return mTerminationGeneration.load(); }
  int32_t NextTerminationGeneration() { return mTerminationGeneration.fetch_add(1) + 1; }

  void IncrementReferenceCount() { mRefCount.fetch_add(1); }
  void DecrementReferenceCount() { mRefCount.fetch_sub(1); }
  int32_t GetReferenceCount() const { return mRefCount.load(); }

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

  // The connection's own transaction counter (64-bit).
  uint64_t NextTransactionID() { return mTransactionCounter.fetch_add(1) + 1; }

  // What carries requests to the peer: for a two-way call `bytes` holds
  // the request and receives the reply; a one-way call returns at once.
  // False when the request could not be carried.
  using Transport = std::function<bool(std::vector<uint8_t>& bytes, bool oneWay)>;
  void SetTransport(Transport transport);
  bool Carry(std::vector<uint8_t>& bytes, bool oneWay);

  // Transactions of `sessionId` in progress on this connection.
  virtual uint32_t GetTransactionCount(uint32_t sessionId) const;
  // Marks the start and end of a transaction of a session (the sending
  // layer calls them around every call).
  void BeginTransaction(uint32_t sessionId);
  void EndTransaction(uint32_t sessionId);

  // The back channel.  A message posted here is sent to the peer; the
  // transport installed with SetBackChannelSink does the sending (the
  // loopback pair of the tests calls the other side's ProcessBackChannel).
  struct BackChannelMsg {
    uint32_t code = 0;
    std::vector<uint8_t> bytes;
  };
  void PostBackChannelMsg(BackChannelMsg msg);
  using BackChannelSink = std::function<void(const BackChannelMsg&)>;
  void SetBackChannelSink(BackChannelSink sink);

  // Called for each record a back-channel octet sequence carries:
  // (connection, session id, bytes, length).
  using BackChannelCallback = void (*)(RCConnection*, uint32_t, const uint8_t*, uint32_t);
  static std::atomic<BackChannelCallback> sBackChannelCallback;

  // Splits an octet sequence received over the back channel.  Byte 0 = 255
  // and byte 1 = 0: records of [BE u32 session id][BE u16 length][bytes],
  // each handed to sBackChannelCallback; a record that runs past the end
  // stops the walk.  Byte 0 = 254: byte 1 is the host's processor load.
  void ProcessBackChannel(const uint8_t* octets, uint32_t length);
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
  Transport mTransport;
  mutable std::mutex mMutex;
  std::vector<std::pair<uint32_t, uint32_t>> mTransactions;  // session id, count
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
