// Relationships: the byte form of the definition record, and a relationship
// made, changed and committed in a real file (tables, options, predicates,
// duplicates removed at commit, the definition cache, duplication).
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBDepend.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "transfer/ObjectTransfer/IObjectTransfer.h"

namespace Velmar {
namespace DBRelationCatalog_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(const DBRelation::Definition& d) {
  std::ostringstream out;
  SwapOStream s(&out);
  d.Write(s);
  std::string b = out.str();
  return Bytes(b.begin(), b.end());
}

bool ReadBytes(const Bytes& bytes, DBRelation::Definition& d) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  SwapIStream s(&in);
  return d.Read(s);
}

TEST(DBRelationDefinitionTest, StoredForm) {
  DBRelation::Definition d;
  EXPECT_TRUE(d.mLeftTable == KUnknown);
  EXPECT_TRUE(d.mRightTable == KUnknown);
  EXPECT_EQ(d.mOptions, 0u);
  d.mLeftTable = HBSerialKey<5>(1065090);
  d.mRightTable = HBSerialKey<5>(7);
  d.mOptions = 0x01020340;
  Bytes b = Written(d);
  Bytes left(d.mLeftTable.GetBytes(), d.mLeftTable.GetBytes() + d.mLeftTable.GetSize());
  ASSERT_GT(b.size(), left.size() + 3 + 4);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + long(left.size())), left) << "length byte, key bytes";
  EXPECT_EQ(Bytes(b.begin() + long(left.size()), b.begin() + long(left.size()) + 3),
            (Bytes{2, 1, 7}));
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{0x01, 0x02, 0x03, 0x40})) << "options last";
  DBRelation::Definition back;
  ASSERT_TRUE(ReadBytes(b, back));
  EXPECT_TRUE(back.mLeftTable == d.mLeftTable);
  EXPECT_TRUE(back.mRightTable == d.mRightTable);
  EXPECT_EQ(back.mOptions, d.mOptions);
  // A table key of six bytes is cut and fails the read; so does a short one.
  Bytes six{6, 1, 2, 3, 4, 5, 6};
  six.insert(six.end(), b.begin() + long(left.size()), b.end());
  EXPECT_FALSE(ReadBytes(six, back));
  EXPECT_FALSE(ReadBytes(Bytes(b.begin(), b.end() - 1), back));
}

class RelationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Rel.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
  }
  void TearDown() override { mUser.reset(); }

  // A committed table; the key of its default occurrence.
  HBSerialKey<5> MakeOccurrence(const char16_t* name) {
    HBSerialKey<5> tableKey;
    {
      DBSchema schema(mUser.get());
      EXPECT_EQ(schema.GetTableCatalog().Open(false).code, 0);
      DBTable table(&schema.GetTableCatalog(), KNull);
      EXPECT_EQ(table.Create(nullptr).code, 0);
      EXPECT_EQ(table.SetName(name).code, 0);
      EXPECT_EQ(table.Commit(true, nullptr).code, 0);
      tableKey = table.GetKey();
      EXPECT_EQ(schema.Commit(nullptr).code, 0);
    }
    std::vector<HBSerialKey<5>> keys;
    mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(tableKey, keys);
    EXPECT_EQ(keys.size(), 1u);
    return keys.empty() ? HBSerialKey<5>(KUnknown) : keys[0];
  }

  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
};

DBJoinPred Pred(DBJoinPred::Type type, uint64_t left, uint64_t right) {
  DBJoinPred p(type);
  p.SetRelatedField(false, HBSerialKey<5>(left));
  p.SetRelatedField(true, HBSerialKey<5>(right));
  return p;
}

