// Positions: association, anchoring, reading and writing values, blobs,
// copies and temporary hierarchies, on top of the access-method slot.
#include "storage/Keyed/HBPosition.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "Velmar/Support/Core/SCSU.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBUnicodeIStream.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBOpTracer.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

constexpr uint32_t kHBCurrent = 5;
constexpr uint16_t kPositionNoLevel = 0xFFFF;
// A stored byte count only sizes the first reservation up to this; the
// sink grows with the chunks that really follow.
constexpr uint32_t kMaxUpfrontReserve = 1u << 20;
// Room for any data entry a page can hold: a blob's chunks are read
// through a buffer of this size.
constexpr uint32_t kLargestChunk = 4096;
// Hierarchies below two anchors compared by ContentsIdentical.
constexpr int32_t kMaxCompareDepth = 49;

uint32_t KindOf(bool found, bool isData) {
  if (!found) return HBPosition::kNoEntry;
  return isData ? HBPosition::kDataEntry : HBPosition::kHierarchyEntry;
}

}  // namespace

// ----------------------------------------------------------------------------
// Construction and association

HBPosition::HBPosition() = default;

HBPosition::HBPosition(HBFile* file, const HBAbstractKey& key) {
  SetAnchorToRoot(file);
  if (!key.IsEmpty()) SetAnchor(*this, key);
}

HBPosition::HBPosition(const HBPosition& other) { *this = other; }

HBPosition& HBPosition::operator=(const HBPosition& other) {
  if (this == &other) return *this;
  HBFile* file = other.GetFilePtr();
  if (!file || !other.GetSlot()) {
    Disassociate();
    return *this;
  }
  Associate(file);
  if (mHBType == 4 || mHBType == kHBCurrent) CopyPosition(*other.GetSlot(), mSlot);
  return *this;
}

HBPosition::~HBPosition() = default;

void HBPosition::Associate(HBFile* file) {
  if (!file || !file->IsOpen() || file->GetHBType() != kHBCurrent) {
    Disassociate();
    return;
  }
  if (!GetSlot()) {
    ZADISlot::InitZADISlot(&mSlot, file);
    mSlotInUse.store(&mSlot, std::memory_order_release);
  } else {
    mSlot.MoveLocalId(file);
  }
  mHBType = file->GetHBType();
}

void HBPosition::Disassociate() {
  mSlotInUse.store(nullptr, std::memory_order_release);
  mHBType = 0;
}

bool HBPosition::Usable() const {
  // A file closed under the position (a forced close after a page failed
  // its check) leaves frames of its pages in the cache; the position must
  // not read them, but answer as a position made now would.
  ZADISlot* s = GetSlot();
  return mHBType == kHBCurrent && s && s->mFile && s->mFile->IsOpen() &&
         s->mAnchorPos.mLevel != kPositionNoLevel;
}

uint64_t HBPosition::GetLocalId() const {
  ZADISlot* s = GetSlot();
  return s ? s->GetLocalId() : 0;
}

void HBPosition::SetAnchorToRoot(HBFile* file) {
  Associate(file);
  if (mHBType != kHBCurrent) return;
  ZADISlot::InitZADISlot(&mSlot, file);
  mSlot.mAnchorPos = HSlotPos(0, 0);
  // Before the first entry: the next step lands on it.
  mSlot.mCurrentKey = KBeginH;
}

bool HBPosition::SetAnchor(HBPosition& p, const HBAbstractKey& key) {
  Associate(p.GetFilePtr());
  if (mHBType != kHBCurrent || !p.GetSlot()) return false;
  if (key.IsEmpty()) {
    if (&p != this) CopyPosition(*p.GetSlot(), mSlot);
    return false;
  }
  if (&p != this) CopyPosition(*p.GetSlot(), mSlot);
  if (HBEngine::sEngine && HBEngine::sEngine->IsMultithreaded()) {
    // Look under the reader lock first; write only to create.
    if (GetAnchor(*this, key)) return false;
    if (&p != this) CopyPosition(*p.GetSlot(), mSlot);
    // Another thread may have created the hierarchy, and filled it, since
    // the look-up: under the writer lock it is looked up again and created
    // only when still missing.  Making it anew (PutAnchor) would empty it.
  }
  return mSlot.S_SetToKeyPtr(key, mSlot.GetLocalId());
}

