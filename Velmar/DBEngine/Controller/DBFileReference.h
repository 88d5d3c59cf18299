// Velmar::DBFileReference and Velmar::DBFileRefCatalog: the named places
// where a database file finds the other database files and outside data
// sources it uses.
//
// A reference is a member of the file's reference catalog (type 18, under
// KFileReferences).  It keeps an ordered list of paths, tried in order:
// "qnnet" paths (a file on a host) and "file..." paths (local files) name
// database files, an "odbc" path an ODBC data source (its name part is the
// data-source name) and a "senbrook" or "OrventCanvas" path a cloud source
// (its name part is the organisation id).  For outside sources the member
// also keeps its sign-in calculations, filters and token information.
// Everything lives under the member's data position:
//
//   KName          the name
//   KPathString    the path list, as a character stream (count, then type,
//                  folder and name of each path)
//   KODBCFlags     16-bit big-endian options (kOption... below)
//   KUserNameCalc, KPasswordCalc   stored sign-in calculations, whose
//                  formula and coded streams are stored obscured (see
//                  CopyCodedStream)
//   KCatalogName, KSchemaName, KTableName, KSsoSpn, KTokenInfo   texts
//
// Readers take a closed or open member; every setter needs the member open
// for editing (Open ... Commit) and reports otherwise as documented.
//
// Thread-safety: as any catalog member, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class DBAuthenticationInfo;
class DBFileRefCatalog;
class DBMemberIterator;

// Copies the stream under `key` of `source` to the same key of
// `destination`, each byte XORed with a keystream of 256 bytes derived
// (PBKDF2-HMAC-SHA1, one iteration) from the password (the fixed bytes of
// CryptoSettings, then `fileStamp` big-endian) and the salt (the fixed
// bytes with the key's length byte and bytes written over its end).  The
// transformation is its own inverse.  False when the source holds no such
// stream (the destination is left alone).
bool CopyCodedStream(HBPosition& source, HBPosition& destination, const HBAbstractKey& key,
                     uint32_t fileStamp);
// Copies the two stored sign-in calculations from `source` to
// `destination` and passes their four streams (formula and coded form of
// each) through CopyCodedStream: it stores clear calculations obscured and
// clears obscured ones.
void CopyCodedCalcs(HBPosition& source, HBPosition& destination, uint32_t fileStamp);

class DBFileReference : public DBCatalogMember {
 public:
  // Path types the session's file search uses for local files.
  static const unistring kPathType_Local_Windows;    // "filewin"
  static const unistring kPathType_Local_Macintosh;  // "filemac"
  static const unistring kPathType_Local_Unix;       // "fileunix"

  // Bits of the stored options.
  static constexpr uint16_t kOptionAuthType1 = 0x1;
  static constexpr uint16_t kOptionFilterMask = 0x1E;
  static constexpr uint16_t kOptionSingleSignOn = 0x20;
  static constexpr uint16_t kOptionStaticToken = 0x100;

  // A new member of the catalog (empty key) or the member `key` of it.
  DBFileReference(DBFileRefCatalog* catalog, const HBAbstractKey& key);
  DBFileReference(const DBFileReference& other);
  ~DBFileReference() override;

  // ---- Paths ----------------------------------------------------------------
  // The stored list (empty when none or unreadable).
  void GetUniversalPathList(std::vector<UniversalPath>& paths) const;
  std::vector<UniversalPath>* GetUniversalPathList() const;
  // The first path, or an empty path.
  UniversalPath GetFirstUniversalPath() const;
  unistring GetUniversalPathListAsString(const unistring& separator) const;
  // Replaces the stored list; false when the member is not open for
  // editing or its data position cannot be set up.
  bool Set(const std::vector<UniversalPath>& paths);
  bool Set(const UniversalPath& path);
  // Parses the text and stores the list: true only when both succeed.
  bool SetUniversalPathListFromString(const unistring& text, const unistring& separator);
  // Both the name and the path list are stored.
  bool HasData() const;

  // ---- Kinds, by the first path ---------------------------------------------
  // A database file: "qnnet", a type beginning with "file", or no type with
  // a name part that is a valid variable name.
  bool IsQuillonReference() const;
  bool IsOdbcReference() const;
  bool IsSenbrookReference() const;
  bool IsForeignReference() const;
  static bool IsOdbcReference(const UniversalPath& path);
  static bool IsSenbrookReference(const UniversalPath& path);
  static bool IsForeignReference(const UniversalPath& path);

  // ---- Outside sources --------------------------------------------------------
  unistring GetDsn() const;
  // Replaces the list by one "odbc" path naming the data source.
  bool SetDsn(const unistring& dsn);
  // The organisation id of a cloud reference, else empty.
  unistring GetSenbrookOrgID() const;
  // Replaces the list by one "OrventCanvas" path naming the organisation.
  bool SetSenbrookOrgID(const unistring& orgId);
  void GetOdbcFilterProperties(unistring& catalog, unistring& schema, unistring& table,
                               bool& option1, bool& option2, bool& option3,
                               bool& option4) const;
  // False unless open for editing; sets the four filter bits (clearing
  // them first) and stores the three texts.
  bool SetOdbcFilterProperties(const unistring& catalog, const unistring& schema,
                               const unistring& table, bool option1, bool option2,
                               bool option3, bool option4);
  // Stored and returned unchanged; storing answers 3 unless open for
  // editing.
  Error StoreTokenInformation(const unistring& info);
  unistring GetTokenInformation() const;
  // The stored options (0 when none).
  uint16_t GetOptions() const;

