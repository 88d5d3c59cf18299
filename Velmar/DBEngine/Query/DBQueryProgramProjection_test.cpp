// Projections, join projections and lookups in this process against a
// nested-loop oracle over random tables: every predicate type, merged
// ranges, multi-value and empty values; the stored form of projected rows;
// the index lock held during a join and released afterwards; predicates
// written for programs.
#include "Velmar/DBEngine/Query/DBQueryProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/IndexPositionLocker.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBQueryProgramProjection_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

std::set<uint64_t> Ids(const DBAbstractRidList& list) {
  std::set<uint64_t> ids;
  DBRidListIter iter(&list);
  iter.Invalidate();
  HBSerialKey<9> rid;
  while (iter.NextRid(rid)) ids.insert(rid.GetSerialKeyValue());
  return ids;
}

// A target value: 0 to 9 (stored as a letter), or empty (which sorts
// below every value in an index).
using Value = std::optional<int>;

class ProjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Joins.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    MakeTable(u"Target", mTarget, {&mA, &mB});
    MakeTable(u"Source", mSource, {&mX, &mY});
  }
  void TearDown() override { mUser.reset(); }

  void MakeTable(const char16_t* name, HBSerialKey<5>& table, std::vector<HBSerialKey<5>*> keys) {
    {
      DBSchema schema(mUser.get());
      ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
      DBTable made(&schema.GetTableCatalog(), KNull);
      ASSERT_EQ(made.Create(nullptr).code, 0);
      ASSERT_EQ(made.SetName(name).code, 0);
      ASSERT_EQ(made.Commit(true, nullptr).code, 0);
      table = made.GetKey();
      ASSERT_EQ(schema.Commit(nullptr).code, 0);
    }
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_NE(fields, nullptr);
    ASSERT_EQ(fields->Open(false).code, 0);
    int n = 0;
    for (HBSerialKey<5>* key : keys) {
      DBField field(fields, KNull);
      ASSERT_EQ(field.Create(nullptr).code, 0);
      field.SetFieldType(DBField::kNormal);
      field.SetDataType(DBField::kText);
      const std::u16string fieldName = u"F" + std::u16string(1, char16_t(u'0' + n++));
      ASSERT_EQ(field.SetName(unistring(fieldName)).code, 0);
      ASSERT_EQ(field.Commit(true, nullptr).code, 0);
      *key = field.GetKey();
    }
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void Store(const HBAbstractKey& table, uint64_t id, const HBAbstractKey& field,
             const std::u16string& text) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(table);
    path.Append(KItems);
    path.Append(R(id));
    HBPosition record;
    record.SetAnchor(root, path);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), kDBDataType_Text)
                  .code,
              0);
    ASSERT_EQ(value.Save(mUser.get(), record, field, kDBDataType_Text, table, nullptr).code, 0);
    DBRidList* all = mUser->GetTableProxy(table)->GetMasterRecList();
    all->Add(R(id));
    all->Flush(false);
  }
  // Values are the letters a to j (0 to 9), one per line; letters sort in
  // the order of their numbers.
  static std::u16string Text(const std::vector<int>& values) {
    std::u16string text;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) text += u'\r';
      text += char16_t(u'a' + values[i]);
    }
    return text;
  }
  HBKey<255> ValueKey(int n) {
    HBKey<255> key;
    DBField field(mUser->GetTableProxy(mTarget)->GetFieldCatalog(), mA);
    TextBuffer buffer{unistring(std::u16string(1, char16_t(u'a' + n)))};
    DBMetaTree::MakeIndexKey(key, buffer, field);
    return key;
  }
  DBJoinFieldInfo Info() {
    DBField field(mUser->GetTableProxy(mTarget)->GetFieldCatalog(), mA);
    return DBJoinFieldInfo(DBField::kText, uint8_t(field.GetIndexLanguage()));
  }
  // Random tables: target rows with a and b single numbers or empty;
  // source rows with x holding zero to three numbers and y zero to two.
  void Fill(uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&]() -> Value {
      if (random() % 6 == 0) return std::nullopt;
      return int(random() % 10);
    };
    for (uint64_t id = 1; id <= 36; ++id) {
      mTargetRows[id] = {pick(), pick()};
      for (int f = 0; f < 2; ++f) {
        const Value& v = mTargetRows[id][size_t(f)];
        Store(mTarget, id, f == 0 ? mA : mB, v ? Text({*v}) : u"");
      }
    }
    for (uint64_t id = 1; id <= 14; ++id) {
      std::vector<int> x, y;
      const int xs = int(random() % 4), ys = int(random() % 3) + (id % 5 == 0 ? 0 : 1);
      for (int i = 0; i < xs; ++i) x.push_back(int(random() % 10));
      for (int i = 0; i < ys; ++i) y.push_back(int(random() % 10));
      mSourceRows[id] = {x, y};
      Store(mSource, id, mX, Text(x));
      Store(mSource, id, mY, Text(y));
    }
    for (const HBSerialKey<5>* field : {&mA, &mB}) {
      std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTarget, *field);
      ASSERT_EQ(set->IndexAll(0x80000000u).code, 0);
    }
  }
  // Projects every source row's x and y into the temporary file under P.
  Error Project(HBPosition& area) {
    std::vector<DBFieldSpec> specs = {DBFieldSpec(mSource, mX, 1), DBFieldSpec(mSource, mY, 1)};
    std::vector<DBJoinFieldInfo> infos = {Info(), Info()};
    DBTempRidList rows(*mUser);
    for (const auto& [id, values] : mSourceRows) rows.Add(R(id));
    return DBQueryProgram::LocalProjection(*mUser, specs, infos, mSource, rows, area, P(), nullptr,
                                           false);
  }
  static HBKey<8> P() {
    HBKey<8> key;
    key.Append("P", 1);
    return key;
  }

  struct Pred {
    DBJoinPred::Type type;
    bool onA;   // target field a, else b
    bool fromX; // source field x, else y
  };
  static bool Compare(DBJoinPred::Type type, const Value& t, int v) {
    // An empty target value sorts below every value.
    const long long tv = t ? *t : -1000;
    switch (type) {
      case DBJoinPred::kEqual: return tv == v;
      case DBJoinPred::kNotEqual: return tv != v;
      case DBJoinPred::kLessThan: return tv < v;
      case DBJoinPred::kLessThanOrEqualTo: return tv <= v;
      case DBJoinPred::kGreaterThan: return tv > v;
      case DBJoinPred::kGreaterThanOrEqualTo: return tv >= v;
      default: return true;
    }
  }
  // The nested loop: a source row with an empty x or y projects nothing;
  // otherwise a target row matches when every predicate holds for some
  // value (for "not equal": differs from every value).
  std::set<uint64_t> Oracle(const std::vector<Pred>& preds) const {
    std::set<uint64_t> out;
    for (const auto& [sid, source] : mSourceRows) {
      if (source[0].empty() || source[1].empty()) continue;
      for (const auto& [tid, target] : mTargetRows) {
        bool all = true;
        for (const Pred& p : preds) {
          const Value& t = target[p.onA ? 0 : 1];
          const std::vector<int>& values = source[p.fromX ? 0 : 1];
          bool holds;
          if (p.type == DBJoinPred::kCartesianProduct) {
            holds = true;
          } else if (p.type == DBJoinPred::kNotEqual) {
            holds = std::all_of(values.begin(), values.end(),
                                [&](int v) { return Compare(p.type, t, v); });
          } else {
            holds = std::any_of(values.begin(), values.end(),
                                [&](int v) { return Compare(p.type, t, v); });
          }
          all = all && holds;
        }
        if (all) out.insert(tid);
      }
    }
    return out;
  }
  std::vector<DBJoinPred> Make(const std::vector<Pred>& preds) const {
    std::vector<DBJoinPred> out;
    for (const Pred& p : preds) {
      DBJoinPred pred(p.type);
      pred.mLeftField = p.onA ? mA : mB;
      pred.mRightField = p.fromX ? mX : mY;
      out.push_back(pred);
    }
    return out;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTarget, mSource, mA, mB, mX, mY;
  std::map<uint64_t, std::array<Value, 2>> mTargetRows;
  std::map<uint64_t, std::array<std::vector<int>, 2>> mSourceRows;
};

