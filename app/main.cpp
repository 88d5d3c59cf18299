// Tallyport: the app shell around the Corvane engine.
//
// For now the app resolves its folders, starts the engine's thread support
// and debug log, runs one turn of its event pump on the main queue, and
// stops the engine again.
#include <cstdio>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "app/LayoutViews/MobileImageConstraint.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Folders/AppFolders.h"

int main() {
  std::string documents = Platform::AppFolders::Get(Platform::AppFolder::kDocuments);
  if (documents.empty()) {
    std::fprintf(stderr, "Tallyport: cannot create the app folders under %s\n",
                 Platform::AppFolders::Root().c_str());
    return 1;
  }

  Velmar::Thread::InitializeSupport("Main");
  Velmar::gDebugger.StartReleaseDebug();
  Velmar::Image2D::SetConstraint(new Velmar::MobileImageConstraint);

  bool started = false;
  Platform::DispatchQueue::Main()->Async([&] { started = true; });
  Platform::DrainMainQueue();
  std::printf("Tallyport: engine %s; documents in %s\n", started ? "started" : "failed to start",
              documents.c_str());

  Velmar::Image2D::SetConstraint(nullptr);
  Velmar::Thread::ShutdownSupport();
  std::printf("Tallyport: engine stopped\n");
  return started ? 0 : 1;
}
