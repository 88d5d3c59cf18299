// Velmar::DBPassword: the password module of the engine's accounts.
//
// Only the process-wide seed exists so far; the engine controller sets it
// from the clock when the engine starts.
#pragma once

#include <atomic>
#include <cstdint>

namespace Velmar {

class DBPassword {
 public:
  static void SetSeed(uint32_t seed) { sSeed.store(seed); }
  static uint32_t GetSeed() { return sSeed.load(); }

 private:
  static std::atomic<uint32_t> sSeed;
};

}  // namespace Velmar