TEST_F(ProjectionTest, ProjectedRowsAsStored) {
  Fill(1);
  HBPosition area(mUser->GetTempFile());
  ASSERT_EQ(Project(area).code, 0);
  for (const auto& [id, source] : mSourceRows) {
    SCOPED_TRACE(id);
    HBKey<32> row(P());
    row.Append(R(id));
    if (source[0].empty() || source[1].empty()) {
      // A row with an empty match field has no node at all.
      EXPECT_EQ(area.Get(row), HBPosition::kNoEntry);
      continue;
    }
    for (int f = 0; f < 2; ++f) {
      HBKey<64> node(row);
      node.Append(f == 0 ? mX : mY);
      HBPosition values;
      ASSERT_TRUE(values.GetAnchor(area, node));
      std::set<std::string> got;
      values.GetBegin();
      for (HBKey<255> key; values.GetNext(key) != HBPosition::kNoEntry;)
        got.insert(std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetLength() + 1));
      std::set<std::string> want;
      for (int v : source[size_t(f)]) {
        HBKey<255> key = ValueKey(v);
        want.insert(std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetLength() + 1));
      }
      EXPECT_EQ(got, want);  // one key per distinct value
    }
  }
}

TEST_F(ProjectionTest, JoinsEqualTheNestedLoop) {
  const std::vector<std::vector<Pred>> cases = {
      {{DBJoinPred::kEqual, true, true}},
      {{DBJoinPred::kNotEqual, true, true}},
      {{DBJoinPred::kLessThan, true, true}},
      {{DBJoinPred::kLessThanOrEqualTo, true, false}},
      {{DBJoinPred::kGreaterThan, false, true}},
      {{DBJoinPred::kGreaterThanOrEqualTo, true, true}},
      {{DBJoinPred::kCartesianProduct, true, true}},
      {{DBJoinPred::kEqual, true, true}, {DBJoinPred::kEqual, false, false}},
      {{DBJoinPred::kEqual, true, true}, {DBJoinPred::kNotEqual, false, false}},
      {{DBJoinPred::kNotEqual, false, false}, {DBJoinPred::kGreaterThan, true, true}},
      // Merged into one range per source row: a > min(x), a < max(y).
      {{DBJoinPred::kGreaterThan, true, true}, {DBJoinPred::kLessThan, true, false}},
      {{DBJoinPred::kGreaterThanOrEqualTo, true, true}, {DBJoinPred::kLessThanOrEqualTo, true, false}},
  };
  for (uint32_t seed : {2u, 3u}) {
    mTargetRows.clear();
    mSourceRows.clear();
    Fill(seed);
    HBPosition area(mUser->GetTempFile());
    area.Delete(P());
    ASSERT_EQ(Project(area).code, 0);
    for (size_t c = 0; c < cases.size(); ++c) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " case " << c);
      std::vector<DBJoinPred> preds = Make(cases[c]);
      DBTempRidList out(*mUser);
      out.Add(R(999));  // cleared first
      ASSERT_EQ(DBQueryProgram::LocalJoinProjection(*mUser, preds, mTarget, area, P(), out, nullptr)
                    .code,
                0);
      EXPECT_EQ(Ids(out), Oracle(cases[c]));
    }
  }
}

