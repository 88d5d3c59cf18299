// Query programs run on a host over the in-process loopback: the program
// goes up in one call, runs in the calling guest's session on the host's
// file, and only its download node comes back; a program error travels
// back as the client's result; a guest that is not logged in, or a lost
// connection, runs nothing.
#include "Velmar/DBEngine/Find/DBRemoteQueryProgram.h"

#include <gtest/gtest.h>

#include <memory>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBQuery.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/NetGuestFile.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBRemoteQueryProgram_test {
namespace {

constexpr uint32_t kSession = 31;

// The host's table of guests: one guest, served by the host's file user.
class ProgramHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection* c, uint32_t session, uint32_t file) override {
    // Any session of the guest's connection, on the hosted file.
    (void)session;
    return (c == mConnection && file == mFileId) ? &mGuest : nullptr;
  }
  RCConnection* mConnection = nullptr;
  uint32_t mFileId = 0;
  NetGuestFile mGuest;
};

// The guest's session on the host, which knows the guest's file user.
class GuestSession : public DBSession {
 public:
  DBFileUser* GetFileUserRefFromID(uint32_t id) override {
    return mFileUser && id == mFileUser->GetFileID() ? mFileUser : nullptr;
  }
  DBFileUser* mFileUser = nullptr;
};

class RemoteProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Hosted.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mSession.mFileUser = mUser.get();
    // A catalog member in the host's file.
    HBPosition root(mUser->GetDBFile());
    root.PutNode(Member());

    DBRemoteQueryProgram::Register(mHostStack);
    mPair = std::make_unique<RCLoopbackPair>(mGuestStack, mHostStack, 5);
    mHost = std::make_unique<ProgramHost>(0x7FFF0073);
    mHost->mConnection = &mPair->HostConnection();
    mHost->mGuest.mLoggedIn = true;
    mHost->mGuest.mFileUser = mUser;
    mHost->mFileId = mUser->GetFileID();
    mClientFile = std::make_unique<HBFile>();
    ASSERT_EQ(mClientFile->CreateOpen(nullptr, nullptr).code, 0);
    mClientRoot = std::make_unique<HBPosition>(mClientFile.get(), KNull);
  }
  void TearDown() override {
    mClientRoot.reset();
    mClientFile.reset();
    mHost.reset();
    mPair.reset();
    mSession.mFileUser = nullptr;
    mUser.reset();
  }

  static HBKey<64> Member() {
    HBKey<64> path;
    path.Set("cat", 3);
    path.Append(KItems);
    path.Append(HBSerialKey<9>(1));
    return path;
  }
  // A program asking the version (70 or another) and whether the member
  // exists, its answer under a download key.
  std::unique_ptr<DBRemoteQueryProgram> Program(uint16_t version, HBKey<32>& answer) {
    auto call = std::make_unique<DBRemoteQueryProgram>(&mPair->GuestConnection(), kSession,
                                                       mHost->mFileId);
    DBProgramPosition& program = call->GetProgram();
    mClientRoot->Delete(KIndex);
    program.SetRootPosition(*mClientRoot, KIndex);
    HBPosition step;
    HBKey<32> stepKey;
    program.CreateNextInstruction(1, step, stepKey);
    step.InternalPutSwapped(KSrc, version);
    program.CreateNextInstruction(41, step, stepKey);
    step.InternalPutSwapped(KFileId, int32_t(mUser->GetFileID()));
    step.Put(KSrc, Member());
    program.GetNextDownloadDataKey(answer);
    step.Put(KDest, answer);
    return call;
  }
  // The client's copy of a program node, or nothing.
  bool ClientNode(const HBAbstractKey& key, HBPosition& out) {
    HBPosition program;
    return program.GetAnchor(*mClientRoot, KIndex) && out.GetAnchor(program, key);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  GuestSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  RCNetworkStack mGuestStack, mHostStack;
  std::unique_ptr<RCLoopbackPair> mPair;
  std::unique_ptr<ProgramHost> mHost;
  std::unique_ptr<HBFile> mClientFile;
  std::unique_ptr<HBPosition> mClientRoot;
};

TEST_F(RemoteProgramTest, TheHostRunsTheProgramAndSendsBackItsDownloads) {
  HBKey<32> answer;
  std::unique_ptr<DBRemoteQueryProgram> call = Program(70, answer);
  ASSERT_EQ(call->Execute().code, 0);
  HBPosition node;
  ASSERT_TRUE(ClientNode(answer, node));
  HBKey<8> value;
  ASSERT_NE(node.Get(KBegin, value, 8), HBPosition::kNoEntry);
  EXPECT_EQ(value, KTrue);
  // Success sends no error value back.
  HBPosition download;
  ASSERT_TRUE(ClientNode(KDownload, download));
  EXPECT_EQ(download.Get(KBegin), HBPosition::kNoEntry);
  // Only the download node came back: it holds the one answer, nothing
  // of the instructions or the uploads.
  download.GetBegin();
  HBKey<255> key;
  int children = 0;
  while (download.GetNext(key) != HBPosition::kNoEntry) ++children;
  EXPECT_EQ(children, 1);
}

