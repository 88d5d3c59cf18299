// Schema changes: table and occurrence keys, default occurrences, the
// schema and table locks, the deferred operations that field changes
// record, the occurrence stream, and the table-proxy directory.
#include "Velmar/DBEngine/Tables/DBSchema.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Utilities/DBObjectTags.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBSchema_test {
namespace {

using FC = DBFieldCatalog;

unistring SchemaTestResource(int32_t group, int32_t id, int32_t) {
  if (group == 129 && id == 103) return u" ";
  const std::string text = "R" + std::to_string(group) + "/" + std::to_string(id);
  return unistring(text.begin(), text.end());
}

// Anchors `out` at `path` below `top`, making the nodes.
void SchemaTestMakeNode(HBPosition& top, const HBAbstractKey& path, HBPosition& out) {
  out = top;
  for (uint32_t i = 1; i <= path.SubKeyCount(); ++i) {
    HBKey<255> sub;
    path.Extract(sub, int32_t(i));
    HBPosition next;
    next.SetAnchor(out, sub);
    out = next;
  }
}

class SchemaTest : public ::testing::Test {
 protected:
  SchemaTest() : mResources(Lookups()) {}
  static DBResourceHook::Lookups Lookups() {
    DBResourceHook::Lookups lookups;
    lookups.getString = &SchemaTestResource;
    return lookups;
  }
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Invoices.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mUser = MakeUser(mSession);
  }
  void TearDown() override {
    mOther.reset();
    mUser.reset();
  }
  std::shared_ptr<DBFileUser> MakeUser(DBSession& session) {
    auto* temp = new HBFile();
    EXPECT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    return DBFileUser::Create(&session, mFile, temp);
  }
  // A committed table, its key.
  HBSerialKey<5> MakeTable(const char16_t* name) {
    DBSchema schema(mUser.get());
    EXPECT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    EXPECT_EQ(table.Create(nullptr).code, 0);
    EXPECT_EQ(table.SetName(name).code, 0);
    EXPECT_EQ(table.Commit(true, nullptr).code, 0);
    const HBSerialKey<5> key(table.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }
  // A committed field of the table, its key.
  HBSerialKey<9> MakeField(const HBAbstractKey& table, const char16_t* name, uint8_t dataType,
                           uint32_t options, uint16_t repetitions = 1,
                           uint8_t fieldType = DBField::kNormal) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(fieldType);
    f.SetDataType(dataType);
    f.SetOptions(options);
    f.SetMaxRepetitions(repetitions);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }

  DBResourceHook::Scoped mResources;
  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBSession mOtherSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::shared_ptr<DBFileUser> mOther;
};

TEST_F(SchemaTest, NewTablesGetKeysFrom129AndOneDefaultOccurrence) {
  const HBSerialKey<5> first = MakeTable(u"Invoices");
  const HBSerialKey<5> second = MakeTable(u"Lines");
  EXPECT_EQ(first.GetSerialKeyValue(), 129u);
  EXPECT_EQ(first.GetBytes()[2], 0x80) << "first value byte of a base-table key";
  EXPECT_EQ(second.GetSerialKeyValue(), 130u);

  DBTableAliasCatalog* aliases = mUser->GetTableAliasCatalog();
  std::vector<HBSerialKey<5>> keys;
  aliases->GetAllLocalTableAliases(first, keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].GetSerialKeyValue(), 1065089u) << "first occurrence key";
  DBTableAlias alias(aliases, keys[0]);
  EXPECT_EQ(alias.GetName(), u"Invoices");
  EXPECT_EQ(alias.GetDefinition().mBaseTable, first);
  EXPECT_EQ(alias.GetDefinition().mFileRef, KLocalToFile);
  EXPECT_EQ(alias.GetAccessError().code, 0);

  // An occurrence name already taken: the new table's occurrence gets a
  // unique one.
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableAliasCatalog().Open(false).code, 0);
    DBTableAlias other(&schema.GetTableAliasCatalog(), KNull);
    ASSERT_EQ(other.Create(KLocalToFile, second).code, 0);
    ASSERT_EQ(other.SetName(u"Archive").code, 0);
    ASSERT_EQ(other.Commit(true, nullptr).code, 0);
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  const HBSerialKey<5> third = MakeTable(u"Archive");
  keys.clear();
  aliases->GetAllLocalTableAliases(third, keys);
  ASSERT_EQ(keys.size(), 1u);
  const unistring name = DBTableAlias(aliases, keys[0]).GetName();
  EXPECT_NE(name, u"Archive");
  EXPECT_EQ(name.substr(0, 7), u"Archive");

  // No default occurrence when the flag is cleared.
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Bare").code, 0);
    table.mMakeDefaultAlias = false;
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    keys.clear();
    aliases->GetAllLocalTableAliases(table.GetKey(), keys);
    EXPECT_TRUE(keys.empty());
  }
  // A table name used twice is refused.
  DBSchema schema(mUser.get());
  ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
  DBTable dup(&schema.GetTableCatalog(), KNull);
  ASSERT_EQ(dup.Create(nullptr).code, 0);
  EXPECT_EQ(dup.SetName(u"invoices").code, 12);
  schema.Abort();
}

