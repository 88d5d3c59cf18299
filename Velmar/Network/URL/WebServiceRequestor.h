// Velmar::WebServiceRequestor: one synchronous HTTP request to a REST
// service, and Velmar::HTTPHeader, a request or reply header.
//
// A requestor is made for one host (SetHost), told whether to use TLS and
// whether to verify the peer (SetSSL), and then sends requests with
// SendRequest, which blocks the calling thread until the reply is in, the
// connection fails or a time-out ends it.  The reply body is collected
// whatever the HTTP status, so that callers can read a service's error
// reply; the returned error says how the request went:
//
//   0      a status below 400 other than 304
//   1627   status 401 (the credentials were refused)
//   1631   status 304 or any other status from 400 up; the status is the
//          value of an attached ExtendedError
//   1626   the URL's scheme is not supported
//   1628   TLS failed (handshake, or the peer's certificate was refused)
//   1629   the connect or overall time-out passed
//   1630   the URL could not be formed (empty host, path not starting "/")
//   1631   the connection failed otherwise (no status attached)
//
// Peers are verified against the certificate-authority file of the
// process's HTTP context (QNSHttpContext) when it has one, else against
// the system's bundle; sTrustedCAFile, when not empty, takes precedence
// over both (a deployment setting; tests point it at their own authority).
// The proxy of the HTTP context is used when it names one.
//
// Request and reply bodies may hold secrets (tokens, passwords): nothing
// here logs them.
//
// Thread-safety: a requestor is used by one thread at a time; different
// requestors may send at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Error.h"

namespace Velmar {

struct HTTPHeader {
  HTTPHeader() = default;
  HTTPHeader(std::string name, std::string value)
      : mName(std::move(name)), mValue(std::move(value)) {}
  std::string mName;
  std::string mValue;

  // "Content-Type".
  static const char* const kContentType;
};

class WebServiceRequestor {
 public:
  // Request methods.
  enum Method : int32_t { kGet = 1, kPost = 3 };

  // Error codes of SendRequest (see the class comment).
  static constexpr int32_t kErrorUnsupportedProtocol = 1626;
  static constexpr int32_t kErrorAuthentication = 1627;
  static constexpr int32_t kErrorTLS = 1628;
  static constexpr int32_t kErrorTimedOut = 1629;
  static constexpr int32_t kErrorBadURL = 1630;
  static constexpr int32_t kErrorConnection = 1631;

  // Called now and then while a request runs with the bytes sent and
  // received so far; answering false cancels the request (error 1631).
  using ProgressCallback = std::function<bool(int64_t sent, int64_t received)>;

  WebServiceRequestor();
  ~WebServiceRequestor();
  WebServiceRequestor(const WebServiceRequestor&) = delete;
  WebServiceRequestor& operator=(const WebServiceRequestor&) = delete;

  // The host name or address (an IPv6 address in brackets), perhaps with
  // ":port"; a non-zero `port` is added after it.
  void SetHost(const std::string& host, uint16_t port = 0);
  // TLS (https) or plain http; whether the peer's certificate and name are
  // verified; `certificateMode` asks for the process's client certificate
  // to be offered (HTTP context), when it has one.
  void SetSSL(bool useTLS, bool verifyPeer, bool certificateMode);

  // Sends `method` to `path` (which must start with "/") with `headers`
  // and the body bytes[0, length).  Reply headers go to `replyHeaders`
  // when not null, the reply body to `replyBody` (replaced).  The connect
  // time-out is in seconds (0: the library's default); `timeoutSeconds`
  // of -1 (or 0) sets no overall limit.
  Error SendRequest(int32_t method, const std::string& path, const std::vector<HTTPHeader>& headers,
                    const void* body, size_t length, std::vector<HTTPHeader>* replyHeaders,
                    std::string& replyBody, int32_t connectTimeoutSeconds,
                    const ProgressCallback* progress, int32_t timeoutSeconds);

  // The HTTP status of the last reply; 0 when none came.
  int32_t GetLastStatus() const { return mLastStatus; }
  // The URL a request to `path` goes to.
  std::string MakeURL(const std::string& path) const;

  // See the class comment.  Read at each request; set it before requests
  // start, not while they run.
  static std::string sTrustedCAFile;

 private:
  std::string mHost;
  bool mUseTLS = true;
  bool mVerifyPeer = true;
  bool mCertificateMode = false;
  int32_t mLastStatus = 0;
};

}  // namespace Velmar
