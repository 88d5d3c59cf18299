// External storage header ("REMO"), remote stream records and the names of
// externally stored files.
//
// Everything read here comes from stored bytes that a damaged or crafted
// file controls: headers and records are read only as far as their bytes
// go, and stored folders and names that could lead out of the base
// directory ("..", absolute paths, separators in a name) give no path.
#include <cstring>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

int32_t DBBinaryDataRemoteLE32(const uint8_t* b) {
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                 uint32_t(b[3]) << 24);
}

void DBBinaryDataRemotePutLE32(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
}

// The bytes of a buffer (at most `limit`); empty when unreadable.
std::string DBBinaryDataRemoteBytes(const ByteBuffer* buffer, uint32_t limit = 65536) {
  std::string out;
  if (buffer == nullptr) return out;
  out.resize(std::min(buffer->GetSize(), limit));
  if (!out.empty() && buffer->Get(out.data(), 0, uint32_t(out.size())).code != 0) out.clear();
  return out;
}

// The UTF-8 text from `offset` up to its NUL (or the end).
unistring DBBinaryDataRemoteText(const std::string& bytes, size_t offset) {
  if (bytes.size() <= offset) return unistring();
  const size_t end = bytes.find('\0', offset);
  const std::string text = bytes.substr(offset, end == std::string::npos ? std::string::npos
                                                                           : end - offset);
  unistring out;
  if (!out.ConvertFromCString(text.c_str(), Unicode::kEncoding_UTF8)) out.clear();
  return out;
}

int32_t DBBinaryDataRemoteFieldBaseID(const DBField& field) {
  uint8_t bytes[4];
  uint32_t size = 0;
  if (!field.GetMemberData(KBaseDirectories, bytes, size, sizeof bytes) || size != 4) return -1;
  return int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
                 bytes[3]);
}

int8_t DBBinaryDataRemoteFileEncryption(const DBField& field) {
  DBFileUser* fu = field.GetFileUser();
  DBFile* file = fu ? fu->GetDBFile() : nullptr;
  HBEncryptionInfo* info = file ? file->GetEncryptionInfo() : nullptr;
  const int8_t type = info ? int8_t(info->GetEncryptionType() & 7) : 0;
  return type != 0 ? type : 1;
}

}  // namespace

// ----- header -----

int32_t DBBinaryData::RemoteHeader::GetBaseID() const {
  const std::string bytes = DBBinaryDataRemoteBytes(mBuffer, 8);
  if (bytes.size() < 8) return -1;
  // The id is four bytes: reading one would turn id 200 into -56.
  return DBBinaryDataRemoteLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
}

unistring DBBinaryData::RemoteHeader::GetSolvedCalc() const {
  return DBBinaryDataRemoteText(DBBinaryDataRemoteBytes(mBuffer), 8);
}

Error DBBinaryData::RemoteHeader::GetAbsolutePath(DBFileUser* fileUser, unistring& out) const {
  out.clear();
  if (fileUser == nullptr) return Error(826);
  DBBaseDirectoryCatalog* catalog = fileUser->GetBaseDirectoryCatalog();
  const int32_t id = GetBaseID();
  DBBaseDirectoryEntry* entry = catalog && id >= 0 ? catalog->Find(uint32_t(id)) : nullptr;
  if (entry == nullptr) return Error(826);
  Error e = entry->GetAbsoluteDirectory(out);
  delete entry;
  return e;
}

unistring DBBinaryData::RemoteHeader::GetRelativePath(unistring& prefix) const {
  unistring path = IsSecure() ? unistring(u"Secure/") : GetSolvedCalc();
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  if (path.empty() || path.back() != u':') return path;
  const size_t slash = path.rfind(u'/');
  if (slash == unistring::npos) {
    prefix = unistring(path.substr(0, path.size() - 1));
    return unistring();
  }
  prefix = unistring(path.substr(slash + 1, path.size() - slash - 2));
  return unistring(path.substr(0, slash + 1));
}

uint32_t DBBinaryData::RemoteHeader::ConstructFlags(const DBField& field) {
  if (field.GetOptions() & 0x2000) return 0;
  return uint32_t(DBBinaryDataRemoteFileEncryption(field));
}

bool DBBinaryData::RemoteHeader::IsValidFor(const DBField& field,
                                             const unistring& solvedPath) const {
  if (mBuffer == nullptr) return false;
  DBFileUser* fu = field.GetFileUser();
  DBFile* file = fu ? fu->GetDBFile() : nullptr;
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost) return false;
  const uint32_t options = field.GetOptions();
  if ((options & 0x1000) == 0) return false;
  if (GetBaseID() != DBBinaryDataRemoteFieldBaseID(field)) return false;
  const int8_t type = GetEncryptionType();
  if ((options & 0x2000) == 0) return type != 0 && type == DBBinaryDataRemoteFileEncryption(field);
  return type == 0 && GetSolvedCalc() == solvedPath;
}

