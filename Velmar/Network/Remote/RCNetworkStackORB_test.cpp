// The remote-call channel over the real broker: a test host process on a
// free loopback port, and a client stack in a child of the test (one
// broker per process, so the test's own process never holds one).  The
// child reports the first check that failed as its exit status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>
#include <cstring>
#include <string>

#include "Velmar/Network/Remote/HostInfo.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCNetAddress.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/ORBConfig.h"
#include "Velmar/Network/URL/QNSSLContext.h"
#include "Velmar/Support/Utilities/Certificate.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace RCNetworkStackORB_test {
namespace {

using Velmar::RCConnection;
using Velmar::RCNetworkStack;
using Velmar::RCTransaction;

uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// The TLS material of the tests, made once per test process with the
// openssl tool in a temporary folder (no key is kept in the tree): a test
// authority, host certificates it signed for 127.0.0.1 and for another
// name, and a self-signed one for 127.0.0.1.  Each certificate file holds
// the certificate and then its key.
class TestCertificates {
 public:
  static const TestCertificates& Get() {
    static TestCertificates instance;
    return instance;
  }
  std::string mFolder;
  std::string mCA, mHost, mWrongName, mSelfSigned;
  bool mOK = false;

 private:
  TestCertificates() {
    char folder[] = "/tmp/corvane-tls-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    mFolder = folder;
    const std::string d = mFolder + "/";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    auto signedBy = [&](const std::string& name, const std::string& cn, const std::string& san) {
      return "openssl req " + ec + "-keyout " + d + name + ".key -out " + d + name +
             ".csr -subj /CN=" + cn + " && printf 'subjectAltName=" + san + "' > " + d + name +
             ".ext && openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d +
             "ca.key -CAcreateserial -days 30 -extfile " + d + name + ".ext -out " + d + name +
             ".crt && cat " + d + name + ".crt " + d + name + ".key > " + d + name + ".pem";
    };
    const std::string script =
        "(openssl req -x509 " + ec + "-keyout " + d + "ca.key -out " + d +
        "ca.pem -days 30 -subj /CN=CorvaneTestCA && " + signedBy("host", "127.0.0.1", "IP:127.0.0.1") +
        " && " + signedBy("wrong", "other.example", "DNS:other.example") +
        " && openssl req -x509 " + ec + "-keyout " + d + "self.key -out " + d +
        "self.crt -days 30 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 && cat " + d +
        "self.crt " + d + "self.key > " + d + "self.pem) >/dev/null 2>&1";
    mOK = std::system(script.c_str()) == 0;
    mCA = d + "ca.pem";
    mHost = d + "host.pem";
    mWrongName = d + "wrong.pem";
    mSelfSigned = d + "self.pem";
  }
  ~TestCertificates() {
    if (!mFolder.empty()) (void)std::system(("rm -rf " + mFolder).c_str());
  }
};

// Every broker of the tests verifies against the test authority: set
// before Initialize, the context spares the broker the certificate store.
void UseTestAuthority() {
  (void)Velmar::QNSSLContext::SetContext(TestCertificates::Get().mCA, "", "");
}

// The test host process: started on a free port, ended by closing its
// standard input (or killed by a test).  Given a certificate file it also
// listens over TLS on a second free port.
class TestHost {
 public:
  bool Start(const std::string& certificateFile = std::string()) {
    mPort = FreePort();
    const TestCertificates& tls = TestCertificates::Get();
    if (!tls.mOK) return false;
    if (!certificateFile.empty()) {
      do {
        mTLSPort = FreePort();
      } while (mTLSPort == mPort);
    }
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    const std::string program = std::string(CorvaneTest::BuildDir()) + "/corvane_testhost";
    const std::string port = std::to_string(mPort);
    const std::string tlsPort = std::to_string(mTLSPort);
    mPid = fork();
    if (mPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      if (certificateFile.empty()) {
        execl(program.c_str(), program.c_str(), port.c_str(), tls.mCA.c_str(), "",
              static_cast<char*>(nullptr));
      } else {
        execl(program.c_str(), program.c_str(), port.c_str(), tls.mCA.c_str(),
              certificateFile.c_str(), tlsPort.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    mInput = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    const bool ready = f && fgets(line, sizeof line, f) && std::strncmp(line, "READY", 5) == 0;
    if (f) fclose(f);
    return ready;
  }
  void Kill() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
      mPid = -1;
    }
  }
  ~TestHost() {
    if (mInput >= 0) close(mInput);
    if (mPid > 0) waitpid(mPid, nullptr, 0);
  }
  uint16_t Port() const { return mPort; }
  uint16_t TLSPort() const { return mTLSPort; }
  pid_t Pid() const { return mPid; }

 private:
  uint16_t mPort = 0;
  uint16_t mTLSPort = 0;
  pid_t mPid = -1;
  int mInput = -1;
};

// Runs `body` in a child process and answers its exit status (0: passed).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(RCNetworkStackORBTest, EchoOverTheTestHost) {
  TestHost host;
  ASSERT_TRUE(host.Start());
  const int result = InChild([&host]() -> int {
    UseTestAuthority();
    RCNetworkStack stack;
    if (stack.Initialize(true).code != 0) return 1;
    RCConnection* c = nullptr;
    if (stack.BindRemoteConnection("127.0.0.1", host.Port(), c).code != 0 || !c) return 2;
    for (uint32_t round = 0; round < 3; ++round) {  // the connection is reused
      RCTransaction t(c, 100, 4096, 1, 0, 0);
      t.ResetCallPush();
      t.Push(uint32_t(0xDEADBEEF + round));
      t.Push(Velmar::unistring(u"echo \u00E9"));
      if (t.Send().code != 0) return 3;
      Velmar::unistring s;
      uint32_t v = 0;
      if (!t.Pop(s) || s != u"echo \u00E9") return 4;
      if (!t.Pop(v) || v != 0xDEADBEEF + round) return 5;
    }
    {
      // An opcode the host does not know is answered empty.
      RCTransaction unknown(c, 77, 64, 1, 0, 0);
      unknown.ResetCallPush();
      unknown.Push(uint32_t(1));
      if (unknown.Send().code != 0 || unknown.GetContentLength() != 0) return 6;
      // A call without a session is not valid: an empty reply.
      RCTransaction noSession(c, 100, 64, 0, 0, 0);
      noSession.ResetCallPush();
      noSession.Push(uint32_t(1));
      if (noSession.Send().code != 0 || noSession.GetContentLength() != 0) return 7;
    }
    stack.DisconnectRemoteConnection(c);
    {
      RCTransaction after(c, 100, 64, 1, 0, 0);
      after.ResetCallPush();
      if (after.Send().code != 20603) return 8;
    }
    stack.Uninitialize();
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST(RCNetworkStackORBTest, AHostThatDiesAnswers20603) {
  TestHost host;
  ASSERT_TRUE(host.Start());
  const int result = InChild([&host]() -> int {
    UseTestAuthority();
    RCNetworkStack stack;
    if (stack.Initialize(true).code != 0) return 1;
    RCConnection* c = nullptr;
    if (stack.BindRemoteConnection("127.0.0.1", host.Port(), c).code != 0) return 2;
    kill(host.Pid(), SIGKILL);
    {
      RCTransaction t(c, 100, 64, 1, 0, 0);
      t.ResetCallPush();
      t.Push(uint32_t(5));
      if (t.Send().code != 20603) return 3;
    }
    // Nothing listens there any more: no connection could be made.
    RCConnection* again = nullptr;
    if (stack.BindRemoteConnection("127.0.0.1", host.Port(), again).code != 20602) return 4;
    stack.Uninitialize();
    return 0;
  });
  host.Kill();
  EXPECT_EQ(result, 0);
}

// Binding reuses a live connection to the same host, and refuses a host
// reached without TLS when plain connections are not allowed.
TEST(RCNetworkStackORBTest, BindingReusesConnectionsAndRefusesPlainWhenAsked) {
  TestHost host;
  TestHost other;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(other.Start());
  const int result = InChild([&host, &other]() -> int {
    UseTestAuthority();
    RCNetworkStack stack;
    if (stack.Initialize(true).code != 0) return 1;
    Velmar::RCNetAddress address;
    address.SetAddress(std::string("127.0.0.1"));
    address.SetPort(host.Port());
    std::atomic<RCConnection*> first{nullptr};
    std::atomic<RCConnection*> second{nullptr};
    if (stack.BindRemoteConnection(address, first, nullptr, nullptr, true).code != 0) return 2;
    if (first.load() == nullptr || first.load()->GetReferenceCount() != 1) return 3;
    if (!first.load()->IsOpenedLocally() || int(first.load()->mPeerProtocol) != 23) return 4;
    if (stack.BindRemoteConnection(address, second, nullptr, nullptr, true).code != 0) return 5;
    if (second.load() != first.load() || first.load()->GetReferenceCount() != 2) return 6;
    if (stack.GetConnectionList().GetCount() != 1) return 7;

    Velmar::RCNetAddress plain;
    plain.SetAddress(std::string("127.0.0.1"));
    plain.SetPort(other.Port());
    std::atomic<RCConnection*> refused{nullptr};
    if (stack.BindRemoteConnection(plain, refused, nullptr, nullptr, false).code != 20633) return 8;
    if (refused.load() != nullptr || stack.GetConnectionList().GetCount() != 1) return 9;
    // The certificate seen from another host never stands in.
    {
      std::lock_guard<std::mutex> hold(RCNetworkStack::sConnectionMapMutex);
      RCNetworkStack::sConnectionMap["127.0.0.1"] = Velmar::Certificate();
    }
    if (stack.BindRemoteConnection(plain, refused, nullptr, nullptr, false).code != 20633) return 10;

    std::vector<Velmar::HostInfo*> none;
    RCConnection* any = first.load();
    if (stack.BindAnyRemoteConnection(none, any, 0).code != 20602 || any != nullptr) return 11;
    first.load()->DecrementReferenceCount();
    second.load()->DecrementReferenceCount();
    stack.Uninitialize();
    return 0;
  });
  EXPECT_EQ(result, 0);
}

// A second host on a port that is taken runs client-only (20601).
TEST(RCNetworkStackORBTest, ATakenPortLeavesTheStackClientOnly) {
  TestHost host;
  ASSERT_TRUE(host.Start());
  const int result = InChild([&host]() -> int {
    RCNetworkStack::sServerPort.store(host.Port());
    RCNetworkStack::sListenHost = u"127.0.0.1";
    UseTestAuthority();
    RCNetworkStack stack;
    const int code = stack.Initialize(false).code;
    if (code != 20601) return 10 + (code % 50);
    if (!stack.IsInitialized() || stack.GetHostPort() != 0) return 2;
    stack.Uninitialize();
    return 0;
  });
  EXPECT_EQ(result, 0);
}

// Over TLS: a host whose certificate the test authority signed for
// 127.0.0.1 is bound with plain connections not allowed, its certificate
// kept on the connection; its plain port is refused (20633).
TEST(RCNetworkStackORBTest, TLSBindsAVerifiedHostAndRefusesItsPlainPort) {
  TestHost host;
  ASSERT_TRUE(host.Start(TestCertificates::Get().mHost));
  const int result = InChild([&host]() -> int {
    UseTestAuthority();
    RCNetworkStack stack;
    if (stack.Initialize(true).code != 0) return 1;
    Velmar::RCNetAddress address;
    address.SetAddress(std::string("127.0.0.1"));
    address.SetPort(host.TLSPort());
    std::atomic<RCConnection*> c{nullptr};
    const int code = stack.BindRemoteConnection(address, c, nullptr, nullptr, false).code;
    if (code != 0) return 10 + code % 50;
    if (c.load() == nullptr || !c.load()->GetPeerCertificate().IsValid()) return 2;
    std::string cn;
    c.load()->GetPeerCertificate().GetSubjectValue(Velmar::Certificate::kSubjectCommonName, cn);
    if (cn != "127.0.0.1") return 3;
    {
      RCTransaction t(c.load(), 100, 4096, 1, 0, 0);
      t.ResetCallPush();
      t.Push(uint32_t(0x5EC0DE));
      uint32_t v = 0;
      if (t.Send().code != 0 || !t.Pop(v) || v != 0x5EC0DE) return 4;
    }
    Velmar::RCNetAddress plain;
    plain.SetAddress(std::string("127.0.0.1"));
    plain.SetPort(host.Port());
    std::atomic<RCConnection*> refused{nullptr};
    if (stack.BindRemoteConnection(plain, refused, nullptr, nullptr, false).code != 20633) return 5;
    c.load()->DecrementReferenceCount();
    stack.Uninitialize();
    return 0;
  });
  EXPECT_EQ(result, 0);
}

// A host certificate that fails verification ends the binding with the
// engine's code for the failure, carrying the certificate the host showed
// (ErrorCertificate) so that the user can be asked.
TEST(RCNetworkStackORBTest, AnUnverifiedHostCertificateGivesItsCodeAndTheCertificate) {
  struct Case {
    std::string file;
    int code;
    const char* commonName;
  };
  const TestCertificates& tls = TestCertificates::Get();
  ASSERT_TRUE(tls.mOK);
  const Case cases[] = {
      {tls.mWrongName, 1636, "other.example"},  // signed, but for another name
      {tls.mSelfSigned, 20631, "127.0.0.1"},    // the right name, self-signed
  };
  for (const Case& k : cases) {
    TestHost host;
    ASSERT_TRUE(host.Start(k.file));
    const int result = InChild([&host, &k]() -> int {
      UseTestAuthority();
      RCNetworkStack stack;
      if (stack.Initialize(true).code != 0) return 1;
      Velmar::RCNetAddress address;
      address.SetAddress(std::string("127.0.0.1"));
      address.SetPort(host.TLSPort());
      std::atomic<RCConnection*> c{nullptr};
      const Velmar::Error err = stack.BindRemoteConnection(address, c, nullptr, nullptr, false);
      if (c.load() != nullptr) return 2;
      if (err.code != k.code) return 10 + err.code % 50;
      Velmar::ErrorCertificate shown;
      if (!shown.Retrieve(err)) return 3;
      std::string cn;
      shown.certificate.GetSubjectValue(Velmar::Certificate::kSubjectCommonName, cn);
      if (cn != k.commonName) return 4;
      stack.Uninitialize();
      return 0;
    });
    EXPECT_EQ(result, 0) << k.commonName << " expecting " << k.code;
  }
}

}  // namespace
}  // namespace RCNetworkStackORB_test
