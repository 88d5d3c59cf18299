#include "Velmar/Network/Remote/RCPerformScriptOnHost.h"

#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/NetGuestFile.h"
#include "Velmar/DBEngine/Controller/PSOSCallBack.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/Timer.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

constexpr int32_t kRCPerformScriptTooLong = 513;
constexpr int32_t kRCPerformScriptResultTooLong = 736;
constexpr int32_t kRCPerformScriptNoFile = 100;
constexpr int32_t kRCPerformScriptNoGuest = 109;
constexpr int32_t kRCPerformScriptTaskId = 182;

uint32_t RCPerformScriptUptimeSeconds() { return Tick::NowMilliseconds() / 1000; }
std::atomic<RCPerformScriptOnHost::SecondsSource> gRCPerformScriptSeconds{
    &RCPerformScriptUptimeSeconds};

unistring RCPerformScriptTextOf(const Text& text) {
  unistring out;
  (void)text.GetBuffer().Get(out, 0, text.GetLength());
  return out;
}

// The guest of a kept entry when it can take its result now, else null.
RefCountedObjPtr<NetGuestFile> RCPerformScriptDeliverable(
    const RCPerformScriptOnHost::ClientInfor& info) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || info.mConnection == nullptr) return nullptr;
  return host->GetNetGuestFileRef(info.mConnection, info.mSessionId, info.mHostFileId);
}

void RCPerformScriptDispatch(RefCountedObjPtr<NetGuestFile> guest,
                             const RCPerformScriptOnHost::ClientInfor& info,
                             const unistring& result, const Error& error) {
  auto* callback = new PSOSCallBack(std::move(guest), info.mSessionId, int32_t(info.mHostFileId),
                                    info.mCallBackFileUserId, info.mCallBackId, result, error);
  callback->SetHandleSendPSOSRetFailureCall(&RCPerformScriptOnHost::HandleSendPSOSRetFailure);
  PSOSCallBackDispatchQueueGroup::GetInstance().SendPSOSCallbackAsync(callback);
}

// The error text and the result as they travel: a result over the limit
// is replaced by error 736; an error text that would take the two over
// the limit is dropped.
void RCPerformScriptLimit(unistring& result, Error& error, unistring& errorText) {
  if (result.size() > RCPerformScriptOnHost::kMaxText) {
    result.clear();
    error = Error(kRCPerformScriptResultTooLong);
  }
  errorText = RCPerformScriptOnHost::MakeErrorText(error);
  if (result.size() + errorText.size() > RCPerformScriptOnHost::kMaxText) errorText.clear();
}

int32_t RCPerformScriptNumber(const unistring& text) {
  double value = 0;
  return Unicode::StringToNumber(text, value) ? int32_t(value) : 0;
}

}  // namespace

std::atomic<uint32_t> RCPerformScriptOnHost::sNextSID{0};
std::map<uint32_t, std::weak_ptr<MsgQ>> RCPerformScriptOnHost::sSIDtoMsgQMap;
std::mutex RCPerformScriptOnHost::sSIDtoMsgQMutex;
std::map<uint32_t, RCPerformScriptOnHost::ClientInfor> RCPerformScriptOnHost::sSIDtoClientInforMap;
std::mutex RCPerformScriptOnHost::SSIDtoClientInforMutex;

RCPerformScriptOnHost::SecondsSource RCPerformScriptOnHost::SetSecondsSource(
    SecondsSource source) {
  return gRCPerformScriptSeconds.exchange(source ? source : &RCPerformScriptUptimeSeconds);
}

RCPerformScriptOnHost::RCPerformScriptOnHost(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize),
      mHostVersion(fileUser.GetDBFile() ? fileUser.GetDBFile()->GetRemoteHostVersion() : 0) {}

RCPerformScriptOnHost::RCPerformScriptOnHost(RCConnection* connection, uint32_t capacity,
                                             uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCPerformScriptOnHost::CreationFunction(RCConnection* connection,
                                                       uint32_t capacity, uint8_t* buffer,
                                                       uint32_t length) {
  return new RCPerformScriptOnHost(connection, capacity, buffer, length);
}

void RCPerformScriptOnHost::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCPerformScriptOnHost::CreationFunction,
                                 "Perform Script on Server");
}

// ---- Error texts ----------------------------------------------------------------------

unistring RCPerformScriptOnHost::AllTokensAfter(const std::vector<unistring>& tokens,
                                                size_t first) {
  unistring out;
  for (size_t k = first; k <= tokens.size() && k >= 1; ++k) {
    if (k > first) out.push_back(u'\r');
    out += tokens[k - 1];
  }
  return out;
}

