// PBKDF2 known answers computed independently with Python's hashlib.
#include "Velmar/Support/Utilities/PasswordHash.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Utilities/CryptoTestUtil.h"

namespace Velmar {
namespace PasswordHash_test {
namespace {

using CryptoTest::Hex;

const uint8_t kSalt[] = {'s', 'a', 'l', 't'};
const uint8_t kNaCl[] = {'N', 'a', 'C', 'l'};

TEST(PasswordHashTest, LittleEndianTextWithEachDigest) {
  struct Case {
    PasswordHash::HashAlgorithm alg;
    uint32_t length;
    const char* expected;
  } cases[] = {
      {PasswordHash::kSHA1, 20, "C55C76EAFA0CFEE9A8136F64284A97CECE3C79C0"},
      {PasswordHash::kSHA256, 32, "FAA3BA6D3A2AE746ECE0F2A67B0C5E3A5D36B9BDC99749AF008BDBBE0EC517C0"},
      {PasswordHash::kSHA384, 48,
       "58B563D2625EC609BD4C08C3A49A7315A1784745CC0A136BE8811F75F4B56B5022CFABFDCF43A72C0389236C54D1B054"},
      {PasswordHash::kSHA512, 64,
       "285B74B628080DE29DA764F51C9F2569E40010D9A4FB79DDCFBD6E51642104DEAFB771A3816C11623D391B86BCC0BFA0"
       "754B0085100AF0C6F683EDDF4A5B8091"},
      {static_cast<PasswordHash::HashAlgorithm>(9), 20, "C55C76EAFA0CFEE9A8136F64284A97CECE3C79C0"},
  };
  for (const Case& c : cases) {
    PasswordHash out(c.length);
    ASSERT_EQ(PasswordHash::ComputePasswordHash(u"password", kSalt, 4, nullptr, 0, 2, out, c.alg), 1);
    EXPECT_EQ(Hex(out.GetData(), out.GetLength()), c.expected) << c.alg;
  }
}

TEST(PasswordHashTest, AccentsHashAlikeComposedOrNot) {
  PasswordHash composed(32), decomposed(32), plain(32);
  ASSERT_EQ(PasswordHash::ComputePasswordHash(u"caf\u00E9", kSalt, 4, nullptr, 0, 2, composed,
                                              PasswordHash::kSHA256), 1);
  ASSERT_EQ(PasswordHash::ComputePasswordHash(u"cafe\u0301", kSalt, 4, nullptr, 0, 2, decomposed,
                                              PasswordHash::kSHA256), 1);
  ASSERT_EQ(PasswordHash::ComputePasswordHash(u"cafe", kSalt, 4, nullptr, 0, 2, plain,
                                              PasswordHash::kSHA256), 1);
  EXPECT_EQ(Hex(composed.GetData(), 32), Hex(decomposed.GetData(), 32));
  EXPECT_NE(Hex(composed.GetData(), 32), Hex(plain.GetData(), 32));
}

TEST(PasswordHashTest, MixBytesXorBigEndianText) {
  const uint8_t one[] = {0x5A};
  PasswordHash a(32);
  ASSERT_EQ(PasswordHash::ComputePasswordHash(u"password", kNaCl, 4, one, 1, 3, a, PasswordHash::kSHA256), 1);
  EXPECT_EQ(Hex(a.GetData(), 32), "E017E4DCA67F64B5F66A056877E644EB608CB4E1433D3408903309443F9B55CB");
  const uint8_t three[] = {0x01, 0x80, 0xFF};
  PasswordHash b;
  ASSERT_EQ(PasswordHash::ComputePasswordHash(u"password", kNaCl, 4, three, 3, 3, b, PasswordHash::kSHA1), 1);
  EXPECT_EQ(Hex(b.GetData(), 20), "C99EC72570FDFEC5413560FBE87EF273892B5B91");
}

TEST(PasswordHashTest, RawBytesAndCopies) {
  uint8_t out[25];
  ASSERT_EQ(PasswordHash::ComputePasswordHashRawBytes(reinterpret_cast<const uint8_t*>("password"), 8,
                                                      kSalt, 4, 4096, 25, out),
            1);
  EXPECT_EQ(Hex(out, 25), "4B007901B765489ABEAD49D926F721D065A429C12E463F6C4C");
  PasswordHash h;
  EXPECT_EQ(h.GetLength(), 20u);
  EXPECT_EQ(Hex(h.GetData(), 20), std::string(40, '0'));
  h.SetData(out, 25);
  PasswordHash copy(3);
  copy.Set(h);
  EXPECT_EQ(Hex(copy.GetData(), copy.GetLength()), Hex(out, 25));
}

}  // namespace
}  // namespace PasswordHash_test
}  // namespace Velmar
