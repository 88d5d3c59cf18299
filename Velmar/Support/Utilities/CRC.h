// Velmar::CRC, CRCContext, SHA256 and SHA256Context: the engine's digests.
//
// What the engine calls a CRC is a 16-byte MD5 digest, used to fingerprint
// files, layouts, locales and record data; CRCContext computes it over
// bytes, byte buffers and values.  Text is fed as UTF-16 code units, each
// high byte first, so a fingerprint does not depend on the machine.
// SHA256Context computes HMAC-SHA-256, keyed either by the caller or by the
// built-in key of CryptoSettings.
//
// Thread-safety: a context belongs to one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/unistring.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;

namespace Velmar {

class ByteBuffer;

struct CRC {
  uint8_t mBytes[16] = {};

  // The 16 bytes as 32 upper-case hexadecimal digits.
  unistring ConvertDataToBase16String() const;
  // Two upper-case hexadecimal digits per byte, high nibble first.
  static unistring ConvertDataToBase16String(const uint8_t* bytes, size_t count);
  // Exactly 32 hexadecimal digits; false (value unchanged) otherwise.
  bool SetFromBase16String(const unistring& text);
  // The bytes of an even number of hexadecimal digits (either case), in a
  // new array the caller releases with free; null for an odd length or a
  // bad digit.  An empty text gives a valid pointer to no bytes.
  static uint8_t* ConvertBase16StringToData(const unistring& text);

  bool operator==(const CRC& o) const;
};

class CRCContext {
 public:
  CRCContext();
  ~CRCContext();
  CRCContext(const CRCContext&) = delete;
  CRCContext& operator=(const CRCContext&) = delete;

  // Restarts the digest.
  void Initialize();
  void Update(const void* bytes, uint64_t length);
  // Digests the buffer's whole content unit by unit through its window;
  // large buffers report progress through a task on the current thread's
  // handler.  False when the content could not all be read or the task
  // was cancelled (the digest then covers only what was read).
  bool Update(ByteBuffer& buffer);
  // Each UTF-16 unit as two bytes, high byte first.
  void Update(const unistring& text);
  // The low byte of the value.
  void Update(Unicode::Encoding encoding);
  void Finalize(CRC& out);

 private:
  EVP_MD_CTX* mContext;
};

struct SHA256 {
  uint8_t mBytes[32] = {};

  // 64 upper-case hexadecimal digits.
  void ConvertToHex(unistring& out) const;
  // Exactly 64 hexadecimal digits; false (value unchanged) otherwise.
  bool SetFromHex(const unistring& text);

  bool operator==(const SHA256& o) const;
};

class SHA256Context {
 public:
  // Keyed with the built-in key.
  SHA256Context();
  SHA256Context(const uint8_t* key, size_t length);
  ~SHA256Context();
  SHA256Context(const SHA256Context&) = delete;
  SHA256Context& operator=(const SHA256Context&) = delete;

  // Start a MAC with the built-in key, or with `key`.  False when the MAC
  // cannot be set up; updates and Finalize then do nothing.
  bool Initialize();
  bool Initialize(const uint8_t* key, size_t length);
  void Update(const void* bytes, uint32_t length);
  // Each UTF-16 unit as two bytes, high byte first.
  void Update(const unistring& text);
  // The 32-byte MAC.  The context must be initialised again before further
  // use.  False (out zeroed) when no MAC was running or it failed.
  bool Finalize(SHA256& out);

 private:
  EVP_MD_CTX* mContext;
  EVP_PKEY* mKey = nullptr;
  bool mReady = false;
};

}  // namespace Velmar
