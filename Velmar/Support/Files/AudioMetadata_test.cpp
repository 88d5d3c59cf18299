// Tests of the MP3 and MP4 tag readers on byte-built files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Files/AudioMetadata.h"
#include "Velmar/Support/Files/ID3Metadata.h"
#include "Velmar/Support/Files/MP4Metadata.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace AudioMetadata_test {
namespace {

using Bytes = std::string;

Bytes BE32(uint32_t v) {
  return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
Bytes Synchsafe(uint32_t v) {
  return Bytes{char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F),
               char(v & 0x7F)};
}

// MPEG-1 Layer III, 128 kbit/s, 44,100 Hz, stereo: 417 bytes a frame.
const uint32_t kHeader128 = 0xFFFB9000;
constexpr unsigned kLength128 = 417;

Bytes Frames(int count, uint32_t header = kHeader128, unsigned length = kLength128) {
  Bytes frame = BE32(header) + Bytes(length - 4, '\0');
  Bytes out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// A Xing frame (MPEG-1 stereo: the Xing header 36 bytes in) followed by
// `count` plain frames.
Bytes XingFrames(uint32_t frameCount, uint32_t byteCount, int count) {
  Bytes xing = BE32(kHeader128) + Bytes(32, '\0') + "Xing" + BE32(3) + BE32(frameCount) +
               BE32(byteCount);
  xing += Bytes(kLength128 - xing.size(), '\0');
  return xing + Frames(count);
}

// An ID3v2 frame of the given version.
Bytes V2Frame(int version, const Bytes& id, const Bytes& data, uint16_t flags = 0) {
  if (version == 2) {
    const uint32_t n = data.size();
    return id + Bytes{char(n >> 16), char(n >> 8), char(n)} + data;
  }
  const Bytes size = version == 4 ? Synchsafe(data.size()) : BE32(data.size());
  return id + size + Bytes{char(flags >> 8), char(flags)} + data;
}

Bytes V2Tag(int version, const Bytes& frames, size_t padding = 0) {
  return Bytes("ID3") + char(version) + '\0' + '\0' + Synchsafe(frames.size() + padding) +
         frames + Bytes(padding, '\0');
}

Bytes Latin(const Bytes& text) { return Bytes(1, '\0') + text; }

Bytes V1Block(const Bytes& title, int track, int genre) {
  Bytes b = "TAG" + title;
  b.resize(3 + 30 + 30 + 30, '\0');
  b += "1999";
  b += Bytes(28, '\0');
  b += char(0);
  b += char(track);
  b += char(genre);
  return b;
}

// An MP4 atom.
Bytes Atom(const Bytes& type, const Bytes& content) {
  return BE32(content.size() + 8) + type + content;
}
Bytes DataAtom(int typeCode, const Bytes& payload) {
  return Atom("data", Bytes{0, 0, 0, char(typeCode)} + Bytes(4, '\0') + payload);
}
Bytes Item(const Bytes& type, const Bytes& data) { return Atom(type, data); }
Bytes Mvhd(uint32_t scale, uint32_t duration) {
  return Atom("mvhd", Bytes(12, '\0') + BE32(scale) + BE32(duration) + Bytes(80, '\0'));
}
Bytes MP4File(const Bytes& items, const Bytes& mvhd, const Bytes& mdat = Bytes(1000, 'a')) {
  const Bytes meta = Atom("meta", Bytes(4, '\0') + Atom("hdlr", Bytes(25, '\0')) +
                                      Atom("ilst", items));
  return Atom("ftyp", "M4A " + BE32(0)) + Atom("moov", mvhd + Atom("udta", meta)) +
         Atom("mdat", mdat);
}
const Bytes kA9 = "\xA9";

struct Reader {
  std::unique_ptr<ByteBuffer> buffer;
  std::unique_ptr<IAudioMetadata> reader;
  IAudioMetadata* operator->() { return reader.get(); }
  explicit operator bool() const { return reader != nullptr; }
};

Reader LoadMP3(const Bytes& bytes) {
  Reader r;
  r.buffer = std::make_unique<ByteBuffer>(bytes.data(), uint32_t(bytes.size()), 0);
  r.reader.reset(ID3Metadata::Load(r.buffer.get()));
  return r;
}
Reader LoadMP4(const Bytes& bytes) {
  Reader r;
  r.buffer = std::make_unique<ByteBuffer>(bytes.data(), uint32_t(bytes.size()), 0);
  r.reader.reset(MP4Metadata::Load(r.buffer.get()));
  return r;
}

TEST(ID3MetadataTest, ID3v2TextEncodings) {
  const Bytes utf16 = Bytes{1, char(0xFF), char(0xFE)} + Bytes{'S', 0, 'o', 0, 'n', 0, 'g', 0, 0, 0};
  const Bytes frames = V2Frame(3, "TIT2", utf16) + V2Frame(3, "TPE1", Latin("Caf\xE9  ")) +
                       V2Frame(3, "TALB", Bytes(1, 3) + "Gr\xC3\xBC\xC3\x9F" + Bytes(1, '\0')) +
                       V2Frame(3, "TCOM", Bytes{1, char(0xFE), char(0xFF), 0, 'X'}) +
                       V2Frame(3, "TYER", Latin("2001"));
  Reader r = LoadMP3(V2Tag(3, frames, 20) + Frames(3));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetTitle(), u"Song");
  EXPECT_EQ(r->GetArtist(), u"Caf\u00E9");
  EXPECT_EQ(r->GetAlbum(), u"Gr\u00FC\u00DF");
  EXPECT_EQ(r->GetComposer(), u"");  // byte-order mark other than FF FE
  EXPECT_EQ(r->GetYear(), u"2001");
}

TEST(ID3MetadataTest, FrameIdsByVersion) {
  Reader v22 = LoadMP3(V2Tag(2, V2Frame(2, "TT2", Latin("Two")) + V2Frame(2, "TYE", Latin("1990")) +
                                    V2Frame(2, "TRK", Latin("4/9"))) +
                       Frames(2));
  ASSERT_TRUE(v22);
  EXPECT_EQ(v22->GetTitle(), u"Two");
  EXPECT_EQ(v22->GetYear(), u"1990");
  EXPECT_EQ(v22->GetTrackInfo(), u"4/9");

  // 2.3 takes TDRC for the year too; 2.4 takes only TDRC.
  Reader v23 = LoadMP3(V2Tag(3, V2Frame(3, "TDRC", Latin("2003"))) + Frames(2));
  EXPECT_EQ(v23->GetYear(), u"2003");
  Reader v24 = LoadMP3(V2Tag(4, V2Frame(4, "TYER", Latin("2004")) + V2Frame(4, "TIT2", Latin("Four"))) +
                       Frames(2));
  ASSERT_TRUE(v24);
  EXPECT_EQ(v24->GetYear(), u"");
  EXPECT_EQ(v24->GetTitle(), u"Four");
}

TEST(ID3MetadataTest, TrackNumbers) {
  struct Case {
    const char* text;
    int number, count;
    const char16_t* info;
  } cases[] = {{"3/12", 3, 12, u"3/12"}, {"3", 3, 0, u"3"}, {"0/5", 0, 5, u""}, {"70000", 4464, 0, u"4464"}};
  for (const Case& c : cases) {
    Reader r = LoadMP3(V2Tag(3, V2Frame(3, "TRCK", Latin(c.text))) + Frames(2));
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->GetTrackNumber(), c.number) << c.text;
    EXPECT_EQ(r->GetTrackCount(), c.count) << c.text;
    EXPECT_EQ(r->GetTrackInfo(), c.info) << c.text;
  }
}

