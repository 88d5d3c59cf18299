#include "storage/Keyed/HBBulkPosition.h"

#include "Velmar/Support/Utilities/BlobProxy.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

HBBulkPosition::~HBBulkPosition() { Release(); }

bool HBBulkPosition::Grab(HBPosition& position) {
  Release();
  if (position.GetHBType() < 1) return false;
  ZADISlot* slot = position.GetSlot();
  if (!slot || !slot->mFile) return false;
  slot->mFile->ReaderGrab(false);
  mReadLock.Set(slot->mFile);
  if (!mCursor.RestorePosition(slot)) {
    mCursor.DontSavePosition();
    mReadLock.Release();
    return false;
  }
  mSlot = slot;
  return true;
}

bool HBBulkPosition::Get(const HBAbstractKey& key, BlobProxy& proxy) {
  if (!mSlot) return false;
  HBKey<255> k(key);
  if (!mCursor.SetCurrent(k, true)) return false;
  mCursor.GetCurrentData(proxy);
  return true;
}

bool HBBulkPosition::Get(const HBAbstractKey& key, void* buffer, uint32_t& outSize,
                         uint32_t capacity) {
  BlobProxy proxy(buffer, capacity);
  bool ok = Get(key, proxy);
  outSize = ok ? proxy.GetPosition() : 0;
  return ok;
}

bool HBBulkPosition::GetNext(HBAbstractKey& key, BlobProxy& proxy) {
  if (!mSlot) return false;
  if (!mCursor.Next()) return false;
  uint8_t sub[256];
  if (!mCursor.GetCurrentSubkey(sub, 0)) return false;
  // One sub-key as a key: the length byte is the sub-key's size.
  uint32_t subSize = sub[0] == 0 ? 2u : uint32_t(sub[0]) + 1u;
  if (subSize > 255) subSize = 255;
  key.GetBytes()[0] = uint8_t(subSize);
  for (uint32_t i = 0; i < subSize; ++i) key.GetBytes()[1 + i] = sub[i];
  mCursor.GetCursor()->mCurrentKey = key;
  mCursor.GetCurrentData(proxy);
  return true;
}

bool HBBulkPosition::GetNext(HBAbstractKey& key, void* buffer, uint32_t& outSize,
                             uint32_t capacity) {
  BlobProxy proxy(buffer, capacity);
  bool ok = GetNext(key, proxy);
  outSize = ok ? proxy.GetPosition() : 0;
  return ok;
}

void HBBulkPosition::Release() {
  if (!mSlot) return;
  mCursor.SavePosition(mSlot);
  mSlot = nullptr;
  mReadLock.Release();
}

}  // namespace Velmar
