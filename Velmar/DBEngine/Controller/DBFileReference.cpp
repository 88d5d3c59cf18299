#include "Velmar/DBEngine/Controller/DBFileReference.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBVarMap.h"
#include "Velmar/Support/Files/UniversalPathList.h"
#include "Velmar/Support/Utilities/CryptoSettings.h"
#include "Velmar/Support/Utilities/PasswordHash.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"

namespace Velmar {

namespace {

constexpr int32_t kDBFileReferenceNotEditable = 3;
constexpr int32_t kDBFileReferenceDuplicateName = 12;
constexpr uint32_t kDBFileReferenceKeystreamLength = 256;

bool DBFileReferenceIsFileType(const unistring& type) {
  return type.size() >= 4 && type.compare(0, 4, u"file") == 0;
}

// Holds a member's data position for one read or write.
class DBFileReferenceDataPos {
 public:
  explicit DBFileReferenceDataPos(const DBCatalogMember& member) : mMember(member) {
    mHeld = member.SetupNodePos(mPosition, member.GetDataPosKey());
  }
  ~DBFileReferenceDataPos() {
    if (!mHeld) return;
    mPosition.Disassociate();
    mMember.Release();
  }
  DBFileReferenceDataPos(const DBFileReferenceDataPos&) = delete;
  DBFileReferenceDataPos& operator=(const DBFileReferenceDataPos&) = delete;
  bool IsHeld() const { return mHeld; }
  HBPosition& Get() { return mPosition; }

 private:
  const DBCatalogMember& mMember;
  HBPosition mPosition;
  bool mHeld = false;
};

}  // namespace

// ---- Obscured calculation streams --------------------------------------------

bool CopyCodedStream(HBPosition& source, HBPosition& destination, const HBAbstractKey& key,
                     uint32_t fileStamp) {
  HBCharIStream in(source, key);
  if (in.Buffer().GetKind() == 0) return false;
  std::string bytes((std::istreambuf_iterator<char>(&in.Buffer())), std::istreambuf_iterator<char>());

  const CryptoSettings& settings = CryptoSettings::Current();
  std::array<uint8_t, 8> password{};
  std::memcpy(password.data(), settings.fileRefStreamPassword.data(), 4);
  password[4] = uint8_t(fileStamp >> 24);
  password[5] = uint8_t(fileStamp >> 16);
  password[6] = uint8_t(fileStamp >> 8);
  password[7] = uint8_t(fileStamp);
  std::array<uint8_t, 8> salt = settings.fileRefStreamSalt;
  // The key (length byte first) overwrites the end of the salt, its last
  // byte landing on the salt's last byte.
  const uint32_t keySize = key.GetSize();
  const uint32_t take = std::min<uint32_t>(keySize, uint32_t(salt.size()));
  std::memcpy(salt.data() + salt.size() - take, key.GetBytes() + keySize - take, take);

  std::array<uint8_t, kDBFileReferenceKeystreamLength> keystream{};
  const int derived = PasswordHash::ComputePasswordHashRawBytes(
      password.data(), uint32_t(password.size()), salt.data(), uint32_t(salt.size()), 1,
      kDBFileReferenceKeystreamLength, keystream.data());
  std::fill(password.begin(), password.end(), 0);
  if (derived != 1) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = char(uint8_t(bytes[i]) ^ keystream[i % kDBFileReferenceKeystreamLength]);
  }
  std::fill(keystream.begin(), keystream.end(), 0);

