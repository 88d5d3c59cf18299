// The cloud platform's sign-in, tokens and organisation queries.
//
// Every request goes through CallOrventCanvas (the platform API) or
// CallOrventRelay (the integration service), which share the rules for
// reading a reply:
//
//   1. The reply body is parsed as JSON whatever the HTTP status.
//   2. Status 401 on a request allowed a refresh: the refresh token renews
//      the identity token and the request is sent once more with it.
//   3. A failed request whose reply has an "error" text gives 1650 with
//      that text; otherwise the request's own error.
//   4. A successful request runs the reply handler; an exception from it
//      gives 1650 with its message ("json parsing error" for others).
//   5. A successful request whose reply is not JSON gives 1650
//      "json parsing error".
//
// Tokens are secrets: they go into request headers and bodies only, and
// never into logs or error texts.
#include "Velmar/DBEngine/Session/NBXTokenSupport.h"

#include <json/json.h>

#include <cctype>
#include <exception>
#include <set>
#include <sstream>

#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Network/URL/WebServiceRequestor.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/ConversionUtils.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "cloud/Factory/CloudFactory.h"
#include "cloud/Identity/PasswordKeychain.h"
#include "cloud/Identity/QNID.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

// The deployment's hosts.  The defaults name the platform's production
// service; a deployment replaces them before the first request.
std::string NBXTokenSupport::sNBXAPIURL = "api.orvent-platform.example";
std::string NBXTokenSupport::sNBXAuthHost = "auth.orvent-platform.example";
std::string NBXTokenSupport::sNBXLegacyAuthURL = "login.orvent-platform.example";
std::string NBXTokenSupport::sRelayAPIURL = "relay.orvent-platform.example";
std::string NBXTokenSupport::sNBXLoginURL =
    "https://auth.orvent-platform.example/login?client_id=k8wz2mh5tq0nb4xe9dyc6rfs1a"
    "&response_type=token&scope=aws.cognito.signin.user.admin+email+openid+phone+profile"
    "&redirect_uri=qnroauthA20://nbx";
std::string NBXTokenSupport::sQNIDCodeName = "code";
std::string NBXTokenSupport::sKubeDomainMarker;

