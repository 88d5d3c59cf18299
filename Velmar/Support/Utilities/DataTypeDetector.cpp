// File type detection: the extension table, the signature tests on the
// first bytes of the content, the text analysis that tells tab- and
// comma-separated, merge and plain text apart, and the table that combines
// the extension's verdict with the content's.
//
// Every test checks that the bytes it looks at are there before it reads
// them; the only number taken from the content (the header size of a
// .snd file) is merely compared.
#include "Velmar/Support/Utilities/DataTypeDetector.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {

namespace {

using Type = DataTypeDetector::KnownDataFormatsType;
using BOM = DataTypeDetector::UnicodeEncodingBOMType;

// Extension rows in the order they are tried; the first match wins.
constexpr std::pair<std::string_view, Type> kExtensionTable[] = {
    {".APP", DataTypeDetector::kFormatApplication},
    {".SEA", DataTypeDetector::kFormatApplication},
    {".CMD", DataTypeDetector::kFormatApplication},
    {".COM", DataTypeDetector::kFormatApplication},
    {".DLL", DataTypeDetector::kFormatApplication},
    {".LIB", DataTypeDetector::kFormatApplication},
    {".EXE", DataTypeDetector::kFormatApplication},
    {".OCX", DataTypeDetector::kFormatApplication},
    {".UNI", DataTypeDetector::kFormatUnicodeText},
    {".UTF8", DataTypeDetector::kFormatUnicodeText},
    {".UTX", DataTypeDetector::kFormatUnicodeText},
    {".UTXT", DataTypeDetector::kFormatUnicodeText},
    {".QN", DataTypeDetector::kFormatOldDatabase},
    {".QN2", DataTypeDetector::kFormatOldDatabase},
    {".QD3", DataTypeDetector::kFormatOldDatabase},
    {".QD5", DataTypeDetector::kFormatOldDatabase},
    {".QD7", DataTypeDetector::kFormatOldDatabase},
    {".USR", DataTypeDetector::kFormatOldDatabase},
    {".QNR12", DataTypeDetector::kFormatDatabase},
    {".QNRUR", DataTypeDetector::kFormatDatabase},
    {".TAB", DataTypeDetector::kFormatTabSeparated},
    {".TSV", DataTypeDetector::kFormatTabSeparated},
    {".CSV", DataTypeDetector::kFormatCommaSeparated},
    {".MER", DataTypeDetector::kFormatMerge},
    {".MERGE", DataTypeDetector::kFormatMerge},
    {".DBF", DataTypeDetector::kFormatDBF},
    {".HTM", DataTypeDetector::kFormatHTML},
    {".HTML", DataTypeDetector::kFormatHTML},
    {".XML", DataTypeDetector::kFormatXML},
    {".ZIP", DataTypeDetector::kFormatZIP},
    {".XLSX", DataTypeDetector::kFormatXLSX},
    {".XLS", DataTypeDetector::kFormatXLS},
    {".XLW", DataTypeDetector::kFormatXLS},
    {".TXT", DataTypeDetector::kFormatText},
    {".TEXT", DataTypeDetector::kFormatText},
    {".RTF", DataTypeDetector::kFormatText},
    {".DOC", DataTypeDetector::kFormatText},
};

// ASCII letters folded; the extensions of the table are ASCII.
bool EqualsNoCaseASCII(const unistring& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char16_t y = static_cast<unsigned char>(b[i]);
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Bytes whose Latin-1 category is control or no-break space, without the
// line-structure controls tab, line feed, vertical tab, form feed and
// carriage return.
constexpr std::array<bool, 256> MakeOddTable() {
  std::array<bool, 256> t{};
  for (int c = 0x00; c <= 0x08; ++c) t[c] = true;
  for (int c = 0x0E; c <= 0x1F; ++c) t[c] = true;
  for (int c = 0x7F; c <= 0x9F; ++c) t[c] = true;
  t[0xA0] = true;
  return t;
}
constexpr std::array<bool, 256> kOddByte = MakeOddTable();

bool StartsWith(const unsigned char* b, uint32_t n, std::initializer_list<unsigned char> sig,
                uint32_t at = 0) {
  if (n < at || n - at < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b + at);
}

// Counts what the text analysis needs over all n bytes.  A line feed and a
// carriage return each end a line.
Type AnalyseText(const unsigned char* b, uint32_t n, Type preset, bool hasBOM) {
  uint64_t firstTabs = 0, firstCommas = 0, firstQuotes = 0;
  uint64_t lineTabs = 0, lineCommas = 0, sumTabs = 0, sumCommas = 0, laterQuotes = 0;
  uint64_t lineEnds = 0, zeros = 0, odd = 0;
  bool inFirst = true, tabConsistent = true, commaConsistent = true;
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char c = b[i];
    if (c == 0) ++zeros;
    if (kOddByte[c]) ++odd;
    switch (c) {
      case 0x0A:
      case 0x0D:
        ++lineEnds;
        if (inFirst) {
          inFirst = false;
        } else {
          sumTabs += lineTabs;
          sumCommas += lineCommas;
          if (lineTabs != firstTabs) tabConsistent = false;
          if (lineCommas != firstCommas) commaConsistent = false;
        }
        lineTabs = lineCommas = 0;
        break;
      case '\t':
        ++(inFirst ? firstTabs : lineTabs);
        break;
      case ',':
        ++(inFirst ? firstCommas : lineCommas);
        break;
      case '"':
        ++(inFirst ? firstQuotes : laterQuotes);
        break;
      default:
        break;
    }
  }
  const uint64_t tabs = firstTabs + sumTabs;
  const uint64_t commas = firstCommas + sumCommas;
  const uint64_t quotes = firstQuotes + laterQuotes;
  Type result;
  if (tabConsistent && tabs > 0 && tabs > commas && tabs >= lineEnds) {
    result = DataTypeDetector::kFormatTabSeparated;
  } else if (!(firstQuotes > 0 && firstQuotes >= firstCommas) && quotes > 0 &&
             quotes + 2 >= 2 * lineEnds && zeros == 0 && odd == 0) {
    result = DataTypeDetector::kFormatMerge;
  } else if (commas > 0 && commaConsistent) {
    result = DataTypeDetector::kFormatCommaSeparated;
  } else if (zeros == 0 && odd == 0) {
    result = DataTypeDetector::kFormatPlainText;
  } else if (zeros > 0 || odd > n / 3) {
    result = preset;
  } else {
    result = DataTypeDetector::kFormatText;
  }
  if (hasBOM && (result == DataTypeDetector::kFormatUnknown ||
                 result == DataTypeDetector::kFormatPlainText ||
                 result == DataTypeDetector::kFormatText)) {
    result = DataTypeDetector::kFormatUnicodeText;
  }
  return result;
}

// Combines the extension's kind with the content's.
Type Combine(Type ext, Type content, bool nothingRead) {
  auto in = [content](std::initializer_list<Type> set) {
    return std::find(set.begin(), set.end(), content) != set.end();
  };
  using D = DataTypeDetector;
  switch (ext) {
    case D::kFormatUnknown:
      return content;
    case D::kFormatApplication:
      return in({D::kFormatUnknown, D::kFormatApplication, D::kFormatText}) ? ext : content;
    case D::kFormatText:
      return content == D::kFormatUnknown ? ext : content;
    case D::kFormatUnicodeText:
      return in({D::kFormatUnknown, D::kFormatPlainText, D::kFormatText, D::kFormatUnicodeText})
                 ? ext
                 : content;
    case D::kFormatOldDatabase:
      return in({D::kFormatOldDatabase, D::kFormatDatabase}) ? ext : content;
    case D::kFormatDatabase:
      return (content == D::kFormatDatabase || nothingRead) ? ext : content;
    case D::kFormatTabSeparated:
    case D::kFormatCommaSeparated:
    case D::kFormatMerge:
    case D::kFormatHTML:
    case D::kFormatXML:
      return in({D::kFormatUnknown, D::kFormatPlainText, D::kFormatText, D::kFormatUnicodeText,
                 D::kFormatTabSeparated, D::kFormatCommaSeparated, D::kFormatMerge})
                 ? ext
                 : content;
    case D::kFormatDBF:
      return ext;
    case D::kFormatZIP:
      return in({D::kFormatUnknown, D::kFormatText, D::kFormatZIP}) ? ext : content;
    case D::kFormatXLSX:
      return in({D::kFormatUnknown, D::kFormatText, D::kFormatZIP, D::kFormatXLSX}) ? ext : content;
    case D::kFormatXLS:
      if (in({D::kFormatUnknown, D::kFormatText, D::kFormatXLS})) return ext;
      return content == D::kFormatZIP ? D::kFormatXLSX : content;
    case D::kFormatAddOnPackage:
      return ext;
    default:
      return content;
  }
}

}  // namespace

