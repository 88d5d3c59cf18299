// The opcode table: names, directions and fixed request sizes of every
// remote call.  The names are sent to nobody but appear in diagnostics and
// statistics exactly as written here, spaces and capitals included.
#include "Velmar/Network/Remote/RCOpcodeTable.h"

#include <algorithm>

#include "Velmar/Network/Remote/RCTransaction.h"

namespace Velmar {

namespace {

constexpr uint8_t kRCOpcodeTableH = RCOpcodeInfo::kToClient;
constexpr uint8_t kRCOpcodeTableC = RCOpcodeInfo::kToHost;

}  // namespace

const std::vector<RCOpcodeInfo>& RCGetOpcodeTable() {
  // opcode, name, direction, one-way, buffer, lock call, name only
  static const std::vector<RCOpcodeInfo> sTable = {
      {-101, "Cancel Query", kRCOpcodeTableC, true, 28, false, false},
      {-67, "NotifyOfConflict", kRCOpcodeTableH, true, 1604, true, false},
      {-64, "Notify", kRCOpcodeTableH, true, 1092, true, false},
      {13, "RCUploadToHost", kRCOpcodeTableC, false, 0, false, false},
      {14, "RCUploadListToHostTempLocation", kRCOpcodeTableC, false, 0, false, false},
      {15, "RCDownloadFromHost", kRCOpcodeTableC, false, 0, false, false},
      {20, "Get DSN List", kRCOpcodeTableC, false, 0, false, false},
      {21, "Create ODBC Connection", kRCOpcodeTableC, false, 17966, false, false},
      {22, "ODBC Connection Command", kRCOpcodeTableC, false, 514, false, false},
      {23, "ODBC Query", kRCOpcodeTableC, false, 0, false, false},
      {30, "Perform Script on Server", kRCOpcodeTableC, false, 0, false, true},
      {60, "Lock", kRCOpcodeTableC, false, 2085, true, false},
      {61, "Upgrade", kRCOpcodeTableC, false, 80, true, false},
      {62, "Unlock", kRCOpcodeTableC, false, 76, true, false},
      {63, "Request Notification", kRCOpcodeTableC, false, 72, true, false},
      {65, "Kill All Locks", kRCOpcodeTableC, false, 29, true, false},
      {66, "Lock Finished", kRCOpcodeTableH, false, 193, true, false},
      {70, "Host Commit", kRCOpcodeTableC, false, 0, false, false},
      {71, "Host Create Record", kRCOpcodeTableC, false, 2063, false, false},
      {72, "Host Get Serial", kRCOpcodeTableC, false, 2565, false, false},
      {73, "Host Update Table", kRCOpcodeTableC, false, 26, false, false},
      {75, "ConnectToServer", kRCOpcodeTableC, false, 5120, false, false},
      {77, "GetFileList", kRCOpcodeTableC, false, 0, false, false},
      {78, "Open File", kRCOpcodeTableC, false, 2334, false, false},
      {80, "Login", kRCOpcodeTableC, false, 9001, false, false},
      {81, "Logout", kRCOpcodeTableC, false, 20, false, false},
      // A host asks its clients for their time stamp too.
      {82, "HostTimeStamp", RCOpcodeInfo::kBothWays, false, 131, false, false},
      {83, "GetFileSize", kRCOpcodeTableC, false, 24, false, false},
      {84, "GetGuestCount", kRCOpcodeTableC, false, 24, false, false},
      {85, "Build Index", kRCOpcodeTableC, false, 202, false, false},
      {86, "Query Program", kRCOpcodeTableC, false, 0, false, false},
      {87, "Adjust Reference Count", kRCOpcodeTableC, false, 56, false, false},
      {88, "Upload Binary Data", kRCOpcodeTableC, false, 0, false, false},
      {89, "Compare Mod Counts", kRCOpcodeTableC, false, 0, false, false},
      {90, "Download With Lock", kRCOpcodeTableC, false, 0, false, false},
      {91, "Upload With Lock", kRCOpcodeTableC, false, 0, false, false},
      {92, "Download List", kRCOpcodeTableC, false, 0, false, false},
      // The host sends a prepared temporary file down to its client.
      {93, "Download From Temp File", kRCOpcodeTableH, false, 0, false, false},
      {95, "Download File", kRCOpcodeTableC, false, 1048576, false, false},
      {96, "Download Thumbnail", kRCOpcodeTableC, false, 1048576, false, false},
      {97, "Verify Container", kRCOpcodeTableC, false, 44, false, false},
      {98, "Get Container URL", kRCOpcodeTableC, false, 4119, false, false},
      {99, "Transfer Container", kRCOpcodeTableC, false, 554, false, false},
      {102, "Change Session Name", kRCOpcodeTableC, false, 429, false, false},
      {103, "TransactInfo", kRCOpcodeTableC, false, 4124, false, false},
      {104, "Send AppleId Mail on Server", kRCOpcodeTableC, false, 0, false, true},
      {105, "Send PSOS result to client", kRCOpcodeTableH, false, 0, false, false},
  };
  return sTable;
}

const RCOpcodeInfo* RCFindOpcode(int8_t opcode) {
  const std::vector<RCOpcodeInfo>& table = RCGetOpcodeTable();
  auto it = std::lower_bound(table.begin(), table.end(), opcode,
                             [](const RCOpcodeInfo& row, int8_t op) { return row.opcode < op; });
  return it != table.end() && it->opcode == opcode ? &*it : nullptr;
}

bool RCIsHostToClientOpcode(int8_t opcode) {
  const RCOpcodeInfo* row = RCFindOpcode(opcode);
  return row != nullptr && row->TravelsToClient();
}

uint32_t RCGetReplyRoom(int8_t opcode) {
  switch (opcode) {
    // The upload and download family and the calls derived from it, whose
    // replies carry packed blocks, and the file and thumbnail downloads.
    case 13: case 14: case 15: case 20: case 23: case 70: case 77: case 86:
    case 88: case 89: case 90: case 91: case 92: case 93: case 95: case 96:
      return kRCLargeReplyRoom;
    default:
      return RCNetworkStack::kReplyRoom;
  }
}

}  // namespace Velmar
