#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {

const unistring sWebService_Port = u"port";
const unistring sWebService_SSL = u"ssl";
const unistring sWebService_ClientPort = u"clientPort";
const unistring sWebService_ClientSSL = u"clientSSL";
const unistring sWebService_AuthProviderInfo = u"authID";
const unistring sWebService_AuthProviderInfo_SEP = u"-";

std::atomic<RCConnection::WebServicesSettingsCallback> RCConnection::sWebServicesSettingsCallback{
    nullptr};

namespace {

// The items of a settings text split at ';' and ' ', each split at '=';
// items without exactly one '=' are left out.
std::vector<std::pair<unistring, unistring>> RCConnectionSettingsItems(const unistring& text) {
  std::vector<std::pair<unistring, unistring>> items;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u';' && text[i] != u' ') continue;
    const unistring item(text.substr(start, i - start));
    start = i + 1;
    if (item.empty()) continue;
    const size_t eq = item.find(u'=');
    if (eq == unistring::npos || item.find(u'=', eq + 1) != unistring::npos) continue;
    items.emplace_back(unistring(item.substr(0, eq)), unistring(item.substr(eq + 1)));
  }
  return items;
}

int32_t RCConnectionDecimal(const unistring& text) {
  int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
    if (v > 0x7FFFFFFF) return 0;
  }
  return int32_t(v);
}

unistring RCConnectionNumber(int32_t n) {
  const std::string s = std::to_string(n);
  return unistring(s.begin(), s.end());
}

}  // namespace

unistring RCConnection::GetWebServicesSettings() {
  WebServicesSettingsCallback callback = sWebServicesSettingsCallback.load();
  if (callback == nullptr) return unistring();
  int port = 0, clientPort = 0;
  bool ssl = false, clientSSL = false;
  unistring authID;
  callback(port, ssl, clientPort, clientSSL, authID);
  return sWebService_Port + u"=" + RCConnectionNumber(port) + u";" + sWebService_SSL + u"=" +
         (ssl ? u"true" : u"false") + u";" + sWebService_ClientPort + u"=" +
         RCConnectionNumber(clientPort) + u";" + sWebService_ClientSSL + u"=" +
         (clientSSL ? u"true" : u"false") + u";" + sWebService_AuthProviderInfo + u"=" + authID;
}

bool RCConnection::ParseWebServicesSettings(const unistring& text, int& port, bool& flag,
                                            const unistring& portKey, const unistring& flagKey) {
  port = 0;
  flag = false;
  for (const auto& [key, value] : RCConnectionSettingsItems(text)) {
    if (key.CaseInsensitiveEqual(portKey)) {
      port = RCConnectionDecimal(value);
    } else if (key.CaseInsensitiveEqual(flagKey)) {
      flag = !(value.CaseInsensitiveEqual(u"false") || value == u"0");
    }
  }
  return port != 0;
}

void RCConnection::SetPeerWebServicesSettings(const unistring& text) {
  std::lock_guard<std::mutex> hold(mMutex);
  mPeerWebServicesSettings = text;
}

unistring RCConnection::GetPeerWebServicesSettings() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mPeerWebServicesSettings;
}

bool RCConnection::GetRemoteWebAuthProviderList(std::vector<int32_t>& out) const {
  bool found = false;
  for (const auto& [key, value] : RCConnectionSettingsItems(GetPeerWebServicesSettings())) {
    if (!key.CaseInsensitiveEqual(sWebService_AuthProviderInfo)) continue;
    found = true;
    out.clear();
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && value[i] != u'-') continue;
      if (i > start) out.push_back(RCConnectionDecimal(unistring(value.substr(start, i - start))));
      start = i + 1;
    }
  }
  return found;
}

std::atomic<RCConnection::BackChannelCallback> RCConnection::sBackChannelCallback{nullptr};

uint32_t RCConnection::GetTransactionCount(uint32_t sessionId) const {
  std::lock_guard<std::mutex> hold(mMutex);
  for (const auto& [id, count] : mTransactions)
    if (id == sessionId) return count;
  return 0;
}

void RCConnection::BeginTransaction(uint32_t sessionId) {
  std::lock_guard<std::mutex> hold(mMutex);
  for (auto& [id, count] : mTransactions)
    if (id == sessionId) {
      ++count;
      return;
    }
  mTransactions.emplace_back(sessionId, 1);
}

void RCConnection::EndTransaction(uint32_t sessionId) {
  std::lock_guard<std::mutex> hold(mMutex);
  for (size_t i = 0; i < mTransactions.size(); ++i)
    if (mTransactions[i].first == sessionId) {
      if (--mTransactions[i].second == 0) mTransactions.erase(mTransactions.begin() + long(i));
      return;
    }
}

void RCConnection::SetTransport(Transport transport) {
  std::lock_guard<std::mutex> hold(mMutex);
  mTransport = std::move(transport);
}

bool RCConnection::Carry(std::vector<uint8_t>& bytes, bool oneWay) {
  Transport transport;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    transport = mTransport;
  }
  return transport && transport(bytes, oneWay);
}

void RCConnection::PostBackChannelMsg(BackChannelMsg msg) {
  BackChannelSink sink;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    sink = mSink;
  }
  if (sink) sink(msg);
}

void RCConnection::SetBackChannelSink(BackChannelSink sink) {
  std::lock_guard<std::mutex> hold(mMutex);
  mSink = std::move(sink);
}

void RCConnection::ProcessBackChannel(const uint8_t* octets, uint32_t length) {
  if (octets == nullptr || length < 2) return;
  if (octets[0] == 254) {
    mHostLoad.store(octets[1]);
    return;
  }
  if (octets[0] != 255 || octets[1] != 0) return;
  uint32_t at = 2;
  while (at + 6 <= length) {
    const uint32_t session = (uint32_t(octets[at]) << 24) | (uint32_t(octets[at + 1]) << 16) |
                             (uint32_t(octets[at + 2]) << 8) | octets[at + 3];
    const uint32_t n = (uint32_t(octets[at + 4]) << 8) | octets[at + 5];
    at += 6;
    if (n > length - at) return;  // a record that runs past the sequence ends the walk
    if (auto cb = sBackChannelCallback.load()) cb(this, session, octets + at, n);
    at += n;
  }
}

}  // namespace Velmar
