#include "Velmar/DBEngine/Container/DBDataEncoders.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/Support/Core/SecureClear.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPathList.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "storage/Keyed/TempCharStream.h"

namespace Velmar {

namespace {

constexpr uint32_t kEncryptedHeaderSize = 32;
constexpr uint32_t kEncryptedSaltSize = 4;
constexpr uint32_t kEncryptedDigestSize = 32;
constexpr char kEncryptedTag[4] = {'Q', 'D', '1', '2'};

// The encrypted bytes go to memory or, for large inputs, to a spool.
class EncodersSink {
 public:
  explicit EncodersSink(uint32_t inputSize) {
    if (inputSize > ConvertEncrypted::kInMemoryLimit) {
      mSpool = new TempCharStream();
      mSpoolHold = mSpool;
    } else {
      (void)mMemory.SetWindowSize(inputSize + 1024);
    }
  }
  ~EncodersSink() { Wipe(); }

  bool Append(const uint8_t* bytes, size_t n) {
    if (n == 0) return true;
    if (mSpool) {
      HBCharOStream& out = mSpool->GetWriteStream();
      out.std::ostream::write(reinterpret_cast<const char*>(bytes), std::streamsize(n));
      return out.good();
    }
    return mMemory.Append(reinterpret_cast<const char*>(bytes), uint32_t(n)).code == 0;
  }

  // The bytes written as a buffer (a spool becomes its lazily read source).
  Error Finish(ByteBuffer& out) {
    if (!mSpool) return out.Set(mMemory);
    if (!mSpool->FlushWriteStream()) return Error(824);
    return out.Reset(RefCountedObjPtr<SwapIStream>(mSpool), 1024);
  }

  // Plain bytes that failed their checks are not left in memory.
  void Wipe() {
    if (!mSpool && mMemory.GetSize() > 0) {
      if (char* p = mMemory.GetDataPointer()) SecureClear(p, mMemory.GetSize());
    }
  }

 private:
  ByteBuffer mMemory;
  TempCharStream* mSpool = nullptr;
  RefCountedObjPtr<SwapIStream> mSpoolHold;
};

struct EncodersCipher {
  EncodersCipher() : cipher(EVP_CIPHER_CTX_new()), digest(EVP_MD_CTX_new()) {}
  ~EncodersCipher() {
    EVP_CIPHER_CTX_free(cipher);
    EVP_MD_CTX_free(digest);
  }
  EncodersCipher(const EncodersCipher&) = delete;
  EncodersCipher& operator=(const EncodersCipher&) = delete;

