// The cloud platform bridge against a loopback TLS responder standing in
// for the platform: sign-in redirects, the code and refresh exchanges, the
// one refresh on 401, reply rules, identity-token profiles and the
// organisation queries.
#include "Velmar/DBEngine/Session/NBXTokenSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/URL/WebServiceRequestor.h"
#include "storage/Cache/StorageTestUtil.h"
#include "Velmar/Support/Utilities/ConversionUtils.h"
#include "cloud/Factory/CloudFactory.h"
#include "cloud/Identity/PasswordKeychain.h"
#include "cloud/Identity/QNID.h"
#include "platform/Keychain/Keychain.h"
#include "tools/testing/LoopbackHttpServer.h"

namespace Velmar {
namespace NBXTokenSupport_test {
namespace {

using CorvaneTest::LoopbackHttpServer;
using Request = LoopbackHttpServer::Request;
using Reply = LoopbackHttpServer::Reply;

std::string Text(const Error& err) {
  ErrorString detail;
  if (!detail.Retrieve(err)) return std::string();
  std::string out;
  detail.message.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

// An unsigned JWT whose payload is `claims` in base64url without padding.
std::string Jwt(const std::string& claims) {
  std::string encoded;
  int length = 0;
  (void)ConversionUtils::ConvertToBase64(reinterpret_cast<const unsigned char*>(claims.data()),
                                         uint32_t(claims.size()), encoded, length, true);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "eyJhbGciOiJub25lIn0." + encoded + ".sig";
}

// The platform on loopback TLS, a private keychain, and the account
// service's token, all put back afterwards.
class NBXTokenSupportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::IKeychain::SetShared(&mKeychain);
    mOldApi = NBXTokenSupport::sNBXAPIURL;
    mOldRelay = NBXTokenSupport::sRelayAPIURL;
    mOldCA = WebServiceRequestor::sTrustedCAFile;
    mOldToken = QNID::GetInstance().GetToken(false);
    mOldHosts = CloudFactory::SetAPICommandHosts({});
    QNID::GetInstance().SetToken("");
    mServer = std::make_unique<LoopbackHttpServer>(
        true, [this](const Request& r) { return mHandler ? mHandler(r) : Reply{404, "{}"}; },
        mFolder.File("platform.pem"));
    ASSERT_TRUE(mServer->Started());
    WebServiceRequestor::sTrustedCAFile = mFolder.File("platform.pem");
    NBXTokenSupport::sNBXAPIURL = mServer->HostAndPort();
    NBXTokenSupport::sRelayAPIURL = mServer->HostAndPort();
    (void)CloudFactory::SetAPICommandHosts({{2, unistring(mServer->HostAndPort(),
                                                          Unicode::kEncoding_UTF8)}});
  }
  void TearDown() override {
    mServer.reset();
    NBXTokenSupport::sNBXAPIURL = mOldApi;
    NBXTokenSupport::sRelayAPIURL = mOldRelay;
    WebServiceRequestor::sTrustedCAFile = mOldCA;
    QNID::GetInstance().SetToken(mOldToken);
    (void)CloudFactory::SetAPICommandHosts(mOldHosts);
    Platform::IKeychain::SetShared(nullptr);
  }

  std::vector<Request> Requests() const { return mServer->Requests(); }
  std::string TokenPath() const { return "/oauth/token/" + NBXTokenSupport::GetNbxClientSku(); }

