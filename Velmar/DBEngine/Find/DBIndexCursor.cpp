// Cursors over field indexes.
#include "Velmar/DBEngine/Find/DBIndexCursor.h"

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

// The two big-endian 64-bit counts of a counts record.
int64_t DBIndexCursorReadInt64(const uint8_t* bytes) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return int64_t(v);
}

}  // namespace

DBIndexCursor::DBIndexCursor(const std::shared_ptr<DBIndexSet>& set, uint8_t kind)
    : DBRecordCursor(set, KBegin), mKind(kind) {
  mRow.mIndexKind = kind;
}

DBIndexCursor::DBIndexCursor(const DBIndexCursor& other)
    : DBRecordCursor(other), mKind(other.mKind) {}

DBIndexCursor::~DBIndexCursor() { StartDestructionCleanup(); }

DBIndexTree* DBIndexCursor::GetTree() const {
  auto* set = dynamic_cast<DBIndexSet*>(GetRowSet().get());
  return set ? set->GetIndexTree() : nullptr;
}

int64_t DBIndexCursor::TotalEntriesCounts() const {
  DBIndexTree* tree = GetTree();
  if (tree == nullptr) return 0;
  int64_t entries = 0;
  int64_t distinct = 0;
  tree->GetCounts(mKind, entries, distinct);
  return entries;
}

int64_t DBIndexCursor::UniqueEntriesCounts() const {
  DBIndexTree* tree = GetTree();
  if (tree == nullptr) return 0;
  int64_t entries = 0;
  int64_t distinct = 0;
  tree->GetCounts(mKind, entries, distinct);
  return distinct;
}

Error DBIndexCursor::GetEntryAsKey(HBAbstractKey& key) {
  DBIndexTree* tree = GetTree();
  if (tree == nullptr) return Error(107);
  if (!mRow.GetPath().IsSet()) {
    DBRow row(mRow);
    row.mIndexKind = mKind;
    if (!IsValidRowKey() || !tree->InternalFind(row) || !row.GetPath().IsSet()) return Error(101);
    mRow = row;
  }
  mRow.GetPath().GetKey().ExtractLast(key);
  return Error(0);
}

Error DBIndexCursor::GetByEntryKey(const HBAbstractKey& key, bool forward) {
  DBIndexTree* tree = GetTree();
  if (tree == nullptr) return Error(107);
  DBRow row(mRow);
  row.mIndexKind = mKind;
  const Error result = tree->GetRowKeyByEntryKey(key, forward, row);
  DBCursor::Set(row);
  return result;
}

const DBAbstractRidList& DBIndexCursor::GetEntryRidList() {
  // Never destroyed: callers may hold the reference past static teardown.
  static const DBTempRidList* const sNone = new DBTempRidList();
  DBIndexTree* tree = GetTree();
  if (tree == nullptr) return *sNone;
  return tree->GetEntryRidList(mRow);
}

void DBIndexCursor::ReleaseEntryRidList() {
  if (DBIndexTree* tree = GetTree()) tree->ReleaseEntryRidList();
}

bool DBIndexCursor::GetIndexPosition(HBPosition& position) {
  DBIndexTree* tree = GetTree();
  if (tree == nullptr) return false;
  position = tree->GetRoot();
  return true;
}

bool DBIndexCursor::AnyValueEntriesCounts(DBFileUser& user, const HBAbstractKey& table,
                                          int64_t& entries, int64_t& distinct) {
  entries = -1;
  distinct = -1;
  DBFile* file = user.GetDBFile();
  if (file == nullptr || (file->GetHBType() != HBFile::kHBOlderFormat &&
                          file->GetHBType() != HBFile::kHBCurrent))
    return false;
  HBKey<16> tableKey(table);
  if (DBCursor::IsTableAliasKey(table)) {
    DBTableProxy* proxy = user.GetTableProxy(table);
    if (proxy == nullptr) return false;
    tableKey = proxy->GetTableKey();
  }
  HBPosition root(file);
  HBKey<32> path(tableKey);
  path.Append(KIndex);
  HBPosition indexes;
  if (!indexes.GetAnchor(root, path)) return false;
  const uint8_t countsKind = 0x10;
  HBKey<3> countsKey;
  countsKey.Append(&countsKind, 1);
  HBKey<255> field(KBegin);
  while (indexes.GetNext(field) != HBPosition::kNoEntry) {
    HBPosition index;
    if (!index.GetAnchor(indexes, field)) continue;
    uint8_t bytes[16] = {};
    uint32_t size = 0;
    if (index.Get(countsKey, bytes, size, 16) == HBPosition::kDataEntry && size == 16) {
      entries = DBIndexCursorReadInt64(bytes);
      distinct = DBIndexCursorReadInt64(bytes + 8);
      return true;
    }
  }
  return false;
}

}  // namespace Velmar
