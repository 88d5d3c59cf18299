// Value-list data, iterators and the data cache over real database files:
// custom lists (order, duplicates, subsets), lists of a field's values
// (collation order, de-duplication, second fields, prefixes and limits,
// deferred generation), the cache (sharing, invalidation, removal) and the
// statuses of lists that cannot be read.
#include "Velmar/DBEngine/Tables/DBValueListIter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/DBEngine/Tables/DBValueList.h"
#include "Velmar/DBEngine/Tables/DBValueListData.h"
#include "Velmar/DBEngine/Tables/ValueListCacheEntry.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBValueListIter_test {
namespace {

std::u16string Str(const DBData& value) {
  unistring out;
  (void)value.GetAsText().GetBuffer().Get(out, 0, value.GetAsText().GetLength());
  return std::u16string(out.begin(), out.end());
}

class ValueListIterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBValueListData::RemoveAllCacheEntries();
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Fruit.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Fruit").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    mName = MakeField(u"Name", DBField::kText);
    mColour = MakeField(u"Colour", DBField::kText);
  }
  void TearDown() override {
    DBValueListData::RemoveAllCacheEntries();
    mSet.reset();
    mUser.reset();
  }

  HBSerialKey<9> MakeField(const char16_t* name, uint8_t type) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(type);
    f.SetMaxRepetitions(1);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }

  // A committed record with a name and a colour.
  HBSerialKey<9> Record(const char16_t* name, const char16_t* colour = u"") {
    if (!mSet) mSet = mUser->GetTableProxy(mTable)->GetMasterRecordSet();
    DBTransaction t;
    DBRecordCursor c(mSet, KBegin);
    EXPECT_EQ(c.Create(t, nullptr, true).code, 0);
    Put(c, t, mName, name);
    Put(c, t, mColour, colour);
    EXPECT_EQ(t.Commit(nullptr, false, false).code, 0);
    return HBSerialKey<9>(c.GetRecordID());
  }
  void Put(DBRecordCursor& c, DBTransaction& t, const HBAbstractKey& field, const char16_t* text) {
    DBData value;
    (void)value.SetAsText(text, Locale(), kDBDataType_Text);
    DBField f(mUser->GetFieldCatalog(mTable), field);
    EXPECT_EQ(c.PutData(t, value, DBFieldSpec(mTable, field, 1), &f, nullptr, false).code, 0);
  }

  // A committed value list; `setup` runs while it is open.
  template <class F>
  HBKey<8> MakeList(F setup) {
    DBValueList list(mUser.get(), KNull);
    EXPECT_EQ(list.Create(nullptr).code, 0);
    const std::string number = std::to_string(++mLists);
    EXPECT_EQ(list.SetName(unistring(u"List ") + unistring(number.begin(), number.end())).code, 0);
    setup(list);
    EXPECT_EQ(list.Commit(true, nullptr).code, 0);
    HBKey<8> key;
    key = list.GetKey();
    return key;
  }
  HBKey<8> CustomList(const char16_t* values) {
    return MakeList([&](DBValueList& list) { list.SetCustomListData(Text(values)); });
  }
  HBKey<8> FieldList(uint16_t options = 0, bool second = false) {
    return MakeList([&](DBValueList& list) {
      list.SetType(DBValueList::kFieldValues);
      list.SetPrimaryFieldSpec(DBFieldSpec(mTable, mName, 1));
      if (second) list.SetSecondaryFieldSpec(DBFieldSpec(mTable, mColour, 1));
      list.SetOptions(options);
    });
  }

  DBValueListIterPtr Iter(const HBAbstractKey& key, bool deferred = false, int32_t type = 1) {
    DBValueList list(mUser.get(), key);
    return DBValueListIterPtr(list, nullptr, mTable, type, DBFileUser::GetLocale(mUser.get()),
                              false, deferred);
  }

  static std::vector<std::u16string> All(DBValueListIterPtr& iter) {
    std::vector<std::u16string> out;
    DBData display, primary;
    iter->GetBegin(nullptr, true);
    while (iter->GetNext(display, primary)) out.push_back(Str(display));
    return out;
  }
  static std::vector<std::u16string> Subset(DBValueListIterPtr& iter) {
    std::vector<std::u16string> out;
    DBData display, primary;
    iter->GetBeginSubset();
    while (iter->GetNextFromSubset(display, primary)) out.push_back(Str(display));
    return out;
  }
  static std::vector<std::u16string> ByOffset(DBValueListIterPtr& iter) {
    std::vector<std::u16string> out;
    DBData value;
    for (int64_t i = 0; iter->GetValue(i, value); ++i) out.push_back(Str(value));
    return out;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::shared_ptr<DBRowSet> mSet;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mName, mColour;
  int mLists = 0;
};

