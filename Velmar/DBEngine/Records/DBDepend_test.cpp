// Trigger tables built from hand-written direct dependency stores on a real
// database file: random field graphs against a closure computed here,
// evaluation order, unstored propagation from globals, markers and the
// combining rules.
#include "Velmar/DBEngine/Records/DBDepend.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBDepend_test {
namespace {

using Rec = DBDepend::DBTriggerRec;

struct Edge {
  size_t from;  // the dependent
  size_t to;    // what it reads
  uint8_t type;
};

class DependTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Depend.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Items").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }

  HBSerialKey<9> MakeField(const std::u16string& name, uint8_t kind, uint32_t options,
                           uint16_t repetitions = 1, uint32_t validation = 0) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(kind);
    f.SetDataType(DBField::kNumber);
    f.SetOptions(options);
    f.SetValidationOptions(validation);
    f.SetMaxRepetitions(repetitions);
    EXPECT_EQ(f.SetName(unistring(name.c_str())).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }

  // Writes KDirect + dependent + source -> type for every edge, and any
  // extra (dependent, marker, value) entries.
  void WriteDirect(const std::vector<HBSerialKey<9>>& keys, const std::vector<Edge>& edges,
                   const std::vector<std::pair<size_t, const HBAbstractKey*>>& markers = {}) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    HBPosition store;
    ASSERT_TRUE(fields->GetDataPos(store, KDependencies, true));
    for (const Edge& e : edges) {
      HBKey<255> key;
      ASSERT_TRUE(key.Concat(KDirect, keys[e.from], keys[e.to]));
      store.Put(key, &e.type, 1);
    }
    for (const auto& [field, marker] : markers) {
      HBKey<255> key;
      key.Concat(KDirect, keys[field], *marker);
      const uint8_t zero = 0;
      store.Put(key, &zero, 1);
    }
    store.Disassociate();
    fields->Release();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }

  Error Rebuild() {
    DBFieldCatalog* catalog = mUser->GetFieldCatalog(mTable);
    DBDepend depend(*catalog, nullptr);
    return depend.RebuildTriggerTable(false);
  }

  struct Read {
    HBKey<32> listKey;
    Rec rec;
  };
  // The trigger list of a source, in stored order.
  std::vector<Read> List(const HBAbstractKey& source) {
    std::vector<Read> out;
    DBFieldCatalog* catalog = mUser->GetFieldCatalog(mTable);
    HBPosition list;
    if (!catalog->GetDependencyListPos(list, source)) return out;
    list.GetBegin();
    Read r;
    while (r.rec.ReadNext(list, r.listKey)) out.push_back(r);
    return out;
  }
  uint64_t OrderOf(const HBAbstractKey& field) {
    DBFieldCatalog* catalog = mUser->GetFieldCatalog(mTable);
    HBPosition all;
    if (!catalog->GetDependencyListPos(all, KAll)) return 0;
    HBKey<16> order;
    if (all.Get(field, order, 16) != HBPosition::kDataEntry) return 0;
    return order.GetSerialKeyValue();
  }
  uint32_t Options(const HBAbstractKey& field) {
    DBField f(mUser->GetFieldCatalog(mTable), field);
    f.ClearCachedData();
    return f.GetOptions();
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
};

