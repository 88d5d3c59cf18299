// The size and guest-count calls of hosted files over the in-process
// loopback.
#include "Velmar/DBEngine/Controller/RCGetFileSize.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace RCGetFileSize_test {
namespace {

constexpr uint32_t kSession = 31;
constexpr int32_t kFile = 6;

// The host's view: its file user of file 6 and one guest of it.
class SizeHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  DBFileUser* GetFileUserRefFromID(uint32_t id) override {
    return id == uint32_t(kFile) ? mUser : nullptr;
  }
  NetGuestFile* GetNetGuestInfo(RCConnection* c, uint32_t session, uint32_t file) override {
    return c == mConnection && session == kSession && file == uint32_t(kFile) ? &mGuest : nullptr;
  }
  DBFileUser* mUser = nullptr;
  RCConnection* mConnection = nullptr;
  NetGuestFile mGuest;
};

class FileSizeCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 16384, nullptr, false, false, false);
    RCGetFileSize::Register(mHostStack);
    RCGetCalcGuestCount::Register(mHostStack);
    mPair = std::make_unique<RCLoopbackPair>(mGuestStack, mHostStack, 5);
    mFile = new DBFile(testing::PathOf(mFolder.File("Sized.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mUser = NetHostInternalFileUser::Create(nullptr, mFile, nullptr);
    mHost = std::make_unique<SizeHost>(0x7FFF0075);
    mHost->mUser = mUser.get();
    mHost->mConnection = &mPair->HostConnection();
    mHost->mGuest.mLoggedIn = true;
  }
  void TearDown() override {
    mHost.reset();
    mUser.reset();
    mPair.reset();
  }

  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  RCNetworkStack mGuestStack, mHostStack;
  std::unique_ptr<RCLoopbackPair> mPair;
  std::unique_ptr<SizeHost> mHost;
};

TEST_F(FileSizeCallTest, AnswersForLoggedInGuestsAndZeroOtherwise) {
  int64_t length = 0;
  ASSERT_EQ(mFile->PlatformGetEOF(&length).code, 0);
  ASSERT_GT(length, 0);
  const uint32_t guests =
      static_cast<NetHostInternalFileUser*>(mUser.get())->CalcGuestCount();
  struct Case {
    const char* name;
    bool loggedIn;
    uint32_t session;
    int32_t file;
    bool answers;
  } cases[] = {
      {"logged in", true, kSession, kFile, true},
      {"not logged in", false, kSession, kFile, false},
      {"another session", true, kSession + 1, kFile, false},
      {"another file", true, kSession, kFile + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mHost->mGuest.mLoggedIn = c.loggedIn;
    int64_t size = -1;
    RCGetFileSize sizeCall(&mPair->GuestConnection(), c.session, uint32_t(c.file));
    sizeCall.Call(c.file, size);
    EXPECT_EQ(size, c.answers ? length : 0);
    uint32_t count = 99;
    RCGetCalcGuestCount countCall(&mPair->GuestConnection(), c.session, uint32_t(c.file));
    countCall.Call(c.file, count);
    EXPECT_EQ(count, c.answers ? guests : 0u);
  }
  // A lost connection answers 0 without an error.
  mHost->mGuest.mLoggedIn = true;
  mPair->SetDown(true);
  int64_t size = -1;
  RCGetFileSize down(&mPair->GuestConnection(), kSession, uint32_t(kFile));
  down.Call(kFile, size);
  EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace RCGetFileSize_test
}  // namespace Velmar