using V = std::vector<std::u16string>;

TEST_F(ValueListIterTest, CustomValuesKeepTheirOrderAndDuplicates) {
  DBValueListIterPtr iter = Iter(CustomList(u"b\ra\rb"));
  ASSERT_EQ(iter->GetStatus().code, 0);
  EXPECT_TRUE(iter->IsCustomList());
  EXPECT_EQ(All(iter), (V{u"b", u"a", u"b"}));
  EXPECT_EQ(ByOffset(iter), (V{u"b", u"a", u"b"}));
  EXPECT_EQ(iter->FindValue(Text(u"b")), 0);
  EXPECT_EQ(iter->FindValue(Text(u"a")), 1);
  EXPECT_EQ(iter->FindValue(Text(u"z")), -1);
  int64_t offset = -1;
  ASSERT_TRUE(iter->GetData()->LookupByPrimaryValue(Text(u"b"), offset));
  EXPECT_EQ(offset, 0);
}


TEST_F(ValueListIterTest, CustomSubsetsScanWithLimitsAndTruncation) {
  DBValueListIterPtr iter = Iter(CustomList(u"apple\rapricot\rbanana\ravocado\rartichoke\ralmond"));
  ASSERT_EQ(iter->GetStatus().code, 0);
  bool truncated = true;
  // An empty prefix without a limit leaves the whole list.
  EXPECT_FALSE(iter->FindSubset(Text(), 0, truncated));
  EXPECT_EQ(iter->GetSubsetSize(), 6);
  ASSERT_TRUE(iter->FindSubset(Text(u"a"), 3, truncated));
  EXPECT_TRUE(truncated);
  EXPECT_EQ(Subset(iter), (V{u"apple", u"apricot", u"avocado"}));
  EXPECT_EQ(iter->FindValueInSubset(Text(u"avocado")), 2);
  EXPECT_EQ(iter->FindValueInSubset(Text(u"banana")), -1) << "found in the list, not the subset";
  ASSERT_TRUE(iter->FindSubset(Text(u"a"), 6, truncated));
  EXPECT_FALSE(truncated) << "a limit equal to the count never truncates";
  EXPECT_EQ(iter->GetSubsetSize(), 5);
  EXPECT_FALSE(iter->FindSubset(Text(u"q"), 3, truncated));
  EXPECT_EQ(iter->GetSubsetSize(), 0);
  DBData display, primary;
  EXPECT_FALSE(iter->GetNextFromSubset(display, primary));
}

TEST_F(ValueListIterTest, FieldValuesAreDistinctAndInCollationOrder) {
  for (const char16_t* name : {u"pear", u"Banana", u"apple", u"pear", u"cherry", u"apple"})
    Record(name);
  Record(u"");  // an empty value gives no row
  DBValueListIterPtr iter = Iter(FieldList());
  ASSERT_EQ(iter->GetStatus().code, 0);
  EXPECT_FALSE(iter->IsCustomList());
  EXPECT_EQ(All(iter), (V{u"apple", u"Banana", u"cherry", u"pear"}));
  EXPECT_EQ(ByOffset(iter), (V{u"apple", u"Banana", u"cherry", u"pear"}));
  EXPECT_EQ(iter->FindValue(Text(u"cherry")), 2);
  EXPECT_EQ(iter->FindValue(Text(u"kiwi")), -1);
  EXPECT_EQ(iter->FindPrefix(Text(u"b"), 0), 1u);
  EXPECT_EQ(iter->FindPrefix(Text(u"ch"), 0), 2u);
  EXPECT_EQ(iter->FindPrefix(Text(u"zzz"), 0), 3u) << "after every value: the last offset";
  bool truncated = true;
  ASSERT_TRUE(iter->FindSubset(Text(u"p"), 0, truncated));
  EXPECT_FALSE(truncated);
  EXPECT_EQ(Subset(iter), (V{u"pear"}));
  EXPECT_FALSE(iter->FindSubset(Text(u"x"), 5, truncated));
  EXPECT_EQ(iter->GetSubsetSize(), 0) << "an active, empty subset";
  DBData display, primary;
  EXPECT_FALSE(iter->GetNextFromSubset(display, primary));
}

