// Velmar::DBPrivileges: one privilege set of a database file, a member of
// the file's DBPrivilegesCatalog.  A privilege set bundles the rights that
// accounts refer to: record access per base table (with per-field levels),
// access to layouts, scripts and value lists, and a word of file options.
//
// Member data (under the member's data node):
//
//   KName, KDescription     texts (the built-in sets 1-3 name themselves)
//   10                      file options XOR 0x6000, 2 bytes big-endian
//                           (missing: options 0x6000, menu "All" only)
//   12, 13                  password expiration in days, minimum password
//                           length; 2 bytes big-endian, 0 = none
//   KType                   the default record-access rule (DBAccess)
//   KItems / table          a table's own rule; under its KItems, one byte
//                           per field with the field's own DBAccessLevel
//   9 / access key          application access: one packed AccessQuad byte
//                           per kind default or per object
//   KCount                  16-byte digest of all of the above (not the
//                           name), written by every commit and re-checked
//                           by DBPrivilegesCatalog::HasBeenTampered
//
// The sets 1 (Full Access), 2 (Data Entry Only) and 3 (Read-Only Access)
// are built in and refuse to open for change unless the catalog's own
// maintenance allowed it (AllowModificationsOfBuiltIns).
//
// Setters of record and field access act only while the set is open for
// change; otherwise they do nothing.  Readers of a set whose data cannot be
// reached answer the empty rule and field level 1 (no access).
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"

namespace Velmar {

class CRCContext;
class Locale;
class DBPrivilegesCatalog;
class DBUserAccountCatalog;
class DBTableProxy;

class DBPrivileges : public DBCatalogMember {
 public:
  // File option bits (the value after the stored XOR).
  static constexpr uint16_t kAllowValueListCreation = 0x0001;
  static constexpr uint16_t kNoIdleDisconnect = 0x0002;
  static constexpr uint16_t kAllowModifyPassword = 0x0004;
  static constexpr uint16_t kManageExtended = 0x0008;
  static constexpr uint16_t kManageAccounts = 0x0010;
  static constexpr uint16_t kPrinting = 0x0100;
  static constexpr uint16_t kExporting = 0x0200;
  static constexpr uint16_t kOverrideValidationWarning = 0x0400;
  static constexpr uint16_t kAllowScriptCreation = 0x0800;
  static constexpr uint16_t kAllowLayoutCreation = 0x1000;
  static constexpr uint16_t kMenuMask = 0x6000;
  static constexpr uint16_t kStoredOptionsXor = 0x6000;

  // Four access elements of one application object; e2 and e3 are always
  // written as 1 and 3.  Packs into one byte, two bits per element, e0 in
  // the lowest bits.
  struct AccessQuad {
    int32_t e[4] = {1, 1, 1, 3};
    AccessQuad() = default;
    AccessQuad(int32_t e0, int32_t e1, int32_t e2, int32_t e3) : e{e0, e1, e2, e3} {}
    explicit AccessQuad(uint8_t packed);
    uint8_t Pack() const;
    // e0..e3 for 0..3, 0 otherwise.
    int32_t operator[](int32_t i) const { return i >= 0 && i < 4 ? e[i] : 0; }
    bool operator==(const AccessQuad& o) const {
      return e[0] == o.e[0] && e[1] == o.e[1] && e[2] == o.e[2] && e[3] == o.e[3];
    }
  };

  // Uses the file user's privilege-set catalog.
  DBPrivileges(DBFileUser* fileUser, const HBAbstractKey& key);
  DBPrivileges(DBCatalog* catalog, const HBAbstractKey& key);
  DBPrivileges(const DBPrivileges& other);

  void AllowModificationsOfBuiltIns() override { mBuiltInsModifiable = true; }
  void ClearCachedData() const override;
  Error ValidateName(const unistring& name) const override;
  // 8403 when an allow-creation option is set without modifiable default
  // access to that kind of object.
  Error Validate(InteractiveErrorHandler* handler) override;
  // 217 for the built-in sets unless AllowModificationsOfBuiltIns.
  Error Open(bool force) override;
  // 8402: Full Access cannot be duplicated.
  Error Duplicate(const DBCatalogMember& source) override;
  // 8401 while an account of the file uses the set; else the generic
  // deletion.
  Error Delete(InteractiveErrorHandler* handler) override;
  // Whether an account of the catalog has this set as its privilege set.
  bool IsPrivilegeSetInUse(DBUserAccountCatalog& accounts) const;
  unistring GetName() const override;
  // Validates, then stores the digest under KCount.
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

  unistring GetNameNonLocalized() const;
  unistring GetDescription() const;
  static bool IsBuiltInKey(const HBAbstractKey& key);