namespace {

constexpr int32_t kNBXConnectTimeoutSeconds = 30;
constexpr int32_t kNBXErrorReply = 1650;

Error NBXTokenSupportErrorText(const std::string& text) {
  Error err;
  err.Set(ErrorString(kNBXErrorReply, unistring(text, Unicode::kEncoding_UTF8)));
  return err;
}

bool NBXTokenSupportParse(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

std::string NBXTokenSupportToUtf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

// A JSON member as text: "" when absent, null or not a string.
std::string NBXTokenSupportText(const Json::Value& object, const char* name) {
  if (!object.isObject()) return std::string();
  const Json::Value& v = object[name];
  return v.isString() ? v.asString() : std::string();
}

// Steps 3 to 5 of the reply rules (see the file comment).
Error NBXTokenSupportOutcome(const Error& requestError, bool parsed, const Json::Value& root,
                             const NBXTokenSupport::ReplyHandler& handler) {
  if (parsed && requestError.code != 0) {
    const std::string text = NBXTokenSupportText(root, "error");
    if (!text.empty()) return NBXTokenSupportErrorText(text);
    return requestError;
  }
  if (parsed) {
    try {
      return handler ? handler(root) : Error();
    } catch (const std::exception& e) {
      return NBXTokenSupportErrorText(e.what());
    } catch (...) {
      return NBXTokenSupportErrorText("json parsing error");
    }
  }
  return requestError.code == 0 ? NBXTokenSupportErrorText("json parsing error") : requestError;
}

// Lower-case hex of `count` random bytes; empty when the generator fails.
std::string NBXTokenSupportRandomHex(int count) {
  std::vector<uint8_t> bytes(size_t(count), 0);
  if (Random_Bytes(bytes.data(), count) != 1) return std::string();
  static const char kNBXHexDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kNBXHexDigits[b >> 4];
    out += kNBXHexDigits[b & 0xF];
  }
  return out;
}

bool NBXTokenSupportEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Compares two texts in constant time for their length, so a guessed
// state leaks nothing through timing.
bool NBXTokenSupportSameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

NBXTokenSupport::NBXTokenSupport() : mUserIDSubject(std::make_shared<SubjectUnistring>()) {
  QNID::GetInstance().Register(this, true, nullptr);
}

NBXTokenSupport::~NBXTokenSupport() {
  QNID::GetInstance().UnRegister(this);
  SecureClear(mLoginState);
}

void NBXTokenSupport::Update(NotificationSubject* subject, void*) {
  if (subject == &QNID::GetInstance()) ClearCachedNBXData();
}

void NBXTokenSupport::SetOrventIDClient(IOrventIDClient* client) { mOrventIDClient = client; }

void NBXTokenSupport::ClearCachedNBXData() {
  MutexHolder<ReentrantMutex> hold(mCacheMutex);
  mOrgCache.clear();
}

bool NBXTokenSupport::ReadDevelopmentAttribute(const std::string& key, std::string& value) {
#ifdef NDEBUG
  (void)key;
  (void)value;
  return false;
#else
  unistring text;
  if (!ReadDebugAttribute(key, text)) return false;
  value = NBXTokenSupportToUtf8(text);
  return true;
#endif
}

std::string NBXTokenSupport::ReadDevelopmentAttribute(const std::string& key) {
  std::string value;
  (void)ReadDevelopmentAttribute(key, value);
  return value;
}

// ---- URLs -------------------------------------------------------------------

std::string NBXTokenSupport::GetNBXAuthURL() {
  const bool roam = ApplicationInfo::GetInstance().GetOAuthApplicationType() == 5;
  return std::string("qnroauth") + (roam ? "G" : "A") + "20://nbx";
}

bool NBXTokenSupport::IsNBXAuthURL(const std::string& url) {
  const std::string prefix = GetNBXAuthURL();
  if (url.size() < prefix.size()) return false;
  return NBXTokenSupportEqualNoCase(url.substr(0, prefix.size()), prefix);
}

bool NBXTokenSupport::IsNBXAuthURL(const unistring& url) {
  return IsNBXAuthURL(NBXTokenSupportToUtf8(url));
}

std::string NBXTokenSupport::GetNbxApiUrl() {
  const std::string value = ReadDebugAttribute("NBXApiUrl");
  return value.empty() ? sNBXAPIURL : value;
}

std::string NBXTokenSupport::GetNbxAuthHost() {
  const std::string value = ReadDebugAttribute("NBXAuthHost");
  return value.empty() ? sNBXAuthHost : value;
}

std::string NBXTokenSupport::GetNBXLegacyAuthUrl() {
  const std::string value = ReadDebugAttribute("NBXLegacyAuthUrl");
  return value.empty() ? sNBXLegacyAuthURL : value;
}

bool NBXTokenSupport::IsKubeUrl(const std::string& host) {
#ifdef NDEBUG
  (void)host;
  return false;
#else
  return !sKubeDomainMarker.empty() && host.find(sKubeDomainMarker) != std::string::npos;
#endif
}

std::string NBXTokenSupport::GetUrlScheme(const std::string& host) {
  return IsKubeUrl(host) ? "http://" : "https://";
}

std::string NBXTokenSupport::GetNbxClientSku() {
  switch (ApplicationInfo::GetInstance().GetOAuthApplicationType()) {
    case 0:
    case 1:
    case 99: return "desk";
    case 3: return "yra";
    case 5: return "roam";
    default: return std::string();
  }
}

bool NBXTokenSupport::GetNBXLoginURL(std::string& url, const std::string& redirectURI,
                                     const std::string& state) {
  const std::string configured = ReadDebugAttribute("NBXLoginURL");
  if (!configured.empty()) {
    url = configured;
    return true;
  }
  const std::string host = GetNbxApiUrl();
  url = GetUrlScheme(host) + host + "/login?sku=" + GetNbxClientSku();
  if (!redirectURI.empty()) url += "&redirect_uri=" + redirectURI;
  if (!state.empty()) url += "&state=" + state;
  return true;
}

bool NBXTokenSupport::GetNBXLogoutURL(std::string& url) {
  const std::string host = GetNbxApiUrl();
  url = GetUrlScheme(host) + host + "/logout?sku=" + GetNbxClientSku();
  return true;
}

std::string NBXTokenSupport::MakeLoginState() {
  std::string state = NBXTokenSupportRandomHex(16);
  std::lock_guard<std::mutex> hold(mStateMutex);
  SecureClear(mLoginState);
  mLoginState = state;
  return state;
}

// ---- Redirects and tokens ---------------------------------------------------

bool NBXTokenSupport::GetParametersReturnURL(const std::string& url,
                                             std::map<std::string, std::string>& parameters) {
  const size_t mark = url.rfind('?');
  if (mark == std::string::npos) return false;
  const std::string query = url.substr(mark + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;  // adjacent separators count as one
    const size_t eq = piece.find('=');
    std::string name = piece.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    const size_t first = name.find_first_not_of(" \t\r\n\f\v");
    const size_t last = name.find_last_not_of(" \t\r\n\f\v");
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    parameters.emplace(name, value);  // a repeated name keeps its first value
  }
  return true;
}

std::string NBXTokenSupport::GetParameter(const std::map<std::string, std::string>& parameters,
                                          const std::string& name) {
  auto it = parameters.find(name);
  return it == parameters.end() ? std::string() : it->second;
}

Error NBXTokenSupport::GetCodeFromURL(const std::string& url, std::string& code,
                                      std::string& other) {
  code.clear();
  other.clear();
  if (url.empty() || !IsNBXAuthURL(url)) return Error(21);
  std::map<std::string, std::string> parameters;
  if (!GetParametersReturnURL(url, parameters)) return Error(1627);
  {
    // The redirect must answer the login this support started; the state
    // is spent either way.
    std::lock_guard<std::mutex> hold(mStateMutex);
    const bool answered = !mLoginState.empty() &&
                          NBXTokenSupportSameSecret(GetParameter(parameters, "state"), mLoginState);
    SecureClear(mLoginState);
    if (!answered) return Error(21);
  }
  code = GetParameter(parameters, sQNIDCodeName);
  if (code.empty()) return Error(10);
  return Error();
}

Error NBXTokenSupport::GetTokenFromURL(const std::string& url, std::string& token,
                                       std::string& other) {
  token.clear();
  other.clear();
  if (url.empty() || !IsNBXAuthURL(url)) return Error(21);
  std::string code;
  std::string ignored;
  Error err = GetCodeFromURL(url, code, ignored);
  if (err.code == 0) err = SetNbxTokensFromCode(unistring(code, Unicode::kEncoding_UTF8));
  SecureClear(code);
  return err;
}

Error NBXTokenSupport::SetNbxTokensFromCode(const unistring& code) {
  const std::string sku = GetNbxClientSku();
  std::string body = "grant_type=authorization_code&code=" + NBXTokenSupportToUtf8(code);
  const Error err = CallOrventCanvas(
      std::string(), WebServiceRequestor::kPost, "/oauth/token/" + sku, body,
      [this, &sku](const Json::Value& reply) -> Error {
        std::string access = NBXTokenSupportText(reply, "access_token");
        std::string id = NBXTokenSupportText(reply, "id_token");
        std::string refresh = NBXTokenSupportText(reply, "refresh_token");
        Error result;
        if (access.empty() || id.empty() || refresh.empty()) {
          result = NBXTokenSupportErrorText("Empty token");
        } else {
          SetNBXToken(id);
          if (sku != "yra") (void)PasswordKeychain::AddOrUpdateBlob(refresh);
        }
        SecureClear(access);
        SecureClear(id);
        SecureClear(refresh);
        return result;
      },
      "application/x-www-form-urlencoded", nullptr, 1, false);
  SecureClear(body);
  return err;
}

std::string NBXTokenSupport::GetTokenFromCode(const std::string& code) {
  if (SetNbxTokensFromCode(unistring(code, Unicode::kEncoding_UTF8)).code != 0) {
    return std::string();
  }
  return QNID::GetInstance().GetToken(false);
}

bool NBXTokenSupport::DeserializeNXBTokenFromKeychain() {
  std::string refresh = ReadDevelopmentAttribute("NbxRefreshToken");
  if (refresh.empty() && PasswordKeychain::LookupBlob(refresh) != 0) refresh.clear();
  if (refresh.empty()) return false;
  std::string body = "grant_type=refresh_token&refresh_token=" + refresh;
  SecureClear(refresh);
  const Error err = CallOrventCanvas(
      std::string(), WebServiceRequestor::kPost, "/oauth/token/" + GetNbxClientSku(), body,
      [this](const Json::Value& reply) -> Error {
        std::string access = NBXTokenSupportText(reply, "access_token");
        std::string id = NBXTokenSupportText(reply, "id_token");
        Error result;
        if (access.empty() || id.empty()) {
          result = NBXTokenSupportErrorText("Empty token");
        } else {
          SetNBXToken(id);
        }
        SecureClear(access);
        SecureClear(id);
        return result;
      },
      "application/x-www-form-urlencoded", nullptr, 0, false);
  SecureClear(body);
  return err.code == 0;
}

unistring NBXTokenSupport::GetNBXToken() {
  std::string token = QNID::GetInstance().GetToken(false);
  unistring out(token, Unicode::kEncoding_UTF8);
  SecureClear(token);
  return out;
}

void NBXTokenSupport::SetNBXToken(const std::string& token) { QNID::GetInstance().SetToken(token); }

Error NBXTokenSupport::GetUserInfoFromToken(const std::string& token, NBXProfile& profile) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= token.size()) {
    size_t end = token.find('.', start);
    if (end == std::string::npos) end = token.size();
    if (end > start) pieces.push_back(token.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() < 2) return Error(-1);
  // The payload is base64url without padding: only that alphabet, and no
  // length that leaves a lone character.
  std::string payload = pieces[1];
  for (const char c : payload) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
      return NBXTokenSupportErrorText("json parsing error");
    }
  }
  if (payload.size() % 4 == 1) return NBXTokenSupportErrorText("json parsing error");
  payload.append((4 - payload.size() % 4) % 4, '=');
  const std::string decoded = ConversionUtils::ConvertFromBase64(payload);
  Json::Value root;
  if (!NBXTokenSupportParse(decoded, root) || !root.isObject()) {
    return NBXTokenSupportErrorText("json parsing error");
  }
  profile.userId = NBXTokenSupportText(root, "sub");
  profile.email = NBXTokenSupportText(root, "email");
  profile.givenName = NBXTokenSupportText(root, "given_name");
  profile.familyName = NBXTokenSupportText(root, "family_name");
  profile.isIdentityProviderUser = root.isMember("idp_id") && !root["idp_id"].isNull();
  profile.systemUserId = NBXTokenSupportText(root, "custom:sen.userId");
  return Error();
}