TEST_F(SchemaTest, TableKeysWrapAfterTheLastAndOccurrenceKeysHonourRequests) {
  DBSchema schema(mUser.get());
  DBTableCatalog& tables = schema.GetTableCatalog();
  ASSERT_EQ(tables.Open(false).code, 0);
  HBSerialKey<9> last(DBTableCatalog::kLastKey);
  tables.SetMemberData(KSerNum, last);
  HBKey<16> key;
  ASSERT_EQ(tables.GenerateMemberKey(key).code, 0);
  EXPECT_EQ(key.GetSerialKeyValue(), 129u) << "wraps to 129";
  HBKey<16> wanted(HBSerialKey<9>(500));
  ASSERT_EQ(tables.GenerateMemberKey(wanted).code, 0);
  EXPECT_EQ(wanted.GetSerialKeyValue(), 500u) << "a requested key is left alone";
  EXPECT_FALSE(tables.ValidateMemberKey(HBSerialKey<9>(1065088)));
  EXPECT_TRUE(tables.ValidateMemberKey(KUnknown));

  DBTableAliasCatalog& aliases = schema.GetTableAliasCatalog();
  ASSERT_EQ(aliases.Open(false).code, 0);
  DBTableAlias a(&aliases, KNull);
  const HBSerialKey<9> requested(1065100);
  ASSERT_EQ(a.Create(KLocalToFile, KUnknown, requested).code, 0);
  EXPECT_EQ(a.GetKey(), requested);
  ASSERT_EQ(a.SetName(u"A").code, 0);
  ASSERT_EQ(a.Commit(true, nullptr).code, 0);
  DBTableAlias b(&aliases, KNull);
  ASSERT_EQ(b.Create(KLocalToFile, KUnknown, requested).code, 0);
  EXPECT_EQ(b.GetKey().GetSerialKeyValue(), 1065101u) << "a taken key gives the next free one";
  b.Abort();
  HBKey<16> wrap(HBSerialKey<9>(DBTableAliasCatalog::kLastKey + 1));
  ASSERT_EQ(aliases.GenerateMemberKey(wrap).code, 0);
  EXPECT_EQ(wrap.GetSerialKeyValue(), 1065089u) << "wraps to the first occurrence key";
  schema.Abort();
}

TEST(SchemaAliasStreamTest, DefinitionBytesAndDamagedStreams) {
  DBTableAlias::Definition d;
  EXPECT_EQ(d.mView.mColor, 0x777777FFu);
  d.mBaseTable = HBSerialKey<5>(129);
  d.mView.mTop = 1.5f;
  d.mView.mRight = -2.0f;
  d.mView.mHeight = 7;
  d.mView.mViewState = DBTableAlias::kCollapse;
  const std::string bytes = d.ToBytes();
  const std::vector<uint8_t> want = {2, 1, 0,    3, 2, 0x80, 0x01,                     // keys
                                     0x3F, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // top, left, bottom
                                     0xC0, 0, 0, 0,                                   // right
                                     0, 0, 0, 7, 0, 0, 0, 2, 0x77, 0x77, 0x77, 0xFF};  // height..
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), want);
  DBTableAlias::Definition back;
  ASSERT_TRUE(DBTableAlias::Definition::FromBytes(want.data(), uint32_t(want.size()), back));
  EXPECT_TRUE(back == d);
  // Every truncation, and a key longer than five bytes, reads as missing.
  for (uint32_t n = 0; n < want.size(); ++n) {
    DBTableAlias::Definition out;
    out.mView.mHeight = 99;
    EXPECT_FALSE(DBTableAlias::Definition::FromBytes(want.data(), n, out)) << n;
    EXPECT_EQ(out.mView.mHeight, 99u);
  }
  std::vector<uint8_t> longKey = {6, 5, 1, 2, 3, 4, 5};
  longKey.insert(longKey.end(), want.begin() + 3, want.end());
  EXPECT_FALSE(DBTableAlias::Definition::FromBytes(longKey.data(), uint32_t(longKey.size()), back));
}

TEST_F(SchemaTest, SchemaLockSerialisesSchemaChanges) {
  mOther = MakeUser(mOtherSession);
  DBSchema closed(mUser.get());
  EXPECT_EQ(closed.Commit(nullptr).code, 0);
  EXPECT_EQ(closed.Validate(nullptr).code, 0);
  closed.Abort();
  EXPECT_FALSE(closed.IsDirty());

  DBSchema mine(mUser.get());
  ASSERT_EQ(mine.Open().code, 0);
  ASSERT_EQ(mine.Open().code, 0) << "a second open succeeds at once";
  DBSchema theirs(mOther.get());
  EXPECT_EQ(theirs.Open().code, 303);
  EXPECT_EQ(theirs.GetTableCatalog().Open(false).code, 303);
  ASSERT_EQ(mine.CreateDefaultTable().code, 0);
  EXPECT_TRUE(mine.IsDirty());
  ASSERT_EQ(mine.Commit(nullptr).code, 0);
  EXPECT_FALSE(mine.IsOpen());
  ASSERT_EQ(theirs.Open().code, 0) << "the commit released the schema lock";
  theirs.Abort();

  DBTableCatalog* tables = mUser->GetTableCatalog();
  DBTable table(tables, HBSerialKey<5>(129));
  EXPECT_EQ(table.GetName(), u"Invoices") << "named after the file";
  EXPECT_FALSE(table.IsShadowTable());
  // The file user's own catalogs cannot be opened for change.
  EXPECT_EQ(tables->Open(false).code, -1);
}