void HBPosition::SetAnchor(HBPosition& p) {
  Associate(p.GetFilePtr());
  if (mHBType != kHBCurrent || !p.GetSlot()) return;
  p.GetSlot()->S_SetPtr(mSlot.GetLocalId());
}

bool HBPosition::GetAnchor(HBPosition& p, const HBAbstractKey& key) {
  Associate(p.GetFilePtr());
  if (mHBType != kHBCurrent || !p.GetSlot()) return false;
  if (key.IsEmpty()) {
    if (&p != this) CopyPosition(*p.GetSlot(), mSlot);
    return IsValid(false);
  }
  bool found = p.GetSlot()->S_GetPtr(key, mSlot.GetLocalId());
  if (!found && &p != this) {
    mSlot.mAnchorPos.mLevel = kPositionNoLevel;
    mSlot.mCurrentPos.mLevel = kPositionNoLevel;
  }
  return found;
}

void HBPosition::PutAnchor(HBPosition& p, const HBAbstractKey& key) {
  Associate(p.GetFilePtr());
  if (mHBType != kHBCurrent || !p.GetSlot()) return;
  if (&p != this) CopyPosition(*p.GetSlot(), mSlot);
  mSlot.S_PutPtr(key, mSlot.GetLocalId());
}

bool HBPosition::HoistAnchor() { return Usable() && mSlot.S_Hoist(); }

void HBPosition::GetAnchorPath(HBAbstractKey& out) const {
  if (Usable())
    out = GetSlot()->mAnchorKey;
  else
    out.Clear();
}

HBFile* HBPosition::GetFilePtr() const {
  ZADISlot* s = GetSlot();
  return s ? s->mFile : nullptr;
}

void HBPosition::GetBegin() {
  if (Usable()) mSlot.S_GetBegin();
}

void HBPosition::GetEnd() {
  if (Usable()) mSlot.S_GetEnd();
}

// ----------------------------------------------------------------------------
// Reading

uint32_t HBPosition::Get(const HBAbstractKey& key) {
  if (!Usable()) return kNoEntry;
  NullBlobProxy none;
  bool isData = false;
  bool found = mSlot.S_Get(key, none, &isData);
  return KindOf(found, isData);
}

uint32_t HBPosition::Get(const HBAbstractKey& key, BlobProxy& sink, bool raw) {
  if (!Usable()) return kNoEntry;
  bool isData = false;
  bool found = mSlot.S_Get(key, sink, &isData);
  if (!found) return kNoEntry;
  if (isData) return kDataEntry;
  if (raw) return kHierarchyEntry;
  // A blob: the byte count at KBegin, then the chunks in key order.  The
  // read answers "found" only with the whole value: when the file goes
  // away during the walk (a chunk page failed its check and the file was
  // force-closed) or the chunks do not add up to the stored count, the
  // bytes written are taken back and the answer is "no entry".
  const uint32_t start = sink.GetPosition();
  HBPosition blob(*this);
  if (!blob.GetAnchor(blob, key)) return Usable() ? kHierarchyEntry : kNoEntry;
  uint8_t countBytes[4] = {};
  BlobProxy countProxy(countBytes, 4);
  bool countData = false;
  bool counted = false;
  uint32_t count = 0;
  if (blob.mSlot.S_Get(KBegin, countProxy, &countData) && countData &&
      countProxy.GetPosition() == 4) {
    count = (uint32_t(countBytes[0]) << 24) | (uint32_t(countBytes[1]) << 16) |
            (uint32_t(countBytes[2]) << 8) | countBytes[3];
    counted = true;
    sink.Reserve(std::min(count, kMaxUpfrontReserve));
  } else {
    blob.GetBegin();
  }
  // Each chunk passes through a buffer of its own, so that its bytes are
  // counted whatever the sink keeps of them (a null or full sink).  The
  // chunk keys must rise and the bytes stay within the count: the pages of
  // a damaged file whose links lead back would otherwise repeat chunks
  // without end.
  HBKey<255> chunkKey;
  HBKey<255> previousKey;
  uint8_t chunk[kLargestChunk];
  uint64_t total = 0;
  bool damaged = false;
  bool started = false;
  for (;;) {
    bool chunkData = false;
    BlobProxy chunkProxy(chunk, sizeof chunk);
    if (!blob.mSlot.S_Next(chunkKey, chunkProxy, &chunkData) || !chunkData) break;
    if ((started && CompareFullKeys(chunkKey.GetBytes(), previousKey.GetBytes()) <= 0) ||
        (counted && total + chunkProxy.GetPosition() > count)) {
      damaged = true;
      break;
    }
    previousKey = chunkKey;
    started = true;
    total += chunkProxy.GetPosition();
    sink.Write(chunk, chunkProxy.GetPosition());
  }
  if (damaged || !Usable() || (counted && total != count)) {
    sink.SetPosition(start);
    sink.Truncate();
    return kNoEntry;
  }
  return kHierarchyEntry;
}

