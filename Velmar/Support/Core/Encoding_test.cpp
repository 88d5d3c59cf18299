#include "Velmar/Support/Core/Encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Velmar/Support/Core/PunycodeDecoder.h"
#include "Velmar/Support/Core/unistring.h"
#include "platform/Strings/PlatformStrings.h"

namespace Unicode {
namespace Encoding_test {
namespace {

using Velmar::unistring;

// ---------------------------------------------------------------------------
// The encoding table.

TEST(EncodingTable, IANANamesAsStored) {
  const char16_t* expected[kEncoding_Count] = {
      u"", u"utf-8", u"windows-1252", u"windows-1252", u"macintosh", u"iso-8859-1",
      u"shift_jis", u"shift_jis", u"euc-kr", u"euc-kr", u"", u"big5", u"big5", u"gb18030",
      u"gb18030", u"windows-1251", u"windows-1251", u"", u"", u"", u"", u"", u"", u"", u"",
      u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
      u"shift_jisx0213"};
  for (int i = 0; i < kEncoding_Count; ++i)
    EXPECT_EQ(std::u16string(GetEncodingIANAName(Encoding(i))), expected[i]) << i;
  EXPECT_EQ(std::u16string(GetEncodingIANAName(Encoding(42))), u"");
  EXPECT_EQ(std::u16string(GetEncodingIANAName(Encoding(-5))), u"");

  struct {
    const char16_t* name;
    Encoding enc;
  } names[] = {{u"utf-8", kEncoding_UTF8},           {u"UTF-8", kEncoding_UTF8},
               {u"iso-8859-1", kEncoding_ISOLatin1}, {u"windows-1251", kEncoding_WindowsCyrillic},
               {u"Shift_JIS", kEncoding_ShiftJIS},   {u"shift_jisx0213", kEncoding_ShiftJISX0213},
               {u"windows-1252", kEncoding_WindowsLatin1}, {u"GB18030", kEncoding_GB18030},
               {u"euc-kr", kEncoding_WindowsKorean}, {u"BIG5", kEncoding_Big5},
               {u"macintosh", kEncoding_MacRoman},   {u"latin1", kEncoding_DOSLatin1},
               {u"utf-8 ", kEncoding_DOSLatin1},     {u"", kEncoding_DOSLatin1},
               {nullptr, kEncoding_DOSLatin1}};
  for (const auto& n : names) EXPECT_EQ(GetEncodingFromIANAName(n.name), n.enc);
  EXPECT_EQ(kEncoding_UTF16Native, 39);
  EXPECT_EQ(kEncoding_ShiftJISX0213, 41);
}

// ---------------------------------------------------------------------------
// Conversions.

std::u16string ToUTF16(const std::string& bytes, Encoding enc, uint32_t* consumed = nullptr) {
  uint32_t len = 0, used = 0;
  EXPECT_EQ(ConvertToUTF16(nullptr, len, bytes.data(), uint32_t(bytes.size()), used, enc,
                           kComposition_Composed),
            0);
  std::u16string out(len, 0);
  EXPECT_EQ(ConvertToUTF16(out.data(), len, bytes.data(), uint32_t(bytes.size()), used, enc,
                           kComposition_Decomposed),
            0);
  out.resize(len);
  if (consumed) *consumed = used;
  return out;
}

std::string FromUTF16(const std::u16string& text, Encoding enc) {
  uint32_t len = 0;
  EXPECT_EQ(ConvertFromUTF16(nullptr, len, text.data(), uint32_t(text.size()), enc), 0);
  std::string out(len, 0);
  EXPECT_EQ(ConvertFromUTF16(out.data(), len, text.data(), uint32_t(text.size()), enc), 0);
  out.resize(len);
  return out;
}

TEST(EncodingConvert, DecodingEdges) {
  uint32_t consumed = 0;
  // A character cut at the end is left unconsumed.
  EXPECT_EQ(ToUTF16("ab\xE2\x82", kEncoding_UTF8, &consumed), u"ab");
  EXPECT_EQ(consumed, 2u);
  // An invalid byte in the middle becomes U+FFFD and everything is consumed.
  EXPECT_EQ(ToUTF16("a\xFF" "b", kEncoding_UTF8, &consumed), u"a\uFFFDb");
  EXPECT_EQ(consumed, 3u);
  EXPECT_EQ(ToUTF16("\xFF", kEncoding_UTF8, &consumed), u"\uFFFD");
  EXPECT_EQ(ToUTF16("\xC0\x80" "a", kEncoding_UTF8, &consumed), u"\uFFFD\uFFFDa");  // overlong
  EXPECT_EQ(ToUTF16("\xED\xA0\x80", kEncoding_UTF8, &consumed), u"\uFFFD\uFFFD\uFFFD");
  // Always composed.
  EXPECT_EQ(ToUTF16("e\xCC\x81", kEncoding_UTF8), u"\u00E9");
  EXPECT_EQ(ToUTF16("\xF0\x9F\x98\x80", kEncoding_UTF8), u"\U0001F600");
  EXPECT_EQ(ToUTF16("\xE9", kEncoding_ISOLatin1), u"\u00E9");
  EXPECT_EQ(ToUTF16("\x80", kEncoding_WindowsLatin1), u"\u20AC");
  EXPECT_EQ(ToUTF16("\x8E", kEncoding_MacRoman), u"\u00E9");
  EXPECT_EQ(ToUTF16("\x82\xA0", kEncoding_ShiftJIS), u"\u3042");
  EXPECT_EQ(ToUTF16("a\x82", kEncoding_ShiftJIS, &consumed), u"a");  // cut double-byte
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(ToUTF16(std::string("a\0b\0", 4), kEncoding_UTF16Native), u"ab");
  EXPECT_EQ(ToUTF16("", kEncoding_UTF8), u"");

  // The short form reports unconsumed bytes as a short buffer.
  char16_t buf[8];
  uint32_t len = 8;
  EXPECT_EQ(ConvertToUTF16(buf, len, "ab\xE2\x82", 4, kEncoding_UTF8, kComposition_Composed),
            kConvert_BufferTooSmall);
  len = 1;
  buf[0] = u'#';
  EXPECT_EQ(ConvertToUTF16(buf, len, "ab", 2, kEncoding_UTF8, kComposition_Composed),
            kConvert_BufferTooSmall);
  EXPECT_EQ(buf[0], u'#');  // nothing written
}

TEST(EncodingConvert, EncodingEdges) {
  EXPECT_EQ(FromUTF16(u"a\u20ACb", kEncoding_ISOLatin1), "a b");  // loss byte is a space
  EXPECT_EQ(FromUTF16(u"\u20AC", kEncoding_WindowsLatin1), "\x80");
  EXPECT_EQ(FromUTF16(u"\U0001F600", kEncoding_MacRoman), " ");
  EXPECT_EQ(FromUTF16(u"\u00E9", kEncoding_UTF8), "\xC3\xA9");
  EXPECT_EQ(FromUTF16(u"\u3042", kEncoding_ShiftJIS), "\x82\xA0");
  EXPECT_EQ(FromUTF16(u"\u0416", kEncoding_ShiftJISX0213).size(), 2u);

  char buf[4] = {'#', '#', '#', '#'};
  uint32_t len = 2;
  EXPECT_EQ(ConvertFromUTF16(buf, len, u"abc", 3, kEncoding_UTF8), kConvert_BufferTooSmall);
  EXPECT_EQ(buf[0], '#');
  len = 0;
  EXPECT_EQ(ConvertFromUTF16(nullptr, len, u"\u00E9", 1, kEncoding_UTF8), 0);
  EXPECT_EQ(len, 2u);
  len = 4;
  EXPECT_EQ(ConvertFromUTF16(buf, len, u"a\xD800", 2, kEncoding_UTF8), kConvert_Unreadable);
  len = 4;
  EXPECT_EQ(ConvertFromUTF16(buf, len, u"\xDC00", 1, kEncoding_ISOLatin1), kConvert_Unreadable);

  std::unique_ptr<char[]> c(GetCString(u"caf\u00E9", 0, kEncoding_UTF8));
  ASSERT_TRUE(c);
  EXPECT_STREQ(c.get(), "caf\xC3\xA9");
  c.reset(GetCString(u"abc", 2, kEncoding_ISOLatin1));
  EXPECT_STREQ(c.get(), "ab");
  c.reset(GetCString(u"\xD800", 1, kEncoding_UTF8));
  EXPECT_FALSE(c);
}

TEST(EncodingConvert, SystemAndOutOfRangeEncodingsUseTheSystemDefault) {
  for (Encoding e : {kEncoding_System, Encoding(42), Encoding(77), Encoding(-1)}) {
    EXPECT_EQ(ToUTF16("\xC3\xA9", e), u"\u00E9") << e;
  }
}

// ---------------------------------------------------------------------------
// Differential tests against glibc iconv and Perl's Encode.

std::u16string IconvDecode(const char* charset, const std::string& bytes, bool& ok) {
  ok = false;
  iconv_t cd = iconv_open("UTF-16LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::u16string out(bytes.size() * 2 + 4, 0);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = reinterpret_cast<char*>(out.data());
  size_t outLeft = out.size() * 2;
  ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) &&
       iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  out.resize(out.size() - outLeft / 2);
  Platform::NormalizeNFC(out);
  return out;
}

struct Charset {
  Encoding enc;
  const char* iconvName;
};

const Charset kIconvCharsets[] = {
    {kEncoding_DOSLatin1, "CP850"},      {kEncoding_WindowsLatin1, "CP1252"},
    {kEncoding_ISOLatin1, "ISO-8859-1"}, {kEncoding_WindowsCyrillic, "CP1251"},
    {kEncoding_ISOCyrillic, "ISO-8859-5"},
    {kEncoding_WindowsLatin2, "CP1250"}, {kEncoding_ISOLatin2, "ISO-8859-2"},
    {kEncoding_WindowsTurkish, "CP1254"}, {kEncoding_ISOLatin3, "ISO-8859-3"},
    {kEncoding_ISOLatin5, "ISO-8859-9"}, {kEncoding_WindowsBaltic, "CP1257"},
    {kEncoding_ISOLatin4, "ISO-8859-4"}, {kEncoding_WindowsArabic, "CP1256"},
    {kEncoding_ISOArabic, "ISO-8859-6"}, {kEncoding_WindowsGreek, "CP1253"},
    {kEncoding_ISOGreek, "ISO-8859-7"},  {kEncoding_WindowsHebrew, "CP1255"},
    {kEncoding_ISOHebrew, "ISO-8859-8"}, {kEncoding_ISOLatin9, "ISO-8859-15"},
};

// Every byte of each single-byte set decodes as iconv decodes it (or to
// U+FFFD where iconv has no character), and encodes back to itself.
TEST(EncodingDifferential, SingleByteSetsMatchIconv) {
  for (const auto& cs : kIconvCharsets) {
    int mismatches = 0;
    for (int b = 0x20; b <= 0xFF; ++b) {
      std::string byte(1, static_cast<char>(b));
      bool ok;
      std::u16string theirs = IconvDecode(cs.iconvName, byte, ok);
      std::u16string ours = ToUTF16(byte, cs.enc);
      if (!ok) {
        // A byte iconv leaves undefined: U+FFFD, or the code point of the
        // same value, which the Windows code pages give their unused bytes.
        bool c1 = ours.size() == 1 && ours[0] == b;
        if (ours != u"\uFFFD" && !c1) {
          ADD_FAILURE() << cs.iconvName << " byte " << std::hex << b << ": ours U+"
                        << int(ours[0]) << ", iconv none";
          ++mismatches;
        }
        continue;
      }
      if (ours != theirs) {
        ADD_FAILURE() << cs.iconvName << " byte " << std::hex << b << ": ours U+"
                      << (ours.empty() ? 0 : int(ours[0])) << " iconv U+" << int(theirs[0]);
        ++mismatches;
        continue;
      }
      // Round trip unless the character decomposes under NFC (none should).
      EXPECT_EQ(FromUTF16(ours, cs.enc), byte) << cs.iconvName << " byte " << b;
    }
    EXPECT_EQ(mismatches, 0) << cs.iconvName;
  }
}

TEST(EncodingDifferential, MultiByteSetsMatchIconv) {
  const std::u16string sample =
      u"Ascii \u3042\u30AB\u6F22\u5B57 \uAC00\uD55C\uAE00 \u4E2D\u6587\u7E41\u9AD4 \u00E9";
  const struct {
    Encoding enc;
    const char* iconvName;
    std::u16string text;
  } cases[] = {
      {kEncoding_ShiftJIS, "CP932", u"Ascii \u3042\u30AB\u6F22\u5B57 \uFF76\u2460"},
      {kEncoding_WindowsKorean, "CP949", u"\uAC00\uD55C\uAE00 \uAC02 abc"},
      {kEncoding_KoreanJohab, "JOHAB", u"\uAC00\uD55C\uAE00 abc"},
      {kEncoding_Big5, "CP950", u"\u4E2D\u6587\u7E41\u9AD4 abc"},
      {kEncoding_GB18030, "GB18030", sample + u"\U0001F600"},
      {kEncoding_ShiftJISX0213, "SHIFT_JISX0213", u"\u3042\u6F22 abc \u304B\u309A"},
  };
  for (const auto& c : cases) {
    iconv_t cd = iconv_open(c.iconvName, "UTF-16LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << c.iconvName;
    std::string bytes(c.text.size() * 4 + 8, 0);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(c.text.data()));
    size_t inLeft = c.text.size() * 2;
    char* o = bytes.data();
    size_t outLeft = bytes.size();
    ASSERT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1)) << c.iconvName;
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    iconv_close(cd);
    bytes.resize(bytes.size() - outLeft);

