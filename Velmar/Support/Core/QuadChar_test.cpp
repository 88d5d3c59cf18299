#include "Velmar/Support/Core/QuadChar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace QuadChar_test {
namespace {

using Velmar::QNSafeStringUtil;
using Velmar::QuadChar;
using Velmar::unistring;

QuadChar Q(const char (&s)[5]) { return QuadChar(s); }

std::string Text(QuadChar q) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((q.GetValue() >> (8 * i)) & 0xFF));
  return s;
}

unistring U(const std::string& ascii) { return unistring(ascii.begin(), ascii.end()); }

std::string A(const unistring& u) { return std::string(u.begin(), u.end()); }

// Every code the named constants use, for sweeping the classification
// tests.
std::vector<QuadChar> AllNamedCodes() {
  return {
      QuadChar::kType_JPEG, QuadChar::kType_jpeg, QuadChar::kType_GIFf, QuadChar::kType_gifF,
      QuadChar::kType_PNG, QuadChar::kType_png, QuadChar::kType_BMP, QuadChar::kType_bmp,
      QuadChar::kType_DIB, QuadChar::kType_TIFF, QuadChar::kType_tiff, QuadChar::kType_PICT,
      QuadChar::kType_pict, QuadChar::kType_META, QuadChar::kType_meta, QuadChar::kType_METO,
      QuadChar::kType_EMFplus, QuadChar::kType_EPS, QuadChar::kType_eps, QuadChar::kType_EPSF,
      QuadChar::kType_epsf, QuadChar::kType_PSD, QuadChar::kType_psd, QuadChar::kType_FPX,
      QuadChar::kType_fpx, QuadChar::kType_QIF, QuadChar::kType_qif, QuadChar::kType_SGI,
      QuadChar::kType_sgi, QuadChar::kType_TGA, QuadChar::kType_tga, QuadChar::kType_JP2,
      QuadChar::kType_jp2, QuadChar::kType_MACP, QuadChar::kType_macp, QuadChar::kType_SVG,
      QuadChar::kType_GLYPH, QuadChar::kType_PDF, QuadChar::kType_pdf, QuadChar::kType_HTML,
      QuadChar::kType_html, QuadChar::kType_FILE, QuadChar::kType_file, QuadChar::kType_ZLIB,
      QuadChar::kType_zlib, QuadChar::kType_FLDR, QuadChar::kType_fldr, QuadChar::kType_FORK,
      QuadChar::kType_MOV, QuadChar::kType_mov, QuadChar::kType_moov, QuadChar::kType_MooV,
      QuadChar::kType_WMV, QuadChar::kType_wmv, QuadChar::kType_MPEG, QuadChar::kType_mpeg,
      QuadChar::kType_MP4, QuadChar::kType_mp4, QuadChar::kType_AVI, QuadChar::kType_avi,
      QuadChar::kType_M4V, QuadChar::kType_m4v, QuadChar::kType_MP3, QuadChar::kType_mp3,
      QuadChar::kType_MPG3, QuadChar::kType_WAV, QuadChar::kType_wav, QuadChar::kType_AU,
      QuadChar::kType_au, QuadChar::kType_AIFF, QuadChar::kType_aiff, QuadChar::kType_M4A,
      QuadChar::kType_m4a, QuadChar::kType_WMA, QuadChar::kType_wma, QuadChar::kType_FLAC,
      QuadChar::kType_flac, QuadChar::kType_snd, QuadChar::kType_UPR, QuadChar::kType_upr,
      QuadChar::kType_SIZE, QuadChar::kType_DPI, QuadChar::kType_ROT8,
      QuadChar::kType_FRAME_COUNT, QuadChar::kType_BARCODE, QuadChar::kType_BARCODE_TYPE,
      QuadChar::kType_FNAM, QuadChar::kType_SIGN, QuadChar::kType_REMO, QuadChar::kType_ENCR,
      QuadChar::kType_DEFER, QuadChar::kType_MAIN, QuadChar::kType_main, QuadChar::kType_EMBO,
      QuadChar::kType_XMLO, QuadChar::kType_XMLO2, QuadChar::kType_XMLD, QuadChar::kType_AOID,
      QuadChar::kType_STDIO, QuadChar::kType_API, QuadChar::kType_SignatureJSON,
      QuadChar::kType_NQLConst, QuadChar::kType_XLS, QuadChar::kType_XLSX, QuadChar::kType_XLS8,
      QuadChar::kType_CSV, QuadChar::kType_TAB, QuadChar::kType_TSV, QuadChar::kType_MER,
      QuadChar::kType_TEXT, QuadChar::kType_APPL, QuadChar::kType_QD7, QuadChar::kType_USR7,
      QuadChar::kType_QDSL, QuadChar::kType_QD12, QuadChar::kType_QNRSL, QuadChar::kType_QNUSR,
      QuadChar::kType_QNAOP, QuadChar::kObjType_Webviewer, QuadChar::kObjType_Chart,
      QuadChar::kType_Unknown, QuadChar::kType_None,
  };
}

