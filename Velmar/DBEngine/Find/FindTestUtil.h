// Helpers of the find tests: a file with one table ("Things") in a
// temporary folder, fields made on demand, records stored with values
// straight into the table's storage, and record-id lists read back as
// sets.  Everything is torn down with the object; nothing global stays.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace testing {

inline HBSerialKey<9> FindTestRid(uint64_t id) { return HBSerialKey<9>(id); }

inline std::set<uint64_t> FindTestIds(const DBAbstractRidList& list) {
  std::set<uint64_t> ids;
  DBRidListIter iter(&list);
  iter.Invalidate();
  HBSerialKey<9> rid;
  while (iter.NextRid(rid)) ids.insert(rid.GetSerialKeyValue());
  return ids;
}

// An open file with one table; call Start from SetUp (it uses ASSERTs).
class FindTestFile {
 public:
  void Start() {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(PathOf(mFolder.File("Finds.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Things").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void Stop() { mUser.reset(); }

  // A new normal field of `type` (DBField::DataType); its key.
  HBSerialKey<9> AddField(const char16_t* name, uint8_t type, uint16_t repetitions = 1) {
    DBSchema fieldSchema(mUser.get());
    DBFieldCatalog* fields = fieldSchema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    EXPECT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::DataType(type));
    if (repetitions > 1) field.SetMaxRepetitions(repetitions);
    EXPECT_EQ(field.SetName(name).code, 0);
    EXPECT_EQ(field.Commit(true, nullptr).code, 0);
    EXPECT_EQ(fieldSchema.Commit(nullptr).code, 0);
    return HBSerialKey<9>(field.GetKey());
  }
  std::unique_ptr<DBField> Field(const HBAbstractKey& key) {
    return std::make_unique<DBField>(mUser->GetTableProxy(mTable)->GetFieldCatalog(), key);
  }
  DBFieldSpec Spec(const HBAbstractKey& field) const { return DBFieldSpec(mTable, field, 1); }

  // Stores `text` (read in English) as the value of `field` in record `id`
  // and lists the record in the table.
  void Store(uint64_t id, const HBAbstractKey& field, DBDataType type, const std::u16string& text) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KItems);
    path.Append(FindTestRid(id));
    HBPosition record;
    record.SetAnchor(root, path);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), type).code, 0);
    ASSERT_EQ(value.Save(mUser.get(), record, field, type, mTable, nullptr).code, 0);
    DBRidList* all = mUser->GetTableProxy(mTable)->GetMasterRecList();
    all->Add(FindTestRid(id));
    all->Flush(false);
  }

  FakeCoreClock mClock;
  DBEngineController mController;
  TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
};

}  // namespace testing
}  // namespace Velmar