// ---- Requests ---------------------------------------------------------------

Error NBXTokenSupport::CallOrventCanvas(const std::string& token, int32_t method,
                                        const std::string& path, const std::string& body,
                                        const ReplyHandler& handler,
                                        const std::string& contentType, std::string* replyText,
                                        int refreshRetries, bool staticToken) {
  const std::string host = GetNbxApiUrl();
  WebServiceRequestor requestor;
  requestor.SetHost(host);
  if (IsKubeUrl(host)) {
    requestor.SetSSL(false, false, false);
  } else {
    requestor.SetSSL(true, true, false);
  }
  std::vector<HTTPHeader> headers;
  headers.emplace_back(HTTPHeader::kContentType, contentType);
  if (staticToken) {
    std::string bare;
    for (const char c : token) {
      if (c != '"') bare += c;
    }
    headers.emplace_back("Authorization", "static " + bare);
    SecureClear(bare);
  } else if (!token.empty()) {
    headers.emplace_back("Authorization", "Bearer " + token);
  }
  std::string reply;
  const Error requestError = requestor.SendRequest(method, path, headers, body.data(),
                                                   body.size(), nullptr, reply,
                                                   kNBXConnectTimeoutSeconds, nullptr, -1);
  for (HTTPHeader& h : headers) SecureClear(h.mValue);
  Json::Value root;
  const bool parsed = NBXTokenSupportParse(reply, root);

  if (parsed && requestError.code == WebServiceRequestor::kErrorAuthentication &&
      refreshRetries >= 1 && DeserializeNXBTokenFromKeychain()) {
    std::string renewed = QNID::GetInstance().GetToken(false);
    const Error again = CallOrventCanvas(renewed, method, path, body, handler, contentType,
                                         replyText, refreshRetries - 1, false);
    SecureClear(renewed);
    return again;
  }
  const Error result = NBXTokenSupportOutcome(requestError, parsed, root, handler);
  if (replyText != nullptr && result.code == 0) *replyText = reply;
  return result;
}

