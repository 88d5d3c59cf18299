#include "Velmar/Support/Files/Image2D.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/AudioMetadata.h"
#include "Velmar/Support/Files/FilesTestUtil.h"
#include "Velmar/Support/Files/PListMetadata.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/ConversionUtils.h"
#include "platform/Graphics/Graphics.h"

namespace Velmar {
namespace Image2D_test {
namespace {

using testing::TempFolder;
using testing::WriteNative;
using Bytes = std::vector<uint8_t>;

// ---- fixtures: pictures built here, metadata written by hand -----------------

// A w × h picture whose left half is red and right half blue.
Platform::Bitmap HalfRed(int32_t w, int32_t h) {
  Platform::Bitmap b;
  b.Allocate(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = b.Row(y) + x * 4;
      p[0] = x < w / 2 ? 255 : 0;
      p[2] = x < w / 2 ? 0 : 255;
      p[3] = 255;
    }
  }
  return b;
}

// A little-endian TIFF structure with IFD0, an EXIF IFD and a GPS IFD.
class TiffWriter {
 public:
  struct Entry {
    uint16_t tag;
    uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    std::vector<uint32_t> values;  // SHORT/LONG values, or RATIONAL pairs
    std::string text;
  };
  using Ifd = std::vector<Entry>;

  static Bytes Build(Ifd ifd0, const Ifd& exif, const Ifd& gps) {
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Pointers to the sub-directories are patched after layout.
    if (!exif.empty()) ifd0.push_back({0x8769, 4, {0}, ""});
    if (!gps.empty()) ifd0.push_back({0x8825, 4, {0}, ""});
    size_t ifd0At = 8;
    size_t exifAt = ifd0At + Size(ifd0);
    size_t gpsAt = exifAt + (exif.empty() ? 0 : Size(exif));
    for (auto& e : ifd0) {
      if (e.tag == 0x8769) e.values = {static_cast<uint32_t>(exifAt)};
      if (e.tag == 0x8825) e.values = {static_cast<uint32_t>(gpsAt)};
    }
    Write(out, ifd0);
    if (!exif.empty()) Write(out, exif);
    if (!gps.empty()) Write(out, gps);
    return out;
  }

 private:
  static size_t DataSize(const Entry& e) {
    size_t n = e.type == 2 ? e.text.size() + 1 : e.type == 3 ? 2 * e.values.size()
               : e.type == 4 ? 4 * e.values.size() : 4 * e.values.size();
    return n;
  }
  static size_t Size(const Ifd& ifd) {
    size_t n = 2 + 12 * ifd.size() + 4;
    for (const auto& e : ifd) {
      if (DataSize(e) > 4) n += (DataSize(e) + 1) & ~size_t(1);
    }
    return n;
  }
  static void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
  }
  static void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
  }
  static void Write(Bytes& out, const Ifd& ifd) {
    size_t start = out.size();
    out.resize(start + 2 + 12 * ifd.size() + 4);
    Put16(out, start, static_cast<uint32_t>(ifd.size()));
    size_t data = out.size();
    for (size_t i = 0; i < ifd.size(); ++i) {
      const Entry& e = ifd[i];
      size_t at = start + 2 + 12 * i;
      Put16(out, at, e.tag);
      Put16(out, at + 2, e.type);
      uint32_t count = e.type == 2 ? static_cast<uint32_t>(e.text.size() + 1)
                       : e.type == 5 ? static_cast<uint32_t>(e.values.size() / 2)
                                     : static_cast<uint32_t>(e.values.size());
      Put32(out, at + 4, count);
      Bytes payload(DataSize(e), 0);
      if (e.type == 2) {
        std::memcpy(payload.data(), e.text.data(), e.text.size());
      } else {
        for (size_t v = 0; v < e.values.size(); ++v) {
          if (e.type == 3) Put16(payload, 2 * v, e.values[v]);
          else Put32(payload, 4 * v, e.values[v]);
        }
      }
      if (payload.size() <= 4) {
        std::memcpy(&out[at + 8], payload.data(), payload.size());
      } else {
        Put32(out, at + 8, static_cast<uint32_t>(data));
        out.insert(out.end(), payload.begin(), payload.end());
        if (out.size() & 1) out.push_back(0);
        data = out.size();
      }
    }
  }
};