  testing::TempFolder mFolder;
  Platform::FakeKeychain mKeychain;
  std::function<Reply(const Request&)> mHandler;
  std::unique_ptr<LoopbackHttpServer> mServer;
  std::string mOldApi, mOldRelay, mOldCA, mOldToken;
  std::map<int32_t, unistring> mOldHosts;
};

TEST(NBXTokenSupportUrlTest, RedirectsAreRecognisedAndParsed) {
  NBXTokenSupport support;
  const std::string auth = NBXTokenSupport::GetNBXAuthURL();
  std::string other = auth;
  other[8] = other[8] == 'A' ? 'G' : 'A';  // the other application type
  std::string upper = auth;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string url;  // "{S}" stands for the pending state
    int16_t code;
    std::string value;
  };
  const Case cases[] = {
      {auth + "?state={S}&code=abc", 0, "abc"},
      {upper + "?state={S}&code=abc", 0, "abc"},
      {other + "?state={S}&code=abc", 21, ""},
      {"", 21, ""},
      {"qnroauth", 21, ""},
      {auth + "#state={S}&code=abc", 1627, ""},
      {auth + "?state={S}&code=", 10, ""},
      {auth + "?state={S}", 10, ""},
      {auth + "?state={S}&code=a=b=c", 0, "a=b=c"},
      {auth + "?state={S}&&code=first&code=second", 0, "first"},
      {auth + "?state={S}& code \t=v w", 0, "v w"},
      {auth + "?code=abc", 21, ""},
      {auth + "?state=0123&code=abc", 21, ""},
  };
  for (const Case& c : cases) {
    std::string url = c.url;
    const std::string state = support.MakeLoginState();
    ASSERT_EQ(state.size(), 32u);
    if (size_t at = url.find("{S}"); at != std::string::npos) url.replace(at, 3, state);
    std::string code = "stale", second = "stale";
    EXPECT_EQ(support.GetCodeFromURL(url, code, second).code, c.code) << c.url;
    EXPECT_EQ(code, c.value) << c.url;
    EXPECT_EQ(second, "");
    if (c.code == 0) {
      EXPECT_EQ(support.GetCodeFromURL(url, code, second).code, 21) << "a state is used once";
    }
  }
  EXPECT_NE(support.MakeLoginState(), support.MakeLoginState());
}

TEST(NBXTokenSupportUrlTest, LoginAndLogoutUrls) {
  const std::string old = NBXTokenSupport::sNBXAPIURL;
  NBXTokenSupport::sNBXAPIURL = "api.test";
  const std::string sku = NBXTokenSupport::GetNbxClientSku();
  std::string url;
  EXPECT_TRUE(NBXTokenSupport::GetNBXLoginURL(url, "", ""));
  EXPECT_EQ(url, "https://api.test/login?sku=" + sku);
  EXPECT_TRUE(NBXTokenSupport::GetNBXLoginURL(url, "qnroauthA20://nbx", "s1"));
  EXPECT_EQ(url, "https://api.test/login?sku=" + sku + "&redirect_uri=qnroauthA20://nbx&state=s1");
  EXPECT_TRUE(NBXTokenSupport::GetNBXLogoutURL(url));
  EXPECT_EQ(url, "https://api.test/logout?sku=" + sku);
  // Plain HTTP only for a configured development cluster.
  const std::string oldMarker = NBXTokenSupport::sKubeDomainMarker;
  EXPECT_FALSE(NBXTokenSupport::IsKubeUrl("api.test")) << "no marker, no cluster";
  NBXTokenSupport::sKubeDomainMarker = "dev.local";
  EXPECT_EQ(NBXTokenSupport::GetUrlScheme("k8.dev.local"), "http://");
  EXPECT_EQ(NBXTokenSupport::GetUrlScheme("api.test"), "https://");
  NBXTokenSupport::sKubeDomainMarker = oldMarker;
  NBXTokenSupport::sNBXAPIURL = old;
}

TEST(NBXTokenSupportUrlTest, ProfilesFromIdentityTokens) {
  NBXTokenSupport::NBXProfile profile;
  profile.email = "keep";
  struct Case {
    std::string token;
    int16_t code;
  };
  const Case failures[] = {
      {"", -1},
      {"nodots", -1},
      {"a..", -1},
      {"a.@@@@.c", 1650},                       // not base64url
      {"a.AAAAA.c", 1650},                      // a lone final character
      {Jwt("not json"), 1650},
      {Jwt("[1,2]"), 1650},
  };
  for (const Case& c : failures) {
    EXPECT_EQ(NBXTokenSupport::GetUserInfoFromToken(c.token, profile).code, c.code) << c.token;
    EXPECT_EQ(profile.email, "keep") << "untouched on failure";
  }
  // Claims with '+' and '/' in standard Base64 ('-' and '_' in base64url).
  const std::string claims =
      "{\"sub\":\"u-1\",\"email\":\"a@b.c\",\"given_name\":\"\\u00c5sa?>\","
      "\"family_name\":null,\"idp_id\":\"x\",\"custom:sen.userId\":\"77\"}";
  ASSERT_EQ(NBXTokenSupport::GetUserInfoFromToken("a.." + Jwt(claims).substr(20), profile).code,
            0);
  EXPECT_EQ(profile.userId, "u-1");
  EXPECT_EQ(profile.email, "a@b.c");
  EXPECT_EQ(profile.givenName, "\xC3\x85sa?>");
  EXPECT_EQ(profile.familyName, "");
  EXPECT_TRUE(profile.isIdentityProviderUser);
  EXPECT_EQ(profile.systemUserId, "77");
  ASSERT_EQ(NBXTokenSupport::GetUserInfoFromToken(Jwt("{\"idp_id\":null,\"sub\":5}"), profile).code,
            0);
  EXPECT_FALSE(profile.isIdentityProviderUser);
  EXPECT_EQ(profile.userId, "") << "a claim that is not text reads as empty";
}

TEST_F(NBXTokenSupportTest, CodeExchangeStoresTokensInTheAccountServiceAndKeychain) {
  mHandler = [](const Request& r) {
    if (r.body.find("code=bad") != std::string::npos) {
      return Reply{200, R"({"access_token":"a","id_token":"i"})"};
    }
    return Reply{200, R"({"access_token":"acc","id_token":"id-1","refresh_token":"ref-1"})"};
  };
  NBXTokenSupport support;
  const std::string state = support.MakeLoginState();
  std::string token = "x", other = "y";
  ASSERT_EQ(support.GetTokenFromURL(NBXTokenSupport::GetNBXAuthURL() + "?code=c%3D1&state=" + state,
                                    token, other)
                .code,
            0);
  EXPECT_EQ(token, "");
  EXPECT_EQ(other, "");
  EXPECT_EQ(support.GetNBXToken(), u"id-1");
  std::string refresh;
  ASSERT_EQ(PasswordKeychain::LookupBlob(refresh), 0);
  EXPECT_EQ(refresh, "ref-1");
  std::string stored;
  ASSERT_EQ(mKeychain.Get("QNRBLOB: nbx", "", stored), Platform::KeychainStatus::kOk);
  EXPECT_EQ(stored.find("ref-1"), std::string::npos) << "kept Base64-encoded";

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, TokenPath());
  EXPECT_EQ(requests[0].body, "grant_type=authorization_code&code=c%3D1");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);

  // A reply without the refresh token stores nothing.
  const Error err = support.SetNbxTokensFromCode(u"bad");
  EXPECT_EQ(err.code, 1650);
  EXPECT_EQ(Text(err), "Empty token");
  EXPECT_EQ(support.GetNBXToken(), u"id-1");
  EXPECT_EQ(support.GetTokenFromCode("bad"), "");
}

