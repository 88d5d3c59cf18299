// Finders answered three ways on seeded records: from the index, by the
// record testers alone, and by a brute-force pass over the texts; then the
// pattern match (with a pattern that backtracks badly without memory),
// duplicates and empty fields.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBRecordTester.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBFinderFind_test {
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

class FinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Find.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Things").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    DBSchema fieldSchema(mUser.get());
    DBFieldCatalog* fields = fieldSchema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    ASSERT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::kText);
    ASSERT_EQ(field.SetName(u"Name").code, 0);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    mField = field.GetKey();
    ASSERT_EQ(fieldSchema.Commit(nullptr).code, 0);
    mSpec = DBFieldSpec(mTable, mField, 1);
  }
  void TearDown() override { mUser.reset(); }

  void Store(uint64_t id, const std::u16string& text) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KItems);
    path.Append(R(id));
    HBPosition record;
    record.SetAnchor(root, path);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), kDBDataType_Text)
                  .code,
              0);
    ASSERT_EQ(value.Save(mUser.get(), record, mField, kDBDataType_Text, mTable, nullptr).code, 0);
    DBRidList* all = mUser->GetTableProxy(mTable)->GetMasterRecList();
    all->Add(R(id));
    all->Flush(false);
    mTexts[id] = text;
  }
  const DBField& Field() {
    if (!mFieldObject)
      mFieldObject =
          std::make_unique<DBField>(mUser->GetTableProxy(mTable)->GetFieldCatalog(), mField);
    return *mFieldObject;
  }
  // The keys of a text for a scope, as the brute force sees them.
  std::set<std::string> KeysOf(const std::u16string& text, DBFinder::FindScope scope) {
    std::set<std::string> keys;
    TextBuffer buffer{unistring(text)};
    const International& intl =
        Locale::FixedInternationals(Locale::Type(Field().GetIndexLanguage()));
    TextIterator values(buffer, intl);
    bool any = false;
    while (values.GetNextValue()) {
      if (values.GetValueRange().start >= values.GetValueRange().end) continue;
      HBKey<255> key;
      if (scope == DBFinder::kWordScope) {
        while (values.GetNextWord()) {
          DBMetaTree::MakeIndexKey(key, values, Field(), false);
          keys.insert(std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize()));
        }
      } else {
        DBMetaTree::MakeIndexKey(key, values, Field(), true);
        keys.insert(std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize()));
        any = true;
      }
    }
    if (!any && scope != DBFinder::kWordScope) {
      const HBAbstractKey& null = DBMetaTree::KNullEntry;
      keys.insert(std::string(reinterpret_cast<const char*>(null.GetBytes()), null.GetSize()));
    }
    return keys;
  }
  HBKey<255> KeyOf(const char16_t* text, bool word) {
    HBKey<255> key;
    TextBuffer buffer{unistring(text)};
    TextIterator it(buffer, Locale::FixedInternationals(Locale::Type(Field().GetIndexLanguage())));
    it.GetNextValue();
    if (word) it.GetNextWord();
    DBMetaTree::MakeIndexKey(key, it, Field(), !word);
    return key;
  }
  // Runs a finder through Find and through its record-scan strategy.
  void Both(const DBFinder& finder, const DBAbstractRidList& candidates, std::set<uint64_t>& index,
            std::set<uint64_t>& scan) {
    DBTempRidList a(*mUser);
    ASSERT_EQ(finder.Find(*mUser, a, candidates, false, nullptr).code, 0);
    index = Ids(a);
    DBTempRidList b(*mUser);
    Error e;
    switch (finder.mKind) {
      case DBFinder::kKeyRange: e = finder.DoFindKeyRange(*mUser, b, candidates, false, nullptr); break;
      case DBFinder::kDuplicates:
      case DBFinder::kLaterDuplicates:
        e = finder.DoFindDuplicates(*mUser, b, candidates, nullptr);
        break;
      default: e = finder.DoFindKeyMatch(*mUser, b, candidates, false, nullptr); break;
    }
    ASSERT_EQ(e.code, 0);
    scan = Ids(b);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mField;
  DBFieldSpec mSpec;
  std::unique_ptr<DBField> mFieldObject;
  std::map<uint64_t, std::u16string> mTexts;
};

