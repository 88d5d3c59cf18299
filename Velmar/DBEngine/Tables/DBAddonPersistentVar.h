// Velmar::DBAddonPersistentVar and Velmar::DBAddonPVarListManager: the
// named persistent variables an add-on keeps in its database file.
//
// Stored below the add-on's node under KAddonStorage: the highest key
// issued under KSerNum, and under KItems one node per variable (a class-7
// serial key from 1) holding its state flags (KState, 8 bytes
// little-endian; bit 63: no value), type flags (KMiscFlags; bit 0: text),
// hashed name (KIndex), name as given (KName), value (KPayload) and hashed
// privacy code (KFilter).
//
// Names and privacy codes are hashed by ComputeKey: the keyed SHA-256 of
// the text (built-in key) in 64 upper-case hex digits followed by its MD5
// in 32.  The stored form is kept as peers expect it, but note that the
// key is built in and MD5 is fast: a privacy code does not resist guessing
// by anyone who can read the file.  Privacy codes are never logged.
//
// Every change needs the add-on open for change and goes through its
// commit.  A variable object is a transient handle with a cache of the
// stored flags and hashed name.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBAddon;
class DBFileUser;
class HBPosition;

class DBAddonPersistentVar {
 public:
  static constexpr uint64_t kNoValue = 0x8000000000000000ull;
  static constexpr uint64_t kTextType = 0x1;

  DBAddonPersistentVar(DBAddon* addon, const HBAbstractKey& key);
  DBAddonPersistentVar(const DBAddonPersistentVar& other);
  DBAddonPersistentVar& operator=(const DBAddonPersistentVar&) = delete;

  void Reset(DBAddon* addon, const HBAbstractKey& key);
  void ResetItemDataKey(const HBAbstractKey& key);
  void UpdateCachedVarsFromStorage();
  void ClearAll_cached();

  const HBAbstractKey& GetItemDataKey() const { return mItemKey; }
  DBAddon* GetAddon() const { return mAddon; }
  // The stored name; empty without add-on or storage.
  unistring GetDisplayKey() const;
  Error SetKey(const unistring& name);
  static unistring ComputeKey(const unistring& text);
  // 1 text, else the value of bit 1 of the type flags (2 or 0).
  int32_t GetType() const;
  void SetFlags(uint64_t flags);
  void SetTypeFlags(uint64_t flags);
  uint64_t GetFlags() const { return mStateFlags; }
  uint64_t GetTypeFlags() const { return mTypeFlags; }
  // Always 0; the value when there is one (the privacy code is not tested).
  Error GetValueAsText(unistring& out) const;
  // 9 when the code does not open the variable, 5 without add-on, 20404
  // when the add-on is not open for change, 6 when the storage cannot be
  // reached.
  Error SetValueAsText(const unistring& value, const unistring& privacyCode);
  bool MatchesPrivacyCode(const unistring& code) const;
  void OverwriteWithDefaults();
  void ClearAll_storage();

 private:
  // Anchors `position` at the variable's node; on success the add-on is
  // held once (ReleaseVar undoes both).
  bool ReachVar(HBPosition& position, bool create) const;
  void ReleaseVar(HBPosition& position) const;
  void StoreFlags(const HBAbstractKey& key, uint64_t flags);

  unistring mFileName;
  DBAddon* mAddon = nullptr;
  HBKey<32> mAddonKey;
  HBSerialKey<7> mItemKey;
  uint64_t mStateFlags = 0;
  uint64_t mTypeFlags = 0;
  unistring mHashedName;
};

class DBAddonPVarListManager {
 public:
  // Creates or updates the named variable of the add-on and commits.
  static Error SetPVar(DBAddon& addon, const unistring& name, const unistring& value,
                       const unistring& privacyCode);
  // Binds `variable` (which carries its add-on) to the variable of that
  // name: 10 without add-on, 20405 when none has it.
  static Error FindPVar(const unistring& name, DBAddonPersistentVar& variable);
  // Lookups across files are not offered: always 20405.
  static Error FindPVarInFile(DBFileUser* fileUser, const unistring& name,
                              DBAddonPersistentVar& variable, DBFileUser* requester);
  static Error FindPVarInAddon(DBFileUser* fileUser, const unistring& addonName,
                               const unistring& name, DBAddonPersistentVar& variable,
                               DBFileUser* requester);
  static Error FindPVarByFilename(const unistring& fileName, const unistring& addonName,
                                  const unistring& name, DBAddonPersistentVar& variable,
                                  DBFileUser* fileUser);
};

}  // namespace Velmar
