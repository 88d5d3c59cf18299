// Record cursors on a real database file shared by two sessions: creating,
// reading and writing records in transactions, W row locks between the
// sessions, modification counts, reverts, the free-space refusal, unique
// ids and stepping through a set.
#include "Velmar/DBEngine/Records/DBRecordCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBDataEncoders.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBFieldIterator.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBRowDataIterator.h"
#include "Velmar/DBEngine/Records/RCCreateRecord.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTempTable.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBRecordCursor_test {
namespace {

// Restores the free-space probe whatever the test does.
class FreeSpaceScope {
 public:
  explicit FreeSpaceScope(int64_t free) {
    DBRecordCursor::sFreeSpaceProbe = [free](const DBFileUser&) { return free; };
  }
  ~FreeSpaceScope() { DBRecordCursor::sFreeSpaceProbe = nullptr; }
};

class RecordCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Orders.qnr12")), &mSessionA);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mA = MakeUser(&mSessionA);
    mB = MakeUser(&mSessionB);
    DBSchema schema(mA.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Orders").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    mName = MakeField(u"Name", DBField::kText, 0, 3);
    mAmount = MakeField(u"Amount", DBField::kNumber, 0, 1);
    mNote = MakeField(u"Note", DBField::kText, DBField::kGlobal, 1);
  }
  void TearDown() override {
    mSetA.reset();
    mSetB.reset();
    mA.reset();
    mB.reset();
  }

