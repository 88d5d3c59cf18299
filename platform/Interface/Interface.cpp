#include "platform/Interface/Interface.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

namespace Platform {
namespace {

constexpr char kVendorName[] = "com.velmar";

std::string ReadMachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  return std::string();
}

std::string FormatUUID(const unsigned char* bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string MakeVendorIdentifier() {
  unsigned char bytes[32] = {};
  std::string seed = ReadMachineId();
  unsigned int len = 0;
  if (!seed.empty()) {
    seed += '\n';
    seed += kVendorName;
    if (EVP_Digest(seed.data(), seed.size(), bytes, &len, EVP_sha256(), nullptr) != 1) len = 0;
  }
  if (len < 16) {
    // No machine id: an identifier for the life of the process.
    std::random_device rd;
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(rd());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x50);  // name-based form
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return FormatUUID(bytes);
}

// CORVANE_SCREEN="<width>x<height>@<scale>"; anything else leaves the
// defaults.
void ReadScreenSetting(ScreenBounds& bounds, double& scale) {
  const char* text = std::getenv("CORVANE_SCREEN");
  if (!text) return;
  double w = 0, h = 0, s = 0;
  if (std::sscanf(text, "%lfx%lf@%lf", &w, &h, &s) == 3 && w > 0 && h > 0 && s > 0) {
    bounds = {w, h};
    scale = s;
  }
}

class SystemDeviceInterface final : public DeviceInterface {
 public:
  InterfaceStyle MainScreenInterfaceStyle() const override {
    const char* theme = std::getenv("GTK_THEME");
    if (!theme || !*theme) return InterfaceStyle::kUnspecified;
    std::string t(theme);
    const std::string dark = ":dark";
    if (t.size() >= dark.size() && t.compare(t.size() - dark.size(), dark.size(), dark) == 0)
      return InterfaceStyle::kDark;
    return InterfaceStyle::kLight;
  }
  std::string IdentifierForVendor() const override {
    std::call_once(mOnce, [this] { mIdentifier = MakeVendorIdentifier(); });
    return mIdentifier;
  }
  ScreenBounds MainScreenBounds() const override {
    ScreenBounds bounds{390, 844};
    double scale = 3;
    ReadScreenSetting(bounds, scale);
    return bounds;
  }
  double MainScreenScale() const override {
    ScreenBounds bounds{390, 844};
    double scale = 3;
    ReadScreenSetting(bounds, scale);
    return scale;
  }

 private:
  mutable std::once_flag mOnce;
  mutable std::string mIdentifier;
};

std::atomic<const DeviceInterface*> gCurrentDevice{nullptr};

}  // namespace

const DeviceInterface& DeviceInterface::Current() {
  static const SystemDeviceInterface sSystem;
  const DeviceInterface* current = gCurrentDevice.load();
  return current ? *current : sSystem;
}

void DeviceInterface::SetCurrent(const DeviceInterface* device) { gCurrentDevice.store(device); }

}  // namespace Platform