  destination.Delete(key);
  {
    HBCharOStream out(destination, key);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::fill(bytes.begin(), bytes.end(), 0);
  return true;
}

void CopyCodedCalcs(HBPosition& source, HBPosition& destination, uint32_t fileStamp) {
  const HBAbstractKey* calcs[] = {&KUserNameCalc, &KPasswordCalc};
  for (const HBAbstractKey* calc : calcs) {
    destination.Delete(*calc);
    destination.CopyFrom(source, *calc, *calc, true, nullptr);
  }
  for (const HBAbstractKey* calc : calcs) {
    for (const HBAbstractKey* part : {&KFormula, &KPolish}) {
      HBKey<255> streamKey;
      streamKey.Concat(*calc, *part);
      CopyCodedStream(source, destination, streamKey, fileStamp);
    }
  }
}

// ---- DBFileReference ---------------------------------------------------------------

const unistring DBFileReference::kPathType_Local_Windows = u"filewin";
const unistring DBFileReference::kPathType_Local_Macintosh = u"filemac";
const unistring DBFileReference::kPathType_Local_Unix = u"fileunix";

DBFileReference::DBFileReference(DBFileRefCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBFileReference::DBFileReference(const DBFileReference& other) : DBCatalogMember(other) {}

DBFileReference::~DBFileReference() = default;

DBFileRefCatalog* DBFileReference::GetRefCatalog() const {
  return static_cast<DBFileRefCatalog*>(GetCatalog());
}

bool DBFileReference::ReadUniversalPathList(HBPosition& position, const HBAbstractKey& key,
                                            std::vector<UniversalPath>& paths) {
  paths.clear();
  HBCharIStream in(position, key);
  if (in.Buffer().GetKind() == 0) return false;
  StreamToUniversalPathList(in, paths);
  return true;
}

void DBFileReference::WriteUniversalPathList(HBPosition& position, const HBAbstractKey& key,
                                             const std::vector<UniversalPath>& paths) {
  position.Delete(key);
  HBCharOStream out(position, key);
  UniversalPathListToStream(paths, out);
}

void DBFileReference::GetUniversalPathList(std::vector<UniversalPath>& paths) const {
  paths.clear();
  DBFileReferenceDataPos data(*this);
  if (data.IsHeld()) ReadUniversalPathList(data.Get(), KPathString, paths);
}

std::vector<UniversalPath>* DBFileReference::GetUniversalPathList() const {
  auto* paths = new std::vector<UniversalPath>();
  GetUniversalPathList(*paths);
  return paths;
}

UniversalPath DBFileReference::GetFirstUniversalPath() const {
  std::vector<UniversalPath> paths;
  GetUniversalPathList(paths);
  return paths.empty() ? UniversalPath() : paths.front();
}

unistring DBFileReference::GetUniversalPathListAsString(const unistring& separator) const {
  std::vector<UniversalPath> paths;
  GetUniversalPathList(paths);
  unistring text;
  UniversalPathListToUnistring(paths, text, separator);
  return text;
}

bool DBFileReference::Set(const std::vector<UniversalPath>& paths) {
  if (!IsOpen()) return false;
  DBFileReferenceDataPos data(*this);
  if (!data.IsHeld()) return false;
  WriteUniversalPathList(data.Get(), KPathString, paths);
  mModified = true;
  return true;
}

bool DBFileReference::Set(const UniversalPath& path) {
  return Set(std::vector<UniversalPath>{path});
}

bool DBFileReference::SetUniversalPathListFromString(const unistring& text,
                                                     const unistring& separator) {
  std::vector<UniversalPath> paths;
  const bool parsed = UnistringToUniversalPathList(text, paths, separator);
  const bool stored = Set(paths);
  return parsed && stored;
}

bool DBFileReference::HasData() const {
  DBFileReferenceDataPos data(*this);
  if (!data.IsHeld()) return false;
  HBPosition& pos = data.Get();
  return pos.Get(KName) != HBPosition::kNoEntry && pos.Get(KPathString) != HBPosition::kNoEntry;
}

bool DBFileReference::IsOdbcReference(const UniversalPath& path) {
  return path.mType == UniversalPath::kType_Odbc;
}

bool DBFileReference::IsSenbrookReference(const UniversalPath& path) {
  return path.mType == UniversalPath::kType_Senbrook ||
         path.mType == UniversalPath::kType_OrventCanvas;
}

bool DBFileReference::IsForeignReference(const UniversalPath& path) {
  return IsOdbcReference(path) || IsSenbrookReference(path);
}

bool DBFileReference::IsQuillonReference() const {
  std::vector<UniversalPath> paths;
  GetUniversalPathList(paths);
  if (paths.empty()) return false;
  const UniversalPath& first = paths.front();
  if (first.mType == UniversalPath::kType_QNNet || DBFileReferenceIsFileType(first.mType)) {
    return true;
  }
  if (!first.mType.empty()) return false;
  unistring name = first.mName;
  return DBVarMap::ValidVariableName(name);
}

bool DBFileReference::IsOdbcReference() const { return IsOdbcReference(GetFirstUniversalPath()); }

bool DBFileReference::IsSenbrookReference() const {
  return IsSenbrookReference(GetFirstUniversalPath());
}

bool DBFileReference::IsForeignReference() const {
  return IsForeignReference(GetFirstUniversalPath());
}

unistring DBFileReference::GetDsn() const { return GetFirstUniversalPath().mName; }

bool DBFileReference::SetDsn(const unistring& dsn) {
  return Set(UniversalPath(UniversalPath::kType_Odbc, unistring(), dsn));
}

unistring DBFileReference::GetSenbrookOrgID() const {
  const UniversalPath first = GetFirstUniversalPath();
  return IsSenbrookReference(first) ? first.mName : unistring();
}

bool DBFileReference::SetSenbrookOrgID(const unistring& orgId) {
  return Set(UniversalPath(UniversalPath::kType_OrventCanvas, unistring(), orgId));
}

uint16_t DBFileReference::GetOptions() const {
  uint16_t options = 0;
  GetMemberDataSwapped(KODBCFlags, options);
  return options;
}

void DBFileReference::SetOptions(uint16_t options) {
  // Written whole, also when 0: the stored options are part of the
  // reference's state that readers compare.
  const uint8_t bytes[2] = {uint8_t(options >> 8), uint8_t(options)};
  SetMemberData(KODBCFlags, bytes, 2);
}

void DBFileReference::GetOdbcFilterProperties(unistring& catalog, unistring& schema,
                                              unistring& table, bool& option1, bool& option2,
                                              bool& option3, bool& option4) const {
  catalog = GetMemberData(KCatalogName);
  schema = GetMemberData(KSchemaName);
  table = GetMemberData(KTableName);
  const uint16_t options = GetOptions();
  option1 = (options & 0x2) != 0;
  option2 = (options & 0x4) != 0;
  option3 = (options & 0x8) != 0;
  option4 = (options & 0x10) != 0;
}

bool DBFileReference::SetOdbcFilterProperties(const unistring& catalog, const unistring& schema,
                                              const unistring& table, bool option1,
                                              bool option2, bool option3, bool option4) {
  if (!IsOpen()) return false;
  uint16_t options = GetOptions() & uint16_t(~kOptionFilterMask);
  if (option1) options |= 0x2;
  if (option2) options |= 0x4;
  if (option3) options |= 0x8;
  if (option4) options |= 0x10;
  SetMemberData(KCatalogName, catalog);
  SetMemberData(KSchemaName, schema);
  SetMemberData(KTableName, table);
  SetOptions(options);
  return true;
}

Error DBFileReference::StoreTokenInformation(const unistring& info) {
  if (!IsOpen()) return Error(kDBFileReferenceNotEditable);
  SetMemberData(KTokenInfo, info);
  return Error(0);
}

unistring DBFileReference::GetTokenInformation() const { return GetMemberData(KTokenInfo); }

Error DBFileReference::ValidateName(const unistring& name) const {
  Error err = DBCatalogMember::ValidateName(name);
  if (err.code != 0 && err.code != 8200) return err;
  DBFileRefCatalog* catalog = GetRefCatalog();
  if (catalog == nullptr) return err;
  std::unique_ptr<DBFileReference> other(catalog->Find(name));
  if (other && other->GetKey() != GetKey()) return Error(kDBFileReferenceDuplicateName);
  return err;
}

bool DBFileReference::DoRecover(Task& task, RecoverInfo& info) {
  const bool baseRepaired = DBCatalogMember::DoRecover(task, info);
  bool repaired = RecoverName(info, GetRefCatalog());

  DBFileReferenceDataPos data(*this);
  if (data.IsHeld()) {
    HBCharIStream in(data.Get(), KPathString);
    if (in.Buffer().GetKind() != 0) {
      uint32_t count = 0;
      std::vector<UniversalPath> kept;
      bool rewrite = !in.Get(count);
      // Read on while the stream allows, until as many valid paths as the
      // count were kept; what cannot be read or is invalid is dropped.
      while (!rewrite || in) {
        if (kept.size() >= count) break;
        UniversalPath path;
        in.Get(path.mType);
        in.Get(path.mDirectory);
        if (!in.Get(path.mName)) {
          rewrite = true;
          break;
        }
        if (path.IsValid()) {
          kept.push_back(std::move(path));
        } else {
          rewrite = true;
        }
      }
      if (rewrite && IsOpen()) {
        WriteUniversalPathList(data.Get(), KPathString, kept);
        mModified = true;
        repaired = true;
      }
    }
  }
  if (repaired && !baseRepaired) info.AddRepaired();
  return baseRepaired || repaired;
}

// ---- DBFileRefCatalog ------------------------------------------------------------------

DBFileRefCatalog::DBFileRefCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KFileReferences, 0), M_DBNameList(this), M_DBCustomList(this) {}

DBFileRefCatalog::~DBFileRefCatalog() = default;

void DBFileRefCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KFileReferences; }

