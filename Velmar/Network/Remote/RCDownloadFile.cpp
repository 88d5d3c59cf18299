#include "Velmar/Network/Remote/RCDownloadFile.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Files/CacheItem.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

constexpr int kRCDownloadFileTraceBit = 61;

// The logged-in guest's file user of the call, or null.
std::shared_ptr<DBFileUser> RCDownloadFileGuestUser(const RCTransaction& call) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || call.GetConnection() == nullptr) return nullptr;
  NetGuestFile* guest =
      host->GetNetGuestInfo(call.GetConnection(), call.GetSessionID(), call.GetHostFileID());
  if (guest == nullptr || !guest->IsLoggedIn()) return nullptr;
  return guest->GetFileUser();
}

// Releases a cache item on every path out of the read.
struct RCDownloadFileItemHolder {
  CacheItem* item = nullptr;
  ~RCDownloadFileItemHolder() { delete item; }
};

}  // namespace

RCDownloadFile::RCDownloadFile(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}
RCDownloadFile::RCDownloadFile(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}
RCDownloadFile::RCDownloadFile(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                               uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCDownloadFile::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                uint8_t* buffer, uint32_t length) {
  return new RCDownloadFile(connection, capacity, buffer, length);
}

void RCDownloadFile::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCDownloadFile::CreationFunction, "Download File");
}

bool RCDownloadFile::IsPlainRelativePath(const unistring& path) {
  if (path.empty()) return true;
  if (path.front() == u'/' || path.find(char16_t(0)) != unistring::npos) return false;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'/', start);
    if (end == unistring::npos) end = path.size();
    const unistring element = path.substr(start, end - start);
    if (element.empty() || element == u"." || element == u"..") return false;
    start = end + 1;
  }
  return true;
}

Error RCDownloadFile::Call(uint32_t baseDirectoryId, const unistring& relativePath,
                           const unistring& secondName, const unistring& thirdName,
                           const HBAbstractKey& tableKey, const HBAbstractKey& memberKey,
                           uint64_t offset, const uint8_t*& chunk, uint32_t& length,
                           bool& fromFileBox) {
  chunk = nullptr;
  length = 0;
  fromFileBox = false;
  unistring path = relativePath;
  for (char16_t& c : path) {
    if (c == u'/' || c == u'\\') c = UniversalPath::kCharPathSeparator;
  }
  ResetCallPush();
  Push(memberKey);
  Push(tableKey);
  Push(thirdName);
  Push(secondName);
  Push(path);
  Push(baseDirectoryId);
  Push(offset);
  Push(kMaxChunk);
  Error err = Send();
  if (err.code != 0) return err;
  int16_t result = kFileMissing;
  if (!Pop(result)) return Error(kFileMissing);
  if (result == kFromFileBox || result == kMoreFromFileBox) {
    result = result == kFromFileBox ? 0 : kMore;
    fromFileBox = true;
  }
  if (result != 0 && result != kMore) return Error(result);
  uint32_t n = 0;
  // A reply that claims more bytes than it holds is a broken reply, not a
  // chunk of zeros.
  if (!Pop(n)) return Error(kFileMissing);
  const uint8_t* bytes = n == 0 ? GetBuffer() : PopPtrNoDummyData(n);
  if (bytes == nullptr) return Error(kFileMissing);
  chunk = bytes;
  length = n;
  return Error(result);
}

