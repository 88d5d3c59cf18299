// Account-service names: fallbacks, case-insensitive ids and the 599-second
// cache under an injected clock.
#include "Velmar/DBEngine/Controller/DBAccountNames.h"

#include <gtest/gtest.h>

#include "Velmar/Support/Core/FakeClockTestUtil.h"

namespace Velmar {
namespace DBAccountNames_test {
namespace {

int& DBAccountNamesTestRequests() {
  static int n = 0;
  return n;
}

class DBAccountNamesTestApi : public IOrganizationApi {
 public:
  bool getOrganizationById(const unistring& teamID, unistring& name) override {
    ++DBAccountNamesTestRequests();
    if (teamID != u"T1") return false;
    name = u"Team One";
    return true;
  }
  bool getAllGroupsForOrganization(const unistring&, std::vector<Named>& groups) override {
    ++DBAccountNamesTestRequests();
    groups = {{u"abc-GROUP", u"Sales"}, {u"empty", u""}};
    return true;
  }
  bool getAllUsersForOganization(const unistring&, std::vector<Named>& users) override {
    ++DBAccountNamesTestRequests();
    users = {{u"U1", u"ann@example.com"}};
    return true;
  }
};

IOrganizationApi* DBAccountNamesTestMaker() { return new DBAccountNamesTestApi; }

class DBAccountNamesTest : public ::testing::Test {
 protected:
  DBAccountNamesTest() {
    mPrevious = SetOrganizationApiMaker(DBAccountNamesTestMaker);
    DBAccountNamesTestRequests() = 0;
    MutexHolder<Mutex> hold(gGuidToNameCacheMutex);
    gGuidToNameCache.clear();
  }
  ~DBAccountNamesTest() override {
    SetOrganizationApiMaker(mPrevious);
    MutexHolder<Mutex> hold(gGuidToNameCacheMutex);
    gGuidToNameCache.clear();
  }
  testing::FakeCoreClock mClock;
  OrganizationApiMaker mPrevious = nullptr;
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

  SetOrganizationApiMaker(nullptr);
  EXPECT_EQ(FetchTeamNameFromQNIDTeamID(u"T1"), u"T1") << "no service";
}

}  // namespace
}  // namespace DBAccountNames_test
}  // namespace Velmar