TEST_F(SchemaTest, FieldChangesRecordDeferredOperations) {
  const HBSerialKey<5> table = MakeTable(u"T");
  const HBSerialKey<9> text = MakeField(table, u"Text", DBField::kText, DBField::kValueIndex);
  const HBSerialKey<9> plain = MakeField(table, u"Plain", DBField::kText, 0);
  const HBSerialKey<9> reps = MakeField(table, u"Reps", DBField::kNumber, 0, 5);
  const HBSerialKey<9> global = MakeField(table, u"Global", DBField::kNumber, DBField::kGlobal);

  struct Case {
    const char* what;
    HBSerialKey<9> key;
    std::function<void(DBField&)> change;
    uint32_t want;
  } cases[] = {
      {"indexed text to number", text, [](DBField& f) { f.SetDataType(DBField::kNumber); }, 0xD0},
      {"unindexed text to number", plain, [](DBField& f) { f.SetDataType(DBField::kNumber); },
       0xC0},
      {"stored to global", plain, [](DBField& f) { f.SetOptions(DBField::kGlobal); }, 0xC1},
      {"five to three repetitions", reps, [](DBField& f) { f.SetMaxRepetitions(3); }, 0x1044},
      {"rename", plain, [](DBField& f) { EXPECT_EQ(f.SetName(u"Other").code, 0); }, 0x200},
      {"text to date", plain, [](DBField& f) { f.SetDataType(DBField::kDate); }, 0x4C0},
  };
  for (const Case& c : cases) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_EQ(fields->Open(false).code, 0) << c.what;
    // What the creation of the fields left is the table updater's; this
    // change starts from an empty list.
    fields->ClearDeferred();
    DBField f(fields, c.key);
    ASSERT_EQ(f.Open(false).code, 0);
    c.change(f);
    ASSERT_EQ(f.Commit(true, nullptr).code, 0) << c.what;
    EXPECT_EQ(fields->GetDeferredOps(c.key), c.want) << c.what;
    // Only changes that touch records take the table lock.
    EXPECT_EQ(fields->HasDeferredItems(FC::kNeedsTableLock), (c.want & FC::kNeedsTableLock) != 0)
        << c.what;
    schema.Abort();
  }
  // Deleting: a global field 0x1E3.
  DBSchema schema(mUser.get());
  DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  DBField g(fields, global);
  ASSERT_EQ(g.Delete(nullptr).code, 0);
  EXPECT_EQ(fields->GetDeferredOps(global), 0x1E3u);
  schema.Abort();
}

TEST_F(SchemaTest, TablePropertiesComeFromTheDependencyLists) {
  const HBSerialKey<5> table = MakeTable(u"T");
  MakeField(table, u"Serial", DBField::kNumber, DBField::kSerialOnCreation);
  DBFieldCatalog* fields = mUser->GetFieldCatalog(table);
  EXPECT_FALSE(fields->Test(0x002 | 0x004 | 0x010 | 0x020));
  EXPECT_TRUE(fields->HasAutoEnterSerialField());
  EXPECT_FALSE(fields->HasUnmodifiableField());
  // Lists appear: the cached answer stays until the cache is cleared.
  HBPosition root(mUser->GetTempFile());
  HBKey<64> path;
  path.Concat(KCatalog, KAliases, KIndex, KDependencies);
  path.Append(table);
  HBPosition lists;
  SchemaTestMakeNode(root, path, lists);
  lists.PutNode(KCreation);
  lists.PutNode(KRequired);
  HBPosition required;
  ASSERT_TRUE(required.GetAnchor(lists, KRequired));
  required.Put(KBegin, nullptr, 0);
  EXPECT_FALSE(fields->Test(0x004));
  fields->ClearCachedData();
  EXPECT_TRUE(fields->Test(0x004));
  EXPECT_TRUE(fields->Test(0x020));
  EXPECT_FALSE(fields->Test(0x008 | 0x002 | 0x100));
}