  // ---- Sign-in to outside sources ---------------------------------------------
  // The stored user-name and password calculations are kept obscured (see
  // CopyCodedCalcs); these operations read and write them through a clear
  // copy that never reaches the database file.
  //
  // The formula texts of both calculations and the stored options; false
  // when the member's data cannot be reached.
  bool GetForeignInfo(unistring& userNameCalc, unistring& passwordCalc, uint16_t& flags) const;
  // The static token of a cloud reference (option 0x100); empty for any
  // other reference or when none is stored.
  unistring GetSenbrookStaticToken() const;
  // Stores a cloud reference's static token (a non-empty token) or removes
  // it (an empty one); the options become exactly 0x100 either way.  The
  // token is kept as a text constant, never as a formula, so that no
  // token can make the sign-in calculation do anything but return it.
  // 3 unless open for editing; nothing for a reference that is not a
  // cloud reference.
  Error SetSenbrookStaticToken(const unistring& token);
  // The two calculation texts, the service principal name and the ODBC
  // sign-in options (option 1: bit 0; single sign-on: bit 5).
  void GetOdbcAuthProperties(unistring& userNameCalc, unistring& passwordCalc, unistring& spn,
                             bool& option1, bool& singleSignOn) const;
  // Stores both calculations (the first parse error stops and sets
  // `failed`), the service principal name and the options: bit 0 when
  // storing failed or option 1 is asked, else bit 5 for single sign-on.
  // Only while open for editing (otherwise nothing happens).  Returns the
  // error of storing the calculations.
  Error SetOdbcAuthProperties(const unistring& userNameCalc, const unistring& passwordCalc,
                              const unistring& spn, bool option1, bool singleSignOn,
                              bool& failed);
  // The credentials to sign in to an ODBC source with, and the ODBC
  // authentication type as the result: option 1 gives type 1 (the driver
  // asks), single sign-on type 2 with the stored service principal name,
  // otherwise type 0 with the results of both calculations as account name
  // and password (a failing calculation leaves its part empty).  Type 1
  // with empty credentials when the member's data cannot be reached.
  int32_t GetOdbcAuthentication(DBAuthenticationInfo& auth) const;

  // ---- Catalog member -----------------------------------------------------------
  // The generic check; a name another reference of the catalog already has
  // (exactly) gives 12.
  Error ValidateName(const unistring& name) const override;
  // The generic repairs, then the path list: invalid or unreadable paths
  // are dropped and the list rewritten.  True when anything was repaired.
  bool DoRecover(Task& task, RecoverInfo& info) override;

  // ---- The stored list ---------------------------------------------------------
  // Read / write the path list stream under `key` below the position.
  static bool ReadUniversalPathList(HBPosition& position, const HBAbstractKey& key,
                                    std::vector<UniversalPath>& paths);
  static void WriteUniversalPathList(HBPosition& position, const HBAbstractKey& key,
                                     const std::vector<UniversalPath>& paths);

  // ---- The referenced database file ----------------------------------------------
  // Finds, or with `open` opens, the file user of the referenced database
  // file in the session of this reference's file user.  100 when the file
  // cannot be reached.  Opening other files is the session layer's work:
  // it installs the opener; until one is installed no file is reached.
  using ReferencedFileOpener = Error (*)(const DBFileReference& reference, bool open,
                                         std::shared_ptr<DBFileUser>& out);
  Error GetReferencedFileUser(std::shared_ptr<DBFileUser>& out, bool open, bool flag) const;
  // Returns the opener it replaces (null: the default, which reaches none).
  static ReferencedFileOpener SetReferencedFileOpener(ReferencedFileOpener opener);

 private:
  DBFileRefCatalog* GetRefCatalog() const;
  void SetOptions(uint16_t options);
};

class DBFileRefCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
 public:
  static constexpr uint32_t kCatalogType = 18;

  explicit DBFileRefCatalog(DBFileUser* fileUser);
  ~DBFileRefCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  // Ordering 1 key order, 2 name order, 4 custom order; any other null.
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBMemberIterator* MakeFileRefIterator(uint32_t ordering) { return MakeIterator(ordering); }

  // The first member (key order) with that exact name / whose list holds
  // the path / whose list equals the list (an empty list matches an empty
  // list).  The caller owns the result; null when none.
  DBFileReference* Find(const unistring& name) const;
  DBFileReference* Find(const UniversalPath& path) const;
  DBFileReference* Find(const std::vector<UniversalPath>& paths) const;
};

}  // namespace Velmar
