#include "Velmar/DBEngine/Container/DBBinaryData.h"

#include "Velmar/Support/Files/UniversalPath.h"
#include <cerrno>
#include <unistd.h>
#include <fcntl.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Core/SecureClear.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/FileSwapIStream.h"
#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Files/PListMetadata.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/Coord.h"
#include "Velmar/Support/Files/CacheItem.h"
#include "Velmar/Support/Files/UniversalPathList.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

// Presents at most this many bytes of a connected value are copied along
// with it; larger streams are loaded again by the copy when asked for.
constexpr uint32_t kDBBinaryDataCopyLimit = 1048576;

// A type's four characters in reading order as a big-endian number: the
// order streams are kept in.
uint32_t DBBinaryDataOrderOf(QuadChar type) {
  const uint32_t v = type.GetValue();  // first character in the lowest byte
  return (v & 0xFF) << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24;
}

uint32_t DBBinaryDataLittleEndian32(const char* b) {
  return uint32_t(uint8_t(b[0])) | (uint32_t(uint8_t(b[1])) << 8) | (uint32_t(uint8_t(b[2])) << 16) |
         (uint32_t(uint8_t(b[3])) << 24);
}

}  // namespace

// ----- spooling holders -----

TempPositionHolder::TempPositionHolder() : mPosition(new HBTempPosition()) {}

TempPositionHolder::~TempPositionHolder() { delete mPosition; }

OutputStreamHolder::OutputStreamHolder(const RefCountedObjPtr<TempPositionHolder>& position)
    : mPosition(position), mStream(new HBCharOStream(mPosition->Position(), KItems)) {}

OutputStreamHolder::~OutputStreamHolder() {
  mStream->Flush();
  delete mStream;
}

DBBinaryData::OutputSpooler::OutputSpooler() = default;

DBBinaryData::OutputSpooler::OutputSpooler(const OutputSpooler& other)
    : mTempPosition(other.mTempPosition), mOutputStream(other.mOutputStream) {}

DBBinaryData::OutputSpooler::~OutputSpooler() = default;

// ----- streams -----

DBBinaryData::DataStream::DataStream(QuadChar type, uint32_t declaredSize)
    : mType(type), mSize(declaredSize), mData(new ByteBuffer()) {}

DBBinaryData::DataStream::~DataStream() {
  delete mData;
  delete mCacheItem;
  delete mSpooler;
}

bool DBBinaryData::DataStream::IsPresent() const {
  if (!mData) return false;
  return mData->GetSize() > 0 || mSize == mData->GetSize() || mData->HasStream();
}

uint32_t DBBinaryData::DataStream::GetSize() const {
  if (mData && (mData->GetSize() > 0 || mData->HasStream())) return mData->GetSize();
  return mSize;
}

DBBinaryData::DBBinaryData() {
  mDeferFieldSpec = DBFieldSpec();
  mTableKey = KUnknown;
  mLibraryKey = KUnknown;
  mDeferRecordKey = KUnknown;
  mDeferObjectKey = KUnknown;
}

DBBinaryData::DBBinaryData(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                           const HBAbstractKey& libraryKey)
    : DBBinaryData() {
  Reset(fileUser, tableKey, libraryKey);
}

DBBinaryData::DBBinaryData(const DBBinaryData& other) : DBBinaryData() { *this = other; }

bool DBBinaryData::CopiesInFull(const DataStream* s, bool connected) const {
  if (!s->IsPresent()) return false;
  if (!connected) return true;
  if (s->GetSize() <= kDBBinaryDataCopyLimit) return true;
  return GetIndex(QuadChar::kType_REMO) >= 0 && !IsStreamBacked(s->mType);
}

DBBinaryData& DBBinaryData::operator=(const DBBinaryData& other) {
  if (this == &other) return *this;
  const bool connected = other.IsLibraryReference();
  RemoveAll();
  for (const DataStream* s : other.mStreams) {
    if (other.CopiesInFull(s, connected)) {
      auto* copy = new DataStream(s->mType, s->mSize);
      if (s->mData) (void)copy->mData->Set(*s->mData);
      if (s->mSpooler) copy->mSpooler = new OutputSpooler(*s->mSpooler);
      mStreams.push_back(copy);
    } else {
      // Loaded again from the library when asked for.
      mStreams.push_back(new DataStream(s->mType, s->GetSize()));
    }
  }
  mSourceFile = other.mSourceFile;
  mTableKey = other.mTableKey;
  mLibraryKey = other.mLibraryKey;
  mLibraryMember = other.mLibraryMember;
  mDeferRecordKey = other.mDeferRecordKey;
  mDeferFieldSpec = other.mDeferFieldSpec;
  mDeferObjectKey = other.mDeferObjectKey;
  mDeferObjectNumber = other.mDeferObjectNumber;
  mCRC = other.mCRC;
  mPrimarySize = other.mPrimarySize;
  mCRCValid = other.mCRCValid;
  return *this;
}

DBBinaryData::~DBBinaryData() { RemoveAll(); }

void DBBinaryData::Reset(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                         const HBAbstractKey& libraryKey) {
  RemoveAll();
  if (fileUser != mSourceFile || tableKey != mTableKey || libraryKey != mLibraryKey)
    ResetDeferredLoading();
  mSourceFile = fileUser;
  mTableKey = tableKey;
  mLibraryKey = libraryKey;
  InitialLoad();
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
  Error e = LoadStream(s);
  if (e.code == 0) out = s->mData;
  return e;
}

int16_t DBBinaryData::GetData(int32_t index, uint32_t offset, uint32_t count,
                              void* destination) const {
  ByteBuffer* bytes = nullptr;
  Error e = GetData(index, bytes);
  if (e.code != 0) return e.code;
  return bytes->Get(static_cast<char*>(destination), offset, count).code;
}

Error DBBinaryData::Read(const DataStream* entry, ByteBuffer*& out) const {
  out = nullptr;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (mStreams[size_t(i)] == entry) return GetData(i, out);
  return Error(10);
}

