// Hibernation state of a session.
//
// The index file ("QNUEMPQN_Hibernate_19" in the process's temporary
// folder) is UTF-16 in the machine's byte order, starting with a
// byte-order mark, lines ending in U+000A:
//
//   <save time, Unix seconds, decimal>
//   <session path in command-line form, or U+E000>
//   <no-pad flag> <pad seed> <serial> <folder token> <base name>   (per file)
//
// numbers in lower-case hex.  The pad seed is one hex token: the sealed
// seed (nonce, cipher text, tag) when the file has a pad, "0" when not.
// The folder token is "1beef" (the temporary folder) for a local file and
// the hash code of "<host name>:<address>" for a hosted file's cache file.
//
// Inside each temporary file, under KHibernation+KIndex: the file's path
// relative to Documents (user-entry form), its file identifier (8 bytes),
// the account name, the sealed password (hex text), the account type, the
// privilege extension, the database file's serial number, the standby
// settings, the auto-login byte and the re-authentication interval in
// minutes (-1: none); under KHibernation+KType the file user's own state.
//
// Seals are AES-256-GCM under a 32-byte key that the platform keychain
// keeps ("QNRHibernation"); the key never leaves memory otherwise.  A seal
// that does not open (another device, a changed record) fails the restore
// of that file with 10, and nothing of the record is used.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>
#include <sstream>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "platform/Keychain/Keychain.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

const unistring kHibernateFileName(u"QNUEMPQN_Hibernate_19");

unistring GetHashCode(const unistring& text) {
  CRCContext context;
  context.Update(text);
  CRC digest;
  context.Finalize(digest);
  return digest.ConvertDataToBase16String();
}

namespace {

const unistring kDBSessionHibernationLocalToken(u"1beef");
constexpr size_t kHibernationNonce = 12;
constexpr size_t kHibernationTag = 16;

std::string HibernationIndexPath() {
  return (*Directory::GetTemporaryDirectory()).MakeUniversalPath(kHibernateFileName)
      .GetOSCommandLineFormat();
}

// The sealing key; made (and kept in the keychain) on first use.
bool HibernationKey(std::string& key) {
  Platform::IKeychain& keychain = Platform::IKeychain::Shared();
  const Platform::KeychainStatus status = keychain.Get("QNRHibernation", "", key);
  if (status == Platform::KeychainStatus::kOk && key.size() == 32) return true;
  if (status == Platform::KeychainStatus::kFailed) return false;
  key.assign(32, '\0');
  if (Random_Bytes(reinterpret_cast<uint8_t*>(key.data()), 32) != 1) return false;
  return keychain.Set("QNRHibernation", "", key) == Platform::KeychainStatus::kOk;
}

std::string HibernationHex(const std::string& bytes) {
  static const char kHibernationHexDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHibernationHexDigits[b >> 4];
    out += kHibernationHexDigits[b & 0xF];
  }
  return out;
}

bool HibernationUnhex(const std::string& text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else return false;
      value = value * 16 + digit;
    }
    bytes += char(value);
  }
  return true;
}

// Seals `plain` (with `context` bound in) as lower-case hex.
bool HibernationSeal(const std::string& plain, const std::string& context, std::string& hex) {
  std::string key;
  if (!HibernationKey(key)) return false;
  unsigned char nonce[kHibernationNonce];
  std::vector<unsigned char> out(plain.size() + 16);
  unsigned char tag[kHibernationTag];
  bool ok = Random_Bytes(nonce, int(sizeof nonce)) == 1;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, total = 0;
  ok = ok && ctx &&
       EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
       EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                         int(context.size())) == 1 &&
       EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                         int(plain.size())) == 1;
  total = n;
  ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + total, &n) == 1;
  total += n;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(sizeof tag), tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  SecureClear(key);
  if (ok) {
    hex = HibernationHex(std::string(reinterpret_cast<const char*>(nonce), sizeof nonce) +
                         std::string(reinterpret_cast<const char*>(out.data()), size_t(total)) +
                         std::string(reinterpret_cast<const char*>(tag), sizeof tag));
  }
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

