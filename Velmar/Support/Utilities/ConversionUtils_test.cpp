#include "Velmar/Support/Utilities/ConversionUtils.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ConversionUtils_test {
namespace {

using Velmar::ConversionUtils;

std::string Encode(const std::string& bytes, bool urlSafe) {
  std::string out;
  int len = -1;
  Velmar::Error err = ConversionUtils::ConvertToBase64(
      reinterpret_cast<const unsigned char*>(bytes.data()),
      static_cast<uint32_t>(bytes.size()), out, len, urlSafe);
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(len, static_cast<int>(out.size()));
  return out;
}

// Decodes through the pointer form; "<null>" when it refuses the text.
std::string DecodeRaw(const std::string& text) {
  int len = -1;
  std::unique_ptr<unsigned char, decltype(&std::free)> bytes(
      ConversionUtils::ConvertFromBase64(text.data(),
                                         static_cast<uint32_t>(text.size()),
                                         len),
      &std::free);
  if (!bytes) {
    EXPECT_EQ(len, 0);
    return "<null>";
  }
  return std::string(reinterpret_cast<char*>(bytes.get()), len);
}

std::string OpenSSLEncode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

TEST(Base64Test, Alphabets) {
  EXPECT_STREQ(Velmar::basechars,
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_STREQ(Velmar::urlencodedchars,
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
  for (int v = 0; v < 64; ++v) {
    EXPECT_EQ(ConversionUtils::GetValue(Velmar::basechars[v]), v);
    EXPECT_EQ(ConversionUtils::GetValue(Velmar::urlencodedchars[v]), v);
  }
  for (char c : std::string("*= \r\n.~\x80\xff"))
    EXPECT_EQ(ConversionUtils::GetValue(c), 0) << int(c);
}

TEST(Base64Test, KnownAnswers) {
  struct Case {
    std::string bytes, standard, urlSafe;
  } cases[] = {
      {"abc", "YWJj", "YWJj"},
      {"ab", "YWI=", "YWI"},
      {"a", "YQ==", "YQ"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.bytes, false), c.standard);
    EXPECT_EQ(Encode(c.bytes, true), c.urlSafe);
    EXPECT_EQ(DecodeRaw(c.standard), c.bytes);
    EXPECT_EQ(ConversionUtils::ConvertFromBase64(c.standard), c.bytes);
  }
  EXPECT_EQ(DecodeRaw("YWJj").size(), 3u);
  EXPECT_EQ(DecodeRaw("YWI=").size(), 2u);
  EXPECT_EQ(DecodeRaw("YQ==").size(), 1u);
  EXPECT_EQ(DecodeRaw("-_8="), "\xFB\xFF");
  EXPECT_EQ(DecodeRaw("+/8="), "\xFB\xFF");
}

TEST(Base64Test, EncodeAppendsAndEmptyInputClears) {
  std::string out = "xy";
  int len = 0;
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(ConversionUtils::ConvertToBase64(abc, 3, out, len, false).code, 0);
  EXPECT_EQ(out, "xyYWJj");
  EXPECT_EQ(len, 6);

  EXPECT_EQ(ConversionUtils::ConvertToBase64(abc, 0, out, len, false).code, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(len, 0);
  out = "keep?";
  len = 9;
  EXPECT_EQ(ConversionUtils::ConvertToBase64(nullptr, 3, out, len, true).code, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(len, 0);
}

TEST(Base64Test, ForeignCharactersDecodeAsZero) {
  EXPECT_EQ(DecodeRaw("YW*j"), DecodeRaw("YWAj"));
  EXPECT_EQ(DecodeRaw("****"), std::string(3, '\0'));
  EXPECT_EQ(DecodeRaw("Y\nJj"), DecodeRaw("YAJj"));
}

TEST(Base64Test, TextNotInWholeGroupsIsRefusedWithoutOverread) {
  // Each text lives in a buffer of exactly its own length, so a read past
  // the end is caught by the address sanitizer.
  for (const char* t : {"Y", "YW", "YWI", "YWJjY", "YWJjYW", "YWJjYWI", "=", "=="}) {
    const size_t n = std::strlen(t);
    std::unique_ptr<char[]> exact(new char[n]);
    std::memcpy(exact.get(), t, n);
    int len = -1;
    EXPECT_EQ(ConversionUtils::ConvertFromBase64(exact.get(),
                                                 static_cast<uint32_t>(n), len),
              nullptr)
        << t;
    EXPECT_EQ(len, 0);
    EXPECT_EQ(ConversionUtils::ConvertFromBase64(std::string(t)), "") << t;
  }
  // Empty text is not an error: a zero-length result.
  int len = -1;
  unsigned char* empty = ConversionUtils::ConvertFromBase64("", 0, len);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(len, 0);
  std::free(empty);
  EXPECT_EQ(ConversionUtils::ConvertFromBase64(std::string()), "");
}

TEST(Base64Test, AgreesWithOpenSSLOnRandomBytes) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 500; ++round) {
    std::string bytes(rng() % 200, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    if (bytes.empty()) continue;
    const std::string expected = OpenSSLEncode(bytes);
    ASSERT_EQ(Encode(bytes, false), expected);

    std::string url = expected;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!url.empty() && url.back() == '=') url.pop_back();
    ASSERT_EQ(Encode(bytes, true), url);

    ASSERT_EQ(DecodeRaw(expected), bytes);
    std::string padded = url;
    while (padded.size() % 4) padded.push_back('=');
    ASSERT_EQ(ConversionUtils::ConvertFromBase64(padded), bytes);
  }
}

}  // namespace
}  // namespace ConversionUtils_test
