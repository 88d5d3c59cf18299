// Velmar::RCBuildIndex: on-demand index builds, locally and for guests.
#include "Velmar/DBEngine/Catalog/RCBuildIndex.h"

#include <cstdio>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/SpoofUser.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

constexpr uint32_t kRCBuildIndexWaitForever = 0xFFFFFFFFu;
constexpr uint32_t kRCBuildIndexNoIndex = 0x47FFFFFFu;

void RCBuildIndexMemberPath(const HBAbstractKey& table, const HBAbstractKey& field,
                            HBAbstractKey& out) {
  out.Concat(table, KCatalog, KItems);
  out.Append(field);
}

const HBAbstractKey& RCBuildIndexTableKey(const DBField& field) {
  const auto* fields = dynamic_cast<const DBFieldCatalog*>(field.GetCatalog());
  return fields ? fields->GetTableKey() : static_cast<const HBAbstractKey&>(KUnknown);
}

// "Conn: <id> "<name>" Sess: <session> Trans: <lock id>"; connections have
// no name here, so the quotes stay empty.
std::string RCBuildIndexUserText(const DBLockUser& user) {
  std::string out;
  if (RCConnection* c = user.GetConnection())
    out += "Conn: " + std::to_string(c->GetConnectionID()) + " \"\" ";
  out += "Sess: " + std::to_string(user.GetSessionID()) +
         " Trans: " + std::to_string(user.GetLockID());
  return out;
}

std::string RCBuildIndexPathText(const DBLockPath& path) {
  std::string out = "[" + std::to_string(path.Get() ? path->GetLockFileID() : 0) + "]";
  if (path.Get()) {
    const HBAbstractKey& key = path->GetKey();
    char hex[4];
    for (uint32_t i = 0; i < key.GetSize(); ++i) {
      std::snprintf(hex, sizeof hex, " %02x", key.GetBytes()[i]);
      out += hex;
    }
  }
  return out;
}

void RCBuildIndexLogLockError(const Error& err, const char* what, const DBLockPath& path,
                              const DBLockUser& user, DBFileUser* fileUser) {
  if (!HBLogOn(22)) return;
  std::string name;
  if (fileUser) fileUser->GetDisplayName().ConvertToStdString(name, Unicode::kEncoding_UTF8);
  HBLog(22, "**LOCKERR: HostBuildIndex error " + std::to_string(err.code) + what +
                RCBuildIndexPathText(path) + " by " + RCBuildIndexUserText(user) + " on " + name +
                "\n");
}

// Writes `options` into the field's definition: in the database file, then
// in every loaded field catalog of the table among the file's users.
void RCBuildIndexWriteOptions(const DBField& field, uint32_t options) {
  DBField main(field);
  const auto mode = main.GetAccessMode();
  main.SetAccessMode(2);
  main.OverrideOptions(options, true);
  main.SetAccessMode(mode);
  DBFileUser* fu = field.GetFileUser();
  DBFile* file = fu ? fu->GetDBFile() : nullptr;
  if (file == nullptr) return;
  const HBAbstractKey& table = RCBuildIndexTableKey(field);
  for (const auto& user : file->GetFileUsers()) {
    DBTableProxy* proxy = user->FindTableProxy(table);
    DBFieldCatalog* fields = proxy ? proxy->PeekFieldCatalog() : nullptr;
    if (fields == nullptr) continue;
    DBField copy(fields, field.GetKey());
    const auto copyMode = copy.GetAccessMode();
    copy.SetAccessMode(1);
    copy.OverrideOptions(options, true);
    copy.SetAccessMode(copyMode);
    copy.ClearCachedData();
  }
}

}  // namespace

RCBuildIndex::RCBuildIndex(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCBuildIndex::RCBuildIndex(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                           uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCBuildIndex::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCBuildIndex(c, capacity, buffer, length));
      },
      "Build Index");
}

Error RCBuildIndex::BuildIndex(const DBField& field, uint32_t bits) {
  DBFileUser* fu = field.GetFileUser();
  if (fu == nullptr) return Error(100);
  DBFile* file = fu->GetDBFile();
  if (file != nullptr && file->GetHBType() == HBFile::kHBOnHost) {
    RCBuildIndex call(*fu);
    Error result = call.Call(field, bits);
    HBKey<64> member;
    RCBuildIndexMemberPath(RCBuildIndexTableKey(field), field.GetKey(), member);
    (void)DBHandleIndexChange(fu->GetSession(), fu, member);
    if (DBSession* session = fu->GetSession())
      if (DBNotifications* n = session->GetNotifications()) n->ProcessNotifications(0, false);
    return result;
  }
  const uint32_t transaction = DBLockMgr::NextTransactionId();
  const SpoofUser& spoof = SpoofUser::Current();
  if (spoof.IsActive()) {
    DBLockUser user(spoof.GetGuestID(), transaction, spoof.GetConnection(),
                    DBEngineController::sEngineController
                        ? DBEngineController::sEngineController->GetLockMgr()
                        : nullptr);
    user.SetLocal(true);
    return HostBuildIndex(field, bits, user, false);
  }
  return HostBuildIndex(field, bits, DBLockUser(fu, transaction), true);
}

