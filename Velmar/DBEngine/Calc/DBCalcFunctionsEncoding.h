// The byte-level work of the encoding and cryptographic functions:
// Base64 and hexadecimal encoding and decoding, message digests, HMAC
// codes and PEM-key signatures.
//
// The routines of DBCalcEncoding see only bytes.  The encoders below are
// what the function bodies of DBDataArg run through DBData::RunEncoder
// (via DBDataArg::InternalRunEncoder): RunEncoder turns any value into
// bytes (a text by the encoder's line-ending and encoding settings, a
// container by its main stream, a file reference by the file's bytes) and
// the encoder turns the bytes into the result value.  OpenSSL stays inside
// the .cpp file.
//
// Thread-safety: every routine and encoder works on its arguments only; an
// encoder may be run from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class ByteBuffer;

// Base64 or hexadecimal text of the input.  `mode` -1 writes upper-case
// hexadecimal digits; 1421, 2045 and 4880 Base64 in lines (see
// DBCalcEncoding::EncodeBase64OrHex); any other mode Base64 on one line.
// -1 when the input cannot be read.
class ConvertToBase64orHex : public DBData::Encoder {
 public:
  explicit ConvertToBase64orHex(int32_t mode) : mMode(mode) {}
  Error Encode(ByteBuffer& input, DBData& result) const override;

 private:
  int32_t mMode;
};

// The message digest of the input as the container "digest.data".
// `digest` is an OpenSSL digest name (DBCalcEncoding::MapTextToDigest), or
// null for a name that was not recognised: 4.
class ConvertToDigest : public DBData::Encoder {
 public:
  explicit ConvertToDigest(const char* digest) : mDigest(digest) {}
  Error Encode(ByteBuffer& input, DBData& result) const override;

 private:
  const char* mDigest;
};

// The HMAC of the input as the container "hmac.data".  `key` is a
// container value whose main stream holds the key bytes; it stays the
// caller's and must outlive the encoder.  4 without a digest, 2 when the
// key bytes cannot be had or the MAC cannot be set up or finished.
class ConvertToAuthCode : public DBData::Encoder {
 public:
  ConvertToAuthCode(const char* digest, const DBData* key) : mDigest(digest), mKey(key) {}
  Error Encode(ByteBuffer& input, DBData& result) const override;

 private:
  const char* mDigest;
  const DBData* mKey;
};

// A signature of the input made with a PEM private key, as the container
// "signature.data".  `key` is a container value holding the PEM text;
// `password` (may be null) the text that unlocks an encrypted key.  Both
// stay the caller's.  4 without a digest, 5 when the key cannot be read
// or signing fails.
class ConvertToSignature : public DBData::Encoder {
 public:
  ConvertToSignature(const char* digest, const DBData* key, const DBData* password)
      : mDigest(digest), mKey(key), mPassword(password) {}
  Error Encode(ByteBuffer& input, DBData& result) const override;

 private:
  const char* mDigest;
  const DBData* mKey;
  const DBData* mPassword;
};

// Whether `signature` (a container value) signs the input for a PEM public
// key (a container value): the number 1 or 0.  A signature that does not
// match is not an error.  4 without a digest, 5 when the key cannot be
// read or the check cannot start.
class VerifySignature : public DBData::Encoder {
 public:
  VerifySignature(const char* digest, const DBData* key, const DBData* signature)
      : mDigest(digest), mKey(key), mSignature(signature) {}
  Error Encode(ByteBuffer& input, DBData& result) const override;

 private:
  const char* mDigest;
  const DBData* mKey;
  const DBData* mSignature;
};

// The input's bytes read as text in `source`, every line break made a
// carriage return.  2 for no bytes, 4 for an encoding that is not
// supported (kEncoding_DOSLatin1, what an unknown name maps to), 17 for
// bytes that do not decode.
class TextDecoder : public DBData::Encoder {
 public:
  explicit TextDecoder(Unicode::Encoding source) : mSource(source) {}
  Error Encode(ByteBuffer& input, DBData& result) const override;

 private:
  Unicode::Encoding mSource;
};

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

// The bytes a routine works on: a whole string, or a ByteBuffer (a file
// or stream) read window by window so that large inputs are never held
// whole.  Both stay the caller's.
class Input {
 public:
  explicit Input(const std::string& bytes) : mString(&bytes) {}
  explicit Input(ByteBuffer& buffer) : mBuffer(&buffer) {}
  // Hands the bytes to `consume` in windows of at most 64 KiB, in order;
  // false when `consume` refuses a window or a window cannot be read
  // (IsUnreadable then tells the two apart).
  bool ForEachWindow(const std::function<bool(const unsigned char*, size_t)>& consume) const;
  // Every byte into `out`; false when a window cannot be read.
  bool ReadAll(std::string& out) const;
  bool IsUnreadable() const { return mUnreadable; }

 private:
  const std::string* mString = nullptr;
  ByteBuffer* mBuffer = nullptr;
  mutable bool mUnreadable = false;
};

// The OpenSSL name of a formula's digest name ("MD5", "SHA1", "SHA224",
// "SHA256", "SHA384", "SHA512", compared without case; empty means
// SHA512); null for any other name.
const char* MapTextToDigest(const unistring& name);

// The digest of `bytes`: 4 for an unknown digest, -1 when the input
// cannot be read.
Error Digest(const char* digest, const std::string& bytes, std::string& out);
Error Digest(const char* digest, const Input& input, std::string& out);
// The HMAC of `bytes` under `key`: 4 for an unknown digest, 2 when the
// MAC cannot be set up, and also 2 when its final step fails (the code is
// then not trusted).
Error AuthCode(const char* digest, const std::string& key, const std::string& bytes, std::string& out);
Error AuthCode(const char* digest, const std::string& key, const Input& input, std::string& out);
// A signature of `bytes` with a PEM private key (optionally encrypted with
// `password`): 4 for an unknown digest, 5 when the key cannot be read or
// signing fails.
Error Sign(const char* digest, const std::string& pemKey, const std::string& password, const std::string& bytes,
           std::string& out);
Error Sign(const char* digest, const std::string& pemKey, const std::string& password, const Input& input,
           std::string& out);
// Whether `signature` is a valid signature of `bytes` for the PEM public
// key: 4 for an unknown digest, 5 when the key cannot be read or the check
// cannot start.
Error Verify(const char* digest, const std::string& pemKey, const std::string& signature, const std::string& bytes,
             bool& valid);
Error Verify(const char* digest, const std::string& pemKey, const std::string& signature, const Input& input,
             bool& valid);

}  // namespace DBCalcEncoding
}  // namespace Velmar
