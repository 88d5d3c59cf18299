// Velmar::DBFieldSpec: one value slot of a record: the table occurrence a
// field is seen through, the field, and the repetition (1 for the first).
// A plain value, always copied; the repetition is held big-endian because
// the whole record is copied byte for byte into stored definitions.
//
// Key forms:
//   field-and-repetition key  the field key with the repetition bytes
//                             joined onto its sub-key (none for 1, one byte
//                             for 2..127, value + 0x7F80 big-endian from 128)
//   field-spec key            the field-and-repetition key when the table
//                             key is KUnknown; otherwise the packed form
//                             L, L-1, 00, t, table bytes, f, field bytes +
//                             repetition bytes
// Stream form: table key (length byte and bytes), field key likewise, the
// repetition as 2 bytes big-endian; 14 bytes at most.
//
// Readers of stored keys and streams check every length before they read:
// a short, over-long or malformed form gives KUnknown keys and repetition 1
// (keys) or a failed stream (streams), never bytes from beyond its end.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class CRCContext;
class DBField;
class DBFileUser;
class DBTableAliasCatalog;
class HBPosition;
class Locale;
class SwapIStream;
class SwapOStream;

// What the name parser needs of a file's schema: the table occurrence of a
// name and the field of a name in the field catalog of a table occurrence's
// base table.  The table-occurrence catalog answers it for the file.
class DBFieldSpecNames {
 public:
  virtual ~DBFieldSpecNames() = default;
  virtual bool FindTableOccurrence(const unistring& name, HBAbstractKey& tableKey) const = 0;
  virtual bool FindField(const HBAbstractKey& tableKey, const unistring& name,
                         HBAbstractKey& fieldKey) const = 0;
};

class DBFieldSpec {
 public:
  DBFieldSpec();
  DBFieldSpec(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey, int16_t repetition) {
    Set(tableKey, fieldKey, repetition);
  }

  void Set(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey, int16_t repetition);
  // From a field-spec key in either form.
  void Set(const HBAbstractKey& fieldSpecKey);
  // Parses "Table::Field[n]", "${Table}::${Field}(n)" and the forms without
  // a table relative to `tableKey`.  102: field not found (or empty text),
  // 106: table occurrence not found.  Always assigns.
  Error Set(const DBFieldSpecNames& names, const unistring& text, const HBAbstractKey& tableKey);

  const HBAbstractKey& GetTableKey() const { return mTableKey; }
  const HBAbstractKey& GetFieldKey() const { return mFieldKey; }
  int16_t GetRepetition() const;
  void SetRepetition(int16_t repetition);

  void GetFieldSpecKey(HBKey<15>& out) const;
  void GetFieldRepetitionKey(HBAbstractKey& out) const;
  static void AppendRepetition(HBAbstractKey& key, int16_t repetition);
  static void ExtractRepetition(const HBAbstractKey& key, HBAbstractKey& fieldKey,
                                int16_t& repetition);
  static bool IsPackedKey(const HBAbstractKey& key);

  // True while the stream is good.
  bool Read(SwapIStream& stream);
  void Write(SwapOStream& stream) const;
  bool Read(HBPosition& position, const HBAbstractKey& key);
  void Write(HBPosition& position, const HBAbstractKey& key) const;
  void UpdateCRC(CRCContext& context) const;

  // ---- text names ----
  // Flags of GetName.
  static constexpr uint32_t kNameNoTablePrefix = 1;
  static constexpr uint32_t kNameQuote = 2;
  static constexpr uint32_t kNameShowAccessError = 4;
  // "Occurrence::Field[n]": the occurrence's name and "::" unless flag 1
  // (only for occurrence keys), the field's name, and the repetition when
  // above 1.  Flag 2 quotes names that are not valid in formulas.  A field
  // without a name gives the empty text, unless flag 4: then, as for a
  // field the user may not see, the prefix is followed by the text of the
  // field's access error.  `field` is the field of this specification in
  // the occurrence's base table (may be null: none).
  unistring GetName(DBTableAliasCatalog* catalog, const DBField* field, uint32_t flags) const;
  // The same with the field looked up in the field catalog of the table.
  unistring GetName(DBTableAliasCatalog* catalog, uint32_t flags = 0) const;
  unistring GetName(DBFileUser* fileUser, uint32_t flags = 0) const;

  bool operator==(const DBFieldSpec& other) const;
  bool operator!=(const DBFieldSpec& other) const { return !(*this == other); }
  bool operator<(const DBFieldSpec& other) const;

 private:
  HBSerialKey<5> mTableKey;
  HBSerialKey<5> mFieldKey;
  uint8_t mRepetition[2];  // big-endian
};

// Orders specifications by their names for lists shown to the user.  Mode
// 1: by field name in the locale's collation.  Mode 0: fields of the
// current table first, each group by name (the others with their table
// prefix).  Other modes keep no order.  Equal specifications never sort
// before each other.
class CompareFieldSpecs {
 public:
  CompareFieldSpecs(DBFileUser* fileUser, const HBAbstractKey& currentTable, const Locale& locale,
                    int32_t mode);
  bool operator()(const DBFieldSpec& a, const DBFieldSpec& b) const;

 private:
  DBFileUser* mFileUser;
  HBSerialKey<5> mCurrentTable;
  const Locale& mLocale;
  int32_t mMode;
};

// Sorts with CompareFieldSpecs (not stable).
void SortFieldSpecList(std::vector<DBFieldSpec>& list, DBFileUser* fileUser,
                       const HBAbstractKey& currentTable, const Locale& locale, int32_t mode = 0);

// Removes each element equal to its predecessor.
void CleanSortedFieldSpecList(std::vector<DBFieldSpec>& list);

class DBUniqueFieldSpecList {
 public:
  bool Add(const DBFieldSpec& spec);
  bool Remove(const DBFieldSpec& spec);
  bool Contains(const DBFieldSpec& spec) const;
  const std::vector<DBFieldSpec>& GetList() const { return mList; }

 private:
  std::vector<DBFieldSpec> mList;
};

}  // namespace Velmar
