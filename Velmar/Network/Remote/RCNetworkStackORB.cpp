// The broker's side of the network stack: omniORB, the servant of the
// remote interface RCQNR12, and the client's binding to a host.
//
// Each process runs one broker.  The servant lives in the adapter "QNPOA"
// (persistent, user-assigned ids, bidirectional GIOP) under "omniINSPOA",
// with the object id "QNRPO", so a peer reaches it with the fixed key
// "/%ffomniINSPOA%ffQNPOA%00QNRPO".  A client passes its own servant's
// reference in Connect and receives the connection id and the salt of the
// obscured values; every later call names that id.
//
// What a host trusts: a connection id is accepted only from the peer
// address recorded when it was made (ports may differ, the host part may
// not), so another machine that learns an id cannot act through it.
// Announced reply capacities are bounded by the largest a call needs.
//
// This is the only file that includes the broker's headers.
// CORBA.h must come before the broker's other headers.
// clang-format off
#include <omniORB4/CORBA.h>
#include <omniORB4/BiDirPolicy.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>
// clang-format on

#include <openssl/err.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RCQNR12.hh"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/Network/URL/QNSSLContext.h"
#include "Velmar/Support/Core/SecureClear.h"
#include "Velmar/Support/Utilities/Certificate.h"
#include "cloud/Identity/QNCertificateStore.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCOpcodeTable.h"
#include "Velmar/Network/Remote/RCQNR12Info.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/ORBConfig.h"
#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

// The largest reply capacity any call announces.
constexpr uint32_t kRCStackMaxCapacity = 2000034;
constexpr int32_t kRCStackBrokerFailed = 20600;
constexpr int32_t kRCStackHostPartFailed = 20601;
constexpr int32_t kRCStackHostUnreachable = 20603;
constexpr int32_t kRCStackOldHost = 8514;
constexpr int32_t kRCStackNoConnection = 20602;
constexpr int32_t kRCStackPlainRefused = 20633;

// The peer endpoint of the call the current broker thread is serving, set
// by the receive interceptor before the servant runs.
thread_local std::string tRCStackPeer;

CORBA::Boolean RCStackRecordPeer(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
  const char* peer = info.peeraddress();
  tRCStackPeer = peer ? peer : "";
  ORBConfig::SetSelfThreadPeerAddress(peer);
  return true;
}

// The host part of "address:port", "[v6]:port" or a bare address.
std::string RCStackHostPart(const std::string& address) {
  if (!address.empty() && address[0] == '[') {
    const size_t close = address.find(']');
    return close == std::string::npos ? address : address.substr(0, close + 1);
  }
  const size_t colon = address.rfind(':');
  if (colon != std::string::npos && address.find(':') == colon) return address.substr(0, colon);
  return address;
}

RCMachineInfo RCStackOwnMachineInfo() {
  ApplicationInfo& app = ApplicationInfo::GetInstance();
  RCMachineInfo m;
  m.mExecutableType = uint8_t(app.GetExecutableType());
  m.mApplicationType = uint8_t(app.GetApplicationType());
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) m.mHostName = unistring(name, name + strlen(name));
  m.mVersion = app.GetVersionString();
  m.mProtocolVersion = kRCProtocolVersion;
  m.mMachineID = Machine::GetPersistentID();
  m.mWebServicesSettings = RCConnection::GetWebServicesSettings();
  return m;
}

// Fills a connection's peer description from its machine information.
void RCStackDescribePeer(RCConnection& c, const RCMachineInfo& info) {
  c.mPeerHostName = info.mHostName;
  c.mPeerVersion = info.mVersion;
  c.mPeerAppType = info.mApplicationType;
  c.mPeerExecutableType = info.mExecutableType;
  c.mPeerProtocol = ProtocolEnum(info.mProtocolVersion);
  c.mPeerMachineID = info.mMachineID;
  c.mPeerMACAddresses = info.mMACAddresses;
  c.mPeerLanguage = info.mLanguage;
  c.SetStandbyAddress(info.mStandbyAddress);
  c.SetPeerWebServicesSettings(info.mWebServicesSettings);
}

// The broker's reference to a peer, owned by its connection.  The
// reference is shared with the connection's transport, so a call in flight
// keeps it alive after a disconnection drops the cell.
class RCStackPeerCell : public RCConnection::PeerCell {
 public:
  explicit RCStackPeerCell(std::shared_ptr<RCQNR12_var> peer) : mPeer(std::move(peer)) {}
  void PoliteDisconnect(uint32_t connectionId) override {
    try {
      if (CORBA::is_nil(*mPeer)) return;
      omniORB::setClientCallTimeout(*mPeer, 10000);
      (*mPeer)->Disconnect(connectionId, "");
    } catch (...) {
      // The peer may be gone already; the local disconnection completes.
    }
  }

