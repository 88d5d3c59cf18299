// File type detection on byte-built fixtures: the extension table, each
// content signature with its length bounds, the text analysis, and the
// table that combines the extension's kind with the content's on real
// files in a temporary folder.
#include "Velmar/Support/Utilities/DataTypeDetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace DataTypeDetector_test {
namespace {

using D = DataTypeDetector;

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// `size` bytes of `fill` with `patch` written at `at`.
std::string Filled(size_t size, char fill, size_t at = 0, const std::string& patch = "") {
  std::string s(size, fill);
  s.replace(at, patch.size(), patch);
  return s;
}

D::KnownDataFormatsType Detect(const std::string& bytes, D::UnicodeEncodingBOMType* bom = nullptr) {
  ByteBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  return D::GuessDataType(buffer, bom);
}

std::string Executable() {
  std::string s = Filled(111, 'a');
  s[0] = 'M';
  s[1] = 'Z';
  s[3] = s[5] = s[6] = s[7] = 0;
  s[12] = s[13] = static_cast<char>(0xFF);
  s[72] = '!';
  s.replace(108, 3, "DOS");
  return s;
}

std::string Database(const std::string& tag, size_t size) {
  std::string s = Filled(size, 'x', 525, tag);
  s[0] = 0;
  return s;
}

std::string DBF() {
  std::string s = Filled(32, 'x');
  s[0] = 0x03;
  s[12] = 0;
  s[27] = 0;
  s[28] = 0x03;
  s[29] = 0x57;
  s[30] = s[31] = 0;
  return s;
}

const std::string kPNG = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + "rest";
const std::string kZIP = "PK" + Bytes({3, 4}) + "zip body";
const std::string kXLS = Bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00}) + "doc";

TEST(DataTypeDetectorTest, ExtensionTable) {
  const std::pair<const char16_t*, D::KnownDataFormatsType> rows[] = {
      {u".APP", D::kFormatApplication}, {u".sea", D::kFormatApplication},
      {u".Cmd", D::kFormatApplication}, {u".com", D::kFormatApplication},
      {u".dll", D::kFormatApplication}, {u".lib", D::kFormatApplication},
      {u".exe", D::kFormatApplication}, {u".ocx", D::kFormatApplication},
      {u".uni", D::kFormatUnicodeText}, {u".utf8", D::kFormatUnicodeText},
      {u".utx", D::kFormatUnicodeText}, {u".UTXT", D::kFormatUnicodeText},
      {u".qn", D::kFormatOldDatabase},  {u".qn2", D::kFormatOldDatabase},
      {u".qd3", D::kFormatOldDatabase}, {u".qd5", D::kFormatOldDatabase},
      {u".qd7", D::kFormatOldDatabase}, {u".usr", D::kFormatOldDatabase},
      {u".qnr12", D::kFormatDatabase},  {u".QNRUR", D::kFormatDatabase},
      {u".tab", D::kFormatTabSeparated}, {u".tsv", D::kFormatTabSeparated},
      {u".csv", D::kFormatCommaSeparated}, {u".mer", D::kFormatMerge},
      {u".merge", D::kFormatMerge},     {u".dbf", D::kFormatDBF},
      {u".htm", D::kFormatHTML},        {u".html", D::kFormatHTML},
      {u".xml", D::kFormatXML},         {u".zip", D::kFormatZIP},
      {u".xlsx", D::kFormatXLSX},       {u".xls", D::kFormatXLS},
      {u".xlw", D::kFormatXLS},         {u".txt", D::kFormatText},
      {u".text", D::kFormatText},       {u".rtf", D::kFormatText},
      {u".doc", D::kFormatText},        {u".qnaddon", D::kFormatAddOnPackage},
      {u".QNAddOn", D::kFormatAddOnPackage},
      {u"csv", D::kFormatUnknown},      {u"", D::kFormatUnknown},
      {u".", D::kFormatUnknown},        {u".csvx", D::kFormatUnknown},
      {u".qnr", D::kFormatUnknown},     {u".png", D::kFormatUnknown},
  };
  for (const auto& [ext, want] : rows) {
    EXPECT_EQ(D::GuessDataTypeFromExtensionOnly(unistring(ext)), want) << std::string(unistring(ext));
  }
}

