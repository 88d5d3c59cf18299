#include "Velmar/DBEngine/Controller/DBEventSender.h"

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "storage/Cache/HBEngine.h"

namespace Velmar {

namespace {

void DBEventSenderFillPath(EngineEventMsg& msg, const UniversalPath& path) {
  msg.mBaseName = path.mName;
  msg.SetPath(path);
}

void DBEventSenderFillFileUser(EngineEventMsg& msg, const DBFileUser& fileUser) {
  if (DBFile* file = fileUser.GetDBFile()) {
    DBEventSenderFillPath(msg, file->GetPath());
    msg.mFileSerial = static_cast<int32_t>(fileUser.GetFileID());
  } else {
    DBEventSenderFillPath(msg, UniversalPath());
  }
  msg.mValue1 = fileUser.GetSessionID();
  if (DBSession* session = fileUser.GetSession()) msg.mText1 = session->GetSessionName();
}

}  // namespace

EngineEventMsg* DBEventSender::NewEngineEventMsg(int32_t event, const unistring& accountName,
                                                 const unistring& secondName) {
  // Exact comparison: an account named like the guest in another case is
  // reported under its own name.
  if (accountName == DBUserAccount::sGuestAccountName) {
    return new EngineEventMsg(event, DBResourceHook::GetResourceString(129, 119, 1), unistring());
  }
  return new EngineEventMsg(event, accountName, secondName);
}

void DBEventSender::Send(int32_t event, const unistring& text1, const unistring& text2,
                         const UniversalPath& path, uint32_t v1, uint32_t v2, uint32_t v3) {
  std::shared_ptr<MsgQ> queue = EngineEventSender::GetEngineEventQ();
  if (!queue) return;
  EngineEventMsg* msg = NewEngineEventMsg(event, unistring(), unistring());
  DBEventSenderFillPath(*msg, path);
  msg->mText1 = text2;
  msg->mText3 = text1;
  msg->mEventValues[0] = v1;
  msg->mEventValues[1] = v2;
  msg->mEventValues[2] = v3;
  queue->PostMsg(msg);
}

void DBEventSender::Send(int32_t event, const DBAuthenticationInfo& auth, const unistring& text,
                         const UniversalPath& path, uint32_t v1, uint32_t v2, uint32_t v3) {
  std::shared_ptr<MsgQ> queue = EngineEventSender::GetEngineEventQ();
  if (!queue) return;
  EngineEventMsg* msg =
      NewEngineEventMsg(event, auth.GetAccountName(), auth.GetSingleSignOnName());
  DBEventSenderFillPath(*msg, path);
  msg->mText1 = text;
  msg->mText3 = auth.GetPrivilegeExtension();
  msg->mEventValues[0] = v1;
  msg->mEventValues[1] = v2;
  msg->mEventValues[2] = v3;
  queue->PostMsg(msg);
}

void DBEventSender::Send(int32_t event, const DBAuthenticationInfo& auth,
                         const DBFileUser& fileUser) {
  std::shared_ptr<MsgQ> queue = EngineEventSender::GetEngineEventQ();
  if (!queue) return;
  EngineEventMsg* msg =
      NewEngineEventMsg(event, auth.GetAccountName(), auth.GetSingleSignOnName());
  DBEventSenderFillFileUser(*msg, fileUser);
  msg->mText3 = auth.GetPrivilegeExtension();
  if (event == 30) msg->mText4 = fileUser.GetPrivilegeSetNameNonLocalized();
  queue->PostMsg(msg);
}

void DBEventSender::Send(int32_t event, const DBAuthenticationInfo& auth,
                         const DBFileUser& fileUser, const unistring& privilegeSet) {
  std::shared_ptr<MsgQ> queue = EngineEventSender::GetEngineEventQ();
  if (!queue) return;
  EngineEventMsg* msg =
      NewEngineEventMsg(event, auth.GetAccountName(), auth.GetSingleSignOnName());
  DBEventSenderFillFileUser(*msg, fileUser);
  msg->mText3 = auth.GetPrivilegeExtension();
  msg->mText4 = privilegeSet;
  queue->PostMsg(msg);
}

void DBEventSender::Send(int32_t event, const DBFileUser& fileUser) {
  std::shared_ptr<MsgQ> queue = EngineEventSender::GetEngineEventQ();
  if (!queue) return;
  EngineEventMsg* msg =
      NewEngineEventMsg(event, fileUser.GetAuthenticationInfo().GetAccountName(), unistring());
  if (DBFile* file = fileUser.GetDBFile()) {
    DBEventSenderFillPath(*msg, file->GetPath());
  } else {
    DBEventSenderFillPath(*msg, UniversalPath());
  }
  queue->PostMsg(msg);
}

}  // namespace Velmar