uint32_t HBPosition::Get(const HBAbstractKey& key, HBAbstractKey& out, uint32_t room) {
  if (room == 0 || room > 256) room = 256;
  uint8_t buf[kMaxDataSize];
  uint32_t size = 0;
  uint32_t kind = Get(key, buf, size, sizeof buf);
  if (kind == kDataEntry) {
    uint32_t n = std::min(size, room - 1);
    n = std::min<uint32_t>(n, 255);
    out.GetBytes()[0] = uint8_t(n);
    std::memcpy(out.GetBytes() + 1, buf, n);
  }
  return kind;
}

uint32_t HBPosition::Get(const HBAbstractKey& key, void* buffer, uint32_t& outSize,
                         uint32_t bufSize) {
  outSize = 0;
  BlobProxy proxy(buffer, bufSize);
  uint32_t kind = Get(key, proxy, false);
  if (kind != kNoEntry) {
    outSize = proxy.GetPosition();
    if (buffer && outSize < bufSize)
      std::memset(static_cast<uint8_t*>(buffer) + outSize, 0, bufSize - outSize);
  }
  return kind;
}

uint32_t HBPosition::Get(const HBAbstractKey& key, unistring& text) {
  text.clear();
  if (!Usable()) return kNoEntry;
  HBUnicodeIStream in(*this, key);
  if (!in.Buffer().Found()) return kNoEntry;
  // The stored counts only size the first reservation: a unit takes at
  // least half a byte, and the text grows with what really follows.
  HBCharIStream probe(*this, key);
  uint32_t kind = probe.Buffer().GetKind();
  uint64_t cap = std::min<uint64_t>(uint64_t(probe.Buffer().GetByteCount()) * 2, kMaxUpfrontReserve);
  text.reserve(size_t(std::min<uint64_t>(in.Buffer().GetCharCount(), cap)));
  char16_t c;
  while (in.Buffer().NextUnit(c)) text.push_back(c);
  // A file closed during the read (a page failed its check) ends the text
  // early: that is no value.
  if (in.Buffer().Malformed() || !Usable()) {
    text.clear();
    return kNoEntry;
  }
  return kind;
}

bool HBPosition::GetSwapped(const HBAbstractKey& key, bool& flag) {
  uint8_t b = 0;
  uint32_t size = 0;
  flag = false;
  if (Get(key, &b, size, 1) == kDataEntry && size == 1 && Get(key) == kDataEntry) {
    // The entry must be exactly one byte: read again with room for two.
    uint8_t two[2] = {};
    Get(key, two, size, 2);
    if (size != 1) return false;
    flag = b != 0;
    return true;
  }
  return false;
}