DBCatalogMember* DBFileRefCatalog::MakeMember(const HBAbstractKey& key) {
  return new DBFileReference(this, key);
}

DBMemberIterator* DBFileRefCatalog::MakeIterator(uint32_t ordering) {
  switch (ordering) {
    case kKeyOrder:
      return new DBKeyIterator<DBFileRefCatalog, DBFileReference>(this);
    case kNameOrder:
      return new DBNameIterator<DBFileRefCatalog, DBFileReference>(this);
    case kCustomOrder:
      return new DBCustomOrderIterator<DBFileRefCatalog, DBFileReference>(this);
    default:
      return nullptr;
  }
}

namespace {

template <class Match>
DBFileReference* DBFileRefCatalogFindFirst(const DBFileRefCatalog& catalog, Match match) {
  auto* self = const_cast<DBFileRefCatalog*>(&catalog);
  std::unique_ptr<DBMemberIterator> it(self->MakeIterator(DBCatalog::kKeyOrder));
  if (!it || it->GetNumberAccessible() == 0) return nullptr;
  it->Reset(0);
  while (it->Next(1)) {
    const HBAbstractKey& key = it->GetCurrentKey();
    auto candidate = std::make_unique<DBFileReference>(self, key);
    if (match(*candidate)) return candidate.release();
  }
  return nullptr;
}

bool DBFileRefCatalogSamePath(const UniversalPath& a, const UniversalPath& b) { return a == b; }

}  // namespace

