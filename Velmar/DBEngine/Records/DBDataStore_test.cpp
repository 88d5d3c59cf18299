// The stored form of typed values on a real file: the exact bytes of plain
// and streamed values around the 1000-byte boundary, style runs, round
// trips, locale translation on save, container references, and damaged
// stored values.
#include "Velmar/DBEngine/Records/DBData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/SCSU.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBDataStore_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A key of one sub-key holding `b`.
HBKey<255> StoreKey(uint8_t b) {
  HBKey<255> k;
  const uint8_t body[] = {1, b};
  k.Set(body, 2);
  return k;
}

std::string Utf8(const unistring& s) {
  std::string out;
  s.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

std::string TextOf(const DBData& d) {
  unistring out;
  (void)d.GetAsText().GetBuffer().Get(out, 0, d.GetAsText().GetLength());
  return Utf8(out);
}

Bytes Header(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(w >> s));
  }
  return b;
}

class DBDataStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(false, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame, nullptr, false,
                      false, false);
    // The values go into a plain keyed file; the database file (never
    // opened) only lends the file user its locale.
    mStore = std::make_unique<HBFile>(testing::PathOf(mFolder.File("v.db")));
    ASSERT_EQ(mStore->CreateOpen(nullptr, nullptr).code, 0);
    mFile = std::make_unique<DBFile>(testing::PathOf(mFolder.File("v.qnr12")), &mSession);
    mFile->mLocale = Locale(Locale::kType_English);
    mUser = std::make_unique<DBFileUser>(nullptr, mFile.get());
    mRoot = std::make_unique<HBPosition>(mStore.get());
  }
  void TearDown() override {
    mRoot.reset();
    (void)mFile.release();  // the file user closes and deletes its file
    mUser.reset();
    mStore.reset();
    HBEngine::Shutdown();
  }

  // Kind of the entry at `key` (below `parent` when given) and its bytes.
  uint32_t Raw(const HBAbstractKey& key, Bytes& bytes, const HBAbstractKey* parent = nullptr) {
    HBPosition p(mStore.get());
    if (parent && !p.GetAnchor(p, *parent)) return 0;
    uint8_t buf[1000];
    uint32_t n = 0;
    const uint32_t kind = p.Get(key, buf, n, sizeof buf);
    bytes.assign(buf, buf + (kind == HBPosition::kDataEntry ? n : 0));
    return kind;
  }

  Error SaveText(const unistring& text, const HBAbstractKey& key) {
    DBData v;
    EXPECT_EQ(v.SetAsText(text, Locale(Locale::kType_English), kDBDataType_Text).code, 0);
    return v.Save(mUser.get(), *mRoot, key, kDBDataType_Text, KUnknown, nullptr);
  }

  testing::TempFolder mFolder;
  DBSession mSession;
  std::unique_ptr<HBFile> mStore;
  std::unique_ptr<DBFile> mFile;
  std::unique_ptr<DBFileUser> mUser;
  std::unique_ptr<HBPosition> mRoot;
};

Bytes Scrambled(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) b.push_back(uint8_t(c) ^ SCSU::kStoredByteKey);
  return b;
}

TEST_F(DBDataStoreTest, PlainAndStreamedForms) {
  struct Case {
    const char* name;
    unistring text;
    bool plain;
    Bytes header;  // under KBegin when streamed
  };
  const Case cases[] = {
      {"ascii word", unistring(u"Hello"), true, {}},
      {"line feed", unistring(u"a\nb"), false, Header({3})},
      {"above U+01A9", unistring(u"\u03A9"), false, Header({3, 1})},
      {"999 bytes", unistring(999, u'a'), true, {}},
      {"1000 bytes", unistring(1000, u'a'), true, {}},
      {"1001 bytes", unistring(1001, u'a'), false, Header({1001, 1001, 4})},
  };
  uint8_t k = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HBKey<255> key = StoreKey(k++);
    ASSERT_EQ(SaveText(c.text, key).code, 0);
    Bytes bytes;
    const uint32_t kind = Raw(key, bytes);
    if (c.plain) {
      ASSERT_EQ(kind, HBPosition::kDataEntry);
      EXPECT_EQ(bytes, Scrambled(Utf8(c.text)));
      continue;
    }
    ASSERT_EQ(kind, HBPosition::kHierarchyEntry);
    ASSERT_EQ(Raw(KBegin, bytes, &key), HBPosition::kDataEntry);
    EXPECT_EQ(bytes, c.header);
    DBData back;
    ASSERT_EQ(back.Load(mUser.get(), *mRoot, key, kDBDataType_Text, 3, KUnknown).code, 0);
    EXPECT_EQ(TextOf(back), Utf8(c.text));
  }
  // 1001 bytes: blobs of 1000 and 1 under the serial sub-keys 1 and 2.
  const HBKey<255> big = StoreKey(6);
  Bytes blob;
  EXPECT_EQ(Raw(HBSerialKey<9>(1), blob, &big), HBPosition::kDataEntry);
  EXPECT_EQ(blob.size(), 1000u);
  EXPECT_EQ(Raw(HBSerialKey<9>(2), blob, &big), HBPosition::kDataEntry);
  EXPECT_EQ(blob.size(), 1u);
}