  int32_t Tickle(uint32_t connectionId, std::vector<uint8_t>& info) override {
    RCNetworkStack::AttachBrokerThread();
    try {
      if (CORBA::is_nil(*mPeer)) return 20603;
      omniORB::setClientCallTimeout(10000);
      OctetSeq seq(CORBA::ULong(info.size()));
      seq.length(CORBA::ULong(info.size()));
      if (!info.empty()) std::memcpy(seq.get_buffer(), info.data(), info.size());
      (*mPeer)->Tickle(connectionId, "", seq);
      omniORB::setClientCallTimeout(0);
      info.assign(seq.get_buffer(), seq.get_buffer() + seq.length());
      return 0;
    } catch (const CORBA::Exception& ex) {
      omniORB::setClientCallTimeout(0);
      if (HBLogOn(18)) {
        const char* name = ex._name();
        HBLog(18, "RCConn Tickle CORBA exception; id " + std::to_string(connectionId) +
                      ", ex.name " + (name ? name : "<0>"));
      }
      return 20603;
    } catch (...) {
      omniORB::setClientCallTimeout(0);
      return -1;
    }
  }

 private:
  std::shared_ptr<RCQNR12_var> mPeer;
};

// Makes `connection` carry its requests to `peer`: Perform for a waited
// call, Notify (bounded by a 10-second call time-out) for a one-way one;
// the back channel that comes with each reply goes to the connection.
void RCStackSetTransport(RCConnection& connection, std::shared_ptr<RCQNR12_var> peer) {
  RCConnection* c = &connection;
  const uint32_t id = connection.GetConnectionID();
  connection.SetTransport([peer, id, c](std::vector<uint8_t>& bytes, bool oneWay) {
    RCQNR12_ptr target = peer->in();
    const char* operation = oneWay ? "Notify" : "Perform";
    try {
      OctetSeq_var back;
      if (oneWay) {
        OctetSeq sent(CORBA::ULong(bytes.size()));
        sent.length(CORBA::ULong(bytes.size()));
        if (!bytes.empty()) std::memcpy(sent.get_buffer(), bytes.data(), bytes.size());
        omniORB::setClientCallTimeout(10000);
        try {
          target->Notify(id, "", sent, back.out());
        } catch (...) {
          omniORB::setClientCallTimeout(0);
          throw;
        }
        omniORB::setClientCallTimeout(0);
      } else {
        const CORBA::ULong capacity =
            CORBA::ULong(std::max<size_t>(bytes.size(), RCGetReplyRoom(int8_t(bytes.empty() ? 0 : bytes[0]))));
        CORBA::Octet* buffer = OctetSeq::allocbuf(CORBA::ULong(bytes.size()));
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        OctetSeq data(CORBA::ULong(bytes.size()), CORBA::ULong(bytes.size()), buffer, true);
        target->Perform(id, "", capacity, data, back.out());
        bytes.assign(data.get_buffer(), data.get_buffer() + data.length());
      }
      if (back.operator->() != nullptr && back->length() > 0) {
        c->ProcessBackChannel(back->get_buffer(), back->length());
      }
      return true;
    } catch (const CORBA::Exception& ex) {
      if (HBLogOn(18)) {
        const char* name = ex._name();
        HBLog(18, std::string("RCConn Send() caught a CORBA exception on ") + operation + "; id " +
                      std::to_string(id) + ", ex.name " + (name ? name : "<0>"));
      }
      EngineEventSender::Send(10, id);
      return false;
    } catch (...) {
      return false;
    }
  });
}

// What the broker's TLS transport reads when it starts: it keeps the
// pointers, so the texts live for the process.  The password is wiped as
// soon as the broker has read the key.
std::string gRCStackCAFile;
std::string gRCStackKeyFile;
std::string gRCStackKeyPassword;

// The broker's TLS context over the channel's files.  A process without a
// certificate of its own (every client, a host not yet given one) still
// verifies its peers: the certificate and key steps are skipped instead of
// reading a file that is not there.
class RCStackSSLContext : public sslContext {
 public:
  RCStackSSLContext(const char* caFile, const char* keyFile, const char* password)
      : sslContext(caFile, keyFile, password), mCAFile(caFile), mHasKey(keyFile != nullptr) {}

 protected:
  void set_certificate() override {
    if (mHasKey) sslContext::set_certificate();
  }
  void set_privatekey() override {
    if (mHasKey) sslContext::set_privatekey();
  }
  // Peers are verified, but a client need not present a certificate.
  int set_verify_mode() override { return SSL_VERIFY_PEER; }
  // A bundle that does not load leaves the context trusting nothing
  // (every host then fails verification) instead of stopping the broker.
  void set_CA() override {
    if (SSL_CTX* ctx = get_SSL_CTX()) {
      if (SSL_CTX_load_verify_locations(ctx, mCAFile, nullptr) != 1 &&
          HBLogOn(61)) {
        HBLog(61, "RCNetworkStack: cannot load the certificate authorities");
      }
      ERR_clear_error();
    }
  }

 private:
  const char* mCAFile;
  bool mHasKey;
};

}  // namespace

// The per-certificate verify callback of the broker's TLS context.  A
// failed pre-verification stays failed; the maker's old default
// certificate is marked 8550 on the handshaking thread.
int SSL_verify_callback(int preverified, X509_STORE_CTX* storeContext) {
  if (preverified == 1) return 1;
  X509* current = X509_STORE_CTX_get_current_cert(storeContext);
  Certificate certificate;
  if (current == nullptr || !certificate.Init(current)) {
    if (HBLogOn(61)) HBLog(61, "Cannot Init Server cert");
    return 0;
  }
  if (certificate.isQN11DefaultCertificate()) SSLThreadStorage::Current().mVerifyResult = 8550;
  return preverified;
}

