// Container values filled from files, bytes and folders; file names and
// picture dimension streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Files/UniversalPathList.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/Coord.h"
#include "platform/Graphics/Graphics.h"

namespace Velmar {
namespace DBBinaryDataContent_test {
namespace {

// A folder of its own for each test, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/corvane_content_XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    mPath = made ? made : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
  }
  std::string Native(const std::string& name) const { return mPath + "/" + name; }
  UniversalPath Path(const std::string& name) const {
    UniversalPath p;
    p.SetOSCommandLineFormat(Native(name));
    return p;
  }

 private:
  std::string mPath;
};

void WriteNative(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QuadChar Q(const char (&code)[5]) { return QuadChar(code); }

std::string StreamBytes(const DBBinaryData& v, QuadChar type) {
  const int32_t i = v.GetIndex(type);
  if (i < 0) return "<none>";
  std::string out(v.GetSize(i), '\0');
  if (!out.empty()) {
    EXPECT_EQ(v.GetData(i, 0, uint32_t(out.size()), out.data()), 0);
  }
  return out;
}

void Put(DBBinaryData& v, QuadChar type, const std::string& bytes) {
  DBBinaryData::DataStream* s = v.InsertStream(type, 0);
  ASSERT_EQ(s->mData->Append(bytes.data(), uint32_t(bytes.size())).code, 0);
}

// The file's bytes: a pattern that does not repeat in short runs.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

std::string Gunzip(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out;
  char block[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  int z = Z_OK;
  while (z == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(block);
    zs.avail_out = sizeof block;
    z = inflate(&zs, Z_NO_FLUSH);
    out.append(block, sizeof block - zs.avail_out);
  }
  EXPECT_EQ(z, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

std::string Png(int32_t w, int32_t h) {
  Platform::Bitmap b;
  b.Allocate(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.Row(y)[x * 4 + 3] = 255;
  std::vector<uint8_t> out;
  EXPECT_TRUE(Platform::EncodePNG(b, out));
  return std::string(out.begin(), out.end());
}

std::string Jpeg(int32_t w, int32_t h) {
  Platform::Bitmap b;
  b.Allocate(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.Row(y)[x * 4 + 3] = 255;
  std::vector<uint8_t> out;
  EXPECT_TRUE(Platform::EncodeJPEG(b, out));
  return std::string(out.begin(), out.end());
}

// A 24-bit bottom-up BMP of w x h black pixels.
std::string Bmp(int32_t w, int32_t h) {
  const uint32_t row = uint32_t(w * 3 + 3) & ~3u;
  const uint32_t size = 54 + row * uint32_t(h);
  std::string b(size, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  b[26] = 1;
  b[28] = 24;
  put32(34, row * uint32_t(h));
  return b;
}

std::unique_ptr<Image2D> Decoded(const std::string& bytes, QuadChar type, PhotoOrientation o) {
  auto buffer = std::make_unique<ByteBuffer>(bytes.data(), uint32_t(bytes.size()), 0);
  return std::unique_ptr<Image2D>(Image2D::LoadImage(std::move(buffer), type, nullptr, o, nullptr));
}

class StoppingHandler : public TaskHandler {
 public:
  bool Continue(Task&) override { return false; }
};

TEST(DBBinaryDataContentTest, FileNameStreamRoundTrips) {
  DBBinaryData v;
  UniversalPath out(u"x", u"y", u"z");
  EXPECT_EQ(v.GetFNAM(out).code, 10);
  EXPECT_TRUE(out.mType.empty() && out.mDirectory.empty() && out.mName.empty());

  v.GenerateFNAM(UniversalPath(u"file", u"/some/folder/", u"Report.PDF"), u"image");
  ASSERT_EQ(v.GetFNAM(out).code, 0);
  EXPECT_EQ(out.mType, u"image");
  EXPECT_EQ(out.mDirectory, u"") << "the folder is never stored";
  EXPECT_EQ(out.mName, u"Report.PDF");
  ByteBuffer stored;
  ASSERT_EQ(UniversalPathListToByteBuffer({UniversalPath(u"image", u"", u"Report.PDF")}, stored).code,
            0);
  std::string expected(stored.GetSize(), '\0');
  ASSERT_EQ(stored.Get(expected.data(), 0, stored.GetSize()).code, 0);
  EXPECT_EQ(StreamBytes(v, QuadChar::kType_FNAM), expected);

  v.GenerateFNAM(UniversalPath(u"file", u"/a/", u""), u"file");
  EXPECT_EQ(v.GetIndex(QuadChar::kType_FNAM), -1) << "an empty name leaves no stream";

  Put(v, QuadChar::kType_FNAM, std::string(4, '\0'));  // a list of no paths
  EXPECT_EQ(v.GetFNAM(out).code, 0);
  EXPECT_TRUE(out.mName.empty());
}

TEST(DBBinaryDataContentTest, FileNameFallsBackToTheDefaultName) {
  const std::u16string base = DBResource::GetResourceString(129, 110, 1);
  DBBinaryData none;
  DBBinaryData file;
  Put(file, QuadChar::kType_FILE, "x");
  DBBinaryData picture;
  Put(picture, QuadChar::kType_JPEG, "x");
  DBBinaryData named;
  named.GenerateFNAM(UniversalPath(u"file", u"", u"a:b.txt"), u"movie");
  struct Case {
    const DBBinaryData* value;
    std::u16string type, name;
  } cases[] = {
      {&none, u"file", base + u".txt"},
      {&file, u"file", base + u".dat"},
      {&picture, u"file", base + u".jpg"},
      {&named, u"movie", u"a:b.txt"},
  };
  for (const Case& c : cases) {
    const UniversalPath raw = c.value->GetFileName(true);
    EXPECT_EQ(std::u16string(raw.mType), c.type);
    EXPECT_EQ(std::u16string(raw.mName), c.name);
    unistring cleaned = c.name;
    UniversalPath::CleanupFileName(cleaned);
    EXPECT_EQ(c.value->GetFileName(false).mName, cleaned);
  }
}

TEST(DBBinaryDataContentTest, ExtensionForStream) {
  DBBinaryData named;
  named.GenerateFNAM(UniversalPath(u"file", u"", u"Plan.EMF"), u"file");
  DBBinaryData zipped;
  zipped.GenerateFNAM(UniversalPath(u"file", u"", u"notes.txt"), u"file");
  DBBinaryData unnamed;
  struct Case {
    const DBBinaryData* value;
    QuadChar type;
    bool withCompressed;
    std::u16string expected;
  } cases[] = {
      {&unnamed, QuadChar::kType_PICT, false, u"._pct"},
      {&zipped, QuadChar::kType_ZLIB, false, u".txt"},
      {&zipped, QuadChar::kType_ZLIB, true, u".txt" + std::u16string(QuadChar::kType_ZLIB.GetFileExtension())},
      {&unnamed, QuadChar::kType_ZLIB, true, QuadChar::kType_ZLIB.GetFileExtension()},
      {&named, QuadChar::kType_META, false, u".emf"},
      {&zipped, QuadChar::kType_META, false, QuadChar::kType_META.GetFileExtension()},
      {&unnamed, QuadChar::kType_JPEG, false, u".jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::u16string(c.value->GetExtensionForStream(c.type, c.withCompressed)), c.expected)
        << std::string(c.type.GetQuadAsText());
  }
}

TEST(DBBinaryDataContentTest, AddStreamFromFileStoresEachKind) {
  TempFolder dir;
  const std::string big = Pattern(2 * 1048576 + 300);  // crosses two read units
  WriteNative(dir.Native("big.bin"), big);
  WriteNative(dir.Native("short.pct"), Pattern(512));
  WriteNative(dir.Native("empty"), "");
  struct Case {
    QuadChar type;
    const char* file;
    std::string expected;  // the stream's bytes; ZLIB: after gunzip
  } cases[] = {
      {QuadChar::kType_FILE, "big.bin", big},
      {QuadChar::kType_PICT, "big.bin", big.substr(512)},
      {QuadChar::kType_PICT, "short.pct", ""},
      {QuadChar::kType_FORK, "big.bin", "onkUonkU" + big},
      {QuadChar::kType_FORK, "empty", "onkUonkU"},
      {QuadChar::kType_ZLIB, "big.bin", big},
      {QuadChar::kType_ZLIB, "empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type.GetQuadAsText()) + " " + c.file);
    DBBinaryData v;
    ASSERT_EQ(v.AddStreamFromFile(c.type, dir.Path(c.file), nullptr).code, 0);
    ASSERT_EQ(v.GetCount(), 1);
    const std::string stored = StreamBytes(v, c.type);
    if (c.type != QuadChar::kType_ZLIB) {
      EXPECT_TRUE(stored == c.expected) << stored.size() << " bytes";
      continue;
    }
    EXPECT_TRUE(Gunzip(stored) == c.expected);
    // gzip header: name flag, mtime 0, OS 3, then the NUL-ended name.
    ASSERT_GT(stored.size(), 18u);
    EXPECT_EQ(uint8_t(stored[3]), 0x08);
    EXPECT_EQ(stored.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(uint8_t(stored[9]), 3);
    EXPECT_EQ(stored.substr(10, strlen(c.file) + 1), std::string(c.file) + '\0');
  }
}

TEST(DBBinaryDataContentTest, AddStreamFromFileFailuresAddNothing) {
  TempFolder dir;
  WriteNative(dir.Native("data"), Pattern(5000));
  DBBinaryData v;
  EXPECT_EQ(v.AddStreamFromFile(QuadChar::kType_FILE, dir.Path("missing"), nullptr).code, 20405);
  EXPECT_EQ(v.GetCount(), 0);

  StoppingHandler stopper;
  for (QuadChar type : {QuadChar::kType_ZLIB, QuadChar::kType_FORK}) {
    Task task(1, 1, 0, 0, &stopper);
    task.Begin();
    EXPECT_EQ(v.AddStreamFromFile(type, dir.Path("data"), &task).code, 1);
    EXPECT_EQ(v.GetCount(), 0);
    task.End();
  }
}

TEST(DBBinaryDataContentTest, LoadFromBytesAndFilesChooseTheStorage) {
  TempFolder dir;
  const std::string png = Png(30, 20);
  WriteNative(dir.Native("pic.png"), png);
  WriteNative(dir.Native("song.mp3"), "ID3 not really");
  WriteNative(dir.Native("notes.txt"), "hello");
  WriteNative(dir.Native("layers.psd"), "8BPS...");
  WriteNative(dir.Native("broken.pdf"), "%PDF-not really");
  WriteNative(dir.Native("noext"), "x");
  struct Case {
    const char* file;
    QuadChar type;
    bool fromBytes;
    bool asFile;
    QuadChar main;
    const char16_t* keyword;
  } cases[] = {
      {"song.mp3", QuadChar::kType_None, false, false, Q("MP3 "), u"movie"},
      {"notes.txt", QuadChar::kType_None, false, false, QuadChar::kType_FILE, u"file"},
      {"notes.txt", Q("TEXT"), true, false, Q("TEXT"), u"file"},
      {"layers.psd", QuadChar::kType_None, true, false, QuadChar::kType_FILE, u"file"},
      {"broken.pdf", QuadChar::kType_None, false, false, QuadChar::kType_PDF, u"file"},
      {"noext", QuadChar::kType_None, false, false, QuadChar::kType_FILE, u"file"},
      {"pic.png", QuadChar::kType_None, false, true, QuadChar::kType_FILE, u"file"},
      {"pic.png", QuadChar::kType_None, false, false, QuadChar::kType_PNG, u"image"},
      {"pic.png", QuadChar::kType_PNG, true, false, QuadChar::kType_PNG, u"image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.fromBytes ? " from bytes" : " from file"));
    DBBinaryData v;
    Put(v, Q("OLD!"), "replaced");
    const std::string content = ReadNative(dir.Native(c.file));
    ByteBuffer bytes(content.data(), uint32_t(content.size()), 0);
    const Error e = c.fromBytes ? v.LoadFromBytes(dir.Path(c.file), c.type, &bytes, c.asFile)
                                : v.LoadFromBytes(dir.Path(c.file), c.type, nullptr, c.asFile);
    ASSERT_EQ(e.code, 0);
    EXPECT_EQ(v.GetIndex(Q("OLD!")), -1);
    EXPECT_EQ(v.GetMasterType(), c.main);
    EXPECT_TRUE(StreamBytes(v, c.main) == content);
    UniversalPath name;
    ASSERT_EQ(v.GetFNAM(name).code, 0);
    EXPECT_EQ(name.mType, c.keyword);
    EXPECT_EQ(name.mName, dir.Path(c.file).mName);
    EXPECT_EQ(v.HasDimensions(), c.keyword == std::u16string(u"image"));
  }

  DBBinaryData v;
  Put(v, Q("OLD!"), "gone");
  EXPECT_EQ(v.LoadFromFile(dir.Path("missing.txt"), false).code, 20405);
  EXPECT_EQ(v.GetCount(), 0) << "a failure leaves the value empty";
  ASSERT_EQ(v.LoadFromFile(dir.Path("pic.png"), false).code, 0);
  const CoordSize size = v.GetImageDimensions(DBBinaryData::kDPIUnadjusted);
  EXPECT_EQ(size.width, 30);
  EXPECT_EQ(size.height, 20);
  EXPECT_EQ(StreamBytes(v, QuadChar::kType_SIZE), std::string("\0\x1e\0\x14", 4));
}

TEST(DBBinaryDataContentTest, AddStreamsFromFolderReportsTheFirstFailure) {
  TempFolder dir;
  WriteNative(dir.Native("JPEG"), "jpeg bytes");
  WriteNative(dir.Native("TIFF"), "tiff bytes");
  DBBinaryData v;
  Put(v, QuadChar::kType_PNG, "old png");
  Put(v, QuadChar::kType_JPEG, "old jpeg");
  Directory folder(dir.Path("JPEG"));
  EXPECT_EQ(v.AddStreamsFromFolder(folder, {QuadChar::kType_JPEG, QuadChar::kType_PNG,
                                            Q("GIFf"), QuadChar::kType_TIFF})
                .code,
            20405);
  EXPECT_EQ(StreamBytes(v, QuadChar::kType_JPEG), "jpeg bytes");
  EXPECT_EQ(StreamBytes(v, QuadChar::kType_TIFF), "tiff bytes") << "types after a failure are tried";
  EXPECT_EQ(v.GetIndex(QuadChar::kType_PNG), -1) << "the old stream went with the failing file";
  EXPECT_EQ(v.GetCount(), 2);
}

TEST(DBBinaryDataContentTest, ImageDimensionsFromTheCompanionStreams) {
  struct Case {
    std::string size, dpi, rot8;  // empty: no such stream
    DBBinaryData::DPIAdjustmentType adjustment;
    double width, height;
  } cases[] = {
      {std::string("\x0b\xb8\x09\x60", 4), std::string("\x01\x2c\x01\x2c", 4), "",
       DBBinaryData::kDPIAdjusted, 720, 576},
      {std::string("\x0b\xb8\x09\x60", 4), std::string("\x01\x2c\x01\x2c", 4), "",
       DBBinaryData::kDPIUnadjusted, 3000, 2400},
      {std::string("\x0b\xb8\x09\x60", 4), "", std::string("\0\x06", 2), DBBinaryData::kDPIAdjusted,
       2400, 3000},
      {std::string("\x0b\xb8\x09\x60", 4), std::string("\0\0\x01\x2c", 4), "",
       DBBinaryData::kDPIAdjusted, 3000, 2400},
      {std::string("\0\0\0\x05", 4), "", "", DBBinaryData::kDPIUnadjusted, 1, 5},
      {std::string("\x9c\x40\0\x01", 4), "", "", DBBinaryData::kDPIUnadjusted, 40000, 1},
      {"", "", "", DBBinaryData::kDPIAdjusted, 0, 0},
      {std::string("\0\x01", 2), "", "", DBBinaryData::kDPIAdjusted, 0, 0},
  };
  for (const Case& c : cases) {
    DBBinaryData v;
    if (!c.size.empty()) Put(v, QuadChar::kType_SIZE, c.size);
    if (!c.dpi.empty()) Put(v, QuadChar::kType_DPI, c.dpi);
    if (!c.rot8.empty()) Put(v, QuadChar::kType_ROT8, c.rot8);
    const CoordSize got = v.GetImageDimensions(c.adjustment);
    EXPECT_EQ(got.width, c.width) << &c - cases;
    EXPECT_EQ(got.height, c.height) << &c - cases;
    EXPECT_EQ(v.HasDimensions(), !c.size.empty());
  }
}

TEST(DBBinaryDataContentTest, GenerateDimensionsDecodesTheStoredPicture) {
  DBBinaryData v;
  EXPECT_EQ(v.GenerateDimensions(nullptr).code, 734);
  Put(v, QuadChar::kType_PNG, Png(7, 300));
  ASSERT_EQ(v.GenerateDimensions(nullptr).code, 0);
  EXPECT_EQ(StreamBytes(v, QuadChar::kType_SIZE), std::string("\0\x07\x01\x2c", 4));
  EXPECT_EQ(v.GetIndex(QuadChar::kType_MAIN), -1);
  EXPECT_EQ(v.GetIndex(QuadChar::kType_ROT8), -1);
}

TEST(DBBinaryDataContentTest, PicturesGetTheirCompanionStreams) {
  const std::string main4("JPEG", 4);
  struct Case {
    std::string bytes;
    QuadChar type;
    PhotoOrientation orientation;
    std::string size, rot8, main;  // "<none>" when absent
    QuadChar fallback;             // kType_None: none
    double width, height;          // GetImageDimensions, unadjusted
  } cases[] = {
      {Jpeg(40, 10), QuadChar::kType_JPEG, 6, std::string("\0\x28\0\x0a", 4),
       std::string("\0\x06", 2), main4, QuadChar::kType_None, 10, 40},
      {Jpeg(40, 10), QuadChar::kType_JPEG, 1, std::string("\0\x28\0\x0a", 4), "<none>", "<none>",
       QuadChar::kType_None, 40, 10},
      {Png(40, 10), QuadChar::kType_PNG, 6, std::string("\0\x28\0\x0a", 4), "<none>", "<none>",
       QuadChar::kType_None, 40, 10},
      {Bmp(3, 2), Q("BMPf"), -1, std::string("\0\x03\0\x02", 4), "<none>", "<none>",
       QuadChar::kType_JPEG, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    std::unique_ptr<Image2D> image = Decoded(c.bytes, c.type, c.orientation);
    ASSERT_TRUE(image);
    DBBinaryData v;
    ASSERT_EQ(v.LoadFromImage(*image).code, 0);
    EXPECT_TRUE(StreamBytes(v, c.type) == c.bytes);
    EXPECT_EQ(StreamBytes(v, QuadChar::kType_SIZE), c.size);
    EXPECT_EQ(StreamBytes(v, QuadChar::kType_ROT8), c.rot8);
    EXPECT_EQ(StreamBytes(v, QuadChar::kType_MAIN), c.main);
    EXPECT_EQ(v.GetMasterType(), c.type);
    if (c.fallback != QuadChar::kType_None) {
      std::unique_ptr<Image2D> back = Decoded(StreamBytes(v, c.fallback), c.fallback, -1);
      ASSERT_TRUE(back) << "the fallback decodes";
      EXPECT_EQ(back->GetDimensions().width, image->GetDimensions().width);
    }
    const CoordSize size = v.GetImageDimensions(DBBinaryData::kDPIUnadjusted);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

TEST(DBBinaryDataContentTest, PictureLoadersAndTheViewableType) {
  TempFolder dir;
  const std::string png = Png(12, 8);
  WriteNative(dir.Native("pic.png"), png);
  WriteNative(dir.Native("not.png"), "plain text");
  DBBinaryData v;
  Put(v, Q("OLD!"), "x");
  EXPECT_EQ(v.LoadImageFromMemory(png.data(), uint32_t(png.size()), Q("8BPS"), nullptr).code, 734);
  EXPECT_EQ(v.GetCount(), 0);
  EXPECT_EQ(v.LoadImageFromFile(dir.Path("not.png")).code, 734);
  EXPECT_EQ(v.GetCount(), 0);
  EXPECT_EQ(v.LoadImageFromByteBuffer(std::make_unique<ByteBuffer>("garbage"), QuadChar::kType_PNG,
                                      nullptr)
                .code,
            0)
      << "bytes that give no picture are not an error";
  EXPECT_EQ(v.GetCount(), 0);
  const UniversalPath named = dir.Path("pic.png");
  ASSERT_EQ(v.LoadImageFromMemory(png.data(), uint32_t(png.size()), QuadChar::kType_PNG, &named).code, 0);
  EXPECT_TRUE(StreamBytes(v, QuadChar::kType_PNG) == png);
  EXPECT_EQ(v.GetImageDimensions(DBBinaryData::kDPIUnadjusted).width, 12);
  ASSERT_EQ(v.LoadImageFromFile(named).code, 0);
  UniversalPath name;
  ASSERT_EQ(v.GetFNAM(name).code, 0);
  EXPECT_EQ(name.mType, u"image");
  EXPECT_EQ(name.mName, named.mName);

  // Another client's picture the platform cannot decode, with its fallback.
  DBBinaryData psd;
  Put(psd, Q("8BPS"), "8BPS layered bytes");
  Put(psd, QuadChar::kType_JPEG, Jpeg(5, 4));
  Put(psd, QuadChar::kType_MAIN, "8BPS");
  EXPECT_EQ(psd.GetViewableType(), QuadChar::kType_JPEG);
  std::unique_ptr<Image2D> shown(psd.LoadNativeImage());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->GetDimensions().width, 5);
  DBBinaryData pdf;
  Put(pdf, QuadChar::kType_PDF, "%PDF");
  EXPECT_EQ(pdf.GetViewableType(), QuadChar::kType_PDF);
  EXPECT_EQ(v.GetViewableType(), QuadChar::kType_PNG);
}

TEST(DBBinaryDataContentTest, MetadataNeedsContent) {
  DBBinaryData v;
  ByteBuffer list("<plist version=\"1.0\"><dict/></plist>");
  EXPECT_EQ(v.AddMetadata(&list).code, 8);
  EXPECT_EQ(v.GetCount(), 0);
  Put(v, Q("MP3 "), "sound");
  ASSERT_EQ(v.AddMetadata(&list).code, 0);
  EXPECT_EQ(StreamBytes(v, QuadChar::kType_MAIN), "MP3 ");
  EXPECT_EQ(StreamBytes(v, QuadChar::kAtom_ilst), "<plist version=\"1.0\"><dict/></plist>");
  EXPECT_EQ(v.GetMasterType(), Q("MP3 "));
}

TEST(DBBinaryDataContentTest, ResourceForkWriteOutLeavesNothing) {
  TempFolder dir;
  DBBinaryData v;
  Put(v, QuadChar::kType_FORK, "onkUonkUfork bytes");
  EXPECT_EQ(v.WriteStreamToFile(QuadChar::kType_FORK, dir.Path("out"), nullptr).code, 20405);
  EXPECT_FALSE(File::Exists(dir.Path("out")));
}

}  // namespace
}  // namespace DBBinaryDataContent_test
}  // namespace Velmar
