#include "platform/Graphics/Graphics.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace Platform {

namespace {

// ---- small byte readers ------------------------------------------------------

uint32_t BE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t LE16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t LE32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool SizeAcceptable(int64_t w, int64_t h) {
  return w > 0 && h > 0 && static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <= kMaxPixels;
}

void Premultiply(Bitmap& b) {
  for (size_t i = 0; i + 3 < b.pixels.size(); i += 4) {
    uint32_t a = b.pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) b.pixels[i + c] = static_cast<uint8_t>((b.pixels[i + c] * a + 127) / 255);
  }
}

void Quiet() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  });
}

// ---- JPEG ----------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  longjmp(err->jump, 1);
}

void JpegSilent(j_common_ptr, int) {}

// Decodes a JPEG at the smallest DCT scale whose longer side still reaches
// `wanted` (0: full size).  Also answers the full size when `sizeOnly`.
bool DecodeJPEG(const std::vector<uint8_t>& bytes, uint32_t wanted, bool sizeOnly,
                int64_t* fullW, int64_t* fullH, Bitmap* out) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilent;
  std::vector<uint8_t> row;  // declared before setjmp: survives a jump back
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (fullW) *fullW = info.image_width;
  if (fullH) *fullH = info.image_height;
  if (sizeOnly || !out) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  if (!SizeAcceptable(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  const uint32_t longSide = std::max(info.image_width, info.image_height);
  unsigned denom = 1;
  if (wanted > 0) {
    while (denom < 8 && (longSide + denom * 2 - 1) / (denom * 2) >= wanted) denom *= 2;
  }
  info.scale_num = 1;
  info.scale_denom = denom;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  if (!out->Allocate(static_cast<int32_t>(info.output_width),
                     static_cast<int32_t>(info.output_height))) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  const int components = info.output_components;
  row.resize(static_cast<size_t>(info.output_width) * components);
  const bool inverted = cmyk && info.saw_Adobe_marker;
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    uint32_t y = info.output_scanline;
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    uint8_t* dst = out->Row(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < info.output_width; ++x) {
      const uint8_t* s = &row[x * components];
      if (cmyk) {
        uint32_t c = s[0], m = s[1], ye = s[2], k = s[3];
        if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        dst[0] = static_cast<uint8_t>(c * k / 255);
        dst[1] = static_cast<uint8_t>(m * k / 255);
        dst[2] = static_cast<uint8_t>(ye * k / 255);
      } else if (components == 1) {
        dst[0] = dst[1] = dst[2] = s[0];
      } else {
        dst[0] = s[0], dst[1] = s[1], dst[2] = s[2];
      }
      dst[3] = 255;
      dst += 4;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// The JFIF segment (APP0) of a JPEG: density unit and densities.
void ReadJFIF(const std::vector<uint8_t>& b, ImageProperties& p) {
  size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    uint8_t marker = b[i + 1];
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return;
    uint32_t len = BE16(&b[i + 2]);
    if (len < 2 || i + 2 + len > b.size()) return;
    if (marker == 0xE0 && len >= 16 && std::memcmp(&b[i + 4], "JFIF\0", 5) == 0) {
      p.hasJFIF = true;
      p.jfifDensityUnit = b[i + 11];
      p.jfifXDensity = BE16(&b[i + 12]);
      p.jfifYDensity = BE16(&b[i + 14]);
      return;
    }
    i += 2 + len;
  }
}

// ---- PNG -----------------------------------------------------------------------

// Header facts from the chunks: size, colour type, transparency, pHYs.
bool ReadPNGChunks(const std::vector<uint8_t>& b, ImageProperties& p) {
  if (b.size() < 33) return false;
  size_t i = 8;
  bool sawHeader = false;
  while (i + 12 <= b.size()) {
    uint32_t len = BE32(&b[i]);
    if (len > b.size() - i - 12) break;
    const uint8_t* type = &b[i + 4];
    const uint8_t* data = &b[i + 8];
    if (std::memcmp(type, "IHDR", 4) == 0 && len >= 13) {
      p.pixelWidth = BE32(data);
      p.pixelHeight = BE32(data + 4);
      uint8_t colour = data[9];
      if (colour == 4 || colour == 6) p.hasAlphaEntry = true;
      if (colour == 3) p.isIndexedEntry = true;
      sawHeader = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      p.hasAlphaEntry = true;
    } else if (std::memcmp(type, "pHYs", 4) == 0 && len >= 9 && data[8] == 1) {
      p.dpiWidth = BE32(data) * 0.0254;
      p.dpiHeight = BE32(data + 4) * 0.0254;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    i += 12 + len;
  }
  return sawHeader;
}

bool DecodePNG(const std::vector<uint8_t>& bytes, Bitmap& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  if (!SizeAcceptable(image.width, image.height) ||
      !out.Allocate(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height))) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  Premultiply(out);
  return true;
}

// ---- GIF -----------------------------------------------------------------------

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int GifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  size_t take = std::min(static_cast<size_t>(n < 0 ? 0 : n), r->size - r->pos);
  std::memcpy(buf, r->data + r->pos, take);
  r->pos += take;
  return static_cast<int>(take);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int error = 0;
    DGifCloseFile(g, &error);
  }
};

