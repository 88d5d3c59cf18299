// Value byte streams over a real file: stored forms (single value, chunks
// with their header), reading back with seeks, and the caller's position
// around a chunked value.
#include "storage/Keyed/HBCharOStream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace HBCharOStream_test {
namespace {

using testing::K;

using Bytes = std::vector<uint8_t>;

Bytes CharOStreamPattern(uint32_t n) {
  Bytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + (i >> 8));
  return b;
}

class ValueStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(false, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame, nullptr, false,
                      false, false);
    char tmpl[] = "/tmp/corvane_vstream_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    unistring dir;
    for (char c : mDir + "/")
      dir.push_back(c == '/' ? UniversalPath::kCharPathSeparator : char16_t(c));
    mFile = std::make_unique<HBFile>(UniversalPath(u"filemac", dir, u"v.db"));
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
  }
  void TearDown() override {
    mFile.reset();
    HBEngine::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }

  void Write(const HBAbstractKey& key, const Bytes& bytes) {
    HBCharOStream out(mFile.get(), key);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.Flush();
  }

  // The stored entry under key from the root: kind and raw bytes.
  uint32_t Raw(const HBAbstractKey& key, Bytes& bytes) {
    HBPosition root(mFile.get());
    uint8_t buf[1000];
    uint32_t n = 0;
    uint32_t kind = root.Get(key, buf, n, sizeof buf);
    bytes.assign(buf, buf + (kind == 1 ? n : 0));
    return kind;
  }

  Bytes ReadAll(HBCharIStream& in) {
    Bytes out;
    char c;
    while (in.get(c)) out.push_back(uint8_t(c));
    return out;
  }

  std::string mDir;
  std::unique_ptr<HBFile> mFile;
};

TEST_F(ValueStreamTest, StoredFormsBySize) {
  const struct {
    uint32_t size;
    uint32_t kind;
    std::vector<uint32_t> chunks;
  } kCases[] = {{0, 1, {}}, {1000, 1, {}}, {1001, 2, {1000, 1}}, {2500, 2, {1000, 1000, 500}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    HBKey<255> key = K("s" + std::to_string(c.size));
    Bytes value = CharOStreamPattern(c.size);
    Write(key, value);
    Bytes raw;
    ASSERT_EQ(Raw(key, raw), c.kind);
    if (c.kind == 1) {
      EXPECT_EQ(raw, value);
    } else {
      HBPosition node;
      HBPosition root(mFile.get());
      ASSERT_TRUE(node.GetAnchor(root, key));
      uint8_t header[12];
      uint32_t n = 0;
      ASSERT_EQ(node.Get(KBegin, header, n, sizeof header), 1u);
      ASSERT_EQ(n, 4u) << "a byte stream writes the byte count alone";
      EXPECT_EQ(Bytes(header, header + 4),
                (Bytes{uint8_t(c.size >> 24), uint8_t(c.size >> 16), uint8_t(c.size >> 8),
                       uint8_t(c.size)}));
      for (size_t i = 0; i < c.chunks.size(); ++i) {
        uint8_t chunk[1000];
        ASSERT_EQ(node.Get(HBSerialKey<9>(uint64_t(i + 1)), chunk, n, sizeof chunk), 1u);
        EXPECT_EQ(n, c.chunks[i]);
      }
      EXPECT_EQ(node.Get(HBSerialKey<9>(uint64_t(c.chunks.size() + 1))), 0u);
    }
    HBCharIStream in(mFile.get(), key);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.Buffer().GetByteCount(), c.size);
    EXPECT_EQ(ReadAll(in), value);
  }
}

TEST_F(ValueStreamTest, FlushMidwayMakesShorterChunks) {
  Bytes value = CharOStreamPattern(15);
  {
    HBCharOStream out(mFile.get(), K("f"));
    out.write(reinterpret_cast<const char*>(value.data()), 10);
    out.flush();
    out.write(reinterpret_cast<const char*>(value.data()) + 10, 5);
    EXPECT_TRUE(out.Flush()) << "the value was stored chunked";
  }
  HBPosition root(mFile.get());
  HBPosition node;
  ASSERT_TRUE(node.GetAnchor(root, K("f")));
  uint8_t buf[16];
  uint32_t n = 0;
  ASSERT_EQ(node.Get(HBSerialKey<9>(uint64_t(1)), buf, n, sizeof buf), 1u);
  EXPECT_EQ(n, 10u);
  ASSERT_EQ(node.Get(HBSerialKey<9>(uint64_t(2)), buf, n, sizeof buf), 1u);
  EXPECT_EQ(n, 5u);
  ASSERT_EQ(node.Get(KBegin, buf, n, sizeof buf), 1u);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0, 0, 0, 15}));
  HBCharIStream in(mFile.get(), K("f"));
  EXPECT_EQ(ReadAll(in), value);
}

