// Font ids of a database file against a fake list of installed fonts: id
// issue (never 0xFFFF, never reused), best-match searches, duplicates, the
// mapper's match kinds and fallbacks, and the style translator.
#include "Velmar/DBEngine/Catalog/DBFontCatalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFontMapper.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Text/CharacterStyle.h"
#include "platform/Fonts/Fonts.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBFontCatalog_test {
namespace {

class FakeFonts : public Platform::FontCatalog {
 public:
  std::vector<Platform::FontFaceInfo> fonts;
  std::vector<std::string> families;
  std::vector<std::string> FamilyNames() const override { return families; }
  std::vector<std::string> FontNamesForFamily(const std::string&) const override { return {}; }
  bool MakeDescriptor(const std::string&, double, Platform::FontDescriptor&) const override {
    return false;
  }
  std::vector<Platform::FontFaceInfo> AvailableFonts() const override { return fonts; }

  void Add(const std::string& ps, const std::string& family) {
    Platform::FontFaceInfo f;
    f.postScriptName = ps;
    f.familyName = family;
    f.styleName = "Regular";
    fonts.push_back(f);
    families.push_back(family);
  }
};

class DBFontCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFonts.Add("ArialMT", "Arial");
    mFonts.Add("Helvetica", "Helvetica");
    mFonts.Add("Helvetica-Bold", "Helvetica Bold");
    mFonts.Add("TimesNewRomanPSMT", "Times New Roman");
    mManager = std::make_unique<DBFontManager>(&mFonts);
    mManager->RebuildMenuListAsync(nullptr);
    mManager->WaitUntilMenuListIsBuilt();
    mPrevious = SystemFontManager::sManager;
    SystemFontManager::sManager = mManager.get();

    mController.Start(false, 4096, nullptr, false, false, false);
    mManager->InitDefaults();  // reads the resource texts
    mUsers.push_back(MakeUser("a.qnr12"));
    mCatalog = mUsers[0]->GetFontCatalog();
  }
  void TearDown() override {
    mUsers.clear();
    SystemFontManager::sManager = mPrevious;
  }

  std::shared_ptr<DBFileUser> MakeUser(const std::string& name) {
    auto* file = new DBFile(testing::PathOf(mFolder.File(name)), &mSession);
    EXPECT_EQ(file->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    EXPECT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    return DBFileUser::Create(&mSession, file, temp);
  }

  static uint16_t Make(DBFontCatalog* catalog, const unistring& name, const unistring& ps,
                       SystemFontID::CodeSet codeSet) {
    DBFontEntry entry(catalog, DBFontEntry::kPlaceholderID);
    EXPECT_EQ(entry.InternalCreateNewEntry(name, ps, codeSet).code, 0);
    return entry.GetFontId();
  }

  SystemFontID Font(const char16_t* ps) const { return mManager->GetFontByName(ps); }

  FakeFonts mFonts;
  std::unique_ptr<DBFontManager> mManager;
  SystemFontManager* mPrevious = nullptr;
  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  std::vector<std::shared_ptr<DBFileUser>> mUsers;
  DBFontCatalog* mCatalog = nullptr;
};

TEST_F(DBFontCatalogTest, IdsAreNeverReusedNorThePlaceholder) {
  EXPECT_EQ(Make(mCatalog, u"A", u"", SystemFontID::kRoman), 0);
  EXPECT_EQ(Make(mCatalog, u"B", u"", SystemFontID::kRoman), 1);
  // An explicit id above the last raises the counter.
  ASSERT_EQ(mCatalog->Open(false).code, 0);
  {
    DBFontEntry entry(mCatalog, DBFontEntry::kPlaceholderID);
    const HBInt16Key wanted(0xFFFE);
    ASSERT_EQ(entry.Create(&wanted).code, 0);
    ASSERT_EQ(entry.SetName(u"C").code, 0);
    ASSERT_EQ(entry.Commit(true, nullptr).code, 0);
    DBFontEntry again(mCatalog, DBFontEntry::kPlaceholderID);
    EXPECT_EQ(again.Create(&wanted).code, Error(0xFFFF).code) << "taken";
  }
  ASSERT_EQ(mCatalog->Commit(true, nullptr).code, 0);
  // After 0xFFFE comes neither 0xFFFF nor the ids in use (0 and 1).
  EXPECT_EQ(Make(mCatalog, u"D", u"", SystemFontID::kRoman), 2);
  EXPECT_EQ(mCatalog->GetFontIds(), (std::vector<uint16_t>{0, 1, 2, 0xFFFE}));

  DBFontEntry entry(mCatalog, 0);
  EXPECT_EQ(entry.Delete(nullptr).code, Error(0xFFFF).code) << "entries are never removed";
  HBKey<8> key;
  EXPECT_EQ(mCatalog->GenerateMemberKey(key).code, Error(0xFFFF).code) << "not open";
}

