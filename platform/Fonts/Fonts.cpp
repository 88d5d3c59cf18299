// The fontconfig catalog.  Each query builds its own pattern and object set
// against the library's current configuration, so it is safe to call from
// several threads once FcInit has run.
#include "platform/Fonts/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

namespace Platform {
namespace {

// Lists the first value of `object` over the fonts matching `pattern`,
// in fontconfig's order, without repeats.
bool FontconfigReady() {
  static std::once_flag sInit;
  static bool sReady = false;
  std::call_once(sInit, [] {
    sReady = FcInit() == FcTrue;
    // The library's configuration and caches live until exit; release
    // them there so they do not read as leaks.
    if (sReady) std::atexit(FcFini);
  });
  return sReady;
}

std::string StringOf(FcPattern* font, const char* object, int n = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(font, object, n, &value) != FcResultMatch || !value) return std::string();
  return std::string(reinterpret_cast<const char*>(value));
}

// The platform's traits from fontconfig's scales: weight 80 (regular) is 0
// and 200 (bold) 0.4; width 100 is 0, 75 (condensed) -0.25.
void FillFace(FcPattern* font, FontFaceInfo& info) {
  info.postScriptName = StringOf(font, FC_POSTSCRIPT_NAME);
  info.familyName = StringOf(font, FC_FAMILY);
  info.styleName = StringOf(font, FC_STYLE);
  info.filePath = StringOf(font, FC_FILE);
  int weight = 0, slant = 0, width = 0;
  info.hasWeight = FcPatternGetInteger(font, FC_WEIGHT, 0, &weight) == FcResultMatch;
  info.hasSlant = FcPatternGetInteger(font, FC_SLANT, 0, &slant) == FcResultMatch;
  info.hasWidth = FcPatternGetInteger(font, FC_WIDTH, 0, &width) == FcResultMatch;
  info.hasTraits = info.hasWeight || info.hasSlant || info.hasWidth;
  if (info.hasWeight) info.weight = (weight - FC_WEIGHT_REGULAR) / 300.0;
  if (info.hasWidth) info.width = (width - FC_WIDTH_NORMAL) / 100.0;
  info.slant = 0;  // fontconfig knows the style, not the angle
  info.italic = info.hasSlant && slant != FC_SLANT_ROMAN;
  info.bold = info.hasWeight && weight >= FC_WEIGHT_BOLD;
  info.condensed = info.hasWidth && width < FC_WIDTH_NORMAL;
  info.expanded = info.hasWidth && width > FC_WIDTH_NORMAL;
  const std::string format = StringOf(font, FC_FONTFORMAT);
  if (format == "Type 1")
    info.format = FontFaceInfo::kFormatType1;
  else if (format == "PCF" || format == "BDF")
    info.format = FontFaceInfo::kFormatBitmap;
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch && charset) {
    info.hasKatakana = FcCharSetHasChar(charset, 0x30A0) == FcTrue;
    info.hasHangul = FcCharSetHasChar(charset, 0xAC00) == FcTrue;
    info.hasHan = FcCharSetHasChar(charset, 0x4E00) == FcTrue;
  }
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch && langs) {
    info.hasLanguages = true;
    if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("zh-tw")) == FcLangEqual)
      info.languages.push_back("zh-Hant");
    if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("zh-cn")) == FcLangEqual)
      info.languages.push_back("zh-Hans");
  }
}

