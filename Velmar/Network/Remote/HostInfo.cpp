#include "Velmar/Network/Remote/HostInfo.h"

#include <map>
#include <mutex>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/IPAddress.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"

namespace Velmar {

namespace {

std::string HostInfoNarrow(const unistring& s) {
  std::string out;
  s.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

unistring HostInfoWiden(const std::string& s) {
  unistring out;
  if (!out.ConvertFromStdString(s, Unicode::kEncoding_UTF8)) out.clear();
  return out;
}

std::string HostInfoLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

HostInfo::HostInfo(int32_t code) : Msg(code) {}

HostInfo::HostInfo(const unistring& text) : Msg(0), mServiceName(text), mUsable(true) {
  mAddress.SetAddress(text);
}

HostInfo& HostInfo::operator=(const HostInfo& other) {
  if (this == &other) return *this;
  mMsgCode = other.mMsgCode;
  mAddress = other.mAddress;
  mFamily = other.mFamily;
  mServiceName = other.mServiceName;
  mCustomName = other.mCustomName;
  mText1 = other.mText1;
  mText2 = other.mText2;
  mVersion = other.mVersion;
  mIndexText = other.mIndexText;
  mApplicationType = other.mApplicationType;
  mExecutableType = other.mExecutableType;
  mOffersIPv4 = other.mOffersIPv4;
  mOffersIPv6 = other.mOffersIPv6;
  mUsable = other.mUsable;
  mFlag1 = other.mFlag1;
  mFlag2 = other.mFlag2;
  return *this;
}

void HostInfo::Init() {
  mFamily = 4;
  mApplicationType = 100;
  mExecutableType = 15;
  mOffersIPv4 = true;
  mOffersIPv6 = true;
  mFlag1 = false;
  mFlag2 = false;
}

unistring HostInfo::DisplayName() const {
  if (!mCustomName.empty()) return mCustomName;
  if (!mServiceName.empty()) return mServiceName;
  unistring host;
  mAddress.GetAddressString(host);
  return host;
}

void HostInfo::AppendTXTItem(std::string& record, const std::string& item) {
  if (item.size() > 255) return;
  record.push_back(char(uint8_t(item.size())));
  record += item;
}

std::string HostInfo::CreateTXTRecord(const unistring&) {
  ApplicationInfo& app = ApplicationInfo::GetInstance();
  std::string record;
  AppendTXTItem(record, "ver=" + HostInfoNarrow(app.GetVersionString()));
  if (IPAddress::GetAddressList(IPAddress::kFamilyIPv4, false, false).empty()) {
    AppendTXTItem(record, "noIPv4");
  }
  if (IPAddress::GetAddressList(IPAddress::kFamilyIPv6, false, false).empty()) {
    AppendTXTItem(record, "noIPv6");
  }
  AppendTXTItem(record, "app=" + std::to_string(int32_t(app.GetApplicationType())));
  AppendTXTItem(record, "exe=" + std::to_string(int32_t(app.GetExecutableType())));
  const unistring custom = RCNetworkStack::GetHostCustomAddress();
  if (!custom.empty() && custom.find(u'*') == unistring::npos) {
    AppendTXTItem(record, "n=" + HostInfoNarrow(custom));
  }
  return record;
}

void HostInfo::DecodeTXTRecord(const uint8_t* bytes, size_t length) {
  std::map<std::string, std::string> items;
  size_t o = 0;
  while (bytes != nullptr && o < length) {
    const size_t n = bytes[o];
    if (o + n >= length) break;
    const std::string item(reinterpret_cast<const char*>(bytes + o + 1), n);
    o += n + 1;
    if (item.empty() || item[0] == '=') continue;
    const size_t eq = item.find('=');
    const std::string key = HostInfoLower(item.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    items.emplace(key, value);  // the first item with a key wins
  }
  auto value = [&items](const char* key, bool& found) {
    auto it = items.find(key);
    found = it != items.end();
    return found ? HostInfoWiden(it->second) : unistring();
  };
  bool found = false;
  mVersion = value("ver", found);
  mOffersIPv4 = items.count("noipv4") == 0;
  mOffersIPv6 = items.count("noipv6") == 0;
  const unistring app = value("app", found);
  mApplicationType = found ? int32_t(app.StringToNum()) : 100;
  const unistring exe = value("exe", found);
  mExecutableType = found ? int32_t(exe.StringToNum()) : 15;
  mCustomName = value("n", found);
}

}  // namespace Velmar
