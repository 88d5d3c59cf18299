// Velmar::DBPrivilegeExtensions and Velmar::DBPrivilegeExtensionsCatalog:
// the extended privileges of a database file.
//
// An extended privilege is a keyword ("qnapp", "qnwebloom", ...) that
// switches on a way of reaching the file or a capability; each is a member
// of the file's extended-privilege catalog and lists the privilege sets
// that hold it.  Ten keywords are built in, plus "qnplugin" for plug-in
// access across files; a file may define more.
//
// Member data (under the member's data node):
//
//   KName, KDescription   the keyword (ASCII letters and digits only) and a
//                         description (empty for the built-in keywords,
//                         whose description is a resource text)
//   KStatus               the sharing state as the key 02 01 s: 0 held by
//                         every set, 1 held by the listed sets, 2 held by
//                         none; anything else reads as 2
//   KItems / set key      one empty value per listed privilege set
//   KCount                16-byte digest (name, description, state, listed
//                         keys), written by every commit; the catalog's
//                         HasBeenTampered re-checks it
//
// Every change of the list turns states 0 and 2 into the equivalent state
// 1 with an explicit list.  Changes act only while the member is open.
//
// Thread-safety: IsEnabled keeps a cache of the enabled keywords under the
// catalog's cache lock, held while it reads the members; a thread that
// changes members must not hold that lock.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

struct CRC;
class DBPrivilegeExtensionsCatalog;

// The keyword of plug-in access across files; not one of the ten built-in
// keywords, its description is stored with it.
extern const char16_t* const kPlugInCrossFileSecurityStr;

class DBPrivilegeExtensions : public DBCatalogMember {
 public:
  enum BuiltInExtensions : uint32_t {
    kWebLoom = 0,
    kXDBC = 1,
    kApp = 2,
    kReauthenticate = 3,
    kXML = 4,
    kPHP = 5,
    kExtScriptAccess = 6,
    kURLScript = 7,
    kRest = 8,
    kOData = 9,
  };
  static constexpr uint32_t kBuiltInExtensionCount = 10;
  static const char16_t* const kBuiltInExtensions[kBuiltInExtensionCount];

  enum SharingState : uint8_t { kSharedByAll = 0, kSharedByList = 1, kSharedByNone = 2 };

  // A member of the file user's extended-privilege catalog.
  DBPrivilegeExtensions(DBFileUser* fileUser, const HBAbstractKey& key);
  DBPrivilegeExtensions(DBCatalog* catalog, const HBAbstractKey& key);
  // The member named by the built-in keyword of `id`; KUnknown when the
  // file has no such keyword.
  DBPrivilegeExtensions(DBFileUser* fileUser, BuiltInExtensions id);
  DBPrivilegeExtensions(const DBPrivilegeExtensions& other);

  SharingState GetSharingState() const;
  void SetSharingState(SharingState state);
  // The stored description; for a built-in keyword without one, its
  // resource text.
  unistring GetDescription() const;

  // The privilege sets that hold the keyword, in key order (listed sets
  // that no longer exist are left out).
  void GetPrivilegeSetList(std::vector<HBSerialKey<5>>& out) const;
  bool IsPrivilegeSetInList(const HBAbstractKey& setKey) const;
  // Whether any set holds the keyword; stale list entries count.
  bool AnyPrivilegeSetInList() const;
  void AddPrivilegeSet(const HBAbstractKey& setKey);
  void RemovePrivilegeSet(const HBAbstractKey& setKey);
  void AddAllPrivilegeSets();
  void RemoveAllPrivilegeSets();

  void ComputeCRC(CRC& out) const;
  // 19 for anything but ASCII letters and digits; 12 for a keyword another
  // member has; otherwise the generic name rules.
  Error ValidateName(const unistring& name) const override;
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;
  bool DoRecover(Task& task, RecoverInfo& info) override;

 private:
  std::vector<HBKey<255>> ListedKeys() const;
};

class DBPrivilegeExtensionsCatalog : public DBCatalog, public M_DBNameList {
 public:
  explicit DBPrivilegeExtensionsCatalog(DBFileUser* fileUser);
  ~DBPrivilegeExtensionsCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  // 207 unless the file user may manage extended privileges (option 0x0008)
  // or has global access.
  Error Open(bool force) override;
  // The catalog with the ten built-in keywords and "qnplugin"; "qnreauth-
  // enticate10" is given to every privilege set present.  On any failure
  // the catalog is aborted and the failure returned.
  Error Create() override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBPrivilegeExtensions(this, key);
  }
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  // 2 name order, 1 key order; null otherwise.  The caller owns it.
  DBMemberTypedIterator<DBPrivilegeExtensions>* MakePrivilegeExtensionsIterator(uint32_t ordering);

  // True at the first member whose stored digest is missing or differs.
  bool HasBeenTampered();
  // Deletes the custom-order node older files carry (catalog open only).
  void DeleteCustomListNodeForConversion();
  void ClearCachedData() const override;
  void ClearCachedData(const HBAbstractKey& memberKey, const DBCatalogMember* skip) const override;

  // Whether some privilege set holds the keyword (compared exactly).
  bool IsEnabled(const unistring& keyword) const;
  bool IsEnabled(uint32_t id) const;

 private:
  std::vector<HBSerialKey<5>> MemberKeys() const;

  mutable LongWaitMutex mCacheLock;
  mutable bool mCacheValid = false;
  mutable std::set<unistring> mEnabledNames;
};

}  // namespace Velmar