namespace {

// The whole-chain verification of the broker's context.  Only the client
// side of a handshake verifies: a host's guests are authenticated by their
// login, not by a client certificate, so the host accepts what its
// clients present.
int RCStackCertVerify(X509_STORE_CTX* storeContext, void* arg) {
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl != nullptr && SSL_is_server(ssl)) return 1;
  return OpenSSL::CertVerifyCallback(storeContext, arg);
}

}  // namespace

struct RCNetworkStack::InternalNetStackData {
  CORBA::ORB_var mORB;
  PortableServer::POA_var mPOA;
  RCQNR12_var mSelf;
  bool mOwnORB = true;
  uint16_t mPort = 0;
};

namespace {

class RPO_i : public POA_RCQNR12 {
 public:
  RPO_i(RCNetworkStack& stack, RCNetworkStack::InternalNetStackData& data, PortableServer::POA_ptr poa)
      : mStack(stack), mData(data), mPOA(PortableServer::POA::_duplicate(poa)) {}

  CORBA::ULong Connect(RCQNR12_ptr client, const char*, const char*, OctetSeq& info,
                       CORBA::String_out message) override {
    message = CORBA::string_dup("");
    RCMachineInfo peer;
    if (!PopMachineInfo(info.get_buffer(), info.length(), 0, peer) ||
        peer.mProtocolVersion <= kRCLastRefusedVersion) {
      throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    }
    uint32_t id = 0;
    uint8_t salt[kRCSaltSize];
    RCConnectionList& list = mStack.GetConnectionList();
    do {
      if (!RCNetworkStack::NewConnectionIDAndSalt(id, salt)) {
        throw CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO);
      }
      RCConnection* existing = list.GrabAndHold(id);
      list.Release();
      if (existing == nullptr) break;
    } while (true);
    auto* connection = new RCConnection(id, salt);
    RCStackDescribePeer(*connection, peer);
    connection->mPeerAddress.SetAddress(RCStackHostPart(RCPeerAddressFromEndpoint(tRCStackPeer)));
    connection->mResolvedAddress = connection->mPeerAddress;
    auto ref = std::make_shared<RCQNR12_var>(RCQNR12::_duplicate(client));
    connection->SetPeerCell(std::make_unique<RCStackPeerCell>(ref));
    RCStackSetTransport(*connection, ref);
    connection->SetPeer(connection);
    connection->SetConnected(true);
    mStack.AddConnection(connection);
    const std::vector<uint8_t> reply =
        MakeConnectReply(salt, RCStackOwnMachineInfo(), peer.mProtocolVersion);
    info.length(CORBA::ULong(reply.size()));
    std::memcpy(info.get_buffer(), reply.data(), reply.size());
    return id;
  }

  void Tickle(CORBA::ULong id, const char*, OctetSeq& info) override {
    Held connection(Find(id));
    connection->SetLastHeard(Tick::NowMilliseconds());
    SetSequence(info, connection->PackBackChannel());
  }

  void Disconnect(CORBA::ULong id, const char*) override {
    RCConnection* connection = mStack.GetConnectionList().GetAndIncrementIfConnected(id);
    if (connection == nullptr) return;
    Held held(connection);
    // The peer leaves: nothing to tell it.
    if (Trusted(*connection)) connection->InternalDisconnect(false);
  }

  void Perform(CORBA::ULong id, const char*, CORBA::ULong capacity, OctetSeq& data,
               OctetSeq_out backChannel) override {
    Held connection(Find(id));
    if (capacity > kRCStackMaxCapacity) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    // A host going down performs nothing, and never echoes the request.
    if (RCNetworkStack::IsEngineShuttingDown()) throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
    connection->SetLastHeard(Tick::NowMilliseconds());
    std::vector<uint8_t> bytes(data.get_buffer(), data.get_buffer() + data.length());
    const bool done = mStack.Dispatch(connection.get(), bytes);
    if (!done || bytes.size() > capacity) bytes.clear();
    data.length(CORBA::ULong(bytes.size()));
    if (!bytes.empty()) std::memcpy(data.get_buffer(), bytes.data(), bytes.size());
    backChannel = new OctetSeq();
    SetSequence(*backChannel.ptr(), connection->PackBackChannel());
  }

  void Notify(CORBA::ULong id, const char*, const OctetSeq& data,
              OctetSeq_out backChannel) override {
    Held connection(Find(id));
    connection->SetLastHeard(Tick::NowMilliseconds());
    std::vector<uint8_t> bytes(data.get_buffer(), data.get_buffer() + data.length());
    if (!bytes.empty() && (bytes[0] == 0xFF || bytes[0] == 0xFE)) {
      const uint32_t count = connection->ProcessBackChannel(bytes.data(), uint32_t(bytes.size()));
      if (count != 0 && HBLogOn(18)) {
        HBLog(18, "RCConn Pure Notifications, id " + std::to_string(id) + ", count " +
                      std::to_string(count == 0xFFFFFFFFu ? 0 : count));
      }
    } else {
      (void)mStack.Dispatch(connection.get(), bytes);
    }
    backChannel = new OctetSeq();
    SetSequence(*backChannel.ptr(), connection->PackBackChannel());
  }