template <typename T>
bool HBPosition::InternalGetSwapped(const HBAbstractKey& key, T& value) {
  uint8_t buf[sizeof(T) + 1] = {};
  uint32_t size = 0;
  if (Get(key, buf, size, sizeof buf) != kDataEntry || size != sizeof(T)) return false;
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u = U((u << 8) | buf[i]);
  value = T(u);
  return true;
}

template bool HBPosition::InternalGetSwapped<int16_t>(const HBAbstractKey&, int16_t&);
template bool HBPosition::InternalGetSwapped<uint16_t>(const HBAbstractKey&, uint16_t&);
template bool HBPosition::InternalGetSwapped<int32_t>(const HBAbstractKey&, int32_t&);
template bool HBPosition::InternalGetSwapped<uint32_t>(const HBAbstractKey&, uint32_t&);
template bool HBPosition::InternalGetSwapped<int64_t>(const HBAbstractKey&, int64_t&);
template bool HBPosition::InternalGetSwapped<uint64_t>(const HBAbstractKey&, uint64_t&);

uint32_t HBPosition::GetNext(HBAbstractKey& key, BlobProxy& sink) {
  if (!Usable()) return kNoEntry;
  bool isData = false;
  bool ok = mSlot.S_Next(key, sink, &isData);
  return KindOf(ok, isData);
}

uint32_t HBPosition::GetNext(HBAbstractKey& key) {
  NullBlobProxy none;
  return GetNext(key, none);
}

uint32_t HBPosition::GetNext(HBAbstractKey& key, HBAbstractKey& out, uint32_t room) {
  if (room == 0 || room > 256) room = 256;
  uint8_t buf[kMaxDataSize];
  BlobProxy proxy(buf, sizeof buf);
  uint32_t kind = GetNext(key, proxy);
  if (kind == kDataEntry) {
    uint32_t n = std::min<uint32_t>(proxy.GetPosition(), room - 1);
    n = std::min<uint32_t>(n, 255);
    out.GetBytes()[0] = uint8_t(n);
    std::memcpy(out.GetBytes() + 1, buf, n);
  }
  return kind;
}

uint32_t HBPosition::GetNext(HBAbstractKey& key, void* buffer, uint32_t& outSize,
                             uint32_t bufSize) {
  if (bufSize == 0) bufSize = 4096;
  BlobProxy proxy(buffer, bufSize);
  uint32_t kind = GetNext(key, proxy);
  outSize = proxy.GetPosition();
  if (kind != kNoEntry && buffer && outSize < bufSize)
    std::memset(static_cast<uint8_t*>(buffer) + outSize, 0, bufSize - outSize);
  return kind;
}

bool HBPosition::GetNextSwapped(HBAbstractKey& key, bool& flag) {
  uint8_t buf[2] = {};
  BlobProxy proxy(buf, 2);
  flag = false;
  if (GetNext(key, proxy) != kDataEntry || proxy.GetPosition() != 1) return false;
  flag = buf[0] != 0;
  return true;
}

uint32_t HBPosition::GetPrev(HBAbstractKey& key, BlobProxy& sink) {
  if (!Usable()) return kNoEntry;
  bool isData = false;
  bool ok = mSlot.S_Prev(key, sink, &isData);
  return KindOf(ok, isData);
}

uint32_t HBPosition::GetPrev(HBAbstractKey& key) {
  NullBlobProxy none;
  return GetPrev(key, none);
}

bool HBPosition::GetPrevSwapped(HBAbstractKey& key, bool& flag) {
  uint8_t buf[2] = {};
  BlobProxy proxy(buf, 2);
  flag = false;
  if (GetPrev(key, proxy) != kDataEntry || proxy.GetPosition() != 1) return false;
  flag = buf[0] != 0;
  return true;
}

uint64_t HBPosition::SizeOfBelow() {
  if (!Usable()) return 0;
  HBPosition walk(*this);
  walk.GetBegin();
  uint64_t total = 0;
  HBKey<255> key;
  uint8_t buf[kMaxDataSize];
  for (;;) {
    BlobProxy proxy(buf, sizeof buf);
    uint32_t kind = walk.GetNext(key, proxy);
    if (kind == kNoEntry) break;
    if (kind == kDataEntry) {
      total += proxy.GetPosition();
    } else {
      HBPosition sub;
      sub.SetAnchor(walk);
      total += sub.SizeOfBelow();
    }
  }
  return total;
}