  std::shared_ptr<DBFileUser> MakeUser(DBSession* session) {
    auto* temp = new HBFile();
    EXPECT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    return DBFileUser::Create(session, mFile, temp);
  }
  HBSerialKey<9> MakeField(const char16_t* name, uint8_t type, uint32_t options,
                           uint16_t repetitions) {
    DBSchema schema(mA.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(type);
    f.SetOptions(options);
    f.SetMaxRepetitions(repetitions);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }
  std::shared_ptr<DBRowSet> Set(DBFileUser& user) {
    return user.GetTableProxy(mTable)->GetMasterRecordSet();
  }
  DBRecordCursor CursorA(const HBAbstractKey& rid = KBegin) {
    if (!mSetA) mSetA = Set(*mA);
    return DBRecordCursor(mSetA, rid);
  }
  DBRecordCursor CursorB(const HBAbstractKey& rid = KBegin) {
    if (!mSetB) mSetB = Set(*mB);
    return DBRecordCursor(mSetB, rid);
  }
  DBField Field(DBFileUser& user, const HBAbstractKey& key) {
    return DBField(user.GetFieldCatalog(mTable), key);
  }
  Error Put(DBRecordCursor& c, DBTransaction& t, const HBAbstractKey& field, const char16_t* text,
            int16_t repetition = 1) {
    DBData value;
    (void)value.SetAsText(text, Locale(), kDBDataType_Text);
    DBField f = Field(*c.GetFileUser(), field);
    return c.PutData(t, value, DBFieldSpec(mTable, field, repetition), &f, nullptr, false);
  }
  unistring Read(DBRecordCursor& c, const HBAbstractKey& field, Error* err = nullptr) {
    DBData value;
    DBField f = Field(*c.GetFileUser(), field);
    Error e = c.GetData(value, DBFieldSpec(mTable, field, 1), &f, 0, 0xFFFF);
    if (err) *err = e;
    unistring out;
    (void)value.GetAsText().GetBuffer().Get(out, 0, value.GetAsText().GetLength());
    return out;
  }
  // A committed record of session A with the given name; its id.
  HBSerialKey<9> Committed(const char16_t* name) {
    DBTransaction t;
    DBRecordCursor c = CursorA();
    EXPECT_EQ(c.Create(t, nullptr, true).code, 0);
    EXPECT_EQ(Put(c, t, mName, name).code, 0);
    EXPECT_EQ(t.Commit(nullptr, false, false).code, 0);
    return HBSerialKey<9>(c.GetRecordID());
  }

  testing::FakeCoreClock mClock;
  // A guest-host pair for the calls of tests that need one; the lock
  // manager may keep its connections until the controller stops.
  RCNetworkStack mGuestStack, mHostStack;
  std::unique_ptr<RCLoopbackPair> mPair;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSessionA;
  DBSession mSessionB;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mA, mB;
  std::shared_ptr<DBRowSet> mSetA, mSetB;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mName, mAmount, mNote;
};

TEST_F(RecordCursorTest, CreatedRecordsReachTheOtherSessionAtCommit) {
  DBTransaction t;
  DBRecordCursor c = CursorA();
  ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
  const HBSerialKey<9> rid(c.GetRecordID());
  EXPECT_TRUE(c.IsValidRowKey());
  EXPECT_EQ(t.GetRowState(c), DBTransaction::kRowNew);
  ASSERT_EQ(Put(c, t, mName, u"Alpha").code, 0);
  EXPECT_EQ(Read(c, mName), u"Alpha") << "the working copy";

  DBRecordCursor other = CursorB(rid);
  Error err;
  (void)Read(other, mName, &err);
  EXPECT_EQ(err.code, 101) << "not committed yet";

  ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  DBRecordCursor fresh = CursorB(rid);
  EXPECT_EQ(Read(fresh, mName, &err), u"Alpha");
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(fresh.GetModCount(), KBegin) << "a created record has no modification yet";
}

TEST_F(RecordCursorTest, RowLocksBetweenSessionsAndModCounts) {
  const HBSerialKey<9> rid = Committed(u"Alpha");
  DBRecordCursor b = CursorB(rid);
  const HBSerialKey<9> before = b.GetModCount();

  DBTransaction tb;
  ASSERT_EQ(b.OpenRow(tb).code, 0);
  // A second open in the same transaction takes no second lock: giving the
  // one lock back frees the record for the other session.
  ASSERT_EQ(b.OpenRow(tb).code, 0);
  EXPECT_EQ(b.GetAccessFlags() & DBCursor::kCachedAccess, 0u)
      << "full access keeps the cached access nibble clear";

  DBTransaction ta;
  DBRecordCursor a = CursorA(rid);
  Error refused = a.OpenRow(ta);
  EXPECT_EQ(refused.code, 301) << "W is a no-wait lock";
  EXPECT_TRUE(ta.IsEmpty()) << "a refused open registers nothing";

  ASSERT_EQ(Put(b, tb, mName, u"Beta").code, 0);
  ASSERT_EQ(tb.Commit(nullptr, false, false).code, 0);
  DBRecordCursor check = CursorB(rid);
  EXPECT_EQ(check.GetModCount().GetSerialKeyValue(), before.GetSerialKeyValue() + 1);

  // The lock went with the commit; A sees the committed value once it
  // opens the record (opening refreshes the working copy).
  ASSERT_EQ(a.OpenRow(ta).code, 0);
  EXPECT_EQ(Read(a, mName), u"Beta");
  ta.Abort();
}

TEST_F(RecordCursorTest, ReleasingTheOneLockOfTwoOpensFreesTheRecord) {
  const HBSerialKey<9> rid = Committed(u"Alpha");
  DBTransaction tb;
  DBRecordCursor b = CursorB(rid);
  ASSERT_EQ(b.OpenRow(tb).code, 0);
  ASSERT_EQ(b.OpenRow(tb).code, 0);
  b.ReleaseRow(false);
  DBTransaction ta;
  DBRecordCursor a = CursorA(rid);
  EXPECT_EQ(a.OpenRow(ta).code, 0);
  ta.Abort();
  tb.Abort();
}

TEST_F(RecordCursorTest, AbortRevertsWorkingCopiesAndCreations) {
  const HBSerialKey<9> rid = Committed(u"Alpha");
  DBRecordCursor b = CursorB(rid);
  const HBSerialKey<9> before = b.GetModCount();
  {
    DBTransaction t;
    ASSERT_EQ(Put(b, t, mName, u"Changed").code, 0);
    DBRecordCursor made = CursorB();
    ASSERT_EQ(made.Create(t, nullptr, true).code, 0);
    const HBSerialKey<9> newRid(made.GetRecordID());
    EXPECT_TRUE(mB->GetTableProxy(mTable)->GetMasterRecList()->IsSet(newRid));
    t.Abort();
    EXPECT_FALSE(mB->GetTableProxy(mTable)->GetMasterRecList()->IsSet(newRid))
        << "an undone creation leaves the record sets";
  }
  DBRecordCursor again = CursorB(rid);
  EXPECT_EQ(Read(again, mName), u"Alpha");
  EXPECT_EQ(again.GetModCount(), before);
  // The aborted transaction holds no lock any more.
  DBTransaction ta;
  DBRecordCursor a = CursorA(rid);
  EXPECT_EQ(a.OpenRow(ta).code, 0);
  ta.Abort();
}

TEST_F(RecordCursorTest, LowFreeSpaceRefusesOpeningWithoutLocking) {
  const HBSerialKey<9> rid = Committed(u"Alpha");
  {
    FreeSpaceScope scope(DBSession::sMinDiskSpaceForWrites.load() - 1);
    DBTransaction t;
    DBRecordCursor b = CursorB(rid);
    EXPECT_EQ(b.OpenRow(t).code, 809);
    EXPECT_TRUE(t.IsEmpty());
  }
  {
    FreeSpaceScope scope(DBSession::sMinDiskSpaceForWrites.load());
    DBTransaction ta;
    DBRecordCursor a = CursorA(rid);
    EXPECT_EQ(a.OpenRow(ta).code, 0) << "the refusal left no lock; the minimum itself is enough";
    ta.Abort();
  }
}

TEST_F(RecordCursorTest, FieldAccessErrorsAndGlobals) {
  const HBSerialKey<9> rid = Committed(u"Alpha");
  DBTransaction t;
  DBRecordCursor b = CursorB(rid);
  EXPECT_EQ(Put(b, t, mName, u"x", 0).code, 111);
  EXPECT_EQ(Put(b, t, mName, u"x", 4).code, 111);
  EXPECT_EQ(Put(b, t, mName, u"third", 3).code, 0);

  // The presence probe: 8 for a field without a value.
  DBData value;
  DBField amount = Field(*mB, mAmount);
  EXPECT_EQ(b.GetData(value, DBFieldSpec(mTable, mAmount, 1), &amount, 0xFF00, 0xFFFF).code, 8);
  DBField name = Field(*mB, mName);
  EXPECT_EQ(b.GetData(value, DBFieldSpec(mTable, mName, 1), &name, 0xFF00, 0xFFFF).code, 0);

  // A global field lives in the table's global row, not in the record.
  DBRecordCursor nowhere = CursorB();
  ASSERT_EQ(Put(nowhere, t, mNote, u"shared").code, 0);
  EXPECT_EQ(Read(b, mNote), u"shared");
  t.Abort();

  // A field deleted meanwhile, and a file about to close.
  EXPECT_EQ(b.GetAccessError(Error(201)).code, 201);
  b.SetAccessFlags(uint16_t(b.GetAccessFlags() | DBCursor::kIgnoreFieldAccess));
  EXPECT_EQ(b.GetAccessError(Error(201)).code, 0);
  EXPECT_EQ(b.GetAccessError(Error(202)).code, 0);
  EXPECT_EQ(b.GetAccessError(Error(7)).code, 7);
  mFile->mStateFlags.fetch_or(DBFile::kStateClosing);
  EXPECT_EQ(b.GetAccessError(Error(0)).code, 100);
  Error err;
  (void)Read(b, mName, &err);
  EXPECT_EQ(err.code, 100);
  mFile->mStateFlags.fetch_and(~DBFile::kStateClosing);
}

TEST_F(RecordCursorTest, UniqueIds) {
  const HBSerialKey<9> rid = Committed(u"Alpha");
  DBRecordCursor c = CursorA();
  unistring text;
  ASSERT_EQ(c.Set(rid) ? 0 : 1, 0);
  ASSERT_EQ(c.GetUniqueId(text).code, 0);
  EXPECT_EQ(text, unistring(std::to_string(rid.GetSerialKeyValue()), Unicode::kEncoding_UTF8));

  struct Case {
    const char16_t* text;
    int16_t code;
  };
  const Case cases[] = {
      {u"0", 101},
      {u"-5", 101},
      {u"72624976668147840", 101},
      {u"99999999999999999999999999999999", 101},
      {u"abc", 101},
      {u"", 101},
      {u"12x", 101},
      {u"72624976668147839", 101},  // a valid id, but no such record
  };
  for (const Case& k : cases) EXPECT_EQ(c.SetUniqueId(k.text).code, k.code) << unistring(k.text);
  EXPECT_EQ(c.GetRecordID().GetSerialKeyValue(), 72624976668147839ULL)
      << "a valid id of a missing record moves the cursor all the same";
  EXPECT_EQ(c.SetUniqueId(text).code, 0);
  EXPECT_EQ(c.GetRecordID(), rid);
  c.Set(KEnd);
  EXPECT_EQ(c.GetUniqueId(text).code, 101);
}

TEST_F(RecordCursorTest, SteppingThroughTheSet) {
  const HBSerialKey<9> r1 = Committed(u"one");
  const HBSerialKey<9> r2 = Committed(u"two");
  const HBSerialKey<9> r3 = Committed(u"three");
  for (bool byIterator : {false, true}) {
    DBRecordCursor c = CursorA();
    if (byIterator) {
      c.SetTraversalMode(true);
      c.BeginIteration();
    }
    std::vector<uint64_t> seen;
    while (c.GetNext()) seen.push_back(c.GetRecordID().GetSerialKeyValue());
    EXPECT_EQ(seen, (std::vector<uint64_t>{r1.GetSerialKeyValue(), r2.GetSerialKeyValue(),
                                           r3.GetSerialKeyValue()}))
        << byIterator;
    EXPECT_EQ(c.GetRecordID(), KEnd);
    EXPECT_EQ(c.GetRow().GetOffset(), 0);
    EXPECT_TRUE(c.Get(2));
    EXPECT_EQ(c.GetRecordID(), r2);
    EXPECT_EQ(c.GetRowOffset(), 2);
    EXPECT_TRUE(c.GetPrev());
    EXPECT_FALSE(c.GetPrev());
    EXPECT_EQ(c.GetRecordID(), KBegin);
    EXPECT_EQ(Read(c, mName).empty(), true);
  }
  DBRecordCursor c = CursorA(r3);
  EXPECT_TRUE(c.Reset());
  EXPECT_EQ(c.GetRecordID(), r1);
  EXPECT_EQ(Read(c, mName), u"one");
  // Cursors of the table's master record set, from the table or the set.
  DBRecordCursor viaTable(*mB, mTable, r2);
  EXPECT_EQ(Read(viaTable, mName), u"two");
  std::unique_ptr<DBCursor> made(mB->GetTableProxy(mTable)->GetMasterRecordSet()->MakeCursor());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRecordID(), KBegin);
  EXPECT_EQ(made->GetRowSet(), viaTable.GetRowSet()) << "one master set while it is held";
}