TEST(QuadCharTest, ByteOrderAndNamedCodes) {
  EXPECT_EQ(QuadChar::kType_JPEG.GetValue(), 0x4745504Au);
  EXPECT_EQ(QuadChar::kType_EPS.GetValue() >> 24, static_cast<uint32_t>(' '));
  EXPECT_EQ(QuadChar::kType_None.GetValue(), 0u);
  EXPECT_LT(QuadChar(1u), QuadChar(0x80000000u));  // unsigned order

  const std::map<std::string, QuadChar> named = {
      {"PNGf", QuadChar::kType_PNG},       {"DIB ", QuadChar::kType_DIB},
      {"EMF+", QuadChar::kType_EMFplus},   {"8bps", QuadChar::kType_psd},
      {"fpIX", QuadChar::kType_fpx},       {"qtif", QuadChar::kType_QIF},
      {"QTIF", QuadChar::kType_qif},       {".SGI", QuadChar::kType_SGI},
      {"PNTG", QuadChar::kType_MACP},      {"GLPH", QuadChar::kType_GLYPH},
      {"MooV", QuadChar::kType_MooV},      {"MPG4", QuadChar::kType_MP4},
      {"AU  ", QuadChar::kType_AU},        {"snd ", QuadChar::kType_snd},
      {"DPI_", QuadChar::kType_DPI},       {"FRM#", QuadChar::kType_FRAME_COUNT},
      {"BAR#", QuadChar::kType_BARCODE},   {"BART", QuadChar::kType_BARCODE_TYPE},
      {"TEMP", QuadChar::kType_DEFER},     {"XML2", QuadChar::kType_XMLO2},
      {"STDO", QuadChar::kType_STDIO},     {"API ", QuadChar::kType_API},
      {"sgnt", QuadChar::kType_SignatureJSON}, {"NQLx", QuadChar::kType_NQLConst},
      {"MERG", QuadChar::kType_MER},       {"QNSL", QuadChar::kType_QNRSL},
      {"QNUR", QuadChar::kType_QNUSR},     {"QNAO", QuadChar::kType_QNAOP},
      {"WEBV", QuadChar::kObjType_Webviewer}, {"CHRT", QuadChar::kObjType_Chart},
      {"@nam", QuadChar::kAtom_Title},     {"@ART", QuadChar::kAtom_Artist},
      {"@alb", QuadChar::kAtom_Album},     {"@day", QuadChar::kAtom_Year},
      {"trkn", QuadChar::kAtom_Track},     {"trkc", QuadChar::kAtom_TrackCount},
      {"@gen", QuadChar::kAtom_GenreText}, {"gnre", QuadChar::kAtom_GenreCode},
      {"@wrt", QuadChar::kAtom_Composer},  {"covr", QuadChar::kAtom_CoverArt},
      {"Ukno", QuadChar::kType_Unknown},
  };
  for (const auto& [text, code] : named) EXPECT_EQ(Text(code), text);

  // Named codes are distinct except where two names share a code on purpose.
  std::map<uint32_t, int> seen;
  for (QuadChar q : AllNamedCodes()) ++seen[q.GetValue()];
  for (const auto& [value, n] : seen) EXPECT_EQ(n, 1) << Text(QuadChar(value));
  EXPECT_EQ(QuadChar::kAtom_moov, QuadChar::kType_moov);
  EXPECT_EQ(QuadChar::kAtom_meta, QuadChar::kType_meta);
}