Error RCBuildIndex::HostBuildIndex(const DBField& field, uint32_t bits, const DBLockUser& user,
                                   bool notify) {
  DBFileUser* fu = field.GetFileUser();
  DBLockMgr* mgr = user.GetLockMgr();
  if (fu == nullptr || mgr == nullptr) return Error(100);
  const HBAbstractKey& table = RCBuildIndexTableKey(field);
  HBKey<64> member, index, list;
  RCBuildIndexMemberPath(table, field.GetKey(), member);
  index.Concat(table, KIndex, KEnd);
  list.Concat(table, KMasterList);
  const DBLockPath memberPath = DBLock::MakePath(fu, member);
  const DBLockPath indexPath = DBLock::MakePath(fu, index);
  const DBLockPath listPath = DBLock::MakePath(fu, list);

  Error err = mgr->Lock(kDBLockW, user, memberPath, 0, nullptr);
  if (err.code != 0) {
    if (err.code == kDBLockErrConflict) {
      Error refused(303);
      DBLockError conflict;
      if (conflict.Retrieve(err)) {
        conflict.code = 303;
        refused.Set(conflict);
      }
      return refused;
    }
    return err;
  }
  const Error indexLock = mgr->Lock(kDBLockX, user, indexPath, kRCBuildIndexWaitForever, nullptr);
  if (indexLock.code != 0) RCBuildIndexLogLockError(indexLock, ", X indexLock ", indexPath, user, fu);
  const Error listLock = mgr->Lock(kDBLockR, user, listPath, kRCBuildIndexWaitForever, nullptr);
  if (listLock.code != 0) RCBuildIndexLogLockError(listLock, ", R reclist ", listPath, user, fu);

  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*fu, table, field.GetKey());
  // A field without any index yet gets the whole index built with the
  // requested flavour; otherwise the flavour is added to it.
  Error result(106);
  if (set)
    result = set->HasAnyIndex()
                 ? set->AddFlavor(bits, user)
                 : set->IndexAll(bits | (field.GetOptions() & kIndexBits));

  DBField current(field);
  current.ClearCachedData();
  const uint32_t options = result.code != 0 ? (current.GetOptions() & kRCBuildIndexNoIndex)
                                            : (current.GetOptions() | (bits & kIndexBits));
  RCBuildIndexWriteOptions(field, options);

  if (listLock.code == 0) (void)mgr->Unlock(user, listPath, kDBLockR, 0, DBMesgAddr::sNoAddress);
  if (indexLock.code == 0) (void)mgr->Unlock(user, indexPath, kDBLockX, 0, DBMesgAddr::sNoAddress);
  const bool internal = (table.GetSize() >= 3 && (table.GetBytes()[2] & 0xF0) == 0xE0);
  DBMesgAddr address = DBMesgAddr::sNoAddress;
  if (notify) user.GetAddress(address);
  (void)mgr->Unlock(user, memberPath, kDBLockW, internal ? 0 : 0x205, address);
  if (result.code == 0) fu->SetLangOptions(int32_t(current.GetIndexLanguage()));
  return result;
}

Error RCBuildIndex::Call(const DBField& field, uint32_t bits) {
  Task task(kTaskMessage, 0, 0, 0, nullptr);
  const unistring name = field.GetName();
  task.Begin(&name);
  SetTask(&task);
  ResetCallPush();
  Push(int32_t(bits));
  Push(field.GetKey());
  Push(RCBuildIndexTableKey(field));
  Error sent = Send();
  SetTask(nullptr);
  task.End();
  if (sent.code != 0) return sent;
  int16_t code = 0;
  unistring names;
  Pop(code);
  Pop(names);
  if (PopFailed()) return Error(10);
  Error result(code);
  if (!names.empty()) {
    DBLockError conflict(code);
    conflict.mConflictNames = names;
    result.Set(conflict);
  }
  return result;
}

int32_t RCBuildIndex::Perform() {
  HBKey<255> table, fieldKey;
  int32_t bits = 0;
  Pop(table);
  Pop(fieldKey);
  Pop(bits);
  const bool malformed = PopFailed() || table.IsEmpty() || fieldKey.IsEmpty() || bits == 0 ||
                         (uint32_t(bits) & ~kIndexBits) != 0;
  ResetPerformPush();
  Error result(100);
  if (malformed) {
    result = Error(10);
  } else {
    HBKey<64> member;
    RCBuildIndexMemberPath(table, fieldKey, member);
    SetStatKey(member);
    NetHostSession* host = DBSession::GetNetHostSession(false);
    DBFileUser* user = host ? host->GetFileUserRefFromID(GetHostFileID()) : nullptr;
    DBFieldCatalog* fields = user ? user->GetFieldCatalog(table) : nullptr;
    if (fields != nullptr) {
      // The serving thread acts for the guest whose call this is.
      SpoofUserHolder spoof(GetSessionID(), GetConnection());
      DBField field(fields, fieldKey);
      DBLockUser guest(GetSessionID(), DBLockMgr::NextTransactionId(), GetConnection(),
                       DBEngineController::sEngineController
                           ? DBEngineController::sEngineController->GetLockMgr()
                           : nullptr);
      guest.SetLocal(true);
      result = HostBuildIndex(field, uint32_t(bits), guest, true);
    }
    if (result.code == 100 && HBLogOn(61))
      HBLog(61, "RCBuildIndex::Perform - results is default - kFileMissing");
  }
  unistring names;
  DBLockError conflict;
  if (conflict.Retrieve(result)) names = conflict.mConflictNames;
  Push(names);
  Push(int16_t(result.code));
  return 0;
}

}  // namespace Velmar