unistring RCPerformScriptOnHost::MakeErrorText(const Error& error) {
  ErrorString detail;
  if (detail.Retrieve(error) && !detail.message.empty()) {
    return unistring(u"ErrorString\r") + detail.message;
  }
  return unistring();
}

Error RCPerformScriptOnHost::PopExtendedError(RCTransaction& transaction, int32_t code) {
  unistring text;
  (void)transaction.Pop(text);
  std::vector<unistring> tokens;
  if (!text.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t cr = text.find(u'\r', start);
      tokens.push_back(unistring(text.substr(start, cr == unistring::npos ? cr : cr - start)));
      if (cr == unistring::npos) break;
      start = cr + 1;
    }
  }
  Error result(code);
  if (tokens.empty()) return result;
  const unistring& kind = tokens[0];
  if (kind == u"DBLockError" && tokens.size() >= 4) {
    std::string keyText;
    (void)tokens[1].ConvertToStdString(keyText, Unicode::kEncoding_UTF8);
    if (keyText.size() > 255) keyText.resize(255);
    HBKey<255> key;
    if (!keyText.empty()) key.Append(reinterpret_cast<const uint8_t*>(keyText.data()),
                                     uint32_t(keyText.size()));
    const int32_t level = RCPerformScriptNumber(tokens[2]);
    const int32_t type = RCPerformScriptNumber(tokens[3]);
    DBLockUser user(transaction.GetSessionID(), 0, transaction.GetConnection());
    DBLockError lockError(code, type, user, DBLock::MakePath(level, key, 0));
    lockError.mConflictNames = AllTokensAfter(tokens, 5);
    result.Set(lockError);
  } else if (kind == u"DBFileError" && tokens.size() >= 3) {
    UniversalPath path;
    (void)path.SetUserEntryFormat(tokens[2]);
    result.Set(DBFileError(code, Error(RCPerformScriptNumber(tokens[1])), path, AllTokensAfter(tokens, 4)));
  } else if (kind == u"ErrorString") {
    result.Set(ErrorString(code, AllTokensAfter(tokens, 2)));
  }
  return result;
}

// ---- Client ---------------------------------------------------------------------------

Error RCPerformScriptOnHost::Call(const HBAbstractKey& scriptKey, bool noWait,
                                  const DBData* parameter, DBData*& result,
                                  uint32_t callBackFileUserId, uint32_t callBackId) {
  result = nullptr;
  Text parameterText;
  if (parameter != nullptr) parameterText = parameter->GetAsText();
  if (parameterText.GetLength() > kMaxText) return Error(kRCPerformScriptTooLong);
  ResetCallPush();
  // The callback values go only to hosts that read them.
  if (mHostVersion >= 9) {
    Push(callBackId);
    Push(callBackFileUserId);
  }
  if (parameter != nullptr) {
    Push(parameterText);
  } else {
    Push(unistring());
  }
  Push(scriptKey);
  Push(uint16_t(noWait ? 1 : 0));
  const Error sent = Send();
  if (sent.code != 0) return sent;
  if (GetContentLength() < 2) return Error(3);
  uint16_t code = 0;
  Pop(code);
  Text text;
  Pop(text);
  if (!noWait) {
    DBData* data = DBData::GrabTempBuffer();
    data->SetTextPtr(new Text(text), true, nullptr, kDBDataType_Text);
    result = data;
  }
  return PopExtendedError(*this, int32_t(int16_t(code)));
}

// ---- Host -----------------------------------------------------------------------------

Error RCPerformScriptOnHost::StartScript(uint32_t, bool, DBFileUser&, NetGuestFile&,
                                         const HBAbstractKey&, const unistring&) {
  return Error(3);
}

void RCPerformScriptOnHost::AbortScript(uint32_t) {}

int32_t RCPerformScriptOnHost::Perform() {
  unistring result;
  Error error = PerformRun(result);
  unistring errorText;
  RCPerformScriptLimit(result, error, errorText);
  ResetPerformPush();
  Push(errorText, uint32_t(kMaxText));
  Push(result, uint32_t(kMaxText));
  Push(uint16_t(error.code));
  return 0;
}