  EVP_CIPHER_CTX* cipher;
  EVP_MD_CTX* digest;
};

}  // namespace

// ----- ConvertToSimpleByteStream -----

ConvertToSimpleByteStream::ConvertToSimpleByteStream(char16_t lineEnding) {
  SetLineEnding(lineEnding);
  SetEncoding(Unicode::kEncoding_UTF8);
}

Error ConvertToSimpleByteStream::Encode(ByteBuffer& input, DBData& result) const {
  const uint32_t size = input.GetSize();
  const char* bytes = nullptr;
  if (size > 0) {
    uint32_t len = size;
    bytes = input.GetUnitPointerInternal(0, &len);
    if (bytes == nullptr || len != size) return Error(2);
  }
  return SetResultBinaryData(result, bytes, size, u"file:key.data");
}

Error ConvertToSimpleByteStream::SetResultBinaryData(DBData& result, const void* bytes,
                                                     uint32_t count, const unistring& name) {
  result.Clear(kDBDataType_Binary);
  DBBinaryData* container = result.GetBinaryData(true);
  container->RemoveAll();
  std::vector<UniversalPath> paths;
  (void)UnistringToUniversalPathList(name, paths, u"\r");
  auto* fnam = new ByteBuffer();
  Error e = UniversalPathListToByteBuffer(paths, *fnam);
  if (e.code != 0) {
    delete fnam;
    return e;
  }
  container->AddStreamFromByteBuffer(QuadChar::kType_FNAM, fnam);
  DBBinaryData::DataStream* file = container->InsertStream(QuadChar::kType_FILE, 0);
  BlobProxy source(const_cast<void*>(bytes), count);
  return file->mData->Set(source);
}

// ----- WriteToFile -----

WriteToFile::WriteToFile(File& file, Unicode::Encoding encoding, int64_t startOffset)
    : mFile(file), mStartOffset(startOffset) {
  SetEncoding(encoding);
}

Error WriteToFile::Encode(ByteBuffer& input, DBData&) const {
  const uint32_t size = input.GetSize();
  for (uint32_t position = 0; position < size;) {
    uint32_t len = size - position;
    const char* piece = input.GetUnitPointerInternal(position, &len);
    if (piece == nullptr || len == 0) return Error(2);
    uint64_t written = 0;
    Error e = mFile.Write(piece, len, mStartOffset + int64_t(position), written);
    if (e.code != 0) return e;
    if (written == 0) return Error(2);
    position += uint32_t(written);
  }
  return Error(0);
}

// ----- ConvertEncrypted -----

ConvertEncrypted::ConvertEncrypted(const DBData* key, bool isText, const unistring& name)
    : mKey(key), mIsText(isText), mDecrypt(false) {
  Init();
  name.ConvertToStdString(mName, Unicode::kEncoding_UTF8);
  if (mName.size() > kMaxNameBytes) mName.erase(0, mName.size() - kMaxNameBytes);
}

ConvertEncrypted::ConvertEncrypted(const DBData* key) : mKey(key), mDecrypt(true) { Init(); }

ConvertEncrypted::~ConvertEncrypted() = default;

void ConvertEncrypted::Init() {
  OpenSSLEngine::Init();
  SetLineEnding(0xFFFF);
  SetEncoding(Unicode::kEncoding_UTF8);
}

Error ConvertEncrypted::Encode(ByteBuffer& input, DBData& result) const {
  if (mKey == nullptr || mKey->GetDataType() != kDBDataType_Binary || !mKey->GetBinaryData())
    return Error(2);
  ByteBuffer* keyBytes = nullptr;
  Error e = mKey->GetBinaryData()->GetData(QuadChar::kType_FILE, keyBytes);
  if (e.code != 0) return e;
  if (keyBytes == nullptr || keyBytes->GetSize() == 0) return Error(2);

  uint8_t salt[kEncryptedSaltSize] = {};
  if (mDecrypt) {
    if (input.GetSize() < kEncryptedSaltSize ||
        input.Get(reinterpret_cast<char*>(salt), 0, kEncryptedSaltSize).code != 0)
      return Error(212);
  } else if (Random_Bytes(salt, kEncryptedSaltSize) != 1) {
    return Error(2);
  }
  return mDecrypt ? EncodeDecrypt(input, result) : EncodeEncrypt(salt, input, result);
}

namespace {

// 64 bytes of key material: AES key at 0-15, GCM vector at 48-59.
bool EncodersDeriveKey(const DBData* key, const uint8_t* salt, uint8_t (&material)[64]) {
  ByteBuffer* keyBytes = nullptr;
  if (key->GetBinaryData()->GetData(QuadChar::kType_FILE, keyBytes).code != 0 || !keyBytes)
    return false;
  std::vector<char> password(keyBytes->GetSize());
  if (!password.empty() && keyBytes->Get(password.data(), 0, uint32_t(password.size())).code != 0)
    return false;
  const bool ok = PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt,
                                         int(kEncryptedSaltSize), 15, 64, material) == 1;
  SecureClear(password.data(), password.size());
  return ok;
}

bool EncodersStart(EncodersCipher& c, const uint8_t (&material)[64], bool encrypt) {
  if (!c.cipher || !c.digest) return false;
  const EVP_CIPHER* aes = EVP_aes_128_gcm();
  const int ok = encrypt ? EVP_EncryptInit_ex(c.cipher, aes, nullptr, material, material + 48)
                         : EVP_DecryptInit_ex(c.cipher, aes, nullptr, material, material + 48);
  return ok == 1 && EVP_DigestInit_ex(c.digest, EVP_sha256(), nullptr) == 1;
}

}  // namespace

