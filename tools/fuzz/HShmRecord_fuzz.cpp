// libFuzzer target: a persistent-cache record ("PageCache.dat") from
// arbitrary bytes, as a restart finds it after a crash.
//
// Whatever the bytes say, the plausibility check must answer without
// reading outside the record, and a record it accepts must convert to a
// page object and to disk form without reading or writing outside either.
//
//   scripts/fuzz HShmRecord_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/HPage.h"
#include "storage/Cache/HSFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> record(Velmar::HShm::kRecordSize, 0);
  std::memcpy(record.data(), data, size < record.size() ? size : record.size());
  Velmar::HShm::SetSlotAddress(record.data());
  if (!Velmar::HShm::IsPlausible(record.data())) return 0;
  Velmar::HPage page;
  Velmar::HShm::RecordToPage(record.data(), page);
  uint8_t disk[4096];
  Velmar::PageImage::ToDisk(&page, disk, sizeof disk);
  std::vector<uint8_t> again(Velmar::HShm::kRecordSize, 0);
  Velmar::HShm::FormatRecord(again.data());
  (void)Velmar::HShm::PageToRecord(page, again.data());
  return 0;
}