TEST_F(ValueListIterTest, PrefixRangesHonourTheLimit) {
  for (const char16_t* name : {u"ab1", u"ab2", u"ab3", u"ab4", u"ab5", u"ac", u"b"}) Record(name);
  DBValueListIterPtr iter = Iter(FieldList());
  ASSERT_EQ(iter->GetStatus().code, 0);
  bool truncated = false;
  ASSERT_TRUE(iter->FindSubset(Text(u"ab"), 2, truncated));
  EXPECT_TRUE(truncated);
  EXPECT_EQ(Subset(iter), (V{u"ab1", u"ab2"}));
  ASSERT_TRUE(iter->FindSubset(Text(u"ab"), 5, truncated));
  EXPECT_FALSE(truncated);
  EXPECT_EQ(iter->GetSubsetSize(), 5);
  ASSERT_TRUE(iter->FindSubset(Text(u"a"), 0, truncated));
  EXPECT_EQ(iter->GetSubsetSize(), 6);
  DBData value;
  ASSERT_TRUE(iter->GetValueFromSubset(5, value));
  EXPECT_EQ(Str(value), u"ac");
  EXPECT_FALSE(iter->GetValueFromSubset(6, value));
}

TEST_F(ValueListIterTest, DeferredListsGenerateOnlyForANewPrefix) {
  for (const char16_t* name : {u"ab1", u"ab2", u"ax", u"b1", u"b2"}) Record(name);
  DBValueListIterPtr iter = Iter(FieldList(), /*deferred=*/true);
  ASSERT_EQ(iter->GetStatus().code, 0);
  DBValueListData* data = iter->GetData();
  ASSERT_TRUE(data->IsDeferred());
  EXPECT_EQ(data->GetValueCount(), 0u);
  bool truncated = false;
  ASSERT_TRUE(iter->FindSubset(Text(u"a"), 10, truncated));
  EXPECT_EQ(Subset(iter), (V{u"ab1", u"ab2", u"ax"}));
  EXPECT_EQ(data->GetValueCount(), 3u);
  // A longer prefix is answered from the rows already generated.
  Record(u"ab3");
  ASSERT_TRUE(iter->FindSubset(Text(u"ab"), 10, truncated));
  EXPECT_EQ(Subset(iter), (V{u"ab1", u"ab2"})) << "no new generation";
  ASSERT_TRUE(iter->FindSubset(Text(u"b"), 1, truncated));
  EXPECT_TRUE(truncated) << "the row limit stopped the generation";
  EXPECT_EQ(Subset(iter), (V{u"b1"}));
  EXPECT_EQ(CountValueListCacheEntries(), 0u) << "deferred data is never cached";
}

TEST_F(ValueListIterTest, SecondFieldsShowBesideOrInsteadAndCanSort) {
  Record(u"apple", u"red");
  Record(u"banana", u"yellow");
  Record(u"cherry", u"dark");
  Record(u"date", u"");
  {
    DBValueListIterPtr iter = Iter(FieldList(0, true));
    ASSERT_EQ(iter->GetStatus().code, 0);
    EXPECT_EQ(All(iter), (V{u"apple red", u"banana yellow", u"cherry dark", u"date "}));
  }
  {
    DBValueListIterPtr iter = Iter(FieldList(DBValueList::kShowSecondFieldOnly, true));
    ASSERT_EQ(iter->GetStatus().code, 0);
    DBData display, primary;
    iter->GetBegin(nullptr, true);
    ASSERT_TRUE(iter->GetNext(display, primary));
    EXPECT_EQ(Str(display), u"red");
    EXPECT_EQ(Str(primary), u"apple") << "the primary output keeps the first field";
  }
  {
    // Sorted by the second field; rows with an equal second value both show.
    Record(u"fig", u"dark");
    DBValueListIterPtr iter = Iter(FieldList(DBValueList::kSortBySecondField, true));
    ASSERT_EQ(iter->GetStatus().code, 0);
    // A row without a second value has no place in that order.
    EXPECT_EQ(ByOffset(iter), (V{u"cherry dark", u"fig dark", u"apple red", u"banana yellow"}));
    EXPECT_EQ(All(iter), ByOffset(iter));
  }
}