Error NBXTokenSupport::CallOrventRelay(const unistring& token, const unistring& path,
                                       const ReplyHandler& handler) {
  if (token.empty()) return Error(3);
  std::string host = ReadDebugAttribute("RelayApiUrl");
  if (host.empty()) host = sRelayAPIURL;
  WebServiceRequestor requestor;
  requestor.SetHost(host);
  requestor.SetSSL(true, true, false);
  std::vector<HTTPHeader> headers;
  headers.emplace_back(HTTPHeader::kContentType, "application/json");
  headers.emplace_back("Authorization", "Bearer " + NBXTokenSupportToUtf8(token));
  std::string reply;
  const Error requestError =
      requestor.SendRequest(WebServiceRequestor::kGet, NBXTokenSupportToUtf8(path), headers,
                            nullptr, 0, nullptr, reply, kNBXConnectTimeoutSeconds, nullptr, -1);
  for (HTTPHeader& h : headers) SecureClear(h.mValue);
  Json::Value root;
  const bool parsed = NBXTokenSupportParse(reply, root);
  return NBXTokenSupportOutcome(requestError, parsed, root, handler);
}

// ---- Organisations ----------------------------------------------------------

Error NBXTokenSupport::GetOrgList(OrgMap& out) {
  {
    MutexHolder<ReentrantMutex> hold(mCacheMutex);
    if (&out != &mOrgCache) out = mOrgCache;
  }
  if (!out.empty()) return Error();
  Error err;
  const std::string orgId = ReadDevelopmentAttribute("OrgID");
  std::string token;
  if (!orgId.empty()) {
    NBXOrgData org;
    org.name = unistring(ReadDebugAttribute("OrgName"), Unicode::kEncoding_UTF8);
    org.sku = unistring(ReadDebugAttribute("OrgSKU"), Unicode::kEncoding_UTF8);
    org.isActive = true;
    out.emplace(orgId, org);
  } else if (mOrventIDClient != nullptr && !(token = QNID::GetInstance().GetToken(false)).empty()) {
    err = GetUncachedOrgList(token, out);
  } else {
    err.Set(ErrorString(kNBXErrorReply, DBResource::GetResourceString(129, 1671, 1)));
  }
  SecureClear(token);
  if (err.code != 0) {
    out.clear();
  } else {
    MutexHolder<ReentrantMutex> hold(mCacheMutex);
    mOrgCache = out;
  }
  return err;
}

