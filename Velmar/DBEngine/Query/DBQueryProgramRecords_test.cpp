// The record instructions of query programs run in process against the
// local operations they stand for: finds (10) with omit rows, skipped
// entries and a restricting list; projections (11) with and without a
// Bloom filter; joins (12) through stored predicates; sorts (14) whose
// tree, copied back into a set, orders it.  Found sets made, found,
// constrained and extended.  The host's abortable procedure: a call
// already aborted runs nothing, cancels reach only the operation of their
// own connection and call number.
#include "Velmar/DBEngine/Query/DBQueryProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBFind.h"
#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBQuickFind.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Find/DBProgramPosition.h"
#include "Velmar/DBEngine/Query/DBQueryProgramRunner.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueListData.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/BloomFilter.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBQueryProgramRecords_test {
namespace {

using Ids = std::set<uint64_t>;

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

Ids IdsOf(const DBAbstractRidList& list) {
  Ids ids;
  DBRidListIter iter(&list);
  iter.Invalidate();
  HBSerialKey<9> rid;
  while (iter.NextRid(rid)) ids.insert(rid.GetSerialKeyValue());
  return ids;
}

HBKey<255> Node(const HBAbstractKey& top, uint64_t serial) {
  HBKey<255> key(top);
  key.Append(HBSerialKey<9>(serial));
  return key;
}

// Installs a host-load sampler for one test and puts the previous back.
class LoadSample {
 public:
  explicit LoadSample(DBQueryProgram::LoadSampler sampler)
      : mPrevious(DBQueryProgram::sHostLoadSampler.exchange(sampler)) {}
  ~LoadSample() { DBQueryProgram::sHostLoadSampler.store(mPrevious); }

 private:
  DBQueryProgram::LoadSampler mPrevious;
};

uint32_t Idle() { return 10; }
uint32_t Busy() { return 64; }

// A session whose file 7 is the test's file user.
class ProgramSession : public DBSession {
 public:
  DBFileUser* GetFileUserRefFromID(uint32_t id) override { return id == 7 ? mFileUser : nullptr; }
  DBFileUser* mFileUser = nullptr;
};

class RecordProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Programs.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mSession.mFileUser = mUser.get();
    MakeTable(u"Colours", mTable, mField);
    MakeTable(u"Paints", mOther, mOtherField);
    // 1 red, 2 red blue, 3 blue, 4 green blue, 5 green, 6 (empty).
    const char16_t* texts[] = {u"red", u"red blue", u"blue", u"green blue", u"green", u""};
    for (uint64_t id = 1; id <= 6; ++id) Store(mTable, mField, id, texts[id - 1]);
    // Paints: 1 blue, 2 green, 3 green\rred (two values), 4 yellow.
    const char16_t* paints[] = {u"blue", u"green", u"green\rred", u"yellow"};
    for (uint64_t id = 1; id <= 4; ++id) Store(mOther, mOtherField, id, paints[id - 1]);
    for (auto [table, field] : {std::pair(mTable, mField), std::pair(mOther, mOtherField)}) {
      std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, table, field);
      ASSERT_EQ(set->IndexAll(0x80000000u).code, 0);
    }
    mRoot = std::make_unique<HBPosition>(mUser->GetTempFile(), HBKey<2>(KIndex));
  }
  void TearDown() override {
    mRoot.reset();
    mSession.mFileUser = nullptr;
    mUser.reset();
  }

  void MakeTable(const char16_t* name, HBSerialKey<5>& table, HBSerialKey<9>& fieldKey) {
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
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    ASSERT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::kText);
    ASSERT_EQ(field.SetName(u"Name").code, 0);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    fieldKey = field.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void Store(const HBAbstractKey& table, const HBAbstractKey& fieldKey, uint64_t id,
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
    ASSERT_EQ(value.Save(mUser.get(), record, fieldKey, kDBDataType_Text, table, nullptr).code, 0);
    DBRidList* all = mUser->GetTableProxy(table)->GetMasterRecList();
    all->Add(R(id));
    all->Flush(false);
  }
  // A word match on `word` in the colour field.
  DBFinder* Word(const char16_t* word) {
    auto* finder = new DBFinder(DBFieldSpec(mTable, mField, 1), DBFinder::kKeyMatch);
    finder->mScope = DBFinder::kWordScope;
    DBField field(mUser->GetTableProxy(mTable)->GetFieldCatalog(), mField);
    TextBuffer buffer{unistring(word)};
    TextIterator it(buffer, Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())));
    it.GetNextValue();
    it.GetNextWord();
    DBMetaTree::MakeIndexKey(finder->mLowKey, it, field, false);
    return finder;
  }
  void PutFinder(HBPosition& requests, uint64_t serial, const char16_t* word) {
    std::unique_ptr<DBFinder> finder(Word(word));
    std::ostringstream bytes;
    SwapOStream stream(&bytes);
    finder->Write(stream, HBSerialKey<5>(mTable));
    const std::string data = bytes.str();
    requests.Put(HBSerialKey<9>(serial), data.data(), uint32_t(data.size()));
  }
  HBPosition Instruction(uint64_t serial, uint8_t code) {
    HBPosition p;
    p.SetAnchor(*mRoot, Node(KInstructions, serial));
    p.Put(KOpcode, &code, 1);
    const int32_t file = 7;
    p.InternalPutSwapped(KFileId, file);
    return p;
  }
  DBError Run() { return DBQueryProgram(*mRoot).Execute(&mSession, nullptr); }
  Ids List(const HBAbstractKey& key) {
    DBRidList list(*mRoot, key, false);
    return IdsOf(list);
  }
  void MakeList(const HBAbstractKey& key, const Ids& ids) {
    DBRidList list(*mRoot, key, false);
    list.Clear();
    for (uint64_t id : ids) list.Add(R(id));
    list.Flush(false);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  ProgramSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable, mOther;
  HBSerialKey<9> mField, mOtherField;
  std::unique_ptr<HBPosition> mRoot;
};