void DBBinaryData::SetType(int32_t index, QuadChar type) {
  if (index < 0 || index >= GetCount()) return;
  DataStream* s = mStreams[size_t(index)];
  ByteBuffer* bytes = nullptr;
  if (GetData(index, bytes).code == 0 && bytes->HasStream()) (void)bytes->LoadFromStream();
  s->mType = type;
  mCRCValid = false;
}

void DBBinaryData::Unload(int32_t index) {
  mCRCValid = false;
  if (index < 0 || index >= GetCount() || !IsLibraryReference()) return;
  DataStream* s = mStreams[size_t(index)];
  // Only bytes the library can give again are dropped; a spooled stream
  // exists nowhere else and stays.
  if (s->mSpooler || !s->IsPresent()) return;
  s->mSize = s->GetSize();
  s->Unload();
}

void DBBinaryData::DataStream::Unload() {
  {
    if (mData == nullptr) mData = new ByteBuffer();
    (void)mData->Reset(RefCountedObjPtr<SwapIStream>(), 1024);
  }
  delete mCacheItem;
  mCacheItem = nullptr;
}

void DBBinaryData::UnloadAll() {
  if (!IsLibraryReference()) return;
  for (DataStream* s : mStreams) {
    if (s->mSpooler || !s->IsPresent()) continue;
    s->mSize = s->GetSize();
    s->Unload();
  }
}

bool DBBinaryData::IsFullyLoaded() const {
  if (mLibraryKey == KUnknown) return true;
  for (const DataStream* s : mStreams)
    if (!s->IsPresent()) return false;
  return true;
}

bool DBBinaryData::IsFullyUnloaded() const {
  if (mLibraryKey == KUnknown) return false;
  for (const DataStream* s : mStreams)
    if (s->IsPresent()) return false;
  return true;
}

void DBBinaryData::DeferFieldLoading(const HBAbstractKey& recordKey, const DBFieldSpec& field) const {
  mDeferRecordKey = recordKey;
  mDeferFieldSpec = field;
}

void DBBinaryData::DeferLayoutObjectLoading(const HBAbstractKey& objectKey, int16_t number) const {
  mDeferObjectKey = objectKey;
  mDeferObjectNumber = number;
}

void DBBinaryData::ResetDeferredLoading() const {
  mDeferRecordKey = KUnknown;
  mDeferFieldSpec = DBFieldSpec();
  mDeferObjectKey = KUnknown;
  mDeferObjectNumber = -1;
}

bool DBBinaryData::IsDeferrable() const {
  return mDeferFieldSpec != DBFieldSpec() || mDeferObjectKey != KUnknown;
}

DBBinaryData::DataStream* DBBinaryData::AddStreamFromByteBuffer(QuadChar type, ByteBuffer* buffer) {
  DataStream* s = InsertStream(type, buffer ? buffer->GetSize() : 0);
  if (buffer) {
    delete s->mData;
    s->mData = buffer;
  }
  return s;
}

bool DBBinaryData::IsStreamBacked(QuadChar type) const {
  const QuadChar remote = type.GetRemoteQuad();
  if (remote == QuadChar::kType_None || remote == type) return false;
  for (const DataStream* s : mStreams)
    if (s->mType == remote) return true;
  return false;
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
    return DBBinaryDataOrderOf(s->mType) >= DBBinaryDataOrderOf(type);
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
      // The four characters in reading order.
      const uint32_t v = DBBinaryDataLittleEndian32(bytes);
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
  if (!mCRCValid) (void)ComputeCRC();
  return mCRC;
}

Error DBBinaryData::ComputeCRC() const {
  if (mCRCValid) return Error(0);
  mPrimarySize = 0;
  const QuadChar master = GetMasterType();
  CRCContext context;
  Error first;
  for (const DataStream* s : mStreams) {
    if (s->mType.IsExcludedFromCRC()) continue;
    const uint32_t v = s->mType.GetValue();
    // The type's characters in reading order.
    const uint8_t typeBytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    context.Update(typeBytes, 4);
    Error e = LoadStream(s);
    if (e.code == 0 && !context.Update(*s->mData)) e = Error(10);
    if (e.code == 0 && s->mType == master) mPrimarySize += s->mData->GetSize();
    if (e.code != 0 && first.code == 0) first = e;
  }
  context.Finalize(mCRC);
  // A digest over a stream that could not be read would match other
  // values with the same unreadable stream: it is not kept as valid, so
  // the library never shares a member on its strength.
  mCRCValid = first.code == 0;
  return first;
}

uint32_t DBBinaryData::GetMasterSize(bool uncompressed) const {
  if (mStreams.empty()) return 0;
  const QuadChar master = GetMasterType();
  if (master == QuadChar::kType_None) return 0;
  const int32_t d = GetIndex(master);
  const QuadChar remote = master.GetRemoteQuad();
  const int32_t r = remote != master ? GetIndex(remote) : -1;
  if (uncompressed && master == QuadChar::kType_ZLIB)
    return d >= 0 ? GetUncompressedSize(mStreams[size_t(d)]) : 0;
  if (r >= 0) {
    char size[4] = {};
    if (GetData(r, 0, 4, size) != 0) return 0;
    return DBBinaryDataLittleEndian32(size);
  }
  return d >= 0 ? mStreams[size_t(d)]->GetSize() : 0;
}

uint32_t DBBinaryData::GetUncompressedSize(const DataStream* entry) const {
  if (!entry || LoadStream(entry).code != 0 || entry->GetSize() < 5) return 0;
  char tail[4] = {};
  if (entry->mData->Get(tail, entry->mData->GetSize() - 4, 4).code != 0) return 0;
  return DBBinaryDataLittleEndian32(tail);
}

void DBBinaryData::GetTotalSize(int64_t& embedded, int64_t& external, int16_t& externalCount) const {
  embedded = 0;
  external = 0;
  externalCount = 0;
  const bool hasHeader = GetIndex(QuadChar::kType_REMO) >= 0;
  for (const DataStream* s : mStreams) {
    if (s->mType.IsRemoteType()) continue;
    if (!s->mType.IsRemotableType()) {
      embedded += int64_t(s->GetSize()) + 8;
    } else if (IsStreamBacked(s->mType)) {
      char size[4] = {};
      if (GetData(GetIndex(s->mType.GetRemoteQuad()), 0, 4, size) == 0) {
        external += DBBinaryDataLittleEndian32(size);
        ++externalCount;
      }
    } else if (hasHeader) {
      external += s->GetSize();
      ++externalCount;
    } else {
      embedded += int64_t(s->GetSize()) + 8;
    }
  }
}

