// Base64, hexadecimal, digests, HMAC and signatures for the calculation
// functions, and the Base64 and hexadecimal bodies of DBDataArg.
//
// Digests, codes and signatures are computed by OpenSSL 3 (EVP digests by
// name, the "HMAC" EVP_MAC, PEM keys with EVP_DigestSign/Verify).  Key and
// password bytes are wiped when a routine is done with them.
#include "Velmar/DBEngine/Calc/DBCalcFunctionsEncoding.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBDataEncoders.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Core/SecureClear.h"

namespace Velmar {
namespace DBCalcEncoding {

namespace {

constexpr char kDBCalcEncodingAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kDBCalcEncodingWindow = 65536;

// Wipes a byte string before it is freed.
void DBCalcEncodingWipe(std::string& s) {
  if (!s.empty()) SecureClear(&s[0], s.size());
  s.clear();
}

}  // namespace

uint32_t Crc24(const std::string& bytes) {
  uint32_t crc = 0xB704CE;
  for (unsigned char c : bytes) {
    crc ^= uint32_t(c) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

unistring EncodeBase64OrHex(const std::string& bytes, int32_t mode) {
  unistring out;
  if (mode == -1) {
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
      out.push_back(char16_t(Unicode::NybbleToHex(c >> 4)));
      out.push_back(char16_t(Unicode::NybbleToHex(c & 0xF)));
    }
    return out;
  }
  const bool lines = mode == 1421 || mode == 2045 || mode == 4880;
  const size_t lineLength = mode == 1421 ? 64 : 76;
  out.reserve(bytes.size() / 3 * 4 + 8 + (lines ? bytes.size() / 24 + 8 : 0));
  auto group = [&out](uint32_t v, int chars) {
    for (int i = 0; i < 4; ++i) {
      if (i < chars)
        out.push_back(char16_t(kDBCalcEncodingAlphabet[(v >> (18 - 6 * i)) & 0x3F]));
      else
        out.push_back(u'=');
    }
  };
  size_t onLine = 0;
  bool endedLine = false;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = uint32_t((unsigned char)bytes[i]) << 16;
    if (n > 1) v |= uint32_t((unsigned char)bytes[i + 1]) << 8;
    if (n > 2) v |= uint32_t((unsigned char)bytes[i + 2]);
    group(v, int(n) + 1);
    endedLine = false;
    if (lines) {
      onLine += 4;
      if (onLine == lineLength) {
        out += u"\r\n";
        onLine = 0;
        endedLine = true;
      }
    }
  }
  if (lines) {
    if (!endedLine) out += u"\r\n";
    if (mode == 4880) {
      out.push_back(u'=');
      group(Crc24(bytes), 4);
      out += u"\r\n";
    }
  }
  return out;
}

Error ConvertFromBase64orHex(const unistring& text, bool hex, std::string& bytes) {
  bytes.clear();
  bytes.reserve(hex ? text.size() / 2 : text.size() / 4 * 3 + 3);
  if (hex) {
    int high = -1;
    for (char16_t c : text) {
      int value = 0;
      if (Unicode::DecodeHexNybble(c, value)) {
        if (high < 0) {
          high = value;
        } else {
          bytes.push_back(char((high << 4) | value));
          high = -1;
        }
        continue;
      }
      const unsigned cat = Unicode::GetCategory(c);
      const bool space = (c >= 0x09 && c <= 0x0D) || cat == Unicode::kCat_SpaceSeparator ||
                         cat == Unicode::kCat_LineSeparator || cat == Unicode::kCat_ParagraphSeparator;
      if (!space) return Error(17);
    }
    return Error(high < 0 ? 0 : 17);
  }
  uint32_t v = 0;
  int pending = 0;
  for (char16_t c : text) {
    int six = -1;
    if (c >= u'A' && c <= u'Z') six = c - u'A';
    else if (c >= u'a' && c <= u'z') six = c - u'a' + 26;
    else if (c >= u'0' && c <= u'9') six = c - u'0' + 52;
    else if (c == u'+') six = 62;
    else if (c == u'/') six = 63;
    else if (c == u'=') break;
    if (six < 0) continue;
    v = (v << 6) | uint32_t(six);
    if (++pending == 4) {
      bytes.push_back(char(v >> 16));
      bytes.push_back(char(v >> 8));
      bytes.push_back(char(v));
      v = 0;
      pending = 0;
    }
  }
  switch (pending) {
    case 0: return Error(0);
    case 2:
      bytes.push_back(char(v >> 4));
      return Error(0);
    case 3:
      bytes.push_back(char(v >> 10));
      bytes.push_back(char(v >> 2));
      return Error(0);
    default: return Error(17);
  }
}

const char* MapTextToDigest(const unistring& name) {
  static const struct {
    const char16_t* name;
    const char* openssl;
  } kDigests[] = {{u"MD5", "MD5"},       {u"SHA1", "SHA1"},     {u"SHA224", "SHA224"},
                  {u"SHA256", "SHA256"}, {u"SHA384", "SHA384"}, {u"SHA512", "SHA512"}};
  if (name.empty()) return "SHA512";
  for (const auto& d : kDigests)
    if (name.CaseInsensitiveCompare(unistring(d.name), 0) == 0) return d.openssl;
  return nullptr;
}

namespace {

struct DBCalcEncodingMdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct DBCalcEncodingMdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct DBCalcEncodingMacFree {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct DBCalcEncodingMacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct DBCalcEncodingPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct DBCalcEncodingBioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

// Reads a PEM key from `pem`; a private key with the password when given.
EVP_PKEY* DBCalcEncodingReadKey(const std::string& pem, const std::string* password) {
  std::unique_ptr<BIO, DBCalcEncodingBioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  if (!bio) return nullptr;
  if (!password) return PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  // The password goes to the reader only when it fits the room offered.
  auto callback = [](char* buf, int size, int, void* user) -> int {
    const std::string* pw = static_cast<const std::string*>(user);
    if (!pw || pw->empty() || int(pw->size()) > size) return 0;
    std::copy(pw->begin(), pw->end(), buf);
    return int(pw->size());
  };
  return PEM_read_bio_PrivateKey(bio.get(), nullptr, callback, const_cast<std::string*>(password));
}

}  // namespace

bool Input::ForEachWindow(const std::function<bool(const unsigned char*, size_t)>& consume) const {
  if (mString) {
    for (size_t i = 0; i < mString->size(); i += kDBCalcEncodingWindow)
      if (!consume(reinterpret_cast<const unsigned char*>(mString->data()) + i,
                   std::min(kDBCalcEncodingWindow, mString->size() - i)))
        return false;
    return true;
  }
  const uint32_t size = mBuffer->GetSize();
  for (uint32_t offset = 0; offset < size;) {
    uint32_t len = uint32_t(std::min<size_t>(kDBCalcEncodingWindow, size - offset));
    const char* window = mBuffer->GetUnitPointerInternal(offset, &len);
    if (!window || len == 0) {
      mUnreadable = true;
      return false;
    }
    if (!consume(reinterpret_cast<const unsigned char*>(window), len)) return false;
    offset += len;
  }
  return true;
}

bool Input::ReadAll(std::string& out) const {
  out.clear();
  return ForEachWindow([&out](const unsigned char* p, size_t n) {
    out.append(reinterpret_cast<const char*>(p), n);
    return true;
  });
}

Error Digest(const char* digest, const Input& input, std::string& out) {
  out.clear();
  if (!digest) return Error(4);
  std::unique_ptr<EVP_MD, DBCalcEncodingMdFree> md(EVP_MD_fetch(nullptr, digest, nullptr));
  std::unique_ptr<EVP_MD_CTX, DBCalcEncodingMdCtxFree> ctx(EVP_MD_CTX_new());
  if (!md || !ctx || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) return Error(4);
  if (!input.ForEachWindow([&ctx](const unsigned char* p, size_t n) {
        return EVP_DigestUpdate(ctx.get(), p, n) == 1;
      }))
    return Error(input.IsUnreadable() ? -1 : 2);
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), buf, &n) != 1) return Error(2);
  out.assign(reinterpret_cast<const char*>(buf), n);
  return Error(0);
}

