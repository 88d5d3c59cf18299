#include "Velmar/DBEngine/Query/DBQueryProgramRunner.h"

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Find/DBProgramPosition.h"
#include "Velmar/DBEngine/Find/DBRemoteQueryProgram.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Query/DBQueryProgram.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

DBQueryProgramRunner::DBQueryProgramRunner(const DBFileUser& user)
    : mFileUser(user), mTempPosition(std::make_unique<DBTempPosition>(&user)) {}

DBQueryProgramRunner::~DBQueryProgramRunner() {
  Clear();
  mTempPosition.reset();
}

void DBQueryProgramRunner::Clear() {
  mProgram.reset();
  mRemoteProgram.reset();
  mRemoteUser = nullptr;
  mRemote = false;
}

void DBQueryProgramRunner::SetRemoteConnection(const DBFileUser* user) {
  Clear();
  DBFile* file = user ? user->GetDBFile() : nullptr;
  mRemote = file && file->mConnection.load() != nullptr;
  mRemoteUser = mRemote ? user : nullptr;
  // A fresh program: whatever an earlier one left goes first.
  mTempPosition->Delete(KIndex);
  RCConnection* connection = mRemote ? file->mConnection.load() : nullptr;
  if (connection != nullptr && !connection->IsDown()) {
    mRemoteProgram = std::make_unique<DBRemoteQueryProgram>(*user);
    mRemoteProgram->GetProgram().SetRootPosition(*mTempPosition, KIndex);
  } else {
    mProgram = std::make_unique<DBProgramPosition>();
    mProgram->SetRootPosition(*mTempPosition, KIndex);
  }
}

DBProgramPosition* DBQueryProgramRunner::GetProgramPosition() const {
  return mRemoteProgram ? &mRemoteProgram->GetProgram() : mProgram.get();
}

DBError DBQueryProgramRunner::Execute(DBSession* session) {
  if (mRemoteProgram) return DBError(mRemoteProgram->Execute().code);
  if (!mProgram) return DBError(-1);
  // A hosted file whose connection was down when the program started.
  if (mRemote) return DBError(20603);
  HBPosition root(mProgram->GetRoot());
  HBPosition program;
  if (!program.GetAnchor(root, KIndex)) return DBError(-1);
  return DBQueryProgram(program).Execute(session, nullptr);
}

namespace {

// Whether every sort field can be sorted by the host of `connection`: on
// that connection and not marked (option 0x400) as sorted on the client.
bool DBQueryProgramRunnerFieldsOnHost(const DBFileUser& user, const DBSortSpec& spec,
                                      RCConnection* connection, Task& task, bool& related) {
  related = false;
  for (const DBSortSpec::Entry& entry : spec.GetEntries()) {
    task.Continue(0);
    const DBFieldSpec& field = entry.GetFieldSpec();
    DBTableProxy* proxy = const_cast<DBFileUser&>(user).GetTableProxy(field.GetTableKey());
    DBFileUser* owner = proxy ? proxy->GetFileUser() : nullptr;
    DBFile* file = owner ? owner->GetDBFile() : nullptr;
    if (file == nullptr || file->mConnection.load() != connection) return false;
    DBField definition(proxy->GetFieldCatalog(), field.GetFieldKey());
    if (definition.GetOptions() & 0x400) return false;
    if (owner != &user) related = true;
  }
  return true;
}

}  // namespace