TEST_F(RecordProgramTest, ResultSetsFindConstrainAndExtend) {
  Error status;
  HBKey<16> name;
  name.Set("found", 5);
  std::shared_ptr<DBResultSet> found =
      DBResultSet::Create(*mUser, mTable, name, nullptr, true, &status);
  ASSERT_TRUE(found);
  EXPECT_EQ(status.code, 0);
  // A named set is shared; unnamed sets are new each time.
  EXPECT_EQ(DBResultSet::Create(*mUser, mTable, name, nullptr, true, nullptr), found);
  auto a = DBResultSet::Create(*mUser, mTable, KNull, nullptr, false, nullptr);
  auto b = DBResultSet::Create(*mUser, mTable, KNull, nullptr, false, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a->GetRowSetKey(), b->GetRowSetKey());

  // A named set stored without KAll starts explicit (and empty); an
  // unnamed one asked to include all is a master set.
  EXPECT_FALSE(found->IsMasterSet());
  EXPECT_TRUE(IdsOf(*found->GetRowIdList()).empty());
  found = DBResultSet::Create(*mUser, mTable, KNull, nullptr, true, nullptr);
  EXPECT_TRUE(found->IsMasterSet());
  // Extending a master set runs no find: all records, explicitly.
  DBFind green(*mUser, mTable);
  auto* greenRow = new DBFindRow(&green, false);
  greenRow->OnlyAdd(Word(u"green"));
  green.Add(greenRow);
  EXPECT_EQ(found->Extend(green).code, 0);
  EXPECT_FALSE(found->IsMasterSet());
  EXPECT_EQ(IdsOf(*found->GetRowIdList()), (Ids{1, 2, 3, 4, 5, 6}));

  DBFind blue(*mUser, mTable);
  auto* blueRow = new DBFindRow(&blue, false);
  blueRow->OnlyAdd(Word(u"blue"));
  blue.Add(blueRow);
  EXPECT_EQ(found->Find(blue).code, 0);
  EXPECT_EQ(IdsOf(*found->GetRowIdList()), (Ids{2, 3, 4}));
  EXPECT_TRUE(found->AreSummariesStale());
  EXPECT_EQ(found->Constrain(green).code, 0);
  EXPECT_EQ(IdsOf(*found->GetRowIdList()), (Ids{4}));
  EXPECT_EQ(found->Extend(blue).code, 0);
  EXPECT_EQ(IdsOf(*found->GetRowIdList()), (Ids{2, 3, 4}));

  // Quick find: every word must occur.
  struct QuickCase {
    std::vector<const char16_t*> words;
    int code;
    Ids ids;
  } quick[] = {
      {{u"blue"}, 0, {2, 3, 4}},
      {{u"red", u"blue"}, 0, {2}},
      {{u"green", u"blue", u"green"}, 0, {4}},
      {{u"red", u"green"}, 401, {}},
      {{u"yellow"}, 401, {}},
  };
  for (const QuickCase& c : quick) {
    DBQuickFind words(*mUser, Locale(Locale::kType_English), mTable);
    for (const char16_t* w : c.words) {
      DBQuickFindEntry entry;
      entry.mWord = unistring(w);
      entry.mFind = std::make_unique<DBFind>(*mUser, mTable);
      auto* row = new DBFindRow(entry.mFind.get(), false);
      row->OnlyAdd(Word(w));
      entry.mFind->Add(row);
      words.GetEntries().push_back(std::move(entry));
    }
    EXPECT_EQ(found->Find(words).code, c.code);
    EXPECT_EQ(IdsOf(*found->GetRowIdList()), c.ids);
    EXPECT_FALSE(found->IsMasterSet());
  }
}

TEST_F(RecordProgramTest, FindInstruction) {
  const HBKey<255> requests = Node(KUpload, 1), dest = Node(KDownload, 2),
                   within = Node(KUpload, 3);
  HBPosition find;
  find.SetAnchor(*mRoot, requests);
  PutFinder(find, 1, u"blue");
  find.Put(HBSerialKey<9>(2), "junk", 4);  // not a finder: skipped
  HBPosition step = Instruction(1, 10);
  step.Put(KSrc, requests);
  step.Put(KDest, dest);
  step.Put(KTableKey, mTable);
  ASSERT_EQ(Run().code, 0);
  EXPECT_EQ(List(dest), (Ids{2, 3, 4}));

  // An omit row within a restricting list: the list's records without
  // blue ones.
  find.Put(KBegin, nullptr, 0);
  MakeList(within, {1, 2, 5});
  step.Put(KMasterList, within);
  MakeList(dest, {});
  ASSERT_EQ(Run().code, 0);
  EXPECT_EQ(List(dest), (Ids{1, 5}));

  // Missing operands or an unknown file.
  step.Delete(KSrc);
  EXPECT_EQ(Run().code, -1);
  step.Put(KSrc, requests);
  const int32_t unknown = 8;
  step.InternalPutSwapped(KFileId, unknown);
  EXPECT_EQ(Run().code, 100);
}

