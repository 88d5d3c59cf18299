#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Text/SystemFontManager.h"
#include "platform/Fonts/Fonts.h"

namespace Velmar {
namespace SystemFontManager_test {
namespace {

using Platform::FontFaceInfo;

FontFaceInfo Face(const std::string& ps, const std::string& family, const std::string& style,
                  double weight = 0, bool italic = false, double width = 0) {
  FontFaceInfo f;
  f.postScriptName = ps;
  f.familyName = family;
  f.styleName = style;
  f.hasTraits = f.hasWeight = f.hasSlant = f.hasWidth = true;
  f.weight = weight;
  f.slant = italic ? 0.07 : 0;
  f.width = width;
  f.italic = italic;
  f.bold = weight >= 0.4;
  f.condensed = width < 0;
  f.expanded = width > 0;
  f.filePath = "/fonts/" + ps + ".otf";
  return f;
}

// A font catalog given as a list.
class FakeCatalog : public Platform::FontCatalog {
 public:
  std::vector<FontFaceInfo> fonts;
  std::vector<std::string> families;
  std::map<std::string, std::vector<std::string>> files;

  std::vector<std::string> FamilyNames() const override { return families; }
  std::vector<std::string> FontNamesForFamily(const std::string&) const override { return {}; }
  bool MakeDescriptor(const std::string&, double, Platform::FontDescriptor&) const override { return false; }
  std::vector<FontFaceInfo> AvailableFonts() const override { return fonts; }
  std::vector<std::string> FontNamesInFile(const std::string& path) const override {
    auto it = files.find(path);
    return it == files.end() ? std::vector<std::string>{} : it->second;
  }
  std::string SystemUIFontName() const override { return ".SFUI"; }
  // Records what a font was asked of; makes none.
  mutable std::vector<std::string> made;
  Platform::FontRef CTFontCreateWithName(const std::string& name, double size,
                                         const Platform::CGAffineTransform*) const override {
    made.push_back(name + "@" + std::to_string(static_cast<int>(size)));
    return nullptr;
  }
  Platform::FontRef CTFontCreateUIFontForLanguage(double size) const override {
    made.push_back("ui@" + std::to_string(static_cast<int>(size)));
    return nullptr;
  }
};

FakeCatalog StandardCatalog() {
  FakeCatalog c;
  c.fonts = {
      Face("Helvetica", "Helvetica", "Regular"),
      Face("Helvetica-Bold", "Helvetica", "Bold", 0.4),
      Face("Helvetica-Oblique", "Helvetica", "Oblique", 0, true),
      Face("Helvetica-Condensed", "Helvetica", "Condensed", 0, false, -0.2),
      Face("MS-Mincho", "MS Mincho", "Regular"),
      Face("Courier", "Courier", "Medium"),
      Face(".Hidden", ".Hidden", "Regular"),
      Face(".SFUI", ".SF UI", "Regular"),
  };
  FontFaceInfo bitmap = Face("Fixed", "Fixed", "Regular");
  bitmap.format = FontFaceInfo::kFormatBitmap;
  c.fonts.push_back(bitmap);
  c.families = {"Helvetica", "MS Mincho", "Courier"};
  c.files["/fonts/Helvetica.otf"] = {"Helvetica"};
  c.files["/fonts/Helvetica-Bold.otf"] = {"Helvetica-Light", "Helvetica-Bold"};
  c.files["/fonts/Courier.otf"] = {"Courier-A", "Courier-B"};
  return c;
}

struct ManagerFixture : ::testing::Test {
  FakeCatalog catalog = StandardCatalog();
  SystemFontManager manager{&catalog};
  void SetUp() override {
    manager.RebuildMenuListAsync(nullptr);
    manager.WaitUntilMenuListIsBuilt();
  }
  SystemFontID Id(const char16_t* ps) const { return manager.GetFontByName(ps); }
};

TEST_F(ManagerFixture, ListsFontsWithTheirFields) {
  ASSERT_TRUE(manager.IsMenuListBuilt());
  EXPECT_EQ(manager.GetPostScriptName(0), u"");
  EXPECT_EQ(manager.GetCodeSet(0), SystemFontID::kUnknownCodeSet);
  EXPECT_EQ(manager.GetFileIndex(0), -1);
  EXPECT_EQ(manager.GetFileIndex(9999), -2);
  EXPECT_EQ(manager.GetChromeFontName(), u".SFUI");
  EXPECT_TRUE(manager.PostScriptNameInList(u"helvetica-bold"));
  EXPECT_TRUE(manager.PostScriptNameInList(u".SFUI")) << "the chrome font is listed";
  EXPECT_FALSE(manager.PostScriptNameInList(u".Hidden"));
  EXPECT_FALSE(manager.PostScriptNameInList(u"Fixed")) << "bitmap fonts are skipped";

  const struct {
    const char16_t* ps;
    int32_t styleCode;
    uint16_t face;
    int32_t fileIndex;
  } cases[] = {
      {u"Helvetica", -2, 0, 0},
      {u"Helvetica-Bold", 140100100, CharacterStyle::kBold, 1},
      {u"Helvetica-Oblique", 100107100, CharacterStyle::kItalic, -3},
      {u"Helvetica-Condensed", 100100080, CharacterStyle::kCondense, -3},
      {u"Courier", -1, 0, -3},
  };
  for (const auto& c : cases) {
    const SystemFontID id = manager.GetFontByName(c.ps);
    ASSERT_NE(id.mID, 0u) << std::string(c.ps, c.ps + std::char_traits<char16_t>::length(c.ps));
    const auto* e = manager.GetEntry(id);
    EXPECT_EQ(e->mStyleCode, c.styleCode);
    EXPECT_EQ(e->mFace, c.face);
    EXPECT_EQ(e->mFileIndex, c.fileIndex);
  }
}

TEST_F(ManagerFixture, FindsFontsByOldAndComposedNames) {
  EXPECT_EQ(manager.GetPostScriptName(Id(u"ＭＳ 明朝")), u"MS-Mincho");
  EXPECT_EQ(manager.GetPostScriptName(Id(u"Helvetica Bold")), u"Helvetica-Bold");
  EXPECT_EQ(manager.GetPostScriptName(Id(u"helvetica")), u"Helvetica");
  EXPECT_EQ(manager.GetPostScriptName(Id(u"Courier")), u"Courier");
  EXPECT_EQ(manager.GetPostScriptName(Id(u"MS Mincho")), u"MS-Mincho") << "a family name";
  EXPECT_EQ(Id(u"No Such Font").mID, 0u);
  EXPECT_EQ(kQDFontMapping.size(), 61u);
  EXPECT_EQ(kQDFontMapping.at(u"Osaka\u2212等幅"), u"Osaka-Mono");
  EXPECT_EQ(kQDFontMapping.at(u"Tahoma Negreta"), u"Tahoma-Bold");
}

TEST_F(ManagerFixture, BestFamilyMember) {
  const SystemFontID regular = Id(u"Helvetica");
  const struct {
    uint16_t face;
    const char16_t* expected;
    uint16_t synthetic;
  } cases[] = {
      {CharacterStyle::kBold, u"Helvetica-Bold", 0},
      {CharacterStyle::kItalic, u"Helvetica-Oblique", 0},
      {CharacterStyle::kCondense, u"Helvetica-Condensed", 0},
      {CharacterStyle::kBold | CharacterStyle::kItalic, u"Helvetica-Bold", CharacterStyle::kItalic},
      {CharacterStyle::kBold | CharacterStyle::kUnderline, u"Helvetica-Bold", CharacterStyle::kUnderline},
      {0, u"Helvetica", 0},
  };
  for (const auto& c : cases) {
    SystemFontID out;
    unsigned short outFace = 0xFFFF;
    manager.MapToBestSystem(regular, c.face, out, outFace, false);
    EXPECT_EQ(manager.GetPostScriptName(out), c.expected) << c.face;
    EXPECT_EQ(outFace, c.synthetic) << c.face;
  }
  SystemFontID out;
  unsigned short outFace = 0;
  manager.MapToBestSystem(SystemFontID(9999), CharacterStyle::kBold, out, outFace, true);
  EXPECT_EQ(outFace, CharacterStyle::kBold) << "outside the list every bit is synthetic";
}

// A font is made from the best member for the face; the chrome font becomes
// the interface font; an id outside the list makes nothing.
TEST_F(ManagerFixture, FontsAreMadeFromTheBestMember) {
  SystemFontManager* const saved = SystemFontManager::sManager;
  SystemFontManager::sManager = &manager;
  EXPECT_EQ(Id(u"Helvetica").CTFontCreate(12, nullptr, CharacterStyle::kBold), nullptr);
  Id(u"Helvetica").CTFontCreate(9, nullptr, CharacterStyle::kItalic | CharacterStyle::kUnderline);
  Id(u".SFUI").CTFontCreate(14, nullptr, 0);
  SystemFontID(9999).CTFontCreate(10, nullptr, 0);
  SystemFontManager::sManager = saved;
  EXPECT_EQ(catalog.made,
            (std::vector<std::string>{"Helvetica-Bold@12", "Helvetica-Oblique@9", "ui@14"}));
}

TEST_F(ManagerFixture, MenuFamiliesAndLocations) {
  const std::vector<BaseFontMenuEntry> menu = manager.GetMenuList();
  ASSERT_EQ(menu.size(), 3u);  // Courier, Helvetica, MS Mincho (".SF UI" is left out)
  EXPECT_EQ(menu[0].mFamilyName, u"Courier");
  EXPECT_TRUE(menu[0].mStyles.empty()) << "a single style has no style list";
  EXPECT_EQ(menu[0].mFont, Id(u"Courier"));
  EXPECT_EQ(menu[1].mFamilyName, u"Helvetica");
  ASSERT_EQ(menu[1].mStyles.size(), 4u);
  EXPECT_EQ(menu[1].mStyles[0].mStyleName, u"Regular") << "sorted by style code";
  EXPECT_EQ(menu[1].mStyles[3].mStyleName, u"Bold");
  EXPECT_EQ(menu[1].mFont, menu[1].mStyles[0].mFont);

  EXPECT_EQ(manager.MenuLocationToSystemID(0), Id(u"Courier"));
  EXPECT_EQ(manager.MenuLocationToSystemID((1u << 16) | 3), Id(u"Helvetica-Bold"));
  EXPECT_EQ(manager.MenuLocationToSystemID((1u << 16) | 9).mID, 0u);
  EXPECT_EQ(manager.MenuLocationToSystemID(7u << 16).mID, 0u);
  EXPECT_EQ(manager.SystemIDToMenuLocation(Id(u"Helvetica-Bold")), (1u << 16) | 3);
  EXPECT_EQ(manager.SystemIDToMenuLocation(Id(u"Helvetica")), 1u << 16);
  EXPECT_EQ(manager.SystemIDToMenuLocation(SystemFontID(9999)), 0xFFFFFFFFu);
}

TEST_F(ManagerFixture, RebuildAppendsAndKeepsIds) {
  const SystemFontID bold = Id(u"Helvetica-Bold");
  const uint32_t count = manager.GetFontCount();
  catalog.fonts.insert(catalog.fonts.begin(), Face("Avenir", "Avenir", "Regular"));
  manager.RebuildMenuListAsync(nullptr);
  manager.WaitUntilMenuListIsBuilt();
  EXPECT_EQ(manager.GetFontCount(), count + 1);
  EXPECT_EQ(Id(u"Helvetica-Bold"), bold);
  EXPECT_EQ(Id(u"Avenir").mID, count);
  EXPECT_EQ(manager.GetMenuList().size(), 4u);
}

TEST(SystemFontManager, CodeSets) {
  FakeCatalog c;
  auto han = [](const std::string& ps, const std::string& family) {
    FontFaceInfo f = Face(ps, family, "Regular");
    f.hasHan = true;
    return f;
  };
  FontFaceInfo kana = Face("Kana", "Kana", "Regular");
  kana.hasKatakana = true;
  FontFaceInfo hangul = Face("Hangul", "Hangul", "Regular");
  hangul.hasHangul = true;
  FontFaceInfo hant = han("HanLang", "HanLang");
  hant.hasLanguages = true;
  hant.languages = {"zh-Hant"};
  FontFaceInfo mac = Face("Mac", "Mac", "Regular");
  mac.macEncodings = 1u << 3;
  mac.hasHan = true;  // the encodings win over the probe
  FontFaceInfo lastResort = Face("LastResort", "LastResort", "Regular");
  lastResort.hasKatakana = true;
  c.fonts = {han("SongTC", "Song TC"), han("SongSC", "Song SC"), han("Plain", "Plain"), hant, kana,
             hangul, mac, lastResort};
  SystemFontManager m(&c);
  m.RebuildMenuListAsync(nullptr);
  m.WaitUntilMenuListIsBuilt();
  const struct {
    const char16_t* ps;
    SystemFontID::CodeSet set;
  } cases[] = {
      {u"SongTC", SystemFontID::kTraditionalChinese}, {u"SongSC", SystemFontID::kSimplifiedChinese},
      {u"Plain", SystemFontID::kSimplifiedChinese},   {u"HanLang", SystemFontID::kTraditionalChinese},
      {u"Kana", SystemFontID::kJapanese},              {u"Hangul", SystemFontID::kKorean},
      {u"Mac", SystemFontID::kKorean},                 {u"LastResort", SystemFontID::kRoman},
  };
  for (const auto& k : cases) EXPECT_EQ(m.GetCodeSet(m.GetFontByName(k.ps)), k.set);
  EXPECT_TRUE(m.GetMenuList().size() == 7u) << "LastResort has no menu entry";
}

TEST(SystemFontManager, Type1FileNames) {
  EXPECT_EQ(SystemFontManager::MakeType1FileName(u"Helvetica-BoldOblique"), u"HelveBolObl");
  EXPECT_EQ(SystemFontManager::MakeType1FileName(u"abcTimes\u2010Roman"), u"abTimesRom");
}

TEST(SystemFontManager, ReadersDuringRebuildAndShutdownWaits) {
  FakeCatalog c;
  for (int i = 0; i < 3000; ++i)
    c.fonts.push_back(Face("Font" + std::to_string(i), "Family" + std::to_string(i % 50), "Regular"));
  std::atomic<int> finished{0};
  {
    SystemFontManager m(&c);
    m.RebuildMenuListAsync([&] { ++finished; });
    // Read the list while the build appends: every id below the count must
    // name a complete entry.
    uint32_t seen = 0;
    while (!m.IsMenuListBuilt() || seen < m.GetFontCount()) {
      const uint32_t n = m.GetFontCount();
      for (uint32_t i = seen; i < n; ++i) {
        const auto* e = m.GetEntry(i);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->mID.mID, i);
        if (i > 0) {
          const std::string name = "Font" + std::to_string(i - 1);
          ASSERT_EQ(e->mPostScriptName, unistring(std::u16string(name.begin(), name.end())));
        }
      }
      seen = n;
      if (m.IsMenuListBuilt() && seen == m.GetFontCount()) break;
    }
    EXPECT_EQ(m.GetFontCount(), 3001u);
    m.RebuildMenuListAsync([&] { ++finished; });
    // Destroying the manager now must wait for the second build.
  }
  EXPECT_EQ(finished.load(), 2);
}

// Over the installed fonts (scripts/install-deps installs the DejaVu
// fonts; without fonts the test fails): every listed font is found by its
// own name, knows its file, and the menu names listed fonts.
TEST(SystemFontManager, InstalledFontsAreConsistent) {
  SystemFontManager m;
  m.RebuildMenuListAsync(nullptr);
  m.WaitUntilMenuListIsBuilt();
  ASSERT_GT(m.GetFontCount(), 1u) << "no fonts installed (scripts/install-deps)";
  EXPECT_NE(m.GetFontByName(u"DejaVuSans").mID, 0u);
  EXPECT_FALSE(m.GetMenuList().empty());
  for (uint32_t i = 1; i < m.GetFontCount(); ++i) {
    const auto* e = m.GetEntry(i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(m.GetFontByName(e->mPostScriptName).mID, i);
    EXPECT_GE(e->mFileIndex, 0) << "an installed font is found in its own file";
    unistring posix;
    EXPECT_EQ(e->mFilePath.GetPosixPath(posix).code, 0);
    EXPECT_FALSE(posix.empty());
  }
  // Installed fonts are made for drawing: by name, and as the interface font.
  const SystemFontID sans = m.GetFontByName(u"DejaVuSans");
  SystemFontManager* const saved = SystemFontManager::sManager;
  SystemFontManager::sManager = &m;
  const Platform::FontRef font = sans.CTFontCreate(11, nullptr, 0);
  const Platform::FontRef bold = sans.CTFontCreate(11, nullptr, CharacterStyle::kBold);
  SystemFontManager::sManager = saved;
  ASSERT_NE(font, nullptr);
  EXPECT_NE(font->FreeTypeFace(), nullptr);
  EXPECT_EQ(Platform::CTFontCopyPostScriptName(font), "DejaVuSans");
  EXPECT_EQ(font->Size(), 11);
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(Platform::CTFontCopyPostScriptName(bold), "DejaVuSans-Bold");
  const Platform::FontCatalog& installed = Platform::FontCatalog::Current();
  EXPECT_EQ(installed.CTFontCreateWithName("NoSuchFont-Regular", 11, nullptr), nullptr);
  EXPECT_EQ(installed.CTFontCreateWithName("DejaVuSans", 0, nullptr), nullptr) << "size 0";
  EXPECT_NE(installed.CTFontCreateUIFontForLanguage(10), nullptr);
  EXPECT_EQ(Platform::Font::Load("/dev/null", 0, 10, nullptr), nullptr);
  for (const BaseFontMenuEntry& entry : m.GetMenuList()) {
    EXPECT_LT(entry.mFont.mID, m.GetFontCount());
    EXPECT_EQ(m.GetFamilyName(entry.mFont), entry.mFamilyName);
    for (const BaseFontStyleEntry& style : entry.mStyles)
      EXPECT_EQ(m.GetFamilyName(style.mFont), entry.mFamilyName);
  }
}

}  // namespace
}  // namespace SystemFontManager_test
}  // namespace Velmar
