// Stored find requests.
//
// While a window is in find mode the requests the user types are records
// of their own: each request row holds, per field, the text typed into the
// field, and a marker saying whether the row omits its matches.
// Velmar::DBRequestSet keeps them as a row set of the table occurrence in
// the file user's temporary file, apart from the table's records, at
// [table occurrence][KList][set id]:
//
//   KItems        the record-id list of the request rows
//   KRequests     one node per request row, under the row's serial key;
//                 field values stored as a record stores them (DBData::Save
//                 under the field spec key); an empty value under KBegin
//                 marks an omit row
//   KJoinResults  join results cached while the find is solved
//
// Velmar::DBRequestCursor edits the rows with the data operations of a
// record cursor; changes join a DBTransaction like record changes.  The
// find engine reads the rows with DBPredicateBuilder::ParseRequestSet.
//
// Velmar::DBRequestValidator checks (and may rewrite) request text when a
// field is committed; Velmar::DBRequestTranslator moves request text from
// one locale's conventions to another's; Velmar::OverrideValidationErrors
// lets invalid request text stand.
//
// A set deletes its stored rows when it is destroyed unless its owner set
// the keep flag.  Sets are shared; Create returns the registered set of a
// given id.
//
// Thread-safety: as for row sets and cursors: one thread edits a set.
#pragma once

#include <memory>

#include "Velmar/DBEngine/Find/DBFindParser.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

class DBField;
class DBFieldSpec;
class DBFileUser;
class DBTransaction;

class DBRequestSet : public DBRowSet {
 public:
  // The set at [table][KList][id]: the set registered with the table's
  // proxy under that key, else a new one (registered).  With id KNull the
  // set gets a fresh serial id.  `error` (may be null) receives the set's
  // construction error.  Null when the user has no proxy for the table.
  static std::shared_ptr<DBRequestSet> Create(DBFileUser& user, const HBAbstractKey& table,
                                              const HBAbstractKey& id, Error* error);

  DBRequestSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
               const HBAbstractKey& key, RowSetKeyType kind);
  // Deletes the set's stored node unless the keep flag is set.
  ~DBRequestSet() override;

  // A DBRequestCursor on the set, before its first row (the caller owns it).
  DBCursor* MakeCursor() override;
  DBAbstractRidList* GetRowIdList() override { return &mRows; }
  const DBAbstractRidList* GetRowIdList() const override { return &mRows; }
  void FlushToDisk() const override;
  // Reads rows stored under `key` at `from` (KNull: `from` itself).
  void LoadSet(const HBPosition& from, const HBAbstractKey& key, bool otherFile) override;
  // Copies the rows (KItems, KRequests) to `key` under `to`; a set built
  // with an error deletes `key` there instead.
  void SaveSet(HBPosition& to, const HBAbstractKey& key) const override;

  // This set's rows become copies of `other`'s.
  void Copy(DBRequestSet& other);
  // Removes every row.
  void ClearSet();
  // The set itself, shared; empty while it is being destroyed.
  std::shared_ptr<DBRequestSet> GetRequestSetPtr();

  // The last sub-key of the set's key.
  const HBAbstractKey& GetId() const { return mId; }
  void SetKeep(bool keep) { mKeep = keep; }
  bool GetKeep() const { return mKeep; }

 private:
  DBRidList mRows;
  HBKey<32> mId;
  bool mKeep = false;
};

class DBRequestCursor : public DBCursor {
 public:
  DBRequestCursor();
  // On the row `rowKey` of `set` (KBegin: before the first row).
  DBRequestCursor(const std::shared_ptr<DBRequestSet>& set, const HBAbstractKey& rowKey);
  // The copy's row position starts unassociated.
  DBRequestCursor(const DBRequestCursor& other);
  ~DBRequestCursor() override;

  DBCursor* MakeCursor() const override { return new DBRequestCursor(*this); }
  bool operator==(const DBRequestCursor& other) const;
  bool operator!=(const DBRequestCursor& other) const { return !(*this == other); }
  bool IsFindRequest() const override { return true; }
  bool IsReadable() override { return true; }
  bool IsWriteable() override { return true; }
  bool IsDeleteable() override { return true; }
  // The set holds the current row.
  bool RowExists() const;

  // A new row, after the current one or at the end (`atEnd`), with the
  // values of `source` when given.  -1 when the set has no storage, 200
  // for an unreadable source, 101 for a source row that does not exist.
  Error Create(DBTransaction& transaction, DBCursor* source, bool atEnd);
  // Removes `count` rows from the current one on.
  Error Delete(DBTransaction& transaction, int64_t count, InteractiveErrorHandler* handler);
  Error DeleteAll(DBTransaction& transaction, InteractiveErrorHandler* handler);

  // The request text of a field of the current row (a global field: the
  // table's global value).  202 for a field without access.
  Error GetData(DBData& value, const DBFieldSpec& spec, const DBField* field, uint16_t loadFlags,
                uint16_t summaryParameter) override;
  // Validates and stores request text.  201 for a field without access, a
  // summary or a container field.
  Error PutData(DBTransaction& transaction, DBData& value, const DBFieldSpec& spec,
                const DBField& field, InteractiveErrorHandler* handler, bool fullValidation);
  Error ValidateData(DBTransaction& transaction, DBData& value, const DBField& field,
                     const DBFieldSpec& spec, InteractiveErrorHandler* handler,
                     bool fullValidation);

  // 101 when the row's node is missing (the position is then invalid).
  Error SetupRowPos(bool forRead, bool force) override;
  // Set up on first use after the cursor moved.
  HBPosition* GetRowPos() override;
  // [set key][KRequests][row key].
  void GetKeyPath(HBAbstractKey& out) const override;
  Error OpenRow(DBTransaction& transaction) override;
  Error CommitRow(DBTransaction& transaction, HBPosition& saved, HBPosition& position,
                  int32_t state) override;
  void RevertRow(DBTransaction& transaction, HBPosition& saved, int32_t state) override;
  void ReleaseRow(bool) override {}
  void Flush() override;

  // Whether the current row omits its matches.
  bool GetOmitState();
  // `toggle` flips the marker, otherwise it becomes `omit`.
  Error SetOmitState(DBTransaction& transaction, bool toggle, bool omit);

 private:
  DBRequestSet* GetRequestSet() const;
  void Notify(const HBAbstractKey& rowKey) const;

  HBPosition mRowPos;
};

// Checks request text as the user commits a field: operands of number
// fields (when strict) and of date and time fields are validated and may
// be rewritten in canonical form.
class DBRequestValidator : public DBFindParser {
 public:
  DBRequestValidator(Text& text, const Locale& locale, DBDataType type, bool strict,
                     bool lenient);
  Error Validate() const;
  Error Process(const Text& operand, uint32_t position, Opcode op, bool relaxed, uint32_t& next,
                uint32_t& end) const override;

 private:
  bool mStrict;
  bool mLenient;
};

// Rewrites request text from its locale into `target`: operands of
// number, date and time fields take the target's separators and order.
class DBRequestTranslator : public DBFindParser {
 public:
  DBRequestTranslator(Text& text, const Locale& locale, DBDataType type, const Locale& target);
  void Translate() const;
  Error Process(const Text& operand, uint32_t position, Opcode op, bool relaxed, uint32_t& next,
                uint32_t& end) const override;

 private:
  Locale mTarget;
};

// The error handler that lets invalid request values stand: 500, 501,
// 502 and 508 become 0, any other error passes.
class OverrideValidationErrors : public InteractiveErrorHandler {
 public:
  void Process(Error& error) override;
};

}  // namespace Velmar
