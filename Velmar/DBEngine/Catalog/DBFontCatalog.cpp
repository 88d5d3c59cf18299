// The font catalog: ids, entries, searches and substitute names.
#include "Velmar/DBEngine/Catalog/DBFontCatalog.h"

#include <memory>

#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Core/Tick.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

uint16_t DBFontCatalogIdOf(const HBAbstractKey& key) {
  const uint8_t* b = key.GetBytes();
  if (key.GetLength() != 3 || b[1] != 2) return DBFontEntry::kPlaceholderID;
  return uint16_t(b[2] << 8 | b[3]);
}

bool DBFontCatalogSameName(const unistring& a, const unistring& b) {
  return a.CaseInsensitiveCompare(b, 0) == 0;
}

SystemFontManager* DBFontCatalogSystem() { return SystemFontManager::sManager; }

}  // namespace

// ----- entry -----

DBFontEntry::DBFontEntry(DBFontCatalog* catalog, uint16_t id)
    : DBCatalogMember(catalog, HBInt16Key(id)) {}

DBFontEntry::DBFontEntry(DBFontCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBFontEntry::DBFontEntry(const DBFontEntry& other) : DBCatalogMember(other) {}

DBFontCatalog* DBFontEntry::GetOwningTableCatalog() const {
  return static_cast<DBFontCatalog*>(GetCatalog());
}

uint16_t DBFontEntry::GetFontId() const { return DBFontCatalogIdOf(GetKey()); }

bool DBFontEntry::GetCodeSet(SystemFontID::CodeSet& out) const {
  HBKey<8> key;
  if (!GetMemberData(KStatus, key, 8)) return false;
  const uint8_t* b = key.GetBytes();
  if (key.GetLength() != 2 || b[1] != 1) return false;
  out = SystemFontID::CodeSet(b[2]);
  return true;
}

void DBFontEntry::SetCodeSet(SystemFontID::CodeSet codeSet) {
  uint8_t bytes[3] = {2, 1, uint8_t(codeSet)};
  SetMemberData(KStatus, HBAbstractKey::FromBytes(bytes));
}

Error DBFontEntry::SetName(const unistring& name) {
  SetMemberData(KName, name);
  return Error(0);
}

Error DBFontEntry::SetPostScriptName(const unistring& name) {
  SetMemberData(KDescription, name);
  return Error(0);
}

unistring DBFontEntry::GetPostScriptName(bool derive) const {
  unistring stored = GetMemberData(KDescription);
  if (!stored.empty() || !derive) return stored;
  std::vector<unistring> parts;
  GetName().Tokenize(parts, u",");
  const SystemFontManager* system = DBFontCatalogSystem();
  unistring out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += u",";
    const SystemFontID font = system ? system->GetFontByName(parts[i], false,
                                                             SystemFontID::kUnknownCodeSet)
                                     : SystemFontID(0);
    out += font.GetID() != 0 ? system->GetPostScriptName(font) : parts[i];
  }
  return out;
}

Error DBFontEntry::Delete(InteractiveErrorHandler*) { return Error(0xFFFF); }

Error DBFontEntry::DoCommitProcessing(InteractiveErrorHandler*) {
  DBFontCatalog* catalog = GetOwningTableCatalog();
  if (catalog == nullptr) return Error(0);
  const unistring name = GetName();
  const unistring postScript = GetPostScriptName(true);
  SystemFontID::CodeSet mine = SystemFontID::kRoman;
  const bool hasMine = GetCodeSet(mine);
  for (uint16_t id : catalog->GetFontIds()) {
    if (id == GetFontId()) continue;
    DBFontEntry other(catalog, id);
    if (other.GetName() != name || other.GetPostScriptName(true) != postScript) continue;
    SystemFontID::CodeSet theirs = SystemFontID::kRoman;
    const bool hasTheirs = other.GetCodeSet(theirs);
    if (hasMine == hasTheirs && (!hasMine || mine == theirs)) return Error(12);
  }
  return Error(0);
}

Error DBFontEntry::CreateNewPostScriptEntry(const unistring& postScriptName,
                                            const unistring& familyName) {
  unistring name = familyName.empty() ? postScriptName : familyName;
  unistring postScript = postScriptName;
  if (const SystemFontManager* system = DBFontCatalogSystem()) {
    const SystemFontID font =
        system->GetFontByName(postScriptName, false, SystemFontID::kUnknownCodeSet);
    if (font.GetID() != 0 &&
        DBFontCatalogSameName(system->GetPostScriptName(font), postScriptName)) {
      name = system->GetFamilyName(font);
      postScript = system->GetPostScriptName(font);
    }
  }
  return InternalCreateNewEntry(name, postScript, SystemFontID::kUnknownCodeSet);
}