    std::u16string expected = c.text;
    Platform::NormalizeNFC(expected);
    EXPECT_EQ(ToUTF16(bytes, c.enc), expected) << c.iconvName;
    EXPECT_EQ(FromUTF16(expected, c.enc), bytes) << c.iconvName;
  }
}

// Mac sets that glibc lacks, against Perl's Encode (skipped without perl):
// every byte Encode defines decodes to the same units and encodes back.
TEST(EncodingDifferential, MacSetsMatchPerlEncode) {
  const struct {
    Encoding enc;
    const char* perlName;
  } sets[] = {{kEncoding_MacTurkish, "MacTurkish"},   {kEncoding_MacGreek, "MacGreek"},
              {kEncoding_MacCyrillic, "MacCyrillic"}, {kEncoding_MacCentralEurRoman,
                                                       "MacCentralEurRoman"},
              {kEncoding_MacRoman, "MacRoman"},       {kEncoding_MacArabic, "MacArabic"},
              {kEncoding_MacHebrew, "MacHebrew"},     {kEncoding_MacSymbol, "MacSymbol"},
              {kEncoding_MacDingbats, "MacDingbats"}};
  for (const auto& s : sets) {
    std::string cmd = std::string("perl -MEncode -e 'for my $b (128..255) { my $u = decode(\"") +
                      s.perlName +
                      "\", chr($b)); print join(\" \", map { sprintf(\"%04X\", ord) } split //, "
                      "$u), \"\\n\"; }' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) GTEST_SKIP() << "perl not available";
    char line[128];
    int b = 128, checked = 0;
    while (fgets(line, sizeof line, p) && b <= 255) {
      std::u16string theirs;
      for (char* q = line; *q && *q != '\n';) {
        theirs.push_back(static_cast<char16_t>(strtoul(q, &q, 16)));
        while (*q == ' ') ++q;
      }
      std::string byte(1, static_cast<char>(b));
      if (theirs != u"\uFFFD") {
        ++checked;
        Platform::NormalizeNFC(theirs);
        EXPECT_EQ(ToUTF16(byte, s.enc), theirs) << s.perlName << " byte " << std::hex << b;
        std::string back = FromUTF16(theirs, s.enc);
        // Bytes that duplicate another byte's characters encode to the first.
        if (back != byte) {
          EXPECT_EQ(ToUTF16(back, s.enc), theirs) << s.perlName << " byte " << std::hex << b;
        }
      }
      ++b;
    }
    int rc = pclose(p);
    if (rc != 0 && checked == 0) GTEST_SKIP() << "perl Encode not usable";
    EXPECT_GT(checked, 90) << s.perlName;
  }
}

// ---------------------------------------------------------------------------
// The string's conversions on top.

TEST(EncodingString, ConvertThroughUnistring) {
  unistring s;
  EXPECT_TRUE(s.ConvertFromStdString("caf\xC3\xA9", kEncoding_UTF8));
  EXPECT_EQ(s, u"caf\u00E9");
  EXPECT_TRUE(s.ConvertFromCString("\x8E", kEncoding_MacRoman));
  EXPECT_EQ(s, u"\u00E9");
  // A character cut at the end fails the whole conversion.
  EXPECT_FALSE(s.ConvertFromStdString("ab\xE2\x82", kEncoding_UTF8));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.ConvertFromStdString("", kEncoding_UTF8));
  EXPECT_EQ(unistring("x\xFFy", kEncoding_UTF8), u"x\uFFFDy");