TEST_F(ValueListIterTest, TheCacheSharesDataUntilSomethingChanges) {
  Record(u"apple");
  const HBKey<8> list = FieldList();
  DBValueListIterPtr a = Iter(list);
  DBValueListIterPtr b = Iter(list);
  ASSERT_EQ(a->GetStatus().code, 0);
  EXPECT_EQ(a->GetData(), b->GetData()) << "a hit shares the data";
  DBValueListIterPtr numbers = Iter(list, false, 2);
  EXPECT_NE(numbers->GetData(), a->GetData()) << "another sorted type, another entry";
  // A record change invalidates the entry at the next lookup.
  Record(u"banana");
  DBValueListIterPtr c = Iter(list);
  EXPECT_NE(c->GetData(), a->GetData());
  EXPECT_EQ(All(a), (V{u"apple"})) << "old iterators keep their data";
  DBValueListIterPtr again = Iter(list);
  EXPECT_EQ(again->GetData(), c->GetData()) << "the regenerated data is cached in turn";
  // A change of the custom values (the member's mod count) regenerates.
  const HBKey<8> custom = CustomList(u"x");
  DBValueListIterPtr d = Iter(custom);
  {
    DBValueList edit(mUser.get(), custom);
    ASSERT_EQ(edit.Open(false).code, 0);
    edit.SetCustomListData(Text(u"x\ry"));
    ASSERT_EQ(edit.Commit(true, nullptr).code, 0);
  }
  DBValueListIterPtr e = Iter(custom);
  EXPECT_NE(e->GetData(), d->GetData());
  EXPECT_EQ(All(e), (V{u"x", u"y"}));
  // Removal for the file user empties its entries.
  EXPECT_GT(CountValueListCacheEntries(), 0u);
  DBValueListIter::RemoveEntriesForFileUser(mUser.get());
  EXPECT_EQ(CountValueListCacheEntries(), 0u);
}

TEST_F(ValueListIterTest, RemovalByTableKeepsOtherTables) {
  Record(u"apple");
  DBValueListIterPtr field = Iter(FieldList());
  DBValueListIterPtr custom = Iter(CustomList(u"x"));
  ASSERT_EQ(CountValueListCacheEntries(), 2u);
  DBValueListIter::MarkForeignListsDirty(mUser.get(), mTable);
  EXPECT_EQ(CountValueListCacheEntries(), 1u) << "only the list over the table goes";
}

TEST_F(ValueListIterTest, ListsThatCannotBeReadCarryAStatus) {
  {
    DBValueListIterPtr missing = Iter(HBSerialKey<5>(77));
    EXPECT_EQ(missing->GetStatus().code, 108);
    DBData value;
    EXPECT_FALSE(missing->GetValue(0, value));
    EXPECT_EQ(missing->FindPrefix(Text(u"a"), 0), 0xFFFFFFFFu);
  }
  {
    // A list pointing at itself.
    HBKey<8> self;
    self = MakeList([](DBValueList&) {});
    {
      DBValueList list(mUser.get(), self);
      ASSERT_EQ(list.Open(false).code, 0);
      list.SetExternal(KUnknown, self);
      ASSERT_EQ(list.Commit(true, nullptr).code, 0);
    }
    DBValueListIterPtr iter = Iter(self);
    EXPECT_EQ(iter->GetStatus().code, 100) << "no file reference";
  }
  {
    const HBSerialKey<9> picture = MakeField(u"Picture", DBField::kBinary);
    const HBKey<8> list = MakeList([&](DBValueList& l) {
      l.SetType(DBValueList::kFieldValues);
      l.SetPrimaryFieldSpec(DBFieldSpec(mTable, picture, 1));
    });
    DBValueListIterPtr iter = Iter(list);
    EXPECT_EQ(iter->GetStatus().code, 413);
  }
  {
    DBValueListIterPtr empty = Iter(CustomList(u""));
    ASSERT_EQ(empty->GetStatus().code, 0);
    EXPECT_TRUE(empty->IsEmptyCustomList());
    EXPECT_EQ(empty->FindPrefix(Text(u"a"), 0), 0xFFFFFFFFu);
  }
}