Error NBXTokenSupport::GetUncachedOrgList(const std::string& token, OrgMap& out) {
  std::string current = QNID::GetInstance().GetToken(false);
  const int refresh = mOrventIDClient != nullptr && !current.empty() &&
                              NBXTokenSupportEqualNoCase(current, token)
                          ? 1
                          : 0;
  SecureClear(current);
  const Error err = CallOrventCanvas(
      token, WebServiceRequestor::kGet, "/org", std::string(),
      [&out](const Json::Value& reply) -> Error {
        try {
          const unistring sku(ReadDebugAttribute("OrgSKU"), Unicode::kEncoding_UTF8);
          const Json::Value& data = reply["Data"];
          if (!data.isArray()) throw std::runtime_error("no data");
          for (const Json::Value& element : data) {
            NBXOrgData org;
            org.name = unistring(element["Name"].asString(), Unicode::kEncoding_UTF8);
            org.sku = sku;
            const Json::Value& active = element["isActive"];
            org.isActive = active.isNull() ? true : active.asBool();
            out.emplace(std::to_string(element["ID"].asInt()), org);
          }
        } catch (...) {
          return NBXTokenSupportErrorText("org info missing from json payload");
        }
        return Error();
      },
      "application/json", nullptr, refresh, false);
  // Organisations that share a name are told apart by their ids.
  std::map<unistring, std::vector<std::string>> byName;
  for (const auto& [id, org] : out) byName[org.name].push_back(id);
  for (const auto& [name, ids] : byName) {
    if (ids.size() < 2) continue;
    for (const std::string& id : ids) {
      out[id].name += unistring(" (" + id + ")", Unicode::kEncoding_UTF8);
    }
  }
  return err;
}