DataTypeDetector::KnownDataFormatsType DataTypeDetector::GuessDataTypeFromExtensionOnly(
    const unistring& extension) {
  for (const auto& [ext, type] : kExtensionTable) {
    if (EqualsNoCaseASCII(extension, ext)) return type;
  }
  const unistring addOn = QuadChar::kType_QNAOP.GetFileExtension();
  if (!addOn.empty() && extension.CaseInsensitiveEqual(addOn)) return kFormatAddOnPackage;
  return kFormatUnknown;
}

DataTypeDetector::KnownDataFormatsType DataTypeDetector::GuessDataType(
    const UniversalPath& path, UnicodeEncodingBOMType* bom) const {
  if (bom) *bom = kBOMNone;
  if (mOptions == kDetectByExtensionOnly) return GuessDataTypeFromExtensionOnly(path.GetExtension());
  File file(path, File::Fork(0));
  return GuessDataType(file, bom);
}

DataTypeDetector::KnownDataFormatsType DataTypeDetector::GuessDataType(
    const File& file, UnicodeEncodingBOMType* bom) const {
  if (bom) *bom = kBOMNone;
  const KnownDataFormatsType fromExtension =
      mOptions == kDetectByContentOnly ? kFormatUnknown
                                       : GuessDataTypeFromExtensionOnly(file.GetPath().GetExtension());
  if (mOptions == kDetectByExtensionOnly) return fromExtension;
  return GuessDataType_internal(file, fromExtension, bom);
}