DBError DBQueryProgramRunner::RemoteSort(DBRowSet& set, const DBSortSpec& spec, HBPosition& dest,
                                         const HBAbstractKey& destKey, bool keepLocal) {
  Task task(130, 1, 0, set.GetRowCount(), Task::DefaultHandler());
  task.Begin();
  auto decline = [&task]() {
    task.End();
    return DBError(-1);
  };
  DBFile* file = mFileUser.GetDBFile();
  RCConnection* connection = file ? file->mConnection.load() : nullptr;
  DBTableProxy* proxy = set.GetTableProxy();
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost || connection == nullptr ||
      proxy == nullptr || set.GetFileUser() != &mFileUser || spec.GetCount() == 0 ||
      set.GetRowCount() <= 10)
    return decline();
  DBFileUser* tableUser = proxy->GetFileUser();
  DBFile* tableFile = tableUser ? tableUser->GetDBFile() : nullptr;
  if (tableFile == nullptr || tableFile->mConnection.load() != connection) return decline();
  bool related = false;
  if (!DBQueryProgramRunnerFieldsOnHost(mFileUser, spec, connection, task, related))
    return decline();
  if (!related) {
    if (connection->GetHostLoad() > 63) return decline();
    if (keepLocal && set.IsMostDataDownloaded()) return decline();
  }

  SetRemoteConnection(&mFileUser);
  HBPosition step;
  HBKey<32> stepKey;
  GetProgramPosition()->CreateNextInstruction(14, step, stepKey);
  step.InternalPutSwapped(KFileId, int32_t(file->mRemoteFileId));
  step.Put(KTableKey, proxy->GetTableKey());
  set.SaveSet(step, KSrc);
  if (set.IsMasterSet()) {
    HBKey<8> master(KSrc);
    master.Append(KAll);
    step.Put(master, nullptr, 0);
  }
  spec.Write(step, KOperand1);
  step.Put(KOperand2, set.GetTableKey());
  HBKey<32> result;
  GetProgramPosition()->GetNextDownloadDataKey(result);
  step.Put(KDest, result);
  DBProgramPosition::PutGlobalAccessKey(mFileUser, step, stepKey);
  DBError err = Execute(nullptr);
  if (err.code == 0) {
    HBPosition root(GetProgramPosition()->GetRoot());
    HBPosition program;
    if (!program.GetAnchor(root, KIndex) || !dest.CopyFrom(program, result, destKey, false))
      err = DBError(1);
  }
  task.End();
  return err;
}

namespace {

// Writes one step of code `code` reading the file path `path` into a new
// download node; the node's key goes to `result`.
void DBQueryProgramRunnerPathStep(DBProgramPosition& program, const DBFileUser& user,
                                  uint8_t code, const HBAbstractKey& path, HBAbstractKey& result) {
  HBPosition step;
  HBKey<32> stepKey;
  program.CreateNextInstruction(code, step, stepKey);
  DBFile* file = user.GetDBFile();
  step.InternalPutSwapped(KFileId, int32_t(file ? file->mRemoteFileId : 0));
  step.Put(KSrc, path);
  program.GetNextDownloadDataKey(result);
  step.Put(KDest, result);
}

}  // namespace

bool DBQueryProgramRunner::NodeExists(const HBAbstractKey& path) {
  DBFile* file = mFileUser.GetDBFile();
  if (file == nullptr) return false;
  if (file->mConnection.load() == nullptr) {
    HBPosition root(file);
    return root.Get(path) != HBPosition::kNoEntry;
  }
  SetRemoteConnection(&mFileUser);
  HBKey<32> node;
  DBQueryProgramRunnerPathStep(*GetProgramPosition(), mFileUser, 41, path, node);
  if (Execute(nullptr).code != 0) return false;
  HBPosition root(GetProgramPosition()->GetRoot());
  HBPosition program, answer;
  if (!program.GetAnchor(root, KIndex) || !answer.GetAnchor(program, node)) return false;
  HBKey<32> value;
  return answer.Get(KBegin, value, 32) == HBPosition::kDataEntry && value == KTrue;
}

bool DBQueryProgramRunner::Get(const HBAbstractKey& path, HBAbstractKey& key, uint32_t room) {
  DBFile* file = mFileUser.GetDBFile();
  if (file == nullptr) return false;
  if (file->mConnection.load() == nullptr) {
    HBPosition root(file);
    return root.Get(path, key, room) == HBPosition::kDataEntry;
  }
  SetRemoteConnection(&mFileUser);
  HBKey<32> node;
  DBQueryProgramRunnerPathStep(*GetProgramPosition(), mFileUser, 42, path, node);
  if (Execute(nullptr).code != 0) return false;
  HBPosition root(GetProgramPosition()->GetRoot());
  HBPosition program, answer;
  if (!program.GetAnchor(root, KIndex) || !answer.GetAnchor(program, node)) return false;
  return answer.Get(KBegin, key, room) == HBPosition::kDataEntry;
}