Error ConvertEncrypted::EncodeEncrypt(const uint8_t* salt, ByteBuffer& input, DBData& result) const {
  uint8_t material[64] = {};
  if (!EncodersDeriveKey(mKey, salt, material)) return Error(2);
  EncodersCipher c;
  const bool started = EncodersStart(c, material, true);
  SecureClear(material, sizeof material);
  if (!started) return Error(65535);

  EncodersSink sink(input.GetSize());
  std::vector<uint8_t> work(kPieceSize + kEncryptedHeaderSize);
  bool ok = sink.Append(salt, kEncryptedSaltSize);
  auto encrypt = [&](const uint8_t* plain, size_t n, bool digest) {
    if (!ok || n == 0) return;
    if (digest) ok = EVP_DigestUpdate(c.digest, plain, n) == 1;
    int out = 0;
    ok = ok && EVP_EncryptUpdate(c.cipher, work.data(), &out, plain, int(n)) == 1 &&
         sink.Append(work.data(), size_t(out));
  };

  uint8_t header[kEncryptedHeaderSize] = {};
  if (Random_Bytes(header, 17) != 1) return Error(2);
  const uint32_t filler = header[16] & 0x0F;
  header[17] = mIsText ? 1 : 0;
  header[18] = uint8_t(mName.size() >> 8);
  header[19] = uint8_t(mName.size());
  std::memcpy(header + 20, kEncryptedTag, 4);
  const uint64_t dataSize = input.GetSize();
  for (int i = 0; i < 8; ++i) header[24 + i] = uint8_t(dataSize >> (56 - 8 * i));
  encrypt(header, sizeof header, true);

  std::vector<uint8_t> piece(kPieceSize);
  for (uint32_t at = 0; ok && at < input.GetSize();) {
    const uint32_t n = std::min(kPieceSize, input.GetSize() - at);
    if (input.Get(reinterpret_cast<char*>(piece.data()), at, n).code != 0) return Error(2);
    encrypt(piece.data(), n, true);
    at += n;
  }
  SecureClear(piece.data(), piece.size());
  encrypt(reinterpret_cast<const uint8_t*>(mName.data()), mName.size(), true);

  uint8_t tail[1 + kEncryptedDigestSize + 15] = {};
  unsigned int digestLength = 0;
  ok = ok && EVP_DigestFinal_ex(c.digest, tail + 1, &digestLength) == 1 &&
       digestLength == kEncryptedDigestSize;
  tail[0] = uint8_t(kEncryptedDigestSize);
  if (ok && filler > 0 && Random_Bytes(tail + 1 + kEncryptedDigestSize, int(filler)) != 1) ok = false;
  encrypt(tail, 1 + kEncryptedDigestSize + filler, false);
  int out = 0;
  ok = ok && EVP_EncryptFinal_ex(c.cipher, work.data(), &out) == 1 &&
       sink.Append(work.data(), size_t(out));
  if (!ok) return Error(2);

  ByteBuffer encrypted;
  Error e = sink.Finish(encrypted);
  if (e.code != 0) return e;
  result.Clear(kDBDataType_Binary);
  return result.GetBinaryData(true)->LoadFromByteBuffer(encrypted, u"encrypted.data");
}