TEST_F(RecordProgramTest, ProjectionAndJoinInstructionsEqualTheLocalOperations) {
  // Project colours 1..5 through their name and join into paints by equal
  // names: red (1, 2) -> 3; blue (2, 3, 4) -> 1; green (4, 5) -> 2, 3.
  const HBKey<255> rows = Node(KUpload, 1), list = Node(KUpload, 2), projected = Node(KDownload, 3),
                   preds = Node(KUpload, 4), joined = Node(KDownload, 5);
  MakeList(rows, {1, 3, 5});
  HBPosition fields;
  fields.SetAnchor(*mRoot, list);
  DBField target(mUser->GetTableProxy(mOther)->GetFieldCatalog(), mOtherField);
  const uint8_t info[2] = {DBField::kText, uint8_t(target.GetIndexLanguage())};
  fields.Put(mField, info, 2);
  HBPosition project = Instruction(1, 11);
  project.Put(KSrc, rows);
  project.Put(KDest, projected);
  project.Put(KProjList, list);
  project.Put(KTableKey, mTable);
  HBPosition predicates;
  predicates.SetAnchor(*mRoot, preds);
  DBJoinPred equal(DBJoinPred::kEqual);
  equal.mLeftField = mOtherField;
  equal.mRightField = mField;
  equal.Write(predicates, HBSerialKey<9>(1));
  HBPosition join = Instruction(2, 12);
  join.Put(KSrc, projected);
  join.Put(KDest, joined);
  join.Put(KJoinPreds, preds);
  join.Put(KTableKey, mOther);
  ASSERT_EQ(Run().code, 0);
  // 1 red -> 3, 3 blue -> 1, 5 green -> 2, 3.
  EXPECT_EQ(List(joined), (Ids{1, 2, 3}));

  // The same through the local operations.
  std::vector<DBFieldSpec> specs = {DBFieldSpec(mTable, mField, 1)};
  std::vector<DBJoinFieldInfo> infos = {DBJoinFieldInfo(info[0], info[1])};
  DBTempRidList source(*mUser);
  for (uint64_t id : {1, 3, 5}) source.Add(R(id));
  HBPosition area(mUser->GetTempFile());
  HBKey<8> local;
  local.Set("L", 1);
  ASSERT_EQ(DBQueryProgram::LocalProjection(*mUser, specs, infos, mTable, source, area, local,
                                            nullptr, false)
                .code,
            0);
  std::vector<DBJoinPred> direct = {equal};
  DBTempRidList out(*mUser);
  ASSERT_EQ(DBQueryProgram::LocalJoinProjection(*mUser, direct, mOther, area, local, out, nullptr).code, 0);
  EXPECT_EQ(IdsOf(out), List(joined));

  // A Bloom filter that holds only "green": the other rows' values are
  // left out, and the join finds the green paints only.
  BloomFilter filter(8192);
  filter.Add(unistring(u"green"));
  int length = 0;
  unsigned char* bytes = filter.Serialize(length);
  ASSERT_GT(length, 0);
  {
    BloomFilter copy(bytes, length);
    EXPECT_TRUE(copy.Exists(unistring(u"green")));
    EXPECT_FALSE(copy.Exists(unistring(u"blue")));
  }
  project.InternalPutSwapped(KOperand1, uint32_t(length));
  BlobProxy filterBytes(bytes, uint32_t(length));
  project.Put(KOperand2, filterBytes);
  delete[] bytes;
  mRoot->Delete(projected);
  ASSERT_EQ(Run().code, 0);
  EXPECT_EQ(List(joined), (Ids{2, 3}));

  // Missing predicates: -1, and nothing after the failing instruction.
  join.Delete(KJoinPreds);
  MakeList(joined, {9});
  EXPECT_EQ(Run().code, -1);
  EXPECT_EQ(List(joined), (Ids{9}));
}

// Existence tests of index values, as a client's unique validation asks
// them.
TEST_F(RecordProgramTest, ExistenceInstructionAnswersForRecordsNotExcluded) {
  DBField colour(mUser->GetTableProxy(mTable)->GetFieldCatalog(), mField);
  auto Key = [&](const char16_t* text) {
    HBKey<255> key;
    TextBuffer buffer{unistring(text)};
    DBMetaTree::MakeIndexKey(key, buffer, colour);
    return key;
  };
  const HBKey<255> values = Node(KUpload, 1), exclude = Node(KUpload, 2),
                   answer = Node(KDownload, 3);
  struct Case {
    std::vector<const char16_t*> values;
    Ids excluded;
    bool exists;
  } cases[] = {
      {{u"blue"}, {}, true},
      {{u"blue"}, {3}, false},          // the only record is the one checked
      {{u"blue"}, {1, 2}, true},
      {{u"red blue"}, {2}, false},      // a whole line is one value
      {{u"purple"}, {}, false},
      {{u"purple", u"green"}, {}, true},
      {{u"purple", u"green"}, {5}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.excluded) + std::to_string(c.values.size()));
    mRoot->DeleteBelow();
    HBPosition tested;
    tested.SetAnchor(*mRoot, values);
    for (const char16_t* v : c.values) tested.Put(Key(v), nullptr, 0);
    HBPosition step = Instruction(1, 18);
    step.Put(KSrc, values);
    step.Put(KDest, answer);
    step.Put(KTableKey, mTable);
    step.Put(KFieldKey, mField);
    if (!c.excluded.empty()) {
      HBPosition skip;
      skip.SetAnchor(*mRoot, exclude);
      for (uint64_t id : c.excluded) skip.Put(R(id), nullptr, 0);
      step.Put(KExcludeRows, exclude);
    }
    ASSERT_EQ(Run().code, 0);
    HBPosition out;
    ASSERT_TRUE(out.GetAnchor(*mRoot, answer));
    HBKey<8> result;
    ASSERT_NE(out.Get(KBegin, result, 8), HBPosition::kNoEntry);
    EXPECT_EQ(result, c.exists ? KTrue : KFalse);
  }
  // Missing operands do nothing; an unknown file is 100.
  mRoot->DeleteBelow();
  HBPosition step = Instruction(1, 18);
  step.Put(KSrc, values);
  step.Put(KDest, answer);
  step.Put(KTableKey, mTable);
  EXPECT_EQ(Run().code, 0);
  EXPECT_EQ(mRoot->Get(answer), HBPosition::kNoEntry);
  step.Put(KFieldKey, mField);
  const int32_t unknown = 8;
  step.InternalPutSwapped(KFileId, unknown);
  EXPECT_EQ(Run().code, 100);
}