Error Digest(const char* digest, const std::string& bytes, std::string& out) {
  return Digest(digest, Input(bytes), out);
}

Error AuthCode(const char* digest, const std::string& keyIn, const Input& input, std::string& out) {
  out.clear();
  std::string key = keyIn;
  struct Wiper {
    std::string& s;
    ~Wiper() { DBCalcEncodingWipe(s); }
  } wiper{key};
  if (!digest) return Error(4);
  std::unique_ptr<EVP_MAC, DBCalcEncodingMacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return Error(2);
  std::unique_ptr<EVP_MAC_CTX, DBCalcEncodingMacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return Error(2);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1)
    return Error(2);
  if (!input.ForEachWindow([&ctx](const unsigned char* p, size_t n) {
        return EVP_MAC_update(ctx.get(), p, n) == 1;
      }))
    return Error(input.IsUnreadable() ? -1 : 2);
  unsigned char buf[200];
  size_t n = 0;
  // A failing final step gives no code at all, rather than one made of
  // whatever the step left behind.
  if (EVP_MAC_final(ctx.get(), buf, &n, sizeof buf) != 1) return Error(2);
  out.assign(reinterpret_cast<const char*>(buf), n);
  return Error(0);
}

Error AuthCode(const char* digest, const std::string& key, const std::string& bytes, std::string& out) {
  return AuthCode(digest, key, Input(bytes), out);
}