TEST(ID3MetadataTest, GenreTokensAndFallback) {
  Reader fallback = LoadMP4(MP4File(Item("gnre", DataAtom(0, Bytes{0, 3})), Mvhd(1000, 1000)));
  ASSERT_TRUE(fallback);
  struct Case {
    const char* text;
    const char16_t* genre;
  } cases[] = {{"(13)(RX)", u"Pop/Remix"}, {"Rock", u"Rock"},      {"(17)Rock", u"Rock"},
               {"(200)", u"Country"},      {"(CR)(0)", u"Cover/Blues"}, {"((Live", u"(Live"},
               {"(9)(9)", u"Metal"},       {"17", u"Rock"}};
  for (const Case& c : cases) {
    Reader r = LoadMP3(V2Tag(3, V2Frame(3, "TCON", Latin(c.text))) + Frames(2));
    ASSERT_TRUE(r) << c.text;
    r->SetFallbackMetadata(fallback.reader.get());
    EXPECT_EQ(r->GetGenre(), c.genre) << c.text;
  }
}

TEST(ID3MetadataTest, ID3v1Only) {
  Reader r = LoadMP3(Frames(3) + V1Block("Old Song", 7, 17));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetTitle(), u"Old Song");
  EXPECT_EQ(r->GetYear(), u"1999");
  EXPECT_EQ(r->GetTrackNumber(), 7);
  EXPECT_EQ(r->GetTrackInfo(), u"7");
  EXPECT_EQ(r->GetGenre(), u"Rock");
  // Track bytes from 128 up stay positive.
  Reader high = LoadMP3(Frames(3) + V1Block("x", 200, 255));
  EXPECT_EQ(high->GetTrackNumber(), 200);
  EXPECT_EQ(high->GetGenre(), u"");
  // With an ID3v2 tag the ID3v1 block is not consulted.
  Reader both = LoadMP3(V2Tag(3, V2Frame(3, "TPE1", Latin("A"))) + Frames(3) + V1Block("T", 1, 1));
  EXPECT_EQ(both->GetTitle(), u"");
}

