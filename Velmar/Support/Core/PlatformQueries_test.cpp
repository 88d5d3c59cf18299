#include "Velmar/Support/Core/PlatformQueries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/Interface/Interface.h"

namespace PlatformQueries_test {
namespace {

using Velmar::unistring;

class FakeCatalog : public Platform::FontCatalog {
 public:
  std::vector<std::string> FamilyNames() const override { return {"zeta", "Alpha", "beta"}; }
  std::vector<std::string> FontNamesForFamily(const std::string& family) const override {
    if (family == "Alpha") return {"Alpha-Regular", "Alpha-Broken", "Alpha-Bold"};
    if (family == "beta") return {"Beta"};
    return {};
  }
  bool MakeDescriptor(const std::string& name, double size,
                      Platform::FontDescriptor& out) const override {
    if (name == "Alpha-Broken") return false;
    out.fontName = name;
    out.pointSize = size;
    return true;
  }
};

struct CatalogScope {
  explicit CatalogScope(const Platform::FontCatalog* c) { Platform::FontCatalog::SetCurrent(c); }
  ~CatalogScope() { Platform::FontCatalog::SetCurrent(nullptr); }
};

TEST(PlatformQueriesTest, FontListsFromACatalog) {
  FakeCatalog fake;
  CatalogScope scope(&fake);
  auto families = CopyAvailableFontFamilyNames();
  ASSERT_EQ(families.size(), 3u);
  EXPECT_EQ(families[0], unistring(u"Alpha"));
  EXPECT_EQ(families[1], unistring(u"beta"));
  EXPECT_EQ(families[2], unistring(u"zeta"));
  auto descriptors = CopyAvailableFontDescriptors();
  ASSERT_EQ(descriptors.size(), 3u);  // platform order, unmakeable skipped
  EXPECT_EQ(descriptors[0].fontName, "Alpha-Regular");
  EXPECT_EQ(descriptors[1].fontName, "Alpha-Bold");
  EXPECT_EQ(descriptors[2].fontName, "Beta");
  EXPECT_EQ(descriptors[0].pointSize, 0);
}

// scripts/install-deps installs fonts-dejavu-core: a machine without fonts
// fails here rather than passing with nothing checked.
TEST(PlatformQueriesTest, FontconfigListsInstalledFonts) {
  auto families = CopyAvailableFontFamilyNames();
  ASSERT_FALSE(families.empty()) << "no fonts installed (scripts/install-deps)";
  EXPECT_NE(std::find(families.begin(), families.end(), Velmar::unistring(u"DejaVu Sans")), families.end());
  for (size_t i = 1; i < families.size(); ++i)
    EXPECT_LE(compareStrings(families[i - 1], families[i], nullptr), 0);
  auto descriptors = CopyAvailableFontDescriptors();
  ASSERT_FALSE(descriptors.empty());
  for (const auto& d : descriptors) {
    EXPECT_FALSE(d.fontName.empty());
    EXPECT_EQ(d.pointSize, 0);
  }
}

TEST(PlatformQueriesTest, AppearanceAndVendorFromTheDevice) {
  Platform::FakeDeviceInterface fake;
  Platform::DeviceInterface::SetCurrent(&fake);
  fake.mIdentifier = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  EXPECT_EQ(CopyIdentifierForVendor(), unistring(u"0A1B2C3D4E5F60718293A4B5C6D7E8F9"));
  const struct {
    Platform::InterfaceStyle style;
    bool dark;
    const char16_t* appearance;
  } cases[] = {{Platform::InterfaceStyle::kUnspecified, false, u""},
               {Platform::InterfaceStyle::kLight, false, u"Aqua"},
               {Platform::InterfaceStyle::kDark, true, u"DarkAqua"}};
  for (const auto& c : cases) {
    fake.mStyle = c.style;
    EXPECT_EQ(IsDarkAppearance(), c.dark);
    EXPECT_EQ(CopyEffectiveAppearance(), unistring(c.appearance));
  }
  Platform::DeviceInterface::SetCurrent(nullptr);
  unistring id = CopyIdentifierForVendor();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find(u'-'), unistring::npos);
  EXPECT_EQ(id, CopyIdentifierForVendor());  // stable
}

TEST(PlatformQueriesTest, PercentEscapes) {
  unistring extra(u"é");
  const struct {
    const char16_t* in;
    const unistring* extra;
    const char16_t* out;
  } cases[] = {
      {u"a/b:c;d?e=f&g", nullptr, u"a/b:c;d?e=f&g"},
      {u"a b#c%", nullptr, u"a%20b%23c%25"},
      {u"caf\u00e9 \U0001F600", nullptr, u"caf%C3%A9%20%F0%9F%98%80"},
      {u"caf\u00e9", &extra, u"caf\u00e9"},
      {u"bad\xD800", nullptr, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(URLCreateStringByAddingPercentEscapes(unistring(c.in), c.extra), unistring(c.out));
}

TEST(PlatformQueriesTest, BundleVersionFromInfoPlist) {
  char dir[] = "/tmp/bundleXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string plist = std::string(dir) + "/Info.plist";
  auto version = [&](const std::string& body) {
    std::ofstream(plist) << body;
    return CopyBundleVersion(unistring(std::string(dir), Unicode::kEncoding_UTF8));
  };
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist>\n<plist version=\"1.0\">\n";
  EXPECT_EQ(version(head + "<dict><key>CFBundleName</key><string>X</string>"
                           "<key>Nested</key><dict><key>CFBundleVersion</key><string>9</string></dict>"
                           "<key>CFBundleVersion</key>\n  <string>21.1 &amp; b</string></dict></plist>"),
            unistring(u"21.1 & b"));
  EXPECT_EQ(version(head + "<dict><key>CFBundleName</key><string>X</string></dict></plist>"),
            unistring());
  EXPECT_EQ(version(head + "<dict><key>CFBundleVersion</key><integer>3</integer></dict></plist>"),
            unistring());
  EXPECT_EQ(version("bplist00garbage"), unistring());
  std::remove(plist.c_str());
  EXPECT_EQ(CopyBundleVersion(unistring(std::string(dir), Unicode::kEncoding_UTF8)), unistring());
  EXPECT_EQ(CopyBundleVersion(unistring(u"/nonexistent/folder")), unistring());
  ::rmdir(dir);
}

TEST(PlatformQueriesTest, AutoReleasePoolCallsThrough) {
  int value = 41;
  void* result = CallInsideAutoReleasePool(
      [](void* ctx) -> void* {
        ++*static_cast<int*>(ctx);
        return ctx;
      },
      &value);
  EXPECT_EQ(result, &value);
  EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace PlatformQueries_test
