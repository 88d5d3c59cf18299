// Writing query programs.
#include "Velmar/DBEngine/Find/DBProgramPosition.h"

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"

namespace Velmar {

DBProgramPosition::DBProgramPosition() : mNextStep(uint64_t(1)), mNextData(uint64_t(1)) {}

DBProgramPosition::~DBProgramPosition() = default;

void DBProgramPosition::SetRootPosition(const HBPosition& position, const HBAbstractKey& key) {
  mRoot = position;
  mRootKey = key;
  HBPosition anchor(position);
  mDataPosition.SetAnchor(anchor, key);
}

void DBProgramPosition::CreateNextInstruction(uint8_t code, HBPosition& position,
                                              HBAbstractKey& key) {
  key = mNextStep;
  mNextStep = HBSerialKey<9>(mNextStep.GetSerialKeyValue() + 1);
  HBKey<32> path(KInstructions);
  path.Append(key);
  position.SetAnchor(mDataPosition, path);
  position.Put(KOpcode, &code, 1);
}

void DBProgramPosition::GetNextUploadDataKey(HBAbstractKey& key) {
  key = KUpload;
  key.Append(mNextData);
  mNextData = HBSerialKey<9>(mNextData.GetSerialKeyValue() + 1);
}

void DBProgramPosition::GetNextDownloadDataKey(HBAbstractKey& key) {
  key = KDownload;
  key.Append(mNextData);
  mNextData = HBSerialKey<9>(mNextData.GetSerialKeyValue() + 1);
}

void DBProgramPosition::GetDataPosition(HBPosition& position, const HBAbstractKey& dataKey) {
  position.SetAnchor(mDataPosition, dataKey);
}

void DBProgramPosition::PutGlobalAccessKey(const DBFileUser& user, HBPosition&,
                                           const HBAbstractKey&) {
  // Only a guest of a host derives a per-connection key; a local file
  // user's steps run with its own access and carry none.
  (void)user;
}

Error DBProgramPosition::CreateProjection(const DBFileUser& user, const HBAbstractKey& table,
                                          const HBAbstractKey& source, const HBAbstractKey& dest,
                                          const DBRelation& relation, bool direction) {
  HBPosition step;
  HBKey<32> stepKey;
  CreateNextInstruction(kProjection, step, stepKey);
  step.Put(KTableKey, table);
  const uint32_t id = user.GetFileID();
  const uint8_t idBytes[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8),
                              uint8_t(id)};
  step.Put(KFileId, idBytes, 4);
  step.Put(KSrc, source);
  PutGlobalAccessKey(user, step, stepKey);
  HBKey<32> listKey;
  GetNextUploadDataKey(listKey);
  step.Put(KProjList, listKey);
  step.Put(KDest, dest);

  HBPosition list;
  GetDataPosition(list, listKey);
  auto& fileUser = const_cast<DBFileUser&>(user);
  DBTableProxy* other = fileUser.GetTableProxy(relation.GetRelatedTable(!direction));
  DBFieldCatalog* fields = other ? other->GetFieldCatalog() : nullptr;
  HBKey<32> predKey;
  DBJoinPred pred;
  bool any = false;
  for (bool on = relation.GetFirstJoinPredicate(predKey, pred); on;
       on = relation.GetNextJoinPredicate(predKey, pred)) {
    any = true;
    uint8_t bytes[2] = {0, 0};
    if (fields != nullptr) {
      DBField field(fields, pred.GetRelatedField(!direction));
      if (field.Exists()) {
        bytes[0] = field.GetDataType();
        if (bytes[0] == DBField::kText) bytes[1] = uint8_t(field.GetIndexLanguage());
      }
    }
    list.Put(pred.GetRelatedField(direction), bytes, 2);
  }
  return Error(any ? 0 : 103);
}

}  // namespace Velmar
