// Path lists: the stored form through the real swap streams and byte
// buffers, and the text forms.
#include "Velmar/Support/Files/UniversalPathList.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace UniversalPathList_test {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

bool Identical(const std::vector<UniversalPath>& a, const std::vector<UniversalPath>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].IsIdentical(b[i])) return false;
  return true;
}

// A stored ASCII text: its length, then its bytes scrambled.
std::string Ascii(const std::string& text) {
  std::string out(1, static_cast<char>(text.size()));
  for (char c : text) out.push_back(static_cast<char>(c ^ 0xA5));
  return out;
}

// The stream text form of one text, as the real stream writes it.
std::string StoredText(const unistring& text) {
  StringSwapStream s;
  s.Put(text);
  return s.str();
}

const unistring kSep(1, UniversalPath::kCharPathSeparator);
const unistring kUp(1, UniversalPath::kCharParentDirectory);

TEST(UniversalPathListTest, StoredFormThroughTheSwapStreams) {
  // A text of printable ASCII is stored as a one-byte length and its bytes,
  // each scrambled with 0xA5: the whole form can be written out.
  const std::vector<UniversalPath> plain = {UniversalPath(u"file", u"", u"a.txt"),
                                            UniversalPath(u"qnnet", u"", u"B")};
  StringSwapStream out;
  UniversalPathListToStream(plain, out);
  EXPECT_EQ(out.str(), Bytes({0, 0, 0, 2}) + Ascii("file") + Ascii("") + Ascii("a.txt") +
                           Ascii("qnnet") + Ascii("") + Ascii("B"));

  // With separators, parent markers and other characters: the count and
  // then each text exactly as the stream stores it on its own.
  const std::vector<UniversalPath> list = {
      UniversalPath(u"file", kUp + kSep + u"shared" + kSep, u"x.qnr12"),
      UniversalPath(u"qnnet", kSep + u"10.0.0.5" + kSep, u"Sales \u00E9\u4E2D.qnr12"),
  };
  StringSwapStream full;
  UniversalPathListToStream(list, full);
  std::string expected = Bytes({0, 0, 0, 2});
  for (const UniversalPath& p : list)
    expected += StoredText(p.mType) + StoredText(p.mDirectory) + StoredText(p.mName);
  EXPECT_EQ(full.str(), expected);

  std::vector<UniversalPath> back = {UniversalPath(u"stale", u"", u"x")};
  StringSwapStream in(full.str());
  StreamToUniversalPathList(in, back);
  EXPECT_TRUE(Identical(back, list));  // markers and separators kept

  // The byte-buffer form holds the same bytes and reads back the same.
  ByteBuffer buffer("stale");
  ASSERT_EQ(UniversalPathListToByteBuffer(list, buffer).code, 0);
  ASSERT_EQ(buffer.GetSize(), expected.size());
  EXPECT_EQ(std::string(buffer.GetDataPointer(), buffer.GetSize()), expected);
  back.clear();
  ByteBufferToUniversalPathList(buffer, back);
  EXPECT_TRUE(Identical(back, list));
  ByteBuffer empty;
  ASSERT_EQ(UniversalPathListToByteBuffer({}, empty).code, 0);
  EXPECT_EQ(std::string(empty.GetDataPointer(), empty.GetSize()), Bytes({0, 0, 0, 0}));
  ByteBufferToUniversalPathList(empty, back);
  EXPECT_TRUE(back.empty());
}

TEST(UniversalPathListTest, DamagedStoredForms) {
  const std::vector<UniversalPath> list = {
      UniversalPath(u"file", kSep + u"a" + kSep, u"1"),
      UniversalPath(u"file", kSep + u"b" + kSep, u"2"),
      UniversalPath(u"file", kSep + u"c" + kSep, u"3"),
  };
  StringSwapStream full;
  UniversalPathListToStream(list, full);
  const std::string bytes = full.str();
  const size_t perPath = (bytes.size() - 4) / 3;
  // Every cut of the stream yields the complete paths before the cut, both
  // from a stream and from a byte buffer.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const size_t complete = cut >= 4 ? (cut - 4) / perPath : 0;
    StringSwapStream in(bytes.substr(0, cut));
    std::vector<UniversalPath> back;
    StreamToUniversalPathList(in, back);
    EXPECT_EQ(back.size(), complete) << cut;
    ByteBuffer buffer(bytes.data(), static_cast<uint32_t>(cut), 0);
    ByteBufferToUniversalPathList(buffer, back);
    EXPECT_EQ(back.size(), complete) << cut;
  }
  // A count far beyond the data reads what is there; a count of 0 nothing.
  StringSwapStream huge(Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + bytes.substr(4, perPath));
  std::vector<UniversalPath> back;
  StreamToUniversalPathList(huge, back);
  EXPECT_EQ(back.size(), 1u);
  StringSwapStream zero(Bytes({0, 0, 0, 0}) + bytes.substr(4));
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

  // The same through a styled text, whose styles play no part.
  Text styled;
  styled.Set(u"old", 3);
  UniversalPathListToText(paths, styled, u"\r");
  EXPECT_EQ(std::u16string(styled.GetBuffer().GetPointer(0, styled.GetLength()),
                           styled.GetLength()),
            static_cast<const std::u16string&>(text));
  back.clear();
  EXPECT_TRUE(TextToUniversalPathList(styled, back, u"\r"));
  EXPECT_EQ(back.size(), 2u);
  Text bad;
  bad.Set(u"file:\rfile:/x/b.txt", 18);
  EXPECT_FALSE(TextToUniversalPathList(bad, back, u"\r"));
  EXPECT_EQ(back.size(), 2u);
  Text none;
  EXPECT_TRUE(TextToUniversalPathList(none, back, u"\r"));
  EXPECT_TRUE(back.empty());
}

}  // namespace
}  // namespace UniversalPathList_test
}  // namespace Velmar
