#include "Velmar/Support/Files/PropertyReader.h"

#include <gtest/gtest.h>

#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace PropertyReader_test {
namespace {

using Props = PropertyReader::Properties;

Props Parse(std::initializer_list<std::string> lines) {
  Props p;
  for (const std::string& l : lines) {
    PropertyReader::ParsePropertyString(l, p, '=', '#', '"', StdStrWhiteSpaces);
  }
  return p;
}

TEST(PropertyReaderTest, ParsesLines) {
  struct Case {
    std::string line;
    std::string key;    // empty: the line holds no property
    std::string value;
  } cases[] = {
      {"  key = value  # note", "key", "value"},
      {"k=\"  spaced  \"", "k", "  spaced  "},
      {"k=\"a#b\"", "k", "a"},            // the comment cuts inside quotes
      {"k=\"say \"hi\"\"", "k", "say \"hi\""},
      {"k=\"open", "k", "open"},
      {"k=v\r", "k", "v"},                 // CR LF line ending
      {"\tk\t=\tv w\t", "k", "v w"},
      {"a b = c", "a", "c"},               // keys hold no whitespace
      {"k=", "k", ""},
      {"k=a=b", "k", "a=b"},
      {"no separator", "", ""},
      {"= empty key", "", ""},
      {"   ", "", ""},
      {"# only a comment", "", ""},
      {"", "", ""},
      {"\r", "", ""},
  };
  for (const Case& c : cases) {
    Props p = Parse({c.line});
    if (c.key.empty()) {
      EXPECT_TRUE(p.empty()) << c.line;
    } else {
      ASSERT_EQ(p.size(), 1u) << c.line;
      EXPECT_EQ(p.begin()->first, c.key) << c.line;
      EXPECT_EQ(p.begin()->second, c.value) << c.line;
    }
  }
  Props twice = Parse({"k=1", "k=2"});
  EXPECT_EQ(twice["k"], "2");
}

TEST(PropertyReaderTest, ReadsFiles) {
  testing::TempFolder dir;
  testing::WriteNative(dir.Native("broker.cfg"),
                       "# broker\r\ntraceFile = /tmp/t.log\r\nport=8080\n\nbad line\nlast=\"x\"");
  Props p;
  Error err = PropertyReader::ReadPropertyFile(dir.Path("broker.cfg"), p, '=', '#', '"',
                                               StdStrWhiteSpaces);
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(p, (Props{{"traceFile", "/tmp/t.log"}, {"port", "8080"}, {"last", "x"}}));

  // Binary junk is read without harm.
  std::string junk;
  for (int i = 0; i < 2000; ++i) junk.push_back(static_cast<char>(i * 37));
  testing::WriteNative(dir.Native("junk.cfg"), junk);
  Props j;
  EXPECT_EQ(PropertyReader::ReadPropertyFile(dir.Path("junk.cfg"), j, '=', '#', '"',
                                             StdStrWhiteSpaces)
                .code,
            0);

  Props missing;
  err = PropertyReader::ReadPropertyFile(dir.Path("missing.cfg"), missing, '=', '#', '"',
                                         StdStrWhiteSpaces);
  EXPECT_NE(err.code, 0);
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace PropertyReader_test
}  // namespace Velmar
