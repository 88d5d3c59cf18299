// The credential text.  Identity-provider and Apple credentials travel to a
// host as one UTF-8 text in the authentication bytes, fields separated by
// ";" with no escaping: a field that holds ";" cannot be carried, and the
// host tells the forms apart only by their field counts (3, 5, 6 and 8).
// ExtractOAuth therefore accepts exactly those counts and leaves the
// fields alone for any other.
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"

#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/Support/Core/SecureClear.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "cloud/Identity/QNID.h"

namespace Velmar {

const unistring kGuestAccountName = u"[\uE002]";

const std::string DBAuthenticationInfo::soAuth = "OAUTH";
const std::string DBAuthenticationInfo::sAppleID = "APPLEID";
const std::string DBAuthenticationInfo::sQNIDTokenScheme = "QNIDTOKEN";
const std::string DBAuthenticationInfo::sAppleIDPasscodeScheme = "APPLEIDPASSCODE";
const DBAuthenticationInfo DBAuthenticationInfo::sEmptyInfo(DBAuthenticationInfo::kAuthNone);

namespace {

std::string DBAuthenticationInfoToUTF8(const unistring& s) {
  std::string out;
  s.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

unistring DBAuthenticationInfoFromUTF8(const std::string& s) {
  unistring out;
  if (!out.ConvertFromStdString(s, Unicode::kEncoding_UTF8)) out.clear();
  return out;
}

bool DBAuthenticationInfoSameUnits(const unistring& a, const unistring& b) {
  return a.size() == b.size() && std::char_traits<char16_t>::compare(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void DBAuthenticationInfo::OAuthCredentials::ClearCredentials() {
  mRequestID.SecureClear();
  mIdentifier.SecureClear();
  mQNIDToken.SecureClear();
  mAppleIDPasscode.SecureClear();
  mPairedEmailAddress.SecureClear();
}

void DBAuthenticationInfo::AppleCredentials::ClearAppleCredentials() {
  mEmailAddress.SecureClear();
  mAppleIdentifier.SecureClear();
  mAppleToken.SecureClear();
  mAppleAuthCode.SecureClear();
  mAppleIDPasscode.SecureClear();
  mPairedEmailAddress.SecureClear();
}

DBAuthenticationInfo::DBAuthenticationInfo(AuthTypes type) {
  SetToPredefined(type);
  mOAuth = false;
  mApple = false;
  mAccountType = 0;
}

DBAuthenticationInfo::DBAuthenticationInfo(const unistring& userName, const unistring& password)
    : mUserName(userName), mPassword(password) {}

DBAuthenticationInfo::DBAuthenticationInfo(const unistring& userName, const unistring& password,
                                           int32_t extensionIndex)
    : mUserName(userName), mPassword(password) {
  if (extensionIndex >= 0 && extensionIndex < DBPrivilegeExtensions::kBuiltInExtensionCount) {
    mPrivilegeExtension = DBPrivilegeExtensions::kBuiltInExtensions[extensionIndex];
  }
}

DBAuthenticationInfo::DBAuthenticationInfo(const DBAuthenticationInfo& other) = default;

DBAuthenticationInfo& DBAuthenticationInfo::operator=(const DBAuthenticationInfo& other) {
  if (this == &other) return *this;
  mUserName = other.mUserName;
  mPassword = other.mPassword;
  mOAuthGroupName = other.mOAuthGroupName;
  mPrivilegeExtension = other.mPrivilegeExtension;
  mSPN = other.mSPN;
  SetNTAuthentication(other.mNTAuthentication.data(), other.mNTAuthentication.size());
  mFlags = other.mFlags;
  mOAuth = other.mOAuth;
  mOAuthCredentials = other.mOAuthCredentials;
  mApple = other.mApple;
  mAppleCredentials = other.mAppleCredentials;
  mAccountType = other.mAccountType;
  return *this;
}

DBAuthenticationInfo::~DBAuthenticationInfo() { WipeNTAuthentication(); }

void DBAuthenticationInfo::WipeNTAuthentication() {
  if (mNTAuthentication.capacity() != 0) {
    SecureClear(mNTAuthentication.data(), mNTAuthentication.capacity());
  }
  mNTAuthentication.clear();
}

void DBAuthenticationInfo::SetNTAuthentication(const uint8_t* bytes, size_t length) {
  // Wipe first: a shorter or reallocated vector would leave old bytes.
  WipeNTAuthentication();
  if (length != 0 && bytes != nullptr) mNTAuthentication.assign(bytes, bytes + length);
}

void DBAuthenticationInfo::SetNTAuthenticationText(std::string& text) {
  SetNTAuthentication(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  SecureClear(text);
}

void DBAuthenticationInfo::SetToPredefined(AuthTypes type) {
  mUserName.SecureClear();
  mPassword.SecureClear();
  mOAuthGroupName.SecureClear();
  mPrivilegeExtension.clear();
  WipeNTAuthentication();
  mFlags = 0;
  mAccountType = 0;
  mOAuth = false;
  mOAuthCredentials.ClearCredentials();
  mApple = false;
  mAppleCredentials.ClearAppleCredentials();
  switch (type) {
    case kAuthGuest:
      mUserName = kGuestAccountName;
      mPassword = kGuestAccountName;
      break;
    case kAuthHostInternal:
      mPrivilegeExtension = kGuestAccountName;
      mUserName = DBResourceHook::GetResourceString(129, 120, 1);
      break;
    case kAuthOAuth:
      SetOAuthInfo(OAuthCredentials());
      break;
    case kAuthAppleID:
      SetAppleCredentialsInfo(AppleCredentials());
      break;
    default:
      break;
  }
}

void DBAuthenticationInfo::SetToUserNamePassword(const unistring& userName,
                                                 const unistring& password,
                                                 const bool& clearOthers) {
  mUserName = userName;
  mPassword = password;
  if (!clearOthers) return;
  mPrivilegeExtension.clear();
  WipeNTAuthentication();
  mFlags = 0;
  mOAuth = false;
  mOAuthCredentials.ClearCredentials();
  mApple = false;
  mAppleCredentials.ClearAppleCredentials();
  mAccountType = 0;
}

void DBAuthenticationInfo::SetOAuthInfo(const OAuthCredentials& info) {
  mOAuthCredentials = info;
  mOAuth = true;
  ResetOAuth();
}

bool DBAuthenticationInfo::GetOAuthInfo(OAuthCredentials& out) const {
  const OAuthCredentials& c = mOAuthCredentials;
  if (c.mQNIDToken.empty() && (c.mRequestID.empty() || c.mIdentifier.empty())) return false;
  out = c;
  return true;
}

void DBAuthenticationInfo::ClearOAuthInfo() {
  mOAuth = false;
  mOAuthCredentials.ClearCredentials();
  WipeNTAuthentication();
  mAccountType = 0;
}

void DBAuthenticationInfo::SetAppleCredentialsInfo(const AppleCredentials& info) {
  mAppleCredentials = info;
  mApple = true;
  ResetAppleCredentialsInfo();
}

void DBAuthenticationInfo::SetAppleCredentialsInfo(unistring emailAddress,
                                                   unistring appleIdentifier, unistring authCode,
                                                   unistring token, unistring passcode,
                                                   unistring pairedEmailAddress) {
  AppleCredentials c;
  c.mEmailAddress = emailAddress;
  c.mAppleIdentifier = appleIdentifier;
  c.mAppleAuthCode = authCode;
  c.mAppleToken = token;
  c.mAppleIDPasscode = passcode;
  c.mPairedEmailAddress = pairedEmailAddress;
  for (unistring* s : {&emailAddress, &appleIdentifier, &authCode, &token, &passcode,
                       &pairedEmailAddress}) {
    s->SecureClear();
  }
  SetAppleCredentialsInfo(c);
}

bool DBAuthenticationInfo::GetAppleCredentialsInfo(AppleCredentials& out) const {
  const AppleCredentials& c = mAppleCredentials;
  if (c.mAppleToken.empty() || c.mAppleIdentifier.empty() || c.mAppleAuthCode.empty()) {
    return false;
  }
  out = c;
  return true;
}

void DBAuthenticationInfo::ClearAppleCredentialsInfo() {
  mApple = false;
  mAppleCredentials.ClearAppleCredentials();
  mAccountType = 0;
}

void DBAuthenticationInfo::ResetOAuth() {
  mUserName.SecureClear();
  mPassword.SecureClear();
  OAuthCredentials& c = mOAuthCredentials;
  std::string token = QNID::GetInstance().GetToken(false);
  if (!token.empty() &&
      ApplicationInfo::GetInstance().GetApplicationType() != ApplicationInfo::kAppType_Server) {
    c.mQNIDToken = DBAuthenticationInfoFromUTF8(token);
  }
  SecureClear(token);
  std::string text = soAuth + ";";
  if (!c.mRequestID.empty() && !c.mIdentifier.empty()) {
    text += DBAuthenticationInfoToUTF8(c.mRequestID) + ";" + DBAuthenticationInfoToUTF8(c.mIdentifier);
    if (!c.mAppleIDPasscode.empty()) {
      text += ";" + sAppleIDPasscodeScheme + ";" + DBAuthenticationInfoToUTF8(c.mAppleIDPasscode) +
              ";" + DBAuthenticationInfoToUTF8(c.mPairedEmailAddress);
      mAccountType = kAccountTypeApple;
    }
  } else if (!c.mQNIDToken.empty()) {
    text += sQNIDTokenScheme + ";" + DBAuthenticationInfoToUTF8(c.mQNIDToken);
    mAccountType = kAccountTypeQNIDToken;
  } else {
    text += ";";
  }
  SetNTAuthenticationText(text);
}

void DBAuthenticationInfo::ResetAppleCredentialsInfo() {
  mUserName.SecureClear();
  mPassword.SecureClear();
  const AppleCredentials& c = mAppleCredentials;
  std::string text = sAppleID + ";" + DBAuthenticationInfoToUTF8(c.mEmailAddress) + ";" +
                     DBAuthenticationInfoToUTF8(c.mAppleIdentifier) + ";" +
                     DBAuthenticationInfoToUTF8(c.mAppleToken) + ";" +
                     DBAuthenticationInfoToUTF8(c.mAppleAuthCode);
  if (!c.mAppleIDPasscode.empty()) {
    text += ";" + sAppleIDPasscodeScheme + ";" + DBAuthenticationInfoToUTF8(c.mAppleIDPasscode) +
            ";" + DBAuthenticationInfoToUTF8(c.mPairedEmailAddress);
  }
  mAccountType = kAccountTypeApple;
  SetNTAuthenticationText(text);
}

void DBAuthenticationInfo::ExtractOAuth() {
  if (mNTAuthentication.empty()) return;
  std::vector<std::string> f(1);
  for (uint8_t b : mNTAuthentication) {
    if (b == ';') {
      f.emplace_back();
    } else {
      f.back().push_back(char(b));
    }
  }
  auto field = [&f](size_t i) { return DBAuthenticationInfoFromUTF8(f[i]); };
  OAuthCredentials& o = mOAuthCredentials;
  AppleCredentials& a = mAppleCredentials;
  switch (f.size()) {
    case 3:
      mOAuth = f[0] == soAuth;
      if (f[1] == sQNIDTokenScheme) {
        o.mQNIDToken = field(2);
      } else {
        o.mRequestID = field(1);
        o.mIdentifier = field(2);
      }
      break;
    case 5:
      if (f[0] != sAppleID) break;
      mApple = true;
      a.mEmailAddress = field(1);
      a.mAppleIdentifier = field(2);
      a.mAppleToken = field(3);
      a.mAppleAuthCode = field(4);
      mAccountType = kAccountTypeApple;
      break;
    case 6:
      if (f[0] != soAuth) break;
      mOAuth = true;
      o.mRequestID = field(1);
      o.mIdentifier = field(2);
      if (f[3] == sAppleIDPasscodeScheme) {
        o.mAppleIDPasscode = field(4);
        o.mPairedEmailAddress = field(5);
      }
      mAccountType = kAccountTypeApple;
      break;
    case 8:
      mApple = f[0] == sAppleID;
      a.mEmailAddress = field(1);
      a.mAppleIdentifier = field(2);
      a.mAppleToken = field(3);
      a.mAppleAuthCode = field(4);
      if (f[5] == sAppleIDPasscodeScheme) {
        a.mAppleIDPasscode = field(6);
        a.mPairedEmailAddress = field(7);
      }
      mAccountType = kAccountTypeApple;
      break;
    default:
      break;
  }
  for (std::string& s : f) SecureClear(s);
}

void DBAuthenticationInfo::ClearBackwardCompatibilityUserName() {
  if (DBAuthenticationInfoSameUnits(mUserName, mPassword) &&
      !DBAuthenticationInfoSameUnits(mUserName, kGuestAccountName)) {
    mUserName.SecureClear();
  }
}

DBAuthenticationInfo::AuthTypes DBAuthenticationInfo::GetType() const {
  if (mApple) return kAuthAppleID;
  if (mOAuth) return kAuthOAuth;
  if (mUserName.empty()) return kAuthNone;
  if (DBAuthenticationInfoSameUnits(mPrivilegeExtension, kGuestAccountName)) {
    return kAuthHostInternal;
  }
  if (DBAuthenticationInfoSameUnits(mUserName, kGuestAccountName)) return kAuthGuest;
  return kAuthUserNamePassword;
}

bool DBAuthenticationInfo::EqualBody(const DBAuthenticationInfo& other, bool withPassword) const {
  const AuthTypes type = GetType();
  if (type != other.GetType()) return false;
  if (type != kAuthUserNamePassword) return true;
  return mUserName.CaseInsensitiveEqual(other.mUserName) &&
         (!withPassword || DBAuthenticationInfoSameUnits(mPassword, other.mPassword)) &&
         DBAuthenticationInfoSameUnits(mPrivilegeExtension, other.mPrivilegeExtension) &&
         mNTAuthentication == other.mNTAuthentication;
}

bool DBAuthenticationInfo::operator==(const DBAuthenticationInfo& other) const {
  return EqualBody(other, true);
}

bool DBAuthenticationInfo::equalExceptPassword(const DBAuthenticationInfo& other) const {
  return EqualBody(other, false);
}

}  // namespace Velmar
