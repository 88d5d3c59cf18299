#include "Velmar/Support/Utilities/ApplicationInfo.h"

// GCC 12 reports false "maybe uninitialized" warnings inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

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

bool ApplicationInfo::IsValidOAuthLoginURL(const unistring& url) const {
  if (url.empty()) return false;
  std::string text;
  if (!url.ConvertToStdString(text, Unicode::kEncoding_UTF8) || text.empty()) return false;
  std::string scheme;
  GetOAuthURLScheme().ConvertToStdString(scheme, Unicode::kEncoding_UTF8);
  const std::string pattern =
      scheme +
      "://tracking_id=\\-?[[:alnum:]]+&oauth_identifier=\\-?[[:alnum:]]+&error=\\-?[[:digit:]]+";
  const std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
  // The reply must start the URL: a search anchored at its beginning, so a
  // URL that merely carries a reply-like text somewhere inside is refused.
  return std::regex_search(text, re, std::regex_constants::match_continuous);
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
