// Velmar::DBCatalogCommon, Velmar::DBCatalogMember and Velmar::DBCatalog:
// the generic keyed catalog on which every schema collection of a database
// file is built, and its members.
//
// Layout in the file (below the root position, see GetRootPos):
//
//   catalog path                     the catalog node
//     KCachedCount, KCachedCountIgnoreFolders, KCachedCountValid
//     KIndex                         the catalog's data items:
//       KCount (4 bytes BE)          member count, never below 0
//       KSerNum                      the highest member key handed out
//       KList + member key           the key list (not in bundle catalogs)
//       KCatalogFlags, KLastViewOrdering, KModCount, KUniqueID, ...
//     KItems + member key            committed member nodes
//     KModified + member key         working copies of members opened while
//                                    the catalog is open
//
// Life cycle of every catalog object: construct for a key (a new member
// without one), Open or Create, change data items, then Commit or Abort;
// Delete removes a member.  Opening takes a bundle lock (a database lock
// and a private working area in the file user's temporary file); the
// member's data is copied there, changed there and moved back by the
// commit.  Opening an open member opens a nested working level, which its
// own Commit folds into the level below and its Abort discards.
//
// While a catalog is open, members opened through it share its bundle lock
// and keep their working copies under KModified; committing such a member
// moves its copy to KItems inside the catalog's working area and leaves a
// mark, and the catalog's commit writes every marked member and the index
// to the file at once.
//
// Ownership: catalogs are reference counted (RefCountedObjPtr).  A member
// registers itself with its catalog while it lives; a member that outlives
// its catalog becomes a closed object without catalog.
//
// Thread-safety: the hold count, access mode and flag-cache marks are
// atomic; a catalog's node positioning runs under its catalog lock and the
// set of live members under its own mutex.  Otherwise one thread uses one
// object at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

class QN_XML_Result;
class QN_XML_Results;

namespace Velmar {

struct CRC;
class DBBundleLock;
class DBCatalog;
class IObjectTransfer;
class ObjectTransferBase;
class DBCatalogMember;
class DBFileUser;
class M_DBNameList;
class DBMemberFilter;
class DBMemberIterator;
class DBMemberOrdering;
class DBNameFilter;
class HBFile;
class RecoverInfo;
class Task;
class InteractiveErrorHandler;
class ReentrantMutex;
struct UUniqueID;

// Chooses where a catalog object's paths are resolved: access mode 2 the
// database file, modes 0 and 1 with a bundle lock the lock's working area,
// mode 3 or no lock the temporary file.  False (position unassociated) when
// the chosen file is missing.
bool GetRootPos(HBPosition& position, const std::shared_ptr<DBBundleLock>& lock,
                uint32_t accessMode, const DBFileUser* fileUser);

class DBCatalogCommon {
 public:
  // 0 normal, 1 temporary copy, 2 direct in the database file, 3 the
  // temporary file in place.
  using AccessMode = uint32_t;
  // 0 download an index, 1 the whole node, 2 commit with a visible change,
  // 3 commit without one.
  using TransferMode = uint32_t;

  explicit DBCatalogCommon(const HBAbstractKey& key);
  DBCatalogCommon(const DBCatalogCommon&) = delete;
  DBCatalogCommon& operator=(const DBCatalogCommon&) = delete;
  virtual ~DBCatalogCommon();