TEST(DataTypeDetectorTest, ContentSignatures) {
  struct Row {
    const char* name;
    std::string bytes;
    D::KnownDataFormatsType want;
  };
  std::string brokenExe = Executable();
  brokenExe[72] = 'x';  // fails the executable test, then zeros make it unknown text
  std::string dbfBadFlags = DBF();
  dbfBadFlags[28] = 0x08;
  std::string dbfBadVersion = DBF();
  dbfBadVersion[0] = 0x04;
  const Row rows[] = {
      {"exe", Executable(), D::kFormatApplication},
      {"exe too short", Executable().substr(0, 110), D::kFormatUnknown},
      {"exe damaged", brokenExe, D::kFormatUnknown},
      {"M then text", "M" + Filled(120, 'x'), D::kFormatPlainText},
      {"java class", Bytes({0xCA, 0xFE, 0xBA, 0xBE, 0, 0}), D::kFormatApplication},
      {"java class short", Bytes({0xCA, 0xFE, 0xBA, 0xBE, 0}), D::kFormatUnknown},
      {"ZADI20", Database("ZADI20", 531), D::kFormatOldDatabase},
      {"ZADI20 short", Database("ZADI20", 531).substr(0, 530), D::kFormatUnknown},
      {"ZADI21 7.", Database("ZADI21", 548).replace(546, 2, "7."), D::kFormatOldDatabase},
      {"ZADI21 .", Database("ZADI21", 549).replace(548, 1, "."), D::kFormatDatabase},
      {"ZADI21 . short", Database("ZADI21", 548), D::kFormatUnknown},
      {"ZADI20 without leading zero", Filled(531, 'x', 525, "ZADI20"), D::kFormatPlainText},
      {"dbf", DBF(), D::kFormatDBF},
      {"dbf bad flags", dbfBadFlags, D::kFormatUnknown},
      {"dbf bad version", dbfBadVersion, D::kFormatUnknown},
      {"dbf short", DBF().substr(0, 31), D::kFormatUnknown},
      {"html doctype", "<!DOCTYPE HTML><p>x</p>", D::kFormatHTML},
      {"html", "<HTML><BODY></BODY></HTML>", D::kFormatHTML},
      {"html lower case", "<html><body></body></html>", D::kFormatHTML},
      {"html lower case odd", "<html><body></body></html>.", D::kFormatHTML},
      {"xml", "<?XML version=\"1.0\"?><a/>", D::kFormatXML},
      {"xml lower case", "<?xml version=\"1.0\"?><a/>", D::kFormatXML},
      {"html not at start", " <HTML>", D::kFormatPlainText},
      {"zip", kZIP, D::kFormatZIP},
      {"zip spanned", "PK" + Bytes({7, 8}), D::kFormatZIP},
      {"zip bad kind", "PK" + Bytes({3, 5}) + "x", D::kFormatUnknown},
      {"xls", kXLS, D::kFormatXLS},
      {"xls bad byte 8", Bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x01}),
       D::kFormatText},
      {"psd", Bytes({'8', 'B', 'P', 'S', 0, 1}), D::kFormatUnknown},
      {"snd", ".snd" + Bytes({0, 0, 0, 28}), D::kFormatUnknown},
      {"snd bad header", ".sndabcd", D::kFormatPlainText},
      {"png", kPNG, D::kFormatUnknown},
      {"pdf", "%PDF-1.4 plain words", D::kFormatUnknown},
      {"ps", "%!PS-Adobe plain words", D::kFormatUnknown},
      {"midi", "MThd" + Bytes({0, 0, 0, 6, 0}), D::kFormatUnknown},
      {"quicktime", Bytes({0, 0, 0, 0x20}) + "ftypqt ", D::kFormatUnknown},
      {"moov", Bytes({0, 0, 7, 0xB5}) + "moov" + Bytes({0}), D::kFormatUnknown},
      {"one zero byte", Bytes({0}), D::kFormatUnknown},
      {"two bytes", "ab", D::kFormatPlainText},
  };
  for (const Row& r : rows) {
    D::UnicodeEncodingBOMType bom = D::kBOMUTF32BE;
    EXPECT_EQ(Detect(r.bytes, &bom), r.want) << r.name;
    EXPECT_EQ(bom, D::kBOMNone) << r.name;
  }
}

