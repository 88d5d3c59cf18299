// Tallyport: the app shell around the Corvane engine.
#include <cstdio>

int main() {
  std::printf("Tallyport: engine started\nTallyport: engine stopped\n");
  return 0;
}