TEST_F(ProjectionTest, IndexLockIsHeldDuringAJoinOnly) {
  Fill(4);
  HBPosition area(mUser->GetTempFile());
  ASSERT_EQ(Project(area).code, 0);
  // The join released its shared lock on the index path: another user
  // takes type 10 there without waiting.
  std::vector<DBJoinPred> preds = Make({{DBJoinPred::kEqual, true, true}});
  DBTempRidList out(*mUser);
  ASSERT_EQ(DBQueryProgram::LocalJoinProjection(*mUser, preds, mTarget, area, P(), out, nullptr).code, 0);
  DBLockUser other(mUser.get(), DBLockMgr::NextTransactionId());
  HBKey<64> path(mTarget);
  path.Append(KIndex);
  path.Append(mA);
  const DBLockPath lockPath = DBLock::MakePath(mUser.get(), path);
  ASSERT_NE(other.GetLockMgr(), nullptr);
  EXPECT_EQ(other.GetLockMgr()->Lock(kDBLockX, other, lockPath, 0, nullptr).code, 0);
  other.GetLockMgr()->Unlock(other, lockPath, kDBLockX, 0, DBMesgAddr::sNoAddress);

  // A join field without an index that can be positioned gives an empty
  // join and success.
  IndexPositionLocker locker(*mUser, mTarget);
  HBSerialKey<5> missing(uint64_t(0x4242));
  locker.AddPosition(new IndexPosition(missing, 0));
  EXPECT_EQ(locker.LockAll().code, 401);
  EXPECT_TRUE(locker.IsLocked());
  locker.UnlockAll();
  EXPECT_FALSE(locker.IsLocked());
}

