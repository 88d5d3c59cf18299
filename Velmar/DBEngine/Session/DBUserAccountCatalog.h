// Velmar::DBUserAccountCatalog: the accounts of one database file as seen
// by one file user, kept under KUserAccounts with a name list (account
// names are unique) and a custom order.  Members are DBUserAccount
// objects.
//
// Creating the catalog gives a new file its two accounts: the disabled
// guest account (key KIndex, the built-in read-only set) and the default
// full-access account with an empty password, and authorises the file to
// open itself.  Catalog-level values: KName the default account's name as
// created, KRequests its default password (always stored empty: a
// non-empty password is never kept in the clear), KDefaults "4".
//
// The login procedure asks InternalAuthenticator (file accounts) or
// AppleIDAccountAuthenticator (Sign in with Apple accounts) which account
// a set of credentials opens.  HasBeenTampered tells whether any account's
// stored digest no longer matches its content; a file user refuses such a
// file (808).
//
// The two cached answers (guest account enabled, external account enabled)
// are atomic: 2 unset, 0 no, 1 yes.  Everything else runs under the
// catalog's and file's locks, one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class DBAuthenticationInfo;
class HBPosition;

class DBUserAccountCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
 public:
  // An authenticator used in place of InternalAuthenticator for every kind
  // but 1 when set (nothing in this system sets it).
  using ExternalAuthenticator = Error (*)(DBFileUser* fileUser, DBAuthenticationInfo& auth,
                                          HBAbstractKey& accountKey);
  static ExternalAuthenticator sExternalAuthenticator;
  // Makes a database host refuse logins to file accounts (212); never set
  // in this system.
  static bool sQuillonUserLoginForbid;

  explicit DBUserAccountCatalog(DBFileUser* fileUser);
  ~DBUserAccountCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  // The catalog with its default accounts (see the class comment); undoes
  // its work on any error after the generic creation.
  Error Create() override;
  // 207 unless the file user may manage accounts.
  Error Open(bool force) override;
  // 9 unless at least one account is enabled.
  Error Validate(InteractiveErrorHandler* handler) override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;

  // Fills the container path prefix of the database file at `path`; false
  // when it cannot.  Registered by the app for files whose containers live
  // under a prefix of their own; read when a file user is finished
  // (DBSession::FinishFileUserObject).  Null: no prefix.
  using PathPrefixSetter = bool (*)(const UniversalPath& path, unistring& prefix);
  static std::atomic<PathPrefixSetter> sDBRCPathPrefixSetter;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBUserAccount(this, key);
  }
  // 1 key order, 2 name order, 4 custom order; null otherwise.  Owned by
  // the caller.
  DBMemberTypedIterator<DBUserAccount>* MakeAccountIterator(uint32_t ordering);

  // The engine's login (type 1) for this catalog's file user; its error.
  Error LoginValid(DBAuthenticationInfo& auth);
  Error LoginValid(DBAuthenticationInfo& auth, HBAbstractKey& accountKey);

  // The first file account (kind 0) in custom order whose name equals the
  // credentials' ignoring case decides: its key goes out and its password
  // check is the result (0, 210, 211, 212).  212 when there is none, 9
  // without a file user.
  static Error InternalAuthenticator(DBFileUser* fileUser, DBAuthenticationInfo& auth,
                                     HBAbstractKey& accountKey);
  // The same for Sign in with Apple accounts (kind 74), matched by the
  // Apple e-mail address (or the account name): 0 for an enabled one (the
  // credentials then carry its name and no password), 210 for a disabled
  // one, 212 for none.
  static Error AppleIDAccountAuthenticator(DBFileUser* fileUser, DBAuthenticationInfo& auth,
                                           HBAbstractKey& accountKey);

  bool HasEnabledAccountType(uint8_t kind);
  // An enabled account of an identity-provider kind (bit 0x02).
  bool HasEnabledOauthAccount();
  bool IsGuestAccountEnabled(bool useCache);
  bool IsExternalAccountEnabled(bool useCache);
  void CleanUpGuestAccountCache() { mGuestEnabled.store(2, std::memory_order_release); }
  void CleanUpExternalAccountCache() { mExternalEnabled.store(2, std::memory_order_release); }

  // Whether anyone may open the file with full access without a real
  // password: an enabled full-access account that is the guest account,
  // opens with the empty password, or is the default account with its
  // default password.
  bool IsInsecure() const;
  // A missing or different account digest, or no account at all.
  bool HasBeenTampered() const;
  // Errors ignored.
  void UpdatePasswordMethod();
  // The last error of any account, or 0.
  Error UpdateCRCMethod();

  // Remove per-user client data below the account nodes and the file's
  // KStatus node.
  void DoPostClone(HBPosition& root);
  void DoRecoverClientUserData(HBPosition& root);

  unistring DebugStreamOutput() const { return unistring(); }

 private:
  std::vector<HBSerialKey<5>> MemberKeys(uint32_t ordering) const;

  std::atomic<uint32_t> mGuestEnabled{2};
  std::atomic<uint32_t> mExternalEnabled{2};
};

// The strength of the password of a file encrypted at rest: a score, its
// band (0 below 12, 1 up to 25, 2 from 26) and the resource text naming
// the band.
uint32_t EARPaswordQuality(const unistring& password);
uint32_t EARPaswordStrength(const unistring& password);
void EARPaswordQualityDescription(const unistring& password, unistring& out);

}  // namespace Velmar
