// Internal to the page caches: access to a cached page image's header and
// its conversion between memory and disk form.
//
// A page image is an HPage: the page (header fields in host order in
// memory, big-endian on disk), its data capacity and its slot matrix.  The
// raw accessors read the 20-byte header by offset; the conversions between
// memory and disk form are the page layout's (HPage::ToDiskFmt and
// FromDiskFmt).
#pragma once

#include <cstdint>
#include <cstring>

namespace Velmar {

class HPage;
namespace PageImage {

constexpr uint32_t kHeaderSize = 20;
constexpr uint16_t kFreeLevel = 0xFFFF;

inline uint32_t Get32(const uint8_t* p, uint32_t off) {
  uint32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
inline uint16_t Get16(const uint8_t* p, uint32_t off) {
  uint16_t v;
  std::memcpy(&v, p + off, 2);
  return v;
}
inline void Set32(uint8_t* p, uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }
inline void Set16(uint8_t* p, uint32_t off, uint16_t v) { std::memcpy(p + off, &v, 2); }

inline uint64_t GetModCount(const uint8_t* p) {
  return (static_cast<uint64_t>(Get32(p, 0)) << 32) | Get32(p, 16);
}
inline void SetModCount(uint8_t* p, uint64_t v) {
  Set32(p, 16, static_cast<uint32_t>(v));
  Set32(p, 0, static_cast<uint32_t>(v >> 32));
}
inline uint32_t GetPrev(const uint8_t* p) { return Get32(p, 4); }
inline uint32_t GetNext(const uint8_t* p) { return Get32(p, 8); }
inline void SetPrev(uint8_t* p, uint32_t v) { Set32(p, 4, v); }
inline void SetNext(uint8_t* p, uint32_t v) { Set32(p, 8, v); }
inline uint16_t GetLevel(const uint8_t* p) { return Get16(p, 12); }
inline void SetLevel(uint8_t* p, uint16_t v) { Set16(p, 12, v); }
inline uint16_t GetFree(const uint8_t* p) { return Get16(p, 14); }
inline void SetFree(uint8_t* p, uint16_t v) { Set16(p, 14, v); }
uint16_t GetCapacity(const uint8_t* p);
void SetCapacity(uint8_t* p, uint16_t v);

// A new empty page image; null when memory is short.  Delete destroys
// and releases one.
HPage* New();
void Delete(HPage* page);
// An empty data page: mod count high 0 (low kept), links 0, level 0, free
// space = capacity, slot matrix cleared.
void Empty(HPage* page);
// Disk form of the image into `out` (one page of `pageSize` bytes).
void ToDisk(const HPage* page, uint8_t* out, uint32_t pageSize);
// Header from big-endian to host order, slot table built from the disk
// form unless `keepDiskSlots`; false when the page is not usable.
bool FromDisk(HPage* page, bool tolerant, bool keepDiskSlots);

}  // namespace PageImage
}  // namespace Velmar
