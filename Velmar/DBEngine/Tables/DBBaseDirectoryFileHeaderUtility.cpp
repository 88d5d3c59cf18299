// The base-directory block of a database file's header: the account that
// keeps the list within the block, writing the block, and reading it back.
#include "Velmar/DBEngine/Tables/DBBaseDirectoryFileHeaderUtility.h"

#include <cstring>
#include <memory>
#include <string>

#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Files/File.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"

namespace Velmar {

namespace {

constexpr uint8_t kDBBaseDirectoryOpenMark[8] = {'E', 'A', 'F', 'I', ':', 'R', 'C', '\r'};
constexpr uint8_t kDBBaseDirectoryCloseMark[8] = {'\r', 'C', 'R', ':', 'I', 'F', 'A', 'E'};

// The line of an entry: "R," or "A,", the text, a CR.
unistring DBBaseDirectoryHeaderLine(const DBBaseDirectoryEntry& entry) {
  unistring line(entry.GetRelative() ? u"R," : u"A,");
  line += entry.GetName();
  line += u'\r';
  return line;
}

// Calls `fn` for each entry of the catalog in key order.
template <class F>
void DBBaseDirectoryHeaderEach(DBBaseDirectoryCatalog* catalog, F fn) {
  if (catalog == nullptr) return;
  std::unique_ptr<DBMemberIterator> it(catalog->MakeIterator(DBCatalog::kKeyOrder));
  if (!it) return;
  it->SetAccessCheck(false);
  while (it->Next(1)) {
    auto* entry = dynamic_cast<DBBaseDirectoryEntry*>(it->GetCurrentMember());
    if (entry != nullptr && !fn(*entry)) break;
  }
}

}  // namespace

DBBaseDirectoryFileHeaderUtility::DBBaseDirectoryFileHeaderUtility(
    DBBaseDirectoryCatalog* catalog)
    : mCatalog(catalog) {
  ResetAndRecompute();
}

void DBBaseDirectoryFileHeaderUtility::ResetAndRecompute() {
  mLimit = kLimit;
  mUsed = 0;
  DBBaseDirectoryHeaderEach(mCatalog, [&](const DBBaseDirectoryEntry& entry) {
    mUsed += GetSizeOfThisWhenSerialized(entry.GetName()) + 3;
    return true;
  });
}

uint32_t DBBaseDirectoryFileHeaderUtility::GetSizeOfThisWhenSerialized(const unistring& text) {
  std::string bytes;
  text.ConvertToStdString(bytes, Unicode::kEncoding_UTF8);
  return uint32_t(bytes.size());
}

bool DBBaseDirectoryFileHeaderUtility::ShouldAllowThisNewValue(const unistring& path,
                                                               bool commit) {
  const uint32_t total = mUsed + GetSizeOfThisWhenSerialized(path) + 3;
  if (total >= mLimit) return false;
  if (commit) mUsed = total;
  return true;
}

bool DBBaseDirectoryFileHeaderUtility::ShouldAllowAlteredValue(uint32_t id, const unistring& path,
                                                               bool commit) {
  uint32_t used = mUsed;
  if (mCatalog != nullptr) {
    std::unique_ptr<DBBaseDirectoryEntry> entry(mCatalog->Find(id));
    if (entry && entry->GetKeyValue() == id) {
      const uint32_t present = GetSizeOfThisWhenSerialized(entry->GetName()) + 3;
      used = used >= present ? used - present : 0;
    }
  }
  const uint32_t total = used + GetSizeOfThisWhenSerialized(path) + 3;
  if (total >= mLimit) return false;
  if (commit) mUsed = total;
  return true;
}

void DBBaseDirectoryFileHeaderUtility::DidDeleteValue(const unistring& path) {
  const uint32_t size = GetSizeOfThisWhenSerialized(path) + 3;
  mUsed = mUsed >= size ? mUsed - size : 0;
}

std::vector<uint8_t> DBBaseDirectoryFileHeaderUtility::GetInitializedEAFIBlock(
    uint32_t size, uint32_t& position) {
  std::vector<uint8_t> block(size, ' ');
  position = 8;
  if (size >= 8) std::memcpy(block.data(), kDBBaseDirectoryOpenMark, 8);
  if (size >= 16) std::memcpy(block.data() + size - 8, kDBBaseDirectoryCloseMark, 8);
  return block;
}

bool DBBaseDirectoryFileHeaderUtility::StuffIntoEAFIBlock(std::vector<uint8_t>& block,
                                                          uint32_t& position,
                                                          const unistring& line) {
  std::string bytes;
  line.ConvertToStdString(bytes, Unicode::kEncoding_UTF8);
  const uint64_t end = uint64_t(position) + bytes.size();
  if (block.size() < 8 || end >= block.size() - 8) return false;
  std::memcpy(block.data() + position, bytes.data(), bytes.size());
  position = uint32_t(end);
  return true;
}

Error DBBaseDirectoryFileHeaderUtility::SerializeIntoHeader() {
  DBFileUser* user = mCatalog ? mCatalog->GetFileUser() : nullptr;
  DBFile* file = user ? user->GetDBFile() : nullptr;
  // Only local files keep the block: not hosted files (kind 2) nor files
  // reached through a network path (kind 3).
  if (file == nullptr || file->IsTemporary() || file->GetKind() == 2 || file->GetKind() == 3)
    return Error(0);
  int64_t saved = 0;
  if (file->GetSeekPos(saved).code != 0) return Error(0);
  (void)file->Flush();
  if (file->IsReadOnly() || !file->IsOpen()) return Error(0);

  mUsed = 0;
  uint32_t position = 0;
  std::vector<uint8_t> block = GetInitializedEAFIBlock(kBlockSize, position);
  if (mLimit != kLimit || position + 8 > kBlockSize - 1) return Error(2);

  Error result(0);
  bool stopped = false;
  DBBaseDirectoryHeaderEach(mCatalog, [&](const DBBaseDirectoryEntry& entry) {
    if (stopped) {
      // An entry follows the one that did not fit.
      result = Error(511);
      return false;
    }
    const unistring line = DBBaseDirectoryHeaderLine(entry);
    if (!StuffIntoEAFIBlock(block, position, line)) {
      stopped = true;
      return true;
    }
    mUsed += GetSizeOfThisWhenSerialized(entry.GetName()) + 3;
    return true;
  });
  if (result.code != 0) return result;

  int64_t now = 0;
  if (file->GetSeekPos(now).code != 0) return result;
  if (file->IsEncrypted() && file->GetEncryptionInfo() != nullptr) {
    const UUniqueID salt = file->GetEncryptionInfo()->GetSalt();
    HBEncryptionHandler::ObscureRCHeaderInfo(block.data(), kBlockSize, &salt);
  }
  uint64_t written = 0;
  result = file->File::Write(block.data(), kBlockSize, kBlockOffset, written);
  if (result.code == 0 && written != kBlockSize) result = Error(10);
  (void)file->SetSeekPos(saved, File::SeekMode(0));
  return result;
}

bool DBBaseDirectoryFileHeaderUtility::ClimbsOutOfBase(const unistring& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && path[end] != u'/' && path[end] != u'\\') ++end;
    if (end - start == 2 && path[start] == u'.' && path[start + 1] == u'.') return true;
    start = end + 1;
  }
  return false;
}