Error ConvertEncrypted::EncodeDecrypt(ByteBuffer& input, DBData& result) const {
  uint8_t salt[kEncryptedSaltSize] = {};
  if (input.Get(reinterpret_cast<char*>(salt), 0, kEncryptedSaltSize).code != 0) return Error(212);
  uint8_t material[64] = {};
  if (!EncodersDeriveKey(mKey, salt, material)) return Error(2);
  EncodersCipher c;
  const bool started = EncodersStart(c, material, false);
  SecureClear(material, sizeof material);
  if (!started) return Error(65535);

  EncodersSink data(input.GetSize());
  std::string name;
  uint8_t header[kEncryptedHeaderSize] = {};
  uint32_t headerHave = 0;
  uint64_t dataSize = 0, dataHave = 0;
  uint32_t nameSize = 0;
  int32_t digestSize = -1;  // unknown until its length byte
  std::vector<uint8_t> storedDigest;
  bool ok = true;

  // Hands decrypted bytes to header, data, name, digest length and digest
  // in turn; the filler after them is ignored.
  auto consume = [&](const uint8_t* p, size_t n) {
    while (ok && n > 0) {
      if (headerHave < kEncryptedHeaderSize) {
        const size_t take = std::min<size_t>(n, kEncryptedHeaderSize - headerHave);
        std::memcpy(header + headerHave, p, take);
        headerHave += uint32_t(take);
        p += take;
        n -= take;
        if (headerHave == kEncryptedHeaderSize) {
          if (std::memcmp(header + 20, kEncryptedTag, 4) != 0) {
            ok = false;
            return;
          }
          nameSize = uint32_t(header[18]) << 8 | header[19];
          for (int i = 0; i < 8; ++i) dataSize = dataSize << 8 | header[24 + i];
          ok = EVP_DigestUpdate(c.digest, header, sizeof header) == 1;
        }
      } else if (dataHave < dataSize) {
        const size_t take = size_t(std::min<uint64_t>(n, dataSize - dataHave));
        ok = EVP_DigestUpdate(c.digest, p, take) == 1 && data.Append(p, take);
        dataHave += take;
        p += take;
        n -= take;
      } else if (name.size() < nameSize) {
        const size_t take = std::min<size_t>(n, nameSize - name.size());
        ok = EVP_DigestUpdate(c.digest, p, take) == 1;
        name.append(reinterpret_cast<const char*>(p), take);
        p += take;
        n -= take;
      } else if (digestSize < 0) {
        digestSize = *p;
        ++p;
        --n;
      } else if (storedDigest.size() < size_t(digestSize)) {
        const size_t take = std::min<size_t>(n, size_t(digestSize) - storedDigest.size());
        storedDigest.insert(storedDigest.end(), p, p + take);
        p += take;
        n -= take;
      } else {
        return;  // filler
      }
    }
  };
  auto complete = [&] {
    return headerHave == kEncryptedHeaderSize && dataHave == dataSize && name.size() == nameSize &&
           digestSize >= 0 && storedDigest.size() == size_t(digestSize);
  };

  std::vector<uint8_t> piece(kPieceSize), plain(kPieceSize + kEncryptedHeaderSize);
  uint32_t at = kEncryptedSaltSize;
  bool first = true;
  while (ok && at < input.GetSize() && !complete()) {
    const uint32_t n = std::min(kPieceSize, input.GetSize() - at);
    if (input.Get(reinterpret_cast<char*>(piece.data()), at, n).code != 0) {
      ok = false;
      break;
    }
    at += n;
    int out = 0;
    ok = EVP_DecryptUpdate(c.cipher, plain.data(), &out, piece.data(), int(n)) == 1;
    if (ok && first && out < int(kEncryptedHeaderSize)) ok = false;
    first = false;
    consume(plain.data(), size_t(out));
  }
  if (ok && first) ok = false;  // nothing after the salt
  if (ok && !complete()) {
    int out = 0;
    ok = EVP_DecryptFinal_ex(c.cipher, plain.data(), &out) == 1;
    consume(plain.data(), size_t(out));
  }
  SecureClear(plain.data(), plain.size());

  uint8_t digest[kEncryptedDigestSize] = {};
  unsigned int digestLength = 0;
  const bool verified = ok && complete() &&
                        EVP_DigestFinal_ex(c.digest, digest, &digestLength) == 1 &&
                        storedDigest.size() == digestLength &&
                        std::memcmp(storedDigest.data(), digest, digestLength) == 0;
  if (!verified) {
    data.Wipe();
    SecureClear(name.data(), name.size());
    return Error(212);
  }

  ByteBuffer plainData;
  Error e = data.Finish(plainData);
  if (e.code != 0) return e;
  if (header[17] != 0) {
    char* bytes = plainData.GetSize() > 0 ? plainData.GetDataPointer() : nullptr;
    if (plainData.GetSize() > 0 && bytes == nullptr) return Error(2);
    return result.SetAsText(bytes ? bytes : "", plainData.GetSize(), Unicode::kEncoding_UTF8,
                            Locale(Locale::kType_System), kDBDataType_Text);
  }
  result.Clear(kDBDataType_Binary);
  return result.GetBinaryData(true)->LoadFromByteBuffer(
      plainData, unistring(name, Unicode::kEncoding_UTF8));
}

}  // namespace Velmar
