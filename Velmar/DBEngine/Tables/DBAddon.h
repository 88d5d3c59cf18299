// Velmar::DBAddonCatalog and Velmar::DBAddon: the add-ons installed in a
// database file.
//
// One member per add-on, keyed by a generated serial key, holding its
// display name (KName), the name and UUID of the package it came from
// (KOwnerName, KOwnerID), its own UUID (KUniqueID), a description
// (KDescription), a category (KType), a client list (KClientList), a flags
// word (KMiscFlags: 8 bytes little-endian; bit 0 the layout group needs a
// relationship, bit 1 built-in), the sizes of its icon and layout group
// (KIconSize, KDragSize: nodes with the width under KIndex and the height
// under KStatus, 8-byte little-endian integers) and the storage of its
// persistent variables (KAddonStorage, DBAddonPersistentVar.h).
//
// Creating the catalog creates the built-in add-on, the holder of the
// file's global persistent variables: flags 6 and the nil UUID.
//
// Changes follow the member open/commit/abort cycle; opening needs global
// access or member access mode 1.  Nothing else in the engine builds this
// catalog; it is complete so that files carrying it can be read and
// changed.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/Support/Utilities/Coord.h"

namespace Velmar {

class DBAddonCatalog;
class DBAddonPersistentVar;
class Image2D;

class DBAddon : public DBCatalogMember {
 public:
  static constexpr uint64_t kRequiresRelationship = 0x1;
  static constexpr uint64_t kBuiltin = 0x2;
  static constexpr uint64_t kBuiltinCreated = 0x4;

  DBAddon(DBCatalog* catalog, const HBAbstractKey& key);
  DBAddon(const DBAddon& other);
  ~DBAddon() override;

  void ClearCachedData() const override;
  Error SetName(const unistring& name) override;
  unistring GetName() const override;
  // 1709 for a built-in add-on whose own UUID is not the nil UUID.
  Error Validate(InteractiveErrorHandler* handler) override;
  void SetMemberFlags(uint64_t flags) override;
  uint64_t GetMemberFlags() const override;
  void SetPrivateMemberFlags(uint64_t flags) override;
  uint64_t GetPrivateMemberFlags() const override;
  // 9 without global access or member access mode 1.
  Error Open(bool force) override;
  Error Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
  Error Abort() override;
  // Add-on data is left as it is found.
  bool DoRecover(Task&, RecoverInfo&) override { return false; }
  Error SerializeToXML() { return Error(0); }
  Error DeserializeFromXML() { return Error(0); }

  unistring GetOriginalAddonName() const;
  Error SetOriginalAddonName(const unistring& text);
  unistring GetDescriptionCommentString() const;
  Error SetDescriptionCommentString(const unistring& text);
  unistring GetCategory() const;
  Error SetCategory(const unistring& text);
  unistring GetClientListString() const;
  Error SetClientListString(const unistring& text);

  // 0 unless exactly 8 bytes are stored.
  uint64_t GetAddonFlags() const;
  Error SetAddonFlags(uint64_t flags);
  bool LayoutGroupRequiresRelationship() const;
  Error SetLayoutGroupRequiresRelationship(bool required);
  CoordSize GetLayoutGroupSize() const;
  Error SetLayoutGroupSize(const CoordSize& size);
  // A size node under `key`: 10 when the member's node cannot be set up.
  Error GetMemberData_CoordSize(const HBAbstractKey& key, CoordSize& size) const;
  Error SetMemberData_CoordSize(const HBAbstractKey& key, const CoordSize& size);

  // The icon picture and its size (KImage, KIconSize); an empty pointer
  // when there is no picture.
  std::shared_ptr<Image2D> GetAddonIcon(CoordSize& size) const;
  // Stores the size, then the picture; the first error (408 for a picture
  // that is not PNG, 10 when the member's node cannot be set up).
  Error SetAddonIcon(const std::shared_ptr<Image2D>& picture, const CoordSize& size);
  // A PNG picture stored as a container value under `key`; an empty
  // picture deletes it.
  std::shared_ptr<Image2D> GetMemberData_Image2D(const HBAbstractKey& key) const;
  Error SetMemberData_Image2D(const HBAbstractKey& key, const std::shared_ptr<Image2D>& picture);

  // ---- persistent-variable storage ----
  // Anchors `position` at the storage (and, with `intoItems`, at its items
  // node); true when anchored, the add-on then being held once.
  bool GetPVarPos(HBPosition& position, bool create, bool intoItems) const;
  void InitPVarStorageProps(HBPosition& position);
  // The next free variable key (not stored); KNull unless open.
  HBSerialKey<7> GetNewPVarKey();
  // The stored counter; serial 0 without a counter, KNull without storage.
  HBSerialKey<7> GetLastPVarKey() const;
  void UpdatePVarsStorage(const DBAddonPersistentVar& variable);

  void UpdateDefaultCachedData();

 private:
  uint64_t mCachedFlags = 0;
  uint64_t mCachedPrivateFlags = 0;
  mutable unistring mCachedName;
};

class DBAddonCatalog : public DBCatalog, public M_DBNameList {
 public:
  explicit DBAddonCatalog(DBFileUser* fileUser);
  DBAddonCatalog(const DBAddonCatalog& other);
  ~DBAddonCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  unistring GetCatalogName() const override;
  // Creates the catalog, then the built-in add-on.
  Error Create() override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  bool DoRecover(Task&, RecoverInfo&) override { return false; }
  Error SerializeToXML() { return Error(0); }
  Error DeserializeFromXML() { return Error(0); }

  // 1 key order, 2 name order; null otherwise.  The caller owns it.
  DBMemberTypedIterator<DBAddon>* MakeAddonIterator(uint32_t ordering);
  Error CreateBuiltins();
  static bool IsBuiltin(const DBAddon& addon);
  static unistring GetBuiltinUUID_GlobalPVAR();
  // The first add-on in key order whose own (installed) or package UUID
  // is the text, without regard to case; KNull when none.  An empty
  // installed UUID stands for the nil UUID.
  HBKey<32> DBAddonWithInstalledUUID(const unistring& uuid);
  HBKey<32> DBAddonWithOriginalUUID(const unistring& uuid);
};

}  // namespace Velmar