std::vector<std::string> ListFirstValues(FcPattern* pattern, const char* object,
                                         const char* family = nullptr) {
  std::vector<std::string> out;
  if (!FontconfigReady() || !pattern) return out;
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

// The file and face index of the installed font of that PostScript name.
bool FontFileOf(const std::string& postScriptName, std::string& path, int& index) {
  if (!FontconfigReady() || postScriptName.empty()) return false;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  if (pattern)
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME,
                       reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
  FcFontSet* fonts = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  if (!fonts) return false;
  bool found = false;
  for (int i = 0; i < fonts->nfont && !found; ++i) {
    path = StringOf(fonts->fonts[i], FC_FILE);
    index = 0;
    FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
    found = !path.empty();
  }
  FcFontSetDestroy(fonts);
  return found;
}

class FontconfigCatalog final : public FontCatalog {
 public:
  // Fontconfig's answer for the generic "sans-serif" family stands for the
  // platform's interface font.
  std::string SystemUIFontName() const override {
    if (!FontconfigReady()) return std::string();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return std::string();
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::string();
    std::string name = StringOf(match, FC_POSTSCRIPT_NAME);
    FcPatternDestroy(match);
    return name;
  }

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

  std::vector<FontFaceInfo> AvailableFonts() const override {
    std::vector<FontFaceInfo> out;
    if (!FontconfigReady()) return out;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects =
        FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, FC_WEIGHT,
                         FC_SLANT, FC_WIDTH, FC_FONTFORMAT, FC_CHARSET, FC_LANG, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    if (!fonts) return out;
    for (int i = 0; i < fonts->nfont; ++i) {
      FontFaceInfo info;
      FillFace(fonts->fonts[i], info);
      out.push_back(std::move(info));
    }
    FcFontSetDestroy(fonts);
    return out;
  }

  // The fonts of an installed file, as fontconfig's cache lists them.
  std::vector<std::string> FontNamesInFile(const std::string& path) const override {
    std::vector<std::string> out;
    if (!FontconfigReady() || path.empty()) return out;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_INDEX, nullptr);
    if (pattern) FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(path.c_str()));
    FcFontSet* set = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    if (!set) return out;
    std::vector<std::pair<int, std::string>> indexed;
    for (int i = 0; i < set->nfont; ++i) {
      int index = 0;
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      // Named instances of variable fonts share a face; keep the faces.
      if (index >> 16) continue;
      indexed.emplace_back(index, StringOf(set->fonts[i], FC_POSTSCRIPT_NAME));
    }
    FcFontSetDestroy(set);
    std::sort(indexed.begin(), indexed.end());
    for (auto& entry : indexed) out.push_back(std::move(entry.second));
    return out;
  }
};

std::atomic<const FontCatalog*> gCurrentCatalog{nullptr};

}  // namespace

const FontCatalog& FontCatalog::Current() {
  static const FontconfigCatalog sSystem;
  const FontCatalog* current = gCurrentCatalog.load();
  return current ? *current : sSystem;
}

std::vector<FontFaceInfo> FontCatalog::AvailableFonts() const {
  std::vector<FontFaceInfo> out;
  for (const std::string& family : FamilyNames()) {
    for (const std::string& name : FontNamesForFamily(family)) {
      FontFaceInfo info;
      info.postScriptName = name;
      info.familyName = family;
      out.push_back(std::move(info));
    }
  }
  return out;
}

std::vector<std::string> FontCatalog::FontNamesInFile(const std::string&) const { return {}; }

void FontCatalog::SetCurrent(const FontCatalog* catalog) { gCurrentCatalog.store(catalog); }

FontRef FontCatalog::CTFontCreateWithName(const std::string& postScriptName, double size,
                                          const CGAffineTransform* matrix) const {
  std::string path;
  int index = 0;
  if (!FontFileOf(postScriptName, path, index)) return nullptr;
  return Font::Load(path, index, size, matrix);
}

FontRef FontCatalog::CTFontCreateUIFontForLanguage(double size) const {
  return CTFontCreateWithName(SystemUIFontName(), size, nullptr);
}

Font::~Font() {
  if (mFace) FT_Done_Face(static_cast<FT_Face>(mFace));
  if (mLibrary) FT_Done_FreeType(static_cast<FT_Library>(mLibrary));
}

std::shared_ptr<const Font> Font::Load(const std::string& path, int index, double size,
                                       const CGAffineTransform* matrix) {
  if (path.empty() || index < 0 || !std::isfinite(size) || size <= 0 || size > 16384)
    return nullptr;
  std::shared_ptr<Font> font(new Font());
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return nullptr;
  font->mLibrary = library;
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), index, &face) != 0) return nullptr;
  font->mFace = face;
  // Sizes are points at 72 dpi: one point is one pixel of the layout.
  if (FT_IS_SCALABLE(face) &&
      FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0)
    return nullptr;
  if (matrix) {
    font->mMatrix = *matrix;
    FT_Matrix m;
    m.xx = static_cast<FT_Fixed>(std::lround(matrix->a * 65536));
    m.xy = static_cast<FT_Fixed>(std::lround(matrix->c * 65536));
    m.yx = static_cast<FT_Fixed>(std::lround(matrix->b * 65536));
    m.yy = static_cast<FT_Fixed>(std::lround(matrix->d * 65536));
    FT_Vector delta;
    delta.x = static_cast<FT_Pos>(std::lround(matrix->tx * 64));
    delta.y = static_cast<FT_Pos>(std::lround(matrix->ty * 64));
    FT_Set_Transform(face, &m, &delta);
  }
  const char* ps = FT_Get_Postscript_Name(face);
  font->mPostScriptName = ps ? ps : "";
  font->mFamilyName = face->family_name ? face->family_name : "";
  font->mFilePath = path;
  font->mFaceIndex = index;
  font->mSize = size;
  return font;
}

std::string CTFontCopyPostScriptName(const FontRef& font) {
  return font ? font->PostScriptName() : std::string();
}

}  // namespace Platform
