// The query-program interpreter and the instructions that only move keys
// and record-id lists inside a program.
#include "Velmar/DBEngine/Query/DBQueryProgram.h"

#include <vector>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

namespace {

// The debug bit of the file-missing messages.
constexpr unsigned kDBQueryProgramFileMissingBit = 61;

void DBQueryProgramFileMissing(const char* text) {
  if (gDebugger.IsPrintable(kDBQueryProgramFileMissingBit)) gDebugger.Log(std::string(text));
}

}  // namespace

DBQueryProgram::DBQueryProgram(const HBPosition& root) : HBPosition(root) {}

void DBQueryProgram::ReadKey(HBPosition& instruction, const HBAbstractKey& operand, uint32_t room,
                             HBKey<255>& out) {
  out.Clear();
  if (instruction.Get(operand, out, room) != kDataEntry) {
    out.Clear();
    return;
  }
  // A key cut to its room, or bytes that are no key, name nothing.
  if (!HBAbstractKey::IsValid(out.GetBytes())) out.Clear();
}

DBError DBQueryProgram::Execute(DBSession* session, RCTransaction* call) {
  (void)call;
  HBPosition instructions;
  if (!instructions.GetAnchor(*this, KInstructions)) return DBError(-1);
  // The instruction keys first: instructions may change the tree they lie
  // in, and the walk must not depend on the position's place.
  std::vector<HBKey<255>> keys;
  instructions.GetBegin();
  for (HBKey<255> key; instructions.GetNext(key) != kNoEntry;) keys.push_back(key);

  DBError result(0);
  for (const HBKey<255>& key : keys) {
    HBPosition instruction;
    if (!instruction.GetAnchor(instructions, key)) return DBError(-1);
    DBSession* runSession = session;
    int32_t fileId = 0;
    if (session == nullptr && instruction.InternalGetSwapped(KFileId, fileId)) {
      // A call from a guest: the file is the host's file of that id.
      NetHostSession* host = DBSession::GetNetHostSession(false);
      if (host == nullptr) return DBError(-1);
      DBFileUser* fileUser = host->GetFileUserRefFromID(uint32_t(fileId));
      if (fileUser == nullptr) return DBError(18);
      if (!fileUser->IsConnected() || fileUser->GetDBFile() == nullptr) {
        DBQueryProgramFileMissing("DBQueryProgram::Execute - file is not open - kFileMissing");
        return DBError(100);
      }
      // The guest the file user acts for is resolved by the host sessions
      // of the remote-call channel; without them no guest can be found.
      return DBError(18);
    }
    if (runSession == nullptr) runSession = DBSession::GetNetHostSession(false);

    uint8_t opcode[2] = {};
    uint32_t size = 0;
    if (instruction.Get(KOpcode, opcode, size, sizeof opcode) != kDataEntry || size != 1)
      return DBError(-1);
    switch (opcode[0]) {
      case 1: result = QueryVersion(instruction); break;
      case 3:
      case 4: result = NodeManipulation(instruction, opcode[0]); break;
      case 5:
      case 6:
      case 7: result = CombineRidLists(instruction, opcode[0]); break;
      case 8: result = InvertRidList(instruction, runSession); break;
      case 13: result = JoinRidlist(instruction); break;
      default:
        // Finds, projections, joins, sorts, summaries, lookups, value lists
        // and the catalog and table instructions are not part of this
        // interpreter yet; any other code is outside the table.
        result = DBError(-1);
        break;
    }
    if (result.code != 0) return result;
  }
  return result;
}

DBError DBQueryProgram::QueryVersion(HBPosition& instruction) {
  uint16_t version = 0;
  if (instruction.InternalGetSwapped(KSrc, version) && version == kVersion) return DBError(0);
  return DBError(5);
}

DBError DBQueryProgram::NodeManipulation(HBPosition& instruction, uint8_t code) {
  HBKey<255> source, dest;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  if (code == 3 && !dest.IsEmpty()) {
    Delete(dest);
    return DBError(0);
  }
  if (code == 4 && !source.IsEmpty() && !dest.IsEmpty()) {
    HBPosition root(*this);
    return DBError(root.CopyFrom(root, source, dest, false) ? 0 : -1);
  }
  return DBError(-1);
}

DBError DBQueryProgram::CombineRidLists(HBPosition& instruction, uint8_t code) {
  HBKey<255> source, dest;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  if (source.IsEmpty() || dest.IsEmpty()) return DBError(-1);
  if (source == dest) {
    // One list with itself: only the difference changes it.
    if (code == 7) DBRidList(*this, dest, false).Clear();
    return DBError(0);
  }
  DBRidList from(*this, source, false);
  DBRidList into(*this, dest, false);
  if (code == 5) into.AndRids(from);
  if (code == 6) into.OrRids(from);
  if (code == 7) into.DiffRids(into, from);
  return DBError(0);
}

DBError DBQueryProgram::InvertRidList(HBPosition& instruction, DBSession* session) {
  HBKey<255> dest, table;
  ReadKey(instruction, KDest, 256, dest);
  ReadKey(instruction, KTableKey, 6, table);
  int32_t fileId = 0;
  bool haveFile = instruction.InternalGetSwapped(KFileId, fileId);
  if (!haveFile || !DBTableAlias::IsBaseTable(table) || table == KUnknown || dest.IsEmpty() ||
      session == nullptr)
    return DBError(-1);
  DBFileUser* fileUser = session->GetFileUserRefFromID(uint32_t(fileId));
  if (fileUser == nullptr) {
    DBQueryProgramFileMissing("DBQueryProgram::InvertRidList - fileUser is null - kFileMissing");
    return DBError(100);
  }
  // The master list: every record of the table, in the database file.  A
  // table without one has no records.
  HBPosition root(fileUser->GetDBFile());
  HBKey<255> masterKey(table);
  masterKey.Append(KMasterList);
  DBRidList master(false);
  master.Initialize(root, masterKey, false);
  DBRidList list(*this, dest, false);
  if (master.IsDetached() || !master.IsValid()) {
    list.Clear();
  } else {
    list.InvertRids(master);
  }
  return DBError(0);
}

DBError DBQueryProgram::JoinRidlist(HBPosition&) { return DBError(-1); }

void DBQueryProgram::ShowProgram(HBPosition&, RCConnection*, bool) {}

}  // namespace Velmar