TEST_F(DBDataStoreTest, StyledTextKeepsItsRuns) {
  DBData v;
  Text& text = v.GetTextObj();
  CharacterStyle bold;
  bold.AddFace(CharacterStyle::kBold);
  ASSERT_EQ(text.Append(bold, unistring(u"B")).code, 0);
  ASSERT_EQ(text.Append(CharacterStyle(), unistring(u"old")).code, 0);
  v.SetTextState(Locale(Locale::kType_English), kDBDataType_Text);
  const HBKey<255> key = StoreKey(9);
  ASSERT_EQ(v.Save(mUser.get(), *mRoot, key, kDBDataType_Text, KUnknown, nullptr).code, 0);

  Bytes bytes;
  ASSERT_EQ(Raw(key, bytes), HBPosition::kHierarchyEntry);
  ASSERT_EQ(Raw(KBegin, bytes, &key), HBPosition::kDataEntry);
  EXPECT_EQ(bytes, Header({4, 4, 5})) << "character runs and simple text";
  HBKey<255> runs;
  runs.Concat(key, KEnd, DBData::KCharacterRunKey);
  EXPECT_NE(Raw(runs, bytes), HBPosition::kNoEntry);

  DBData back;
  ASSERT_EQ(back.Load(mUser.get(), *mRoot, key, kDBDataType_Text, 3, KUnknown).code, 0);
  EXPECT_EQ(TextOf(back), "Bold");
  CharacterStyle first, second;
  back.GetAsText().GetStyle(first, 0);
  back.GetAsText().GetStyle(second, 2);
  EXPECT_TRUE(first.mFace & CharacterStyle::kBold);
  EXPECT_FALSE(second.mFace & CharacterStyle::kBold);

  DBData unstyled;
  ASSERT_EQ(unstyled.Load(mUser.get(), *mRoot, key, kDBDataType_Text, 0, KUnknown).code, 0);
  EXPECT_EQ(unstyled.GetAsText().CountNonDefaultCharacterStyleRuns(), 0u)
      << "a style mask of 0 loads no runs";
}

TEST_F(DBDataStoreTest, EmptyValuesDeleteAndMissingValuesLoadEmpty) {
  const HBKey<255> key = StoreKey(20);
  ASSERT_EQ(SaveText(u"x", key).code, 0);
  Bytes bytes;
  ASSERT_EQ(Raw(key, bytes), HBPosition::kDataEntry);
  DBData empty;
  FixPt none;
  none.SetEmpty(true);
  empty.SetAsNumber(none, kDBDataType_Number);
  ASSERT_EQ(empty.Save(mUser.get(), *mRoot, key, kDBDataType_Number, KUnknown, nullptr).code, 0);
  EXPECT_EQ(Raw(key, bytes), HBPosition::kNoEntry);

  DBData missing;
  EXPECT_EQ(missing.Load(mUser.get(), *mRoot, key, kDBDataType_Date, 3, KUnknown).code, 0);
  EXPECT_TRUE(missing.IsEmpty());
  EXPECT_EQ(missing.GetDataType(), kDBDataType_Date);
  EXPECT_EQ(missing.Load(mUser.get(), *mRoot, key, kDBDataType_Text, DBData::kExistenceProbe,
                         KUnknown)
                .code,
            8);
  ASSERT_EQ(SaveText(u"y", key).code, 0);
  EXPECT_EQ(missing.Load(mUser.get(), *mRoot, key, kDBDataType_Text, DBData::kExistenceProbe,
                         KUnknown)
                .code,
            0);
}

