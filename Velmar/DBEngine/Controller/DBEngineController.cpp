#include "Velmar/DBEngine/Controller/DBEngineController.h"

#include "storage/Cache/HBEngine.h"

namespace Velmar {

void DBEngineController::Start(bool multithreaded, uint32_t cacheKB,
                               const HBEncryptionInfo* encryption, bool fileSets,
                               bool persistentCache, bool persistentCacheSync,
                               RCNetworkStack* networkStack) {
  HBEngine::Startup(multithreaded, cacheKB, encryption, fileSets, persistentCache,
                    persistentCacheSync);
  if (HBEngine::sEngine) HBEngine::sEngine->SetNetworkStack(networkStack);
}

void DBEngineController::Shutdown() { HBEngine::Shutdown(); }

}  // namespace Velmar
