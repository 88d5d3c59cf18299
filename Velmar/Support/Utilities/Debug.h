// Velmar::Debug: the engine's diagnostic output.
//
// Code tests IsPrintable on gDebugger for its category bit before it
// composes anything, writes the line into a DebugStreamMsg and hands it to
// Debug::Out, which owns it from then on.  Bit 2 (AlwaysPrint) is the
// category of reports that should normally be seen.
#pragma once

#include <atomic>
#include <sstream>

namespace Velmar {

// A diagnostic line in 8-bit (UTF-8) text.
class DebugStreamMsg {
 public:
  virtual ~DebugStreamMsg() = default;
  std::ostringstream mStream;
};

class Debug {
 public:
  static constexpr unsigned kBitCount = 123;
  enum : unsigned { kAlwaysPrint = 2, kAssert = 3 };

  Debug();

  // The bit is set and some output is switched on.
  bool IsPrintable(unsigned bit) const;
  void SetBit(unsigned bit, bool on);

  // Takes ownership of the message and writes its line.
  void Out(DebugStreamMsg* msg);

 private:
  std::atomic<uint8_t> mBits[kBitCount];
  std::atomic<int32_t> mOutputMode{1};
};

extern Debug gDebugger;

}  // namespace Velmar