TEST(DBDependCombine, TypesCombineAsTheRulesSay) {
  struct Case {
    uint8_t a, b, field, expansion;
  };
  const Case cases[] = {
      {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {0, 1, 2, 0}, {1, 0, 2, 0},
      {0, 2, 2, 2}, {2, 0, 2, 0}, {1, 2, 2, 2}, {2, 1, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DBDepend::CombineFieldDependencies(c.a, c.b), c.field) << int(c.a) << "," << int(c.b);
    EXPECT_EQ(DBDepend::CombineExpansionDependencies(c.a, c.b), c.expansion)
        << int(c.a) << "," << int(c.b);
  }
}

TEST(DBDependTriggerRec, DamagedRecordsReadAsNodes) {
  testing::FakeCoreClock clock;
  DBEngineController controller;
  controller.Start(false, 4096, nullptr, false, false, false);
  DBTempPosition area;
  const HBSerialKey<9> field(77);
  Rec rec;
  rec.SetType(1);
  rec.SetFlags(0x42);
  rec.SetKey(field);
  rec.Write(area, HBSerialKey<9>(2));
  const uint8_t shortBytes[] = {1, 2, 9, 1};  // the key's length byte claims 9
  area.Put(HBSerialKey<9>(3), shortBytes, sizeof shortBytes);
  area.PutNode(HBSerialKey<9>(4));

  area.GetBegin();
  HBKey<32> key;
  Rec read;
  ASSERT_TRUE(read.ReadNext(area, key));
  EXPECT_EQ(read.GetType(), 1);
  EXPECT_EQ(read.GetFlags(), 0x42);
  EXPECT_EQ(read.GetKey(), field);
  ASSERT_TRUE(read.ReadNext(area, key));
  EXPECT_EQ(read.GetType(), Rec::kNodeType) << "a record whose key runs past its end";
  EXPECT_EQ(read.GetKey(), KUnknown);
  ASSERT_TRUE(read.ReadNext(area, key));
  EXPECT_EQ(read.GetType(), Rec::kNodeType);
  EXPECT_FALSE(read.ReadNext(area, key));
}

// Random acyclic graphs: normal and global fields at the bottom, stored
// calculations above them, edges of types 1 and 2 (on which the combining
// rules form a plain maximum, so the closure is path-independent).
TEST_F(DependTest, RandomGraphsMatchAPlainClosure) {
  std::mt19937 random(20261217);
  constexpr size_t kLeaves = 4, kCalcs = 9;
  std::vector<HBSerialKey<9>> keys;
  std::vector<bool> global;
  for (size_t i = 0; i < kLeaves; ++i) {
    const bool g = i == 0;
    keys.push_back(MakeField(u"leaf" + std::u16string(1, char16_t('a' + i)), DBField::kNormal,
                             g ? DBField::kGlobal : 0));
    global.push_back(g);
  }
  for (size_t i = 0; i < kCalcs; ++i) {
    keys.push_back(MakeField(u"calc" + std::u16string(1, char16_t('a' + i)), DBField::kCalculated,
                             0, i % 3 == 0 ? 3 : 1));
    global.push_back(false);
  }
  const size_t n = keys.size();
  std::vector<Edge> edges;
  for (size_t g = kLeaves; g < n; ++g) {
    // Chains and diamonds: every calculation reads one to three earlier
    // fields; the global leaf is rarely read directly.
    const size_t reads = 1 + random() % 3;
    std::set<size_t> chosen;
    // The first calculation reads the global field and the second reads
    // the first: both become unstored.
    if (g == kLeaves) chosen.insert(0);
    if (g == kLeaves + 1) chosen.insert(kLeaves);
    for (size_t r = 0; r < reads; ++r) {
      size_t d = 1 + random() % (g - 1);
      if (random() % 8 == 0) d = 0;
      chosen.insert(d);
    }
    for (size_t d : chosen) edges.push_back({g, d, uint8_t(1 + random() % 2)});
  }
  WriteDirect(keys, edges);
  ASSERT_EQ(Rebuild().code, 0);

  // The model: closures by paths, unstored calculations by direct reads.
  std::vector<std::map<size_t, uint8_t>> closure(n);
  std::vector<bool> unstored(n, false);
  for (size_t g = 0; g < n; ++g) {
    for (const Edge& e : edges) {
      if (e.from != g) continue;
      auto merge = [&](size_t y, uint8_t t) {
        auto [it, fresh] = closure[g].emplace(y, t);
        if (!fresh) it->second = std::max(it->second, t);
      };
      merge(e.to, e.type);
      for (const auto& [y, t] : closure[e.to])
        merge(y, DBDepend::CombineExpansionDependencies(e.type, t));
      if (global[e.to] || unstored[e.to]) unstored[g] = true;
    }
  }

  ASSERT_TRUE(unstored[kLeaves] && unstored[kLeaves + 1]);
  for (size_t s = 0; s < n; ++s) {
    std::map<size_t, uint8_t> expected;
    for (size_t g = 0; g < n; ++g)
      if (closure[g].count(s)) expected[g] = closure[g][s];
    std::map<size_t, uint8_t> found;
    uint64_t previous = 0;
    for (const Read& r : List(keys[s])) {
      ASSERT_NE(r.rec.GetType(), Rec::kNodeType);
      size_t g = n;
      for (size_t k = 0; k < n; ++k)
        if (keys[k] == r.rec.GetKey()) g = k;
      ASSERT_LT(g, n) << "a record for an unknown field";
      found[g] = r.rec.GetType();
      const uint64_t listNumber = r.listKey.GetSerialKeyValue();
      EXPECT_GT(listNumber, previous) << "lists are in evaluation order";
      previous = listNumber;
      EXPECT_EQ(listNumber, OrderOf(keys[g]) + 1) << "list number = order number + 1";
      EXPECT_EQ(r.rec.GetKind(), DBField::kCalculated);
      EXPECT_EQ((r.rec.GetFlags() & Rec::kUnstored) != 0, bool(unstored[g])) << "field " << g;
      EXPECT_EQ((r.rec.GetFlags() & Rec::kUnstoredReadsGlobal) != 0, unstored[g] && global[s])
          << "field " << g << " source " << s;
    }
    EXPECT_EQ(found, expected) << "source " << s;
  }
  for (size_t g = kLeaves; g < n; ++g) {
    EXPECT_EQ((Options(keys[g]) & DBField::kUnstored) != 0, bool(unstored[g])) << "field " << g;
    for (const auto& [y, t] : closure[g]) {
      (void)t;
      if (y >= kLeaves) {
        EXPECT_LT(OrderOf(keys[y]), OrderOf(keys[g])) << y << " before " << g;
      }
    }
  }
}

TEST_F(DependTest, ChainIsEvaluatedInOrderAndTwoPathsCombine) {
  // c = b + 1, b = a * 2; d reads a directly (type 1) and through e
  // (type 0 on e): d's entry for a is 1 combined with 0, that is 2.
  const HBSerialKey<9> a = MakeField(u"a", DBField::kNormal, 0);
  const HBSerialKey<9> b = MakeField(u"b", DBField::kCalculated, 0);
  const HBSerialKey<9> c = MakeField(u"c", DBField::kCalculated, 0);
  const HBSerialKey<9> e = MakeField(u"e", DBField::kCalculated, 0);
  const HBSerialKey<9> d = MakeField(u"d", DBField::kCalculated, 0);
  const std::vector<HBSerialKey<9>> keys{a, b, c, e, d};
  WriteDirect(keys, {{1, 0, 1}, {2, 1, 1}, {3, 0, 0}, {4, 0, 1}, {4, 3, 1}});
  ASSERT_EQ(Rebuild().code, 0);

  const auto list = List(a);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].rec.GetKey(), b) << "b is evaluated before c";
  std::map<HBKey<16>, uint8_t> types;
  for (const Read& r : list) types[HBKey<16>(r.rec.GetKey())] = r.rec.GetType();
  EXPECT_EQ(types[HBKey<16>(c)], 1);
  EXPECT_EQ(types[HBKey<16>(b)], 1);
  EXPECT_EQ(types[HBKey<16>(e)], 0) << "e reads a only as a whole: it stays 0 and is pure";
  EXPECT_NE(Options(e) & DBDepend::kPureCalc, 0u);
  EXPECT_EQ(types[HBKey<16>(d)], 2) << "1 directly and 0 through e";
  EXPECT_EQ(Options(d) & DBDepend::kPureCalc, 0u);
  EXPECT_LT(OrderOf(b), OrderOf(c));
  EXPECT_EQ(OrderOf(a), 0u) << "a field without dependencies has no order number";
  // b's own list names c only.
  const auto fromB = List(b);
  ASSERT_EQ(fromB.size(), 1u);
  EXPECT_EQ(fromB[0].rec.GetKey(), c);
}