TEST_F(DBFontCatalogTest, SearchesAndDuplicates) {
  uint16_t id = 99;
  EXPECT_FALSE(mCatalog->SearchForBestMatch(u"Nowhere", SystemFontID::kRoman, id, false));
  EXPECT_TRUE(mCatalog->GetFontIds().empty()) << "no entry without create";

  ASSERT_TRUE(mCatalog->SearchForBestMatch(u"ArialMT", SystemFontID::kRoman, id, true));
  DBFontEntry arial(mCatalog, id);
  EXPECT_EQ(arial.GetName(), u"Arial");
  EXPECT_EQ(arial.GetPostScriptName(false), u"ArialMT");
  uint16_t again = 99;
  ASSERT_TRUE(mCatalog->SearchForBestMatch(u"ArialMT", SystemFontID::kRoman, again, true));
  EXPECT_EQ(again, id);

  ASSERT_TRUE(mCatalog->SearchForBestMatch(u"Osaka", SystemFontID::kJapanese, id, true));
  DBFontEntry osaka(mCatalog, id);
  SystemFontID::CodeSet codeSet = SystemFontID::kRoman;
  ASSERT_TRUE(osaka.GetCodeSet(codeSet));
  EXPECT_EQ(codeSet, SystemFontID::kJapanese);
  EXPECT_EQ(osaka.GetPostScriptName(true), u"Osaka") << "no installed font: the name itself";

  // Several families: each derived in turn.
  const uint16_t pair = Make(mCatalog, u"Helvetica,Nowhere", u"", SystemFontID::kRoman);
  EXPECT_EQ(DBFontEntry(mCatalog, pair).GetPostScriptName(true), u"Helvetica,Nowhere");

  // Same name and PostScript name: a duplicate unless the code sets differ.
  DBFontEntry twin(mCatalog, DBFontEntry::kPlaceholderID);
  EXPECT_EQ(twin.InternalCreateNewEntry(u"Osaka", u"", SystemFontID::kJapanese).code, 12);
  EXPECT_EQ(Make(mCatalog, u"Osaka", u"", SystemFontID::kKorean) != 0, true);

  StoredFontInfo info;
  info.mFontId = 7;
  info.mFontName = u"x";
  info.mPostScriptName = u"y";
  mCatalog->FontIdToFontInfo(500, info);
  EXPECT_EQ(info.mFontName, u"");
  EXPECT_EQ(info.mFontId, 7) << "only the name is cleared";
  EXPECT_EQ(info.mPostScriptName, u"y");
}

TEST_F(DBFontCatalogTest, SubstitutesTerminateOnLoops) {
  std::vector<unistring> names;
  DBFontEntry::GetSubstituteNames(u"helvetica", names);
  EXPECT_EQ(names, (std::vector<unistring>{u"Arial", u"Helvetica"}));
  EXPECT_EQ(DBFontEntry::LocaleLanguageToCodeSet(Locale::Type(31)), SystemFontID::CodeSet(4));
  EXPECT_EQ(DBFontEntry::LocaleLanguageToCodeSet(Locale::Type(76)), SystemFontID::CodeSet(11));
  EXPECT_EQ(DBFontEntry::LocaleLanguageToCodeSet(Locale::Type(21)), SystemFontID::CodeSet(0));
}

TEST_F(DBFontCatalogTest, MapperKindsFallbacksAndTranslation) {
  ASSERT_EQ(mManager->mFallbackFont.load(), Font(u"ArialMT").GetID()) << "\"Arial\" by default";
  EXPECT_EQ(mManager->mDefaultFont.load(), mManager->mFallbackFont.load());
  EXPECT_EQ(mManager->mDefaultFontSize.load(), 12);

  const uint16_t helvetica = Make(mCatalog, u"Helvetica", u"", SystemFontID::kRoman);
  const uint16_t times = Make(mCatalog, u"Times", u"", SystemFontID::kRoman);
  const uint16_t none = Make(mCatalog, u"Nowhere", u"", SystemFontID::kRoman);
  const uint16_t helvetica2 = Make(mCatalog, u"Helvetica", u"Helvetica", SystemFontID::kKorean);

  DBFontMapper& mapper = mUsers[0]->GetFontMapper();
  EXPECT_EQ(mapper.MapToSystem(helvetica), Font(u"Helvetica"));
  EXPECT_EQ(mapper.GetMapping(helvetica)->mMatchKind, kStrMatch);
  EXPECT_EQ(mapper.MapToSystem(times), Font(u"TimesNewRomanPSMT"));
  EXPECT_EQ(mapper.GetMapping(times)->mMatchKind, kStrSubstitute);
  EXPECT_EQ(mapper.MapToSystem(none), Font(u"ArialMT"));
  EXPECT_EQ(mapper.GetMapping(none)->mMatchKind, kStrMissing);
  EXPECT_EQ(mapper.MapToSystem(4000), Font(u"ArialMT")) << "a missing id";
  EXPECT_EQ(mapper.MapFromSystem(Font(u"Helvetica")), helvetica) << "the lower key";
  (void)helvetica2;

  // An installed font no entry describes gets an entry.
  const uint16_t bold = mapper.MapFromSystem(Font(u"Helvetica-Bold"));
  DBFontEntry added(mCatalog, bold);
  ASSERT_TRUE(added.Exists());
  EXPECT_EQ(added.GetName(), u"Helvetica Bold");
  EXPECT_EQ(added.GetPostScriptName(false), u"Helvetica-Bold");
  EXPECT_EQ(mapper.GetPostScriptName(bold), u"Helvetica-Bold");

  // Styles move between files through the installed fonts.
  auto other = MakeUser("b.qnr12");
  mUsers.push_back(other);
  DBFontStyleTranslator translator(mUsers[0].get(), other.get());
  CharacterStyle plain;
  plain.mFont = helvetica;
  translator.Translate(plain);
  EXPECT_EQ(plain.mFont, helvetica) << "a style without a font is left alone";
  CharacterStyle styled;
  styled.mFont = times;
  styled.mMask = BaseCharacterStyle::Mask(BaseCharacterStyle::Mask::kFont);
  translator.Translate(styled);
  DBFontEntry moved(other->GetFontCatalog(), styled.mFont);
  ASSERT_TRUE(moved.Exists());
  EXPECT_EQ(moved.GetPostScriptName(false), u"TimesNewRomanPSMT");
}

}  // namespace
}  // namespace DBFontCatalog_test
}  // namespace Velmar