Error Sign(const char* digest, const std::string& pemKey, const std::string& passwordIn, const Input& input,
           std::string& out) {
  out.clear();
  std::string password = passwordIn;
  struct Wiper {
    std::string& s;
    ~Wiper() { DBCalcEncodingWipe(s); }
  } wiper{password};
  if (!digest) return Error(4);
  if (pemKey.empty()) return Error(5);
  std::unique_ptr<EVP_PKEY, DBCalcEncodingPkeyFree> key(DBCalcEncodingReadKey(pemKey, &password));
  std::unique_ptr<EVP_MD_CTX, DBCalcEncodingMdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, digest, nullptr, nullptr, key.get(), nullptr) != 1)
    return Error(5);
  if (!input.ForEachWindow([&ctx](const unsigned char* p, size_t n) {
        return EVP_DigestSignUpdate(ctx.get(), p, n) == 1;
      }))
    return Error(input.IsUnreadable() ? -1 : 5);
  size_t n = 0;
  if (EVP_DigestSignFinal(ctx.get(), nullptr, &n) != 1) return Error(5);
  std::vector<unsigned char> sig(n);
  if (EVP_DigestSignFinal(ctx.get(), sig.data(), &n) != 1) return Error(5);
  out.assign(reinterpret_cast<const char*>(sig.data()), n);
  return Error(0);
}

Error Sign(const char* digest, const std::string& pemKey, const std::string& password, const std::string& bytes,
           std::string& out) {
  return Sign(digest, pemKey, password, Input(bytes), out);
}

Error Verify(const char* digest, const std::string& pemKey, const std::string& signature, const Input& input,
             bool& valid) {
  valid = false;
  if (!digest) return Error(4);
  std::unique_ptr<EVP_PKEY, DBCalcEncodingPkeyFree> key(DBCalcEncodingReadKey(pemKey, nullptr));
  std::unique_ptr<EVP_MD_CTX, DBCalcEncodingMdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx ||
      EVP_DigestVerifyInit_ex(ctx.get(), nullptr, digest, nullptr, nullptr, key.get(), nullptr) != 1)
    return Error(5);
  // A digest step that fails leaves the check unmade: not valid, no error.
  if (!input.ForEachWindow([&ctx](const unsigned char* p, size_t n) {
        return EVP_DigestVerifyUpdate(ctx.get(), p, n) == 1;
      }))
    return Error(input.IsUnreadable() ? -1 : 0);
  valid = EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size()) == 1;
  return Error(0);
}

Error Verify(const char* digest, const std::string& pemKey, const std::string& signature, const std::string& bytes,
             bool& valid) {
  return Verify(digest, pemKey, signature, Input(bytes), valid);
}

}  // namespace DBCalcEncoding

// ---------------------------------------------------------------------------
// The encoders