// A JPEG of `bitmap` with the TIFF structure as its EXIF segment.
Bytes JpegWithExif(const Platform::Bitmap& bitmap, const Bytes& tiff) {
  Bytes jpeg;
  EXPECT_TRUE(Platform::EncodeJPEG(bitmap, jpeg));
  if (tiff.empty()) return jpeg;
  Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  size_t len = app1.size() - 2;
  app1[2] = static_cast<uint8_t>(len >> 8);
  app1[3] = static_cast<uint8_t>(len);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

std::unique_ptr<Image2D> Load(const Bytes& bytes, QuadChar type, PListMetadata* list = nullptr,
                              PhotoOrientation orientation = -1) {
  auto buffer = std::make_unique<ByteBuffer>(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<uint32_t>(bytes.size()), 0);
  return std::unique_ptr<Image2D>(
      Image2D::LoadImage(std::move(buffer), type, nullptr, orientation, list));
}

std::string Text(const unistring& s) { return static_cast<std::string>(s); }

std::string Stamp(const DateTime& d) {
  if (d.isEmpty) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", d.year, d.month, d.day,
                static_cast<int>(d.hour), d.minute, static_cast<int>(d.second));
  return text;
}

// Decodes encoded thumbnail bytes back into a bitmap.
Platform::Bitmap Decode(void* bytes, unsigned int length) {
  auto source = Platform::ImageSource::CreateWithData(bytes, length);
  Platform::Bitmap b;
  EXPECT_TRUE(source && source->CreateImage(b));
  return b;
}

bool Reddish(const Platform::Bitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.Row(y) + x * 4;
  return p[0] > 180 && p[2] < 80;
}

// A one-page PDF whose media box is w × h points, the left half red.
std::string MakePDF(int w, int h) {
  std::string content = "1 0 0 rg 0 0 " + std::to_string(w / 2) + " " + std::to_string(h) +
                        " re f 0 0 1 rg " + std::to_string(w / 2) + " 0 " +
                        std::to_string(w / 2) + " " + std::to_string(h) + " re f";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " +
          std::to_string(h) + "] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
          "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// ---- properties ------------------------------------------------------------------

TEST(Image2DTest, ExifPropertiesOfAPhoto) {
  TiffWriter::Ifd ifd0 = {
      {0x010F, 2, {}, "Acme  "},
      {0x0110, 2, {}, "Cam 1"},
      {0x0112, 3, {6}, ""},
      {0x011A, 5, {724, 10}, ""},
      {0x011B, 5, {716, 10}, ""},
      {0x0128, 3, {2}, ""},
      {0x0132, 2, {}, "2020:01:02 03:04:05"},
  };
  TiffWriter::Ifd exif = {{0x9003, 2, {}, "2019:12:31 23:00:00.123"}};
  TiffWriter::Ifd gps = {
      {0x0001, 2, {}, "S"}, {0x0002, 5, {40, 1, 30, 1, 0, 1}, ""},
      {0x0003, 2, {}, "W"}, {0x0004, 5, {3, 1, 15, 1, 0, 1}, ""}};
  Bytes jpeg = JpegWithExif(HalfRed(40, 30), TiffWriter::Build(ifd0, exif, gps));
  auto image = Load(jpeg, QuadChar::kType_JPEG);
  ASSERT_TRUE(image);

  EXPECT_EQ(image->GetIntrinsicOrientation(), 6);
  EXPECT_EQ(image->GetPhotoOrientation(), 6);
  EXPECT_EQ(image->GetDimensions(), CoordSize(30, 40));  // sideways
  short h = 0, v = 0;
  ASSERT_TRUE(image->GetDPI(h, v));
  EXPECT_EQ(h, 72);
  EXPECT_EQ(v, 72);
  EXPECT_EQ(Text(image->GetCameraMake()), "Acme");
  EXPECT_EQ(Text(image->GetCameraModel()), "Cam 1");
  EXPECT_EQ(Stamp(image->GetCreationTime()), "2019/12/31 23:00:00");
  EXPECT_EQ(Stamp(image->GetModificationTime()), "2020/01/02 03:04:05");
  EXPECT_EQ(Text(image->GetLatitude()), "-40.500000");
  EXPECT_EQ(Text(image->GetLongitude()), "-3.250000");
  EXPECT_EQ(image->GetFrameCount(), 1u);
  EXPECT_FALSE(image->HasAlpha());

  image->SetPhotoOrientation(1);
  EXPECT_EQ(image->GetDimensions(), CoordSize(40, 30));
  image->SetPhotoOrientation(8);
  EXPECT_EQ(image->GetDimensions(), CoordSize(30, 40));
}

TEST(Image2DTest, ResolutionSources) {
  // No resolution at all.
  Bytes plain;
  ASSERT_TRUE(Platform::EncodeJPEG(HalfRed(8, 8), plain));
  auto none = Load(plain, QuadChar::kType_JPEG);
  ASSERT_TRUE(none);
  short h = 0, v = 0;
  EXPECT_FALSE(none->GetDPI(h, v));
  EXPECT_TRUE(Stamp(none->GetCreationTime()).empty());
  EXPECT_TRUE(Text(none->GetLatitude()).empty());

  // JFIF densities in dots per centimetre: 28 × 2.54 = 71.12.
  Bytes jfif = plain;
  ASSERT_EQ(std::string(jfif.begin() + 6, jfif.begin() + 10), "JFIF");
  jfif[13] = 2;
  jfif[14] = 0, jfif[15] = 28, jfif[16] = 0, jfif[17] = 28;
  auto cm = Load(jfif, QuadChar::kType_JPEG);
  ASSERT_TRUE(cm);
  ASSERT_TRUE(cm->GetDPI(h, v));
  EXPECT_EQ(h, 71);
  EXPECT_EQ(v, 71);

  // A single timestamp: creation only.
  Bytes one = JpegWithExif(HalfRed(8, 8),
                           TiffWriter::Build({{0x0132, 2, {}, "2021-03-04 12:34:56 UTC"}}, {}, {}));
  auto single = Load(one, QuadChar::kType_JPEG);
  ASSERT_TRUE(single);
  EXPECT_EQ(Stamp(single->GetCreationTime()), "2021/03/04 12:34:56");
  EXPECT_EQ(Stamp(single->GetModificationTime()), "");

  // A caller's orientation overrides the file's.
  auto upright = Load(JpegWithExif(HalfRed(40, 30), TiffWriter::Build({{0x0112, 3, {6}, ""}}, {}, {})),
                      QuadChar::kType_JPEG, nullptr, 1);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->GetDimensions(), CoordSize(40, 30));
}