  // The first hold registers the key path as in use with the file user and
  // returns the per-key mutex handed back (may be null); later holds return
  // null.  The release that brings the count to 0 unregisters it.
  virtual ReentrantMutex* Hold(bool lockKey) const;
  virtual void Release() const;
  // A closed object takes a different key (clears caches and the new mark);
  // an open one keeps its key.
  virtual void SetKey(const HBAbstractKey& key);
  // Only while open: writes a new UUID when forced or none is stored.
  virtual bool GenerateUUID(bool force);
  virtual bool HasTag(const unistring& tag) const;
  virtual void AddTag(const unistring& tag);
  virtual void RemoveTag(const unistring& tag);
  virtual unistring GetTagListString() const;
  virtual void SetTagListString(const unistring& tags);
  // The object's own document form for a transfer handler; objects that
  // hand the work to the transfer object (CallSerializeToXML) write and
  // read nothing here.
  virtual Error SerializeToXML(QN_XML_Results* /*results*/, QN_XML_Result* /*node*/,
                               ObjectTransferBase* /*transfer*/) const {
    return Error(0);
  }
  virtual Error DeserializeFromXML(QN_XML_Results* /*results*/, QN_XML_Result* /*node*/,
                                   ObjectTransferBase* /*transfer*/) {
    return Error(0);
  }
  virtual void AllowModificationsOfBuiltIns() {}
  virtual void ClearCachedData() const;
  virtual std::shared_ptr<DBBundleLock> GetLock() const = 0;
  virtual unistring GetCatalogName() const = 0;
  virtual DBFileUser* GetFileUser() const = 0;
  virtual const HBAbstractKey& GetDataPosKey() const = 0;
  virtual void GetKeyPath(HBAbstractKey& out) const = 0;
  // Positions `position` at the object's node + subKey, fetching the node
  // when missing.  On success the object is held once: the caller
  // disassociates the position and calls Release.
  virtual bool SetupNodePos(HBPosition& position, const HBAbstractKey& subKey) const = 0;
  virtual void SetMemberData(const HBAbstractKey& key, const unistring& text) = 0;
  virtual void SetMemberData(const HBAbstractKey& key, const void* bytes, uint32_t length) = 0;
  virtual void SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value) = 0;

  const HBAbstractKey& GetKey() const { return mKey; }
  bool IsOpen() const { return mBundleLock != nullptr; }
  bool IsNew() const { return mNew; }
  bool IsModified() const { return mModified; }

  // The object's data position moved to the child `key` (made when open and
  // `create`).  Held on success: disassociate and Release.
  bool GetDataPos(HBPosition& position, const HBAbstractKey& key, bool create) const;

  // Readers of stored items: absent items read as empty, 0 or false.
  unistring GetMemberData(const HBAbstractKey& key) const;
  bool GetMemberData(const HBAbstractKey& key, void* buffer, uint32_t& size,
                     uint32_t maxSize) const;
  bool GetMemberData(const HBAbstractKey& key, HBAbstractKey& value, uint32_t maxSize) const;
  // Big-endian numbers of exactly their width; anything else reads as 0.
  // False when the node cannot be positioned, else flag OR found.
  bool GetMemberDataSwapped(const HBAbstractKey& key, uint16_t& value, bool flag = false) const;
  bool GetMemberDataSwapped(const HBAbstractKey& key, uint32_t& value, bool flag = false) const;
  bool GetMemberDataSwapped(const HBAbstractKey& key, uint64_t& value, bool flag = false) const;
  // Only while open: writes the number big-endian, deleting the item at 0.
  void SetMemberDataSwapped(const HBAbstractKey& key, uint16_t value);
  void SetMemberDataSwapped(const HBAbstractKey& key, uint32_t value);
  void SetMemberDataSwapped(const HBAbstractKey& key, uint64_t value);

  bool HasUUID(bool own) const;
  unistring GetUUID(bool own) const;
  bool SetUUID(const unistring& text, bool own);
  bool SetUUID(const UUniqueID& id, bool own);
  bool IsSameUUID(const UUniqueID& id, bool own) const;
  unistring GetOwnerID() const;
  bool SetOwnerID(const unistring& text);
  // KModCount, KNull when absent.
  void GetModCount(HBAbstractKey& out) const;
  void GetModInfo(unistring& user, unistring& account) const;
  void IncrementModCount(bool isNew);
  void ReleaseBundleLock();

 protected:
  void WriteSwapped(const HBAbstractKey& key, const uint8_t* bytes, uint32_t width, bool zero);
  bool ReadSwapped(const HBAbstractKey& key, uint8_t* bytes, uint32_t width, bool flag) const;
  void InvalidatePosition() const { mDataPosValid = false; }

  HBKey<32> mKey;
  std::atomic<uint32_t> mAccessMode{0};
  mutable HBPosition mDataPos;
  mutable bool mDataPosValid = false;
  bool mModified = false;
  mutable std::atomic<uint32_t> mHoldCount{0};
  mutable HBKey<255> mHeldPath;
  std::shared_ptr<DBBundleLock> mBundleLock;
  bool mNew = false;
};

class DBCatalogMember : public DBCatalogCommon {
 public:
  // Folder bits of the member flags.
  static constexpr uint64_t kFolder = 0x1;
  static constexpr uint64_t kFolderEnd = 0x2;
  static constexpr uint64_t kCheckedOut = 0x20;
  // The name of a folder end.
  static const unistring FolderEndName;

