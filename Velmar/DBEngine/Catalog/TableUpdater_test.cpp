// The table updater: what committed field changes do to the records, the
// batches of the record pass, the deferred node's life, and the host side
// of "Host Update Table".
#include "Velmar/DBEngine/Catalog/TableUpdater.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace TableUpdater_test {
namespace {

using FC = DBFieldCatalog;

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Stock.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Stock").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void TearDown() override {
    mSet.reset();
    mUser.reset();
  }

  HBSerialKey<9> MakeField(const char16_t* name, uint8_t type, uint32_t options,
                           uint16_t repetitions = 1) {
    DBSchema schema(mUser.get());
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
  // Changes a committed field through a schema; the schema's commit runs
  // the update.
  Error ChangeField(const HBAbstractKey& key, const std::function<void(DBField&)>& change) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, key);
    EXPECT_EQ(f.Open(false).code, 0);
    change(f);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    return schema.Commit(nullptr);
  }
  DBRecordCursor Cursor(const HBAbstractKey& rid = KBegin) {
    if (!mSet) mSet = mUser->GetTableProxy(mTable)->GetMasterRecordSet();
    return DBRecordCursor(mSet, rid);
  }
  Error Put(DBRecordCursor& c, DBTransaction& t, const HBAbstractKey& field, const char16_t* text,
            int16_t repetition = 1) {
    DBData value;
    (void)value.SetAsText(text, Locale(), kDBDataType_Text);
    DBField f(mUser->GetFieldCatalog(mTable), field);
    return c.PutData(t, value, DBFieldSpec(mTable, field, repetition), &f, nullptr, false);
  }
  // The value stored in the database file (empty when none).
  std::u16string Stored(const HBAbstractKey& rid, const HBAbstractKey& field, int16_t rep = 1) {
    HBPosition root(mFile), record;
    HBKey<64> path;
    path.Concat(mTable, KItems, rid);
    if (!record.GetAnchor(root, path)) return u"<no record>";
    HBKey<32> key;
    DBFieldSpec(mTable, field, rep).GetFieldRepetitionKey(key);
    DBData value;
    if (value.Load(mUser.get(), record, key, kDBDataType_Text, 0, mTable).code != 0) return u"<err>";
    unistring out;
    (void)value.GetAsText().GetBuffer().Get(out, 0, value.GetAsText().GetLength());
    return out;
  }
  bool HasDeferredNode() {
    HBPosition root(mFile), node;
    HBKey<64> path;
    path.Concat(mTable, KCatalog, KIndex);
    path.Append(KDeferred);
    return node.GetAnchor(root, path);
  }
  void PutDeferred(const HBAbstractKey& field, uint32_t word) {
    HBPosition root(mFile), node;
    HBKey<64> path;
    path.Concat(mTable, KCatalog, KIndex);
    path.Append(KDeferred);
    node = root;
    for (uint32_t i = 1; i <= path.SubKeyCount(); ++i) {
      HBKey<255> sub;
      path.Extract(sub, int32_t(i));
      HBPosition next;
      next.SetAnchor(node, sub);
      node = next;
    }
    const uint8_t b[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8),
                          uint8_t(word)};
    node.Put(field, b, 4);
  }
  std::vector<HBSerialKey<9>> MakeRecords(uint32_t count, const HBAbstractKey& field,
                                          const std::vector<std::u16string>& values) {
    std::vector<HBSerialKey<9>> out;
    DBTransaction t;
    for (uint32_t i = 0; i < count; ++i) {
      DBRecordCursor c = Cursor();
      EXPECT_EQ(c.Create(t, nullptr, true).code, 0);
      for (size_t r = 0; r < values.size(); ++r)
        EXPECT_EQ(Put(c, t, field, values[r].c_str(), int16_t(r + 1)).code, 0);
      out.emplace_back(c.GetRecordID());
    }
    EXPECT_EQ(t.Commit(nullptr, false, false).code, 0);
    return out;
  }

  testing::FakeCoreClock mClock;
  RCNetworkStack mGuestStack, mHostStack;
  std::unique_ptr<RCLoopbackPair> mPair;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::shared_ptr<DBRowSet> mSet;
  HBSerialKey<5> mTable;
};

