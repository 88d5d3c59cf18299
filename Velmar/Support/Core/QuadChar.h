// Velmar::QuadChar: the four-character code of a data type.
//
// A QuadChar names the type of each stream of a container value (an image,
// a file, a movie, a PDF, a thumbnail size, a signature), of an import or
// export file, of a layout object kind and of the atoms read from MP4
// files.  It holds one unsigned 32-bit value whose bytes, least significant
// first, are the four characters of the code: "JPEG" is 0x4745504A and
// "EPS " ends with a space.  Codes compare and order by that value.
//
// Where a code has an upper-case and a lower-case form, the upper-case one
// names data stored in the value itself (embedded) and the lower-case one
// the same kind of data stored elsewhere (remote); GetRemoteQuad and
// GetEmbeddedQuad map between the two.
//
// The unit also holds Velmar::QNSafeStringUtil, bounded copying and
// appending of 8-bit C strings.
//
// Thread-safety: the constants and the video and audio sets are immutable.
// NativelySupportedImageTypes completes its set once, under a one-time
// initialisation, and the set is read-only afterwards.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class QuadChar {
 public:
  // kType_None (the value 0).
  constexpr QuadChar() = default;
  constexpr explicit QuadChar(uint32_t value) : mValue(value) {}
  // From four characters, first character in the lowest byte.
  constexpr explicit QuadChar(const char (&code)[5])
      : mValue(static_cast<uint32_t>(static_cast<unsigned char>(code[0])) |
               static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(code[3])) << 24) {}

  constexpr uint32_t GetValue() const { return mValue; }
  constexpr auto operator<=>(const QuadChar&) const = default;

  // ---- Named codes --------------------------------------------------------
  static const QuadChar kType_JPEG;
  static const QuadChar kType_jpeg;
  static const QuadChar kType_GIFf;
  static const QuadChar kType_gifF;
  static const QuadChar kType_PNG;
  static const QuadChar kType_png;
  static const QuadChar kType_BMP;
  static const QuadChar kType_bmp;
  static const QuadChar kType_DIB;
  static const QuadChar kType_TIFF;
  static const QuadChar kType_tiff;
  static const QuadChar kType_PICT;
  static const QuadChar kType_pict;
  static const QuadChar kType_META;
  static const QuadChar kType_meta;
  static const QuadChar kType_METO;
  static const QuadChar kType_EMFplus;
  static const QuadChar kType_EPS;
  static const QuadChar kType_eps;
  static const QuadChar kType_EPSF;
  static const QuadChar kType_epsf;
  static const QuadChar kType_PSD;
  static const QuadChar kType_psd;
  static const QuadChar kType_FPX;
  static const QuadChar kType_fpx;
  static const QuadChar kType_QIF;
  static const QuadChar kType_qif;
  static const QuadChar kType_SGI;
  static const QuadChar kType_sgi;
  static const QuadChar kType_TGA;
  static const QuadChar kType_tga;
  static const QuadChar kType_JP2;
  static const QuadChar kType_jp2;
  static const QuadChar kType_MACP;
  static const QuadChar kType_macp;
  static const QuadChar kType_SVG;
  static const QuadChar kType_GLYPH;
  static const QuadChar kType_PDF;
  static const QuadChar kType_pdf;
  static const QuadChar kType_HTML;
  static const QuadChar kType_html;
  static const QuadChar kType_FILE;
  static const QuadChar kType_file;
  static const QuadChar kType_ZLIB;
  static const QuadChar kType_zlib;
  static const QuadChar kType_FLDR;
  static const QuadChar kType_fldr;
  static const QuadChar kType_FORK;
  static const QuadChar kType_MOV;
  static const QuadChar kType_mov;
  static const QuadChar kType_moov;
  static const QuadChar kType_MooV;
  static const QuadChar kType_WMV;
  static const QuadChar kType_wmv;
  static const QuadChar kType_MPEG;
  static const QuadChar kType_mpeg;
  static const QuadChar kType_MP4;
  static const QuadChar kType_mp4;
  static const QuadChar kType_AVI;
  static const QuadChar kType_avi;
  static const QuadChar kType_M4V;
  static const QuadChar kType_m4v;
  static const QuadChar kType_MP3;
  static const QuadChar kType_mp3;
  static const QuadChar kType_MPG3;
  static const QuadChar kType_WAV;
  static const QuadChar kType_wav;
  static const QuadChar kType_AU;
  static const QuadChar kType_au;
  static const QuadChar kType_AIFF;
  static const QuadChar kType_aiff;
  static const QuadChar kType_M4A;
  static const QuadChar kType_m4a;
  static const QuadChar kType_WMA;
  static const QuadChar kType_wma;
  static const QuadChar kType_FLAC;
  static const QuadChar kType_flac;
  static const QuadChar kType_snd;
  static const QuadChar kType_UPR;
  static const QuadChar kType_upr;
  static const QuadChar kType_SIZE;
  static const QuadChar kType_DPI;
  static const QuadChar kType_ROT8;
  static const QuadChar kType_FRAME_COUNT;
  static const QuadChar kType_BARCODE;
  static const QuadChar kType_BARCODE_TYPE;
  static const QuadChar kType_FNAM;
  static const QuadChar kType_SIGN;
  static const QuadChar kType_REMO;
  static const QuadChar kType_ENCR;
  static const QuadChar kType_DEFER;
  static const QuadChar kType_MAIN;
  static const QuadChar kType_main;
  static const QuadChar kType_EMBO;
  static const QuadChar kType_XMLO;
  static const QuadChar kType_XMLO2;
  static const QuadChar kType_XMLD;
  static const QuadChar kType_AOID;
  static const QuadChar kType_STDIO;
  static const QuadChar kType_API;
  static const QuadChar kType_SignatureJSON;
  static const QuadChar kType_NQLConst;
  static const QuadChar kType_XLS;
  static const QuadChar kType_XLSX;
  static const QuadChar kType_XLS8;
  static const QuadChar kType_CSV;
  static const QuadChar kType_TAB;
  static const QuadChar kType_TSV;
  static const QuadChar kType_MER;
  static const QuadChar kType_TEXT;
  static const QuadChar kType_APPL;
  static const QuadChar kType_QD7;
  static const QuadChar kType_USR7;
  static const QuadChar kType_QDSL;
  static const QuadChar kType_QD12;
  static const QuadChar kType_QNRSL;
  static const QuadChar kType_QNUSR;
  static const QuadChar kType_QNAOP;
  static const QuadChar kObjType_Webviewer;
  static const QuadChar kObjType_Chart;
  static const QuadChar kAtom_ftyp;
  static const QuadChar kAtom_moov;
  static const QuadChar kAtom_mvhd;
  static const QuadChar kAtom_mdat;
  static const QuadChar kAtom_udta;
  static const QuadChar kAtom_meta;
  static const QuadChar kAtom_ilst;
  static const QuadChar kAtom_data;
  static const QuadChar kAtom_Title;
  static const QuadChar kAtom_Artist;
  static const QuadChar kAtom_Album;
  static const QuadChar kAtom_Year;
  static const QuadChar kAtom_Track;
  static const QuadChar kAtom_TrackCount;
  static const QuadChar kAtom_GenreText;
  static const QuadChar kAtom_GenreCode;
  static const QuadChar kAtom_Composer;
  static const QuadChar kAtom_CoverArt;
  static const QuadChar kType_Unknown;
  static const QuadChar kType_None;
  // ---- Classification -----------------------------------------------------
  bool IsRemotableType() const;  // embedded data that may be moved elsewhere
  bool IsRemoteType() const;     // the remote counterparts
  bool IsReservedType() const;
  bool IsExcludedFromCRC() const;
  bool IsSupportingType() const;  // data that describes another stream
  bool IsExportableType() const;
  bool IsFileType() const;
  bool IsPlainTextType() const;
  bool IsImageType() const;
  bool IsCoreImageType() const;
  bool IsImageTypeSupportedOnWindows() const;
  bool IsImageTypeSupportedOnMac() const;
  bool IsNativelySupportedImageType() const;
  bool IsNativelySupportedImageOrPDF() const;
  bool IsGlyphType() const;
  bool IsVideoType() const;
  bool IsAudioType() const;
  bool IsDocumentType() const;
  bool IsInteractiveType() const;
  bool IsQuillonType() const;
  bool IsLegacyQuillonType() const;

  // ---- Code sets ----------------------------------------------------------
  static const std::set<QuadChar>& VideoTypes();
  static const std::set<QuadChar>& AudioTypes();
  // The image types this platform reads: "JPEG", "GIFf", "PNGf", "BMPf",
  // "TIFF", completed on the first call with the types of the platform
  // image reader (see AddImageTypesFromExtensions).
  static const std::set<QuadChar>& NativelySupportedImageTypes();
  static bool IsTypeInSet(QuadChar type, const std::set<QuadChar>& set);
  // Adds to `set` the code that GetTypeFromFileExtension(ext, false) gives
  // for each preferred file-name extension (given without the leading
  // "."); empty extensions are skipped.  This is how the platform image
  // reader's list of readable types completes NativelySupportedImageTypes.
  static void AddImageTypesFromExtensions(
      std::set<QuadChar>& set, const std::vector<unistring>& extensions);

  // ---- Mappings -----------------------------------------------------------
  // The remote counterpart of an embedded code, kType_None for any other;
  // GetEmbeddedQuad is the inverse.
  QuadChar GetRemoteQuad() const;
  QuadChar GetEmbeddedQuad() const;

  // The display preference among the streams of one container value: -1
  // for supporting and remote types, 1 to 6 for the image kinds (6 best),
  // 7 for kType_None, 0 for every other code.
  int GetPriority() const;

  // Four code units, one per byte, first character first.
  unistring GetQuadAsText() const;
  // The low bytes of the first four units.  A text of fewer units sets the
  // bytes it has; the missing ones are 0.
  void SetQuadAsText(const unistring& text);

  // The file-name extension with its "." (".jpg"), or empty.
  unistring GetFileExtension() const;

  // The code of a file-name extension (with or without the "."), compared
  // without case.  An unknown extension gives "FILE" when `fileIfUnknown`
  // is set, else a code made of "." and the next three characters of the
  // extension, "?" standing for each one it lacks.
  static QuadChar GetTypeFromFileExtension(const unistring& ext,
                                           bool fileIfUnknown);
  // The code of a MIME type, compared without case; "FILE" when unknown.
  static QuadChar GetTypeFromMime(const unistring& mime);
  // Whether the extension (with its ".") is that of a common archive or
  // compressed format, compared without case.
  static bool IsKnownCommonCompressionExtension(const unistring& ext);

 private:
  uint32_t mValue = 0;
};

