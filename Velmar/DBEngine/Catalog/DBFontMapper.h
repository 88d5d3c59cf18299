// Velmar::DBFontMapper, Velmar::DBFontStyleTranslator and
// Velmar::DBFontManager: between a file's font ids and the installed fonts.
//
// DBFontMapper (one per file user) maps font ids to installed fonts for
// drawing and installed fonts to font ids for entry, with two caches.  An
// id is resolved once: by its PostScript name or family names ("MATCH"),
// by their substitutes ("SUBSTITUTE"), by the system's own approximation
// ("SYSTEM"), or to the fallback font ("MISSING").  Mappings stay until
// ClearCachedMapping; new entries are mapped on the next miss.
//
// DBFontStyleTranslator moves character styles between two files' ids.
// DBFontManager installs the process-wide system font manager and picks
// the default and fallback fonts once the font list is built.
//
// Thread-safety: a mapper has no lock; it is used on the thread that owns
// its file user.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/StyleTranslator.h"
#include "Velmar/Support/Text/SystemFontManager.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBFontCatalog;

extern const unistring kStrError;       // "ERROR"
extern const unistring kStrMatch;       // "MATCH"
extern const unistring kStrSubstitute;  // "SUBSTITUTE"
extern const unistring kStrSystem;      // "SYSTEM"
extern const unistring kStrMissing;     // "MISSING"

struct SystemFontIDHasher {
  size_t operator()(SystemFontID font) const { return std::hash<uint32_t>()(font.GetID()); }
};

class DBFontMapper : public FontMapper {
 public:
  struct FontMappingResults {
    SystemFontID mFont;
    unistring mEntryName;
    unistring mMatchKind;
  };

  explicit DBFontMapper(DBFileUser* fileUser);
  ~DBFontMapper() override;

  // The installed font of the id; the fallback font when none is found.
  SystemFontID MapToSystem(unsigned short id) const override;
  // The id of the installed font, adding an entry that describes it when
  // none does; the first id of the catalog (or 0) when it cannot be added.
  unsigned short MapFromSystem(SystemFontID font) const override;
  unistring GetFamilyName(unsigned short id) const override;
  unistring GetPostScriptName(unsigned short id) const override;

  DBFileUser* GetFileUser() const { return mFileUser; }
  void ClearCachedMapping();
  // Maps the entries not mapped yet (when the catalog changed or nothing
  // is mapped).
  void UpdateCache() const;
  // How an id was mapped (null when it is not).
  const FontMappingResults* GetMapping(uint16_t id) const;

 private:
  DBFontCatalog* GetCatalog() const;

  DBFileUser* mFileUser;
  mutable HBKey<32> mSeenModCount;
  mutable std::unordered_map<uint16_t, FontMappingResults> mToSystem;
  mutable std::unordered_map<SystemFontID, uint16_t, SystemFontIDHasher> mFromSystem;
};

class DBFontStyleTranslator : public StyleTranslator {
 public:
  DBFontStyleTranslator(DBFileUser* source, DBFileUser* destination);
  ~DBFontStyleTranslator() override;
  // A style that sets its font gets the destination's id of the installed
  // font the source's id maps to.
  void Translate(CharacterStyle& style) override;
  void Translate(ParagraphStyle&) override {}
  uint16_t MapFontID(uint16_t id) const;

 private:
  DBFontCatalog* mSource;
  DBFontCatalog* mDestination;
  const DBFontMapper* mSourceMapper;
  const DBFontMapper* mDestinationMapper;
};

class DBFontManager : public SystemFontManager {
 public:
  explicit DBFontManager(const Platform::FontCatalog* catalog = nullptr)
      : SystemFontManager(catalog) {}
  // Installs a manager when none is (`catalog` is the platform's font list,
  // null for the installed one) and starts building the font menu.
  static void StartupFontManager(const Platform::FontCatalog* catalog = nullptr);
  static void ShutdownFontManager() {}
  // Picks the fallback and default fonts and sizes (resource texts 1531,
  // 1532, 1528 of group 129); nothing when both fonts are set.
  void InitDefaults();
};

}  // namespace Velmar
