// Velmar::DBPluginOpcode: the key of a function that a plug-in (or one of
// the engine's own packaged function groups) registers.
//
// A key is the plug-in's four-character identifier and the plug-in's
// signed 16-bit number for the function.  Formulas store plug-in calls by
// key, so a formula keeps working when the plug-in renames a function.
// Keys order by the identifier's four characters as unsigned bytes in
// reading order, then by the function number as a signed number.
//
// Stored form (six bytes): the identifier's characters in reading order,
// then the function number big-endian.
#pragma once

#include <compare>
#include <cstdint>

#include "Velmar/Support/Core/QuadChar.h"

namespace Velmar {

class DBPluginOpcode {
 public:
  DBPluginOpcode() = default;
  DBPluginOpcode(QuadChar plugin, int16_t function) : mPlugin(plugin), mFunction(function) {}

  QuadChar GetPlugin() const { return mPlugin; }
  int16_t GetFunction() const { return mFunction; }

  bool operator==(const DBPluginOpcode& other) const {
    return mPlugin == other.mPlugin && mFunction == other.mFunction;
  }
  std::strong_ordering operator<=>(const DBPluginOpcode& other) const {
    for (int shift = 0; shift < 32; shift += 8) {
      uint8_t a = uint8_t(mPlugin.GetValue() >> shift);
      uint8_t b = uint8_t(other.mPlugin.GetValue() >> shift);
      if (a != b) return a <=> b;
    }
    return mFunction <=> other.mFunction;
  }

  // Six bytes at `out`.
  void WriteBytes(uint8_t* out) const {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(mPlugin.GetValue() >> (8 * i));
    out[4] = uint8_t(uint16_t(mFunction) >> 8);
    out[5] = uint8_t(mFunction);
  }
  static DBPluginOpcode FromBytes(const uint8_t* in) {
    uint32_t v = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 |
                 uint32_t(in[3]) << 24;
    return DBPluginOpcode(QuadChar(v), int16_t(uint16_t(in[4]) << 8 | in[5]));
  }

 private:
  QuadChar mPlugin;
  int16_t mFunction = 0;
};

}  // namespace Velmar
