// Velmar::DBQueryProgram: runs a query program, a keyed tree of
// instructions and data.
//
// A program lives below one root node:
//   KInstructions (1)  one node per instruction, keyed by serial keys from 1,
//                      run in key order
//   KUpload (2)        data the writer placed for the instructions
//   KDownload (3)      results the instructions write
// Each instruction node holds its operands under one-byte keys (KOpcode 0,
// exactly one byte; KSrc 1; KDest 2; KFileId 4, a 4-byte big-endian id;
// KTableKey 5; ...).  Key operands are keys stored as values and name nodes
// relative to the program root; a missing key reads as the empty key.
//
// Execute runs the instructions in order and stops at the first that does
// not answer 0; its error is the program's.  Nothing is undone: results that
// earlier instructions wrote stay in the tree.  Errors of the interpreter:
// -1 for a missing instruction list, a missing or malformed opcode, a code
// outside the table, an unsupported instruction or a missing host session;
// 18 for a file user that cannot be found; 100 for a file that is not open
// or a file user missing inside an instruction; 5 for a wrong version.
//
// A program is a position on its root and has no state of its own.  Execute
// runs on the calling thread and takes no lock of its own; the instructions
// lock what they touch.
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBSession;
class RCConnection;
class RCTransaction;

class DBQueryProgram : public HBPosition {
 public:
  // The version QueryVersion accepts.
  static constexpr uint16_t kVersion = 70;

  explicit DBQueryProgram(const HBPosition& root);
  DBQueryProgram(const DBQueryProgram& other) = default;

  // Runs every instruction.  A client running a program in its own process
  // passes its session and no call; the host passes no session and the
  // incoming call.
  DBError Execute(DBSession* session, RCTransaction* call);

  // The instructions of the interpreter itself, each on its instruction
  // position.
  // 1: 0 when KSrc holds the 16-bit big-endian version 70, else 5.
  DBError QueryVersion(HBPosition& instruction);
  // 3 deletes the node at KDest; 4 copies the node at KSrc to KDest.
  DBError NodeManipulation(HBPosition& instruction, uint8_t code);
  // 5, 6, 7: the KDest list becomes KDest & KSrc, KDest | KSrc, KDest - KSrc.
  DBError CombineRidLists(HBPosition& instruction, uint8_t code);
  // 8: the KDest list becomes every record of the KTableKey base table that
  // it did not hold.
  DBError InvertRidList(HBPosition& instruction, DBSession* session);
  // 13: not supported; -1.
  DBError JoinRidlist(HBPosition& instruction);
  // A diagnostic hook; does nothing.
  void ShowProgram(HBPosition& position, RCConnection* connection, bool flag);

 private:
  // The key operand under `operand`, read with at most `room` stored bytes
  // (length byte included); empty when missing or malformed.
  static void ReadKey(HBPosition& instruction, const HBAbstractKey& operand, uint32_t room,
                      HBKey<255>& out);
};

}  // namespace Velmar