TEST(ID3MetadataTest, LoadingNeedsATagAndAFramePair) {
  EXPECT_FALSE(LoadMP3(Frames(5)));                              // no tag
  EXPECT_FALSE(LoadMP3(V2Tag(3, "") + Frames(1)));               // one frame only
  EXPECT_FALSE(LoadMP3(V2Tag(5, "") + Frames(3)));               // version 5 is no tag
  EXPECT_FALSE(LoadMP3(Bytes("TAG") + Bytes(125, '\0')));        // no frames
  // FF FB 90 64 at 0 whose successor is not a header is not the first frame.
  Bytes file = V2Tag(3, "") + BE32(0xFFFB9064) + Bytes(100, '\x11') + Frames(2);
  Reader r = LoadMP3(file);
  ASSERT_TRUE(r);
  auto* id3 = static_cast<ID3Metadata*>(r.reader.get());
  EXPECT_EQ(id3->GetFirstFrame()->GetOffset(), 10u + 104u);
  // A second tag right after the first is skipped.
  Reader two = LoadMP3(V2Tag(3, V2Frame(3, "TIT2", Latin("A"))) + V2Tag(3, Bytes(30, '\xFF')) + Frames(2));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->GetTitle(), u"A");
}

TEST(ID3MetadataTest, FrameTables) {
  struct Case {
    uint32_t header;
    int rate, frequency, samples;
    unsigned length;
  } cases[] = {
      {0xFFFB9000, 128, 44100, 1152, 417},  // MPEG-1 Layer III
      {0xFFFB9200, 128, 44100, 1152, 418},  // with padding
      {0xFFFD9400, 160, 48000, 1152, 480},  // MPEG-1 Layer II
      {0xFFFF9000, 288, 44100, 384, 312},   // MPEG-1 Layer I: (12*288000/44100)*4
      {0xFFF39000, 80, 22050, 576, 261},    // MPEG-2 Layer III: 72*80000/22050
      {0xFFF59000, 80, 22050, 1152, 522},   // MPEG-2 Layer II
      {0xFFE39800, 80, 8000, 576, 720},     // MPEG-2.5 Layer III
  };
  for (const Case& c : cases) {
    const Bytes b = BE32(c.header);
    ByteBuffer buffer(b.data(), 4, 0);
    MPEGFrame f(&buffer, 0);
    ASSERT_TRUE(f.Init()) << std::hex << c.header;
    EXPECT_EQ(f.LookupBitRateByIndex(), c.rate) << std::hex << c.header;
    EXPECT_EQ(f.GetFrequency(), c.frequency) << std::hex << c.header;
    EXPECT_EQ(f.GetSamplesPerFrame(), c.samples) << std::hex << c.header;
    EXPECT_EQ(f.GetSize(), c.length) << std::hex << c.header;
  }
  for (uint32_t bad : {0xFFEB9000u, 0xFFF99000u, 0xFFFB0000u, 0xFFFBF000u, 0xFFFB9C00u,
                       0xFFFB9002u, 0xFF7B9000u}) {
    EXPECT_FALSE(MPEGFrame::IsValidHeader(bad)) << std::hex << bad;
  }
}

