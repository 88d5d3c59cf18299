// Velmar::DBMemberOrdering and its mix-ins: ordered lists kept beside a
// catalog's members, under the catalog's data position (KIndex):
//
//   M_DBNameList   KNameList   collation key of the name -> member key
//                              (a second member whose name collates alike
//                              gets the key with its member key joined on)
//   M_DBCustomList KCustomList position 1..n (HBInt32Key, no gaps) ->
//                              member key
//   M_DBCrcIndex   KGlobal     16-byte digest / member key -> empty
//
// A concrete catalog lists its mix-ins among its bases; each adds itself to
// the catalog's orderings at construction, and the catalog calls Update on
// every member commit and delete while it is open.  Operations on a closed
// catalog whose list is missing fail quietly.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBCatalog;
class DBCatalogMember;
class DBMemberIterator;
class HBPosition;
class RecoverInfo;
class Task;
struct CRC;

class DBMemberOrdering {
 public:
  explicit DBMemberOrdering(DBCatalog* catalog);
  virtual ~DBMemberOrdering() = default;
  DBMemberOrdering(const DBMemberOrdering&) = delete;
  DBMemberOrdering& operator=(const DBMemberOrdering&) = delete;

  virtual const HBAbstractKey& GetOrderedListKey() const = 0;
  // Rebuilds the list from the members in key order; `items` is positioned
  // at the catalog's KItems node.
  virtual void MixInRecover(Task& task, HBPosition& items, RecoverInfo& info);
  // Follows a created, changed or deleted member; true when the stored
  // ordering changed.
  virtual bool Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) = 0;

  // The entry whose value is the member key, walking from the start.
  bool FindOrderedKey(const HBAbstractKey& memberKey, HBAbstractKey& entryKey) const;
  // Whether the list holds entryKey with memberKey as its value.
  bool HasEntryFor(const HBAbstractKey& entryKey, const HBAbstractKey& memberKey) const;
  DBCatalog* GetCatalog() const { return mCatalog; }

 protected:
  // The list, made when the catalog is open.  Held on success: disassociate
  // and call ReleaseList.
  bool PositionList(HBPosition& position) const;
  void ReleaseList(HBPosition& position) const;

  DBCatalog* mCatalog;
};

class M_DBNameList : public DBMemberOrdering {
 public:
  explicit M_DBNameList(DBCatalog* catalog);
  const HBAbstractKey& GetOrderedListKey() const override;
  bool Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) override;
  virtual bool IsNameUnique(const unistring& name, const HBAbstractKey& memberKey) const;

  // The member with that name (by collation), skipping members the user may
  // not access unless `noAccessCheck`, and folders when `noFolders`.
  bool GetKeyByName(const unistring& name, HBAbstractKey& memberKey, bool noAccessCheck,
                    bool noFolders) const;
  // Locale type 4, at most 210 bytes.
  static void MakeNameKey(const unistring& name, HBAbstractKey& out);
};

class M_DBCustomList : public DBMemberOrdering {
 public:
  explicit M_DBCustomList(DBCatalog* catalog);
  const HBAbstractKey& GetOrderedListKey() const override;
  bool Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) override;

  // Moves the item at a position `delta` steps (higher positions for a
  // positive delta), stopping at either end.
  void ShiftItemPosition(uint32_t position, int32_t delta);
  // The same for visible indexes of an iterator.
  void ShiftItemPosition(DBMemberIterator& iterator, uint32_t index, int32_t delta);
  // Positions 1, 2, ... in the order the iterator meets the members
  // (without access check and filters; its filters are removed).
  void RebuildOrdering(DBMemberIterator& iterator, bool reverse);

  void MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) override;
  void MixInRecover_RemoveMissing(Task& task, HBPosition& items, RecoverInfo& info,
                                  HBPosition& list);
  void MixInRecover_Pack(Task& task, HBPosition& items, RecoverInfo& info, HBPosition& list);
  void MixInRecover_AddMissing(Task& task);

  // Negative: new members land that many positions before the end.
  int32_t mInsertionOffset = 0;
};

class M_DBCrcIndex : public DBMemberOrdering {
 public:
  explicit M_DBCrcIndex(DBCatalog* catalog);
  const HBAbstractKey& GetOrderedListKey() const override;
  bool Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) override;
  bool GetFirstKeyByCRC(const CRC& digest, HBAbstractKey& memberKey) const;
};

}  // namespace Velmar
