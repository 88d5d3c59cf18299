// REST requests against a loopback responder: what is sent, how replies and
// failures map to errors, and when TLS peers are trusted.
#include "Velmar/Network/URL/WebServiceRequestor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/Support/Files/FilesTestUtil.h"
#include "tools/testing/LoopbackHttpServer.h"

namespace Velmar {
namespace WebServiceRequestor_test {
namespace {

using CorvaneTest::LoopbackHttpServer;

// Points the requestor's trust at a test authority for one scope.
class TrustedCA {
 public:
  explicit TrustedCA(const std::string& file) : mOld(WebServiceRequestor::sTrustedCAFile) {
    WebServiceRequestor::sTrustedCAFile = file;
  }
  ~TrustedCA() { WebServiceRequestor::sTrustedCAFile = mOld; }

 private:
  std::string mOld;
};

TEST(WebServiceRequestorTest, StatusesMapToErrorsAndTheBodyIsKept) {
  struct Case {
    int status;
    int32_t code;
    int32_t detail;  // -1: no extended error
  };
  const Case cases[] = {
      {200, 0, -1},    {201, 0, -1},    {204, 0, -1},    {302, 0, -1},   {304, 1631, 304},
      {400, 1631, 400}, {401, 1627, -1}, {403, 1631, 403}, {404, 1631, 404}, {500, 1631, 500},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server(false, [&](const LoopbackHttpServer::Request&) {
      return LoopbackHttpServer::Reply{c.status, "{\"error\":\"e\"}"};
    });
    ASSERT_TRUE(server.Started());
    WebServiceRequestor requestor;
    requestor.SetHost("127.0.0.1", server.Port());
    requestor.SetSSL(false, false, false);
    std::string reply;
    const Error err = requestor.SendRequest(WebServiceRequestor::kGet, "/x", {}, nullptr, 0,
                                            nullptr, reply, 5, nullptr, -1);
    EXPECT_EQ(err.code, c.code) << c.status;
    EXPECT_EQ(requestor.GetLastStatus(), c.status);
    ExtendedError ext;
    EXPECT_EQ(ext.RetrieveIt(err), c.detail >= 0) << c.status;
    if (c.detail >= 0) {
      EXPECT_EQ(ext.value, c.detail);
    }
    if (c.status != 204 && c.status != 304) {  // replies that carry no body
      EXPECT_EQ(reply, "{\"error\":\"e\"}") << "error replies are read too";
    }
  }
}

TEST(WebServiceRequestorTest, PostSendsHeadersAndBodyAndCollectsReplyHeaders) {
  LoopbackHttpServer server(false, [](const LoopbackHttpServer::Request& r) {
    return LoopbackHttpServer::Reply{200, "echo:" + r.body};
  });
  ASSERT_TRUE(server.Started());
  WebServiceRequestor requestor;
  requestor.SetHost(server.HostAndPort());
  requestor.SetSSL(false, true, false);
  const std::string body = "grant_type=x&code=a=b";
  std::vector<HTTPHeader> replyHeaders;
  std::string reply;
  ASSERT_EQ(requestor
                .SendRequest(WebServiceRequestor::kPost, "/oauth/token/desk",
                             {{HTTPHeader::kContentType, "application/x-www-form-urlencoded"},
                              {"Authorization", "Bearer t"}},
                             body.data(), body.size(), &replyHeaders, reply, 5, nullptr, -1)
                .code,
            0);
  EXPECT_EQ(reply, "echo:" + body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/oauth/token/desk");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer t");
  EXPECT_EQ(requests[0].headers.count("expect"), 0u);
  bool sawLength = false;
  for (const HTTPHeader& h : replyHeaders) {
    if (h.mName == "Content-Length") sawLength = h.mValue == std::to_string(reply.size());
  }
  EXPECT_TRUE(sawLength);
}

TEST(WebServiceRequestorTest, TlsPeersAreTrustedOnlyThroughTheConfiguredAuthority) {
  testing::TempFolder folder;
  const std::string pem = folder.Native("server.pem");
  LoopbackHttpServer server(true, [](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Reply{200, "{}"};
  }, pem);
  ASSERT_TRUE(server.Started());
  auto send = [&](bool verify) {
    WebServiceRequestor requestor;
    requestor.SetHost("127.0.0.1", server.Port());
    requestor.SetSSL(true, verify, false);
    std::string reply;
    return requestor.SendRequest(WebServiceRequestor::kGet, "/org", {}, nullptr, 0, nullptr,
                                 reply, 5, nullptr, -1);
  };
  EXPECT_EQ(send(true).code, WebServiceRequestor::kErrorTLS) << "unknown authority refused";
  {
    TrustedCA trust(pem);
    EXPECT_EQ(send(true).code, 0);
  }
  EXPECT_EQ(send(false).code, 0) << "verification switched off";
  // A plain request to a TLS port is not answered as HTTP.
  WebServiceRequestor plain;
  plain.SetHost(server.HostAndPort());
  plain.SetSSL(false, false, false);
  std::string reply;
  EXPECT_NE(plain.SendRequest(WebServiceRequestor::kGet, "/", {}, nullptr, 0, nullptr, reply, 5,
                              nullptr, -1).code, 0);
}

TEST(WebServiceRequestorTest, UnusableRequestsFailWithoutSending) {
  LoopbackHttpServer server(false, [](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Reply{200, "{}"};
  });
  ASSERT_TRUE(server.Started());
  struct Case {
    std::string host;
    std::string path;
    int32_t method;
    int32_t code;
  };
  const Case cases[] = {
      {server.HostAndPort(), "org", WebServiceRequestor::kGet, 1630},
      {server.HostAndPort(), "", WebServiceRequestor::kGet, 1630},
      {"", "/org", WebServiceRequestor::kGet, 1630},
      {server.HostAndPort(), "/org\r\nX-Injected: 1", WebServiceRequestor::kGet, 1630},
      {server.HostAndPort(), "/org", 7, 1626},
  };
  for (const Case& c : cases) {
    WebServiceRequestor requestor;
    requestor.SetHost(c.host);
    requestor.SetSSL(false, false, false);
    std::string reply = "old";
    EXPECT_EQ(requestor.SendRequest(c.method, c.path, {}, nullptr, 0, nullptr, reply, 5, nullptr,
                                    -1).code,
              c.code)
        << c.path;
    EXPECT_EQ(reply, "");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(WebServiceRequestorTest, RefusedConnectionAndCancelledProgress) {
  uint16_t closedPort;
  {
    LoopbackHttpServer gone(false, [](const LoopbackHttpServer::Request&) {
      return LoopbackHttpServer::Reply{};
    });
    closedPort = gone.Port();
  }
  WebServiceRequestor requestor;
  requestor.SetHost("127.0.0.1", closedPort);
  requestor.SetSSL(false, false, false);
  std::string reply;
  EXPECT_EQ(requestor.SendRequest(WebServiceRequestor::kGet, "/", {}, nullptr, 0, nullptr, reply,
                                  5, nullptr, -1).code,
            WebServiceRequestor::kErrorConnection);
  EXPECT_EQ(requestor.GetLastStatus(), 0);

  LoopbackHttpServer server(false, [](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Reply{200, std::string(100000, 'x')};
  });
  requestor.SetHost(server.HostAndPort());
  const WebServiceRequestor::ProgressCallback cancel = [](int64_t, int64_t) { return false; };
  EXPECT_EQ(requestor.SendRequest(WebServiceRequestor::kGet, "/", {}, nullptr, 0, nullptr, reply,
                                  5, &cancel, -1).code,
            WebServiceRequestor::kErrorConnection);
}

}  // namespace
}  // namespace WebServiceRequestor_test
}  // namespace Velmar