bool HibernationOpen(const std::string& hex, const std::string& context, std::string& plain) {
  std::string sealed;
  if (!HibernationUnhex(hex, sealed) || sealed.size() < kHibernationNonce + kHibernationTag) {
    return false;
  }
  std::string key;
  if (!HibernationKey(key)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const size_t length = sealed.size() - kHibernationNonce - kHibernationTag;
  std::vector<unsigned char> out(length + 16);
  unsigned char tag[kHibernationTag];
  std::copy(bytes + kHibernationNonce + length, bytes + sealed.size(), tag);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, total = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n,
                              reinterpret_cast<const unsigned char*>(context.data()),
                              int(context.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &n, bytes + kHibernationNonce, int(length)) == 1;
  total = n;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(sizeof tag), tag) == 1 &&
       EVP_DecryptFinal_ex(ctx, out.data() + total, &n) == 1;
  total += n;
  EVP_CIPHER_CTX_free(ctx);
  SecureClear(key);
  if (ok) plain.assign(reinterpret_cast<const char*>(out.data()), size_t(total));
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

std::string HibernationUtf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

std::string HibernationHexNumber(uint32_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

// Appends `text` as UTF-16 units in the machine's order.
void HibernationAppendLine(std::string& bytes, const unistring& text) {
  for (char16_t unit : text) bytes.append(reinterpret_cast<const char*>(&unit), 2);
  const char16_t lf = u'\n';
  bytes.append(reinterpret_cast<const char*>(&lf), 2);
}

bool HibernationWriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// One file line of the index.
struct HibernationEntry {
  bool noPad = true;
  std::string seed;  // hex token
  uint32_t serial = 0;
  unistring token;
  unistring baseName;
};

// Reads the index: time, session path and the file lines; false when the
// file is missing or its head is damaged.  Reading stops at the first line
// that does not parse.
bool HibernationReadIndex(uint32_t& savedTime, unistring& sessionPath,
                          std::vector<HibernationEntry>& entries) {
  const int fd = ::open(HibernationIndexPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
  ::close(fd);
  std::vector<unistring> lines;
  unistring line;
  // Skip exactly one unit (the byte-order mark).
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char16_t unit;
    std::copy(bytes.data() + i, bytes.data() + i + 2, reinterpret_cast<char*>(&unit));
    if (unit == u'\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(unit);
    }
  }
  if (lines.size() < 2) return false;
  savedTime = 0;
  for (char16_t c : lines[0]) {
    if (c < u'0' || c > u'9') return false;
    savedTime = savedTime * 10 + uint32_t(c - u'0');
  }
  sessionPath = lines[1];
  for (size_t i = 2; i < lines.size(); ++i) {
    const unistring& l = lines[i];
    std::vector<unistring> fields;
    size_t start = 0;
    for (int f = 0; f < 4; ++f) {
      const size_t blank = l.find(u' ', start);
      if (blank == unistring::npos) return true;
      fields.emplace_back(l.substr(start, blank - start));
      start = blank + 1;
    }
    HibernationEntry entry;
    const std::string flag = HibernationUtf8(fields[0]);
    if (flag != "0" && flag != "1") return true;
    entry.noPad = flag == "1";
    entry.seed = HibernationUtf8(fields[1]);
    const std::string serial = HibernationUtf8(fields[2]);
    if (serial.empty() || serial.size() > 8 ||
        serial.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return true;
    }
    entry.serial = uint32_t(std::stoul(serial, nullptr, 16));
    entry.token = fields[3];
    entry.baseName = l.substr(start);
    if (entry.token.empty() || entry.baseName.empty()) return true;
    entries.push_back(entry);
  }
  return true;
}

// The prefix of the re-authentication privileges.
const unistring kHibernationReauthenticate(u"qnreauthenticate");

bool HibernationIsReauthenticate(const unistring& name) {
  return name.size() >= kHibernationReauthenticate.size() &&
         name.CaseInsensitiveEqual(kHibernationReauthenticate, 0,
                                   kHibernationReauthenticate.size());
}

// Calls `each` with the name of every extended privilege of the user's
// privilege set; nothing without a set.
template <class F>
void HibernationEnabledExtensions(DBFileUser& fileUser, F&& each) {
  const DBPrivileges* set = fileUser.GetPrivileges();
  if (set == nullptr) return;
  DBPrivilegeExtensionsCatalog* extensions = fileUser.GetPrivilegeExtensionsCatalog();
  if (extensions == nullptr) return;
  std::unique_ptr<DBMemberTypedIterator<DBPrivilegeExtensions>> it(
      extensions->MakePrivilegeExtensionsIterator(DBCatalog::kKeyOrder));
  if (!it) return;
  while (it->Next(1)) {
    DBPrivilegeExtensions* member = it->Current();
    if (member != nullptr && member->IsPrivilegeSetInList(set->GetKey())) each(member->GetName());
  }
}

}  // namespace

// ---- Rules --------------------------------------------------------------------

bool DBSession::AllowAutoLoginAfterRestore(DBFileUser& fileUser) {
  const DBAuthenticationInfo& auth = fileUser.GetAuthenticationInfo();
  const DBAuthenticationInfo::AuthTypes type = auth.GetType();
  if (type == DBAuthenticationInfo::kAuthGuest) return true;
  if (type == DBAuthenticationInfo::kAuthOAuth) return false;
  DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
  if (accounts == nullptr) return false;
  return unistring(auth.GetAccountName()) == accounts->GetMemberData(KName) &&
         unistring(auth.GetPassword()) == accounts->GetMemberData(KRequests);
}

bool DBSession::CheckReauthenticateSetting(DBFileUser& fileUser, double& minutes) {
  if (fileUser.GetPrivileges() == nullptr) return false;
  bool found = false;
  int smallest = 10080;
  HibernationEnabledExtensions(fileUser, [&](const unistring& name) {
    if (!HibernationIsReauthenticate(name)) return;
    // The number at the end of the name, its sign ignored, at most 10080.
    size_t first = name.size();
    while (first > 0 && name[first - 1] >= u'0' && name[first - 1] <= u'9') --first;
    int start = int(first);
    int value = first < name.size() ? name.ExtractTrailingNumber(start) : 0;
    if (value < 0 || first + 6 < name.size()) value = 10080;  // past the limit
    value = std::min(value, 10080);
    smallest = found ? std::min(smallest, value) : value;
    found = true;
  });
  if (!found) return false;
  minutes = smallest <= 0 ? 1.0 / 6.0 : double(smallest);
  return true;
}

bool DBSession::SecurityTimeoutsAreInUse() {
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  for (const auto& user : users) {
    if (!user || user->GetPrivileges() == nullptr) continue;
    bool any = false;
    HibernationEnabledExtensions(*user, [&](const unistring& name) {
      any = any || HibernationIsReauthenticate(name);
    });
    if (any) return true;
  }
  return false;
}

// ---- The index file -----------------------------------------------------------

void DBSession::CreateHibernationFile() {
  CloseHibernationFile(false);
  const std::string path = HibernationIndexPath();
  // Private to the user: the index names the session's files.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  const char16_t bom = 0xFEFF;
  if (!HibernationWriteAll(fd, std::string(reinterpret_cast<const char*>(&bom), 2))) {
    ::close(fd);
    return;
  }
  mHibernationFd = fd;
}

void DBSession::CloseHibernationFile(bool deleteFile) {
  if (mHibernationFd < 0) return;
  ::close(mHibernationFd);
  mHibernationFd = -1;
  if (deleteFile) (void)::unlink(HibernationIndexPath().c_str());
}

bool DBSession::HasHibernationState() const {
  struct stat st {};
  return ::stat(HibernationIndexPath().c_str(), &st) == 0;
}

void DBSession::DeleteHibernationState(bool withTempFiles) {
  if (withTempFiles) {
    uint32_t savedTime = 0;
    unistring sessionPath;
    std::vector<HibernationEntry> entries;
    if (HibernationReadIndex(savedTime, sessionPath, entries)) {
      for (const HibernationEntry& entry : entries) {
        if (entry.token != kDBSessionHibernationLocalToken) continue;
        const UniversalPath temp = Directory::GetTemporaryDirectory()->MakeUniversalPath(
            entry.baseName + File::kTempFileExtension);
        (void)::unlink(temp.GetOSCommandLineFormat().c_str());
      }
    }
  }
  (void)::unlink(HibernationIndexPath().c_str());
}

// ---- Saving -------------------------------------------------------------------

Error DBSession::SaveForHibernation() {
  const Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory);
  const bool created = mHibernationFd < 0;
  if (created) CreateHibernationFile();
  Error result;
  if (mHibernationFd < 0) return Error(20405);

  std::string head;
  HibernationAppendLine(head, unistring(std::to_string(uint32_t(CoreClock::WallClockSeconds())),
                                        Unicode::kEncoding_UTF8));
  HibernationAppendLine(head, mSessionPath.IsValid() ? mSessionPath.GetCommandLineFormat()
                                                     : unistring(1, char16_t(0xE000)));
  if (!HibernationWriteAll(mHibernationFd, head)) result = Error(20405);

  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  std::stable_sort(users.begin(), users.end(), [](const auto& a, const auto& b) {
    return (a ? a->GetCreateSerial() : 0u) < (b ? b->GetCreateSerial() : 0u);
  });
  for (const auto& user : users) {
    if (!user || user->GetTempFile() == nullptr || user->GetPrivileges() == nullptr) continue;
    DBFile* file = user->GetDBFile();
    HBFile* temp = user->GetTempFile();
    if (file == nullptr || !file->IsOpen() || !temp->IsOpen()) continue;
    if (result.code == 0) {
      unistring token = kDBSessionHibernationLocalToken;
      if (temp->isCacheFile()) {
        RCConnection* connection = file->mConnection.load();
        if (connection == nullptr) {
          result = Error(821);
        } else {
          unistring address;
          connection->mPeerAddress.GetAddressString(address);
          token = GetHashCode(connection->mPeerHostName + u":" + address);
        }
      }
      std::string seed = "0";
      if (result.code == 0 && temp->GetCryptPad() != nullptr) {
        const uint32_t value = temp->GetCryptPad()->GetSeed();
        const std::string plain{char(value >> 24), char(value >> 16), char(value >> 8),
                                char(value)};
        if (!HibernationSeal(plain, "pad", seed)) result = Error(20405);
      }
      if (result.code == 0) {
        std::string line;
        HibernationAppendLine(
            line, unistring(std::string(temp->GetCryptPad() ? "0 " : "1 ") + seed + " " +
                                HibernationHexNumber(uint32_t(temp->GetSerialNumber())) + " ",
                            Unicode::kEncoding_UTF8) +
                      token + u" " + temp->GetPath().GetBasename());
        if (!HibernationWriteAll(mHibernationFd, line)) result = Error(20405);
      }
      if (result.code == 0) {
        SaveSensitiveInfoForHibernation(*temp);
        UniversalPath relative = file->GetPath();
        (void)relative.SetRelativeTo(*documents);
        const DBAuthenticationInfo& auth = user->GetAuthenticationInfo();
        unistring password = user->GetUpdatedPassword();
        if (password.empty()) password = auth.GetPassword();
        std::string sealedPassword;
        std::string plainPassword = HibernationUtf8(password);
        password.SecureClear();
        const bool sealed = HibernationSeal(plainPassword, "password", sealedPassword);
        SecureClear(plainPassword);
        double minutes = 0;
        const int32_t interval =
            CheckReauthenticateSetting(*user, minutes) ? int32_t(minutes) : -1;
        if (!sealed) {
          result = Error(20405);
        } else {
          HBKey<255> key;
          key.Concat(KHibernation, KIndex);
          HBCharOStream out(temp, key);
          out.Put(relative.GetUserEntryFormat());
          out.Put(int64_t(File(file->GetPath(), File::Fork(0)).GetFileIdentifier()));
          out.Put(unistring(auth.GetAccountName()));
          out.Put(unistring(sealedPassword, Unicode::kEncoding_UTF8));
          out.Put(int32_t(auth.GetAccountType()));
          out.Put(auth.GetPrivilegeExtension());
          out.Put(int32_t(file->GetSerialNumber()));
          out.Put(user->GetStandbySettings());
          out.Put(uint8_t(AllowAutoLoginAfterRestore(*user) ? 1 : 0));
          out.Put(interval);
          out.Flush();
        }
        if (result.code == 0) {
          HBKey<255> key;
          key.Concat(KHibernation, KType);
          HBCharOStream out(temp, key);
          result = user->SaveForHibernation(out);
          out.Flush();
        }
      }
    }
    file->PrepareForHibernation();
    temp->PrepareForHibernation();
  }
  if (created) {
    CloseHibernationFile(false);
    if (result.code != 0) DeleteHibernationState(false);
  }
  return result;
}