TEST_F(RelationTest, DefinitionPredicatesAndCommit) {
  const HBSerialKey<5> a = MakeOccurrence(u"Invoices");
  const HBSerialKey<5> b = MakeOccurrence(u"Lines");
  const HBSerialKey<5> c = MakeOccurrence(u"Items");
  HBSerialKey<9> key;
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetRelationCatalog().Open(false).code, 0);
    DBRelation rel(&schema.GetRelationCatalog(), KNull);
    ASSERT_EQ(rel.Create(nullptr).code, 0);
    ASSERT_EQ(rel.SetName(u"Lines").code, 0);
    // Both sides the same occurrence: refused, nothing changes.
    EXPECT_EQ(rel.SetTables(a, a).code, 8202);
    EXPECT_TRUE(rel.GetLeftTable() == KUnknown);
    EXPECT_EQ(rel.SetTables(KUnknown, KUnknown).code, 0);
    ASSERT_EQ(rel.SetTables(a, b).code, 0);
    ASSERT_EQ(rel.SetRelatedTable(true, c).code, 0);
    EXPECT_TRUE(rel.GetLeftTable() == a) << "setting the right side keeps the left";
    EXPECT_TRUE(rel.GetRelatedTable(true) == c);
    rel.SetSortRelated(true, true);
    rel.SetOption(DBRelation::kCreateRight | DBRelation::kDeleteLeft, true);
    rel.SetOption(DBRelation::kDeleteLeft, false);
    EXPECT_TRUE(rel.GetSortRelated(true));
    EXPECT_FALSE(rel.GetSortRelated(false));
    EXPECT_TRUE(rel.GetOption(DBRelation::kCreateRight | DBRelation::kDeleteLeft));
    EXPECT_FALSE(rel.GetOption(DBRelation::kDeleteLeft));
    EXPECT_TRUE(rel.HasEquality()) << "no predicate";
    EXPECT_FALSE(rel.IsCartesianProduct(true)) << "no predicate";
    HBSerialKey<9> cross;
    ASSERT_TRUE(rel.AddJoinPredicate(cross, Pred(DBJoinPred::kCartesianProduct, 1, 2)));
    EXPECT_TRUE(rel.IsCartesianProduct(true));
    rel.DeleteJoinPredicate(cross);
    HBSerialKey<9> first;
    ASSERT_TRUE(rel.AddJoinPredicate(first, Pred(DBJoinPred::kEqual, 5, 6)));
    EXPECT_EQ(first.GetSerialKeyValue(), 1u) << "no predicate left: serial key 1";
    HBSerialKey<9> k;
    ASSERT_TRUE(rel.AddJoinPredicate(k, Pred(DBJoinPred::kLessThan, 7, 8)));
    EXPECT_EQ(k.GetSerialKeyValue(), 2u);
    ASSERT_TRUE(rel.AddJoinPredicate(k, Pred(DBJoinPred::kEqual, 5, 6)));  // a repeat
    EXPECT_FALSE(rel.HasEquality());
    EXPECT_FALSE(rel.IsCartesianProduct(false)) << "fields without global storage";
    ASSERT_EQ(rel.Commit(true, nullptr).code, 0);
    key = rel.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  {
    // The graph now joins a and c: a second relationship between them is
    // refused, and the graph is as it was.
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetRelationCatalog().Open(false).code, 0);
    DBRelation second(&schema.GetRelationCatalog(), KNull);
    ASSERT_EQ(second.Create(nullptr).code, 0);
    ASSERT_EQ(second.SetTables(a, b).code, 0);
    EXPECT_EQ(second.SetTables(c, a).code, 8201);
    EXPECT_TRUE(second.GetLeftTable() == a) << "unchanged after 8201";
    EXPECT_TRUE(second.GetRightTable() == b);
    ASSERT_EQ(second.Commit(true, nullptr).code, 0);
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  DBRelation rel(mUser.get(), key);
  bool side = false;
  DBRelation walker(mUser.get(), KUnknown);
  ASSERT_TRUE(walker.SetAtFirst(c, b, side));
  EXPECT_TRUE(walker.GetKey() == key) << "from c toward b the path starts with the first";
  EXPECT_FALSE(side) << "c is its right table";
  ASSERT_TRUE(walker.SetAtLast(c, b, side));
  EXPECT_FALSE(walker.GetKey() == key) << "and ends with the second";
  EXPECT_TRUE(side) << "b is the second's right table";
  EXPECT_TRUE(rel.GetLeftTable() == a);
  EXPECT_TRUE(rel.GetRightTable() == c);
  EXPECT_TRUE(rel.GetSortRelated(true));
  std::vector<DBJoinPred> preds;
  HBSerialKey<9> k;
  DBJoinPred p;
  for (bool ok = rel.GetFirstJoinPredicate(k, p); ok; ok = rel.GetNextJoinPredicate(k, p))
    preds.push_back(p);
  ASSERT_EQ(preds.size(), 2u) << "the repeated predicate went at commit";
  EXPECT_TRUE(preds[0] == Pred(DBJoinPred::kEqual, 5, 6));
  EXPECT_TRUE(preds[1] == Pred(DBJoinPred::kLessThan, 7, 8));
  // A copy reads the definition again, through the catalog's cache.
  DBRelation copy(rel);
  EXPECT_TRUE(copy.GetRightTable() == c);
  DBRelation::Definition cached;
  EXPECT_TRUE(mUser->GetRelationCatalog()->FindCachedDefinition(key, cached));
  // Changes outside a transaction are not written.
  rel.SetOption(DBRelation::kCreateLeft, true);
  rel.ClearCachedData();
  mUser->GetRelationCatalog()->ClearCachedData();
  EXPECT_FALSE(rel.GetOption(DBRelation::kCreateLeft));
}

// What a transfer object sees of a relationship.
class RecordingTransfer : public IObjectTransfer {
 public:
  void SetCatalogMemberKey(const HBAbstractKey& key) override { mKey = key; }
  QN_XML_Result* CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>&, QN_XML_Result*,
                                    IObjectTransfer*) override {
    ++mWrites;
    return nullptr;
  }
  QN_XML_Result* CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>&, QN_XML_Result*,
                                        IObjectTransfer*) override {
    ++mReads;
    return nullptr;
  }
  HBKey<255> mKey;
  int mWrites = 0;
  int mReads = 0;
};