TEST_F(DependTest, CalculationWithoutFieldsIsPureAndRunsAtCreation) {
  const HBSerialKey<9> k = MakeField(u"constant", DBField::kCalculated, 0);
  const HBSerialKey<9> user = MakeField(u"reader", DBField::kCalculated, 0);
  WriteDirect({k, user}, {{1, 0, 1}}, {{0, &KCreation}, {0, &KCreationPure}});
  ASSERT_EQ(Rebuild().code, 0);
  for (const HBAbstractKey* marker : {static_cast<const HBAbstractKey*>(&KCreation),
                                      static_cast<const HBAbstractKey*>(&KCreationPure)}) {
    // The reader inherits the markers through the constant it reads, after
    // it in the list.
    const auto list = List(*marker);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].rec.GetKey(), k);
    EXPECT_EQ(list[0].rec.GetType(), 0);
    EXPECT_EQ(list[1].rec.GetKey(), user);
  }
  EXPECT_NE(Options(k) & DBDepend::kPureCalc, 0u);
  EXPECT_NE(Options(user) & DBDepend::kPureCalc, 0u) << "reads only a pure calculation";
  EXPECT_TRUE(mUser->GetFieldCatalog(mTable)->Test(0x100)) << "pure creation dependents";
}

TEST_F(DependTest, AutoEnterOptionsWriteCreationAndCommitMarkers) {
  const HBSerialKey<9> serial = MakeField(u"serial", DBField::kNormal, DBField::kSerialOnCreation);
  const HBSerialKey<9> onCommit = MakeField(u"commit", DBField::kNormal, DBField::kSerialOnCommit);
  const HBSerialKey<9> required =
      MakeField(u"required", DBField::kNormal, 0, 1, DBField::kNotEmpty | DBField::kValidateAlways);
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    for (const auto& key : {serial, onCommit}) {
      DBField f(fields, key);
      DBDepend::UpdateDependencies(f, false);
    }
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  ASSERT_EQ(Rebuild().code, 0);
  auto creation = List(KCreation);
  ASSERT_EQ(creation.size(), 1u);
  EXPECT_EQ(creation[0].rec.GetKey(), serial);
  EXPECT_EQ(creation[0].rec.GetKind(), DBField::kNormal);
  auto modification = List(KModification);
  ASSERT_EQ(modification.size(), 1u);
  EXPECT_EQ(modification[0].rec.GetKey(), onCommit);
  HBPosition req;
  ASSERT_TRUE(mUser->GetFieldCatalog(mTable)->GetDependencyListPos(req, KRequired));
  EXPECT_NE(req.Get(required), HBPosition::kNoEntry);
  HBKey<32> always;
  always.Concat(KBegin, required);
  EXPECT_NE(req.Get(always), HBPosition::kNoEntry);
  EXPECT_EQ(req.Get(serial), HBPosition::kNoEntry);
}

