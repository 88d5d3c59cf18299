// libFuzzer target: requests of the keyed-data calls as a host receives
// them.  The first input byte picks the opcode (13, 14, 15, 90, 91, 92),
// the rest is the request after its header: a packed block, the common
// fields and the call's additions.  The host pops, checks the guest and
// the handles, validates and unpacks the block into a temporary store;
// nothing may read outside the request, and the positions a request leaves
// registered are freed with the connection every few hundred inputs.
// Build through scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCDownloadFromHost.h"
#include "Velmar/Network/Remote/RCUploadToHost.h"
#include "storage/Cache/HBEngine.h"

namespace {

// Every guest of file 9 is logged in; it has no file user, so the calls
// stop at their own checks after the common part has run.
class RCUploadDownloadFuzzHost : public Velmar::NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  Velmar::NetGuestFile* GetNetGuestInfo(Velmar::RCConnection*, uint32_t, uint32_t file) override {
    return file == 9 ? &mGuest : nullptr;
  }
  Velmar::NetGuestFile mGuest;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size < 1 || size > 65536) return 0;
  static const int8_t kOps[] = {13, 14, 15, 90, 91, 92};
  static bool started = [] {
    HBEngine::Startup(false, 4096, nullptr, false, false, false);
    return true;
  }();
  static RCNetworkStack* stack = [] {
    auto* s = new RCNetworkStack;
    RCUploadToHost::Register(*s);
    RCUploadListToHostTempLocation::Register(*s);
    RCUploadWithLock::Register(*s);
    RCDownloadFromHost::Register(*s);
    RCDownloadWithLock::Register(*s);
    RCDownloadList::Register(*s);
    return s;
  }();
  static RCUploadDownloadFuzzHost* host = [] {
    auto* h = new RCUploadDownloadFuzzHost(1);
    h->mGuest.mLoggedIn = true;
    return h;
  }();
  static RCConnection* connection = nullptr;
  static uint32_t runs = 0;
  if (connection == nullptr || ++runs % 256 == 0) {
    delete connection;
    connection = new RCConnection(1);
    connection->SetConnected(true);
    connection->SetPeer(connection);
  }
  (void)started;
  (void)host;
  std::vector<uint8_t> request(20, 0);
  request[0] = uint8_t(kOps[data[0] % 6]);
  request[11] = 5;  // session id 5
  request[15] = 9;  // host file id 9
  request.insert(request.end(), data + 1, data + size);
  stack->Dispatch(connection, request);
  return 0;
}