// Each classification test against the exact list of named codes for which
// it is true.
TEST(QuadCharTest, ClassificationTables) {
  using Test = bool (QuadChar::*)() const;
  const std::string remotable =
      "FILE ZLIB FLDR JPEG PNGf GIFf BMPf 8BPS FPix TIFF PICT qtif .SGI TPIC JP2_ PNTG META "
      "EPS_ EPSF MOV_ WMV_ MPEG MPG4 AVI_ M4V_ MP3_ WAV_ AU__ AIFF M4A_ WMA_ PDF_ HTML";
  const std::string remote =
      "file zlib fldr jpeg pngF gifF bmpF tiff pict QTIF .sgi tpic jp2_ pntg 8bps fpIX meta "
      "eps_ epsf mov_ wmv_ mpeg mpg4 avi_ m4v_ mp3_ wav_ au__ aiff m4a_ wma_ pdf_ html";
  struct Row {
    const char* name;
    Test test;
    std::string codes;  // "_" stands for a space
  } rows[] = {
      {"IsRemotableType", &QuadChar::IsRemotableType, remotable},
      {"IsRemoteType", &QuadChar::IsRemoteType, remote},
      {"IsReservedType", &QuadChar::IsReservedType, "REMO ENCR main SIGN " + remote},
      {"IsExcludedFromCRC", &QuadChar::IsExcludedFromCRC, "ENCR GLPH " + remote},
      {"IsSupportingType", &QuadChar::IsSupportingType,
       "SIZE DPI~ ROT8 FRM# FORK FNAM SIGN REMO ENCR GLPH"},
      {"IsFileType", &QuadChar::IsFileType, "FILE ZLIB"},
      {"IsPlainTextType", &QuadChar::IsPlainTextType, "TEXT CSV_ TAB_ TSV_ MERG HTML XML2 SVG_"},
      {"IsImageType", &QuadChar::IsImageType,
       "JPEG GIFf PICT PNGf BMPf DIB_ TIFF META EPS_ EPSF JP2_ PDF_ 8BPS FPix qtif .SGI TPIC "
       "PNTG SVG_"},
      {"IsCoreImageType", &QuadChar::IsCoreImageType, "JPEG GIFf PNGf BMPf TIFF"},
      {"IsImageTypeSupportedOnWindows", &QuadChar::IsImageTypeSupportedOnWindows,
       "JPEG GIFf PNGf BMPf TIFF"},
      {"IsImageTypeSupportedOnMac", &QuadChar::IsImageTypeSupportedOnMac,
       "JPEG GIFf PNGf BMPf TIFF PDF_ JP2_ 8BPS FPix qtif .SGI TPIC PNTG"},
      {"IsNativelySupportedImageType", &QuadChar::IsNativelySupportedImageType,
       "JPEG GIFf PNGf BMPf TIFF"},
      {"IsNativelySupportedImageOrPDF", &QuadChar::IsNativelySupportedImageOrPDF,
       "JPEG GIFf PNGf BMPf TIFF PDF_"},
      {"IsGlyphType", &QuadChar::IsGlyphType, "PNGf SVG_"},
      {"IsVideoType", &QuadChar::IsVideoType, "MOV_ WMV_ MPEG MPG4 AVI_ M4V_"},
      {"IsAudioType", &QuadChar::IsAudioType, "MP3_ WAV_ AU__ AIFF M4A_ WMA_ FLAC"},
      {"IsDocumentType", &QuadChar::IsDocumentType, "PDF_"},
      {"IsInteractiveType", &QuadChar::IsInteractiveType,
       "MOV_ WMV_ MPEG MPG4 AVI_ M4V_ MP3_ WAV_ AU__ AIFF M4A_ WMA_ FLAC PDF_ HTML"},
      {"IsQuillonType", &QuadChar::IsQuillonType, "QD12 QNSL QNUR QNAO"},
      {"IsLegacyQuillonType", &QuadChar::IsLegacyQuillonType, "QD7_ QDSL USR7"},
  };
  for (const Row& row : rows) {
    std::set<std::string> expected;
    std::string codes = row.codes;
    for (size_t at = 0; at < codes.size(); at += 5) {
      std::string code = codes.substr(at, 4);
      for (char& c : code) c = c == '_' ? ' ' : c == '~' ? '_' : c;
      expected.insert(code);
    }
    std::set<std::string> actual;
    for (QuadChar q : AllNamedCodes()) {
      if ((q.*row.test)()) actual.insert(Text(q));
    }
    EXPECT_EQ(actual, expected) << row.name;
  }
  EXPECT_FALSE(Q("XMLO").IsExportableType());
  EXPECT_FALSE(Q("XML2").IsExportableType());
  EXPECT_FALSE(Q("snd ").IsExportableType());
  EXPECT_FALSE(Q("EMBO").IsExportableType());
  EXPECT_TRUE(Q("XMLD").IsExportableType());
  EXPECT_TRUE(QuadChar::kType_None.IsExportableType());
  EXPECT_TRUE(Q("zzzz").IsExportableType());
}

