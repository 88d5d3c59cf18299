#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "cloud/Identity/QNID.h"

namespace DBAuthenticationInfo_test {
namespace {

using Velmar::DBAuthenticationInfo;
using Velmar::unistring;

std::string Text(const DBAuthenticationInfo& a) {
  const auto& b = a.GetNTAuthentication();
  return std::string(b.begin(), b.end());
}

void SetText(DBAuthenticationInfo& a, const std::string& s) {
  a.SetNTAuthentication(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Restores the account-service token and application type it changes.
class TokenScope {
 public:
  TokenScope(const std::string& token, Velmar::ApplicationInfo::AppType type)
      : mType(Velmar::ApplicationInfo::GetInstance().GetApplicationType()),
        mToken(Velmar::QNID::GetInstance().GetToken(false)) {
    Velmar::QNID::GetInstance().SetToken(token);
    Velmar::ApplicationInfo::GetInstance().SetApplicationType(type);
  }
  ~TokenScope() {
    Velmar::QNID::GetInstance().SetToken(mToken);
    Velmar::ApplicationInfo::GetInstance().SetApplicationType(mType);
  }

 private:
  Velmar::ApplicationInfo::AppType mType;
  std::string mToken;
};

unistring DBAuthenticationInfoTestResource(int32_t group, int32_t id, int32_t) {
  return (group == 129 && id == 120) ? unistring(u"Host internal") : unistring();
}

TEST(DBAuthenticationInfoTest, GuestMarkerIsExact) {
  ASSERT_EQ(Velmar::kGuestAccountName.size(), 3u);
  EXPECT_EQ(Velmar::kGuestAccountName[0], 0x005B);
  EXPECT_EQ(Velmar::kGuestAccountName[1], 0xE002);
  EXPECT_EQ(Velmar::kGuestAccountName[2], 0x005D);
  EXPECT_EQ(Velmar::DBUserAccount::sGuestAccountName, Velmar::kGuestAccountName);
  EXPECT_EQ(DBAuthenticationInfo::sEmptyInfo.GetType(), DBAuthenticationInfo::kAuthNone);
}

TEST(DBAuthenticationInfoTest, KindsFollowTheFields) {
  TokenScope noToken("", Velmar::ApplicationInfo::kAppType_Desk);
  Velmar::DBResourceHook::Lookups lookups;
  lookups.getString = DBAuthenticationInfoTestResource;
  Velmar::DBResourceHook::Scoped scoped(lookups);

  DBAuthenticationInfo none;
  EXPECT_EQ(none.GetType(), DBAuthenticationInfo::kAuthNone);
  DBAuthenticationInfo guest;
  guest.SetToPredefined(DBAuthenticationInfo::kAuthGuest);
  EXPECT_EQ(guest.GetType(), DBAuthenticationInfo::kAuthGuest);
  EXPECT_EQ(guest.GetPassword(), Velmar::kGuestAccountName);
  DBAuthenticationInfo host(DBAuthenticationInfo::kAuthHostInternal);
  EXPECT_EQ(host.GetType(), DBAuthenticationInfo::kAuthHostInternal);
  EXPECT_EQ(host.GetAccountName(), u"Host internal");
  DBAuthenticationInfo guestName(Velmar::kGuestAccountName, u"anything");
  EXPECT_EQ(guestName.GetType(), DBAuthenticationInfo::kAuthGuest);
  DBAuthenticationInfo plain(u"Ann", u"pw", 2);
  EXPECT_EQ(plain.GetType(), DBAuthenticationInfo::kAuthUserNamePassword);
  EXPECT_EQ(plain.GetPrivilegeExtension(), u"qnapp");
  DBAuthenticationInfo apple(u"Ann", u"pw");
  apple.SetToPredefined(DBAuthenticationInfo::kAuthAppleID);
  EXPECT_EQ(apple.GetType(), DBAuthenticationInfo::kAuthAppleID);
  EXPECT_EQ(apple.GetAccountName(), u"") << "Apple sign-in wipes the account name";
  EXPECT_EQ(Text(apple), "APPLEID;;;;");
  EXPECT_EQ(apple.GetAccountType(), 74);

  // Setting a name and password with clearing ends the Apple state.
  apple.SetToUserNamePassword(u"Bob", u"x", true);
  EXPECT_EQ(apple.GetType(), DBAuthenticationInfo::kAuthUserNamePassword);
  EXPECT_TRUE(apple.GetNTAuthentication().empty());
  EXPECT_EQ(apple.GetAccountType(), 0);
}

TEST(DBAuthenticationInfoTest, OAuthTextWithAndWithoutToken) {
  {
    TokenScope noToken("", Velmar::ApplicationInfo::kAppType_Desk);
    DBAuthenticationInfo a(u"Ann", u"pw");
    a.SetToPredefined(DBAuthenticationInfo::kAuthOAuth);
    EXPECT_EQ(a.GetType(), DBAuthenticationInfo::kAuthOAuth);
    EXPECT_EQ(Text(a), "OAUTH;;");
    EXPECT_EQ(a.GetAccountType(), 0);
    DBAuthenticationInfo::OAuthCredentials out;
    EXPECT_FALSE(a.GetOAuthInfo(out));
  }
  {
    TokenScope token("tok\xC3\xA9", Velmar::ApplicationInfo::kAppType_Desk);
    DBAuthenticationInfo a;
    a.SetToPredefined(DBAuthenticationInfo::kAuthOAuth);
    EXPECT_EQ(Text(a), "OAUTH;QNIDTOKEN;tok\xC3\xA9");
    EXPECT_EQ(a.GetAccountType(), 42);
    DBAuthenticationInfo::OAuthCredentials out;
    ASSERT_TRUE(a.GetOAuthInfo(out));
    EXPECT_EQ(out.mQNIDToken, u"tok\u00E9");
  }
  {
    // A database host never sends the process's own token.
    TokenScope host("tok", Velmar::ApplicationInfo::kAppType_Server);
    DBAuthenticationInfo a;
    a.SetToPredefined(DBAuthenticationInfo::kAuthOAuth);
    EXPECT_EQ(Text(a), "OAUTH;;");
  }
  {
    TokenScope token("tok", Velmar::ApplicationInfo::kAppType_Desk);
    DBAuthenticationInfo a;
    DBAuthenticationInfo::OAuthCredentials c;
    c.mRequestID = u"r1";
    c.mIdentifier = u"id1";
    c.mAppleIDPasscode = u"123456";
    c.mPairedEmailAddress = u"a@b.c";
    a.SetOAuthInfo(c);
    EXPECT_EQ(Text(a), "OAUTH;r1;id1;APPLEIDPASSCODE;123456;a@b.c");
    EXPECT_EQ(a.GetAccountType(), 74);
  }
}

TEST(DBAuthenticationInfoTest, AppleTextAndArgumentOrder) {
  DBAuthenticationInfo a;
  a.SetAppleCredentialsInfo(u"e@x", u"ident", u"code", u"token", u"", u"");
  EXPECT_EQ(Text(a), "APPLEID;e@x;ident;token;code");
  DBAuthenticationInfo::AppleCredentials out;
  ASSERT_TRUE(a.GetAppleCredentialsInfo(out));
  EXPECT_EQ(out.mAppleAuthCode, u"code");
  EXPECT_EQ(out.mAppleToken, u"token");
  a.SetAppleCredentialsInfo(u"e@x", u"ident", u"code", u"token", u"99", u"p@x");
  EXPECT_EQ(Text(a), "APPLEID;e@x;ident;token;code;APPLEIDPASSCODE;99;p@x");
  a.ClearAppleCredentialsInfo();
  EXPECT_FALSE(a.GetIsSignInWithApple());
  EXPECT_FALSE(a.GetAppleCredentialsInfo(out));
  EXPECT_FALSE(a.GetNTAuthentication().empty()) << "the text stays";
}

// ExtractOAuth acts on the field count only; every other count is ignored.
TEST(DBAuthenticationInfoTest, ExtractOAuthByFieldCount) {
  struct Row {
    std::string text;
    DBAuthenticationInfo::AuthTypes type;
    int32_t accountType;
    const char16_t* requestOrEmail;
    const char16_t* identifierOrToken;
    const char16_t* passcode;
  };
  const Row rows[] = {
      {"OAUTH;;", DBAuthenticationInfo::kAuthOAuth, 0, u"", u"", u""},
      {"OAUTH;r;i", DBAuthenticationInfo::kAuthOAuth, 0, u"r", u"i", u""},
      {"NOPE;r;i", DBAuthenticationInfo::kAuthUserNamePassword, 0, u"r", u"i", u""},
      {"OAUTH;QNIDTOKEN;t", DBAuthenticationInfo::kAuthOAuth, 0, u"", u"t", u""},
      {"APPLEID;e;i;t;c", DBAuthenticationInfo::kAuthAppleID, 74, u"e", u"t", u""},
      {"OAUTH;r;i;APPLEIDPASSCODE;p;m", DBAuthenticationInfo::kAuthOAuth, 74, u"r", u"i", u"p"},
      {"APPLEID;e;i;t;c;APPLEIDPASSCODE;p;m", DBAuthenticationInfo::kAuthAppleID, 74, u"e", u"t",
       u"p"},
      {"OAUTH;r;i;x", DBAuthenticationInfo::kAuthUserNamePassword, 0, u"", u"", u""},
      {"OAUTH", DBAuthenticationInfo::kAuthUserNamePassword, 0, u"", u"", u""},
      {"APPLEID;e;i;t;c;x;y", DBAuthenticationInfo::kAuthUserNamePassword, 0, u"", u"", u""},
      {"A;B;C;D;E;F;G;H;I", DBAuthenticationInfo::kAuthUserNamePassword, 0, u"", u"", u""},
      {"OAUTHX;r;i;APPLEIDPASSCODE;p;m", DBAuthenticationInfo::kAuthUserNamePassword, 0, u"",
       u"", u""},
  };
  for (const Row& row : rows) {
    DBAuthenticationInfo a(u"host", u"side");
    SetText(a, row.text);
    a.ExtractOAuth();
    EXPECT_EQ(a.GetType(), row.type) << row.text;
    EXPECT_EQ(a.GetAccountType(), row.accountType) << row.text;
    if (row.type == DBAuthenticationInfo::kAuthAppleID) {
      EXPECT_EQ(a.GetAppleCredentials().mEmailAddress, row.requestOrEmail) << row.text;
      EXPECT_EQ(a.GetAppleCredentials().mAppleToken, row.identifierOrToken) << row.text;
      EXPECT_EQ(a.GetAppleCredentials().mAppleIDPasscode, row.passcode) << row.text;
    } else if (row.text.find("QNIDTOKEN") != std::string::npos) {
      EXPECT_EQ(a.GetOAuthCredentials().mQNIDToken, row.identifierOrToken) << row.text;
    } else {
      EXPECT_EQ(a.GetOAuthCredentials().mRequestID, row.requestOrEmail) << row.text;
      EXPECT_EQ(a.GetOAuthCredentials().mIdentifier, row.identifierOrToken) << row.text;
      EXPECT_EQ(a.GetOAuthCredentials().mAppleIDPasscode, row.passcode) << row.text;
    }
  }
  // Round trip: the host rebuilds what the client flattened.
  TokenScope noToken("", Velmar::ApplicationInfo::kAppType_Desk);
  DBAuthenticationInfo client;
  DBAuthenticationInfo::OAuthCredentials c;
  c.mRequestID = u"req\u00FC";
  c.mIdentifier = u"ident";
  client.SetOAuthInfo(c);
  DBAuthenticationInfo host;
  host.SetNTAuthentication(client.GetNTAuthentication().data(), client.GetNTAuthentication().size());
  host.ExtractOAuth();
  EXPECT_EQ(host.GetType(), DBAuthenticationInfo::kAuthOAuth);
  EXPECT_EQ(host.GetOAuthCredentials().mRequestID, u"req\u00FC");
}

TEST(DBAuthenticationInfoTest, EqualityAndBackwardCompatibleName) {
  const DBAuthenticationInfo ann(u"Ann", u"Secret");
  EXPECT_TRUE(ann == DBAuthenticationInfo(u"aNN", u"Secret"));
  EXPECT_FALSE(ann == DBAuthenticationInfo(u"Ann", u"secret"));
  EXPECT_TRUE(ann.equalExceptPassword(DBAuthenticationInfo(u"ANN", u"other")));
  EXPECT_FALSE(ann == DBAuthenticationInfo(u"Ann", u"Secret", 1)) << "the extension counts";
  // Other kinds compare by kind alone.
  DBAuthenticationInfo g1, g2(u"x", u"y");
  g1.SetToPredefined(DBAuthenticationInfo::kAuthGuest);
  g2.SetToPredefined(DBAuthenticationInfo::kAuthGuest);
  EXPECT_TRUE(g1 == g2);
  EXPECT_FALSE(g1 == ann);

  DBAuthenticationInfo same(u"pw", u"pw");
  same.ClearBackwardCompatibilityUserName();
  EXPECT_EQ(same.GetAccountName(), u"");
  DBAuthenticationInfo guest(Velmar::kGuestAccountName, Velmar::kGuestAccountName);
  guest.ClearBackwardCompatibilityUserName();
  EXPECT_EQ(guest.GetAccountName(), Velmar::kGuestAccountName);
  DBAuthenticationInfo cased(u"PW", u"pw");
  cased.ClearBackwardCompatibilityUserName();
  EXPECT_EQ(cased.GetAccountName(), u"PW");

  // A copy carries every field.
  DBAuthenticationInfo copy;
  copy = g2;
  EXPECT_TRUE(copy == g2);
  EXPECT_EQ(copy.GetPassword(), Velmar::kGuestAccountName);
}

}  // namespace
}  // namespace DBAuthenticationInfo_test