namespace {

// The bytes of a container value's main stream; false when the value has
// none or they cannot be read.  The caller wipes them when they are a key.
bool DBCalcEncodingContainerBytes(const DBData* value, std::string& out) {
  out.clear();
  if (!value || value->GetDataType() != kDBDataType_Binary) return false;
  const DBBinaryData* container = value->GetBinaryData();
  if (!container || container->GetCount() == 0) return false;
  ByteBuffer* bytes = nullptr;
  if (container->GetData(container->GetMasterType(), bytes).code != 0 || !bytes) return false;
  return DBCalcEncoding::Input(*bytes).ReadAll(out);
}

// The result container of a digest, code or signature.
Error DBCalcEncodingSetResult(DBData& result, const std::string& bytes, const char16_t* name) {
  return ConvertToSimpleByteStream::SetResultBinaryData(result, bytes.data(), uint32_t(bytes.size()), name);
}

struct DBCalcEncodingWiped {
  std::string bytes;
  ~DBCalcEncodingWiped() {
    if (!bytes.empty()) SecureClear(&bytes[0], bytes.size());
  }
};

}  // namespace

Error ConvertToBase64orHex::Encode(ByteBuffer& input, DBData& result) const {
  std::string bytes;
  if (!DBCalcEncoding::Input(input).ReadAll(bytes)) return Error(-1);
  const unistring text = DBCalcEncoding::EncodeBase64OrHex(bytes, mMode);
  result.Clear(kDBDataType_Text);
  return result.SetAsText(text, result.GetLocale(), kDBDataType_Text);
}

Error ConvertToDigest::Encode(ByteBuffer& input, DBData& result) const {
  if (!mDigest) return Error(4);
  std::string out;
  Error e = DBCalcEncoding::Digest(mDigest, DBCalcEncoding::Input(input), out);
  if (e.code) return e;
  return DBCalcEncodingSetResult(result, out, u"file:digest.data");
}

Error ConvertToAuthCode::Encode(ByteBuffer& input, DBData& result) const {
  if (!mDigest) return Error(4);
  DBCalcEncodingWiped key;
  if (!DBCalcEncodingContainerBytes(mKey, key.bytes)) return Error(2);
  std::string out;
  Error e = DBCalcEncoding::AuthCode(mDigest, key.bytes, DBCalcEncoding::Input(input), out);
  if (e.code) return e;
  return DBCalcEncodingSetResult(result, out, u"file:hmac.data");
}

Error ConvertToSignature::Encode(ByteBuffer& input, DBData& result) const {
  if (!mDigest) return Error(4);
  DBCalcEncodingWiped key;
  if (!DBCalcEncodingContainerBytes(mKey, key.bytes)) return Error(5);
  DBCalcEncodingWiped password;
  if (mPassword && !mPassword->IsEmpty()) {
    const Text& text = mPassword->GetAsText();
    unistring chars;
    (void)text.GetBuffer().Get(chars, 0, text.GetLength());
    (void)chars.ConvertToStdString(password.bytes, Unicode::kEncoding_UTF8);
    if (!chars.empty()) SecureClear(&chars[0], chars.size() * sizeof(char16_t));
  }
  std::string out;
  Error e = DBCalcEncoding::Sign(mDigest, key.bytes, password.bytes, DBCalcEncoding::Input(input), out);
  if (e.code) return e;
  return DBCalcEncodingSetResult(result, out, u"file:signature.data");
}

Error VerifySignature::Encode(ByteBuffer& input, DBData& result) const {
  if (!mDigest) return Error(4);
  std::string key;
  if (!DBCalcEncodingContainerBytes(mKey, key)) return Error(5);
  std::string signature;
  (void)DBCalcEncodingContainerBytes(mSignature, signature);
  bool valid = false;
  Error e = DBCalcEncoding::Verify(mDigest, key, signature, DBCalcEncoding::Input(input), valid);
  if (e.code) return e;
  result.SetAsNumber(FixPt(valid ? 1 : 0, FixPt()), kDBDataType_Number);
  return Error(0);
}

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DBCalcEncodingIsUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = (unsigned char)bytes[i];
    int extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + size_t(extra) >= bytes.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char t = (unsigned char)bytes[i + k];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += size_t(extra) + 1;
  }
  return true;
}

