// The stored layout of a container value and its loading.
//
// A value is stored as a small tree at one position:
//
//   KType          directory: N (u16 BE), then N x (type, size u32 BE)
//   <type>         one key per written stream: a single 4-byte sub-key,
//                  the type's characters in reading order; the bytes
//   KCount         the 16-byte content digest
//
// N counts the value's streams less its remote descriptors, whatever the
// save mode; the entries follow the value's stream order.  Readers stop at
// the first entry cut short and keep what they read.  A damaged directory
// (any N, any sizes) is read without trusting N for allocation: entries
// are only taken as far as the bytes go.
//
// A value loaded from its library member reads only the directory and the
// digest; LoadStream fetches one stream's bytes from the member when they
// are first asked for.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Container/DeferredLoadStream.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

// Window of a buffer that reads a stored stream in place.
constexpr uint32_t kDBBinaryDataStoreWindow = 65536;

void DBBinaryDataStoreDebug(const char* text) {
  if (!gDebugger.IsPrintable(61)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

uint32_t DBBinaryDataStoreLE32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t DBBinaryDataStoreBE32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// The type's four characters in reading order.
void DBBinaryDataStoreTypeBytes(QuadChar type, uint8_t out[4]) {
  const uint32_t v = type.GetValue();
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
}

QuadChar DBBinaryDataStoreTypeOf(const uint8_t b[4]) {
  return QuadChar(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                  uint32_t(b[3]) << 24);
}

}  // namespace

void DBBinaryData::MakeStreamKey(QuadChar type, HBAbstractKey& out) {
  uint8_t bytes[4];
  DBBinaryDataStoreTypeBytes(type, bytes);
  out.Set(bytes, 4);
}

QuadChar DBBinaryData::ExtractDataType(const HBAbstractKey& key) {
  const uint8_t* b = key.GetBytes();
  if (key.GetLength() != 5 || b[1] != 4) return QuadChar::kType_None;
  return DBBinaryDataStoreTypeOf(b + 2);
}

Error DBBinaryData::Write(const DataStream* entry, HBPosition& position,
                          const HBAbstractKey& key) const {
  if (entry == nullptr || !entry->IsPresent()) return Error(0);
  ByteBuffer* bytes = entry->mData;
  const uint32_t size = bytes->GetSize();
  Error result;
  {
    HBCharOStream out(position, key);
    for (uint32_t offset = 0; offset < size && result.code == 0;) {
      uint32_t run = size - offset;
      const char* p = bytes->GetUnitPointerInternal(offset, &run);
      if (p == nullptr || run == 0) {
        result = Error(10);
        break;
      }
      out.write(p, std::streamsize(run));
      offset += run;
    }
    (void)out.Flush();  // its answer says whether the value was chunked
    if (result.code == 0 && !out.good()) result = Error(824);
  }
  // A position that cannot be written stores nothing: report it.
  if (result.code == 0 && position.Get(key) == HBPosition::kNoEntry) result = Error(824);
  if (result.code != 0) {
    position.Delete(key);
    return result;
  }
  if (bytes->HasStream()) {
    // The old place may go away once this value is stored: read from here.
    RefCountedObjPtr<SwapIStream> in(new HBCharIStream(position, key));
    result = bytes->Reset(in, kDBBinaryDataStoreWindow);
  }
  return result;
}

Error DBBinaryData::SaveToPosition(HBPosition& position, bool forTransfer) const {
  if (!position.IsValid(true)) return Error(10);
  // The digest first: it loads every stream, and a stream that cannot be
  // read must not be stored under a digest that leaves it out.
  Error e = ComputeCRC();
  if (e.code != 0) return e;

  // Stream keys of types the value no longer holds go.
  {
    std::vector<HBKey<8>> stale;
    HBKey<255> key;
    position.GetBegin();
    while (position.GetNext(key) != HBPosition::kNoEntry) {
      const QuadChar type = ExtractDataType(key);
      if (key.GetLength() == 5 && key.GetBytes()[1] == 4 && GetIndex(type) < 0) {
        HBKey<8> k;
        k = key;
        stale.push_back(k);
      }
    }
    for (const HBKey<8>& k : stale) position.Delete(k);
  }

  const bool hasHeader = GetIndex(QuadChar::kType_REMO) >= 0;
  uint32_t count = 0;
  for (const DataStream* s : mStreams)
    if (!s->mType.IsRemoteType()) ++count;
  std::string directory;
  directory.reserve(2 + 8 * mStreams.size());
  directory.push_back(char(count >> 8));
  directory.push_back(char(count));
  for (const DataStream* s : mStreams) {
    if (forTransfer && s->mType.IsRemoteType()) continue;
    if (!forTransfer && s->mType.IsRemotableType() && hasHeader) continue;
    uint8_t entry[8];
    DBBinaryDataStoreTypeBytes(s->mType, entry);
    const uint32_t size = s->GetSize();
    entry[4] = uint8_t(size >> 24);
    entry[5] = uint8_t(size >> 16);
    entry[6] = uint8_t(size >> 8);
    entry[7] = uint8_t(size);
    directory.append(reinterpret_cast<const char*>(entry), 8);
    HBKey<8> key;
    MakeStreamKey(s->mType, key);
    e = Write(s, position, key);
    if (e.code != 0) return e;
  }
  position.Put(KCount, mCRC.mBytes, 16);
  {
    HBCharOStream out(position, KType);
    out.write(directory.data(), std::streamsize(directory.size()));
    (void)out.Flush();
    if (!out.good()) return Error(824);
  }
  // A position that lost its file while being written stores nothing.
  if (position.Get(KType) == HBPosition::kNoEntry || position.Get(KCount) == HBPosition::kNoEntry)
    return Error(824);
  return Error(0);
}

Error DBBinaryData::Load(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                         const HBAbstractKey& libraryKey, HBPosition& position) {
  // No library read here: the position given is the member's node.
  RemoveAll();
  if (fileUser != mSourceFile || tableKey != mTableKey) ResetDeferredLoading();
  mSourceFile = fileUser;
  mTableKey = tableKey;
  mLibraryKey = libraryKey;
  return Load(position, false);
}

Error DBBinaryData::Load(HBPosition& position, bool attach) {
  if (attach) {
    RemoveAll();
    ResetDeferredLoading();
    mSourceFile = nullptr;
    mTableKey = KUnknown;
    mLibraryKey = KUnknown;
  }
  // The directory is read whole: its length, not N, bounds the entries.
  std::vector<uint8_t> directory;
  {
    HBCharIStream in(position, KType);
    if (!in.good()) return Error(10);
    char chunk[4096];
    while (in.good()) {
      in.read(chunk, sizeof chunk);
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      directory.insert(directory.end(), chunk, chunk + got);
    }
  }
  if (directory.size() < 2) return Error(10);
  Error result;
  const uint32_t n = uint32_t(directory[0]) << 8 | directory[1];
  const size_t available = (directory.size() - 2) / 8;
  const size_t entries = std::min<size_t>(n, available);
  if (entries < n) result = Error(10);

  // Build the streams in one pass (a damaged directory may list tens of
  // thousands of entries): later entries of a type go in front of earlier
  // ones, as InsertStream places them.
  struct Pending {
    DataStream* stream;
    size_t sequence;
    size_t entry;  // the directory entry that brought it
  };
  std::vector<Pending> pending;
  pending.reserve(entries);
  std::vector<std::pair<DataStream*, DataStream*>> descriptors;  // remote, embedded
  size_t sequence = 0;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = directory.data() + 2 + 8 * i;
    const QuadChar type = DBBinaryDataStoreTypeOf(e);
    auto* s = new DataStream(type, DBBinaryDataStoreBE32(e + 4));
    if (attach) {
      HBKey<8> key;
      MakeStreamKey(type, key);
      RefCountedObjPtr<SwapIStream> in(new HBCharIStream(position, key));
      (void)s->mData->Reset(in, kDBBinaryDataStoreWindow);
    }
    pending.push_back({s, sequence++, i});
    if (type.IsRemoteType()) {
      const QuadChar embedded = type.GetEmbeddedQuad();
      auto* d = new DataStream(embedded, 0);
      pending.push_back({d, sequence++, i});
      descriptors.emplace_back(s, d);
    }
  }
  std::vector<Pending> merged;
  merged.reserve(pending.size() + mStreams.size());
  for (DataStream* s : mStreams) merged.push_back({s, 0, SIZE_MAX});
  // Order by type; among equals the newer first (streams already in the
  // value are the oldest of all).
  auto newerFirst = [](const Pending& a, const Pending& b) {
    const uint32_t oa = uint32_t(a.stream->mType.GetValue());
    const uint32_t ob = uint32_t(b.stream->mType.GetValue());
    const uint32_t ka = (oa & 0xFF) << 24 | (oa & 0xFF00) << 8 | (oa >> 8 & 0xFF00) | oa >> 24;
    const uint32_t kb = (ob & 0xFF) << 24 | (ob & 0xFF00) << 8 | (ob >> 8 & 0xFF00) | ob >> 24;
    if (ka != kb) return ka < kb;
    const bool aOld = a.entry == SIZE_MAX, bOld = b.entry == SIZE_MAX;
    if (aOld != bOld) return bOld;
    return a.sequence > b.sequence;
  };
  merged.insert(merged.end(), pending.begin(), pending.end());
  std::stable_sort(merged.begin(), merged.end(), newerFirst);
  mStreams.clear();
  for (const Pending& p : merged) mStreams.push_back(p.stream);
  if (!pending.empty()) mCRCValid = false;

  // Descriptors give the declared size of their data streams.
  size_t stopAt = SIZE_MAX;
  for (const auto& [remote, embedded] : descriptors) {
    ByteBuffer* bytes = nullptr;
    Error e = GetData(remote->mType, bytes);
    if (e.code != 0) {
      result = e;
      for (const Pending& p : pending)
        if (p.stream == remote) stopAt = p.entry;
      break;
    }
    uint8_t size[4] = {};
    if (bytes != nullptr && bytes->GetSize() >= 4 &&
        bytes->Get(reinterpret_cast<char*>(size), 0, 4).code == 0)
      embedded->SetSize(DBBinaryDataStoreLE32(size));
  }
  if (stopAt != SIZE_MAX) {
    // Entries after the failed descriptor are not taken.
    for (const Pending& p : pending) {
      if (p.entry <= stopAt) continue;
      mStreams.erase(std::find(mStreams.begin(), mStreams.end(), p.stream));
      delete p.stream;
    }
  }

  uint8_t digest[16];
  uint32_t got = 0;
  if (position.Get(KCount, digest, got, sizeof digest) != HBPosition::kNoEntry && got == 16) {
    std::memcpy(mCRC.mBytes, digest, 16);
    mCRCValid = true;
    mPrimarySize = GetMasterSize(false);
  }
  return result;
}

