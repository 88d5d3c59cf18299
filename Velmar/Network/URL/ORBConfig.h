// Velmar::ORBConfig: the parameters of the remote-call channel's request
// broker, and the per-thread TLS state of the channel.
//
// An ORBConfig is a set of broker parameters (key and value texts) built
// on the name of an optional configuration file.  The network stack fills
// it with its defaults and its mode's settings, then MergeORBConfig reads
// the file (when it exists in one of the engine's folders; its values win)
// and turns every pair into broker arguments, "-ORB<key>" and the value, in
// key order.
//
// Velmar::SSLThreadStorage is the TLS state of one thread: the verification
// result of the last handshake, the host text the certificate is checked
// against, the caller's verification callback information, the captured
// host certificate and whether plain connections are allowed.  A thread
// started from another copies it (the bind thread and the sending threads
// receive their caller's).
//
// BuildCorbalocString forms the object reference text of a host.
//
// No broker header is included here: the broker's side lives in the
// network stack's source.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/Certificate.h"

namespace Velmar {

// What a caller hands to certificate checks; passed through untouched.
struct QNCertVerifyCallBackInfo;

class ORBConfig {
 public:
  // `fileName`: the configuration file looked for in the engine's folders
  // (not required to exist).
  explicit ORBConfig(const std::string& fileName);

  // The defaults: bidirectional GIOP offered and accepted, the client
  // transport rule ("* http,ssl,tcp,bidir" with the tunnel, else
  // "* ssl,tcp,bidir"), one call per connection off, at most 10
  // connections per server, endpoints published for every address.
  void SetDefaultConfig(bool tunnel);
  void InsertKeyValuePair(const std::string& key, const std::string& value);
  void InsertKeyValuePair(const std::string& key, int64_t value);
  // Reads the configuration file into the set (its values replace those
  // set before), then appends "-ORB<key>" and the value for every pair in
  // key order.  Answers whether a file was read.
  bool MergeORBConfig(std::vector<std::string>& arguments);
  const std::map<std::string, std::string>& GetPairs() const { return mPairs; }

  // The folders searched for the configuration file, in order; the app
  // sets the engine's folders at start-up (none before: no file is read).
  static void SetSearchFolders(const std::vector<std::string>& folders);

  // Installs the broker interceptors that record the peer address of
  // every incoming request (implemented beside the broker).
  static void InitializeThreadTracking();

  // During an incoming broker call: the calling peer's endpoint text
  // ("giop:tcp:<address>:<port>"); null outside a call.  Filled by the
  // interceptor that InitializeThreadTracking installs.
  static const char* GetSelfThreadPeerAddress();
  static void SetSelfThreadPeerAddress(const char* endpoint);

 private:
  std::string mFileName;
  std::map<std::string, std::string> mPairs;
};

// "corbaloc:ssliop:1.2@<host>:<port>,iiop:1.2@<host>:<port><key>" (an empty
// host is "127.0.0.1", port 0 leaves the port texts empty).  A local-socket
// element is never added: no host of this system listens on one, and a
// fixed socket path could be taken by another user of the machine.
// `allowLocal` is accepted for callers that pass it and has no effect.
std::string BuildCorbalocString(const std::string& host, uint16_t port, const std::string& key,
                                bool allowLocal);

class SSLThreadStorage : public Thread::Storage {
 public:
  int32_t mVerifyResult = 0;
  // "<host>:<port>" that the host's certificate must name.
  std::string mHostAddress;
  QNCertVerifyCallBackInfo* mCallbackInfo = nullptr;
  std::shared_ptr<Certificate> mHostCertificate;
  bool mPlainAllowed = true;

  const std::string& GetHostAddress() const { return mHostAddress; }
  std::unique_ptr<Storage> CopyToChildThread() const override {
    return std::make_unique<SSLThreadStorage>(*this);
  }
  // The calling thread's storage.
  static SSLThreadStorage& Current() {
    return Thread::CurrentThread()->GetThreadStorage<SSLThreadStorage>();
  }
};

}  // namespace Velmar
