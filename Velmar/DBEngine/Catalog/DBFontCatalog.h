// Velmar::DBFontCatalog and Velmar::DBFontEntry: the fonts of a database
// file.  Styled text, layout objects and styles store a 16-bit font id that
// indexes this catalog; an entry holds a family name (or several, separated
// by ","), the PostScript name of the face and a script code set.
//
// Layout below the catalog (KFontList):
//
//   member keys   HBInt16Key of the font id (03 02 hi lo)
//   KName         the family name(s)
//   KDescription  the PostScript name (may be empty)
//   KStatus       the code set as a one-byte key (02 01 code set)
//   KSerNum       (catalog data) the last id given out, as a key
//
// Entries are made on demand by the searches below and by the font mapper,
// and never deleted.  Ids are never reused and 0xFFFF (the placeholder of
// an entry about to be created) is never issued: when every id is taken a
// new entry is refused with 8204.
//
// Thread-safety: as any catalog, one thread uses an object at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/SystemFontManager.h"

namespace Velmar {

class DBFontCatalog;

// The font reference kept with styled text and in XML font nodes.
struct StoredFontInfo {
  uint16_t mFontId = 0;
  unistring mFontName;
  SystemFontID::CodeSet mCodeSet = SystemFontID::kRoman;
  unistring mPostScriptName;
};

class DBFontEntry : public DBCatalogMember {
 public:
  static constexpr uint16_t kPlaceholderID = 0xFFFF;

  DBFontEntry(DBFontCatalog* catalog, uint16_t id);
  // For iterators: the member of that key.
  DBFontEntry(DBFontCatalog* catalog, const HBAbstractKey& key);
  DBFontEntry(const DBFontEntry& other);

  uint16_t GetFontId() const;
  // False (out unchanged) when no code set is stored.
  bool GetCodeSet(SystemFontID::CodeSet& out) const;
  void SetCodeSet(SystemFontID::CodeSet codeSet);
  // Stored as given; no validation.
  Error SetName(const unistring& name) override;
  Error SetPostScriptName(const unistring& name);
  // The stored PostScript name; when empty and `derive`, the PostScript
  // names of the installed fonts of each listed family (the family name
  // itself when none is installed), joined with ",".
  unistring GetPostScriptName(bool derive) const;
  // Font entries are never removed: 0xFFFF.
  Error Delete(InteractiveErrorHandler* handler) override;
  // 12 when another entry has the same name, derived PostScript name and
  // code set.
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;
  DBFontCatalog* GetOwningTableCatalog() const;

  // Create this working entry; the catalog is opened (and committed) when
  // it is not open yet.
  Error CreateNewPostScriptEntry(const unistring& postScriptName, const unistring& familyName);
  Error CreateNewXPALEntry(const unistring& name, SystemFontID::CodeSet codeSet);
  Error InternalCreateNewEntry(const unistring& name, const unistring& postScriptName,
                               SystemFontID::CodeSet codeSet);

  static SystemFontID::CodeSet LocaleLanguageToCodeSet(Locale::Type language);
  // Every substitute reachable from `name` through the engine's substitute
  // pairs (resource texts 154), each once, depth first.
  static void GetSubstituteNames(const unistring& name, std::vector<unistring>& out);
  static void RecursiveGetSubstituteNames(const unistring& name, std::vector<unistring>& out);
};

class DBFontCatalog : public DBCatalog, public M_DBNameList {
 public:
  explicit DBFontCatalog(DBFileUser* fileUser);
  ~DBFontCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  // A length byte of at most 3 and a well-formed key.
  bool ValidateMemberKey(const HBAbstractKey& key) override;
  // Empty key: the next free id after the last one given out (never
  // 0xFFFF; 8204 when none is free).  Another key: 0xFFFF when taken.  Only
  // while the catalog is open (0xFFFF otherwise).
  Error GenerateMemberKey(HBAbstractKey& key) override;

  bool SearchForPostScriptName(const unistring& postScriptName, uint16_t& id);
  bool SearchForNameAndCodeSet(const unistring& name, SystemFontID::CodeSet codeSet,
                               uint16_t& id);
  bool SearchForBestMatch(const unistring& name, SystemFontID::CodeSet codeSet, uint16_t& id,
                          bool create);
  void FontIdToFontInfo(uint16_t id, StoredFontInfo& info);
  uint16_t FontInfoToFontId(const StoredFontInfo& info);

  // The ids of the entries in key order.
  std::vector<uint16_t> GetFontIds();
};

}  // namespace Velmar