// Bytes read as text in `encoding`; false when they do not decode.
bool DBCalcEncodingDecodeText(const std::string& bytes, Unicode::Encoding encoding, unistring& text) {
  if (encoding == Unicode::kEncoding_UTF8 && !DBCalcEncodingIsUtf8(bytes)) return false;
  return bytes.empty() || text.ConvertFromNonUnichars(bytes.data(), uint32_t(bytes.size()), encoding);
}

}  // namespace

Error TextDecoder::Encode(ByteBuffer& input, DBData& result) const {
  if (input.GetSize() == 0) return Error(2);
  if (mSource == Unicode::kEncoding_DOSLatin1) return Error(4);
  std::string bytes;
  if (!DBCalcEncoding::Input(input).ReadAll(bytes)) return Error(-1);
  unistring text;
  if (!DBCalcEncodingDecodeText(bytes, mSource, text)) return Error(17);
  text.ReplaceAllNewLines(u'\r');
  result.Clear(kDBDataType_Text);
  return result.SetAsText(text, result.GetLocale(), kDBDataType_Text);
}

// ---------------------------------------------------------------------------
// The bodies

namespace {

bool DBCalcEncodingRefused() { return ApplicationInfo::GetInstance().GetApplicationType() == 2; }

// The value of a node as the engine's value: a container node's container,
// else its text in the file's locale.
void DBCalcEncodingNodeValue(const DBExpressionEnv& env, const DBDataArg& node, DBData& out) {
  if (const DBData* container = node.GetContainerValue()) {
    out = *container;
    return;
  }
  (void)out.SetAsText(node.TextValue(), DBFileUser::GetLocale(env.mFileUser), kDBDataType_Text);
}

// Runs `encoder` over no bytes at all (the functions that digest, sign or
// verify empty data directly).
Error DBCalcEncodingRunEmpty(DBDataArg& result, const DBData::Encoder& encoder) {
  ByteBuffer empty;
  DBData::TempPtr out = DBData::GetTempDBData();
  Error e = encoder.Encode(empty, *out);
  if (e.code) {
    result.SetToNaN();
    return e;
  }
  result.SetValue(*out);
  return Error(0);
}

// The bytes of `key` as a container value (ConvertToSimpleByteStream with
// `lineEnding`), left in `keyNode`.
Error DBCalcEncodingKeyBytes(DBExpressionEnv& env, const DBDataArg& key, char16_t lineEnding, DBDataArg& keyNode) {
  ConvertToSimpleByteStream encoder(lineEnding);
  encoder.SetEncoding(Unicode::kEncoding_UTF8);
  return keyNode.InternalRunEncoder(env, key, encoder, true);
}

Error DBCalcEncodingEncode(DBExpressionEnv& env, DBDataArg& node, char16_t lineEnding, int32_t mode, bool check) {
  if (node.IsEmptyValue() && !(check && DBCalcEncodingRefused())) {
    node.SetText(unistring());
    return Error(0);
  }
  DBDataArg input(kDBStringData);
  input.SetValue(node);
  ConvertToBase64orHex encoder(mode);
  encoder.SetLineEnding(lineEnding);
  encoder.SetEncoding(Unicode::kEncoding_UTF8);
  return node.InternalRunEncoder(env, input, encoder, check);
}

Error InternalBase64orHexDecode(DBDataArg& arg, std::vector<DBDataArg*>& args, bool hex) {
  if (hex && DBCalcEncodingRefused()) {
    arg.SetToNaN();
    return Error(4);
  }
  if (args.empty() || args.size() > 2) {
    arg.SetToNaN();
    return Error(-1);
  }
  unistring name;
  if (args.size() == 2 && args[1]) name = args[1]->TextValue();
  std::string bytes;
  Error e = DBCalcEncoding::ConvertFromBase64orHex(arg.TextValue(), hex, bytes);
  if (e.code) {
    arg.SetToNaN();
    return e;
  }
  if (!name.empty()) {
    DBData::TempPtr out = DBData::GetTempDBData();
    ByteBuffer buffer(bytes.data(), uint32_t(bytes.size()), 0);
    e = out->GetBinaryData(true)->LoadFromByteBuffer(buffer, name);
    if (e.code) {
      arg.SetToNaN();
      return e;
    }
    arg.SetContainer(*out);
    return Error(0);
  }
  unistring text;
  if (!DBCalcEncodingDecodeText(bytes, Unicode::kEncoding_UTF8, text)) {
    arg.SetToNaN();
    return Error(17);
  }
  // Each carriage return and line feed pair becomes one carriage return.
  unistring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
  }
  arg.SetText(out);
  return Error(0);
}

}  // namespace

