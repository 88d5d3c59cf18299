// Mapping between font ids and installed fonts, and the engine's font
// manager.
#include "Velmar/DBEngine/Catalog/DBFontMapper.h"

#include <vector>

#include "Velmar/DBEngine/Catalog/DBFontCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Text/CharacterStyle.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"

namespace Velmar {

const unistring kStrError(u"ERROR");
const unistring kStrMatch(u"MATCH");
const unistring kStrSubstitute(u"SUBSTITUTE");
const unistring kStrSystem(u"SYSTEM");
const unistring kStrMissing(u"MISSING");

namespace {

SystemFontID DBFontMapperFallback() {
  const SystemFontManager* system = SystemFontManager::sManager;
  return system ? SystemFontID(system->mFallbackFont.load()) : SystemFontID(0);
}

SystemFontID DBFontMapperFind(const unistring& name, bool approximate) {
  const SystemFontManager* system = SystemFontManager::sManager;
  if (system == nullptr || name.empty()) return SystemFontID(0);
  return system->GetFontByName(name, approximate, SystemFontID::kUnknownCodeSet);
}

uint16_t DBFontMapperNumber(const unistring& text) {
  uint32_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    n = n * 10 + uint32_t(c - u'0');
    if (n > 0xFFFF) return 0xFFFF;
  }
  return uint16_t(n);
}

}  // namespace

// ----- mapper -----

DBFontMapper::DBFontMapper(DBFileUser* fileUser) : mFileUser(fileUser), mSeenModCount(KNull) {
  mToSystem.max_load_factor(1.0f);
  mFromSystem.max_load_factor(1.0f);
}

DBFontMapper::~DBFontMapper() = default;

DBFontCatalog* DBFontMapper::GetCatalog() const {
  return mFileUser ? mFileUser->GetFontCatalog() : nullptr;
}

void DBFontMapper::ClearCachedMapping() {
  mToSystem.clear();
  mFromSystem.clear();
}

const DBFontMapper::FontMappingResults* DBFontMapper::GetMapping(uint16_t id) const {
  auto it = mToSystem.find(id);
  return it == mToSystem.end() ? nullptr : &it->second;
}

void DBFontMapper::UpdateCache() const {
  DBFontCatalog* catalog = GetCatalog();
  if (catalog == nullptr) return;
  HBKey<32> modCount;
  catalog->GetModCount(modCount);
  if (!mToSystem.empty() && modCount == mSeenModCount) return;
  for (uint16_t id : catalog->GetFontIds()) {
    if (mToSystem.count(id)) continue;
    DBFontEntry entry(catalog, id);
    std::vector<unistring> candidates;
    entry.GetName().Tokenize(candidates, u",");
    const unistring postScript = entry.GetPostScriptName(true);
    if (!postScript.empty()) candidates.insert(candidates.begin(), postScript);

    FontMappingResults result{SystemFontID(0), entry.GetName(), kStrError};
    for (const unistring& candidate : candidates) {
      SystemFontID font = DBFontMapperFind(candidate, false);
      if (font.GetID() != 0) {
        result.mFont = font;
        result.mMatchKind = kStrMatch;
        break;
      }
      std::vector<unistring> substitutes;
      DBFontEntry::GetSubstituteNames(candidate, substitutes);
      for (const unistring& substitute : substitutes) {
        font = DBFontMapperFind(substitute, false);
        if (font.GetID() != 0) break;
      }
      if (font.GetID() != 0) {
        result.mFont = font;
        result.mMatchKind = kStrSubstitute;
        break;
      }
    }
    if (result.mFont.GetID() == 0) {
      for (const unistring& candidate : candidates) {
        const SystemFontID font = DBFontMapperFind(candidate, true);
        if (font.GetID() != 0) {
          result.mFont = font;
          result.mMatchKind = kStrSystem;
          break;
        }
      }
    }
    if (result.mFont.GetID() == 0) {
      result.mFont = DBFontMapperFallback();
      result.mMatchKind = kStrMissing;
    }
    mFromSystem.emplace(result.mFont, id);  // the id mapped first keeps the font
    mToSystem.emplace(id, result);
  }
  mSeenModCount = modCount;
}

SystemFontID DBFontMapper::MapToSystem(unsigned short id) const {
  auto it = mToSystem.find(id);
  if (it == mToSystem.end()) {
    UpdateCache();
    it = mToSystem.find(id);
  }
  if (it != mToSystem.end()) return it->second.mFont;
  return DBFontMapperFallback();
}

