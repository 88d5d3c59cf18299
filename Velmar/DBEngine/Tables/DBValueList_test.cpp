// Value lists over real database files: the stored definition byte for
// byte, setters outside the open bracket, name checks, orderings, access
// levels of a privilege set, and chains of lists through other files
// (reached through an opener installed for the test).
#include "Velmar/DBEngine/Tables/DBValueList.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBValueListCatalog.h"
#include "Velmar/DBEngine/Tables/DBValueListIter.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBValueList_test {
namespace {

// A file user whose privilege set is chosen by the test.
class SetUser : public DBFileUser {
 public:
  using DBFileUser::DBFileUser;
  DBPrivileges* GetPrivileges() const override { return mSet.get(); }
  std::unique_ptr<DBPrivileges> mSet;
};

// The file users a test reaches through file references, by file name.
std::map<unistring, std::shared_ptr<DBFileUser>>* sFiles = nullptr;

Error OpenByName(const DBFileReference& reference, bool, std::shared_ptr<DBFileUser>& out) {
  if (sFiles == nullptr) return Error(100);
  auto it = sFiles->find(reference.GetFirstUniversalPath().mName);
  if (it == sFiles->end()) return Error(100);
  out = it->second;
  return Error(0);
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class DBValueListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    sFiles = &mFiles;
    mPreviousOpener = DBFileReference::SetReferencedFileOpener(&OpenByName);
    mUser = MakeUser(u"A.qnr12");
  }
  void TearDown() override {
    DBFileReference::SetReferencedFileOpener(mPreviousOpener);
    sFiles = nullptr;
    mFiles.clear();
    mUsers.clear();
  }

