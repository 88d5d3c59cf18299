#include "storage/Keyed/HBEncryption.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Velmar {
namespace HBEncryption_test {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

UUniqueID SaltOf(const std::string& hex) {
  UUniqueID salt;
  const std::vector<uint8_t> bytes = FromHex(hex);
  std::memcpy(salt.mBytes, bytes.data(), 16);
  return salt;
}

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// An encryption state with keys derived from `password` (slow: PBKDF2).
HBEncryptionInfo MakeInfo(const unistring& password, int8_t type) {
  HBEncryptionInfo info;
  EXPECT_EQ(info.GenerateWithUserKeyAndType(password, type, kHBKeyDerivationPBKDF2).code, 0);
  return info;
}

std::vector<uint8_t> PlainPage(uint32_t seed) {
  std::vector<uint8_t> page(4096, 0);
  for (size_t i = 0; i < 4096 - 32; ++i) page[i] = static_cast<uint8_t>(i * 7 + seed);
  return page;
}

// The vectors were made with the OpenSSL command line over the password as
// decomposed little-endian UTF-16, e.g.
//   openssl kdf -keylen 74 -kdfopt digest:SHA1 -kdfopt hexpass:<utf16le>
//     -kdfopt hexsalt:<salt> -kdfopt iter:18000 PBKDF2
// (and -keylen 32 ... iter:20000 for the check value).
TEST(HBEncryptionKeyDerivationTest, MatchesIndependentPBKDF2Vectors) {
  const std::string kSalt1 = "000102030405060708090a0b0c0d0e0f";
  const std::string kSalt2 = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
  const std::string kPassword74 =
      "06B25DDB25613C0CC85A6B25234A02A5118BC6FCD2AAB6BF425F2AA82CDC072425EC9576D42B99A6CBD88591B8"
      "85A8B5417925152B90BD64DF5CEE20C950F856961BABC7456377A2EE99";
  const std::string kPasswordCheck =
      "3E4C164E31AC1273561A0D3AB07423F56AA728CDEA8DECA1FFC3D3B132CE6BEC";
  // "e\u0301te\u0301": 65 00 01 03 74 00 65 00 01 03
  const std::string kEte74 =
      "D0234059A066EC802D2362E6E42C053B172B1E4B382FCD238D5C664423F0EBA93A072B3009238767C610B1B633"
      "B812510EBEE8586F78FE3A6934930C54B8AEFD4DFF07F406B266FB1EFB";
  const std::string kEteCheck = "75E4F4ED2871301CDC1DF14968D7CB63C5BBDFB0E540BFD323364EC3F742F2EB";
  // A leading combining mark gets a space: " \u0301x": 20 00 01 03 78 00
  const std::string kMark74 =
      "A125C235BD4831DA7E8BBA7EB051A43AB5C30855896EADF1F872FB8C027AF60892260F93090AE018E5975124FE"
      "421B4D89D0D192008C7BAEDD7A1D3571FE7E1067EB22B429A6AF52DC53";
  const std::string kMarkCheck = "557745E184988F6FAD74F7FE8BA0F2A2F4C11AC89B1B11604CBDFF545085ECDD";

  struct Case {
    const char16_t* password;
    const std::string& salt;
    const std::string& derived74;
    const std::string& check;
  } cases[] = {
      {u"password", kSalt1, kPassword74, kPasswordCheck},
      {u"e\u0301te\u0301", kSalt2, kEte74, kEteCheck},
      {u"\u00e9t\u00e9", kSalt2, kEte74, kEteCheck},  // precomposed: the same password
      {u"e\u0301t\u00e9", kSalt2, kEte74, kEteCheck},
      {u"\u0301x", kSalt2, kMark74, kMarkCheck},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(n);
    const UUniqueID salt = SaltOf(c.salt);
    const std::vector<uint8_t> derived = FromHex(c.derived74);
    auto encryption = std::make_shared<HBEncryptionKeyBlock>();
    auto authentication = std::make_shared<HBEncryptionKeyBlock>();
    ASSERT_EQ(HBEncryptionKeyBlock::ComputeEncryptionKey(c.password, salt.mBytes, 16,
                                                         kHBKeyDerivationPBKDF2,
                                                         {encryption, authentication})
                  .code,
              0);
    // Block i is the 32 bytes at 37 * i of the 74-byte output.
    EXPECT_EQ(Bytes(encryption->Data(), 32), std::vector<uint8_t>(derived.begin(), derived.begin() + 32));
    EXPECT_EQ(Bytes(authentication->Data(), 32),
              std::vector<uint8_t>(derived.begin() + 37, derived.begin() + 69));

    HBEncryptionChecksumBlock check;
    ASSERT_EQ(HBEncryptionChecksumBlock::ComputeEncryptionChecksum(c.password, salt.mBytes, 16,
                                                                   kHBKeyDerivationPBKDF2, check)
                  .code,
              0);
    EXPECT_EQ(Bytes(check.Data(), 32), FromHex(c.check));
  }
}

TEST(HBEncryptionKeyDerivationTest, UnknownKindLeavesEverythingZero) {
  const UUniqueID salt = SaltOf("000102030405060708090a0b0c0d0e0f");
  auto block = std::make_shared<HBEncryptionKeyBlock>();
  std::memset(block->Data(), 0xAB, 32);
  HBEncryptionChecksumBlock check;
  std::memset(check.Data(), 0xAB, 32);
  EXPECT_EQ(HBEncryptionKeyBlock::ComputeEncryptionKey(u"password", salt.mBytes, 16, 2, {block}).code, 0);
  EXPECT_EQ(HBEncryptionChecksumBlock::ComputeEncryptionChecksum(u"password", salt.mBytes, 16, 0, check)
                .code,
            0);
  EXPECT_EQ(Bytes(block->Data(), 32), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(Bytes(check.Data(), 32), std::vector<uint8_t>(32, 0));
}

TEST(HBEncryptionInfoTest, RecordLayoutIsByteExact) {
  HBEncryptionInfo info;
  info.SetEncryptionType(kHBEncryptionAES256);
  info.SetKeyDerivationKind(kHBKeyDerivationPBKDF2);
  ASSERT_TRUE(info.SetPasswordHint(u"h\u00e9"));
  info.SetSalt(SaltOf("00112233445566778899aabbccddeeff"));
  HBEncryptionChecksumBlock check;
  for (int i = 0; i < 32; ++i) check.Data()[i] = static_cast<uint8_t>(0xC0 + i);
  info.SetEncryptionChecksumBlock(check);
  ASSERT_TRUE(info.SetSharedID(u"ID\u0100"));

  EncryptionInfoRec rec;
  std::memset(rec.mBytes, 0x5A, sizeof rec.mBytes);  // ToDiskFormat must zero it first
  info.ToDiskFormat(rec);
  std::vector<uint8_t> expected(384, 0);
  expected[0] = 2;
  expected[1] = 1;
  const uint8_t hint[] = {'h', 0, 0xE9, 0};
  std::memcpy(&expected[2], hint, sizeof hint);
  const std::vector<uint8_t> salt = FromHex("00112233445566778899aabbccddeeff");
  std::memcpy(&expected[202], salt.data(), 16);
  for (int i = 0; i < 32; ++i) expected[218 + i] = static_cast<uint8_t>(0xC0 + i);
  const uint8_t id[] = {'I', 0, 'D', 0, 0x00, 0x01};
  std::memcpy(&expected[250], id, sizeof id);
  EXPECT_EQ(Bytes(rec.mBytes, 384), expected);

  // The record lies at byte 48 of the header page.
  std::vector<uint8_t> header(4096, 0xEE);
  ASSERT_TRUE(rec.WriteToHeader(header.data(), header.size()));
  EXPECT_EQ(Bytes(header.data() + 48, 384), expected);
  EXPECT_EQ(header[47], 0xEE);
  EXPECT_EQ(header[432], 0xEE);
  EXPECT_FALSE(rec.WriteToHeader(header.data(), 431));
  EncryptionInfoRec back;
  ASSERT_TRUE(back.ReadFromHeader(header.data(), header.size()));

  HBEncryptionInfo read;
  read.FromDiskFormat(back);
  EXPECT_EQ(read.GetEncryptionType(), kHBEncryptionAES256);
  EXPECT_EQ(read.GetKeyDerivationKind(), kHBKeyDerivationPBKDF2);
  EXPECT_EQ(read.GetPasswordHint(), u"h\u00e9");
  EXPECT_EQ(read.GetSalt(), info.GetSalt());
  EXPECT_EQ(read.GetSharedID(), u"ID\u0100");
  HBEncryptionChecksumBlock readCheck;
  read.GetEncryptionChecksumBlock(readCheck);
  EXPECT_TRUE(readCheck == check);
}

TEST(HBEncryptionInfoTest, FullLengthTextsHaveNoTerminatorAndLongerOnesAreRefused) {
  HBEncryptionInfo info;
  info.SetEncryptionType(kHBEncryptionAES128);
  info.SetSalt(SaltOf("ffffffffffffffffffffffffffffffff"));  // no zero after the hint
  const unistring hint100(100, u'\u4e2d');
  const unistring id32(32, u'z');
  ASSERT_TRUE(info.SetPasswordHint(hint100));
  ASSERT_TRUE(info.SetSharedID(id32));
  EXPECT_FALSE(info.SetPasswordHint(unistring(101, u'a')));
  EXPECT_FALSE(info.SetSharedID(unistring(33, u'a')));
  EXPECT_EQ(info.GetPasswordHint(), hint100);

  EncryptionInfoRec rec;
  info.ToDiskFormat(rec);
  EXPECT_EQ(rec.mBytes[201], 0x4e);  // last hint byte, then the salt
  EXPECT_EQ(rec.mBytes[202], 0xff);
  EXPECT_EQ(Bytes(rec.mBytes + 314, 70), std::vector<uint8_t>(70, 0));
  rec.mBytes[314] = 1;  // the conversion flag is not read
  HBEncryptionInfo read;
  read.FromDiskFormat(rec);
  EXPECT_EQ(read.GetPasswordHint(), hint100);
  EXPECT_EQ(read.GetSharedID(), id32);
}

TEST(HBEncryptionInfoTest, PasswordCheckAndKeysSurviveTheRecord) {
  HBEncryptionInfo plain;
  EXPECT_TRUE(plain.CheckEncryptionWithUserKey(u"anything at all"));

  HBEncryptionInfo made = MakeInfo(u"caf\u00e9", kHBEncryptionAES256);
  EXPECT_TRUE(made.CheckEncryptionWithUserKey(u"caf\u00e9"));
  EXPECT_TRUE(made.CheckEncryptionWithUserKey(u"cafe\u0301"));
  EXPECT_FALSE(made.CheckEncryptionWithUserKey(u"Caf\u00e9"));
  EXPECT_FALSE(made.CheckEncryptionWithUserKey(u""));

  // Reopening: the record gives salt and check value, the password the keys.
  EncryptionInfoRec rec;
  made.ToDiskFormat(rec);
  HBEncryptionInfo reopened;
  reopened.FromDiskFormat(rec);
  EXPECT_TRUE(reopened.CheckEncryptionWithUserKey(u"caf\u00e9"));
  ASSERT_EQ(reopened.GenerateEncryptionKeyBlocks(u"caf\u00e9").code, 0);
  for (auto type : {HBEncryptionInfo::kEncryptionKey, HBEncryptionInfo::kAuthenticationKey}) {
    HBEncryptionKeyBlock a, b;
    made.GetEncryptionKeyBlock(a, type);
    reopened.GetEncryptionKeyBlock(b, type);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == HBEncryptionKeyBlock());
  }
  // Two new files under the same password get different salts and keys.
  HBEncryptionInfo other = MakeInfo(u"caf\u00e9", kHBEncryptionAES256);
  EXPECT_FALSE(other.GetSalt() == made.GetSalt());
  HBEncryptionInfo copy(made);
  EXPECT_TRUE(copy.CheckEncryptionWithUserKey(u"caf\u00e9"));
}

class HBEncryptionPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sInfo = new HBEncryptionInfo(MakeInfo(u"page password", kHBEncryptionAES256));
  }
  static void TearDownTestSuite() {
    delete sInfo;
    sInfo = nullptr;
  }
  static HBEncryptionInfo* sInfo;
};
HBEncryptionInfo* HBEncryptionPageTest::sInfo = nullptr;