TEST_F(RelationTest, XmlTransferIsHandedToTheTransferObject) {
  DBRelation rel(mUser.get(), HBSerialKey<9>(77));
  // The XML result set is only passed through: an empty pointer's bytes do
  // (its type is not built here, so no pointer object can be made).
  alignas(RefCountedObjPtr<QN_XML_Results>) unsigned char none[sizeof(
      RefCountedObjPtr<QN_XML_Results>)] = {};
  const auto& results = *reinterpret_cast<const RefCountedObjPtr<QN_XML_Results>*>(none);
  EXPECT_EQ(rel.CallSerializeToXML(results, nullptr, nullptr), nullptr);
  RecordingTransfer transfer;
  rel.CallSerializeToXML(results, nullptr, &transfer);
  rel.CallDeserializeFromXML(results, nullptr, &transfer);
  EXPECT_TRUE(transfer.mKey == HBSerialKey<9>(77));
  EXPECT_EQ(transfer.mWrites, 1);
  EXPECT_EQ(transfer.mReads, 1);
}

// Committing or deleting a relationship drops the trigger tables of the
// tables it joins (and of a base table whose fields follow a path through
// one of them), so that they are rebuilt; others stay.
TEST_F(RelationTest, ChangesDropTheDependencyTablesOfTheirTables) {
  const HBSerialKey<5> a = MakeOccurrence(u"Invoices");
  const HBSerialKey<5> b = MakeOccurrence(u"Lines");
  const HBSerialKey<5> x = MakeOccurrence(u"Other");
  HBSerialKey<5> baseOfX;
  mUser->GetTableAliasCatalog()->GetBaseTableKey(x, baseOfX);
  // Planted where the catalog reads its data.
  auto Plant = [&](const std::vector<HBSerialKey<5>>& keys) {
    HBPosition data;
    ASSERT_TRUE(mUser->GetTableAliasCatalog()->GetDataPos(data, KNull, false));
    HBPosition deps;
    deps.SetAnchor(data, KDependencies);
    for (const auto& k : keys) {
      HBPosition table;
      table.SetAnchor(deps, k);
      table.Put(KOne, "t", 1);
    }
  };
  auto Has = [&](const HBAbstractKey& k) {
    HBPosition deps;
    if (!mUser->GetTableAliasCatalog()->GetDataPos(deps, KDependencies, false)) return false;
    return deps.Get(k) == HBPosition::kHierarchyEntry;
  };
  HBSerialKey<9> key;
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetRelationCatalog().Open(false).code, 0);
    DBRelation rel(&schema.GetRelationCatalog(), KNull);
    ASSERT_EQ(rel.Create(nullptr).code, 0);
    ASSERT_EQ(rel.SetName(u"ab").code, 0);
    ASSERT_EQ(rel.SetTables(a, b).code, 0);
    ASSERT_EQ(rel.Commit(true, nullptr).code, 0);
    key = rel.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  // The commit and delete steps of the relationship, on the file user's
  // catalogs.
  DBRelation rel(mUser.get(), key);
  Plant({a, b, x, baseOfX});
  ASSERT_TRUE(Has(a) && Has(b) && Has(x));
  ASSERT_EQ(rel.DoCommitProcessing(nullptr).code, 0);
  EXPECT_FALSE(Has(a));
  EXPECT_FALSE(Has(b));
  EXPECT_TRUE(Has(x));
  EXPECT_TRUE(Has(baseOfX));
  Plant({a, b});
  ASSERT_EQ(rel.DoDeleteProcessing(nullptr).code, 0);
  EXPECT_FALSE(Has(a));
  EXPECT_FALSE(Has(b));
  EXPECT_TRUE(Has(x));
  // An occurrence: its base table's trigger table goes only when a field of
  // that base table follows a path through the occurrence.
  DBTableAliasCatalog& aliases = *mUser->GetTableAliasCatalog();
  DBDepend::DeleteDependencyTable(aliases, x);
  EXPECT_FALSE(Has(x));
  EXPECT_TRUE(Has(baseOfX));
  Plant({x});
  {
    HBPosition data;
    ASSERT_TRUE(mUser->GetFieldCatalog(baseOfX)->GetDataPos(data, KNull, false));
    HBPosition direct, path, f, from;
    direct.SetAnchor(data, KDependencies);
    path.SetAnchor(direct, KRelations);
    f.SetAnchor(path, HBSerialKey<5>(1));
    from.SetAnchor(f, a);
    from.Put(x, "", 0);
  }
  DBDepend::DeleteDependencyTable(aliases, x);
  EXPECT_FALSE(Has(baseOfX));
  // Temporary tables have none to drop.
  DBDepend::DeleteDependencyTable(aliases, HBSerialKey<5>(2113664));
}

}  // namespace
}  // namespace DBRelationCatalog_test
}  // namespace Velmar
