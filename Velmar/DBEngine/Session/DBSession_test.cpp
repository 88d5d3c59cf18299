#include "Velmar/DBEngine/Session/DBSession.h"

#include <gtest/gtest.h>

#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/Certificate.h"

#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "Velmar/Support/Files/Directory.h"
#include "storage/Cache/StorageTestUtil.h"
#include "session/AppSession/MutexedMap.h"
#include "storage/Keyed/HBPosition.h"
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
  std::shared_ptr<Velmar::DBFileUser> fileUser;
  EXPECT_EQ(a.CreateFileUserObject(nullptr, nullptr, fileUser).code, 0);
  ASSERT_NE(fileUser, nullptr);
  EXPECT_EQ(fileUser->GetSession(), &a);
  EXPECT_EQ(a.GetServerURLHostHint(*fileUser), u"") << "no file, no host";
  EXPECT_TRUE(a.GetSummariesEnabled());
  EXPECT_EQ(a.GetSummaryOpDefault(), 1);
}

// Restores the path-prefix setter whatever the test does.
class PrefixSetterScope {
 public:
  explicit PrefixSetterScope(Velmar::DBUserAccountCatalog::PathPrefixSetter setter) {
    Velmar::DBUserAccountCatalog::sDBRCPathPrefixSetter.store(setter);
  }
  ~PrefixSetterScope() { Velmar::DBUserAccountCatalog::sDBRCPathPrefixSetter.store(nullptr); }
};

Velmar::unistring* sSeenPath = nullptr;

bool PrefixFromName(const Velmar::UniversalPath& path, Velmar::unistring& prefix) {
  if (sSeenPath) *sSeenPath = path.mName;
  prefix = u"/Shared/";
  return true;
}

bool PrefixFails(const Velmar::UniversalPath&, Velmar::unistring& prefix) {
  prefix = u"/partial";
  return false;
}

TEST(DBSessionTest, AFinishedFileUserTakesTheContainerPathPrefix) {
  Velmar::testing::FakeCoreClock clock;
  Velmar::DBEngineController controller;
  controller.Start(false, 4096, nullptr, false, false, false);
  Velmar::testing::TempFolder folder;
  DBSession session;
  auto* file =
      new Velmar::DBFile(Velmar::testing::PathOf(folder.File("Prefix.qnr12")), &session);
  ASSERT_EQ(file->CreateOpen(nullptr, nullptr).code, 0);
  Velmar::unistring seen;
  sSeenPath = &seen;
  // The file goes with its last file user: both stay until the end.
  std::shared_ptr<Velmar::DBFileUser> first, second;
  {
    PrefixSetterScope scope(&PrefixFromName);
    auto* temp = new Velmar::HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    ASSERT_EQ(session.CreateFileUserObject(file, temp, first).code, 0);
    EXPECT_EQ(first->GetBaseDirectoryCatalog()->GetPathPrefix(), u"/Shared/");
    EXPECT_EQ(seen, file->GetPath().mName) << "the setter is given the database file's path";
  }
  {
    PrefixSetterScope scope(&PrefixFails);
    auto* temp = new Velmar::HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    ASSERT_EQ(session.CreateFileUserObject(file, temp, second).code, 0);
    EXPECT_EQ(second->GetBaseDirectoryCatalog()->GetPathPrefix(), u"") << "a failing setter";
  }
  sSeenPath = nullptr;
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

  // The host-side session is registered but not counted as a user's.
  {
    Velmar::NetHostSession host(4000000000u);
    EXPECT_EQ(DBSession::sNetHostSession.load(), &host);
    EXPECT_EQ(DBSession::GetNetHostSession(false), &host);
    EXPECT_EQ(DBSession::CountValidSessions(), before);
  }
  EXPECT_EQ(DBSession::sNetHostSession.load(), nullptr);
}

