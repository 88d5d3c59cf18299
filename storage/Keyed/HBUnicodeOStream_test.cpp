// Text value streams: the stored form chosen for simple and other text,
// round trips through the SCSU compressor, seeking by units, and damaged
// compressed bytes.
#include "storage/Keyed/HBUnicodeOStream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBUnicodeIStream.h"

namespace Velmar {
namespace HBUnicodeOStream_test {
namespace {

using testing::K;

class TextStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(false, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame, nullptr, false,
                      false, false);
    char tmpl[] = "/tmp/corvane_tstream_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    unistring dir;
    for (char c : mDir + "/")
      dir.push_back(c == '/' ? UniversalPath::kCharPathSeparator : char16_t(c));
    mFile = std::make_unique<HBFile>(UniversalPath(u"filemac", dir, u"t.db"));
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mRoot = std::make_unique<HBPosition>(mFile.get());
  }
  void TearDown() override {
    mRoot.reset();
    mFile.reset();
    HBEngine::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }
  void WriteText(const HBAbstractKey& key, const std::u16string& text) {
    HBUnicodeOStream out(*mRoot, key);
    out.write(text.data(), std::streamsize(text.size()));
  }
  std::u16string ReadText(HBUnicodeIStream& in) {
    std::u16string out;
    char16_t c;
    while (in.get(c)) out.push_back(c);
    return out;
  }

  std::string mDir;
  std::unique_ptr<HBFile> mFile;
  std::unique_ptr<HBPosition> mRoot;
};

TEST_F(TextStreamTest, StoredFormFollowsTheText) {
  const struct {
    const char16_t* text;
    uint32_t kind;          // entry kind under the key
    uint32_t flags;         // text flags read back
    uint32_t headerSize;    // for chunked values
  } kCases[] = {
      {u"abcdefghij", 1, 4, 0},
      {u"abcde\nfghi", 2, 0, 4},
      {u"\u03B1\u03B2\u03B3 \u4E2D\u6587 \U0001F600!", 2, 0, 8},
      {u"", 1, 4, 0},
  };
  int i = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(i);
    HBKey<255> key = K("t" + std::to_string(i++));
    std::u16string text(c.text);
    WriteText(key, text);
    EXPECT_EQ(mRoot->Get(key), c.kind);
    if (c.kind == 2) {
      HBPosition node;
      ASSERT_TRUE(node.GetAnchor(*mRoot, key));
      uint8_t header[16];
      uint32_t n = 0;
      ASSERT_EQ(node.Get(KBegin, header, n, sizeof header), 1u);
      EXPECT_EQ(n, c.headerSize);
    }
    HBUnicodeIStream in(*mRoot, key);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.Buffer().GetCharCount(), text.size());
    EXPECT_EQ(ReadText(in), text);
    HBUnicodeIStream again(*mRoot, key);
    EXPECT_TRUE(again.CheckStream());
  }
  HBUnicodeIStream missing(*mRoot, K("none"));
  EXPECT_TRUE(missing.fail());
}

TEST_F(TextStreamTest, PositionsStoreTextsThroughStreams) {
  const char16_t* kTexts[] = {u"",          u"plain", u"line\nfeed", u"\u4E2D\u6587 \U0001F600",
                              u"t\uFFFFu\uFFFF", u"\uFFFF"};
  int i = 0;
  for (const char16_t* t : kTexts) {
    HBKey<255> key = K("p" + std::to_string(i++));
    unistring text(t);
    mRoot->Put(key, text);
    unistring back(u"junk");
    EXPECT_NE(mRoot->Get(key, back), 0u);
    EXPECT_EQ(back, text);
  }
  // A simple text of 10 units is a 10-byte data entry.
  mRoot->Put(K("ten"), unistring(u"abcdefghij"));
  uint8_t buf[16];
  uint32_t n = 0;
  EXPECT_EQ(mRoot->Get(K("ten"), buf, n, sizeof buf), 1u);
  EXPECT_EQ(n, 10u);
  // Damaged bytes read as an empty text and 0.
  const uint8_t stored[] = {uint8_t('a' ^ SCSU::kStoredByteKey),
                            uint8_t(0x0C ^ SCSU::kStoredByteKey)};
  mRoot->Put(K("bad"), stored, sizeof stored);
  unistring bad(u"junk");
  EXPECT_EQ(mRoot->Get(K("bad"), bad), 0u);
  EXPECT_TRUE(bad.empty());
}

TEST_F(TextStreamTest, SeekingCountsUnits) {
  std::u16string text = u"0123456789\u4E2D\u6587abc";
  WriteText(K("s"), text);
  HBUnicodeIStream in(*mRoot, K("s"));
  char16_t c;
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(in.get(c));
  EXPECT_EQ(c, u'\u6587');
  in.seekg(2);
  ASSERT_TRUE(in.get(c));
  EXPECT_EQ(c, u'2');
  in.seekg(11);
  ASSERT_TRUE(in.get(c));
  EXPECT_EQ(c, u'\u6587');
  in.seekg(-1, std::ios_base::end);
  ASSERT_TRUE(in.get(c));
  EXPECT_EQ(c, u'c');
}

TEST_F(TextStreamTest, DamagedCompressedBytesEndTheText) {
  // 'a', then a reserved SCSU tag (0x0C), both in their stored form.
  const uint8_t stored[] = {uint8_t('a' ^ SCSU::kStoredByteKey),
                            uint8_t(0x0C ^ SCSU::kStoredByteKey), uint8_t('b' ^ SCSU::kStoredByteKey)};
  mRoot->Put(K("bad"), stored, sizeof stored);
  HBUnicodeIStream in(*mRoot, K("bad"));
  EXPECT_EQ(ReadText(in), u"a");
  HBUnicodeIStream check(*mRoot, K("bad"));
  EXPECT_FALSE(check.CheckStream());
}

}  // namespace
}  // namespace HBUnicodeOStream_test
}  // namespace Velmar
