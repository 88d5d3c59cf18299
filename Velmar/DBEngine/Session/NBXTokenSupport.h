// Velmar::NBXTokenSupport: a database session's bridge to the maker's cloud
// platform.
//
// Each DBSession owns one (DBSession::GetNBXTokenSupport makes it on first
// use).  It builds the platform's login and logout URLs, recognises the
// OAuth redirect that brings the user back into the app, exchanges the
// authorization code for tokens, refreshes the identity token with the
// stored refresh token, reads the user's profile out of the identity token,
// and sends REST requests to the platform API with the identity token
// attached (CallOrventCanvas), renewing the token once when the platform
// answers 401.  On top of that sit the organisation queries: the cached
// organisation list, names, static data tokens, entity tables, the
// team-manager role and the management service's view of an organisation.
//
// Secrets: the identity token lives in the account service (QNID), the
// refresh token in the device keychain (PasswordKeychain's blob item, which
// the keychain keeps encrypted).  Neither is ever logged or put into an
// error text.  Tokens travel only over TLS with a verified peer; the one
// exception is a development cluster named by sKubeDomainMarker, which is
// empty by default and honoured only in debug builds.  Likewise the
// development overrides read from the engine's configuration attributes
// ("NbxRefreshToken", "Token", "SenMgrDevLoginActive", "OrgID") are read
// only in debug builds.
//
// The sign-in redirect is accepted only when it carries the state that
// MakeLoginState handed out for this support (a random token used once),
// so a redirect forged by another app cannot sign the user in.
//
// Thread-safety: requests run synchronously on the caller's thread and may
// run side by side.  The organisation cache is touched only under
// mCacheMutex, never while a request is in flight.  The account service
// notifies the support (Update) whenever its token changes; that empties
// the cache.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/NotificationSubject.h"
#include "Velmar/Support/Core/unistring.h"

namespace Json {
class Value;
}

// The account-service client; the support only stores it and tests it for
// presence.
class IOrventIDClient {
 public:
  virtual ~IOrventIDClient() = default;
};

namespace Velmar {

class NBXTokenSupport : public NotificationObserver {
 public:
  struct NBXOrgData {
    unistring name;
    // 0 not yet known, 1 not a team manager, 2 a team manager.
    int32_t teamManagerState = 0;
    unistring sku;
    bool isActive = true;
  };
  using OrgMap = std::map<std::string, NBXOrgData>;

  struct NBXProfile {
    std::string email;
    std::string userId;
    std::string givenName;
    std::string familyName;
    OrgMap orgs;  // not filled by GetUserInfoFromToken
    bool isIdentityProviderUser = false;
    std::string systemUserId;
  };

  using ReplyHandler = std::function<Error(const Json::Value&)>;

  // Deployment settings (defaults set at load; change them before the
  // first request).  The hosts may carry ":port".
  static std::string sNBXLoginURL;
  static std::string sNBXAPIURL;
  static std::string sNBXAuthHost;
  static std::string sNBXLegacyAuthURL;
  static std::string sRelayAPIURL;
  static std::string sQNIDCodeName;  // "code"
  // A host containing this text is a development cluster reached over
  // plain HTTP.  Empty (no such cluster) by default; ignored in release
  // builds.
  static std::string sKubeDomainMarker;

  // Registers with the account service (QNID) and unregisters when
  // destroyed.
  NBXTokenSupport();
  ~NBXTokenSupport() override;
  NBXTokenSupport(const NBXTokenSupport&) = delete;
  NBXTokenSupport& operator=(const NBXTokenSupport&) = delete;

  // The account service changed its token: forget the organisations.
  void Update(NotificationSubject* subject, void* data) override;

  // Stores the account-service client (not owned).
  void SetOrventIDClient(IOrventIDClient* client);

  // ---- URLs -----------------------------------------------------------------
  // "qnroauthA20://nbx" ("qnroauthG20://nbx" for application type 5).
  static std::string GetNBXAuthURL();
  // Whether `url` starts with GetNBXAuthURL, ignoring case.
  static bool IsNBXAuthURL(const std::string& url);
  static bool IsNBXAuthURL(const unistring& url);
  static std::string GetNbxApiUrl();
  static std::string GetNbxAuthHost();
  static std::string GetNBXLegacyAuthUrl();
  static bool IsKubeUrl(const std::string& host);
  // "http://" for a development cluster, else "https://".
  static std::string GetUrlScheme(const std::string& host);
  // "desk", "yra", "roam" or "" by the OAuth application type.
  static std::string GetNbxClientSku();
  // The login page: API host + "/login?sku=" + SKU, then the redirect URI
  // and the state when not empty (appended as given).  Always true.
  static bool GetNBXLoginURL(std::string& url, const std::string& redirectURI,
                             const std::string& state);
  static bool GetNBXLogoutURL(std::string& url);
  // A new random state for GetNBXLoginURL; the redirect that follows must
  // carry it.  A later call replaces it.
  std::string MakeLoginState();