DBFileReference* DBFileRefCatalog::Find(const unistring& name) const {
  return DBFileRefCatalogFindFirst(*this,
                                   [&](const DBFileReference& ref) { return ref.GetName() == name; });
}

DBFileReference* DBFileRefCatalog::Find(const UniversalPath& path) const {
  return DBFileRefCatalogFindFirst(*this, [&](const DBFileReference& ref) {
    std::vector<UniversalPath> paths;
    ref.GetUniversalPathList(paths);
    return std::any_of(paths.begin(), paths.end(),
                       [&](const UniversalPath& p) { return DBFileRefCatalogSamePath(p, path); });
  });
}

DBFileReference* DBFileRefCatalog::Find(const std::vector<UniversalPath>& wanted) const {
  return DBFileRefCatalogFindFirst(*this, [&](const DBFileReference& ref) {
    std::vector<UniversalPath> paths;
    ref.GetUniversalPathList(paths);
    return std::equal(paths.begin(), paths.end(), wanted.begin(), wanted.end(),
                      DBFileRefCatalogSamePath);
  });
}

// ----- the referenced database file -----

namespace {
std::atomic<DBFileReference::ReferencedFileOpener> sDBFileReferenceOpener{nullptr};
}  // namespace

Error DBFileReference::GetReferencedFileUser(std::shared_ptr<DBFileUser>& out, bool open,
                                             bool) const {
  out.reset();
  if (!IsQuillonReference()) return Error(100);
  const ReferencedFileOpener opener = sDBFileReferenceOpener.load();
  if (opener == nullptr) return Error(100);
  const Error err = opener(*this, open, out);
  if (err.code == 0 && !out) return Error(100);
  return err;
}

DBFileReference::ReferencedFileOpener DBFileReference::SetReferencedFileOpener(
    ReferencedFileOpener opener) {
  return sDBFileReferenceOpener.exchange(opener);
}

// ---- Sign-in to outside sources ---------------------------------------------------

