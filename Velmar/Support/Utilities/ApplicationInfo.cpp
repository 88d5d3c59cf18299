#include "Velmar/Support/Utilities/ApplicationInfo.h"

#include <cctype>
#include <string>

#include "Velmar/Support/Core/Machine.h"

namespace Velmar {

const char16_t* const appTypeNames[13] = {
    u"developer", u"Desk", u"Runtime", u"Server",       u"CWP",         u"Mobile", u"XDBC",
    u"SASE",      u"XHV",  u"WebIntgrPlat", u"AdminServer", u"OData", u"XKC"};
const char16_t* const appTypeTool = u"Tool";
const char16_t* const appTypeNotSet = u"NotSet";

namespace {
const char16_t kOAuthSchemePrefix[] = u"qnroauthA";
}  // namespace

ApplicationInfo& ApplicationInfo::GetInstance() {
  static ApplicationInfo instance;  // destroyed at exit
  return instance;
}

void ApplicationInfo::SetApplicationInfo(const unistring& version, AppType type) {
  mVersionString = version;
  mApplicationType.store(type);
}

ApplicationInfo::ExeType ApplicationInfo::GetExecutableType() const {
  return ExeType(Machine::GetDeviceType() == Machine::kDeviceTablet ? 19 : 3);
}

unistring ApplicationInfo::GetMajorVersionString() const {
  const unistring& v = mVersionString;
  size_t start = 0;
  while (start < v.size() && !(v[start] >= u'0' && v[start] <= u'9')) ++start;
  size_t end = start;
  while (end < v.size() && v[end] >= u'0' && v[end] <= u'9') ++end;
  return unistring(v.substr(start, end - start));
}

unistring ApplicationInfo::GetOAuthURLScheme() const {
  return unistring(std::u16string(kOAuthSchemePrefix) + GetMajorVersionString());
}

namespace {

// Matches `literal` at `at`, ignoring ASCII case; advances `at` past it.
bool AppInfoMatchLiteral(const std::string& text, size_t& at, const std::string& literal) {
  if (text.size() - at < literal.size()) return false;
  for (size_t i = 0; i < literal.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[at + i]);
    const auto b = static_cast<unsigned char>(literal[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  at += literal.size();
  return true;
}

// Matches an optional '-' and then one or more ASCII letters or digits (or
// digits only); advances `at` past them.
bool AppInfoMatchValue(const std::string& text, size_t& at, bool digitsOnly) {
  if (at < text.size() && text[at] == '-') ++at;
  const size_t first = at;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    const bool ok = digitsOnly ? (c >= '0' && c <= '9') : (std::isalnum(c) != 0 && c < 0x80);
    if (!ok) break;
    ++at;
  }
  return at > first;
}

}  // namespace

bool ApplicationInfo::IsValidOAuthLoginURL(const unistring& url) const {
  if (url.empty()) return false;
  std::string text;
  if (!url.ConvertToStdString(text, Unicode::kEncoding_UTF8) || text.empty()) return false;
  std::string scheme;
  GetOAuthURLScheme().ConvertToStdString(scheme, Unicode::kEncoding_UTF8);
  // "<scheme>://tracking_id=<id>&oauth_identifier=<id>&error=<number>", any
  // case, where an id is letters and digits and either may carry a leading
  // '-'.  The reply must start the URL, so a URL that merely carries a
  // reply-like text somewhere inside is refused; what follows the error
  // number is not looked at.
  size_t at = 0;
  return AppInfoMatchLiteral(text, at, scheme + "://tracking_id=") &&
         AppInfoMatchValue(text, at, false) &&
         AppInfoMatchLiteral(text, at, "&oauth_identifier=") &&
         AppInfoMatchValue(text, at, false) && AppInfoMatchLiteral(text, at, "&error=") &&
         AppInfoMatchValue(text, at, true);
}

ApplicationInfo::AppType ApplicationInfo::GetOAuthApplicationType() const {
  const AppType type = GetApplicationType();
  if (type != kAppType_Desk) return type;
  const unistring major = GetMajorVersionString();
  // Any number of more than three digits is above 16.
  int32_t number = 0;
  for (char16_t c : major) {
    number = number * 10 + (c - u'0');
    if (number > 1000) break;
  }
  return number > 16 ? kAppType_Developer : type;
}

bool ApplicationInfo::IsThreadedSortSupported() const {
  const AppType type = GetApplicationType();
  return type == kAppType_Desk || type == kAppType_Server;
}

int32_t ApplicationInfo::MapExecutableTypeToCalcPlatform(ExeType type) {
  switch (static_cast<int32_t>(type)) {
    case 0:
    case 16: return 1;
    case 1:
    case 17: return -2;
    case 3:
    case 19: return 3;
    case 18: return 5;
    case 34: return 8;
    default: return 0;
  }
}

unistring ApplicationInfo::GetAppTypeName(AppType type) {
  const int32_t t = static_cast<int32_t>(type);
  if (t >= 0 && t <= 12) return unistring(std::u16string(appTypeNames[t]));
  if (t == kAppType_Tool) return unistring(std::u16string(appTypeTool));
  return unistring(std::u16string(appTypeNotSet));
}

}  // namespace Velmar
