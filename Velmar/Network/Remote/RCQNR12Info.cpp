#include "Velmar/Network/Remote/RCQNR12Info.h"

#include <algorithm>
#include <cstring>

#include "Velmar/Support/Core/SCSU.h"

namespace Velmar {

namespace {

std::vector<char> RCQNR12InfoCompress(const unistring& text, uint32_t units) {
  std::vector<char> out;
  SCSUCompressFromUnistring c(text, units);
  if (!c.Compress(out)) out.clear();
  return out;
}

// The SCSU form of the longest prefix of `text` that fits 250 bytes and
// does not split a surrogate pair.
std::vector<char> RCQNR12InfoShortForm(const unistring& text) {
  std::vector<char> all = RCQNR12InfoCompress(text, uint32_t(text.size()));
  if (all.size() <= kRCShortStringMax) return all;
  uint32_t lo = 0, hi = uint32_t(text.size());
  std::vector<char> best;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo + 1) / 2;
    uint32_t cut = mid;
    if (cut > 0 && cut < text.size() && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    std::vector<char> got = cut == 0 ? std::vector<char>() : RCQNR12InfoCompress(text, cut);
    if (got.size() <= kRCShortStringMax) {
      best = std::move(got);
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

void RCQNR12InfoPutBE32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

uint32_t RCQNR12InfoGetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void RCQNR12InfoPutByte(std::vector<uint8_t>& seq, size_t& offset, uint8_t b) {
  if (seq.size() < offset + 1) seq.resize(offset + 1);
  seq[offset++] = b;
}

bool RCQNR12InfoGetByte(const uint8_t* data, size_t length, size_t& offset, uint8_t& b) {
  if (offset >= length) return false;
  b = data[offset++];
  return true;
}

}  // namespace

size_t PushUnistring(std::vector<uint8_t>& seq, size_t offset, const unistring& text) {
  const std::vector<char> form = RCQNR12InfoShortForm(text);
  if (seq.size() < offset + 1 + form.size()) seq.resize(offset + 1 + form.size());
  seq[offset] = uint8_t(form.size());
  if (!form.empty()) std::memcpy(seq.data() + offset + 1, form.data(), form.size());
  return offset + 1 + form.size();
}

bool PopUnistring(const uint8_t* data, size_t length, size_t& offset, unistring& text) {
  text.clear();
  uint8_t n = 0;
  if (!RCQNR12InfoGetByte(data, length, offset, n)) return false;
  if (length - offset < n) return false;
  if (n != 0) {
    SCSUExpandToUnistring e(text);
    if (!e.NextBytes(reinterpret_cast<const char*>(data + offset), n) || !e.Finish()) {
      text.clear();
      return false;
    }
  }
  offset += n;
  return true;
}

void PushMachineInfo(std::vector<uint8_t>& seq, size_t offset, const RCMachineInfo& info,
                     bool oldForm) {
  size_t at = offset;
  RCQNR12InfoPutByte(seq, at, info.mExecutableType);
  RCQNR12InfoPutByte(seq, at, info.mApplicationType == 0 ? 1 : info.mApplicationType);
  at = PushUnistring(seq, at, info.mHostName);
  at = PushUnistring(seq, at, info.mInstallationID);
  at = PushUnistring(seq, at, info.mVersion);
  at = PushUnistring(seq, at, info.mMACAddresses);
  RCQNR12InfoPutByte(seq, at, info.mLanguage);
  RCQNR12InfoPutByte(seq, at, oldForm ? 0 : info.mProtocolVersion);
  at = PushUnistring(seq, at, oldForm ? unistring(u"23") : info.mMachineID);
  at = PushUnistring(seq, at, info.mWebServicesSettings);
  at = PushUnistring(seq, at, info.mStandbyAddress);
  seq.resize(at);
}

bool PopMachineInfo(const uint8_t* data, size_t length, size_t offset, RCMachineInfo& out) {
  size_t at = offset;
  return RCQNR12InfoGetByte(data, length, at, out.mExecutableType) &&
         RCQNR12InfoGetByte(data, length, at, out.mApplicationType) &&
         PopUnistring(data, length, at, out.mHostName) &&
         PopUnistring(data, length, at, out.mInstallationID) &&
         PopUnistring(data, length, at, out.mVersion) &&
         PopUnistring(data, length, at, out.mMACAddresses) &&
         RCQNR12InfoGetByte(data, length, at, out.mLanguage) &&
         RCQNR12InfoGetByte(data, length, at, out.mProtocolVersion) &&
         PopUnistring(data, length, at, out.mMachineID) &&
         PopUnistring(data, length, at, out.mWebServicesSettings) &&
         PopUnistring(data, length, at, out.mStandbyAddress);
}

std::vector<uint8_t> MakeConnectRequest(const RCMachineInfo& client) {
  std::vector<uint8_t> seq(kRCConnectRequestSize, 0);
  PushMachineInfo(seq, 0, client, false);
  return seq;
}

std::vector<uint8_t> MakeConnectReply(const uint8_t salt[kRCSaltSize], const RCMachineInfo& host,
                                      uint8_t clientProtocolVersion) {
  std::vector<uint8_t> seq(kRCConnectReplySize, 0);
  std::memcpy(seq.data(), salt, kRCSaltSize);
  PushMachineInfo(seq, kRCSaltSize, host, clientProtocolVersion < kRCFirstCurrentFormVersion);
  return seq;
}

bool ReadConnectReply(const uint8_t* data, size_t length, uint8_t salt[kRCSaltSize],
                      RCMachineInfo& host) {
  if (data == nullptr || length < kRCSaltSize) return false;
  std::memcpy(salt, data, kRCSaltSize);
  return PopMachineInfo(data, length, kRCSaltSize, host);
}

bool ReadTickleInfo(const uint8_t* data, size_t length, uint32_t& sessionId,
                    uint32_t& idleSeconds, size_t& ignoredBytes) {
  sessionId = idleSeconds = 0;
  ignoredBytes = 0;
  if (data == nullptr || length < 10) return false;
  sessionId = RCQNR12InfoGetBE32(data);
  idleSeconds = RCQNR12InfoGetBE32(data + 4);
  ignoredBytes = length - 10;
  return true;
}

std::vector<uint8_t> MakeTickleInfo(const std::vector<std::pair<uint32_t, uint32_t>>& sessions) {
  std::vector<uint8_t> out;
  out.reserve(sessions.size() * 10);
  for (const auto& [id, idle] : sessions) {
    RCQNR12InfoPutBE32(out, id);
    RCQNR12InfoPutBE32(out, idle);
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

std::string RCPeerAddressFromEndpoint(const std::string& endpoint) {
  if (endpoint.rfind("giop:unix:", 0) == 0) return "127.0.0.1";
  const size_t first = endpoint.find(':');
  const size_t second = first == std::string::npos ? first : endpoint.find(':', first + 1);
  if (second == std::string::npos) return std::string();
  std::string text = endpoint.substr(second + 1);
  static const std::string kMapped = "[::ffff:";
  if (text.rfind(kMapped, 0) == 0) {
    const size_t close = text.find(']');
    if (close != std::string::npos) {
      text = text.substr(kMapped.size(), close - kMapped.size()) + text.substr(close + 1);
    }
  }
  return text;
}

}  // namespace Velmar
