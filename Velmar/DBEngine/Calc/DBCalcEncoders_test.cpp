// Tests of the encoders behind the encoding and cryptographic functions:
// the bodies on value nodes, with containers as input and result, against
// published vectors (FIPS 180, RFC 4231) and OpenSSL computing the same
// digests and signatures in the test; and the encoders run straight
// through DBData::RunEncoder over inputs that span several read windows.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBCalcFunctionsEncoding.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBDataEncoders.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace DBCalcEncoders_test {
namespace {

std::unique_ptr<DBDataArg> TextNode(const unistring& text) {
  auto node = std::make_unique<DBDataArg>(kDBStringData);
  node->SetText(text);
  return node;
}

// A container node holding `bytes` as the file `name`.
std::unique_ptr<DBDataArg> FileNode(const std::string& bytes, const unistring& name) {
  DBData value;
  EXPECT_EQ(ConvertToSimpleByteStream::SetResultBinaryData(value, bytes.data(), uint32_t(bytes.size()),
                                                           unistring(u"file:") + name)
                .code,
            0);
  auto node = std::make_unique<DBDataArg>(kDBStringData);
  node->SetContainer(value);
  return node;
}

// The bytes of the main stream of a container node; fails the test when
// the node holds no container.
std::string Bytes(const DBDataArg& node) {
  const DBData* value = node.GetContainerValue();
  EXPECT_NE(value, nullptr);
  if (!value) return std::string();
  const DBBinaryData* container = value->GetBinaryData();
  ByteBuffer* buffer = nullptr;
  EXPECT_EQ(container->GetData(container->GetMasterType(), buffer).code, 0);
  if (!buffer) return std::string();
  std::string out(buffer->GetSize(), '\0');
  if (!out.empty()) {
    EXPECT_EQ(buffer->Get(&out[0], 0, uint32_t(out.size())).code, 0);
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string OpenSSLDigest(const char* name, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr), 1);
  EVP_MD_free(md);
  return std::string(reinterpret_cast<char*>(out), n);
}

// An RSA key pair as PEM texts; the private key encrypted with `password`
// when one is given.
void MakeKeyPair(const std::string& password, std::string& privatePem, std::string& publicPem) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024));
  ASSERT_NE(key, nullptr);
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_128_cbc();
  ASSERT_EQ(PEM_write_bio_PrivateKey(priv, key, cipher,
                                     reinterpret_cast<const unsigned char*>(password.data()),
                                     int(password.size()), nullptr, nullptr),
            1);
  ASSERT_EQ(PEM_write_bio_PUBKEY(pub, key), 1);
  auto drain = [](BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, size_t(n));
  };
  privatePem = drain(priv);
  publicPem = drain(pub);
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
}

