// Velmar::DBAccess: the record-access rule that a privilege set grants on
// one base table: for creating, viewing, editing and deleting records
// whether it is allowed (1), forbidden (0) or allowed where a calculation
// yields true (2, "Limited"); and the default access level of the
// table's fields (1 none, 2 view only, 3 modifiable).
//
// Stored form, under a privilege set's node of the table:
//
//   KType   2 bytes: byte 0 the four row levels, two bits each (create
//           bits 7-6, view 5-4, edit 3-2, delete 1-0); byte 1 bits 1-0 the
//           field level, bits 7-2 kept as found
//   6 + selector   the Limited calculation of that selector
//
// Global access (a full-access file user, or any code running while an
// access calculation is evaluated) passes every test, so access
// calculations never recurse into access tests.  The flag that says an
// access calculation runs lives in the thread's DBSessionInfo, and is set
// and cleared by a scope guard.
//
// Thread-safety: a rule is read-only once built; callers share it through
// a table proxy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class CRCContext;
class DBCursor;
class DBFileUser;
class DBFilterCalc;
class HBPosition;

enum DBAccessLevel : int32_t {
  kDBAccessUnknown = 0,
  kDBAccessNone = 1,
  kDBAccessViewOnly = 2,
  kDBAccessModifiable = 3,
};

class DBAccess {
 public:
  enum Selector : int32_t { kCreate = 0, kView = 1, kEdit = 2, kDelete = 3 };
  enum RowLevel : int32_t { kNotAllowed = 0, kAllowed = 1, kLimited = 2 };

  // The empty rule: nothing allowed, fields without access.
  DBAccess();
  // The rule of the file user's privilege set for a table; KUnknown and
  // temporary tables allow everything.
  DBAccess(DBFileUser* fileUser, const HBAbstractKey& tableKey);
  ~DBAccess();
  DBAccess& operator=(const DBAccess& other);
  DBAccess(const DBAccess& other);
  bool operator==(const DBAccess& other) const;

  void InitMembers();
  void DisposeMembers();

  // Reads the rule at the position's node; the rule then has no file user.
  void Load(HBPosition& position, DBFileUser* fileUser);
  // Writes the KType value (keeping bits 7-2 of byte 1).
  void Save(HBPosition& position) const;
  // The raw KType bytes; 0x00 0x01 and false when absent.
  static bool GetDiskFormat(HBPosition& position, uint8_t out[2]);
  void UpdateCRC(CRCContext& context) const;

  RowLevel GetRowAccessLevel(Selector selector) const;
  int32_t GetStoredLevel(Selector selector) const { return mLevel[selector]; }
  void SetRowLevel(Selector selector, int32_t level) { mLevel[selector] = level; }
  DBAccessLevel GetFieldLevel() const { return DBAccessLevel(mFieldLevel); }
  void SetFieldLevel(int32_t level) { mFieldLevel = level; }
  bool HasAnyAccess() const;
  // Whether access tests pass at once: an access calculation runs on this
  // thread, or the file user has global access.
  static bool HasGlobalAccess(const DBFileUser* fileUser);
  // The per-record test of a selector against the cursor's record (no
  // cursor: the table-level answer).
  bool HasRowAccess(Selector selector, DBCursor* cursor) const;

  // Whether an access calculation runs on this thread on behalf of
  // `guestId` (the guest a host thread acts for, SpoofUser; 0 for the
  // thread's own user).  The flag is per thread and per guest: another host
  // thread serving the same guest does not see it.
  static bool IsEvaluatingAccess(uint32_t guestId);

  // Sets the thread's access-evaluation flag for its lifetime, for the
  // guest the thread acts for at construction.
  class EvaluationScope {
   public:
    EvaluationScope();
    ~EvaluationScope();
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;

   private:
    bool mPrevious;
    uint32_t mPreviousGuest;
  };

 private:
  std::array<int32_t, 4> mLevel{};
  std::array<std::unique_ptr<DBFilterCalc>, 4> mCalc;
  int32_t mFieldLevel = kDBAccessNone;
  DBFileUser* mFileUser = nullptr;
};

}  // namespace Velmar
