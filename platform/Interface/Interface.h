// Platform::DeviceInterface: the stand-in for the device facts that the
// platform's interface toolkit answers: the main screen's interface style,
// bounds and scale, and the device's identifier for the app's vendor.
//
// The Linux implementation reads the interface style from the desktop's
// GTK theme setting (GTK_THEME ending in ":dark" is dark, any other
// setting light, none unspecified) and derives the vendor identifier from
// the machine's id and the vendor name, so it is stable for the machine
// and the same for every app of the vendor.  FakeDeviceInterface answers
// with fixed values for tests.
//
// Thread-safety: any thread.  SetCurrent is for start-up and tests.
#pragma once

#include <string>

namespace Platform {

enum class InterfaceStyle { kUnspecified = 0, kLight = 1, kDark = 2 };

struct ScreenBounds {
  double width = 0;
  double height = 0;
};

class DeviceInterface {
 public:
  virtual ~DeviceInterface() = default;
  virtual InterfaceStyle MainScreenInterfaceStyle() const = 0;
  // The identifier in the form 8-4-4-4-12, upper-case hexadecimal.
  virtual std::string IdentifierForVendor() const = 0;
  // The main screen's bounds in points and its pixels per point.
  virtual ScreenBounds MainScreenBounds() const = 0;
  virtual double MainScreenScale() const = 0;

  // The installed implementation: the one given to SetCurrent, else the
  // system's.
  static const DeviceInterface& Current();
  // Installs `device` (not owned; null restores the system's).
  static void SetCurrent(const DeviceInterface* device);
};

class FakeDeviceInterface final : public DeviceInterface {
 public:
  InterfaceStyle MainScreenInterfaceStyle() const override { return mStyle; }
  std::string IdentifierForVendor() const override { return mIdentifier; }
  ScreenBounds MainScreenBounds() const override { return mBounds; }
  double MainScreenScale() const override { return mScale; }

  ScreenBounds mBounds{390, 844};
  double mScale = 3;
  InterfaceStyle mStyle = InterfaceStyle::kUnspecified;
  std::string mIdentifier = "00000000-0000-0000-0000-000000000000";
};

}  // namespace Platform