std::unique_ptr<GifFileType, GifCloser> OpenGif(const std::vector<uint8_t>& bytes,
                                                MemoryReader& reader) {
  reader = {bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GifRead, &error);
  if (!gif) return nullptr;
  std::unique_ptr<GifFileType, GifCloser> owned(gif);
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) return nullptr;
  return owned;
}

bool DecodeGIF(const std::vector<uint8_t>& bytes, Bitmap& out) {
  MemoryReader reader;
  auto gif = OpenGif(bytes, reader);
  if (!gif) return false;
  if (!SizeAcceptable(gif->SWidth, gif->SHeight) || !out.Allocate(gif->SWidth, gif->SHeight)) {
    return false;
  }
  const SavedImage& frame = gif->SavedImages[0];
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  if (!map || !frame.RasterBits) return false;
  GraphicsControlBlock gcb;
  int transparent = -1;
  if (DGifSavedExtensionToGCB(gif.get(), 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
  const int left = frame.ImageDesc.Left, top = frame.ImageDesc.Top;
  const int w = frame.ImageDesc.Width, h = frame.ImageDesc.Height;
  for (int y = 0; y < h; ++y) {
    int cy = top + y;
    if (cy < 0 || cy >= out.height) continue;
    for (int x = 0; x < w; ++x) {
      int cx = left + x;
      if (cx < 0 || cx >= out.width) continue;
      int index = frame.RasterBits[static_cast<size_t>(y) * w + x];
      if (index == transparent || index >= map->ColorCount) continue;
      uint8_t* d = out.Row(cy) + cx * 4;
      d[0] = map->Colors[index].Red;
      d[1] = map->Colors[index].Green;
      d[2] = map->Colors[index].Blue;
      d[3] = 255;
    }
  }
  return true;
}

// ---- TIFF ----------------------------------------------------------------------

tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* r = static_cast<MemoryReader*>(h);
  size_t take = std::min(static_cast<size_t>(n < 0 ? 0 : n), r->size - std::min(r->pos, r->size));
  std::memcpy(buf, r->data + r->pos, take);
  r->pos += take;
  return static_cast<tsize_t>(take);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* r = static_cast<MemoryReader*>(h);
  uint64_t base = whence == SEEK_CUR ? r->pos : whence == SEEK_END ? r->size : 0;
  uint64_t target = base + off;
  if (target > r->size) return static_cast<toff_t>(-1);
  r->pos = static_cast<size_t>(target);
  return r->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemoryReader*>(h)->size; }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

std::unique_ptr<TIFF, TiffCloser> OpenTiff(MemoryReader& reader) {
  return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpen("memory", "rm", &reader, TiffRead,
                                                          TiffWrite, TiffSeek, TiffClose,
                                                          TiffSize, TiffMap, TiffUnmap));
}

bool ReadTIFFFacts(const std::vector<uint8_t>& bytes, ImageProperties& p, size_t& count) {
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  auto tif = OpenTiff(reader);
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h)) {
    return false;
  }
  p.pixelWidth = w;
  p.pixelHeight = h;
  uint16_t extra = 0;
  uint16_t* kinds = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &kinds) && extra > 0) {
    p.hasAlphaEntry = true;
  }
  uint16_t photometric = 0;
  if (TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) &&
      photometric == PHOTOMETRIC_PALETTE) {
    p.isIndexedEntry = true;
  }
  count = std::max<size_t>(1, TIFFNumberOfDirectories(tif.get()));
  return true;
}