namespace {

constexpr uint16_t kDBFileReferenceStaticTokenFlags = 0x100;
constexpr uint16_t kDBFileReferenceSingleSignOnBit = 0x20;

// A scratch file holding a reference's two calculations in clear form; it
// lives only for one operation and is never written to the database file.
class DBFileReferenceClearCalcs {
 public:
  DBFileReferenceClearCalcs() {
    mOpen = mFile.CreateOpen(nullptr, nullptr).code == 0;
    if (mOpen) mRoot = std::make_unique<HBPosition>(&mFile);
  }
  ~DBFileReferenceClearCalcs() {
    mRoot.reset();
    if (mOpen) (void)mFile.Close();
  }
  DBFileReferenceClearCalcs(const DBFileReferenceClearCalcs&) = delete;
  DBFileReferenceClearCalcs& operator=(const DBFileReferenceClearCalcs&) = delete;
  bool IsOpen() const { return mOpen; }
  HBPosition& Root() { return *mRoot; }

 private:
  HBFile mFile;
  bool mOpen = false;
  std::unique_ptr<HBPosition> mRoot;
};

DBFileUser* DBFileReferenceOwner(const DBCatalogMember& member) {
  DBCatalog* catalog = member.GetCatalog();
  return catalog ? catalog->GetFileUser() : nullptr;
}

// The modification stamp of the file the reference belongs to: part of the
// key stream of its obscured calculations.
uint32_t DBFileReferenceStamp(const DBCatalogMember& member) {
  DBFileUser* fileUser = DBFileReferenceOwner(member);
  DBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  return file ? file->mModifiedStamp : 0;
}

DBTableAliasCatalog* DBFileReferenceAliases(DBFileUser* fileUser) {
  return fileUser ? fileUser->GetTableAliasCatalog() : nullptr;
}

// The text result of the calculation at `key` of `root`, evaluated without
// a record; empty when it is missing or fails.
unistring DBFileReferenceSolve(DBFileUser* fileUser, HBPosition& root, const HBAbstractKey& key) {
  RefCountedObjPtr<DBCalcFormula> formula(DBCalcFormula::Get(fileUser, root, key));
  if (!formula.Get()) return unistring();
  DBConstantArg result{unistring()};
  if (formula->Solve(result, nullptr, nullptr, nullptr).code != 0) return unistring();
  return result.TextValue();
}

}  // namespace

bool DBFileReference::GetForeignInfo(unistring& userNameCalc, unistring& passwordCalc,
                                     uint16_t& flags) const {
  HBPosition data;
  if (!GetDataPos(data, KNull, false)) return false;
  DBFileReferenceClearCalcs clear;
  if (!clear.IsOpen()) return false;
  CopyCodedCalcs(data, clear.Root(), DBFileReferenceStamp(*this));
  DBFileUser* fileUser = DBFileReferenceOwner(*this);
  const Locale locale = DBFileUser::GetLocale(fileUser);
  HBSerialKey<5> table;
  userNameCalc.clear();
  passwordCalc.clear();
  (void)DBCalcFormula::Get(clear.Root(), KUserNameCalc, userNameCalc, table,
                           DBFileReferenceAliases(fileUser), locale);
  (void)DBCalcFormula::Get(clear.Root(), KPasswordCalc, passwordCalc, table,
                           DBFileReferenceAliases(fileUser), locale);
  flags = GetOptions();
  return true;
}

unistring DBFileReference::GetSenbrookStaticToken() const {
  if (!IsSenbrookReference()) return unistring();
  if ((GetOptions() & kDBFileReferenceStaticTokenFlags) == 0) return unistring();
  HBPosition data;
  if (!GetDataPos(data, KNull, false)) return unistring();
  DBFileReferenceClearCalcs clear;
  if (!clear.IsOpen()) return unistring();
  CopyCodedCalcs(data, clear.Root(), DBFileReferenceStamp(*this));
  // The token is stored as a text constant: its value is the token.
  return DBFileReferenceSolve(DBFileReferenceOwner(*this), clear.Root(), KUserNameCalc);
}