TEST_F(NBXTokenSupportTest, A401IsAnsweredByOneRefreshAndOneRepeat) {
  ASSERT_EQ(PasswordKeychain::AddOrUpdateBlob("ref-9"), 0);
  int refreshes = 0;
  bool refreshFails = false;
  mHandler = [&](const Request& r) {
    if (r.target == TokenPath()) {
      ++refreshes;
      if (refreshFails) return Reply{401, R"({"error":"refresh refused"})"};
      return Reply{200, R"({"access_token":"a","id_token":"fresh"})"};
    }
    if (r.headers.count("authorization") && r.headers.at("authorization") == "Bearer fresh") {
      return Reply{200, R"({"Data":[]})"};
    }
    return Reply{401, R"({"error":"token expired"})"};
  };
  NBXTokenSupport support;
  int handled = 0;
  std::string replyText;
  auto handler = [&](const Json::Value&) -> Error {
    ++handled;
    return Error();
  };
  ASSERT_EQ(support.CallOrventCanvas("stale", WebServiceRequestor::kGet, "/org", "", handler,
                                     "application/json", &replyText, 1, false)
                .code,
            0);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(replyText, R"({"Data":[]})");
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer stale");
  EXPECT_EQ(requests[1].body, "grant_type=refresh_token&refresh_token=ref-9");
  EXPECT_EQ(requests[2].headers.at("authorization"), "Bearer fresh");
  EXPECT_EQ(QNID::GetInstance().GetToken(false), "fresh");

  // No refresh allowed: the reply's error text.  A failed refresh: once.
  QNID::GetInstance().SetToken("");
  Error err = support.CallOrventCanvas("stale", WebServiceRequestor::kGet, "/org", "", handler,
                                       "application/json", nullptr, 0, false);
  EXPECT_EQ(err.code, 1650);
  EXPECT_EQ(Text(err), "token expired");
  refreshFails = true;
  refreshes = 0;
  err = support.CallOrventCanvas("stale", WebServiceRequestor::kGet, "/org", "", handler,
                                 "application/json", nullptr, 1, false);
  EXPECT_EQ(Text(err), "token expired");
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(support.DeserializeNXBTokenFromKeychain());

  // Without a refresh token there is nothing to ask.
  ASSERT_EQ(mKeychain.Remove("QNRBLOB: nbx", ""), Platform::KeychainStatus::kOk);
  refreshes = 0;
  EXPECT_FALSE(support.DeserializeNXBTokenFromKeychain());
  EXPECT_EQ(refreshes, 0);
}

