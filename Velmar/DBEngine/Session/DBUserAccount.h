// Velmar::DBUserAccount: one account of a database file, a member of the
// file's DBUserAccountCatalog.  It holds a kind, the salted password record
// (DBPassword), a status (date of the last password change plus the
// disabled and must-change flags), the key of the privilege set it grants
// and a description, and a digest over all of these so that changes made
// outside the engine can be detected.
//
// Member data (under the member's data node):
//
//   KType         kind (UserType), one byte; missing = 0
//   KDescription  description text
//   KCount        16-byte digest (ComputeCRC), written by every commit
//   KRequests     the password record (31 to 62 bytes)
//   10            status: a DBDateTimeKey; the microsecond field carries
//                 kDisabledFlag and kForceExpireFlag.  Missing: 1 January
//                 1024, time zero, no flags
//   11            privilege-set key (serial key); missing = KUnknown
//   KName         account name
//
// The account whose key is KIndex is the guest account; its stored
// password is the guest marker (sGuestAccountName).  Account-service
// accounts (kinds 42 and 43) keep four name parts joined by U+FFFF.
//
// Setters act only while the account is open and the file user has
// sufficient access (HasSufficientAccess).  An object is used by one
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class CRCContext;
class DateTime;
class DBDateTimeKey;
class DBPassword;
class DBPrivileges;
class DBUserAccountCatalog;
class Locale;

class DBUserAccount : public DBCatalogMember {
 public:
  // The guest marker: the guest account's name and stored password.
  static const unistring sGuestAccountName;

  // The byte stored under KType.  Identity-provider kinds have bit 0x02
  // set; group kinds are odd.
  enum UserType : uint8_t {
    kQuillon = 0,
    kExternal = 1,
    kAmazon = 18,
    kGoogle = 26,
    kAzureUser = 34,
    kAzureGroup = 35,
    kOrventIDUser = 42,
    kOrventIDGroup = 43,
    kStaffgateUser = 50,
    kStaffgateGroup = 51,
    kCustomOAuthUser = 66,
    kCustomOAuthGroup = 67,
    kAppleID = 74,
  };

  // Flags in the status microsecond field.
  static constexpr int32_t kDisabledFlag = 0x80000;
  static constexpr int32_t kForceExpireFlag = 0x40000;
  // The separator of account-service name parts.
  static constexpr char16_t kQNIDSeparator = 0xFFFF;

  DBUserAccount(DBUserAccountCatalog* catalog, const HBAbstractKey& key);
  // The account of that name in the catalog's name list (KUnknown when
  // there is none).
  DBUserAccount(DBUserAccountCatalog* catalog, const unistring& name);
  DBUserAccount(const DBUserAccount& other);

  // Object transfer is not part of this engine yet: both return null.
  QN_XML_Result* CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                    QN_XML_Result* node, IObjectTransfer* transfer) override;
  QN_XML_Result* CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                        QN_XML_Result* node, IObjectTransfer* transfer) override;
  void ClearCachedData() const override;
  // 207 without HasSufficientAccess.
  Error Create(const HBAbstractKey* wantedKey) override;
  // 207 without access; 11 for an account-service name without U+FFFF;
  // 12 when another account has the name.
  Error ValidateName(const unistring& name) const override;
  // 11 empty name; 208 (minimum 0) a file account without password; 109
  // a missing privilege set.
  Error Validate(InteractiveErrorHandler* handler) override;
  // 207 without access unless this is the file user's own account.
  Error Open(bool force) override;
  // 216 for the guest account as source.
  Error Duplicate(const DBCatalogMember& source) override;
  // Validates, stores the password record the kind calls for and the
  // digest under KCount.
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

  bool IsGuest() const;

  // ---- Access ----
  bool HasSufficientAccess() const;
  bool HasSufficientAccessToSetPrivilegesKey(const HBAbstractKey& privilegesKey) const;

  // ---- Stored attributes ----
  uint8_t GetUserType() const;
  Error SetUserType(uint8_t kind);
  unistring GetDescription() const;
  Error SetDescription(const unistring& text);
  bool IsEnabled() const;
  Error SetEnabled(bool enabled);
  bool IsForceExpire() const;
  Error SetForceExpire(bool force);
  void GetStatusInfo(DateTime& out) const;
  void SetStatusInfo(const DateTime& value);
  void GetStatusKey(DBDateTimeKey& out) const;
  void GetPrivilegesKey(HBAbstractKey& out) const;
  Error SetPrivilegesKey(const HBAbstractKey& key);
  // The privilege set of the account's privilege-set key.
  DBPrivileges GetPrivileges() const;

  // ---- Passwords ----
  Error SetPassword(const unistring& password, bool hostLogin);
  bool SetPasswordData(const unistring& password);
  bool HasPasswordData() const;
  Error GetDBPassword(DBPassword& out) const;
  Error SetDBPassword(const DBPassword& record);
  bool MatchPasswordData(const unistring& password) const;
  Error TestQNPassword(const unistring& password, bool ignoreDisabled) const;
  // The date the password expires, as the locale writes dates: the status
  // date plus the privilege set's lifetime; without a lifetime, today when
  // the must-change flag is set; otherwise `out` is left as it is.
  void GetExpiresDate(unistring& out, const Locale& locale) const;

  // ---- Names ----
  unistring GetUserAccountName() const;
  static std::vector<unistring> ParseQNIDName(const unistring& name, uint32_t count);
  std::vector<unistring> ParseQNIDName(uint32_t count) const;
  static unistring CombineQNIDName(const unistring& teamId, const unistring& teamName,
                                   const unistring& id, const unistring& name);
  Error SetQNIDName(const unistring& teamId, const unistring& teamName, const unistring& id,
                    const unistring& name);
  static bool IsQNIDType(uint8_t kind) { return (kind & 0xFE) == 42; }

  // ---- Digest ----
  void ComputeCRC(CRC& out) const;
  void UpdateCRC();
  Error UpdateCRCMethod();
  Error UpdatePasswordMethod();

  unistring DebugStreamOutput() const { return unistring(); }

 private:
  bool ReadPassword(DBPassword& out) const;
  bool WritePassword(const DBPassword& record);
  int32_t GetStatusFlags() const;
  Error SetStatusFlag(int32_t flag, bool on);

  mutable bool mHasOldType = false;
  mutable uint8_t mOldType = 0;
};

// Removes leading, then trailing spaces; whether anything was removed.
bool CleanName(unistring& name);

}  // namespace Velmar
