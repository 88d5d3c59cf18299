// Serial values of fields and on-demand index builds, locally and through a
// host over the in-process loopback ("Host Get Serial", "Build Index").
#include "Velmar/DBEngine/Catalog/RCSerialize.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Catalog/RCBuildIndex.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace RCSerialize_test {
namespace {

// A file user whose privilege set the test chooses (null: full access).
class GuestUser : public DBFileUser {
 public:
  using DBFileUser::DBFileUser;
  DBPrivileges* GetPrivileges() const override { return mSet.get(); }
  bool HasGlobalAccess() const override { return mSet == nullptr; }
  std::unique_ptr<DBPrivileges> mSet;
};

// The host's view: the file user for host file 6.
class SerialHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  DBFileUser* GetFileUserRefFromID(uint32_t id) override { return id == 6 ? mUser : nullptr; }
  DBFileUser* mUser = nullptr;
};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Invoices.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mUser = MakeUser(mSession);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Invoices").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    mSerial = MakeField(u"Number", DBField::kText, DBField::kSerialOnCreation);
    mCode = MakeField(u"Code", DBField::kText, 0);
  }
  void TearDown() override {
    mOther.reset();
    mUser.reset();
  }
  std::shared_ptr<GuestUser> MakeUser(DBSession& session) {
    auto* temp = new HBFile();
    EXPECT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    auto user = std::make_shared<GuestUser>(&session, mFile, temp);
    user->Initialize(user);
    return user;
  }
  HBSerialKey<9> MakeField(const char16_t* name, uint8_t type, uint32_t options) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(type);
    f.SetOptions(options);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }
  Error Serial(unistring& text, int32_t increment, uint32_t mode,
               const HBAbstractKey* field = nullptr) {
    return RCSerialize::SerialValue(*mUser, mTable, field ? *field : mSerial, text, increment,
                                    mode);
  }
  DBLockPath MemberPath(const HBAbstractKey& field) {
    HBKey<64> path;
    path.Concat(mTable, KCatalog, KItems);
    path.Append(field);
    return DBLock::MakePath(mUser.get(), path);
  }
  void StartHost() {
    RCSerialize::Register(mHostStack);
    RCBuildIndex::Register(mHostStack);
    mPair = std::make_unique<RCLoopbackPair>(mGuestStack, mHostStack, 5);
    mHost = std::make_unique<SerialHost>(0x7FFF0072);
    mHost->mUser = mUser.get();
  }

  testing::FakeCoreClock mClock;
  RCNetworkStack mGuestStack, mHostStack;
  std::unique_ptr<RCLoopbackPair> mPair;
  std::unique_ptr<SerialHost> mHost;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBSession mOtherSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<GuestUser> mUser;
  std::shared_ptr<GuestUser> mOther;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mSerial, mCode;
};

TEST_F(SerialTest, ReadSetAndGenerateLocally) {
  struct Step {
    uint32_t mode;
    const char16_t* in;
    int32_t increment;
    const char16_t* answer;
    const char16_t* stored;  // what a read answers afterwards
  } steps[] = {
      {RCSerialize::kRead, u"", 1, u"1", u"1"},  // never stored
      {RCSerialize::kGenerate, u"", 1, u"1", u"2"},
      {RCSerialize::kSet, u"INV0095", 1, u"INV0095", u"INV0095"},
      {RCSerialize::kGenerate, u"", 10, u"INV0095", u"INV0105"},
      {RCSerialize::kSet, u"ABC", 1, u"ABC", u"ABC"},
      {RCSerialize::kGenerate, u"", 10, u"ABC", u"ABC10"},
  };
  for (const Step& s : steps) {
    unistring text = s.in;
    ASSERT_EQ(Serial(text, s.increment, s.mode).code, 0) << int(s.mode);
    EXPECT_EQ(text, s.answer) << int(s.mode);
    unistring read;
    ASSERT_EQ(Serial(read, 0, RCSerialize::kRead).code, 0);
    EXPECT_EQ(read, s.stored);
  }
  unistring missing = u"x";
  const HBSerialKey<9> none(999);
  EXPECT_EQ(Serial(missing, 1, RCSerialize::kGenerate, &none).code, 102);
}

TEST_F(SerialTest, AGenerationMeetingAnotherUsersFieldLockIsRefused) {
  mOther = MakeUser(mOtherSession);
  DBLockMgr* mgr = mController.GetLockMgr();
  DBLockUser holder(mOther.get(), 0);
  const DBLockPath path = MemberPath(mSerial);
  ASSERT_EQ(mgr->Lock(kDBLockW, holder, path, 0, nullptr).code, 0);
  unistring text = u"keep";
  Error err = Serial(text, 1, RCSerialize::kGenerate);
  EXPECT_EQ(err.code, 303);
  EXPECT_EQ(text, u"keep") << "unchanged on failure";
  ASSERT_EQ(mgr->Unlock(holder, path, kDBLockW, 0, DBMesgAddr::sNoAddress).code, 0);
  ASSERT_EQ(Serial(text, 1, RCSerialize::kGenerate).code, 0);
  EXPECT_EQ(text, u"1");
}

