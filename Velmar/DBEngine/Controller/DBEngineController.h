// Velmar::DBEngineController: starts and stops the database engine.
//
// Only the least the storage engine needs is built: Start hands its
// arguments to the storage engine's Startup and stores the remote network
// stack in it; Shutdown stops the storage engine.
#pragma once

#include <cstdint>

namespace Velmar {

class HBEncryptionInfo;
class RCNetworkStack;

class DBEngineController {
 public:
  static void Start(bool multithreaded, uint32_t cacheKB, const HBEncryptionInfo* encryption,
                    bool fileSets, bool persistentCache, bool persistentCacheSync,
                    RCNetworkStack* networkStack = nullptr);
  static void Shutdown();
};

}  // namespace Velmar
