#include "Velmar/DBEngine/Container/DBBinaryData.h"

#include "Velmar/Support/Files/UniversalPath.h"
#include <cerrno>
#include <unistd.h>
#include <fcntl.h>
#include <algorithm>

#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {

DBBinaryData::DataStream::DataStream(QuadChar type, uint32_t declaredSize)
    : mType(type), mSize(declaredSize), mData(new ByteBuffer()) {}

DBBinaryData::DataStream::~DataStream() { delete mData; }

uint32_t DBBinaryData::DataStream::GetSize() const {
  if (mData && (mData->GetSize() > 0 || mData->HasStream())) return mData->GetSize();
  return mSize;
}

DBBinaryData::DBBinaryData() {
  mTableKey = KUnknown;
  mLibraryKey = KUnknown;
}

DBBinaryData::DBBinaryData(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                           const HBAbstractKey& libraryKey) {
  Reset(fileUser, tableKey, libraryKey);
}

DBBinaryData::DBBinaryData(const DBBinaryData& other) : DBBinaryData() { *this = other; }

DBBinaryData& DBBinaryData::operator=(const DBBinaryData& other) {
  if (this == &other) return *this;
  RemoveAll();
  for (const DataStream* s : other.mStreams) {
    auto* copy = new DataStream(s->mType, s->mSize);
    if (s->mData) (void)copy->mData->Set(*s->mData);
    mStreams.push_back(copy);
  }
  mSourceFile = other.mSourceFile;
  mTableKey = other.mTableKey;
  mLibraryKey = other.mLibraryKey;
  mCRC = other.mCRC;
  mPrimarySize = other.mPrimarySize;
  mCRCValid = other.mCRCValid;
  return *this;
}

DBBinaryData::~DBBinaryData() { RemoveAll(); }

void DBBinaryData::Reset(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                         const HBAbstractKey& libraryKey) {
  RemoveAll();
  mSourceFile = fileUser;
  mTableKey = tableKey;
  mLibraryKey = libraryKey;
}

bool DBBinaryData::IsLibraryReference() const {
  return mSourceFile != nullptr && mLibraryKey != KUnknown;
}

QuadChar DBBinaryData::GetType(int32_t index) const {
  if (index < 0 || index >= GetCount()) return QuadChar::kType_None;
  return mStreams[size_t(index)]->mType;
}

uint32_t DBBinaryData::GetSize(int32_t index) const {
  if (index < 0 || index >= GetCount()) return 0;
  return mStreams[size_t(index)]->GetSize();
}

Error DBBinaryData::GetData(int32_t index, ByteBuffer*& out) const {
  out = nullptr;
  if (index < 0 || index >= GetCount()) return Error(10);
  DataStream* s = mStreams[size_t(index)];
  // Bytes that only a library entry holds cannot be fetched yet.
  if (s->mData->GetSize() == 0 && s->mSize > 0 && !s->mData->HasStream()) return Error(10);
  out = s->mData;
  return Error(0);
}

Error DBBinaryData::GetData(QuadChar type, ByteBuffer*& out) const {
  if (type == QuadChar::kType_main ||
      (type == QuadChar::kType_MAIN && GetIndex(QuadChar::kType_MAIN) < 0)) {
    type = GetMasterType();
  }
  return GetData(GetIndex(type), out);
}

int32_t DBBinaryData::GetIndex(QuadChar type) const {
  int32_t last = -1;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (mStreams[size_t(i)]->mType != type) continue;
    if (mStreams[size_t(i)]->GetSize() != 0) return i;
    last = i;
  }
  return last;
}

DBBinaryData::DataStream* DBBinaryData::InsertStream(QuadChar type, uint32_t declaredSize) {
  auto at = std::find_if(mStreams.begin(), mStreams.end(), [&](const DataStream* s) {
    return s->mType.GetValue() >= type.GetValue();
  });
  auto* s = new DataStream(type, declaredSize);
  mStreams.insert(at, s);
  if (!type.IsExcludedFromCRC()) mCRCValid = false;
  return s;
}

int32_t DBBinaryData::Remove(QuadChar type) {
  for (auto it = mStreams.begin(); it != mStreams.end(); ++it) {
    if ((*it)->mType != type) continue;
    delete *it;
    mStreams.erase(it);
    if (!type.IsExcludedFromCRC()) mCRCValid = false;
    return 1;
  }
  return 0;
}

void DBBinaryData::RemoveAll() {
  for (DataStream* s : mStreams) delete s;
  mStreams.clear();
  mPrimarySize = 0;
  mCRCValid = false;
  mLibraryKey = KUnknown;
}

QuadChar DBBinaryData::GetMasterType() const {
  const int32_t mainIndex = GetIndex(QuadChar::kType_MAIN);
  if (mainIndex >= 0) {
    const ByteBuffer* b = mStreams[size_t(mainIndex)]->mData;
    char bytes[4] = {};
    if (b && b->GetSize() >= 4 && b->Get(bytes, 0, 4).code == 0) {
      const uint32_t v = (uint32_t(uint8_t(bytes[0])) << 24) | (uint32_t(uint8_t(bytes[1])) << 16) |
                         (uint32_t(uint8_t(bytes[2])) << 8) | uint32_t(uint8_t(bytes[3]));
      if (v != 0) return QuadChar(v);
    }
  }
  QuadChar best = QuadChar::kType_None;
  int bestPriority = 7;
  for (const DataStream* s : mStreams) {
    const int p = s->mType.GetPriority();
    if (p < 0) continue;
    if (p == 0) return s->mType;
    if (p < bestPriority) {
      bestPriority = p;
      best = s->mType;
    }
  }
  return best;
}