TEST_F(RecordCursorTest, ReservedKeysAreLockedAndConsecutive) {
  DBTransaction t;
  DBRecordCursor c = CursorA();
  HBSerialKey<9> first;
  ASSERT_EQ(c.CreateKeys(t, first, 3).code, 0);
  DBTransaction tb;
  for (uint64_t i = 0; i < 3; ++i) {
    DBRecordCursor b = CursorB(HBSerialKey<9>(first.GetSerialKeyValue() + i));
    // The ids are W-locked for A's transaction although no record exists.
    EXPECT_EQ(b.OpenRow(tb).code, 301) << i;
  }
  HBSerialKey<9> next;
  ASSERT_EQ(c.CreateKeys(t, next, 1).code, 0);
  EXPECT_EQ(next.GetSerialKeyValue(), first.GetSerialKeyValue() + 3);
  t.Abort();
  tb.Abort();
}

// Clears the first `clears` errors it is handed and counts the calls.
class ClearingHandler : public InteractiveErrorHandler {
 public:
  explicit ClearingHandler(int clears) : mClears(clears) {}
  void Process(Error& err) override {
    ++mCalls;
    mLast = err.code;
    if (mClears > 0) {
      --mClears;
      err = Error(0);
    }
  }
  int mClears;
  int mCalls = 0;
  int mLast = 0;
};