unsigned short DBFontMapper::MapFromSystem(SystemFontID font) const {
  auto it = mFromSystem.find(font);
  if (it != mFromSystem.end()) return it->second;
  UpdateCache();
  it = mFromSystem.find(font);
  if (it != mFromSystem.end()) return it->second;

  DBFontCatalog* catalog = GetCatalog();
  if (catalog == nullptr) return 0;
  Error err(0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) CoreClock::SleepMillis(250);
    err = catalog->Open(false);
    if (err.code != 8003) break;
  }
  if (err.code == 0) {
    const SystemFontManager* system = SystemFontManager::sManager;
    DBFontEntry entry(catalog, DBFontEntry::kPlaceholderID);
    err = entry.Create(nullptr);
    if (err.code == 0) {
      if (system) {
        (void)entry.SetName(system->GetFamilyName(font));
        (void)entry.SetPostScriptName(system->GetPostScriptName(font));
        entry.SetCodeSet(system->GetCodeSet(font));
      }
      err = entry.Commit(true, nullptr);
    }
    if (err.code == 0)
      err = catalog->Commit(true, nullptr);
    else
      (void)catalog->Abort();
  } else if (catalog->IsOpen()) {
    (void)catalog->Abort();
  }
  UpdateCache();
  it = mFromSystem.find(font);
  if (it != mFromSystem.end()) return it->second;
  const std::vector<uint16_t> ids = catalog->GetFontIds();
  return ids.empty() ? 0 : ids.front();
}

unistring DBFontMapper::GetFamilyName(unsigned short id) const {
  DBFontCatalog* catalog = GetCatalog();
  if (catalog == nullptr) return unistring();
  DBFontEntry entry(catalog, id);
  return entry.Exists() ? entry.GetName() : unistring();
}

unistring DBFontMapper::GetPostScriptName(unsigned short id) const {
  DBFontCatalog* catalog = GetCatalog();
  unistring name;
  if (catalog != nullptr) {
    DBFontEntry entry(catalog, id);
    if (entry.Exists()) name = entry.GetPostScriptName(true);
  }
  if (!name.empty()) return name;
  const SystemFontManager* system = SystemFontManager::sManager;
  return system ? system->GetPostScriptName(MapToSystem(id)) : unistring();
}

// ----- translator -----

DBFontStyleTranslator::DBFontStyleTranslator(DBFileUser* source, DBFileUser* destination)
    : mSource(source ? source->GetFontCatalog() : nullptr),
      mDestination(destination ? destination->GetFontCatalog() : nullptr),
      mSourceMapper(source ? &source->GetFontMapper() : nullptr),
      mDestinationMapper(destination ? &destination->GetFontMapper() : nullptr) {}

DBFontStyleTranslator::~DBFontStyleTranslator() = default;

uint16_t DBFontStyleTranslator::MapFontID(uint16_t id) const {
  if (mSourceMapper == nullptr || mDestinationMapper == nullptr) return id;
  return mDestinationMapper->MapFromSystem(mSourceMapper->MapToSystem(id));
}

void DBFontStyleTranslator::Translate(CharacterStyle& style) {
  if (!style.mMask.Has(BaseCharacterStyle::Mask::kFont)) return;
  style.mFont = MapFontID(style.mFont);
}

// ----- manager -----

void DBFontManager::StartupFontManager(const Platform::FontCatalog* catalog) {
  if (SystemFontManager::sManager == nullptr) SystemFontManager::sManager = new DBFontManager(catalog);
  const auto type = ApplicationInfo::GetInstance().GetApplicationType();
  if (int32_t(type) < 3) return;
  SystemFontManager* manager = SystemFontManager::sManager;
  auto* engine = dynamic_cast<DBFontManager*>(manager);
  manager->RebuildMenuListAsync([engine] {
    if (engine) engine->InitDefaults();
  });
  if (int32_t(type) != 5) manager->WaitUntilMenuListIsBuilt();
}

void DBFontManager::InitDefaults() {
  if (mDefaultFont.load() != 0 && mFallbackFont.load() != 0) return;
  const unistring fallbackName = DBResourceHook::GetResourceString(129, 1531, 1);
  SystemFontID fallback(0);
  if (!fallbackName.empty()) fallback = GetFontByName(fallbackName, true, SystemFontID::kUnknownCodeSet);
  if (fallbackName.empty() && mFallbackFont.load() != 0) {
    fallback = SystemFontID(mFallbackFont.load());
  } else if (fallback.GetID() == 0) {
    fallback = GetFontByName(u"Arial", true, SystemFontID::kUnknownCodeSet);
  }
  mFallbackFont = fallback.GetID();
  mFallbackFontSize = DBFontMapperNumber(DBResourceHook::GetResourceString(129, 1532, 1));
  if (!mPreferredDefaultFontName.empty()) {
    const SystemFontID preferred =
        GetFontByName(mPreferredDefaultFontName, true, SystemFontID::kUnknownCodeSet);
    mDefaultFont = preferred.GetID() != 0 ? preferred.GetID() : fallback.GetID();
  } else if (mDefaultFont.load() == 0) {
    mDefaultFont = fallback.GetID();
  }
  mDefaultFontSize = DBFontMapperNumber(DBResourceHook::GetResourceString(129, 1528, 1));
}

}  // namespace Velmar