Error DBFileReference::SetSenbrookStaticToken(const unistring& token) {
  if (!IsOpen()) return Error(kDBFileReferenceNotEditable);
  if (!IsSenbrookReference()) return Error(0);
  HBPosition data;
  if (!GetDataPos(data, KNull, true)) return Error(0);
  Error err;
  if (!token.empty()) {
    DBFileUser* fileUser = DBFileReferenceOwner(*this);
    const Locale locale = DBFileUser::GetLocale(fileUser);
    DBFileReferenceClearCalcs clear;
    if (!clear.IsOpen()) return Error(10);
    unistring literal;
    TextBuffer(token).GetLiteral(literal);
    err = DBCalcFormula::Set(clear.Root(), KUserNameCalc, u"\"" + literal + u"\"", KUnknown,
                             DBFileReferenceAliases(fileUser), locale, 0);
    if (err.code == 0) {
      err = DBCalcFormula::Set(clear.Root(), KPasswordCalc, unistring(), KUnknown,
                               DBFileReferenceAliases(fileUser), locale, 0);
    }
    if (err.code == 0) CopyCodedCalcs(clear.Root(), data, DBFileReferenceStamp(*this));
  } else {
    data.Delete(KUserNameCalc);
    data.Delete(KPasswordCalc);
  }
  SetOptions(kDBFileReferenceStaticTokenFlags);
  return err;
}

void DBFileReference::GetOdbcAuthProperties(unistring& userNameCalc, unistring& passwordCalc,
                                            unistring& spn, bool& option1,
                                            bool& singleSignOn) const {
  uint16_t flags = 0;
  if (!GetForeignInfo(userNameCalc, passwordCalc, flags)) flags = GetOptions();
  spn = GetMemberData(KSsoSpn);
  option1 = (flags & kOptionAuthType1) != 0;
  singleSignOn = (flags & kOptionSingleSignOn) != 0;
}

Error DBFileReference::SetOdbcAuthProperties(const unistring& userNameCalc,
                                             const unistring& passwordCalc, const unistring& spn,
                                             bool option1, bool singleSignOn, bool& failed) {
  if (!IsOpen()) return Error(0);
  HBPosition data;
  if (!GetDataPos(data, KNull, true)) return Error(0);
  DBFileUser* fileUser = DBFileReferenceOwner(*this);
  const Locale locale = DBFileUser::GetLocale(fileUser);
  DBFileReferenceClearCalcs clear;
  if (!clear.IsOpen()) return Error(10);
  Error err = DBCalcFormula::Set(clear.Root(), KUserNameCalc, userNameCalc, KUnknown,
                                 DBFileReferenceAliases(fileUser), locale, 0);
  if (err.code != 0) {
    failed = true;
  } else {
    err = DBCalcFormula::Set(clear.Root(), KPasswordCalc, passwordCalc, KUnknown,
                             DBFileReferenceAliases(fileUser), locale, 0);
    if (err.code != 0) {
      failed = true;
    } else {
      CopyCodedCalcs(clear.Root(), data, DBFileReferenceStamp(*this));
    }
  }
  SetMemberData(KSsoSpn, spn);
  uint16_t flags = GetOptions() & uint16_t(~(kOptionAuthType1 | kOptionSingleSignOn));
  if (err.code != 0 || option1) {
    flags |= kOptionAuthType1;
  } else if (singleSignOn) {
    flags |= kOptionSingleSignOn;
  }
  SetOptions(flags);
  return err;
}

int32_t DBFileReference::GetOdbcAuthentication(DBAuthenticationInfo& auth) const {
  const bool clearOthers = true;
  auth.SetToUserNamePassword(unistring(), unistring(), clearOthers);
  auth.SetSingleSignOnName(unistring());
  HBPosition data;
  if (!GetDataPos(data, KNull, false)) return 1;
  const uint16_t flags = GetOptions();
  if (flags & kOptionAuthType1) return 1;
  if (flags & kDBFileReferenceSingleSignOnBit) {
    auth.SetSingleSignOnName(GetMemberData(KSsoSpn));
    return 2;
  }
  DBFileReferenceClearCalcs clear;
  if (!clear.IsOpen()) return 0;
  CopyCodedCalcs(data, clear.Root(), DBFileReferenceStamp(*this));
  DBFileUser* fileUser = DBFileReferenceOwner(*this);
  unistring userName = DBFileReferenceSolve(fileUser, clear.Root(), KUserNameCalc);
  unistring password = DBFileReferenceSolve(fileUser, clear.Root(), KPasswordCalc);
  auth.SetToUserNamePassword(userName, password, clearOthers);
  std::fill(password.begin(), password.end(), u'\0');
  return 0;
}

}  // namespace Velmar
