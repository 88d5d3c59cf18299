// Writing and deleting the external files of container values.
//
// Every file written or removed is announced to the database file's redo
// log (so a restored file knows which external files belong to it) and,
// when someone listens, to its remote-storage event queue.  A write that
// fails half way removes the files it already wrote: a value never points
// at some external files and keeps the others embedded.
//
// Stored records and headers come from the file and may be damaged or
// crafted: deletion touches only files whose folder and name the disk
// cache's path check accepts, so nothing outside the base directory is
// ever removed.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBBinaryDataRemote.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/SecureClear.h"
#include "Velmar/Support/Files/CacheItem.h"
#include "Velmar/Support/Files/CipherSwapIStream.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

DBBinaryData::DeleteFromFileBoxCall DBBinaryData::sRCDeleteFromFileBoxCall = nullptr;

namespace {

constexpr size_t kDBBinaryDataRemoteWriteMaxPath = 251;  // UTF-16 units, exclusive

std::string DBBinaryDataRemoteWriteUtf8(const unistring& text) {
  std::string out;
  (void)text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

// A line of the external-storage debug category (bit 48).
void DBBinaryDataRemoteWriteLog(const std::string& text) {
  if (!gDebugger.IsPrintable(48)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

void DBBinaryDataRemoteWritePost(const std::shared_ptr<MsgQ>& queue, int32_t code,
                                 const RemoteFileSpec& file) {
  if (!queue) return;
  UniversalPath path;
  (void)path.SetWithPosixPath(DiskCache::ValidateAndConcatenatePaths(
      file.mAbsolutePath, file.mRelativePath, file.mName));
  queue->PostMsg(new RemoteStorageEventMsg(code, path));
}

// The whole content of a buffer; false when it cannot be read.
bool DBBinaryDataRemoteWriteReadAll(const ByteBuffer& buffer, std::string& out) {
  out.resize(buffer.GetSize());
  return out.empty() || buffer.Get(out.data(), 0, uint32_t(out.size())).code == 0;
}

// The remote stream record: size (u32 LE), 0, the file's MD5, the name
// part in UTF-8 with its NUL (left out when empty).
std::unique_ptr<RemoteStream> DBBinaryDataRemoteWriteRecord(QuadChar remoteType, uint32_t size,
                                                            const CRC& digest,
                                                            const unistring& namePart) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 4; ++i) bytes[size_t(i)] = char(uint8_t(size >> (8 * i)));
  bytes.append(reinterpret_cast<const char*>(digest.mBytes), 16);
  if (!namePart.empty()) {
    bytes += DBBinaryDataRemoteWriteUtf8(namePart);
    bytes.push_back('\0');
  }
  auto* raw = static_cast<uint8_t*>(std::malloc(bytes.size()));
  std::memcpy(raw, bytes.data(), bytes.size());
  return std::make_unique<RemoteStream>(remoteType, uint32_t(bytes.size()), raw);
}

}  // namespace

Error DBBinaryData::GenerateRemoteStreams(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                          unistring& /*absolutePath*/,
                                          unistring& /*relativePath*/,
                                          unistring& /*fileName*/) {
  const RemoteHeader header(*this);
  if (!header.Exists()) return Error(0);
  unistring root;
  const Error where = header.GetAbsolutePath(fileUser, root);
  // Without a usable base directory there is nowhere to write.
  if (where.code != 0 || root.empty()) return Error(852);
  AppendForwardSlashIfNeeded(root);
  if (gSharedCacheManager == nullptr) return Error(852);
  const bool secure = header.IsSecure();

  std::vector<RemoteFileSpec> written;
  std::vector<std::unique_ptr<RemoteStream>> records;
  Error result(0);
  for (size_t i = 0; i < mStreams.size() && result.code == 0; ++i) {
    DataStream* s = mStreams[i];
    const QuadChar type = s->mType;
    if (!type.IsRemotableType()) continue;
    const QuadChar remoteType = type.GetRemoteQuad();
    unistring prefix;
    unistring folder = header.GetRelativePath(prefix);
    unistring name;
    if (secure) {
      unistring secureFolder;
      GenerateSecureName(type, secureFolder, name);
      const std::string serial = std::to_string(tableKey.GetSerialKeyValue());
      name += u"_";
      name += unistring(serial.begin(), serial.end());
      folder += secureFolder;
    } else {
      UniversalPath fnam;
      if (GetFNAM(fnam).code == 0 && !fnam.mName.empty()) {
        const unistring ext = fnam.GetExtension();
        unistring base = fnam.mName;
        base.resize(UniversalPath::ExtensionLocation(base));
        if (base.size() > 50) base.resize(50);
        name = unistring(base + (type == QuadChar::kType_FILE ? ext
                                                              : GetExtensionForStream(type, true)));
      } else {
        name = unistring(DBResource::GetResourceString(129, 110, 1) +
                         GetExtensionForStream(type, true));
      }
      name = unistring(prefix + name);
    }
    UniversalPath::CleanupFileName(name);
    if (root.size() + folder.size() + name.size() >= kDBBinaryDataRemoteWriteMaxPath) {
      result = Error(852);
      break;
    }

    ByteBuffer* data = nullptr;
    Error e = GetData(int32_t(i), data);
    if (e.code == 0 && data == nullptr) e = Error(10);
    const uint32_t plainSize = data ? data->GetSize() : 0;
    CacheItem* item = nullptr;
    if (e.code == 0 && secure) {
      std::unique_ptr<ByteBuffer> key(GetEncrKeyData());
      std::string keyBytes;
      if (!key || !DBBinaryDataRemoteWriteReadAll(*key, keyBytes)) e = Error(852);
      std::string sealed;
      if (e.code == 0) {
        // Encrypted whole before it reaches the cache: the cache may keep
        // the buffer it is given, and that must not read from this value.
        const uint32_t padded = PadSizeForEncryption(plainSize);
        EncryptSwapIStream encrypt(*data, header.GetEncryptionType(), keyBytes.data(),
                                   uint32_t(keyBytes.size()), padded);
        sealed.resize(padded);
        encrypt.read(sealed.data(), std::streamsize(padded));
        if (size_t(encrypt.gcount()) != sealed.size()) e = Error(852);
      }
      SecureClear(keyBytes.data(), keyBytes.size());
      if (e.code == 0) {
        auto* buffer = new ByteBuffer();
        e = buffer->Append(sealed.data(), uint32_t(sealed.size()));
        if (e.code == 0)
          e = gSharedCacheManager->AddObject(buffer, root, folder, name, kCachePermanentFile,
                                             kLoadIntoMemory, &item, true);
        if (e.code != 0) delete buffer;
      }
    } else if (e.code == 0) {
      e = gSharedCacheManager->AddObjectCopy(data, root, folder, name, kCachePermanentFile,
                                             kLoadIntoMemory, &item, true);
    }
    if (item != nullptr) {
      // Written: from here on a failure must remove it again.
      written.push_back(RemoteFileSpec{root, folder, item->GetName()});
    }
    if (e.code == 0 && (item == nullptr || item->GetData() == nullptr)) e = Error(852);
    if (e.code != 0) {
      result = Error(e.code == 809 ? 809 : 852);
      delete item;
      break;
    }
    CRCContext context;
    CRC digest;
    const bool read = context.Update(*item->GetData());
    context.Finalize(digest);
    const unistring usedName = item->GetName();
    delete item;
    if (!read) {
      result = Error(852);
      break;
    }
    unistring namePart = usedName;
    if (secure) namePart = usedName.size() > 4 ? unistring(usedName.substr(4)) : unistring();
    records.push_back(DBBinaryDataRemoteWriteRecord(remoteType, plainSize, digest, namePart));
  }

  if (result.code == 0) {
    // The records are not content: the digest stays what it was.
    const CRC keptCRC = mCRC;
    const bool keptValid = mCRCValid;
    const uint32_t keptPrimary = mPrimarySize;
    for (const auto& r : records) {
      DataStream* s = InsertStream(r->mType, 0);
      (void)s->mData->Append(reinterpret_cast<const char*>(r->mBytes), r->mSize);
    }
    mCRC = keptCRC;
    mCRCValid = keptValid;
    mPrimarySize = keptPrimary;
  }

  DBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  const std::shared_ptr<MsgQ> queue = file ? file->GetRemoteStorageEventQ() : nullptr;
  const int32_t event =
      result.code == 0 ? RemoteStorageEventMsg::kFileAdded : RemoteStorageEventMsg::kFileRemoved;
  const bool failed = result.code != 0;
  for (const RemoteFileSpec& f : written) {
    if (failed) {
      gSharedCacheManager->RemoveObject(f.mAbsolutePath, f.mRelativePath, f.mName);
    } else if (file != nullptr &&
               !file->AddRedoLogForRemoteStorageChange(f.mAbsolutePath, f.mRelativePath, f.mName,
                                                       false)) {
      DBBinaryDataRemoteWriteLog("Failed to add redo log for adding operation for:  [" +
                                 DBBinaryDataRemoteWriteUtf8(f.mAbsolutePath) + " " +
                                 DBBinaryDataRemoteWriteUtf8(f.mRelativePath) + " " +
                                 DBBinaryDataRemoteWriteUtf8(f.mName) + "]. ");
      result = Error(861);
      break;
    }
    DBBinaryDataRemoteWritePost(queue, event, f);
  }
  return result;
}

Error DBBinaryData::DeleteRemoteFiles(bool flag) {
  const RemoteHeader header(*this);
  if (!header.Exists() || mSourceFile == nullptr) return Error(0);
  DBBaseDirectoryCatalog* catalog = mSourceFile->GetBaseDirectoryCatalog();
  // While a copy of the database is made the files belong to both copies.
  if (catalog != nullptr && catalog->GetCopyMode() != 0) return Error(0);
  unistring root;
  Error e = header.GetAbsolutePath(mSourceFile, root);
  if (e.code != 0) return e;
  AppendForwardSlashIfNeeded(root);
  if (gSharedCacheManager == nullptr) return Error(0);
  DBFile* file = mSourceFile->GetDBFile();
  const std::shared_ptr<MsgQ> queue = file ? file->GetRemoteStorageEventQ() : nullptr;
  const bool secure = header.IsSecure();
  const unistring ownDigest = mCRCValid ? mCRC.ConvertDataToBase16String() : unistring();

  Error result(0);
  for (DataStream* s : mStreams) {
    if (!s->mType.IsRemoteType()) continue;
    ByteBuffer* record = nullptr;
    if (Read(s, record).code != 0 || record == nullptr) continue;
    unistring prefix;
    unistring folder = header.GetRelativePath(prefix);
    unistring name;
    if (secure) {
      unistring secureFolder;
      GenerateSecureName(s->mType.GetEmbeddedQuad(), secureFolder, name);
      folder += secureFolder;
    }
    const unistring stored = GetRemoteStreamFileName(record);
    // A record that holds a name the reader refused (a path, "." or "..")
    // names no file of ours.
    if (stored.empty() && record->GetSize() > 25) continue;
    name += stored;
    if (name.empty() || DiskCache::ValidateAndConcatenatePaths(root, folder, name).empty())
      continue;
    if (!secure && (ownDigest.empty() || name.compare(0, 32, ownDigest) != 0) &&
        gSharedCacheManager->CheckObjectFileData(root, folder, name, GetRemoteStreamCRC(record))
                .code != 0)
      continue;  // changed or replaced since it was written: not ours to delete
    gSharedCacheManager->RemoveObject(root, folder, name);
    if (sRCDeleteFromFileBoxCall != nullptr) {
      unistring secureDirectory;
      if (secure) {
        // The base directory extended by the first two levels of the folder.
        const size_t first = folder.find(u'/');
        const size_t second = first == unistring::npos ? first : folder.find(u'/', first + 1);
        secureDirectory = unistring(
            root + (second == unistring::npos ? folder : unistring(folder.substr(0, second + 1))));
      }
      const Error hook = sRCDeleteFromFileBoxCall(
          *this, DiskCache::ValidateAndConcatenatePaths(root, folder, name), secureDirectory,
          file ? file->GetCloudStorageHandle() : nullptr, flag);
      if (hook.code != 0) {
        DBBinaryDataRemoteWriteLog("sRCDeleteFromFileBoxCall failed, error:  [" +
                                   std::to_string(hook.code) + "]. ");
        continue;
      }
    }
    const RemoteFileSpec removed{root, folder, name};
    if (file != nullptr &&
        !file->AddRedoLogForRemoteStorageChange(root, folder, name, true)) {
      DBBinaryDataRemoteWriteLog("Failed to add redo log for deleting operation for:  [" +
                                 DBBinaryDataRemoteWriteUtf8(root) + " " +
                                 DBBinaryDataRemoteWriteUtf8(folder) + " " +
                                 DBBinaryDataRemoteWriteUtf8(name) + "]. ");
      return Error(861);
    }
    DBBinaryDataRemoteWritePost(queue, RemoteStorageEventMsg::kFileRemoved, removed);
    result = Error(0);
  }
  return result;
}

}  // namespace Velmar
