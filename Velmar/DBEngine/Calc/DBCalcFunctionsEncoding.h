// The byte-level work of the encoding and cryptographic functions:
// Base64 and hexadecimal encoding and decoding, message digests, HMAC
// codes and PEM-key signatures.
//
// These routines see only bytes; the function bodies of DBDataArg turn
// values into bytes (text in UTF-8 with their line-ending rule) and the
// results back into values.  OpenSSL stays inside the .cpp file.
//
// Thread-safety: every routine works on its arguments only.
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {
namespace DBCalcEncoding {

// Base64 or hexadecimal text of `bytes`.  `mode` -1 writes upper-case
// hexadecimal digits; 1421 and 2045 and 4880 Base64 in lines of 64, 76 and
// 76 characters, each line and the text ended by a carriage return and
// line feed (4880 adds "=" and the Base64 of the CRC-24 of the bytes and a
// further line break); any other mode Base64 on one line.
unistring EncodeBase64OrHex(const std::string& bytes, int32_t mode);

// The CRC-24 of RFC 4880 (initial value 0xB704CE, polynomial 0x1864CFB).
uint32_t Crc24(const std::string& bytes);

// Decodes Base64 (characters outside the alphabet are skipped, "=" ends the
// data) or hexadecimal text (white space skipped) into `bytes`.  17 for a
// group left incomplete, an odd number of hexadecimal digits or a
// character that is not a hexadecimal digit or white space.
Error ConvertFromBase64orHex(const unistring& text, bool hex, std::string& bytes);

// The OpenSSL name of a formula's digest name ("MD5", "SHA1", "SHA224",
// "SHA256", "SHA384", "SHA512", compared without case; empty means
// SHA512); null for any other name.
const char* MapTextToDigest(const unistring& name);

// The digest of `bytes`: 4 for an unknown digest.
Error Digest(const char* digest, const std::string& bytes, std::string& out);
// The HMAC of `bytes` under `key`: 4 for an unknown digest, 2 when the
// MAC cannot be set up, and also 2 when its final step fails (the code is
// then not trusted).
Error AuthCode(const char* digest, const std::string& key, const std::string& bytes, std::string& out);
// A signature of `bytes` with a PEM private key (optionally encrypted with
// `password`): 4 for an unknown digest, 5 when the key cannot be read or
// signing fails.
Error Sign(const char* digest, const std::string& pemKey, const std::string& password, const std::string& bytes,
           std::string& out);
// Whether `signature` is a valid signature of `bytes` for the PEM public
// key: 4 for an unknown digest, 5 when the key cannot be read or the check
// cannot start.
Error Verify(const char* digest, const std::string& pemKey, const std::string& signature, const std::string& bytes,
             bool& valid);

}  // namespace DBCalcEncoding
}  // namespace Velmar
