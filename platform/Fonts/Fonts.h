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

#include <string>
#include <vector>

namespace Platform {

struct FontDescriptor {
  std::string fontName;    // the name the descriptor was made from
  std::string familyName;
  double pointSize = 0;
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

  // The installed catalog: the one given to SetCurrent, else fontconfig's.
  static const FontCatalog& Current();
  // Installs `catalog` (not owned; null restores fontconfig's).
  static void SetCurrent(const FontCatalog* catalog);
};

}  // namespace Platform