DBBinaryData::RCType DBBinaryData::GetRCType() const {
  const int32_t header = GetIndex(QuadChar::kType_REMO);
  if (header < 0) return kRCNone;
  char flags[4] = {};
  if (GetData(header, 0, 4, flags) != 0) return kRCOpen;
  return (DBBinaryDataLittleEndian32(flags) & 7) == 0 ? kRCOpen : kRCSecure;
}

unistring DBBinaryData::GetMasterMD5() const {
  if (mStreams.empty()) return unistring();
  const QuadChar master = GetMasterType();
  if (master == QuadChar::kType_None) return unistring();
  const QuadChar remote = master.GetRemoteQuad();
  const int32_t r = remote != master ? GetIndex(remote) : -1;
  if (r >= 0 && GetRCType() != kRCSecure) {
    // The descriptor records the digest of the stored file at offset 8.
    char digest[16] = {};
    if (GetSize(r) < 24 || GetData(r, 8, 16, digest) != 0) return unistring();
    return CRC::ConvertDataToBase16String(reinterpret_cast<const uint8_t*>(digest), 16);
  }
  ByteBuffer* bytes = nullptr;
  if (GetData(master, bytes).code != 0 || bytes == nullptr) return unistring();
  CRCContext context;
  if (!context.Update(*bytes)) return unistring();
  CRC crc;
  context.Finalize(crc);
  return crc.ConvertDataToBase16String();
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
  ByteBuffer* bytes = nullptr;
  if (GetData(GetIndex(QuadChar::kType_FNAM), bytes).code != 0 || bytes == nullptr) return unistring();
  // The stored name is a path list; the first path names the file.
  std::vector<UniversalPath> paths;
  ByteBufferToUniversalPathList(*bytes, paths);
  return paths.empty() ? unistring() : paths.front().mName;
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
    if (s->mCacheItem) total += sizeof(CacheItem);
  }
  return total;
}

Error DBBinaryData::LoadAllAndDisconnect() {
  for (int32_t i = 0; i < GetCount(); ++i) {
    DataStream* s = mStreams[size_t(i)];
    if (s->mType == QuadChar::kType_REMO || s->mType == QuadChar::kType_ENCR ||
        s->mType.IsRemoteType())
      continue;
    Error e = LoadStream(s);
    if (e.code == 0 && s->mData->HasStream()) e = s->mData->LoadFromStream();
    if (e.code != 0) return e;
  }
  mSourceFile = nullptr;
  mTableKey = KUnknown;
  mLibraryKey = KUnknown;
  mLibraryMember = nullptr;
  RemoveRemoteStreams();
  return Error(0);
}

void DBBinaryData::RemoveRemoteDescriptors() {
  for (size_t i = mStreams.size(); i-- > 0;) {
    if (!mStreams[i]->mType.IsRemoteType()) continue;
    delete mStreams[i];
    mStreams.erase(mStreams.begin() + std::ptrdiff_t(i));
  }
}

void DBBinaryData::RemoveRemoteStreams() {
  for (size_t i = mStreams.size(); i-- > 0;) {
    const QuadChar t = mStreams[i]->mType;
    if (t != QuadChar::kType_REMO && t != QuadChar::kType_ENCR && !t.IsRemoteType()) continue;
    delete mStreams[i];
    mStreams.erase(mStreams.begin() + std::ptrdiff_t(i));
  }
}

Error DBBinaryData::LoadFromByteBuffer(const ByteBuffer& bytes, const unistring& name) {
  RemoveAll();
  auto* content = new ByteBuffer();
  Error e = content->Set(bytes);
  if (e.code == 0 && content->HasStream()) e = content->LoadFromStream();
  if (e.code != 0) {
    delete content;
    return e;
  }
  AddStreamFromByteBuffer(QuadChar::kType_FILE, content);
  if (!name.empty()) {
    auto* fnam = new ByteBuffer();
    e = UniversalPathListToByteBuffer({UniversalPath(UniversalPath::kType_File, unistring(), name)},
                                      *fnam);
    if (e.code != 0) {
      delete fnam;
      return e;
    }
    AddStreamFromByteBuffer(QuadChar::kType_FNAM, fnam);
  }
  return Error(0);
}

// ----- published interface -----

int32_t DBBinaryData::PublishedToIndex(int32_t n) const {
  if (n < 0) return -1;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (mStreams[size_t(i)]->mType.IsReservedType()) continue;
    if (n-- == 0) return i;
  }
  return -1;
}

int32_t DBBinaryData::GetPublishedCount() const {
  int32_t n = 0;
  for (const DataStream* s : mStreams)
    if (!s->mType.IsReservedType()) ++n;
  return n;
}

int32_t DBBinaryData::GetPublishedIndex(QuadChar type) const {
  int32_t published = -1, last = -1;
  for (const DataStream* s : mStreams) {
    if (s->mType.IsReservedType()) continue;
    ++published;
    if (s->mType != type) continue;
    if (s->GetSize() != 0) return published;
    last = published;
  }
  return last;
}

QuadChar DBBinaryData::GetPublishedType(int32_t n) const { return GetType(PublishedToIndex(n)); }

uint32_t DBBinaryData::GetPublishedSize(int32_t n) const { return GetSize(PublishedToIndex(n)); }

int16_t DBBinaryData::GetPublishedData(int32_t n, uint32_t offset, uint32_t count,
                                       void* destination) const {
  const int32_t i = PublishedToIndex(n);
  if (i < 0) return 10;
  return GetData(i, offset, count, destination);
}

int32_t DBBinaryData::PublishedRemove(QuadChar type) {
  if (LoadAllAndDisconnect().code != 0 || type.IsReservedType()) return 0;
  return Remove(type);
}

