// Dependent evaluation through record cursors on a real database file:
// stored calculations recomputed in evaluation order after a field write,
// auto-enter serial numbers, constants and calculations at creation,
// unstored calculations announced but never computed, the per-thread
// error counts.
#include "Velmar/DBEngine/Records/DBDependencyList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <barrier>
#include <thread>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBDepend.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Records/DBRecordNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBDependencyList_test {
namespace {

// A file user that counts the data changes its proxies announce.
class AnnouncedUser : public DBFileUser {
 public:
  using DBFileUser::DBFileUser;
  void OnDataChange(uint32_t flags, DBTableProxy* proxy, const HBAbstractKey* rid,
                    const DBFieldSpec* field) override {
    ++mAnnounced;
    DBFileUser::OnDataChange(flags, proxy, rid, field);
  }
  int mAnnounced = 0;
};

struct FieldDef {
  const char16_t* name;
  uint8_t kind;
  uint8_t dataType;
  uint32_t options;
  const char16_t* formula;  // value calculation, or auto-enter calculation
  uint16_t repetitions = 1;
};

class DependentEvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Eval.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    auto user = std::make_shared<AnnouncedUser>(&mSession, mFile, temp);
    user->Initialize(user);
    mAnnouncing = user.get();
    mUser = user;
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Items").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void TearDown() override {
    mSet.reset();
    mUser.reset();
  }

  // Makes the fields in order (a formula may name earlier fields), then
  // builds the trigger table from their calculations.
  void MakeFields(const std::vector<FieldDef>& defs) {
    for (const FieldDef& d : defs) {
      DBSchema schema(mUser.get());
      DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
      ASSERT_EQ(fields->Open(false).code, 0);
      DBField f(fields, KNull);
      ASSERT_EQ(f.Create(nullptr).code, 0);
      f.SetFieldType(d.kind);
      f.SetDataType(d.dataType);
      f.SetOptions(d.options);
      f.SetMaxRepetitions(d.repetitions);
      ASSERT_EQ(f.SetName(unistring(d.name)).code, 0);
      if (d.formula) {
        HBKey<16> occurrence;
        mUser->GetTableAliasCatalog()->GetFirstTableAliasKey(mUser.get(), mTable, occurrence);
        const int32_t selector = d.kind == DBField::kCalculated ? 0 : 1;
        ASSERT_EQ(f.SetCalculation(selector, occurrence, unistring(d.formula), 0).code, 0);
      }
      ASSERT_EQ(f.Commit(true, nullptr).code, 0);
      mKeys[d.name] = HBSerialKey<9>(f.GetKey());
      ASSERT_EQ(schema.Commit(nullptr).code, 0);
    }
    DBDepend depend(*mUser->GetFieldCatalog(mTable), nullptr);
    ASSERT_EQ(depend.RebuildTriggerTable(true).code, 0);
  }

  DBRecordCursor Cursor(const HBAbstractKey& rid = KBegin) {
    if (!mSet) mSet = mUser->GetTableProxy(mTable)->GetMasterRecordSet();
    return DBRecordCursor(mSet, rid);
  }
  DBField Field(const char16_t* name) {
    return DBField(mUser->GetFieldCatalog(mTable), mKeys.at(name));
  }
  Error Put(DBRecordCursor& c, DBTransaction& t, const char16_t* name, const char16_t* text,
            int16_t repetition = 1) {
    DBData value;
    (void)value.SetAsText(unistring(text), Locale(), kDBDataType_Text);
    DBField f = Field(name);
    return c.PutData(t, value, DBFieldSpec(mTable, f.GetKey(), repetition), &f, nullptr, false);
  }
  unistring Read(DBRecordCursor& c, const char16_t* name, int16_t repetition = 1) {
    DBData value;
    DBField f = Field(name);
    if (c.GetData(value, DBFieldSpec(mTable, f.GetKey(), repetition), &f, 0, 0xFFFF).code != 0)
      return u"<error>";
    unistring out;
    (void)value.GetAsText().GetBuffer().Get(out, 0, value.GetAsText().GetLength());
    return out;
  }
  // A committed record, with `name` set to `text` when given.
  HBSerialKey<9> Committed(const char16_t* name = nullptr, const char16_t* text = nullptr) {
    DBTransaction t;
    DBRecordCursor c = Cursor();
    EXPECT_EQ(c.Create(t, nullptr, true).code, 0);
    if (name) {
      EXPECT_EQ(Put(c, t, name, text).code, 0);
    }
    EXPECT_EQ(t.Commit(nullptr, false, false).code, 0);
    return HBSerialKey<9>(c.GetRecordID());
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  AnnouncedUser* mAnnouncing = nullptr;
  std::shared_ptr<DBRowSet> mSet;
  HBSerialKey<5> mTable;
  std::map<std::u16string, HBSerialKey<9>> mKeys;
};