// Lookups from a colour into paints by equal names when nothing matches
// exactly: the next higher value after "orange" is red (3), the next lower
// green (the first of 2, 3).
TEST_F(RecordProgramTest, LookupInstructionFindsTheNextLowerOrHigherValue) {
  const HBKey<255> rows = Node(KUpload, 4), list = Node(KUpload, 5), projected = Node(KUpload, 6),
                   preds = Node(KUpload, 7), found = Node(KDownload, 8);
  DBField paint(mUser->GetTableProxy(mOther)->GetFieldCatalog(), mOtherField);
  const uint8_t info[2] = {DBField::kText, uint8_t(paint.GetIndexLanguage())};
  struct Lookup {
    const char16_t* colour;
    bool higher;
    int code;
    uint64_t rid;  // 0: KUnknown
  } lookups[] = {
      {u"orange", true, 0, 3},
      {u"orange", false, 0, 2},
      {u"green", true, 0, 0},  // an exact match: nothing to look up
      {u"zebra", true, 401, 0},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(std::string(l.higher ? "higher " : "lower ") + char(l.colour[0]));
    mRoot->DeleteBelow();
    Store(mTable, mField, 7, l.colour);
    MakeList(rows, {7});
    HBPosition fields;
    fields.SetAnchor(*mRoot, list);
    fields.Put(mField, info, 2);
    HBPosition project = Instruction(1, 11);
    project.Put(KSrc, rows);
    project.Put(KDest, projected);
    project.Put(KProjList, list);
    project.Put(KTableKey, mTable);
    HBPosition predicates;
    predicates.SetAnchor(*mRoot, preds);
    DBJoinPred equal(DBJoinPred::kEqual);
    equal.mLeftField = mOtherField;
    equal.mRightField = mField;
    equal.Write(predicates, HBSerialKey<9>(1));
    HBPosition lookup = Instruction(2, 17);
    lookup.Put(KSrc, projected);
    lookup.Put(KDest, found);
    lookup.Put(KJoinPreds, preds);
    lookup.Put(KTableKey, mOther);
    lookup.Put(KLookupHigher, l.higher ? KTrue : KFalse);
    ASSERT_EQ(Run().code, l.code);
    HBPosition out;
    if (l.code != 0) {
      EXPECT_FALSE(out.GetAnchor(*mRoot, found));
      continue;
    }
    ASSERT_TRUE(out.GetAnchor(*mRoot, found));
    HBKey<16> rid;
    ASSERT_NE(out.Get(KBegin, rid, 16), HBPosition::kNoEntry);
    if (l.rid)
      EXPECT_EQ(rid, R(l.rid));
    else
      EXPECT_EQ(rid, KUnknown);
  }
  // Without predicates the lookup does nothing.
  mRoot->DeleteBelow();
  HBPosition bare = Instruction(1, 17);
  bare.Put(KSrc, projected);
  bare.Put(KDest, found);
  bare.Put(KTableKey, mOther);
  EXPECT_EQ(Run().code, 0);
  EXPECT_EQ(mRoot->Get(found), HBPosition::kNoEntry);
}

// One entry of a value-list stream.
struct ListEntry {
  uint64_t rid;
  std::string text;
  std::string second;
  bool operator==(const ListEntry& o) const {
    return rid == o.rid && text == o.text && second == o.second;
  }
};

std::ostream& operator<<(std::ostream& out, const ListEntry& e) {
  return out << e.rid << ":" << e.text << "/" << e.second;
}

// Reads the value-list result at `node`: its entries and its count.
void ReadValueList(HBPosition& root, const HBAbstractKey& node, bool second,
                   std::vector<ListEntry>& entries, int64_t& count) {
  entries.clear();
  count = 0x7FFF;
  HBPosition out;
  ASSERT_TRUE(out.GetAnchor(root, node));
  std::vector<uint8_t> bytes(4096);
  uint32_t size = 0;
  ASSERT_NE(out.Get(KBegin, bytes.data(), size, uint32_t(bytes.size())), HBPosition::kNoEntry);
  size_t at = 0;
  auto Text = [&]() {
    const uint32_t n = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                       uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    std::string text(reinterpret_cast<const char*>(&bytes[at + 4]), n);
    at += 4 + n;
    return text;
  };
  while (at < size) {
    ListEntry e;
    HBSerialKey<9> rid = HBAbstractKey::FromBytes(&bytes[at]);
    ASSERT_LE(bytes[at], 10);
    e.rid = rid.GetSerialKeyValue();
    at += bytes[at] + 1u;
    ASSERT_LE(bytes[at], 221);
    at += bytes[at] + 1u;  // the entry key
    e.text = Text();
    if (second) e.second = Text();
    entries.push_back(e);
  }
  ASSERT_EQ(at, size);
  uint8_t number[8] = {};
  ASSERT_EQ(out.Get(KEnd, number, size, 8), HBPosition::kDataEntry);
  ASSERT_EQ(size, 8u);
  count = 0;
  for (int i = 0; i < 8; ++i) count = int64_t(uint64_t(count) << 8 | number[i]);
}

