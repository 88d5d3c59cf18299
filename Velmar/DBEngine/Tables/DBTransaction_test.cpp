// Record transactions: row registration and states, commit through the
// rows' cursors, trigger data, abort, and the hibernation record with its
// relock.
#include "Velmar/DBEngine/Tables/DBTransaction.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBTransaction_test {
namespace {

struct RowLog {
  std::vector<std::string> entries;
};

// A record cursor double: a file user, a table and the current record; it
// logs what the transaction asks of its rows.
class FakeCursor : public DBCursor {
 public:
  FakeCursor(DBFileUser* fu, const HBAbstractKey& table, uint64_t rid, RowLog* log)
      : mFileUser(fu), mTable(table), mRid(rid), mLog(log) {}
  const HBAbstractKey& GetTableKey() const override { return mTable; }
  Error GetData(DBData& value, const DBFieldSpec&, const DBField*, uint16_t, uint16_t) override {
    if (mTexts) {
      auto it = mTexts->find(mRid);
      if (it != mTexts->end()) (void)value.SetAsText(it->second, Locale(), kDBDataType_Text);
    }
    return Error(0);
  }
  DBFileUser* GetFileUser() const override { return mFileUser; }
  void GetKeyPath(HBAbstractKey& out) const override {
    out.Concat(mTable, KItems, HBSerialKey<9>(mRid));
  }
  bool Set(const HBAbstractKey& rid) override {
    mRid = rid.GetSerialKeyValue();
    return true;
  }
  DBCursor* MakeCursor() const override {
    auto* copy = new FakeCursor(mFileUser, mTable, mRid, mLog);
    copy->mFailCommit = mFailCommit;
    copy->mTexts = mTexts;
    copy->mInvalid = mInvalid;
    copy->mField = mField;
    return copy;
  }
  Error CommitRow(DBTransaction&, HBPosition&, HBPosition&, int32_t state) override {
    mLog->entries.push_back("commit " + std::to_string(mRid) + " " + std::to_string(state));
    return Error(mFailCommit);
  }
  Error ValidateRow(DBTransaction& t, HBPosition&, HBPosition&, int32_t) override {
    if (mField && mInvalid && mInvalid->count(mRid)) {
      // A field check that defers its error to the transaction.
      mLog->entries.push_back("check " + std::to_string(mRid));
      Error err(512);
      t.HandleFieldError(*mField, DBFieldSpec(mTable, mField->GetKey(), 1), HBSerialKey<9>(mRid),
                         err);
      return err;
    }
    if (mInvalid && mInvalid->count(mRid)) {
      mLog->entries.push_back("invalid " + std::to_string(mRid));
      return Error(509);
    }
    return Error(0);
  }
  void RevertRow(DBTransaction&, HBPosition&, int32_t state) override {
    mLog->entries.push_back("revert " + std::to_string(mRid) + " " + std::to_string(state));
  }
  void ReleaseRow(bool unlock) override {
    mLog->entries.push_back("release " + std::to_string(mRid) + (unlock ? " unlock" : ""));
  }
  void Move(uint64_t rid) { mRid = rid; }
  int32_t mFailCommit = 0;
  // The trigger field's text per record (may be null).
  const std::map<uint64_t, std::u16string>* mTexts = nullptr;
  // Records whose validation fails with 509 (may be null).
  const std::set<uint64_t>* mInvalid = nullptr;
  // With a field, validation reports through HandleFieldError instead.
  const DBField* mField = nullptr;