Error RCPerformScriptOnHost::PerformRun(unistring& result) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  DBFileUser* fileUser = host ? host->GetFileUserRefFromID(GetHostFileID()) : nullptr;
  if (fileUser == nullptr) {
    if (HBLogOn(61)) {
      HBLog(61, "RCPerformScriptOnHost::Perform - mFileUser is null - kFileMissing");
    }
    return Error(kRCPerformScriptNoFile);
  }
  RefCountedObjPtr<NetGuestFile> guest =
      host->GetNetGuestFileRef(GetConnection(), GetSessionID(), fileUser->GetFileID());
  if (!guest || !guest->IsLoggedIn()) return Error(kRCPerformScriptNoGuest);

  uint16_t noWaitFlag = 0;
  HBKey<255> scriptKey;
  Text parameter;
  uint32_t callBackFileUserId = 0, callBackId = 0;
  Pop(noWaitFlag);
  Pop(scriptKey);
  Pop(parameter);
  if (guest->mClientVersion > 7) {
    Pop(callBackFileUserId);
    Pop(callBackId);
  }
  if (PopFailed()) return Error(kRCPerformScriptNoFile);
  const bool noWait = noWaitFlag != 0;

  ClientInfor info;
  info.mSessionId = GetSessionID();
  info.mHostFileId = fileUser->GetFileID();
  info.mConnection = GetConnection();
  info.mCallBackFileUserId = callBackFileUserId;
  info.mCallBackId = callBackId;
  const uint32_t runId = sNextSID.fetch_add(1) + 1;
  auto queue = std::make_shared<MsgQ>();
  if (!noWait) {
    std::lock_guard<std::mutex> hold(sSIDtoMsgQMutex);
    sSIDtoMsgQMap[runId] = queue;
  } else if (callBackId != 0) {
    std::lock_guard<std::mutex> hold(SSIDtoClientInforMutex);
    sSIDtoClientInforMap[runId] = info;
  }
  Error error = StartScript(runId, noWait, *fileUser, *guest, scriptKey,
                            RCPerformScriptTextOf(parameter));
  if (error.code != 0 && noWait && callBackId != 0) {
    std::lock_guard<std::mutex> hold(SSIDtoClientInforMutex);
    sSIDtoClientInforMap.erase(runId);
  }
  if (error.code == 0 && !noWait) {
    Task task(kRCPerformScriptTaskId, 1, 0, 0, Task::DefaultHandler());
    task.Begin();
    Timer tick(queue, 0, nullptr);
    for (;;) {
      tick.SetTilTriggerTime(1, nullptr);
      std::unique_ptr<Msg> msg(queue->GetMsg());
      if (msg && msg->GetMsgCode() == 1) {
        if (auto* finished = dynamic_cast<ScriptFinishedMsg*>(msg.get())) {
          result = finished->mResult;
          error = finished->mError;
          break;
        }
      }
      if (!task.Continue(0) || (msg && msg->GetMsgCode() == 100)) {
        AbortScript(runId);
        break;
      }
    }
    tick.Cancel();
    task.End();
  }
  if (!noWait) {
    std::lock_guard<std::mutex> hold(sSIDtoMsgQMutex);
    sSIDtoMsgQMap.erase(runId);
  }
  return error;
}

void RCPerformScriptOnHost::ScriptFinished(uint32_t runId, const unistring& result,
                                           const Error& error) {
  std::lock_guard<std::mutex> hold(sSIDtoMsgQMutex);
  auto it = sSIDtoMsgQMap.find(runId);
  if (it == sSIDtoMsgQMap.end()) return;
  if (std::shared_ptr<MsgQ> queue = it->second.lock()) {
    queue->PostMsg(new ScriptFinishedMsg(result, error));
  }
}

void RCPerformScriptOnHost::SendScriptResultToClient(uint32_t runId, const unistring& result,
                                                     const Error& error) {
  std::lock_guard<std::mutex> hold(SSIDtoClientInforMutex);
  auto it = sSIDtoClientInforMap.find(runId);
  if (it == sSIDtoClientInforMap.end()) return;
  if (RefCountedObjPtr<NetGuestFile> guest = RCPerformScriptDeliverable(it->second)) {
    RCPerformScriptDispatch(guest, it->second, result, error);
    sSIDtoClientInforMap.erase(it);
    return;
  }
  it->second.mFinished = true;
  it->second.mFinishSeconds = gRCPerformScriptSeconds.load()();
  it->second.mResult = result;
  it->second.mError = error;
}

void RCPerformScriptOnHost::HandleSendPSOSRetFailure(uint32_t sessionId, uint32_t hostFileId,
                                                     uint32_t callBackFileUserId,
                                                     uint32_t callBackId,
                                                     const unistring& result,
                                                     const Error& error) {
  ClientInfor info;
  info.mSessionId = sessionId;
  info.mHostFileId = hostFileId;
  info.mCallBackFileUserId = callBackFileUserId;
  info.mCallBackId = callBackId;
  info.mFinished = true;
  info.mFinishSeconds = gRCPerformScriptSeconds.load()();
  info.mResult = result;
  info.mError = error;
  const uint32_t runId = sNextSID.fetch_add(1) + 1;
  std::lock_guard<std::mutex> hold(SSIDtoClientInforMutex);
  sSIDtoClientInforMap[runId] = info;
}