TEST_F(SchemaTest, TableLockHeldElsewhereFailsTheCommitUntilAbort) {
  mOther = MakeUser(mOtherSession);
  const HBSerialKey<5> table = MakeTable(u"T");
  const HBSerialKey<9> field = MakeField(table, u"F", DBField::kText, 0);

  // Another user holds the table (as a schema change or a record pass
  // would).
  DBFieldCatalog theirs(mOther.get(), table, false);
  ASSERT_EQ(theirs.GrabTableLock(nullptr).code, 0);
  ASSERT_EQ(theirs.GrabTableLock(nullptr).code, 0) << "a second grab does nothing";

  DBSchema schema(mUser.get());
  DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  {
    DBField f(fields, field);
    ASSERT_EQ(f.Open(false).code, 0);
    f.SetDataType(DBField::kNumber);
    ASSERT_EQ(f.Commit(true, nullptr).code, 0);
  }
  EXPECT_EQ(schema.Commit(nullptr).code, 303);
  EXPECT_TRUE(schema.IsOpen()) << "a failed commit keeps the schema";
  EXPECT_FALSE(fields->HoldsTableLock());
  EXPECT_EQ(DBField(mUser->GetFieldCatalog(table), field).GetDataType(), DBField::kText)
      << "nothing was committed";
  theirs.ReleaseTableLock();
  schema.Abort();
  EXPECT_FALSE(schema.IsOpen());

  // Released, the same change commits; the table lock is given back after
  // the schema commit.
  DBSchema again(mUser.get());
  fields = again.GetFieldCatalog(table, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  DBField f(fields, field);
  ASSERT_EQ(f.Open(false).code, 0);
  f.SetDataType(DBField::kNumber);
  ASSERT_EQ(f.Commit(true, nullptr).code, 0);
  ASSERT_EQ(again.Commit(nullptr).code, 0);
  EXPECT_FALSE(fields->HoldsTableLock());
  ASSERT_EQ(theirs.GrabTableLock(nullptr).code, 0);
  theirs.ReleaseTableLock();
}

TEST_F(SchemaTest, DeletedTableLosesItsRecordsUnlessLockedElsewhere) {
  mOther = MakeUser(mOtherSession);
  const HBSerialKey<5> table = MakeTable(u"Gone");
  {
    HBPosition root(mFile);
    HBKey<32> items;
    items.Concat(table, KItems);
    root.PutNodeIfMissing(items);
    HBPosition node;
    ASSERT_TRUE(node.GetAnchor(root, items));
    node.Put(HBSerialKey<9>(1), unistring(u"a record"));
  }
  DBFieldCatalog theirs(mOther.get(), table, false);
  ASSERT_EQ(theirs.GrabTableLock(nullptr).code, 0);
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable t(&schema.GetTableCatalog(), table);
    ASSERT_EQ(t.Delete(nullptr).code, 0);
    EXPECT_EQ(schema.Commit(nullptr).code, 303);
    schema.Abort();
  }
  EXPECT_TRUE(mUser->GetTableCatalog()->TableExists(table));
  theirs.ReleaseTableLock();

  DBSchema schema(mUser.get());
  ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
  DBTable t(&schema.GetTableCatalog(), table);
  ASSERT_EQ(t.Delete(nullptr).code, 0);
  ASSERT_EQ(schema.Commit(nullptr).code, 0);
  EXPECT_FALSE(mUser->GetTableCatalog()->TableExists(table));
  HBPosition root(mFile);
  HBPosition node;
  EXPECT_FALSE(node.GetAnchor(root, table)) << "the records went with the table";
}

TEST_F(SchemaTest, OccurrencesFollowTheirTableRenamed) {
  const HBSerialKey<5> table = MakeTable(u"Invoices");
  DBSchema schema(mUser.get());
  DBTableAliasCatalog& aliases = schema.GetTableAliasCatalog();
  ASSERT_EQ(aliases.Open(false).code, 0);
  const char16_t* names[] = {u"Invoices 12", u"Invoices2", u"Invoices Copy", u"Invoices  3"};
  for (const char16_t* name : names) {
    DBTableAlias a(&aliases, KNull);
    ASSERT_EQ(a.Create(KLocalToFile, table).code, 0);
    ASSERT_EQ(a.SetName(name).code, 0) << std::string(name, name + 3);
    ASSERT_EQ(a.Commit(true, nullptr).code, 0);
  }
  ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
  DBTable t(&schema.GetTableCatalog(), table);
  ASSERT_EQ(t.Open(false).code, 0);
  ASSERT_EQ(t.SetName(u"Bills").code, 0);
  ASSERT_EQ(t.Commit(true, nullptr).code, 0);
  ASSERT_EQ(aliases.UpdateAliasNames(t, u"Invoices").code, 0);
  ASSERT_EQ(schema.Commit(nullptr).code, 0);
  std::vector<unistring> got;
  std::vector<HBSerialKey<5>> keys;
  mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(table, keys);
  for (const auto& k : keys) got.push_back(DBTableAlias(mUser->GetTableAliasCatalog(), k).GetName());
  EXPECT_EQ(got, (std::vector<unistring>{u"Bills", u"Bills 12", u"Bills2", u"Invoices Copy",
                                         u"Invoices  3"}));
}