// The stored form checked with OpenSSL directly: the IV's first word is the
// page number, the MAC covers ciphertext and IV, and the body is plain
// AES-CBC of the page.
TEST_F(HBEncryptionPageTest, TrailerAndCipherMatchAnIndependentReading) {
  for (int8_t type : {kHBEncryptionAES128, kHBEncryptionAES256}) {
    const int k = type == kHBEncryptionAES128 ? 16 : 32;
    const uint32_t pageNumber = 0x01020304u + static_cast<uint32_t>(type);
    const std::vector<uint8_t> plain = PlainPage(3);
    std::vector<uint8_t> page = plain;
    ASSERT_EQ(HBEncryptionHandler::EncryptPage(type, page.data(), 4096, pageNumber, *sInfo, nullptr).code, 0);
    EXPECT_EQ(page[4064], static_cast<uint8_t>(pageNumber));
    EXPECT_EQ(page[4065], static_cast<uint8_t>(pageNumber >> 8));
    EXPECT_EQ(page[4066], static_cast<uint8_t>(pageNumber >> 16));
    EXPECT_EQ(page[4067], static_cast<uint8_t>(pageNumber >> 24));

    unsigned char mac[32];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), sInfo->KeyBytes(HBEncryptionInfo::kAuthenticationKey), k, page.data(), 4080,
         mac, &macLength);
    EXPECT_EQ(Bytes(page.data() + 4080, 16), Bytes(mac, 16));

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, k == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                       sInfo->KeyBytes(HBEncryptionInfo::kEncryptionKey), page.data() + 4064);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> out(4064 + 16);
    int n = 0, f = 0;
    EVP_DecryptUpdate(ctx, out.data(), &n, page.data(), 4064);
    EVP_DecryptFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(n + f, 4064);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4064),
              std::vector<uint8_t>(plain.begin(), plain.begin() + 4064));

    ASSERT_EQ(HBEncryptionHandler::DecryptPage(type, page.data(), 4096, pageNumber, *sInfo, nullptr).code, 0);
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 4064),
              std::vector<uint8_t>(plain.begin(), plain.begin() + 4064));
  }
}