  CORBA::Boolean Reconnect(CORBA::ULong, RCQNR12_ptr, const char*) override { return false; }

  PortableServer::POA_ptr _default_POA() override {
    return PortableServer::POA::_duplicate(mPOA);
  }

 private:
  // A counted reference to a connection, given back at scope exit.
  class Held {
   public:
    explicit Held(RCConnection* c) : mC(c) {}
    ~Held() {
      if (mC) mC->DecrementReferenceCount();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    RCConnection* operator->() const { return mC; }
    RCConnection* get() const { return mC; }

   private:
    RCConnection* mC;
  };

  static void SetSequence(OctetSeq& seq, const std::vector<uint8_t>& bytes) {
    seq.length(CORBA::ULong(bytes.size()));
    if (!bytes.empty()) std::memcpy(seq.get_buffer(), bytes.data(), bytes.size());
  }

  // Only the address a connection was made from may use its id.
  static bool Trusted(const RCConnection& connection) {
    RCNetAddress caller;
    caller.SetAddress(RCStackHostPart(RCPeerAddressFromEndpoint(tRCStackPeer)));
    unistring a, b;
    caller.GetAddressString(a);
    connection.mPeerAddress.GetAddressString(b);
    return a == b;
  }

  // The usable connection `id` with a reference taken, or BAD_PARAM.
  RCConnection* Find(CORBA::ULong id) {
    RCConnection* connection = mStack.GetConnectionList().GetAndIncrementIfConnected(id);
    if (connection == nullptr) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    if (!Trusted(*connection)) {
      connection->DecrementReferenceCount();
      throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    }
    return connection;
  }

  RCNetworkStack& mStack;
  RCNetworkStack::InternalNetStackData& mData;
  PortableServer::POA_var mPOA;
};

}  // namespace

namespace {
// Whether this thread's broker identity was made here (and must be given
// back here).
thread_local bool tRCStackDummyThread = false;
}  // namespace

void RCNetworkStack::AttachBrokerThread() {
  if (omni_thread::self() != nullptr) return;
  (void)omni_thread::create_dummy();
  tRCStackDummyThread = true;
}

void RCNetworkStack::DetachBrokerThread() {
  if (!tRCStackDummyThread) return;
  omni_thread::release_dummy();
  tRCStackDummyThread = false;
}

std::recursive_mutex RCNetworkStack::sNetworkStackInitMutex;

namespace {
std::mutex sCustomNameMutex;
bool gRCStackCustomNameRead = false;
std::string gRCStackCustomName;
}  // namespace

unistring RCNetworkStack::GetHostNameFromCertificate() {
  std::lock_guard<std::mutex> hold(sCustomNameMutex);
  if (!gRCStackCustomNameRead) {
    gRCStackCustomNameRead = true;
    QNSHttpContext* http = QNSHttpContext::GetInstance(false);
    const std::string keyFile = http ? http->GetKeyFile() : std::string();
    if (!keyFile.empty()) {
      std::shared_ptr<Certificate> certificate =
          OpenSSL::LoadCertFromPEMFile(unistring(keyFile, Unicode::kEncoding_UTF8));
      std::string name;
      if (certificate && certificate->IsValid() && !certificate->isQNDefaultCertificate() &&
          certificate->GetSubjectValue(Certificate::kSubjectCommonName, name)) {
        gRCStackCustomName = name;
      }
    }
  }
  return unistring(gRCStackCustomName, Unicode::kEncoding_UTF8);
}

bool RCNetworkStack::IsTunnelMode() {
  return gDebugger.HasBit(102) && !sAlwaysUseTCPProtocol.load();
}

// Records the calling peer of every incoming request for the servant
// (ORBConfig::GetSelfThreadPeerAddress).
void ORBConfig::InitializeThreadTracking() {
  omniORB::getInterceptors()->serverReceiveRequest.add(RCStackRecordPeer);
}