  // ---- Redirects and tokens -----------------------------------------------
  // The query parameters after the last "?"; false when there is none.
  static bool GetParametersReturnURL(const std::string& url,
                                     std::map<std::string, std::string>& parameters);
  static std::string GetParameter(const std::map<std::string, std::string>& parameters,
                                  const std::string& name);
  // The authorization code of a sign-in redirect: 21 for an empty URL, one
  // that is not the platform redirect, or one whose "state" is not the
  // pending login state; 1627 without a query; 10 without a code.
  Error GetCodeFromURL(const std::string& url, std::string& code, std::string& other);
  // GetCodeFromURL, then SetNbxTokensFromCode; the tokens end up in the
  // account service.  Both outputs stay empty.
  Error GetTokenFromURL(const std::string& url, std::string& token, std::string& other);
  // Exchanges the code for tokens and stores them.
  Error SetNbxTokensFromCode(const unistring& code);
  // The exchange, then the identity token ("" on failure).
  std::string GetTokenFromCode(const std::string& code);
  // Renews the identity token with the refresh token; false when there is
  // none or the exchange fails.
  bool DeserializeNXBTokenFromKeychain();
  unistring GetNBXToken();
  void SetNBXToken(const std::string& token);
  // The profile claims of an identity token.  -1 for fewer than two
  // dot-separated parts; 1650 when the payload is not base64url-encoded
  // JSON (the profile is then left as it was).
  static Error GetUserInfoFromToken(const std::string& token, NBXProfile& profile);

  // ---- Requests -------------------------------------------------------------
  // Sends a request to the platform API (see the .cpp for the outcome
  // rules).  `replyText`, when not null, receives the reply body on
  // success.
  Error CallOrventCanvas(const std::string& token, int32_t method, const std::string& path,
                         const std::string& body, const ReplyHandler& handler,
                         const std::string& contentType, std::string* replyText,
                         int refreshRetries, bool staticToken);
  // A GET to the integration service; 3 for an empty token.
  Error CallOrventRelay(const unistring& token, const unistring& path,
                        const ReplyHandler& handler);

  // ---- Organisations --------------------------------------------------------
  Error GetOrgList(OrgMap& out);
  Error GetUncachedOrgList(const std::string& token, OrgMap& out);
  Error GetOrgName(const std::string& orgId, std::string& name);
  Error GetStaticToken(const std::string& orgId, std::string& token, std::string& reply);
  Error GetStaticToken(const std::string& orgId, const unistring& userToken, std::string& token,
                       std::string& reply);
  // Appends one table name per entity of the organisation; errors are
  // dropped.
  void GetTableListForOrg(const std::string& orgId, std::vector<unistring>& out);
  // 0 when the user manages the organisation, 20402 when not, another
  // error when undecided.  An empty token means the account service's.
  Error IsTeamManager(const std::string& orgId, const std::string& token);
  bool IsAnyTeamManager();
  // 0 when the management service lists the organisation for the user
  // (and, with `adminCheck`, the user manages its platform organisation);
  // 9 otherwise.
  Error CheckNBXPrivileges(const std::string& userId, const std::string& orgId,
                           const std::string& token, bool adminCheck);

  std::shared_ptr<SubjectUnistring> GetUserIDNotificationSubject() const {
    return mUserIDSubject;
  }
  void ClearCachedNBXData();

 private:
  // Configuration attributes meant for development: empty (absent) in
  // release builds.
  static bool ReadDevelopmentAttribute(const std::string& key, std::string& value);
  static std::string ReadDevelopmentAttribute(const std::string& key);

  IOrventIDClient* mOrventIDClient = nullptr;
  OrgMap mOrgCache;
  std::shared_ptr<SubjectUnistring> mUserIDSubject;
  mutable ReentrantMutex mCacheMutex;
  std::mutex mStateMutex;
  std::string mLoginState;
};

}  // namespace Velmar
