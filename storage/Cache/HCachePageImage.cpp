#include "storage/Cache/HCachePageImage.h"

#include <new>

namespace Velmar {
namespace PageImage {

namespace {

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

HPage* New() {
  auto* bytes = new (std::nothrow) uint8_t[kHPageImageSize];
  if (!bytes) return nullptr;
  std::memset(bytes, 0, kHPageImageSize);
  return reinterpret_cast<HPage*>(bytes);
}

void Delete(HPage* page) { delete[] reinterpret_cast<uint8_t*>(page); }

void Empty(HPage* page) {
  auto* p = reinterpret_cast<uint8_t*>(page);
  Set32(p, 0, 0);
  SetPrev(p, 0);
  SetNext(p, 0);
  SetLevel(p, 0);
  SetFree(p, GetCapacity(p));
  std::memset(p + kHeaderSize, 0, 4096 - kHeaderSize);
}

void ToDisk(const HPage* page, uint8_t* out, uint32_t pageSize) {
  const auto* p = reinterpret_cast<const uint8_t*>(page);
  if (pageSize > 4096) pageSize = 4096;
  std::memcpy(out + kHeaderSize, p + kHeaderSize, pageSize - kHeaderSize);
  PutBE32(out + 0, Get32(p, 0));
  PutBE32(out + 4, GetPrev(p));
  PutBE32(out + 8, GetNext(p));
  PutBE16(out + 12, GetLevel(p));
  PutBE16(out + 14, GetFree(p));
  PutBE32(out + 16, Get32(p, 16));
}

bool FromDisk(HPage* page, bool tolerant, bool keepDiskSlots) {
  (void)keepDiskSlots;
  auto* p = reinterpret_cast<uint8_t*>(page);
  uint8_t raw[kHeaderSize];
  std::memcpy(raw, p, kHeaderSize);
  Set32(p, 0, GetBE32(raw + 0));
  SetPrev(p, GetBE32(raw + 4));
  SetNext(p, GetBE32(raw + 8));
  SetLevel(p, GetBE16(raw + 12));
  SetFree(p, GetBE16(raw + 14));
  Set32(p, 16, GetBE32(raw + 16));
  if (tolerant) return true;
  // Free space beyond the data capacity cannot be a page of this file.
  return GetLevel(p) == kFreeLevel || GetFree(p) <= GetCapacity(p);
}

}  // namespace PageImage
}  // namespace Velmar