Error RCNetworkStack::ConstructORB(void*& orbOut, bool clientOnly,
                                   const unistringSecure* keyPassword, const char* configFile) {
  orbOut = nullptr;
  if (HBLogOn(41)) {
    HBLog(41, std::string("RCNetworkStack::ConstructORB() starts, client only = ") +
                  (clientOnly ? "1" : "0"));
  }
  const uint32_t port = GetRemoteServerPort();
  if (!clientOnly && PlatformIsPortAlreadyInUse(uint16_t(port))) return Error(kRCStackHostPartFailed);
  // The secure WebSocket tunnel needs an HTTP transport the broker does
  // not have: refused rather than silently falling back to TCP.
  if (IsTunnelMode()) return Error(kRCStackBrokerFailed);

  // The TLS context of the channel: the certificate authorities that hosts
  // are verified against and, for a host, its own certificate and key.
  ApplicationInfo& app = ApplicationInfo::GetInstance();
  const unistring pemDirectory = QNCertificateStore::GetDefaultPemDirectory(
      int(app.GetApplicationType()), app.GetVersionString());
  QNSSLContext* tlsContext = nullptr;
  (void)DBEngineController::SetSSLContext(pemDirectory, keyPassword, &tlsContext);
  if (tlsContext == nullptr) tlsContext = QNSSLContext::GetInstance(false);
  if (tlsContext != nullptr) {
    tlsContext->SetVerifyCallback(&SSL_verify_callback);
    (void)QNSSLContext::GetCAFile().ConvertToStdString(gRCStackCAFile, Unicode::kEncoding_UTF8);
    gRCStackKeyFile = tlsContext->GetKeyFile();
    SecureClear(gRCStackKeyPassword);
    gRCStackKeyPassword.clear();
    if (keyPassword) {
      (void)keyPassword->ConvertToStdString(gRCStackKeyPassword, Unicode::kEncoding_UTF8);
    }
    sslContext::verify_mode = SSL_VERIFY_PEER;
    sslContext::verify_callback = &SSL_verify_callback;
    // The broker cannot start a TLS transport on files it cannot read:
    // without them the channel runs plain only.
    if (sslContext::singleton == nullptr && !gRCStackCAFile.empty() &&
        access(gRCStackCAFile.c_str(), R_OK) == 0 &&
        (gRCStackKeyFile.empty() || access(gRCStackKeyFile.c_str(), R_OK) == 0)) {
      sslContext::singleton = new RCStackSSLContext(
          gRCStackCAFile.c_str(), gRCStackKeyFile.empty() ? nullptr : gRCStackKeyFile.c_str(),
          gRCStackKeyPassword.c_str());
    }
  }

  ORBConfig config(configFile ? configFile : "velmar_omniORB.txt");
  config.SetDefaultConfig(false);
  // This broker names its TLS transport "ssl" apart from "tcp": a server
  // rule of "tcp" alone would turn away every TLS client.
  config.InsertKeyValuePair("serverTransportRule", "* ssl,tcp,bidir");
  if (!sWebProxyLocation.empty()) config.InsertKeyValuePair("resolveNamesForTransportRules", int64_t(0));
  // A host on this machine calls back over the same link: bidir here too.
  config.InsertKeyValuePair("clientTransportRule", "localhost ssl,tcp,bidir");
  config.InsertKeyValuePair("maxServerThreadPerConnection", "10");
  config.InsertKeyValuePair("maxServerThreadPoolSize", "10");
  config.InsertKeyValuePair("inConScanPeriod", int64_t(kOmniORB_inConScanPeriod));
  config.InsertKeyValuePair("outConScanPeriod", int64_t(kOmniORB_outConScanPeriod));
  config.InsertKeyValuePair("supportPerThreadTimeOut", "1");
  // Room for the largest call (2,000,034 bytes) with its framing.
  config.InsertKeyValuePair("giopMaxMsgSize", "4194304");
  std::vector<std::string> args = {"corvane"};
  config.MergeORBConfig(args);
  std::string listenHost;
  sListenHost.ConvertToStdString(listenHost, Unicode::kEncoding_UTF8);
  // Hosts listen on the data port; a client-only stack listens on the
  // loopback interface only, for its own reference (without an endpoint
  // the broker would listen on every interface).  No local-socket
  // endpoint: another user of the machine could reach it.
  args.push_back("-ORBendPoint");
  args.push_back(clientOnly ? std::string("giop:tcp:127.0.0.1:")
                            : "giop:tcp:" + listenHost + ":" + std::to_string(port));
  args.push_back("-ORBclientTransportRule");
  args.push_back("* ssl,tcp,bidir");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = int(args.size());
  Error result;
  CORBA::ORB_ptr orb = CORBA::ORB::_nil();
  int kind = 0;
  try {
    if (HBLogOn(41)) HBLog(41, "RCNetworkStack::ConstructORB() Initialize ORB.");
    orb = CORBA::ORB_init(argc, argv.data(), "omniORB4");
    if (CORBA::is_nil(orb) && HBLogOn(2)) HBLog(2, "RCNetworkStack::ConstructORB() ORB_init returns nil.");
    ORBConfig::InitializeThreadTracking();
    if (sslContext::singleton != nullptr) {
      if (SSL_CTX* ctx = sslContext::singleton->get_SSL_CTX()) {
        (void)SSL_CTX_set_cipher_list(ctx, OpenSSL::kDefaultClientCiphers);
        SSL_CTX_set_cert_verify_callback(ctx, &RCStackCertVerify, nullptr);
        const int appType = int(app.GetApplicationType());
        if (appType == 5 || appType == 1) SSL_CTX_set_info_callback(ctx, &OpenSSL::SSL_info_callback);
      }
    }
  } catch (const CORBA::SystemException&) {
    kind = 6;
    result = Error(kRCStackHostPartFailed);
  } catch (const CORBA::Exception&) {
    kind = 5;
    result = Error(kRCStackBrokerFailed);
  } catch (const omniORB::fatalException&) {
    kind = 4;
    result = Error(-1);
  } catch (const std::exception&) {
    kind = 2;
    result = Error(-1);
  } catch (...) {
    kind = 1;
    result = Error(-1);
  }
  // The broker has read the key (or failed to): the password goes.
  SecureClear(gRCStackKeyPassword);
  gRCStackKeyPassword.clear();
  if (kind != 0 && HBLogOn(41)) {
    HBLog(41, "RCNetworkStack::ConstructORB() caught a CORBA exception " + std::to_string(kind) +
                  ", mapping to error " + std::to_string(result.code));
  }
  orbOut = CORBA::is_nil(orb) ? nullptr : orb;
  return result;
}