Error NBXTokenSupport::GetOrgName(const std::string& orgId, std::string& name) {
  OrgMap orgs;
  const Error err = GetOrgList(orgs);
  if (err.code != 0) return err;
  auto it = orgs.find(orgId);
  if (it == orgs.end()) return Error(11);
  name = NBXTokenSupportToUtf8(it->second.name);
  return Error();
}

Error NBXTokenSupport::GetStaticToken(const std::string& orgId, std::string& token,
                                      std::string& reply) {
  const unistring userToken = GetNBXToken();
  return GetStaticToken(orgId, userToken, token, reply);
}

Error NBXTokenSupport::GetStaticToken(const std::string& orgId, const unistring& userToken,
                                      std::string& token, std::string& reply) {
  token = ReadDevelopmentAttribute("Token");
  if (!token.empty()) return Error();
  // Written by hand to keep the member order and the version text as they
  // stand (the version string is the app's own).
  const std::string body =
      "{\"Policies\":[\"entityDef:all:all\",\"entity:all:all\",\"file:all:all\"],"
      "\"Name\":\"Velmar\",\"Description\":\"" +
      NBXTokenSupportToUtf8(ApplicationInfo::GetInstance().GetVersionString()) + "\"}";
  std::string bearer = NBXTokenSupportToUtf8(userToken);
  const Error err = CallOrventCanvas(
      bearer, WebServiceRequestor::kPost, "/org/" + orgId + "/token", body,
      [&token](const Json::Value& answer) -> Error {
        const Json::Value& v = answer["StaticToken"];
        if (v.isNull() || ((v.isArray() || v.isObject()) && v.empty())) {
          return NBXTokenSupportErrorText("static token missing from json payload");
        }
        token = v.asString();
        return Error();
      },
      "application/json", &reply, 1, false);
  SecureClear(bearer);
  return err;
}

void NBXTokenSupport::GetTableListForOrg(const std::string& orgId, std::vector<unistring>& out) {
  std::string token = QNID::GetInstance().GetToken(false);
  uint32_t pages = 1;
  for (uint32_t page = 1; page <= pages; ++page) {
    (void)CallOrventCanvas(
        token, WebServiceRequestor::kGet,
        "/org/" + orgId + "/entity?limit=100&page=" + std::to_string(page), std::string(),
        [&pages, &out](const Json::Value& reply) -> Error {
          const Json::Value& total = reply["TotalPages"];
          pages = total.isNull() ? 1u : total.asUInt();
          for (const Json::Value& entity : reply["Data"]) {
            if (entity["ID"].isNull() || entity["Name"].isNull()) continue;
            if (entity["ID"].asInt64() < 0) continue;
            DBResource::StringList params;
            params.push_back(unistring(entity["Name"].asString(), Unicode::kEncoding_UTF8));
            params.push_back(unistring());
            out.push_back(DBResource::SetParamText(129, 1697, 1, params));
          }
          return Error();
        },
        "application/json", nullptr, 1, false);
  }
  SecureClear(token);
}

Error NBXTokenSupport::IsTeamManager(const std::string& orgId, const std::string& token) {
  OrgMap orgs;
  Error err = token.empty() ? GetOrgList(orgs) : GetUncachedOrgList(token, orgs);
  if (err.code != 0) return err;
  auto it = orgs.find(orgId);
  if (it == orgs.end()) return Error(11);
  if (it->second.teamManagerState == 2) return Error();
  if (it->second.teamManagerState == 1) return Error(20402);
  std::string override;
  if (ReadDevelopmentAttribute("SenMgrDevLoginActive", override)) {
    return NBXTokenSupportEqualNoCase(override, "YES") ? Error() : Error(20402);
  }
  std::string bearer = token.empty() ? QNID::GetInstance().GetToken(false) : token;
  NBXProfile profile;
  (void)GetUserInfoFromToken(bearer, profile);
  err = CallOrventCanvas(
      bearer, WebServiceRequestor::kGet,
      "/org/" + orgId + "/user?filter=SystemUserID==" + profile.systemUserId, std::string(),
      [](const Json::Value& reply) -> Error {
        const Json::Value& first = reply["Data"][0];
        if (first.isNull()) return NBXTokenSupportErrorText("team data missing from json payload");
        const Json::Value& role = first["Role"];
        return role.isString() && role.asString() == "manager" ? Error() : Error(20402);
      },
      "application/json", nullptr, 1, false);
  SecureClear(bearer);
  if (err.code == 0 || err.code == 20402) {
    MutexHolder<ReentrantMutex> hold(mCacheMutex);
    auto cached = mOrgCache.find(orgId);
    if (cached != mOrgCache.end()) cached->second.teamManagerState = err.code == 0 ? 2 : 1;
  }
  return err;
}