const CRC& DBBinaryData::GetCRC() const {
  if (mCRCValid) return mCRC;
  mPrimarySize = 0;
  const QuadChar master = GetMasterType();
  CRCContext context;
  for (const DataStream* s : mStreams) {
    if (s->mType.IsExcludedFromCRC()) continue;
    const uint32_t v = s->mType.GetValue();
    const uint8_t typeBytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    context.Update(typeBytes, 4);
    if (s->mData && context.Update(*s->mData) && s->mType == master) {
      mPrimarySize += s->mData->GetSize();
    }
  }
  context.Finalize(mCRC);
  mCRCValid = true;
  return mCRC;
}

uint32_t DBBinaryData::GetMasterSize(bool uncompressed) const {
  if (mStreams.empty()) return 0;
  const QuadChar master = GetMasterType();
  if (master == QuadChar::kType_None) return 0;
  const int32_t d = GetIndex(master);
  if (d < 0) return 0;
  const DataStream* s = mStreams[size_t(d)];
  if (uncompressed && master == QuadChar::kType_ZLIB) {
    if (s->GetSize() < 5) return 0;
    char tail[4] = {};
    if (s->mData->Get(tail, s->mData->GetSize() - 4, 4).code != 0) return 0;
    return uint32_t(uint8_t(tail[0])) | (uint32_t(uint8_t(tail[1])) << 8) |
           (uint32_t(uint8_t(tail[2])) << 16) | (uint32_t(uint8_t(tail[3])) << 24);
  }
  return s->GetSize();
}

uint32_t DBBinaryData::GetPrimaryStreamSize() const {
  if (mCRCValid) return mPrimarySize;
  mPrimarySize = GetMasterSize(false);
  return mPrimarySize;
}

int DBBinaryData::Compare(const DBBinaryData& a, const DBBinaryData& b) {
  if (&a == &b) return 0;
  const uint32_t sa = a.GetPrimaryStreamSize();
  const uint32_t sb = b.GetPrimaryStreamSize();
  if (sa == sb) return 0;
  return sa < sb ? -1 : 1;
}

unistring DBBinaryData::ConvertToText() const {
  const int32_t i = GetIndex(QuadChar::kType_FNAM);
  if (i < 0) return unistring();
  const ByteBuffer* b = mStreams[size_t(i)]->mData;
  const uint32_t n = b ? b->GetSize() : 0;
  if (n == 0) return unistring();
  std::string bytes(n, '\0');
  if (b->Get(bytes.data(), 0, n).code != 0) return unistring();
  // The stored name is a path list; its last element is the file's name.
  unistring path(bytes, Unicode::kEncoding_UTF8);
  const size_t slash = path.find_last_of(u"/:");
  return slash == unistring::npos ? path : path.substr(slash + 1);
}

bool DBBinaryData::IsExportable() const {
  for (const DataStream* s : mStreams) {
    if (!s->mType.IsSupportingType() && !s->mType.IsRemoteType() && s->GetSize() > 0) return true;
  }
  return false;
}

uint32_t DBBinaryData::GetMemoryFootprint() const {
  uint32_t total = sizeof(DBBinaryData);
  for (const DataStream* s : mStreams) {
    total += sizeof(DataStream);
    if (s->mData) total += sizeof(ByteBuffer) + s->mData->GetWindowCapacity();
  }
  return total;
}

Error DBBinaryData::LoadAll() {
  for (const DataStream* s : mStreams) {
    if (s->mData->GetSize() == 0 && s->mSize > 0 && !s->mData->HasStream()) return Error(3);
    if (s->mData->HasStream()) {
      Error e = s->mData->LoadFromStream();
      if (e.code) return e;
    }
  }
  return Error(0);
}

Error DBBinaryData::Save(DBFileUser*, const HBAbstractKey&, const HBAbstractKey&,
                         DBRecordCursor*) {
  return Error(3);
}

Error DBBinaryData::WriteStreamToFile(QuadChar type, const UniversalPath& path, Task* /*task*/) const {
  ByteBuffer* bytes = nullptr;
  Error e = GetData(type, bytes);
  if (e.code) return e;
  if (!bytes) return Error(10);
  FilePlatformSpec spec;
  e = path.MakePlatformSpec(spec);
  if (e.code) return e;
  if (!spec.path) return Error(20403);
  const std::string name = spec.path;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(errno == ENOENT ? 20405 : errno == EACCES ? 20402 : 20410);
  char chunk[65536];
  Error result;
  for (uint32_t offset = 0; offset < bytes->GetSize() && result.code == 0;) {
    const uint32_t n = std::min<uint32_t>(sizeof chunk, bytes->GetSize() - offset);
    result = bytes->Get(chunk, offset, n);
    for (uint32_t done = 0; result.code == 0 && done < n;) {
      const ssize_t w = ::write(fd, chunk + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        result = Error(errno == ENOSPC ? 809 : 20410);
      } else {
        done += uint32_t(w);
      }
    }
    offset += n;
  }
  if (::close(fd) != 0 && result.code == 0) result = Error(20410);
  return result;
}

void DBBinaryData::AppendForwardSlashIfNeeded(unistring& folder) {
  if (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\')) folder += u'/';
}

}  // namespace Velmar
