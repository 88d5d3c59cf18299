// libFuzzer target: octets received over a host's back channel, through the
// connection's record walk and the notification layer, into a session's
// message lists, which are then processed.
//
// Nothing received may read outside its bytes or crash the processing;
// damaged messages are refused and counted.  Build through scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace {

// A session with a file user for file id 1 that accepts every change.
class DBNotificationsFuzzSession : public Velmar::DBSession {
 public:
  using DBSession::DBSession;
  Velmar::DBFileUser* GetFileUserRefFromID(uint32_t id) override {
    return id == 1 ? reinterpret_cast<Velmar::DBFileUser*>(this) : nullptr;
  }
  Velmar::DBFileUser* GetFileUserRefFromHostID(uint32_t id, Velmar::RCConnection*) override {
    return GetFileUserRefFromID(id);
  }
  uint32_t GetFileID(const Velmar::DBFileUser*) const override { return 1; }
  bool AddRecordNotification(Velmar::DBFileUser*, const Velmar::HBAbstractKey&,
                             const Velmar::HBAbstractKey*, uint32_t) override {
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size > 8192) return 0;
  static DBNotificationsFuzzSession* session = new DBNotificationsFuzzSession(7);
  static RCConnection* connection = new RCConnection(1);
  RCConnection::sBackChannelCallback.store(&DBNotifications::ProcessBackChannel);
  std::unique_ptr<uint8_t[]> octets(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(octets.get(), data, size);
  connection->ProcessBackChannel(octets.get(), uint32_t(size));
  session->GetNotifications()->ProcessNotifications(1 | 2 | 4, true);
  // Lists left with declined messages are emptied between inputs.
  for (int l = 0; l < 3; ++l)
    while (DBMesg* m = session->GetNotifications()->GetList(l).GetMessage()) delete m;
  return 0;
}