DataTypeDetector::KnownDataFormatsType DataTypeDetector::GuessDataType_internal(
    const File& file, KnownDataFormatsType fromExtension, UnicodeEncodingBOMType* bom) const {
  int64_t size = 0;
  if (File::GetFileSize(file.GetPath(), size).code != 0) return kFormatUnknown;

  // The first window of content, read through a descriptor of our own so
  // that the caller's File (open or not) is left alone.  The size asked for
  // is fixed; the file's reported size only tells whether to look.
  unsigned char bytes[kContentWindow];
  uint64_t count = 0;
  if (size > 0) {
    File reader(file.GetPath(), File::Fork(0));
    if (reader.Open(File::Permission(4), 0).code == 0) {
      reader.Read(bytes, sizeof bytes, 0, count);  // a short read keeps its count
      reader.Close();
    }
  }
  if (count > sizeof bytes) count = 0;
  const ByteBuffer buffer(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(count), 0);
  const bool nothingRead = count == 0;

  UnicodeEncodingBOMType found = kBOMNone;
  const KnownDataFormatsType fromContent = GuessDataType(buffer, &found);
  if (bom) *bom = found;
  if (mOptions != kDetectByExtensionAndContent) return fromContent;
  return Combine(fromExtension, fromContent, nothingRead);
}

DataTypeDetector::KnownDataFormatsType DataTypeDetector::GuessDataType(
    const ByteBuffer& buffer, UnicodeEncodingBOMType* bom) {
  uint32_t n = kContentWindow;
  const char* p = buffer.GetUnitPointerInternal(0, &n);
  if (!p || n == 0) return kFormatUnknown;
  n = std::min(n, kContentWindow);
  UnicodeEncodingBOMType found = kBOMNone;
  const KnownDataFormatsType type = GuessFromBytes(reinterpret_cast<const unsigned char*>(p), n, found);
  if (bom) *bom = found;
  return type;
}

