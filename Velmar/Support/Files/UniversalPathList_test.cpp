// Path lists: the stored form's framing over a stand-in binary stream, and
// the text form.
#include "Velmar/Support/Files/UniversalPathList.h"

#include <string>

#include <gtest/gtest.h>

namespace Velmar {
namespace UniversalPathList_test {
namespace {

// A binary stream with the interface the list functions use: big-endian
// 32-bit integers, and texts as the stream text form's length prefix
// followed by the UTF-16 units big-endian (the real streams compress them).
class ByteSwapStream {
 public:
  std::string bytes;
  size_t pos = 0;
  bool failed = false;

  ByteSwapStream& Put(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(v >> shift));
    return *this;
  }
  ByteSwapStream& Put(const unistring& text) {
    uint32_t n = static_cast<uint32_t>(text.size());
    if (n < 0x80) {
      bytes.push_back(static_cast<char>(n));
    } else {
      bytes.push_back(static_cast<char>(0x80 | (n >> 8)));
      bytes.push_back(static_cast<char>(n));
    }
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c >> 8));
      bytes.push_back(static_cast<char>(c));
    }
    return *this;
  }
  ByteSwapStream& Get(uint32_t& v) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out = (out << 8) | Byte();
    if (!failed) v = out;
    return *this;
  }
  ByteSwapStream& Get(unistring& text) {
    text.clear();
    uint32_t n = Byte();
    if (n >= 0x80) n = ((n & 0x3F) << 8) | Byte();
    for (uint32_t i = 0; i < n && !failed; ++i) {
      char16_t hi = static_cast<char16_t>(Byte());
      char16_t lo = static_cast<char16_t>(Byte());
      if (!failed) text.push_back(static_cast<char16_t>(hi << 8 | lo));
    }
    return *this;
  }
  explicit operator bool() const { return !failed; }

 private:
  uint32_t Byte() {
    if (pos >= bytes.size()) {
      failed = true;
      return 0;
    }
    return static_cast<unsigned char>(bytes[pos++]);
  }
};

const unistring kSep(1, UniversalPath::kCharPathSeparator);
const unistring kUp(1, UniversalPath::kCharParentDirectory);

TEST(UniversalPathListTest, StoredFormFraming) {
  const std::vector<UniversalPath> list = {
      UniversalPath(u"file", kUp + kSep + u"shared" + kSep, u"x.qnr12"),
      UniversalPath(u"qnnet", kSep + u"10.0.0.5" + kSep, u"Sales \u00E9.qnr12"),
  };
  ByteSwapStream out;
  UniversalPathListToStream(list, out);
  // The count, then six texts: type, folder and name of each path.
  ASSERT_GE(out.bytes.size(), 4u);
  EXPECT_EQ(out.bytes.substr(0, 4), std::string("\0\0\0\2", 4));
  EXPECT_EQ(out.bytes[4], 4);  // "file"
  size_t texts = 4 + 1 + 2 * 4 + 1 + 2 * 9 + 1 + 2 * 7 + 1 + 2 * 5 + 1 + 2 * 10 + 1 + 2 * 13;
  EXPECT_EQ(out.bytes.size(), texts);

  std::vector<UniversalPath> back = {UniversalPath(u"stale", u"", u"x")};
  ByteSwapStream in{out.bytes};
  StreamToUniversalPathList(in, back);
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].mType, list[i].mType);
    EXPECT_EQ(back[i].mDirectory, list[i].mDirectory);  // markers and separators kept
    EXPECT_EQ(back[i].mName, list[i].mName);
  }
}

TEST(UniversalPathListTest, DamagedStoredForms) {
  const std::vector<UniversalPath> list = {
      UniversalPath(u"file", kSep + u"a" + kSep, u"1"),
      UniversalPath(u"file", kSep + u"b" + kSep, u"2"),
      UniversalPath(u"file", kSep + u"c" + kSep, u"3"),
  };
  ByteSwapStream full;
  UniversalPathListToStream(list, full);
  // Every cut of the stream yields the complete paths before the cut.
  for (size_t cut = 0; cut < full.bytes.size(); ++cut) {
    ByteSwapStream in{full.bytes.substr(0, cut)};
    std::vector<UniversalPath> back;
    StreamToUniversalPathList(in, back);
    size_t complete = 0;
    size_t perPath = (full.bytes.size() - 4) / 3;
    if (cut >= 4) complete = (cut - 4) / perPath;
    EXPECT_EQ(back.size(), complete) << cut;
  }
  // A count far beyond the data reads what is there.
  ByteSwapStream huge;
  huge.Put(0xFFFFFFFFu);
  huge.Put(unistring(u"file")).Put(kSep + u"a" + kSep).Put(unistring(u"n"));
  std::vector<UniversalPath> back;
  StreamToUniversalPathList(huge, back);
  EXPECT_EQ(back.size(), 1u);
  ByteSwapStream zero;
  zero.Put(0u);
  zero.Put(unistring(u"file"));
  StreamToUniversalPathList(zero, back);
  EXPECT_TRUE(back.empty());
}

TEST(UniversalPathListTest, TextForm) {
  std::vector<UniversalPath> list;
  EXPECT_TRUE(UnistringToUniversalPathList(u"file:a.txt;;file:/x/b.txt;", list, u";"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].mName, u"a.txt");
  EXPECT_EQ(list[1].mDirectory, kSep + u"x" + kSep);

  EXPECT_FALSE(UnistringToUniversalPathList(u"file:;file:b", list, u";"));
  ASSERT_EQ(list.size(), 2u);  // the invalid piece is kept
  EXPECT_TRUE(list[0].mName.empty());

  EXPECT_TRUE(UnistringToUniversalPathList(u"", list, u";"));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(UnistringToUniversalPathList(u"file:a\r\rfile:b\r", list, u"\r"));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(UnistringToUniversalPathList(u"file:a;b", list, u""));  // one piece
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].mName, u"a;b");
  // A multi-unit separator.
  EXPECT_TRUE(UnistringToUniversalPathList(u"file:a<>file:b", list, u"<>"));
  EXPECT_EQ(list.size(), 2u);

  unistring text = u"stale";
  UniversalPathListToUnistring({}, text, u";");
  EXPECT_TRUE(text.empty());
  const std::vector<UniversalPath> paths = {
      UniversalPath(u"file", kUp + kSep + u"s" + kSep, u"a;b/c.txt"),
      UniversalPath(u"qnnet", kSep + u"h" + kSep, u"d"),
  };
  UniversalPathListToUnistring(paths, text, u";");
  EXPECT_EQ(text, u"file:../s/a;b%2Fc.txt;qnnet:/h/d");
  // A separator inside a name splits it: callers choose separators that
  // names do not hold.  With a carriage return the list survives.
  UniversalPathListToUnistring(paths, text, u"\r");
  std::vector<UniversalPath> back;
  EXPECT_TRUE(UnistringToUniversalPathList(text, back, u"\r"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].mName, u"a;b/c.txt");
  EXPECT_EQ(back[1], paths[1]);
}

}  // namespace
}  // namespace UniversalPathList_test
}  // namespace Velmar