Error RCNetworkStack::DestroyORB(void* orb) {
  Error result;
  const char* kind = "";
  if (orb == nullptr) {
    result = Error(-1);
  } else {
    try {
      static_cast<CORBA::ORB_ptr>(orb)->destroy();
    } catch (const CORBA::Exception&) {
      result = Error(-1);
      kind = " [CORBA]";
    } catch (...) {
      result = Error(-1);
      kind = " [other]";
    }
    CORBA::release(static_cast<CORBA::ORB_ptr>(orb));
  }
  if (HBLogOn(41)) {
    HBLog(41, "RCNetworkStack::DestroyORB() returns " + std::to_string(result.code) + kind);
  }
  return result;
}

void* RCNetworkStack::GetORB() const {
  return mBrokerData ? static_cast<void*>(mBrokerData->mORB.in()) : nullptr;
}

Error RCNetworkStack::Initialize(bool clientOnly) {
  std::lock_guard<std::recursive_mutex> hold(sNetworkStackInitMutex);
  if (mInitState.load() == 2) return Error(kRCStackBrokerFailed);
  if (!mEnabled.load()) {
    return Error(!clientOnly && mInitState.load() == 1 ? kRCStackHostPartFailed
                                                       : kRCStackNoConnection);
  }
  if (mBrokerData != nullptr) {
    return Error(!clientOnly && mInitState.load() == 1 ? kRCStackHostPartFailed : 0);
  }
  bool fellBack = false;
  void* orb = nullptr;
  Error err = ConstructORB(orb, clientOnly, nullptr, nullptr);
  if (!clientOnly && err.code == kRCStackHostPartFailed) {
    fellBack = true;
    clientOnly = true;
    if (orb) (void)DestroyORB(orb);
    orb = nullptr;
    err = ConstructORB(orb, true, nullptr, nullptr);
  }
  if (err.code != 0) {
    if (orb) (void)DestroyORB(orb);
    return err;
  }
  err = InitializeWithORB(orb, clientOnly, true);
  if (err.code != 0 && !clientOnly) {
    // The host part failed (its port): run client-only.
    if (Initialize(true).code == 0) return Error(kRCStackHostPartFailed);
    return err;
  }
  if (err.code == 0 && fellBack) return Error(kRCStackHostPartFailed);
  return err;
}

Error RCNetworkStack::Initialize(void* orb, bool clientOnly) {
  if (orb == nullptr) {
    std::lock_guard<std::recursive_mutex> hold(sNetworkStackInitMutex);
    mInitState.store(2);
    return Error(kRCStackBrokerFailed);
  }
  return InitializeWithORB(CORBA::ORB::_duplicate(static_cast<CORBA::ORB_ptr>(orb)), clientOnly,
                           false);
}

bool RCNetworkStack::IsInitialized() const { return mBrokerData != nullptr; }

bool RCNetworkStack::IsClientOnly() const { return mInitState.load() == 1; }

uint16_t RCNetworkStack::GetHostPort() const {
  return mBrokerData ? mBrokerData->mPort : uint16_t(GetRemoteServerPort());
}

Error RCNetworkStack::InitializeWithORB(void* orbPtr, bool clientOnly, bool own) {
  std::lock_guard<std::recursive_mutex> hold(sNetworkStackInitMutex);
  CORBA::ORB_var orb = static_cast<CORBA::ORB_ptr>(orbPtr);  // takes the reference
  if (HBLogOn(41)) {
    HBLog(41, std::string("RCNetworkStack::Initialize() client only: ") + (clientOnly ? "1" : "0"));
  }
  if (mInitState.load() == 2) return Error(kRCStackBrokerFailed);
  auto data = std::make_unique<InternalNetStackData>();
  data->mOwnORB = own;
  data->mORB = CORBA::ORB::_duplicate(orb);
  Error result;
  try {
    CORBA::Object_var obj = data->mORB->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var ins = PortableServer::POA::_narrow(obj);
    PortableServer::POAManager_var insManager = ins->the_POAManager();
    insManager->activate();
    CORBA::PolicyList policies;
    policies.length(3);
    policies[0] = ins->create_lifespan_policy(PortableServer::PERSISTENT);
    policies[1] = ins->create_id_assignment_policy(PortableServer::USER_ID);
    CORBA::Any both;
    both <<= BiDirPolicy::BOTH;
    policies[2] = data->mORB->create_policy(BiDirPolicy::BIDIRECTIONAL_POLICY_TYPE, both);
    data->mPOA = ins->create_POA("QNPOA", PortableServer::POAManager::_nil(), policies);
    PortableServer::POAManager_var manager = data->mPOA->the_POAManager();
    manager->activate();
    RPO_i* servant = new RPO_i(*this, *data, data->mPOA);
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("QNRPO");
    data->mPOA->activate_object_with_id(oid, servant);
    servant->_remove_ref();
    CORBA::Object_var ref = data->mPOA->id_to_reference(oid);
    data->mSelf = RCQNR12::_narrow(ref);
    data->mPort = clientOnly ? 0 : uint16_t(GetRemoteServerPort());
  } catch (const CORBA::Exception&) {
    result = Error(kRCStackBrokerFailed);
  } catch (...) {
    result = Error(-1);
  }
  if (result.code != 0) {
    if (own) {
      try {
        data->mORB->destroy();
      } catch (...) {
      }
    }
    return result;
  }
  if (HBLogOn(18) && !clientOnly) {
    HBLog(18, "RCConn Listening at: " + std::to_string(GetRemoteServerPort()));
  }
  mBrokerData = data.release();
  mInitState.store(clientOnly ? 1 : 0);
  return Error();
}

