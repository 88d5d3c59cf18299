// libFuzzer target: requests of the remote lock calls as a host receives
// them.  The first input byte picks the opcode (60..67 with -64 and -67),
// the rest is the request after its header.  The host pops, checks the
// guest and acts; nothing may read outside the request, and whatever was
// locked is dropped again.  Build through scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBRemoteLock.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace {

// Every guest of connection 1 on file 9 is logged in.
class DBRemoteLockFuzzHost : public Velmar::NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  Velmar::NetGuestFile* GetNetGuestInfo(Velmar::RCConnection*, uint32_t, uint32_t file) override {
    return file == 9 ? &mGuest : nullptr;
  }
  Velmar::NetGuestFile mGuest;
};

// Lock waits never last: the clock jumps a minute per look.
class DBRemoteLockFuzzClock : public Velmar::DBLockClock {
 public:
  int64_t NowSeconds() override { return mNow += 60; }
  int WaitSemaphore(Velmar::FastSemaphore& s, uint32_t) override { return s.Wait(1); }
  int WaitCondition(Velmar::ConditionVar& c, Velmar::CMutex& m, uint32_t) override {
    return c.Wait(m, 1);
  }
  int64_t mNow = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size < 1 || size > 4096) return 0;
  static const int8_t kOps[] = {60, 61, 62, 63, -64, 65, 66, -67};
  static DBRemoteLockFuzzClock* clock = new DBRemoteLockFuzzClock;
  static RCNetworkStack* stack = new RCNetworkStack;
  static DBRemoteLockFuzzHost* host = [] {
    auto* h = new DBRemoteLockFuzzHost(1);
    h->mGuest.mLoggedIn = true;
    h->mGuest.mSessionName = u"fuzz";
    return h;
  }();
  static DBLockMgr* mgr = [] {
    DBLockMgrConfig config;
    config.clock = clock;
    config.networkStack = stack;
    return new DBLockMgr(config);
  }();
  static RCConnection* connection = [] {
    auto* c = new RCConnection(1);
    c->SetConnected(true);
    c->SetPeer(c);
    return c;
  }();
  (void)host;
  std::vector<uint8_t> request(20, 0);
  request[0] = uint8_t(kOps[data[0] % 8]);
  request[11] = 5;  // session id 5
  request[15] = 9;  // host file id 9
  request.insert(request.end(), data + 1, data + size);
  stack->Dispatch(connection, request);
  mgr->KillAllLocks();
  return 0;
}