 private:
  DBFileUser* mFileUser;
  HBSerialKey<5> mTable;
  uint64_t mRid;
  RowLog* mLog;
};

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Invoices.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Lines").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }
  FakeCursor Cursor(uint64_t rid) { return FakeCursor(mUser.get(), mTable, rid, &mLog); }
  HBKey<64> HeldPath(uint64_t rid) {
    HBKey<64> path;
    path.Concat(HBInt32Key(mUser->GetFileID()), mTable, KItems, HBSerialKey<9>(rid));
    return path;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  RowLog mLog;
};

TEST_F(TransactionTest, RowsRegisterWithTheirStates) {
  DBTransaction t;
  FakeCursor c1 = Cursor(1), c2 = Cursor(2), c3 = Cursor(3);
  EXPECT_EQ(t.RemoveRow(c1).code, 101) << "empty";
  const uint32_t registrations = mUser->GetTableProxy(mTable)->GetRowRegistrationCount();
  t.AddRow(c1, DBTransaction::kRowNew, true);
  t.AddRow(c2, DBTransaction::kRowModified, true);
  t.AddRow(c3, DBTransaction::kRowHeld, true);
  EXPECT_EQ(mUser->GetTableProxy(mTable)->GetRowRegistrationCount(), registrations + 3);
  EXPECT_EQ(t.GetRowCount(), 3);
  EXPECT_EQ(t.GetRowState(c1), DBTransaction::kRowNew);
  EXPECT_EQ(t.GetRowState(c2), DBTransaction::kRowModified);
  EXPECT_EQ(t.GetRowState(c3), DBTransaction::kRowHeld);
  EXPECT_TRUE(t.IsDirty(c1));
  EXPECT_FALSE(t.IsDirty(c2)) << "no field changed yet";
  HBPosition data;
  HBPosition tempRoot(mUser->GetTempFile());
  data.SetAnchor(tempRoot, mTable);
  EXPECT_EQ(t.ModifyRow(c2, data, HBSerialKey<9>(7), false), 1);
  EXPECT_TRUE(t.IsDirty(c2));
  EXPECT_TRUE(t.IsHeld(mUser.get(), mTable));
  EXPECT_TRUE(DBTransaction::IsHeld(&mSession, HeldPath(2)));
  EXPECT_FALSE(DBTransaction::IsHeldInScriptTransaction(&mSession, HeldPath(2)));

  // Deleting the row created here removes it; deleting a modified row
  // reverts it first.
  t.AddRow(c1, DBTransaction::kRowDeleted, true);
  EXPECT_EQ(t.GetRowCount(), 2);
  EXPECT_EQ(t.GetRowState(c1), DBTransaction::kRowHeld);
  EXPECT_FALSE(DBTransaction::IsHeld(&mSession, HeldPath(1)));
  t.AddRow(c2, DBTransaction::kRowDeleted, false);
  EXPECT_EQ(t.GetRowState(c2), DBTransaction::kRowDeleted);
  EXPECT_EQ(mLog.entries, (std::vector<std::string>{"release 1 unlock", "revert 2 2"}));

  mLog.entries.clear();
  ASSERT_EQ(t.RemoveRow(c3).code, 0);
  EXPECT_EQ(mLog.entries, (std::vector<std::string>{"revert 3 0", "release 3"}));
  EXPECT_EQ(t.RemoveRow(c3).code, 101) << "no longer held";
  t.Abort();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_FALSE(DBTransaction::IsHeld(&mSession, HeldPath(2)));
}

TEST_F(TransactionTest, CommitWritesRowsAndTriggerData) {
  DBTransaction t;
  std::vector<unistring> calls;
  t.SetCommitCallback([&](const unistring& text) {
    calls.push_back(text);
    return unistring(u"Note");
  });
  FakeCursor c5 = Cursor(5), c6 = Cursor(6), c7 = Cursor(7), c8 = Cursor(8);
  t.AddRow(c5, DBTransaction::kRowNew, true);
  t.AddRow(c6, DBTransaction::kRowModified, true);
  t.AddRow(c7, DBTransaction::kRowDeleted, true);
  t.AddRow(c8, DBTransaction::kRowModified, true);
  HBPosition data;
  HBPosition tempRoot(mUser->GetTempFile());
  data.SetAnchor(tempRoot, mTable);
  t.ModifyRow(c8, data, HBSerialKey<9>(3), false);
  const uint32_t id = t.GetTransactionID();
  const uint32_t modCount = mUser->GetTableProxy(mTable)->GetDataModCount();

  ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  // Row 6 changed nothing: with auto-entry on it is not written.
  EXPECT_EQ(mLog.entries, (std::vector<std::string>{"commit 5 1", "commit 7 3", "commit 8 2"}));
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_NE(t.GetTransactionID(), id) << "a full reset takes a new id";
  EXPECT_EQ(mUser->GetTableProxy(mTable)->GetDataModCount(), modCount + 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], u"");
  EXPECT_EQ(t.GetLastTriggerJSON(),
            R"({"Invoices":{"Lines":[["Deleted",7,""],["New",5,""],["Modified",8,""]]}})");