// ---- Restoring ----------------------------------------------------------------

Error DBSession::RestoreFromHibernation() {
  mRestoringHibernation.store(true);
  Task task(176, 0, 0, 1, nullptr);
  task.Begin();
  Error result;
  uint32_t savedTime = 0;
  unistring sessionPath;
  std::vector<HibernationEntry> entries;
  if (!HibernationReadIndex(savedTime, sessionPath, entries)) entries.clear();
  const uint32_t elapsedMinutes = (uint32_t(CoreClock::WallClockSeconds()) - savedTime) / 60u;
  if (!sessionPath.empty() && sessionPath != unistring(1, char16_t(0xE000))) {
    UniversalPath path;
    if (path.SetCommandLineFormat(sessionPath)) {
      path.mName.clear();
      mSessionPath = path;
    }
  }
  const Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory);
  int32_t maxSerial = HBFile::mNextSerialNumber.load();
  std::set<std::pair<unistring, unistring>> reentered;
  std::vector<std::shared_ptr<DBFileUser>> restored;

  for (const HibernationEntry& entry : entries) {
    if (result.code != 0) break;
    if (!task.Continue(0)) {
      result = Error(1);
      break;
    }
    const int32_t serial = int32_t(entry.serial);
    const int32_t absSerial = serial < 0 ? -serial : serial;
    HBFile::mNextSerialNumber.store(absSerial, std::memory_order_release);
    maxSerial = std::max(maxSerial, absSerial);

    const bool local = entry.token == kDBSessionHibernationLocalToken;
    UniversalPath tempPath =
        local ? Directory::GetTemporaryDirectory()->MakeUniversalPath(entry.baseName +
                                                                       File::kTempFileExtension)
              : HBFile::GetCachesDirectoryForHostedFile(entry.token, false)
                    .MakeUniversalPath(entry.baseName + HBFile::kCacheFileExtension);
    std::unique_ptr<HBFile> temp(local ? new HBFile(tempPath, HBFile::kTemporaryFile)
                                       : new HBFile(tempPath));
    if (!entry.noPad) {
      std::string plain;
      if (!HibernationOpen(entry.seed, "pad", plain) || plain.size() != 4) {
        result = Error(10);
        break;
      }
      const auto* b = reinterpret_cast<const unsigned char*>(plain.data());
      temp->SetCryptPad(new HBPad((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) |
                                  (uint32_t(b[2]) << 8) | b[3]));
    }
    if (temp->Open(File::Permission(2)).code != 0) continue;  // silently not restored

    unistring pathText, account, sealedPassword, extension, standby;
    int64_t fileId = 0;
    int32_t accountType = 0, dbSerial = 0, interval = -1;
    uint8_t autoLogin = 0;
    {
      HBKey<255> key;
      key.Concat(KHibernation, KIndex);
      HBCharIStream in(temp.get(), key);
      in.Get(pathText);
      in.Get(fileId);
      in.Get(account);
      in.Get(sealedPassword);
      in.Get(accountType);
      in.Get(extension);
      in.Get(dbSerial);
      in.Get(standby);
      in.Get(autoLogin);
      in.Get(interval);
      if (in.GetIStream().fail()) result = Error(10);
    }
    std::string password;
    if (result.code == 0 &&
        !HibernationOpen(HibernationUtf8(sealedPassword), "password", password)) {
      result = Error(10);
    }
    UniversalPath path;
    if (result.code == 0 && !path.SetUserEntryFormat(pathText)) {
      result = Error(100);
      HBLog(61, "DBSession::RestoreFromHibernation - filePath was not in a valid format - "
                "kFileMissing");
    }
    mRestoreAccountName = account;
    const unistring passwordText(password, Unicode::kEncoding_UTF8);
    SecureClear(password);
    DBAuthenticationInfo credentials;
    credentials.SetToUserNamePassword(account, passwordText, true);
    credentials.SetAccountType(accountType);
    credentials.SetPrivilegeExtension(extension);
    const int32_t absDbSerial = dbSerial < 0 ? -dbSerial : dbSerial;
    HBFile::mNextSerialNumber.store(absDbSerial, std::memory_order_release);
    maxSerial = std::max(maxSerial, absDbSerial);

    bool forcedPrompt = false;
    const bool keep = interval < 0 || elapsedMinutes < uint32_t(interval) ||
                      reentered.count({account, passwordText}) != 0 || autoLogin == 1;
    if (!keep) {
      credentials.SetToUserNamePassword(account, unistring(), true);
      credentials.SetFlags(1);
      credentials.SetAccountType(accountType);
      forcedPrompt = true;
    }

    std::vector<UniversalPath> candidates;
    if (result.code == 0) {
      const bool hosted = path.mType == UniversalPath::kType_QNNet;
      if (hosted) {
        const unistring host = path.GetPathElement(1);
        const unistring sep(1, char16_t(0xE000));
        path.mDirectory = sep + host + sep;
      } else {
        if (path.mDirectory.empty() || path.mDirectory[0] != char16_t(0xE000)) {
          (void)path.SetAbsoluteFrom(*documents);
        }
        // Any local file (not only one below Documents) must still be the
        // file that was saved: another file of that name gets nothing.
        if (File(path, File::Fork(0)).GetFileIdentifier() != fileId) result = Error(10);
      }
      candidates.push_back(path);
      if (hosted && !standby.empty()) {
        std::vector<unistring> hosts;
        DBFileUser::ParseStandbySettings(standby, hosts);
        for (const unistring& host : hosts) {
          UniversalPath other = path;
          const unistring sep(1, char16_t(0xE000));
          other.mDirectory = sep + host + sep;
          candidates.push_back(other);
        }
      }
    }
    if (result.code == 0) {
      mAdoptTempFile = temp.release();
      std::shared_ptr<DBFileUser> user;
      result = InternalOpenFileUser(user, candidates, nullptr, credentials,
                                    kOpenRestoresHibernation | kOpenReusedCache, nullptr);
      if (result.code == 0 && user) {
        restored.push_back(user);
        const unistring opened = user->GetAuthenticationInfo().GetAccountName();
        if (!opened.CaseInsensitiveEqual(account)) {
          result = Error(212);
        } else if (forcedPrompt) {
          reentered.insert({account, unistring(user->GetAuthenticationInfo().GetPassword())});
        }
      }
      if (mAdoptTempFile != nullptr) {
        temp.reset(mAdoptTempFile);
        mAdoptTempFile = nullptr;
      }
    }
    (void)temp.reset();
  }

  if (result.code != 0) {
    for (auto& user : restored) (void)CloseFileUser(user);
  } else {
    for (auto& user : restored) {
      HBFile* temp = user->GetTempFile();
      if (temp == nullptr) continue;
      HBKey<255> key;
      key.Concat(KHibernation, KType);
      {
        HBCharIStream in(temp, key);
        const Error err = user->RestoreFromHibernation(in);
        if (err.code != 0) result = err;
      }
      HBPosition root(temp);
      (void)root.Delete(KHibernation);
      root.Disassociate();
    }
  }
  HBFile::mNextSerialNumber.store(maxSerial + 1, std::memory_order_release);
  if (result.code == 0) mRestoredFileUsers = std::move(restored);
  mRestoreAccountName.clear();
  task.End();
  DeleteHibernationState(false);
  mRestoringHibernation.store(false);
  return result;
}

}  // namespace Velmar
