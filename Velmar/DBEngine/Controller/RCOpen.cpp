// The Open File call, both sides.
#include "Velmar/DBEngine/Controller/RCOpen.h"

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/FileOpenPush.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/NetHostSession.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

constexpr unsigned kRCOpenSelfOpenLogBit = 18;
const unistring kRCOpenExtension = u".qnr12";

unistring RCOpenHostName() {
  unistring name;
  DBEngineController* controller = DBEngineController::sEngineController;
  if (controller && controller->GetNetworkStack()) controller->GetNetworkStack()->GetHostName(name);
  return name;
}

}  // namespace

std::atomic<uint32_t> RCOpen::sSelfOpen{0};

RCOpen::RCOpen(DBFile& file)
    : RCTransaction(file.mConnection.load(), kOpcode, kBufferSize, 0, 0, 0) {}

RCOpen::RCOpen(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCOpen::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCOpen(c, capacity, buffer, length));
      },
      "Open File");
}

Error RCOpen::Call(DBFile& file, const unistring& shareType) {
  const UniversalPath& path = file.GetPath();
  if (path.mName.size() > kMaxTextLength || path.mDirectory.size() > kMaxTextLength ||
      shareType.size() > kMaxTextLength) {
    return Error(20403);
  }
  RCConnection* connection = GetConnection();
  if (connection == nullptr) return Error(20603);
  ResetCallPush();
  Push(uint64_t(file.mOpenTime));
  Push(shareType);
  Push(path.mName);
  Push(path.mDirectory);
  Push(kGuestVersion);
  sSelfOpen.store(connection->GetConnectionID());
  const Error sent = Send();
  sSelfOpen.store(0);
  if (sent.code != 0) return sent;

  uint16_t code = 0;
  Pop(code);
  Error result{int16_t(code)};
  if (PopFailed()) return Error(4);
  if (result.code == 4) return result;
  unistring text;
  uint32_t instance = 0;
  bool readOnly = true;
  int32_t fileId = 0;
  uint16_t hostVersion = 0;
  Pop(text);
  Pop(instance);
  Pop(readOnly);
  Pop(fileId);
  Pop(hostVersion);
  if (PopFailed()) return Error(4);
  file.mRemoteInstanceNumber = instance;
  file.SetRemoteReadOnly(readOnly);
  file.mRemoteFileId = fileId;
  file.mRemoteHostVersion = int16_t(hostVersion);
  if (result.code == 0) {
    uint8_t encrypted = 0;
    unistring encryptionId;
    uint32_t state = 0;
    uint64_t openTime = 0;
    Pop(encrypted);
    Pop(encryptionId);
    Pop(state);
    Pop(openTime);
    if (PopFailed()) return Error(4);
    file.mRemoteEncrypted = encrypted != 0;
    file.mRemoteEncryptionID = encryptionId;
    file.mStateFlags.store((file.mStateFlags.load() & ~0x00FF0000u) | (state & 0x00FF0000u));
    file.mOpenTime = int64_t(openTime);
  }
  if (result.code == 20604) result.Set(ErrorString(20604, text));
  return result;
}

int32_t RCOpen::Perform() {
  // 1. This process opening its own file through the network.
  RCConnection* connection = GetConnection();
  if (connection != nullptr && connection->GetConnectionID() == sSelfOpen.load()) {
    sSelfOpen.store(0);
    if (HBLogOn(kRCOpenSelfOpenLogBit)) {
      HBLog(kRCOpenSelfOpenLogBit,
            "SELF OPEN, connection " + std::to_string(connection->GetConnectionID()));
    }
  }

  // 2. The request.
  uint16_t version = 0;
  unistring folder, name, shareType;
  uint64_t openTime = 0;
  Pop(version);
  Pop(folder);
  Pop(name);
  Pop(shareType);
  Pop(openTime);
  Error result(0);
  if (PopFailed()) result = Error(20405);
  UniversalPath wanted(UniversalPath::kType_File, folder, name);

  // 3, 4. The file.
  NetHostSession* host = DBSession::GetNetHostSession(false);
  std::shared_ptr<DBFileUser> found;
  if (result.code == 0 && host == nullptr) result = Error(20405);
  if (result.code == 0) {
    unistring base;
    bool checkName = false;
    if (wanted.RemoveExtensionIfMatch(kRCOpenExtension)) {
      base = wanted.mName;
    } else {
      base = wanted.GetBasename();
      checkName = base != name;
    }
    std::vector<std::shared_ptr<DBFileUser>> users;
    host->GetFileUserListCopy(users);
    for (const auto& user : users) {
      DBFile* file = user->GetDBFile();
      if (file == nullptr || !file->IsSharedFlag() || !file->IsOpen()) continue;
      if (!file->GetPath().GetBasename().CaseInsensitiveEqual(base)) continue;
      if (checkName && !file->GetPath().mName.CaseInsensitiveEqual(name)) continue;
      found = user;
      break;
    }
    // 5.
    if (!found) {
      result = Error(20405);
      const int32_t last = host->GetFileLastError(base);
      if (last != 0) result = Error(last);
    }
  }

  // 6. May this guest open it?
  DBFile* file = found ? found->GetDBFile() : nullptr;
  uint32_t state = 0;
  if (result.code == 0 && file != nullptr) {
    const uint32_t flags = file->mStateFlags.load();
    if (openTime != 0 && int64_t(openTime) != file->mOpenTime) {
      result = Error(20405);
    } else if ((flags & DBFile::kStateClosing) != 0) {
      result = Error(820);
    } else {
      if (shareType.empty()) shareType = u"qnapp";
      if (shareType.CaseInsensitiveEqual(u"qnapp") && (flags & 0x6) != 0) {
        result = Error(8513);
      } else if (!FileOpenPush::IsShareTypeEnabled(*file, shareType)) {
        result = Error(8513);
      }
    }
    if (result.code == 0) {
      state = kStateAlways;
      if (DBUserAccountCatalog* accounts = found->GetUserAccountCatalog()) {
        if (accounts->IsGuestAccountEnabled(true)) state |= kStateGuestAccount;
        if (accounts->IsExternalAccountEnabled(true)) state |= kStateExternalAccounts;
      }
      if (DBUserAccountCatalog::sQuillonUserLoginForbid) state |= kStateAccountServiceForbidden;
      // No OAuth accounts are served by this host.
      state |= kStateNoOAuth;
      SetStatFileID(uint32_t(file->GetSerialNumber()));
    }
  }

  // 7. The reply: the refusal values unless the file was found and opened.
  const bool ok = result.code == 0 && file != nullptr;
  ResetPerformPush();
  Push(uint64_t(ok ? file->mOpenTime : 0));
  Push(uint32_t(ok ? state : 0));
  Push(unistring());
  Push(uint8_t(ok && file->IsEncrypted() ? 1 : 0));
  Push(kHostVersion);
  Push(int32_t(ok ? file->GetSerialNumber() : 0));
  Push(ok ? file->IsReadOnly() : true);
  Push(uint32_t(ok ? file->GetSerialNumber() : 0));
  Push(RCOpenHostName());
  Push(uint16_t(result.code));
  return result.code;
}

}  // namespace Velmar
