// Account-service names: fallbacks, case-insensitive ids and the 599-second
// cache under an injected clock.
#include "Velmar/DBEngine/Controller/DBAccountNames.h"

#include <gtest/gtest.h>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "cloud/Factory/CloudFactory.h"

namespace Velmar {
namespace DBAccountNames_test {
namespace {

int& DBAccountNamesTestRequests() {
  static int n = 0;
  return n;
}

unistring& DBAccountNamesTestBaseURL() {
  static unistring url;
  return url;
}

class DBAccountNamesTestApi : public IOrganizationApi {
 public:
  std::shared_ptr<IOrganizationApi::Organization> getOrganizationById(
      const unistring& teamID) override {
    ++DBAccountNamesTestRequests();
    if (teamID != u"T1") return nullptr;
    return std::make_shared<IOrganizationApi::Organization>(u"Team One");
  }
  std::shared_ptr<std::vector<IOrganizationApi::Group>> getAllGroupsForOrganization(
      const unistring&) override {
    ++DBAccountNamesTestRequests();
    return std::make_shared<std::vector<IOrganizationApi::Group>>(
        std::vector<IOrganizationApi::Group>{{u"abc-GROUP", u"Sales"}, {u"empty", u""}});
  }
  std::shared_ptr<std::vector<IOrganizationApi::User>> getAllUsersForOganization(
      const unistring& teamID) override {
    ++DBAccountNamesTestRequests();
    if (teamID != u"T1") return nullptr;
    return std::make_shared<std::vector<IOrganizationApi::User>>(
        std::vector<IOrganizationApi::User>{{u"U1", u"ann@example.com"}});
  }
};

IOrganizationApi* DBAccountNamesTestMaker(const unistring& baseURL) {
  DBAccountNamesTestBaseURL() = baseURL;
  return new DBAccountNamesTestApi;
}

class DBAccountNamesTest : public ::testing::Test {
 protected:
  DBAccountNamesTest() {
    mPrevious = SetOrganizationApiMaker(DBAccountNamesTestMaker);
    mPreviousHosts = CloudFactory::SetAPICommandHosts({{5, u"https://api.example"}});
    DBAccountNamesTestRequests() = 0;
    MutexHolder<Mutex> hold(gGuidToNameCacheMutex);
    gGuidToNameCache.clear();
  }
  ~DBAccountNamesTest() override {
    SetOrganizationApiMaker(mPrevious);
    CloudFactory::SetAPICommandHosts(mPreviousHosts);
    MutexHolder<Mutex> hold(gGuidToNameCacheMutex);
    gGuidToNameCache.clear();
  }
  testing::FakeCoreClock mClock;
  OrganizationApiMaker mPrevious = nullptr;
  std::map<int32_t, unistring> mPreviousHosts;
};

TEST_F(DBAccountNamesTest, NamesFallBackAndAreCachedFor599Seconds) {
  EXPECT_EQ(FetchTeamNameFromQNIDTeamID(u""), u"<Unknown>");
  EXPECT_EQ(DBAccountNamesTestRequests(), 0);
  EXPECT_EQ(FetchTeamNameFromQNIDTeamID(u"T9"), u"T9");
  EXPECT_EQ(FetchTeamNameFromQNIDTeamID(u"T9"), u"T9");
  EXPECT_EQ(DBAccountNamesTestRequests(), 2) << "an unknown id is asked again";

  DBAccountNamesTestRequests() = 0;
  EXPECT_EQ(FetchGroupNameFromQNIDGroupID(u"T1", u"ABC-group"), u"Sales");
  mClock.AdvanceMillis(599 * 1000);
  EXPECT_EQ(FetchGroupNameFromQNIDGroupID(u"T1", u"ABC-group"), u"Sales");
  EXPECT_EQ(DBAccountNamesTestRequests(), 1);
  mClock.AdvanceMillis(1000);
  EXPECT_EQ(FetchGroupNameFromQNIDGroupID(u"T1", u"ABC-group"), u"Sales");
  EXPECT_EQ(DBAccountNamesTestRequests(), 2) << "600 seconds later the service is asked again";

  EXPECT_EQ(FetchGroupNameFromQNIDGroupID(u"T1", u"empty"), u"empty") << "an empty name";
  EXPECT_EQ(FetchEmailNameFromQNIDEmailID(u"T1", u"u1"), u"ann@example.com");
  EXPECT_EQ(FetchEmailNameFromQNIDEmailID(u"T2", u"U2"), u"U2") << "a missing answer";
  EXPECT_EQ(DBAccountNamesTestBaseURL(), u"https://api.example")
      << "the client works on the API host of command 5";

  DBAccountNamesTestRequests() = 0;
  CloudFactory::SetAPICommandHosts({});
  EXPECT_EQ(FetchTeamNameFromQNIDTeamID(u"T1"), u"T1") << "no API host: no client";
  EXPECT_EQ(DBAccountNamesTestRequests(), 0);
  CloudFactory::SetAPICommandHosts({{5, u"https://api.example"}});

  SetOrganizationApiMaker(nullptr);
  EXPECT_EQ(FetchTeamNameFromQNIDTeamID(u"T1"), u"T1") << "no service";
}

}  // namespace
}  // namespace DBAccountNames_test
}  // namespace Velmar