DataTypeDetector::KnownDataFormatsType DataTypeDetector::GuessFromBytes(
    const unsigned char* b, uint32_t n, UnicodeEncodingBOMType& bom) {
  bom = kBOMNone;
  // Files the importer cannot take: unknown at once, no text analysis.
  constexpr KnownDataFormatsType kKnown = kFormatUnknown;
  bool skipToMarkup = false;

  // Windows executable.
  if (n >= 111 && b[0] == 0x4D) {
    if (b[1] == 0x5A && b[3] == 0 && b[5] == 0 && b[6] == 0 && b[7] == 0 && b[12] == 0xFF &&
        b[13] == 0xFF && b[72] == 0x21 && StartsWith(b, n, {0x44, 0x4F, 0x53}, 108))
      return kFormatApplication;
    skipToMarkup = true;
  }
  if (!skipToMarkup) {
    if (StartsWith(b, n, {0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00})) return kFormatApplication;
    if (b[0] == 0x00) {
      if (n >= 531 && StartsWith(b, n, {'Z', 'A', 'D', 'I', '2', '0'}, 525)) return kFormatOldDatabase;
      const bool zadi21 = StartsWith(b, n, {'Z', 'A', 'D', 'I', '2', '1'}, 525);
      if (zadi21 && StartsWith(b, n, {'7', '.'}, 546)) return kFormatOldDatabase;
      if (zadi21 && n >= 549 && b[548] == '.') return kFormatDatabase;
    }
    if (n >= 32) {
      static constexpr unsigned char kDBFVersions[] = {0x02, 0x03, 0x30, 0x31, 0x32, 0x43, 0x63,
                                                        0x83, 0x8B, 0xCB, 0xE5, 0xF5, 0xFB};
      if (std::find(std::begin(kDBFVersions), std::end(kDBFVersions), b[0]) !=
              std::end(kDBFVersions) &&
          b[12] == 0 && b[27] == 0 && b[28] <= 0x07 && b[29] != 0 && b[30] == 0 && b[31] == 0)
        return kFormatDBF;
    }
  }

  // Markup.
  if (HasString(b, n, unistring(u"<!DOCTYPE HTML>")) || HasString(b, n, unistring(u"<HTML>")))
    return kFormatHTML;
  if (HasString(b, n, unistring(u"<?XML"))) return kFormatXML;

  KnownDataFormatsType preset = kFormatUnknown;
  auto markFound = [&](UnicodeEncodingBOMType mark) {
    bom = mark;
    preset = kFormatUnicodeText;
  };

  if (n < 4) {
    if (StartsWith(b, n, {0xFF, 0xFE})) markFound(kBOMUTF16LE);
    else if (StartsWith(b, n, {0xFE, 0xFF})) markFound(kBOMUTF16BE);
    else if (StartsWith(b, n, {0xEF, 0xBB, 0xBF})) markFound(kBOMUTF8);
    return AnalyseText(b, n, preset, bom != kBOMNone);
  }

  bool toFtyp = false;
  if (b[0] == 0x50 && b[1] == 0x4B &&
      ((b[2] == 1 && b[3] == 2) || (b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) ||
       (b[2] == 7 && b[3] == 8)))
    return kFormatZIP;
  if (b[0] == 0xD0) {
    if (n >= 9 && StartsWith(b, n, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) && b[8] == 0)
      return kFormatXLS;
    toFtyp = true;
  }
  if (!toFtyp) {
    // Byte-order marks.
    if (StartsWith(b, n, {0xFF, 0xFE, 0x00, 0x00})) markFound(kBOMUTF32LE);
    else if (StartsWith(b, n, {0xFF, 0xFE})) markFound(kBOMUTF16LE);
    else if (StartsWith(b, n, {0xFE, 0xFF})) markFound(kBOMUTF16BE);
    else if (StartsWith(b, n, {0xEF, 0xBB, 0xBF})) markFound(kBOMUTF8);
    else if (StartsWith(b, n, {0x00, 0x00, 0xFE, 0xFF})) markFound(kBOMUTF32BE);
    if (bom != kBOMNone) return AnalyseText(b, n, preset, true);

    if (StartsWith(b, n, {'8', 'B', 'P', 'S', 0x00, 0x01})) return kKnown;
    if (StartsWith(b, n, {'.', 's', 'n', 'd'}) && n >= 8) {
      const uint32_t header = static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
                              static_cast<uint32_t>(b[6]) << 8 | b[7];
      if (header > 24 && b[4] <= 0x0E) return kKnown;
      toFtyp = true;
    }
  }
  if (!toFtyp) {
    if (StartsWith(b, n, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return kKnown;
    if (StartsWith(b, n, {'%', 'P', 'D', 'F', '-'}) || StartsWith(b, n, {'%', '!', 'P', 'S', '-'}))
      return kKnown;
    if (StartsWith(b, n, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0})) return kKnown;
  }
  if (StartsWith(b, n, {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'q', 't', ' '})) return kKnown;
  if (n >= 9 && StartsWith(b, n, {0, 0, 0x07, 0xB5, 'm', 'o', 'o', 'v'})) {
    if (b[8] == 0) return kKnown;
  }
  return AnalyseText(b, n, kFormatUnknown, false);
}

bool DataTypeDetector::HasString(const unsigned char* bytes, unsigned int len, const unistring& text) {
  if (!bytes) len = 0;
  const uint32_t m = std::min<uint32_t>(len, 512);
  if (m > 0) {
    // Each decoding is tried in turn until one yields the text: bytes of
    // 8-bit text usually decode as UTF-16 too (into unrelated characters),
    // and stopping there would make the case-insensitive match depend on
    // whether the byte count happens to be even.
    const char* p = reinterpret_cast<const char*>(bytes);
    for (Unicode::Encoding enc :
         {Unicode::kEncoding_UTF16Native, Unicode::kEncoding_UTF8, Unicode::kEncoding_MacRoman}) {
      unistring decoded;
      if (!decoded.ConvertFromNonUnichars(p, m, enc) || decoded.empty()) continue;
      unistring head;
      Unicode::TruncateGraphemes(head, decoded, static_cast<unsigned>(text.size()),
                                 Unicode::kTruncate_Plain);
      if (head.CaseInsensitiveCompare(text, 0) == 0) return true;
    }
  }
  if (text.size() > len) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i] & 0xFF) != bytes[i]) return false;
  }
  return true;
}

uint32_t DataTypeDetector::StandardBOMSize(const UnicodeEncodingBOMType& bom) {
  switch (bom) {
    case kBOMUTF8: return 3;
    case kBOMUTF16LE:
    case kBOMUTF16BE: return 2;
    case kBOMUTF32LE:
    case kBOMUTF32BE: return 4;
    default: return 0;
  }
}

}  // namespace Velmar