TEST_F(DependTest, ExpandDependencyListGathersEachDependentOnceInOrder) {
  const HBSerialKey<9> a = MakeField(u"a", DBField::kNormal, 0);
  const HBSerialKey<9> x = MakeField(u"x", DBField::kNormal, 0);
  const HBSerialKey<9> b = MakeField(u"b", DBField::kCalculated, 0);
  const HBSerialKey<9> c = MakeField(u"c", DBField::kCalculated, 0);
  WriteDirect({a, x, b, c}, {{2, 0, 1}, {3, 2, 1}, {3, 1, 1}});
  ASSERT_EQ(Rebuild().code, 0);
  DBTempPosition changed(mUser.get());
  changed.PutNode(a);
  changed.PutNode(x);
  DBTempPosition result(mUser.get());
  ASSERT_TRUE(DBDepend::ExpandDependencyList(*mUser->GetFieldCatalog(mTable), changed, result,
                                             false));
  std::vector<HBKey<16>> order;
  result.GetBegin();
  HBKey<32> key;
  Rec rec;
  while (rec.ReadNext(result, key)) order.emplace_back(rec.GetKey());
  ASSERT_EQ(order.size(), 2u) << "c depends on both changed fields but is listed once";
  EXPECT_EQ(order[0], HBKey<16>(b));
  EXPECT_EQ(order[1], HBKey<16>(c));
}

}  // namespace
}  // namespace DBDepend_test
}  // namespace Velmar