namespace {

// Walks the lines of a block: `fn` gets the relative flag and the text of
// each entry line.
template <class F>
bool DBBaseDirectoryParseLines(const uint8_t* bytes, uint32_t count, F fn) {
  if (bytes == nullptr || count <= 16) return false;
  const uint32_t end = count - 8;
  bool any = false;
  uint32_t at = 8;
  while (at < end) {
    uint32_t stop = at;
    while (stop < end && bytes[stop] != '\r') ++stop;
    if (stop >= end) break;
    unistring text;
    text.ConvertFromStdString(std::string(reinterpret_cast<const char*>(bytes + at), stop - at),
                              Unicode::kEncoding_UTF8);
    if (text.size() >= 2 && (text[0] == u'R' || text[0] == u'A') && text[1] == u',') {
      const bool relative = text[0] == u'R';
      const unistring path = text.substr(2);
      // The block is outside input: a relative entry may not climb out of
      // the file's folder.
      if (!relative || !DBBaseDirectoryFileHeaderUtility::ClimbsOutOfBase(path)) {
        fn(relative, path);
        any = true;
      }
    }
    at = stop + 1;
  }
  return any;
}

}  // namespace

bool DBBaseDirectoryFileHeaderUtility::ParseEAFIBlock(const uint8_t* bytes, uint32_t count,
                                                      const UniversalPath&,
                                                      std::vector<unistring>& out) {
  return DBBaseDirectoryParseLines(bytes, count,
                                   [&](bool, const unistring& path) { out.push_back(path); });
}

bool DBBaseDirectoryFileHeaderUtility::ParseEAFIBlock(const uint8_t* bytes, uint32_t count,
                                                      const UniversalPath& folder,
                                                      std::vector<UniversalPath>& out) {
  return DBBaseDirectoryParseLines(bytes, count, [&](bool relative, const unistring& text) {
    UniversalPath path;
    if (relative) {
      path.SetUserEntryFormat(folder.GetUserEntryFormat() + text);
    } else {
      FilePlatformSpec spec;
      spec = text;
      (void)path.Set(spec);
    }
    out.push_back(path);
  });
}

namespace {

template <class L>
Error DBBaseDirectoryReadFile(const UniversalPath& path, L& out) {
  out.clear();
  File file(path, File::Fork(0));
  Error err = file.Open(File::Permission(4), 0);
  if (err.code != 0) return err;
  std::vector<uint8_t> block(DBBaseDirectoryFileHeaderUtility::kBlockSize, 0);
  uint64_t count = 0;
  err = file.Read(block.data(), block.size(), DBBaseDirectoryFileHeaderUtility::kBlockOffset,
                  count);
  // A file too short for the block reads what there is (20401, a short
  // read, is no error here).
  if (err.code != 0 && err.code != 20401) {
    (void)file.Close();
    return err;
  }
  HBEncryptionInfoFileReader reader;
  UUniqueID salt;
  if (reader.GetSalt(&path, salt).code == 0)
    HBEncryptionHandler::UnobscureRCHeaderInfo(block.data(), uint32_t(count), &salt);
  UniversalPath folder(path);
  folder.SetToParent();
  DBBaseDirectoryFileHeaderUtility::ParseEAFIBlock(block.data(), uint32_t(count), folder, out);
  (void)file.Close();
  return Error(0);
}

}  // namespace

Error DBBaseDirectoryFileHeaderUtility::ReadFile(const UniversalPath& path,
                                                 std::vector<unistring>& out) {
  return DBBaseDirectoryReadFile(path, out);
}

Error DBBaseDirectoryFileHeaderUtility::ReadFile(const UniversalPath& path,
                                                 std::vector<UniversalPath>& out) {
  return DBBaseDirectoryReadFile(path, out);
}

}  // namespace Velmar