TEST(DataTypeDetectorTest, ByteOrderMarks) {
  struct Row {
    std::string bytes;
    D::KnownDataFormatsType want;
    D::UnicodeEncodingBOMType bom;
  };
  const Row rows[] = {
      {Bytes({0xFF, 0xFE}), D::kFormatUnicodeText, D::kBOMUTF16LE},
      {Bytes({0xFE, 0xFF}), D::kFormatUnicodeText, D::kBOMUTF16BE},
      {Bytes({0xEF, 0xBB, 0xBF}), D::kFormatUnicodeText, D::kBOMUTF8},
      {Bytes({0xFF, 0xFE, 0, 0}), D::kFormatUnicodeText, D::kBOMUTF32LE},
      {Bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'a'}), D::kFormatUnicodeText, D::kBOMUTF32BE},
      {Bytes({0xFF, 0xFE, 'a', 0, '\n', 0}), D::kFormatUnicodeText, D::kBOMUTF16LE},
      {Bytes({0xEF, 0xBB, 0xBF}) + "a,b\nc,d\n", D::kFormatCommaSeparated, D::kBOMUTF8},
      {Bytes({0xEF, 0xBB, 0xBF}) + "just words\n", D::kFormatUnicodeText, D::kBOMUTF8},
      {Bytes({0xEF, 0xBB, 0xBF}) + "a\tb\nc\td\n", D::kFormatTabSeparated, D::kBOMUTF8},
  };
  for (const Row& r : rows) {
    D::UnicodeEncodingBOMType bom = D::kBOMNone;
    EXPECT_EQ(Detect(r.bytes, &bom), r.want) << r.bytes.size();
    EXPECT_EQ(bom, r.bom) << r.bytes.size();
  }
  // No bytes: unknown, and the mark is left as it was.
  D::UnicodeEncodingBOMType bom = D::kBOMUTF8;
  EXPECT_EQ(Detect("", &bom), D::kFormatUnknown);
  EXPECT_EQ(bom, D::kBOMUTF8);

  const std::pair<int, uint32_t> sizes[] = {{0, 0}, {1, 3}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 0}, {-1, 0}};
  for (const auto& [value, size] : sizes) {
    const auto mark = static_cast<D::UnicodeEncodingBOMType>(value);
    EXPECT_EQ(D::StandardBOMSize(mark), size) << value;
  }
}

TEST(DataTypeDetectorTest, TextAnalysis) {
  const std::pair<std::string, D::KnownDataFormatsType> rows[] = {
      {"a\tb\nc\td\n", D::kFormatTabSeparated},
      {"a\tb\nc\td", D::kFormatTabSeparated},           // the unended last line is not counted
      {"a\tb\nc\td\te\n", D::kFormatPlainText},         // tab counts differ
      {"a\tb,c\nd\te,f\n", D::kFormatCommaSeparated},   // tabs do not outnumber commas
      {"a,b\nc,d\n", D::kFormatCommaSeparated},
      {"a,b\r\nc,d\r\n", D::kFormatPlainText},          // CR LF ends two lines
      {"a,b\nc\n", D::kFormatPlainText},
      {"a,b\n\"x\",\"y\"\n", D::kFormatMerge},
      {"\"a\",\"b\"\n\"x\",\"y\"\n", D::kFormatCommaSeparated},  // quoted first line
      {"a\"b\n\n\n\n", D::kFormatPlainText},            // too few quotes for the lines
      {"hello\x01world words\n", D::kFormatText},
      {std::string("hello\0world", 11), D::kFormatUnknown},
      {"\x01\x02\x03\x04" "ab", D::kFormatUnknown},      // mostly odd bytes
      {"caf\xE9 cr\xE8me\n", D::kFormatPlainText},       // Latin-1 letters are not odd
      {"a\xA0" "b\n", D::kFormatText},                   // no-break space is odd
      {"a\x0B\x0C" "b\n", D::kFormatPlainText},          // vertical tab and form feed are not
  };
  for (const auto& [bytes, want] : rows) {
    EXPECT_EQ(Detect(bytes), want) << bytes;
  }
}

TEST(DataTypeDetectorTest, HasString) {
  const std::string html = "<HTML>";
  const auto* b = reinterpret_cast<const unsigned char*>(html.data());
  EXPECT_TRUE(D::HasString(b, 6, unistring(u"<HTML>")));
  EXPECT_TRUE(D::HasString(b, 6, unistring(u"<html>")));
  EXPECT_TRUE(D::HasString(b, 6, unistring(u"")));
  EXPECT_TRUE(D::HasString(b, 0, unistring(u"")));
  EXPECT_FALSE(D::HasString(b, 5, unistring(u"<HTML>")));
  EXPECT_FALSE(D::HasString(b, 0, unistring(u"<")));
  EXPECT_FALSE(D::HasString(b, 6, unistring(u"<HTMX>")));
  // Only the first 512 bytes are decoded; the raw comparison covers the rest.
  const std::string longText = std::string(600, 'x');
  EXPECT_TRUE(D::HasString(reinterpret_cast<const unsigned char*>(longText.data()), 600,
                           unistring(std::u16string(520, u'x'))));
}

