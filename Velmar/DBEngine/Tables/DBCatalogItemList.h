// Velmar::DBCatalogItemList: the base of the item collections that live
// inside one schema object (the objects of a layout, the steps of a script,
// the items of a custom menu).  Its owner is a catalog member or a whole
// catalog; every item has a node under the owner's KItems node, keyed by
// its item key, with its tags (KTags), UUIDs (KUniqueID, KSourceUUID) and
// owner ID (KOwnerID) beside the subclass's own data.
//
// The list keeps one cached position on the owner's KItems node for all
// item reads and writes (GetDataPos; subclasses call ReleaseDataPos when
// they unload).  While notifications are not allowed the list holds its
// owner once, so the owner's node stays registered as in use.
//
// Velmar::DBCatalogItemDataPosition is a position on one item's node that
// holds the owner while it lives.  Velmar::IndexList is an ordered list of
// 16-bit indexes stored as one value, big-endian, two bytes an entry.
//
// Thread-safety: none of its own; one thread uses a list at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBCalc;
class DBCalcFormula;
class DBCatalog;
class DBCatalogCommon;
class DBCatalogMember;
class DBFileUser;
class Locale;
class Text;
struct UUniqueID;

class DBCatalogItemList : public RefCountedObj {
 public:
  explicit DBCatalogItemList(DBCatalogMember* owner);
  explicit DBCatalogItemList(DBCatalog* owner);
  ~DBCatalogItemList() override;
  DBCatalogItemList(const DBCatalogItemList&) = delete;
  DBCatalogItemList& operator=(const DBCatalogItemList&) = delete;

  virtual bool HasTag(const HBAbstractKey& item, const unistring& tag);
  // Only an item with a stored tag list changes.
  virtual void AddTag(const HBAbstractKey& item, const unistring& tag);
  virtual void RemoveTag(const HBAbstractKey& item, const unistring& tag);
  virtual unistring GetTagListString(const HBAbstractKey& item);
  virtual void SetTagListString(const HBAbstractKey& item, const unistring& text);
  virtual bool HasUUID(const HBAbstractKey& item, bool own);
  virtual unistring GetUUID(const HBAbstractKey& item, bool own);
  virtual bool SetUUID(const HBAbstractKey& item, const unistring& text, bool own);
  virtual bool SetUUID(const HBAbstractKey& item, const UUniqueID& id, bool own);
  virtual bool GenerateUUID(const HBAbstractKey& item, bool force);
  virtual bool IsSameUUID(const HBAbstractKey& item, const UUniqueID& id, bool own);
  virtual unistring GetOwnerID(const HBAbstractKey& item);
  virtual bool SetOwnerID(const HBAbstractKey& item, const unistring& text);
  // ---- an item's calculations (number `index` of the item) ----
  // The text and table occurrence; nothing stored is not an error, an
  // empty item key gives the empty text.
  Error GetCalculationText(const HBAbstractKey& item, HBAbstractKey& tableKey, Text& text,
                           int16_t index);
  // The calculation's tree, or null when none is stored.  The caller owns
  // the tree.
  DBCalc* GetCalculationTree(const HBAbstractKey& item, int16_t index);
  // The stored calculation, ready to run; null when none is stored.
  RefCountedObjPtr<DBCalcFormula> GetCalculation(const HBAbstractKey& item, int16_t index);
  // Stores the calculation from its text; results other than numbers
  // (`resultType` != 2) quote a bare text automatically.
  Error SetCalculation(const HBAbstractKey& item, const HBAbstractKey& tableKey, const Text& text,
                       int32_t resultType, int16_t index, uint32_t options);

  virtual bool GrabOwnerPos(HBPosition& position);
  virtual void ReleaseOwnerPos(HBPosition& position);

  DBCatalogCommon* GetCommonOwner() const;
  DBFileUser* GetFileUser() const;
  // The position anchored at the owner's KItems node (unusable when the
  // owner's node cannot be positioned).
  HBPosition& GetDataPos();
  void ReleaseDataPos();
  void SetAllowNotifications(bool allow);
  // A non-empty key is left alone; an empty one becomes the next serial key
  // under KItems.
  void MakeDataKey(HBAbstractKey& key);
  // Deletes what lies under `key` below KItems.
  bool DeleteExtendedData(const HBAbstractKey& key);
  Locale GetLocale() const;

 protected:
  bool mUseSystemLocale = false;

 private:
  friend class DBCatalogItemDataPosition;
  DBCatalogMember* mOwnerMember = nullptr;
  DBCatalog* mOwnerCatalog = nullptr;
  HBPosition mDataPos;
  bool mAllowNotifications = false;
  bool mOwnerHeld = false;
};

// A position on one item's node; holds the owner while it lives.
class DBCatalogItemDataPosition : public HBPosition {
 public:
  DBCatalogItemDataPosition(DBCatalogItemList* list, const HBAbstractKey& item);
  ~DBCatalogItemDataPosition() override;
  DBCatalogItemDataPosition(const DBCatalogItemDataPosition&) = delete;
  DBCatalogItemDataPosition& operator=(const DBCatalogItemDataPosition&) = delete;
  bool IsUsable() const { return mUsable; }

 private:
  DBCatalogItemList* mList;
  HBPosition mOwnerPos;
  bool mOwnerValid = false;
  bool mUsable = false;
};

class IndexList {
 public:
  IndexList() = default;
  IndexList(const IndexList&) = default;
  IndexList& operator=(const IndexList&) = default;
  virtual ~IndexList() = default;

  // False (list emptied) when no value is stored.  A value of an odd
  // length keeps its last byte as the high byte of a last entry.
  bool Load(HBPosition& position, const HBAbstractKey& key);
  void Save(HBPosition& position, const HBAbstractKey& key) const;
  // Moves entry `from` to `to`, shifting those between.  Indexes outside
  // the list change nothing.
  void Reorder(int32_t from, int32_t to);

  std::vector<int16_t> mEntries;
};

}  // namespace Velmar
