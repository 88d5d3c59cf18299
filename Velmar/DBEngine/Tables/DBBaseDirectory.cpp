// Base directories: ids, entries, resolution of relative entries, staged
// thumbnail settings and the mirror in the file header.
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"

#include <memory>

#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DocumentPrefs.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectoryFileHeaderUtility.h"
#include "storage/Keyed/HBPosition.h"
#include "transfer/ObjectTransfer/IObjectTransfer.h"

namespace Velmar {

namespace {

constexpr uint16_t kDBBaseDirectoryGenerateThumbnails = 0x1;
constexpr uint16_t kDBBaseDirectoryPermanentThumbnails = 0x2;

bool DBBaseDirectoryEndsInSeparator(const unistring& text) {
  return !text.empty() && (text.back() == u'/' || text.back() == u'\\');
}

}  // namespace

// ----- entry -----

DBBaseDirectoryEntry::DBBaseDirectoryEntry(DBBaseDirectoryCatalog* catalog,
                                           const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBBaseDirectoryEntry::DBBaseDirectoryEntry(const DBBaseDirectoryEntry& other)
    : DBCatalogMember(other) {}

DBBaseDirectoryEntry::~DBBaseDirectoryEntry() {
  if (IsOpen()) (void)Abort();
}

DBBaseDirectoryCatalog* DBBaseDirectoryEntry::GetOwningBaseDirectoryCatalog() const {
  return static_cast<DBBaseDirectoryCatalog*>(GetCatalog());
}

Error DBBaseDirectoryEntry::CreateNewEntry(const unistring& path, bool relative, uint32_t id) {
  DBBaseDirectoryCatalog* catalog = GetOwningBaseDirectoryCatalog();
  if (catalog == nullptr) return Error(-1);
  if (!catalog->IsOpen()) {
    Error err = catalog->Open(false);
    if (err.code != 0) {
      if (IsOpen()) (void)Abort();
      return err;
    }
  }
  Error err;
  if (id == kGenerateID) {
    err = Create(nullptr);
  } else {
    const HBInt32Key key(id);
    err = Create(&key);
  }
  if (err.code != 0) {
    if (IsOpen()) (void)Abort();
    return err;
  }
  SetRelative(relative);
  err = SetName(path);
  if (err.code != 0) {
    (void)Abort();
    return err;
  }
  return Commit(true, nullptr);
}

Error DBBaseDirectoryEntry::DeleteEntry(InteractiveErrorHandler*) {
  DBBaseDirectoryCatalog* catalog = GetOwningBaseDirectoryCatalog();
  if (catalog != nullptr && !catalog->IsOpen()) (void)catalog->Open(false);
  return Delete(nullptr);
}

Error DBBaseDirectoryEntry::CompleteDuplicate(const DBBaseDirectoryEntry& other) {
  return CreateCopy(other, &other.GetKey());
}

unistring DBBaseDirectoryEntry::GetName() const { return GetMemberData(KName); }

Error DBBaseDirectoryEntry::SetName(const unistring& name) {
  SetMemberData(KName, name);
  return Error(0);
}

bool DBBaseDirectoryEntry::GetRelative() const {
  uint8_t flags = 0;
  uint32_t size = 0;
  if (!GetMemberData(KFlags, &flags, size, 1) || size != 1) return false;
  return (flags & 1) != 0;
}

void DBBaseDirectoryEntry::SetRelative(bool relative) {
  const uint8_t flags = relative ? 1 : 0;
  SetMemberData(KFlags, &flags, 1);
}

uint32_t DBBaseDirectoryEntry::GetKeyValue() const {
  const HBAbstractKey& key = GetKey();
  const uint8_t* b = key.GetBytes();
  // An HBInt32Key: one sub-key of four bytes.
  if (key.GetLength() != 5 || b[1] != 4) return 0;
  return uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
}

Error DBBaseDirectoryEntry::GetAbsoluteDirectory(unistring& out) const {
  out.clear();
  unistring text = GetName();
  if (UniversalPath::IsWindowsAbsolutePath(text) || UniversalPath::IsWindowsUNCPath(text))
    return Error(826);
  if (GetRelative()) {
    // The text comes from the file: it may not climb out of its base.
    if (DBBaseDirectoryFileHeaderUtility::ClimbsOutOfBase(text)) return Error(826);
    const DBBaseDirectoryCatalog* catalog = GetOwningBaseDirectoryCatalog();
    unistring base;
    if (catalog != nullptr && !catalog->GetPathPrefix().empty()) {
      base = catalog->GetPathPrefix();
    } else if (catalog != nullptr) {
      UniversalPath folder = catalog->GetRelativeBase();
      folder.mName.clear();
      base = folder.GetCommandLineFormat();
    }
    if (!base.empty() && !DBBaseDirectoryEndsInSeparator(base)) base += u'/';
    text = base + text;
  }
  DBBinaryData::AppendForwardSlashIfNeeded(text);
  for (char16_t& c : text)
    if (c == u'\\') c = u'/';
  out = text;
  return Error(0);
}

QN_XML_Node* DBBaseDirectoryEntry::CallSerializeToXML(QN_XML_Result* results, QN_XML_Node* node,
                                                      IObjectTransfer* transfer) const {
  if (transfer == nullptr) return nullptr;
  transfer->SetCatalogMemberKey(GetKey());
  return transfer->CallSerializeToXML(results, node, transfer);
}

QN_XML_Node* DBBaseDirectoryEntry::CallDeserializeFromXML(QN_XML_Result* results,
                                                          QN_XML_Node* node,
                                                          IObjectTransfer* transfer) {
  if (transfer == nullptr) return nullptr;
  return transfer->CallDeserializeFromXML(results, node, transfer);
}

// ----- catalog -----

const unistring DBBaseDirectoryCatalog::sDefaultRelativePath;

DBBaseDirectoryCatalog::DBBaseDirectoryCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KBaseDirectories, kBundle | kDownloadWhole) {}

DBBaseDirectoryCatalog::DBBaseDirectoryCatalog(const DBBaseDirectoryCatalog& other)
    : DBCatalog(other.GetFileUser(), KBaseDirectories, kBundle | kDownloadWhole) {}

DBBaseDirectoryCatalog::~DBBaseDirectoryCatalog() {
  mStagedPrefs.reset();
  if (IsOpen()) (void)Abort();
}

void DBBaseDirectoryCatalog::GetCatalogKeyPath(HBAbstractKey& out) const {
  out = KBaseDirectories;
}

DBCatalogMember* DBBaseDirectoryCatalog::MakeMember(const HBAbstractKey& key) {
  return new DBBaseDirectoryEntry(this, key);
}

DBMemberIterator* DBBaseDirectoryCatalog::MakeIterator(uint32_t ordering) {
  if (ordering != kKeyOrder) return nullptr;
  return new DBKeyIterator<DBBaseDirectoryCatalog, DBBaseDirectoryEntry>(this);
}

bool DBBaseDirectoryCatalog::ValidateMemberKey(const HBAbstractKey& key) {
  return key.GetLength() <= 5 && HBAbstractKey::IsValid(key.GetBytes());
}

Error DBBaseDirectoryCatalog::GenerateMemberKey(HBAbstractKey& key) {
  const Error refused(65535);
  if (!IsOpen()) return refused;
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return refused;
  HBKey<16> counter;
  const bool stored = pos.Get(KSerNum, counter, 7) == HBPosition::kDataEntry &&
                      counter.GetLength() == 5 && counter.GetBytes()[1] == 4;
  auto valueOf = [](const HBAbstractKey& k) {
    const uint8_t* b = k.GetBytes();
    return uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
  };
  Error result(0);
  if (key.IsEmpty() || key == KUnknown) {
    const HBInt32Key next(stored ? valueOf(counter) + 1 : 0);
    key = next;
    pos.Put(KSerNum, next);
  } else if (MemberExists(key)) {
    result = refused;
  } else if (!stored || counter < key) {
    pos.Put(KSerNum, key);
  }
  pos.Disassociate();
  Release();
  return result;
}

Error DBBaseDirectoryCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
  Error err = DBCatalog::Commit(abortOnError, handler);
  if (err.code != 0) return err;
  return SaveThumbnailSettings();
}

