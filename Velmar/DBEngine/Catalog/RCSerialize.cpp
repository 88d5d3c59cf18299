// Velmar::RCSerialize: serial values of fields, locally and for guests.
#include "Velmar/DBEngine/Catalog/RCSerialize.h"

#include "Velmar/Support/Text/Text.h"

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/SpoofUser.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FixPt.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr uint32_t kRCSerializeWaitForever = 0xFFFFFFFFu;

// [table][KCatalog][KItems][field]
void RCSerializeMemberPath(const HBAbstractKey& table, const HBAbstractKey& field,
                           HBAbstractKey& out) {
  out.Concat(table, KCatalog, KItems);
  out.Append(field);
}

}  // namespace

RCSerialize::RCSerialize(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCSerialize::RCSerialize(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                         uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCSerialize::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCSerialize(c, capacity, buffer, length));
      },
      "Host Get Serial");
}

Error RCSerialize::SerialValue(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                               const HBAbstractKey& fieldKey, unistring& text, int32_t increment,
                               uint32_t mode) {
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost)
    return HostSerialValue(fileUser, tableKey, fieldKey, text, increment, mode);
  RCSerialize call(fileUser);
  return call.Call(tableKey, fieldKey, text, increment, mode);
}

Error RCSerialize::HostSerialValue(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                   const HBAbstractKey& fieldKey, unistring& text,
                                   int32_t increment, uint32_t mode) {
  HBKey<64> member;
  RCSerializeMemberPath(tableKey, fieldKey, member);
  DBLockUser user(&fileUser, DBLockMgr::NextTransactionId());
  DBLockMgr* mgr = user.GetLockMgr();
  const DBLockPath path = DBLock::MakePath(&fileUser, member);
  const int32_t type = (mode & 3) != 0 ? kDBLockX : kDBLockR;
  if (mgr != nullptr) {
    Error err = mgr->Lock(type, user, path, kRCSerializeWaitForever, nullptr);
    if (err.code == kDBLockErrConflict) {
      Error refused(303);
      DBLockError conflict;
      if (conflict.Retrieve(err)) {
        conflict.code = 303;
        refused.Set(conflict);
      }
      return refused;
    }
    if (err.code != 0) return err;
  }
  Error result;
  DBFile* file = fileUser.GetDBFile();
  HBPosition root, node;
  if (file != nullptr) root = HBPosition(file);
  if (file == nullptr || !node.GetAnchor(root, member)) {
    result = Error(102);
  } else {
    unistring value = text;
    if (mode != kSet) {
      DBData stored;
      if (stored.Load(&fileUser, node, KSerialValue, kDBDataType_Text, 0, tableKey).code == 0 &&
          !stored.IsEmpty()) {
        (void)stored.GetAsText().GetBuffer().Get(value, 0, stored.GetAsText().GetLength());
      } else {
        value = u"1";
      }
    }
    if (mode == kGenerate) {
      unistring next = value;
      FixPt by(16);
      by = increment;
      result = DBDataArg::IncrementSerialNumber(next, by, DBFileUser::GetLocale(&fileUser));
      if (result.code == 0) {
        DBData out;
        (void)out.SetAsText(next, DBFileUser::GetLocale(&fileUser), kDBDataType_Text);
        result = out.Save(&fileUser, node, KSerialValue, kDBDataType_Text, tableKey, nullptr);
      }
    } else if (mode == kSet) {
      DBData out;
      (void)out.SetAsText(value, DBFileUser::GetLocale(&fileUser), kDBDataType_Text);
      result = out.Save(&fileUser, node, KSerialValue, kDBDataType_Text, tableKey, nullptr);
    }
    // A failed read still answers "1" (modes 0 and 2).
    if (result.code == 0 || mode != kSet) text = value;
  }
  if (mgr != nullptr) (void)mgr->Unlock(user, path, type, 0, DBMesgAddr::sNoAddress);
  return result;
}

Error RCSerialize::Call(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
                        unistring& text, int32_t increment, uint32_t mode) {
  ResetCallPush();
  Push(tableKey);
  Push(fieldKey);
  Push(text);
  Push(increment);
  Push(mode);
  Error sent = Send();
  if (sent.code != 0) return sent;
  unistring value;
  uint32_t code = 0;
  Pop(value);
  Pop(code);
  if (PopFailed()) return Error(10);
  Error result(int32_t(int16_t(code & 0xFFFF)));
  text = value;
  if (result.code == 303) {
    unistring names;
    uint8_t flag = 0;
    Pop(names);
    Pop(flag);
    DBLockUser user(GetSessionID(), 0, GetConnection());
    DBLockError conflict(303, 0, user, DBLock::MakePath(int32_t(GetHostFileID()), tableKey, 0));
    conflict.mConflictNames = names;
    conflict.mSameSession = flag == 1;
    result.Set(conflict);
  }
  return result;
}

Error RCSerialize::CheckSetRights(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                  const HBAbstractKey& fieldKey) {
  DBFieldCatalog* fields = fileUser.GetFieldCatalog(tableKey);
  if (fields == nullptr) return Error(106);
  DBField field(fields, fieldKey);
  if (!field.Exists()) return Error(102);
  if ((field.GetOptions() & (DBField::kSerialOnCreation | DBField::kSerialOnCommit)) == 0)
    return Error(5);
  // Answered for the calling thread's guest; null means full access.
  DBPrivileges* privileges = fileUser.GetPrivileges();
  if (privileges == nullptr) return Error(0);
  if (privileges->GetFieldAccess(tableKey, fieldKey) != kDBAccessModifiable) return Error(201);
  DBAccess access;
  privileges->GetTableAccess(tableKey, access);
  if (access.GetRowAccessLevel(DBAccess::kEdit) == DBAccess::kNotAllowed &&
      access.GetRowAccessLevel(DBAccess::kCreate) == DBAccess::kNotAllowed)
    return Error(9);
  return Error(0);
}

int32_t RCSerialize::Perform() {
  uint32_t mode = 0;
  int32_t increment = 0;
  unistring text;
  HBKey<255> field, table;
  Pop(mode);
  Pop(increment);
  Pop(text);
  Pop(field);
  Pop(table);
  const bool malformed = PopFailed() || table.IsEmpty() || field.IsEmpty() || mode > kGenerate;
  ResetPerformPush();
  Error result;
  if (malformed) {
    result = Error(10);
  } else {
    HBKey<64> member;
    RCSerializeMemberPath(table, field, member);
    SetStatKey(member);
    NetHostSession* host = DBSession::GetNetHostSession(false);
    DBFileUser* user = host ? host->GetFileUserRefFromID(GetHostFileID()) : nullptr;
    if (user == nullptr) {
      result = Error(18);
    } else {
      // The serving thread acts for the guest whose call this is, so that
      // the host's file user answers with the guest's privileges.
      SpoofUserHolder spoof(GetSessionID(), GetConnection());
      if (mode == kSet) result = CheckSetRights(*user, table, field);
      if (result.code == 0) result = HostSerialValue(*user, table, field, text, increment, mode);
    }
  }
  if (result.code == 303) {
    DBLockError conflict;
    unistring names;
    uint8_t flag = 0;
    if (conflict.Retrieve(result)) {
      names = conflict.mConflictNames;
      flag = conflict.mSameSession ? 1 : 0;
    }
    if (names.size() > kMaxConflictNames) names.resize(kMaxConflictNames);
    Push(flag);
    Push(names);
  }
  Push(uint32_t(uint16_t(result.code)));
  Push(text);
  return 0;
}

}  // namespace Velmar
