// Velmar::DBProgramPosition: writes a query program, the keyed tree of
// steps and data that DBQueryProgram runs.
//
// Under the root key R:
//   [R][KInstructions][n]  the node of step n (serial keys 1, 2, 3... in
//                          the order the steps are created); it always
//                          holds KOpcode, one byte
//   [R][KUpload][m]        data sent with the program
//   [R][KDownload][m]      data that comes back; [KDownload][KBegin] holds
//                          the program's error when it ran on a host
// Upload and download keys draw their numbers m from one counter starting
// at 1, so no number is used twice in one program.
//
// Usage: SetRootPosition once, then CreateNextInstruction per step and the
// data-key calls for the step's data.  The query-program runner owns one
// position per program.
//
// Thread-safety: one thread writes a program.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBFileUser;
class DBRelation;

class DBProgramPosition {
 public:
  // Step codes this class writes.
  static constexpr uint8_t kProjection = 11;
  static constexpr uint8_t kJoinProjection = 12;
  static constexpr uint8_t kLookupValue = 17;
  static constexpr uint8_t kExistsInIndex = 18;

  DBProgramPosition();
  virtual ~DBProgramPosition();

  // The program lives under `key` below `position`; the data position is
  // anchored there.
  void SetRootPosition(const HBPosition& position, const HBAbstractKey& key);
  // Gives a new step the next number, anchors `position` at its node and
  // stores `code` under KOpcode; `key` receives the step's number.
  void CreateNextInstruction(uint8_t code, HBPosition& position, HBAbstractKey& key);
  // [KUpload][m] and [KDownload][m] with the next data number.
  void GetNextUploadDataKey(HBAbstractKey& key);
  void GetNextDownloadDataKey(HBAbstractKey& key);
  // Anchors `position` at the data node `dataKey` (made when missing).
  void GetDataPosition(HBPosition& position, const HBAbstractKey& dataKey);
  // Stores the step's global access key (KFileIsGlobalAccess) when the
  // file user has global access to a hosted file over a live connection;
  // nothing otherwise.  This build opens no hosted files, so it never
  // writes one: a local step runs with the caller's own access.
  static void PutGlobalAccessKey(const DBFileUser& user, HBPosition& step,
                                 const HBAbstractKey& stepKey);
  // A projection step (code 11) over the records at `source`, writing the
  // values of the relation's match fields on the `direction` side to
  // `dest`.  Its projection list holds, per join predicate, under the key
  // of the field on the `direction` side, two bytes: the data type of the
  // field on the other side and that field's index language (0 unless
  // text).  103 for a relation without predicates (the step stays).
  Error CreateProjection(const DBFileUser& user, const HBAbstractKey& table,
                         const HBAbstractKey& source, const HBAbstractKey& dest,
                         const DBRelation& relation, bool direction);

  const HBPosition& GetRoot() const { return mRoot; }
  const HBAbstractKey& GetRootKey() const { return mRootKey; }

 protected:
  HBPosition mRoot;
  HBPosition mDataPosition;
  HBKey<64> mRootKey;
  HBSerialKey<9> mNextStep;
  HBSerialKey<9> mNextData;
};

}  // namespace Velmar
