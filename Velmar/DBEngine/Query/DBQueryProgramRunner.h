// Velmar::DBQueryProgramRunner: the client's handle on one query program
// at a time, and Velmar::DBCancelRemoteQueryProgram, the cancel of a
// program running on a host (opcode -101 "Cancel Query").
//
// A writer calls SetRemoteConnection before its first instruction: that
// drops the previous program and starts an empty one under KIndex of the
// runner's own temporary position.  Execute then runs the program in this
// process (a local file) or on the host (a hosted file, opcode 86), and
// the writer reads its results from its download nodes before the next
// SetRemoteConnection, Clear or destruction.
//
// A program of a hosted file travels in one opcode-86 call
// (DBRemoteQueryProgram) when the file's connection is live; a call that
// cannot be made answers 20603, which the callers treat as "the host did
// not do it" and do the work themselves where they can (sorts do).
//
// Thread-safety: a runner belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBProgramPosition;
class DBRemoteQueryProgram;
class DBRowSet;
class DBSession;
class DBSortSpec;
class DBTempPosition;
class HBPosition;

// Destroys and frees an object held by the find-row solver; a null
// pointer is ignored.
template <typename T>
struct DeletePointer {
  void operator()(T* object) const { delete object; }
};

class DBQueryProgramRunner {
 public:
  // Calls from the runner's file user's thread.  No program yet.
  explicit DBQueryProgramRunner(const DBFileUser& user);
  ~DBQueryProgramRunner();
  DBQueryProgramRunner(const DBQueryProgramRunner&) = delete;
  DBQueryProgramRunner& operator=(const DBQueryProgramRunner&) = delete;

  // Forgets the current program.
  void Clear();
  // Starts a new, empty program; it is to run on the host when `user`'s
  // database file has a connection to one.
  void SetRemoteConnection(const DBFileUser* user);
  // Runs the current program: in this process with `session`, or on the
  // host (20603 when it cannot be sent).  -1 without a program.
  DBError Execute(DBSession* session);

  // Sorts a hosted file's row set on the host: the sorted tree is copied
  // to `dest`/`destKey`.  -1 when the set is not to be sorted there (a
  // local file, 10 rows or fewer, a sort field the host cannot reach, a
  // busy host, or with `keepLocal` a set whose records are mostly cached
  // here); 1 when cancelled or the result cannot be copied.
  DBError RemoteSort(DBRowSet& set, const DBSortSpec& spec, HBPosition& dest,
                     const HBAbstractKey& destKey, bool keepLocal);

  // Key paths of the runner's database file, asked of the host for a
  // hosted file (instructions 41 and 42) and of the file itself otherwise.
  // Whether the file has a value at `path`.
  bool NodeExists(const HBAbstractKey& path);
  // The key stored at `path` (at most `room` bytes with its length byte);
  // false when there is none.
  bool Get(const HBAbstractKey& path, HBAbstractKey& key, uint32_t room);
  // A key stored at `path` (returned), or else whether `other` exists.
  bool MemberExists(const HBAbstractKey& path, HBAbstractKey& key, const HBAbstractKey& other);
  // Writes the changed members of a catalog into the host's file: each key
  // of `changed` (in key order) is copied from `current` to catalogPath +
  // KItems, or deleted there when `current` has no value at it.  Used for
  // hosted files; true when the program ran without error.
  bool UploadMultiple(const HBAbstractKey& catalogPath, HBPosition& changed, HBPosition& current);
  // Deletes the table, or truncates it for the lock user with `lockId`
  // (who holds lock type 9 on it).  -1 without a database file.
  DBError DeleteTable(const HBAbstractKey& table, bool truncate, uint32_t lockId);

  DBProgramPosition* GetProgramPosition() const;
  bool IsRemote() const { return mRemote; }

 private:
  const DBFileUser& mFileUser;
  std::unique_ptr<DBTempPosition> mTempPosition;
  std::unique_ptr<DBProgramPosition> mProgram;
  // The call that carries the program of a hosted file.
  std::unique_ptr<DBRemoteQueryProgram> mRemoteProgram;
  const DBFileUser* mRemoteUser = nullptr;
  bool mRemote = false;
};

// Opcode -101: the client asks the host to stop the long instruction of
// one of its query-program calls.
class DBCancelRemoteQueryProgram : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = -101;
  static constexpr uint32_t kBufferSize = 28;

  // A call for the file user's host connection.
  explicit DBCancelRemoteQueryProgram(const DBFileUser& user);
  // A received call.
  DBCancelRemoteQueryProgram(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                             uint32_t length, bool owned);

  // 20603 when the connection is not live; otherwise the send's result.
  // The payload is the call number as one unsigned 64-bit value: the
  // 16-bit high part of the call's transaction id shifted by 32, or-ed
  // with its low 32 bits.
  DBError Call(uint64_t callNumber);
  // The host side: the running operation of that call number is aborted
  // when it belongs to this call's connection.  A number not running is
  // not an error.
  int32_t Perform() override;
};

}  // namespace Velmar