DBBaseDirectoryEntry* DBBaseDirectoryCatalog::Find(uint32_t id) {
  std::unique_ptr<DBMemberIterator> it(MakeIterator(kKeyOrder));
  if (!it) return nullptr;
  it->SetAccessCheck(false);
  while (it->Next(1)) {
    auto* entry = dynamic_cast<DBBaseDirectoryEntry*>(it->GetCurrentMember());
    if (entry != nullptr && entry->GetKeyValue() == id) return new DBBaseDirectoryEntry(*entry);
  }
  return nullptr;
}

bool DBBaseDirectoryCatalog::GetKeyByName(const unistring& name, HBAbstractKey& key) {
  std::unique_ptr<DBMemberIterator> it(MakeIterator(kKeyOrder));
  if (!it) return false;
  it->SetAccessCheck(false);
  while (it->Next(1)) {
    DBCatalogMember* entry = it->GetCurrentMember();
    if (entry != nullptr && entry->GetName().CaseInsensitiveCompare(name, 0) == 0) {
      key = entry->GetKey();
      return true;
    }
  }
  return false;
}

bool DBBaseDirectoryCatalog::CreateDefaultEntry(uint32_t id) {
  if (id == DBBaseDirectoryEntry::kGenerateID) {
    std::unique_ptr<DBMemberIterator> it(MakeIterator(kKeyOrder));
    if (it) {
      it->SetAccessCheck(false);
      if (it->Next(1)) return false;
    }
  }
  DBFileUser* user = GetFileUser();
  DBFile* file = user ? user->GetDBFile() : nullptr;
  if (file == nullptr) return false;
  unistring name = file->GetPath().mName;
  const size_t dot = name.rfind(u'.');
  if (dot != unistring::npos && dot > 0) name.erase(dot);
  unistring text = sDefaultRelativePath + name + u"/";
  UniversalPath::CleanupRelativePath(text);
  {
    DBBaseDirectoryEntry entry(this, KUnknown);
    (void)entry.CreateNewEntry(text, true, id);
  }
  (void)SetGenerateThumbnails(true);
  (void)SetThumbnailsAreTemporary(true);
  return true;
}

