// Disk cache entries: their cache files, digests and buffers; cache items.
#include "Velmar/Support/Files/CacheItem.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {

namespace {

// A binary input stream over a local file, for stream-backed buffers.
class CacheFileIStream : public std::ifstream, public SwapIStream {
 public:
  explicit CacheFileIStream(const std::string& path)
      : std::ifstream(path, std::ios::binary), SwapIStream(static_cast<std::istream*>(this)) {}
};

UniversalPath CacheItemPathOf(const unistring& posix) {
  UniversalPath p;
  p.SetCommandLineFormat(posix, false);
  return p;
}

bool FileExistsAt(const unistring& posix, int64_t* size) {
  if (posix.empty()) return false;
  UniversalPath p = CacheItemPathOf(posix);
  if (!File::Exists(p)) return false;
  if (size != nullptr) {
    int64_t length = 0;
    if (File::GetFileSize(p, length).code != 0) return false;
    *size = length;
  }
  return true;
}

}  // namespace

CacheEntry::CacheEntry(ByteBuffer* data) : mItem(data) {
  mSize = data != nullptr ? data->GetSize() : 0;
  mState = kCacheEntryInMemory;
}

CacheEntry::~CacheEntry() { delete mItem; }

void CacheEntry::SetCacheKey(const unistring& key, const unistring& root,
                             CacheItemPersistence persistence) {
  mKey = key;
  mRoot = root;
  mPersistence = persistence;
}

void CacheEntry::SetActualPath(const unistring& path) {
  mActualPath = path;
  mKey = path;
  mFileName = CacheItemPathOf(path).mName;
  int64_t size = 0;
  if (FileExistsAt(path, &size)) {
    mSize = static_cast<uint64_t>(size);
    mState = kCacheEntryOnDisk;
  } else {
    mState = kCacheEntryAbsent;
  }
}

void CacheEntry::RemoveItem() {
  delete mItem;
  mItem = nullptr;
}

ByteBuffer* CacheEntry::CopyItem(bool fromFile) {
  if (fromFile) {
    if (RestoreItemFromFile(unistring(), false).code != 0) return nullptr;
    ByteBuffer* out = mItem;
    mItem = nullptr;
    return out;
  }
  if (mItem == nullptr) return nullptr;
  char* bytes = mItem.load()->GetDataPointer();
  if (bytes == nullptr && mItem.load()->GetSize() != 0) return nullptr;
  return new ByteBuffer(bytes, mItem.load()->GetSize(), ByteBuffer::kAdoptMemory | ByteBuffer::kBorrowMemory);
}

Error CacheEntry::RestoreItemFromFile(const unistring& expectedDigest, bool loadWhole) {
  UniversalPath path = CacheItemPathOf(mActualPath);
  int64_t size = 0;
  if (!FileExistsAt(mActualPath, &size)) return Error(20405);
  mSize = static_cast<uint64_t>(size);
  RemoveItem();
  mItem = new ByteBuffer(new CacheFileIStream(path.GetOSCommandLineFormat()), kFileWindowSize);
  if (mItem.load()->GetSize() != mSize) {
    RemoveItem();
    return Error(20408);
  }
  if (!expectedDigest.empty() && !mSkipDigestCheck) {
    CRCContext md5;
    if (loadWhole) {
      char* bytes = mItem.load()->GetDataPointer();
      if (bytes == nullptr && mSize != 0) {
        RemoveItem();
        return Error(2);
      }
      md5.Update(bytes, mSize);
    } else if (!md5.Update(*mItem.load())) {
      RemoveItem();
      return Error(20408);
    }
    CRC digest;
    md5.Finalize(digest);
    mDigest = digest.ConvertDataToBase16String();
    if (mDigest != expectedDigest) {
      RemoveItem();
      return Error(824);
    }
  }
  return Error(0);
}

Error CacheEntry::SaveDataToFile() {
  UniversalPath path = CacheItemPathOf(mKey);
  if (mKey.empty() || !File::Exists(path)) return Error(20405);
  File file(path, File::Fork(0));
  Error err = file.Open(File::Permission(1), File::kOpenNoCache);
  if (err.code != 0) {
    (void)file.Delete();
    return err;
  }
  if (mItem == nullptr) err = Error(10);
  if (err.code == 0 && mSize >= kLargeWriteWindow)
    err = mItem.load()->SetWindowSize(static_cast<uint32_t>(kLargeWriteWindow));
  std::unique_ptr<Task> task;
  if (err.code == 0 && mSize >= kProgressThreshold) {
    task = std::make_unique<Task>(11, 2, 0, static_cast<int64_t>(mSize), Task::DefaultHandler());
    task->Begin();
  }
  CRCContext md5;
  uint32_t offset = 0;
  while (err.code == 0 && offset < mSize) {
    uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(mSize - offset, 0xffffffffu));
    const char* run = mItem.load()->GetUnitPointerInternal(offset, &length);
    if (run == nullptr || length == 0) {
      err = Error(10);
      break;
    }
    uint64_t written = 0;
    err = file.Write(run, length, offset, written);
    md5.Update(run, written);
    offset += static_cast<uint32_t>(written);
    if (err.code == 0 && task && !task->Continue(offset)) err = Error(1);
  }
  CRC digest;
  md5.Finalize(digest);
  mDigest = digest.ConvertDataToBase16String();
  if (task) {
    task->End();
    task.reset();
  }
  if (err.code == 0 && offset != mSize) err = Error(20409);
  (void)file.Close();
  if (err.code != 0) {
    (void)file.Delete();
    return err;
  }
  mActualPath = file.GetPath().GetCommandLineFormat();
  mFileName = file.GetPath().mName;
  mKey = mActualPath;
  return Error(0);
}