bool DecodeTIFF(const std::vector<uint8_t>& bytes, Bitmap& out) {
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  auto tif = OpenTiff(reader);
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  if (!SizeAcceptable(w, h)) return false;
  std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return false;
  }
  if (!out.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h))) return false;
  for (size_t i = 0; i < raster.size(); ++i) {
    uint32_t v = raster[i];
    out.pixels[i * 4 + 0] = static_cast<uint8_t>(TIFFGetR(v));
    out.pixels[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(v));
    out.pixels[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(v));
    out.pixels[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(v));
  }
  return true;
}

// ---- BMP -----------------------------------------------------------------------

struct BmpHeader {
  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  uint32_t bpp = 0;
  uint32_t compression = 0;
  uint32_t dataOffset = 0;
  uint32_t paletteOffset = 0;
  uint32_t paletteCount = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
};

bool ReadBmpHeader(const std::vector<uint8_t>& b, BmpHeader& h) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  h.dataOffset = LE32(&b[10]);
  uint32_t infoSize = LE32(&b[14]);
  if (infoSize < 40 || 14ull + infoSize > b.size()) return false;
  int32_t w = static_cast<int32_t>(LE32(&b[18]));
  int32_t hh = static_cast<int32_t>(LE32(&b[22]));
  h.bpp = LE16(&b[28]);
  h.compression = LE32(&b[30]);
  h.xPelsPerMeter = static_cast<int32_t>(LE32(&b[38]));
  h.yPelsPerMeter = static_cast<int32_t>(LE32(&b[42]));
  h.paletteCount = LE32(&b[46]);
  h.paletteOffset = 14 + infoSize;
  h.width = w;
  h.topDown = hh < 0;
  h.height = hh < 0 ? -static_cast<int64_t>(hh) : hh;
  if (h.bpp <= 8 && h.paletteCount == 0) h.paletteCount = 1u << h.bpp;
  return w > 0 && h.height > 0;
}

bool DecodeBMP(const std::vector<uint8_t>& b, Bitmap& out) {
  BmpHeader h;
  if (!ReadBmpHeader(b, h) || !SizeAcceptable(h.width, h.height)) return false;
  const bool plain = h.compression == 0 || (h.compression == 3 && h.bpp == 32);
  if (!plain || (h.bpp != 8 && h.bpp != 24 && h.bpp != 32)) return false;
  const uint64_t stride = ((static_cast<uint64_t>(h.width) * h.bpp + 31) / 32) * 4;
  if (h.dataOffset > b.size() || stride * h.height > b.size() - h.dataOffset) return false;
  if (h.bpp == 8 && (h.paletteCount > 256 || h.paletteOffset + 4ull * h.paletteCount > b.size())) {
    return false;
  }
  if (!out.Allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height))) return false;
  for (int64_t y = 0; y < h.height; ++y) {
    const uint8_t* src = &b[h.dataOffset + stride * (h.topDown ? y : h.height - 1 - y)];
    uint8_t* dst = out.Row(static_cast<int32_t>(y));
    for (int64_t x = 0; x < h.width; ++x, dst += 4) {
      if (h.bpp == 8) {
        uint32_t index = src[x];
        if (index >= h.paletteCount) continue;
        const uint8_t* c = &b[h.paletteOffset + 4 * index];
        dst[0] = c[2], dst[1] = c[1], dst[2] = c[0];
      } else {
        const uint8_t* c = src + x * (h.bpp / 8);
        dst[0] = c[2], dst[1] = c[1], dst[2] = c[0];
      }
      dst[3] = 255;
    }
  }
  return true;
}

// ---- metadata through exiv2 ------------------------------------------------------

std::optional<std::string> ExifText(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return std::nullopt;
  return it->toString();
}

std::optional<double> ExifRational(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() < 1) return std::nullopt;
  Exiv2::Rational r = it->toRational(0);
  if (r.second == 0) return std::nullopt;
  return static_cast<double>(r.first) / r.second;
}

std::optional<double> ExifDegrees(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() < 1) return std::nullopt;
  double value = 0;
  double scale = 1;
  for (long i = 0; i < std::min<long>(3, it->count()); ++i) {
    Exiv2::Rational r = it->toRational(i);
    if (r.second == 0) return std::nullopt;
    value += static_cast<double>(r.first) / r.second / scale;
    scale *= 60;
  }
  return value;
}