TEST_F(DBDataStoreTest, NumbersAreStoredInTheFilesLocale) {
  mFile->mLocale = Locale(Locale::kType_German);
  DBData typed;
  ASSERT_EQ(typed.SetAsText(unistring(u"1234.5"), Locale(Locale::kType_English),
                            kDBDataType_Number)
                .code,
            0);
  const HBKey<255> key = StoreKey(30);
  ASSERT_EQ(typed.Save(mUser.get(), *mRoot, key, kDBDataType_Number, KUnknown, nullptr).code, 0);
  Bytes bytes;
  ASSERT_EQ(Raw(key, bytes), HBPosition::kDataEntry);
  EXPECT_EQ(bytes, Scrambled("1234,5"));

  DBData back;
  ASSERT_EQ(back.Load(mUser.get(), *mRoot, key, kDBDataType_Number, 3, KUnknown).code, 0);
  FixPt expected;
  expected = 1234.5;
  EXPECT_TRUE(back.GetAsNumber() == expected);

  // A date set natively is written in the file's conventions.
  DateTime date;
  date.SetDate(2020, 3, 4, true);
  DBData d;
  d.SetDateTime(date, kDBDataType_Date, kDBDataType_Date);
  ASSERT_EQ(d.Save(mUser.get(), *mRoot, key, kDBDataType_Date, KUnknown, nullptr).code, 0);
  ASSERT_EQ(Raw(key, bytes), HBPosition::kDataEntry);
  EXPECT_EQ(bytes, Scrambled("04.03.2020"));
  DBData dback;
  ASSERT_EQ(dback.Load(mUser.get(), *mRoot, key, kDBDataType_Date, 3, KUnknown).code, 0);
  EXPECT_TRUE(dback.GetAsDate() == d.GetAsDate());
}

TEST_F(DBDataStoreTest, ContainerReferenceTexts) {
  struct Case {
    const char16_t* text;
    bool reference;
  };
  const Case cases[] = {
      {u"1A2B\uE000", true},
      {u"1a2b\uE000", true},
      {u"01.0203\uE000", true},
      {u"01020304\uE000", true},     // five key bytes with the length byte
      {u"0102030405\uE000", false},  // six
      {u"1G\uE000", false},
      {u"1A2B", false},
      {u"file:/a.txt", false},
  };
  const HBKey<255> key = StoreKey(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(unistring(c.text)));
    ASSERT_EQ(SaveText(unistring(c.text), key).code, 0);
    DBData v;
    ASSERT_EQ(v.Load(mUser.get(), *mRoot, key, kDBDataType_Binary, 3, KUnknown).code, 0);
    if (c.reference) {
      EXPECT_EQ(v.GetCurrentKind(), kDBDataType_Binary);
      EXPECT_TRUE(v.GetBinaryData()->IsLibraryReference());
      unistring back;
      v.GetBinaryData()->GetLibraryKey().InternalKeyToText(back);
      unistring expected(c.text);
      expected.pop_back();
      for (char16_t& ch : expected) {
        if (ch >= u'a' && ch <= u'f') ch = char16_t(ch - u'a' + u'A');
      }
      EXPECT_EQ(Utf8(back), Utf8(expected));
    } else {
      EXPECT_EQ(TextOf(v), Utf8(unistring(c.text))) << "stays a text-form container";
    }
  }
}

