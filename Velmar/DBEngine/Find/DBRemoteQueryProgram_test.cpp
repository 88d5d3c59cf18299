// Query programs run on a host over the in-process loopback: the program
// goes up in one call, runs in the calling guest's session on the host's
// file, and only its download node comes back; a program error travels
// back as the client's result; a guest that is not logged in, or a lost
// connection, runs nothing.
#include "Velmar/DBEngine/Find/DBRemoteQueryProgram.h"

#include <gtest/gtest.h>

#include <memory>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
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
constexpr uint32_t kHostFile = 6;

// The host's table of guests: one guest, served by the host's file user.
class ProgramHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection* c, uint32_t session, uint32_t file) override {
    return (c == mConnection && session == kSession && file == kHostFile) ? &mGuest : nullptr;
  }
  RCConnection* mConnection = nullptr;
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
                                                       kHostFile);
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

}  // namespace
}  // namespace DBRemoteQueryProgram_test
}  // namespace Velmar
