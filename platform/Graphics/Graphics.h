// Platform::ImageSource, Platform::PDFDocument and the bitmap helpers: the
// stand-in for the platform's image I/O, PDF drawing and colour filters.
//
// An ImageSource reads a picture held in memory (JPEG, PNG, GIF, TIFF or
// BMP): the property record of its first image (pixel size, resolution,
// orientation, alpha, and the TIFF, EXIF, JFIF and GPS entries), its image
// count, its first image decoded to a bitmap, and thumbnails made at a
// wanted size without decoding more than needed (JPEG is decoded at a
// reduced scale).  Metadata comes from libexiv2; pixels from libjpeg,
// libpng, giflib and libtiff; BMP is read here.  A PDFDocument reads a PDF
// with poppler and draws a page into a bitmap.
//
// Bitmaps are 8-bit RGBA with premultiplied alpha, rows packed.  Encoders
// write PNG or JPEG bytes.  Every reader takes untrusted bytes: damaged
// input gives false or null, never a crash, and a picture whose header
// claims more than kMaxPixels pixels is refused before any allocation.
//
// Thread-safety: objects are used by one thread at a time; distinct
// objects may be used on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, RGBA premultiplied

  bool Allocate(int32_t w, int32_t h);
  uint8_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * width * 4; }
  const uint8_t* Row(int32_t y) const {
    return pixels.data() + static_cast<size_t>(y) * width * 4;
  }
};

// The largest picture the readers decode.
inline constexpr uint64_t kMaxPixels = 1ull << 28;

// The property record of one image.  Optional entries are absent when the
// file does not hold them.
struct ImageProperties {
  std::optional<int64_t> pixelWidth;
  std::optional<int64_t> pixelHeight;
  std::optional<double> dpiWidth;
  std::optional<double> dpiHeight;
  std::optional<int32_t> orientation;
  bool hasAlphaEntry = false;
  bool isIndexedEntry = false;

  // JFIF: present for JPEG files with an APP0 JFIF segment.
  bool hasJFIF = false;
  int32_t jfifDensityUnit = 0;
  double jfifXDensity = 0;
  double jfifYDensity = 0;

  // TIFF (the main image directory).
  bool hasTIFF = false;
  std::optional<std::string> tiffMake;
  std::optional<std::string> tiffModel;
  std::optional<std::string> tiffDateTime;

  // EXIF.
  bool hasEXIF = false;
  std::optional<std::string> exifDateTimeOriginal;
  std::optional<std::string> exifDateTimeDigitized;

  // GPS: degrees, and the references "N"/"S", "E"/"W".
  bool hasGPS = false;
  std::optional<double> gpsLatitude;
  std::string gpsLatitudeRef;
  std::optional<double> gpsLongitude;
  std::string gpsLongitudeRef;
};

class ImageSource {
 public:
  enum class Format { kJPEG, kPNG, kGIF, kTIFF, kBMP };

  // Null when the bytes are not a picture of a supported format.  The
  // bytes are copied.
  static std::unique_ptr<ImageSource> CreateWithData(const void* bytes, size_t length);
  // A file URL ("file://" + path) or a plain path.  Null when unreadable.
  static std::unique_ptr<ImageSource> CreateWithURL(const std::string& url);

  ~ImageSource();

  Format GetFormat() const { return mFormat; }
  // The number of images (frames of a GIF, directories of a TIFF).
  size_t GetCount() const { return mCount; }
  // The properties of the first image.
  const ImageProperties& GetProperties() const { return mProperties; }
  // Decodes the first image.
  bool CreateImage(Bitmap& out) const;
  // A thumbnail of the first image whose larger side is at most
  // `maxPixelSize` (never enlarged); with `withTransform` the stored
  // orientation is applied.
  bool CreateThumbnail(uint32_t maxPixelSize, bool withTransform, Bitmap& out) const;

 private:
  ImageSource() = default;
  bool Decode(uint32_t wantedLongSide, Bitmap& out) const;

  Format mFormat = Format::kJPEG;
  std::vector<uint8_t> mBytes;
  size_t mCount = 1;
  ImageProperties mProperties;
};

class PDFDocument {
 public:
  // Null when the bytes are not a readable PDF.
  static std::unique_ptr<PDFDocument> CreateWithData(const void* bytes, size_t length);
  ~PDFDocument();

  int GetPageCount() const;
  // The media box of page `index` (0-based) in points.
  bool GetMediaBox(int index, double& x, double& y, double& width, double& height) const;
  // Draws page `index` into a transparent bitmap of width × height, scaled
  // by `scale` (pixels per point) and shifted by the media box's origin.
  bool DrawPage(int index, int32_t width, int32_t height, double scale, Bitmap& out) const;

 private:
  PDFDocument() = default;
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// Draws `src` scaled to width × height into `dst` (area averaging when
// shrinking, bilinear when enlarging).
bool DrawScaled(const Bitmap& src, int32_t width, int32_t height, Bitmap& dst);
// Applies an EXIF orientation (1 to 8) to `bitmap`.
void ApplyOrientation(int32_t orientation, Bitmap& bitmap);
// Inverts the colours, leaving alpha alone.
void ColorInvert(Bitmap& bitmap);
bool EncodePNG(const Bitmap& bitmap, std::vector<uint8_t>& out);
bool EncodeJPEG(const Bitmap& bitmap, std::vector<uint8_t>& out, int quality = 90);

}  // namespace Platform
