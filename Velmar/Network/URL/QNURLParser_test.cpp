// URLs split into their parts, joined again and turned into paths.
#include "Velmar/Network/URL/QNURLParser.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {
namespace QNURLParser_test {
namespace {

std::string Narrow(const unistring& s) { return std::string(s.begin(), s.end()); }

TEST(QNURLParserTest, PartsAndJoining) {
  struct Case {
    const char16_t* url;
    const char16_t *protocol, *account, *password, *address, *port, *path, *object;
    bool valid;
    const char16_t* joined;
  };
  const Case cases[] = {
      {u"  <URL:http://ann:pw@example.com:8080/a/b/page.html?q=1> ", u"http", u"ann", u"pw",
       u"example.com", u"8080", u"/a/b/", u"page.html?q=1", true,
       u"http://ann:pw@example.com:8080/a/b/page.html?q=1"},
      // Brackets go only when they enclose the whole text.
      {u"URL:<http://x/>", u"<http", u"", u"", u"x", u"", u"/", u">", true, u"<http://x/>"},
      {u"mailto:pat@example.com", u"mailto", u"", u"", u"", u"", u"", u"pat@example.com", false,
       u"mailto:pat@example.com"},
      {u"http://[fe80::1]:5003", u"http", u"", u"", u"[fe80::1]", u"5003", u"/", u"", true,
       u"http://[fe80::1]:5003/"},
      {u"file:///Users/pat/a.txt", u"file", u"", u"", u"", u"", u"/Users/pat/", u"a.txt", true,
       u"file:///Users/pat/a.txt"},
      {u"file://localhost/tmp/x", u"file", u"", u"", u"", u"", u"/tmp/", u"x", true,
       u"file:///tmp/x"},
      {u"file:tmp", u"file", u"", u"", u"", u"", u"/", u"tmp", true, u"file:///tmp"},
      {u"no protocol/at all", u"", u"", u"", u"", u"", u"no protocol/", u"at all", false,
       u"no protocol/at all"},
  };
  for (const Case& c : cases) {
    QNURLParser url(c.url);
    const std::string name = Narrow(c.url);
    EXPECT_EQ(url.GetProtocol(), c.protocol) << name;
    EXPECT_EQ(url.GetAccount(), c.account) << name;
    EXPECT_EQ(url.GetPassword(), c.password) << name;
    EXPECT_EQ(url.GetAddress(), c.address) << name;
    EXPECT_EQ(url.GetPort(), c.port) << name;
    EXPECT_EQ(url.GetPath(), c.path) << name;
    EXPECT_EQ(url.GetObject(), c.object) << name;
    EXPECT_EQ(url.IsValid(), c.valid) << name;
    EXPECT_EQ(url.GetURLString(), c.joined) << name;
  }
  unistring bare = u"example.com/x";
  QNURLParser::InsureProtocolExists(bare);
  EXPECT_EQ(bare, u"http://example.com/x");
  EXPECT_EQ(QNURLParser::URLCleaner(u"a+b%20c?x=1+2", true), u"a b c?x=1+2");
}

TEST(QNURLParserTest, Paths) {
  UniversalPath path;
  ASSERT_TRUE(QNURLParser(u"file:///tmp/my%20dir/a+b.txt").GetAsUniversalPath(path));
  EXPECT_EQ(path.mType, UniversalPath::kType_File);
  EXPECT_EQ(path.mName, u"a b.txt");
  EXPECT_EQ(path.GetPathElement(1), u"tmp");
  EXPECT_EQ(path.GetPathElement(2), u"my dir");

  ASSERT_TRUE(QNURLParser(u"file:///Volumes/Data/x.qnr12").GetAsUniversalPath(path));
  EXPECT_EQ(path.GetPathElement(1), u"Data") << "the folder after Volumes names the volume";

  ASSERT_TRUE(QNURLParser(u"qnr://db.example.com:6000/Sales").GetAsUniversalPath(path));
  EXPECT_EQ(path.mType, UniversalPath::kType_QNNet);
  EXPECT_EQ(path.mName, u"Sales");
  EXPECT_EQ(path.GetPathElement(1), u"db.example.com:6000");
  ASSERT_TRUE(QNURLParser(u"qnr://db.example.com:5003/Sales").GetAsUniversalPath(path));
  EXPECT_EQ(path.GetPathElement(1), u"db.example.com") << "the default port is not named";

  ASSERT_TRUE(QNURLParser(u"qnr://$/Local").GetAsUniversalPath(path));
  EXPECT_EQ(path.mType, UniversalPath::kType_File);
  EXPECT_EQ(path.mName, u"Local");

  EXPECT_FALSE(QNURLParser(u"https://example.com/a").GetAsUniversalPath(path));
}

}  // namespace
}  // namespace QNURLParser_test
}  // namespace Velmar
