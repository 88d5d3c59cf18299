// Privilege sets and their catalog: the built-in sets, file options and
// their stored form, record, field and application access, the digest
// that reveals changed stored data, and what a file user's privilege set
// grants it.
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBPrivileges_test {
namespace {

using Quad = DBPrivileges::AccessQuad;

unistring PrivilegesTestResource(int32_t group, int32_t id, int32_t) {
  if (group == 129 && id == 123) return u"Data entry";
  return unistring();
}

// A file user whose privilege set the test chooses.
class SetUser : public DBFileUser {
 public:
  SetUser(DBSession* session, DBFile* file, HBFile* temp) : DBFileUser(session, file, temp) {}
  DBPrivileges* GetPrivileges() const override { return mSet.get(); }
  std::unique_ptr<DBPrivileges> mSet;
};

class PrivilegesTest : public ::testing::Test {
 protected:
  PrivilegesTest() : mResources(Lookups()) {}
  static DBResourceHook::Lookups Lookups() {
    DBResourceHook::Lookups lookups;
    lookups.getString = &PrivilegesTestResource;
    return lookups;
  }
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Staff.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mTemp = new HBFile();
    ASSERT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = std::make_unique<SetUser>(&mSession, mFile, mTemp);
    DBPrivilegesCatalog* catalog = mUser->GetPrivilegesCatalog();
    ASSERT_EQ(catalog->Create().code, 0);
    ASSERT_EQ(catalog->Commit(true, nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }

  DBPrivilegesCatalog& Catalog() { return *mUser->GetPrivilegesCatalog(); }

  // A new committed set named `name`; its key.
  HBSerialKey<5> NewSet(const char16_t* name) {
    DBPrivileges set(mUser.get(), KNull);
    EXPECT_EQ(set.Create(nullptr).code, 0);
    EXPECT_EQ(set.SetName(name).code, 0);
    EXPECT_EQ(set.Commit(true, nullptr).code, 0);
    return HBSerialKey<5>(set.GetKey());
  }

  // Writes a field byte straight into the database file, as a damaged or
  // altered file would hold it, and drops the file user's cached copy.
  void WriteFieldByteBehindTheCatalog(const HBAbstractKey& setKey, const HBAbstractKey& table,
                                      const HBAbstractKey& field, uint8_t byte) {
    HBKey<255> path;
    path.Concat(KPrivileges, KItems, setKey);
    HBKey<255> rest;
    rest.Concat(KItems, table, KItems);
    HBPosition node;
    node.SetAnchorToRoot(mFile);
    for (const HBAbstractKey* part :
         {static_cast<const HBAbstractKey*>(&path), static_cast<const HBAbstractKey*>(&rest)}) {
      for (uint32_t i = 1; i <= part->SubKeyCount(); ++i) {
        HBKey<255> sub;
        part->Extract(sub, int32_t(i));
        HBPosition next;
        next.SetAnchor(node, sub);
        node = next;
        next.Disassociate();
      }
    }
    node.Put(field, &byte, 1);
    node.Disassociate();
    mUser->NotifyCatalogChange(KPrivileges, false, false);
  }

  testing::FakeCoreClock mClock;
  testing::TempFolder mFolder;
  DBResourceHook::Scoped mResources;
  DBEngineController mController;
  DBSession mSession;
  DBFile* mFile = nullptr;
  HBFile* mTemp = nullptr;
  std::unique_ptr<SetUser> mUser;
  const HBSerialKey<5> kTable{130};
  const HBSerialKey<5> kField{7};
};

TEST_F(PrivilegesTest, CreatedFileHoldsTheThreeBuiltInSets) {
  struct Expect {
    uint64_t key;
    const char16_t* name;
    const char16_t* literal;
    uint16_t options;
    int32_t create, view, edit, remove;
    Quad layouts, scripts;
  } cases[] = {
      {1, u"[Full Access]", u"[Full Access]", 0xFFFF, 1, 1, 1, 1, {3, 3, 1, 3}, {3, 1, 1, 3}},
      {2, u"Data entry", u"[Data Entry Only]", 0x6304, 1, 1, 1, 1, {2, 3, 1, 3}, {2, 1, 1, 3}},
      {3,
       u"[Read-Only Access]",
       u"[Read-Only Access]",
       0x6304,
       0,
       1,
       0,
       0,
       {2, 3, 1, 3},
       {2, 1, 1, 3}},
  };
  std::unique_ptr<DBMemberIterator> it(Catalog().MakeIterator(DBCatalog::kKeyOrder));
  ASSERT_NE(it, nullptr);
  int count = 0;
  while (it->Next(1)) ++count;
  EXPECT_EQ(count, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    DBPrivileges set(mUser.get(), HBSerialKey<5>(c.key));
    EXPECT_TRUE(set.Exists());
    EXPECT_EQ(set.GetName(), c.name);
    EXPECT_EQ(set.GetMemberData(KName), c.name) << "stored name";
    EXPECT_EQ(set.GetNameNonLocalized(), c.literal);
    EXPECT_EQ(set.GetFileOptions(), c.options);
    DBAccess rule;
    set.GetTableAccess(kTable, rule);
    EXPECT_EQ(rule.GetStoredLevel(DBAccess::kCreate), c.create);
    EXPECT_EQ(rule.GetStoredLevel(DBAccess::kView), c.view);
    EXPECT_EQ(rule.GetStoredLevel(DBAccess::kEdit), c.edit);
    EXPECT_EQ(rule.GetStoredLevel(DBAccess::kDelete), c.remove);
    EXPECT_EQ(set.GetFieldAccess(kTable, kField), kDBAccessModifiable);
    EXPECT_TRUE(set.AllTableAccessDefaulted());
    EXPECT_EQ(set.GetDefaultApplicationAccess(KLayoutDefs), c.layouts);
    EXPECT_EQ(set.GetDefaultApplicationAccess(KScriptDefs), c.scripts);
    EXPECT_EQ(set.GetDefaultApplicationAccess(KValueLists), c.scripts);
    EXPECT_EQ(set.GetPasswordExpiration(), 0);
  }
  EXPECT_FALSE(Catalog().HasBeenTampered());
}

TEST_F(PrivilegesTest, BuiltInSetsRefuseChangeAndFullAccessCannotBeDuplicated) {
  for (uint64_t k : {1, 2, 3}) {
    DBPrivileges set(mUser.get(), HBSerialKey<5>(k));
    EXPECT_EQ(set.Open(false).code, 217) << k;
  }
  DBPrivileges maintained(mUser.get(), HBSerialKey<5>(2));
  maintained.AllowModificationsOfBuiltIns();
  ASSERT_EQ(maintained.Open(false).code, 0);
  EXPECT_EQ(maintained.Abort().code, 0);

  DBPrivileges copy(mUser.get(), KNull);
  EXPECT_EQ(copy.Duplicate(DBPrivileges(mUser.get(), HBSerialKey<5>(1))).code, 8402);
  EXPECT_FALSE(copy.IsOpen());
  ASSERT_EQ(copy.Duplicate(DBPrivileges(mUser.get(), HBSerialKey<5>(2))).code, 0);
  EXPECT_EQ(copy.GetFileOptions(), 0x6304);
  EXPECT_EQ(copy.Commit(true, nullptr).code, 0);
}

TEST_F(PrivilegesTest, NamesMustBeUniqueAndOptionsAreStoredXored) {
  const HBSerialKey<5> key = NewSet(u"Clerks");
  DBPrivileges set(mUser.get(), key);
  EXPECT_EQ(set.GetFileOptions(), 0x6000) << "nothing stored: menu All only";
  EXPECT_EQ(DBPrivileges(mUser.get(), KNull).ValidateName(u"clerks").code, 12);
  EXPECT_EQ(set.ValidateName(u"Clerks").code, 0) << "its own name";

  ASSERT_EQ(set.Open(false).code, 0);
  struct {
    uint16_t options;
    uint8_t hi, lo;
  } cases[] = {{0x6304, 0x03, 0x04}, {0xFFFF, 0x9F, 0xFF}, {0x0000, 0x60, 0x00}};
  for (const auto& c : cases) {
    set.SetFileOptions(c.options);
    uint8_t raw[4] = {};
    uint32_t size = 0;
    ASSERT_TRUE(set.GetMemberData(HBKey<3>(uint8_t(10)), raw, size, sizeof raw));
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(raw[0], c.hi);
    EXPECT_EQ(raw[1], c.lo);
    set.ClearCachedData();
    EXPECT_EQ(set.GetFileOptions(), c.options);
  }
  set.SetPasswordExpiration(30);
  set.SetFileOptions(0x6304);
  ASSERT_EQ(set.Commit(true, nullptr).code, 0);
  EXPECT_EQ(DBPrivileges(mUser.get(), key).GetPasswordExpiration(), 30);
}

TEST_F(PrivilegesTest, CreationOptionsNeedModifiableDefaultAccess) {
  struct {
    uint16_t option;
    const HBAbstractKey* kind;
  } cases[] = {{DBPrivileges::kAllowLayoutCreation, &KLayoutDefs},
               {DBPrivileges::kAllowScriptCreation, &KScriptDefs},
               {DBPrivileges::kAllowValueListCreation, &KValueLists}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    DBPrivileges set(mUser.get(), KNull);
    ASSERT_EQ(set.Create(nullptr).code, 0);
    set.SetDefaultApplicationAccess(*c.kind, Quad(2, 3, 1, 3));
    set.SetFileOptions(uint16_t(0x6000 | c.option));
    EXPECT_EQ(set.Commit(false, nullptr).code, 8403);
    ASSERT_TRUE(set.IsOpen());
    set.SetDefaultApplicationAccess(*c.kind, Quad(3, 3, 1, 3));
    EXPECT_EQ(set.Commit(true, nullptr).code, 0);
  }
}

TEST_F(PrivilegesTest, FieldAccessFallsBackToTheTableRule) {
  const HBSerialKey<5> key = NewSet(u"Limited");
  DBPrivileges set(mUser.get(), key);
  ASSERT_EQ(set.Open(false).code, 0);
  DBAccess viewOnly;
  viewOnly.SetRowLevel(DBAccess::kView, DBAccess::kAllowed);
  viewOnly.SetFieldLevel(kDBAccessViewOnly);
  set.SetDefaultTableAccess(viewOnly);
  // Setting a field on a table without its own node copies the default.
  set.SetFieldAccess(kTable, kField, kDBAccessModifiable);
  EXPECT_FALSE(set.AllTableAccessDefaulted());
  DBAccess rule;
  set.GetTableAccess(kTable, rule);
  EXPECT_EQ(rule.GetStoredLevel(DBAccess::kView), DBAccess::kAllowed);
  EXPECT_EQ(rule.GetStoredLevel(DBAccess::kEdit), DBAccess::kNotAllowed);
  EXPECT_EQ(set.GetFieldAccess(kTable, kField), kDBAccessModifiable);
  EXPECT_EQ(set.GetFieldAccess(kTable, HBSerialKey<5>(8)), kDBAccessViewOnly);
  EXPECT_EQ(set.GetFieldAccess(HBSerialKey<5>(131), kField), kDBAccessViewOnly) << "default";
  HBSerialKey<5> next(KBegin);
  ASSERT_TRUE(set.GetNextTableKey(next));
  EXPECT_EQ(next, kTable);
  EXPECT_FALSE(set.GetNextTableKey(next));

  set.ResetFieldAccess(kTable, kField);
  EXPECT_TRUE(set.AllFieldAccessDefaulted(kTable));
  EXPECT_EQ(set.GetFieldAccess(kTable, kField), kDBAccessViewOnly);
  set.ResetAllTableAccess();
  EXPECT_TRUE(set.AllTableAccessDefaulted());
  ASSERT_EQ(set.Commit(true, nullptr).code, 0);

  // A closed set ignores the setters.
  set.SetFieldAccess(kTable, kField, kDBAccessNone);
  EXPECT_TRUE(set.AllTableAccessDefaulted());
}

TEST_F(PrivilegesTest, FieldByteOfAnotherLengthIsIgnored) {
  const HBSerialKey<5> key = NewSet(u"Odd");
  {
    DBPrivileges set(mUser.get(), key);
    ASSERT_EQ(set.Open(false).code, 0);
    set.SetFieldAccess(kTable, kField, kDBAccessNone);
    ASSERT_EQ(set.Commit(true, nullptr).code, 0);
  }
  HBKey<255> path;
  path.Concat(KPrivileges, KItems, key);
  HBKey<255> rest;
  rest.Concat(KItems, kTable, KItems);
  HBPosition node;
  node.SetAnchorToRoot(mFile);
  for (const HBAbstractKey* part :
       {static_cast<const HBAbstractKey*>(&path), static_cast<const HBAbstractKey*>(&rest)}) {
    for (uint32_t i = 1; i <= part->SubKeyCount(); ++i) {
      HBKey<255> sub;
      part->Extract(sub, int32_t(i));
      HBPosition next;
      ASSERT_TRUE(next.GetAnchor(node, sub));
      node = next;
      next.Disassociate();
    }
  }
  const uint8_t two[2] = {1, 1};
  node.Put(kField, two, 2);
  node.Disassociate();
  mUser->NotifyCatalogChange(KPrivileges, false, false);
  // The table node was copied from the default rule (fields nothing).
  EXPECT_EQ(DBPrivileges(mUser.get(), key).GetFieldAccess(kTable, kField), kDBAccessNone);
}

TEST_F(PrivilegesTest, ApplicationAccessQuads) {
  EXPECT_EQ(Quad(3, 3, 1, 3).Pack(), 0xDF);
  EXPECT_EQ(Quad(2, 1, 1, 3).Pack(), 0xD6);
  EXPECT_EQ(Quad(uint8_t(0xD6)), Quad(2, 1, 1, 3));
  EXPECT_EQ(Quad(1, 2, 3, 0)[4], 0);
  EXPECT_EQ(Quad(1, 2, 3, 0)[-1], 0);

  const HBSerialKey<5> key = NewSet(u"Layouts");
  DBPrivileges set(mUser.get(), key);
  EXPECT_EQ(set.GetApplicationAccess(KLayoutDefs, HBSerialKey<5>(5)), Quad(1, 1, 1, 3))
      << "no entry, no default";
  ASSERT_EQ(set.Open(false).code, 0);
  set.SetDefaultApplicationAccess(KLayoutDefs, Quad(2, 3, 1, 3));
  set.SetApplicationAccess(KLayoutDefs, HBSerialKey<5>(5), Quad(1, 1, 1, 3));
  set.SetApplicationAccess(KLayoutDefs, HBSerialKey<5>(6), Quad(3, 2, 1, 3));
  set.SetDefaultApplicationAccess(KScriptDefs, Quad(2, 1, 1, 3));
  EXPECT_EQ(set.GetApplicationAccess(KLayoutDefs, HBSerialKey<5>(5)), Quad(1, 1, 1, 3));
  EXPECT_EQ(set.GetApplicationAccess(KLayoutDefs, HBSerialKey<5>(7)), Quad(2, 3, 1, 3));
  EXPECT_EQ(set.GetMaxApplicationAccess(KLayoutDefs, 0), 3);
  EXPECT_EQ(set.GetMaxApplicationAccess(KLayoutDefs, 1), 3);
  EXPECT_EQ(set.GetMaxApplicationAccess(KScriptDefs, 0), 2);
  EXPECT_EQ(set.GetMaxApplicationAccess(KLayoutDefs, 4), 0);
  EXPECT_FALSE(set.AllApplicationAccessDefaulted(KLayoutDefs));
  EXPECT_TRUE(set.AllApplicationAccessDefaulted(KScriptDefs));

  set.ResetAllApplicationAccess(KLayoutDefs);
  EXPECT_TRUE(set.AllApplicationAccessDefaulted(KLayoutDefs));
  EXPECT_EQ(set.GetDefaultApplicationAccess(KLayoutDefs), Quad(2, 3, 1, 3)) << "default kept";
  EXPECT_EQ(set.GetDefaultApplicationAccess(KScriptDefs), Quad(2, 1, 1, 3)) << "other kind";
  ASSERT_EQ(set.Commit(true, nullptr).code, 0);
  EXPECT_FALSE(Catalog().HasBeenTampered());
}

TEST_F(PrivilegesTest, ChangedStoredDataIsReportedAsTampering) {
  const HBSerialKey<5> key = NewSet(u"Audited");
  EXPECT_FALSE(Catalog().HasBeenTampered());
  WriteFieldByteBehindTheCatalog(key, kTable, kField, uint8_t(kDBAccessModifiable));
  EXPECT_TRUE(Catalog().HasBeenTampered());

  // Recommitting through the set stores a matching digest again.
  DBPrivileges set(mUser.get(), key);
  ASSERT_EQ(set.Open(false).code, 0);
  ASSERT_EQ(set.Commit(true, nullptr).code, 0);
  EXPECT_FALSE(Catalog().HasBeenTampered());
}

TEST_F(PrivilegesTest, EmptyCatalogCountsAsTampered) {
  DBFile* other = new DBFile(testing::PathOf(mFolder.File("Empty.qnr12")), &mSession);
  ASSERT_EQ(other->CreateOpen(nullptr, nullptr).code, 0);
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  auto user = std::make_unique<SetUser>(&mSession, other, temp);
  EXPECT_TRUE(user->GetPrivilegesCatalog()->HasBeenTampered());
}

TEST_F(PrivilegesTest, FileUserAccessComesFromItsPrivilegeSet) {
  const HBSerialKey<5> key = NewSet(u"Minimal");
  EXPECT_TRUE(mUser->HasGlobalAccess()) << "no privilege set";
  mUser->mSet = std::make_unique<DBPrivileges>(mUser.get(), HBSerialKey<5>(1));
  EXPECT_TRUE(mUser->HasGlobalAccess()) << "Full Access";

  mUser->mSet = std::make_unique<DBPrivileges>(mUser.get(), HBSerialKey<5>(3));
  EXPECT_FALSE(mUser->HasGlobalAccess());
  EXPECT_EQ(Catalog().Open(false).code, 207);
  EXPECT_TRUE(mUser->HasAccess(DBPrivileges::kPrinting));
  EXPECT_FALSE(mUser->HasAccess(DBPrivileges::kManageAccounts));
  EXPECT_TRUE(mUser->HasNormalMenuAccess());
  {
    DBAccess::EvaluationScope scope;
    EXPECT_TRUE(mUser->HasGlobalAccess()) << "an access calculation runs";
  }
  DBAccess rule(mUser.get(), kTable);
  EXPECT_FALSE(rule.HasRowAccess(DBAccess::kEdit, nullptr));
  EXPECT_TRUE(rule.HasRowAccess(DBAccess::kView, nullptr));
  EXPECT_EQ(rule.GetFieldLevel(), kDBAccessModifiable);
  DBAccess temporary(mUser.get(), HBSerialKey<5>(2113664));
  EXPECT_TRUE(temporary.HasRowAccess(DBAccess::kEdit, nullptr)) << "temporary tables";

  mUser->mSet = std::make_unique<DBPrivileges>(mUser.get(), key);
  EXPECT_TRUE(mUser->HasNormalMenuAccess()) << "options 0x6000";
  EXPECT_FALSE(mUser->HasAccess(DBPrivileges::kPrinting));
  EXPECT_FALSE(DBAccess(mUser.get(), kTable).HasAnyAccess()) << "empty default rule";
  mUser->mSet.reset();
}

TEST_F(PrivilegesTest, FieldAccessLevelFollowsThePrivilegeSet) {
  HBSerialKey<5> table;
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable t(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(t.Create(nullptr).code, 0);
    ASSERT_EQ(t.SetName(u"People").code, 0);
    ASSERT_EQ(t.Commit(true, nullptr).code, 0);
    table = t.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  HBSerialKey<9> hidden, plain, locked;
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    struct {
      HBSerialKey<9>* key;
      const char16_t* name;
      uint32_t options;
    } made[] = {{&hidden, u"Salary", 0}, {&plain, u"Name", 0}, {&locked, u"Id", 0}};
    for (auto& m : made) {
      DBField f(fields, KNull);
      ASSERT_EQ(f.Create(nullptr).code, 0);
      f.SetFieldType(DBField::kNormal);
      f.SetDataType(DBField::kText);
      f.SetOptions(m.options);
      ASSERT_EQ(f.SetName(m.name).code, 0);
      ASSERT_EQ(f.Commit(true, nullptr).code, 0);
      *m.key = f.GetKey();
    }
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  const HBSerialKey<5> key = NewSet(u"Clerks");
  {
    DBPrivileges set(mUser.get(), key);
    ASSERT_EQ(set.Open(false).code, 0);
    DBAccess rule;
    rule.SetRowLevel(DBAccess::kView, DBAccess::kAllowed);
    rule.SetFieldLevel(kDBAccessViewOnly);
    set.SetDefaultTableAccess(rule);
    set.SetFieldAccess(table, hidden, kDBAccessNone);
    set.SetFieldAccess(table, locked, kDBAccessModifiable);
    ASSERT_EQ(set.Commit(true, nullptr).code, 0);
  }
  DBFieldCatalog* fields = mUser->GetFieldCatalog(table);
  ASSERT_NE(fields, nullptr);
  // Without a privilege set every field of a base table is modifiable.
  EXPECT_EQ(DBField(fields, hidden).GetAccessLevel(), kDBAccessModifiable);

  mUser->mSet = std::make_unique<DBPrivileges>(mUser.get(), key);
  EXPECT_EQ(DBField(fields, hidden).GetAccessLevel(), kDBAccessNone);
  EXPECT_EQ(DBField(fields, hidden).GetAccessError(Error(0)).code, 202);
  EXPECT_EQ(DBField(fields, plain).GetAccessLevel(), kDBAccessViewOnly);
  EXPECT_EQ(DBField(fields, plain).GetAccessError(Error(7)).code, 7);
  EXPECT_EQ(DBField(fields, locked).GetAccessLevel(), kDBAccessModifiable) << "its own byte";
  EXPECT_EQ(DBField(fields, HBSerialKey<9>(999)).GetAccessError(Error(0)).code, 102);
  mUser->mSet.reset();
}

TEST_F(PrivilegesTest, RecordAccessCalculationsAreStoredPerTable) {
  HBSerialKey<5> table;
  HBSerialKey<9> owner;
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable t(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(t.Create(nullptr).code, 0);
    ASSERT_EQ(t.SetName(u"Orders").code, 0);
    ASSERT_EQ(t.Commit(true, nullptr).code, 0);
    table = t.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    ASSERT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(DBField::kText);
    ASSERT_EQ(f.SetName(u"Owner").code, 0);
    ASSERT_EQ(f.Commit(true, nullptr).code, 0);
    owner = f.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  HBKey<16> occurrence;
  mUser->GetTableAliasCatalog()->GetFirstTableAliasKey(mUser.get(), table, occurrence);
  ASSERT_NE(occurrence, KUnknown);
  const Locale locale;

  const HBSerialKey<5> first = NewSet(u"Sales");
  const HBSerialKey<5> second = NewSet(u"Support");
  for (const HBSerialKey<5>& key : {second, first}) {
    DBPrivileges set(mUser.get(), key);
    EXPECT_EQ(
        set.SetCalculation(table, DBAccess::kView, occurrence, u"\"open\" = \"open\"", locale).code,
        8000)
        << "closed";
    ASSERT_EQ(set.Open(false).code, 0);
    DBAccess rule;
    rule.SetRowLevel(DBAccess::kView, DBAccess::kLimited);
    rule.SetFieldLevel(kDBAccessModifiable);
    set.SetTableAccess(table, rule);
    ASSERT_EQ(
        set.SetCalculation(table, DBAccess::kView, occurrence, u"\"open\" = \"open\"", locale).code,
        0);
    ASSERT_EQ(set.Commit(true, nullptr).code, 0);
  }
  DBPrivileges set(mUser.get(), first);
  HBKey<16> occ;
  unistring text;
  ASSERT_EQ(set.GetCalculationText(table, DBAccess::kView, occ, text, locale).code, 0);
  EXPECT_EQ(text, u"\"open\" = \"open\"");
  EXPECT_EQ(occ, occurrence);
  ASSERT_EQ(set.GetCalculationText(table, DBAccess::kEdit, occ, text, locale).code, 0);
  EXPECT_TRUE(text.empty()) << "no formula stored for that selector";
  ASSERT_EQ(set.GetCalculationText(HBSerialKey<5>(140), DBAccess::kEdit, occ, text, locale).code,
            0);
  EXPECT_EQ(occ, KUnknown) << "a table without occurrences";

  DBAccess rule;
  set.GetTableAccess(table, rule);
  EXPECT_EQ(rule.GetStoredLevel(DBAccess::kView), DBAccess::kLimited);

  // The formulas reference no field.
  const std::vector<HBSerialKey<5>> path{table};
  EXPECT_FALSE(set.CalculationUsesField(path, owner));
  HBKey<16> found;
  Catalog().FindFieldReference(path, owner, found);
  EXPECT_EQ(found, KUnknown);

  ASSERT_EQ(Catalog().Open(false).code, 0);
  EXPECT_EQ(Catalog().StripAllCalculationText().code, 0);
  ASSERT_EQ(DBPrivileges(mUser.get(), first)
                        .GetCalculationText(table, DBAccess::kView, occ, text, locale)
                        .code == 0 &&
                text.empty(),
            true)
      << "text stripped";
  DBAccess stripped;
  DBPrivileges(mUser.get(), first).GetTableAccess(table, stripped);
  EXPECT_EQ(stripped.GetStoredLevel(DBAccess::kView), DBAccess::kLimited) << "compiled form kept";
  EXPECT_FALSE(Catalog().HasBeenTampered());
}

TEST_F(PrivilegesTest, ASetAnAccountUsesCannotBeDeleted) {
  const HBSerialKey<5> clerks = NewSet(u"Clerks");
  const HBSerialKey<5> temps = NewSet(u"Temps");
  DBUserAccountCatalog accounts(mUser.get());
  ASSERT_EQ(accounts.Create().code, 0);
  ASSERT_EQ(accounts.Commit(true, nullptr).code, 0);
  DBUserAccount ada(&accounts, KNull);
  ASSERT_EQ(ada.Create(nullptr).code, 0);
  ASSERT_EQ(ada.SetName(u"Ada").code, 0);
  ASSERT_EQ(ada.SetPrivilegesKey(clerks).code, 0);
  ASSERT_TRUE(ada.SetPasswordData(u"secret"));
  ASSERT_EQ(ada.Commit(true, nullptr).code, 0);

  DBPrivileges used(mUser.get(), clerks);
  EXPECT_TRUE(used.IsPrivilegeSetInUse(accounts));
  EXPECT_EQ(used.Delete(nullptr).code, 8401);
  EXPECT_TRUE(DBPrivileges(mUser.get(), clerks).Exists()) << "still there";
  DBPrivileges unused(mUser.get(), temps);
  EXPECT_FALSE(unused.IsPrivilegeSetInUse(accounts));
  EXPECT_EQ(unused.Delete(nullptr).code, 0);
  EXPECT_FALSE(DBPrivileges(mUser.get(), temps).Exists());
}

}  // namespace
}  // namespace DBPrivileges_test
}  // namespace Velmar
