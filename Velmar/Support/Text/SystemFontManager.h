// System fonts: the process-wide list of the device's fonts, the ids that
// name them, the font menu, and the mapping between a database file's font
// ids and system fonts.
//
// SystemFontManager keeps one list of the platform's fonts.  A
// SystemFontID is an index into that list; 0 is the placeholder entry and
// means "no font".  Entries are only ever appended, so an id keeps naming
// the same font for the life of the process.  The manager resolves font
// names (also the display names of older files, through kQDFontMapping) to
// ids, picks the family member that best fits a requested face, and builds
// the font menu (families with their styles) on a background thread.
//
// Thread-safety: the build thread is the only writer.  The font list is
// published through an atomic count over storage that never moves, so ids
// and names may be read while a rebuild appends; the menu list and the
// chrome font name are swapped in whole under a lock.  The destructor
// waits for a running build.
//
// FontMapper maps a file's 16-bit font ids to system fonts;
// SystemCharacterStyle is a character style whose font is a system font id,
// as drawing needs it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Velmar/Support/Core/NotificationSubject.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Text/CharacterStyle.h"

namespace Platform {
class FontCatalog;
class Font;
struct CGAffineTransform;
}

namespace Velmar {

class SystemFontManager;

class SystemFontID {
 public:
  enum CodeSet : int32_t {
    kRoman = 0,
    kJapanese = 4,
    kTraditionalChinese = 5,
    kSimplifiedChinese = 6,
    kKorean = 11,
    kUnknownCodeSet = 254,
  };

  constexpr SystemFontID(uint32_t id = 0) : mID(id) {}  // NOLINT: an index
  // The font of that name (see SystemFontManager::GetFontByName); 0 when
  // none has it.
  explicit SystemFontID(const unistring& name);

  uint32_t GetID() const { return mID; }
  friend bool operator==(SystemFontID a, SystemFontID b) { return a.mID == b.mID; }

  // The entry's fields in sManager's list; for an id outside the list an
  // empty string, face 0, an empty path, file index -2, code set 254.
  unistring GetPostScriptName() const;
  unistring GetFamilyName() const;
  unistring GetLocalizedFamilyName() const;
  unistring GetStyleName() const;
  unistring GetLocalizedStyleName() const;
  uint16_t GetFontFace() const;
  UniversalPath GetFilePath() const;
  int32_t GetFileIndex() const;
  CodeSet GetCodeSet() const;

  // The family member that best provides `face` made into a font drawing
  // can use: the interface font of that size when the member is the chrome
  // font, else the member by PostScript name with `matrix` (null: identity).
  // Null when no font can be made (an id outside the list included).
  std::shared_ptr<const Platform::Font> CTFontCreate(double size,
                                                     const Platform::CGAffineTransform* matrix,
                                                     unsigned short face) const;

  uint32_t mID;
};

// The menu: families, each with its styles.
struct BaseFontStyleEntry {
  unistring mStyleName;
  unistring mLocalizedStyleName;
  SystemFontID mFont;
};

struct BaseFontMenuEntry {
  unistring mFamilyName;
  unistring mLocalizedFamilyName;
  SystemFontID mFont;  // the family's first style
  std::vector<BaseFontStyleEntry> mStyles;  // empty for a single style
  bool operator<(const BaseFontMenuEntry& other) const;
};

// Orders a family's style entries by the style codes of their fonts (an id
// outside the manager's list counts as 0).
struct BaseFontStyleSorter {
  const SystemFontManager* mManager;
  bool operator()(const BaseFontStyleEntry& a, const BaseFontStyleEntry& b) const;
};

// A menu location: entry index in the high 16 bits, style index in the low.
using BaseFontMenuLocation = uint32_t;

// Maps between a database file's font ids and system fonts.
class FontMapper {
 public:
  virtual ~FontMapper() = default;
  virtual SystemFontID MapToSystem(unsigned short) const { return SystemFontID(0); }
  virtual unsigned short MapFromSystem(SystemFontID) const { return 0; }
  virtual unistring GetFamilyName(unsigned short) const { return unistring(); }
  virtual unistring GetPostScriptName(unsigned short) const { return unistring(); }
};

class SystemCharacterStyle : public BaseCharacterStyle {
 public:
  SystemCharacterStyle() = default;
  // Size, face, colour, direction and mask of `style`; its font mapped.
  SystemCharacterStyle(const FontMapper& mapper, const CharacterStyle& style);
  SystemCharacterStyle(SystemFontID font, uint16_t face, uint16_t size, Color color, Mask mask);
  SystemCharacterStyle(const SystemCharacterStyle& other) = default;
  SystemCharacterStyle& operator=(const SystemCharacterStyle& other) = default;

  bool operator==(const SystemCharacterStyle& other) const {
    return mFont == other.mFont && BaseCharacterStyle::operator==(other);
  }
  uint64_t HashValue() const;
  // Sets font and face, and a non-zero size; marks the size (when given)
  // and all face groups as set.
  void SetFontInformation(SystemFontID font, unsigned short face, unsigned short size);
  void GetFontInformation(SystemFontID& font, unsigned short& face, unsigned short& size) const;

