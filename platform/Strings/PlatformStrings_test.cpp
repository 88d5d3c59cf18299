#include "platform/Strings/PlatformStrings.h"

#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <random>
#include <thread>
#include <vector>

namespace Platform {
namespace PlatformStrings_test {
namespace {

TEST(PlatformStrings, NormalizesToComposedForm) {
  struct {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u"plain ascii", u"plain ascii"},
      {u"e\u0301", u"\u00E9"},
      {u"abc e\u0301 x", u"abc \u00E9 x"},
      {u"\u1100\u1161\u11A8", u"\uAC01"},         // Hangul jamo compose
      {u"\u212B", u"\u00C5"},                     // singleton
      {u"a\u0323\u0301q\u0301\u0323", u"\u1EA1\u0301q\u0323\u0301"},  // reordered marks
      {u"\U0001D15E", u"\U0001D157\U0001D165"},  // composition exclusion stays decomposed
  };
  for (auto& c : cases) {
    std::u16string t = c.in;
    NormalizeNFC(t);
    EXPECT_EQ(t, c.out);
  }
}

// The quick path must agree with ICU's full normalization on text that
// mixes starters, marks that compose or reorder, jamo and supplementary
// characters.
TEST(PlatformStrings, NormalizationMatchesICUOnRandomText) {
  const char32_t pool[] = {u'a', u'e', u'A', u' ', 0x00E9, 0x0301, 0x0323, 0x0308, 0x0345,
                           0x03B1, 0x0313, 0x1100, 0x1161, 0x11A8, 0xAC00, 0x09C7, 0x09BE,
                           0x6F22, 0x212B, 0x0958, 0x1D15E, 0x1D165, 0x1F600, 0x0F73, 0x00C5};
  std::mt19937 rng(7);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  ASSERT_TRUE(U_SUCCESS(err));
  for (int iter = 0; iter < 3000; ++iter) {
    icu::UnicodeString in;
    int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) {
      // Mostly ASCII, so that the block skipping is exercised too.
      in.append(rng() % 3 ? UChar32(u'a' + rng() % 26) : UChar32(pool[rng() % std::size(pool)]));
    }
    icu::UnicodeString expected = nfc->normalize(in, err);
    std::u16string ours(reinterpret_cast<const char16_t*>(in.getBuffer()), in.length());
    NormalizeNFC(ours);
    ASSERT_EQ(ours, std::u16string(reinterpret_cast<const char16_t*>(expected.getBuffer()),
                                   expected.length()))
        << "iteration " << iter;
  }
}

TEST(PlatformStrings, StrictDecodingReportsTruncationApartFromDamage) {
  std::u16string out;
  EXPECT_EQ(DecodeBytes("ok", 2, TextEncoding::kUTF8, out), DecodeResult::kOK);
  EXPECT_EQ(out, u"ok");
  EXPECT_EQ(DecodeBytes("a\xE2\x82", 3, TextEncoding::kUTF8, out), DecodeResult::kTruncated);
  EXPECT_EQ(DecodeBytes("a\xF0", 2, TextEncoding::kUTF8, out), DecodeResult::kTruncated);
  EXPECT_EQ(DecodeBytes("a\xE0\x80", 3, TextEncoding::kUTF8, out), DecodeResult::kInvalid);
  EXPECT_EQ(DecodeBytes("a\xC0", 2, TextEncoding::kUTF8, out), DecodeResult::kInvalid);
  EXPECT_EQ(DecodeBytes("\xE2\x82x", 3, TextEncoding::kUTF8, out), DecodeResult::kInvalid);
  EXPECT_EQ(DecodeBytes("\xF4\x90\x80\x80", 4, TextEncoding::kUTF8, out), DecodeResult::kInvalid);
  EXPECT_EQ(DecodeBytes("a\x82", 2, TextEncoding::kShiftJIS, out), DecodeResult::kTruncated);
  EXPECT_EQ(DecodeBytes("\x88\x61", 2, TextEncoding::kKoreanJohab, out), DecodeResult::kOK);
  EXPECT_EQ(out, u"\uAC00");
  EXPECT_EQ(DecodeBytes("abc", 3, TextEncoding::kUTF16Native, out), DecodeResult::kTruncated);
  EXPECT_EQ(DecodeBytes("x\xC7", 2, TextEncoding::kMacArabic, out), DecodeResult::kOK);
  EXPECT_EQ(out, u"x\u0627");
  EXPECT_EQ(DecodeBytes("\x80", 1, TextEncoding::kMacSymbol, out), DecodeResult::kInvalid);
  EXPECT_EQ(DecodeBytes("\x81", 1, TextEncoding::kMacHebrew, out), DecodeResult::kOK);
  EXPECT_EQ(out, u"\u05F2\u05B7");
  EXPECT_EQ(DecodeBytes("\x7F", 1, TextEncoding::kDOSLatin1, out), DecodeResult::kOK);
  EXPECT_EQ(out, u"\x7F");
}

TEST(PlatformStrings, EncodingWithLossByte) {
  std::string out;
  EXPECT_TRUE(EncodeText(u"a\u20ACb", 3, TextEncoding::kISOLatin1, '?', out));
  EXPECT_EQ(out, "a?b");
  EXPECT_TRUE(EncodeText(u"\u3042\u0416x", 3, TextEncoding::kKoreanJohab, '#', out));
  EXPECT_EQ(out.back(), 'x');
  EXPECT_TRUE(EncodeText(u"\U0001F600z", 3, TextEncoding::kShiftJISX0213, '#', out));
  EXPECT_EQ(out, "#z");
  EXPECT_FALSE(EncodeText(u"\xD800", 1, TextEncoding::kWindowsLatin1, '?', out));
  EXPECT_FALSE(EncodeText(u"\xDC00", 1, TextEncoding::kUTF8, '?', out));
  EXPECT_TRUE(EncodeText(u"\u03B1a\u05F2\u05B7", 4, TextEncoding::kMacSymbol, '?', out));
  EXPECT_EQ(out, "a???");
  EXPECT_TRUE(EncodeText(u"\u05F2\u05B7 \u05D0", 4, TextEncoding::kMacHebrew, '?', out));
  EXPECT_EQ(out, "\x81 \xE0");  // the longest sequence wins; space is the left-to-right byte
}

TEST(PlatformStrings, AvailabilityAndSystemEncoding) {
  EXPECT_EQ(GetSystemEncoding(), TextEncoding::kUTF8);
  EXPECT_TRUE(IsEncodingAvailable(TextEncoding::kMacRoman));
  EXPECT_TRUE(IsEncodingAvailable(TextEncoding::kKoreanJohab));
  EXPECT_TRUE(IsEncodingAvailable(TextEncoding::kGB18030));
  EXPECT_TRUE(IsEncodingAvailable(TextEncoding::kMacDingbats));
  EXPECT_FALSE(IsEncodingAvailable(TextEncoding::kCount));
}

// Converters are per thread: concurrent conversions do not interfere.
TEST(PlatformStrings, ConvertsOnManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        std::u16string out;
        std::string bytes;
        if (DecodeBytes("\x82\xA0\x82\xA2", 4, TextEncoding::kShiftJIS, out) != DecodeResult::kOK ||
            out != u"\u3042\u3044")
          ++failures[t];
        if (!EncodeText(u"\u00E9", 1, TextEncoding::kMacRoman, ' ', bytes) || bytes != "\x8E")
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(PlatformStrings, StringObjects) {
  String* s = CreateString(u"abc", 3);
  EXPECT_EQ(GetStringLength(s), 3u);
  EXPECT_EQ(std::u16string(GetStringCharacters(s), 3), u"abc");
  EXPECT_EQ(RetainString(s), s);
  ReleaseString(s);
  ReleaseString(s);  // the last release frees it (checked by the sanitizer)
  EXPECT_EQ(GetStringLength(nullptr), 0u);
  ReleaseString(nullptr);
}

}  // namespace
}  // namespace PlatformStrings_test
}  // namespace Platform
