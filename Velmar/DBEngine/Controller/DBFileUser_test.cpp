// File users over real database files: sharing one DBFile between
// sessions, closing it with the last user, network sharing switches and
// the safe-delete bookkeeping.
#include "Velmar/DBEngine/Controller/DBFileUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUserOrventCreatorStamp.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Cache/HBLog.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"

namespace Velmar {
namespace DBFileUser_test {
namespace {

// The text form of a value as a plain string.
unistring DBFileUserTextOf(const DBData& data) {
  unistring out;
  (void)data.GetAsText().GetBuffer().Get(out, 0, data.GetAsText().GetLength());
  return out;
}

class DBFileUserTest : public ::testing::Test {
 protected:
  void SetUp() override { mController.Start(false, 4096, nullptr, false, false, false); }

  // A new local database file, open, in the process's file list.
  DBFile* OpenFile(const std::string& name) {
    auto* file = new DBFile(testing::PathOf(mFolder.File(name)), &mSessionA);
    EXPECT_EQ(file->CreateOpen(nullptr, nullptr).code, 0);
    std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
    DBSession::AddToFileList(file);
    return file;
  }
  static bool Listed(DBFile* file) {
    std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
    return std::find(DBSession::sDBFileList.begin(), DBSession::sDBFileList.end(), file) !=
           DBSession::sDBFileList.end();
  }

