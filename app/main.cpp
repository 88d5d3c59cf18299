// Tallyport: the app shell around the Corvane engine.
//
// For now the app resolves its folders, starts the engine's dispatch main
// queue, runs one turn of its event pump and stops.
#include <cstdio>

#include "platform/Dispatch/Dispatch.h"
#include "platform/Folders/AppFolders.h"

int main() {
  std::string documents = Platform::AppFolders::Get(Platform::AppFolder::kDocuments);
  if (documents.empty()) {
    std::fprintf(stderr, "Tallyport: cannot create the app folders under %s\n",
                 Platform::AppFolders::Root().c_str());
    return 1;
  }
  bool started = false;
  Platform::DispatchQueue::Main()->Async([&] { started = true; });
  Platform::DrainMainQueue();
  std::printf("Tallyport: engine %s; documents in %s\n", started ? "started" : "failed to start",
              documents.c_str());
  std::printf("Tallyport: engine stopped\n");
  return started ? 0 : 1;
}