bool HBPosition::IsValid(bool quick) {
  ZADISlot* s = GetSlot();
  if (mHBType != kHBCurrent || !s || !s->mFile || !s->mFile->IsOpen()) return false;
  if (!ZADISlot::IsLocalIdValid(s->GetLocalId())) return false;
  if (quick) return true;
  return s->S_IsValid();
}

bool HBPosition::SameAnchor(const HBPosition& other) const {
  ZADISlot* a = GetSlot();
  ZADISlot* b = other.GetSlot();
  return a && b && a->mFile == b->mFile && Usable() && a->mAnchorKey == b->mAnchorKey;
}

namespace {

bool IdenticalBelow(HBPosition& a, HBPosition& b, int32_t depth) {
  HBPosition x(a), y(b);
  x.GetBegin();
  y.GetBegin();
  HBKey<255> kx, ky;
  uint8_t bx[HBPosition::kMaxDataSize], by[HBPosition::kMaxDataSize];
  for (;;) {
    BlobProxy px(bx, sizeof bx), py(by, sizeof by);
    uint32_t tx = x.GetNext(kx, px);
    uint32_t ty = y.GetNext(ky, py);
    if (tx != ty) return false;
    if (tx == HBPosition::kNoEntry) return true;
    if (kx != ky) return false;
    if (tx == HBPosition::kDataEntry) {
      if (px.GetPosition() != py.GetPosition() ||
          std::memcmp(bx, by, px.GetPosition()) != 0)
        return false;
    } else {
      if (depth >= kMaxCompareDepth) return false;
      HBPosition sx, sy;
      sx.SetAnchor(x);
      sy.SetAnchor(y);
      if (!IdenticalBelow(sx, sy, depth + 1)) return false;
    }
  }
}

}  // namespace

bool HBPosition::ContentsIdentical(const HBPosition& other) {
  if (SameAnchor(other)) return true;
  if (!Usable() || !other.Usable()) return false;
  HBPosition a(*this), b(other);
  return IdenticalBelow(a, b, 0);
}

uint32_t HBPosition::ValidateAndGetHBType(const ZADISlot* slot) const {
  if (mHBType != kHBCurrent) return mHBType;
  if (!slot || !ZADISlot::IsLocalIdValid(slot->GetLocalId())) return 0;
  return kHBCurrent;
}

// ----------------------------------------------------------------------------
// Writing

namespace {

// Reports a successful change to the operation tracer when the engine
// turned tracing on at start-up.
bool Traced(bool done, int32_t operation, HBPosition* position, const HBAbstractKey& key) {
  if (done && HBEngine::sEngine && HBEngine::sEngine->IsOpTracingEnabled())
    HBOpTracer::Instance().Trace(operation, position, key);
  return done;
}

}  // namespace

