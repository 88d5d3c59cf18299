// Velmar::DataTypeDetector: tells which kind of data file a path holds.
//
// Import and the readers of text resources and text downloads ask it for
// the kind of a file: by its extension, by the first 4,096 bytes of its
// content, or by both combined (the default).  It also reports the Unicode
// byte-order mark the content starts with.  Unrecognised files, and files
// the importer cannot take (images, PDF, MIDI, movies), come back as
// kFormatUnknown; the detector never reports an error.
//
// At most 4,096 bytes of a file are read, and the markup test decodes at
// most 512 of them.  No length or offset found inside the content is used
// for anything but a comparison.
//
// Thread-safety: a detector holds only its options and reads every file
// through its own buffer, so separate detectors may run on separate threads.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class ByteBuffer;
class File;
class UniversalPath;

class DataTypeDetector {
 public:
  enum DetectorOptions : int32_t {
    kDetectByExtensionAndContent = 0,
    kDetectByContentOnly = 1,
    kDetectByExtensionOnly = 2,  // the file is never opened
  };

  enum KnownDataFormatsType : int32_t {
    kFormatUnknown = 0,
    kFormatApplication = 1,
    kFormatPlainText = 2,  // content only: text without control bytes
    kFormatText = 3,
    kFormatUnicodeText = 4,
    kFormatOldDatabase = 5,
    kFormatDatabase = 6,
    kFormatTabSeparated = 7,
    kFormatCommaSeparated = 8,
    kFormatMerge = 9,
    kFormatDBF = 10,
    kFormatHTML = 11,
    kFormatXML = 12,
    kFormatZIP = 13,
    kFormatXLSX = 14,
    kFormatXLS = 15,
    kFormatAddOnPackage = 16,
  };

  enum UnicodeEncodingBOMType : int32_t {
    kBOMNone = 0,
    kBOMUTF8 = 1,     // EF BB BF
    kBOMUTF16LE = 2,  // FF FE
    kBOMUTF16BE = 3,  // FE FF
    kBOMUTF32LE = 4,  // FF FE 00 00
    kBOMUTF32BE = 5,  // 00 00 FE FF
  };

  // Bytes of content examined.
  static constexpr uint32_t kContentWindow = 4096;

  DataTypeDetector() = default;
  ~DataTypeDetector() = default;

  void SetDetectorOptions(DetectorOptions options) { mOptions = options; }
  DetectorOptions GetDetectorOptions() const { return mOptions; }

  // The kind of the file at `path`.  `bom` (may be null) is cleared first
  // and receives the mark found in the content.  kDetectByExtensionOnly
  // looks at the path's extension only.
  KnownDataFormatsType GuessDataType(const UniversalPath& path, UnicodeEncodingBOMType* bom) const;
  // The same for the data fork of `file`, which need not be open (it is
  // read through a descriptor of its own, without a lock).
  KnownDataFormatsType GuessDataType(const File& file, UnicodeEncodingBOMType* bom) const;
  // The kind an extension (with its leading ".") names, compared without
  // case; kFormatUnknown for any other.
  static KnownDataFormatsType GuessDataTypeFromExtensionOnly(const unistring& extension);
  // Reads the file's first bytes and combines their kind with the
  // extension's kind `fromExtension`.  A file whose size cannot be had is
  // kFormatUnknown.
  KnownDataFormatsType GuessDataType_internal(const File& file, KnownDataFormatsType fromExtension,
                                              UnicodeEncodingBOMType* bom) const;
  // The content test on the first 4,096 bytes of `buffer`.  `bom` (may be
  // null) is set unless the buffer yields no bytes.
  static KnownDataFormatsType GuessDataType(const ByteBuffer& buffer, UnicodeEncodingBOMType* bom);
  // Whether `bytes` begin with `text`: without case when the first 512
  // bytes, decoded as UTF-16, UTF-8 or Mac Roman, start with it; else byte
  // for byte (the low byte of each code unit).  An empty text is always
  // found.
  static bool HasString(const unsigned char* bytes, unsigned int len, const unistring& text);
  // 2, 3 or 4 for a mark, 0 for kBOMNone and any value outside the enum.
  static uint32_t StandardBOMSize(const UnicodeEncodingBOMType& bom);

 private:
  // The content test on `n` bytes; the mark found goes to `bom`.
  static KnownDataFormatsType GuessFromBytes(const unsigned char* b, uint32_t n,
                                             UnicodeEncodingBOMType& bom);

  DetectorOptions mOptions = kDetectByExtensionAndContent;
};

}  // namespace Velmar
