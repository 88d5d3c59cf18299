// Velmar::PSOSCallBack: one pending delivery of a script result that a
// host sends back to the guest that asked for it (opcode 105,
// RCSendPSOSRetToClient), and Velmar::PSOSCallBackDispatchQueueGroup: the
// process-wide serial queue ("CallBackSerial") on which the deliveries run
// one after another, in the order they were queued, off the thread that
// finished the script.
//
// A delivery that does not reach the guest (any error, not only a lost
// connection) goes to the failure handler, which keeps the result for the
// guest's next login.  The queue owns a callback from SendPSOSCallbackAsync
// on and destroys it after it ran.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Controller/NetGuestFile.h"
#include "Velmar/Support/Core/DispatchQueueGroup.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class PSOSCallBack : public DispatchQueueObject {
 public:
  // Session id, host file id, callback file-user id, callback id, result,
  // error.
  using FailureHandler = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, const unistring&,
                                  const Error&);

  PSOSCallBack(RefCountedObjPtr<NetGuestFile> guestFile, uint32_t sessionId, int32_t hostFileId,
               uint32_t callBackFileUserId, uint32_t callBackId, const unistring& result,
               const Error& error);
  ~PSOSCallBack() override;

  void SetHandleSendPSOSRetFailureCall(FailureHandler handler) { mFailureHandler = handler; }
  // Sends the result to the guest; on failure hands it to the failure
  // handler.  Nothing without a guest file.
  void SendPSOSRetToClient();
  // The queue's entry point: delivers (exceptions dropped), then deletes
  // this object.
  void dispatchCallBack() override;

  // How a delivery is sent; tests replace it (null: the real call).
  using Sender = Error (*)(NetGuestFile& guest, uint32_t callBackId, const unistring& result,
                           Error& error);
  static Sender SetSenderForTesting(Sender sender);

 private:
  RefCountedObjPtr<NetGuestFile> mGuestFile;
  struct {
    uint32_t mSessionId;
    int32_t mHostFileId;
    uint32_t mCallBackFileUserId;
    uint32_t mCallBackId;
  } mRequestValues;
  unistring mResult;
  Error mError;
  FailureHandler mFailureHandler = nullptr;
};

class PSOSCallBackDispatchQueueGroup : public DispatchQueueGroup {
 public:
  // The process's group, made on first use.
  static PSOSCallBackDispatchQueueGroup& GetInstance();
  // Queues `callback` (owned by the queue from now on).
  void SendPSOSCallbackAsync(PSOSCallBack* callback);
  // Waits until every queued delivery has run.
  void WaitForDeliveries() { mSerial.WaitAll(); }

 private:
  PSOSCallBackDispatchQueueGroup();
  DispatchSerialQueueGroup mSerial;
};

}  // namespace Velmar
