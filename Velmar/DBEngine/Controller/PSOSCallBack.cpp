#include "Velmar/DBEngine/Controller/PSOSCallBack.h"

#include <atomic>
#include <exception>
#include <utility>

#include "Velmar/Network/Remote/RCPerformScriptOnHost.h"

namespace Velmar {

namespace {

Error PSOSCallBackSend(NetGuestFile& guest, uint32_t callBackId, const unistring& result,
                       Error& error) {
  RCSendPSOSRetToClient call(guest);
  return call.Call(callBackId, result, error);
}

std::atomic<PSOSCallBack::Sender> gPSOSCallBackSender{&PSOSCallBackSend};

}  // namespace

PSOSCallBack::Sender PSOSCallBack::SetSenderForTesting(Sender sender) {
  return gPSOSCallBackSender.exchange(sender ? sender : &PSOSCallBackSend);
}

PSOSCallBack::PSOSCallBack(RefCountedObjPtr<NetGuestFile> guestFile, uint32_t sessionId,
                           int32_t hostFileId, uint32_t callBackFileUserId, uint32_t callBackId,
                           const unistring& result, const Error& error)
    : mGuestFile(std::move(guestFile)),
      mRequestValues{sessionId, hostFileId, callBackFileUserId, callBackId},
      mResult(result),
      mError(error) {}

PSOSCallBack::~PSOSCallBack() = default;

void PSOSCallBack::SendPSOSRetToClient() {
  if (!mGuestFile) return;
  Error error = mError;
  const Error sent =
      gPSOSCallBackSender.load()(*mGuestFile, mRequestValues.mCallBackId, mResult, error);
  // Any failure keeps the result for the guest's next login: a result
  // dropped here would be lost for good.
  if (sent.code != 0 && mFailureHandler != nullptr) {
    mFailureHandler(mRequestValues.mSessionId, uint32_t(mRequestValues.mHostFileId),
                    mRequestValues.mCallBackFileUserId, mRequestValues.mCallBackId, mResult,
                    mError);
  }
}

void PSOSCallBack::dispatchCallBack() {
  try {
    SendPSOSRetToClient();
  } catch (...) {
    // A delivery never takes the queue down.
  }
  delete this;
}

PSOSCallBackDispatchQueueGroup::PSOSCallBackDispatchQueueGroup()
    : DispatchQueueGroup("PSOSCallBack", kDispQueuePriority_Default),
      mSerial("CallBackSerial", kDispQueuePriority_Default) {}

PSOSCallBackDispatchQueueGroup& PSOSCallBackDispatchQueueGroup::GetInstance() {
  static PSOSCallBackDispatchQueueGroup sInstance;
  return sInstance;
}

void PSOSCallBackDispatchQueueGroup::SendPSOSCallbackAsync(PSOSCallBack* callback) {
  mSerial.DispatchTaskAsync(callback);
}

}  // namespace Velmar