void DBBinaryData::GenerateREMO(const DBField& field, const unistring& solvedPath) {
  const uint32_t flags = RemoteHeader::ConstructFlags(field);
  std::string bytes(8, '\0');
  DBBinaryDataRemotePutLE32(reinterpret_cast<uint8_t*>(bytes.data()), flags);
  DBBinaryDataRemotePutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4,
                            uint32_t(DBBinaryDataRemoteFieldBaseID(field)));
  if (flags == 0 && !solvedPath.empty()) {
    std::string utf8;
    (void)solvedPath.ConvertToStdString(utf8, Unicode::kEncoding_UTF8);
    bytes += utf8;
    bytes.push_back('\0');
  }
  DataStream* s = InsertStream(QuadChar::kType_REMO, 0);
  (void)s->mData->Append(bytes.data(), uint32_t(bytes.size()));
  // The header belongs first.
  for (size_t i = 0; i < mStreams.size(); ++i) {
    if (mStreams[i] != s) continue;
    mStreams.erase(mStreams.begin() + std::ptrdiff_t(i));
    mStreams.insert(mStreams.begin(), s);
    break;
  }
}

// ----- secure names -----

unistring DBBinaryData::GenerateSecureString(QuadChar type) const {
  CRCContext context;
  const CRC& digest = GetCRC();
  context.Update(digest.mBytes, 16);
  const uint32_t v = type.GetValue();
  for (int i = 0; i < 4; ++i) {
    const uint8_t unit[2] = {0, uint8_t(v >> (8 * i))};
    context.Update(unit, 2);
  }
  CRC out;
  context.Finalize(out);
  return out.ConvertDataToBase16String();
}

void DBBinaryData::GenerateSecureName(QuadChar type, unistring& folder, unistring& name) const {
  const unistring s = GenerateSecureString(type);
  folder = unistring(s.substr(0, 2) + u"/" + s.substr(2, 2) + u"/" + s.substr(4, 8) + u"/" +
                     s.substr(12, 8) + u"/" + s.substr(20, 8) + u"/");
  name += unistring(s.substr(28, 4));
}

// ----- remote stream records -----

unistring DBBinaryData::GetRemoteStreamFileName(const ByteBuffer* record) {
  const std::string bytes = DBBinaryDataRemoteBytes(record);
  if (bytes.size() <= 24) return unistring();
  unistring name = DBBinaryDataRemoteText(bytes, 24);
  // A name is one path component; anything else would point elsewhere.
  if (name == u"." || name == u".." || name.find(u'/') != unistring::npos ||
      name.find(u'\\') != unistring::npos)
    return unistring();
  return name;
}

unistring DBBinaryData::GetRemoteStreamCRC(const ByteBuffer* record) {
  const std::string bytes = DBBinaryDataRemoteBytes(record, 24);
  if (bytes.size() < 24) return unistring();
  return CRC::ConvertDataToBase16String(reinterpret_cast<const uint8_t*>(bytes.data()) + 8, 16);
}

uint32_t DBBinaryData::GetRemoteStreamSize(const ByteBuffer* record) {
  const std::string bytes = DBBinaryDataRemoteBytes(record, 4);
  if (bytes.size() < 4) return 0;
  return uint32_t(DBBinaryDataRemoteLE32(reinterpret_cast<const uint8_t*>(bytes.data())));
}

bool DBBinaryData::IsDataRemotable() const {
  for (const DataStream* s : mStreams) {
    const QuadChar t = s->mType;
    if (t == QuadChar::kType_XMLO || t == QuadChar::kType_XMLO2 || t == QuadChar::kType_snd ||
        t == QuadChar::kType_EMBO)
      return false;
  }
  return true;
}

uint32_t DBBinaryData::GetRemotableSize(uint32_t blockSize) const {
  const auto pad = [blockSize](uint32_t n) {
    return blockSize == 0 ? n : (n + blockSize - 1) / blockSize * blockSize;
  };
  uint32_t total = 0;
  const bool header = GetIndex(QuadChar::kType_REMO) >= 0;
  for (const DataStream* s : mStreams) {
    if (header && s->mType.IsRemoteType()) {
      ByteBuffer* record = nullptr;
      if (Read(s, record).code == 0) total += pad(GetRemoteStreamSize(record));
    } else if (!header && s->mType.IsRemotableType()) {
      total += pad(s->GetSize());
    }
  }
  return total;
}

unistring DBBinaryData::GetRemoteFilepath(QuadChar type, bool absolute) const {
  if (!type.IsRemotableType()) return unistring();
  ByteBuffer* record = nullptr;
  const int32_t r = GetIndex(type.GetRemoteQuad());
  if (r < 0 || GetData(r, record).code != 0 || record == nullptr) return unistring();
  RemoteHeader header(*this);
  unistring prefix;
  unistring folder = header.GetRelativePath(prefix);
  unistring name;
  if (header.IsSecure()) {
    unistring secureFolder;
    GenerateSecureName(type, secureFolder, name);
    folder += secureFolder;
  }
  name += GetRemoteStreamFileName(record);
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  if (name.empty()) return unistring();
  unistring root;
  if (absolute && header.Exists()) (void)header.GetAbsolutePath(mSourceFile, root);
  if (!root.empty()) AppendForwardSlashIfNeeded(root);
  // The disk cache's rules: no "..", no absolute folder, a plain name.
  const unistring checked = DiskCache::ValidateAndConcatenatePaths(
      root.empty() ? unistring(u"/") : root, folder, name);
  if (checked.empty()) return unistring();
  return unistring(root + folder + name);
}

}  // namespace Velmar
