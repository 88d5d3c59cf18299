// Known answers computed independently with Python's hashlib and hmac.
#include "Velmar/Support/Utilities/CRC.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CryptoSettings.h"
#include "Velmar/Support/Utilities/CryptoTestUtil.h"

namespace Velmar {
namespace CRC_test {
namespace {

using CryptoTest::Hex;

std::string Md5Hex(CRCContext& c) {
  CRC crc;
  c.Finalize(crc);
  std::string s;
  return std::string(crc.ConvertDataToBase16String());
}

TEST(CRCTest, Md5KnownAnswers) {
  CRCContext c;
  EXPECT_EQ(Md5Hex(c), "D41D8CD98F00B204E9800998ECF8427E");
  c.Initialize();
  c.Update(unistring(u"A"));  // fed as 00 41
  EXPECT_EQ(Md5Hex(c), "D5AAFAF745D53F3699F1315114FD6730");
  c.Initialize();
  c.Update("abc", 3);
  EXPECT_EQ(Md5Hex(c), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(CRCTest, HexText) {
  const uint8_t b[] = {0x0A, 0xFF};
  EXPECT_EQ(std::string(CRC::ConvertDataToBase16String(b, 2)), "0AFF");
  CRC crc;
  const unistring good = u"00112233445566778899aabbccddeeFF";
  ASSERT_TRUE(crc.SetFromBase16String(good));
  EXPECT_EQ(std::string(crc.ConvertDataToBase16String()), "00112233445566778899AABBCCDDEEFF");
  CRC before = crc;
  EXPECT_FALSE(crc.SetFromBase16String(good.substr(1)));
  EXPECT_FALSE(crc.SetFromBase16String(good + u"0"));
  EXPECT_FALSE(crc.SetFromBase16String(u"0011223344556677889XAABBCCDDEEFF"));
  EXPECT_TRUE(crc == before);
  uint8_t* data = CRC::ConvertBase16StringToData(u"0aFf");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0x0A);
  EXPECT_EQ(data[1], 0xFF);
  std::free(data);
  EXPECT_EQ(CRC::ConvertBase16StringToData(u"0aF"), nullptr);
  EXPECT_EQ(CRC::ConvertBase16StringToData(u"0g"), nullptr);
}

TEST(CRCTest, ByteBufferDigestMatchesDirectDigest) {
  // 5 MiB over a stream: runs through the 1 MiB window with progress.
  std::string s(5 * 1048576 + 17, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 + (i >> 13));
  ByteBuffer buffer(new BufferSwapIStream(s.data(), s.size()), 0);
  CRCContext a;
  EXPECT_TRUE(a.Update(buffer));
  CRCContext b;
  b.Update(s.data(), s.size());
  EXPECT_EQ(Md5Hex(a), Md5Hex(b));
  EXPECT_LE(buffer.GetWindowCapacity(), 2u * 1048576);
}

TEST(SHA256Test, HmacKnownAnswers) {
  const std::string key = "Jefe", msg = "what do ya want for nothing?";
  SHA256Context c(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  c.Update(msg.data(), static_cast<uint32_t>(msg.size()));
  SHA256 mac;
  ASSERT_TRUE(c.Finalize(mac));
  unistring hex;
  mac.ConvertToHex(hex);
  EXPECT_EQ(std::string(hex), "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
  // Finalize needs a new Initialize before further use.
  EXPECT_FALSE(c.Finalize(mac));
  // The built-in key (the default settings), text fed high byte first.
  SHA256Context d;
  d.Update(unistring(u"Ab"));
  ASSERT_TRUE(d.Finalize(mac));
  mac.ConvertToHex(hex);
  EXPECT_EQ(std::string(hex), "45DEF22EDD29687799D72FC48B825D06CD8C7F9F7EEC6150ED0DE83D43D304C0");
  SHA256 parsed;
  EXPECT_TRUE(parsed.SetFromHex(hex));
  EXPECT_TRUE(parsed == mac);
  EXPECT_FALSE(parsed.SetFromHex(hex.substr(2)));
}

}  // namespace
}  // namespace CRC_test
}  // namespace Velmar