void RCNetworkStack::UninitializeORB() {
  std::lock_guard<std::recursive_mutex> hold(sNetworkStackInitMutex);
  if (mBrokerData == nullptr) return;
  if (HBLogOn(41)) HBLog(41, "RCNetworkStack::Uninitialize()");
  if (HBLogOn(42)) HBLog(42, "RCNetworkStack::Uninitialize() stop network registration");
  (void)DoNetworkRegistration(false);
  std::unique_ptr<InternalNetStackData> data(mBrokerData);
  mBrokerData = nullptr;
  mInitState.store(0);
  // Every peer reference goes before the broker does.
  DisconnectAllConnections();
  mConnectionList.RemoveAll();
  try {
    omniORB::setClientCallTimeout(10000);
    if (!CORBA::is_nil(data->mPOA)) {
      PortableServer::POAManager_var manager = data->mPOA->the_POAManager();
      manager->deactivate(true, true);
      data->mPOA->destroy(true, true);
    }
  } catch (...) {
  }
  if (data->mOwnORB) {
    try {
      data->mORB->destroy();
    } catch (...) {
    }
  }
}

Error RCNetworkStack::BindRemoteConnection(const std::string& host, uint16_t port,
                                           RCConnection*& out) {
  RCNetAddress address;
  address.SetAddress(host);
  address.SetPort(port);
  Error err;
  out = BindRemoteConnectionBlocking(address, err);
  if (out == nullptr && err.code == 0) err = Error(kRCStackNoConnection);
  return err;
}

namespace {

constexpr char kRCStackObjectKey[] = "/%ffomniINSPOA%ffQNPOA%00QNRPO";

// The reply of Connect read into a connection's description; false when it
// is malformed.
bool RCStackReadHostInfo(const OctetSeq& info, uint8_t salt[kRCSaltSize], RCMachineInfo& host) {
  return ReadConnectReply(info.get_buffer(), info.length(), salt, host);
}

}  // namespace