TEST_F(ValueStreamTest, TextCountsAndFlagsGoToTheHeader) {
  const struct {
    uint32_t chars, flags;
    uint32_t headerSize;
  } kCases[] = {{10, 4, 0}, {10, 0, 4}, {7, 0, 8}, {7, 4, 12}};
  int i = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(i);
    HBKey<255> key = K("t" + std::to_string(i++));
    Bytes value = CharOStreamPattern(10);
    {
      HBCharOStream out(mFile.get(), key);
      out.write(reinterpret_cast<const char*>(value.data()), 10);
      out.Buffer().SetCharCount(c.chars);
      out.Buffer().SetTextFlags(c.flags);
      out.Flush();
    }
    Bytes raw;
    uint32_t kind = Raw(key, raw);
    if (c.headerSize == 0) {
      // Simple text whose count equals its bytes: one value entry.
      EXPECT_EQ(kind, 1u);
    } else {
      ASSERT_EQ(kind, 2u);
      HBPosition root(mFile.get()), node;
      ASSERT_TRUE(node.GetAnchor(root, key));
      uint8_t header[16];
      uint32_t n = 0;
      ASSERT_EQ(node.Get(KBegin, header, n, sizeof header), 1u);
      EXPECT_EQ(n, c.headerSize);
    }
    HBCharIStream in(mFile.get(), key);
    EXPECT_EQ(in.Buffer().GetCharCount(), c.chars);
    EXPECT_EQ(in.Buffer().GetTextFlags(), c.headerSize == 0 ? 4u : c.flags);
    EXPECT_EQ(ReadAll(in), value);
  }
}

TEST_F(ValueStreamTest, SeekingAcrossChunks) {
  Bytes value = CharOStreamPattern(3500);
  Write(K("big"), value);
  HBCharIStream in(mFile.get(), K("big"));
  in.seekg(2100);
  char c = 0;
  ASSERT_TRUE(in.get(c));
  EXPECT_EQ(uint8_t(c), value[2100]);
  in.seekg(0);
  ASSERT_TRUE(in.get(c));
  EXPECT_EQ(uint8_t(c), value[0]);
  in.seekg(-1, std::ios_base::end);
  ASSERT_TRUE(in.get(c));
  EXPECT_EQ(uint8_t(c), value.back());
  in.clear();
  in.seekg(5);
  ASSERT_TRUE(in.get(c));
  EXPECT_EQ(uint8_t(c), value[5]);
  in.seekg(4000);
  EXPECT_TRUE(in.fail()) << "beyond the last chunk";
  // A seek before anything is read is taken at the first read.
  HBCharIStream fresh(mFile.get(), K("big"));
  fresh.seekg(1999);
  ASSERT_TRUE(fresh.get(c));
  EXPECT_EQ(uint8_t(c), value[1999]);

  HBCharIStream missing(mFile.get(), K("none"));
  EXPECT_TRUE(missing.fail());
}

TEST_F(ValueStreamTest, BlobsWrittenByPositionsReadAsStreams) {
  Bytes value = CharOStreamPattern(2001);
  HBPosition root(mFile.get());
  root.Put(K("blob"), value.data(), uint32_t(value.size()));
  HBCharIStream in(root, K("blob"));
  EXPECT_EQ(in.Buffer().GetByteCount(), 2001u);
  EXPECT_EQ(ReadAll(in), value);
}

TEST_F(ValueStreamTest, CallersPositionIsAnchoredBackAfterFlush) {
  HBPosition p(mFile.get(), K("home"));
  HBKey<255> twoLevels = K("a");
  twoLevels.Append(K("b"));
  Bytes value = CharOStreamPattern(1500);
  {
    HBCharOStream out(&p, twoLevels);
    out.write(reinterpret_cast<const char*>(value.data()), std::streamsize(value.size()));
    EXPECT_TRUE(out.Flush());
  }
  HBKey<255> anchor;
  p.GetAnchorPath(anchor);
  EXPECT_TRUE(anchor == K("home"));
  HBCharIStream in(p, twoLevels);
  EXPECT_EQ(ReadAll(in), value);
}

}  // namespace
}  // namespace HBCharOStream_test
}  // namespace Velmar