TEST_F(UpdaterTest, FewerRepetitionsDeleteTheUpperOnesInEveryRecord) {
  const HBSerialKey<9> reps = MakeField(u"Sizes", DBField::kText, 0, 5);
  const auto records = MakeRecords(3, reps, {u"a", u"b", u"c", u"d", u"e"});
  const uint32_t modBefore = mUser->GetTableProxy(mTable)->GetDataModCount();
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField f(fields, reps);
    ASSERT_EQ(f.Open(false).code, 0);
    f.SetMaxRepetitions(3);
    ASSERT_EQ(f.Commit(true, nullptr).code, 0);
    EXPECT_EQ(fields->GetDeferredOps(reps), 0x1044u);
    // The catalog's commit runs the update.
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  EXPECT_FALSE(HasDeferredNode()) << "the update consumed the node";
  for (const auto& rid : records) {
    EXPECT_EQ(Stored(rid, reps, 1), u"a");
    EXPECT_EQ(Stored(rid, reps, 2), u"b");
    EXPECT_EQ(Stored(rid, reps, 3), u"c");
    EXPECT_EQ(Stored(rid, reps, 4), u"");
    EXPECT_EQ(Stored(rid, reps, 5), u"");
  }
  EXPECT_GT(mUser->GetTableProxy(mTable)->GetDataModCount(), modBefore);
}

TEST_F(UpdaterTest, TheRecordPassCommitsEvery512Records) {
  const HBSerialKey<9> reps = MakeField(u"Sizes", DBField::kText, 0, 2);
  const auto records = MakeRecords(1025, reps, {});
  PutDeferred(reps, FC::kDeferredDeleteRepetitions | FC::kDeferredFewerRepetitions);
  TableUpdater updater(*mUser, mTable);
  ASSERT_EQ(updater.DoUpdate(mUser->GetSessionID(), nullptr, true).code, 0);
  EXPECT_EQ(updater.GetCommitCount(), 3u) << "after 512, after 1,024 and at the end";
  EXPECT_FALSE(HasDeferredNode());
}

TEST_F(UpdaterTest, TextToDateRewritesOnlyValuesWhoseTextChanges) {
  const HBSerialKey<9> when = MakeField(u"When", DBField::kText, 0);
  const HBSerialKey<9> other = MakeField(u"Other", DBField::kText, 0);
  const std::vector<std::u16string> texts = {u"1/2/2024", u"not a date", u"", u"1/2/24",
                                            u"01/02/2024 10:00"};
  std::vector<HBSerialKey<9>> rids;
  for (const auto& text : texts) {
    auto made = MakeRecords(1, when, {text});
    rids.push_back(made[0]);
  }
  {
    DBTransaction t;
    DBRecordCursor c = Cursor(rids[0]);
    ASSERT_EQ(Put(c, t, other, u"kept").code, 0);
    ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  }
  // What a date validation makes of each text.
  std::vector<std::u16string> want;
  for (const auto& text : texts) {
    DBData v;
    (void)v.SetAsText(text, Locale(), kDBDataType_Date);
    (void)v.Validate(kDBDataType_Date, false, true);
    unistring out;
    (void)v.GetAsText().GetBuffer().Get(out, 0, v.GetAsText().GetLength());
    want.push_back(out.size() == text.size() ? text : out);
  }
  ASSERT_EQ(want[3], u"1/2/2024") << "the test needs values that validation rewrites";
  ASSERT_EQ(want[4], u"1/2/2024");
  ASSERT_EQ(want[1], texts[1]);

  ASSERT_EQ(ChangeField(when, [](DBField& f) { f.SetDataType(DBField::kDate); }).code, 0);
  EXPECT_FALSE(HasDeferredNode());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Stored(rids[i], when), want[i]) << i;
  EXPECT_EQ(Stored(rids[0], other), u"kept") << "other fields are left alone";
}

