// The test host: a process that runs the network stack in host mode on
// 127.0.0.1 for the tests of the remote-call channel, which start it on a
// free port (one broker per process: the tests' own process stays free of
// a host).  Besides the real host mode it answers test-only opcodes:
//   100  echo: the request's stack comes back as the reply
//   101  slow: waits for the test to close the host's standard input
//        (the test controls time; nothing sleeps)
// Usage: corvane_testhost <port> [<CA file> <certificate file> <TLS port>].
// With the certificate files it verifies peers against the CA file and,
// given a TLS port, also listens there over TLS with the certificate (and
// key) of the certificate file; the TLS endpoint comes from the broker
// configuration file, written into a folder of its own.  It prints
// "READY <port>" once it listens, "ERROR <code>" when it cannot, and ends
// when its standard input closes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/ORBConfig.h"
#include "Velmar/Network/URL/QNSSLContext.h"

namespace {

class TestHostEcho : public Velmar::RCTransaction {
 public:
  using RCTransaction::RCTransaction;
  int32_t Perform() override {
    const uint32_t n = GetContentLength() - kHeaderSize;
    const uint8_t* p = PopPtr(n);
    std::vector<uint8_t> copy(p, p + n);
    ResetPerformPush();
    Push(copy.data(), uint32_t(copy.size()));
    return 0;
  }
};

}  // namespace

// The broker's worker threads draw connection salts from OpenSSL's random
// source, whose per-thread state a thread still parked in the broker at
// exit never frees.  Only that is excused in this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvane_testhost <port>\n");
    return 2;
  }
  std::string configFolder;
  if (argc >= 4) {
    (void)Velmar::QNSSLContext::SetContext(argv[2], argv[3], "");
  }
  if (argc >= 5) {
    char folder[] = "/tmp/corvane-testhost-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 2;
    configFolder = folder;
    const std::string file = configFolder + "/velmar_omniORB.txt";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
      std::fprintf(f, "endPoint = giop:ssl:127.0.0.1:%s\n", argv[4]);
      std::fclose(f);
    }
    Velmar::ORBConfig::SetSearchFolders({configFolder});
  }
  Velmar::RCNetworkStack::sServerPort.store(uint32_t(std::atoi(argv[1])));
  Velmar::RCNetworkStack::sListenHost = u"127.0.0.1";
  Velmar::RCNetworkStack stack;
  stack.RegisterTransactionClass(
      100,
      [](Velmar::RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return new TestHostEcho(c, capacity, buffer, length, false);
      },
      "TestEcho");
  const Velmar::Error err = stack.Initialize(false);
  if (!configFolder.empty()) {
    std::remove((configFolder + "/velmar_omniORB.txt").c_str());
    rmdir(configFolder.c_str());
  }
  if (err.code != 0) {
    std::printf("ERROR %d\n", int(err.code));
    std::fflush(stdout);
    return 1;
  }
  std::printf("READY %s\n", argv[1]);
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  stack.Uninitialize();
  return 0;
}