Error DBDataArg::InternalRunEncoder(DBExpressionEnv& env, const DBDataArg& input, const DBData::Encoder& encoder,
                                    bool check) {
  if (check && DBCalcEncodingRefused()) {
    SetToNaN();
    return Error(4);
  }
  DBData::TempPtr source = DBData::GetTempDBData();
  DBCalcEncodingNodeValue(env, input, *source);
  DBData::TempPtr out = DBData::GetTempDBData();
  Error e = out->RunEncoder(env.mFileUser, *source, encoder);
  if (e.code) {
    SetToNaN();
    return e;
  }
  SetValue(*out);
  return Error(0);
}

Error DBDataArg::Base64Encode(DBExpressionEnv& env) { return DBCalcEncodingEncode(env, *this, 0, 2045, false); }

Error DBDataArg::Base64EncodeRFC(DBExpressionEnv& env, const DBDataArg& data) {
  const long long rfc = NumberValue().IsValid() ? NumberValue().AsLongLong() : 0;
  const int32_t mode = int32_t(std::min<long long>(rfc < 0 ? -rfc : rfc, 0x7FFFFFFF));
  SetValue(data);
  return DBCalcEncodingEncode(env, *this, 0xFFFF, mode, true);
}

Error DBDataArg::HexEncode(DBExpressionEnv& env) { return DBCalcEncodingEncode(env, *this, 0xFFFF, -1, true); }

Error DBDataArg::Base64Decode(DBCalcSolver&, std::vector<DBDataArg*>& args) {
  return InternalBase64orHexDecode(*this, args, false);
}

Error DBDataArg::HexDecode(DBCalcSolver&, std::vector<DBDataArg*>& args) {
  return InternalBase64orHexDecode(*this, args, true);
}

Error DBDataArg::CryptDigest(DBExpressionEnv& env, const DBDataArg& algorithm) {
  ConvertToDigest encoder(DBCalcEncoding::MapTextToDigest(algorithm.TextValue()));
  encoder.SetLineEnding(0xFFFF);
  encoder.SetEncoding(Unicode::kEncoding_UTF8);
  if (IsEmptyValue()) return DBCalcEncodingRunEmpty(*this, encoder);
  DBDataArg input(kDBStringData);
  input.SetValue(*this);
  return InternalRunEncoder(env, input, encoder, true);
}

Error DBDataArg::CryptAuthCode(DBExpressionEnv& env, const DBDataArg& algorithm, const DBDataArg& key) {
  if (key.IsEmptyValue()) {
    SetToNaN();
    return Error(0);
  }
  DBDataArg keyNode(kDBStringData);
  Error e = DBCalcEncodingKeyBytes(env, key, 0xFFFF, keyNode);
  if (e.code) {
    SetToNaN();
    return e;
  }
  ConvertToAuthCode encoder(DBCalcEncoding::MapTextToDigest(algorithm.TextValue()), keyNode.GetContainerValue());
  encoder.SetLineEnding(0xFFFF);
  encoder.SetEncoding(Unicode::kEncoding_UTF8);
  if (IsEmptyValue()) return DBCalcEncodingRunEmpty(*this, encoder);
  DBDataArg input(kDBStringData);
  input.SetValue(*this);
  return InternalRunEncoder(env, input, encoder, true);
}