bool HasGroup(const Exiv2::ExifData& exif, const char* group) {
  for (const auto& datum : exif) {
    if (datum.groupName() == group) return true;
  }
  return false;
}

void ReadExif(const std::vector<uint8_t>& bytes, ImageProperties& p, bool resolutionFromExif) {
  try {
    auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    if (!image.get()) return;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return;
    if (auto o = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        o != exif.end() && o->count() > 0) {
      p.orientation = static_cast<int32_t>(static_cast<int16_t>(o->toLong(0)));
    }
    if (resolutionFromExif && !p.dpiWidth && !p.dpiHeight) {
      auto x = ExifRational(exif, "Exif.Image.XResolution");
      auto y = ExifRational(exif, "Exif.Image.YResolution");
      long unit = 2;
      if (auto u = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
          u != exif.end() && u->count() > 0) {
        unit = u->toLong(0);
      }
      double factor = unit == 3 ? 2.54 : 1.0;
      if (unit == 2 || unit == 3) {
        if (x) p.dpiWidth = *x * factor;
        if (y) p.dpiHeight = *y * factor;
      }
    }
    p.hasTIFF = HasGroup(exif, "Image");
    p.tiffMake = ExifText(exif, "Exif.Image.Make");
    p.tiffModel = ExifText(exif, "Exif.Image.Model");
    p.tiffDateTime = ExifText(exif, "Exif.Image.DateTime");
    p.hasEXIF = HasGroup(exif, "Photo");
    p.exifDateTimeOriginal = ExifText(exif, "Exif.Photo.DateTimeOriginal");
    p.exifDateTimeDigitized = ExifText(exif, "Exif.Photo.DateTimeDigitized");
    p.hasGPS = HasGroup(exif, "GPSInfo");
    if (p.hasGPS) {
      p.gpsLatitude = ExifDegrees(exif, "Exif.GPSInfo.GPSLatitude");
      p.gpsLongitude = ExifDegrees(exif, "Exif.GPSInfo.GPSLongitude");
      p.gpsLatitudeRef = ExifText(exif, "Exif.GPSInfo.GPSLatitudeRef").value_or("");
      p.gpsLongitudeRef = ExifText(exif, "Exif.GPSInfo.GPSLongitudeRef").value_or("");
    }
  } catch (...) {
    // Damaged metadata leaves the optional entries absent.
  }
}

bool StartsWith(const std::vector<uint8_t>& b, const char* magic, size_t n) {
  return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

}  // namespace

bool Bitmap::Allocate(int32_t w, int32_t h) {
  if (!SizeAcceptable(w, h)) return false;
  width = w;
  height = h;
  pixels.assign(static_cast<size_t>(w) * h * 4, 0);
  return true;
}

// ---- ImageSource ---------------------------------------------------------------

ImageSource::~ImageSource() = default;

std::unique_ptr<ImageSource> ImageSource::CreateWithURL(const std::string& url) {
  std::string path = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return CreateWithData(bytes.data(), bytes.size());
}