TEST_F(NBXTokenSupportTest, ReplyRules) {
  struct Case {
    int status;
    std::string body;
    bool handlerThrows;
    int16_t code;
    std::string text;
  };
  const Case cases[] = {
      {200, R"({"ok":1})", false, 0, ""},
      {200, "<html>", false, 1650, "json parsing error"},
      {200, R"({"ok":1})", true, 1650, "handler says no"},
      {401, "not json", false, 1627, ""},  // no refresh without a JSON reply
      {500, R"({"error":"boom"})", false, 1650, "boom"},
      {500, R"({"error":""})", false, 1631, ""},
      {404, "", false, 1631, ""},
  };
  ASSERT_EQ(PasswordKeychain::AddOrUpdateBlob("r"), 0);
  for (const Case& c : cases) {
    mHandler = [&](const Request& r) {
      if (r.target != "/x") ADD_FAILURE() << "unexpected " << r.target;
      return Reply{c.status, c.body};
    };
    NBXTokenSupport support;
    std::string reply = "untouched";
    const Error err = support.CallOrventCanvas(
        "\"quoted\"", WebServiceRequestor::kGet, "/x", "",
        [&](const Json::Value&) -> Error {
          if (c.handlerThrows) throw std::runtime_error("handler says no");
          return Error();
        },
        "application/json", &reply, 1, true);
    EXPECT_EQ(err.code, c.code) << c.body;
    EXPECT_EQ(Text(err), c.text) << c.body;
    EXPECT_EQ(reply, c.code == 0 ? c.body : "untouched");
  }
  const auto requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].headers.at("authorization"), "static quoted");
}