TEST(QuadCharTest, RemoteAndEmbeddedCounterparts) {
  EXPECT_EQ(Q("qtif").GetRemoteQuad(), Q("QTIF"));
  EXPECT_EQ(Q("FLAC").GetRemoteQuad(), QuadChar::kType_None);
  EXPECT_EQ(Q("file").GetRemoteQuad(), QuadChar::kType_None);
  EXPECT_EQ(Q("FILE").GetEmbeddedQuad(), QuadChar::kType_None);
  int remotable = 0;
  for (QuadChar q : AllNamedCodes()) {
    if (!q.IsRemotableType()) continue;
    ++remotable;
    QuadChar remote = q.GetRemoteQuad();
    EXPECT_TRUE(remote.IsRemoteType()) << Text(q);
    EXPECT_EQ(remote.GetEmbeddedQuad(), q) << Text(q);
  }
  EXPECT_EQ(remotable, 33);
}

TEST(QuadCharTest, Priorities) {
  const std::map<std::string, int> expected = {
      {"BMPf", 1}, {"PDF ", 1}, {"TIFF", 2}, {"META", 2}, {"GIFf", 3}, {"PNGf", 4},
      {"PICT", 5}, {"DIB ", 5}, {"JPEG", 6}, {"SVG ", 0}, {"FILE", 0}, {"MOV ", 0},
  };
  for (const auto& [text, priority] : expected) {
    QuadChar q;
    q.SetQuadAsText(U(text));
    EXPECT_EQ(q.GetPriority(), priority) << text;
  }
  EXPECT_EQ(QuadChar::kType_None.GetPriority(), 7);
  for (QuadChar q : AllNamedCodes()) {
    if (q.IsSupportingType() || q.IsRemoteType()) {
      EXPECT_EQ(q.GetPriority(), -1) << Text(q);
    }
  }
  EXPECT_EQ(Q("SIZE").GetPriority(), -1);
  EXPECT_EQ(Q("jpeg").GetPriority(), -1);
}