int32_t RCDownloadFile::Perform() {
  std::shared_ptr<DBFileUser> fileUser = RCDownloadFileGuestUser(*this);
  uint32_t largest = 0, baseId = 0;
  uint64_t offset = 0;
  unistring path, second, third;
  HBKey<255> tableKey, memberKey;
  Pop(largest);
  Pop(offset);
  Pop(baseId);
  Pop(path);
  Pop(second);
  Pop(third);
  const bool complete = !PopFailed();
  if (fileUser == nullptr || !complete) {
    ResetPerformPush();
    Push(kFileMissing);
    return 0;
  }
  {
    HBKey<255> stat;
    stat.Append(KBaseDirectories, KItems);
    stat.Append(HBSerialKey<5>(baseId));
    SetStatKey(stat);
  }
  DBFile* file = fileUser->GetDBFile();
  const bool inFileBox = file != nullptr && file->GetPath().IsInFileBox();
  if (inFileBox && ContentAvailable() > 0) {
    Pop(tableKey);
    Pop(memberKey);
  }

  int16_t result = kFileMissing;
  unistring directory;
  DBBaseDirectoryCatalog* catalog = fileUser->GetBaseDirectoryCatalog();
  std::unique_ptr<DBBaseDirectoryEntry> entry(catalog ? catalog->Find(baseId) : nullptr);
  if (entry != nullptr) result = entry->GetAbsoluteDirectory(directory).code;

  ResetPerformPush();
  if (result == 0) {
    for (char16_t& c : path) {
      if (c == UniversalPath::kCharPathSeparator) c = u'/';
    }
    // The guest names a file below the base directory; anything that
    // could leave it is refused before a lookup sees it.
    const bool plainName = !second.empty() && second.find(u'/') == unistring::npos &&
                           second != u"." && second != u"..";
    if (!IsPlainRelativePath(path) || !plainName) {
      result = kFileMissing;
    } else if (!path.empty() && path.back() != u'/') {
      path += u'/';
    }
  }
  const uint32_t room = StackSpaceAvailable() > 6 ? StackSpaceAvailable() - 6 : 0;
  largest = std::min(largest, room);
  if (result == 0 && inFileBox) {
    std::vector<uint8_t> bytes;
    uint64_t total = 0;
    uint32_t count = largest;
    Error hook = DBBinaryData::sRCDownloadFromFileBoxDirectlyCall
                     ? DBBinaryData::sRCDownloadFromFileBoxDirectlyCall(
                           directory, path, second, tableKey, memberKey, fileUser.get(), offset,
                           count, bytes, total)
                     : Error(kFileMissing);
    count = std::min<uint64_t>({count, bytes.size(), largest});
    if ((hook.code == 0 || hook.code == kFromFileBox) && total != 0 && count != 0) {
      if (offset > total) {
        result = -1;
      } else {
        const uint32_t n = uint32_t(std::min<uint64_t>(count, total - offset));
        Push(bytes.data(), n);
        Push(n);
        result = hook.code;
        if (offset + n < total) result = hook.code == kFromFileBox ? kMoreFromFileBox : kMore;
      }
    } else {
      result = kFileMissing;
      if (HBLogOn(kRCDownloadFileTraceBit)) {
        HBLog(kRCDownloadFileTraceBit,
              "RCDownloadFile::Perform - not ok and DBError::FileBoxStreamNotFromLocal - "
              "kFileMissing");
      }
    }
  } else if (result == 0) {
    RCDownloadFileItemHolder held;
    DiskCache* cache = gSharedCacheManager;
    Error err(0);
    if (cache != nullptr) {
      err = offset == 0
                ? cache->GetObject(directory, path, second, third, kLoadFromFile, &held.item)
                : cache->GetObjectFromMemory(directory, path, second, third, &held.item);
      if (held.item == nullptr || err.code != 0) {
        delete held.item;
        held.item = nullptr;
        err = cache->GetObject(directory, path, second, third, kLoadIntoMemory, &held.item);
      }
    }
    ByteBuffer* data = held.item ? held.item->GetData() : nullptr;
    if (data == nullptr) {
      result = kFileMissing;
      if (HBLogOn(kRCDownloadFileTraceBit)) {
        HBLog(kRCDownloadFileTraceBit, "RCDownloadFile::Call - cacheItem is null - kFileMissing");
      }
    } else {
      const uint64_t size = data->GetSize();
      if (offset > size) {
        result = -1;
      } else {
        const uint32_t n = uint32_t(std::min<uint64_t>(largest, size - offset));
        uint8_t* at = PushPtr(n);
        bool failed = at == nullptr;
        if (!failed && n != 0) {
          failed = data->Get(reinterpret_cast<char*>(at), uint32_t(offset), n).code != 0;
        }
        if (failed) {
          ResetPerformPush();
          result = kFileMissing;
        } else {
          Push(n);
          result = offset + n < size ? kMore : 0;
        }
      }
    }
  }
  Push(result);
  return 0;
}

// ----- RCDownloadIStream -----

