// Four-character type codes: classification, priorities and the mappings to
// file-name extensions and MIME types.
//
// Every table here is written with the codes spelled out as text, in the
// order in which lookups try them; the first match wins.  Extension and MIME
// comparisons ignore case (the engine string's simple case mapping).
#include "Velmar/Support/Core/QuadChar.h"

#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <utility>

namespace Velmar {

namespace {

constexpr QuadChar Q(const char (&code)[5]) { return QuadChar(code); }

bool In(QuadChar q, std::initializer_list<QuadChar> codes) {
  for (QuadChar c : codes) {
    if (c == q) return true;
  }
  return false;
}

unistring FromASCII(std::string_view ascii) {
  unistring out;
  out.reserve(ascii.size());
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// Whether `text` equals the ASCII `ascii`, ignoring case.
bool EqualsNoCase(const unistring& text, std::string_view ascii) {
  return text.size() == ascii.size() && text.CaseInsensitiveEqual(FromASCII(ascii));
}

// Embedded code and its remote counterpart.
constexpr std::pair<QuadChar, QuadChar> kRemotePairs[] = {
    {Q("FILE"), Q("file")}, {Q("ZLIB"), Q("zlib")}, {Q("FLDR"), Q("fldr")},
    {Q("JPEG"), Q("jpeg")}, {Q("PNGf"), Q("pngF")}, {Q("GIFf"), Q("gifF")},
    {Q("BMPf"), Q("bmpF")}, {Q("TIFF"), Q("tiff")}, {Q("PICT"), Q("pict")},
    {Q("qtif"), Q("QTIF")}, {Q(".SGI"), Q(".sgi")}, {Q("TPIC"), Q("tpic")},
    {Q("JP2 "), Q("jp2 ")}, {Q("PNTG"), Q("pntg")}, {Q("8BPS"), Q("8bps")},
    {Q("FPix"), Q("fpIX")}, {Q("META"), Q("meta")}, {Q("EPS "), Q("eps ")},
    {Q("EPSF"), Q("epsf")}, {Q("MOV "), Q("mov ")}, {Q("WMV "), Q("wmv ")},
    {Q("MPEG"), Q("mpeg")}, {Q("MPG4"), Q("mpg4")}, {Q("AVI "), Q("avi ")},
    {Q("M4V "), Q("m4v ")}, {Q("MP3 "), Q("mp3 ")}, {Q("WAV "), Q("wav ")},
    {Q("AU  "), Q("au  ")}, {Q("AIFF"), Q("aiff")}, {Q("M4A "), Q("m4a ")},
    {Q("WMA "), Q("wma ")}, {Q("PDF "), Q("pdf ")}, {Q("HTML"), Q("html")},
};

constexpr std::pair<QuadChar, std::string_view> kFileExtensions[] = {
    {Q("ZLIB"), ".gz"},     {Q("FLDR"), ".xar"},    {Q("JPEG"), ".jpg"},
    {Q("PNGf"), ".png"},    {Q("GIFf"), ".gif"},    {Q("BMPf"), ".bmp"},
    {Q("TIFF"), ".tif"},    {Q("PICT"), ".pct"},    {Q("qtif"), ".qif"},
    {Q(".SGI"), ".sgi"},    {Q("TPIC"), ".tga"},    {Q("JP2 "), ".jp2"},
    {Q("PNTG"), ".mac"},    {Q("8BPS"), ".psd"},    {Q("FPix"), ".fpx"},
    {Q("SVG "), ".svg"},    {Q("META"), ".wmf"},    {Q("METO"), ".wmf"},
    {Q("EPS "), ".eps"},    {Q("EPSF"), ".epsf"},   {Q("MOV "), ".mov"},
    {Q("WMV "), ".wmv"},    {Q("MPEG"), ".mpg"},    {Q("MPG4"), ".mp4"},
    {Q("AVI "), ".avi"},    {Q("M4V "), ".m4v"},    {Q("MP3 "), ".mp3"},
    {Q("WAV "), ".wav"},    {Q("AU  "), ".au"},     {Q("AIFF"), ".aif"},
    {Q("M4A "), ".m4a"},    {Q("WMA "), ".wma"},    {Q("PDF "), ".pdf"},
    {Q("HTML"), ".htm"},    {Q("TSV "), ".tsv"},    {Q("MERG"), ".mer"},
    {Q("QD12"), ".qnr12"},  {Q("QNSL"), ".qnrsl"},  {Q("QNUR"), ".qnrur"},
    {Q("QNAO"), ".qnaddon"},
};

// Extension (with its ".") to code, tried in order.
constexpr std::pair<std::string_view, QuadChar> kExtensionTypes[] = {
    {".pdf", Q("PDF ")},      {".jpg", Q("JPEG")},     {".jpeg", Q("JPEG")},
    {".heic", Q("JPEG")},     {".png", Q("PNGf")},     {".svg", Q("SVG ")},
    {".gif", Q("GIFf")},      {".bmp", Q("BMPf")},     {".dib", Q("BMPf")},
    {".tif", Q("TIFF")},      {".tiff", Q("TIFF")},    {".pct", Q("PICT")},
    {".pict", Q("PICT")},     {".qif", Q("qtif")},     {".qti", Q("qtif")},
    {".qtif", Q("qtif")},     {".sgi", Q(".SGI")},     {".tga", Q("TPIC")},
    {".jp2", Q("JP2 ")},      {".mac", Q("PNTG")},     {".psd", Q("8BPS")},
    {".fpx", Q("FPix")},      {".fpix", Q("FPix")},    {".wmf", Q("META")},
    {".emf", Q("META")},      {".eps", Q("EPS ")},     {".epsf", Q("EPSF")},
    {".gz", Q("ZLIB")},       {".JFIF", Q("JPEG")},    {".jpe", Q("JPEG")},
    {".mp3", Q("MP3 ")},      {".wav", Q("WAV ")},     {".wave", Q("WAV ")},
    {".au", Q("AU  ")},       {".aif", Q("AIFF")},     {".aiff", Q("AIFF")},
    {".m4a", Q("M4A ")},      {".wma", Q("WMA ")},     {".flac", Q("FLAC")},
    {".mov", Q("MOV ")},      {".qt", Q("MOV ")},      {".wmv", Q("WMV ")},
    {".mpg", Q("MPEG")},      {".mpeg", Q("MPEG")},    {".mp4", Q("MPG4")},
    {".avi", Q("AVI ")},      {".m4v", Q("M4V ")},     {".qd7", Q("QD7 ")},
    {".usr", Q("USR7")},      {".qdsl", Q("QDSL")},    {".qnr12", Q("QD12")},
    {".upr", Q("UPR ")},      {".qnrsl", Q("QNSL")},   {".qnrur", Q("QNUR")},
    {".qnaddon", Q("QNAO")},  {".csv", Q("CSV ")},     {".tab", Q("TAB ")},
    {".tsv", Q("TSV ")},      {".mer", Q("MERG")},     {".xls", Q("XLS ")},
    {".xlsx", Q("XLSX")},     {".htm", Q("HTML")},     {".html", Q("HTML")},
    {".xml", Q("XML2")},      {".txt", Q("TEXT")},     {".log", Q("TEXT")},
    {".json", Q("TEXT")},
};

// MIME type to code, tried in order.
constexpr std::pair<std::string_view, QuadChar> kMimeTypes[] = {
    {"application/pdf", Q("PDF ")},
    {"application/postscript", Q("EPS ")},
    {"audio/mp4", Q("MPG4")},
    {"video/mp4", Q("MPG4")},
    {"audio/mpeg", Q("MP3 ")},
    {"video/mpeg", Q("MPEG")},
    {"video/x-m4v", Q("M4V ")},
    {"audio/basic", Q("AU  ")},
    {"audio/x-ms-wma", Q("WMA ")},
    {"audio/vnd.wave", Q("WAV ")},
    {"audio/x-aiff", Q("AIFF")},
    {"image/gif", Q("GIFf")},
    {"image/bmp", Q("BMPf")},
    {"image/pjpeg", Q("JPEG")},
    {"image/jpeg", Q("JPEG")},
    {"image/png", Q("PNGf")},
    {"image/svg+xml", Q("SVG ")},
    {"image/tiff", Q("TIFF")},
    {"image/x-pict", Q("PICT")},
    {"image/x-macpaint", Q("PNTG")},
    {"image/vnd.adobe.photoshop", Q("8BPS")},
    {"image/vnd.fpx", Q("FPix")},
    {"text/html", Q("HTML")},
    {"video/quicktime", Q("MOV ")},
    {"video/x-ms-wmv", Q("WMV ")},
    {"video/x-msvideo", Q("AVI ")},
};

constexpr std::string_view kCompressionExtensions[] = {
    ".7z",   ".zip",  ".ace",     ".arc",    ".arj",      ".bz2",   ".cab",
    ".dmg",  ".gz",   ".j",       ".jar",    ".lha",      ".lz",    ".lzh",
    ".lzma", ".lzo",  ".rar",     ".s7z",    ".sit",      ".sitx",  ".tar.bz2",
    ".tar.gz", ".tar.lzma", ".tar.Z", ".tbz2", ".tgz",    ".xlsx",  ".Z",
};

// The extensions of the image types the platform image reader reports.
// The Linux build has no platform image reader list yet, so the natively
// supported set stays at the five types every build reads.
std::vector<unistring> PlatformReadableImageExtensions() { return {}; }

}  // namespace

// ---------------------------------------------------------------------------
// Classification

bool QuadChar::IsRemotableType() const {
  for (const auto& [embedded, remote] : kRemotePairs) {
    if (embedded == *this) return true;
  }
  return false;
}

bool QuadChar::IsRemoteType() const {
  for (const auto& [embedded, remote] : kRemotePairs) {
    if (remote == *this) return true;
  }
  return false;
}

bool QuadChar::IsReservedType() const {
  return In(*this, {Q("REMO"), Q("ENCR"), Q("main"), Q("SIGN")}) || IsRemoteType();
}

bool QuadChar::IsExcludedFromCRC() const {
  return In(*this, {Q("ENCR"), Q("GLPH")}) || IsRemoteType();
}

bool QuadChar::IsSupportingType() const {
  return In(*this, {Q("SIZE"), Q("DPI_"), Q("ROT8"), Q("FRM#"), Q("FORK"),
                    Q("FNAM"), Q("SIGN"), Q("REMO"), Q("ENCR"), Q("GLPH")});
}

bool QuadChar::IsExportableType() const {
  return !In(*this, {Q("XMLO"), Q("XML2"), Q("snd "), Q("EMBO")});
}

bool QuadChar::IsFileType() const { return In(*this, {Q("FILE"), Q("ZLIB")}); }

bool QuadChar::IsPlainTextType() const {
  return In(*this, {Q("TEXT"), Q("CSV "), Q("TAB "), Q("TSV "), Q("MERG"),
                    Q("HTML"), Q("XML2"), Q("SVG ")});
}

bool QuadChar::IsImageType() const {
  return In(*this, {Q("JPEG"), Q("GIFf"), Q("PICT"), Q("PNGf"), Q("BMPf"),
                    Q("DIB "), Q("TIFF"), Q("META"), Q("EPS "), Q("EPSF"),
                    Q("JP2 "), Q("PDF "), Q("8BPS"), Q("FPix"), Q("qtif"),
                    Q(".SGI"), Q("TPIC"), Q("PNTG"), Q("SVG ")});
}

bool QuadChar::IsCoreImageType() const {
  return In(*this, {Q("JPEG"), Q("GIFf"), Q("PNGf"), Q("BMPf"), Q("TIFF")});
}

bool QuadChar::IsImageTypeSupportedOnWindows() const { return IsCoreImageType(); }

bool QuadChar::IsImageTypeSupportedOnMac() const {
  return IsCoreImageType() ||
         In(*this, {Q("PDF "), Q("JP2 "), Q("8BPS"), Q("FPix"), Q("qtif"),
                    Q(".SGI"), Q("TPIC"), Q("PNTG")});
}

bool QuadChar::IsNativelySupportedImageType() const {
  return IsTypeInSet(*this, NativelySupportedImageTypes());
}

bool QuadChar::IsNativelySupportedImageOrPDF() const {
  return *this == Q("PDF ") || IsNativelySupportedImageType();
}

bool QuadChar::IsGlyphType() const { return In(*this, {Q("PNGf"), Q("SVG ")}); }

bool QuadChar::IsVideoType() const { return IsTypeInSet(*this, VideoTypes()); }

bool QuadChar::IsAudioType() const { return IsTypeInSet(*this, AudioTypes()); }

bool QuadChar::IsDocumentType() const { return *this == Q("PDF "); }

bool QuadChar::IsInteractiveType() const {
  return IsVideoType() || IsAudioType() || In(*this, {Q("PDF "), Q("HTML")});
}

bool QuadChar::IsQuillonType() const {
  return In(*this, {Q("QD12"), Q("QNSL"), Q("QNUR"), Q("QNAO")});
}

bool QuadChar::IsLegacyQuillonType() const {
  return In(*this, {Q("QD7 "), Q("QDSL"), Q("USR7")});
}

// ---------------------------------------------------------------------------
// Code sets

const std::set<QuadChar>& QuadChar::VideoTypes() {
  static const std::set<QuadChar> sVideoTypes = {
      Q("MOV "), Q("WMV "), Q("MPEG"), Q("MPG4"), Q("AVI "), Q("M4V ")};
  return sVideoTypes;
}

const std::set<QuadChar>& QuadChar::AudioTypes() {
  static const std::set<QuadChar> sAudioTypes = {
      Q("MP3 "), Q("WAV "), Q("AU  "), Q("AIFF"), Q("M4A "), Q("WMA "), Q("FLAC")};
  return sAudioTypes;
}

const std::set<QuadChar>& QuadChar::NativelySupportedImageTypes() {
  static std::set<QuadChar> sNativelySupportedImageTypes = {
      Q("JPEG"), Q("GIFf"), Q("PNGf"), Q("BMPf"), Q("TIFF")};
  static std::once_flag sCompleted;
  std::call_once(sCompleted, [] {
    AddImageTypesFromExtensions(sNativelySupportedImageTypes,
                                PlatformReadableImageExtensions());
  });
  return sNativelySupportedImageTypes;
}

bool QuadChar::IsTypeInSet(QuadChar type, const std::set<QuadChar>& set) {
  return set.count(type) != 0;
}

void QuadChar::AddImageTypesFromExtensions(
    std::set<QuadChar>& set, const std::vector<unistring>& extensions) {
  for (const unistring& ext : extensions) {
    if (ext.empty()) continue;
    set.insert(GetTypeFromFileExtension(u"." + ext, false));
  }
}

// ---------------------------------------------------------------------------
// Mappings

QuadChar QuadChar::GetRemoteQuad() const {
  for (const auto& [embedded, remote] : kRemotePairs) {
    if (embedded == *this) return remote;
  }
  return kType_None;
}

QuadChar QuadChar::GetEmbeddedQuad() const {
  for (const auto& [embedded, remote] : kRemotePairs) {
    if (remote == *this) return embedded;
  }
  return kType_None;
}

int QuadChar::GetPriority() const {
  if (IsSupportingType() || IsRemoteType()) return -1;
  if (In(*this, {Q("BMPf"), Q("PDF ")})) return 1;
  if (In(*this, {Q("TIFF"), Q("META")})) return 2;
  if (*this == Q("GIFf")) return 3;
  if (*this == Q("PNGf")) return 4;
  if (In(*this, {Q("PICT"), Q("DIB ")})) return 5;
  if (*this == Q("JPEG")) return 6;
  if (*this == kType_None) return 7;
  return 0;
}

unistring QuadChar::GetQuadAsText() const {
  unistring text(4, u'\0');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char16_t>((mValue >> (8 * i)) & 0xFF);
  return text;
}

void QuadChar::SetQuadAsText(const unistring& text) {
  mValue = 0;
  const size_t n = text.size() < 4 ? text.size() : 4;
  for (size_t i = 0; i < n; ++i)
    mValue |= static_cast<uint32_t>(text[i] & 0xFF) << (8 * i);
}

unistring QuadChar::GetFileExtension() const {
  for (const auto& [code, ext] : kFileExtensions) {
    if (code == *this) return FromASCII(ext);
  }
  return unistring();
}

QuadChar QuadChar::GetTypeFromFileExtension(const unistring& ext,
                                            bool fileIfUnknown) {
  unistring dotted = ext;
  if (!dotted.empty() && dotted[0] != u'.') dotted.insert(dotted.begin(), u'.');
  for (const auto& [candidate, code] : kExtensionTypes) {
    if (EqualsNoCase(dotted, candidate)) return code;
  }
  if (fileIfUnknown) return kType_FILE;
  uint32_t value = '.';
  for (size_t i = 1; i <= 3; ++i) {
    const uint32_t byte = i < dotted.size() ? (dotted[i] & 0xFF) : '?';
    value |= byte << (8 * i);
  }
  return QuadChar(value);
}

QuadChar QuadChar::GetTypeFromMime(const unistring& mime) {
  for (const auto& [candidate, code] : kMimeTypes) {
    if (EqualsNoCase(mime, candidate)) return code;
  }
  const size_t slash = mime.find(u'/');
  if (slash != unistring::npos) {
    const unistring type = mime.substr(0, slash);
    if (EqualsNoCase(type, "text")) return kType_TEXT;
    if (EqualsNoCase(type, "application")) {
      unistring rest = mime.substr(slash + 1);
      rest.Lowercase(0);
      if (rest.find(u"json") != unistring::npos || rest.find(u"xml") != unistring::npos)
        return kType_TEXT;
    }
  }
  return kType_FILE;
}

bool QuadChar::IsKnownCommonCompressionExtension(const unistring& ext) {
  for (std::string_view candidate : kCompressionExtensions) {
    if (EqualsNoCase(ext, candidate)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// QNSafeStringUtil

size_t QNSafeStringUtil::strlcpy(char* dst, const char* src, size_t size) {
  const size_t srcLength = std::strlen(src);
  if (size == 0) return srcLength;
  const size_t copied = srcLength < size ? srcLength : size - 1;
  std::memcpy(dst, src, copied);
  dst[copied] = '\0';
  return srcLength;
}

size_t QNSafeStringUtil::strlcat(char* dst, const char* src, size_t size) {
  const size_t srcLength = std::strlen(src);
  const void* end = std::memchr(dst, '\0', size);
  if (end == nullptr) return size + srcLength;
  const size_t dstLength = static_cast<const char*>(end) - dst;
  const size_t room = size - dstLength - 1;
  const size_t copied = srcLength < room ? srcLength : room;
  std::memcpy(dst + dstLength, src, copied);
  dst[dstLength + copied] = '\0';
  return dstLength + srcLength;
}

}  // namespace Velmar