TEST_F(SchemaTest, RelationshipPathsMatchABreadthFirstSearch) {
  DBSchema schema(mUser.get());
  DBTableAliasCatalog& aliases = schema.GetTableAliasCatalog();
  ASSERT_EQ(aliases.Open(false).code, 0);
  constexpr int kCount = 7;
  std::vector<HBSerialKey<5>> keys;
  for (int i = 0; i < kCount; ++i) {
    DBTableAlias a(&aliases, KNull);
    ASSERT_EQ(a.Create(KLocalToFile, KUnknown).code, 0);
    ASSERT_EQ(a.SetName(unistring(u"O") + char16_t(u'a' + i)).code, 0);
    ASSERT_EQ(a.Commit(true, nullptr).code, 0);
    keys.emplace_back(a.GetKey());
  }
  EXPECT_EQ(aliases.ConnectAliases(keys[0], KUnknown, HBSerialKey<9>(1)).code, 0);
  // The model: an undirected forest, edge -> relationship number.
  std::map<std::pair<int, int>, uint64_t> edges;
  auto component = [&](int from) {
    std::vector<int> seen(kCount, -1);  // first edge's relationship, by node
    std::vector<int> queue{from};
    std::vector<uint64_t> first(kCount, 0);
    seen[size_t(from)] = 0;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int x = queue[q];
      for (const auto& [e, r] : edges) {
        int y = -1;
        if (e.first == x) y = e.second;
        if (e.second == x) y = e.first;
        if (y < 0 || seen[size_t(y)] >= 0) continue;
        seen[size_t(y)] = 1;
        first[size_t(y)] = x == from ? r : first[size_t(x)];
        queue.push_back(y);
      }
    }
    return first;  // 0: not reached
  };
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  uint64_t relation = 100;
  int connects = 0, disconnects = 0;
  for (int step = 0; step < 30; ++step) {
    const int x = int(next(kCount)), y = int(next(kCount));
    if (x == y) continue;
    const auto edge = std::make_pair(std::min(x, y), std::max(x, y));
    if (edges.count(edge) && next(2) == 0) {
      aliases.DisconnectAliases(keys[size_t(x)], keys[size_t(y)]);
      edges.erase(edge);
      ++disconnects;
    } else if (!edges.count(edge) && component(x)[size_t(y)] == 0) {
      ASSERT_EQ(aliases.ConnectAliases(keys[size_t(x)], keys[size_t(y)],
                                       HBSerialKey<9>(++relation)).code, 0);
      edges[edge] = relation;
      ++connects;
    } else {
      continue;
    }
    for (int from = 0; from < kCount; ++from) {
      const std::vector<uint64_t> want = component(from);
      for (int to = 0; to < kCount; ++to) {
        HBKey<16> got;
        const bool found = aliases.GetNextRelation(keys[size_t(from)], keys[size_t(to)], got);
        if (to == from) {
          EXPECT_FALSE(found) << "no entry for itself";
          continue;
        }
        ASSERT_EQ(found, want[size_t(to)] != 0) << step << ": " << from << " -> " << to;
        if (found) {
          EXPECT_EQ(got.GetSerialKeyValue(), want[size_t(to)]) << step;
        }
      }
    }
  }
  EXPECT_GE(connects, 4);
  EXPECT_GE(disconnects, 1);
  // A path as occurrences, and none to an unconnected one.
  for (const auto& [e, r] : edges)
    aliases.DisconnectAliases(keys[size_t(e.first)], keys[size_t(e.second)]);
  for (const auto& from : keys) {
    for (const auto& to : keys) {
      HBKey<16> got;
      EXPECT_FALSE(aliases.GetNextRelation(from, to, got)) << "every path went with its edges";
    }
    EXPECT_FALSE(DBTableAlias(&aliases, from).HasRelated());
  }
  ASSERT_EQ(aliases.ConnectAliases(keys[0], keys[1], HBSerialKey<9>(1)).code, 0);
  ASSERT_EQ(aliases.ConnectAliases(keys[2], keys[1], HBSerialKey<9>(2)).code, 0);
  std::vector<HBSerialKey<5>> path;
  ASSERT_TRUE(aliases.GetRelatedTableList(keys[0], keys[2], path));
  EXPECT_EQ(path, (std::vector<HBSerialKey<5>>{keys[0], keys[1], keys[2]}));
  EXPECT_FALSE(aliases.GetRelatedTableList(keys[0], keys[3], path));
  EXPECT_EQ(path.size(), 3u);
  DBTableAlias linked(&aliases, keys[1]);
  EXPECT_TRUE(linked.HasRelated());
  EXPECT_EQ(linked.Delete(nullptr).code, 13) << "a relationship still uses it";
  schema.Abort();
}

TEST_F(SchemaTest, ProxyDirectoryMapsTablesAndOccurrences) {
  const HBSerialKey<5> table = MakeTable(u"T");
  DBTableMgr& mgr = mSession.GetTableMgr();
  DBTableProxy* proxy = mUser->GetTableProxy(table);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(mUser->GetTableProxy(table), proxy);
  EXPECT_EQ(proxy->GetStatus().code, 0);
  ASSERT_NE(proxy->GetFieldCatalog(), nullptr);
  EXPECT_EQ(mUser->GetFieldCatalog(table), proxy->GetFieldCatalog());

  // Two tables that do not exist share the proxy of KUnknown.
  DBTableProxy* missing = mUser->GetTableProxy(HBSerialKey<5>(700));
  EXPECT_EQ(mUser->GetTableProxy(HBSerialKey<5>(701)), missing);
  EXPECT_EQ(missing->GetTableKey(), KUnknown);
  EXPECT_EQ(missing->GetStatus().code, 106);
  EXPECT_EQ(mgr.FindProxy(mUser.get(), HBSerialKey<5>(700), false), nullptr);

  // An occurrence reaches its base table's proxy; removing the proxy
  // removes the occurrence's entry too.
  HBSerialKey<5> alias;
  mUser->GetTableAliasCatalog()->GetFirstTableAliasKey(mUser.get(), table, alias);
  ASSERT_NE(alias, KUnknown);
  EXPECT_EQ(mUser->GetTableProxy(alias), proxy);
  EXPECT_EQ(mgr.FindProxy(mUser.get(), alias, false), proxy);
  mgr.ClearProxies(mUser.get(), false);
  EXPECT_EQ(mgr.FindProxy(mUser.get(), alias, false), nullptr) << "occurrence entries go";
  EXPECT_EQ(mgr.FindProxy(mUser.get(), table, false), proxy) << "existing tables stay";
  EXPECT_TRUE(mgr.Remove(proxy));
  EXPECT_EQ(mgr.FindProxy(mUser.get(), table, false), nullptr);
  EXPECT_EQ(DBTableMgr::Hash(mUser.get(), table), uint16_t(mUser->GetFileID()) * 129u);

  // Rows visited and the global row.
  proxy->SetNextVisitedRow(HBSerialKey<9>(5));
  proxy->SetNextVisitedRow(HBSerialKey<9>(6));
  proxy->SetNextVisitedRow(KUnknown);
  EXPECT_EQ(proxy->GetLastVisitedRow(), HBSerialKey<9>(6));
  EXPECT_EQ(proxy->GetNextVisitedRow(), HBSerialKey<9>(6));
  HBPosition row;
  ASSERT_EQ(proxy->GetGlobalRowPos(row).code, 0);
  row.Put(HBSerialKey<9>(3), unistring(u"global"));
  proxy->SetGlobalRowChanged();
  ASSERT_EQ(proxy->UploadGlobalRecord().code, 0);
  EXPECT_FALSE(proxy->IsGlobalRowChanged());
  HBPosition root(mFile);
  HBKey<32> path;
  path.Concat(table, KGlobal);
  HBPosition stored;
  ASSERT_TRUE(stored.GetAnchor(root, path));
  unistring value;
  stored.Get(HBSerialKey<9>(3), value);
  EXPECT_EQ(value, u"global");
}

