// Velmar::DBAuthenticationInfo: the credentials with which a session logs
// in to a database file, locally or on a host.
//
// The credentials are an account name and password, or one of the
// predefined kinds of AuthTypes: none, guest, the internal login of a
// host's own session, identity-provider (OAuth / account-service token)
// sign-in, and Sign in with Apple.  The kind is not stored; GetType derives
// it from the fields.  For identity-provider and Apple sign-in the
// credentials are also flattened into a ";"-separated UTF-8 text kept in
// the authentication bytes (mNTAuthentication), which travels to the host;
// the host rebuilds the fields from it with ExtractOAuth.
//
// A plain value: copyable, no locks.  Every secret is a unistringSecure
// (wiped when replaced or destroyed) and the authentication bytes are
// wiped over their whole capacity on destruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

// The guest marker: '[', U+E002, ']'.  It names the guest account and, as
// account name and password, asks for guest access.
extern const unistring kGuestAccountName;

class DBAuthenticationInfo {
 public:
  enum AuthTypes : int32_t {
    kAuthNone = 0,
    kAuthGuest = 1,
    kAuthHostInternal = 2,
    kAuthUserNamePassword = 3,
    kAuthOAuth = 4,
    kAuthAppleID = 5
  };

  // The account kinds sent to a host with the credentials.
  static constexpr int32_t kAccountTypeQNIDToken = 42;
  static constexpr int32_t kAccountTypeApple = 74;

  struct OAuthCredentials {
    unistringSecure mRequestID;
    unistringSecure mIdentifier;
    unistringSecure mQNIDToken;
    unistringSecure mAppleIDPasscode;
    unistringSecure mPairedEmailAddress;
    void ClearCredentials();
  };

  struct AppleCredentials {
    unistringSecure mEmailAddress;
    unistringSecure mAppleIdentifier;
    unistringSecure mAppleToken;
    unistringSecure mAppleAuthCode;
    unistringSecure mAppleIDPasscode;
    unistringSecure mPairedEmailAddress;
    void ClearAppleCredentials();
  };

  // Scheme names of the credential text.
  static const std::string soAuth;                  // "OAUTH"
  static const std::string sAppleID;                // "APPLEID"
  static const std::string sQNIDTokenScheme;        // "QNIDTOKEN"
  static const std::string sAppleIDPasscodeScheme;  // "APPLEIDPASSCODE"
  // Credentials of kind kAuthNone, for calls where none apply.
  static const DBAuthenticationInfo sEmptyInfo;

  // Credentials of a predefined kind (the system builds kinds 0 and 2 so).
  explicit DBAuthenticationInfo(AuthTypes type = kAuthNone);
  // Account name and password; `extensionIndex` picks the privilege
  // extension keyword among the built-in ones (out of range: none).
  DBAuthenticationInfo(const unistring& userName, const unistring& password);
  DBAuthenticationInfo(const unistring& userName, const unistring& password,
                       int32_t extensionIndex);
  DBAuthenticationInfo(const DBAuthenticationInfo& other);
  DBAuthenticationInfo& operator=(const DBAuthenticationInfo& other);
  ~DBAuthenticationInfo();

  void SetToPredefined(AuthTypes type);
  // Sets name and password; when `clearOthers` is true every other
  // credential (extension, authentication bytes, flags, OAuth and Apple
  // state, account kind) is removed as well.
  void SetToUserNamePassword(const unistring& userName, const unistring& password,
                             const bool& clearOthers);

  // Identity-provider sign-in: stores the five strings, turns it on and
  // rebuilds the credential text (which clears name and password).
  void SetOAuthInfo(const OAuthCredentials& info);
  // False (and `out` untouched) when there is neither an account-service
  // token nor both a request id and an identifier.
  bool GetOAuthInfo(OAuthCredentials& out) const;
  void ClearOAuthInfo();

  void SetAppleCredentialsInfo(const AppleCredentials& info);
  // Note the order: the third argument is the authorisation code, the
  // fourth the token.
  void SetAppleCredentialsInfo(unistring emailAddress, unistring appleIdentifier,
                               unistring authCode, unistring token, unistring passcode,
                               unistring pairedEmailAddress);
  // False when the token, the identifier or the authorisation code is
  // empty.
  bool GetAppleCredentialsInfo(AppleCredentials& out) const;
  void ClearAppleCredentialsInfo();

  // Rebuild the credential text in mNTAuthentication.
  void ResetOAuth();
  void ResetAppleCredentialsInfo();
  // Rebuilds the OAuth or Apple fields from the credential text.  A text of
  // an unexpected shape leaves the fields as they are.
  void ExtractOAuth();

  void SetNTAuthentication(const uint8_t* bytes, size_t length);
  const std::vector<uint8_t>& GetNTAuthentication() const { return mNTAuthentication; }
  void SetPrivilegeExtension(const unistring& keyword) { mPrivilegeExtension = keyword; }
  const unistring& GetPrivilegeExtension() const { return mPrivilegeExtension; }
  // Empties the account name when it equals the password (an old way of
  // passing a password alone), unless it is the guest marker.
  void ClearBackwardCompatibilityUserName();

  AuthTypes GetType() const;
  bool GetIsOAuth() const { return mOAuth; }
  bool GetIsSignInWithApple() const { return mApple; }

  // Same kind; for account-and-password credentials also the account name
  // (ignoring case), the password, the extension and the authentication
  // bytes.
  bool operator==(const DBAuthenticationInfo& other) const;
  bool operator!=(const DBAuthenticationInfo& other) const { return !(*this == other); }
  bool equalExceptPassword(const DBAuthenticationInfo& other) const;

  const unistring& GetAccountName() const { return mUserName; }
  void SetAccountName(const unistring& name) { mUserName = name; }
  const unistring& GetPassword() const { return mPassword; }
  // The service principal name a single-sign-on login carries.
  const unistring& GetSingleSignOnName() const { return mSPN; }
  void SetSingleSignOnName(const unistring& name) { mSPN = name; }
  const unistring& GetOAuthGroupName() const { return mOAuthGroupName; }
  void SetOAuthGroupName(const unistring& name) { mOAuthGroupName = name; }
  uint32_t GetFlags() const { return mFlags; }
  void SetFlags(uint32_t flags) { mFlags = flags; }
  int32_t GetAccountType() const { return mAccountType; }
  void SetAccountType(int32_t type) { mAccountType = type; }
  const OAuthCredentials& GetOAuthCredentials() const { return mOAuthCredentials; }
  const AppleCredentials& GetAppleCredentials() const { return mAppleCredentials; }

 private:
  bool EqualBody(const DBAuthenticationInfo& other, bool withPassword) const;
  void WipeNTAuthentication();
  void SetNTAuthenticationText(std::string& text);

  unistringSecure mUserName;
  unistringSecure mPassword;
  unistringSecure mOAuthGroupName;
  unistring mPrivilegeExtension;
  unistringSecure mSPN;
  std::vector<uint8_t> mNTAuthentication;
  uint32_t mFlags = 0;
  bool mOAuth = false;
  OAuthCredentials mOAuthCredentials;
  bool mApple = false;
  AppleCredentials mAppleCredentials;
  int32_t mAccountType = 0;
};

}  // namespace Velmar
