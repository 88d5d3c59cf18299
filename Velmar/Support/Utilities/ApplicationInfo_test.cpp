#include "Velmar/Support/Utilities/ApplicationInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace Velmar {
namespace ApplicationInfo_test {
namespace {

using AI = ApplicationInfo;

// Restores the process-wide record after each test.
class ApplicationInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mSavedVersion = mInfo.GetVersionString();
    mSavedType = mInfo.GetApplicationType();
  }
  void TearDown() override { mInfo.SetApplicationInfo(mSavedVersion, mSavedType); }
  AI& mInfo = AI::GetInstance();
  unistring mSavedVersion;
  AI::AppType mSavedType = AI::kAppType_NotSet;
};

TEST(ApplicationInfoTables, AppTypeNames) {
  const struct {
    int32_t type;
    const char16_t* name;
  } kCases[] = {{0, u"developer"},    {1, u"Desk"},          {2, u"Runtime"},  {3, u"Server"},
                {4, u"CWP"},          {5, u"Mobile"},        {6, u"XDBC"},     {7, u"SASE"},
                {8, u"XHV"},          {9, u"WebIntgrPlat"},  {10, u"AdminServer"},
                {11, u"OData"},       {12, u"XKC"},          {13, u"NotSet"},  {99, u"Tool"},
                {100, u"NotSet"},     {-1, u"NotSet"},       {98, u"NotSet"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(AI::GetAppTypeName(AI::AppType(c.type)), std::u16string(c.name)) << c.type;
  }
}

TEST(ApplicationInfoTables, ExecutableTypes) {
  const int32_t kCases[][2] = {{0, 1},  {16, 1}, {1, -2}, {17, -2}, {3, 3}, {19, 3},
                               {18, 5}, {34, 8}, {2, 0},  {4, 0},   {35, 0}, {-1, 0}};
  for (const auto& c : kCases) {
    EXPECT_EQ(AI::MapExecutableTypeToCalcPlatform(AI::ExeType(c[0])), c[1]) << c[0];
  }
  EXPECT_EQ(AI::MaskExeType(AI::ExeType(19)), 3);
  EXPECT_EQ(AI::MaskExeType(AI::ExeType(34)), 2);
  // This device is not a tablet.
  EXPECT_EQ(AI::GetInstance().GetExecutableType(), 3);
}

TEST_F(ApplicationInfoTest, DefaultsOfTheRecord) {
  EXPECT_EQ(mInfo.GetSortProgressInterval(), 10);
  EXPECT_EQ(&mInfo, &AI::GetInstance());
  mInfo.SetXDBCServerType(true);
  EXPECT_TRUE(mInfo.GetXDBCServerType());
  mInfo.SetXDBCServerType(false);
}

TEST_F(ApplicationInfoTest, MajorVersionAndScheme) {
  const struct {
    const char16_t* version;
    const char16_t* major;
    const char16_t* scheme;
  } kCases[] = {{u"5.1.2", u"5", u"qnroauthA5"},
                {u"v19.6 build 7", u"19", u"qnroauthA19"},
                {u"beta", u"", u"qnroauthA"},
                {u"", u"", u"qnroauthA"}};
  for (const auto& c : kCases) {
    mInfo.SetVersionString(std::u16string(c.version));
    EXPECT_EQ(mInfo.GetMajorVersionString(), std::u16string(c.major));
    EXPECT_EQ(mInfo.GetOAuthURLScheme(), std::u16string(c.scheme));
  }
}

TEST_F(ApplicationInfoTest, OAuthReplyURLs) {
  mInfo.SetVersionString(u"5.1.2");
  const struct {
    const char16_t* url;
    bool valid;
  } kCases[] = {
      {u"qnroauthA5://tracking_id=abc123&oauth_identifier=-X9y&error=0", true},
      {u"QNROAUTHA5://TRACKING_ID=ABC123&OAUTH_IDENTIFIER=-X9Y&ERROR=0", true},
      {u"qnroauthA5://tracking_id=-7&oauth_identifier=z&error=-12&more=1", true},
      // A reply-like text that does not start the URL is not a reply.
      {u"evil://x?qnroauthA5://tracking_id=abc&oauth_identifier=d&error=0", false},
      {u" qnroauthA5://tracking_id=abc&oauth_identifier=d&error=0", false},
      {u"qnroauthA5://tracking_id=abc&oauth_identifier=d&error=x1", false},
      {u"qnroauthA5://tracking_id=abc&error=0", false},
      {u"qnroauthA6://tracking_id=abc&oauth_identifier=d&error=0", false},
      {u"qnroauthA5://tracking_id=&oauth_identifier=d&error=0", false},
      {u"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(mInfo.IsValidOAuthLoginURL(std::u16string(c.url)), c.valid)
        << static_cast<std::string>(unistring(std::u16string(c.url)));
  }
}

TEST_F(ApplicationInfoTest, OAuthApplicationTypeAndThreadedSort) {
  const struct {
    AI::AppType type;
    const char16_t* version;
    AI::AppType oauth;
    bool threadedSort;
  } kCases[] = {{AI::kAppType_Desk, u"17.0", AI::kAppType_Developer, true},
                {AI::kAppType_Desk, u"16.0", AI::kAppType_Desk, true},
                {AI::kAppType_Desk, u"99999999999999999999", AI::kAppType_Developer, true},
                {AI::kAppType_Desk, u"", AI::kAppType_Desk, true},
                {AI::kAppType_Server, u"20", AI::kAppType_Server, true},
                {AI::kAppType_Mobile, u"17.0", AI::kAppType_Mobile, false},
                {AI::kAppType_NotSet, u"17.0", AI::kAppType_NotSet, false}};
  for (const auto& c : kCases) {
    mInfo.SetApplicationInfo(std::u16string(c.version), c.type);
    EXPECT_EQ(mInfo.GetApplicationType(), c.type);
    EXPECT_EQ(mInfo.GetOAuthApplicationType(), c.oauth) << c.type;
    EXPECT_EQ(mInfo.IsThreadedSortSupported(), c.threadedSort) << c.type;
  }
}

}  // namespace
}  // namespace ApplicationInfo_test
}  // namespace Velmar