TEST_F(RecordCursorTest, DeletingRecordsLocksThemAndCommitsTheRemoval) {
  const HBSerialKey<9> r1 = Committed(u"one");
  const HBSerialKey<9> r2 = Committed(u"two");
  {
    DBTransaction t;
    DBRecordCursor c = CursorA(r1);
    ASSERT_EQ(c.Delete(t, 1, nullptr).code, 0);
    EXPECT_EQ(t.GetRowState(c), DBTransaction::kRowDeleted);
    EXPECT_FALSE(mA->GetTableProxy(mTable)->GetMasterRecList()->IsSet(r1));
    // The record is W-locked for the deleting transaction.
    DBTransaction tb;
    DBRecordCursor b = CursorB(r1);
    EXPECT_EQ(b.OpenRow(tb).code, 301);
    EXPECT_EQ(c.OpenRow(t).code, 101) << "deleted in this transaction";
    ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  }
  DBRecordCursor gone = CursorB(r1);
  Error err;
  (void)Read(gone, mName, &err);
  EXPECT_EQ(err.code, 101);
  DBRecordCursor kept = CursorB(r2);
  EXPECT_EQ(Read(kept, mName), u"two");
  HBKey<32> master;
  master.Concat(mTable, KMasterList);
  DBRidList stored(mFile, master, true);
  EXPECT_FALSE(stored.IsSet(r1));
  EXPECT_TRUE(stored.IsSet(r2));
}

TEST_F(RecordCursorTest, ARefusedDeleteLeavesNoLocksAndTheHandlerMayRetry) {
  const HBSerialKey<9> r1 = Committed(u"one");
  DBTransaction tb;
  DBRecordCursor holder = CursorB(r1);
  ASSERT_EQ(holder.OpenRow(tb).code, 0);

  DBTransaction t;
  DBRecordCursor c = CursorA(r1);
  ClearingHandler handler(1);
  EXPECT_EQ(c.Delete(t, 1, &handler).code, 301);
  EXPECT_EQ(handler.mCalls, 2) << "cleared once: the record was tried again";
  EXPECT_EQ(handler.mLast, 301);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(mA->GetTableProxy(mTable)->GetMasterRecList()->IsSet(r1));
  tb.Abort();

  // Nothing of the refused delete is still locked.
  DBTransaction tb2;
  DBRecordCursor again = CursorB(r1);
  EXPECT_EQ(again.OpenRow(tb2).code, 0);
  tb2.Abort();
}

TEST_F(RecordCursorTest, DeleteAllAndDeletingARecordCreatedHere) {
  Committed(u"one");
  Committed(u"two");
  DBTransaction t;
  DBRecordCursor made = CursorA();
  ASSERT_EQ(made.Create(t, nullptr, true).code, 0);
  DBRecordCursor c = CursorA();
  ASSERT_EQ(c.DeleteAll(t, nullptr).code, 0);
  EXPECT_EQ(t.GetRowCount(), 2) << "the new record is simply dropped";
  ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  DBRecordCursor b = CursorB();
  EXPECT_FALSE(b.GetNext());
}

