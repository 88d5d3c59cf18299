#include "Velmar/DBEngine/Controller/DBError.h"

#include <mutex>
#include <string>

#include "Velmar/DBEngine/Catalog/DBFieldError.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

std::map<int32_t, unistring> sErrorDescriptions;

namespace {

constexpr int32_t kDBErrorGroupGeneral = 129;
constexpr int32_t kDBErrorGroupDescriptions = 159;
constexpr unsigned kDBErrorLogBit = 61;

unistring DBErrorResource(int32_t id) {
  return DBResourceHook::GetResourceString(kDBErrorGroupGeneral, id, 1);
}

unistring DBErrorOwnText(const Error& err) {
  ErrorString details;
  return details.Retrieve(err) ? details.message : unistring();
}

unistring DBErrorDecimal(int64_t n) {
  std::string s = std::to_string(n);
  return unistring(s.begin(), s.end());
}

std::once_flag sDBErrorDescriptionsOnce;

}  // namespace

DBRowCountErrorString::~DBRowCountErrorString() = default;

unistring DBError::GetErrorString(bool* handled) const {
  if (handled) *handled = true;
  switch (code) {
    case 0:
    case 8:
    case 101:
      return unistring();
    case 100:
      HBLog(kDBErrorLogBit, "DBError::GetErrorString - getting common data access error - kFileMissing");
      return DBErrorResource(56);
    case 102:
      return DBErrorResource(60);
    case 103:
    case 407:
      return DBErrorResource(65);
    case 105:
      return DBErrorResource(63);
    case 106:
      return DBErrorResource(59);
    case 107:
    case 2055:
    case 8206:
      return DBErrorResource(61);
    case 108:
      return DBErrorResource(64);
    case 114:
    case 117:
      return DBErrorResource(57);
    case 200:
    case 202:
      return DBErrorResource(55);
    case 309:
      return DBErrorResource(70);
    case 416:
      return DBErrorResource(58);
    case 1224:
      return DBErrorResource(62);
    case 1413:
    case 20603:
      return DBErrorResource(66);
    case 1408:
    case 1650:
    case 8309:
    case 8310:
      return DBErrorOwnText(*this);
    case 8311:
    case 8312:
    case 8313:
    case 8314:
      return DBResourceHook::GetNonLocalizedString(53 + (code - 8311));
    default:
      if (handled) *handled = false;
      return unistring();
  }
}

unistring DBError::GetFileName() const {
  DBFileError details;
  if (!details.Retrieve(*this)) return u"?";
  unistring name = details.mPath.mName;
  const uint32_t elements = details.mPath.CountPathElements();
  if (name.empty() && elements > 0) name = details.mPath.GetPathElement(elements - 1);
  return name;
}

unistring DBError::GetFileErrorCode() const {
  DBFileError details;
  if (!details.Retrieve(*this)) return u"?";
  const uint32_t widened = static_cast<uint32_t>(static_cast<int32_t>(details.mError.code));
  return DBErrorDecimal(widened);
}

unistring DBError::GetFileOpenErrorMessage() const {
  DBFileError details;
  const bool hasDetails = details.Retrieve(*this);
  const int32_t underlying = hasDetails ? details.mError.code : 0;
  int32_t reason = 1248;
  if (underlying == 806) {
    reason = 1251;
  } else if (underlying >= 8500 && underlying <= 8502) {
    reason = 1515 + (underlying - 8500);
  } else if (underlying >= 8504 && underlying <= 8513) {
    reason = 1518 + (underlying - 8504);
  } else if (underlying == 8514) {
    // The underlying error's own details say how many attempts were made.
    ExtendedError count;
    const bool many = hasDetails && count.RetrieveIt(details.mError) && count.value >= 40;
    reason = many ? 1320 : 1319;
  } else {
    switch (underlying) {
      case 8550: reason = 1321; break;
      case 20402: reason = 1246; break;
      case 20404: reason = 1247; break;
      case 20406: reason = 1250; break;
      case 20407: reason = 1249; break;
      case 20410: reason = 1252; break;
      case 20414: reason = 1253; break;
      case 20602: reason = 1255; break;
      default: break;
    }
  }
  unistring message = DBErrorResource(1245);
  Unicode::ParamText(message, GetFileName(), DBErrorResource(reason), unistring(), unistring());
  return message;
}