// Value lists from the index: by value and by word, with a second field,
// a prefix and row limits.
TEST_F(RecordProgramTest, ValueListInstructionListsIndexEntriesWithTheirRecords) {
  const HBKey<255> result = Node(KDownload, 1);
  DBField colour(mUser->GetTableProxy(mTable)->GetFieldCatalog(), mField);
  auto Prefix = [&](const char16_t* text) {
    HBKey<255> key;
    DBValueListData::MakePrefixKey(Velmar::Text(unistring(text)), DBField::kText,
                                   Locale(Locale::Type(colour.GetIndexLanguage())), 1, key);
    return key;
  };
  using E = ListEntry;
  struct Case {
    const char* name;
    bool byValue;
    bool second;
    const char16_t* prefix;
    uint32_t limit;
    std::vector<ListEntry> entries;
    int64_t count;
  } cases[] = {
      {"by value", true, true, nullptr, 0,
       {E{3, "blue", "blue"}, E{5, "green", "green"}, E{4, "green blue", "green blue"},
        E{1, "red", "red"}, E{2, "red blue", "red blue"}},
       5},
      {"by word", false, false, nullptr, 0,
       {E{2, "blue", ""}, E{4, "green", ""}, E{1, "red", ""}}, 3},
      {"prefix, limit below the matches", true, false, u"gr", 1, {E{5, "green", ""}}, -1},
      {"prefix, limit at the matches", true, false, u"gr", 2,
       {E{5, "green", ""}, E{4, "green blue", ""}}, 2},
      {"prefix, limit above the matches", true, false, u"gr", 3,
       {E{5, "green", ""}, E{4, "green blue", ""}}, 2},
      {"prefix matching nothing", true, false, u"x", 3, {}, 0},
      {"prefix with limit 0", true, false, u"b", 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mRoot->DeleteBelow();
    HBPosition step = Instruction(1, 19);
    step.Put(KTableKey, mTable);
    step.Put(KFieldKey, mField);
    const uint8_t byValue = c.byValue ? 1 : 0;
    step.Put(KOperand1, &byValue, 1);
    step.Put(KDest, result);
    if (c.second) {
      step.Put(KOperand2, mTable);
      step.Put(KOperand3, mField);
    }
    if (c.prefix) {
      step.Put(KPrefixKey, Prefix(c.prefix));
      step.InternalPutSwapped(KRowLimit, c.limit);
    }
    ASSERT_EQ(Run().code, 0);
    std::vector<ListEntry> entries;
    int64_t count = 0;
    ReadValueList(*mRoot, result, c.second, entries, count);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(count, c.count);
  }
  // An unknown file.
  HBPosition step = Instruction(1, 19);
  const int32_t unknown = 8;
  step.InternalPutSwapped(KFileId, unknown);
  EXPECT_EQ(Run().code, 100);
}

TEST_F(RecordProgramTest, SortInstructionTreeOrdersTheClientsSet) {
  // The set to sort (records 1..5 by name, descending), saved under the
  // instruction's KSrc as a client does.
  DBSortSpec spec;
  spec.Add(DBSortSpec::Entry(DBSortSpec::Entry::kDescending, DBFieldSpec(mTable, mField, 1),
                             KUnknown, DBFieldSpec(KUnknown, KUnknown, 1), Locale::Type(0)));
  auto client = DBResultSet::Create(*mUser, mTable, KNull, nullptr, false, nullptr);
  for (uint64_t id = 1; id <= 5; ++id) client->AddRow(DBRow(R(id)));
  HBPosition step = Instruction(1, 14);
  client->SaveSet(step, KSrc);
  spec.Write(step, KOperand1);
  step.Put(KOperand2, mTable);
  const HBKey<255> dest = Node(KDownload, 1);
  step.Put(KDest, dest);
  {
    // A busy host declines and writes nothing.
    LoadSample busy(&Busy);
    EXPECT_EQ(Run().code, 3);
    EXPECT_EQ(mRoot->Get(dest), HBPosition::kNoEntry);
  }
  LoadSample idle(&Idle);
  ASSERT_EQ(Run().code, 0);

  // The client copies the tree into its set's KSorted and reloads the
  // order with the specification.
  HBPosition root(*mRoot);
  ASSERT_TRUE(client->GetPosition().CopyFrom(root, dest, KSorted, false));
  client->GetPosition().Delete(KStatus);
  spec.Write(client->GetPosition(), KSortOrder);
  const uint8_t sorted = 1;
  client->GetPosition().Put(KStatus, &sorted, 1);
  client->ReloadMetaTree(nullptr, true);
  std::vector<uint64_t> order;
  DBRow row;
  for (int64_t n = 1; client->CalcRowKey(n, row, false); ++n)
    order.push_back(row.GetRid().GetSerialKeyValue());
  // red blue, red, green blue, green, blue.
  EXPECT_EQ(order, (std::vector<uint64_t>{2, 1, 4, 5, 3}));
}

TEST_F(RecordProgramTest, AbortableOperationsAndCancels) {
  RCConnection connection(11), stranger(12);
  RCTransaction first(&connection, 86, 64, 1, 7, 0);
  RCTransaction second(&connection, 86, 64, 1, 7, 0);
  ASSERT_NE(first.GetTransactionID(), second.GetTransactionID());

  // A call already aborted runs nothing and registers nothing.
  first.SetAborted(true);
  bool ran = false;
  EXPECT_EQ(DBQueryProgram::RunAbortableOperationOnHost(
                [&]() {
                  ran = true;
                  return DBError(0);
                },
                first)
                .code,
            1);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(DBQueryProgram::CancelRunningOperation(first.GetTransactionID(), &connection));
  first.SetAborted(false);

  // While an operation runs: a cancel from another connection, or for
  // another call number, is ignored; the caller's own cancel stops the
  // operation's abortable task.
  DBError inner = DBQueryProgram::RunAbortableOperationOnHost(
      [&]() {
        EXPECT_FALSE(DBQueryProgram::CancelRunningOperation(first.GetTransactionID(), &stranger));
        EXPECT_FALSE(DBQueryProgram::CancelRunningOperation(second.GetTransactionID(), &connection));
        EXPECT_FALSE(first.IsAborted());
        DBError nested = DBQueryProgram::RunAbortableOperationOnHost(
            [&]() {
              // Two calls run at once; cancelling one leaves the other.
              EXPECT_TRUE(DBQueryProgram::CancelRunningOperation(second.GetTransactionID(), &connection));
              EXPECT_TRUE(second.IsAborted());
              EXPECT_FALSE(first.IsAborted());
              return DBError(0);
            },
            second);
        EXPECT_EQ(nested.code, 0);
        EXPECT_TRUE(DBQueryProgram::CancelRunningOperation(first.GetTransactionID(), &connection));
        EXPECT_TRUE(first.IsAborted());
        Task find(137, 1, 0, 10, Task::DefaultHandler());
        find.Begin();
        const bool goOn = find.Continue(1);
        find.End();
        return DBError(goOn ? 0 : 1);
      },
      first);
  EXPECT_EQ(inner.code, Thread::CurrentThread() ? 1 : 0);
  // Finished: the number is no longer known.
  EXPECT_FALSE(DBQueryProgram::CancelRunningOperation(first.GetTransactionID(), &connection));
}

// Points the test file at a host connection for one scope.
class HostedFile {
 public:
  HostedFile(DBFile& file, RCConnection* connection) : mFile(file) {
    mFile.mConnection.store(connection);
  }
  ~HostedFile() { mFile.mConnection.store(nullptr); }

 private:
  DBFile& mFile;
};

TEST_F(RecordProgramTest, RunnerRunsLocalProgramsAndCannotSendHostedOnes) {
  DBQueryProgramRunner runner(*mUser);
  EXPECT_EQ(runner.Execute(&mSession).code, -1);  // no program yet
  for (uint16_t version : {uint16_t(70), uint16_t(71)}) {
    runner.SetRemoteConnection(&*mUser);
    EXPECT_FALSE(runner.IsRemote());
    HBPosition step;
    HBKey<32> key;
    runner.GetProgramPosition()->CreateNextInstruction(1, step, key);
    step.InternalPutSwapped(KSrc, version);
    EXPECT_EQ(runner.Execute(&mSession).code, version == 70 ? 0 : 5);
  }
  // Each program starts empty: the failed step above is gone, and a
  // program without instructions fails.
  runner.SetRemoteConnection(nullptr);
  EXPECT_EQ(runner.Execute(&mSession).code, -1);

  // A local file's set is never sorted by a host.
  auto set = DBResultSet::Create(*mUser, mTable, KNull, nullptr, true, nullptr);
  DBSortSpec spec;
  spec.Add(DBSortSpec::Entry(DBSortSpec::Entry::kAscending, DBFieldSpec(mTable, mField, 1),
                             KUnknown, DBFieldSpec(KUnknown, KUnknown, 1), Locale::Type(0)));
  HBPosition dest(mUser->GetTempFile());
  EXPECT_EQ(runner.RemoteSort(*set, spec, dest, KSorted, false).code, -1);

  // A hosted file's program is not run here.
  RCConnection connection(31);
  HostedFile hosted(*mFile, &connection);
  runner.SetRemoteConnection(&*mUser);
  EXPECT_TRUE(runner.IsRemote());
  EXPECT_EQ(runner.Execute(&mSession).code, 20603);
}

TEST_F(RecordProgramTest, CatalogMemberAndTableInstructions) {
  // Paths of the database file: a catalog's KItems node with members 1
  // and 2, member 2 to be replaced, member 1 removed, member 3 added.
  HBKey<32> catalog;
  catalog.Set("cat", 3);
  HBKey<64> items(catalog);
  items.Append(KItems);
  HBPosition fileRoot(mUser->GetDBFile());
  {
    HBPosition members;
    members.SetAnchor(fileRoot, items);
    for (uint64_t m : {1u, 2u}) {
      HBPosition member;
      member.SetAnchor(members, HBSerialKey<9>(m));
      member.Put(KStatus, "old", 3);
    }
  }
  const HBKey<255> upload = Node(KUpload, 1), removed = Node(KUpload, 2), exists = Node(KDownload, 3),
                   missing = Node(KDownload, 4), read = Node(KDownload, 5);
  for (uint64_t m : {2u, 3u}) {
    HBPosition member;
    member.SetAnchor(*mRoot, Node(upload, m));
    member.Put(KStatus, "new", 3);
  }
  HBPosition gone;
  gone.SetAnchor(*mRoot, removed);
  gone.Put(HBSerialKey<9>(1), nullptr, 0);
  HBPosition write = Instruction(1, 40);
  write.Put(KSrc, upload);
  write.Put(KDest, items);
  write.Put(KDelList, removed);
  HBKey<64> two(items);
  two.Append(HBSerialKey<9>(2));
  HBPosition test = Instruction(2, 41);
  test.Put(KSrc, two);
  test.Put(KDest, exists);
  HBKey<64> one(items);
  one.Append(HBSerialKey<9>(1));
  HBPosition test2 = Instruction(3, 41);
  test2.Put(KSrc, one);
  test2.Put(KDest, missing);
  // A key stored at a path: the catalog's serial counter.
  HBKey<64> pointer(catalog);
  pointer.Append(KIndex);
  pointer.Append(KSerNum);
  fileRoot.Put(pointer, HBSerialKey<9>(77));
  HBPosition get = Instruction(4, 42);
  get.Put(KSrc, pointer);
  get.Put(KDest, read);
  ASSERT_EQ(Run().code, 0);

  HBKey<64> status(two);
  status.Append(KStatus);
  char bytes[4] = {};
  uint32_t size = 0;
  EXPECT_EQ(fileRoot.Get(status, bytes, size, 4), HBPosition::kDataEntry);
  EXPECT_EQ(std::string(bytes, size), "new");
  EXPECT_EQ(fileRoot.Get(one), HBPosition::kNoEntry);
  HBKey<64> three(items);
  three.Append(HBSerialKey<9>(3));
  EXPECT_NE(fileRoot.Get(three), HBPosition::kNoEntry);
  auto answer = [&](const HBAbstractKey& node) {
    HBPosition at;
    HBKey<255> value;
    if (at.GetAnchor(*mRoot, node)) at.Get(KBegin, value, 256);
    return value;
  };
  EXPECT_EQ(answer(exists), KTrue);
  EXPECT_EQ(answer(missing), KFalse);
  EXPECT_EQ(answer(read), HBSerialKey<9>(77));

  // The runner asks the local file directly.
  DBQueryProgramRunner runner(*mUser);
  EXPECT_TRUE(runner.NodeExists(two));
  EXPECT_FALSE(runner.NodeExists(one));
  HBKey<16> key;
  EXPECT_TRUE(runner.Get(pointer, key, 11));
  EXPECT_EQ(key, HBSerialKey<9>(77));
  HBKey<16> untouched(KUnknown);
  EXPECT_TRUE(runner.MemberExists(one, untouched, two));
  EXPECT_EQ(untouched, KUnknown);

  // 50 deletes the table; without its table key nothing runs.
  mRoot->Delete(KInstructions);
  HBPosition drop = Instruction(1, 50);
  EXPECT_EQ(Run().code, -1);
  drop.Put(KSrc, mOther);
  ASSERT_EQ(Run().code, 0);
  EXPECT_EQ(fileRoot.Get(mOther), HBPosition::kNoEntry);
  EXPECT_NE(fileRoot.Get(mTable), HBPosition::kNoEntry);
}

// A guest may read only what catalog currency checks ask about, and write
// only catalog members, and only with the whole file's privileges.
class RestrictedUser : public DBFileUser {
 public:
  RestrictedUser(DBSession* session, HBFile* temp) : DBFileUser(session, nullptr, temp) {}
  bool HasGlobalAccess() const override { return false; }
};

TEST_F(RecordProgramTest, CatalogInstructionsRefuseOtherPaths) {
  HBKey<32> catalog;
  catalog.Set("cat", 3);
  HBPosition fileRoot(mUser->GetDBFile());
  auto Path = [&](std::vector<HBKey<32>> parts) {
    HBKey<255> path(catalog);
    for (const HBKey<32>& part : parts) path.Append(part);
    return path;
  };
  const HBKey<32> items(KItems), index(KIndex), mod(KModCount), ser(KSerNum), member(R(4)),
      status(KStatus);
  HBKey<255> record(mTable);
  record.Append(KItems);
  record.Append(R(1));
  HBKey<255> recordField(record);
  recordField.Append(mField);
  struct Case {
    const char* name;
    HBKey<255> path;
    bool allowed;
  } cases[] = {
      {"member node", Path({items, member}), true},
      {"member modification count", Path({items, member, mod}), true},
      {"catalog modification count", Path({index, mod}), true},
      {"catalog serial counter", Path({index, ser}), true},
      {"catalog node", catalog, false},
      {"member item", Path({items, member, status}), false},
      {"catalog index item", Path({index, status}), false},
      {"a record's field", recordField, false},
      {"the table", HBKey<255>(mTable), false},
  };
  const HBKey<255> answer = Node(KDownload, 1);
  for (const Case& c : cases) {
    for (uint8_t code : {41, 42}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(code));
      mRoot->DeleteBelow();
      HBPosition step = Instruction(1, code);
      step.Put(KSrc, c.path);
      step.Put(KDest, answer);
      EXPECT_EQ(Run().code, c.allowed ? 0 : 9);
      if (!c.allowed) {
        EXPECT_EQ(mRoot->Get(answer), HBPosition::kNoEntry);
      }
    }
  }

  // Writing: only below a catalog's KItems node, only with global access.
  const HBKey<255> upload = Node(KUpload, 2);
  auto Write = [&](const HBAbstractKey& dest) {
    mRoot->DeleteBelow();
    HBPosition written;
    written.SetAnchor(*mRoot, Node(upload, 9));
    written.Put(KStatus, "new", 3);
    HBPosition step = Instruction(1, 40);
    step.Put(KSrc, upload);
    step.Put(KDest, dest);
    return Run().code;
  };
  HBKey<255> notes(mTable);
  notes.Append(KIndex);
  EXPECT_EQ(Write(notes), 9);
  EXPECT_EQ(Write(HBKey<255>(KItems)), 9);
  EXPECT_EQ(Write(Path({items})), 0);
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  auto restricted = std::make_unique<RestrictedUser>(&mSession, temp);
  mSession.mFileUser = restricted.get();
  EXPECT_EQ(Write(Path({items})), 9);
  mSession.mFileUser = mUser.get();
  restricted.reset();
  HBKey<255> written(Path({items}));
  written.Append(HBSerialKey<9>(9));
  EXPECT_NE(fileRoot.Get(written), HBPosition::kNoEntry);
  HBKey<255> stray(notes);
  stray.Append(HBSerialKey<9>(9));
  EXPECT_EQ(fileRoot.Get(stray), HBPosition::kNoEntry);
}