// Field specifications named through the schema: occurrence prefix,
// repetition, quoting, a missing field, and the orders of name lists.
TEST_F(SchemaTest, FieldSpecificationNamesAndTheirOrder) {
  const HBSerialKey<5> invoices = MakeTable(u"Invoices");
  const HBSerialKey<5> sales = MakeTable(u"2024 Sales");
  const HBSerialKey<9> total = MakeField(invoices, u"Total", DBField::kNumber, 0);
  const HBSerialKey<9> amount = MakeField(invoices, u"Amount", DBField::kNumber, 0);
  const HBSerialKey<9> region = MakeField(sales, u"Region", DBField::kText, 0);
  std::vector<HBSerialKey<5>> keys;
  mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(invoices, keys);
  ASSERT_EQ(keys.size(), 1u);
  const HBSerialKey<5> invoicesTO = keys[0];
  keys.clear();
  mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(sales, keys);
  ASSERT_EQ(keys.size(), 1u);
  const HBSerialKey<5> salesTO = keys[0];

  struct Case {
    DBFieldSpec spec;
    uint32_t flags;
    const char16_t* name;
  } cases[] = {
      {DBFieldSpec(invoicesTO, total, 1), 0, u"Invoices::Total"},
      {DBFieldSpec(invoicesTO, total, 3), 0, u"Invoices::Total[3]"},
      {DBFieldSpec(invoicesTO, total, 3), DBFieldSpec::kNameNoTablePrefix, u"Total[3]"},
      {DBFieldSpec(invoices, total, 1), 0, u"Total"},  // a base-table key has no prefix
      {DBFieldSpec(salesTO, region, 1), DBFieldSpec::kNameQuote, u"${2024 Sales}::Region"},
      {DBFieldSpec(salesTO, region, 1), 0, u"2024 Sales::Region"},
      {DBFieldSpec(invoicesTO, HBSerialKey<9>(99), 1), 0, u""},  // no such field: nothing
  };
  for (const Case& c : cases) EXPECT_EQ(c.spec.GetName(mUser.get(), c.flags), c.name) << unistring(c.name);
  // With flag 4 a missing field shows its access error after the prefix.
  const unistring missing =
      DBFieldSpec(invoicesTO, HBSerialKey<9>(99), 1).GetName(mUser.get(), DBFieldSpec::kNameShowAccessError);
  EXPECT_EQ(missing.rfind(u"Invoices::", 0), 0u);
  EXPECT_GT(missing.size(), 10u);

  const Locale locale = DBFileUser::GetLocale(mUser.get());
  const std::vector<DBFieldSpec> specs = {DBFieldSpec(salesTO, region, 1),
                                          DBFieldSpec(invoicesTO, total, 1),
                                          DBFieldSpec(invoicesTO, amount, 1)};
  std::vector<DBFieldSpec> byName = specs;
  SortFieldSpecList(byName, mUser.get(), invoicesTO, locale, 1);
  EXPECT_EQ(byName, (std::vector<DBFieldSpec>{specs[2], specs[0], specs[1]})) << "Amount, Region, Total";
  // Mode 0: the current occurrence's fields first; here Sales is current.
  std::vector<DBFieldSpec> currentFirst = specs;
  SortFieldSpecList(currentFirst, mUser.get(), salesTO, locale, 0);
  EXPECT_EQ(currentFirst, (std::vector<DBFieldSpec>{specs[0], specs[2], specs[1]}));
  const CompareFieldSpecs unordered(mUser.get(), invoicesTO, locale, 7);
  EXPECT_FALSE(unordered(specs[0], specs[1]));
  EXPECT_FALSE(unordered(specs[1], specs[0]));
  const CompareFieldSpecs byNames(mUser.get(), invoicesTO, locale, 1);
  EXPECT_FALSE(byNames(specs[1], specs[1])) << "equal specifications never sort first";
}

