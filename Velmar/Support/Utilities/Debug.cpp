#include "Velmar/Support/Utilities/Debug.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace Velmar {

Debug gDebugger;

Debug::Debug() {
  for (auto& b : mBits) b.store(0, std::memory_order_relaxed);
  mBits[kAlwaysPrint] = 1;
  mBits[kAssert] = 1;
}

bool Debug::IsPrintable(unsigned bit) const {
  return bit < kBitCount && mBits[bit].load(std::memory_order_relaxed) != 0 &&
         mOutputMode.load(std::memory_order_relaxed) != 0;
}

void Debug::SetBit(unsigned bit, bool on) {
  if (bit < kBitCount) mBits[bit].store(on ? 1 : 0, std::memory_order_relaxed);
}

void Debug::Out(DebugStreamMsg* msg) {
  std::unique_ptr<DebugStreamMsg> owned(msg);
  if (!owned) return;
  static std::mutex sWriteMutex;
  std::string line = owned->mStream.str();
  std::lock_guard<std::mutex> hold(sWriteMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
}

}  // namespace Velmar