int16_t DBBinaryData::PublishedAdd(QuadChar type, uint32_t size, const void* bytes) {
  Error e = LoadAllAndDisconnect();
  if (e.code != 0) return e.code;
  if (type.IsReservedType()) return 5;
  DataStream* s = InsertStream(type, 0);
  BlobProxy source(const_cast<void*>(bytes), size);
  return s->mData->Set(source).code;
}

int16_t DBBinaryData::PublishedBeginAdd(QuadChar type, uint32_t* index) {
  Error e = LoadAllAndDisconnect();
  if (e.code != 0) return e.code;
  if (index == nullptr || type.IsReservedType()) return 5;
  std::ostream* out = nullptr;
  *index = uint32_t(BeginAdd(type, &out));
  return 0;
}

int16_t DBBinaryData::PublishedConstructAdd(const unistring& fileName, uint32_t* index) {
  if (index == nullptr) return 0;
  DataStream* s = InsertStream(QuadChar::kType_None, 0);
  s->mSpooler = new OutputSpooler();
  s->mSpooler->mTempPosition = new TempPositionHolder();
  s->mSpooler->mOutputStream = new OutputStreamHolder(s->mSpooler->mTempPosition);
  s->mSpooler->mName = fileName;
  *index = uint32_t(GetIndex(QuadChar::kType_None));
  return 0;
}

// ----- spooling -----

int32_t DBBinaryData::BeginAdd(QuadChar type, std::ostream** out) {
  DataStream* s = InsertStream(type, 0);
  s->mSpooler = new OutputSpooler();
  s->mSpooler->mTempPosition = new TempPositionHolder();
  s->mSpooler->mOutputStream = new OutputStreamHolder(s->mSpooler->mTempPosition);
  if (out) *out = &s->mSpooler->mOutputStream->Stream();
  return GetIndex(type);
}

int16_t DBBinaryData::AppendAdd(uint32_t index, uint32_t count, const void* bytes) {
  if (index >= uint32_t(GetCount())) return 14;
  DataStream* s = mStreams[index];
  if (!s->mSpooler || !s->mSpooler->mOutputStream) return 14;
  HBCharOStream& out = s->mSpooler->mOutputStream->Stream();
  out.std::ostream::write(static_cast<const char*>(bytes), std::streamsize(count));
  return out.good() ? 0 : 824;
}

int16_t DBBinaryData::FinishAdd(uint32_t index) {
  if (index >= uint32_t(GetCount())) return 14;
  DataStream* s = mStreams[index];
  if (!s->mSpooler || !s->mSpooler->mOutputStream) return 14;
  OutputSpooler* spooler = s->mSpooler;
  const bool flushed = spooler->mOutputStream->Stream().Flush();
  (void)flushed;
  const bool writeFailed = !spooler->mOutputStream->Stream().good();
  spooler->mOutputStream = nullptr;
  if (writeFailed) return 824;
  RefCountedObjPtr<SwapIStream> in(
      new HBCharIStream(spooler->mTempPosition->Position(), KItems));
  mCRCValid = false;
  if (spooler->mName.empty()) return s->mData->Reset(in, 1024).code;

  // An add started by name: the value becomes that file.
  s->mSpooler = nullptr;
  const unistring name = spooler->mName;
  ByteBuffer bytes(in, 1024);
  Error e = LoadFromByteBuffer(bytes, name);
  if (e.code == 0 && index < uint32_t(GetCount()) && GetMasterType() != QuadChar::kType_None &&
      GetIndex(GetMasterType()) >= 0) {
    // The spooled bytes stay reachable from the entry now at that index.
    delete mStreams[index]->mSpooler;
    mStreams[index]->mSpooler = spooler;
  } else {
    delete spooler;
  }
  return e.code;
}