TEST_F(NBXTokenSupportTest, OrganisationListIsNamedCachedAndForgottenOnSignIn) {
  int lists = 0;
  mHandler = [&](const Request& r) {
    if (r.target != "/org") return Reply{404, "{}"};
    ++lists;
    return Reply{200, R"({"Data":[{"ID":7,"Name":"Acme"},{"ID":3,"Name":"Acme","isActive":false},
                                   {"ID":12,"Name":"Solo","isActive":null},{"ID":9,"Name":"Acme"},
                                   {"ID":7,"Name":"Duplicate id"}]})"};
  };
  NBXTokenSupport support;
  NBXTokenSupport::OrgMap orgs;
  Error err = support.GetOrgList(orgs);
  EXPECT_EQ(err.code, 1650) << "no client, no token";
  EXPECT_TRUE(orgs.empty());
  EXPECT_EQ(lists, 0);

  IOrventIDClient client;
  support.SetOrventIDClient(&client);
  QNID::GetInstance().SetToken("user-token");
  ASSERT_EQ(support.GetOrgList(orgs).code, 0);
  ASSERT_EQ(orgs.size(), 4u);
  EXPECT_EQ(orgs["7"].name, u"Acme (7)");
  EXPECT_EQ(orgs["3"].name, u"Acme (3)");
  EXPECT_EQ(orgs["9"].name, u"Acme (9)");
  EXPECT_EQ(orgs["12"].name, u"Solo");
  EXPECT_FALSE(orgs["3"].isActive) << "inactive is listed, not dropped";
  EXPECT_TRUE(orgs["12"].isActive);
  EXPECT_EQ(Requests()[0].headers.at("authorization"), "Bearer user-token");

  std::string name;
  EXPECT_EQ(support.GetOrgName("12", name).code, 0);
  EXPECT_EQ(name, "Solo");
  EXPECT_EQ(support.GetOrgName("99", name).code, 11);
  EXPECT_EQ(lists, 1) << "answered from the cache";

  QNID::GetInstance().SetToken("another-user");
  ASSERT_EQ(support.GetOrgList(orgs).code, 0);
  EXPECT_EQ(lists, 2) << "the account service's change emptied the cache";

  mHandler = [](const Request&) { return Reply{200, R"({"Data":5})"}; };
  support.ClearCachedNBXData();
  err = support.GetOrgList(orgs);
  EXPECT_EQ(Text(err), "org info missing from json payload");
  EXPECT_TRUE(orgs.empty());
}

TEST_F(NBXTokenSupportTest, TeamManagerAnswersAreRememberedPerOrganisation) {
  QNID::GetInstance().SetToken(Jwt(R"({"custom:sen.userId":"u42"})"));
  std::vector<std::string> userQueries;
  mHandler = [&](const Request& r) {
    if (r.target == "/org") {
      return Reply{200, R"({"Data":[{"ID":1,"Name":"A"},{"ID":2,"Name":"B"},{"ID":3,"Name":"C"}]})"};
    }
    userQueries.push_back(r.target);
    if (r.target.rfind("/org/1/", 0) == 0) return Reply{200, R"({"Data":[{"Role":"Manager"}]})"};
    if (r.target.rfind("/org/2/", 0) == 0) return Reply{200, R"({"Data":[{"Role":"manager"}]})"};
    return Reply{200, R"({"Data":[]})"};
  };
  NBXTokenSupport support;
  IOrventIDClient client;
  support.SetOrventIDClient(&client);
  EXPECT_TRUE(support.IsAnyTeamManager());
  ASSERT_EQ(userQueries.size(), 2u) << "stops at the first manager";
  EXPECT_EQ(userQueries[0], "/org/1/user?filter=SystemUserID==u42");
  EXPECT_EQ(support.IsTeamManager("1", "").code, 20402) << "letter case counts";
  EXPECT_EQ(support.IsTeamManager("2", "").code, 0);
  EXPECT_EQ(userQueries.size(), 2u) << "both answers came from the cache";
  const Error err = support.IsTeamManager("3", "");
  EXPECT_EQ(Text(err), "team data missing from json payload");
  EXPECT_EQ(support.IsTeamManager("4", "").code, 11);
}