TEST_F(RecordCursorTest, IteratorsWalkRepetitionsAndStoredValues) {
  DBTransaction t;
  DBRecordCursor c = CursorA();
  ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
  ASSERT_EQ(Put(c, t, mName, u"first", 1).code, 0);
  ASSERT_EQ(Put(c, t, mName, u"third", 3).code, 0);
  ASSERT_EQ(Put(c, t, mAmount, u"12").code, 0);

  DBFieldIterator reps;
  DBField name = Field(*mA, mName);
  EXPECT_EQ(reps.Reset(&c, DBFieldSpec(mTable, mName, 1), name), 3u);
  DBFieldSpec spec(mTable, mName, 1);
  Error err;
  EXPECT_TRUE(reps.GetRepetition(spec, err));
  ASSERT_TRUE(reps.GetNextRepetition(spec, err));
  EXPECT_EQ(spec.GetRepetition(), 3) << "repetition 2 holds nothing";
  EXPECT_FALSE(reps.GetNextRepetition(spec, err)) << "3 is the maximum";
  ASSERT_TRUE(reps.GetPrevRepetition(spec, err));
  EXPECT_EQ(spec.GetRepetition(), 1);
  EXPECT_FALSE(reps.GetPrevRepetition(spec, err));
  EXPECT_EQ(err.code, 0);

  DBRowDataIterator values;
  ASSERT_EQ(values.Reset(c, false).code, 0);
  std::vector<std::pair<uint64_t, int>> seen;
  DBFieldSpec each;
  while (values.GetNext(each)) {
    EXPECT_EQ(each.GetTableKey(), mTable);
    seen.emplace_back(each.GetFieldKey().GetSerialKeyValue(), each.GetRepetition());
  }
  std::vector<std::pair<uint64_t, int>> want{{mName.GetSerialKeyValue(), 1},
                                             {mName.GetSerialKeyValue(), 3},
                                             {mAmount.GetSerialKeyValue(), 1}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(values.Get(mAmount));
  EXPECT_TRUE(values.Get(mName));
  EXPECT_FALSE(values.Get(mNote));
  t.Abort();
}

TEST_F(RecordCursorTest, EnteredValuesAreCheckedInOrder) {
  auto validated = [&](const char16_t* name, uint8_t type, uint32_t options, uint32_t validation,
                       const char16_t* minimum, const char16_t* maximum, uint32_t maxLength) {
    DBSchema schema(mA.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(type);
    f.SetOptions(options);
    f.SetValidationOptions(validation);
    if (minimum) f.SetMemberData(KMinValue, unistring(minimum));
    if (maximum) f.SetMemberData(KMaxValue, unistring(maximum));
    if (maxLength) f.SetValidMaxDataLength(maxLength);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  };
  const HBSerialKey<9> ranged =
      validated(u"Ranged", DBField::kNumber, 0, DBField::kInRange, u"10", u"20", 0);
  const HBSerialKey<9> strict =
      validated(u"Strict", DBField::kText, 0, DBField::kStrictNumeric, nullptr, nullptr, 0);
  const HBSerialKey<9> shortText =
      validated(u"Short", DBField::kText, 0, DBField::kMaxDataLength, nullptr, nullptr, 5);
  const HBSerialKey<9> day = validated(u"Day", DBField::kDate, 0, 0, nullptr, nullptr, 0);
  const HBSerialKey<9> required =
      validated(u"Required", DBField::kText, DBField::kGlobal, DBField::kNotEmpty, nullptr, nullptr, 0);
  const HBSerialKey<9> rid = Committed(u"Alpha");

  struct Case {
    const HBSerialKey<9>* field;
    const char16_t* text;
    bool dataEntry;
    int16_t code;
  };
  const Case cases[] = {
      {&ranged, u"15", true, 0},
      {&ranged, u"10", true, 0},
      {&ranged, u"20", true, 0},
      {&ranged, u"9", true, 503},
      {&ranged, u"21", true, 503},
      {&ranged, u"", true, 0},      // an empty value passes the range
      {&ranged, u"21", false, 0},   // not validated always: an import passes
      {&strict, u"12", true, 0},
      {&strict, u"12x", true, 502},
      {&shortText, u"abcde", true, 0},
      {&shortText, u"abcdef", true, 511},
      {&shortText, u"e\u0301e\u0301e\u0301e\u0301e\u0301", true, 0},  // five graphemes
      {&day, u"no date", true, 500},
      {&required, u"", true, 509},
      {&required, u"set", true, 0},
  };
  for (const Case& k : cases) {
    DBTransaction t;
    DBRecordCursor c = CursorB(rid);
    DBData value;
    (void)value.SetAsText(unistring(k.text), Locale(), kDBDataType_Text);
    DBField f = Field(*mB, *k.field);
    Error err = c.PutData(t, value, DBFieldSpec(mTable, *k.field, 1), &f, nullptr, k.dataEntry);
    EXPECT_EQ(err.code, k.code) << unistring(k.text) << " " << k.dataEntry;
    t.Abort();
  }

  // A handler that clears the error keeps the value.
  DBTransaction t;
  DBRecordCursor c = CursorB(rid);
  ClearingHandler keep(1);
  DBData value;
  (void)value.SetAsText(unistring(u"99"), Locale(), kDBDataType_Text);
  DBField f = Field(*mB, ranged);
  EXPECT_EQ(c.PutData(t, value, DBFieldSpec(mTable, ranged, 1), &f, &keep, true).code, 0);
  EXPECT_EQ(keep.mLast, 503);
  EXPECT_EQ(Read(c, ranged), u"99");
  t.Abort();
}

TEST_F(RecordCursorTest, AKeptDuplicateAtEntryIsSavedForCommitAndForgottenWhenFixed) {
  DBSchema schema(mA.get());
  DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  DBField def(fields, KNull);
  ASSERT_EQ(def.Create(nullptr).code, 0);
  def.SetFieldType(DBField::kNormal);
  def.SetDataType(DBField::kText);
  def.SetValidationOptions(DBField::kUnique);
  ASSERT_EQ(def.SetName(u"Code").code, 0);
  ASSERT_EQ(def.Commit(true, nullptr).code, 0);
  const HBSerialKey<9> code(def.GetKey());
  ASSERT_EQ(schema.Commit(nullptr).code, 0);

  {
    DBTransaction t;
    DBRecordCursor c = CursorA();
    ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
    ASSERT_EQ(Put(c, t, code, u"X-1").code, 0);
    ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  }
  const HBSerialKey<9> rid = Committed(u"Other");
  const DBFieldSpec spec(mTable, code, 1);
  auto enter = [&](DBTransaction& t, const char16_t* text, InteractiveErrorHandler* handler) {
    DBRecordCursor c = CursorB(rid);
    DBData value;
    (void)value.SetAsText(unistring(text), Locale(), kDBDataType_Text);
    DBField f = Field(*mB, code);
    return c.PutData(t, value, spec, &f, handler, true).code;
  };

  // Refused: the error is the result and nothing is saved.
  DBTransaction refused;
  EXPECT_EQ(enter(refused, u"X-1", nullptr), 504);
  EXPECT_TRUE(refused.GetFieldErrors().empty());
  refused.Abort();

  // Kept by the user: saved once, under the field, repetition and record.
  DBTransaction t;
  ClearingHandler keep(2);
  EXPECT_EQ(enter(t, u"X-1", &keep), 0);
  EXPECT_EQ(enter(t, u"X-1", &keep), 0);
  EXPECT_EQ(keep.mLast, 504);
  ASSERT_EQ(t.GetFieldErrors().size(), 1u);
  EXPECT_EQ(t.GetFieldErrors()[0].mError.code, 504);
  EXPECT_TRUE(t.GetFieldErrors()[0].mField == spec.GetFieldKey());
  EXPECT_EQ(t.GetFieldErrors()[0].mRepetition, spec.GetRepetition());
  EXPECT_TRUE(t.GetFieldErrors()[0].mRecord == rid);
  // A value that passes forgets it.
  EXPECT_EQ(enter(t, u"X-2", &keep), 0);
  EXPECT_TRUE(t.GetFieldErrors().empty());
  t.Abort();
}

TEST_F(RecordCursorTest, AggregatesOfOneFieldTakeEveryRepetitionOfTheRecord) {
  const HBSerialKey<9> scores = MakeField(u"Scores", DBField::kNumber, 0, 4);
  HBSerialKey<9> rid;
  {
    DBTransaction t;
    DBRecordCursor c = CursorA();
    ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
    ASSERT_EQ(Put(c, t, scores, u"1.5", 1).code, 0);
    ASSERT_EQ(Put(c, t, scores, u"2", 2).code, 0);  // repetition 3 stays empty
    ASSERT_EQ(Put(c, t, scores, u"-4", 4).code, 0);
    ASSERT_EQ(Put(c, t, mName, u"b", 1).code, 0);
    ASSERT_EQ(Put(c, t, mName, u"a", 3).code, 0);
    ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
    rid = HBSerialKey<9>(c.GetRecordID());
  }
  DBRecordCursor c = CursorB(rid);
  DBExpressionEnv env;
  env.Setup(mB.get(), mTable, &c, nullptr);
  using Body = Error (*)(DBExpressionEnv&, const std::vector<DBDataArg*>&, bool&, DBDataArg&);
  const struct {
    Body body;
    const HBSerialKey<9>* field;
    const char16_t* want;
  } cases[] = {
      {&DBDataArg::Sum, &scores, u"-.5"},   {&DBDataArg::Count, &scores, u"3"},
      {&DBDataArg::Max, &scores, u"2"},      {&DBDataArg::Min, &scores, u"-4"},
      {&DBDataArg::Count, &mName, u"2"},     {&DBDataArg::AggregateList, &mName, u"b\ra"},
  };
  for (const auto& k : cases) {
    DBDataArg argument(kDBNumData);
    argument.SetNumber(FixPt(9, FixPt()));  // what the evaluator read: one repetition
    argument.SetFieldSpec(DBFieldSpec(mTable, *k.field, 1));
    std::vector<DBDataArg*> args{&argument};
    DBDataArg result(kDBNumData);
    result.SetNumber(FixPt(0, FixPt()));
    bool found = false;
    ASSERT_EQ(k.body(env, args, found, result).code, 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(result.TextValue(), k.want);
  }
  // Without a cursor for the field's table the argument is the one value.
  DBExpressionEnv alone;
  DBDataArg argument(kDBNumData);
  argument.SetNumber(FixPt(9, FixPt()));
  argument.SetFieldSpec(DBFieldSpec(mTable, scores, 1));
  std::vector<DBDataArg*> args{&argument};
  DBDataArg result(kDBNumData);
  result.SetNumber(FixPt(0, FixPt()));
  bool found = false;
  ASSERT_EQ(DBDataArg::Sum(alone, args, found, result).code, 0);
  EXPECT_EQ(result.TextValue(), u"9");
}

TEST_F(RecordCursorTest, ContainerValuesShareLibraryEntriesByReference) {
  const HBSerialKey<9> photo = MakeField(u"Photo", DBField::kBinary, 0, 1);
  const HBSerialKey<9> first = Committed(u"First");
  const HBSerialKey<9> second = Committed(u"Second");
  const DBFieldSpec spec(mTable, photo, 1);
  auto count = [&](const HBAbstractKey& member) {
    RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mA.get(), mTable, 64));
    DBLibraryMember m(library.Get(), member);
    return m.Exists() ? m.GetReferenceCount() : 0xDEADu;
  };
  auto put = [&](const HBSerialKey<9>& rid, DBData& value) {
    DBTransaction t;
    DBRecordCursor c = CursorA(rid);
    DBField f = Field(*mA, photo);
    Error e = c.PutData(t, value, spec, &f, nullptr, false);
    EXPECT_EQ(t.Commit(nullptr, false, false).code, 0);
    return e.code;
  };
  auto read = [&](const HBSerialKey<9>& rid, DBData& value) {
    DBRecordCursor c = CursorA(rid);
    DBField f = Field(*mA, photo);
    return c.GetData(value, spec, &f, 0, 0xFFFF).code;
  };

  DBData bytes;
  ASSERT_EQ(ConvertToSimpleByteStream::SetResultBinaryData(bytes, "pixels", 6, u"file:p.bin").code, 0);
  ASSERT_EQ(put(first, bytes), 0);
  DBData stored;
  ASSERT_EQ(read(first, stored), 0);
  const HBKey<255> member(stored.GetBinaryData()->GetLibraryKey());
  ASSERT_FALSE(member == KUnknown);
  EXPECT_EQ(count(member), 1u);

  // The value read from one record, written into another, is the same
  // entry with one more reference; written again it changes nothing.
  ASSERT_EQ(put(second, stored), 0);
  EXPECT_EQ(count(member), 2u);
  DBData copy;
  ASSERT_EQ(read(second, copy), 0);
  EXPECT_TRUE(copy.GetBinaryData()->GetLibraryKey() == member);
  ASSERT_EQ(put(second, copy), 0);
  EXPECT_EQ(count(member), 2u);

  DBRecordCursor c = CursorA(second);
  ASSERT_EQ(c.SetupRowPos(true, false).code, 0);
  HBKey<32> repKey;
  spec.GetFieldRepetitionKey(repKey);
  HBKey<255> old;
  EXPECT_FALSE(c.IsLibraryRefDifferent(*c.GetRowPos(), repKey, copy, old));
  EXPECT_TRUE(old == member);
  DBData other;
  ASSERT_EQ(ConvertToSimpleByteStream::SetResultBinaryData(other, "others", 6, u"file:o.bin").code, 0);
  EXPECT_TRUE(c.IsLibraryRefDifferent(*c.GetRowPos(), repKey, other, old));
  c.DecrementLibraryRef(*c.GetRowPos(), repKey);
  EXPECT_EQ(count(member), 1u);
}

TEST_F(RecordCursorTest, AFailedCreateLeavesNoRowNoLockAndTheCursorInPlace) {
  const HBSerialKey<9> r1 = Committed(u"one");
  DBLockMgr* mgr = mController.GetLockMgr();
  // Another session holds the id the next creation will get.
  const HBSerialKey<9> next(r1.GetSerialKeyValue() + 1);
  DBTransaction other;
  DBLockUser holder(mB.get(), other.GetTransactionID());
  HBKey<64> path;
  path.Concat(mTable, KItems, next);
  ASSERT_EQ(mgr->Lock(kDBLockW, holder, DBLock::MakePath(mB.get(), path), 0, nullptr).code, 0);

  DBTransaction t;
  DBRecordCursor c = CursorA(r1);
  EXPECT_EQ(c.Create(t, nullptr, true).code, 302);
  EXPECT_EQ(c.GetRecordID(), r1) << "the cursor stays on its row";
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_FALSE(mA->GetTableProxy(mTable)->GetMasterRecList()->IsSet(next));
  mgr->KillAllLocks(holder, int32_t(mB->GetFileID()), false);

  // The refused id is never handed out again.
  ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
  EXPECT_EQ(c.GetRecordID().GetSerialKeyValue(), next.GetSerialKeyValue() + 1);
  t.Abort();
}

TEST_F(RecordCursorTest, TemporaryTablesNeedNoLocksAndNoFile) {
  HBSerialKey<5> temp;
  ASSERT_EQ(DBTempTableMgr::CreateTempTable(mA.get(), temp).code, 0);
  {
    DBRecordCursor c(*mA, temp, KBegin);
    EXPECT_TRUE(DBCursor::IsTempTableKey(temp));
    EXPECT_EQ(c.GetAccessFlags() & DBCursor::kTempTableFlags, DBCursor::kTempTableFlags);
    DBTransaction t;
    ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
    const HBSerialKey<9> first(c.GetRecordID());
    ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
    EXPECT_EQ(c.GetRecordID().GetSerialKeyValue(), first.GetSerialKeyValue() + 1);
    HBSerialKey<9> keys;
    EXPECT_EQ(c.CreateKeys(t, keys, 3).code, 3) << "ids of temporary tables are not reserved";
    EXPECT_FALSE(c.IsReadOnlyFile());
    ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
    // Nothing of the temporary table reached the database file.
    HBPosition root(mFile);
    HBPosition node;
    EXPECT_FALSE(node.GetAnchor(root, temp));
    DBRecordCursor walk(*mA, temp, KBegin);
    EXPECT_TRUE(walk.GetNext());
    EXPECT_EQ(walk.GetRecordID(), first);
  }
  DBTempTableMgr::DestroyTempTable(mA.get(), temp);
}

// The host's view of one guest: session 31 on host file 5.
class CreateHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection*, uint32_t session, uint32_t file) override {
    return session == 31 && file == 5 ? &mGuest : nullptr;
  }
  NetGuestFile mGuest;
};