  SystemFontID mFont;
};

class SystemFontManager : public NotificationSubject {
 public:
  struct FontEntry {
    unistring mPostScriptName;
    unistring mFamilyName;
    unistring mLocalizedFamilyName;
    unistring mStyleName;
    unistring mLocalizedStyleName;
    int32_t mStyleCode = 0;
    uint16_t mFace = 0;
    int32_t mCodeSet = SystemFontID::kUnknownCodeSet;
    int32_t mFileIndex = -1;
    UniversalPath mFilePath;
    SystemFontID mID;

    // Family names without case, then the smaller style code first.
    bool operator<(const FontEntry& other) const;
    // The index of this font in its file: 0 when the file holds one font,
    // -3 when it is not found there.
    int32_t GetFontIndexFromTTCFile() const;
  };

  // `catalog` is the platform's font list (null: the installed catalog).
  explicit SystemFontManager(const Platform::FontCatalog* catalog = nullptr);
  // Waits for a running build.
  ~SystemFontManager() override;

  // The process's manager, set by the engine's font manager at start-up.
  static SystemFontManager* sManager;

  // The id of the font of that name: through the old-name table, then by
  // PostScript name, by family name in the menu, and by "family style".
  SystemFontID GetFontByName(const unistring& name, bool = false,
                             SystemFontID::CodeSet = SystemFontID::kRoman) const;
  // The member of `font`'s family that best provides the requested bold,
  // italic, condense and extend bits; outFace the bits left to synthesise.
  void MapToBestSystem(SystemFontID font, unsigned short face, SystemFontID& outFont,
                       unsigned short& outFace, bool useFamilyBase) const;
  bool PostScriptNameInList(const unistring& name) const;

  // A snapshot of the menu.
  std::vector<BaseFontMenuEntry> GetMenuList() const;
  SystemFontID MenuLocationToSystemID(BaseFontMenuLocation location) const;
  BaseFontMenuLocation SystemIDToMenuLocation(SystemFontID font) const;

  // Waits for a pending build, then builds again on a new thread named
  // "RebuildMenuListAsync"; `done` runs on that thread when it finishes.
  // Throws std::system_error when the thread cannot be started.
  void RebuildMenuListAsync(std::function<void()> done);
  void WaitUntilMenuListIsBuilt();
  bool IsMenuListBuilt() const { return mMenuListBuilt.load(); }

  // The entry of an id, or null outside the list.  Entries never change
  // once listed.
  const FontEntry* GetEntry(SystemFontID font) const;
  uint32_t GetFontCount() const { return mFontCount.load(std::memory_order_acquire); }
  unistring GetChromeFontName() const;
  // The platform's font list this manager reads.
  const Platform::FontCatalog& GetCatalog() const;

  unistring GetPostScriptName(SystemFontID font) const;
  unistring GetFamilyName(SystemFontID font) const;
  unistring GetLocalizedFamilyName(SystemFontID font) const;
  unistring GetStyleName(SystemFontID font) const;
  unistring GetLocalizedStyleName(SystemFontID font) const;
  uint16_t GetFontFace(SystemFontID font) const;
  UniversalPath GetFilePath(SystemFontID font) const;
  int32_t GetFileIndex(SystemFontID font) const;
  SystemFontID::CodeSet GetCodeSet(SystemFontID font) const;

  static bool CompareFontEntries(const FontEntry* a, const FontEntry* b) { return *a < *b; }

  // The fonts text falls back to, filled by the engine's font manager once
  // the font list is built (0 and empty until then): the default font and
  // size, the fallback font and size, and the name of the preferred
  // default font.
  std::atomic<uint32_t> mDefaultFont{0};
  std::atomic<uint16_t> mDefaultFontSize{0};
  std::atomic<uint32_t> mFallbackFont{0};
  std::atomic<uint16_t> mFallbackFontSize{0};
  unistring mPreferredDefaultFontName;

  // The file name of a Type 1 font made from its PostScript name (see the
  // source for the rule).
  static unistring MakeType1FileName(const unistring& postScriptName);

 private:
  void InternalBuildMenuList();
  void AppendEntry(std::unique_ptr<FontEntry> entry);

  static constexpr uint32_t kChunkBits = 8;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint32_t kMaxChunks = 1024;

  const Platform::FontCatalog* mCatalog;
  // The font list: chunks of entry pointers that never move once made.
  std::array<std::atomic<std::unique_ptr<FontEntry>*>, kMaxChunks> mChunks{};
  std::atomic<uint32_t> mFontCount{0};

  mutable std::mutex mMenuMutex;  // guards mMenuList and mChromeFontName
  std::vector<BaseFontMenuEntry> mMenuList;
  unistring mChromeFontName;

  std::shared_future<void> mPendingBuild;
  std::atomic<bool> mMenuListBuilt{false};
};

// The display names of fonts in older files, mapped to PostScript names;
// looked up by exact comparison of the code units.
extern const std::map<unistring, unistring> kQDFontMapping;

}  // namespace Velmar