TEST_F(UpdaterTest, RenamesNeedNoRecordPassAndGlobalValuesGoFromBothFiles) {
  const HBSerialKey<9> plain = MakeField(u"Plain", DBField::kText, 0);
  const HBSerialKey<9> global = MakeField(u"Note", DBField::kText, DBField::kGlobal);
  const auto records = MakeRecords(2, plain, {u"x"});
  // A global value in the temporary file and one in the database file.
  {
    DBTransaction t;
    DBRecordCursor c = Cursor(records[0]);
    ASSERT_EQ(Put(c, t, global, u"shared").code, 0);
    ASSERT_EQ(mUser->GetTableProxy(mTable)->UploadGlobalRecord().code, 0);
  }
  HBKey<32> globalPath;
  globalPath.Concat(mTable, KGlobal);
  HBKey<32> valueKey;
  DBFieldSpec(mTable, global, 1).GetFieldRepetitionKey(valueKey);
  auto present = [&](HBFile* file) {
    HBPosition root(file), rec;
    return rec.GetAnchor(root, globalPath) && rec.Get(valueKey) != HBPosition::kNoEntry;
  };
  ASSERT_TRUE(present(mFile));
  ASSERT_TRUE(present(mUser->GetTempFile()));

  // A rename: no record pass (no upgrade to type 11 is needed, so none is
  // attempted even without the lock), and the node goes.
  PutDeferred(plain, FC::kDeferredRenamed | FC::kDeferredDependencies);
  {
    TableUpdater updater(*mUser, mTable);
    EXPECT_EQ(updater.DoUpdate(mUser->GetSessionID(), nullptr, false).code, 0);
    EXPECT_EQ(updater.GetCommitCount(), 0u);
  }
  EXPECT_FALSE(HasDeferredNode());
  EXPECT_EQ(Stored(records[0], plain), u"x");

  // Deleting the global field.
  DBSchema schema(mUser.get());
  DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  DBField g(fields, global);
  ASSERT_EQ(g.Delete(nullptr).code, 0);
  ASSERT_EQ(schema.Commit(nullptr).code, 0);
  EXPECT_FALSE(present(mFile));
  EXPECT_FALSE(present(mUser->GetTempFile()));
  EXPECT_FALSE(HasDeferredNode());
}

TEST_F(UpdaterTest, ARefusedUpgradeKeepsTheNodeAndOpeningAppliesItLater) {
  const HBSerialKey<9> reps = MakeField(u"Sizes", DBField::kText, 0, 3);
  const auto records = MakeRecords(3, reps, {u"a", u"b", u"c"});
  // Left by an earlier session that did not finish its update.
  PutDeferred(reps, FC::kDeferredDeleteValues);

  // Without the table lock there is no upgrade to type 11: the records
  // were not visited, so the node must stay.
  {
    TableUpdater updater(*mUser, mTable);
    EXPECT_EQ(updater.DoUpdate(mUser->GetSessionID(), nullptr, false).code, 303);
    EXPECT_EQ(updater.GetCommitCount(), 0u);
  }
  EXPECT_TRUE(HasDeferredNode()) << "kept for a later run";
  EXPECT_EQ(Stored(records[1], reps, 2), u"b");

  // Another user holds the table: opening the file does not fail and the
  // node still waits.
  DBSession otherSession;
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  std::shared_ptr<DBFileUser> other = DBFileUser::Create(&otherSession, mFile, temp);
  DBLockMgr* mgr = mController.GetLockMgr();
  DBLockUser holder(other.get(), 0);
  HBKey<32> items;
  items.Concat(mTable, KItems);
  const DBLockPath path = DBLock::MakePath(other.get(), items);
  ASSERT_EQ(mgr->Lock(kDBLockW, holder, path, 0, nullptr).code, 0);
  EXPECT_EQ(FC::ApplySchemaChanges(*mUser->GetTableProxy(mTable)).code, 0);
  EXPECT_TRUE(HasDeferredNode());
  ASSERT_EQ(mgr->Unlock(holder, path, kDBLockW, 0, DBMesgAddr::sNoAddress).code, 0);

  // Free again: the opening applies it.
  EXPECT_EQ(FC::ApplySchemaChanges(*mUser->GetTableProxy(mTable)).code, 0);
  EXPECT_FALSE(HasDeferredNode());
  for (const auto& rid : records) EXPECT_EQ(Stored(rid, reps, 2), u"") << "values deleted";
  other.reset();
}