RCConnection* RCNetworkStack::BindRemoteConnectionBlocking(const RCNetAddress& requested,
                                                           Error& err) {
  err = Error();
  SSLThreadStorage& tls = SSLThreadStorage::Current();
  tls.mVerifyResult = 0;
  tls.mHostCertificate.reset();
  const bool plainAllowed = tls.mPlainAllowed;
  if (mBrokerData == nullptr) return nullptr;
  AttachBrokerThread();
  InternalNetStackData& data = *mBrokerData;

  RCNetAddress resolved = requested;
  (void)resolved.ResolveAddress();
  std::vector<unistring> candidates;
  unistring first;
  resolved.GetAddressString(first);
  if (first.empty() && !sWebProxyLocation.empty()) requested.GetAddressString(first);
  candidates.push_back(first);
  for (size_t k = 0; k < resolved.GetResolvedCount(); ++k) {
    candidates.push_back(resolved.GetResolvedAddress(k));
  }

  for (size_t k = 0; k < candidates.size(); ++k) {
    if (candidates[k].empty()) {
      if (HBLogOn(18)) {
        HBLog(18, "BindRemoteConnectionBlocking() empty resolvedAddr, iAddr " + std::to_string(k));
      }
      continue;
    }
    RCNetAddress candidate;
    candidate.SetAddress(candidates[k]);
    candidate.SetPort(requested.GetPort());
    if (RCConnection* existing = mConnectionList.GetAndIncrementIfConnected(candidate, true)) {
      if (HBLogOn(18)) {
        HBLog(18, "BindRemoteConnectionBlocking() return existing connection, id " +
                      std::to_string(existing->GetConnectionID()));
      }
      return existing;
    }
    std::string host;
    candidate.GetAddressString(host);
    const std::string reference =
        BuildCorbalocString(host, requested.GetPort(), kRCStackObjectKey, false);
    if (HBLogOn(18)) HBLog(18, "BindRemoteConnectionBlocking() connecting to: " + reference);
    omniORB::setClientCallTimeout(10000);
    RCQNR12_var peer;
    try {
      CORBA::Object_var obj = data.mORB->string_to_object(reference.c_str());
      peer = RCQNR12::_narrow(obj);
    } catch (...) {
      err = Error(tls.mVerifyResult);
    }
    if (CORBA::is_nil(peer)) {
      omniORB::setClientCallTimeout(0);
      continue;
    }
    CORBA::ULong id = 0;
    uint8_t salt[kRCSaltSize] = {};
    RCMachineInfo hostInfo;
    try {
      const std::vector<uint8_t> request = MakeConnectRequest(RCStackOwnMachineInfo());
      OctetSeq info{CORBA::ULong(kRCConnectRequestSize)};
      info.length(CORBA::ULong(request.size()));
      std::memcpy(info.get_buffer(), request.data(), request.size());
      CORBA::String_var message;
      id = peer->Connect(data.mSelf, "", "", info, message.out());
      omniORB::setClientCallTimeout(0);
      if (!RCStackReadHostInfo(info, salt, hostInfo)) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_YES);
    } catch (const CORBA::BAD_PARAM&) {
      omniORB::setClientCallTimeout(0);
      err = Error(kRCStackOldHost);
      return nullptr;
    } catch (const CORBA::Exception& ex) {
      omniORB::setClientCallTimeout(0);
      if (HBLogOn(18)) {
        const char* name = ex._name();
        HBLog(18, std::string("BindRemoteConnectionBlocking connect: ") + (name ? name : "<0>"));
      }
      if (err.code == 0) err = Error(tls.mVerifyResult);
      continue;
    } catch (...) {
      omniORB::setClientCallTimeout(0);
      continue;
    }
    auto politeEnd = [&peer, id] {
      try {
        peer->Disconnect(id, "");
      } catch (...) {
      }
    };
    // Transport security: without TLS the connection is refused when plain
    // connections are not allowed.  A certificate remembered from an
    // earlier TLS connection to the host never stands in for this one.
    std::shared_ptr<Certificate> captured = tls.mHostCertificate;
    if (!plainAllowed) {
      if (captured) {
        std::lock_guard<std::mutex> hold(sConnectionMapMutex);
        sConnectionMap[host] = *captured;
      } else {
        if (HBLogOn(18)) {
          HBLog(18, "BindRemoteConnectionBlocking() *dropping* new connection, id " +
                        std::to_string(id) + ", NonSSL not allowed to: " + host + ":" +
                        std::to_string(requested.GetPort()));
        }
        politeEnd();
        err = Error(kRCStackPlainRefused);
        return nullptr;
      }
    }
    if (hostInfo.mProtocolVersion < kRCFirstCurrentFormVersion) {
      if (HBLogOn(18)) {
        HBLog(18, "BindRemoteConnectionBlocking() *dropping* new connection, id " +
                      std::to_string(id) + ", old protocol version " +
                      std::to_string(hostInfo.mProtocolVersion) + ", to: " + host);
      }
      politeEnd();
      err = Error(kRCStackOldHost);
      return nullptr;
    }
    if (RCConnection* same = mConnectionList.GetAndIncrementIfConnected(
            hostInfo.mMACAddresses, hostInfo.mMachineID, hostInfo.mProtocolVersion, true)) {
      if (same->GetConnectionID() != id) {
        if (HBLogOn(18)) {
          HBLog(18, "BindRemoteConnectionBlocking() return existing connection, id " +
                        std::to_string(same->GetConnectionID()) + ", and drop new connection id " +
                        std::to_string(id));
        }
        politeEnd();
      }
      return same;
    }
    auto* connection = new RCConnection(id, salt);
    RCStackDescribePeer(*connection, hostInfo);
    connection->mRequestedAddress = requested;
    connection->mPeerAddress = candidate;
    connection->mResolvedAddress = candidate;
    if (captured) connection->SetPeerCertificate(*captured, tls.mVerifyResult);
    connection->SetOpenedLocally(true);
    auto ref = std::make_shared<RCQNR12_var>(RCQNR12::_duplicate(peer));
    connection->SetPeerCell(std::make_unique<RCStackPeerCell>(ref));
    RCStackSetTransport(*connection, ref);
    connection->SetPeer(connection);
    connection->SetConnected(true);
    // The caller's reference, taken before the list can see the
    // connection.
    connection->IncrementReferenceCount();
    AddConnection(connection);
    if (HBLogOn(18)) {
      HBLog(18, "BindRemoteConnectionBlocking() made new connection, id " + std::to_string(id) +
                    " to: " + host + ":" + std::to_string(requested.GetPort()));
    }
    return connection;
  }
  return nullptr;
}

void RCNetworkStack::DisconnectRemoteConnection(RCConnection* connection) {
  if (connection == nullptr) return;
  if (mConnectionList.GetConnectionId(connection) == 0) return;
  connection->Disconnect();
}

void RCNetworkStack::DisconnectAllConnections() {
  mConnectionList.ForEach([](RCConnection& c) { c.InternalDisconnect(c.IsOpenedLocally()); });
}

}  // namespace Velmar