  DBCatalogMember(DBCatalog* catalog, const HBAbstractKey& key);
  // Key, access mode and catalog of the other member; starts closed.
  DBCatalogMember(const DBCatalogMember& other);
  ~DBCatalogMember() override;

  // Object-transfer XML of the member; members that take part hand the work
  // to the transfer object (IObjectTransfer).  The base writes and reads
  // nothing and returns null.
  virtual QN_XML_Result* CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>& /*results*/,
                                            QN_XML_Result* /*node*/,
                                            IObjectTransfer* /*transfer*/) {
    return nullptr;
  }
  virtual QN_XML_Result* CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>& /*results*/,
                                                QN_XML_Result* /*node*/,
                                                IObjectTransfer* /*transfer*/) {
    return nullptr;
  }
  void ClearCachedData() const override;
  std::shared_ptr<DBBundleLock> GetLock() const override;
  unistring GetCatalogName() const override;
  DBFileUser* GetFileUser() const override;
  const HBAbstractKey& GetDataPosKey() const override;
  void GetKeyPath(HBAbstractKey& out) const override;
  bool SetupNodePos(HBPosition& position, const HBAbstractKey& subKey) const override;
  void SetMemberData(const HBAbstractKey& key, const unistring& text) override;
  void SetMemberData(const HBAbstractKey& key, const void* bytes, uint32_t length) override;
  void SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value) override;

  virtual uint32_t GetMaxNameLen() const { return 100; }
  virtual Error Create(const HBAbstractKey* wantedKey);
  // Stores the name when ValidateName answers 0 or 8200 (and returns that).
  virtual Error SetName(const unistring& name);
  virtual void SetAccessMode(AccessMode mode);
  virtual Error ValidateName(const unistring& name) const;
  virtual Error Validate(InteractiveErrorHandler*) { return Error(0); }
  virtual bool IsTouched(const HBAbstractKey& changedKey) const;
  virtual void* GetSchemaPtr() const { return nullptr; }
  // Sets bits 0 to 5; the higher bits stay as they are.
  virtual void SetMemberFlags(uint64_t flags);
  virtual uint64_t GetMemberFlags() const;
  virtual void SetPrivateMemberFlags(uint64_t flags);
  virtual uint64_t GetPrivateMemberFlags() const;
  virtual Error Open(bool force);
  virtual Error Commit(bool abortOnError, InteractiveErrorHandler* handler);
  virtual Error Abort();
  virtual Error Delete(InteractiveErrorHandler* handler);
  virtual Error Duplicate(const DBCatalogMember& source) { return CreateCopy(source, nullptr); }
  virtual unistring GetName() const;
  virtual AccessMode GetAccessMode() const;
  virtual uint64_t GetFolderState() const { return GetMemberFlags() & 0x1F; }
  virtual void SetFolderState(uint64_t state);
  virtual DBCatalogMember* GetFolderEnd() const { return nullptr; }
  virtual bool IsCurrent(HBFile* source, HBPosition& destination, const HBAbstractKey& keyPath,
                         const HBAbstractKey* stamp) const;
  virtual Error DoDeleteProcessing(InteractiveErrorHandler*) { return Error(0); }
  // Gives a member without a name a unique one (resource text 129/104, then
  // numbered); true when it named the member.
  virtual bool RecoverName(RecoverInfo& info, M_DBNameList* names);
  // The generic repairs of a damaged member; true when any was made.
  // REQUIRES: the member is open.
  virtual bool DoRecover(Task& task, RecoverInfo& info);
  virtual void OnAbort() {}
  virtual Error DoCommitProcessing(InteractiveErrorHandler* handler) { return Validate(handler); }

  DBCatalog* GetCatalog() const { return mCatalog; }
  uint32_t GetLevel() const { return mLevel; }
  bool Exists() const;
  bool IsDownloaded() const;
  Error CheckOut();
  Error CheckIn();
  Error GetCRC(CRC& out) const;
  Error CreateCopy(const DBCatalogMember& source, const HBAbstractKey* wantedKey);
  // The catalog's MakeMember for this key.
  DBCatalogMember* MakeCopy() const;

  static bool IsValidNameLength(const unistring& name);
  static Error BasicValidateName(const unistring& name);
  static Error NameHasLeadingTrailingSpaces(const unistring& name);
  static Error CleanNameForConversion(unistring& name, bool strip);

  // Transfers between the database file (local or hosted), the cache and
  // the working area.
  bool OpenDownload(const HBAbstractKey& keyPath, const HBAbstractKey* stamp);
  bool CopyIfNeeded(HBFile* source, HBPosition& destination, const HBAbstractKey& keyPath,
                    const HBAbstractKey* stamp);
  bool Download(HBPosition& position, const HBAbstractKey& keyPath) const;
  Error Upload(bool deleteFirst, TransferMode mode);
  bool TransferNodes(HBPosition& source, const HBAbstractKey& sourceKey, HBFile* file,
                     HBPosition* destination, const HBAbstractKey& destKey,
                     TransferMode mode) const;

 protected:
  friend class DBCatalog;
  Error DoOpen(const HBAbstractKey& lockSubKey);
  Error DoCommit(TransferMode mode, bool abortOnError);
  void GetKeyPathAt(uint32_t level, HBAbstractKey& out) const;
  void Detach() { mCatalog = nullptr; }

  DBCatalog* mCatalog;
  uint32_t mLevel = 0;
  mutable std::atomic<bool> mFlagsValid{false};
  mutable std::atomic<bool> mPrivateFlagsValid{false};
  mutable uint64_t mFlags = 0;
  mutable uint64_t mPrivateFlags = 0;
  std::atomic<bool> mRemoved{false};
};