// Writes `bytes` as "f<ext>" in `dir` and detects it.
D::KnownDataFormatsType DetectFile(const testing::TempFolder& dir, const std::string& ext,
                                   const std::string& bytes, D::DetectorOptions options,
                                   D::UnicodeEncodingBOMType* bom = nullptr) {
  const std::string name = "f" + ext;
  testing::WriteNative(dir.Native(name), bytes);
  D detector;
  detector.SetDetectorOptions(options);
  return detector.GuessDataType(dir.Path(name), bom);
}

TEST(DataTypeDetectorTest, ExtensionAndContentCombined) {
  testing::TempFolder dir;
  // One content fixture per content kind.
  const std::pair<D::KnownDataFormatsType, std::string> contents[] = {
      {D::kFormatUnknown, kPNG},
      {D::kFormatApplication, Bytes({0xCA, 0xFE, 0xBA, 0xBE, 0, 0})},
      {D::kFormatPlainText, "hello world\n"},
      {D::kFormatText, "hello\x01world words\n"},
      {D::kFormatUnicodeText, Bytes({0xEF, 0xBB, 0xBF}) + "hello\n"},
      {D::kFormatOldDatabase, Database("ZADI20", 600)},
      {D::kFormatDatabase, Database("ZADI21", 600).replace(548, 1, ".")},
      {D::kFormatTabSeparated, "a\tb\nc\td\n"},
      {D::kFormatCommaSeparated, "a,b\nc,d\n"},
      {D::kFormatMerge, "a,b\n\"x\",\"y\"\n"},
      {D::kFormatDBF, DBF()},
      {D::kFormatHTML, "<HTML></HTML>"},
      {D::kFormatXML, "<?XML version=\"1.0\"?>"},
      {D::kFormatZIP, kZIP},
      {D::kFormatXLS, kXLS},
  };
  const std::pair<D::KnownDataFormatsType, std::string> extensions[] = {
      {D::kFormatUnknown, ".bin"},     {D::kFormatApplication, ".exe"},
      {D::kFormatText, ".txt"},        {D::kFormatUnicodeText, ".utf8"},
      {D::kFormatOldDatabase, ".usr"}, {D::kFormatDatabase, ".QNR12"},
      {D::kFormatTabSeparated, ".tab"}, {D::kFormatCommaSeparated, ".csv"},
      {D::kFormatMerge, ".mer"},       {D::kFormatDBF, ".dbf"},
      {D::kFormatHTML, ".html"},       {D::kFormatXML, ".xml"},
      {D::kFormatZIP, ".zip"},         {D::kFormatXLSX, ".xlsx"},
      {D::kFormatXLS, ".xls"},         {D::kFormatAddOnPackage, ".qnaddon"},
  };
  auto expected = [](D::KnownDataFormatsType e, D::KnownDataFormatsType c) {
    auto in = [c](std::initializer_list<D::KnownDataFormatsType> s) {
      for (auto x : s) if (x == c) return true;
      return false;
    };
    switch (e) {
      case D::kFormatUnknown: return c;
      case D::kFormatApplication: return in({D::kFormatUnknown, D::kFormatApplication, D::kFormatText}) ? e : c;
      case D::kFormatText: return c == D::kFormatUnknown ? e : c;
      case D::kFormatUnicodeText:
        return in({D::kFormatUnknown, D::kFormatPlainText, D::kFormatText, D::kFormatUnicodeText}) ? e : c;
      case D::kFormatOldDatabase: return in({D::kFormatOldDatabase, D::kFormatDatabase}) ? e : c;
      case D::kFormatDatabase: return c == D::kFormatDatabase ? e : c;
      case D::kFormatDBF: case D::kFormatAddOnPackage: return e;
      case D::kFormatZIP: return in({D::kFormatUnknown, D::kFormatText, D::kFormatZIP}) ? e : c;
      case D::kFormatXLSX: return in({D::kFormatUnknown, D::kFormatText, D::kFormatZIP, D::kFormatXLSX}) ? e : c;
      case D::kFormatXLS:
        return in({D::kFormatUnknown, D::kFormatText, D::kFormatXLS}) ? e
               : c == D::kFormatZIP ? D::kFormatXLSX : c;
      default:
        return in({D::kFormatUnknown, D::kFormatPlainText, D::kFormatText, D::kFormatUnicodeText,
                   D::kFormatTabSeparated, D::kFormatCommaSeparated, D::kFormatMerge}) ? e : c;
    }
  };
  for (const auto& [c, bytes] : contents) {
    ASSERT_EQ(Detect(bytes), c);
    for (const auto& [e, ext] : extensions) {
      EXPECT_EQ(DetectFile(dir, ext, bytes, D::kDetectByExtensionAndContent), expected(e, c))
          << ext << " with content " << c;
      EXPECT_EQ(DetectFile(dir, ext, bytes, D::kDetectByContentOnly), c) << ext;
      EXPECT_EQ(DetectFile(dir, ext, bytes, D::kDetectByExtensionOnly), e) << ext;
    }
  }
}