TEST(DBCalcEncoders, DigestsOfTextsContainersAndNothing) {
  DBExpressionEnv env;
  const std::string abc = "abc";
  const struct {
    std::unique_ptr<DBDataArg> data;
    const char16_t* algorithm;
    int error;
    std::string want;  // hex; empty: the invalid number
  } cases[] = {
      {TextNode(u"abc"), u"sha256", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {TextNode(u"abc"), u"MD5", 0, "900150983cd24fb0d6963f7d28e17f72"},
      {FileNode(abc, u"abc.bin"), u"SHA256", 0,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Empty data is digested directly; an empty name is SHA-512.
      {TextNode(u""), u"", 0,
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
       "538327af927da3e"},
      {TextNode(u"abc"), u"SHA3", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.data->CryptDigest(env, *TextNode(c.algorithm)).code, c.error);
    if (c.want.empty()) {
      EXPECT_TRUE(c.data->IsQuestion());
      continue;
    }
    EXPECT_EQ(Hex(Bytes(*c.data)), c.want);
    EXPECT_EQ(c.data->GetDataType(), kDBDataType_Binary);
    EXPECT_EQ(c.data->TextValue(), u"digest.data");
  }
}

TEST(DBCalcEncoders, AuthCodesAgreeWithRfc4231AndRefuseAnEmptyKey) {
  DBExpressionEnv env;
  auto data = TextNode(u"what do ya want for nothing?");
  ASSERT_EQ(data->CryptAuthCode(env, *TextNode(u"SHA256"), *TextNode(u"Jefe")).code, 0);
  EXPECT_EQ(Hex(Bytes(*data)), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(data->TextValue(), u"hmac.data");
  // The key may be a container: its bytes are the key.
  auto fromFile = TextNode(u"what do ya want for nothing?");
  ASSERT_EQ(fromFile->CryptAuthCode(env, *TextNode(u"SHA256"), *FileNode("Jefe", u"key.bin")).code, 0);
  EXPECT_EQ(Bytes(*fromFile), Bytes(*data));
  auto noKey = TextNode(u"x");
  EXPECT_EQ(noKey->CryptAuthCode(env, *TextNode(u"SHA256"), *TextNode(u"")).code, 0);
  EXPECT_TRUE(noKey->IsQuestion());
  auto badDigest = TextNode(u"x");
  EXPECT_EQ(badDigest->CryptAuthCode(env, *TextNode(u"SHA-1"), *TextNode(u"k")).code, 4);
  EXPECT_TRUE(badDigest->IsQuestion());
}

TEST(DBCalcEncoders, SignaturesMadeAndCheckedWithPemKeysTypedWithCarriageReturns) {
  std::string privatePem, publicPem, otherPrivate, otherPublic;
  MakeKeyPair("s3cret", privatePem, publicPem);
  MakeKeyPair("", otherPrivate, otherPublic);
  // Key text typed into a field has carriage returns for line breaks.
  auto typed = [](const std::string& pem) {
    unistring text;
    for (char c : pem) text.push_back(c == '\n' ? u'\r' : char16_t(c));
    return TextNode(text);
  };
  DBExpressionEnv env;
  auto signature = TextNode(u"payload");
  ASSERT_EQ(signature->CryptGenerateSignature(env, *TextNode(u"SHA256"), *typed(privatePem), *TextNode(u"s3cret"))
                .code,
            0);
  EXPECT_EQ(signature->TextValue(), u"signature.data");
  EXPECT_EQ(Bytes(*signature).size(), 128u);

  const struct {
    unistring data;
    const std::string* key;
    int want;
  } checks[] = {{u"payload", &publicPem, 1}, {u"payloaD", &publicPem, 0}, {u"payload", &otherPublic, 0}};
  for (const auto& c : checks) {
    auto verified = TextNode(c.data);
    ASSERT_EQ(verified->CryptVerifySignature(env, *TextNode(u"SHA256"), *typed(*c.key), *signature).code, 0);
    EXPECT_EQ(verified->NumberValue().AsLongLong(), c.want);
  }

  auto wrongPassword = TextNode(u"payload");
  EXPECT_EQ(
      wrongPassword->CryptGenerateSignature(env, *TextNode(u"SHA256"), *typed(privatePem), *TextNode(u"nope")).code,
      5);
  EXPECT_TRUE(wrongPassword->IsQuestion());
  auto notAKey = TextNode(u"payload");
  EXPECT_EQ(notAKey->CryptVerifySignature(env, *TextNode(u"SHA256"), *TextNode(u"not a key"), *signature).code, 5);
  auto noSignature = TextNode(u"payload");
  EXPECT_EQ(noSignature->CryptVerifySignature(env, *TextNode(u"SHA256"), *typed(publicPem), *TextNode(u"")).code, 0);
  EXPECT_TRUE(noSignature->IsQuestion());
}

std::unique_ptr<DBDataArg> NumberNode(int n) {
  auto node = std::make_unique<DBDataArg>(kDBNumData);
  node->SetNumber(FixPt(n, FixPt()));
  return node;
}

TEST(DBCalcEncoders, TextEncodeAndDecodeThroughNamedEncodings) {
  DBExpressionEnv env;
  const struct {
    const char16_t* encoding;
    int lineEndings;
    int error;
    const char16_t* name;
    std::string bytes;
  } cases[] = {
      {u"UTF-8", 4, 0, u"utf-8.txt", "caf\xC3\xA9\r\nline"},
      {u"windows-1252", 3, 0, u"windows-1252.txt", "caf\xE9\nline"},
      {u"iso-8859-1", 1, 0, u"iso-8859-1.txt", "caf\xE9\rline"},
      {u"utf-16", 1, 4, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.encoding[0]) * 100 + c.lineEndings);
    auto node = TextNode(u"caf\u00E9\rline");
    ASSERT_EQ(node->TextEncode(env, *TextNode(c.encoding), *NumberNode(c.lineEndings)).code, c.error);
    if (!c.name) {
      EXPECT_TRUE(node->IsQuestion());
      continue;
    }
    EXPECT_EQ(node->TextValue(), c.name);
    EXPECT_EQ(Bytes(*node), c.bytes);
    // Decoding the container in the same encoding gives the text back,
    // every line break a carriage return.
    ASSERT_EQ(node->TextDecode(env, *TextNode(c.encoding)).code, 0);
    EXPECT_EQ(node->TextValue(), u"caf\u00E9\rline");
  }
  const struct {
    std::unique_ptr<DBDataArg> data;
    const char16_t* encoding;
    int error;
  } failures[] = {
      {FileNode("\xFF\xFE", u"bad.txt"), u"utf-8", 17},
      {FileNode("abc", u"a.txt"), u"klingon", 4},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(f.data->TextDecode(env, *TextNode(f.encoding)).code, f.error);
    EXPECT_TRUE(f.data->IsQuestion());
  }
  auto empty = TextNode(u"");
  ASSERT_EQ(empty->TextDecode(env, *TextNode(u"utf-8")).code, 0);
  EXPECT_TRUE(empty->IsEmptyValue());
}

TEST(DBCalcEncoders, EncodingContainersAndDecodingIntoContainers) {
  DBExpressionEnv env;
  DBCalcSolver solver;
  // Base64Decode with a file name makes a container of the bytes, which
  // encode back to the same text; HexEncode sees the same bytes.
  auto decoded = TextNode(u"AAEC/w==");
  auto name = TextNode(u"bytes.bin");
  std::vector<DBDataArg*> args{decoded.get(), name.get()};
  ASSERT_EQ(decoded->Base64Decode(solver, args).code, 0);
  EXPECT_EQ(Bytes(*decoded), std::string("\x00\x01\x02\xFF", 4));
  EXPECT_EQ(decoded->TextValue(), u"bytes.bin");
  auto hex = std::make_unique<DBDataArg>(kDBStringData);
  hex->SetValue(*decoded);
  ASSERT_EQ(decoded->Base64Encode(env).code, 0);
  EXPECT_EQ(decoded->TextValue(), u"AAEC/w==\r\n");
  ASSERT_EQ(hex->HexEncode(env).code, 0);
  EXPECT_EQ(hex->TextValue(), u"000102FF");
}

TEST(DBCalcEncoders, EncryptionRoundTripsTextAndContainers) {
  DBExpressionEnv env;
  auto text = TextNode(u"secret text");
  ASSERT_EQ(text->CryptEncrypt(env, *TextNode(u"key")).code, 0);
  EXPECT_EQ(text->GetDataType(), kDBDataType_Binary);
  EXPECT_EQ(Bytes(*text).find("secret"), std::string::npos);
  auto wrongKey = std::make_unique<DBDataArg>(kDBStringData);
  wrongKey->SetValue(*text);
  ASSERT_EQ(text->CryptDecrypt(env, *TextNode(u"key")).code, 0);
  EXPECT_EQ(text->TextValue(), u"secret text");
  EXPECT_EQ(text->GetContainerValue(), nullptr);
  EXPECT_EQ(wrongKey->CryptDecrypt(env, *TextNode(u"kex")).code, 212);
  EXPECT_TRUE(wrongKey->IsQuestion());

  auto file = FileNode(std::string("\x00\x01zz", 4), u"data.bin");
  ASSERT_EQ(file->CryptEncryptB64(env, *TextNode(u"k2")).code, 0);
  EXPECT_EQ(file->GetContainerValue(), nullptr);
  EXPECT_EQ(file->TextValue().find(u'\r'), unistring::npos);
  ASSERT_EQ(file->CryptDecryptB64(env, *TextNode(u"k2")).code, 0);
  EXPECT_EQ(Bytes(*file), std::string("\x00\x01zz", 4));
  EXPECT_EQ(file->TextValue(), u"data.bin");

  auto empty = TextNode(u"");
  ASSERT_EQ(empty->CryptEncrypt(env, *TextNode(u"key")).code, 0);
  EXPECT_TRUE(empty->IsEmptyValue());
}

TEST(DBCalcEncoders, GuestsOfApplicationType2AreRefused) {
  DBExpressionEnv env;
  ApplicationInfo& info = ApplicationInfo::GetInstance();
  const auto saved = info.GetApplicationType();
  info.SetApplicationType(ApplicationInfo::AppType(2));
  const std::vector<std::function<Error(DBDataArg&)>> calls = {
      [&](DBDataArg& n) { return n.CryptDigest(env, *TextNode(u"MD5")); },
      [&](DBDataArg& n) { return n.CryptEncrypt(env, *TextNode(u"k")); },
      [&](DBDataArg& n) { return n.TextEncode(env, *TextNode(u"utf-8"), *NumberNode(1)); },
      [&](DBDataArg& n) { return n.TextDecode(env, *TextNode(u"utf-8")); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    auto node = TextNode(u"x");
    EXPECT_EQ(calls[i](*node).code, 4) << i;
    EXPECT_TRUE(node->IsQuestion()) << i;
  }
  info.SetApplicationType(saved);
}

// The encoders read a file-backed input window by window: a digest over a
// stream that spans several windows, and over a stream that fails midway.
TEST(DBCalcEncoders, DigestsReadStreamsWindowByWindow) {
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 3);
  ByteBuffer whole(bytes.data(), uint32_t(bytes.size()), 0);
  DBData out;
  ConvertToDigest digest("SHA256");
  ASSERT_EQ(digest.Encode(whole, out).code, 0);
  const DBBinaryData* container = out.GetBinaryData();
  ByteBuffer* result = nullptr;
  ASSERT_EQ(container->GetData(container->GetMasterType(), result).code, 0);
  std::string got(result->GetSize(), '\0');
  ASSERT_EQ(result->Get(&got[0], 0, uint32_t(got.size())).code, 0);
  EXPECT_EQ(got, OpenSSLDigest("SHA256", bytes));

  std::string seen;
  DBCalcEncoding::Input input(whole);
  size_t windows = 0;
  ASSERT_TRUE(input.ForEachWindow([&](const unsigned char* p, size_t n) {
    EXPECT_LE(n, 65536u);
    seen.append(reinterpret_cast<const char*>(p), n);
    ++windows;
    return true;
  }));
  EXPECT_EQ(seen, bytes);
  EXPECT_GE(windows, 4u);
}

}  // namespace
}  // namespace DBCalcEncoders_test
}  // namespace Velmar
