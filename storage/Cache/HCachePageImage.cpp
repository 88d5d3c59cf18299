#include "storage/Cache/HCachePageImage.h"

#include <algorithm>
#include <new>

#include "storage/Cache/HPage.h"

namespace Velmar {
namespace PageImage {


HPage* New() {
  auto* bytes = new (std::nothrow) uint8_t[sizeof(HPage)];
  if (!bytes) return nullptr;
  std::memset(bytes, 0, sizeof(HPage));
  return reinterpret_cast<HPage*>(bytes);
}

void Delete(HPage* page) { delete[] reinterpret_cast<uint8_t*>(page); }

void Empty(HPage* page) { page->Empty(); }

uint16_t GetCapacity(const uint8_t* p) {
  return reinterpret_cast<const HPage*>(p)->GetDataAreaSize();
}

void SetCapacity(uint8_t* p, uint16_t v) { reinterpret_cast<HPage*>(p)->SetDataAreaSize(v); }

void ToDisk(const HPage* page, uint8_t* out, uint32_t pageSize) {
  // Nodes skipped as damaged must not leave stale bytes behind.
  std::memset(out, 0, std::min<uint32_t>(pageSize, 4096));
  page->ToDiskFmt(out);
}

bool FromDisk(HPage* page, bool tolerant, bool keepDiskSlots) {
  page->SwapDiskOrder();
  if (keepDiskSlots) return true;
  return page->FromDiskFmt(tolerant);
}

}  // namespace PageImage
}  // namespace Velmar
