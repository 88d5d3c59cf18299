// The requestor runs each request on its own libcurl easy handle: a REST
// call is rare enough that connection reuse is not worth a shared handle
// and the locking it would need.  The library is initialised once per
// process, before the first handle is made.
#include "Velmar/Network/URL/WebServiceRequestor.h"

#include <curl/curl.h>

#include <mutex>

#include "Velmar/Network/URL/QNSSLContext.h"

namespace Velmar {

const char* const HTTPHeader::kContentType = "Content-Type";

std::string WebServiceRequestor::sTrustedCAFile;

namespace {

void WebServiceRequestorGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t WebServiceRequestorWriteBody(char* data, size_t size, size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  return size * count;
}

size_t WebServiceRequestorWriteHeader(char* data, size_t size, size_t count, void* context) {
  const size_t length = size * count;
  auto* headers = static_cast<std::vector<HTTPHeader>*>(context);
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // A status line starts a new reply (after a redirect or a 100 Continue):
  // only the last reply's headers are kept.
  if (line.compare(0, 5, "HTTP/") == 0) {
    headers->clear();
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return length;
  size_t valueStart = colon + 1;
  while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t')) {
    ++valueStart;
  }
  headers->emplace_back(line.substr(0, colon), line.substr(valueStart));
  return length;
}

int WebServiceRequestorProgress(void* context, curl_off_t, curl_off_t received, curl_off_t,
                                curl_off_t sent) {
  const auto* callback = static_cast<const WebServiceRequestor::ProgressCallback*>(context);
  return (*callback)(int64_t(sent), int64_t(received)) ? 0 : 1;
}

Error WebServiceRequestorTransportError(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error(WebServiceRequestor::kErrorUnsupportedProtocol);
    case CURLE_URL_MALFORMAT:
      return Error(WebServiceRequestor::kErrorBadURL);
    case CURLE_OPERATION_TIMEDOUT:
      return Error(WebServiceRequestor::kErrorTimedOut);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
      return Error(WebServiceRequestor::kErrorTLS);
    default:
      return Error(WebServiceRequestor::kErrorConnection);
  }
}

}  // namespace

WebServiceRequestor::WebServiceRequestor() { WebServiceRequestorGlobalInit(); }

WebServiceRequestor::~WebServiceRequestor() = default;

void WebServiceRequestor::SetHost(const std::string& host, uint16_t port) {
  mHost = host;
  if (port != 0) mHost += ":" + std::to_string(port);
}

void WebServiceRequestor::SetSSL(bool useTLS, bool verifyPeer, bool certificateMode) {
  mUseTLS = useTLS;
  mVerifyPeer = verifyPeer;
  mCertificateMode = certificateMode;
}

std::string WebServiceRequestor::MakeURL(const std::string& path) const {
  return (mUseTLS ? "https://" : "http://") + mHost + path;
}

Error WebServiceRequestor::SendRequest(int32_t method, const std::string& path,
                                       const std::vector<HTTPHeader>& headers, const void* body,
                                       size_t length, std::vector<HTTPHeader>* replyHeaders,
                                       std::string& replyBody, int32_t connectTimeoutSeconds,
                                       const ProgressCallback* progress,
                                       int32_t timeoutSeconds) {
  mLastStatus = 0;
  replyBody.clear();
  if (replyHeaders) replyHeaders->clear();
  if (mHost.empty() || path.empty() || path[0] != '/') return Error(kErrorBadURL);
  // Control characters in the host or path would let a caller's text
  // reshape the request line.
  for (const char c : mHost + path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Error(kErrorBadURL);
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Error(kErrorConnection);
  curl_slist* list = nullptr;
  for (const HTTPHeader& header : headers) {
    const std::string line = header.mValue.empty() ? header.mName + ";"
                                                   : header.mName + ": " + header.mValue;
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      curl_easy_cleanup(curl);
      return Error(kErrorConnection);
    }
    list = grown;
  }
  // curl adds "Expect: 100-continue" to larger POSTs; REST services need
  // not answer it, so it is turned off.
  list = curl_slist_append(list, "Expect:");

  const std::string url = MakeURL(path);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, mUseTLS ? "https" : "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WebServiceRequestorWriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &replyBody);
  std::vector<HTTPHeader> collected;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WebServiceRequestorWriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collected);
  if (method == kPost) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(length));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, length ? body : "");
  } else if (method == kGet) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return Error(kErrorUnsupportedProtocol);
  }
  if (connectTimeoutSeconds > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(connectTimeoutSeconds));
  }
  if (timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeoutSeconds));
  if (progress != nullptr && *progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WebServiceRequestorProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progress);
  }
  std::string caFile = sTrustedCAFile;
  if (caFile.empty()) QNSHttpContext::GetCAFile().ConvertToStdString(caFile, Unicode::kEncoding_UTF8);
  if (mUseTLS) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, mVerifyPeer ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, mVerifyPeer ? 2L : 0L);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  }
  if (QNSHttpContext* context = QNSHttpContext::GetInstance(false)) {
    const std::string proxy = context->GetProxyURL();
    if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (replyHeaders) *replyHeaders = std::move(collected);

  if (code != CURLE_OK) return WebServiceRequestorTransportError(code);
  mLastStatus = int32_t(status);
  if (status == 401) return Error(kErrorAuthentication);
  if (status == 304 || status >= 400) {
    Error err;
    err.Set(ExtendedError(kErrorConnection, int32_t(status)));
    return err;
  }
  return Error();
}

}  // namespace Velmar