TEST(QuadCharTest, QuadAsText) {
  EXPECT_EQ(A(QuadChar::kType_EPS.GetQuadAsText()), "EPS ");
  QuadChar q;
  q.SetQuadAsText(U("JPEGX"));
  EXPECT_EQ(q, QuadChar::kType_JPEG);
  q.SetQuadAsText(unistring(u"\u0150NGf"));  // only the low byte of each unit
  EXPECT_EQ(q, QuadChar::kType_PNG);
  q.SetQuadAsText(U("EPS"));  // short text: the missing byte is 0
  EXPECT_EQ(q.GetValue(), 0x00535045u);
  q.SetQuadAsText(unistring());
  EXPECT_EQ(q, QuadChar::kType_None);
}

TEST(QuadCharTest, FileExtensionsOfCodes) {
  const std::map<std::string, std::string> expected = {
      {"ZLIB", ".gz"},   {"FLDR", ".xar"},  {"JPEG", ".jpg"},  {"PNGf", ".png"},
      {"GIFf", ".gif"},  {"BMPf", ".bmp"},  {"TIFF", ".tif"},  {"PICT", ".pct"},
      {"qtif", ".qif"},  {".SGI", ".sgi"},  {"TPIC", ".tga"},  {"JP2 ", ".jp2"},
      {"PNTG", ".mac"},  {"8BPS", ".psd"},  {"FPix", ".fpx"},  {"SVG ", ".svg"},
      {"META", ".wmf"},  {"METO", ".wmf"},  {"EPS ", ".eps"},  {"EPSF", ".epsf"},
      {"MOV ", ".mov"},  {"WMV ", ".wmv"},  {"MPEG", ".mpg"},  {"MPG4", ".mp4"},
      {"AVI ", ".avi"},  {"M4V ", ".m4v"},  {"MP3 ", ".mp3"},  {"WAV ", ".wav"},
      {"AU  ", ".au"},   {"AIFF", ".aif"},  {"M4A ", ".m4a"},  {"WMA ", ".wma"},
      {"PDF ", ".pdf"},  {"HTML", ".htm"},  {"TSV ", ".tsv"},  {"MERG", ".mer"},
      {"QD12", ".qnr12"}, {"QNSL", ".qnrsl"}, {"QNUR", ".qnrur"}, {"QNAO", ".qnaddon"},
  };
  for (QuadChar q : AllNamedCodes()) {
    auto it = expected.find(Text(q));
    EXPECT_EQ(A(q.GetFileExtension()), it == expected.end() ? "" : it->second) << Text(q);
  }
}