Error DBDataArg::CryptGenerateSignature(DBExpressionEnv& env, const DBDataArg& algorithm, const DBDataArg& key,
                                        const DBDataArg& password) {
  if (key.IsEmptyValue()) {
    SetToNaN();
    return Error(0);
  }
  // Key text typed with carriage returns becomes standard PEM.
  DBDataArg keyNode(kDBStringData);
  Error e = DBCalcEncodingKeyBytes(env, key, u'\n', keyNode);
  if (e.code) {
    SetToNaN();
    return e;
  }
  DBData::TempPtr passwordValue = DBData::GetTempDBData();
  DBCalcEncodingNodeValue(env, password, *passwordValue);
  ConvertToSignature encoder(DBCalcEncoding::MapTextToDigest(algorithm.TextValue()), keyNode.GetContainerValue(),
                             passwordValue.get());
  encoder.SetLineEnding(0xFFFF);
  encoder.SetEncoding(Unicode::kEncoding_UTF8);
  if (IsEmptyValue()) e = DBCalcEncodingRunEmpty(*this, encoder);
  else {
    DBDataArg input(kDBStringData);
    input.SetValue(*this);
    e = InternalRunEncoder(env, input, encoder, true);
  }
  // The password's text goes back to the pool: wipe it first.
  Text& text = passwordValue->GetTextObj();
  unistring blank(text.GetLength(), u' ');
  (void)passwordValue->SetAsText(blank, passwordValue->GetLocale(), kDBDataType_Text);
  return e;
}

Error DBDataArg::CryptVerifySignature(DBExpressionEnv& env, const DBDataArg& algorithm, const DBDataArg& key,
                                      const DBDataArg& signature) {
  if (key.IsEmptyValue() || signature.IsEmptyValue()) {
    SetToNaN();
    return Error(0);
  }
  DBDataArg keyNode(kDBStringData);
  Error e = DBCalcEncodingKeyBytes(env, key, u'\n', keyNode);
  if (e.code == 0) {
    DBDataArg signatureNode(kDBStringData);
    e = DBCalcEncodingKeyBytes(env, signature, 0xFFFF, signatureNode);
    if (e.code == 0) {
      VerifySignature encoder(DBCalcEncoding::MapTextToDigest(algorithm.TextValue()), keyNode.GetContainerValue(),
                              signatureNode.GetContainerValue());
      encoder.SetLineEnding(0xFFFF);
      encoder.SetEncoding(Unicode::kEncoding_UTF8);
      if (IsEmptyValue()) return DBCalcEncodingRunEmpty(*this, encoder);
      DBDataArg input(kDBStringData);
      input.SetValue(*this);
      return InternalRunEncoder(env, input, encoder, true);
    }
  }
  SetToNaN();
  return e;
}

Error DBDataArg::CryptEncrypt(DBExpressionEnv& env, const DBDataArg& key) {
  if (DBCalcEncodingRefused()) {
    SetToNaN();
    return Error(4);
  }
  if (IsEmptyValue()) return Error(0);
  DBDataArg keyNode(kDBStringData);
  Error e = DBCalcEncodingKeyBytes(env, key, 0xFFFF, keyNode);
  if (e.code) {
    SetToNaN();
    return e;
  }
  unistring name;
  if (const DBData* container = GetContainerValue()) {
    UniversalPath fnam;
    if (container->GetBinaryData()->GetFNAM(fnam).code == 0) name = fnam.GetBasename() + fnam.GetExtension();
  }
  ConvertEncrypted encoder(keyNode.GetContainerValue(), GetContainerValue() == nullptr, name);
  encoder.SetLineEnding(0xFFFF);
  encoder.SetEncoding(Unicode::kEncoding_UTF8);
  DBDataArg input(kDBStringData);
  input.SetValue(*this);
  return InternalRunEncoder(env, input, encoder, true);
}

Error DBDataArg::CryptDecrypt(DBExpressionEnv& env, const DBDataArg& key) {
  if (DBCalcEncodingRefused()) {
    SetToNaN();
    return Error(4);
  }
  if (IsEmptyValue()) return Error(0);
  DBDataArg keyNode(kDBStringData);
  Error e = DBCalcEncodingKeyBytes(env, key, 0xFFFF, keyNode);
  if (e.code) {
    SetToNaN();
    return e;
  }
  ConvertEncrypted encoder(keyNode.GetContainerValue());
  encoder.SetLineEnding(0xFFFF);
  encoder.SetEncoding(Unicode::kEncoding_UTF8);
  DBDataArg input(kDBStringData);
  input.SetValue(*this);
  return InternalRunEncoder(env, input, encoder, true);
}

