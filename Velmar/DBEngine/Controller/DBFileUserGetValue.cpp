// The engine-level answers of the formula language's Get function.
//
// Text answers are set in the file user's locale.  Values that are numbers,
// dates or times need the number and date forms of DBData, which the record
// layer brings; until then those codes answer error 3 from the value.
#include <string>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Keyed/HBEncryption.h"

namespace Velmar {

namespace {

constexpr int32_t kGetValueNotOpen = 100;
constexpr int32_t kGetValueUnsupported = 1223;
constexpr int32_t kGetValueNoConnection = 20605;
constexpr size_t kGetValueTokenLength = 100;

std::atomic<DBFileUser::AccountTokenLookup> sGetValueTokenLookup{nullptr};

// Codes the application-level file user answers; cleared here.
bool GetValueIsAppLevel(uint16_t code) {
  static constexpr uint16_t kCodes[] = {
      1003, 1004, 1009, 1010, 1011, 1013, 1015, 1017, 1021, 1022, 1023, 1024, 1025, 1026,
      1033, 1035, 1039, 1041, 1042, 1044, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052,
      1053, 1056, 1057, 1058, 1061, 1062, 1064, 1065, 1066, 1067, 1070, 1071, 1076, 1078,
      1079, 1080, 1082, 1083, 1084, 1088, 1091, 1092, 1096, 1097, 1098, 1099, 1106, 1107,
      1109, 1110, 1111, 1113, 1116, 1117, 1118, 1119, 1121, 1123, 1125, 1132, 1134};
  for (uint16_t c : kCodes) {
    if (c == code) return true;
  }
  return false;
}

// A text that has the shape of a bearer token: long, and made only of the
// characters of base64url text and its separators.
bool GetValueLooksLikeToken(const unistring& text) {
  if (text.size() <= kGetValueTokenLength) return false;
  for (char16_t c : text) {
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                    c == u'-' || c == u'_' || c == u'.' || c == u'=' || c == u'+' || c == u'/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

DBFileUser::AccountTokenLookup DBFileUser::SetAccountTokenLookup(AccountTokenLookup lookup) {
  return sGetValueTokenLookup.exchange(lookup);
}

bool DBFileUser::IsFileOpen() const { return mFile != nullptr && mFile->IsOpen(); }

unistring DBFileUser::GetAccountNameForGet(Error& err) const {
  err = 0;
  if (!IsFileOpen()) {
    err = kGetValueNotOpen;
    return unistring();
  }
  unistring name = mAuthInfo.GetAccountName();
  if (name == DBUserAccount::sGuestAccountName) return u"[Guest]";
  if (name.size() > kGetValueTokenLength) {
    // An account-service sign-in carries its token as the account name:
    // answer the e-mail address it stands for, and never the token itself.
    unistring email;
    AccountTokenLookup lookup = sGetValueTokenLookup.load();
    if (lookup && lookup(name, email) && !email.empty()) return email;
    if (GetValueLooksLikeToken(name)) return unistring();
  }
  return name;
}

Error DBFileUser::GetValue(const uint16_t& code, const DBCursor* /*cursor*/, int16_t /*repetition*/,
                           DBData& result) const {
  if (mFile && mFile->GetHBType() == HBFile::kHBOnHost && mFile->mConnection.load() == nullptr) {
    return Error(kGetValueNoConnection);
  }
  const Locale locale = GetLocale(this);
  auto setText = [&](const unistring& text) -> Error {
    return result.SetAsText(text, locale, kDBDataType_Text);
  };
  if (code < 1001 || code > 1134 || code == 1114) {
    // "Not a number" needs the number form of the value.
    (void)setText(unistring());
    return Error(kGetValueUnsupported);
  }
  if (GetValueIsAppLevel(code)) return setText(unistring());

  switch (code) {
    case 1001:
      return setText(ApplicationInfo::GetInstance().GetVersionString());
    case 1005:
      return setText(mFile ? mFile->GetPath().GetBasename() : UniversalPath().GetBasename());
    case 1018:
    case 1059:
      (void)setText(unistring());
      return Error(kGetValueUnsupported);
    case 1032: {
      Error err;
      unistring name = GetAccountNameForGet(err);
      Error set = setText(name);
      return err.code != 0 ? err : set;
    }
    case 1034:
      if (!IsFileOpen()) return Error(kGetValueNotOpen);
      return setText(GetPrivilegeSetNameNonLocalized());
    case 1036:
      return setText(gDebugger.HasBit(102) ? u"HTTPS" : u"TCP/IP");
    case 1040: {
      if (!IsFileOpen()) return Error(kGetValueNotOpen);
      UniversalPath path = mFile->GetPath();
      if (path.mType == UniversalPath::kType_FilePlatform) path.mType = UniversalPath::kType_File;
      return setText(path.GetUserEntryFormat());
    }
    case 1072:
    case 1073:
    case 1074:
    case 1077:
    case 1081:
    case 1086:
    case 1089:
    case 1112:
    case 1129:
      return setText(unistring());
    case 1101:
      return setText(UUniqueID::GenerateAsHex(true));
    case 1108: {
      if (mFile == nullptr || !mFile->IsEncrypted() || mFile->GetEncryptionInfo() == nullptr) {
        return setText(u"0");
      }
      return setText(u"1\r" + mFile->GetEncryptionInfo()->GetSharedID());
    }
    case 1115:
      return setText(u"arm64");
    case 1126:
      return GetLocaleElementsAsJSON(true, result);
    case 1127:
      return GetLocaleElementsAsJSON(false, result);
    case 1130:
    case 1131: {
      const int32_t type = ApplicationInfo::GetInstance().GetApplicationType();
      if (type != 1 && type != 5) return Error(0);
      HBFile* own = mTempFile;
      if (!IsFileOpen() || own == nullptr) {
        if (code == 1131) return Error(kGetValueNotOpen);
        return setText(unistring());
      }
      return setText(code == 1130 ? own->GetPath().mName : own->GetPath().GetUserEntryFormat());
    }
    default:
      // Numbers, dates and times: the value cannot hold them yet.
      return result.SetAsText(unistring(), locale, kDBDataType_Number);
  }
}

}  // namespace Velmar
