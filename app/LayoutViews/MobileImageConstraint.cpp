#include "app/LayoutViews/MobileImageConstraint.h"

#include <algorithm>

#include "Velmar/Support/Core/Machine.h"
#include "platform/Interface/Interface.h"

namespace Velmar {

std::atomic<bool> MobileImageConstraint::sPrinting{false};
std::atomic<uint64_t> MobileImageConstraint::sMemoryOverride{0};

uint64_t MobileImageConstraint::PhysicalMemoryMB() {
  uint64_t bytes = sMemoryOverride.load();
  if (bytes == 0) bytes = Machine::GetPhysicalMemorySize();
  return bytes / (1024 * 1024);
}

CoordSize MobileImageConstraint::ConstrainThumbnailDimensions(const CoordSize& requested,
                                                              QuadChar, bool& constrained) {
  constrained = false;
  if (sPrinting.load()) return requested;
  const Platform::DeviceInterface& device = Platform::DeviceInterface::Current();
  const Platform::ScreenBounds bounds = device.MainScreenBounds();
  const double factor = PhysicalMemoryMB() > 256 ? 3 : 2;
  const double limit = std::max(bounds.width, bounds.height) * factor * device.MainScreenScale();
  const double longer = std::max(requested.width, requested.height);
  if (longer <= limit || longer <= 0) return requested;
  constrained = true;
  return CoordSize(requested.width * limit / longer, requested.height * limit / longer);
}

CoordSize MobileImageConstraint::MaximumThumbnailDimensions(QuadChar type) {
  bool constrained = false;
  return ConstrainThumbnailDimensions(CoordSize(32768, 32768), type, constrained);
}

bool MobileImageConstraint::ImageSizeCanBeRendered(uint32_t byteCount, QuadChar type) {
  const uint64_t megabytes = PhysicalMemoryMB();
  const uint64_t budget = (megabytes + megabytes / 16) * 1024 * 1024;
  const uint64_t n = byteCount;
  if (type == QuadChar::kType_JPEG || type == QuadChar::kType_jpeg) {
    return !(budget < n && megabytes <= 256);
  }
  return budget >= 4 * n;
}

}  // namespace Velmar