std::unique_ptr<ImageSource> ImageSource::CreateWithData(const void* data, size_t length) {
  if (!data || length < 8) return nullptr;
  Quiet();
  std::unique_ptr<ImageSource> source(new ImageSource);
  source->mBytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  const std::vector<uint8_t>& b = source->mBytes;
  ImageProperties& p = source->mProperties;
  bool ok = false;
  if (StartsWith(b, "\xFF\xD8\xFF", 3)) {
    source->mFormat = Format::kJPEG;
    int64_t w = 0, h = 0;
    ok = DecodeJPEG(b, 0, true, &w, &h, nullptr);
    if (ok) {
      p.pixelWidth = w;
      p.pixelHeight = h;
      ReadJFIF(b, p);
      if (p.hasJFIF && p.jfifDensityUnit == 1) {
        p.dpiWidth = p.jfifXDensity;
        p.dpiHeight = p.jfifYDensity;
      }
    }
  } else if (StartsWith(b, "\x89PNG\r\n\x1A\n", 8)) {
    source->mFormat = Format::kPNG;
    ok = ReadPNGChunks(b, p);
  } else if (StartsWith(b, "GIF87a", 6) || StartsWith(b, "GIF89a", 6)) {
    source->mFormat = Format::kGIF;
    MemoryReader reader;
    auto gif = OpenGif(b, reader);
    if (gif) {
      p.pixelWidth = gif->SWidth;
      p.pixelHeight = gif->SHeight;
      p.isIndexedEntry = true;
      GraphicsControlBlock gcb;
      if (DGifSavedExtensionToGCB(gif.get(), 0, &gcb) == GIF_OK && gcb.TransparentColor >= 0) {
        p.hasAlphaEntry = true;
      }
      source->mCount = static_cast<size_t>(gif->ImageCount);
      ok = true;
    }
  } else if (StartsWith(b, "II*\0", 4) || StartsWith(b, "MM\0*", 4)) {
    source->mFormat = Format::kTIFF;
    ok = ReadTIFFFacts(b, p, source->mCount);
  } else if (StartsWith(b, "BM", 2)) {
    source->mFormat = Format::kBMP;
    BmpHeader h;
    ok = ReadBmpHeader(b, h);
    if (ok) {
      p.pixelWidth = h.width;
      p.pixelHeight = h.height;
      if (h.xPelsPerMeter > 0 && h.yPelsPerMeter > 0) {
        p.dpiWidth = h.xPelsPerMeter * 0.0254;
        p.dpiHeight = h.yPelsPerMeter * 0.0254;
      }
      if (h.bpp <= 8) p.isIndexedEntry = true;
    }
  }
  if (!ok) return nullptr;
  if (source->mFormat != Format::kBMP) {
    ReadExif(b, p, source->mFormat == Format::kJPEG || source->mFormat == Format::kTIFF);
  }
  return source;
}

bool ImageSource::Decode(uint32_t wanted, Bitmap& out) const {
  switch (mFormat) {
    case Format::kJPEG: return DecodeJPEG(mBytes, wanted, false, nullptr, nullptr, &out);
    case Format::kPNG: return DecodePNG(mBytes, out);
    case Format::kGIF: return DecodeGIF(mBytes, out);
    case Format::kTIFF: return DecodeTIFF(mBytes, out);
    case Format::kBMP: return DecodeBMP(mBytes, out);
  }
  return false;
}

bool ImageSource::CreateImage(Bitmap& out) const { return Decode(0, out); }

bool ImageSource::CreateThumbnail(uint32_t maxPixelSize, bool withTransform, Bitmap& out) const {
  if (maxPixelSize == 0) return false;
  Bitmap full;
  if (!Decode(maxPixelSize, full)) return false;
  if (withTransform && mProperties.orientation) ApplyOrientation(*mProperties.orientation, full);
  const int32_t longSide = std::max(full.width, full.height);
  if (static_cast<uint32_t>(longSide) <= maxPixelSize) {
    out = std::move(full);
    return true;
  }
  const double scale = static_cast<double>(maxPixelSize) / longSide;
  int32_t w = std::max<int32_t>(1, static_cast<int32_t>(std::lround(full.width * scale)));
  int32_t h = std::max<int32_t>(1, static_cast<int32_t>(std::lround(full.height * scale)));
  return DrawScaled(full, w, h, out);
}

// ---- bitmap helpers --------------------------------------------------------------