TEST_F(RecordCursorTest, GuestsReserveLockedIdsOnTheHostWithinTheCap) {
  DBLockMgr* mgr = mController.GetLockMgr();
  RCCreateRecord::Register(*mgr, mHostStack);
  mPair = std::make_unique<RCLoopbackPair>(mGuestStack, mHostStack, 7);
  RCLoopbackPair& pair = *mPair;
  CreateHost host(0x7FFF0071);
  host.mGuest.mLoggedIn = true;
  host.mGuest.mAccountName = u"ann";
  host.mGuest.mFileUser = mA;

  HBSerialKey<9> first;
  {
    RCCreateRecord call(&pair.GuestConnection(), 31, 5);
    ASSERT_EQ(call.Call(77, mTable, first, 3).code, 0);
  }
  ASSERT_TRUE(first.IsValidSerialKey());
  DBTransaction tb;
  for (uint64_t i = 0; i < 3; ++i) {
    DBRecordCursor b = CursorB(HBSerialKey<9>(first.GetSerialKeyValue() + i));
    EXPECT_EQ(b.OpenRow(tb).code, 301) << "W-locked for the guest's transaction " << i;
  }

  struct Case {
    uint32_t session, count;
    int16_t code;
  };
  const Case cases[] = {
      {31, RCCreateRecord::sMaxGuestIds.load() + 1, 3},  // above the cap: nothing reserved
      {31, 0, 3},
      {32, 1, 18},  // no such guest
  };
  for (const Case& k : cases) {
    RCCreateRecord call(&pair.GuestConnection(), k.session, 5);
    HBSerialKey<9> got;
    EXPECT_EQ(call.Call(77, mTable, got, k.count).code, k.code) << k.count;
    EXPECT_EQ(got, KNull);
  }

  // A new id another session holds: 302, and none of the ids stays locked.
  const HBSerialKey<9> next(first.GetSerialKeyValue() + 3);
  DBTransaction tblock;
  {
    DBLockUser holder(mB.get(), tblock.GetTransactionID());
    HBKey<64> path;
    path.Concat(mTable, KItems, HBSerialKey<9>(next.GetSerialKeyValue() + 1));
    ASSERT_EQ(mgr->Lock(kDBLockW, holder, DBLock::MakePath(mB.get(), path), 0, nullptr).code, 0);
    RCCreateRecord call(&pair.GuestConnection(), 31, 5);
    HBSerialKey<9> got;
    Error err = call.Call(77, mTable, got, 2);
    EXPECT_EQ(err.code, 302);
    DBLockError conflict;
    EXPECT_TRUE(conflict.Retrieve(err));
    DBRecordCursor freed = CursorB(next);
    DBTransaction tfree;
    EXPECT_EQ(freed.OpenRow(tfree).code, 101) << "the first id of the failed call was unlocked";
    mgr->KillAllLocks(holder, int32_t(mB->GetFileID()), false);
  }
  mgr->KillAllLocks(DBLockUser(31, 77, &pair.HostConnection(), mgr), int32_t(mA->GetFileID()),
                    true);
  tb.Abort();
}

}  // namespace
}  // namespace DBRecordCursor_test
}  // namespace Velmar
