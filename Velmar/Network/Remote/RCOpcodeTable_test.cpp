// The opcode table against its fixed rows, and a client-only stack that
// performs only the calls a host makes of a client.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Velmar/Network/Remote/RCOpcodeTable.h"
#include "Velmar/Network/Remote/RCTransaction.h"

namespace RCOpcodeTable_test {
namespace {

using Velmar::RCOpcodeInfo;

struct Row {
  int opcode;
  const char* name;
  char direction;  // 'C' client to host, 'H' host to client, 'B' both
  bool oneWay;
  uint32_t bufferSize;
  bool nameOnly;
};

// Written out independently of the table under test.
const Row kRows[] = {
    {-101, "Cancel Query", 'C', true, 28, false},
    {-67, "NotifyOfConflict", 'H', true, 1604, false},
    {-64, "Notify", 'H', true, 1092, false},
    {13, "RCUploadToHost", 'C', false, 0, false},
    {14, "RCUploadListToHostTempLocation", 'C', false, 0, false},
    {15, "RCDownloadFromHost", 'C', false, 0, false},
    {20, "Get DSN List", 'C', false, 0, false},
    {21, "Create ODBC Connection", 'C', false, 17966, false},
    {22, "ODBC Connection Command", 'C', false, 514, false},
    {23, "ODBC Query", 'C', false, 0, false},
    {30, "Perform Script on Server", 'C', false, 0, true},
    {60, "Lock", 'C', false, 2085, false},
    {61, "Upgrade", 'C', false, 80, false},
    {62, "Unlock", 'C', false, 76, false},
    {63, "Request Notification", 'C', false, 72, false},
    {65, "Kill All Locks", 'C', false, 29, false},
    {66, "Lock Finished", 'H', false, 193, false},
    {70, "Host Commit", 'C', false, 0, false},
    {71, "Host Create Record", 'C', false, 2063, false},
    {72, "Host Get Serial", 'C', false, 2565, false},
    {73, "Host Update Table", 'C', false, 26, false},
    {75, "ConnectToServer", 'C', false, 5120, false},
    {77, "GetFileList", 'C', false, 0, false},
    {78, "Open File", 'C', false, 2334, false},
    {80, "Login", 'C', false, 9001, false},
    {81, "Logout", 'C', false, 20, false},
    {82, "HostTimeStamp", 'B', false, 131, false},
    {83, "GetFileSize", 'C', false, 24, false},
    {84, "GetGuestCount", 'C', false, 24, false},
    {85, "Build Index", 'C', false, 202, false},
    {86, "Query Program", 'C', false, 0, false},
    {87, "Adjust Reference Count", 'C', false, 56, false},
    {88, "Upload Binary Data", 'C', false, 0, false},
    {89, "Compare Mod Counts", 'C', false, 0, false},
    {90, "Download With Lock", 'C', false, 0, false},
    {91, "Upload With Lock", 'C', false, 0, false},
    {92, "Download List", 'C', false, 0, false},
    {93, "Download From Temp File", 'H', false, 0, false},
    {95, "Download File", 'C', false, 1048576, false},
    {96, "Download Thumbnail", 'C', false, 1048576, false},
    {97, "Verify Container", 'C', false, 44, false},
    {98, "Get Container URL", 'C', false, 4119, false},
    {99, "Transfer Container", 'C', false, 554, false},
    {102, "Change Session Name", 'C', false, 429, false},
    {103, "TransactInfo", 'C', false, 4124, false},
    {104, "Send AppleId Mail on Server", 'C', false, 0, true},
    {105, "Send PSOS result to client", 'H', false, 0, false},
};

TEST(RCOpcodeTableTest, RowsNamesSizesAndDirectionsAreExact) {
  const std::vector<RCOpcodeInfo>& table = Velmar::RCGetOpcodeTable();
  ASSERT_EQ(table.size(), std::size(kRows));
  for (size_t i = 0; i < table.size(); ++i) {
    const Row& want = kRows[i];
    const RCOpcodeInfo& got = table[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(int(got.opcode), want.opcode);
    // Byte-exact names: diagnostics and statistics show them as they stand.
    EXPECT_EQ(std::string(got.name), std::string(want.name));
    EXPECT_EQ(got.TravelsToHost(), want.direction != 'H');
    EXPECT_EQ(got.TravelsToClient(), want.direction != 'C');
    EXPECT_EQ(got.oneWay, want.oneWay);
    EXPECT_EQ(got.oneWay, got.opcode < 0) << "negative opcodes are the one-way calls";
    EXPECT_EQ(got.bufferSize, want.bufferSize);
    EXPECT_EQ(got.nameOnly, want.nameOnly);
    const bool lockRow = (want.opcode >= 60 && want.opcode <= 66 && want.opcode != 64) ||
                         want.opcode == -64 || want.opcode == -67;
    EXPECT_EQ(got.lockCall, lockRow);
    EXPECT_EQ(Velmar::RCFindOpcode(int8_t(want.opcode)), &got);
  }
}

TEST(RCOpcodeTableTest, OnlySixOpcodesTravelToClientsAndUnusedOnesAreUnknown) {
  std::vector<int> toClient;
  for (int op = -128; op <= 127; ++op) {
    if (Velmar::RCIsHostToClientOpcode(int8_t(op))) toClient.push_back(op);
  }
  EXPECT_EQ(toClient, (std::vector<int>{-67, -64, 66, 82, 93, 105}));
  // Numbers the system does not use, including the back channel's -1 and
  // -2 (handled before any lookup) and "Cancel Query"'s neighbours.
  for (int op : {-128, -102, -100, -65, -2, -1, 0, 12, 16, 24, 31, 59, 64, 67, 74, 76, 79, 94, 100,
                 101, 106, 127}) {
    EXPECT_EQ(Velmar::RCFindOpcode(int8_t(op)), nullptr) << op;
  }
}

// A received call that answers a marker, so a test sees whether it ran.
class RCOpcodeTableMarkerCall : public Velmar::RCTransaction {
 public:
  using Velmar::RCTransaction::RCTransaction;
  bool ValidTransaction() override { return true; }
  int32_t Perform() override {
    ResetPerformPush();
    Push(uint32_t(0xC0FFEE));
    return 0;
  }
};

std::vector<uint8_t> Request(int8_t opcode) {
  std::vector<uint8_t> bytes(Velmar::RCTransaction::kHeaderSize, 0);
  bytes[0] = uint8_t(opcode);
  bytes.push_back(7);
  return bytes;
}

void RegisterMarker(Velmar::RCNetworkStack& stack, int8_t opcode) {
  stack.RegisterTransactionClass(
      opcode,
      [](Velmar::RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<Velmar::RCTransaction*>(
            new RCOpcodeTableMarkerCall(c, capacity, buffer, length, false));
      },
      "marker");
}

// 0: performed (the marker came back); 1: answered empty; 2: refused.
int Outcome(Velmar::RCNetworkStack& stack, int8_t opcode) {
  std::vector<uint8_t> bytes = Request(opcode);
  if (!stack.Dispatch(nullptr, bytes)) return 2;
  if (bytes.empty()) return 1;
  return bytes.size() == 4 && bytes[0] == 0x00 && bytes[1] == 0xC0 && bytes[2] == 0xFF &&
                 bytes[3] == 0xEE
             ? 0
             : 3;
}

TEST(RCOpcodeTableTest, HostStackPerformsEveryRegisteredCall) {
  Velmar::RCNetworkStack stack;
  EXPECT_FALSE(stack.IsClientOnly());
  RegisterMarker(stack, 60);
  RegisterMarker(stack, 66);
  EXPECT_EQ(Outcome(stack, 60), 0);
  EXPECT_EQ(Outcome(stack, 66), 0);
  EXPECT_EQ(Outcome(stack, 61), 2) << "unregistered";
}

TEST(RCOpcodeTableTest, ClientOnlyStackAnswersWrongDirectionCallsEmpty) {
  // One broker per process: the client-only stack lives in a child, which
  // reports the first failed check as its exit status.
  const pid_t pid = fork();
  if (pid == 0) {
    int result = 0;
    {
      Velmar::RCNetworkStack stack;
      if (stack.Initialize(true).code != 0) {
        result = 1;
      } else if (!stack.IsClientOnly()) {
        result = 2;
      } else {
        for (int8_t op : {int8_t(60), int8_t(66), int8_t(-64), int8_t(82), int8_t(93), int8_t(105),
                          int8_t(75), int8_t(-101)}) {
          RegisterMarker(stack, op);
        }
        // A host's calls to a client are performed; a guest's calls, even
        // with a class registered, are answered empty, as is anything the
        // table does not know.
        for (int op : {66, -64, 82, 93, 105}) {
          if (result == 0 && Outcome(stack, int8_t(op)) != 0) result = 10;
        }
        for (int op : {60, 75, -101, 30, 7}) {
          if (result == 0 && Outcome(stack, int8_t(op)) != 1) result = 20;
        }
        (void)stack.Uninitialize();
        if (result == 0 && stack.IsClientOnly()) result = 30;
      }
    }
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace RCOpcodeTable_test