bool DrawScaled(const Bitmap& src, int32_t width, int32_t height, Bitmap& dst) {
  if (src.width <= 0 || src.height <= 0) return false;
  Bitmap result;
  if (!result.Allocate(width, height)) return false;
  const double sx = static_cast<double>(src.width) / width;
  const double sy = static_cast<double>(src.height) / height;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = result.Row(y);
    for (int32_t x = 0; x < width; ++x, d += 4) {
      if (sx > 1.0 || sy > 1.0) {
        // Average the source pixels the destination pixel covers.
        int32_t x0 = static_cast<int32_t>(x * sx), x1 = std::max(x0 + 1, static_cast<int32_t>((x + 1) * sx));
        int32_t y0 = static_cast<int32_t>(y * sy), y1 = std::max(y0 + 1, static_cast<int32_t>((y + 1) * sy));
        x1 = std::min(x1, src.width);
        y1 = std::min(y1, src.height);
        uint64_t sum[4] = {0, 0, 0, 0};
        uint64_t n = 0;
        for (int32_t yy = y0; yy < y1; ++yy) {
          const uint8_t* s = src.Row(yy) + x0 * 4;
          for (int32_t xx = x0; xx < x1; ++xx, s += 4, ++n) {
            for (int c = 0; c < 4; ++c) sum[c] += s[c];
          }
        }
        for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(n ? (sum[c] + n / 2) / n : 0);
      } else {
        double fx = std::max(0.0, (x + 0.5) * sx - 0.5), fy = std::max(0.0, (y + 0.5) * sy - 0.5);
        int32_t x0 = std::min(static_cast<int32_t>(fx), src.width - 1);
        int32_t y0 = std::min(static_cast<int32_t>(fy), src.height - 1);
        int32_t x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
        double ax = fx - x0, ay = fy - y0;
        for (int c = 0; c < 4; ++c) {
          double top = src.Row(y0)[x0 * 4 + c] * (1 - ax) + src.Row(y0)[x1 * 4 + c] * ax;
          double bottom = src.Row(y1)[x0 * 4 + c] * (1 - ax) + src.Row(y1)[x1 * 4 + c] * ax;
          d[c] = static_cast<uint8_t>(std::lround(top * (1 - ay) + bottom * ay));
        }
      }
    }
  }
  dst = std::move(result);
  return true;
}

void ApplyOrientation(int32_t orientation, Bitmap& b) {
  if (orientation < 2 || orientation > 8 || b.pixels.empty()) return;
  const bool sideways = orientation >= 5;
  Bitmap out;
  if (!out.Allocate(sideways ? b.height : b.width, sideways ? b.width : b.height)) return;
  for (int32_t y = 0; y < b.height; ++y) {
    for (int32_t x = 0; x < b.width; ++x) {
      int32_t dx = x, dy = y;
      switch (orientation) {
        case 2: dx = b.width - 1 - x; break;
        case 3: dx = b.width - 1 - x, dy = b.height - 1 - y; break;
        case 4: dy = b.height - 1 - y; break;
        case 5: dx = y, dy = x; break;
        case 6: dx = b.height - 1 - y, dy = x; break;
        case 7: dx = b.height - 1 - y, dy = b.width - 1 - x; break;
        case 8: dx = y, dy = b.width - 1 - x; break;
      }
      std::memcpy(out.Row(dy) + dx * 4, b.Row(y) + x * 4, 4);
    }
  }
  b = std::move(out);
}

void ColorInvert(Bitmap& b) {
  for (size_t i = 0; i + 3 < b.pixels.size(); i += 4) {
    // Premultiplied: the inverse of c/a is (a - c)/a.
    uint8_t a = b.pixels[i + 3];
    for (int c = 0; c < 3; ++c) b.pixels[i + c] = static_cast<uint8_t>(a - std::min(a, b.pixels[i + c]));
  }
}

bool EncodePNG(const Bitmap& b, std::vector<uint8_t>& out) {
  if (b.width <= 0 || b.height <= 0) return false;
  std::vector<uint8_t> straight(b.pixels);
  for (size_t i = 0; i + 3 < straight.size(); i += 4) {
    uint32_t a = straight[i + 3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) straight[i + c] = static_cast<uint8_t>(std::min<uint32_t>(255, (straight[i + c] * 255 + a / 2) / a));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(b.width);
  image.height = static_cast<png_uint_32>(b.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, straight.data(), 0, nullptr)) return false;
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, straight.data(), 0, nullptr)) {
    out.clear();
    return false;
  }
  out.resize(size);
  return true;
}

bool EncodeJPEG(const Bitmap& b, std::vector<uint8_t>& out, int quality) {
  if (b.width <= 0 || b.height <= 0) return false;
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilent;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row(static_cast<size_t>(b.width) * 3);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(b.width);
  info.image_height = static_cast<JDIMENSION>(b.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const uint8_t* s = b.Row(static_cast<int32_t>(info.next_scanline));
    for (int32_t x = 0; x < b.width; ++x) {
      // Transparent parts show white.
      uint8_t a = s[x * 4 + 3];
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<uint8_t>(std::min(255, s[x * 4 + c] + (255 - a)));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out.assign(buffer, buffer + size);
  free(buffer);
  return true;
}

}  // namespace Platform