TEST(QuadCharTest, TypeFromFileExtension) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {".pdf", "PDF "},  {".jpg", "JPEG"},  {".jpeg", "JPEG"}, {".heic", "JPEG"},
      {".png", "PNGf"},  {".svg", "SVG "},  {".gif", "GIFf"},  {".bmp", "BMPf"},
      {".dib", "BMPf"},  {".tif", "TIFF"},  {".tiff", "TIFF"}, {".pct", "PICT"},
      {".pict", "PICT"}, {".qif", "qtif"},  {".qti", "qtif"},  {".qtif", "qtif"},
      {".sgi", ".SGI"},  {".tga", "TPIC"},  {".jp2", "JP2 "},  {".mac", "PNTG"},
      {".psd", "8BPS"},  {".fpx", "FPix"},  {".fpix", "FPix"}, {".wmf", "META"},
      {".emf", "META"},  {".eps", "EPS "},  {".epsf", "EPSF"}, {".gz", "ZLIB"},
      {".jfif", "JPEG"}, {".jpe", "JPEG"},  {".mp3", "MP3 "},  {".wav", "WAV "},
      {".wave", "WAV "}, {".au", "AU  "},   {".aif", "AIFF"},  {".aiff", "AIFF"},
      {".m4a", "M4A "},  {".wma", "WMA "},  {".flac", "FLAC"}, {".mov", "MOV "},
      {".qt", "MOV "},   {".wmv", "WMV "},  {".mpg", "MPEG"},  {".mpeg", "MPEG"},
      {".mp4", "MPG4"},  {".avi", "AVI "},  {".m4v", "M4V "},  {".qd7", "QD7 "},
      {".usr", "USR7"},  {".qdsl", "QDSL"}, {".qnr12", "QD12"}, {".upr", "UPR "},
      {".qnrsl", "QNSL"}, {".qnrur", "QNUR"}, {".qnaddon", "QNAO"}, {".csv", "CSV "},
      {".tab", "TAB "},  {".tsv", "TSV "},  {".mer", "MERG"},  {".xls", "XLS "},
      {".xlsx", "XLSX"}, {".htm", "HTML"},  {".html", "HTML"}, {".xml", "XML2"},
      {".txt", "TEXT"},  {".log", "TEXT"},  {".json", "TEXT"},
      // without the dot, and in other cases
      {"pdf", "PDF "},   {".PDF", "PDF "},  {"JPG", "JPEG"},   {".JFIF", "JPEG"},
      // unknown: made from the extension itself
      {".abcd", ".abc"}, {".x", ".x??"},   {".ab", ".ab?"},   {".", ".???"},
      {"", ".???"},      {"ABCD", ".ABC"},
  };
  for (const auto& [ext, code] : table)
    EXPECT_EQ(Text(QuadChar::GetTypeFromFileExtension(U(ext), false)), code) << ext;
  EXPECT_EQ(QuadChar::GetTypeFromFileExtension(U(".abcd"), true), QuadChar::kType_FILE);
  EXPECT_EQ(QuadChar::GetTypeFromFileExtension(U(""), true), QuadChar::kType_FILE);
  EXPECT_EQ(QuadChar::GetTypeFromFileExtension(U(".jpg"), true), QuadChar::kType_JPEG);
  // Only the low byte of a unit goes into a made-up code.
  EXPECT_EQ(Text(QuadChar::GetTypeFromFileExtension(unistring(u".\u0161b"), false)),
            ".ab?");

  // Every extension a code names leads back to that code, except ".wmf",
  // which two codes share (it is META's), and ".xar", which is not read.
  for (QuadChar q : AllNamedCodes()) {
    unistring ext = q.GetFileExtension();
    if (ext.empty() || q == Q("METO") || q == Q("FLDR")) continue;
    EXPECT_EQ(QuadChar::GetTypeFromFileExtension(ext, true), q) << Text(q);
  }
}

TEST(QuadCharTest, TypeFromMime) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"application/pdf", "PDF "},      {"application/postscript", "EPS "},
      {"audio/mp4", "MPG4"},            {"video/mp4", "MPG4"},
      {"audio/mpeg", "MP3 "},           {"video/mpeg", "MPEG"},
      {"video/x-m4v", "M4V "},          {"audio/basic", "AU  "},
      {"audio/x-ms-wma", "WMA "},       {"audio/vnd.wave", "WAV "},
      {"audio/x-aiff", "AIFF"},         {"image/gif", "GIFf"},
      {"image/bmp", "BMPf"},            {"image/pjpeg", "JPEG"},
      {"image/jpeg", "JPEG"},           {"image/png", "PNGf"},
      {"image/svg+xml", "SVG "},        {"image/tiff", "TIFF"},
      {"image/x-pict", "PICT"},         {"image/x-macpaint", "PNTG"},
      {"image/vnd.adobe.photoshop", "8BPS"}, {"image/vnd.fpx", "FPix"},
      {"text/html", "HTML"},            {"video/quicktime", "MOV "},
      {"video/x-ms-wmv", "WMV "},       {"video/x-msvideo", "AVI "},
      {"video/MP4", "MPG4"},            {"Application/JSON", "TEXT"},
      {"application/zip", "FILE"},      {"text/plain", "TEXT"},
      {"TEXT/csv", "TEXT"},             {"application/xhtml+xml", "TEXT"},
      {"application/vnd.api+JSON", "TEXT"}, {"image/webp", "FILE"},
      {"json", "FILE"},                 {"", "FILE"},
      {"textual/plain", "FILE"},        {"/xml", "FILE"},
  };
  for (const auto& [mime, code] : table)
    EXPECT_EQ(Text(QuadChar::GetTypeFromMime(U(mime))), code) << mime;
}