TEST_F(RecordProgramTest, MalformedRecordInstructionsFailCleanly) {
  // Each case: one instruction with damaged operands, then a second one
  // that must not run after a failure.
  const HBKey<255> rows = Node(KUpload, 1), dest = Node(KDownload, 2), marker = Node(KDownload, 3);
  struct Case {
    const char* name;
    uint8_t code;
    std::function<void(HBPosition&)> damage;
    int want;
  } cases[] = {
      // A request row without a readable request finds nothing.
      {"find without table", 10, [&](HBPosition& p) { p.Put(KSrc, rows); p.Put(KDest, dest); }, 0},
      {"find with garbage requests", 10,
       [&](HBPosition& p) {
         HBPosition requests;
         requests.SetAnchor(*mRoot, rows);
         requests.Put(HBSerialKey<9>(1), "\xff\xff\xff", 3);
         p.Put(KSrc, rows);
         p.Put(KDest, dest);
         p.Put(KTableKey, mTable);
       },
       0},
      {"projection with an absurd filter length", 11,
       [&](HBPosition& p) {
         p.Put(KSrc, rows);
         p.Put(KDest, dest);
         p.Put(KProjList, rows);
         p.Put(KTableKey, mTable);
         p.InternalPutSwapped(KOperand1, uint32_t(0xFFFFFFFF));
         p.Put(KOperand2, "xyz", 3);
       },
       0},
      {"join with unreadable predicates", 12,
       [&](HBPosition& p) {
         HBPosition preds;
         preds.SetAnchor(*mRoot, Node(KUpload, 9));
         preds.Put(HBSerialKey<9>(1), "\x09", 1);  // type 9: not a stored type
         p.Put(KSrc, rows);
         p.Put(KDest, dest);
         p.Put(KJoinPreds, Node(KUpload, 9));
         p.Put(KTableKey, mOther);
       },
       0},
      {"sort without destination", 14, [&](HBPosition& p) { p.Put(KOperand2, mTable); }, -1},
      {"key path too long for its room", 41,
       [&](HBPosition& p) {
         HBKey<255> longKey;
         for (int i = 0; i < 40; ++i) longKey.Append(HBSerialKey<9>(uint64_t(1000 + i)));
         p.Put(KSrc, longKey);
         p.Put(KDest, dest);
       },
       // Not a path that catalog checks ask about.
       9},
  };
  LoadSample idle(&Idle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mRoot->DeleteBelow();
    MakeList(rows, {1, 2});
    HBPosition first = Instruction(1, c.code);
    c.damage(first);
    HBPosition after = Instruction(2, 41);
    HBKey<64> member(mTable);
    member.Append(KItems);
    member.Append(R(1));
    after.Put(KSrc, member);
    after.Put(KDest, marker);
    EXPECT_EQ(Run().code, c.want);
    if (c.want != 0) {
      EXPECT_EQ(mRoot->Get(marker), HBPosition::kNoEntry);
    }
    if (c.code == 10) {
      EXPECT_TRUE(List(dest).empty());
    }
  }
}