class DBCatalog : public DBCatalogCommon, public RefCountedObj {
 public:
  // Construction flags.
  static constexpr uint32_t kBundle = 0x01;
  static constexpr uint32_t kDownloadWhole = 0x02;
  static constexpr uint32_t kRetryLocks = 0x04;
  static constexpr uint32_t kLayoutOrScript = 0x08;
  static constexpr uint32_t kLogDuplicateNames = 0x10;
  static constexpr uint32_t kIgnorePrefs = 0x20;
  static constexpr uint32_t kUnlisted = 0x40;
  // Ordering identifiers of MakeIterator.
  static constexpr uint32_t kKeyOrder = 1;
  static constexpr uint32_t kNameOrder = 2;
  static constexpr uint32_t kCustomOrder = 4;
  using DBMemberIterator = Velmar::DBMemberIterator;
  using DBMemberFilter = Velmar::DBMemberFilter;
  using DBNameFilter = Velmar::DBNameFilter;

  DBCatalog(DBFileUser* fileUser, const HBAbstractKey& key, uint32_t flags);
  ~DBCatalog() override;

  void ClearCachedData() const override;
  std::shared_ptr<DBBundleLock> GetLock() const override { return mBundleLock; }
  unistring GetCatalogName() const override;
  DBFileUser* GetFileUser() const override { return mFileUser; }
  const HBAbstractKey& GetDataPosKey() const override;
  void GetKeyPath(HBAbstractKey& out) const override { GetCatalogKeyPath(out); }
  bool SetupNodePos(HBPosition& position, const HBAbstractKey& subKey) const override;
  void SetMemberData(const HBAbstractKey& key, const unistring& text) override;
  void SetMemberData(const HBAbstractKey& key, const void* bytes, uint32_t length) override;
  void SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value) override;

  virtual uint32_t GetMaxNameLen() const { return 100; }
  virtual Error Create();
  virtual bool IsTouched(const HBAbstractKey& changedKey) const;
  virtual bool HasAccessControl() const { return false; }
  virtual bool HasAccessToMember(const HBAbstractKey&) const { return true; }
  virtual void SetAccessMode(AccessMode mode);
  virtual bool ValidateMemberKey(const HBAbstractKey& key) { return key.IsValidSerialKey(); }
  virtual Error Open(bool force);
  virtual Error Commit(bool abortOnError, InteractiveErrorHandler* handler);
  virtual Error Abort();
  virtual Error Validate(InteractiveErrorHandler*) { return Error(0); }
  // Ordering 1 and true by default; from KLastViewOrdering when stored
  // (returns whether it is).
  virtual bool GetDefaultOrdering(uint32_t& ordering, bool& second) const;
  // An iterator of the ordering (caller owns it); null when the catalog
  // offers none.
  virtual DBMemberIterator* MakeIterator(uint32_t ordering);
  virtual DBCatalogMember* MakeMember(const HBAbstractKey& key) = 0;
  virtual void ClearCachedData(const HBAbstractKey& memberKey, const DBCatalogMember* skip) const;
  virtual bool WriteDefaults();
  virtual uint64_t GetMemberFlags(const HBAbstractKey& memberKey) const;
  virtual uint64_t GetPrivateMemberFlags(const HBAbstractKey& memberKey) const;
  virtual uint64_t GetFolderState(const HBAbstractKey& memberKey) const {
    return GetMemberFlags(memberKey) & 0x1F;
  }
  virtual unistring GetMemberName(const HBAbstractKey&) const { return unistring(); }
  virtual AccessMode GetAccessMode() const { return mAccessMode.load(); }
  virtual bool UpdateCatalog(const DBCatalogMember&, bool) { return false; }
  // The catalog's own repairs (its modification count); true when any.
  virtual bool DoRecover(Task& task, RecoverInfo& info);
  // Runs after every member was recovered; the base does nothing.
  virtual bool DoPostMemberRecover(Task&, RecoverInfo&) { return false; }
  virtual bool IsCurrent(HBFile* source, HBPosition& destination, const HBAbstractKey& keyPath,
                         const HBAbstractKey* stamp) const;
  virtual void OnAbort() {}
  virtual Error GenerateMemberKey(HBAbstractKey& key);
  // The catalog's path; every concrete catalog overrides it (the base
  // answers KEnd, which names no catalog).
  virtual void GetCatalogKeyPath(HBAbstractKey& out) const;
  virtual Error OpenIndex() { return DoOpen(true); }
  virtual Error DoCommitProcessing(InteractiveErrorHandler* handler) { return Validate(handler); }

  uint32_t GetConstructionFlags() const { return mFlags; }
  bool MemberExists(const HBAbstractKey& memberKey) const;
  bool Exists() const;
  void GetLastMemberKey(HBAbstractKey& out) const;
  void AddMemberReference(DBCatalogMember* member);
  void RemoveMemberReference(DBCatalogMember* member);
  void AddMemberOrdering(DBMemberOrdering* ordering) { mOrderings.push_back(ordering); }
  void RemoveSomeMemberOrderings() {
    if (mOrderings.size() > 1) mOrderings.resize(1);
  }
  const std::vector<DBMemberOrdering*>& GetOrderings() const { return mOrderings; }

  uint32_t GetStoredCount() const;
  // The stored KCount for users who see everything; otherwise the cached
  // count of accessible members (without folders when asked), computed
  // again when not valid.
  uint32_t GetMemberCount(bool ignoreFolders);
  void ComputeCachedCounts(HBPosition* position, uint32_t& count, uint32_t& withoutFolders);
  // Whether the file user sees every schema object; installed by the
  // privileges layer, true until then.
  using GlobalAccessTest = bool (*)(const DBFileUser* fileUser);
  static GlobalAccessTest SetGlobalAccessTest(GlobalAccessTest test);
  bool GenerateUUIDs(Task& task, uint64_t& count, bool force);
  void MarkModified() { mModified = true; }
  void AdjustMemberCount(int32_t delta, const DBCatalogMember& member);
  Error BeginUpdateCatalog(DBCatalogMember& member, bool deleting, bool& changed,
                           bool& catalogWasOpen);
  // Returns the result of the implicit catalog commit: a member is not
  // reported committed when its count, key list and orderings were not.
  Error EndUpdateCatalog(DBCatalogMember& member, bool deleting, bool changed,
                         bool catalogWasOpen);
  bool UpdateKeyList(const DBCatalogMember& member, bool deleting);

  uint64_t GetCatalogFlags() const;
  bool IsCheckedOut() const { return (GetCatalogFlags() & 1) != 0; }
  void SetCatalogFlags(uint64_t value, uint64_t mask);
  void SetCheckedOut(bool flag) { SetCatalogFlags(flag ? 1 : 0, 1); }
  Error CheckOut();
  Error CheckIn();

  // Resource text naming a catalog path: group 148, or 149 for members.
  static unistring GetCatalogName(const HBAbstractKey& catalogKeyPath, bool forMembers);
  static bool CanNetHostIgnoreNotifications(const HBAbstractKey& key);

  // Transfers between the database file (local or hosted), the cache and
  // the working area.
  bool OpenDownload(const HBAbstractKey& keyPath, const HBAbstractKey* stamp);
  bool CopyIfNeeded(HBFile* source, HBPosition& destination, const HBAbstractKey& keyPath,
                    const HBAbstractKey* stamp, TransferMode mode);
  bool Download(HBPosition& position, const HBAbstractKey& keyPath) const;
  Error Upload(bool deleteFirst, TransferMode mode);
  bool TransferNodes(HBPosition& source, const HBAbstractKey& sourceKey, HBFile* file,
                     HBPosition* destination, const HBAbstractKey& destKey,
                     TransferMode mode) const;
  bool UploadModifiedMembers(HBPosition& sourceNode, HBFile* file, HBPosition* destination,
                             const HBAbstractKey& destKey) const;
  // Puts the modification counts of the cached copy (the temporary file)
  // at the output: the catalog's under KIndex, each member's under KItems
  // (container libraries: their digests).
  void GatherModCounts(HBPosition& output) const;

  Error DoOpen(bool lockIndex);
  Error DoCommit(TransferMode mode, bool abortOnError);

  // Repairs what every catalog has in common, then every member; never
  // stops at bad data (it deletes, logs and counts).  True when anything
  // was repaired.  A title of resource text 129/number (none for 0).
  bool Recover(Task& task, int32_t number, RecoverInfo& info);
  bool Recover(Task& task, const unistring& title, RecoverInfo& info);
  // Closes folders left open and drops folder ends without a folder in the
  // custom list (layout and script catalogs).
  bool RecoverBalancedFolders(Task& task, RecoverInfo& info);
  // Rebuilds only the name list, directly in the database file.
  void RebuildNameListKeys(Task& task, const unistring& title, RecoverInfo& info);

 private:
  // The 64-bit big-endian flag word stored under `flagsKey` of a member's
  // list entry; 0 when it is missing or not 8 bytes long.
  uint64_t ReadListFlagWord(const HBAbstractKey& memberKey, const HBAbstractKey& flagsKey) const;

  DBFileUser* mFileUser;
  mutable LongWaitMutex mCatalogLock;
  uint32_t mFlags;
  mutable uint64_t mCatalogFlags = 0;
  mutable bool mCatalogFlagsLoaded = false;
  mutable Mutex mMembersMutex;
  std::unordered_set<DBCatalogMember*> mMembers;
  std::vector<DBMemberOrdering*> mOrderings;
};

