// MD5 and HMAC-SHA-256 through OpenSSL's EVP interface.
#include "Velmar/Support/Utilities/CRC.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CryptoSettings.h"

namespace Velmar {

namespace {

constexpr char kCRCHex[] = "0123456789ABCDEF";
constexpr uint32_t kProgressThreshold = 4194304;
constexpr uint32_t kUnitWindow = 1048576;

int CRCHexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Decodes exactly 2 * count digits; false on a bad digit.
bool DecodeHex(const char16_t* text, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int hi = CRCHexValue(text[2 * i]);
    const int lo = CRCHexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Feeds UTF-16 units high byte first, in stack-sized pieces.
template <typename Feed>
void FeedBigEndian(const unistring& text, Feed feed) {
  uint8_t piece[512];
  size_t n = 0;
  for (char16_t u : text) {
    piece[n++] = static_cast<uint8_t>(u >> 8);
    piece[n++] = static_cast<uint8_t>(u);
    if (n == sizeof piece) {
      feed(piece, n);
      n = 0;
    }
  }
  if (n) feed(piece, n);
}

}  // namespace

unistring CRC::ConvertDataToBase16String() const { return ConvertDataToBase16String(mBytes, 16); }

unistring CRC::ConvertDataToBase16String(const uint8_t* bytes, size_t count) {
  unistring out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<char16_t>(kCRCHex[bytes[i] >> 4]));
    out.push_back(static_cast<char16_t>(kCRCHex[bytes[i] & 15]));
  }
  return out;
}

bool CRC::SetFromBase16String(const unistring& text) {
  if (text.size() != 32) return false;
  uint8_t bytes[16];
  if (!DecodeHex(text.data(), bytes, 16)) return false;
  std::memcpy(mBytes, bytes, 16);
  return true;
}

uint8_t* CRC::ConvertBase16StringToData(const unistring& text) {
  if (text.size() % 2 != 0) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(std::max<size_t>(text.size() / 2, 1)));
  if (!out) return nullptr;
  if (!DecodeHex(text.data(), out, text.size() / 2)) {
    std::free(out);
    return nullptr;
  }
  return out;
}

bool CRC::operator==(const CRC& o) const { return std::memcmp(mBytes, o.mBytes, 16) == 0; }

CRCContext::CRCContext() : mContext(EVP_MD_CTX_new()) { Initialize(); }

CRCContext::~CRCContext() { EVP_MD_CTX_free(mContext); }

void CRCContext::Initialize() {
  if (mContext) EVP_DigestInit_ex(mContext, EVP_md5(), nullptr);
}

void CRCContext::Update(const void* bytes, uint64_t length) {
  if (!mContext) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const uint64_t piece = std::min<uint64_t>(length, 4294967295u);
    EVP_DigestUpdate(mContext, p, static_cast<size_t>(piece));
    p += piece;
    length -= piece;
  }
}

bool CRCContext::Update(ByteBuffer& buffer) {
  const uint32_t size = buffer.GetSize();
  std::unique_ptr<Task> task;
  if (size >= kProgressThreshold) {
    task = std::make_unique<Task>(4, 0, 0, 0, Task::DefaultHandler());
    task->Begin();
  }
  if (size >= kUnitWindow) buffer.SetWindowSize(kUnitWindow);
  uint32_t offset = 0;
  bool complete = true;
  while (offset < buffer.GetSize()) {
    uint32_t len = buffer.GetSize() - offset;
    const char* unit = buffer.GetUnitPointerInternal(offset, &len);
    if (!unit || len == 0) {
      complete = false;
      break;
    }
    Update(unit, len);
    offset += len;
    if (task && !task->Continue(offset)) {
      complete = offset >= buffer.GetSize();
      break;
    }
  }
  // A stream that ended early cut the size below what was asked for.
  if (offset < size) complete = false;
  if (task) task->End();
  return complete;
}

void CRCContext::Update(const unistring& text) {
  FeedBigEndian(text, [this](const uint8_t* p, size_t n) { Update(p, n); });
}

void CRCContext::Update(Unicode::Encoding encoding) {
  const uint8_t b = static_cast<uint8_t>(encoding);
  Update(&b, 1);
}

void CRCContext::Finalize(CRC& out) {
  unsigned int n = 0;
  if (!mContext || EVP_DigestFinal_ex(mContext, out.mBytes, &n) != 1) std::memset(out.mBytes, 0, 16);
}

void SHA256::ConvertToHex(unistring& out) const {
  out = CRC::ConvertDataToBase16String(mBytes, 32);
}

bool SHA256::SetFromHex(const unistring& text) {
  if (text.size() != 64) return false;
  uint8_t bytes[32];
  if (!DecodeHex(text.data(), bytes, 32)) return false;
  std::memcpy(mBytes, bytes, 32);
  return true;
}

bool SHA256::operator==(const SHA256& o) const { return std::memcmp(mBytes, o.mBytes, 32) == 0; }

SHA256Context::SHA256Context() : mContext(EVP_MD_CTX_new()) { Initialize(); }

SHA256Context::SHA256Context(const uint8_t* key, size_t length) : mContext(EVP_MD_CTX_new()) {
  Initialize(key, length);
}

SHA256Context::~SHA256Context() {
  EVP_MD_CTX_free(mContext);
  EVP_PKEY_free(mKey);
}

bool SHA256Context::Initialize() {
  const auto& key = CryptoSettings::Current().sha256DefaultKey;
  return Initialize(key.data(), key.size());
}

bool SHA256Context::Initialize(const uint8_t* key, size_t length) {
  mReady = false;
  if (!mContext) return false;
  EVP_MD_CTX_reset(mContext);
  EVP_PKEY_free(mKey);
  static const uint8_t kEmpty = 0;
  mKey = EVP_PKEY_new_raw_private_key(EVP_PKEY_HMAC, nullptr, key && length ? key : &kEmpty,
                                      key ? length : 0);
  if (!mKey) return false;
  mReady = EVP_DigestSignInit(mContext, nullptr, EVP_sha256(), nullptr, mKey) == 1;
  return mReady;
}

void SHA256Context::Update(const void* bytes, uint32_t length) {
  if (mReady && length) mReady = EVP_DigestSignUpdate(mContext, bytes, length) == 1;
}

void SHA256Context::Update(const unistring& text) {
  FeedBigEndian(text, [this](const uint8_t* p, size_t n) { Update(p, static_cast<uint32_t>(n)); });
}

bool SHA256Context::Finalize(SHA256& out) {
  size_t n = sizeof out.mBytes;
  const bool ok = mReady && EVP_DigestSignFinal(mContext, out.mBytes, &n) == 1 && n == 32;
  if (!ok) std::memset(out.mBytes, 0, 32);
  mReady = false;
  EVP_MD_CTX_reset(mContext);
  return ok;
}

}  // namespace Velmar
