#include "Velmar/Support/Locale/DotStrings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace DotStrings_test {
namespace {

unistring U(const char16_t* s) { return unistring(std::u16string(s)); }

class DotStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dotstringsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(mDir); }

  UniversalPath PathOf(const std::string& name) {
    UniversalPath p;
    p.SetCommandLineFormat(unistring(mDir + "/" + name, Unicode::kEncoding_UTF8), false);
    return p;
  }
  void WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream(mDir + "/" + name, std::ios::binary) << bytes;
  }
  std::string ReadBytes(const std::string& name) {
    std::ifstream in(mDir + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string mDir;
};

TEST_F(DotStringsTest, WrittenFormsAreByteExact) {
  DotStringsManager m(PathOf("en"));
  ASSERT_EQ(m.AddToMap(U(u"com.qni.layout.L1"), U(u"Main <\"Layout\">\tA\u00E9")).code, 0);
  ASSERT_EQ(m.AddToMap(U(u"a"), U(u"x")).code, 0);
  ASSERT_EQ(m.WriteFile(DotStringsManager::kFileKind_Both).code, 0);
  EXPECT_EQ(m.GetPath().GetExtension(), U(u".xml"));

  EXPECT_EQ(ReadBytes("en.strings"),
            "\xEF\xBB\xBF"
            "\"a\" = \"x\";\n"
            "\"com.qni.layout.L1\" = \"Main <\"Layout\">\tA\xC3\xA9\";\n");
  EXPECT_EQ(ReadBytes("en.xml"),
            "\xEF\xBB\xBF"
            "\n<DynamicTemplateString>\n"
            "\t<StringID>a</StringID>\n"
            "\t<SourceText>x</SourceText>\n"
            "\t<TargetText>x</TargetText>\n"
            "\t<Comment></Comment>\n"
            "</DynamicTemplateString>\n"
            "\n<DynamicTemplateString>\n"
            "\t<StringID>com.qni.layout.L1</StringID>\n"
            "\t<SourceText>Main &lt;&quot;Layout&quot;&gt;<TAB/>A\xC3\xA9</SourceText>\n"
            "\t<TargetText>Main &lt;&quot;Layout&quot;&gt;<TAB/>A\xC3\xA9</TargetText>\n"
            "\t<Comment>com.qni.layout.Main &lt;&quot;Layout&quot;&gt;_TAB/_A\xC3\xA9</Comment>\n"
            "</DynamicTemplateString>\n");
}

TEST_F(DotStringsTest, XMLRoundTripKeepsTabsAndLineEnds) {
  DotStringsManager out(PathOf("fr.xml"));
  const unistring texts[] = {U(u"line1\nline2\r\n\tindented"), U(u"a & b < c"),
                             U(u"#SrcTxt# stays <TAB/> as text"), U(u"\u65E5\u672C")};
  for (size_t i = 0; i < 4; ++i) {
    unistring id = U(u"text.");
    id.push_back(static_cast<char16_t>(u'0' + i));
    ASSERT_EQ(out.AddToMap(id, texts[i]).code, 0);
  }
  ASSERT_EQ(out.WriteFile(DotStringsManager::kFileKind_XML).code, 0);
  EXPECT_FALSE(std::filesystem::exists(mDir + "/fr.strings"));

  DotStringsManager in(PathOf("fr.strings"));  // looks for the ".xml" first
  ASSERT_EQ(in.ParseFile().code, 0);
  EXPECT_EQ(in.GetPath().GetExtension(), U(u".xml"));
  ASSERT_EQ(in.GetMapSize(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    unistring id = U(u"text.");
    id.push_back(static_cast<char16_t>(u'0' + i));
    EXPECT_EQ(in.GetMapValue(id), texts[i]) << i;
  }
}

TEST_F(DotStringsTest, StringsFormLines) {
  WriteBytes("de.strings",
             "\xEF\xBB\xBF/* a block comment\n"
             "   \"in.comment\" = \"no\";\n"
             "   ends here */\n"
             "// \"line.comment\" = \"no\";\n"
             "\n"
             "  /* one-line comment */\n"
             "\"quoted\" = \"He said \"hi\" there\";\n"
             "\"\" = \"empty identifier\";\n"
             "\"empty.text\" = \"\";\n"
             "\"dup\" = \"first\";\n"
             "\"dup\" = \"second\";\n"
             "no quotes = at all;\n"
             "\"no.equals\" \"x\";\n"
             "\"umlaut\"=\"\xC3\xBC\";\r\n"
             "\"unterminated\" = \"x");
  DotStringsManager m(PathOf("de"));
  ASSERT_EQ(m.ParseFile().code, 0);
  EXPECT_EQ(m.GetPath().GetExtension(), U(u".strings"));
  const std::vector<unistring> keys = m.GetMapKeys(unistring());
  const std::vector<unistring> expected = {U(u"dup"), U(u"empty.text"), U(u"quoted"),
                                           U(u"umlaut")};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(m.GetMapValue(U(u"quoted")), U(u"He said \"hi\" there"));
  EXPECT_EQ(m.GetMapValue(U(u"empty.text")), U(u""));
  EXPECT_EQ(m.GetMapValue(U(u"dup")), U(u"first"));
  EXPECT_EQ(m.GetMapValue(U(u"umlaut")), U(u"\u00FC"));
}

TEST_F(DotStringsTest, XMLBlocksWithoutTargetAddNothing) {
  WriteBytes("x.xml",
             "\xEF\xBB\xBF\n<DynamicTemplateString>\n"
             "\t<StringID>first</StringID>\n"
             "\t<TargetText></TargetText>\n"
             "</DynamicTemplateString>\n"
             "<DynamicTemplateString>\n"
             "\t<StringID>second</StringID>\n"
             "\t<SourceText>ignored</SourceText>\n"
             "\t<TargetText>Zweite<LF/>Zeile &amp; mehr</TargetText>\n"
             "</DynamicTemplateString>\n"
             "<TargetText>orphan</TargetText>\n");
  DotStringsManager m(PathOf("x"));
  ASSERT_EQ(m.ParseFile().code, 0);
  EXPECT_EQ(m.GetMapSize(), 1u);
  EXPECT_FALSE(m.HasMapKey(U(u"first")));
  EXPECT_EQ(m.GetMapValue(U(u"second")), U(u"Zweite\nZeile & mehr"));
}

TEST_F(DotStringsTest, ReadErrors) {
  DotStringsManager none(PathOf("missing"));
  EXPECT_EQ(none.ParseFile().code, 20405);

  // Bytes that are not UTF-8 inside an entry decode to replacement
  // characters; the lines after it still read.
  WriteBytes("bad.strings", "\"ok\" = \"fine\";\n\"bad\" = \"\xFF\xFE\";\n\"later\" = \"x\";\n");
  DotStringsManager bad(PathOf("bad"));
  EXPECT_EQ(bad.ParseFile().code, 0);
  EXPECT_EQ(bad.GetMapValue(U(u"ok")), U(u"fine"));
  EXPECT_NE(bad.GetMapValue(U(u"bad")).find(char16_t(0xFFFD)), unistring::npos);
  EXPECT_EQ(bad.GetMapValue(U(u"later")), U(u"x"));

  // A file that exists but cannot be opened is an error, not an empty
  // success.  Checked in a child that drops root's privileges.
  WriteBytes("locked.xml", "<StringID>a</StringID><TargetText>b</TargetText>\n");
  ASSERT_EQ(chmod((mDir + "/locked.xml").c_str(), 0), 0);
  ASSERT_EQ(chmod(mDir.c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    DotStringsManager locked(PathOf("locked"));
    const Error err = locked.ParseFile();
    _exit(err.code == 20402 && locked.GetMapSize() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DotStringsTest, WriteErrors) {
  DotStringsManager empty(PathOf("e"));
  EXPECT_EQ(empty.WriteFile(DotStringsManager::kFileKind_XML).code, 2);
  EXPECT_EQ(empty.WriteFile(DotStringsManager::kFileKind_Strings).code, -1);
  EXPECT_FALSE(std::filesystem::exists(mDir + "/e.strings"));
  EXPECT_FALSE(std::filesystem::exists(mDir + "/e.xml"));
  empty.SetWriteWhenEmpty(true);
  EXPECT_EQ(empty.WriteFile(DotStringsManager::kFileKind_Strings).code, 0);
  EXPECT_EQ(ReadBytes("e.strings"), "\xEF\xBB\xBF");

  DotStringsManager quiet(PathOf("q"));
  quiet.AddToMap(U(u"k"), U(u"v"));
  quiet.SetStringsOutput(false);
  EXPECT_EQ(quiet.WriteFile(DotStringsManager::kFileKind_Strings).code, -1);
  EXPECT_FALSE(std::filesystem::exists(mDir + "/q.strings"));

  // A folder that does not exist: the file layer's error.
  UniversalPath nowhere = PathOf("no/such/dir/file");
  DotStringsManager lost(nowhere);
  lost.AddToMap(U(u"k"), U(u"v"));
  EXPECT_NE(lost.WriteFile(DotStringsManager::kFileKind_XML).code, 0);
}

TEST(DotStringsMap, Lookups) {
  DotStringsManager m;
  EXPECT_EQ(m.AddToMap(U(u"b.id"), U(u"Hello")).code, 0);
  EXPECT_EQ(m.AddToMap(U(u"a.id"), U(u"World")).code, 0);
  EXPECT_EQ(m.AddToMap(U(u"c"), U(u"hello")).code, 0);
  EXPECT_EQ(m.AddToMap(U(u"a.id"), U(u"Other")).code, 20409);
  EXPECT_EQ(m.GetMapValue(U(u"a.id")), U(u"World"));
  EXPECT_TRUE(m.UpdateMapValue(U(u"a.id"), U(u"Welt")));
  EXPECT_FALSE(m.UpdateMapValue(U(u"zz"), U(u"x")));
  EXPECT_EQ(m.GetMapKey(U(u"HELLO")), U(u"b.id"));
  EXPECT_TRUE(m.HasMapValue(U(u"welt")));
  EXPECT_FALSE(m.HasMapValue(U(u"nothing")));
  EXPECT_EQ(m.GetMapKeys(U(u"hello")), (std::vector<unistring>{U(u"b.id"), U(u"c")}));
  EXPECT_EQ(m.GetMapValues(unistring()),
            (std::vector<unistring>{U(u"Welt"), U(u"Hello"), U(u"hello")}));
  EXPECT_EQ(m.GetMapValues(U(u"B.ID")), (std::vector<unistring>{U(u"Hello")}));
  EXPECT_EQ(m.ContainsMapKeyInString(U(u"c")), U(u"c"));
  // From the last identifier in order: "c" occurs in "b.id c", and so does
  // "b.id"; "c" is later.
  EXPECT_EQ(m.ContainsMapKeyInString(U(u"b.id c")), U(u"c"));
  EXPECT_EQ(m.ContainsMapKeyInString(U(u"see a.id")), U(u"a.id"));
  EXPECT_EQ(m.ContainsMapKeyInString(U(u"xyz")), U(u""));
}

TEST(DotStringsMap, IdentifiersAndNames) {
  EXPECT_EQ(DotStringsManager::DeriveStringID(U(u"p."), unistring()),
            U(u"p.D41D8CD98F00B204E9800998ECF8427E"));
  // MD5 of the UTF-16 code units high byte first: 00 61 for "a".
  EXPECT_EQ(DotStringsManager::DeriveStringID(kDotStringsText, U(u"a")),
            U(u"text.760F753576F2955B0074758ACB4D5FA6"));

  DotStringsManager m;
  EXPECT_EQ(DotStringsManager::SetValueToMap(U(u"id"), U(u"t"), false, nullptr), U(u"t"));
  EXPECT_EQ(DotStringsManager::SetValueToMap(U(u"id"), unistring(), false, &m), U(u""));
  EXPECT_EQ(DotStringsManager::SetValueToMap(U(u"id  "), U(u"t"), false, &m), U(u"id"));
  EXPECT_EQ(DotStringsManager::SetValueToMap(U(u"id"), U(u"u"), false, &m), U(u"id"));
  EXPECT_EQ(m.GetMapValue(U(u"id")), U(u"t"));
  const unistring derived = DotStringsManager::SetValueToMap(U(u"p. "), U(u"a"), true, &m);
  EXPECT_EQ(derived, DotStringsManager::DeriveStringID(U(u"p."), U(u"a")));
  EXPECT_EQ(m.GetMapValue(derived), U(u"a"));

  struct Row {
    int32_t type;
    int32_t kind;
    const char16_t* name;
  };
  const Row rows[] = {{16, 2, u"es.strings"}, {39, 1, u"es.xml"}, {21, 4, u"en"},
                      {76, 3, u"ko.json"},    {40, 0, u"en"},     {45, 2, u"zh.strings"},
                      {-3, 1, u"en.xml"}};
  for (const Row& r : rows) {
    EXPECT_EQ(DotStringsManager::GetLanguageFile(static_cast<Locale::Type>(r.type), r.kind),
              U(r.name))
        << r.type;
  }

  struct CommentRow {
    const char16_t* id;
    const char16_t* text;
    const char16_t* comment;
  };
  const CommentRow comments[] = {
      {u"noDots", u"x", u""},
      {u"com.qni.layout.12", u"Main  ", u"com.qni.layout.Main"},
      {u"com.qni.table::field.3", u"<b>\"q\"", u"com.qni.table::_b__q_"},
      {u"com.qni.x::text.5", u"T", u"com.qni.x::text.T"},
  };
  for (const CommentRow& c : comments) {
    EXPECT_EQ(DotStringsManager::GetRefIDComment(U(c.text), U(c.id)), U(c.comment));
  }
  EXPECT_EQ(DotStringsManager::ConvertToXMLEntitiesWS(U(u"a\tb\nc\rd")),
            U(u"a<TAB/>b<LF/>c<CR/>d"));
  EXPECT_EQ(DotStringsManager::ConvertFromXMLEntitiesWS(U(u"a<TAB/>b&#10;c<CR/>")),
            U(u"a\tb\nc\r"));
}

TEST(DotStringsMap, BuffersInMemory) {
  DotStringsManager m;
  m.AddToMap(U(u"k"), U(u"v"));
  Text text;
  m.WriteBufferStrings(text);
  const std::u16string expected = u"\"k\" = \"v\";\n";
  ASSERT_EQ(text.GetCount(), expected.size());
  EXPECT_EQ(std::u16string(text.GetBuffer().GetPointer(0, text.GetCount()), text.GetCount()),
            expected);
  m.WriteBufferXML(text);
  EXPECT_GT(text.GetCount(), 60u);
}

}  // namespace
}  // namespace DotStrings_test
}  // namespace Velmar