Error DBBinaryData::WriteStreamToFile(QuadChar type, const UniversalPath& path, Task* /*task*/) const {
  // A resource fork goes to the file's named fork, which this platform's
  // file systems do not have: the fork cannot be found, and nothing is
  // created in the data fork's place.
  if (type == QuadChar::kType_FORK) return Error(20405);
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

// ----- secure storage keys -----

DBBinaryData::RemoteHeader::RemoteHeader(const DBBinaryData& value) {
  (void)value.GetData(value.GetIndex(QuadChar::kType_REMO), mBuffer);
}

int8_t DBBinaryData::RemoteHeader::GetEncryptionType() const {
  char flags[4] = {};
  if (mBuffer == nullptr || mBuffer->GetSize() < 4 || mBuffer->Get(flags, 0, 4).code != 0) return 0;
  return int8_t(flags[0] & 7);
}

Error DBBinaryData::GenerateENCR() {
  uint8_t key[32];
  if (Random_Bytes(key, sizeof key) != 1) return Error(2);
  const bool valid = mCRCValid;
  DataStream* s = InsertStream(QuadChar::kType_ENCR, 0);
  BlobProxy source(key, sizeof key);
  Error e = s->mData->Set(source);
  SecureClear(key, sizeof key);
  mCRCValid = valid;
  return e;
}

ByteBuffer* DBBinaryData::GetEncrKeyData() const {
  ByteBuffer* bytes = nullptr;
  if (GetIndex(QuadChar::kType_ENCR) >= 0 && GetData(QuadChar::kType_ENCR, bytes).code == 0 && bytes)
    return new ByteBuffer(*bytes);
  const CRC& digest = GetCRC();
  return new ByteBuffer(reinterpret_cast<const char*>(digest.mBytes), 16, 0);
}

uint32_t DBBinaryData::PadSizeForEncryption(uint32_t size) { return (size + 16) & ~15u; }

Error DBBinaryData::GetEncryptionKey(std::string& out) const {
  if (RemoteHeader(*this).GetEncryptionType() == 0) return Error(8);
  ByteBuffer* bytes = nullptr;
  const int32_t index = GetIndex(QuadChar::kType_ENCR);
  if (index < 0 || GetData(index, bytes).code != 0 || bytes == nullptr) return Error(8);
  std::string key(bytes->GetSize(), '\0');
  if (!key.empty() && bytes->Get(key.data(), 0, uint32_t(key.size())).code != 0) return Error(8);
  out += key;
  SecureClear(key);
  return Error(0);
}

Error DBBinaryData::SetEncryptionKey(const std::string& key) {
  if (key.empty() || RemoteHeader(*this).GetEncryptionType() == 0 ||
      GetIndex(QuadChar::kType_ENCR) < 0)
    return Error(8);
  (void)Remove(QuadChar::kType_ENCR);
  DataStream* s = InsertStream(QuadChar::kType_ENCR, 0);
  BlobProxy source(const_cast<char*>(key.data()), uint32_t(key.size()));
  return s->mData->Set(source);
}

namespace {

void DBBinaryDataDecryptLog(const std::string& text) {
  if (!gDebugger.IsPrintable(48)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

std::string DBBinaryDataPathText(const UniversalPath& path) {
  std::string utf8;
  path.GetCommandLineFormat().ConvertToStdString(utf8, Unicode::kEncoding_UTF8);
  return utf8;
}

}  // namespace

bool DBBinaryData::DecryptFile(const UniversalPath& source, const UniversalPath& destination,
                               int8_t encryptionType, const uint8_t* key, uint32_t keyLength) {
  const std::string from = DBBinaryDataPathText(source);
  const std::string to = DBBinaryDataPathText(destination);
  int64_t size = 0;
  if (File::GetFileSize(source, size).code != 0) {
    DBBinaryDataDecryptLog("Failed to check the file size   [" + from + "]. ");
    return false;
  }
  if (size == 0) {
    DBBinaryDataDecryptLog("Cannot decrypt empty file.  [" + from + "].  ");
    return false;
  }
  if (size > int64_t(UINT32_MAX) - 16) {
    DBBinaryDataDecryptLog("Failed to read the file   [" + from + "].  ");
    return false;
  }
  std::vector<uint8_t> bytes(size_t(size), 0);
  {
    File in(source, File::Fork(0));
    if (in.Open(File::Permission(0), 0).code != 0) {
      DBBinaryDataDecryptLog("Failed to Open the file   [" + from + "]. ");
      return false;
    }
    uint64_t read = 0;
    if (in.Read(bytes.data(), bytes.size(), 0, read).code != 0 || read < bytes.size()) {
      DBBinaryDataDecryptLog("Failed to read the file   [" + from + "].  ");
      return false;
    }
  }
  // The cipher holds back a block while it decrypts, so the output cannot
  // share the input's memory.
  uint8_t* plain = nullptr;
  uint32_t plainLength = uint32_t(bytes.size());
  Error e = DecryptBufferAES(encryptionType, bytes.data(), uint32_t(bytes.size()), key, keyLength,
                             false, &plain, &plainLength, nullptr);
  struct PlainHold {
    uint8_t*& p;
    uint32_t room;
    ~PlainHold() {
      if (p) {
        SecureClear(p, room);
        std::free(p);
      }
    }
  } plainHold{plain, uint32_t(bytes.size()) + 16};
  SecureClear(bytes.data(), bytes.size());
  if (e.code != 0 || plain == nullptr) {
    DBBinaryDataDecryptLog("Failed to decrypt the file   [" + from + "]. Error:  " +
                           std::to_string(e.code));
    return false;
  }
  File out(destination, File::Fork(0));
  if (out.PlatformCreate(nullptr, false).code != 0) {
    DBBinaryDataDecryptLog("Failed to Create the file   [" + to + "]. ");
    return false;
  }
  if (out.Open(File::Permission(2), 0).code != 0) {
    DBBinaryDataDecryptLog("Failed to Open the file   [" + to + "]. ");
    return false;
  }
  uint64_t written = 0;
  const bool ok = out.Write(plain, plainLength, 0, written).code == 0 && written == plainLength;
  if (!ok) DBBinaryDataDecryptLog("Failed to write the file   [" + to + "].  ");
  return ok;
}

void DBBinaryData::AppendForwardSlashIfNeeded(unistring& folder) {
  if (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\')) folder += u'/';
}

void DBBinaryData::CleanupOpenStoragePath(unistring& path) {
  static constexpr char16_t kSecure[] = u"secure";
  const auto isSeparator = [](char16_t c) { return c == u'/' || c == u'\\'; };
  // Open storage must never resolve into the secure tree: a leading
  // "Secure" folder goes, however often it is repeated.
  for (;;) {
    size_t start = 0;
    while (start < path.size() && (path[start] == u' ' || isSeparator(path[start]))) ++start;
    path.erase(0, start);
    if (path.empty() || (path.back() != u'/' && path.back() != u':' && path.back() != u'\\'))
      path += u'/';
    bool secure = path.size() > 6 && isSeparator(path[6]);
    for (size_t i = 0; i < 6 && secure; ++i) {
      char16_t c = path[i];
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
      secure = c == kSecure[i];
    }
    if (!secure) break;
    path.erase(0, 6);
  }
  UniversalPath::CleanupRelativePath(path);
}

// ----- content from files and bytes -----

namespace {

// Files are read, compressed and written in units of this size.
constexpr uint32_t kDBBinaryDataFileUnit = 1048576;

}  // namespace

void DBBinaryData::GenerateFNAM(const UniversalPath& path, const unistring& keyword) {
  (void)Remove(QuadChar::kType_FNAM);
  if (path.mName.empty()) return;
  auto* bytes = new ByteBuffer();
  if (UniversalPathListToByteBuffer({UniversalPath(keyword, unistring(), path.mName)}, *bytes).code !=
      0) {
    delete bytes;
    return;
  }
  AddStreamFromByteBuffer(QuadChar::kType_FNAM, bytes);
}

Error DBBinaryData::GetFNAM(UniversalPath& out) const {
  out.mType.clear();
  out.mDirectory.clear();
  out.mName.clear();
  ByteBuffer* bytes = nullptr;
  Error e = GetData(GetIndex(QuadChar::kType_FNAM), bytes);
  if (e.code != 0) return e;
  if (bytes == nullptr) return Error(10);
  std::vector<UniversalPath> paths;
  ByteBufferToUniversalPathList(*bytes, paths);
  if (!paths.empty()) out = paths.front();
  return Error(0);
}

UniversalPath DBBinaryData::GetFileName(bool raw) const {
  UniversalPath path;
  if (GetFNAM(path).code != 0) {
    unistring name = DBResource::GetResourceString(129, 110, 1);
    const QuadChar main = GetMasterType();
    if (mStreams.empty())
      name += u".txt";
    else if (main == QuadChar::kType_None || main == QuadChar::kType_FILE)
      name += u".dat";
    else
      name += main.GetFileExtension();
    path = UniversalPath(UniversalPath::kType_File, unistring(), name);
  }
  if (!raw) UniversalPath::CleanupFileName(path.mName);
  return path;
}

unistring DBBinaryData::GetExtensionForStream(QuadChar type, bool withCompressedExtension) const {
  if (type == QuadChar::kType_PICT) return unistring(u"._pct");
  if (type == QuadChar::kType_ZLIB || type == QuadChar::kType_META) {
    UniversalPath name;
    if (GetFNAM(name).code == 0) {
      const unistring ext = name.GetExtension();
      if (type == QuadChar::kType_ZLIB)
        return withCompressedExtension ? unistring(ext + type.GetFileExtension()) : ext;
      unistring lower = ext;
      for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
      if (lower == u".emf") return unistring(u".emf");
    }
  }
  return type.GetFileExtension();
}

Error DBBinaryData::AddStreamFromFile(const QuadChar& type, const UniversalPath& path, Task* task) {
  auto* file = new File(path, File::Fork(0));
  if (!file->Exists()) {
    delete file;
    return Error(20405);
  }
  Error result = file->Open(File::Permission(0), 0);
  if (result.code != 0) {
    delete file;
    return result;
  }
  // The stream owns the file from here on.
  RefCountedObjPtr<SwapIStream> source(new FileSwapIStreamPersistent(file, kDBBinaryDataFileUnit));

  const bool transformed = type == QuadChar::kType_FORK || type == QuadChar::kType_PICT ||
                           type == QuadChar::kType_ZLIB;
  if (transformed) {
    auto* temp = new File(unistring());
    (void)temp->PlatformCreate(nullptr, false);
    result = temp->Open(File::Permission(2), 0);
    ByteBuffer input(source, kDBBinaryDataFileUnit);
    const uint32_t inputSize = input.GetSize();
    uint32_t in = 0;
    int64_t out = 0;
    z_stream zs{};
    bool compressing = false;
    std::vector<Bytef> block;
    char gzName[256] = {};
    gz_header header{};
    if (result.code == 0) {
      if (type == QuadChar::kType_ZLIB) {
        block.resize(kDBBinaryDataFileUnit);
        if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
          result = Error(2);
        } else {
          compressing = true;
          (void)path.mName.ConvertToCString(gzName, sizeof gzName, Unicode::kEncoding_UTF8);
          header.name = reinterpret_cast<Bytef*>(gzName);
          header.os = 3;
          header.time = 0;
          if (deflateSetHeader(&zs, &header) != Z_OK) result = Error(2);
        }
      } else if (type == QuadChar::kType_PICT) {
        in = 512;
      } else {
        // The resource fork header: "Ukno" reversed, twice.
        static const char kForkHeader[8] = {'o', 'n', 'k', 'U', 'o', 'n', 'k', 'U'};
        uint64_t written = 0;
        result = temp->Write(kForkHeader, sizeof kForkHeader, 0, written);
        out = 8;
      }
    }
    if (result.code == 0 && task) task->Reset(0, inputSize, in, nullptr);
    uint32_t chunk = kDBBinaryDataFileUnit;
    while (result.code == 0 && in < inputSize) {
      const char* bytes = input.GetUnitPointerInternal(in, &chunk);
      if (bytes == nullptr || chunk == 0) {
        result = Error(10);
        break;
      }
      in += chunk;
      if (!compressing) {
        uint64_t written = 0;
        result = temp->Write(bytes, chunk, out, written);
        out += int64_t(chunk);
      } else {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        zs.avail_in = chunk;
        const int flush = in >= inputSize ? Z_FINISH : Z_NO_FLUSH;
        do {
          zs.next_out = block.data();
          zs.avail_out = kDBBinaryDataFileUnit;
          const int z = deflate(&zs, flush);
          if (z == Z_NEED_DICT || z < 0) {
            result = Error(10);
            break;
          }
          const uint32_t produced = kDBBinaryDataFileUnit - zs.avail_out;
          uint64_t written = 0;
          if (produced > 0) result = temp->Write(block.data(), produced, out, written);
          out += int64_t(produced);
        } while (zs.avail_out == 0 && result.code == 0);
      }
      if (result.code == 0 && task && !task->Continue(in)) result = Error(1);
    }
    // An empty input still makes a complete gzip member.
    if (result.code == 0 && compressing && inputSize == 0) {
      zs.next_in = nullptr;
      zs.avail_in = 0;
      zs.next_out = block.data();
      zs.avail_out = kDBBinaryDataFileUnit;
      if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
        result = Error(10);
      } else {
        uint64_t written = 0;
        result = temp->Write(block.data(), kDBBinaryDataFileUnit - zs.avail_out, out, written);
      }
    }
    if (compressing) deflateEnd(&zs);
    if (result.code != 0) {
      (void)temp->Close();
      delete temp;  // a temporary file is deleted with its object
      return result;
    }
    source = new FileSwapIStreamPersistent(temp, kDBBinaryDataFileUnit);
  }

  DataStream* s = InsertStream(type, 0);
  result = s->mData->Reset(source, kDBBinaryDataFileUnit);
  if (result.code != 0) {
    for (auto it = mStreams.begin(); it != mStreams.end(); ++it) {
      if (*it != s) continue;
      delete s;
      mStreams.erase(it);
      break;
    }
  }
  mCRCValid = false;
  return result;
}

Error DBBinaryData::AddStreamsFromFolder(const Directory& folder, const std::vector<QuadChar>& types) {
  Error first;
  for (QuadChar type : types) {
    UniversalPath path = folder;
    path.mName = type.GetQuadAsText();
    (void)Remove(type);
    Error e = AddStreamFromFile(type, path, nullptr);
    if (e.code != 0 && first.code == 0) first = e;
  }
  return first;
}

Error DBBinaryData::LoadFromFile(const UniversalPath& path, bool asFile) {
  return LoadFromBytes(path, QuadChar::kType_None, nullptr, asFile);
}

Error DBBinaryData::LoadFromBytes(const UniversalPath& path, const QuadChar& type, ByteBuffer* bytes,
                                  bool asFile) {
  RemoveAll();
  QuadChar storage = QuadChar::kType_FILE;
  if (!asFile) {
    storage = type;
    if (storage == QuadChar::kType_None)
      storage = QuadChar::GetTypeFromFileExtension(path.GetExtension(), true);
    if (storage.IsAudioType() || storage.IsVideoType()) {
      GenerateFNAM(path, UniversalPath::kType_Movie);
    } else if (storage.IsImageType()) {
      if (storage.IsNativelySupportedImageOrPDF()) {
        Image2D* image = bytes ? Image2D::LoadImage(*bytes, storage, &path, -1, nullptr)
                               : Image2D::LoadImage(path);
        if (image) {
          const Error e = LoadFromImage(*image);
          delete image;
          if (e.code == 0) return e;
        }
      }
      RemoveAll();
      if (storage != QuadChar::kType_PDF) storage = QuadChar::kType_FILE;
    } else if (type == QuadChar::kType_None) {
      storage = QuadChar::kType_FILE;
    }
  }
  Error e;
  if (bytes) {
    DataStream* s = InsertStream(storage, 0);
    e = s->mData->Set(*bytes);
  } else {
    e = AddStreamFromFile(storage, path, nullptr);
  }
  if (e.code != 0) {
    RemoveAll();
    return e;
  }
  if (GetIndex(QuadChar::kType_FNAM) < 0) GenerateFNAM(path, UniversalPath::kType_File);
  return Error(0);
}

// ----- pictures -----

Error DBBinaryData::ReplaceStreamBytes(QuadChar type, const void* bytes, uint32_t size) {
  (void)Remove(type);
  DataStream* s = InsertStream(type, 0);
  BlobProxy source(const_cast<void*>(bytes), size);
  return s->mData->Set(source);
}

namespace {

void DBBinaryDataPut16(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v >> 8);
  out[1] = uint8_t(v);
}

}  // namespace

Error DBBinaryData::LoadFromImage(const Image2D& image) {
  const QuadChar type = image.GetType();
  Error e;
  if (ByteBuffer* encoded = image.GetDataBuffer()) {
    DataStream* s = InsertStream(type, 0);
    e = s->mData->Set(*encoded);
    if (e.code == 0 && s->mData->HasStream()) e = s->mData->LoadFromStream();
  } else {
    e = AddStreamFromFile(type, image.GetPath(), nullptr);
  }
  if (e.code != 0) return e;
  e = GenerateDimensions(const_cast<Image2D*>(&image));
  if (e.code != 0) return e;
  GenerateFNAM(image.GetPath(), UniversalPath::kType_Image);
  if (type == QuadChar::kType_PDF) {
    e = GenerateFallbackImage(QuadChar::kType_PNG, const_cast<Image2D*>(&image));
    if (e.code == 0) {
      const uint32_t v = type.GetValue();
      const uint8_t main[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
      e = ReplaceStreamBytes(QuadChar::kType_MAIN, main, 4);
    }
    return e;
  }
  if (type == QuadChar::kType_JPEG || type == QuadChar::kType_GIFf ||
      type == QuadChar::kType_PNG || type == QuadChar::kType_SVG)
    return Error(0);
  return GenerateFallbackImage(QuadChar::kType_JPEG, const_cast<Image2D*>(&image));
}

Image2D* DBBinaryData::LoadNativeImage() const {
  QuadChar type = GetMasterType();
  if (type == QuadChar::kType_XMLO2) type = QuadChar::kType_PDF;
  if (!type.IsNativelySupportedImageOrPDF()) type = QuadChar::kType_JPEG;
  ByteBuffer* bytes = nullptr;
  if (GetData(GetIndex(type), bytes).code != 0 || bytes == nullptr) return nullptr;
  // The metadata is read while the picture loads; the picture keeps no use
  // of it afterwards.
  std::unique_ptr<PListMetadata> metadata;
  ByteBuffer* list = nullptr;
  if (GetIndex(QuadChar::kAtom_ilst) >= 0 && GetData(QuadChar::kAtom_ilst, list).code == 0 && list)
    metadata.reset(PListMetadata::Load(list));
  const UniversalPath name = GetFileName(false);
  return Image2D::LoadImage(*bytes, type, &name, GetOrientation(), metadata.get());
}

QuadChar DBBinaryData::GetViewableType() const {
  const QuadChar main = GetMasterType();
  if (main.IsNativelySupportedImageType()) return main;
  if (main.IsImageType() && main != QuadChar::kType_PDF) return QuadChar::kType_JPEG;
  return main;
}

Error DBBinaryData::AddMetadata(ByteBuffer* metadata) {
  const QuadChar main = GetMasterType();
  if (main == QuadChar::kType_None) return Error(8);
  const uint32_t v = main.GetValue();
  const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Error e = ReplaceStreamBytes(QuadChar::kType_MAIN, bytes, 4);
  if (e.code != 0) return e;
  // The caller keeps its buffer; the value stores a copy.
  auto* copy = new ByteBuffer();
  if (metadata == nullptr || copy->Set(*metadata).code == 0) {
    AddStreamFromByteBuffer(QuadChar::kAtom_ilst, copy);
  } else {
    delete copy;
  }
  return Error(0);
}

Error DBBinaryData::LoadImageFromByteBuffer(std::unique_ptr<ByteBuffer> bytes, const QuadChar& type,
                                            const UniversalPath* path) {
  RemoveAll();
  if (!type.IsNativelySupportedImageType()) return Error(734);
  std::unique_ptr<Image2D> image(Image2D::LoadImage(std::move(bytes), type, path, -1, nullptr));
  if (!image) return Error(0);
  return LoadFromImage(*image);
}

Error DBBinaryData::LoadImageFromMemory(const void* bytes, uint32_t length, const QuadChar& type,
                                        const UniversalPath* path) {
  RemoveAll();
  if (!type.IsNativelySupportedImageType()) return Error(734);
  // Read in place: the buffer borrows the caller's bytes.
  auto buffer = std::make_unique<ByteBuffer>(static_cast<const char*>(bytes), length,
                                             ByteBuffer::kAdoptMemory | ByteBuffer::kBorrowMemory);
  std::unique_ptr<Image2D> image(Image2D::LoadImage(std::move(buffer), type, path, -1, nullptr));
  if (!image) return Error(0);
  return LoadFromImage(*image);
}

Error DBBinaryData::LoadImageFromFile(const UniversalPath& path) {
  RemoveAll();
  std::unique_ptr<Image2D> image(Image2D::LoadImage(path));
  if (!image) return Error(734);
  return LoadFromImage(*image);
}

Error DBBinaryData::GenerateDimensions(Image2D* image) {
  std::unique_ptr<Image2D> decoded;
  if (image == nullptr) {
    decoded.reset(LoadNativeImage());
    if (!decoded) return Error(734);
    image = decoded.get();
  }
  const QuadChar type = image->GetType();
  const int32_t orientation = image->GetPhotoOrientation();
  image->SetPhotoOrientation(1);
  const CoordSize size = image->GetDimensions();
  Error e;
  if (size.width != 0 || size.height != 0) {
    uint8_t bytes[4];
    DBBinaryDataPut16(bytes, uint16_t(Coord(size.width).AsInt()));
    DBBinaryDataPut16(bytes + 2, uint16_t(Coord(size.height).AsInt()));
    e = ReplaceStreamBytes(QuadChar::kType_SIZE, bytes, 4);
  }
  if (e.code == 0 && (type == QuadChar::kType_JPEG || type == QuadChar::kType_PNG ||
                      type == QuadChar::kType_TIFF)) {
    short h = 0, v = 0;
    if (image->GetDPI(h, v)) {
      uint8_t bytes[4];
      DBBinaryDataPut16(bytes, uint16_t(h));
      DBBinaryDataPut16(bytes + 2, uint16_t(v));
      e = ReplaceStreamBytes(QuadChar::kType_DPI, bytes, 4);
    }
  }
  image->SetPhotoOrientation(orientation);
  if (e.code != 0) return e;
  const uint16_t frames = uint16_t(image->GetFrameCount());
  bool writeMain = false;
  if (frames >= 2) {
    uint8_t bytes[2];
    DBBinaryDataPut16(bytes, frames);
    e = ReplaceStreamBytes(QuadChar::kType_FRAME_COUNT, bytes, 2);
    writeMain = true;
  }
  if (e.code == 0 && (type == QuadChar::kType_JPEG || type == QuadChar::kType_TIFF) &&
      int16_t(orientation) > 1) {
    uint8_t bytes[2];
    DBBinaryDataPut16(bytes, uint16_t(orientation));
    e = ReplaceStreamBytes(QuadChar::kType_ROT8, bytes, 2);
    writeMain = true;
  }
  if (e.code == 0 && writeMain) {
    const uint32_t v = type.GetValue();
    const uint8_t main[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    e = ReplaceStreamBytes(QuadChar::kType_MAIN, main, 4);
  }
  return e;
}

Error DBBinaryData::GenerateFallbackImage(QuadChar type, Image2D* image) {
  std::unique_ptr<Image2D> decoded;
  if (image == nullptr) {
    decoded.reset(LoadNativeImage());
    if (!decoded) return Error(734);
    image = decoded.get();
  }
  const int32_t orientation = image->GetPhotoOrientation();
  const bool upright = orientation > 1 && image->GetType() == QuadChar::kType_TIFF;
  if (upright) image->SetPhotoOrientation(1);
  CoordSize size = image->GetDimensions();
  void* encoded = nullptr;
  unsigned int length = 0;
  Error e = image->CreateThumbnail(type, 0.8f, &encoded, &size, length);
  if (upright) image->SetPhotoOrientation(orientation);
  if (e.code != 0) {
    std::free(encoded);
    return e;
  }
  auto* bytes = encoded ? new ByteBuffer(static_cast<const char*>(encoded), length,
                                         ByteBuffer::kAdoptMemory)
                        : new ByteBuffer();
  AddStreamFromByteBuffer(type, bytes);
  return Error(0);
}

int32_t DBBinaryData::GetOrientation() const {
  uint8_t bytes[2] = {};
  const int32_t i = GetIndex(QuadChar::kType_ROT8);
  if (i < 0 || GetData(i, 0, 2, bytes) != 0) return 0;
  return int16_t(uint16_t(bytes[0] << 8 | bytes[1]));
}

bool DBBinaryData::GetDPI(uint32_t& horizontal, uint32_t& vertical) const {
  const int32_t i = GetIndex(QuadChar::kType_DPI);
  if (i < 0) return false;
  uint8_t bytes[4] = {};
  if (GetData(i, 0, 4, bytes) != 0) return false;  // a short stream reads as 0
  const int16_t h = int16_t(uint16_t(bytes[0] << 8 | bytes[1]));
  const int16_t v = int16_t(uint16_t(bytes[2] << 8 | bytes[3]));
  if (h <= 0 || v <= 0) return false;
  horizontal = uint32_t(h);
  vertical = uint32_t(v);
  return true;
}

CoordSize DBBinaryData::GetImageDimensions(DPIAdjustmentType adjustment) const {
  uint32_t dpiH = 72, dpiV = 72;
  const bool hasDPI = GetDPI(dpiH, dpiV);
  const int32_t i = GetIndex(QuadChar::kType_SIZE);
  uint8_t bytes[4] = {};
  if (i < 0 || GetData(i, 0, 4, bytes) != 0) return CoordSize(0, 0);
  double width = uint16_t(bytes[0] << 8 | bytes[1]);
  double height = uint16_t(bytes[2] << 8 | bytes[3]);
  if (Image2D::IsSideways(GetOrientation())) std::swap(width, height);
  if (adjustment == kDPIAdjusted && hasDPI) {
    width = std::trunc(72.0 / dpiH * width);
    height = std::trunc(72.0 / dpiV * height);
  }
  if (width == 0) width = 1;
  if (height == 0) height = 1;
  return CoordSize(width, height);
}

}  // namespace Velmar