  // A failing row keeps every row registered for correction.
  FakeCursor bad = Cursor(9);
  bad.mFailCommit = 509;
  t.SetCommitCallback(nullptr);
  t.AddRow(bad, DBTransaction::kRowNew, true);
  EXPECT_EQ(t.Commit(nullptr, false, false).code, 509);
  EXPECT_EQ(t.GetRowCount(), 1);
  EXPECT_EQ(t.GetRowState(bad), DBTransaction::kRowNew);
  t.Abort();
}

TEST_F(TransactionTest, HibernationRoundTripAndRelock) {
  std::string record;
  uint32_t savedId = 0;
  {
    DBTransaction t;
    FakeCursor c1 = Cursor(1), c2 = Cursor(2);
    t.AddRow(c1, DBTransaction::kRowNew, true);
    t.AddRow(c2, DBTransaction::kRowDeleted, true);
    savedId = t.GetTransactionID();
    std::ostringstream os;
    SwapOStream out(&os);
    t.SaveForHibernation(mUser.get(), out);
    record = os.str();
    t.Reset(true);
  }
  ASSERT_GE(record.size(), 8u + 1u + 4u);
  EXPECT_EQ(record.substr(0, 8), std::string("\0\0\0\0\0\0\0\2", 8)) << "row count";
  const size_t keyLength = uint8_t(record[8]);
  ASSERT_EQ(record.size(), 8 + 1 + keyLength + 4);
  // The hibernated rows are remembered in the temporary file.
  {
    HBPosition temp(mUser->GetTempFile());
    HBKey<32> added;
    added.Concat(KHibernation, mTable, KnAdded);
    HBPosition list;
    ASSERT_TRUE(list.GetAnchor(temp, added));
    EXPECT_NE(list.Get(HBSerialKey<9>(1)), HBPosition::kNoEntry);
  }

  DBTransaction restored;
  {
    std::istringstream is(record);
    SwapIStream in(&is);
    ASSERT_EQ(restored.RestoreFromHibernation(mUser.get(), in).code, 0);
  }
  EXPECT_GT(restored.GetTransactionID(), savedId);
  EXPECT_EQ(restored.GetRowCount(), 2);
  FakeCursor c1 = Cursor(1), c2 = Cursor(2);
  EXPECT_EQ(restored.GetRowState(c1), DBTransaction::kRowNew);
  EXPECT_EQ(restored.GetRowState(c2), DBTransaction::kRowDeleted);
  EXPECT_FALSE(restored.RelockFailed());
  restored.Abort();

  // Damaged records: every truncation is refused without a crash.
  for (size_t n = 1; n < record.size(); ++n) {
    DBTransaction t;
    std::istringstream is(record.substr(0, n));
    SwapIStream in(&is);
    EXPECT_NE(t.RestoreFromHibernation(mUser.get(), in).code, 0) << n;
    EXPECT_TRUE(t.IsEmpty()) << n;
  }
  std::string badLength = record;
  badLength[8] = char(40);
  std::istringstream is(badLength);
  SwapIStream in(&is);
  DBTransaction t;
  EXPECT_EQ(t.RestoreFromHibernation(mUser.get(), in).code, 10);
}

