// The data encoders of container and text values: each takes the raw bytes
// of a value (a container's main stream, or a text turned into bytes) from
// DBData::RunEncoder and leaves a result value or a side effect.
//
//   ConvertToSimpleByteStream  the bytes as a container holding one file
//   ConvertEncrypted           the encryption format of the calculation
//                              functions that encrypt and decrypt with a key
//   WriteToFile                the bytes written into an open file
//
// The encrypted format: 4 salt bytes in clear, then AES-128-GCM (no tag
// stored) over a 32-byte header (16 random bytes, a random byte whose low
// four bits give the filler length, the text flag, the name length, "QD12",
// the data length), the data, the name, the SHA-256 length byte and digest
// of header, data and name, and the random filler.  The key and vector come
// from PBKDF2-HMAC-SHA1 (15 rounds) of the key bytes and the salt.  Wrong
// keys and damaged data give 212 and leave no plain bytes behind.
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/DBEngine/Records/DBData.h"

namespace Velmar {

class ByteBuffer;
class File;

// Nothing to start in this system: the cryptographic library starts itself.
class OpenSSLEngine {
 public:
  OpenSSLEngine() = default;
  static void Init() {}
};

class ConvertToSimpleByteStream : public DBData::Encoder {
 public:
  explicit ConvertToSimpleByteStream(char16_t lineEnding);
  // 2 when the input is not in one piece of memory.
  Error Encode(ByteBuffer& input, DBData& result) const override;
  // `result` becomes a container: "FNAM" from `name` (paths split at CR)
  // and a "FILE" stream holding the bytes.
  static Error SetResultBinaryData(DBData& result, const void* bytes, uint32_t count,
                                   const unistring& name);
};

class WriteToFile : public DBData::Encoder {
 public:
  // `file` stays the caller's and open while encoding.
  WriteToFile(File& file, Unicode::Encoding encoding, int64_t startOffset);
  // Writes the input at the start offset; the first write error is the
  // result, 2 when the input cannot deliver its bytes.
  Error Encode(ByteBuffer& input, DBData& result) const override;

 private:
  File& mFile;
  int64_t mStartOffset;
};

class ConvertEncrypted : public DBData::Encoder {
 public:
  // Inputs above this size are spooled to a temporary hierarchy.
  static constexpr uint32_t kInMemoryLimit = 4194304;
  static constexpr uint32_t kPieceSize = 65536;
  static constexpr uint32_t kMaxNameBytes = 65535;

  // Encrypts: `key` is a container whose "FILE" stream holds the key bytes
  // (not owned); `isText` marks the plain data as a text; `name` is the
  // container file's name (its last 65,535 UTF-8 bytes are kept).
  ConvertEncrypted(const DBData* key, bool isText, const unistring& name);
  // Decrypts with `key`.
  explicit ConvertEncrypted(const DBData* key);
  ~ConvertEncrypted() override;
  ConvertEncrypted(const ConvertEncrypted&) = delete;
  ConvertEncrypted& operator=(const ConvertEncrypted&) = delete;

  void Init();
  // 2 without key bytes; 212 wrong key or damaged data; 65535 when the
  // cipher cannot start; else the errors of reading the key and building
  // the result.
  Error Encode(ByteBuffer& input, DBData& result) const override;

 private:
  Error EncodeEncrypt(const uint8_t* salt, ByteBuffer& input, DBData& result) const;
  Error EncodeDecrypt(ByteBuffer& input, DBData& result) const;

  const DBData* mKey;
  bool mIsText = false;
  bool mDecrypt;
  std::string mName;  // UTF-8
};

}  // namespace Velmar
