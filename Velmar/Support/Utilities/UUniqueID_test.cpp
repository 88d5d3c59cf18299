#include "Velmar/Support/Utilities/UUniqueID.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {
namespace UUniqueID_test {
namespace {

TEST(UUniqueIDTest, TextForms) {
  UUniqueID id;
  ASSERT_TRUE(id.SetFromHex(u"00112233-4455-6677-8899-aabbccddeeff"));
  unistring s;
  id.ConvertToHex(s, true);
  EXPECT_EQ(std::string(s), "00112233-4455-6677-8899-AABBCCDDEEFF");
  id.ConvertToHex(s, false);
  EXPECT_EQ(std::string(s), "00112233445566778899AABBCCDDEEFF");
  id.ConvertToNumber(s, true);
  EXPECT_EQ(std::string(s), "00112233-4455-6677-8899-001122334455");
  UUniqueID same;
  ASSERT_TRUE(same.SetFromHex(u"0011223344556677-8899AABBCCDDEE-FF--"));  // dashes anywhere
  EXPECT_TRUE(same == id);
  UUniqueID before = id;
  EXPECT_FALSE(id.SetFromHex(u"00112233-4455-6677-8899-aabbccddeef"));
  EXPECT_FALSE(id.SetFromHex(u"00112233-4455-6677-8899-aabbccddeefg"));
  EXPECT_FALSE(id.SetFromHex(u"0011223344556677-8899AABBCCDDEEF----"));  // 31 digits left
  EXPECT_TRUE(id == before);
}

TEST(UUniqueIDTest, Validity) {
  EXPECT_TRUE(UUniqueID::IsValid(u"00112233-4455-6677-8899-aabbccddeeff"));
  EXPECT_FALSE(UUniqueID::IsValid(u"001122334-455-6677-8899-aabbccddeeff"));
  EXPECT_FALSE(UUniqueID::IsValid(u"00112233-4455-6677-8899-aabbccddeefx"));
  EXPECT_FALSE(UUniqueID::IsValid(u"00112233445566778899aabbccddeeff"));
}

TEST(UUniqueIDTest, GeneratedIdentifiersAreValidAndDistinct) {
  const unistring a = UUniqueID::GenerateAsHex(true), b = UUniqueID::GenerateAsHex(true);
  EXPECT_TRUE(UUniqueID::IsValid(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], u'4');
  for (char16_t c : a) EXPECT_TRUE(c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
  UUniqueID id;
  ASSERT_TRUE(id.SetFromHex(a));
  CRCContext x, y;
  id.UpdateCRC(x);
  y.Update(id.mBytes, 16);
  CRC cx, cy;
  x.Finalize(cx);
  y.Finalize(cy);
  EXPECT_TRUE(cx == cy);
}

}  // namespace
}  // namespace UUniqueID_test
}  // namespace Velmar