Error DBFontEntry::CreateNewXPALEntry(const unistring& name, SystemFontID::CodeSet codeSet) {
  if (const SystemFontManager* system = DBFontCatalogSystem()) {
    const SystemFontID font = system->GetFontByName(name, false, SystemFontID::kUnknownCodeSet);
    if (font.GetID() != 0)
      return InternalCreateNewEntry(system->GetFamilyName(font), system->GetPostScriptName(font),
                                    system->GetCodeSet(font));
  }
  return InternalCreateNewEntry(name, unistring(), codeSet);
}

Error DBFontEntry::InternalCreateNewEntry(const unistring& name, const unistring& postScriptName,
                                          SystemFontID::CodeSet codeSet) {
  DBFontCatalog* catalog = GetOwningTableCatalog();
  if (catalog == nullptr) return Error(-1);
  bool opened = false;
  Error err(0);
  if (!catalog->IsOpen()) {
    // Another user may hold the catalog for a moment: three attempts.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) CoreClock::SleepMillis(250);
      err = catalog->Open(false);
      if (err.code == 0) break;
    }
    if (err.code != 0) return err;
    opened = true;
  }
  SetKey(HBInt16Key(kPlaceholderID));
  err = Create(nullptr);
  if (err.code == 0) {
    SetCodeSet(codeSet);
    if (!postScriptName.empty()) (void)SetPostScriptName(postScriptName);
    err = SetName(name);
    if (err.code != 0)
      (void)Abort();
    else
      err = Commit(true, nullptr);
  }
  if (opened) {
    if (err.code != 0)
      (void)catalog->Abort();
    else
      err = catalog->Commit(true, nullptr);
  }
  return err;
}

SystemFontID::CodeSet DBFontEntry::LocaleLanguageToCodeSet(Locale::Type language) {
  switch (int32_t(language)) {
    case 17: case 18: case 28: case 33: case 35: case 37: case 38:
      return SystemFontID::CodeSet(3);
    case 27:
      return SystemFontID::CodeSet(1);
    case 31:
      return SystemFontID::CodeSet(4);
    case 36: case 44:
      return SystemFontID::CodeSet(2);
    case 43:
      return SystemFontID::CodeSet(13);
    case 45:
      return SystemFontID::CodeSet(6);
    case 46:
      return SystemFontID::CodeSet(5);
    case 76:
      return SystemFontID::CodeSet(11);
    default:
      return SystemFontID::CodeSet(0);
  }
}

void DBFontEntry::GetSubstituteNames(const unistring& name, std::vector<unistring>& out) {
  out.clear();
  RecursiveGetSubstituteNames(name, out);
}

void DBFontEntry::RecursiveGetSubstituteNames(const unistring& name,
                                              std::vector<unistring>& out) {
  const int32_t count = DBResourceHook::GetStringCount(154);
  for (int32_t i = 0; i < count; ++i) {
    if (!DBFontCatalogSameName(DBResourceHook::GetResourceString(154, i, 1), name)) continue;
    const unistring substitute = DBResourceHook::GetResourceString(154, i, 2);
    if (substitute.empty()) continue;
    bool listed = false;
    for (const unistring& s : out) listed = listed || s == substitute;
    if (listed) continue;
    out.push_back(substitute);
    RecursiveGetSubstituteNames(substitute, out);
  }
}

// ----- catalog -----

DBFontCatalog::DBFontCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KFontList, kDownloadWhole), M_DBNameList(this) {}

DBFontCatalog::~DBFontCatalog() = default;

void DBFontCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KFontList; }

DBCatalogMember* DBFontCatalog::MakeMember(const HBAbstractKey& key) {
  return new DBFontEntry(this, DBFontCatalogIdOf(key));
}

DBMemberIterator* DBFontCatalog::MakeIterator(uint32_t ordering) {
  if (ordering != kKeyOrder) return nullptr;
  return new DBKeyIterator<DBFontCatalog, DBFontEntry>(this);
}

bool DBFontCatalog::ValidateMemberKey(const HBAbstractKey& key) {
  return key.GetLength() <= 3 && HBAbstractKey::IsValid(key.GetBytes());
}