inline constexpr QuadChar QuadChar::kType_JPEG{"JPEG"};
inline constexpr QuadChar QuadChar::kType_jpeg{"jpeg"};
inline constexpr QuadChar QuadChar::kType_GIFf{"GIFf"};
inline constexpr QuadChar QuadChar::kType_gifF{"gifF"};
inline constexpr QuadChar QuadChar::kType_PNG{"PNGf"};
inline constexpr QuadChar QuadChar::kType_png{"pngF"};
inline constexpr QuadChar QuadChar::kType_BMP{"BMPf"};
inline constexpr QuadChar QuadChar::kType_bmp{"bmpF"};
inline constexpr QuadChar QuadChar::kType_DIB{"DIB "};
inline constexpr QuadChar QuadChar::kType_TIFF{"TIFF"};
inline constexpr QuadChar QuadChar::kType_tiff{"tiff"};
inline constexpr QuadChar QuadChar::kType_PICT{"PICT"};
inline constexpr QuadChar QuadChar::kType_pict{"pict"};
inline constexpr QuadChar QuadChar::kType_META{"META"};
inline constexpr QuadChar QuadChar::kType_meta{"meta"};
inline constexpr QuadChar QuadChar::kType_METO{"METO"};
inline constexpr QuadChar QuadChar::kType_EMFplus{"EMF+"};
inline constexpr QuadChar QuadChar::kType_EPS{"EPS "};
inline constexpr QuadChar QuadChar::kType_eps{"eps "};
inline constexpr QuadChar QuadChar::kType_EPSF{"EPSF"};
inline constexpr QuadChar QuadChar::kType_epsf{"epsf"};
inline constexpr QuadChar QuadChar::kType_PSD{"8BPS"};
inline constexpr QuadChar QuadChar::kType_psd{"8bps"};
inline constexpr QuadChar QuadChar::kType_FPX{"FPix"};
inline constexpr QuadChar QuadChar::kType_fpx{"fpIX"};
inline constexpr QuadChar QuadChar::kType_QIF{"qtif"};
inline constexpr QuadChar QuadChar::kType_qif{"QTIF"};
inline constexpr QuadChar QuadChar::kType_SGI{".SGI"};
inline constexpr QuadChar QuadChar::kType_sgi{".sgi"};
inline constexpr QuadChar QuadChar::kType_TGA{"TPIC"};
inline constexpr QuadChar QuadChar::kType_tga{"tpic"};
inline constexpr QuadChar QuadChar::kType_JP2{"JP2 "};
inline constexpr QuadChar QuadChar::kType_jp2{"jp2 "};
inline constexpr QuadChar QuadChar::kType_MACP{"PNTG"};
inline constexpr QuadChar QuadChar::kType_macp{"pntg"};
inline constexpr QuadChar QuadChar::kType_SVG{"SVG "};
inline constexpr QuadChar QuadChar::kType_GLYPH{"GLPH"};
inline constexpr QuadChar QuadChar::kType_PDF{"PDF "};
inline constexpr QuadChar QuadChar::kType_pdf{"pdf "};
inline constexpr QuadChar QuadChar::kType_HTML{"HTML"};
inline constexpr QuadChar QuadChar::kType_html{"html"};
inline constexpr QuadChar QuadChar::kType_FILE{"FILE"};
inline constexpr QuadChar QuadChar::kType_file{"file"};
inline constexpr QuadChar QuadChar::kType_ZLIB{"ZLIB"};
inline constexpr QuadChar QuadChar::kType_zlib{"zlib"};
inline constexpr QuadChar QuadChar::kType_FLDR{"FLDR"};
inline constexpr QuadChar QuadChar::kType_fldr{"fldr"};
inline constexpr QuadChar QuadChar::kType_FORK{"FORK"};
inline constexpr QuadChar QuadChar::kType_MOV{"MOV "};
inline constexpr QuadChar QuadChar::kType_mov{"mov "};
inline constexpr QuadChar QuadChar::kType_moov{"moov"};
inline constexpr QuadChar QuadChar::kType_MooV{"MooV"};
inline constexpr QuadChar QuadChar::kType_WMV{"WMV "};
inline constexpr QuadChar QuadChar::kType_wmv{"wmv "};
inline constexpr QuadChar QuadChar::kType_MPEG{"MPEG"};
inline constexpr QuadChar QuadChar::kType_mpeg{"mpeg"};
inline constexpr QuadChar QuadChar::kType_MP4{"MPG4"};
inline constexpr QuadChar QuadChar::kType_mp4{"mpg4"};
inline constexpr QuadChar QuadChar::kType_AVI{"AVI "};
inline constexpr QuadChar QuadChar::kType_avi{"avi "};
inline constexpr QuadChar QuadChar::kType_M4V{"M4V "};
inline constexpr QuadChar QuadChar::kType_m4v{"m4v "};
inline constexpr QuadChar QuadChar::kType_MP3{"MP3 "};
inline constexpr QuadChar QuadChar::kType_mp3{"mp3 "};
inline constexpr QuadChar QuadChar::kType_MPG3{"MPG3"};
inline constexpr QuadChar QuadChar::kType_WAV{"WAV "};
inline constexpr QuadChar QuadChar::kType_wav{"wav "};
inline constexpr QuadChar QuadChar::kType_AU{"AU  "};
inline constexpr QuadChar QuadChar::kType_au{"au  "};
inline constexpr QuadChar QuadChar::kType_AIFF{"AIFF"};
inline constexpr QuadChar QuadChar::kType_aiff{"aiff"};
inline constexpr QuadChar QuadChar::kType_M4A{"M4A "};
inline constexpr QuadChar QuadChar::kType_m4a{"m4a "};
inline constexpr QuadChar QuadChar::kType_WMA{"WMA "};
inline constexpr QuadChar QuadChar::kType_wma{"wma "};
inline constexpr QuadChar QuadChar::kType_FLAC{"FLAC"};
inline constexpr QuadChar QuadChar::kType_flac{"flac"};
inline constexpr QuadChar QuadChar::kType_snd{"snd "};
inline constexpr QuadChar QuadChar::kType_UPR{"UPR "};
inline constexpr QuadChar QuadChar::kType_upr{"upr "};
inline constexpr QuadChar QuadChar::kType_SIZE{"SIZE"};
inline constexpr QuadChar QuadChar::kType_DPI{"DPI_"};
inline constexpr QuadChar QuadChar::kType_ROT8{"ROT8"};
inline constexpr QuadChar QuadChar::kType_FRAME_COUNT{"FRM#"};
inline constexpr QuadChar QuadChar::kType_BARCODE{"BAR#"};
inline constexpr QuadChar QuadChar::kType_BARCODE_TYPE{"BART"};
inline constexpr QuadChar QuadChar::kType_FNAM{"FNAM"};
inline constexpr QuadChar QuadChar::kType_SIGN{"SIGN"};
inline constexpr QuadChar QuadChar::kType_REMO{"REMO"};
inline constexpr QuadChar QuadChar::kType_ENCR{"ENCR"};
inline constexpr QuadChar QuadChar::kType_DEFER{"TEMP"};
inline constexpr QuadChar QuadChar::kType_MAIN{"MAIN"};
inline constexpr QuadChar QuadChar::kType_main{"main"};
inline constexpr QuadChar QuadChar::kType_EMBO{"EMBO"};
inline constexpr QuadChar QuadChar::kType_XMLO{"XMLO"};
inline constexpr QuadChar QuadChar::kType_XMLO2{"XML2"};
inline constexpr QuadChar QuadChar::kType_XMLD{"XMLD"};
inline constexpr QuadChar QuadChar::kType_AOID{"AOID"};
inline constexpr QuadChar QuadChar::kType_STDIO{"STDO"};
inline constexpr QuadChar QuadChar::kType_API{"API "};
inline constexpr QuadChar QuadChar::kType_SignatureJSON{"sgnt"};
inline constexpr QuadChar QuadChar::kType_NQLConst{"NQLx"};
inline constexpr QuadChar QuadChar::kType_XLS{"XLS "};
inline constexpr QuadChar QuadChar::kType_XLSX{"XLSX"};
inline constexpr QuadChar QuadChar::kType_XLS8{"XLS8"};
inline constexpr QuadChar QuadChar::kType_CSV{"CSV "};
inline constexpr QuadChar QuadChar::kType_TAB{"TAB "};
inline constexpr QuadChar QuadChar::kType_TSV{"TSV "};
inline constexpr QuadChar QuadChar::kType_MER{"MERG"};
inline constexpr QuadChar QuadChar::kType_TEXT{"TEXT"};
inline constexpr QuadChar QuadChar::kType_APPL{"APPL"};
inline constexpr QuadChar QuadChar::kType_QD7{"QD7 "};
inline constexpr QuadChar QuadChar::kType_USR7{"USR7"};
inline constexpr QuadChar QuadChar::kType_QDSL{"QDSL"};
inline constexpr QuadChar QuadChar::kType_QD12{"QD12"};
inline constexpr QuadChar QuadChar::kType_QNRSL{"QNSL"};
inline constexpr QuadChar QuadChar::kType_QNUSR{"QNUR"};
inline constexpr QuadChar QuadChar::kType_QNAOP{"QNAO"};
inline constexpr QuadChar QuadChar::kObjType_Webviewer{"WEBV"};
inline constexpr QuadChar QuadChar::kObjType_Chart{"CHRT"};
inline constexpr QuadChar QuadChar::kAtom_ftyp{"ftyp"};
inline constexpr QuadChar QuadChar::kAtom_moov{"moov"};
inline constexpr QuadChar QuadChar::kAtom_mvhd{"mvhd"};
inline constexpr QuadChar QuadChar::kAtom_mdat{"mdat"};
inline constexpr QuadChar QuadChar::kAtom_udta{"udta"};
inline constexpr QuadChar QuadChar::kAtom_meta{"meta"};
inline constexpr QuadChar QuadChar::kAtom_ilst{"ilst"};
inline constexpr QuadChar QuadChar::kAtom_data{"data"};
inline constexpr QuadChar QuadChar::kAtom_Title{"@nam"};
inline constexpr QuadChar QuadChar::kAtom_Artist{"@ART"};
inline constexpr QuadChar QuadChar::kAtom_Album{"@alb"};
inline constexpr QuadChar QuadChar::kAtom_Year{"@day"};
inline constexpr QuadChar QuadChar::kAtom_Track{"trkn"};
inline constexpr QuadChar QuadChar::kAtom_TrackCount{"trkc"};
inline constexpr QuadChar QuadChar::kAtom_GenreText{"@gen"};
inline constexpr QuadChar QuadChar::kAtom_GenreCode{"gnre"};
inline constexpr QuadChar QuadChar::kAtom_Composer{"@wrt"};
inline constexpr QuadChar QuadChar::kAtom_CoverArt{"covr"};
inline constexpr QuadChar QuadChar::kType_Unknown{"Ukno"};
inline constexpr QuadChar QuadChar::kType_None{};
// Bounded copying and appending of 8-bit zero-terminated strings.
class QNSafeStringUtil {
 public:
  QNSafeStringUtil() = delete;

  // Copies `src` into the `size` bytes at `dst`, truncating and always
  // terminating (nothing is written when `size` is 0).  Returns the length
  // of `src`; a result >= size means the copy was truncated.
  static size_t strlcpy(char* dst, const char* src, size_t size);
  // Appends `src` to the text in the `size` bytes at `dst`, truncating and
  // terminating.  Returns the length the text at `dst` had plus the length
  // of `src`; when `dst` holds no terminator within `size` bytes nothing is
  // written and the result is size plus the length of `src`.
  static size_t strlcat(char* dst, const char* src, size_t size);
};

}  // namespace Velmar