TEST_F(DependentEvalTest, AChainIsRecomputedInOrderAfterEachWrite) {
  MakeFields({{u"a", DBField::kNormal, DBField::kNumber, 0, nullptr},
              {u"b", DBField::kCalculated, DBField::kNumber, 0, u"a * 2"},
              {u"c", DBField::kCalculated, DBField::kNumber, 0, u"b + 1"}});
  const HBSerialKey<9> rid = Committed(u"a", u"5");
  DBRecordCursor c = Cursor(rid);
  EXPECT_EQ(Read(c, u"b"), u"10");
  EXPECT_EQ(Read(c, u"c"), u"11") << "c after b";

  DBTransaction t;
  ASSERT_EQ(Put(c, t, u"a", u"7").code, 0);
  EXPECT_EQ(Read(c, u"c"), u"15") << "the working copy is up to date before commit";
  ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  DBRecordCursor fresh = Cursor(rid);
  EXPECT_EQ(Read(fresh, u"b"), u"14");
  EXPECT_EQ(Read(fresh, u"c"), u"15");
}

TEST_F(DependentEvalTest, RepeatingCalculationFollowsTheChangedRepetition) {
  MakeFields({{u"a", DBField::kNormal, DBField::kNumber, 0, nullptr, 3},
              {u"b", DBField::kCalculated, DBField::kNumber, 0, u"a + 100", 3}});
  DBTransaction t;
  DBRecordCursor c = Cursor();
  ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
  ASSERT_EQ(Put(c, t, u"a", u"1", 1).code, 0);
  ASSERT_EQ(Put(c, t, u"a", u"3", 3).code, 0);
  EXPECT_EQ(Read(c, u"b", 1), u"101");
  EXPECT_EQ(Read(c, u"b", 3), u"103") << "repetition 3 reads repetition 3";
  ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
}

TEST_F(DependentEvalTest, SerialNumbersOnlyForRecordsCreatedInTheTransaction) {
  MakeFields({{u"id", DBField::kNormal, DBField::kNumber, DBField::kSerialOnCreation, nullptr},
              {u"note", DBField::kNormal, DBField::kText, 0, nullptr}});
  const HBSerialKey<9> first = Committed();
  const HBSerialKey<9> second = Committed();
  DBRecordCursor a = Cursor(first);
  DBRecordCursor b = Cursor(second);
  EXPECT_EQ(Read(a, u"id"), u"1");
  EXPECT_EQ(Read(b, u"id"), u"2");
  {
    // Committing a change to an existing record does not advance it.
    DBTransaction t;
    ASSERT_EQ(Put(a, t, u"note", u"x").code, 0);
    ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  }
  const HBSerialKey<9> third = Committed();
  DBRecordCursor c = Cursor(third);
  EXPECT_EQ(Read(c, u"id"), u"3");
  EXPECT_EQ(Read(a, u"id"), u"1");
}