  std::string out;
  EXPECT_TRUE(unistring(u"\u00E9\u20AC").ConvertToStdString(out, kEncoding_ISOLatin1));
  EXPECT_EQ(out, "\xE9 ");
  EXPECT_FALSE(unistring(u"\xD800").ConvertToStdString(out, kEncoding_UTF8));
  EXPECT_EQ(out, "");
  EXPECT_EQ(static_cast<std::string>(unistring(u"\xDC00x")), "");

  // Cut to what fits, never inside a character or a surrogate pair.
  char buf[16];
  uint32_t len = 4;
  EXPECT_TRUE(unistring(u"a\u00E9\u00E9").ConvertToNonUnichars(buf, len, kEncoding_UTF8));
  EXPECT_EQ(std::string(buf, len), "a\xC3\xA9");
  len = 4;
  EXPECT_TRUE(unistring(u"a\U0001F600").ConvertToNonUnichars(buf, len, kEncoding_UTF8));
  EXPECT_EQ(std::string(buf, len), "a");
  len = 0;
  EXPECT_FALSE(unistring(u"abc").ConvertToNonUnichars(buf, len, kEncoding_UTF8));
  len = 8;  // a null buffer must not turn into a length query
  EXPECT_FALSE(unistring(u"abc").ConvertToNonUnichars(nullptr, len, kEncoding_UTF8));
  EXPECT_EQ(len, 0u);
  len = 7;
  EXPECT_TRUE(unistring().ConvertToNonUnichars(buf, len, kEncoding_UTF8));
  EXPECT_EQ(len, 0u);