TEST_F(ValueListIterTest, FieldIteratorsReadValuesOrWords) {
  Record(u"red apple");
  Record(u"green apple");
  DBField field(mUser->GetFieldCatalog(mTable), mName);
  DBValueListIterPtr values;
  values.Setup(mUser.get(), DBFieldSpec(mTable, mName, 1), field, nullptr, true,
               DBFileUser::GetLocale(mUser.get()), false, false);
  ASSERT_EQ(values->GetStatus().code, 0);
  EXPECT_EQ(All(values), (V{u"green apple", u"red apple"}));
  values->SetByValue(nullptr, false);
  ASSERT_EQ(values->GetStatus().code, 0);
  EXPECT_EQ(All(values), (V{u"apple", u"green", u"red"}));
}

TEST_F(ValueListIterTest, AFileUserThatGoesTakesItsEntriesWithIt) {
  Record(u"apple");
  {
    DBValueListIterPtr field = Iter(FieldList());
    DBValueListIterPtr custom = Iter(CustomList(u"x"));
  }
  ASSERT_EQ(CountValueListCacheEntries(), 2u);
  mSet.reset();
  mUser.reset();  // its temporary file goes with it
  EXPECT_EQ(CountValueListCacheEntries(), 0u);
}

// The row stream of a host's reply: row key, entry key, value, second value.
std::string ReplyRow(const std::string& value, const std::string& second) {
  std::string out;
  out += char(1);
  out += char(7);  // row key
  out += char(3);
  out += "abc";  // entry key, not used
  auto str = [&](const std::string& text) {
    const uint32_t n = uint32_t(text.size());
    out += char(n >> 24);
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    out += text;
  };
  str(value);
  str(second);
  return out;
}

TEST_F(ValueListIterTest, HostRequestsAndRepliesHaveTheirStoredForm) {
  DBValueList list(mUser.get(), FieldList(0, true));
  RefCountedObjPtr<DBFieldValueListData> data(new DBFieldValueListData(list, nullptr, mTable));
  ASSERT_EQ(data->GetStatus().code, 0);
  data->SetDeferred(true);
  HBKey<255> prefixKey;
  const Text prefix(u"b");
  DBValueListData::MakePrefixKey(prefix, 1, Locale(Locale::kType_English), 1, prefixKey);
  DBValueListGenerationContext context(*data, &prefix, &prefixKey);

  // The request: one instruction of type 19 with its operands.
  HBTempPosition program(mUser->GetTempFile());
  program.CreateNode(mUser->GetTempFile());
  data->PutRemoteRequest(program, context);
  HBPosition instruction;
  HBKey<16> path(KInstructions);
  HBSerialKey<9> first;
  first.SetSerialKeyValue(1);
  path.Append(first);
  ASSERT_TRUE(instruction.GetAnchor(program, path));
  uint8_t bytes[16] = {};
  uint32_t size = 0;
  ASSERT_EQ(instruction.Get(KOpcode, bytes, size, sizeof bytes), HBPosition::kDataEntry);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(bytes[0], 19);
  ASSERT_EQ(instruction.Get(KFileId, bytes, size, sizeof bytes), HBPosition::kDataEntry);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ((uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
             bytes[3]),
            mUser->GetFileID());
  bool byValue = false;
  EXPECT_TRUE(instruction.GetSwapped(KOperand1, byValue));
  EXPECT_TRUE(byValue);
  ASSERT_EQ(instruction.Get(KRowLimit, bytes, size, sizeof bytes), HBPosition::kDataEntry);
  EXPECT_EQ(size, 4u);
  HBKey<32> key;
  ASSERT_EQ(instruction.Get(KOperand3, key, 32), HBPosition::kDataEntry);
  EXPECT_EQ(key, mColour);
  ASSERT_EQ(instruction.Get(KPrefixKey, key, 32), HBPosition::kDataEntry);
  EXPECT_EQ(key, prefixKey);

  // The reply: a count of -3 means three rows and more beyond the limit.
  HBTempPosition reply(mUser->GetTempFile());
  reply.CreateNode(mUser->GetTempFile());
  const uint8_t count[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD};
  reply.Put(KEnd, count, 8);
  const std::string stream = ReplyRow("banana", "yellow") + ReplyRow("blueberry", "") +
                             ReplyRow("b\xC3\xA9" "b\xC3\xA9", "green");
  reply.Put(KBegin, stream.data(), uint32_t(stream.size()));
  Task task(1, 0, 0, 0, nullptr);
  data->ReadRemoteReply(reply, context, task);
  ASSERT_EQ(data->GetStatus().code, 0);
  EXPECT_EQ(data->GetValueCount(), 3u);
  EXPECT_TRUE(data->IsTruncated());
  DBData value;
  HBSerialKey<9> row;
  row.SetSerialKeyValue(3);
  DBRecordCursor cursor(*mUser, data->GetTempTableKey(), row);
  ASSERT_EQ(cursor.GetData(value, data->GetPrimaryTempSpec(), data->GetPrimaryTempField(), 0,
                           0xFFFF).code, 0);
  EXPECT_EQ(Str(value), u"b\u00E9b\u00E9");
  ASSERT_EQ(cursor.GetData(value, data->GetSecondaryTempSpec(), data->GetSecondaryTempField(), 0,
                           0xFFFF).code, 0);
  EXPECT_EQ(Str(value), u"green");
}