TEST_F(RemoteProgramTest, AHostErrorIsTheClientsResultAndStopsTheProgram) {
  HBKey<32> answer;
  std::unique_ptr<DBRemoteQueryProgram> call = Program(69, answer);
  EXPECT_EQ(call->Execute().code, 5);
  HBPosition node;
  EXPECT_FALSE(ClientNode(answer, node));
}

TEST_F(RemoteProgramTest, NothingRunsForAGuestNotLoggedInOrALostConnection) {
  const struct {
    const char* name;
    bool loggedIn;
    bool down;
  } cases[] = {{"not logged in", false, false}, {"connection lost", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mHost->mGuest.mLoggedIn = c.loggedIn;
    mPair->SetDown(c.down);
    HBKey<32> answer;
    std::unique_ptr<DBRemoteQueryProgram> call = Program(70, answer);
    EXPECT_EQ(call->Execute().code, 20603);
    HBPosition node;
    EXPECT_FALSE(ClientNode(answer, node));
    mPair->SetDown(false);
    mHost->mGuest.mLoggedIn = true;
  }
}

// A guest's unique-value test of a hosted file asks the host's index and
// fails closed when the host cannot be asked.
TEST_F(RemoteProgramTest, ExistenceOfAHostedValueIsAskedOfTheHost) {
  HBSerialKey<5> table;
  HBSerialKey<9> fieldKey;
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable made(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(made.Create(nullptr).code, 0);
    ASSERT_EQ(made.SetName(u"Colours").code, 0);
    ASSERT_EQ(made.Commit(true, nullptr).code, 0);
    table = made.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    ASSERT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::kText);
    ASSERT_EQ(field.SetName(u"Name").code, 0);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    fieldKey = field.GetKey();
    fields->ClearDeferred();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  const char16_t* names[] = {u"red", u"blue"};
  for (uint64_t id = 1; id <= 2; ++id) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(table);
    path.Append(KItems);
    path.Append(HBSerialKey<9>(id));
    HBPosition record;
    record.SetAnchor(root, path);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(names[id - 1]), Locale(Locale::kType_English),
                              kDBDataType_Text)
                  .code,
              0);
    ASSERT_EQ(value.Save(mUser.get(), record, fieldKey, kDBDataType_Text, table, nullptr).code,
              0);
    mUser->GetTableProxy(table)->GetMasterRecList()->Add(HBSerialKey<9>(id));
  }
  mUser->GetTableProxy(table)->GetMasterRecList()->Flush(false);
  ASSERT_EQ(DBIndexSet::Create(*mUser, table, fieldKey)->IndexAll(0x80000000u).code, 0);
  DBField field(mUser->GetTableProxy(table)->GetFieldCatalog(), fieldKey);
  auto Key = [&](const char16_t* text) {
    HBKey<255> key;
    TextBuffer buffer{unistring(text)};
    DBMetaTree::MakeIndexKey(key, buffer, field);
    return key;
  };

  // The guest: its own copy of the file, hosted over the loopback.
  GuestSession guestSession;
  auto* guestFile = new DBFile(testing::PathOf(mFolder.File("Guest.qnr12")), &guestSession);
  ASSERT_EQ(guestFile->CreateOpen(nullptr, nullptr).code, 0);
  auto* guestTemp = new HBFile();
  ASSERT_EQ(guestTemp->CreateOpen(nullptr, nullptr).code, 0);
  std::shared_ptr<DBFileUser> guest = DBFileUser::Create(&guestSession, guestFile, guestTemp);
  guestFile->mRemoteFileId = mHost->mFileId;
  guestFile->mConnection.store(&mPair->GuestConnection());

  HBPosition clientRoot(mClientFile.get(), KNull);
  HBKey<8> excludeKey;
  excludeKey.Set("ex", 2);
  HBPosition exclude;
  exclude.SetAnchor(clientRoot, excludeKey);
  HBPosition none;
  const struct {
    const char16_t* value;
    bool excludeOne;
    bool exists;
  } cases[] = {{u"red", false, true}, {u"green", false, false}, {u"red", true, false},
               {u"blue", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.excludeOne ? "excluding 1 " : "") + char(c.value[0]));
    exclude.DeleteBelow();
    if (c.excludeOne) exclude.Put(HBSerialKey<9>(1), nullptr, 0);
    bool exists = !c.exists;
    EXPECT_EQ(DBQuery::IsExisting(*guest, table, fieldKey, Key(c.value),
                                  c.excludeOne ? exclude : none, exists)
                  .code,
              0);
    EXPECT_EQ(exists, c.exists);
  }
  // A lost connection: an error, and the value counts as present.
  mPair->SetDown(true);
  bool exists = false;
  EXPECT_EQ(DBQuery::IsExisting(*guest, table, fieldKey, Key(u"green"), none, exists).code,
            20603);
  EXPECT_TRUE(exists);
  mPair->SetDown(false);
  guestFile->mConnection.store(nullptr);
  guest.reset();
}

}  // namespace
}  // namespace DBRemoteQueryProgram_test
}  // namespace Velmar