TEST(ID3MetadataTest, DurationAndBitRate) {
  Reader cbr = LoadMP3(V2Tag(3, "") + Frames(1000));
  ASSERT_TRUE(cbr);
  EXPECT_FALSE(cbr->IsBitRateVariable());
  EXPECT_EQ(cbr->GetDurationInSeconds(), 26.0f);  // 1,152,000 / 44,100 truncated
  EXPECT_EQ(cbr->GetBitRate(), 128);
  EXPECT_EQ(cbr->GetFrequency(), 44100);
  EXPECT_EQ(cbr->GetDuration().GetSec(), 26);
  EXPECT_EQ(cbr->GetDuration().timeStyle, DateTime::kTimeStyle_Elapsed);

  Reader vbr = LoadMP3(V2Tag(3, "") + XingFrames(1000, 418000, 3));
  ASSERT_TRUE(vbr);
  EXPECT_TRUE(vbr->IsBitRateVariable());
  EXPECT_NEAR(vbr->GetDurationInSeconds(), 26.122f, 0.001f);
  EXPECT_EQ(vbr->GetBitRate(), 128);  // 418000 / 26.122 / 125
  EXPECT_EQ(vbr->GetDuration().GetSec(), 26);
  auto* id3 = static_cast<ID3Metadata*>(vbr.reader.get());
  EXPECT_EQ(id3->GetFirstFrame()->GetOffset(), 10u + kLength128);

  // A Xing frame without a frame count keeps the table's rate.
  Reader zero = LoadMP3(V2Tag(3, "") + XingFrames(0, 0, 3));
  EXPECT_EQ(zero->GetBitRate(), 128);
  EXPECT_EQ(zero->GetDurationInSeconds(), 0.0f);
}

TEST(ID3MetadataTest, Pictures) {
  const Bytes png = "\x89PNG\r\n\x1A\nbody";
  // 2.3: MIME, picture type, a UTF-8 description beyond ASCII.
  Bytes apic = Bytes(1, 3) + "image/png" + Bytes(1, '\0') + Bytes(1, 3) + "\xC3\xA9t\xC3\xA9" +
               Bytes(1, '\0') + png;
  Reader r = LoadMP3(V2Tag(3, V2Frame(3, "APIC", apic)) + Frames(2));
  ASSERT_TRUE(r);
  ByteBuffer out;
  QuadChar type;
  ASSERT_TRUE(r->GetCoverArtData(out, type));
  EXPECT_EQ(type, QuadChar::kType_PNG);
  EXPECT_EQ(Bytes(out.GetDataPointer(), out.GetSize()), png);

  // 2.2: three-letter format; UTF-16 description with its mark.
  Bytes pic = Bytes(1, 1) + "JPG" + Bytes(1, 3) + Bytes{char(0xFF), char(0xFE), 'd', 0, 0, 0} + "JPEGDATA";
  Reader v22 = LoadMP3(V2Tag(2, V2Frame(2, "PIC", pic)) + Frames(2));
  ASSERT_TRUE(v22->GetCoverArtData(out, type));
  EXPECT_EQ(type, QuadChar::kType_JPEG);
  EXPECT_EQ(Bytes(out.GetDataPointer(), out.GetSize()), "JPEGDATA");

  // 2.4 unsynchronised frame: 00 after FF is dropped.
  Bytes sync = Bytes(1, 0) + "image/jpg" + Bytes(1, '\0') + Bytes(1, 3) + Bytes(1, '\0') +
               Bytes{char(0xFF), 0, char(0xD8), char(0xFF), 0, 0};
  Reader v24 = LoadMP3(V2Tag(4, V2Frame(4, "APIC", sync, 0x0002)) + Frames(2));
  ASSERT_TRUE(v24->GetCoverArtData(out, type));
  EXPECT_EQ(type, QuadChar::kType_JPEG);
  EXPECT_EQ(Bytes(out.GetDataPointer(), out.GetSize()), (Bytes{char(0xFF), char(0xD8), char(0xFF), 0}));
}

