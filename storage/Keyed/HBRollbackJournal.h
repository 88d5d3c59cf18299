// Velmar::HBRollbackJournal: keeps the last flushed state of a database
// file recoverable while the file is being rewritten.
//
// A flush writes many pages in place; a process killed half way would
// leave a tree whose pages come from two different states (a split whose
// new page is written but whose parent is not), and entries flushed long
// before can become unreachable.  The journal prevents that without
// changing the database file's format: before the first write to any
// 4096-byte unit of the file since the last durable flush, the unit's
// on-disk bytes (for an encrypted file its ciphertext, so that putting it
// back is byte-exact) are appended to a journal file beside the database
// and synced.  Once a flush has written every dirty page and synced the
// file, the journal is voided (Commit: its header is zeroed and synced).  When a database is opened and
// its journal holds records, a writer must have died between two durable
// flushes: RollBackIfHot writes the saved units back, cuts the file to
// its length at the last durable flush and syncs it, which gives the file
// exactly as that flush left it.
//
// The journal file is the database's native path with "-journal" added,
// created with the database's permission bits.  It goes with the name: a
// journal must be copied, moved or deleted together with its file.  In a
// folder that refuses new files the file is written without a journal (a
// line in the debug log says so).
// Layout (big-endian): a 32-byte header (magic "CVRBJRNL", version 1, unit
// size 4096, the database's length when the journal was started, a random
// salt, CRC-32 of the preceding 28 bytes), then records of the unit number
// (4 bytes), CRC-32 over salt, unit number and bytes (4 bytes) and the
// 4096 unit bytes.  Records are only ever appended and synced before the
// database is touched, so a journal cut short by a crash while it was
// being written ends in a record that fails its check: replay stops there,
// and those units were never overwritten.  A header that fails its check
// means nothing was written to the database yet: the journal is ignored.
//
// While it holds records, the owning process keeps an exclusive flock on
// the journal file: another opener that cannot take it sees a live
// journal (its owner is still at work) and leaves it alone.
//
// Thread-safety: every member function takes the journal's own mutex.
// REQUIRES: the owning HBFile is open for writing while Protect* run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

class HBFile;

class HBRollbackJournal {
 public:
  static constexpr uint32_t kUnitSize = 4096;
  static constexpr uint32_t kHeaderSize = 32;
  static constexpr uint32_t kRecordSize = 8 + kUnitSize;
  static constexpr const char* kNameSuffix = "-journal";

  // The journal of `file` (not yet created on disk).
  explicit HBRollbackJournal(HBFile& file);
  // Closes the journal file and gives up its lock; its content stays, so a
  // journal that was not committed is rolled back at the next opening.
  ~HBRollbackJournal();
  HBRollbackJournal(const HBRollbackJournal&) = delete;
  HBRollbackJournal& operator=(const HBRollbackJournal&) = delete;

  // The journal path of a database at native path `databasePath`.
  static std::string PathFor(const std::string& databasePath);

  // At opening, with `file` open and nothing of it cached yet.  Without a
  // journal, with a void, empty or unreadable one, or with one that another
  // open still owns: 0, nothing changed (a dead journal is deleted when
  // `writable`).  With records: for a writable opening they are put back
  // and the journal deleted; a read-only opening gets 6 and the file is
  // left as it is, so that a later opening for writing can repair it.
  static Error RollBackIfHot(HBFile& file, bool writable);

  // Saves, before they are overwritten or cut off, the units that a write
  // of `length` bytes at `offset` touches (ProtectRange), the given units
  // (ProtectUnits; one sync for all of them), or every unit from
  // `newLength` on (ProtectTail, before the file is shortened).  Units
  // already saved since the last commit, and units beyond the file's
  // length at the last commit, need nothing.  An error means the journal
  // could not be made durable: the caller must not write.
  Error ProtectRange(int64_t offset, uint64_t length);
  Error ProtectUnits(std::vector<uint32_t> units);
  Error ProtectTail(int64_t newLength);

  // After every dirty page was written and the database synced: voids the
  // journal durably.  What is on disk now is the new rollback point.
  Error Commit();
  // After a clean close: deletes the (committed) journal file.
  void Remove();
  // After a forced close: gives up the journal file (its records stay for
  // the next opening to roll back) and refuses every later Protect call.
  void Abandon();
  // True while records wait for a commit.
  bool IsActive() const { return mActive.load(); }

 private:
  Error StartLocked();
  Error SaveLocked(const std::vector<uint32_t>& units);
  void CloseFdLocked();

  HBFile& mFile;
  std::string mPath;
  Mutex mMutex;
  int mFd = -1;
  std::atomic<bool> mActive{false};
  bool mAbandoned = false;
  bool mUnavailable = false;  // the folder takes no journal
  uint64_t mOriginalLength = 0;
  uint32_t mSalt = 0;
  uint64_t mAppendAt = 0;
  std::unordered_set<uint32_t> mSaved;
};

}  // namespace Velmar