TEST_F(RecordProgramTest, CancelCallCarriesTheCallNumberToTheHost) {
  RCConnection connection(41);
  HostedFile hosted(*mFile, &connection);
  // Not live: nothing is sent.
  DBCancelRemoteQueryProgram offline(*mUser);
  EXPECT_EQ(offline.Call(5).code, 20603);

  int peer = 0;
  connection.SetConnected(true);
  connection.SetPeer(&peer);
  std::vector<uint8_t> sent;
  connection.SetTransport([&sent](std::vector<uint8_t>& bytes, bool) {
    sent = bytes;
    return true;
  });
  RCTransaction running(&connection, 86, 64, 1, 7, 0);
  const uint64_t number = running.GetTransactionID() | (uint64_t(0x1234) << 32);
  DBCancelRemoteQueryProgram cancel(*mUser);
  EXPECT_EQ(cancel.Call(number).code, 0);
  // A one-way call leaves through the sending pool.
  while (connection.GetSendsInProgress() != 0) std::this_thread::yield();
  ASSERT_EQ(sent.size(), RCTransaction::kHeaderSize + 8);
  EXPECT_EQ(int8_t(sent[0]), DBCancelRemoteQueryProgram::kOpcode);
  // The payload: the number as one big-endian 64-bit value.
  uint64_t carried = 0;
  for (size_t i = RCTransaction::kHeaderSize; i < sent.size(); ++i) carried = carried << 8 | sent[i];
  EXPECT_EQ(carried, number);

  // The host performs it while a call of that number runs on the same
  // connection; a call with another number is not touched.
  RCTransaction host(&connection, 86, 64, 1, 7, 0);
  auto performCancel = [&](uint64_t which) {
    std::vector<uint8_t> bytes = sent;
    for (int i = 0; i < 8; ++i) bytes[RCTransaction::kHeaderSize + i] = uint8_t(which >> (56 - 8 * i));
    DBCancelRemoteQueryProgram received(&connection, uint32_t(bytes.size()), bytes.data(),
                                        uint32_t(bytes.size()), false);
    received.Perform();
  };
  DBQueryProgram::RunAbortableOperationOnHost(
      [&]() {
        performCancel(host.GetTransactionID() + 1000);
        EXPECT_FALSE(host.IsAborted());
        performCancel(host.GetTransactionID());
        EXPECT_TRUE(host.IsAborted());
        return DBError(0);
      },
      host);
  connection.SetConnected(false);
}

}  // namespace
}  // namespace DBQueryProgramRecords_test
}  // namespace Velmar