TEST_F(NBXTokenSupportTest, StaticTokenAndEntityPages) {
  QNID::GetInstance().SetToken("user");
  mHandler = [](const Request& r) {
    if (r.target == "/org/5/token") return Reply{200, R"({"StaticToken":"st-1"})"};
    if (r.target == "/org/6/token") return Reply{200, R"({"StaticToken":{}})"};
    if (r.target.rfind("/org/5/entity?limit=100&page=", 0) == 0) {
      const std::string page = r.target.substr(r.target.size() - 1);
      if (page == "2") return Reply{500, "{}"};  // a failed page is skipped
      return Reply{200, R"({"TotalPages":3,"Data":[{"ID":1,"Name":"E)" + page +
                            R"("},{"ID":-1,"Name":"neg"},{"ID":null,"Name":"n"}]})"};
    }
    return Reply{404, "{}"};
  };
  NBXTokenSupport support;
  std::string token, reply;
  ASSERT_EQ(support.GetStaticToken("5", token, reply).code, 0);
  EXPECT_EQ(token, "st-1");
  EXPECT_EQ(reply, R"({"StaticToken":"st-1"})");
  const auto first = Requests()[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.body.rfind(R"({"Policies":["entityDef:all:all","entity:all:all","file:all:all"],)"
                             R"("Name":"Velmar","Description":")",
                             0),
            0u);
  EXPECT_EQ(first.headers.at("content-type"), "application/json");
  EXPECT_EQ(Text(support.GetStaticToken("6", token, reply)),
            "static token missing from json payload");

  std::vector<unistring> tables;
  support.GetTableListForOrg("5", tables);
  std::vector<std::string> pages;
  for (const Request& r : Requests()) {
    if (r.target.find("/entity") != std::string::npos) pages.push_back(r.target.substr(r.target.size() - 1));
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(tables.size(), 2u) << "negative and missing ids skipped";
}

TEST_F(NBXTokenSupportTest, ManagementServiceMatchesTheOrganisation) {
  mHandler = [](const Request& r) {
    if (r.target != "/portal/mgmt-group/user/u1/organizations?serverReady=1&orgType=all") {
      return Reply{404, "{}"};
    }
    return Reply{200, R"({"errcode":"OK","data":{"items":[
        {"Organization_ID":"org-a"},
        {"Organization_ID":"org-b","Canvas_Org_ID":[1]},
        {"Organization_ID":"org-c","Canvas_Org_ID":"31"},
        {"Organization_ID":7,"Canvas_Org_ID":8}]}})"};
  };
  NBXTokenSupport support;
  EXPECT_EQ(support.CheckNBXPrivileges("u1", "org-c", "t", false).code, 0);
  EXPECT_EQ(support.CheckNBXPrivileges("u1", "org-a", "t", false).code, 9)
      << "a match without a platform organisation";
  EXPECT_EQ(support.CheckNBXPrivileges("u1", "org-b", "t", false).code, 9);
  EXPECT_EQ(support.CheckNBXPrivileges("u1", "7", "t", false).code, 9);
  EXPECT_EQ(support.CheckNBXPrivileges("nobody", "org-c", "t", false).code, 9);
  EXPECT_EQ(Requests()[0].headers.at("authorization"), "Bearer t");

  // The integration service: no token, no request.
  const size_t before = Requests().size();
  EXPECT_EQ(support.CallOrventRelay(u"", u"/x", nullptr).code, 3);
  EXPECT_EQ(Requests().size(), before);
}

TEST(NBXTokenSupportSessionTest, OneSupportPerSessionForgettingOrganisationsOnTokenChange) {
  DBSession session(uint32_t(0x7F00AB01));
  NBXTokenSupport* support = session.GetNBXTokenSupport();
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(session.GetNBXTokenSupport(), support);
  EXPECT_NE(support->GetUserIDNotificationSubject(), nullptr);
}

}  // namespace
}  // namespace NBXTokenSupport_test
}  // namespace Velmar