TEST(DataTypeDetectorTest, FileCases) {
  testing::TempFolder dir;
  const auto both = D::kDetectByExtensionAndContent;
  EXPECT_EQ(DetectFile(dir, ".csv", "a\tb\nc\td\n", both), D::kFormatCommaSeparated);
  EXPECT_EQ(DetectFile(dir, ".csv", kZIP, both), D::kFormatZIP);
  EXPECT_EQ(DetectFile(dir, ".XLS", kZIP, both), D::kFormatXLSX);
  EXPECT_EQ(DetectFile(dir, ".DBF", kPNG, both), D::kFormatDBF);
  EXPECT_EQ(DetectFile(dir, ".TXT", kPNG, both), D::kFormatText);
  EXPECT_EQ(DetectFile(dir, ".QNR12", "", both), D::kFormatDatabase);
  EXPECT_EQ(DetectFile(dir, ".QNR12", "", D::kDetectByContentOnly), D::kFormatUnknown);
  EXPECT_EQ(DetectFile(dir, ".QNR12", "plain words", both), D::kFormatPlainText);

  D::UnicodeEncodingBOMType bom = D::kBOMNone;
  EXPECT_EQ(DetectFile(dir, ".txt", Bytes({0xEF, 0xBB, 0xBF}) + "a,b\nc,d\n", both, &bom),
            D::kFormatCommaSeparated);
  EXPECT_EQ(bom, D::kBOMUTF8);
  EXPECT_EQ(DetectFile(dir, ".txt", Bytes({0xEF, 0xBB, 0xBF}) + "words\n", both, &bom),
            D::kFormatUnicodeText);
  EXPECT_EQ(DetectFile(dir, ".bin", Bytes({0xFF, 0xFE}), both, &bom), D::kFormatUnicodeText);
  EXPECT_EQ(bom, D::kBOMUTF16LE);
  EXPECT_EQ(DetectFile(dir, ".bin", Bytes({0xFF, 0xFE, 0, 0}), both, &bom), D::kFormatUnicodeText);
  EXPECT_EQ(bom, D::kBOMUTF32LE);
  // Extension only never opens the file, so no mark is found.
  EXPECT_EQ(DetectFile(dir, ".txt", Bytes({0xFF, 0xFE}), D::kDetectByExtensionOnly, &bom), D::kFormatText);
  EXPECT_EQ(bom, D::kBOMNone);

  // Only the first 4,096 bytes count: a separator file whose later part is
  // binary is still separated text.
  std::string big;
  while (big.size() < 4096) big += "a\tb\n";
  big += std::string(8192, '\0');
  EXPECT_EQ(DetectFile(dir, ".bin", big, both), D::kFormatTabSeparated);

  // A missing file: unknown unless only the extension is asked.
  D detector;
  const UniversalPath missing = dir.Path("missing.csv");
  for (auto options : {D::kDetectByExtensionAndContent, D::kDetectByContentOnly}) {
    detector.SetDetectorOptions(options);
    bom = D::kBOMUTF8;
    EXPECT_EQ(detector.GuessDataType(missing, &bom), D::kFormatUnknown);
    EXPECT_EQ(bom, D::kBOMNone);
  }
  detector.SetDetectorOptions(D::kDetectByExtensionOnly);
  EXPECT_EQ(detector.GuessDataType(missing, nullptr), D::kFormatCommaSeparated);

  // A File object works whether or not its owner has it open.
  testing::WriteNative(dir.Native("open.tab"), "a\tb\n");
  File file(dir.Path("open.tab"), File::Fork(0));
  ASSERT_EQ(file.Open(File::Permission(2), 0).code, 0);
  detector.SetDetectorOptions(D::kDetectByExtensionAndContent);
  EXPECT_EQ(detector.GuessDataType(file, nullptr), D::kFormatTabSeparated);
  EXPECT_TRUE(file.IsOpen());
  file.Close();
}

}  // namespace
}  // namespace DataTypeDetector_test
}  // namespace Velmar