TEST(ID3MetadataTest, DamagedSizesAreClamped) {
  // Tag size far past the file; frame sizes past the tag; a 2.4 data
  // length past the frame.  Nothing reads beyond the bytes that are there.
  Bytes tag = Bytes("ID3\x03\0\0", 6) + Synchsafe(0x0FFFFFFF) + V2Frame(3, "TIT2", Latin("Hello"));
  // The audio would start past the end of the file: no frames, no reader.
  EXPECT_FALSE(LoadMP3(tag + Frames(2)));

  Bytes big = Bytes("TIT2") + BE32(0x7FFFFFF0) + Bytes(2, '\0') + Latin("Cut");
  Reader cut = LoadMP3(V2Tag(3, big) + Frames(2));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->GetTitle().substr(0, 3), u"Cut");  // the rest of the file, nothing more

  Bytes dli = Bytes("TIT2") + Synchsafe(9) + Bytes{0, 1} + Synchsafe(0x0FFFFFFF) + Latin("Four");
  Reader v24 = LoadMP3(V2Tag(4, dli) + Frames(2));
  ASSERT_TRUE(v24);
  EXPECT_EQ(v24->GetTitle(), u"Four");

  // Truncated files of every length load or refuse without faults.
  const Bytes whole = V2Tag(3, V2Frame(3, "TIT2", Latin("T")) + V2Frame(3, "APIC", Bytes(1, 0) + "image/png")) +
                      XingFrames(5, 100, 2) + V1Block("x", 1, 1);
  for (size_t n = 0; n <= whole.size(); n += 7) {
    Reader t = LoadMP3(whole.substr(0, n));
    if (!t) continue;
    ByteBuffer out;
    QuadChar type;
    t->GetTitle();
    t->GetGenre();
    t->GetTrackInfo();
    t->GetCoverArtData(out, type);
    t->GetDurationInSeconds();
  }
}

TEST(MP4MetadataTest, ItemsAndMovieHeader) {
  const Bytes items =
      Item(kA9 + "nam", DataAtom(1, "Title \xC3\xA9")) + Item(kA9 + "ART", DataAtom(1, "Artist")) +
      Item(kA9 + "alb", DataAtom(1, "Album")) + Item(kA9 + "day", DataAtom(1, "2004-05-06T07:08:09Z")) +
      Item("trkn", DataAtom(0, Bytes{0, 0, 0, 3, 0, 12, 0, 0})) + Item("gnre", DataAtom(0, Bytes{0, 18})) +
      Item(kA9 + "wrt", DataAtom(1, "Composer")) + Item("covr", DataAtom(14, "\x89PNGdata"));
  Reader r = LoadMP4(MP4File(items, Mvhd(44100, 44100 * 10), Bytes(160000, 'a')));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetTitle(), u"Title \u00E9");
  EXPECT_EQ(r->GetArtist(), u"Artist");
  EXPECT_EQ(r->GetAlbum(), u"Album");
  EXPECT_EQ(r->GetComposer(), u"Composer");
  EXPECT_EQ(r->GetYear(), u"2004-05-06");
  EXPECT_EQ(r->GetTrackInfo(), u"3/12");
  EXPECT_EQ(r->GetGenre(), u"Rock");
  EXPECT_EQ(r->GetFrequency(), 44100);
  EXPECT_EQ(r->GetDurationInSeconds(), 10.0f);
  EXPECT_EQ(r->GetBitRate(), 128);  // (160008 / 125) / 10
  ByteBuffer out;
  QuadChar type;
  ASSERT_TRUE(r->GetCoverArtData(out, type));
  EXPECT_EQ(type, QuadChar::kType_PNG);
  EXPECT_EQ(Bytes(out.GetDataPointer(), out.GetSize()), "\x89PNGdata");

  Reader plain = LoadMP4(MP4File(Item(kA9 + "day", DataAtom(1, "2004")) + Item(kA9 + "gen", DataAtom(1, "Jazzy")),
                                 Bytes()));
  ASSERT_TRUE(plain);  // an item list without a movie header
  EXPECT_EQ(plain->GetYear(), u"2004");
  EXPECT_EQ(plain->GetGenre(), u"Jazzy");
  EXPECT_EQ(plain->GetDurationInSeconds(), 0.0f);
  EXPECT_EQ(plain->GetBitRate(), 0);
}