TEST(Image2DTest, TimestampForms) {
  struct Case {
    const char16_t* text;
    const char* expected;
  } cases[] = {
      {u"2021:03:04 12:34:56", "2021/03/04 12:34:56"},
      {u"2021-03-04 12:34:56 UTC", "2021/03/04 12:34:56"},
      {u"2019:12:31 23:00:00.123", "2019/12/31 23:00:00"},
      {u"2021:03:04 12: 4: 6", "2021/03/04 12:04:06"},
      {u"not a date", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Stamp(Image2D::ConvertTimestampToDateTime(unistring(c.text))), c.expected)
        << Text(unistring(c.text));
  }
}

TEST(Image2DTest, PropertyListFillsGapsButThePictureWins) {
  std::string plist =
      "<plist><dict><key>Make</key><string>ListMake</string>"
      "<key>Model</key><string>ListModel</string>"
      "<key>DateTimeOriginal</key><string>2018:05:06 07:08:09</string></dict></plist>";
  ByteBuffer listBytes(plist.data(), static_cast<uint32_t>(plist.size()), 0);
  std::unique_ptr<PListMetadata> list(PListMetadata::Load(&listBytes));
  // The picture has a model of its own and an (empty) EXIF directory.
  Bytes jpeg = JpegWithExif(HalfRed(8, 8),
                            TiffWriter::Build({{0x0110, 2, {}, "OwnModel"}},
                                              {{0x9004, 2, {}, "2019:01:01 00:00:00"}}, {}));
  auto image = Load(jpeg, QuadChar::kType_JPEG, list.get());
  ASSERT_TRUE(image);
  EXPECT_EQ(Text(image->GetCameraMake()), "ListMake");
  EXPECT_EQ(Text(image->GetCameraModel()), "OwnModel");
  EXPECT_EQ(Stamp(image->GetCreationTime()), "2018/05/06 07:08:09");
  EXPECT_EQ(Stamp(image->GetModificationTime()), "2019/01/01 00:00:00");
}