Error DBFontCatalog::GenerateMemberKey(HBAbstractKey& key) {
  const Error refused(0xFFFF);
  if (!IsOpen()) return refused;
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return refused;
  HBKey<8> last;
  const bool stored = pos.Get(KSerNum, last, 8) == HBPosition::kDataEntry &&
                      last.GetLength() == 3 && last.GetBytes()[1] == 2;
  Error result(0);
  const bool placeholder = key.IsEmpty() || (key.GetLength() == 3 && key.GetBytes()[1] == 2 &&
                                             DBFontCatalogIdOf(key) == DBFontEntry::kPlaceholderID);
  if (placeholder) {
    // The next id after the last one, skipping 0xFFFF and ids in use: an id
    // is never given out twice, so a stored reference never changes font.
    uint32_t candidate = stored ? (DBFontCatalogIdOf(last) + 1u) & 0xFFFF : 0;
    bool found = false;
    for (uint32_t tries = 0; tries < 0x10000 && !found; ++tries) {
      if (candidate != DBFontEntry::kPlaceholderID && !MemberExists(HBInt16Key(uint16_t(candidate))))
        found = true;
      else
        candidate = (candidate + 1) & 0xFFFF;
    }
    if (!found) {
      result = Error(8204);
    } else {
      const HBInt16Key next{uint16_t(candidate)};
      key = next;
      pos.Put(KSerNum, next);
    }
  } else if (MemberExists(key)) {
    result = refused;
  } else if (!stored || last < key) {
    pos.Put(KSerNum, key);
  }
  pos.Disassociate();
  Release();
  return result;
}

std::vector<uint16_t> DBFontCatalog::GetFontIds() {
  std::vector<uint16_t> ids;
  DBKeyIterator<DBFontCatalog, DBFontEntry> it(this);
  it.SetAccessCheck(false);
  while (it.Next(1)) ids.push_back(DBFontCatalogIdOf(it.GetCurrentKey()));
  return ids;
}

bool DBFontCatalog::SearchForPostScriptName(const unistring& postScriptName, uint16_t& id) {
  for (uint16_t candidate : GetFontIds()) {
    DBFontEntry entry(this, candidate);
    if (DBFontCatalogSameName(entry.GetPostScriptName(true), postScriptName)) {
      id = candidate;
      return true;
    }
  }
  return false;
}

bool DBFontCatalog::SearchForNameAndCodeSet(const unistring& name, SystemFontID::CodeSet codeSet,
                                            uint16_t& id) {
  HBKey<16> first;
  if (!GetKeyByName(name, first, true, false)) return false;
  id = DBFontCatalogIdOf(first);
  DBNameIterator<DBFontCatalog, DBFontEntry> it(this);
  it.SetAccessCheck(false);
  if (!it.Get(first)) return true;
  do {
    DBFontEntry* entry = it.Current();
    if (entry == nullptr || !DBFontCatalogSameName(entry->GetName(), name)) break;
    SystemFontID::CodeSet stored = SystemFontID::kUnknownCodeSet;
    if (!entry->GetCodeSet(stored)) stored = SystemFontID::kUnknownCodeSet;
    if (stored == codeSet) {
      id = entry->GetFontId();
      return true;
    }
  } while (it.Next(1));
  return true;
}

bool DBFontCatalog::SearchForBestMatch(const unistring& name, SystemFontID::CodeSet codeSet,
                                       uint16_t& id, bool create) {
  if (SearchForPostScriptName(name, id)) return true;
  const SystemFontManager* system = DBFontCatalogSystem();
  const SystemFontID font =
      system ? system->GetFontByName(name, false, SystemFontID::kUnknownCodeSet) : SystemFontID(0);
  if (font.GetID() != 0) {
    const unistring postScript = system->GetPostScriptName(font);
    if (!DBFontCatalogSameName(postScript, name) && SearchForPostScriptName(postScript, id))
      return true;
    if (create) {
      DBFontEntry entry(this, DBFontEntry::kPlaceholderID);
      if (entry.CreateNewPostScriptEntry(postScript, system->GetFamilyName(font)).code == 0) {
        id = entry.GetFontId();
        return true;
      }
    }
  }
  const bool found = SearchForNameAndCodeSet(name, codeSet, id);
  if (found || !create) return found;
  DBFontEntry entry(this, DBFontEntry::kPlaceholderID);
  if (entry.CreateNewXPALEntry(name, codeSet).code != 0) return false;
  id = entry.GetFontId();
  return true;
}

void DBFontCatalog::FontIdToFontInfo(uint16_t id, StoredFontInfo& info) {
  DBFontEntry entry(this, id);
  if (!entry.Exists()) {
    info.mFontName.clear();
    return;
  }
  info.mFontName = entry.GetName();
  info.mFontId = id;
  SystemFontID::CodeSet codeSet = info.mCodeSet;
  if (entry.GetCodeSet(codeSet)) info.mCodeSet = codeSet;
  info.mPostScriptName = entry.GetPostScriptName(true);
}

uint16_t DBFontCatalog::FontInfoToFontId(const StoredFontInfo& info) {
  {
    DBFontEntry entry(this, info.mFontId);
    if (entry.Exists() && entry.GetName() == info.mFontName &&
        entry.GetPostScriptName(true) == info.mPostScriptName)
      return info.mFontId;
  }
  uint16_t id = 0;
  const unistring& name = info.mPostScriptName.empty() ? info.mFontName : info.mPostScriptName;
  if (SearchForBestMatch(name, info.mCodeSet, id, true)) return id;
  return 0;
}

}  // namespace Velmar