TEST_F(FinderTest, IndexScanAndBruteForceAgree) {
  const std::u16string words[] = {u"pear", u"fig", u"Fig", u"lime", u"kiwi", u"date", u"plum"};
  std::mt19937 random(21);
  for (uint64_t id = 1; id <= 50; ++id) {
    std::u16string text;
    const int n = int(random() % 4);
    for (int i = 0; i < n; ++i) {
      if (i) text += random() % 3 == 0 ? u"\r" : u" ";
      text += words[random() % 7];
    }
    Store(id, text);
  }
  // Candidates: every other record.
  DBTempRidList candidates(*mUser);
  for (uint64_t id = 1; id <= 50; id += 2) candidates.Add(R(id));

  for (int round = 0; round < 24; ++round) {
    const bool word = round % 2 == 0;
    const DBFinder::FindScope scope = word ? DBFinder::kWordScope : DBFinder::kValueScope;
    std::set<uint64_t> oracle;
    std::set<uint64_t> index;
    std::set<uint64_t> scan;
    if (round % 4 < 2) {
      const char16_t* probe = words[random() % 7].c_str();
      DBFinder finder(mSpec, DBFinder::kKeyMatch);
      finder.mScope = scope;
      finder.mLowKey = KeyOf(probe, word);
      HBKey<255> key(finder.mLowKey);
      const std::string want(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
      for (uint64_t id = 1; id <= 50; id += 2)
        if (KeysOf(mTexts[id], scope).count(want)) oracle.insert(id);
      Both(finder, candidates, index, scan);
    } else {
      HBKey<255> a = KeyOf(words[random() % 7].c_str(), true);
      HBKey<255> b = KeyOf(words[random() % 7].c_str(), true);
      if (b < a) std::swap(a, b);
      DBFinder finder(mSpec, a, b);
      finder.mScope = DBFinder::kWordScope;
      finder.mFlags = uint8_t(random() % 4);
      for (uint64_t id = 1; id <= 50; id += 2) {
        for (const std::string& s : KeysOf(mTexts[id], DBFinder::kWordScope)) {
          HBKey<255> k = HBAbstractKey::FromBytes(reinterpret_cast<const uint8_t*>(s.data()));
          // The low end decides first: [a, a] with kIncludeLow alone
          // passes a.
          const bool in = (k == a && (finder.mFlags & DBFinder::kIncludeLow)) ||
                          (k > a && (k < b || (k == b && (finder.mFlags & DBFinder::kIncludeHigh))));
          if (in) oracle.insert(id);
        }
      }
      Both(finder, candidates, index, scan);
    }
    EXPECT_EQ(index, oracle) << round;
    EXPECT_EQ(scan, oracle) << round;
  }
  // The index was built on the way.
  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTable, mField);
  EXPECT_TRUE(set->HasIndex(0xA0000000u));
}

TEST_F(FinderTest, EmptyValuesDuplicatesAndMismatches) {
  Store(1, u"A");
  Store(2, u"B");
  Store(3, u"A");
  Store(4, u"A");
  Store(5, u"");
  Store(6, u"\r\r");
  DBTempRidList all(*mUser);
  for (uint64_t id = 1; id <= 6; ++id) all.Add(R(id));
  std::set<uint64_t> index;
  std::set<uint64_t> scan;

  DBFinder dups(mSpec, DBFinder::kDuplicates);
  Both(dups, all, index, scan);
  EXPECT_EQ(index, (std::set<uint64_t>{1, 3, 4}));
  EXPECT_EQ(scan, index);
  DBFinder later(mSpec, DBFinder::kLaterDuplicates);
  Both(later, all, index, scan);
  EXPECT_EQ(index, (std::set<uint64_t>{3, 4}));
  EXPECT_EQ(scan, index);

  // Empty in value scope: no value and a text of returns only.
  DBFinder empty(mSpec, DBFinder::kKeyMatch);
  empty.mLowKey = DBMetaTree::KNullEntry;
  Both(empty, all, index, scan);
  EXPECT_EQ(index, (std::set<uint64_t>{5, 6}));
  EXPECT_EQ(scan, index);

  // A key no record has: the mismatch passes every candidate.
  DBFinder none(mSpec, DBFinder::kKeyMismatch);
  none.mLowKey = KeyOf(u"zebra", false);
  Both(none, all, index, scan);
  EXPECT_EQ(index, Ids(all));
  EXPECT_EQ(scan, index);

  // A range whose low key is above its high key passes nothing.
  DBFinder upside(mSpec, KeyOf(u"B", false), KeyOf(u"A", false));
  upside.mFlags = DBFinder::kIncludeLow | DBFinder::kIncludeHigh;
  Both(upside, all, index, scan);
  EXPECT_TRUE(index.empty());
  EXPECT_TRUE(scan.empty());

  // Record ids.
  DBFinder rid(mSpec, DBFinder::kRowIdMatch);
  rid.mLowKey = R(3);
  DBTempRidList out(*mUser);
  ASSERT_EQ(rid.Find(*mUser, out, all, false, nullptr).code, 0);
  EXPECT_EQ(Ids(out), (std::set<uint64_t>{3}));
  DBFinder range(mSpec, R(2), R(5));
  range.mKind = DBFinder::kRowIdRange;
  range.mFlags = DBFinder::kIncludeHigh;
  ASSERT_EQ(range.Find(*mUser, out, all, false, nullptr).code, 0);
  EXPECT_EQ(Ids(out), (std::set<uint64_t>{3, 4, 5}));
}

