// Test helpers of the keyed-data calls: a started engine, a hosted
// database file with the host's file user, a host session that knows one
// guest (session 31 on the loopback connection, host file 6), and client
// positions on a temporary file of the guest.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCDownloadFromHost.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Network/Remote/RCUploadToHost.h"
#include "Velmar/Support/Files/FilesTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar::testing {

inline HBKey<255> DataCallKey(const std::string& s) {
  HBKey<255> k;
  k.Set(s.data(), uint32_t(s.size()));
  return k;
}

inline std::vector<uint8_t> DataCallPattern(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131u + seed * 7u + (i >> 8)) & 0xFF);
  return b;
}

// `groups` hierarchies of `values` values of `size` bytes below `p`.
inline void DataCallFillTree(HBPosition& p, uint32_t groups, uint32_t values, uint32_t size) {
  for (uint32_t g = 0; g < groups; ++g) {
    HBKey<255> group = DataCallKey("g" + std::to_string(g));
    p.PutNode(group);
    for (uint32_t v = 0; v < values; ++v) {
      HBKey<255> key(group);
      key.Append(DataCallKey("v" + std::to_string(v)));
      const std::vector<uint8_t> bytes = DataCallPattern(size, g * 1000 + v);
      p.Put(key, bytes.data(), size);
    }
  }
}

inline std::vector<uint8_t> DataCallValue(HBPosition& p, const HBAbstractKey& key) {
  uint8_t buf[1000];
  uint32_t size = 0;
  if (p.Get(key, buf, size, sizeof buf) != HBPosition::kDataEntry) return {};
  return std::vector<uint8_t>(buf, buf + size);
}

class DataCallFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kSession = 31;
  static constexpr uint32_t kHostFile = 6;

  class Guest : public NetGuestFile {
   public:
    HBPosition* GetTempPosition() override { return mTemp.get(); }
    std::unique_ptr<HBPosition> mTemp;
  };
  class Host : public NetHostSession {
   public:
    using NetHostSession::NetHostSession;
    NetGuestFile* GetNetGuestInfo(RCConnection* c, uint32_t session, uint32_t file) override {
      if (c == mConnection && session == kSession && file == kHostFile) return &mGuest;
      if (c == mConnection && session == kSession + 1 && file == kHostFile) return &mOther;
      return nullptr;
    }
    RCConnection* mConnection = nullptr;
    Guest mGuest;
    Guest mOther;
  };

  void SetUp() override {
    mController.Start(false, 16384, nullptr, false, false, false);
    mFile = new DBFile(mFolder.Path("Hosted.qnr12"), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = std::make_shared<DBFileUser>(&mSession, mFile, temp);
    mUser->Initialize(mUser);
    for (auto reg : {&RCUploadToHost::Register, &RCUploadListToHostTempLocation::Register,
                     &RCUploadWithLock::Register, &RCDownloadFromHost::Register,
                     &RCDownloadWithLock::Register, &RCDownloadList::Register}) {
      reg(mHostStack);
    }
    mPair = std::make_unique<RCLoopbackPair>(mGuestStack, mHostStack, 5);
    mHost = std::make_unique<Host>(0x7FFF0074);
    mHost->mConnection = &mPair->HostConnection();
    for (Guest* g : {&mHost->mGuest, &mHost->mOther}) {
      g->mLoggedIn = true;
      g->mFileUser = mUser;
    }
    mHost->mGuest.mTemp = std::make_unique<HBPosition>(temp, DataCallKey("guest31"));
    mClientFile = std::make_unique<HBFile>();
    ASSERT_EQ(mClientFile->CreateOpen(nullptr, nullptr).code, 0);
    mClient = std::make_unique<HBPosition>(mClientFile.get(), DataCallKey("client"));
    mHosted = std::make_unique<HBPosition>(mFile, KNull);
  }
  void TearDown() override {
    mHosted.reset();
    mClient.reset();
    mHost.reset();
    mPair.reset();
    mClientFile.reset();
    mUser.reset();
  }

  RCConnection* GuestConn() { return &mPair->GuestConnection(); }

  DBEngineController mController;
  TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  RCNetworkStack mGuestStack, mHostStack;
  std::unique_ptr<RCLoopbackPair> mPair;
  std::unique_ptr<Host> mHost;
  std::unique_ptr<HBFile> mClientFile;
  std::unique_ptr<HBPosition> mClient, mHosted;
};

}  // namespace Velmar::testing