TEST_F(ValueListIterTest, MalformedHostRepliesFailWithoutReadingPastTheirEnd) {
  DBValueList list(mUser.get(), FieldList(0, true));
  const std::string good = ReplyRow("apple", "red");
  const std::vector<std::string> streams = {
      good.substr(0, good.size() - 1),          // a string cut short
      std::string("\x0A", 1) + good.substr(1),  // a row key longer than 9 bytes
      good,                                     // one row where two are announced
  };
  for (const std::string& stream : streams) {
    RefCountedObjPtr<DBFieldValueListData> data(new DBFieldValueListData(list, nullptr, mTable));
    DBValueListGenerationContext context(*data, nullptr, nullptr);
    HBTempPosition reply(mUser->GetTempFile());
    reply.CreateNode(mUser->GetTempFile());
    const uint8_t count[8] = {0, 0, 0, 0, 0, 0, 0, 2};
    reply.Put(KEnd, count, 8);
    reply.Put(KBegin, stream.data(), uint32_t(stream.size()));
    Task task(1, 0, 0, 0, nullptr);
    data->ReadRemoteReply(reply, context, task);
    EXPECT_EQ(data->GetStatus().code, -1);
  }
  // A local file is not generated on a host.
  RefCountedObjPtr<DBFieldValueListData> data(new DBFieldValueListData(list, nullptr, mTable));
  DBValueListGenerationContext context(*data, nullptr, nullptr);
  Task task(1, 0, 0, 0, nullptr);
  data->GenerateRemote(context, task);
  EXPECT_EQ(data->GetStatus().code, -1);
}

TEST_F(ValueListIterTest, RelatedOnlyListsAreMadeForEveryIteratorAndNeverCached) {
  Record(u"pear");
  Record(u"apple");
  Record(u"pear");
  const HBKey<8> list = FieldList(DBValueList::kRelatedValuesOnly);
  {
    // No current record: nothing relates.
    DBValueListIterPtr none = Iter(list);
    EXPECT_EQ(none->GetStatus().code, 103);
  }
  DBRecordCursor current(mSet, KBegin);
  ASSERT_TRUE(current.GetNext());
  DBValueList value(mUser.get(), list);
  const Locale locale = DBFileUser::GetLocale(mUser.get());
  DBValueListIterPtr a(value, &current, mTable, 1, locale, false, false);
  DBValueListIterPtr b(value, &current, mTable, 1, locale, false, false);
  ASSERT_EQ(a->GetStatus().code, 0);
  EXPECT_EQ(ByOffset(a), (V{u"apple", u"pear"})) << "the set's values, once each, in order";
  EXPECT_NE(a->GetData(), b->GetData());
  EXPECT_EQ(CountValueListCacheEntries(), 0u);
}