// Primary-key candidates: the confidence of each kind of field, formula
// text read back through the field, and the table's most likely key.
TEST_F(SchemaTest, PrimaryKeyConfidenceAndTheMostLikelyKeyField) {
  const HBSerialKey<5> table = MakeTable(u"Contacts");
  HBKey<16> occurrence;
  mUser->GetTableAliasCatalog()->GetFirstTableAliasKey(mUser.get(), table, occurrence);
  struct Case {
    const char16_t* name;
    uint32_t options;
    uint32_t validation;
    const char16_t* formula;  // auto-enter formula, or null
    bool tagged;
    int32_t confidence;
  };
  constexpr uint32_t kLock = DBField::kProhibitModification;
  const Case cases[] = {
      {u"Unique", 0, DBField::kUnique, nullptr, false, 10},
      {u"Plain", 0, 0, nullptr, false, 0},
      {u"Serial", DBField::kSerialOnCreation, 0, nullptr, false, 40},
      {u"LockedSerial", DBField::kSerialOnCreation | kLock, DBField::kUnique, nullptr, false, 65},
      // A global field cannot validate unique, so it is never locked.
      {u"GlobalSerial", DBField::kSerialOnCreation | kLock | DBField::kGlobal, 0, nullptr, false, 40},
      {u"Uuid", DBField::kAutoEnterCalc | kLock, DBField::kUnique, u"\"UUID\" & 1", false, 75},
      {u"LooseUuid", DBField::kAutoEnterCalc, 0, u"\"UUID\"", false, 50},
      {u"OtherCalc", DBField::kAutoEnterCalc | kLock, DBField::kUnique, u"1 + 1", false, 0},
      {u"Tagged", 0, 0, nullptr, true, 100},
  };
  std::vector<HBSerialKey<9>> keys;
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    for (const Case& c : cases) {
      DBField f(fields, KNull);
      ASSERT_EQ(f.Create(nullptr).code, 0);
      f.SetFieldType(DBField::kNormal);
      f.SetDataType(DBField::kText);
      f.SetOptions(c.options);
      f.SetValidationOptions(c.validation);
      if (c.formula) {
        ASSERT_EQ(f.SetCalculation(1, occurrence, unistring(c.formula), 0).code, 0);
      }
      if (c.tagged) f.AddTag(DBObjectTags::kPrimaryTag);
      ASSERT_EQ(f.SetName(c.name).code, 0);
      ASSERT_EQ(f.Commit(true, nullptr).code, 0) << unistring(c.name);
      keys.emplace_back(f.GetKey());
    }
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  DBFieldCatalog* fields = mUser->GetFieldCatalog(table);
  for (size_t i = 0; i < keys.size(); ++i) {
    DBField f(fields, keys[i]);
    EXPECT_EQ(f.GetPrimaryKeyConfidence(), cases[i].confidence) << unistring(cases[i].name);
  }
  // The formula reads back with its occurrence.
  DBField uuid(fields, keys[5]);
  HBKey<16> readOccurrence;
  unistring text;
  EXPECT_EQ(uuid.GetCalculationText(1, readOccurrence, text).code, 0);
  EXPECT_NE(text.find(u"UUID"), unistring::npos) << text;
  EXPECT_EQ(readOccurrence, occurrence);
  EXPECT_EQ(uuid.SetCalculation(1, occurrence, u"2", 0).code, 8000) << "closed field";

  DBTable contacts(mUser.get(), table);
  int32_t level = -1;
  EXPECT_EQ(contacts.GetMostLikelyPrimaryKeyField(0, &level), keys[8]);
  EXPECT_EQ(level, 100);
  EXPECT_EQ(contacts.GetMostLikelyPrimaryKeyField(101, &level), HBSerialKey<9>(KUnknown));
  EXPECT_EQ(level, 0);
}

TEST_F(SchemaTest, AmongEquallyLikelyKeyFieldsTheLowerKeyWins) {
  const HBSerialKey<5> table = MakeTable(u"Items");
  MakeField(table, u"Note", DBField::kText, 0);
  const HBSerialKey<9> first = MakeField(table, u"Code", DBField::kText, DBField::kSerialOnCommit);
  MakeField(table, u"Other", DBField::kText, DBField::kSerialOnCreation);
  int32_t level = 0;
  EXPECT_EQ(DBTable(mUser.get(), table).GetMostLikelyPrimaryKeyField(1, &level), first);
  EXPECT_EQ(level, 40);
}

// A copy of the file drops the index language that the copy will get
// from its locale; the stored dependency version counts only for files
// opened locally.
TEST_F(SchemaTest, CloneSetupClearsOnlyTheGivenIndexLanguage) {
  const HBSerialKey<5> table = MakeTable(u"Words");
  const uint32_t languages[] = {21, 4, 0};
  std::vector<HBSerialKey<9>> keys;
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    int n = 0;
    for (uint32_t language : languages) {
      DBField f(fields, KNull);
      ASSERT_EQ(f.Create(nullptr).code, 0);
      f.SetFieldType(DBField::kNormal);
      f.SetDataType(DBField::kText);
      f.SetIndexLanguage(language);
      ASSERT_EQ(f.SetName(unistring(u"F") + char16_t(u'0' + n++)).code, 0);
      ASSERT_EQ(f.Commit(true, nullptr).code, 0);
      keys.emplace_back(f.GetKey());
    }
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  HBPosition root;
  root.SetAnchorToRoot(mFile);
  HBKey<16> catalogKey;
  catalogKey.Concat(table, KCatalog);
  DBFieldCatalog::SetupClone(root, catalogKey, 21);
  auto storedLanguage = [&](const HBAbstractKey& field) {
    HBKey<64> path;
    path.Concat(table, KCatalog, KItems, field);
    HBPosition node;
    SchemaTestMakeNode(root, path, node);
    uint8_t bytes[32];
    uint32_t size = 0;
    node.Get(KType, bytes, size, sizeof bytes);
    DBField::FieldDefinition definition;
    EXPECT_TRUE(definition.FromBytes(bytes, size));
    node.Disassociate();
    return definition.mIndexLanguage;
  };
  EXPECT_EQ(storedLanguage(keys[0]), 0u);
  EXPECT_EQ(storedLanguage(keys[1]), 4u);
  EXPECT_EQ(storedLanguage(keys[2]), 0u);

  // A version stored for the table does not count for this kind of file.
  HBKey<64> path;
  path.Concat(KCatalog, KAliases, KIndex, KDependencies);
  path.Append(table);
  HBPosition node;
  SchemaTestMakeNode(root, path, node);
  node.Put(KDependencyVersion, HBInt16Key(12));
  node.Disassociate();
  root.Disassociate();
  ASSERT_NE(mFile->GetKind(), 4);
  ASSERT_NE(mFile->GetKind(), 5);
  EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(mUser.get(), table), 0u);
  EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(nullptr, table), 0u);
}