TEST(QuadCharTest, CompressionExtensions) {
  for (const char* ext : {".7z", ".zip", ".ace", ".arc", ".arj", ".bz2", ".cab", ".dmg",
                          ".gz", ".j", ".jar", ".lha", ".lz", ".lzh", ".lzma", ".lzo",
                          ".rar", ".s7z", ".sit", ".sitx", ".tar.bz2", ".tar.gz",
                          ".tar.lzma", ".tar.Z", ".tbz2", ".tgz", ".xlsx", ".Z", ".TGZ",
                          ".z", ".TAR.GZ"})
    EXPECT_TRUE(QuadChar::IsKnownCommonCompressionExtension(U(ext))) << ext;
  for (const char* ext : {".tar", "zip", "", ".zipx", ".xls", ".gz "})
    EXPECT_FALSE(QuadChar::IsKnownCommonCompressionExtension(U(ext))) << ext;
}

TEST(QuadCharTest, CodeSets) {
  EXPECT_EQ(QuadChar::VideoTypes(),
            (std::set<QuadChar>{Q("MOV "), Q("WMV "), Q("MPEG"), Q("MPG4"), Q("AVI "),
                                Q("M4V ")}));
  EXPECT_EQ(QuadChar::AudioTypes(),
            (std::set<QuadChar>{Q("MP3 "), Q("WAV "), Q("AU  "), Q("AIFF"), Q("M4A "),
                                Q("WMA "), Q("FLAC")}));
  const std::set<QuadChar>& native = QuadChar::NativelySupportedImageTypes();
  for (QuadChar q : {Q("JPEG"), Q("GIFf"), Q("PNGf"), Q("BMPf"), Q("TIFF")})
    EXPECT_TRUE(QuadChar::IsTypeInSet(q, native)) << Text(q);
  EXPECT_EQ(&native, &QuadChar::NativelySupportedImageTypes());

  // Completion from a platform reader's preferred extensions.
  std::set<QuadChar> set = {Q("JPEG")};
  QuadChar::AddImageTypesFromExtensions(
      set, {U("png"), U(""), U("heic"), U("jp2"), U("webp"), U("tiff")});
  EXPECT_EQ(set, (std::set<QuadChar>{Q("JPEG"), Q("PNGf"), Q("JP2 "), Q(".web"),
                                     Q("TIFF")}));
}

TEST(QNSafeStringUtilTest, BoundedCopyAndAppend) {
  char buf[4];
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(QNSafeStringUtil::strlcpy(buf, "hello", sizeof(buf)), 5u);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(QNSafeStringUtil::strlcpy(buf, "hi", sizeof(buf)), 2u);
  EXPECT_STREQ(buf, "hi");
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(QNSafeStringUtil::strlcpy(buf, "hello", 0), 5u);
  EXPECT_EQ(buf[0], 'x');

  char cat[8] = "ab";
  EXPECT_EQ(QNSafeStringUtil::strlcat(cat, "cd", sizeof(cat)), 4u);
  EXPECT_STREQ(cat, "abcd");
  EXPECT_EQ(QNSafeStringUtil::strlcat(cat, "efghij", sizeof(cat)), 10u);
  EXPECT_STREQ(cat, "abcdefg");
  // A full buffer without a terminator within size: nothing written.
  char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(QNSafeStringUtil::strlcat(full, "abc", sizeof(full)), 7u);
  EXPECT_EQ(std::string(full, 4), "wxyz");
  EXPECT_EQ(QNSafeStringUtil::strlcat(full, "abc", 0), 3u);
}

}  // namespace
}  // namespace QuadChar_test
