#include "Velmar/DBEngine/Query/DBQueryProgramRunner.h"

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Find/DBProgramPosition.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Query/DBQueryProgram.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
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
  mRemoteUser = nullptr;
  mRemote = false;
}

void DBQueryProgramRunner::SetRemoteConnection(const DBFileUser* user) {
  Clear();
  DBFile* file = user ? user->GetDBFile() : nullptr;
  mRemote = file && file->mConnection.load() != nullptr;
  mRemoteUser = mRemote ? user : nullptr;
  mProgram = std::make_unique<DBProgramPosition>();
  // A fresh program: whatever an earlier one left goes first.
  mTempPosition->Delete(KIndex);
  mProgram->SetRootPosition(*mTempPosition, KIndex);
}

DBError DBQueryProgramRunner::Execute(DBSession* session) {
  if (!mProgram) return DBError(-1);
  if (mRemote) {
    // The program would travel to the host in one opcode-86 call, which
    // this build cannot make.
    return DBError(20603);
  }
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
  mProgram->CreateNextInstruction(14, step, stepKey);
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
  mProgram->GetNextDownloadDataKey(result);
  step.Put(KDest, result);
  DBProgramPosition::PutGlobalAccessKey(mFileUser, step, stepKey);
  DBError err = Execute(nullptr);
  if (err.code == 0) {
    HBPosition root(mProgram->GetRoot());
    HBPosition program;
    if (!program.GetAnchor(root, KIndex) || !dest.CopyFrom(program, result, destKey, false))
      err = DBError(1);
  }
  task.End();
  return err;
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