  EXPECT_FALSE(unistring(u"abc").ConvertToCString(buf, 0, kEncoding_UTF8));
  EXPECT_TRUE(unistring(u"abcdef").ConvertToCString(buf, 4, kEncoding_UTF8));
  EXPECT_STREQ(buf, "abc");

  // Long text through every buffer size.
  std::string longUtf8;
  for (int i = 0; i < 1000; ++i) longUtf8 += "\xE6\xBC\xA2x";
  unistring big(longUtf8, kEncoding_UTF8);
  EXPECT_EQ(big.size(), 2000u);
  EXPECT_EQ(static_cast<std::string>(big), longUtf8);
}

// ---------------------------------------------------------------------------
// Punycode.

TEST(Punycode, DecodesAndRejects) {
  struct {
    const char* in;
    bool ok;
    std::u16string out;
  } cases[] = {
      {"bcher-kva", true, u"b\u00FCcher"},
      {"", true, u""},
      {"abc-", true, u"abc"},
      {"ihqwcrb4cv8a8dqg056pqjye", true, u"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587"},
      {"Z", false, u""},      // digit 25 accepted, but the number is cut by the end
      {"ab?c", false, u""},   // not a digit
      {"a-b?c", false, u"a"},  // what was decoded so far stays
      {"zzzzzzzzzzzzzz", false, u""},  // overflow of the insertion state
      {"99999999999a", false, u""},    // beyond U+10FFFF
      {"e28h", true, u"\U0001F600"},   // outside the Basic Multilingual Plane
  };
  for (const auto& c : cases) {
    unistring out(u"junk");
    EXPECT_EQ(Velmar::PunycodeDecoder(c.in).Decode(out), c.ok) << c.in;
    if (c.ok || !c.out.empty()) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  // Upper-case digits are accepted ("Z" is 25).
  unistring out;
  EXPECT_TRUE(Velmar::PunycodeDecoder("bcher-KVA").Decode(out));
  EXPECT_EQ(out, u"b\u00FCcher");
  EXPECT_FALSE(Velmar::PunycodeDecoder(nullptr).Decode(out));
}

}  // namespace