void DBBinaryData::InitialLoad() {
  if (mSourceFile == nullptr || mLibraryKey == KUnknown) return;
  DBLibKeyLockHolder lock(DBLibKeyLock::GetFilePathKey(mSourceFile));
  lock.Lock();
  RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mSourceFile, mTableKey, 64));
  DBLibraryMember member(library.Get(), mLibraryKey);
  (void)member.Get(*this);
}

Error DBBinaryData::LoadStream(const DataStream* entry) const {
  if (entry == nullptr || entry->mData == nullptr) return Error(10);
  if (entry->IsPresent()) return Error(0);
  if (mLibraryKey == KUnknown) return Error(0);
  if (mSourceFile == nullptr) {
    DBBinaryDataStoreDebug("DBBinaryData::LoadStream - mSourceFile was null - kFileMissing");
    return Error(100);
  }
  if (entry->mSize == 0) return Error(0);
  if (mLibraryMember != nullptr) return mLibraryMember->GetDataIntoByteBuffer(entry->mType, *entry->mData);
  RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mSourceFile, mTableKey, 64));
  DBLibraryMember member(library.Get(), mLibraryKey);
  if (!member.HasFullyLoadedBinaryStream(entry->mType)) {
    // A guest without the bytes: fetch them in the background when the
    // value has an owner to tell, else at once below.
    DBSession* session = mSourceFile->GetSession();
    DBError scheduled;
    if (session != nullptr &&
        session->ScheduleJob(CreateDeferredLoadStreamJob(entry->mType), IsDeferrable(), scheduled))
      return scheduled;
  }
  return member.GetDataIntoByteBuffer(entry->mType, *entry->mData);
}

DeferredLoadStream* DBBinaryData::CreateDeferredLoadStreamJob(QuadChar type) const {
  if (mSourceFile == nullptr) return nullptr;
  auto* job = new DeferredLoadStream(mSourceFile, mTableKey, mLibraryKey, type);
  HBSerialKey<5> object;
  object = mDeferObjectKey;
  job->AddNotifier(JobNotifier(mDeferRecordKey, mDeferFieldSpec, object,
                               uint16_t(mDeferObjectNumber)));
  return job;
}

Error DBBinaryData::LoadAll() {
  if (IsFullyLoaded()) return Error(0);
  if (mSourceFile == nullptr) {
    DBBinaryDataStoreDebug("DBBinaryData::LoadAll - mSourceFile was null - kFileMissing");
    return Error(100);
  }
  Error first;
  for (const DataStream* s : mStreams) {
    if (s->IsPresent()) continue;
    Error e = LoadStream(s);
    if (e.code != 0 && first.code == 0) first = e;
  }
  return first;
}

}  // namespace Velmar
