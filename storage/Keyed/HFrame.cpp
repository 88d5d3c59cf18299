#include "storage/Keyed/HFrame.h"

#include <new>
#include <string>

#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

HCacheMgr* HFrameMemoryCache() {
  return HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr;
}

}  // namespace

HFrame::HFrame(uint32_t index, bool controlBlock) : mIndex(index) {
  if (controlBlock) {
    mControlBlock = 1;
  } else {
    mImage = PageImage::New();
  }
}

HFrame::HFrame(uint32_t index, HPage* image) : mImage(image), mIndex(index) {}

HFrame::~HFrame() {
  if (mImage && !mImageNotOwned) PageImage::Delete(mImage);
}

void HFrame::Pin(int32_t) {
  if (mPinCount.fetch_add(1) == 0) {
    if (HCacheMgr* cache = HFrameMemoryCache()) ++cache->GetCounters().mPinnedPage;
  }
}

void HFrame::Unpin(int32_t) {
  uint32_t count = mPinCount.load();
  while (count > 0) {
    if (mPinCount.compare_exchange_weak(count, count - 1)) {
      if (count == 1) {
        if (HCacheMgr* cache = HFrameMemoryCache()) --cache->GetCounters().mPinnedPage;
      }
      return;
    }
  }
}

bool HFrame::isServerTempDB() const {
  HBFile* file = mFile.load();
  return file && file->IsTemporary() &&
         ApplicationInfo::GetInstance().GetApplicationType() == ApplicationInfo::kAppType_Server;
}

uint64_t HFrame::GetSCN() const {
  return mImage ? PageImage::GetModCount(GetImageBytes()) : 0;
}

void HFrame::SetDirty() {
  uint8_t expected = 0;
  HBFile* file = mFile.load();
  if (mDirty.compare_exchange_strong(expected, 1)) {
    if (HCacheMgr* cache = HFrameMemoryCache()) {
      cache->IncrementDirtyCount();
      if (isServerTempDB()) cache->IncrementTempFileDirtyCount();
    }
    if (file) file->SetDirtyFlag();
  }
  StampModification();
}

void HFrame::StampModification() {
  if (!mImage) return;
  HBFile* file = mFile.load();
  uint8_t* bytes = GetImageBytes();
  if (file) {
    uint64_t scn = file->IncrementSCN();
    PageImage::SetModCount(bytes, scn);
    if (file->IsPaused() && HBLogOn(14)) {
      HBLog(14, "***Incremented to SCN " + std::to_string(scn) + " on paused file " +
                    HBUtf8(file->GetPath().GetUserEntryFormat()));
    }
  } else {
    uint32_t low = PageImage::Get32(bytes, 16) + 1;
    uint32_t high = PageImage::Get32(bytes, 0);
    if (low == 0) {
      low = 1;
      ++high;
    }
    PageImage::Set32(bytes, 16, low);
    PageImage::Set32(bytes, 0, high);
  }
}

void HFrame::ClearDirty() {
  uint8_t expected = 1;
  if (mDirty.compare_exchange_strong(expected, 0)) {
    if (HCacheMgr* cache = HFrameMemoryCache()) {
      cache->DecrementDirtyCount();
      if (isServerTempDB()) cache->DecrementTempFileDirtyCount();
    }
  }
}

void HFrame::MarkDirty() {
  uint8_t expected = 0;
  if (mDirty.compare_exchange_strong(expected, 1)) {
    if (HBFile* file = mFile.load()) file->SetDirtyFlag();
  }
}

HFrameCB::HFrameCB(uint32_t index) : HFrame(index, true) {}

}  // namespace Velmar