void HBPosition::Put(const HBAbstractKey& key, BlobProxy& src, bool blob, uint32_t limit) {
  uint32_t start = src.GetPosition();
  uint32_t left = src.GetSize() > start ? src.GetSize() - start : 0;
  uint32_t n = std::min(left, limit);
  if (mHBType > 0 && GetFilePtr() && (n > kMaxDataSize || blob)) {
    HBPosition b;
    b.Associate(GetFilePtr());
    if (b.mHBType != kHBCurrent || !GetSlot()) return;
    CopyPosition(*GetSlot(), b.mSlot);
    // The whole blob is written under one writer hold: a put of the same
    // key by another thread then comes wholly before or after it, instead
    // of emptying or converting the hierarchy between two chunks.
    HBReadWriteGrabHolder hold(GetFilePtr(), nullptr, Thread::CurrentThread());
    hold.Grab();
    bool created = b.mSlot.S_SetToKeyPtr(key, b.mSlot.GetLocalId(), true);
    if (!b.Usable()) return;
    // A blob that was there before loses its old chunks, so that a shorter
    // value never reads back with the tail of a longer one.
    if (!created) Traced(b.mSlot.S_DeleteBelow(true), kZADITraceDelete, &b, KNull);
    uint8_t count[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    BlobProxy countProxy(count, 4);
    b.mSlot.S_Put(KBegin, 4, countProxy, true);
    HBSerialKey<9> serial(KBegin);
    uint32_t stored = 0;
    while (stored < n) {
      serial.IncrementSerialKey(1);
      uint32_t chunk = std::min(kMaxDataSize, n - stored);
      src.SetPosition(start + stored);
      b.mSlot.S_Put(serial, uint16_t(chunk), src, true);
      stored += chunk;
    }
    src.SetPosition(start + n);
    return;
  }
  if (!Usable()) return;
  mSlot.S_Put(key, uint16_t(n), src);
  src.SetPosition(start + n);
}

void HBPosition::Put(const HBAbstractKey& key, const void* bytes, uint32_t count) {
  BlobProxy proxy(const_cast<void*>(bytes), count);
  Put(key, proxy, false, UINT32_MAX);
}

void HBPosition::Put(const HBAbstractKey& key, const HBAbstractKey& value) {
  Put(key, value.GetBytes() + 1, value.GetLength());
}

void HBPosition::Put(const HBAbstractKey& key, const unistring& text) {
  if (!Usable()) return;
  SCSUCompressFromUnistring compressor(text);
  HBCharOStream out(*this, key);
  compressor.CompressNextBytes2Stream(out);
  out.Buffer().SetCharCount(uint32_t(text.size()));
  out.Buffer().SetTextFlags(compressor.complexText ? 0u : 4u);
  out.Flush();
}

void HBPosition::PutSwapped(const HBAbstractKey& key, bool flag) {
  uint8_t b = flag ? 1 : 0;
  Put(key, &b, 1);
}

template <typename T>
void HBPosition::InternalPutSwapped(const HBAbstractKey& key, T value) {
  using U = std::make_unsigned_t<T>;
  U u = U(value);
  uint8_t buf[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) buf[i] = uint8_t(u >> (8 * (sizeof(T) - 1 - i)));
  Put(key, buf, sizeof buf);
}

template void HBPosition::InternalPutSwapped<int16_t>(const HBAbstractKey&, int16_t);
template void HBPosition::InternalPutSwapped<uint16_t>(const HBAbstractKey&, uint16_t);
template void HBPosition::InternalPutSwapped<int32_t>(const HBAbstractKey&, int32_t);
template void HBPosition::InternalPutSwapped<uint32_t>(const HBAbstractKey&, uint32_t);
template void HBPosition::InternalPutSwapped<int64_t>(const HBAbstractKey&, int64_t);
template void HBPosition::InternalPutSwapped<uint64_t>(const HBAbstractKey&, uint64_t);

bool HBPosition::PutNode(const HBAbstractKey& key) {
  return Traced(Usable() && mSlot.S_PutHierarchy(key), kZADITracePut, this, key);
}

bool HBPosition::PutNodeIfMissing(const HBAbstractKey& key) {
  if (!Usable()) return false;
  // The look-up and the creation under one writer hold: a hierarchy that
  // another thread creates in between would be emptied by PutNode.
  bool made = false;
  {
    HBReadWriteGrabHolder hold(GetFilePtr(), nullptr, Thread::CurrentThread());
    hold.Grab();
    NullBlobProxy none;
    made = !mSlot.S_Get(key, none, nullptr, true) && mSlot.S_PutHierarchy(key, true);
  }
  return Traced(made, kZADITracePut, this, key);
}

bool HBPosition::Delete(const HBAbstractKey& key) {
  return Traced(Usable() && mSlot.S_Delete(key), kZADITraceDelete, this, key);
}

bool HBPosition::DeleteBelow() {
  return Traced(Usable() && mSlot.S_DeleteBelow(), kZADITraceDelete, this, KNull);
}

Error HBPosition::Transform(const HBAbstractKey& key, HBTransformer& transformer) {
  if (!Usable()) return Error(824);
  mSlot.S_Transform(key, transformer);
  return Error(0);
}

// ----------------------------------------------------------------------------
// Copying

bool HBPosition::CopyFrom(HBPosition& source, const HBAbstractKey& sourceKey,
                          const HBAbstractKey& destKey, bool storeEmpty, Task* task) {
  if (mHBType == 0 || mHBType == 3 || source.mHBType == 0 || source.mHBType == 3) return false;
  if (&source == this && sourceKey == destKey) return true;
  if (!Usable() || !source.Usable()) return false;
  return Traced(ZADISlot::S_MakeCopy(source.GetLocalId(), sourceKey, GetLocalId(), destKey,
                                     storeEmpty, task),
                kZADITraceCopy, this, destKey);
}

bool HBPosition::ShallowCopyFrom(HBPosition& source, const HBAbstractKey& key, int32_t depth) {
  if (&source == this) return true;
  uint8_t buf[kMaxDataSize];
  uint32_t size = 0;
  uint32_t kind = source.Get(key, buf, size, sizeof buf);
  if (kind == kDataEntry) {
    Put(key, buf, size);
  } else if (kind == kHierarchyEntry) {
    HBPosition from, to;
    if (!from.GetAnchor(source, key)) return true;
    to.PutAnchor(*this, key);
    if (depth > 0) {
      from.GetBegin();
      HBKey<255> k;
      while (from.GetNext(k) != kNoEntry) {
        HBPosition walker(from);
        to.ShallowCopyFrom(walker, k, depth - 1);
      }
    }
  }
  return true;
}

bool HBPosition::CopyFromAnchor(HBPosition& source, bool storeEmpty) {
  HBPosition dst(*this), src(source);
  if (!dst.HoistAnchor() || !src.HoistAnchor()) return false;
  return dst.CopyFrom(src, KNull, KNull, storeEmpty);
}

void HBPosition::CopyPosition(const ZADISlot& from, ZADISlot& to) {
  if (&from == &to) return;
  to.MoveLocalId(from.mFile);
  to = from;
}

void HBPosition::Invalidate() {
  if (mHBType == 4 || mHBType == kHBCurrent) {
    mSlot.mCurrentPage = ZADISlot::kNoPage;
    mSlot.mCurrentPos.mLevel = kPositionNoLevel;
  } else if (mHBType == 3) {
    Disassociate();
  }
}

// ----------------------------------------------------------------------------
// Temporary positions

HBTempPosition::HBTempPosition()
    : HBTempPosition(HBEngine::sEngine ? HBEngine::sEngine->GetGlobalTempFile() : nullptr) {}

HBTempPosition::HBTempPosition(HBFile* file) {
  if (!file && HBEngine::sEngine) file = HBEngine::sEngine->GetGlobalTempFile();
  CreateNode(file);
}

HBTempPosition::HBTempPosition(const HBTempPosition& other) : HBPosition() {
  CreateNode(other.GetFilePtr());
}

HBTempPosition::~HBTempPosition() { RemoveNode(); }

void HBTempPosition::CreateNode(HBFile* file) {
  if (!file || !file->IsOpen()) return;
  SetAnchorToRoot(file);
  if (GetHBType() != 5) return;
  SetAnchor(*this, KTemp);
  HBSerialKey<9> key;
  for (uint32_t tries = 0; tries < 1000000; ++tries) {
    file->GetNextTempKey(key);
    if (Get(key) == kNoEntry) break;
  }
  SetAnchor(*this, key);
  mTempKey = key;
}

void HBTempPosition::RemoveNode() {
  if (GetHBType() == 0 || mTempKey.IsEmpty() || !GetFilePtr()) return;
  HBPosition root(GetFilePtr());
  HBKey<255> k(KTemp);
  k.Append(mTempKey);
  root.Delete(k);
  mTempKey.Clear();
}

void HBTempPosition::Disassociate() {
  RemoveNode();
  HBPosition::Disassociate();
}

}  // namespace Velmar