TEST_F(DBDataStoreTest, DamagedValuesLoadEmptyWithAnError) {
  const HBKey<255> key = StoreKey(50);
  struct Case {
    const char* name;
    Bytes header;
  };
  const Case cases[] = {
      {"more characters than bytes", Header({4, 4000})},
      {"huge character count", Header({4, 0xFFFFFFFFu, 4})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HBPosition p(mStore.get());
    p.Delete(key);
    ASSERT_TRUE(p.PutNode(key));
    ASSERT_TRUE(p.GetAnchor(p, key));
    p.Put(KBegin, c.header.data(), uint32_t(c.header.size()));
    const Bytes blob = Scrambled("abcd");
    p.Put(HBSerialKey<9>(1), blob.data(), uint32_t(blob.size()));
    DBData v;
    EXPECT_EQ(v.Load(mUser.get(), *mRoot, key, kDBDataType_Text, 3, KUnknown).code, 2);
    EXPECT_TRUE(v.IsEmpty());
  }
  // Blobs missing behind a sound header: the text ends early, nothing
  // crashes and the value stays usable.
  HBPosition p(mStore.get());
  p.Delete(key);
  ASSERT_TRUE(p.PutNode(key));
  ASSERT_TRUE(p.GetAnchor(p, key));
  const Bytes header = Header({3000});
  p.Put(KBegin, header.data(), uint32_t(header.size()));
  DBData v;
  (void)v.Load(mUser.get(), *mRoot, key, kDBDataType_Text, 3, KUnknown);
  (void)v.FullyLoadFromStream();
  EXPECT_LE(v.GetAsText().GetLength(), 3000u);
}

TEST_F(DBDataStoreTest, TranslateLeavesUnparsableDatesAlone) {
  DBData v;
  ASSERT_EQ(v.SetAsText(unistring(u"not a date"), Locale(Locale::kType_English),
                        kDBDataType_Text)
                .code,
            0);
  v.Translate(nullptr, kDBDataType_Date, Locale(Locale::kType_German), false);
  EXPECT_EQ(TextOf(v), "not a date");
  EXPECT_EQ(v.GetDataType(), kDBDataType_Date);

  DBData good;
  ASSERT_EQ(good.SetAsText(unistring(u"3/4/2020"), Locale(Locale::kType_English),
                           kDBDataType_Text)
                .code,
            0);
  good.Translate(nullptr, kDBDataType_Date, Locale(Locale::kType_German), false);
  EXPECT_EQ(TextOf(good), "04.03.2020");

  unistring number(u"1,234.5");
  DBData::TranslateToLocale(number, Locale(Locale::kType_English), Locale(Locale::kType_German),
                            kDBDataType_Number);
  EXPECT_EQ(Utf8(number), "1.234,5");
}

TEST_F(DBDataStoreTest, CatalogTextsMeanTheSameInEveryLocale) {
  const HBKey<255> key = StoreKey(60);
  const Locale german(Locale::kType_German);
  DBData::WriteTranslatedTextData(*mRoot, key, unistring(u"1,5"), german, true, false);
  unistring stored;
  ASSERT_NE(mRoot->Get(key, stored), HBPosition::kNoEntry);
  EXPECT_EQ(Utf8(stored), "1.5");
  unistring out(u"untouched");
  DBData::ReadTranslatedTextData(*mRoot, key, out, german, true, false);
  EXPECT_EQ(Utf8(out), "1,5");
  DBData::ReadTranslatedTextData(*mRoot, key, out, Locale(Locale::kType_English), true, false);
  EXPECT_EQ(Utf8(out), "1.5");
  unistring kept(u"kept");
  DBData::ReadTranslatedTextData(*mRoot, StoreKey(61), kept, german, true, false);
  EXPECT_EQ(Utf8(kept), "kept") << "nothing stored leaves the out string alone";
}

TEST_F(DBDataStoreTest, AWriteThatDoesNotLandIsReported) {
  DBData v;
  ASSERT_EQ(v.SetAsText(unistring(u"lost"), Locale(Locale::kType_English), kDBDataType_Text).code,
            0);
  HBPosition nowhere;  // bound to no file
  EXPECT_EQ(v.Save(mUser.get(), nowhere, StoreKey(70), kDBDataType_Text, KUnknown, nullptr).code,
            10);
  // A text that cannot be compressed (an unpaired surrogate) writes nothing.
  DBData broken;
  ASSERT_EQ(broken.SetAsText(unistring(u"a\xD800" u"b"), Locale(Locale::kType_English),
                             kDBDataType_Text)
                .code,
            0);
  EXPECT_EQ(
      broken.Save(mUser.get(), *mRoot, StoreKey(71), kDBDataType_Text, KUnknown, nullptr).code, 2);
  Bytes bytes;
  EXPECT_EQ(Raw(StoreKey(71), bytes), HBPosition::kNoEntry);
}

}  // namespace
}  // namespace DBDataStore_test
}  // namespace Velmar
