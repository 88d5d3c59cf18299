#include "Velmar/Network/Remote/RCVerifyContainer.h"

#include <memory>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"

namespace Velmar {

namespace {

constexpr uint16_t kRCVerifyContainerFileMissing = 100;

// The logged-in guest's file user of the call, or null.
std::shared_ptr<DBFileUser> RCVerifyContainerGuestUser(const RCTransaction& call) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || call.GetConnection() == nullptr) return nullptr;
  NetGuestFile* guest =
      host->GetNetGuestInfo(call.GetConnection(), call.GetSessionID(), call.GetHostFileID());
  if (guest == nullptr || !guest->IsLoggedIn()) return nullptr;
  return guest->GetFileUser();
}

void RCVerifyContainerLibraryStatKey(RCTransaction& call, const HBAbstractKey& tableKey) {
  HBKey<255> stat(tableKey);
  stat.Append(KLibrary);
  call.SetStatKey(stat);
}

// Splits "name<separator>type"; false for more than one separator or a
// type that is not a decimal number.
bool RCGetContainerURLSplitName(const unistring& text, unistring& name, int32_t& type) {
  const unistring& sep = DBBinaryData::sRequestTypeSeparator;
  type = 0;
  const size_t at = text.find(sep);
  if (at == unistring::npos) {
    name = text;
    return true;
  }
  const unistring rest = text.substr(at + sep.size());
  if (rest.find(sep) != unistring::npos || rest.empty() || rest.size() > 9) return false;
  for (char16_t c : rest) {
    if (c < u'0' || c > u'9') return false;
    type = type * 10 + int32_t(c - u'0');
  }
  name = text.substr(0, at);
  return true;
}

}  // namespace

// ----- RCVerifyContainer -----

RCVerifyContainer::RCVerifyContainer(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}
RCVerifyContainer::RCVerifyContainer(RCConnection* connection, uint32_t sessionId,
                                     uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}
RCVerifyContainer::RCVerifyContainer(RCConnection* connection, uint32_t capacity,
                                     uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCVerifyContainer::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                   uint8_t* buffer, uint32_t length) {
  return new RCVerifyContainer(connection, capacity, buffer, length);
}

void RCVerifyContainer::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCVerifyContainer::CreationFunction,
                                 "Verify Container");
}

Error RCVerifyContainer::Call(const HBAbstractKey& tableKey, const HBAbstractKey& memberKey,
                              bool flag) {
  ResetCallPush();
  Push(tableKey);
  Push(memberKey);
  Push(flag);
  if (Send().code != 0) return Error(20603);
  uint16_t result = kRCVerifyContainerFileMissing;
  if (!Pop(result)) return Error(20603);
  return Error(int16_t(result));
}

int32_t RCVerifyContainer::Perform() {
  bool flag = false;
  HBKey<255> tableKey, memberKey;
  Pop(flag);
  Pop(memberKey);
  Pop(tableKey);
  std::shared_ptr<DBFileUser> fileUser = RCVerifyContainerGuestUser(*this);
  uint16_t result = kRCVerifyContainerFileMissing;
  if (!PopFailed() && fileUser != nullptr) {
    RCVerifyContainerLibraryStatKey(*this, tableKey);
    DBBinaryData value(fileUser.get(), tableKey, memberKey);
    result = uint16_t(value.VerifyRemoteContainerOnHost(flag).code);
  }
  ResetPerformPush();
  Push(result);
  return 0;
}

// ----- RCGetContainerURL -----

RCGetContainerURL::RCGetContainerURL(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}
RCGetContainerURL::RCGetContainerURL(RCConnection* connection, uint32_t sessionId,
                                     uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}
RCGetContainerURL::RCGetContainerURL(RCConnection* connection, uint32_t capacity,
                                     uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCGetContainerURL::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                   uint8_t* buffer, uint32_t length) {
  return new RCGetContainerURL(connection, capacity, buffer, length);
}

void RCGetContainerURL::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCGetContainerURL::CreationFunction,
                                 "Get Container URL");
}

Error RCGetContainerURL::Call(const HBAbstractKey& tableKey, const HBAbstractKey& memberKey,
                              const unistring& name, int32_t requestType, unistring& url) {
  url.clear();
  unistring text = name;
  if (requestType != 0) {
    text += DBBinaryData::sRequestTypeSeparator;
    const std::string digits = std::to_string(requestType);
    for (char c : digits) text.push_back(char16_t(c));
  }
  ResetCallPush();
  Push(tableKey);
  Push(memberKey);
  Push(text);
  if (Send().code != 0) return Error(20603);
  uint16_t result = 0;
  if (!Pop(result)) return Error(20603);
  if (result == 0 && !Pop(url)) return Error(20603);
  return Error(int16_t(result));
}

int32_t RCGetContainerURL::Perform() {
  unistring text, name, url;
  HBKey<255> tableKey, memberKey;
  Pop(text);
  Pop(memberKey);
  Pop(tableKey);
  int32_t type = 0;
  std::shared_ptr<DBFileUser> fileUser = RCVerifyContainerGuestUser(*this);
  uint16_t result = kRCVerifyContainerFileMissing;
  if (!PopFailed() && fileUser != nullptr && RCGetContainerURLSplitName(text, name, type)) {
    RCVerifyContainerLibraryStatKey(*this, tableKey);
    result = 0;
    if (DBBinaryData::sRCGetStreamingURLCall != nullptr) {
      DBBinaryData value(fileUser.get(), tableKey, memberKey);
      result = uint16_t(
          DBBinaryData::sRCGetStreamingURLCall(name, value, GetConnection(), type, url).code);
    }
  }
  ResetPerformPush();
  Push(url);
  Push(result);
  return 0;
}

}  // namespace Velmar