TEST_F(HBEncryptionPageTest, EveryWriteUsesAFreshVector) {
  const std::vector<uint8_t> plain = PlainPage(9);
  std::vector<uint8_t> a = plain, b = plain;
  ASSERT_EQ(HBEncryptionHandler::EncryptPage(2, a.data(), 4096, 7, *sInfo, nullptr).code, 0);
  ASSERT_EQ(HBEncryptionHandler::EncryptPage(2, b.data(), 4096, 7, *sInfo, nullptr).code, 0);
  EXPECT_NE(Bytes(a.data() + 4068, 12), Bytes(b.data() + 4068, 12));
  EXPECT_NE(Bytes(a.data(), 16), Bytes(b.data(), 16));
  for (auto* p : {&a, &b}) {
    ASSERT_EQ(HBEncryptionHandler::DecryptPage(2, p->data(), 4096, 7, *sInfo, nullptr).code, 0);
    EXPECT_EQ(std::vector<uint8_t>(p->begin(), p->begin() + 4064),
              std::vector<uint8_t>(plain.begin(), plain.begin() + 4064));
  }
}

TEST_F(HBEncryptionPageTest, AnyChangedByteOrAnotherPlaceFailsTheCheckAndLeavesThePage) {
  std::vector<uint8_t> sealed = PlainPage(1);
  ASSERT_EQ(HBEncryptionHandler::EncryptPage(2, sealed.data(), 4096, 42, *sInfo, nullptr).code, 0);
  for (size_t i = 0; i < 4096; ++i) {
    std::vector<uint8_t> page = sealed;
    page[i] ^= 0x01;
    const std::vector<uint8_t> before = page;
    ASSERT_EQ(HBEncryptionHandler::DecryptPage(2, page.data(), 4096, 42, *sInfo, nullptr).code, 824)
        << "byte " << i;
    ASSERT_EQ(page, before) << "byte " << i;
  }
  // An authentic page read as another page of the file.
  for (uint32_t elsewhere : {41u, 43u, 42u + 0x100u, 0u}) {
    std::vector<uint8_t> page = sealed;
    EXPECT_EQ(HBEncryptionHandler::DecryptPage(2, page.data(), 4096, elsewhere, *sInfo, nullptr).code, 824);
    EXPECT_EQ(page, sealed);
  }
  // Keys of another password, and the page read with the other cipher type.
  HBEncryptionInfo other = MakeInfo(u"another password", kHBEncryptionAES256);
  std::vector<uint8_t> page = sealed;
  EXPECT_EQ(HBEncryptionHandler::DecryptPage(2, page.data(), 4096, 42, other, nullptr).code, 824);
  EXPECT_EQ(HBEncryptionHandler::DecryptPage(1, page.data(), 4096, 42, *sInfo, nullptr).code, 824);
  EXPECT_EQ(page, sealed);
}