Error CacheEntry::RemoveFile() {
  if (mActualPath.empty()) return Error(0);
  UniversalPath path = CacheItemPathOf(mActualPath);
  mActualPath.clear();
  if (!File::Exists(path)) return Error(0);
  File file(path, File::Fork(0));
  Error err = file.Delete();
  if (err.code != 0) return err;
  MutexHolder<Mutex> hold(sDirectoriesLock);
  RemoveDirectoriesForFile(path);
  return Error(0);
}

void CacheEntry::RemoveDirectoriesForFile(const UniversalPath& path) {
  UniversalPath rootPath;
  rootPath.SetCommandLineFormat(mRoot, true);
  Directory top(rootPath);
  Directory current(path);
  unistring topText = top.GetCommandLineFormat();
  if (topText.empty()) return;
  for (int guard = 0; guard < 4096; ++guard) {
    if (current.GetCommandLineFormat() == topText) {
      (void)current.Delete();
      return;
    }
    if (!top.IsMyChild(current)) return;
    if (current.Delete().code != 0) return;
    current.SetToParent();
  }
}

void CacheEntry::Lock() {
  mLock.Grab();
  CacheRetain();
}

bool CacheEntry::TryLock() {
  if (!mLock.TryGrab()) return false;
  CacheRetain();
  return true;
}

void CacheEntry::Unlock() {
  CacheRelease();
  mLock.Release();
}

int32_t CacheEntry::UnlockAndCount() {
  CacheRelease();
  int32_t count = CacheRetainCount();
  mLock.Release();
  return count;
}

void CacheEntry::UnlockAtTime(uint64_t tick) {
  mLastAccess = tick;
  Unlock();
}

void CacheEntry::CacheRelease() {
  int32_t count = mRetainCount.load(std::memory_order_acquire);
  while (count > 0 && !mRetainCount.compare_exchange_weak(count, count - 1,
                                                          std::memory_order_acq_rel,
                                                          std::memory_order_acquire)) {
  }
}

uint64_t CacheEntry::GetCacheMemoryUsed() const {
  uint64_t data = mSize;
  if (mItem != nullptr) data = std::max<uint64_t>(data, uint64_t{mItem.load()->GetWindowCapacity()} + 40);
  uint64_t texts = mKey.size() + mRoot.size() + mDigest.size() + mActualPath.size() + mFileName.size();
  return data + 2 * texts + 208;
}

float CacheEntry::GetValue(uint64_t, float) const { return static_cast<float>(mLastAccess); }

void CacheEntry::SetValue(uint64_t tick, double w, unsigned long n) {
  mLastAccess = tick;
  double size = mSize != 0 ? static_cast<double>(mSize) : 1.0;
  mValue = static_cast<float>(static_cast<double>(n) / size);
  mWeight = static_cast<float>((w / size) * w);
}

void CacheEntry::ResetValue(uint64_t tick, float rate, float restingFactor) {
  if (tick <= mLastAccess + 1) return;
  float f = mState == kCacheEntryInMemory ? 1.0f : restingFactor;
  float target = f * static_cast<float>(tick - mLastAccess);
  mValue = mValue + (target - mValue) * rate;
}

// ---- CacheItem ----------------------------------------------------------------

CacheItem::CacheItem(DiskCache* cache, unistring root, unistring subPath, unistring name,
                     ByteBuffer* data, bool skipDigestCheck)
    : mCache(cache),
      mRoot(std::move(root)),
      mSubPath(std::move(subPath)),
      mName(std::move(name)),
      mData(data),
      mSkipDigestCheck(skipDigestCheck) {
  if (mCache != nullptr) mCache->RetainObject(mRoot, mSubPath, mName);
}

CacheItem::~CacheItem() {
  delete mData;
  if (mCache != nullptr) mCache->ReleaseObject(mRoot, mSubPath, mName);
}

}  // namespace Velmar