TEST_F(UpdaterTest, RecordsTouchedOnlyForAnIndexKeepTheirModificationCounts) {
  const HBSerialKey<9> code = MakeField(u"Code", DBField::kText, DBField::kValueIndex);
  const HBSerialKey<9> reps = MakeField(u"Sizes", DBField::kText, 0, 2);
  const auto records = MakeRecords(2, code, {u"k1"});
  auto modCount = [&](const HBAbstractKey& rid) {
    return HBKey<16>(Cursor(rid).GetModCount());
  };
  const HBKey<16> before = modCount(records[0]);
  PutDeferred(code, FC::kDeferredBuildIndex);
  {
    TableUpdater updater(*mUser, mTable);
    ASSERT_EQ(updater.DoUpdate(mUser->GetSessionID(), nullptr, true).code, 0);
    EXPECT_EQ(updater.GetCommitCount(), 1u) << "the records were visited";
  }
  mSet.reset();
  EXPECT_EQ(modCount(records[0]), before);
  EXPECT_EQ(Stored(records[0], code), u"k1");
  // A pass that changes data raises them.
  PutDeferred(reps, FC::kDeferredDeleteValues);
  {
    TableUpdater updater(*mUser, mTable);
    ASSERT_EQ(updater.DoUpdate(mUser->GetSessionID(), nullptr, true).code, 0);
  }
  mSet.reset();
  EXPECT_NE(modCount(records[0]), before);
}

// The host's view of one guest: session 41 on host file 6.
class UpdateHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection*, uint32_t session, uint32_t file) override {
    return session == 41 && file == 6 ? &mGuest : nullptr;
  }
  NetGuestFile mGuest;
};

TEST_F(UpdaterTest, HostUpdatesOnlyForAGuestHoldingTheTableLock) {
  const HBSerialKey<9> reps = MakeField(u"Sizes", DBField::kText, 0, 3);
  const auto records = MakeRecords(2, reps, {u"a", u"b"});
  RCUpdateTable::Register(mHostStack);
  mPair = std::make_unique<RCLoopbackPair>(mGuestStack, mHostStack, 9);
  UpdateHost host(0x7FFF0073);
  host.mGuest.mLoggedIn = true;
  host.mGuest.mFileUser = mUser;
  PutDeferred(reps, FC::kDeferredDeleteValues);

  auto call = [&](uint32_t session, const HBAbstractKey& table) {
    RCTransaction req(&mPair->GuestConnection(), RCUpdateTable::kOpcode, RCUpdateTable::kBufferSize,
                      session, 6, 0);
    req.ResetCallPush();
    req.Push(table);
    Error sent = req.Send();
    if (sent.code != 0) return sent;
    int16_t code = 0;
    if (req.ContentAvailable() >= 2) req.Pop(code);
    return Error(code);
  };
  // Without the lock: refused, nothing changed.
  EXPECT_EQ(call(41, mTable).code, 303);
  EXPECT_TRUE(HasDeferredNode());
  EXPECT_EQ(Stored(records[0], reps, 1), u"a");
  // An unknown guest, and a payload without a key.
  EXPECT_EQ(call(42, mTable).code, 100);
  {
    RCTransaction req(&mPair->GuestConnection(), RCUpdateTable::kOpcode,
                      RCUpdateTable::kBufferSize, 41, 6, 0);
    req.ResetCallPush();
    ASSERT_EQ(req.Send().code, 0);
    int16_t code = 0;
    ASSERT_TRUE(req.Pop(code));
    EXPECT_EQ(code, 10) << "a short payload is refused";
  }
  EXPECT_TRUE(HasDeferredNode());

  // With the guest's table lock the host runs the update.
  DBLockMgr* mgr = mController.GetLockMgr();
  DBLockUser guest(41, 0, &mPair->HostConnection(), mgr);
  guest.SetLocal(true);
  HBKey<32> items;
  items.Concat(mTable, KItems);
  const DBLockPath path = DBLock::MakePath(mUser.get(), items);
  ASSERT_EQ(mgr->Lock(kDBLockW, guest, path, 0, nullptr).code, 0);
  EXPECT_EQ(call(41, mTable).code, 0);
  EXPECT_FALSE(HasDeferredNode());
  EXPECT_EQ(Stored(records[0], reps, 1), u"");
  mgr->KillAllLocks(guest, int32_t(mUser->GetFileID()), true);
}

}  // namespace
}  // namespace TableUpdater_test
}  // namespace Velmar