uint16_t DBBaseDirectoryCatalog::StagedFlags() const {
  if (mStagedPrefs) return mStagedPrefs->mThumbnailFlags;
  DBFileUser* user = GetFileUser();
  return user ? user->GetPrefs().mThumbnailFlags : 0;
}

bool DBBaseDirectoryCatalog::GetGenerateThumbnails() const {
  return (StagedFlags() & kDBBaseDirectoryGenerateThumbnails) != 0;
}

Error DBBaseDirectoryCatalog::SetGenerateThumbnails(bool generate) {
  DBFileUser* user = GetFileUser();
  if (!mStagedPrefs)
    mStagedPrefs = std::make_unique<DocumentPrefs>(user ? user->GetPrefs() : DocumentPrefs());
  if (generate)
    mStagedPrefs->mThumbnailFlags |= kDBBaseDirectoryGenerateThumbnails;
  else
    mStagedPrefs->mThumbnailFlags &= uint16_t(~kDBBaseDirectoryGenerateThumbnails);
  return Error(0);
}

Error DBBaseDirectoryCatalog::SetThumbnailsAreTemporary(bool temporary) {
  DBFileUser* user = GetFileUser();
  if (!mStagedPrefs)
    mStagedPrefs = std::make_unique<DocumentPrefs>(user ? user->GetPrefs() : DocumentPrefs());
  if (!temporary)
    mStagedPrefs->mThumbnailFlags |= kDBBaseDirectoryPermanentThumbnails;
  else
    mStagedPrefs->mThumbnailFlags &= uint16_t(~kDBBaseDirectoryPermanentThumbnails);
  return Error(0);
}

Error DBBaseDirectoryCatalog::SaveThumbnailSettings() {
  if (!mStagedPrefs) return Error(0);
  DBFileUser* user = GetFileUser();
  if (user != nullptr) {
    // Only the two thumbnail bits are ours: the rest of the preferences may
    // have changed since they were staged and is kept as it is now.
    constexpr uint16_t mask =
        kDBBaseDirectoryGenerateThumbnails | kDBBaseDirectoryPermanentThumbnails;
    DocumentPrefs& prefs = user->GetPrefs();
    prefs.mThumbnailFlags =
        uint16_t((prefs.mThumbnailFlags & ~mask) | (mStagedPrefs->mThumbnailFlags & mask));
    (void)user->SavePreferences();
  }
  mStagedPrefs.reset();
  return Error(0);
}

void DBBaseDirectoryCatalog::NotifyThumbnailSettingsChanged() {
  DBFileUser* user = GetFileUser();
  if (user == nullptr) return;
  HBKey<32> key;
  key.Concat(KBaseDirectories, KThumbnailSettings);
  user->NotifyCatalogChange(key, false, false);
}

void DBBaseDirectoryCatalog::SerializeIntoHeader() {
  DBBaseDirectoryFileHeaderUtility utility(this);
  (void)utility.SerializeIntoHeader();
}

UniversalPath DBBaseDirectoryCatalog::GetRelativeBase() const {
  DBFileUser* user = GetFileUser();
  const DBFile* file = user ? user->GetDBFile() : nullptr;
  const bool fromSource = mCopyMode == 1 || (mCopyMode == 2 && !mHostTransfer);
  if (fromSource) return mPathToOriginal;
  return file ? file->GetPath() : UniversalPath();
}

}  // namespace Velmar