// The file user's list of its catalogs, used to clear cached data when a
// change is announced.  It does not own the catalogs unless Clear is asked
// to delete them.  Guarded by a re-entrant mutex, held for a whole
// ClearCachedData pass (taken before any catalog's member-set mutex).
class DBLockableCatalogList {
 public:
  DBLockableCatalogList() = default;
  void Add(DBCatalog* catalog);
  bool Remove(DBCatalog* catalog);
  void Clear(bool deleteCatalogs);
  // The first catalog of that file user with that key path, or null.
  static DBCatalog* Find(const std::vector<DBCatalog*>& catalogs, const DBFileUser* fileUser,
                         const HBAbstractKey& catalogKeyPath);
  DBCatalog* Find(const DBFileUser* fileUser, const HBAbstractKey& catalogKeyPath) const {
    return Find(mCatalogs, fileUser, catalogKeyPath);
  }
  // Clears what the catalogs of `fileUser` cache about `changedKey`;
  // `memberKey` receives the member key when the change names one.
  void ClearCachedData(const DBFileUser* fileUser, const HBAbstractKey& changedKey,
                       HBAbstractKey& memberKey);

 private:
  std::vector<DBCatalog*> mCatalogs;
  ReentrantMutex mMutex;
};

// The change of a stored member count: a 4-byte big-endian count (any other
// stored length counts as 0) plus a signed delta, floored at 0.
class MemberCountAdjuster {
 public:
  explicit MemberCountAdjuster(int32_t delta) : mDelta(delta) {}
  // Reads the count under `key` at the position and stores the new one.
  void Apply(HBPosition& position, const HBAbstractKey& key) const;
  static uint32_t Apply(uint32_t count, int32_t delta);

 private:
  int32_t mDelta;
};

}  // namespace Velmar