bool NBXTokenSupport::IsAnyTeamManager() {
  OrgMap orgs;
  if (GetOrgList(orgs).code != 0) return false;
  for (const auto& entry : orgs) {  // ascending text order of the ids
    if (IsTeamManager(entry.first, std::string()).code == 0) return true;
  }
  return false;
}

Error NBXTokenSupport::CheckNBXPrivileges(const std::string& userId, const std::string& orgId,
                                          const std::string& token, bool adminCheck) {
  unistring host;
  unistring url;
  if (!CloudFactory::GetAPICommandHost(2, host, true, false)) return Error(9);
  if (CloudFactory::GetAPICommandURL(26, {unistring(userId, Unicode::kEncoding_UTF8)}, url, true,
                                     false)
          .code != 0) {
    return Error(9);
  }
  WebServiceRequestor requestor;
  requestor.SetHost(NBXTokenSupportToUtf8(host));
  requestor.SetSSL(true, true, false);
  std::vector<HTTPHeader> headers;
  headers.emplace_back(HTTPHeader::kContentType, "application/json");
  headers.emplace_back("Authorization", "Bearer " + token);
  std::string reply;
  const Error requestError = requestor.SendRequest(
      WebServiceRequestor::kGet, NBXTokenSupportToUtf8(url) + "?serverReady=1&orgType=all",
      headers, nullptr, 0, nullptr, reply, kNBXConnectTimeoutSeconds, nullptr, -1);
  for (HTTPHeader& h : headers) SecureClear(h.mValue);
  if (requestError.code != 0) return Error(9);
  HBLog(61, "CheckNBXPrivileges(), response is: " + reply);
  Json::Value root;
  if (!NBXTokenSupportParse(reply, root) || !root.isObject() ||
      !NBXTokenSupportEqualNoCase(NBXTokenSupportText(root, "errcode"), "Ok")) {
    HBLog(61, "NBXTokenSupport::CheckNBXPrivileges failed to get the org list from back office");
    return Error(9);
  }
  const Json::Value& data = root["data"];
  const Json::Value& items = data.isObject() ? data["items"] : Json::Value::nullSingleton();
  if (!items.isArray()) {
    HBLog(61, "NBXTokenSupport::CheckNBXPrivileges the response list is not under correct "
                 "format.");
    return Error(9);
  }
  for (const Json::Value& item : items) {
    if (!item.isObject() || !item.isMember("Canvas_Org_ID")) {
      HBLog(61, "NBXTokenSupport::CheckNBXPrivileges this org does not have a canvas "
                   "associated with.");
      continue;
    }
    const Json::Value& canvas = item["Canvas_Org_ID"];
    std::string canvasId;
    if (canvas.isIntegral()) {
      canvasId = canvas.isUInt64() ? std::to_string(canvas.asUInt64())
                                   : std::to_string(canvas.asInt64());
    } else if (canvas.isString()) {
      canvasId = canvas.asString();
    } else {
      HBLog(61, "NBXTokenSupport::CheckNBXPrivileges expecting canvas org id is either Int or "
                   "String type. Failed to process the canvas org id.");
      continue;
    }
    const Json::Value& itemOrg = item["Organization_ID"];
    if (!itemOrg.isString() || itemOrg.asString() != orgId) continue;
    if (adminCheck) {
      HBLog(61, "NBXTokenSupport::CheckNBXPrivileges require admin check.");
      return IsTeamManager(canvasId, token);
    }
    HBLog(61, "NBXTokenSupport::CheckNBXPrivileges do not require admin check.");
    return Error();
  }
  return Error(9);
}

}  // namespace Velmar
