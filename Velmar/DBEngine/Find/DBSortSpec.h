// Velmar::DBSortSpec: the ordered list of sort fields of a sorted set.
//
// Found sets, portals, script steps, exports and relationships sort by a
// specification: entry 0 is the outermost sort level, the last entry the
// innermost.  Each entry names the sort field, its order (ascending,
// descending or the order of a value list), an optional summary field
// whose values reorder the groups of that level, and the locale whose
// collation sorts text (0: the field's index language).  Levels count from
// the innermost entry: with N entries the last is level 1, the first level
// N, matching the group levels of the sort trees.
//
// Stream form (big-endian): flags (2 bytes), entry count (2 bytes), then
// per entry the field spec and the summary field spec in their stream
// form, the value-list key (length byte and at most 5 bytes), the order
// byte and the locale type (4 bytes).  It is stored in database files
// under the keys of the owners and must not change.  A specification is
// hashed (MD5, flags excluded) so that sorted sets of the same sort can be
// found again.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class CRCContext;
class DBFileUser;
class HBPosition;
class SwapIStream;
class SwapOStream;

class DBSortSpec {
 public:
  // Flag bit 0: the order is not kept while records are added or changed.
  static constexpr uint16_t kDontMaintainOrder = 0x0001;

  class Entry {
   public:
    enum SortOrder : uint8_t {
      kAscending = 0,
      kDescending = 1,
      kCustom = 2,  // the order of the value list
    };

    // Both field specs (KUnknown, KUnknown, 1), no value list, ascending,
    // locale 0.
    Entry();
    Entry(SortOrder order, const DBFieldSpec& field, const HBAbstractKey& valueList,
          const DBFieldSpec& summaryField, Locale::Type locale);

    const DBFieldSpec& GetFieldSpec() const { return mField; }
    void SetFieldSpec(const DBFieldSpec& field) { mField = field; }
    const DBFieldSpec& GetSummaryFieldSpec() const { return mSummaryField; }
    // True when a summary field reorders the groups of this level.
    bool HasSummaryField() const { return mSummaryField.GetTableKey() != KUnknown; }
    const HBAbstractKey& GetValueList() const { return mValueList; }
    SortOrder GetOrder() const { return mOrder; }
    void SetOrder(SortOrder order) { mOrder = order; }
    // Bit 0 of the order is the direction wherever the order is tested.
    bool IsDescending() const { return (mOrder & 1) != 0; }
    Locale::Type GetLocale() const { return mLocale; }

    bool operator==(const Entry& other) const;
    bool operator!=(const Entry& other) const { return !(*this == other); }
    // By field spec, summary field spec, value list, order, then locale.
    bool operator<(const Entry& other) const;

    // True while the stream is good.  A key longer than 5 bytes keeps its
    // first 5 bytes and fails the stream.
    bool Read(SwapIStream& stream);
    void Write(SwapOStream& stream) const;
    void UpdateCRC(CRCContext& context) const;

   private:
    DBFieldSpec mField;
    DBFieldSpec mSummaryField;
    HBSerialKey<5> mValueList;
    SortOrder mOrder = kAscending;
    Locale::Type mLocale = Locale::Type(0);
    uint32_t mReserved = 0;  // copied with the entry; never stored or compared
  };

  DBSortSpec() = default;

  std::vector<Entry>& GetEntries() { return mEntries; }
  const std::vector<Entry>& GetEntries() const { return mEntries; }
  uint32_t GetCount() const { return uint32_t(mEntries.size()); }
  void Add(const Entry& entry) { mEntries.push_back(entry); }
  uint16_t GetFlags() const { return mFlags; }
  void SetFlags(uint16_t flags) { mFlags = flags; }

  // False when the stream fails (a truncated stream or an over-long key);
  // the specification then holds the announced number of entries, those
  // after the failure defaulted or partly read.
  bool Read(SwapIStream& stream);
  void Write(SwapOStream& stream) const;
  // The stream form as the value under `key` below the position's anchor;
  // Read answers false when no value is stored or it does not read back.
  bool Read(HBPosition& position, const HBAbstractKey& key);
  void Write(HBPosition& position, const HBAbstractKey& key) const;

  // MD5 of the entries (not the flags).
  void GetCRC(uint8_t digest[16]) const;
  void UpdateCRC(CRCContext& context) const;
  // One sub-key of the 16 digest bytes.
  void GetCRCKey(HBAbstractKey& key) const;

  bool operator==(const DBSortSpec& other) const;
  bool operator!=(const DBSortSpec& other) const { return !(*this == other); }
  // Entries lexicographically, then the flags.
  bool operator<(const DBSortSpec& other) const;

  // Some entry's field or summary field belongs to the table occurrence.
  bool HasTable(const HBAbstractKey& tableKey) const;
  // Some entry's field or summary field has the table occurrence and field
  // of `field` (the repetition is not compared).
  bool HasField(const DBFieldSpec& field) const;
  // The level of the first entry whose field spec equals `field`; 0 when
  // none.
  uint32_t FindEntryLevel(const DBFieldSpec& field) const;
  // The level of the first entry whose field key is that of `field` and
  // whose table occurrence, seen in `entryUser`, has the table proxy that
  // the occurrence of `field` has in `specUser`; 0 when none.
  uint32_t FindEntryLevelByBaseTable(DBFileUser& entryUser, DBFileUser& specUser,
                                     const DBFieldSpec& field) const;
  // For the first entry with that field spec: ascending or custom becomes
  // descending; descending is removed (remove true) or becomes ascending.
  // False when there is no such entry.
  bool ToggleEntryOrder(const DBFieldSpec& field, bool remove);
  // Removes the first entry with that field spec; false when none.
  bool RemoveEntry(const DBFieldSpec& field);

 private:
  std::vector<Entry> mEntries;
  uint16_t mFlags = 0;
};

}  // namespace Velmar
