// The information blocks of the remote interface RCQNR12, and the readers
// of the peer's bytes that travel in its calls.
//
// Connect carries machine information both ways: the client's at offset 0
// of a 1254-byte block; the host's reply holds the connection's 16-byte
// salt at offset 0 and the host's machine information at offset 16 (the
// block grown to 1270 bytes).  The fields, in order: executable type (1
// byte), application type (1 byte, 0 sent as 1), host name, installation
// id, version text, MAC addresses (short strings), language (1 byte),
// protocol version (1 byte: 23; 0 in the old form), machine id (short
// string; "23" in the old form), web-services settings, standby address
// (short strings).  A short string is a count byte n (at most 250) and n
// bytes of SCSU text.
//
// Tickle carries 10-byte records: session id and idle seconds (4 bytes
// each, big-endian) and 2 bytes of zero.
//
// Every reader here is bounded by the bytes it is given: a field that
// would pass the end makes the read fail (the servant then answers
// BAD_PARAM), never an over-read.  The writers work on a byte vector that
// the broker layer copies into its own sequence type; the broker's
// headers stay out of this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

struct RCMachineInfo {
  uint8_t mExecutableType = 0;
  uint8_t mApplicationType = 0;
  unistring mHostName;
  unistring mInstallationID;
  unistring mVersion;
  unistring mMACAddresses;
  uint8_t mLanguage = 0;
  uint8_t mProtocolVersion = 0;
  unistring mMachineID;
  unistring mWebServicesSettings;
  unistring mStandbyAddress;
};

// The current protocol version, and the lowest one answered in the
// current form (older clients get the old form; 5 and below are refused).
constexpr uint8_t kRCProtocolVersion = 23;
constexpr uint8_t kRCFirstCurrentFormVersion = 21;
constexpr uint8_t kRCLastRefusedVersion = 5;
// The sizes of the Connect blocks, and the longest short string.
constexpr size_t kRCConnectRequestSize = 1254;
constexpr size_t kRCConnectReplySize = 1270;
constexpr size_t kRCShortStringMax = 250;
constexpr size_t kRCSaltSize = 16;

// Writes a short string at `offset` (the SCSU text cut at a character
// boundary so that it fits 250 bytes), growing `seq` when it must, and
// returns the offset after it.
size_t PushUnistring(std::vector<uint8_t>& seq, size_t offset, const unistring& text);
// Reads the short string at `offset` of `length` bytes into `text`
// (replacing it) and advances `offset`; false when it passes the end or is
// not valid SCSU.
bool PopUnistring(const uint8_t* data, size_t length, size_t& offset, unistring& text);

// Writes the machine information at `offset` and sets the length of `seq`
// to the end of the block.  The old form carries protocol version 0 and
// machine id "23".
void PushMachineInfo(std::vector<uint8_t>& seq, size_t offset, const RCMachineInfo& info,
                     bool oldForm);
// Reads the eleven fields from `offset`; bytes after them are ignored.
// False when a field passes the end.
bool PopMachineInfo(const uint8_t* data, size_t length, size_t offset, RCMachineInfo& out);

// The Connect request of a client: its machine information at offset 0.
std::vector<uint8_t> MakeConnectRequest(const RCMachineInfo& client);
// The host's Connect reply: the salt, then the host's information, in the
// old form for clients below version 21.
std::vector<uint8_t> MakeConnectReply(const uint8_t salt[kRCSaltSize], const RCMachineInfo& host,
                                      uint8_t clientProtocolVersion);
// Reads a Connect reply: false when it is shorter than the salt or its
// information is cut.
bool ReadConnectReply(const uint8_t* data, size_t length, uint8_t salt[kRCSaltSize],
                      RCMachineInfo& host);

// What a Tickle request tells about its first record: true with the
// session id, idle seconds and the count of bytes after the record when
// there are at least 10 bytes; false ("no idle information") otherwise.
bool ReadTickleInfo(const uint8_t* data, size_t length, uint32_t& sessionId,
                    uint32_t& idleSeconds, size_t& ignoredBytes);
// A Tickle request with one record per (session id, idle seconds).
std::vector<uint8_t> MakeTickleInfo(const std::vector<std::pair<uint32_t, uint32_t>>& sessions);

// The peer address of a broker endpoint: "127.0.0.1" for a local socket
// ("giop:unix:..."), else the text after the endpoint's second colon
// ("giop:tcp:10.0.0.2:5003" gives "10.0.0.2:5003"), with an IPv4-mapped
// "[::ffff:a.b.c.d]:port" given as "a.b.c.d:port".
std::string RCPeerAddressFromEndpoint(const std::string& endpoint);

}  // namespace Velmar