TEST(Image2DTest, FormatsFramesAndAlpha) {
  // PNG with alpha.
  Platform::Bitmap translucent = HalfRed(6, 4);
  translucent.pixels[3] = 10;
  Bytes png;
  ASSERT_TRUE(Platform::EncodePNG(translucent, png));
  auto p = Load(png, QuadChar::kType_PNG);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetDimensions(), CoordSize(6, 4));
  EXPECT_TRUE(p->HasAlpha());

  // A two-frame GIF with a transparent colour: indexed, so no alpha.
  const uint8_t frame[] = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00,
                           0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00};
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  gif.insert(gif.end(), std::begin(frame), std::end(frame));
  gif.insert(gif.end(), std::begin(frame), std::end(frame));
  gif.push_back(0x3B);
  auto g = Load(gif, QuadChar::kType_GIFf);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->GetFrameCount(), 2u);
  EXPECT_FALSE(g->HasAlpha());

  // An uncompressed 24-bit BMP of 2 × 2 at 2835 dots per metre (72 dpi).
  Bytes bmp(54 + 16, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 2, bmp[22] = 2, bmp[26] = 1,
  bmp[28] = 24;
  bmp[38] = 0x13, bmp[39] = 0x0B, bmp[42] = 0x13, bmp[43] = 0x0B;
  auto b = Load(bmp, QuadChar::kType_BMP);
  ASSERT_TRUE(b);
  short h = 0, v = 0;
  ASSERT_TRUE(b->GetDPI(h, v));
  EXPECT_EQ(h, 72);

  // A type the platform cannot decode gives null (and frees the buffer).
  EXPECT_FALSE(Load(png, QuadChar::kType_PSD));
}

TEST(Image2DTest, DamagedPicturesGiveNull) {
  Bytes jpeg;
  ASSERT_TRUE(Platform::EncodeJPEG(HalfRed(16, 16), jpeg));
  Bytes png;
  ASSERT_TRUE(Platform::EncodePNG(HalfRed(16, 16), png));
  // A BMP header claiming 2^30 × 2^30 pixels is refused before allocating.
  Bytes hugeBmp(54, 0);
  hugeBmp[0] = 'B', hugeBmp[1] = 'M', hugeBmp[10] = 54, hugeBmp[14] = 40;
  hugeBmp[21] = 0x40, hugeBmp[25] = 0x40, hugeBmp[28] = 24;
  std::vector<Bytes> damaged = {
      Bytes(jpeg.begin(), jpeg.begin() + 20),
      Bytes(png.begin(), png.begin() + 30),
      Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0},
      Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0},
      hugeBmp,
      Bytes(64, 0xAB),
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    auto image = Load(damaged[i], QuadChar());
    if (image) {
      // A header that reads may still have no decodable pixels.
      void* bytes = nullptr;
      unsigned int length = 0;
      CoordSize size(4, 4);
      Error err = image->CreateThumbnail(QuadChar::kType_PNG, 1, &bytes, &size, length);
      if (err.code == 0) std::free(bytes);
    }
  }
  // Truncated JPEG pixels still give a thumbnail or a clean -1.
  Bytes big;
  ASSERT_TRUE(Platform::EncodeJPEG(HalfRed(400, 400), big));
  Bytes cut(big.begin(), big.begin() + big.size() * 3 / 4);
  auto partial = Load(cut, QuadChar::kType_JPEG);
  ASSERT_TRUE(partial);
  void* bytes = nullptr;
  unsigned int length = 0;
  CoordSize size(8, 8);
  Error err = partial->CreateThumbnail(QuadChar::kType_PNG, 1, &bytes, &size, length);
  EXPECT_TRUE(err.code == 0 || err.code == -1);
  if (err.code == 0) std::free(bytes);
}

// ---- thumbnails ----------------------------------------------------------------

TEST(Image2DTest, ThumbnailsFollowTheOrientationAndSize) {
  Bytes jpeg = JpegWithExif(HalfRed(40, 30), TiffWriter::Build({{0x0112, 3, {6}, ""}}, {}, {}));
  auto image = Load(jpeg, QuadChar::kType_JPEG);
  ASSERT_TRUE(image);
  for (QuadChar type : {QuadChar::kType_PNG, QuadChar::kType_JPEG}) {
    void* bytes = nullptr;
    unsigned int length = 0;
    CoordSize size(15, 20);
    ASSERT_EQ(image->CreateThumbnail(type, 2.0f, &bytes, &size, length).code, 0);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::memcmp(bytes, type == QuadChar::kType_PNG ? "\x89PNG" : "\xFF\xD8", 2), 0);
    Platform::Bitmap thumb = Decode(bytes, length);
    std::free(bytes);
    EXPECT_EQ(thumb.width, 15);
    EXPECT_EQ(thumb.height, 20);
    // Turned a quarter clockwise: the red left half is now on top.
    EXPECT_TRUE(Reddish(thumb, 7, 2));
    EXPECT_FALSE(Reddish(thumb, 7, 17));
  }
}

