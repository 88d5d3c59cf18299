// Agreement with TagLib: files whose tags TagLib wrote read the same here.
#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Velmar/Support/Files/ID3Metadata.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace AudioMetadataTagLib_test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AudioMetadataTagLibTest, ID3v2WrittenByTagLib) {
  struct Case {
    int version;  // ID3v2 minor version TagLib writes
    const char* title;
    unsigned track;
    const char* genre;
  } cases[] = {{4, "Plain", 3, "Rock"}, {3, "Caf\xC3\xA9 \xE2\x99\xAB", 12, "Jazz"}, {4, "", 0, "Pop"}};
  const std::string path = ::testing::TempDir() + "taglib_agree.mp3";
  for (const Case& c : cases) {
    {
      // 600 MPEG-1 Layer III frames, 128 kbit/s, 44,100 Hz.
      std::string frame = std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 600; ++i) out << frame;
    }
    int tagLibLength = 0, tagLibRate = 0;
    {
      TagLib::MPEG::File file(path.c_str());
      ASSERT_TRUE(file.isValid());
      TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
      tag->setTitle(TagLib::String(c.title, TagLib::String::UTF8));
      tag->setArtist(TagLib::String("Artist"));
      tag->setAlbum(TagLib::String("Album"));
      tag->setTrack(c.track);
      tag->setGenre(TagLib::String(c.genre));
      ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                            c.version == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3));
    }
    {
      TagLib::MPEG::File file(path.c_str());
      tagLibLength = file.audioProperties()->lengthInSeconds();
      tagLibRate = file.audioProperties()->sampleRate();
    }
    const std::string bytes = ReadAll(path);
    ByteBuffer buffer(bytes.data(), uint32_t(bytes.size()), 0);
    std::unique_ptr<ID3Metadata> reader(ID3Metadata::Load(&buffer));
    ASSERT_TRUE(reader) << c.title;
    EXPECT_EQ(reader->GetTitle(), unistring(std::string(c.title), Unicode::kEncoding_UTF8));
    EXPECT_EQ(reader->GetArtist(), u"Artist");
    EXPECT_EQ(reader->GetAlbum(), u"Album");
    EXPECT_EQ(reader->GetTrackNumber(), int(c.track));
    EXPECT_EQ(reader->GetGenre(), unistring(std::string(c.genre), Unicode::kEncoding_UTF8));
    EXPECT_EQ(reader->GetFrequency(), tagLibRate);
    EXPECT_NEAR(reader->GetDurationInSeconds(), tagLibLength, 1.0);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace AudioMetadataTagLib_test
}  // namespace Velmar