Error DBDataArg::CryptEncryptB64(DBExpressionEnv& env, const DBDataArg& key) {
  if (DBCalcEncodingRefused()) {
    SetToNaN();
    return Error(4);
  }
  if (IsEmptyValue()) return Error(0);
  Error e = CryptEncrypt(env, key);
  if (e.code) return e;
  return DBCalcEncodingEncode(env, *this, 0xFFFF, 4648, true);
}

Error DBDataArg::CryptDecryptB64(DBExpressionEnv& env, const DBDataArg& key) {
  if (DBCalcEncodingRefused()) {
    SetToNaN();
    return Error(4);
  }
  if (IsEmptyValue()) return Error(0);
  std::string bytes;
  Error e = DBCalcEncoding::ConvertFromBase64orHex(TextValue(), false, bytes);
  if (e.code) {
    SetToNaN();
    return e;
  }
  DBData::TempPtr encrypted = DBData::GetTempDBData();
  ByteBuffer buffer(bytes.data(), uint32_t(bytes.size()), 0);
  e = encrypted->GetBinaryData(true)->LoadFromByteBuffer(buffer, u"encrypted.data");
  if (e.code) {
    SetToNaN();
    return e;
  }
  SetContainer(*encrypted);
  return CryptDecrypt(env, key);
}

Error DBDataArg::TextEncode(DBExpressionEnv&, const DBDataArg& encodingName, const DBDataArg& lineEndings) {
  if (DBCalcEncodingRefused()) {
    SetToNaN();
    return Error(4);
  }
  const unistring name = encodingName.TextValue();
  const Unicode::Encoding encoding = Unicode::GetEncodingFromIANAName(name.c_str());
  if (encoding == Unicode::kEncoding_DOSLatin1) {
    SetToNaN();
    return Error(4);
  }
  unistring text = TextValue();
  const FixPt n = lineEndings.NumberValue();
  const long long choice = n.IsValid() && !n.IsEmpty() ? n.AsLongLong() : 0;
  if (choice == 2) text.ReplaceAllNewLines(u'\r');
  else if (choice == 3) text.ReplaceAllNewLines(u'\n');
  else if (choice == 4) text.ReplaceAllNewLines(0);
  std::string bytes;
  if (!text.empty() && !text.ConvertToStdString(bytes, encoding)) {
    SetToNaN();
    return Error(17);
  }
  DBData::TempPtr out = DBData::GetTempDBData();
  const unistring fileName = unistring(u"file:") + unistring(Unicode::GetEncodingIANAName(encoding)) + u".txt";
  Error e = ConvertToSimpleByteStream::SetResultBinaryData(*out, bytes.data(), uint32_t(bytes.size()), fileName);
  if (e.code) {
    SetToNaN();
    return e;
  }
  SetContainer(*out);
  return Error(0);
}

Error DBDataArg::TextDecode(DBExpressionEnv& env, const DBDataArg& encodingName) {
  if (IsEmptyValue()) {
    SetText(unistring());
    return Error(0);
  }
  TextDecoder encoder(Unicode::GetEncodingFromIANAName(encodingName.TextValue().c_str()));
  encoder.SetLineEnding(u'\r');
  encoder.SetEncoding(Unicode::kEncoding_UTF8);
  DBDataArg input(kDBStringData);
  input.SetValue(*this);
  return InternalRunEncoder(env, input, encoder, true);
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsEncodingEntries[] = {
    {2303, &DBDataArg::Base64Decode},      {2308, &DBDataArg::HexDecode},
    {3207, &DBDataArg::Base64Encode},      {3210, &DBDataArg::HexEncode},
    {3505, &DBDataArg::CryptDigest},       {3506, &DBDataArg::Base64EncodeRFC},
    {3507, &DBDataArg::TextDecode},        {3508, &DBDataArg::CryptEncrypt},
    {3509, &DBDataArg::CryptDecrypt},      {3510, &DBDataArg::CryptEncryptB64},
    {3511, &DBDataArg::CryptDecryptB64},   {3801, &DBDataArg::CryptAuthCode},
    {3802, &DBDataArg::TextEncode},        {4100, &DBDataArg::CryptGenerateSignature},
    {4101, &DBDataArg::CryptVerifySignature},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsEncodingRegistrar(kDBCalcFunctionsEncodingEntries);

}  // namespace

}  // namespace Velmar