unistring DBError::GetPlugInErrorString() const {
  if (code < 1552 || code > 1559) return unistring();
  unistring own = DBErrorOwnText(*this);
  if (!own.empty()) return own;
  return u"[" + DBErrorDecimal(code) + u"] " + DBErrorResource(1080);
}

unistring DBError::GetCustomScriptErrorString() const {
  if (code < 5000 || code > 5499) return unistring();
  unistring text = u"[" + DBErrorDecimal(code) + u"]";
  unistring own = DBErrorOwnText(*this);
  if (!own.empty()) text += u" " + own;
  return text;
}

DBError DBError::GetFileBasedMappedError(const DBError& err, const UniversalPath* path) {
  const int32_t original = err.code;
  int32_t mapped;
  switch (original) {
    case 412:
      return err;
    case 805:
    case 807:
    case 824:
      mapped = 807;
      break;
    case 20401:
      mapped = 10;
      break;
    case 20402:
    case 20404:
    case 20406:
    case 20407:
      mapped = 300;
      break;
    case 20302:
    case 20403:
    case 20405:
    case 20410:
      HBLog(kDBErrorLogBit, "DBError::GetFileBasedMappedError - case was kSpecification - kFileMissing");
      mapped = 100;
      break;
    case 20500:
      HBLog(Debug::kAlwaysPrint, "DBError::GetFileBasedMappedError - case was kDirectoryNotFound");
      mapped = 100;
      break;
    default:
      if (original == -1 || (original >= 20400 && original <= 20599)) {
        HBLog(Debug::kAlwaysPrint,
              "DBError::GetFileBasedMappedError - case was default - originalErrorCode: " +
                  std::to_string(original));
        mapped = 5;
        break;
      }
      return err;
  }
  DBError result;
  result.Set(DBFileError(mapped, Error(original), path ? *path : UniversalPath()));
  result.code = static_cast<int16_t>(mapped);
  return result;
}

unistring DBError::GetErrorDescriptionString(const Error& err) {
  // A caller that comes while another fills the table waits for it.
  std::call_once(sDBErrorDescriptionsOnce, [] {
    const int32_t count = DBResourceHook::GetStringCount(kDBErrorGroupDescriptions);
    for (int32_t i = 0; i < count; ++i) {
      const unistring number = DBResourceHook::GetResourceString(kDBErrorGroupDescriptions, i, 1);
      const int32_t key = static_cast<int32_t>(number.StringToNum());
      sErrorDescriptions.emplace(key, DBResourceHook::GetResourceString(kDBErrorGroupDescriptions, i, 2));
    }
  });
  auto it = sErrorDescriptions.find(err.code);
  return it == sErrorDescriptions.end() ? unistring() : it->second;
}

Error DBError::MapToPublishedError(const Error& err) {
  switch (err.code) {
    case 20630: return Error(1632);
    case 20631: return Error(1633);
    case 20632:
    case 1636: return Error(1634);
    case 20633: return Error(1635);
    default: return err;
  }
}

bool DBError::IsConnectionEncryptionError(const Error& err) {
  return (err.code >= 20630 && err.code <= 20647) || err.code == 1636;
}

bool DBError::IsAppleIDLoginError(const Error& err, bool includeCancel) {
  switch (err.code) {
    case 20802:
    case 20803:
    case 20804:
    case 20810:
      return true;
    case 20801:
      return includeCancel;
    default:
      return false;
  }
}

void ProcessFieldError(DBFileUser* fileUser, const DBFieldSpec* fieldSpec,
                       InteractiveErrorHandler* handler, DBError& err) {
  if (err.code == 0) return;
  if (err.GetExtendedError() == nullptr) err.Set(DBFieldError(err.code, fileUser, fieldSpec));
  if (handler) handler->Process(err);
}

}  // namespace Velmar
