#include "Velmar/Support/Utilities/CryptoSettings.h"

namespace Velmar {

CryptoSettings CryptoSettings::Defaults() {
  CryptoSettings s;
  s.sha256DefaultKey = {0x5C, 0x1E, 0x93, 0xA7, 0x2D, 0x64, 0xF0, 0x38,
                        0xB5, 0x7A, 0x0E, 0xC9, 0x41, 0xD6, 0x8B, 0x12};
  // No zero byte: the IV travels as a zero-terminated copy.
  s.aesDefaultIV = {0x3F, 0xA2, 0x6D, 0x19, 0xE4, 0x71, 0xC8, 0x05,
                    0x9B, 0x56, 0x2E, 0xD3, 0x87, 0x4C, 0xF1, 0x6A};
  s.shuffleMultiplier = 1664525u;
  s.shuffleIncrement = 1013904223u;
  return s;
}

CryptoSettings& CryptoSettings::Current() {
  static CryptoSettings settings = Defaults();
  return settings;
}

}  // namespace Velmar