TEST_F(HBEncryptionPageTest, AES128UsesOnlyTheFirstHalfOfEachKey) {
  HBEncryptionInfo changed(*sInfo);
  for (auto type : {HBEncryptionInfo::kEncryptionKey, HBEncryptionInfo::kAuthenticationKey}) {
    HBEncryptionKeyBlock block;
    changed.GetEncryptionKeyBlock(block, type);
    for (int i = 16; i < 32; ++i) block.Data()[i] ^= 0xFF;
    changed.SetEncryptionKeyBlock(block, type);
  }
  std::vector<uint8_t> page = PlainPage(5);
  ASSERT_EQ(HBEncryptionHandler::EncryptPage(1, page.data(), 4096, 3, *sInfo, nullptr).code, 0);
  std::vector<uint8_t> copy = page;
  EXPECT_EQ(HBEncryptionHandler::DecryptPage(1, page.data(), 4096, 3, changed, nullptr).code, 0);
  EXPECT_EQ(Bytes(page.data(), 4064), Bytes(PlainPage(5).data(), 4064));
  // ...while AES-256 pages depend on all 32 bytes.
  page = PlainPage(5);
  ASSERT_EQ(HBEncryptionHandler::EncryptPage(2, page.data(), 4096, 3, *sInfo, nullptr).code, 0);
  EXPECT_EQ(HBEncryptionHandler::DecryptPage(2, page.data(), 4096, 3, changed, nullptr).code, 824);
}