TEST_F(DependentEvalTest, AValueComputedAtCommitThatCannotBeWrittenFailsTheCommit) {
  MakeFields({{u"id", DBField::kNormal, DBField::kNumber, DBField::kSerialOnCommit, nullptr},
              {u"note", DBField::kNormal, DBField::kText, 0, nullptr}});
  DBTransaction t;
  DBRecordCursor c = Cursor();
  ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
  ASSERT_EQ(Put(c, t, u"note", u"x").code, 0);
  const HBSerialKey<9> rid(c.GetRecordID());
  {
    // The volume fills up before the commit writes the serial number.
    const int64_t full = 0;
    DBRecordCursor::sFreeSpaceProbe = [full](const DBFileUser&) { return full; };
    EXPECT_EQ(t.Commit(nullptr, false, false).code, 809);
    DBRecordCursor::sFreeSpaceProbe = nullptr;
  }
  t.Abort();
  DBRecordCursor fresh = Cursor(rid);
  EXPECT_EQ(Read(fresh, u"note"), u"<error>") << "the record did not reach the file";
  const HBSerialKey<9> next = Committed(u"note", u"y");
  DBRecordCursor ok = Cursor(next);
  EXPECT_EQ(Read(ok, u"id"), u"2")
      << "the serial number is written at commit; the failed commit used up 1";
}

TEST_F(DependentEvalTest, AutoEnterCalculationKeepsAStoredValueUnlessItReplaces) {
  MakeFields({{u"a", DBField::kNormal, DBField::kNumber, 0, nullptr},
              {u"keep", DBField::kNormal, DBField::kNumber, DBField::kAutoEnterCalc, u"a + 1"},
              {u"replace", DBField::kNormal, DBField::kNumber,
               DBField::kAutoEnterCalc | DBField::kOverwriteExisting, u"a + 1"}});
  DBTransaction t;
  DBRecordCursor c = Cursor();
  ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
  ASSERT_EQ(Put(c, t, u"a", u"1").code, 0);
  EXPECT_EQ(Read(c, u"keep"), u"2") << "no value yet: computed";
  EXPECT_EQ(Read(c, u"replace"), u"2");
  ASSERT_EQ(Put(c, t, u"a", u"5").code, 0);
  EXPECT_EQ(Read(c, u"keep"), u"2") << "a stored value stays";
  EXPECT_EQ(Read(c, u"replace"), u"6");
  ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
}

TEST_F(DependentEvalTest, UnstoredCalculationIsNotComputed) {
  MakeFields({{u"g", DBField::kNormal, DBField::kNumber, DBField::kGlobal, nullptr},
              {u"u", DBField::kCalculated, DBField::kNumber, 0, u"g * 3"}});
  EXPECT_NE(Field(u"u").GetOptions() & DBField::kUnstored, 0u)
      << "a stored calculation reading a global becomes unstored";
  const HBSerialKey<9> rid = Committed();
  mAnnouncing->mAnnounced = 0;
  DBRecordCursor c = Cursor(rid);
  DBTransaction t;
  ASSERT_EQ(Put(c, t, u"g", u"2").code, 0);
  EXPECT_GT(mAnnouncing->mAnnounced, 0) << "the dependent unstored field is announced";
  ASSERT_EQ(c.SetupRowPos(true, true).code, 0);
  HBPosition* row = c.GetRowPos();
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(DBCursor::FieldPresent(*row, mKeys.at(u"u"))) << "nothing stored for u";
  t.Abort();
}

TEST(DependentEvalErrors, CountsArePerThreadAndOnlyWhileRecording) {
  using Errors = DBDependencyList::EvalErrors;
  const HBSerialKey<5> f(5), g(6);
  Errors::AddError(f);  // not recording: ignored
  Errors::StartRecording();
  Errors::AddError(f);
  Errors::AddError(f);
  Errors::AddError(g);
  std::thread other([&] {
    Errors::AddError(f);  // another thread does not record
    EXPECT_TRUE(Errors::StopRecording().empty());
  });
  other.join();
  const Errors::Counts counts = Errors::StopRecording();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.at(HBKey<16>(f)), 2u);
  EXPECT_EQ(counts.at(HBKey<16>(g)), 1u);
  Errors::AddError(f);
  EXPECT_TRUE(Errors::StopRecording().empty()) << "the storage is left empty and off";
}

}  // namespace
}  // namespace DBDependencyList_test
}  // namespace Velmar