TEST(Image2DTest, ConstraintLimitsThumbnails) {
  class Halve : public ImageConstraint {
   public:
    CoordSize ConstrainThumbnailDimensions(const CoordSize& r, QuadChar, bool& c) override {
      c = true;
      return CoordSize(r.width / 2, r.height / 2);
    }
    CoordSize MaximumThumbnailDimensions(QuadChar) override { return CoordSize(1, 1); }
    bool ImageSizeCanBeRendered(uint32_t, QuadChar) override { return false; }
  };
  EXPECT_EQ(Image2D::MaximumThumbnailDimensions(QuadChar::kType_PNG), CoordSize(32768, 32768));
  EXPECT_TRUE(Image2D::ImageSizeCanBeRendered(1u << 31, QuadChar::kType_PNG));
  Image2D::SetConstraint(new Halve);
  Bytes png;
  ASSERT_TRUE(Platform::EncodePNG(HalfRed(40, 40), png));
  auto image = Load(png, QuadChar::kType_PNG);
  ASSERT_TRUE(image);
  void* bytes = nullptr;
  unsigned int length = 0;
  CoordSize size(20, 20);
  ASSERT_EQ(image->CreateThumbnail(QuadChar::kType_PNG, 1, &bytes, &size, length).code, 0);
  EXPECT_EQ(size, CoordSize(10, 10));
  EXPECT_EQ(Decode(bytes, length).width, 10);
  std::free(bytes);
  EXPECT_FALSE(Image2D::ImageSizeCanBeRendered(1, QuadChar::kType_PNG));
  Image2D::SetConstraint(nullptr);
}

TEST(Image2DTest, PdfAndSvgFiles) {
  TempFolder dir;
  std::string pdf = MakePDF(200, 100);
  WriteNative(dir.Native("doc.pdf"), pdf);
  std::unique_ptr<Image2D> image(Image2D::LoadImage(dir.Path("doc.pdf")));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetType(), QuadChar::kType_PDF);
  EXPECT_EQ(image->GetDimensions(), CoordSize(200, 100));
  EXPECT_EQ(image->GetPhotoOrientation(), 1);

  // Larger than the page: drawn directly at the asked size; smaller: drawn
  // at the page's size and scaled down.
  for (CoordSize wanted : {CoordSize(400, 200), CoordSize(100, 50)}) {
    void* bytes = nullptr;
    unsigned int length = 0;
    CoordSize size = wanted;
    ASSERT_EQ(image->CreateThumbnail(QuadChar::kType_PNG, 1, &bytes, &size, length).code, 0);
    Platform::Bitmap thumb = Decode(bytes, length);
    std::free(bytes);
    EXPECT_EQ(thumb.width, wanted.width);
    EXPECT_EQ(thumb.height, wanted.height);
    EXPECT_TRUE(Reddish(thumb, static_cast<int32_t>(wanted.width / 4), static_cast<int32_t>(wanted.height / 2)));
    EXPECT_FALSE(Reddish(thumb, static_cast<int32_t>(wanted.width * 3 / 4), static_cast<int32_t>(wanted.height / 2)));
  }

  WriteNative(dir.Native("broken.pdf"), "%PDF-1.4\nnothing here");
  EXPECT_FALSE(Image2D::LoadImage(dir.Path("broken.pdf")));

  WriteNative(dir.Native("icon.svg"), "<svg xmlns='http://www.w3.org/2000/svg'/>");
  std::unique_ptr<Image2D> svg(Image2D::LoadImage(dir.Path("icon.svg")));
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->HasAlpha());
  void* bytes = reinterpret_cast<void*>(1);
  unsigned int length = 7;
  CoordSize size(10, 10);
  EXPECT_EQ(svg->CreateThumbnail(QuadChar::kType_PNG, 1, &bytes, &size, length).code, 0);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);

  WriteNative(dir.Native("notes.txt"), "text");
  EXPECT_FALSE(Image2D::LoadImage(dir.Path("notes.txt")));
}