TEST(DBSessionTest, TheEngineSessionCannotAskForCredentials) {
  DBSession s;
  Velmar::DBAuthenticationInfo info;
  Velmar::unistring* text = nullptr;
  const Velmar::Error err =
      s.Authenticate(Velmar::Error(212), DBSession::LoginFlags(), Velmar::UniversalPath(), info, text,
                     Velmar::Certificate(), Velmar::unistring(), 3);
  EXPECT_EQ(err.code, 212) << "the base answers the error it was given";
  EXPECT_EQ(s.Reauthenticate(Velmar::Error(212), DBSession::LoginFlags(), nullptr, info).code, 1);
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

namespace DBFileError_test {
namespace {

using Velmar::testing::PathOf;
using Velmar::testing::TempFolder;

// A file the engine could not convert: the error names the format version
// it has (stored, or guessed from the extension) when that is too old.
TEST(DBFileErrorTest, NonConvertibleFiles) {
  Velmar::DBEngineController controller;
  controller.Start(false, 4096, nullptr, false, false, false);
  TempFolder folder;
  Velmar::DBSession session;
  struct Row {
    const char* name;
    int storedVersion;  // -1: none stored
    uint32_t flags;
    int32_t code;
    const char16_t* text;
  } rows[] = {
      {"old.qD5", -1, 0, 806, u"5.0"},    {"old.qn", -1, 0, 806, u"2.0"},
      {"old.qd3", -1, 0x80, 806, u"3.0"}, {"x.qnr12", -1, 0x80, 806, u"1.0"},
      {"a.qnr12", 1207, 0, 806, u"1207.0"}, {"b.qnr12", 1208, 0, 802, u""},
      {"c.qnr12", 9, 0x80, 802, u""},
  };
  for (const Row& row : rows) {
    Velmar::DBFile file(PathOf(folder.File(row.name)), &session);
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    if (row.storedVersion >= 0) {
      Velmar::HBKey<255> key;
      key.Concat(Velmar::KStatus, Velmar::KVersion);
      Velmar::HBPosition pos(&file);
      const uint8_t bytes[2] = {uint8_t(row.storedVersion >> 8), uint8_t(row.storedVersion)};
      pos.Put(key, bytes, 2);
    }
    const Velmar::DBFileError e = Velmar::DBFileError::HandleNonConvertibleFile(&file, row.flags);
    EXPECT_EQ(e.code, row.code) << row.name;
    EXPECT_EQ(e.mText, row.text) << row.name;
    EXPECT_EQ(e.mError.code, row.code == 802 ? 816 : 0) << row.name;
    EXPECT_EQ(e.mPath, file.GetPath());
    (void)file.Close();
  }
  Velmar::DBFileError kept;
  EXPECT_FALSE(kept.Retrieve(Velmar::Error(5)));
}

}  // namespace
}  // namespace DBFileError_test

namespace MutexedMap_test {
namespace {

struct Item {
  int value = 0;
};

TEST(MutexedMapTest, WeakEntriesByAddress) {
  Velmar::MutexedMap<Item> map;
  auto a = std::make_shared<Item>(Item{1});
  auto b = std::make_shared<Item>(Item{2});
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.insert_if_unique(a));
  EXPECT_FALSE(map.insert_if_unique(a)) << "one entry per address";
  EXPECT_TRUE(map.insert_if_unique(b));
  EXPECT_EQ(map.find(a.get()), a);
  int sum = 0;
  map.for_each([&sum](Item& i) { sum += i.value; });
  EXPECT_EQ(sum, 3);
  EXPECT_EQ(map.find_if([](Item& i) { return i.value == 2; }), b);
  // The map keeps nothing alive: a dead entry is skipped.
  Item* gone = b.get();
  b.reset();
  EXPECT_EQ(map.find(gone), nullptr);
  EXPECT_EQ(map.find_if([](Item& i) { return i.value == 2; }), nullptr);
  EXPECT_EQ(map.copy_vector().size(), 2u);
  EXPECT_TRUE(map.remove(gone));
  EXPECT_FALSE(map.remove(gone));
  EXPECT_EQ(map.copy_vector().size(), 1u);
}

}  // namespace
}  // namespace MutexedMap_test