TEST(MP4MetadataTest, RefusedAndDamagedFiles) {
  EXPECT_FALSE(LoadMP4(Bytes("\0\0\0\x08moov", 8)));
  EXPECT_FALSE(LoadMP4(Atom("ftyp", "M4A ") + Atom("free", "")));  // no moov
  // A 64-bit size whose upper half is set ends the walk.
  EXPECT_FALSE(LoadMP4(Atom("ftyp", "M4A ") + BE32(1) + "moov" + BE32(1) + BE32(0) + Mvhd(1, 1)));
  // A 64-bit size below its own header ends the walk instead of looping.
  EXPECT_FALSE(LoadMP4(BE32(1) + "ftyp" + BE32(0) + BE32(0) + Bytes("\0\x0a", 2)));
  EXPECT_FALSE(LoadMP4(Atom("ftyp", "M4A ") + BE32(1) + "moov" + BE32(0) + BE32(8)));
  // A 64-bit size that fits is read; its children follow the 16-byte header.
  Reader wide = LoadMP4(Atom("ftyp", "M4A ") + BE32(1) + "moov" + BE32(0) + BE32(16 + 108) + Mvhd(1000, 5000));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->GetDurationInSeconds(), 5.0f);
  // A time scale of 0 gives no duration.
  Reader noScale = LoadMP4(MP4File("", Mvhd(0, 100)));
  ASSERT_TRUE(noScale);
  EXPECT_EQ(noScale->GetDurationInSeconds(), 0.0f);
  // An item whose size runs past its list is cut to it.
  Bytes items = BE32(0x7FFFFFFF) + kA9 + "nam" + DataAtom(1, "Long");
  Reader cut = LoadMP4(MP4File(items, Mvhd(1, 1)));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->GetTitle(), u"Long");
  // Truncations load or refuse without faults.
  const Bytes whole = MP4File(Item(kA9 + "nam", DataAtom(1, "T")) + Item("covr", DataAtom(13, "J")) +
                                  Item("trkn", DataAtom(0, "")),
                              Mvhd(10, 10));
  for (size_t n = 0; n <= whole.size(); ++n) {
    Reader t = LoadMP4(whole.substr(0, n));
    if (!t) continue;
    ByteBuffer out;
    QuadChar type;
    t->GetTitle();
    t->GetTrackInfo();
    t->GetGenre();
    t->GetCoverArtData(out, type);
    t->GetBitRate();
  }
}

TEST(AudioMetadataTest, GenreNames) {
  EXPECT_EQ(ConvertID3v1GenreToString(0), u"Blues");
  EXPECT_EQ(ConvertID3v1GenreToString(40), u"AlternRock");
  EXPECT_EQ(ConvertID3v1GenreToString(67), u"Psychadelic");
  EXPECT_EQ(ConvertID3v1GenreToString(85), u"Bebob");
  EXPECT_EQ(ConvertID3v1GenreToString(123), u"A capella");
  EXPECT_EQ(ConvertID3v1GenreToString(125), u"Dance Hall");
  EXPECT_EQ(ConvertID3v1GenreToString(126), u"");
}

TEST(AudioMetadataTest, YearCutOnlyForTheExactTimestampForm) {
  struct Case {
    const char* text;
    const char16_t* year;
  } cases[] = {{"2004-05-06T07:08:09Z", u"2004-05-06"},
               {"2004-05-06T07:08:09+", u"2004-05-06T07:08:09+"},
               {"2004-05-06T07:08:09Z ", u"2004-05-06T07:08:09Z "}};
  for (const Case& c : cases) {
    Reader r = LoadMP4(MP4File(Item(kA9 + "day", DataAtom(1, c.text)), Bytes()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetYear(), c.year) << c.text;
  }
}

}  // namespace
}  // namespace AudioMetadata_test
}  // namespace Velmar