// Text from UTF-8 takes a direct path for well-formed input; every input,
// well-formed, cut or damaged (overlong forms, surrogates, stray
// continuation bytes), must give what the general converter gives.
TEST(EncodingTest, Utf8TextMatchesTheGeneralConverter) {
  const std::string pieces[] = {"a", "Z", " ", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80",
                                "\xC0\x80", "\xED\xA0\x80", "\x80", "\xFF", "\xE2\x82",
                                "\xF0\x9F", std::string(1, '\0')};
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes;
    const int n = int(rng() % 12);
    for (int k = 0; k < n; ++k) bytes += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    Velmar::unistring direct;
    const bool ok = direct.ConvertFromStdString(bytes, kEncoding_UTF8);
    std::u16string general(bytes.size() * 2 + 1, u'\0');
    uint32_t length = uint32_t(general.size());
    const int err = ConvertToUTF16(general.data(), length, bytes.data(), uint32_t(bytes.size()),
                                   kEncoding_UTF8, kComposition_Composed);
    ASSERT_EQ(ok, bytes.empty() || err == kConvert_OK) << i;
    if (ok && !bytes.empty()) {
      ASSERT_TRUE(direct == general.substr(0, length)) << i;
    }
  }
}

}  // namespace Encoding_test
}  // namespace Unicode
