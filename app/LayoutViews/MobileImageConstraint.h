// Velmar::MobileImageConstraint: the app's limits on the engine's pictures.
//
// Thumbnails are kept to what the device's screen can show: the longer side
// is at most the main screen's longer side times the screen scale times 3
// (times 2 on a device with 256 MB of memory or less); a larger request is
// scaled down proportionally.  While the app prints, sizes pass unchanged.
// A picture of n bytes may be decoded unless the memory budget (M + M/16
// MB, M the physical memory in MB) is below 4n, or, for JPEG, below n on a
// device with at most 256 MB.
//
// Installed once at engine start with Image2D::SetConstraint, which owns
// it.  Any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Files/Image2D.h"

namespace Velmar {

class MobileImageConstraint : public ImageConstraint {
 public:
  CoordSize ConstrainThumbnailDimensions(const CoordSize& requested, QuadChar type,
                                         bool& constrained) override;
  CoordSize MaximumThumbnailDimensions(QuadChar type) override;
  bool ImageSizeCanBeRendered(uint32_t byteCount, QuadChar type) override;

  // Set by the print renderer while it produces printed output.
  static void SetPrinting(bool printing) { sPrinting.store(printing); }
  // The physical memory in bytes that the limits use (0: the machine's).
  static void SetPhysicalMemoryForTesting(uint64_t bytes) { sMemoryOverride.store(bytes); }

 private:
  static uint64_t PhysicalMemoryMB();

  static std::atomic<bool> sPrinting;
  static std::atomic<uint64_t> sMemoryOverride;
};

}  // namespace Velmar