  std::shared_ptr<SetUser> MakeUser(const unistring& name) {
    auto* file = new DBFile(testing::PathOf(mFolder.File(std::string(name.begin(), name.end()))),
                            &mSession);
    EXPECT_EQ(file->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    EXPECT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    auto user = std::make_shared<SetUser>(&mSession, file, temp);
    user->Initialize(user);
    mFiles[name] = user;
    mUsers.push_back(user);
    return user;
  }

  // A committed file reference of `from` naming the file `name`.
  static HBKey<8> Reference(DBFileUser* from, const unistring& name) {
    DBFileRefCatalog refs(from);
    DBFileReference ref(&refs, KNull);
    EXPECT_EQ(ref.Create(nullptr).code, 0);
    EXPECT_EQ(ref.SetName(name).code, 0);
    EXPECT_TRUE(ref.Set(UniversalPath(DBFileReference::kPathType_Local_Unix, u"", name)));
    EXPECT_EQ(ref.Commit(true, nullptr).code, 0);
    HBKey<8> key;
    key = ref.GetKey();
    return key;
  }

  // A committed value list of `user`; `setup` runs while it is open.
  template <class F>
  static HBKey<8> MakeList(DBFileUser* user, const unistring& name, F setup) {
    DBValueList list(user, KNull);
    EXPECT_EQ(list.Create(nullptr).code, 0);
    const Error named = list.SetName(name);
    EXPECT_TRUE(named.code == 0 || named.code == 8200) << named.code;
    setup(list);
    EXPECT_EQ(list.Commit(true, nullptr).code, 0);
    HBKey<8> key;
    key = list.GetKey();
    return key;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  std::map<unistring, std::shared_ptr<DBFileUser>> mFiles;
  std::vector<std::shared_ptr<SetUser>> mUsers;
  std::shared_ptr<SetUser> mUser;
  DBFileReference::ReferencedFileOpener mPreviousOpener = nullptr;
};

TEST(DBValueListDefinition, StoredFormByteForByte) {
  DBValueList::Definition definition;
  StringSwapStream out;
  definition.Write(out);
  // Defaults: type 0, options 0, two field specs of KUnknown keys and
  // repetition 1, three KUnknown keys, the separator " ", no sort spec.
  // The separator is the stream's stored text form.
  StringSwapStream space;
  space.Put(unistring(u" "));
  EXPECT_EQ(Hex(out.str()),
            "00 00 00 02 01 00 02 01 00 00 01 02 01 00 02 01 00 00 01 02 01 00 02 01 00 02 01 00 " +
                Hex(space.str()));

  StringSwapStream in(out.str());
  DBValueList::Definition read;
  read.options = 7;
  ASSERT_TRUE(read.Read(in));
  EXPECT_TRUE(read == definition) << "an item that ends after the separator has no sort spec";

  definition.type = DBValueList::kFieldValues;
  definition.options = 0x8006;  // a bit without meaning is kept
  definition.primaryField.Set(HBSerialKey<5>(1001), HBSerialKey<5>(5), 1);
  definition.separator = u" - ";
  definition.sortSpec.Add(DBSortSpec::Entry(DBSortSpec::Entry::kAscending, DBFieldSpec(),
                                            KUnknown, DBFieldSpec(), Locale::kType_English));
  StringSwapStream out2;
  definition.Write(out2);
  StringSwapStream in2(out2.str());
  DBValueList::Definition read2;
  ASSERT_TRUE(read2.Read(in2));
  EXPECT_TRUE(read2 == definition);
  EXPECT_EQ(read2.sortSpec.GetCount(), 1u);
}

TEST(DBValueListDefinition, DamagedStreamsLeaveTheDefinition) {
  DBValueList::Definition full;
  full.type = DBValueList::kExternalValues;
  full.externalFileReference = HBSerialKey<5>(9);
  StringSwapStream out;
  full.Write(out);
  const std::string bytes = out.str();
  // Every cut before the separator is complete fails and changes nothing.
  for (size_t cut = 0; cut + 1 < bytes.size(); ++cut) {
    StringSwapStream in(bytes.substr(0, cut));
    DBValueList::Definition read;
    read.options = 0x1234;
    EXPECT_FALSE(read.Read(in)) << cut;
    EXPECT_EQ(read.options, 0x1234) << cut;
  }
  // A start-table key longer than 5 bytes is refused.
  std::string bad = bytes;
  bad[19] = 6;
  StringSwapStream in(bad);
  DBValueList::Definition read;
  EXPECT_FALSE(read.Read(in));
}

TEST_F(DBValueListTest, DefinitionSettersAndCustomValues) {
  const HBKey<8> key = MakeList(mUser.get(), u"Colors", [](DBValueList& list) {
    list.SetCustomListData(Text(u"Red\rGreen\rBlue"));
    list.SetSeparator(u" | ");
    list.SetOptions(DBValueList::kShowSecondFieldOnly);
  });
  DBValueList list(mUser.get(), key);
  EXPECT_EQ(list.GetType(), DBValueList::kCustomValues);
  EXPECT_EQ(list.GetSeparator(), u" | ");
  // Closed: setters change neither the file nor the loaded copy.
  list.SetSeparator(u"x");
  list.SetType(DBValueList::kFieldValues);
  EXPECT_EQ(list.GetSeparator(), u" | ");
  list.ClearCachedData();
  EXPECT_EQ(list.GetSeparator(), u" | ");
  EXPECT_EQ(list.GetType(), DBValueList::kCustomValues);
  Text text;
  ASSERT_TRUE(list.GetCustomListData(text));
  unistring values, expected;
  text.GetBuffer().GetLiteral(values);
  Text(u"Red\rGreen\rBlue").GetBuffer().GetLiteral(expected);
  EXPECT_EQ(values, expected);
  EXPECT_TRUE(list.IsCustomList());
  EXPECT_TRUE(list.SupportsAutoComplete());
  EXPECT_FALSE(DBValueList::HasSecondaryField(list, 0)) << "custom lists have no second field";
  EXPECT_EQ(DBValueList::CycleCheck(list).code, 0);

  // A copy starts unloaded and reads the same definition.
  DBValueList copy(list);
  EXPECT_EQ(copy.GetOptions(), DBValueList::kShowSecondFieldOnly);
}

TEST_F(DBValueListTest, SecondFieldAndAutoComplete) {
  const HBKey<8> key = MakeList(mUser.get(), u"People", [](DBValueList& list) {
    list.SetType(DBValueList::kFieldValues);
    list.SetSecondaryFieldSpec(DBFieldSpec(HBSerialKey<5>(1001), HBSerialKey<5>(2), 1));
    list.SetOptions(DBValueList::kShowSecondFieldOnly);
  });
  DBValueList list(mUser.get(), key);
  EXPECT_TRUE(DBValueList::HasSecondaryField(list, 0));
  EXPECT_TRUE(DBValueList::HasSecondaryField(list, DBValueList::kShowSecondFieldOnly));
  EXPECT_FALSE(DBValueList::HasSecondaryField(list, DBValueList::kSortBySecondField));
  EXPECT_FALSE(list.SupportsAutoComplete()) << "showing only the second field";
  EXPECT_FALSE(list.IsCustomList());
}

TEST_F(DBValueListTest, NamesAndOrderings) {
  MakeList(mUser.get(), u"Zeta", [](DBValueList& l) { l.SetType(DBValueList::kFieldValues); });
  MakeList(mUser.get(), u"Beta", [](DBValueList&) {});
  MakeList(mUser.get(), u"Alpha", [](DBValueList& l) { l.SetType(DBValueList::kFieldValues); });

  DBValueList fresh(mUser.get(), KNull);
  EXPECT_EQ(fresh.ValidateName(u"Omega").code, 0);
  EXPECT_EQ(fresh.ValidateName(u"beta").code, 12);

  DBValueListCatalog* catalog = mUser->GetValueListCatalog();
  auto names = [&](uint32_t ordering) {
    std::unique_ptr<DBMemberTypedIterator<DBValueList>> it(
        catalog->MakeValueListIterator(ordering));
    std::vector<unistring> out;
    while (it && it->Next(1)) out.push_back(it->Current()->GetName());
    return out;
  };
  EXPECT_EQ(names(1), (std::vector<unistring>{u"Zeta", u"Beta", u"Alpha"}));
  EXPECT_EQ(names(2), (std::vector<unistring>{u"Alpha", u"Beta", u"Zeta"}));
  EXPECT_EQ(names(3), (std::vector<unistring>{u"Beta", u"Alpha", u"Zeta"})) << "type, then name";
  EXPECT_EQ(names(4), (std::vector<unistring>{u"Zeta", u"Beta", u"Alpha"}));

  // A name with surrounding spaces is stored (8200) when unique.
  MakeList(mUser.get(), u" Gamma", [](DBValueList&) {});
  EXPECT_EQ(fresh.ValidateName(u" Delta").code, 8200);
  EXPECT_EQ(fresh.ValidateName(u" Gamma").code, 12);
  EXPECT_EQ(catalog->MakeValueListIterator(5), nullptr);
}

TEST_F(DBValueListTest, AccessLevelsOfAPrivilegeSet) {
  const HBKey<8> key = MakeList(mUser.get(), u"Colors", [](DBValueList&) {});
  const HBKey<8> hidden = MakeList(mUser.get(), u"Secret", [](DBValueList&) {});
  DBPrivilegesCatalog* sets = mUser->GetPrivilegesCatalog();
  ASSERT_EQ(sets->Create().code, 0);
  ASSERT_EQ(sets->Commit(true, nullptr).code, 0);
  {
    DBPrivileges set(sets, KNull);
    ASSERT_EQ(set.Create(nullptr).code, 0);
    ASSERT_EQ(set.SetName(u"Clerks").code, 0);
    set.SetFileOptions(0);
    DBValueListCatalog::SetDefaultPrivileges(set, kDBAccessViewOnly);
    DBValueListCatalog::SetPrivileges(set, hidden, kDBAccessNone);
    ASSERT_EQ(set.Commit(true, nullptr).code, 0);
    mUser->mSet = std::make_unique<DBPrivileges>(sets, set.GetKey());
  }
  ASSERT_FALSE(mUser->HasGlobalAccess());
  DBValueListCatalog* catalog = mUser->GetValueListCatalog();
  EXPECT_EQ(catalog->GetValueListAccess(key), kDBAccessViewOnly);
  EXPECT_TRUE(catalog->IsValueListHidden(hidden));
  EXPECT_FALSE(catalog->AnyValueListEditable());
  EXPECT_FALSE(DBValueListCatalog::AllPrivilegesDefaulted(*mUser->mSet));

  DBValueList list(mUser.get(), key);
  EXPECT_EQ(list.Open(false).code, 9);
  EXPECT_EQ(list.Delete(nullptr).code, 9);
  ASSERT_EQ(list.OpenCustomListEdit().code, 0) << "view-only users may edit custom values";
  list.SetCustomListData(Text(u"One\rTwo"));
  EXPECT_EQ(list.Commit(true, nullptr).code, 0);
  DBValueList secret(mUser.get(), hidden);
  EXPECT_EQ(secret.OpenCustomListEdit().code, 9);
  DBValueList made(mUser.get(), KNull);
  EXPECT_EQ(made.Create(nullptr).code, 9) << "no creation right";

  std::unique_ptr<DBMemberTypedIterator<DBValueList>> it(catalog->MakeValueListIterator(1));
  uint32_t visible = 0;
  while (it->Next(1)) ++visible;
  EXPECT_EQ(visible, 1u) << "hidden lists are not iterated";
}

TEST_F(DBValueListTest, ChainsThroughOtherFiles) {
  auto b = MakeUser(u"B.qnr12");
  auto c = MakeUser(u"C.qnr12");
  // A -> B -> C, C of type 1.
  const HBKey<8> inC =
      MakeList(c.get(), u"Final", [](DBValueList& l) { l.SetType(DBValueList::kFieldValues); });
  const HBKey<8> refBC = Reference(b.get(), u"C.qnr12");
  const HBKey<8> inB =
      MakeList(b.get(), u"Middle", [&](DBValueList& l) { l.SetExternal(refBC, inC); });
  const HBKey<8> refAB = Reference(mUser.get(), u"B.qnr12");
  const HBKey<8> inA =
      MakeList(mUser.get(), u"Start", [&](DBValueList& l) { l.SetExternal(refAB, inB); });
  {
    DBValueList start(mUser.get(), inA);
    std::shared_ptr<DBFileUser> user;
    HBKey<8> key;
    ASSERT_EQ(DBValueList::ResolveExternalValueList(start, user, key).code, 0);
    EXPECT_EQ(user.get(), c.get());
    EXPECT_TRUE(key == inC);
    EXPECT_FALSE(start.IsCustomList());
  }

  // A list pointing at itself through its own file.
  const HBKey<8> refAA = Reference(mUser.get(), u"A.qnr12");
  HBKey<8> self;
  {
    DBValueList list(mUser.get(), KNull);
    ASSERT_EQ(list.Create(nullptr).code, 0);
    ASSERT_EQ(list.SetName(u"Self").code, 0);
    self = list.GetKey();
    list.SetExternal(refAA, self);
    ASSERT_EQ(list.Commit(true, nullptr).code, 0);
  }
  EXPECT_EQ(DBValueList::CycleCheck(DBValueList(mUser.get(), self)).code, 8205);

  // A loop over two files: X in B points to Y in C, Y points back to X.
  const HBKey<8> refCB = Reference(c.get(), u"B.qnr12");
  HBKey<8> x, y;
  {
    DBValueList lx(b.get(), KNull);
    ASSERT_EQ(lx.Create(nullptr).code, 0);
    ASSERT_EQ(lx.SetName(u"X").code, 0);
    x = lx.GetKey();
    DBValueList ly(c.get(), KNull);
    ASSERT_EQ(ly.Create(nullptr).code, 0);
    ASSERT_EQ(ly.SetName(u"Y").code, 0);
    y = ly.GetKey();
    lx.SetExternal(refBC, y);
    ly.SetExternal(refCB, x);
    ASSERT_EQ(lx.Commit(true, nullptr).code, 0);
    ASSERT_EQ(ly.Commit(true, nullptr).code, 0);
  }
  EXPECT_EQ(DBValueList::CycleCheck(DBValueList(b.get(), x)).code, 8205);
  // Entering the loop from a third list still ends.
  const HBKey<8> intoLoop =
      MakeList(mUser.get(), u"Into", [&](DBValueList& l) { l.SetExternal(refAB, x); });
  EXPECT_EQ(DBValueList::CycleCheck(DBValueList(mUser.get(), intoLoop)).code, 8205);

  // A missing file reference gives 100, a missing list 108.
  const HBKey<8> noRef = MakeList(mUser.get(), u"NoRef", [&](DBValueList& l) {
    l.SetExternal(HBSerialKey<5>(77), inB);
  });
  EXPECT_EQ(DBValueList::CycleCheck(DBValueList(mUser.get(), noRef)).code, 100);
  const HBKey<8> noList = MakeList(mUser.get(), u"NoList", [&](DBValueList& l) {
    l.SetExternal(refAB, HBSerialKey<5>(99));
  });
  EXPECT_EQ(DBValueList::CycleCheck(DBValueList(mUser.get(), noList)).code, 108);
  // An unreachable file passes its error through.
  const HBKey<8> refGone = Reference(mUser.get(), u"Gone.qnr12");
  const HBKey<8> gone = MakeList(mUser.get(), u"Gone", [&](DBValueList& l) {
    l.SetExternal(refGone, inB);
  });
  EXPECT_EQ(DBValueList::CycleCheck(DBValueList(mUser.get(), gone)).code, 100);
}

TEST_F(DBValueListTest, IteratorsFollowChainsAndCarryTheirErrors) {
  auto b = MakeUser(u"B.qnr12");
  auto c = MakeUser(u"C.qnr12");
  const HBKey<8> inC = MakeList(c.get(), u"Final", [](DBValueList& l) {
    l.SetCustomListData(Text(u"one\rtwo"));
  });
  const HBKey<8> refBC = Reference(b.get(), u"C.qnr12");
  const HBKey<8> inB =
      MakeList(b.get(), u"Middle", [&](DBValueList& l) { l.SetExternal(refBC, inC); });
  const HBKey<8> refAB = Reference(mUser.get(), u"B.qnr12");
  const HBKey<8> inA =
      MakeList(mUser.get(), u"Start", [&](DBValueList& l) { l.SetExternal(refAB, inB); });
  const Locale locale = DBFileUser::GetLocale(mUser.get());
  {
    DBValueListIterPtr iter(DBValueList(mUser.get(), inA), nullptr, KUnknown, 1, locale, false,
                            false);
    ASSERT_EQ(iter->GetStatus().code, 0);
    EXPECT_TRUE(iter->IsCustomList());
    DBData value;
    ASSERT_TRUE(iter->GetPrimaryValue(1, value));
    EXPECT_EQ(value.GetAsText().GetLength(), 3u) << "the values of the last list of the chain";
  }
  // Two lists of two files pointing at each other.
  const HBKey<8> refCB = Reference(c.get(), u"B.qnr12");
  HBKey<8> x, y;
  {
    DBValueList lx(b.get(), KNull);
    ASSERT_EQ(lx.Create(nullptr).code, 0);
    ASSERT_EQ(lx.SetName(u"X").code, 0);
    x = lx.GetKey();
    DBValueList ly(c.get(), KNull);
    ASSERT_EQ(ly.Create(nullptr).code, 0);
    ASSERT_EQ(ly.SetName(u"Y").code, 0);
    y = ly.GetKey();
    lx.SetExternal(refBC, y);
    ly.SetExternal(refCB, x);
    ASSERT_EQ(lx.Commit(true, nullptr).code, 0);
    ASSERT_EQ(ly.Commit(true, nullptr).code, 0);
  }
  {
    DBValueListIterPtr loop(DBValueList(b.get(), x), nullptr, KUnknown, 1, locale, false, false);
    EXPECT_EQ(loop->GetStatus().code, 8205);
    DBData value;
    EXPECT_FALSE(loop->GetPrimaryValue(0, value));
  }
  // A list the privilege set hides.
  const HBKey<8> hidden = MakeList(mUser.get(), u"Secret", [](DBValueList& l) {
    l.SetCustomListData(Text(u"a"));
  });
  DBPrivilegesCatalog* sets = mUser->GetPrivilegesCatalog();
  ASSERT_EQ(sets->Create().code, 0);
  ASSERT_EQ(sets->Commit(true, nullptr).code, 0);
  {
    DBPrivileges set(sets, KNull);
    ASSERT_EQ(set.Create(nullptr).code, 0);
    ASSERT_EQ(set.SetName(u"Clerks").code, 0);
    set.SetFileOptions(0);
    DBValueListCatalog::SetPrivileges(set, hidden, kDBAccessNone);
    ASSERT_EQ(set.Commit(true, nullptr).code, 0);
    mUser->mSet = std::make_unique<DBPrivileges>(sets, set.GetKey());
  }
  DBValueListIterPtr secret(DBValueList(mUser.get(), hidden), nullptr, KUnknown, 1, locale, false,
                            false);
  EXPECT_EQ(secret->GetStatus().code, 9);
  EXPECT_EQ(secret->GetSubsetSize(), 0);
}

}  // namespace
}  // namespace DBValueList_test
}  // namespace Velmar