void RCPerformScriptOnHost::UpdateCallBackMap() {
  const uint32_t now = gRCPerformScriptSeconds.load()();
  std::lock_guard<std::mutex> hold(SSIDtoClientInforMutex);
  for (auto it = sSIDtoClientInforMap.begin(); it != sSIDtoClientInforMap.end();) {
    ClientInfor& info = it->second;
    if (!info.mFinished) {
      ++it;
      continue;
    }
    if (now - info.mFinishSeconds > kResultLifetime) {
      it = sSIDtoClientInforMap.erase(it);
      continue;
    }
    if (RefCountedObjPtr<NetGuestFile> guest = RCPerformScriptDeliverable(info)) {
      RCPerformScriptDispatch(guest, info, info.mResult, info.mError);
      it = sSIDtoClientInforMap.erase(it);
      continue;
    }
    ++it;
  }
}

void RCPerformScriptOnHost::AllScriptFailure(const Error& error) {
  {
    std::lock_guard<std::mutex> hold(sSIDtoMsgQMutex);
    for (auto& [runId, weak] : sSIDtoMsgQMap) {
      if (std::shared_ptr<MsgQ> queue = weak.lock()) {
        queue->PostMsg(new ScriptFinishedMsg(unistring(), error));
      }
    }
    sSIDtoMsgQMap.clear();
  }
  std::lock_guard<std::mutex> hold(SSIDtoClientInforMutex);
  for (auto& [runId, info] : sSIDtoClientInforMap) {
    if (info.mFinished) continue;
    if (RefCountedObjPtr<NetGuestFile> guest = RCPerformScriptDeliverable(info)) {
      RCPerformScriptDispatch(guest, info, unistring(), error);
    }
  }
  sSIDtoClientInforMap.clear();
}

size_t RCPerformScriptOnHost::CountCallBackEntries() {
  std::lock_guard<std::mutex> hold(SSIDtoClientInforMutex);
  return sSIDtoClientInforMap.size();
}

// ---- Send PSOS result to client -------------------------------------------------------

RCSendPSOSRetToClient::RCSendPSOSRetToClient(NetGuestFile& guest)
    : RCTransaction(guest.GetConnection(), kOpcode, kBufferSize, guest.GetGuestID(),
                    [&guest] {
                      std::shared_ptr<DBFileUser> user = guest.GetFileUser();
                      return user ? user->GetFileID() : 0u;
                    }(),
                    0) {}

RCSendPSOSRetToClient::RCSendPSOSRetToClient(RCConnection* connection, uint32_t capacity,
                                             uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCSendPSOSRetToClient::CreationFunction(RCConnection* connection,
                                                       uint32_t capacity, uint8_t* buffer,
                                                       uint32_t length) {
  return new RCSendPSOSRetToClient(connection, capacity, buffer, length);
}

void RCSendPSOSRetToClient::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCSendPSOSRetToClient::CreationFunction,
                                 "Send PSOS result to client");
}

Error RCSendPSOSRetToClient::Call(uint32_t callBackId, const unistring& result, Error& error) {
  unistring sent = result;
  unistring errorText;
  RCPerformScriptLimit(sent, error, errorText);
  ResetCallPush();
  Push(errorText, uint32_t(RCPerformScriptOnHost::kMaxText));
  Push(sent, uint32_t(RCPerformScriptOnHost::kMaxText));
  Push(uint16_t(error.code));
  Push(callBackId);
  return Send();
}

DBFileUser* RCSendPSOSRetToClient::PerformPopAddition(DBSession& session) {
  return session.GetFileUserRefFromHostID(GetHostFileID(), GetConnection());
}

int32_t RCSendPSOSRetToClient::Perform() {
  DBSession* session = DBSession::GetSessionFromID(GetSessionID());
  if (session == nullptr) {
    ResetPerformPush();
    return 0;
  }
  DBFileUser* fileUser = PerformPopAddition(*session);
  uint32_t callBackId = 0;
  uint16_t code = 0;
  Text text;
  Pop(callBackId);
  Pop(code);
  Pop(text);
  const bool malformed = PopFailed();
  const Error error = RCPerformScriptOnHost::PopExtendedError(*this, int32_t(int16_t(code)));
  ResetPerformPush();
  if (malformed) return 0;
  // The receivers copy what they keep: the value is lent for the call.
  DBData::TempPtr result(DBData::GrabTempBuffer());
  result->SetTextPtr(new Text(text), true, nullptr, kDBDataType_Text);
  if (fileUser != nullptr) {
    fileUser->MoveCallBackScriptToPSOSCallBackReadyList(callBackId, result.get(), DBError(error));
  } else {
    session->AddPSOSCallbackInfor(GetHostFileID(), GetConnection(), callBackId, result.get(),
                                  error);
  }
  return fileUser != nullptr ? 1 : 0;
}

}  // namespace Velmar
