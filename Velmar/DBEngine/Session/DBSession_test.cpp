#include "Velmar/DBEngine/Session/DBSession.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"

namespace DBSession_test {
namespace {

using Velmar::DBAuthenticationInfo;
using Velmar::DBSession;

class CountCalls : public DBSession::DBSessionMapCallback {
 public:
  bool operator()(DBSession*) override {
    ++mCalls;
    return false;
  }
  int mCalls = 0;
};

TEST(DBSessionTest, IdentityNamesAndCounters) {
  DBAuthenticationInfo auth(u"Ann\uE000 10.0.0.1", u"pw");
  DBSession a(auth);
  DBSession b;
  EXPECT_NE(a.GetID(), 0u);
  EXPECT_NE(a.GetID(), b.GetID());
  EXPECT_EQ(a.GetSessionName(), u"Ann\uE000 10.0.0.1");
  EXPECT_EQ(a.GetAuthenticationInfo().GetPassword(), u"pw");
  EXPECT_EQ(a.GetNextRCTransactionID(), 1u);
  EXPECT_EQ(a.GetNextRCTransactionID(), 2u);
  EXPECT_EQ(b.GetNextRCTransactionID(), 1u) << "each session counts on its own";
  EXPECT_EQ(a.SecondsIdle(), 0u);
  EXPECT_TRUE(a.GetSummariesEnabled());
  EXPECT_EQ(a.GetSummaryOpDefault(), 1);
}

TEST(DBSessionTest, IdsSkipZeroAndTakenIds) {
  const uint32_t saved = DBSession::sLastUniqueDBSessionID.load();
  DBSession::sLastUniqueDBSessionID.store(0xFFFFFFFEu);
  DBSession last;
  EXPECT_EQ(last.GetID(), 0xFFFFFFFFu);
  DBSession held(1);
  DBSession wrapped;
  EXPECT_EQ(wrapped.GetID(), 2u) << "0 is never used, and 1 is held";
  DBSession::sLastUniqueDBSessionID.store(saved);
}

TEST(DBSessionTest, Registry) {
  const uint32_t before = DBSession::CountValidSessions();
  uint32_t id = 0;
  {
    DBSession s;
    id = s.GetID();
    EXPECT_EQ(DBSession::GetSessionFromID(id), &s);
    EXPECT_EQ(DBSession::CountValidSessions(), before + 1);
    CountCalls calls;
    EXPECT_EQ(DBSession::sSessionMap.FindIf(id, calls), &s);
    EXPECT_EQ(calls.mCalls, 1);
    s.RemoveSelfFromSessionMap();
    s.RemoveSelfFromSessionMap();
    EXPECT_EQ(DBSession::GetSessionFromID(id), nullptr);
    EXPECT_EQ(DBSession::sSessionMap.FindIf(id, calls), nullptr);
    EXPECT_EQ(calls.mCalls, 1) << "an unknown id calls nothing";
  }
  EXPECT_EQ(DBSession::CountValidSessions(), before);
}

TEST(DBSessionTest, TemporaryFolder) {
  DBSession s;
  const Velmar::Directory folder = s.GetTempSessionDirectory();
  const int type = s.GetAppType();
  std::u16string expected = u"S";
  for (char c : std::to_string(s.GetID() * 10u + uint32_t(type))) expected.push_back(char16_t(c));
  EXPECT_EQ(folder.GetChildName(), Velmar::unistring(expected));
  EXPECT_TRUE(folder.Exists());
  s.DeleteTempSessionDirectory();
  EXPECT_FALSE(folder.Exists());

  // A folder that cannot be made (here: one left behind) makes the next
  // name be tried.
  Velmar::Directory blocker = *Velmar::Directory::GetTemporaryDirectory();
  blocker.SetToChild(expected);
  ASSERT_EQ(blocker.Create().code, 0);
  const Velmar::Directory next = s.GetTempSessionDirectory();
  EXPECT_EQ(next.GetChildName(), Velmar::unistring(expected + u".1"));
  s.DeleteAllTempSessionDirectories();
  EXPECT_FALSE(next.Exists());
  EXPECT_FALSE(blocker.Exists());
}

}  // namespace
}  // namespace DBSession_test
