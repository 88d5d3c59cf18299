// Platform::FontCatalog: the stand-in for the platform's font list.
//
// Answers which font families are installed, which fonts (by their
// PostScript-style names) each family has, and makes a descriptor for a
// font name.  The Linux catalog reads fontconfig; tests may install their
// own catalog with SetCurrent.
//
// Thread-safety: the fontconfig catalog may be used from any thread.
// SetCurrent is for start-up and tests, before other threads ask.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Graphics/Geometry.h"

namespace Platform {

// A font made for drawing: one face of an installed font file, loaded with
// FreeType at a size and an optional matrix.  The drawing layer hands
// FreeTypeFace() to cairo (cairo_ft_font_face_create_for_ft_face); the face
// lives as long as the Font.  Immutable once made; the face itself must be
// used by one thread at a time.
class Font {
 public:
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font();

  const std::string& PostScriptName() const { return mPostScriptName; }
  const std::string& FamilyName() const { return mFamilyName; }
  const std::string& FilePath() const { return mFilePath; }
  int FaceIndex() const { return mFaceIndex; }
  double Size() const { return mSize; }
  const CGAffineTransform& Matrix() const { return mMatrix; }
  // The FreeType face (an FT_Face), never null.
  void* FreeTypeFace() const { return mFace; }

  // Loads face `index` of `path` at `size` points; null when the file
  // cannot be read as a font or the size is not positive and finite.
  static std::shared_ptr<const Font> Load(const std::string& path, int index, double size,
                                          const CGAffineTransform* matrix);

 private:
  Font() = default;

  std::string mPostScriptName;
  std::string mFamilyName;
  std::string mFilePath;
  int mFaceIndex = 0;
  double mSize = 0;
  CGAffineTransform mMatrix;
  void* mLibrary = nullptr;  // FT_Library, one per font so faces never share one
  void* mFace = nullptr;     // FT_Face
};

using FontRef = std::shared_ptr<const Font>;

// The PostScript name of a made font; empty for null.
std::string CTFontCopyPostScriptName(const FontRef& font);

struct FontDescriptor {
  std::string fontName;    // the name the descriptor was made from
  std::string familyName;
  double pointSize = 0;
};

// What the platform says about one installed font, as the engine's font
// list needs it.  Traits follow the platform's scale: weight, slant and
// width from -1 to 1 (regular 0, bold weight 0.4), each possibly missing.
struct FontFaceInfo {
  enum Format { kFormatOther = 0, kFormatType1 = 4, kFormatBitmap = 5 };

  std::string postScriptName;
  std::string familyName;
  std::string styleName;
  std::string localizedFamilyName;  // empty: none
  std::string localizedStyleName;   // empty: none
  bool hasTraits = false;
  bool hasWeight = false, hasSlant = false, hasWidth = false;
  double weight = 0, slant = 0, width = 0;
  bool italic = false, bold = false, expanded = false, condensed = false;
  int format = kFormatOther;
  std::string filePath;  // empty: not known
  // Legacy encodings: bit 1 Japanese, 2 traditional Chinese, 3 Korean, 25
  // simplified Chinese.
  uint32_t macEncodings = 0;
  // Whether the font covers U+30A0, U+AC00 and U+4E00.
  bool hasKatakana = false, hasHangul = false, hasHan = false;
  bool hasLanguages = false;
  std::vector<std::string> languages;  // BCP 47 tags ("zh-Hant", "zh-Hans", ...)
};

class FontCatalog {
 public:
  virtual ~FontCatalog() = default;
  // Family names in the platform's order, each once.
  virtual std::vector<std::string> FamilyNames() const = 0;
  // The font names of one family, in the platform's order, each once.
  virtual std::vector<std::string> FontNamesForFamily(const std::string& family) const = 0;
  // False when no installed font has that name.
  virtual bool MakeDescriptor(const std::string& fontName, double pointSize,
                              FontDescriptor& out) const = 0;
  // Every installed font in the platform's order.  The base answers the
  // fonts of FontNamesForFamily with their family names only.
  virtual std::vector<FontFaceInfo> AvailableFonts() const;
  // The names of the fonts a font file holds, in file order (empty when the
  // file cannot be read).
  virtual std::vector<std::string> FontNamesInFile(const std::string& path) const;
  // The PostScript name of the user-interface font; empty when unknown.
  virtual std::string SystemUIFontName() const { return std::string(); }

  // The installed font of that PostScript name made at `size` (matrix null:
  // identity); null when no font has the name or it cannot be loaded.
  virtual FontRef CTFontCreateWithName(const std::string& postScriptName, double size,
                                       const CGAffineTransform* matrix) const;
  // The user-interface font at `size`; null when there is none.
  virtual FontRef CTFontCreateUIFontForLanguage(double size) const;

  // The installed catalog: the one given to SetCurrent, else fontconfig's.
  static const FontCatalog& Current();
  // Installs `catalog` (not owned; null restores fontconfig's).
  static void SetCurrent(const FontCatalog* catalog);
};

}  // namespace Platform
