// The fontconfig catalog.  Each query builds its own pattern and object set
// against the library's current configuration, so it is safe to call from
// several threads once FcInit has run.
#include "platform/Fonts/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

namespace Platform {
namespace {

// Lists the first value of `object` over the fonts matching `pattern`,
// in fontconfig's order, without repeats.
std::vector<std::string> ListFirstValues(FcPattern* pattern, const char* object,
                                         const char* family = nullptr) {
  std::vector<std::string> out;
  static std::once_flag sInit;
  static bool sReady = false;
  std::call_once(sInit, [] {
    sReady = FcInit() == FcTrue;
    // The library's configuration and caches live until exit; release
    // them there so they do not read as leaks.
    if (sReady) std::atexit(FcFini);
  });
  if (!sReady || !pattern) return out;
  FcObjectSet* objects = FcObjectSetBuild(object, FC_FAMILY, nullptr);
  if (!objects) return out;
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  FcObjectSetDestroy(objects);
  if (!fonts) return out;
  std::set<std::string> seen;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* value = nullptr;
    if (family) {
      FcChar8* fam = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &fam) != FcResultMatch || !fam ||
          std::string(reinterpret_cast<const char*>(fam)) != family)
        continue;
    }
    if (FcPatternGetString(fonts->fonts[i], object, 0, &value) != FcResultMatch || !value) continue;
    std::string text(reinterpret_cast<const char*>(value));
    if (text.empty() || !seen.insert(text).second) continue;
    out.push_back(std::move(text));
  }
  FcFontSetDestroy(fonts);
  return out;
}

class FontconfigCatalog final : public FontCatalog {
 public:
  std::vector<std::string> FamilyNames() const override {
    FcPattern* pattern = FcPatternCreate();
    auto out = ListFirstValues(pattern, FC_FAMILY);
    if (pattern) FcPatternDestroy(pattern);
    return out;
  }

  std::vector<std::string> FontNamesForFamily(const std::string& family) const override {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // A family may be the second name of a font; keep only fonts whose
    // first family name is this one, so each font belongs to one family.
    auto out = ListFirstValues(pattern, FC_POSTSCRIPT_NAME, family.c_str());
    FcPatternDestroy(pattern);
    return out;
  }

  bool MakeDescriptor(const std::string& fontName, double pointSize,
                      FontDescriptor& out) const override {
    if (fontName.empty()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME,
                       reinterpret_cast<const FcChar8*>(fontName.c_str()));
    auto families = ListFirstValues(pattern, FC_FAMILY);
    FcPatternDestroy(pattern);
    if (families.empty()) return false;
    out.fontName = fontName;
    out.familyName = families.front();
    out.pointSize = pointSize;
    return true;
  }
};

std::atomic<const FontCatalog*> gCurrentCatalog{nullptr};

}  // namespace

const FontCatalog& FontCatalog::Current() {
  static const FontconfigCatalog sSystem;
  const FontCatalog* current = gCurrentCatalog.load();
  return current ? *current : sSystem;
}

void FontCatalog::SetCurrent(const FontCatalog* catalog) { gCurrentCatalog.store(catalog); }

}  // namespace Platform
