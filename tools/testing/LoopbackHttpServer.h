// A minimal HTTP/1.1 responder on the loopback interface for the tests of
// the REST clients: plain or TLS (a self-signed certificate for 127.0.0.1
// and localhost, made at start and written as a PEM file that the client
// trusts).  Every connection carries one request and is closed after the
// reply; the handler decides the reply and every request is recorded.
//
// Test code only: the server serves one connection at a time on its own
// thread and stops in its destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace CorvaneTest {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;                          // path and query
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string body;
  };
  using Handler = std::function<Reply(const Request&)>;

  // `certificateFile`: where the PEM certificate of a TLS server goes
  // (unused for a plain one).
  LoopbackHttpServer(bool tls, Handler handler, const std::string& certificateFile = "")
      : mTLS(tls), mHandler(std::move(handler)) {
    if (mTLS && !MakeContext(certificateFile)) return;
    mListen = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mListen, 8) != 0) {
      return;
    }
    socklen_t length = sizeof address;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    mThread = std::thread([this] { Serve(); });
  }

  ~LoopbackHttpServer() {
    mStop = true;
    if (mListen >= 0) ::shutdown(mListen, SHUT_RDWR);
    if (mThread.joinable()) mThread.join();
    if (mListen >= 0) ::close(mListen);
    if (mContext) SSL_CTX_free(mContext);
  }

  bool Started() const { return mPort != 0; }
  uint16_t Port() const { return mPort; }
  // "127.0.0.1:<port>".
  std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(mPort); }

  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> hold(mMutex);
    return mRequests;
  }

 private:
  bool MakeContext(const std::string& certificateFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) return false;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const char* const extensions[2][2] = {{"subjectAltName", "IP:127.0.0.1,DNS:localhost"},
                                          {"basicConstraints", "critical,CA:TRUE"}};
    for (const auto& ext : extensions) {
      X509_EXTENSION* e = X509V3_EXT_nconf(nullptr, &v3, ext[0], ext[1]);
      if (e) {
        X509_add_ext(cert, e, -1);
        X509_EXTENSION_free(e);
      }
    }
    X509_sign(cert, key, EVP_sha256());
    if (FILE* out = std::fopen(certificateFile.c_str(), "w")) {
      PEM_write_X509(out, cert);
      std::fclose(out);
    }
    mContext = SSL_CTX_new(TLS_server_method());
    const bool ok = mContext && SSL_CTX_use_certificate(mContext, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(mContext, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
  }

  void Serve() {
    while (!mStop) {
      const int fd = ::accept(mListen, nullptr, nullptr);
      if (fd < 0) {
        if (mStop) return;
        continue;
      }
      SSL* ssl = nullptr;
      if (mTLS) {
        ssl = SSL_new(mContext);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          ERR_clear_error();
          SSL_free(ssl);
          ::close(fd);
          continue;
        }
      }
      Handle(fd, ssl);
      if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ::close(fd);
    }
  }

  long Read(int fd, SSL* ssl, char* buffer, size_t size) {
    return ssl ? SSL_read(ssl, buffer, int(size)) : ::recv(fd, buffer, size, 0);
  }
  void Write(int fd, SSL* ssl, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const long n = ssl ? SSL_write(ssl, bytes.data() + done, int(bytes.size() - done))
                         : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  void Handle(int fd, SSL* ssl) {
    std::string data;
    char buffer[4096];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const long n = Read(fd, ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      data.append(buffer, size_t(n));
    }
    Request request;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t sp1 = first.find(' ');
    const size_t sp2 = first.find(' ', sp1 + 1);
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
      const size_t next = head.find("\r\n", lineEnd + 2);
      const std::string line = head.substr(lineEnd + 2, next == std::string::npos
                                                            ? std::string::npos
                                                            : next - lineEnd - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        request.headers[name] = line.substr(v);
      }
      lineEnd = next;
    }
    size_t contentLength = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
      contentLength = size_t(std::stoul(it->second));
    }
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
      const long n = Read(fd, ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      request.body.append(buffer, size_t(n));
    }
    {
      std::lock_guard<std::mutex> hold(mMutex);
      mRequests.push_back(request);
    }
    const Reply reply = mHandler(request);
    Write(fd, ssl,
          "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\n" +
              "Content-Length: " + std::to_string(reply.body.size()) +
              "\r\nConnection: close\r\n\r\n" + reply.body);
  }

  const bool mTLS;
  Handler mHandler;
  SSL_CTX* mContext = nullptr;
  int mListen = -1;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::thread mThread;
  mutable std::mutex mMutex;
  std::vector<Request> mRequests;
};

}  // namespace CorvaneTest