TEST_F(HBEncryptionPageTest, UnusableArgumentsAreRefusedWithoutTouchingMemory) {
  std::vector<uint8_t> page = PlainPage(2);
  const std::vector<uint8_t> before = page;
  struct Case {
    int8_t type;
    uint32_t size;
    bool nullPage;
  } cases[] = {{0, 4096, false}, {3, 4096, false},  {-1, 4096, false}, {2, 40, false},
               {2, 4095, false}, {2, 4090, false}, {2, 4096, true}};
  for (const Case& c : cases) {
    uint8_t* p = c.nullPage ? nullptr : page.data();
    EXPECT_EQ(HBEncryptionHandler::EncryptPage(c.type, p, c.size, 1, *sInfo, nullptr).code, -1);
    EXPECT_EQ(HBEncryptionHandler::DecryptPage(c.type, p, c.size, 1, *sInfo, nullptr).code, -1);
    EXPECT_EQ(page, before);
  }
  // The smallest usable page: one cipher block and the trailer.
  std::vector<uint8_t> small(48, 0x33);
  ASSERT_EQ(HBEncryptionHandler::EncryptPage(2, small.data(), 48, 9, *sInfo, nullptr).code, 0);
  ASSERT_EQ(HBEncryptionHandler::DecryptPage(2, small.data(), 48, 9, *sInfo, nullptr).code, 0);
  EXPECT_EQ(Bytes(small.data(), 16), std::vector<uint8_t>(16, 0x33));
}