bool DBQueryProgramRunner::MemberExists(const HBAbstractKey& path, HBAbstractKey& key,
                                        const HBAbstractKey& other) {
  HBKey<16> found;
  if (Get(path, found, 11)) {
    key = found;
    return true;
  }
  return NodeExists(other);
}

bool DBQueryProgramRunner::UploadMultiple(const HBAbstractKey& catalogPath, HBPosition& changed,
                                          HBPosition& current) {
  DBFile* file = mFileUser.GetDBFile();
  if (file == nullptr) return false;
  SetRemoteConnection(&mFileUser);
  HBPosition step;
  HBKey<32> stepKey;
  mProgram->CreateNextInstruction(40, step, stepKey);
  step.InternalPutSwapped(KFileId, int32_t(file->mRemoteFileId));
  HBKey<32> membersKey, deletionsKey;
  mProgram->GetNextUploadDataKey(membersKey);
  mProgram->GetNextUploadDataKey(deletionsKey);
  HBPosition root(mProgram->GetRoot());
  HBPosition program;
  if (!program.GetAnchor(root, KIndex)) return false;
  HBPosition members, deletions;
  members.SetAnchor(program, membersKey);
  deletions.SetAnchor(program, deletionsKey);
  step.Put(KSrc, membersKey);
  HBKey<255> dest(catalogPath);
  dest.Append(KItems);
  step.Put(KDest, dest);
  bool anyDeleted = false;
  changed.GetBegin();
  HBKey<255> k;
  while (changed.GetNext(k) != HBPosition::kNoEntry) {
    if (current.Get(k) == HBPosition::kNoEntry) {
      deletions.Put(k, nullptr, 0);
      anyDeleted = true;
    } else if (!members.CopyFrom(current, k, k, false)) {
      return false;
    }
  }
  if (anyDeleted) step.Put(KDelList, deletionsKey);
  return Execute(nullptr).code == 0;
}

DBError DBQueryProgramRunner::DeleteTable(const HBAbstractKey& table, bool truncate,
                                          uint32_t lockId) {
  DBFile* file = mFileUser.GetDBFile();
  if (file == nullptr) return DBError(-1);
  DBFileUser& user = const_cast<DBFileUser&>(mFileUser);
  DBError result(-1);
  if (file->mConnection.load() == nullptr) {
    if (truncate) {
      DBLockUser lockUser(&mFileUser, lockId);
      result = DBError(DBQueryProgram::InternalTruncateTable(user, table, lockUser));
    } else {
      result = DBError(DBQueryProgram::InternalDeleteTable(user, table));
    }
  } else {
    SetRemoteConnection(&mFileUser);
    HBPosition step;
    HBKey<32> stepKey;
    GetProgramPosition()->CreateNextInstruction(truncate ? 51 : 50, step, stepKey);
    step.InternalPutSwapped(KFileId, int32_t(file->mRemoteFileId));
    DBProgramPosition::PutGlobalAccessKey(mFileUser, step, stepKey);
    step.Put(KSrc, table);
    step.InternalPutSwapped(KOperand1, lockId);
    result = Execute(nullptr);
  }
  return result;
}

DBCancelRemoteQueryProgram::DBCancelRemoteQueryProgram(const DBFileUser& user)
    : RCTransaction(user, kOpcode, kBufferSize) {}

DBCancelRemoteQueryProgram::DBCancelRemoteQueryProgram(RCConnection* connection,
                                                       uint32_t capacity, uint8_t* buffer,
                                                       uint32_t length, bool owned)
    : RCTransaction(connection, capacity, buffer, length, owned) {}

DBError DBCancelRemoteQueryProgram::Call(uint64_t callNumber) {
  RCConnection* connection = GetConnection();
  if (connection == nullptr || connection->IsDown()) return DBError(20603);
  ResetCallPush();
  Push(callNumber);
  return DBError(Send().code);
}

int32_t DBCancelRemoteQueryProgram::Perform() {
  uint64_t number = 0;
  if (!Pop(number) || PopFailed()) return 0;
  DBQueryProgram::CancelRunningOperation(number, GetConnection());
  return 0;
}

}  // namespace Velmar