TEST_F(SerialTest, GuestsGenerateOnTheHostAndSetOnlyWithTheirRights) {
  StartHost();
  auto send = [&](uint32_t fileId, const HBAbstractKey& field, unistring& text, int32_t by,
                  uint32_t mode) {
    RCTransaction req(&mPair->GuestConnection(), RCSerialize::kOpcode, RCSerialize::kBufferSize,
                      31, fileId, 0);
    req.ResetCallPush();
    req.Push(mTable);
    req.Push(field);
    req.Push(text);
    req.Push(by);
    req.Push(mode);
    Error sent = req.Send();
    if (sent.code != 0) return sent;
    uint32_t code = 0;
    unistring value;
    req.Pop(value);
    req.Pop(code);
    if (req.PopFailed()) return Error(-2);
    text = value;
    return Error(int32_t(code));
  };
  unistring text = u"INV0095";
  ASSERT_EQ(send(6, mSerial, text, 1, RCSerialize::kSet).code, 0) << "full access may set";
  ASSERT_EQ(send(6, mSerial, text, 10, RCSerialize::kGenerate).code, 0);
  EXPECT_EQ(text, u"INV0095");
  unistring read;
  ASSERT_EQ(Serial(read, 0, RCSerialize::kRead).code, 0);
  EXPECT_EQ(read, u"INV0105");

  // A guest without the right to modify the field may generate but not set.
  mUser->mSet = std::make_unique<DBPrivileges>(mUser->GetPrivilegesCatalog(), KUnknown);
  text = u"X1";
  EXPECT_NE(send(6, mSerial, text, 1, RCSerialize::kSet).code, 0);
  ASSERT_EQ(send(6, mSerial, text, 1, RCSerialize::kGenerate).code, 0);
  EXPECT_EQ(text, u"INV0105");
  // Not a serial field: refused before any write.
  mUser->mSet.reset();
  unistring code = u"9";
  EXPECT_EQ(send(6, mCode, code, 1, RCSerialize::kSet).code, 5);

  // A file the host does not have, and malformed payloads.
  text = u"";
  EXPECT_EQ(send(7, mSerial, text, 1, RCSerialize::kRead).code, 18);
  EXPECT_EQ(send(6, mSerial, text, 1, 3).code, 10) << "an unknown mode";
  for (uint32_t keep = 0; keep < 4; ++keep) {
    RCTransaction req(&mPair->GuestConnection(), RCSerialize::kOpcode, RCSerialize::kBufferSize,
                      31, 6, 0);
    req.ResetCallPush();
    if (keep > 0) req.Push(mTable);
    if (keep > 1) req.Push(mSerial);
    if (keep > 2) req.Push(unistring(u"v"));
    ASSERT_EQ(req.Send().code, 0);
    uint32_t c = 0;
    unistring v;
    req.Pop(v);
    req.Pop(c);
    EXPECT_EQ(c, 10u) << keep;
  }
  ASSERT_EQ(Serial(read, 0, RCSerialize::kRead).code, 0);
  EXPECT_EQ(read, u"INV0106") << "only the one generation changed it";
}

TEST_F(SerialTest, IndexBuildsRecordTheirBitsAndRefuseAFieldBeingEdited) {
  StartHost();
  DBField code(mUser->GetFieldCatalog(mTable), mCode);
  ASSERT_EQ(code.GetOptions() & RCBuildIndex::kIndexBits, 0u);
  ASSERT_EQ(RCBuildIndex::BuildIndex(code, 0x80000000u).code, 0);
  DBField fresh(mUser->GetFieldCatalog(mTable), mCode);
  EXPECT_EQ(fresh.GetOptions() & RCBuildIndex::kIndexBits, 0x80000000u);
  mOther = MakeUser(mOtherSession);
  (void)mOther->GetTableProxy(mTable)->GetFieldCatalog();
  DBField seenByOther(mOther->GetFieldCatalog(mTable), mCode);
  EXPECT_EQ(seenByOther.GetOptions() & RCBuildIndex::kIndexBits, 0x80000000u);

  // Another user edits the field: 303 and nothing else.
  DBLockMgr* mgr = mController.GetLockMgr();
  DBLockUser holder(mOther.get(), 0);
  const DBLockPath path = MemberPath(mSerial);
  ASSERT_EQ(mgr->Lock(kDBLockW, holder, path, 0, nullptr).code, 0);
  DBField serial(mUser->GetFieldCatalog(mTable), mSerial);
  EXPECT_EQ(RCBuildIndex::BuildIndex(serial, 0x80000000u).code, 303);
  DBField after(mUser->GetFieldCatalog(mTable), mSerial);
  EXPECT_EQ(after.GetOptions() & RCBuildIndex::kIndexBits, 0u);

  // The same through the host: the guest learns who holds the field.
  auto send = [&](const HBAbstractKey& field, int32_t bits, unistring* names) {
    RCTransaction req(&mPair->GuestConnection(), RCBuildIndex::kOpcode, RCBuildIndex::kBufferSize,
                      31, 6, 0);
    req.ResetCallPush();
    req.Push(bits);
    req.Push(field);
    req.Push(mTable);
    Error sent = req.Send();
    if (sent.code != 0) return sent;
    int16_t c = 0;
    unistring n;
    req.Pop(c);
    req.Pop(n);
    if (names) *names = n;
    return Error(c);
  };
  unistring names;
  EXPECT_EQ(send(mSerial, int32_t(0x80000000u), &names).code, 303);
  EXPECT_FALSE(names.empty()) << "the holder is named";
  ASSERT_EQ(mgr->Unlock(holder, path, kDBLockW, 0, DBMesgAddr::sNoAddress).code, 0);
  EXPECT_EQ(send(mSerial, 0x01, nullptr).code, 10) << "bits outside the index bits";
  EXPECT_EQ(send(mSerial, int32_t(0x80000000u), nullptr).code, 0);
  DBField built(mUser->GetFieldCatalog(mTable), mSerial);
  EXPECT_EQ(built.GetOptions() & RCBuildIndex::kIndexBits, 0x80000000u);
}

}  // namespace
}  // namespace RCSerialize_test
}  // namespace Velmar