// Links of occurrences: which relationships cascade deletes from an
// occurrence's side, and which occurrence matches on a field.
TEST_F(SchemaTest, CascadeAndMatchFieldFollowEachOccurrencesSide) {
  std::vector<HBSerialKey<5>> to;
  for (const char16_t* name : {u"Invoices", u"Lines", u"Items"}) {
    const HBSerialKey<5> table = MakeTable(name);
    std::vector<HBSerialKey<5>> keys;
    mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(table, keys);
    ASSERT_EQ(keys.size(), 1u);
    to.push_back(keys[0]);
  }
  auto relate = [&](const HBSerialKey<5>& left, const HBSerialKey<5>& right, uint64_t leftField,
                    uint64_t rightField, uint32_t options) {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetRelationCatalog().Open(false).code, 0);
    DBRelation rel(&schema.GetRelationCatalog(), KNull);
    ASSERT_EQ(rel.Create(nullptr).code, 0);
    ASSERT_EQ(rel.SetTables(left, right).code, 0);
    rel.SetOption(options, true);
    DBJoinPred pred(DBJoinPred::kEqual);
    pred.SetRelatedField(false, HBSerialKey<5>(leftField));
    pred.SetRelatedField(true, HBSerialKey<5>(rightField));
    HBSerialKey<9> predKey;
    ASSERT_TRUE(rel.AddJoinPredicate(predKey, pred));
    ASSERT_EQ(rel.Commit(true, nullptr).code, 0);
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  };
  relate(to[0], to[1], 5, 6, DBRelation::kDeleteRight);  // invoices delete their lines
  relate(to[1], to[2], 7, 8, DBRelation::kDeleteLeft);   // items delete their lines
  DBTableAliasCatalog* aliases = mUser->GetTableAliasCatalog();
  EXPECT_TRUE(DBTableAlias(aliases, to[0]).HasCascade());
  EXPECT_FALSE(DBTableAlias(aliases, to[1]).HasCascade()) << "Lines is the deleted side of both";
  EXPECT_TRUE(DBTableAlias(aliases, to[2]).HasCascade());
  EXPECT_EQ(DBTableAlias(aliases, to[1]).GetLinks().size(), 2u);
  EXPECT_EQ(aliases->GetFirstTableAlias(mUser.get(), DBTableAlias(aliases, to[2]).GetDefinition().mBaseTable).GetKey(),
            to[2]);
  EXPECT_EQ(aliases->GetFirstTableAlias(mUser.get(), HBSerialKey<5>(200)).GetKey(), KUnknown);

  struct Case {
    std::vector<HBSerialKey<5>> candidates;
    uint64_t field;
    HBSerialKey<5> expected;
  } cases[] = {
      {{to[0], to[1], to[2]}, 6, to[1]},
      {{to[0], to[1]}, 7, to[1]},
      {{to[0]}, 6, HBSerialKey<5>(KUnknown)},  // 6 is on the other side
      {{to[2], to[0]}, 5, to[0]},
      {{to[2], to[1]}, 8, to[2]},
      {{}, 5, HBSerialKey<5>(KUnknown)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(aliases->FindMatchField(c.candidates, HBSerialKey<5>(c.field)), c.expected) << c.field;
}

TEST_F(SchemaTest, RecoveryKeepsTheSchemaAndEndsInTheDatabaseFile) {
  const HBSerialKey<5> table = MakeTable(u"Orders");
  const HBSerialKey<9> field = MakeField(table, u"Total", DBField::kNumber, 0);
  RecoverInfo info(nullptr);
  Task task(0, 0, 0, 0, nullptr);
  {
    DBSchema schema(mUser.get());
    EXPECT_TRUE(schema.Recover(task, info));
    EXPECT_FALSE(schema.IsOpen()) << "committed";
    EXPECT_EQ(schema.GetTableCatalog().GetAccessMode(), 0u);
    EXPECT_EQ(schema.GetTableAliasCatalog().GetAccessMode(), 0u);
  }
  DBTable t(mUser->GetTableCatalog(), table);
  EXPECT_TRUE(t.Exists());
  EXPECT_EQ(t.GetName(), u"Orders");
  DBField f(mUser->GetFieldCatalog(table), field);
  EXPECT_TRUE(f.Exists());
  EXPECT_EQ(f.GetDataType(), DBField::kNumber);
  // Another user holds the schema: nothing to do, and not a cancellation.
  mOther = MakeUser(mOtherSession);
  DBSchema theirs(mOther.get());
  ASSERT_EQ(theirs.Open().code, 0);
  DBSchema mine(mUser.get());
  EXPECT_TRUE(mine.Recover(task, info));
  theirs.Abort();
}

}  // namespace
}  // namespace DBSchema_test
}  // namespace Velmar