namespace Velmar {
namespace DBDependencyList_test {
namespace {

// Validation at commit: the fields of the table's required list.
class CommitValidationTest : public DependentEvalTest {
 protected:
  void SetValidation(const char16_t* name, uint32_t validation,
                     const char16_t* calculation = nullptr) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField f(fields, mKeys.at(name));
    ASSERT_EQ(f.Open(false).code, 0);
    f.SetValidationOptions(validation);
    if (validation & (DBField::kUnique | DBField::kExisting))
      f.SetIndexingChoice(DBField::kIndexAll);
    if (calculation) {
      HBKey<16> occurrence;
      mUser->GetTableAliasCatalog()->GetFirstTableAliasKey(mUser.get(), mTable, occurrence);
      ASSERT_EQ(f.SetCalculation(2, occurrence, unistring(calculation), 0).code, 0);
    }
    ASSERT_EQ(f.Commit(true, nullptr).code, 0);
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void Rebuild() {
    DBDepend depend(*mUser->GetFieldCatalog(mTable), nullptr);
    ASSERT_EQ(depend.RebuildTriggerTable(true).code, 0);
  }
  // Creates a record with the values and commits as data entry does
  // (every field of the required list is checked): the commit's error.
  Error CreateWith(const std::vector<std::pair<const char16_t*, const char16_t*>>& values,
                   bool validateAllRequired = true) {
    DBTransaction t;
    DBRecordCursor c = Cursor();
    Error err = c.Create(t, nullptr, true);
    for (const auto& [name, text] : values)
      if (err.code == 0) err = Put(c, t, name, text);
    if (err.code == 0) err = t.Commit(nullptr, validateAllRequired, false);
    if (err.code != 0) t.Abort();
    return err;
  }
};

TEST_F(CommitValidationTest, OutsideDataEntryOnlyFieldsThatValidateAlwaysAreChecked) {
  MakeFields({{u"entry", DBField::kNormal, DBField::kText, 0, nullptr},
              {u"always", DBField::kNormal, DBField::kText, 0, nullptr}});
  SetValidation(u"entry", DBField::kNotEmpty);
  Rebuild();
  EXPECT_EQ(CreateWith({{u"always", u"x"}}, false).code, 0) << "entry is checked at entry only";
  EXPECT_EQ(CreateWith({{u"always", u"x"}}, true).code, 509);
  SetValidation(u"always", DBField::kNotEmpty | DBField::kValidateAlways);
  Rebuild();
  struct Case {
    std::vector<std::pair<const char16_t*, const char16_t*>> values;
    bool all;
    uint16_t code;
  };
  const Case cases[] = {
      {{{u"entry", u"x"}}, false, 509},
      {{{u"entry", u"x"}, {u"always", u"y"}}, false, 0},
      {{{u"always", u"y"}}, false, 0},
      {{{u"always", u"y"}}, true, 509},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CreateWith(c.values, c.all).code, c.code) << c.values.size() << " " << c.all;
}

TEST_F(CommitValidationTest, ValidationCodesAtCommit) {
  MakeFields({{u"n", DBField::kNormal, DBField::kNumber, 0, nullptr},
              {u"u", DBField::kNormal, DBField::kText, 0, nullptr},
              {u"e", DBField::kNormal, DBField::kText, 0, nullptr},
              {u"req", DBField::kNormal, DBField::kText, 0, nullptr}});
  SetValidation(u"n", DBField::kValidateCalc, u"n < 10");
  SetValidation(u"u", DBField::kUnique);
  SetValidation(u"e", DBField::kExisting);
  SetValidation(u"req", DBField::kNotEmpty);
  Rebuild();
  struct Case {
    std::vector<std::pair<const char16_t*, const char16_t*>> values;
    uint16_t code;
    const char* why;
  };
  const Case cases[] = {
      {{{u"req", u"x"}, {u"u", u"one"}, {u"n", u"1"}, {u"e", u""}}, 0, "every check passes"},
      {{{u"req", u"x"}, {u"u", u"one"}}, 504, "u already holds one"},
      {{{u"u", u"two"}}, 509, "req is empty"},
      {{{u"req", u"x"}, {u"n", u"12"}}, 507, "the calculation is false"},
      {{{u"req", u"x"}, {u"e", u"zzz"}}, 505, "no record has zzz in e"},
      {{{u"req", u"y"}, {u"u", u"two"}}, 0, "a new unique value"},
  };
  for (const Case& c : cases) EXPECT_EQ(CreateWith(c.values).code, c.code) << c.why;
}

TEST_F(CommitValidationTest, TwoRowsOfOneCommitWithOneUniqueValue) {
  MakeFields({{u"u", DBField::kNormal, DBField::kText, 0, nullptr}});
  SetValidation(u"u", DBField::kUnique);
  Rebuild();
  DBTransaction t;
  DBRecordCursor a = Cursor();
  ASSERT_EQ(a.Create(t, nullptr, true).code, 0);
  ASSERT_EQ(Put(a, t, u"u", u"same").code, 0);
  DBRecordCursor b = Cursor();
  ASSERT_EQ(b.Create(t, nullptr, true).code, 0);
  ASSERT_EQ(Put(b, t, u"u", u"same").code, 0);
  EXPECT_EQ(t.Commit(nullptr, true, false).code, 504);
  t.Abort();
  EXPECT_EQ(CreateWith({{u"u", u"same"}}).code, 0) << "nothing of the failed commit stayed";
}

// Two sessions commit the same new unique value at once, many times: the
// index lock serialises the commits, so never both succeed.  (It caught
// index trees made at the same moment by two sessions: one of them could
// find the field's shared index data before its kinds were read, commit
// its record without an index entry, and let the other's value pass.)
TEST_F(CommitValidationTest, ConcurrentCommitsOfOneUniqueValueNeverBothPass) {
  MakeFields({{u"u", DBField::kNormal, DBField::kText, 0, nullptr}});
  SetValidation(u"u", DBField::kUnique);
  Rebuild();
  DBSession otherSession;
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  std::shared_ptr<DBFileUser> other = DBFileUser::Create(&otherSession, mFile, temp);
  constexpr int kRounds = 12;
  std::vector<uint16_t> codes[2];
  std::vector<uint64_t> rids[2];
  std::barrier sync(2);
  auto run = [&](DBFileUser& user, std::vector<uint16_t>& out) {
    std::shared_ptr<DBRowSet> set = user.GetTableProxy(mTable)->GetMasterRecordSet();
    DBField f(user.GetFieldCatalog(mTable), mKeys.at(u"u"));
    for (int i = 0; i < kRounds; ++i) {
      DBTransaction t;
      DBRecordCursor c(set, KBegin);
      Error err = c.Create(t, nullptr, true);
      DBData value;
      (void)value.SetAsText(unistring(u"v") + unistring(std::to_string(i), Unicode::kEncoding_UTF8),
                            Locale(), kDBDataType_Text);
      if (err.code == 0)
        err = c.PutData(t, value, DBFieldSpec(mTable, f.GetKey(), 1), &f, nullptr, false);
      sync.arrive_and_wait();
      if (err.code == 0) err = t.Commit(nullptr, true, false);
      if (err.code != 0) t.Abort();
      out.push_back(err.code);
      rids[&out == &codes[0] ? 0 : 1].push_back(HBSerialKey<9>(c.GetRecordID()).GetSerialKeyValue());
      sync.arrive_and_wait();
    }
  };
  std::thread second([&] { run(*other, codes[1]); });
  run(*mUser, codes[0]);
  second.join();
  for (int i = 0; i < kRounds; ++i) {
    const bool first = codes[0][i] == 0, secondOk = codes[1][i] == 0;
    EXPECT_FALSE(first && secondOk) << "round " << i << ": both commits passed, records "
                                    << rids[0][i] << " and " << rids[1][i];
    EXPECT_TRUE(first || secondOk) << "round " << i << ": " << codes[0][i] << " " << codes[1][i];
    if (!first) {
      EXPECT_EQ(codes[0][i], 504);
    }
    if (!secondOk) {
      EXPECT_EQ(codes[1][i], 504);
    }
  }
  other.reset();
}

// The index sets that two sessions open at the same moment share the
// field's index data: each must see the index kinds the file holds, never
// a half-made copy (a set without kinds commits records without index
// entries).
TEST_F(CommitValidationTest, IndexSetsOpenedAtOnceBySessionsSeeTheIndex) {
  MakeFields({{u"u", DBField::kNormal, DBField::kText, 0, nullptr}});
  SetValidation(u"u", DBField::kUnique);
  Rebuild();
  ASSERT_EQ(CreateWith({{u"u", u"first"}}).code, 0);
  DBSession otherSession;
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  std::shared_ptr<DBFileUser> other = DBFileUser::Create(&otherSession, mFile, temp);
  const HBSerialKey<9> field = mKeys.at(u"u");
  constexpr int kOpenings = 200;
  std::barrier sync(2);
  int blind[2] = {0, 0};
  auto run = [&](DBFileUser& user, int& misses) {
    sync.arrive_and_wait();
    for (int i = 0; i < kOpenings; ++i) {
      std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(user, mTable, field, nullptr);
      if (!set || !set->HasAnyIndex()) ++misses;
    }
  };
  std::thread second([&] { run(*other, blind[1]); });
  run(*mUser, blind[0]);
  second.join();
  EXPECT_EQ(blind[0] + blind[1], 0) << "openings that saw no index kind";
  other.reset();
}

TEST_F(CommitValidationTest, AnotherSessionsCommittedValueIsNotUnique) {
  MakeFields({{u"u", DBField::kNormal, DBField::kText, 0, nullptr}});
  SetValidation(u"u", DBField::kUnique);
  Rebuild();
  DBSession otherSession;
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  std::shared_ptr<DBFileUser> other = DBFileUser::Create(&otherSession, mFile, temp);
  std::shared_ptr<DBRowSet> set = other->GetTableProxy(mTable)->GetMasterRecordSet();
  DBField f(other->GetFieldCatalog(mTable), mKeys.at(u"u"));
  auto commitOther = [&](const char16_t* text) {
    DBTransaction t;
    DBRecordCursor c(set, KBegin);
    Error err = c.Create(t, nullptr, true);
    DBData value;
    (void)value.SetAsText(unistring(text), Locale(), kDBDataType_Text);
    if (err.code == 0) err = c.PutData(t, value, DBFieldSpec(mTable, f.GetKey(), 1), &f, nullptr, false);
    if (err.code == 0) err = t.Commit(nullptr, true, false);
    if (err.code != 0) t.Abort();
    return err;
  };
  EXPECT_EQ(commitOther(u"first").code, 0);
  EXPECT_EQ(CreateWith({{u"u", u"first"}}).code, 504) << "the other session's value";
  EXPECT_EQ(CreateWith({{u"u", u"second"}}).code, 0);
  EXPECT_EQ(commitOther(u"second").code, 504) << "this session's value";
  set.reset();
  other.reset();
}

}  // namespace
}  // namespace DBDependencyList_test
}  // namespace Velmar