TEST_F(ValueListIterTest, RelatedListsSortedByTheirSecondFieldAreResorted) {
  Record(u"pear", u"green");
  Record(u"apple", u"red");
  Record(u"plum", u"blue");
  const HBKey<8> list = FieldList(
      DBValueList::kRelatedValuesOnly | DBValueList::kSortBySecondField, /*second=*/true);
  DBRecordCursor current(mSet, KBegin);
  ASSERT_TRUE(current.GetNext());
  DBValueListIterPtr iter(DBValueList(mUser.get(), list), &current, mTable, 1,
                          DBFileUser::GetLocale(mUser.get()), false, false);
  ASSERT_EQ(iter->GetStatus().code, 0);
  EXPECT_EQ(ByOffset(iter), (V{u"plum blue", u"pear green", u"apple red"}));
  EXPECT_EQ(All(iter), ByOffset(iter));
  EXPECT_EQ(iter->FindValue(Text(u"apple")), 2);
}

TEST_F(ValueListIterTest, EachDatabaseSessionHasItsOwnEntry) {
  Record(u"apple");
  const HBKey<8> list = CustomList(u"x\ry");
  DBValueListIterPtr mine = Iter(list);
  DBSession other;
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  std::shared_ptr<DBFileUser> theirs = DBFileUser::Create(&other, mFile, temp);
  {
    DBValueListIterPtr iter(DBValueList(theirs.get(), list), nullptr, KUnknown, 1,
                            DBFileUser::GetLocale(theirs.get()), false, false);
    ASSERT_EQ(iter->GetStatus().code, 0);
    EXPECT_NE(iter->GetData(), mine->GetData());
    EXPECT_EQ(CountValueListCacheEntries(), 2u);
  }
  theirs.reset();
  EXPECT_EQ(CountValueListCacheEntries(), 1u) << "the other session's file user took its entry";
}

TEST_F(ValueListIterTest, PrefixMatchLengthsFollowTheCollation) {
  Record(u"Apple");
  DBValueListIterPtr field = Iter(FieldList());
  ASSERT_EQ(field->GetStatus().code, 0);
  EXPECT_EQ(field->GetPrefixMatchLength(Text(u"ap"), Text(u"Apple")), 2u);
  EXPECT_EQ(field->GetPrefixMatchLength(Text(u"apx"), Text(u"Apple")), 0u);
  DBValueListIterPtr custom = Iter(CustomList(u"Apple"));
  EXPECT_EQ(custom->GetPrefixMatchLength(Text(u"apx"), Text(u"Apple")), 3u)
      << "custom lists compare lengths only";
}

TEST(ValueListIterStaticTest, PrefixCompareAndKeyTruncation) {
  const International& intl = Locale::FixedInternationals(Locale::kType_English);
  EXPECT_EQ(DBValueListIter::PrefixCompare(Text(u"ap"), Text(u"Apple"), 1, intl, false), 0);
  EXPECT_EQ(DBValueListIter::PrefixCompare(Text(u"b"), Text(u"apple"), 1, intl, false), 1);
  EXPECT_EQ(DBValueListIter::PrefixCompare(Text(u"a"), Text(u"banana"), 1, intl, false), -1);
  HBKey<255> first, second;
  std::vector<uint8_t> bytes(255, 0x41);
  first.Set(bytes.data(), 200);
  second.Set(bytes.data(), 50);
  DBValueListIter::TruncateSecondaryKey(first, second);
  EXPECT_EQ(first.GetLength() + second.GetLength(), 220u);
  first.Set(bytes.data(), 219);
  second.Set(bytes.data(), 50);
  DBValueListIter::TruncateSecondaryKey(first, second);
  EXPECT_EQ(second, KBegin);
}

}  // namespace
}  // namespace DBValueListIter_test
}  // namespace Velmar