TEST_F(FinderTest, PatternsMatchWithBacktrackingAndMemory) {
  struct Case {
    std::vector<DBRegexType> items;
    std::vector<const char16_t*> operands;
    const char16_t* text;
    bool match;
  } cases[] = {
      {{kRegexLiteral, kRegexAnyText, kRegexLiteral}, {u"ab", u"ab"}, u"abab", true},
      {{kRegexLiteral, kRegexAnyText, kRegexLiteral}, {u"ab", u"ab"}, u"ab-ab", true},
      {{kRegexLiteral, kRegexAnyText, kRegexLiteral}, {u"ab", u"ab"}, u"ab", false},
      {{kRegexAnyText, kRegexLiteral, kRegexAnyText, kRegexLiteral}, {u"b", u"c"}, u"abxbc", true},
      {{kRegexAnyText, kRegexLiteral, kRegexAnyText, kRegexLiteral}, {u"b", u"c"}, u"abxb", false},
      {{kRegexDigit, kRegexDigit}, {}, u"12", true},
      {{kRegexDigit, kRegexDigit}, {}, u"\u0661\u0662", true},
      {{kRegexDigit, kRegexDigit}, {}, u"1a", false},
      {{kRegexLiteral, kRegexWordBoundary}, {u"ab"}, u"ab", true},
      {{kRegexOptionalChar, kRegexLiteral}, {u"x"}, u"x", true},
      {{kRegexOptionalChar, kRegexLiteral}, {u"x"}, u"ax", true},
      {{kRegexOptionalChar, kRegexLiteral}, {u"x"}, u"abx", false},
      {{}, {}, u"", false},
  };
  for (const Case& c : cases) {
    DBFinder finder(mSpec, DBFinder::kPatternMatch);
    finder.mScope = DBFinder::kFieldScope;
    finder.mItems = c.items;
    for (const char16_t* op : c.operands)
      finder.mOperands.push_back(std::make_unique<DBFindOperand>(TextBuffer{unistring(op)}, false));
    DBTempRidList result(*mUser);
    FindMatchTester tester(*mUser, finder, result);
    EXPECT_EQ(tester.MatchPattern(TextBuffer{unistring(c.text)}), c.match)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).size();
  }

  // "*a*a*a*a*a*b" over 400 a's: without memory this tries every way of
  // placing five a's; with it, each (item, position) fails once.
  DBFinder hard(mSpec, DBFinder::kPatternMatch);
  hard.mScope = DBFinder::kFieldScope;
  for (int i = 0; i < 5; ++i) {
    hard.mItems.push_back(kRegexAnyText);
    hard.mItems.push_back(kRegexLiteral);
    hard.mOperands.push_back(std::make_unique<DBFindOperand>(TextBuffer{unistring(u"a")}, true));
  }
  hard.mItems.push_back(kRegexAnyText);
  hard.mItems.push_back(kRegexLiteral);
  hard.mOperands.push_back(std::make_unique<DBFindOperand>(TextBuffer{unistring(u"b")}, true));
  DBTempRidList result(*mUser);
  FindMatchTester tester(*mUser, hard, result);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tester.MatchPattern(TextBuffer{unistring(std::u16string(400, u'a'))}));
  EXPECT_TRUE(tester.MatchPattern(TextBuffer{unistring(std::u16string(400, u'a') + u"b")}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Through Find on records: word scope.
  Store(1, u"red apple");
  Store(2, u"green pear");
  DBTempRidList all(*mUser);
  all.Add(R(1));
  all.Add(R(2));
  DBFinder word(mSpec, DBFinder::kPatternMatch);
  word.mScope = DBFinder::kWordScope;
  word.mItems = {kRegexLiteral, kRegexAnyText};
  word.mOperands.push_back(std::make_unique<DBFindOperand>(TextBuffer{unistring(u"app")}, false));
  DBTempRidList out(*mUser);
  ASSERT_EQ(word.Find(*mUser, out, all, false, nullptr).code, 0);
  EXPECT_EQ(Ids(out), (std::set<uint64_t>{1}));
}

}  // namespace
}  // namespace DBFinderFind_test
}  // namespace Velmar