// The page cleaner and reader threads share one file's keys.
TEST_F(HBEncryptionPageTest, ThreadsShareOneFilesKeys) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (uint32_t n = 0; n < 200; ++n) {
        const uint32_t pageNumber = static_cast<uint32_t>(t) * 1000 + n;
        std::vector<uint8_t> page = PlainPage(pageNumber);
        const std::vector<uint8_t> plain = page;
        if (HBEncryptionHandler::EncryptPage(2, page.data(), 4096, pageNumber, *sInfo, nullptr).code != 0 ||
            HBEncryptionHandler::DecryptPage(2, page.data(), 4096, pageNumber, *sInfo, nullptr).code != 0 ||
            !std::equal(plain.begin(), plain.begin() + 4064, page.begin())) {
          ++failures[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(HBEncryptionHandlerTest, SecureCompare) {
  const uint8_t a[] = {1, 2, 3, 4};
  const uint8_t b[] = {1, 2, 3, 5};
  struct Case {
    const uint8_t* x;
    size_t xn;
    const uint8_t* y;
    size_t yn;
    int expect;
  } cases[] = {{a, 4, a, 4, 0}, {a, 4, b, 4, 1}, {a, 3, b, 3, 0},
               {a, 4, b, 3, -1}, {a, 0, b, 0, -1}, {b, 1, a, 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(HBEncryptionHandler::secure_compare(c.x, c.xn, c.y, c.yn), c.expect);
}

TEST(HBEncryptionHandlerTest, HeaderFields) {
  std::vector<uint8_t> header(4096, 0);
  std::memcpy(header.data() + 15, "ZADI", 4);
  header[19] = 'e';
  header[20] = 0x00;
  header[21] = 0x00;
  header[22] = 0x10;
  header[23] = 0x00;
  header[48] = 2;
  EXPECT_EQ(HBEncryptionHandler::GetPageSizeInHeader(header.data()), 4096u);
  header[21] = 0x01;
  EXPECT_EQ(HBEncryptionHandler::GetPageSizeInHeader(header.data()), 0x11000u);

  struct Case {
    uint32_t length;
    bool magic;
    int errorCode;
    int8_t type;
  } cases[] = {{4096, true, 0, 2},   {433, true, 0, 2},    {432, true, 10, 0},
               {0, true, 10, 0},     {433, false, 0, -1},  {4096, false, 0, -1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> h = header;
    if (!c.magic) h[17] = 'X';
    int8_t type = 99;
    EXPECT_EQ(HBEncryptionHandler::GetEncryptionType(h.data(), c.length, type).code, c.errorCode)
        << c.length;
    EXPECT_EQ(type, c.type) << c.length;
  }
  // The block at 3072 passes through the transform pair unchanged.
  std::vector<uint8_t> block(header.begin() + 3072, header.end());
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> original = block;
  HBEncryptionHandler::ObscureRCHeaderInfo(block.data(), 1024, nullptr);
  HBEncryptionHandler::UnobscureRCHeaderInfo(block.data(), 1024, nullptr);
  EXPECT_EQ(block, original);
}

TEST(HBEncryptionHandlerTest, PasswordRequestGoesThroughTheInstalledCallback) {
  unistring key;
  bool again = true, remember = true;
  HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
  EXPECT_EQ(HBEncryptionHandler::GetEncryptionKeyForFile(nullptr, 0, key, again, remember).code, -1);

  struct Seen {
    int32_t attempt = -1;
  } seen;
  HBEncryptionHandler::SetFileEncryptionKeyCallback(
      [](HBFile*, int32_t attempt, unistring& k, bool& tryAgain, bool& keep, void* ctx) -> Error {
        static_cast<Seen*>(ctx)->attempt = attempt;
        if (attempt == 2) return Error(1);
        k = u"guess";
        tryAgain = true;
        keep = attempt == 1;
        return Error(0);
      },
      &seen);
  EXPECT_EQ(HBEncryptionHandler::GetEncryptionKeyForFile(nullptr, 1, key, again, remember).code, 0);
  EXPECT_EQ(seen.attempt, 1);
  EXPECT_EQ(key, u"guess");
  EXPECT_TRUE(remember);
  EXPECT_EQ(HBEncryptionHandler::GetEncryptionKeyForFile(nullptr, 2, key, again, remember).code, 1);
  HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace HBEncryption_test
}  // namespace Velmar