RCDownloadIStream::StreamBuffer::StreamBuffer(
    RCConnection* connection, uint32_t sessionId, uint32_t hostFileId, uint32_t baseDirectoryId,
    const unistring& relativePath, const unistring& secondName, const unistring& thirdName,
    uint32_t storedSize, uint32_t plainSize, const HBAbstractKey& tableKey,
    const HBAbstractKey& memberKey)
    : mTransaction(connection, sessionId, hostFileId),
      mBaseDirectoryId(baseDirectoryId),
      mRelativePath(relativePath),
      mSecondName(secondName),
      mThirdName(thirdName),
      mStoredSize(storedSize),
      mPlainSize(plainSize),
      mTableKey(tableKey),
      mMemberKey(memberKey) {}

bool RCDownloadIStream::StreamBuffer::IsConnected() const {
  RCConnection* c = mTransaction.GetConnection();
  return c != nullptr && c->IsConnected();
}

RCDownloadIStream::StreamBuffer::int_type RCDownloadIStream::StreamBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!IsConnected()) return traits_type::eof();
  const uint32_t limit = mFromFileBox ? mPlainSize : mStoredSize;
  if (mEndOffset >= limit) return traits_type::eof();
  const uint8_t* chunk = nullptr;
  uint32_t n = 0;
  bool fromFileBox = false;
  mLastError = mTransaction.Call(mBaseDirectoryId, mRelativePath, mSecondName, mThirdName,
                                 mTableKey, mMemberKey, mEndOffset, chunk, n, fromFileBox);
  mFromFileBox = fromFileBox;
  if ((mLastError.code != 0 && mLastError.code != RCDownloadFile::kMore) || n == 0) {
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  mEndOffset += n;
  char* at = const_cast<char*>(reinterpret_cast<const char*>(chunk));
  setg(at, at, at + n);
  return traits_type::to_int_type(*gptr());
}

RCDownloadIStream::StreamBuffer::pos_type RCDownloadIStream::StreamBuffer::seekoff(
    off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  const pos_type failed = pos_type(off_type(-1));
  if ((which & std::ios_base::in) == 0 || (which & std::ios_base::out) != 0) return failed;
  const int64_t held = egptr() - eback();
  const int64_t current = int64_t(mEndOffset) - (egptr() - gptr());
  int64_t target = off;
  if (dir == std::ios_base::cur) target += current;
  if (dir == std::ios_base::end) target += mStoredSize;
  if (target < 0 || target > int64_t(UINT32_MAX)) return failed;
  const int64_t chunkStart = int64_t(mEndOffset) - held;
  if (held > 0 && target >= chunkStart && target <= int64_t(mEndOffset)) {
    setg(eback(), eback() + (target - chunkStart), egptr());
    return pos_type(target);
  }
  if (!IsConnected()) return failed;
  mEndOffset = uint32_t(target);
  setg(nullptr, nullptr, nullptr);
  const uint32_t limit = mFromFileBox ? mPlainSize : mStoredSize;
  if (mEndOffset < limit && traits_type::eq_int_type(underflow(), traits_type::eof())) {
    return failed;
  }
  return pos_type(target);
}

RCDownloadIStream::StreamBuffer::pos_type RCDownloadIStream::StreamBuffer::seekpos(
    pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

RCDownloadIStream::RCDownloadIStream(RCConnection* connection, uint32_t sessionId,
                                     uint32_t hostFileId, uint32_t baseDirectoryId,
                                     const unistring& relativePath, const unistring& secondName,
                                     const unistring& thirdName, uint32_t storedSize,
                                     uint32_t plainSize, const HBAbstractKey& tableKey,
                                     const HBAbstractKey& memberKey)
    : SwapIStream(nullptr),
      std::istream(nullptr),
      mBuffer(connection, sessionId, hostFileId, baseDirectoryId, relativePath, secondName,
              thirdName, storedSize, plainSize, tableKey, memberKey) {
  mIStream = this;
  rdbuf(&mBuffer);
}

Error RCDownloadIStream::LastError() const {
  const Error last = mBuffer.GetLastError();
  if (last.code != 0 && last.code != RCDownloadFile::kMore) return last;
  if (!mBuffer.IsConnected()) return Error(20603);
  if (!good()) return Error(10);
  return Error(0);
}

}  // namespace Velmar