  // Real time: the storage engine's cleaner runs on its own clock while
  // these cases read and write files.
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSessionA;
  DBSession mSessionB;
};

TEST_F(DBFileUserTest, TwoSessionsShareOneFileThatTheLastUserCloses) {
  DBFile* file = OpenFile("shared.qnr12");
  const uint32_t closedBefore = DBFileUser::sCloseCount.load();
  auto first = DBFileUser::Create(&mSessionA, file, nullptr);
  mSessionA.AddFileUser(first);
  EXPECT_TRUE(first->IsExclusive()) << "the only user of a local file";
  EXPECT_FALSE(first->IsShared());
  auto second = DBFileUser::Create(&mSessionB, file, new HBFile());
  mSessionB.AddFileUser(second);
  EXPECT_EQ(first->GetDBFile(), second->GetDBFile());
  EXPECT_EQ(file->CountFileUsers(), 2u);
  EXPECT_TRUE(first->IsShared());
  EXPECT_FALSE(first->IsExclusive());
  EXPECT_NE(first->GetCreateSerial(), second->GetCreateSerial());

  first.reset();
  EXPECT_EQ(mSessionA.CountFileUsers(), 0u);
  EXPECT_TRUE(Listed(file)) << "the other session still uses the file";
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(DBFileUser::sCloseCount.load(), closedBefore);
  EXPECT_TRUE(second->IsExclusive());

  second.reset();  // also deletes its temporary file
  EXPECT_FALSE(Listed(file));
  EXPECT_EQ(DBFileUser::sCloseCount.load(), closedBefore + 1);
}

TEST_F(DBFileUserTest, SharingSwitches) {
  DBFile* file = OpenFile("share.qnr12");
  auto owner = DBFileUser::Create(&mSessionA, file, nullptr);
  owner->GetPrefs().mFlags |= DocumentPrefs::kSharedWithClients | DocumentPrefs::kPublishedToWeb;
  ASSERT_EQ(owner->SetShareable(true, nullptr).code, 0);
  EXPECT_TRUE(file->IsSharedFlag());
  EXPECT_TRUE(owner->IsSharingOwner());
  EXPECT_EQ(file->mStateFlags.load() & 0x9u, 0x9u) << "sharing bits follow the preferences";

  // Switching off while the file is still shared by another user: 13.
  auto other = DBFileUser::Create(&mSessionB, file, nullptr);
  EXPECT_EQ(owner->SetShareable(false, nullptr).code, 13);
  other.reset();
  EXPECT_EQ(owner->SetShareable(false, nullptr).code, 0);
  EXPECT_FALSE(file->IsSharedFlag());

  owner->Disconnect(unistring(), false);
  EXPECT_EQ(owner->SetShareable(true, nullptr).code, -1) << "a file user that is not open";

  auto noFile = DBFileUser::Create(&mSessionA, nullptr, nullptr);
  EXPECT_EQ(noFile->SetShareable(true, nullptr).code, -1);
  EXPECT_EQ(noFile->SetShareable(false, nullptr).code, 0);
  EXPECT_FALSE(noFile->IsShared());
  EXPECT_FALSE(noFile->IsExclusive());
  EXPECT_FALSE(noFile->SetDirty());
}

TEST_F(DBFileUserTest, DirtyMarkAndLocales) {
  DBFile* file = OpenFile("dirty.qnr12");
  auto user = DBFileUser::Create(&mSessionA, file, nullptr);
  EXPECT_TRUE(user->SetDirty());
  EXPECT_TRUE(file->IsDirty());
  EXPECT_TRUE(user->SetDirty());
  EXPECT_FALSE(user->IsUsingSystemLocale());
  EXPECT_TRUE(DBFileUser::GetLocale(nullptr) == mController.GetDefaultLocale());
  EXPECT_TRUE(DBFileUser::GetLocale(user.get()) == file->mLocale);
  EXPECT_EQ(user->GetDisplayName(), u"dirty");
}

HBKey<255> DBFileUserTestPath(std::vector<uint8_t> subs) {
  HBKey<255> k;
  k.Clear();
  for (uint8_t s : subs) k.Append(HBKey<2>(s));
  return k;
}

std::string DBFileUserTestRead(HBFile* file, const HBAbstractKey& key) {
  HBPosition pos(file);
  char buf[64];
  uint32_t size = 0;
  if (pos.Get(key, buf, size, sizeof buf) == HBPosition::kNoEntry) return "<none>";
  return std::string(buf, size);
}

void DBFileUserTestWrite(HBFile* file, const HBAbstractKey& key, const std::string& v) {
  HBPosition pos(file);
  pos.Put(key, v.data(), uint32_t(v.size()));
}

TEST_F(DBFileUserTest, SubtreesMoveBetweenTheFileAndTheTemporaryFile) {
  DBFile* file = OpenFile("transfer.qnr12");
  // A catalog-like subtree: (40, 1) and (40, 2), and a list of members.
  DBFileUserTestWrite(file, DBFileUserTestPath({40, 1}), "one");
  DBFileUserTestWrite(file, DBFileUserTestPath({40, 2}), "two");
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  auto user = DBFileUser::Create(&mSessionA, file, temp);

  HBPosition tempRoot(temp);
  ASSERT_EQ(user->Download(DBFileUserTestPath({40}), DBFileUserTestPath({90}), tempRoot).code, 0);
  EXPECT_EQ(DBFileUserTestRead(temp, DBFileUserTestPath({90, 2})), "two");
  EXPECT_FALSE(user->SafeDeleteKeyExists(DBFileUserTestPath({90}))) << "protection removed";

  HBPosition invalid;
  EXPECT_EQ(user->Download(DBFileUserTestPath({40}), DBFileUserTestPath({91}), invalid).code, 100);

  // Changed in the temporary file, copied back.
  DBFileUserTestWrite(temp, DBFileUserTestPath({90, 1}), "uno");
  ASSERT_EQ(user->Upload(DBFileUserTestPath({90}), DBFileUserTestPath({40})).code, 0);
  EXPECT_EQ(DBFileUserTestRead(file, DBFileUserTestPath({40, 1})), "uno");

  // A list of member keys: only the listed ones are copied.
  DBFileUserTestWrite(temp, DBFileUserTestPath({70, 2}), "");
  HBPosition list(temp, DBFileUserTestPath({70}));
  HBPosition target(temp);
  ASSERT_EQ(user->DownloadList(DBFileUserTestPath({40}), list, DBFileUserTestPath({80}), target).code, 0);
  EXPECT_EQ(DBFileUserTestRead(temp, DBFileUserTestPath({80, 2})), "two");
  EXPECT_EQ(DBFileUserTestRead(temp, DBFileUserTestPath({80, 1})), "<none>");
  EXPECT_EQ(user->DownloadList(DBFileUserTestPath({41}), list, DBFileUserTestPath({81}), target).code, 0)
      << "a missing source copies nothing";

  // A protected key is not deleted.
  user->AddSafeDeleteKey(DBFileUserTestPath({80, 2}), false);
  HBPosition del(temp);
  EXPECT_FALSE(user->SafeDelete(del, DBFileUserTestPath({80, 2})));
  EXPECT_EQ(DBFileUserTestRead(temp, DBFileUserTestPath({80, 2})), "two");
  user->RemoveSafeDeleteKey(DBFileUserTestPath({80, 2}));
  EXPECT_TRUE(user->SafeDelete(del, DBFileUserTestPath({80, 2})));
  EXPECT_EQ(DBFileUserTestRead(temp, DBFileUserTestPath({80, 2})), "<none>");

  auto noFile = DBFileUser::Create(&mSessionA, nullptr, nullptr);
  EXPECT_EQ(noFile->Upload(DBFileUserTestPath({90}), DBFileUserTestPath({40})).code, 6);

  // A read-only database file takes no upload.
  DBFile* other = OpenFile("readonly.qnr12");
  ASSERT_EQ(other->Close().code, 0);
  ASSERT_EQ(other->Open(File::Permission(0)).code, 0);
  auto reader = DBFileUser::Create(&mSessionA, other, nullptr);
  EXPECT_EQ(reader->Upload(DBFileUserTestPath({90}), DBFileUserTestPath({40})).code, 6);
}

// Whether another session could take a write lock on the key of the file
// right now (no wait).
bool DBFileUserTestWritable(DBEngineController& controller, uint32_t fileId,
                            const HBAbstractKey& key) {
  DBLockMgr* locks = controller.GetLockMgr();
  DBLockUser outsider(0x7777, 0, nullptr, locks);
  const DBLockPath path = DBLock::MakePath(int32_t(fileId), key, fileId);
  if (locks->Lock(10, outsider, path, 0, nullptr).code != 0) return false;
  EXPECT_EQ(locks->Unlock(outsider, path, 10, 0, DBMesgAddr()).code, 0);
  return true;
}

TEST_F(DBFileUserTest, PauseHoldsTheRootLockUntilResume) {
  DBFile* file = OpenFile("pause.qnr12");
  DBFileUserTestWrite(file, DBFileUserTestPath({40, 1}), "one");
  auto owner = DBFileUser::Create(&mSessionA, file, nullptr);
  auto other = DBFileUser::Create(&mSessionB, file, nullptr);
  const uint32_t id = owner->GetFileID();
  mController.GetCounters().mEnabled = true;
  const uint64_t lockWaitsBefore = mController.GetCounters().mPauseLock.GetCount();

  EXPECT_EQ(owner->Resume().code, 5) << "not paused";
  ASSERT_EQ(owner->Pause(6, 0xFFFFFFFFu).code, 0);
  EXPECT_TRUE(file->IsPaused());
  EXPECT_EQ(owner->GetPausedLockType(), 6);
  EXPECT_EQ(mController.GetCounters().mPauseLock.GetCount(), lockWaitsBefore + 1);
  EXPECT_EQ(mController.GetCounters().mPauseFile.GetCount(), 1u);
  EXPECT_FALSE(DBFileUserTestWritable(mController, id, KNull)) << "the root lock is held";

  // Someone else's pause or compaction finds the file paused and leaves it so.
  EXPECT_EQ(other->Pause(6, 0).code, 5);
  EXPECT_EQ(other->Compact().code, 5);
  EXPECT_TRUE(file->IsPaused());

  ASSERT_EQ(owner->Resume().code, 0);
  EXPECT_FALSE(file->IsPaused());
  EXPECT_EQ(owner->GetPausedLockType(), 0);
  EXPECT_TRUE(DBFileUserTestWritable(mController, id, KNull)) << "released by Resume";
  EXPECT_EQ(owner->Resume().code, 5);

  // A pause that cannot get its lock in time leaves nothing behind.
  DBLockMgr* locks = mController.GetLockMgr();
  DBLockUser outsider(0x7777, 0, nullptr, locks);
  const DBLockPath root = DBLock::MakePath(int32_t(id), KNull, id);
  ASSERT_EQ(locks->Lock(10, outsider, root, 0, nullptr).code, 0);
  EXPECT_NE(owner->Pause(6, 0).code, 0);
  EXPECT_FALSE(file->IsPaused());
  EXPECT_EQ(owner->GetPausedLockType(), 0);
  ASSERT_EQ(locks->Unlock(outsider, root, 10, 0, DBMesgAddr()).code, 0);
  mController.GetCounters().mEnabled = false;
}

TEST_F(DBFileUserTest, CompactAndOptimizeKeepTheDataAndReleaseThePause) {
  DBFile* file = OpenFile("compact.qnr12");
  for (uint8_t i = 1; i <= 50; ++i) {
    DBFileUserTestWrite(file, DBFileUserTestPath({40, i}), std::string(40, char('a' + i % 26)));
  }
  for (uint8_t i = 1; i <= 50; i += 2) {
    HBPosition pos(file);
    pos.Delete(DBFileUserTestPath({40, i}));
  }
  auto user = DBFileUser::Create(&mSessionA, file, nullptr);
  using Op = Error (DBFileUser::*)();
  for (Op op : {Op(&DBFileUser::Compact), Op(&DBFileUser::Optimize)}) {
    ASSERT_EQ(((*user).*op)().code, 0);
    EXPECT_FALSE(file->IsPaused());
    EXPECT_TRUE(DBFileUserTestWritable(mController, user->GetFileID(), KNull));
    EXPECT_EQ(DBFileUserTestRead(file, DBFileUserTestPath({40, 2})), std::string(40, 'c'));
    EXPECT_EQ(DBFileUserTestRead(file, DBFileUserTestPath({40, 3})), "<none>");
  }

  // Not a local file: no pause, no compaction, no copy.
  auto* hosted = new DBFile(UniversalPath(UniversalPath::kType_QNNet, u"\xE000host\xE000", u"p.qnr12"),
                            &mSessionA);
  auto guest = DBFileUser::Create(&mSessionA, hosted, nullptr);
  EXPECT_EQ(guest->Pause(6, 0).code, 5);
  EXPECT_EQ(guest->Compact().code, 3);
  EXPECT_EQ(guest->Optimize().code, 3);
  auto noFile = DBFileUser::Create(&mSessionA, nullptr, nullptr);
  EXPECT_EQ(noFile->Copy(testing::PathOf(mFolder.File("x.qnr12"))).code, 820);
  EXPECT_EQ(noFile->CopyCompressed(testing::PathOf(mFolder.File("y.qnr12")), false).code, 820);
}

TEST_F(DBFileUserTest, TransfersReleaseTheirLocks) {
  DBFile* file = OpenFile("locks.qnr12");
  DBFileUserTestWrite(file, DBFileUserTestPath({40, 1}), "one");
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  auto user = DBFileUser::Create(&mSessionA, file, temp);
  const uint32_t id = user->GetFileID();
  HBPosition tempRoot(temp);
  ASSERT_EQ(user->Download(DBFileUserTestPath({40}), DBFileUserTestPath({90}), tempRoot).code, 0);
  EXPECT_TRUE(DBFileUserTestWritable(mController, id, DBFileUserTestPath({40})));
  ASSERT_EQ(user->Upload(DBFileUserTestPath({90}), DBFileUserTestPath({41})).code, 0);
  EXPECT_TRUE(DBFileUserTestWritable(mController, id, DBFileUserTestPath({41})));
  EXPECT_EQ(DBFileUserTestRead(file, DBFileUserTestPath({41, 1})), "one");
  HBPosition list(temp, DBFileUserTestPath({90}));
  ASSERT_EQ(user->DownloadList(DBFileUserTestPath({40}), list, DBFileUserTestPath({80}), tempRoot).code, 0);
  EXPECT_TRUE(DBFileUserTestWritable(mController, id, DBFileUserTestPath({40})));
}

std::vector<uint8_t> DBFileUserTestStamp(HBFile* file) {
  HBKey<255> key;
  key.Concat(KStatus, KSCreatorStamp);
  HBPosition pos(file);
  char buf[128];
  uint32_t size = 0;
  if (pos.Get(key, buf, size, sizeof buf) == HBPosition::kNoEntry) return {};
  return std::vector<uint8_t>(buf, buf + size);
}

TEST_F(DBFileUserTest, CreatorStampRecord) {
  DBFile* file = OpenFile("stamp.qnr12");
  auto user = DBFileUser::Create(&mSessionA, file, nullptr);
  DBFileUserOrventCreatorStamp::Embed_InNewFile(*user, "ORG-1");
  // Version, unit count, then the text in the engine's stored SCSU form
  // (the bytes a text stream writes after its length prefix).
  std::vector<uint8_t> expected = {0, 0, 0, 101, 0, 0, 0, 5};
  {
    StringSwapStream text;
    text.Put(unistring(u"ORG-1"));
    const std::string stored = text.str();
    ASSERT_EQ(uint8_t(stored[0]), 5) << "a one-byte length prefix";
    expected.insert(expected.end(), stored.begin() + 1, stored.end());
  }
  EXPECT_EQ(DBFileUserTestStamp(file), expected);
  DBFileUserOrventCreatorStamp::Embed_InNewFile(*user, "ORG-1");
  DBFileUserOrventCreatorStamp read(user.get());
  EXPECT_TRUE(read.IsSameOrganizationStamp(u"ORG-1"));
  EXPECT_FALSE(read.IsSameOrganizationStamp(u"org-1"));

  DBFileUserOrventCreatorStamp wide(user.get());
  wide.SetOrganizationStamp(u"Organisation é中😀");
  ASSERT_EQ(wide.Write(user.get()).code, 0);
  DBFileUserOrventCreatorStamp back(user.get());
  EXPECT_EQ(back.GetOrganizationStamp(), u"Organisation é中😀");

  DBFileUserOrventCreatorStamp::Embed_InNewFile(*user, "");
  EXPECT_TRUE(DBFileUserTestStamp(file).empty()) << "an empty identifier removes the stamp";
  DBFileUserOrventCreatorStamp none(user.get());
  EXPECT_EQ(none.Read(user.get()).code, 10);
  EXPECT_EQ(none.RemoveOrganizationStamp(user.get()).code, 10);
  EXPECT_EQ(none.Read(nullptr).code, 5);

  // Damaged records: another version, a zero count, a count beyond the text.
  HBKey<255> key;
  key.Concat(KStatus, KSCreatorStamp);
  const std::vector<std::pair<std::vector<uint8_t>, int>> damaged = {
      {{0, 0, 0, 100, 0, 0, 0, 1, 'A'}, 21},
      {{0, 0, 0, 101, 0, 0, 0, 0}, 10},
      {{0, 0, 0, 101, 0, 0, 0, 9, 'A', 'B'}, 10},
      {{0, 0, 0, 101, 0xFF, 0xFF, 0xFF, 0xFF, 'A'}, 10},
      {{0, 0, 0}, 21},
  };
  for (const auto& [bytes, code] : damaged) {
    {
      HBPosition pos(file);
      pos.Put(key, bytes.data(), uint32_t(bytes.size()));
    }
    DBFileUserOrventCreatorStamp stamp(user.get());
    EXPECT_EQ(stamp.Read(user.get()).code, code);
    EXPECT_TRUE(stamp.GetOrganizationStamp().empty());
  }
}

DBData* DBFileUserTestText(const char16_t* text) {
  auto* d = new DBData;
  d->SetAsText(text, Locale(), kDBDataType_Text);
  return d;
}

std::vector<unistring> DBFileUserTestExpand(DBFileUser& user, std::vector<unistring> texts) {
  std::vector<UniversalPath> paths;
  for (const auto& t : texts) {
    UniversalPath p;
    p.SetUserEntryFormat(t);
    paths.push_back(p);
  }
  user.ExpandVariables(paths);
  std::vector<unistring> out;
  for (const auto& p : paths) out.push_back(p.GetUserEntryFormat());
  return out;
}

unistring DBFileUserTestForm(const unistring& text) {
  UniversalPath p;
  p.SetUserEntryFormat(text);
  return p.GetUserEntryFormat();
}

TEST_F(DBFileUserTest, PathVariables) {
  auto user = DBFileUser::Create(&mSessionA, nullptr, nullptr);
  user->GetScopedVars().SetVariableValue(u"$x", DBFileUserTestText(u"/Users/me"), true);
  user->GetScopedVars().SetVariableValue(u"$self", DBFileUserTestText(u"$self/$x"), true);
  user->GetScopedVars().SetVariableValue(u"$$", DBFileUserTestText(u"scoped"), false);
  user->GetGlobalVars().SetVariableValue(u"$$x", DBFileUserTestText(u"/Global"), true);
  user->GetScopedVars().SetVariableValue(u"$two", DBFileUserTestText(u"/a\r/b"), true);

  struct Row {
    std::vector<unistring> in;
    std::vector<unistring> out;
  };
  const std::vector<Row> rows = {
      {{u"a$b/c"}, {u"a$b/c"}},
      {{u"$x/file"}, {DBFileUserTestForm(u"/Users/me/file")}},
      {{u"$undefined/file"}, {u"$undefined/file"}},
      {{u"$$x:y"}, {DBFileUserTestForm(u"/Global:y")}},
      {{u"$$/f"}, {DBFileUserTestForm(u"scoped/f")}},
      {{u"$self/f"}, {DBFileUserTestForm(u"$self/$x/f")}},
      {{u"$two/c"}, {DBFileUserTestForm(u"/a"), DBFileUserTestForm(u"/b/c")}},
  };
  for (const auto& row : rows) {
    std::vector<unistring> expected = row.out;
    if (row.in == row.out) expected = {DBFileUserTestForm(row.in[0])};
    EXPECT_EQ(DBFileUserTestExpand(*user, row.in), expected) << std::string(row.in[0].begin(), row.in[0].end());
  }
  EXPECT_FALSE(user->GetDefaultFileFilter()(UniversalPath(), nullptr, true));
}

bool DBFileUserTestTokenLookup(const unistring& token, unistring& email) {
  if (token.rfind(u"known.", 0) != 0) return false;
  email = u"ann@example.com";
  return true;
}

TEST_F(DBFileUserTest, GetValuesAndAccountNames) {
  DBFile* file = OpenFile("Get Values.qnr12");
  auto user = DBFileUser::Create(&mSessionA, file, nullptr);
  user->SetPrivilegeSetName(u"[Full Access]");
  DBData value;
  auto get = [&](uint16_t code) {
    Error err = user->GetValue(code, nullptr, 1, value);
    return std::make_pair(int(err.code), DBFileUserTextOf(value));
  };
  EXPECT_EQ(get(1005), std::make_pair(0, unistring(u"Get Values")));
  EXPECT_EQ(get(1034), std::make_pair(0, unistring(u"[Full Access]")));
  EXPECT_EQ(get(1115), std::make_pair(0, unistring(u"arm64")));
  EXPECT_EQ(get(1108), std::make_pair(0, unistring(u"0")));
  EXPECT_EQ(get(1018).first, 1223) << "no printer outside guest mode";
  EXPECT_EQ(get(1135).first, 1223);
  EXPECT_EQ(get(1114).first, 1223);
  EXPECT_EQ(get(1000).first, 1223);
  value.SetAsText(u"stale", Locale(), kDBDataType_Text);
  EXPECT_EQ(get(1010), std::make_pair(0, unistring())) << "answered by the application";
  EXPECT_EQ(get(1036).second, u"TCP/IP");
  EXPECT_EQ(get(1101).second.size(), 36u);

  const unistring spaced = u"a very long display name " + unistring(80, u'x');
  const unistring token = u"eyJhbGciOi." + unistring(140, u'Q') + u".sig_-";
  const unistring known = u"known." + unistring(120, u'Z');
  struct Row {
    unistring account;
    unistring answer;
  };
  const std::vector<Row> rows = {
      {u"Ann", u"Ann"},
      {DBUserAccount::sGuestAccountName, u"[Guest]"},
      {spaced, spaced},
      {token, u""},
      {known, u"ann@example.com"},
  };
  DBFileUser::AccountTokenLookup previous = DBFileUser::SetAccountTokenLookup(DBFileUserTestTokenLookup);
  for (const auto& row : rows) {
    user->GetAuthenticationInfo().SetAccountName(row.account);
    EXPECT_EQ(get(1032), std::make_pair(0, row.answer)) << row.account.size();
  }
  DBFileUser::SetAccountTokenLookup(previous);

  // A file user whose file is not open answers 100 and no name.
  ASSERT_EQ(file->Close().code, 0);
  user->GetAuthenticationInfo().SetAccountName(u"Ann");
  EXPECT_EQ(get(1032), std::make_pair(100, unistring()));
  EXPECT_EQ(get(1040).first, 100);

  // A hosted file without a live connection answers nothing.
  auto* hosted = new DBFile(UniversalPath(UniversalPath::kType_QNNet, u"\xE000host\xE000", u"h.qnr12"),
                            &mSessionA);
  auto guest = DBFileUser::Create(&mSessionA, hosted, nullptr);
  value.SetAsText(u"kept", Locale(), kDBDataType_Text);
  EXPECT_EQ(guest->GetValue(1005, nullptr, 1, value).code, 20605);
  EXPECT_EQ(DBFileUserTextOf(value), u"kept");
}

TEST_F(DBFileUserTest, LocaleElementsAsJSON) {
  DBFile* file = OpenFile("json.qnr12");
  auto user = DBFileUser::Create(&mSessionA, file, nullptr);
  DBData value;
  ASSERT_EQ(user->GetValue(1126, nullptr, 1, value).code, 0);
  const std::string system = HBUtf8(DBFileUserTextOf(value));
  EXPECT_EQ(system.rfind("{\r\t\"APIVers\" : 1,\r", 0), 0u) << system.substr(0, 40);
  EXPECT_EQ(system.find('\n'), std::string::npos) << "line breaks are carriage returns";
  EXPECT_NE(system.find("\"Active\" : false"), std::string::npos) << "the file's formats are in use";
  // Keys that begin with digits sort first.
  EXPECT_LT(system.find("\"0d\""), system.find("\"YYyy\""));
  EXPECT_LT(system.find("\"1000s\""), system.find("\"Decimal\""));
  EXPECT_NE(system.find("\"NameList\""), std::string::npos);

  ASSERT_EQ(user->GetValue(1127, nullptr, 1, value).code, 0);
  const std::string fileDoc = HBUtf8(DBFileUserTextOf(value));
  EXPECT_NE(fileDoc.find("\"Active\" : true"), std::string::npos);

  auto noFile = DBFileUser::Create(&mSessionA, nullptr, nullptr);
  value.SetAsText(u"kept", Locale(), kDBDataType_Text);
  EXPECT_EQ(noFile->GetValue(1127, nullptr, 1, value).code, 0);
  EXPECT_EQ(DBFileUserTextOf(value), u"kept");
}

TEST_F(DBFileUserTest, PreferencesAreSavedIntoTheFile) {
  DBFile* file = OpenFile("prefs.qnr12");
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  auto user = DBFileUser::Create(&mSessionA, file, temp);
  user->SetAllowCatalogMods(false);
  user->GetPrefs().mIconType = 999;
  ASSERT_EQ(user->SavePreferences().code, 0);
  HBKey<255> prefsKey;
  prefsKey.Concat(KStatus, KDefaults);
  HBPosition pos(file);
  DocumentPrefs stored;
  ASSERT_TRUE(stored.Read(pos, prefsKey));
  EXPECT_EQ(stored.mFlags & DocumentPrefs::kNoCatalogMods, DocumentPrefs::kNoCatalogMods);
  EXPECT_EQ(stored.mIconType, 999);
  user->SetAllowCatalogMods(true);
  EXPECT_EQ(user->GetPreferences().mFlags & DocumentPrefs::kNoCatalogMods, 0u);

  uint16_t version = 0;
  EXPECT_FALSE(user->GetFileFormatVersion(version));

  // A read-only database file: the upload error is reported.
  DBFile* other = OpenFile("prefs-ro.qnr12");
  ASSERT_EQ(other->Close().code, 0);
  ASSERT_EQ(other->Open(File::Permission(0)).code, 0);
  auto* temp2 = new HBFile();
  ASSERT_EQ(temp2->CreateOpen(nullptr, nullptr).code, 0);
  auto reader = DBFileUser::Create(&mSessionA, other, temp2);
  EXPECT_EQ(reader->SavePreferences().code, 6);
}

TEST(DBSafeDeleteMgr, CountsKeysAndTheirPrefixes) {
  auto key = [](std::vector<uint8_t> subs) {
    HBKey<255> k;
    k.Clear();
    for (uint8_t s : subs) k.Append(HBKey<2>(s));
    return k;
  };
  DBSafeDeleteMgr mgr;
  mgr.Add(key({1, 2, 3}), false);
  EXPECT_EQ(mgr.GetCount(key({1})), 1u);
  EXPECT_EQ(mgr.GetCount(key({1, 2})), 1u);
  EXPECT_EQ(mgr.GetCount(key({1, 2, 3})), 1u);
  mgr.Add(key({1, 2, 4}), false);
  EXPECT_EQ(mgr.GetCount(key({1, 2})), 2u);
  mgr.Remove(key({1, 2, 3}));
  EXPECT_FALSE(mgr.Exist(key({1, 2, 3})));
  EXPECT_EQ(mgr.GetCount(key({1, 2})), 1u);
  EXPECT_EQ(mgr.GetCount(key({1})), 1u);
  mgr.Remove(key({1, 2, 4}));
  EXPECT_FALSE(mgr.Exist(key({1})));

  // Locks: the first range gets the built-in lock, the next its own; the
  // same range always the same lock.
  ReentrantMutex* a = mgr.Add(key({5, 1}), true);
  ReentrantMutex* b = mgr.Add(key({6}), true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(mgr.Add(key({5, 2}), true), a);
  EXPECT_EQ(mgr.Add(key({7}), false), nullptr);

  // Keys that cannot be held.
  HBKey<255> empty;
  empty.Clear();
  EXPECT_EQ(mgr.Add(empty, true), nullptr);
  HBKey<255> longKey;
  longKey.Clear();
  for (int i = 0; i < 15; ++i) longKey.Append(HBKey<2>(uint8_t(i + 1)));  // 30 bytes
  mgr.Add(longKey, false);
  EXPECT_TRUE(mgr.Exist(longKey));
  HBKey<255> tooLong(longKey);
  uint8_t one = 9;
  tooLong.Append(&one, 0);  // a marker sub-key: 32 bytes
  EXPECT_GT(tooLong.GetLength(), 30);
  mgr.Add(tooLong, false);
  EXPECT_FALSE(mgr.Exist(tooLong));
  mgr.Remove(tooLong);
  EXPECT_TRUE(mgr.Exist(longKey));
}

}  // namespace
}  // namespace DBFileUser_test
}  // namespace Velmar

namespace Velmar {
namespace DBFileUser_test {
namespace {

TEST_F(DBFileUserTest, ThumbnailCachesAndTheirStorageSettings) {
  DBFile* file = OpenFile("thumbs.qnr12");
  auto first = DBFileUser::Create(&mSessionA, file, nullptr);
  auto second = DBFileUser::Create(&mSessionB, file, nullptr);
  EXPECT_FALSE(file->IsHostThumbnailPersistenceSet());
  first->ApplyRemoteThumbnailStorageManagerSettings();
  EXPECT_TRUE(file->IsHostThumbnailPersistenceSet());
  second->ApplyRemoteThumbnailStorageManagerSettings();  // once per file: nothing more
  EXPECT_TRUE(file->IsHostThumbnailPersistenceSet());

  // A cached thumbnail and the folders above it go; temporary thumbnails
  // are cleared whole.
  std::string thumbs;
  ASSERT_TRUE(file->GetThumbsFolder().ConvertToStdString(thumbs, Unicode::kEncoding_UTF8));
  ASSERT_FALSE(thumbs.empty());
  std::error_code ec;
  std::filesystem::create_directories(thumbs, ec);
  ASSERT_FALSE(ec);
  std::ofstream(thumbs + "/small.png") << "png";
  const std::filesystem::path digestFolder = std::filesystem::path(thumbs).parent_path().parent_path();
  ASSERT_TRUE(std::filesystem::exists(digestFolder));
  first->ClearThumbnailCaches();
  EXPECT_FALSE(std::filesystem::exists(thumbs));
  EXPECT_FALSE(std::filesystem::exists(digestFolder)) << "empty folders above it go too";
  first->ClearThumbnailCaches();  // nothing left: no harm
}

}  // namespace
}  // namespace DBFileUser_test
}  // namespace Velmar