  // ---- File options and passwords ----
  uint16_t GetFileOptions() const;
  void SetFileOptions(uint16_t options);
  uint16_t GetPasswordExpiration() const;
  void SetPasswordExpiration(uint16_t days);
  void SetMinPasswordLength(uint16_t length);

  // ---- Record and field access ----
  void GetDefaultTableAccess(DBAccess& out) const;
  void SetDefaultTableAccess(const DBAccess& access);
  void GetTableAccess(const HBAbstractKey& tableKey, DBAccess& out) const;
  void SetTableAccess(const HBAbstractKey& tableKey, const DBAccess& access);
  void ResetTableAccess(const HBAbstractKey& tableKey);
  void ResetAllTableAccess();
  bool AllTableAccessDefaulted() const;
  // Start with KBegin.
  bool GetNextTableKey(HBSerialKey<5>& key) const;
  DBAccessLevel GetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey) const;
  DBAccessLevel GetFieldAccess(const DBTableProxy& proxy, const HBAbstractKey& fieldKey) const;
  // A table without its own node first gets a copy of the default rule, so
  // it keeps the default record access.
  void SetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
                      DBAccessLevel level);
  void ResetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey);
  void ResetAllFieldAccess(const HBAbstractKey& tableKey);
  bool AllFieldAccessDefaulted(const HBAbstractKey& tableKey) const;
  // REQUIRES: `fieldKey` has room for 9 bytes (field keys longer are
  // skipped).
  bool GetNextField(const HBAbstractKey& tableKey, HBAbstractKey& fieldKey) const;

  // ---- Application access (layouts, scripts, value lists) ----
  AccessQuad GetApplicationAccess(const HBAbstractKey& accessKey, const AccessQuad& fallback) const;
  AccessQuad GetDefaultApplicationAccess(const HBAbstractKey& kindKey) const;
  AccessQuad GetApplicationAccess(const HBAbstractKey& kindKey,
                                  const HBAbstractKey& objectKey) const;
  void SetApplicationAccess(const HBAbstractKey& accessKey, const AccessQuad& quad);
  void SetApplicationAccess(const HBAbstractKey& kindKey, const HBAbstractKey& objectKey,
                            const AccessQuad& quad);
  void SetDefaultApplicationAccess(const HBAbstractKey& kindKey, const AccessQuad& quad);
  void ResetApplicationAccess(const HBAbstractKey& accessKey);
  void ResetApplicationAccess(const HBAbstractKey& kindKey, const HBAbstractKey& objectKey);
  // Removes the per-object entries of a kind; its default stays.
  void ResetAllApplicationAccess(const HBAbstractKey& kindKey);
  bool AllApplicationAccessDefaulted(const HBAbstractKey& kindKey) const;
  // REQUIRES: `key` has room for 255 bytes.
  bool GetNextApplicationAccess(HBAbstractKey& key) const;
  // The largest element over the kind's default and its objects.
  int32_t GetMaxApplicationAccess(const HBAbstractKey& kindKey, int32_t element) const;

  // ---- Record-access calculations (under a table's node, per selector) ----
  // 8000 when the set is not open for change or the table's node cannot be
  // made; otherwise the result of storing the formula, whose context is
  // the table occurrence `occurrenceKey`.
  Error SetCalculation(const HBAbstractKey& tableKey, DBAccess::Selector selector,
                       const HBAbstractKey& occurrenceKey, const unistring& formula,
                       const Locale& locale);
  // The formula text and its occurrence; without a stored formula an empty
  // text and the first occurrence of the table.
  Error GetCalculationText(const HBAbstractKey& tableKey, DBAccess::Selector selector,
                           HBAbstractKey& occurrenceKey, unistring& text,
                           const Locale& locale) const;
  // Drops the source text of every calculation, keeping the compiled form;
  // only while open for change.
  void StripAllCalculationText();
  // Whether any calculation uses the field of the last table of `path`.
  bool CalculationUsesField(const std::vector<HBSerialKey<5>>& path,
                            const HBAbstractKey& fieldKey) const;

  void ComputeCRC(CRC& out) const;

 private:
  // The kind key with the object's key bytes joined into its sub-key.
  static void JoinAccessKey(const HBAbstractKey& kindKey, const HBAbstractKey& objectKey,
                            HBAbstractKey& out);
  // Per-object entries of the kind (after the kind key, same first byte).
  void CollectKindEntries(const HBAbstractKey& kindKey, bool includeDefault,
                          std::vector<HBKey<255>>& out) const;
  void DeleteAt(const HBAbstractKey& path);

  mutable bool mOptionsCached = false;
  mutable uint16_t mOptionsValue = 0;
  bool mBuiltInsModifiable = false;
};

}  // namespace Velmar