TEST_F(TransactionTest, FailedRelockRefusesCommitUntilAbort) {
  std::string record;
  {
    DBTransaction t;
    FakeCursor c1 = Cursor(1);
    t.AddRow(c1, DBTransaction::kRowModified, true);
    std::ostringstream os;
    SwapOStream out(&os);
    t.SaveForHibernation(mUser.get(), out);
    record = os.str();
    t.Reset(true);
  }
  // Someone else has the record open now.
  DBSession other;
  DBLockUser holder(other.GetID(), DBLockMgr::NextTransactionId(), nullptr,
                    mController.GetLockMgr());
  HBKey<64> path;
  path.Concat(mTable, KItems, HBSerialKey<9>(1));
  const DBLockPath lockPath = DBLock::MakePath(mUser.get(), path);
  ASSERT_EQ(mController.GetLockMgr()->Lock(kDBLockW, holder, lockPath, 0, nullptr).code, 0);

  DBTransaction t;
  std::istringstream is(record);
  SwapIStream in(&is);
  EXPECT_EQ(t.RestoreFromHibernation(mUser.get(), in).code, 307);
  EXPECT_TRUE(t.RelockFailed());
  FakeCursor c1 = Cursor(1);
  EXPECT_FALSE(t.IsLocking(c1));
  EXPECT_EQ(t.Commit(nullptr, false, false).code, 307);
  t.Abort();
  EXPECT_FALSE(t.RelockFailed());
  EXPECT_TRUE(t.IsEmpty());
  mController.GetLockMgr()->Unlock(holder, lockPath, kDBLockW, 0, DBMesgAddr::sNoAddress);
}