TEST(Image2DTest, FilesBitmapsAndInvertedCopies) {
  TempFolder dir;
  Bytes png;
  ASSERT_TRUE(Platform::EncodePNG(HalfRed(10, 6), png));
  WriteNative(dir.Native("pic.png"), std::string(png.begin(), png.end()));
  std::unique_ptr<Image2D> file(Image2D::LoadImage(dir.Path("pic.png")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetDimensions(), CoordSize(10, 6));
  EXPECT_NE(file->GetImageDescriptorImage(), nullptr);

  auto image = Load(png, QuadChar::kType_PNG);
  ASSERT_TRUE(image);
  std::unique_ptr<Image2D> inverted(image->InvertImage());
  ASSERT_TRUE(inverted);
  void* bytes = nullptr;
  unsigned int length = 0;
  CoordSize size(10, 6);
  ASSERT_EQ(inverted->CreateThumbnail(QuadChar::kType_PNG, 1, &bytes, &size, length).code, 0);
  Platform::Bitmap b = Decode(bytes, length);
  std::free(bytes);
  const uint8_t* left = b.Row(3);
  EXPECT_EQ(left[0], 0);  // red became cyan
  EXPECT_EQ(left[1], 255);
  EXPECT_EQ(left[2], 255);

  std::vector<char> pixels(4 * 3 * 2, char(0x7F));
  std::unique_ptr<Image2D> raw(Image2D::LoadBitmap(32, CoordSize(3, 2), 12, pixels.data()));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->GetDimensions(), CoordSize(3, 2));
  EXPECT_TRUE(raw->HasAlpha());
  EXPECT_FALSE(Image2D::LoadBitmap(32, CoordSize(3, 2), 4, pixels.data()));  // rows too short
  EXPECT_FALSE(Image2D::LoadFileIconImage(dir.Path("pic.png"), CoordSize(32, 32)));
}

// ---- property lists and cover art -------------------------------------------------

TEST(PListMetadataTest, LooksUpValues) {
  std::string plist =
      "<plist><dict><key>title</key><string>Song &amp; Dance</string>"
      "<key>flag</key><true/><key>albumTrackNumber</key><integer>3</integer>"
      "<key>blob</key><data>\n\tAAEC\n\t/w==\n</data></dict></plist>";
  ByteBuffer bytes(plist.data(), static_cast<uint32_t>(plist.size()), 0);
  PListMetadata list(&bytes);
  std::unique_ptr<PListTag> title(list.FindMetadata("title"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->GetTag(), "string");
  EXPECT_EQ(title->GetTextValue(), "Song &amp; Dance");  // raw, no entity decoding
  EXPECT_FALSE(list.FindMetadata("flag"));  // an empty element is never found
  EXPECT_FALSE(list.FindMetadata("missing"));
  std::unique_ptr<PListTag> blob(list.FindMetadata("blob"));
  ASSERT_TRUE(blob);
  std::unique_ptr<ByteBuffer> data(blob->GetDataValue());
  ASSERT_TRUE(data);
  ASSERT_EQ(data->GetSize(), 4u);
  EXPECT_EQ(std::string(data->GetDataPointer(), 4), std::string("\x00\x01\x02\xFF", 4));
}

TEST(PListMetadataTest, AudioTrackPropertiesAndArtwork) {
  Bytes png;
  ASSERT_TRUE(Platform::EncodePNG(HalfRed(12, 12), png));
  std::string art;
  int artLength = 0;
  ASSERT_EQ(ConversionUtils::ConvertToBase64(png.data(), static_cast<uint32_t>(png.size()), art,
                                             artLength, false).code, 0);
  std::string plist = "<dict><key>title</key><string>Caf\xC3\xA9</string>"
                      "<key>albumTrackNumber</key><integer>3</integer>"
                      "<key>albumTrackCount</key><integer>12</integer>"
                      "<key>genre</key><string>Jazz</string>"
                      "<key>artwork</key><data>" + art + "</data></dict>";
  ByteBuffer bytes(plist.data(), static_cast<uint32_t>(plist.size()), 0);
  std::unique_ptr<PListAudioMetadata> audio(PListAudioMetadata::Load(&bytes));
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->GetTitle(), unistring(u"Caf\u00E9"));
  EXPECT_EQ(Text(audio->GetTrackInfo()), "3/12");
  EXPECT_EQ(Text(audio->GetGenre()), "Jazz");
  EXPECT_EQ(audio->GetBitRate(), 0);
  std::unique_ptr<Image2D> cover(audio->GetCoverArtImage());
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->GetDimensions(), CoordSize(12, 12));
}

}  // namespace
}  // namespace Image2D_test
}  // namespace Velmar