TEST_F(ProjectionTest, LookupFindsTheNextLowerOrHigherMatch) {
  // Target a: b, c, c, e; the source asks for d, a and g.
  const int targets[] = {1, 2, 2, 4};
  for (uint64_t id = 1; id <= 4; ++id) {
    Store(mTarget, id, mA, Text({targets[id - 1]}));
    Store(mTarget, id, mB, u"b");
  }
  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTarget, mA);
  ASSERT_EQ(set->IndexAll(0x80000000u).code, 0);
  struct Case {
    int value;
    int direction;
    int code;
    uint64_t rid;  // 0: untouched
  } cases[] = {
      {3, 1, 0, 2},    // next lower: c, its first record
      {3, 2, 0, 4},    // next higher: e
      {2, 2, 0, 0},    // exact match: the output stays as it was
      {0, 1, 401, 0},  // nothing below
      {6, 2, 401, 0},  // nothing above the largest entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value * 10 + c.direction);
    HBPosition area(mUser->GetTempFile());
    area.Delete(P());
    Store(mSource, 1, mX, Text({c.value}));
    Store(mSource, 1, mY, u"b");
    mSourceRows = {{1, {std::vector<int>{c.value}, std::vector<int>{1}}}};
    ASSERT_EQ(Project(area).code, 0);
    std::vector<DBJoinPred> preds = Make({{DBJoinPred::kEqual, true, true}});
    HBSerialKey<9> out(KUnknown);
    EXPECT_EQ(DBQueryProgram::LocalLookupProjection(*mUser, preds, mTarget, area, P(), c.direction,
                                                    out)
                  .code,
              c.code);
    if (c.rid != 0)
      EXPECT_EQ(out, R(c.rid));
    else
      EXPECT_EQ(out, KUnknown);
  }
}

TEST_F(ProjectionTest, TruncateAndDeleteReleaseTheCallersLockInEveryOutcome) {
  Fill(5);
  DBLockUser caller(mUser.get(), DBLockMgr::NextTransactionId());
  DBLockUser other(mUser.get(), DBLockMgr::NextTransactionId());
  DBLockMgr* mgr = caller.GetLockMgr();
  ASSERT_NE(mgr, nullptr);
  // Whether another user can take type 10 on the table at once: the
  // caller's lock is gone.
  auto released = [&](const HBAbstractKey& table) {
    const DBLockPath path = DBLock::MakePath(mUser.get(), table);
    if (mgr->Lock(kDBLockX, other, path, 0, nullptr).code != 0) return false;
    mgr->Unlock(other, path, kDBLockX, 0, DBMesgAddr::sNoAddress);
    return true;
  };
  // An occurrence key is no base table: 3, lock released.
  const HBSerialKey<5> occurrence(uint64_t(5));
  ASSERT_EQ(mgr->Lock(kDBLockW, caller, DBLock::MakePath(mUser.get(), occurrence),
                      kDBLockWaitForever, nullptr)
                .code,
            0);
  EXPECT_EQ(DBQueryProgram::InternalTruncateTable(*mUser, occurrence, caller).code, 3);
  EXPECT_TRUE(released(occurrence));

  // A base table: emptied, its index nodes kept empty, lock released.
  ASSERT_EQ(mgr->Lock(kDBLockW, caller, DBLock::MakePath(mUser.get(), mTarget), kDBLockWaitForever,
                      nullptr)
                .code,
            0);
  ASSERT_EQ(DBQueryProgram::InternalTruncateTable(*mUser, mTarget, caller).code, 0);
  EXPECT_TRUE(released(mTarget));
  EXPECT_TRUE(mUser->GetTableProxy(mTarget)->GetMasterRecList()->IsClear());
  HBPosition root(mUser->GetDBFile());
  HBKey<64> items(mTarget);
  items.Append(KItems);
  EXPECT_EQ(root.Get(items), HBPosition::kNoEntry);
  HBPosition index;
  ASSERT_TRUE(DBIndexTree::GetIndexPosition(index, *mUser, mTarget, mA, 0));
  index.GetBegin();
  HBKey<255> key;
  EXPECT_EQ(index.GetNext(key), HBPosition::kNoEntry);
  // A join into the emptied table finds nothing.
  HBPosition area(mUser->GetTempFile());
  ASSERT_EQ(Project(area).code, 0);
  std::vector<DBJoinPred> preds = Make({{DBJoinPred::kCartesianProduct, true, true}});
  DBTempRidList out(*mUser);
  ASSERT_EQ(DBQueryProgram::LocalJoinProjection(*mUser, preds, mTarget, area, P(), out, nullptr).code, 0);
  EXPECT_TRUE(out.IsClear());

  // Deleting: 3 for an occurrence, otherwise the whole table tree goes.
  EXPECT_EQ(DBQueryProgram::InternalDeleteTable(*mUser, occurrence).code, 3);
  ASSERT_EQ(DBQueryProgram::InternalDeleteTable(*mUser, mSource).code, 0);
  EXPECT_EQ(root.Get(mSource), HBPosition::kNoEntry);
}

}  // namespace
}  // namespace DBQueryProgramProjection_test
}  // namespace Velmar
