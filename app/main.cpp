// Tallyport: the app shell around the Corvane engine.
//
// For now the app resolves its folders, starts the engine's thread support
// and debug log, makes the one engine controller and starts it (the storage
// engine single-threaded, its page cache sized by the device's memory and
// flushed at most every 10 seconds), runs one turn of its event pump on the
// main queue, and stops and deletes the controller again.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "app/LayoutViews/MobileImageConstraint.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Folders/AppFolders.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"

int main() {
  std::string documents = Platform::AppFolders::Get(Platform::AppFolder::kDocuments);
  if (documents.empty()) {
    std::fprintf(stderr, "Tallyport: cannot create the app folders under %s\n",
                 Platform::AppFolders::Root().c_str());
    return 1;
  }

  // Thread support comes first so the main thread keeps its name; the
  // engine controller's own initialisation is then nested inside it.
  Velmar::Thread::InitializeSupport("Main");
  Velmar::gDebugger.StartReleaseDebug();
  Velmar::Image2D::SetConstraint(new Velmar::MobileImageConstraint);

  // The page-cache budget in KB: the memory size in bytes / 10240, within
  // 4096..32768; 32768 when the size cannot be read.
  const uint64_t memoryBytes = Velmar::Machine::GetPhysicalMemorySize();
  const uint32_t cacheKB =
      memoryBytes == 0 ? 32768
                       : static_cast<uint32_t>(std::clamp<uint64_t>(memoryBytes / 10240, 4096, 32768));
  auto* controller = new Velmar::DBEngineController;
  controller->Start(false, cacheKB, nullptr, false, false, false);
  const bool storageStarted =
      controller->GetStartError().code == 0 && Velmar::HBEngine::sEngine != nullptr;
  if (storageStarted) Velmar::HBEngine::sEngine->GetCacheMgr()->SetFlushDelay(10);

  bool started = false;
  Platform::DispatchQueue::Main()->Async([&] { started = storageStarted; });
  Platform::DrainMainQueue();
  std::printf("Tallyport: engine %s; documents in %s\n", started ? "started" : "failed to start",
              documents.c_str());

  controller->Shutdown();
  delete controller;
  Velmar::Image2D::SetConstraint(nullptr);
  Velmar::Thread::ShutdownSupport();
  std::printf("Tallyport: engine stopped\n");
  return started ? 0 : 1;
}