TEST_F(TransactionTest, TriggerDataCarriesTheTriggerFieldAsJSONOrText) {
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    ASSERT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(DBField::kText);
    ASSERT_EQ(f.SetName(u"Note").code, 0);
    ASSERT_EQ(f.Commit(true, nullptr).code, 0);
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  const std::map<uint64_t, std::u16string> texts = {
      {1, u"{\"qty\": 2}"}, {2, u"[1, 2]"}, {3, u"{not json}"}, {4, u"plain"}, {5, u"["}};
  DBTransaction t;
  t.SetCommitCallback([](const unistring& text) {
    return text.empty() ? unistring(u"note") : unistring();  // names match by collation
  });
  std::vector<FakeCursor> cursors;
  for (uint64_t rid = 1; rid <= 5; ++rid) cursors.push_back(Cursor(rid));
  for (auto& c : cursors) c.mTexts = &texts;
  for (auto& c : cursors) t.AddRow(c, DBTransaction::kRowNew, true);
  ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  EXPECT_EQ(t.GetLastTriggerJSON(),
            R"({"Invoices":{"Lines":[["New",1,{"qty":2}],["New",2,[1,2]],["New",3,"{not json}"],)"
            R"(["New",4,"plain"],["New",5,"["]]}})");
}

// An error handler that accepts, or keeps, the errors it is shown.
class AnswerHandler : public InteractiveErrorHandler {
 public:
  explicit AnswerHandler(bool accept) : mAccept(accept) {}
  void Process(Error& err) override {
    ++mShown;
    if (mAccept) err = Error(0);
  }
  bool mAccept;
  int mShown = 0;
};

void TransactionTestRequireAtCommit(DBFileUser& user, const HBAbstractKey& table) {
  HBPosition root(user.GetTempFile());
  HBKey<64> path;
  path.Concat(KCatalog, KAliases, KIndex, KDependencies);
  path.Append(table);
  HBPosition lists = root;
  for (uint32_t i = 1; i <= path.SubKeyCount(); ++i) {
    HBKey<255> sub;
    path.Extract(sub, int32_t(i));
    HBPosition next;
    next.SetAnchor(lists, sub);
    lists = next;
  }
  lists.PutNode(KRequired);
  HBPosition required;
  ASSERT_TRUE(required.GetAnchor(lists, KRequired));
  required.Put(KBegin, nullptr, 0);
  user.GetFieldCatalog(table)->ClearCachedData();
}

TEST_F(TransactionTest, DeferredFieldErrorsGoToTheHandlerOnceEach) {
  TransactionTestRequireAtCommit(*mUser, mTable);
  HBSerialKey<9> qty;
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    ASSERT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(DBField::kNumber);
    ASSERT_EQ(f.SetName(u"Qty").code, 0);
    ASSERT_EQ(f.Commit(true, nullptr).code, 0);
    qty = f.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  TransactionTestRequireAtCommit(*mUser, mTable);
  const DBField field(mUser->GetFieldCatalog(mTable), qty);
  const std::set<uint64_t> invalid = {22};
  struct Case {
    bool accept, remove;
    int16_t code;
    std::vector<std::string> log;
  } cases[] = {
      {true, false, 0, {"check 22", "commit 21 1", "commit 22 1"}},
      {false, false, 512, {"check 22"}},
      {false, true, 0, {"check 22", "revert 22 1", "release 22", "commit 21 1"}},
  };
  for (const Case& k : cases) {
    TransactionTestRequireAtCommit(*mUser, mTable);
    mLog.entries.clear();
    DBTransaction t;
    std::vector<FakeCursor> cursors;
    for (uint64_t rid : {21, 22}) cursors.push_back(Cursor(rid));
    for (auto& c : cursors) {
      c.mInvalid = &invalid;
      c.mField = &field;
      t.AddRow(c, DBTransaction::kRowNew, true);
    }
    AnswerHandler handler(k.accept);
    EXPECT_EQ(t.Commit(&handler, false, k.remove).code, k.code) << k.accept << k.remove;
    EXPECT_EQ(handler.mShown, 1) << "shown once, not once per validation pass";
    EXPECT_EQ(mLog.entries, k.log) << k.accept << k.remove;
    EXPECT_EQ(t.CountErrorRecords(), 0u) << "discarded with the commit";
    t.Abort();
  }
}

TEST_F(TransactionTest, InvalidRowsStopTheCommitOrAreDroppedWhenAsked) {
  const std::set<uint64_t> invalid = {12};
  for (bool remove : {false, true}) {
    // The table has fields required at commit: its rows are validated.
    // (Set again each round: a revert may bring the catalog's stored
    // dependency lists back into the temporary file.)
    TransactionTestRequireAtCommit(*mUser, mTable);
    ASSERT_TRUE(mUser->GetFieldCatalog(mTable)->Test(0x020));
    mLog.entries.clear();
    DBTransaction t;
    std::vector<FakeCursor> cursors;
    for (uint64_t rid : {11, 12, 13}) cursors.push_back(Cursor(rid));
    for (auto& c : cursors) c.mInvalid = &invalid;
    for (auto& c : cursors) t.AddRow(c, DBTransaction::kRowNew, true);
    const Error err = t.Commit(nullptr, false, remove);
    if (!remove) {
      EXPECT_EQ(err.code, 509);
      EXPECT_EQ(t.GetRowCount(), 3) << "every row stays for correction";
      EXPECT_EQ(mLog.entries, (std::vector<std::string>{"invalid 12"})) << "nothing written";
      t.Abort();
    } else {
      EXPECT_EQ(err.code, 0);
      EXPECT_EQ(t.GetDroppedRows(), 1);
      EXPECT_TRUE(t.IsEmpty());
      EXPECT_EQ(mLog.entries, (std::vector<std::string>{"invalid 12", "revert 12 1",
                                                        "release 12", "commit 11 1",
                                                        "commit 13 1"}));
    }
  }
}

}  // namespace
}  // namespace DBTransaction_test
}  // namespace Velmar
