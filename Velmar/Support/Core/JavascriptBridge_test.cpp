#include "Velmar/Support/Core/JavascriptBridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "session/AppSession/QNSession.h"
#include "session/AppSession/QNWindowModel.h"
#include "Velmar/Support/Text/Text.h"

namespace JavascriptBridge_test {
namespace {

// The text form of a value as a plain string.
Velmar::unistring JavascriptBridgeTextOf(const Velmar::DBData& data) {
  Velmar::unistring out;
  (void)data.GetAsText().GetBuffer().Get(out, 0, data.GetAsText().GetLength());
  return out;
}

using Velmar::unistring;

// Records the calls the bridge makes instead of running scripts.
class RecordingWindow : public Velmar::QNWindowModel {
 public:
  explicit RecordingWindow(Velmar::QNSession* session) : QNWindowModel(session, nullptr) {}
  Velmar::Error CallScript(const unistring& name, Velmar::DBData::TempPtr parameter,
                           const unistring& option) override {
    ++calls;
    lastName = name;
    lastOption = option;
    lastParameter.reset();
    if (parameter) lastParameter = JavascriptBridgeTextOf(*parameter);
    return Velmar::Error(result);
  }
  int calls = 0;
  int result = 0;
  unistring lastName, lastOption;
  std::optional<unistring> lastParameter;
};

const JavascriptBridge::MessageSource kMainFrame{"https://example.test", true};

TEST(JavascriptBridgeTest, MessageTable) {
  struct Case {
    const char* message;
    int expected;  // the bridge's result; 0 means the script ran
    const char16_t* name = nullptr;
    const char16_t* parameter = nullptr;  // null: no parameter
    const char16_t* option = nullptr;
  } cases[] = {
      {R"({"command":"PerformScript","value":{"name":"Go","parameter":"p1","option":"3"}})", 0,
       u"Go", u"p1", u"3"},
      {R"({"command":"PerformScript","value":{"name":"Go"}})", 0, u"Go", nullptr, u""},
      {R"({"command":"PerformScript","value":{"name":"Go","parameter":""}})", 0, u"Go", u"", u""},
      {R"( {"value":{"name":"Q\"t\n","parameter":"a\u00e9\ud83d\ude00"},"command":"PerformScript"} )",
       0, u"Q\"t\n", u"a\u00e9\U0001F600", u""},
      // malformed or not a PerformScript command
      {R"({"command":"performscript","value":{"name":"Go"}})", 5},
      {R"({"command":"PerformScript2","value":{"name":"Go"}})", 5},
      {R"({"command":"Perform\u0000Script","value":{"name":"Go"}})", 5},
      {R"({"value":{"name":"Go"}})", 5},
      {R"({"command":7,"value":{"name":"Go"}})", 5},
      {R"({"command":"PerformScript","value":"Go"})", 5},
      {R"({"command":"PerformScript"})", 5},
      {R"({"command":"PerformScript","value":{"parameter":"x"}})", 5},
      {R"({"command":"PerformScript","value":{"name":3}})", 5},
      {R"({"command":"PerformScript","value":{"name":"Go","parameter":12}})", 5},
      {R"({"command":"PerformScript","value":{"name":"Go","parameter":null}})", 5},
      {R"({"command":"PerformScript","value":{"name":"Go","option":0}})", 5},
      {R"({"command":"PerformScript","value":{"name":"Go"}} x)", 5},
      {R"({"command":"PerformScript","value":{"name":"Go")", 5},
      {R"(["PerformScript"])", 5},
      {"", 5},
      {"{\"command\":\"PerformScript\",\"value\":{\"name\":\"\xff\"}}", 5},
      {R"({"command":"PerformScript","value":{"name":"\ud800"}})", 5},
  };
  Velmar::QNSession session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RecordingWindow window(&session);
    JavascriptBridge bridge(&window);
    Velmar::Error err = bridge.HandleMessage(c.message, kMainFrame);
    EXPECT_EQ(err.code, c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(window.calls, 0);
      continue;
    }
    ASSERT_EQ(window.calls, 1);
    EXPECT_EQ(window.lastName, unistring(c.name));
    if (c.parameter)
      EXPECT_EQ(window.lastParameter, std::optional<unistring>(c.parameter));
    else
      EXPECT_FALSE(window.lastParameter.has_value());
    EXPECT_EQ(window.lastOption, unistring(c.option));
  }
}

TEST(JavascriptBridgeTest, EmbeddedNulInNameIsKept) {
  Velmar::QNSession session;
  RecordingWindow window(&session);
  JavascriptBridge bridge(&window);
  ASSERT_EQ(bridge.HandleMessage(R"({"command":"PerformScript","value":{"name":"N\u0000X"}})",
                                 kMainFrame).code, 0);
  EXPECT_EQ(window.lastName, unistring(u"N\0X", 3));
}

TEST(JavascriptBridgeTest, DeeplyNestedInputIsRefusedWithoutCrashing) {
  Velmar::QNSession session;
  RecordingWindow window(&session);
  JavascriptBridge bridge(&window);
  const size_t depth = 200000;
  std::string nested = R"({"command":"PerformScript","value":{"name":"Go","x":)" +
                       std::string(depth, '[') + std::string(depth, ']') + "}}";
  EXPECT_EQ(bridge.HandleMessage(nested, kMainFrame).code, 0);  // valid, just deep
  EXPECT_EQ(bridge.HandleMessage(std::string(depth, '['), kMainFrame).code, 5);
  EXPECT_EQ(window.calls, 1);
}

TEST(JavascriptBridgeTest, ScriptErrorsComeBackAndReachTheSession) {
  Velmar::QNSession session;
  RecordingWindow window(&session);
  window.result = 104;
  JavascriptBridge bridge(&window);
  Velmar::Error err = bridge.HandleMessage(
      R"({"command":"PerformScript","value":{"name":"Missing"}})", kMainFrame);
  EXPECT_EQ(err.code, 104);
  bridge.HandleError(Velmar::DBError(0));
  EXPECT_EQ(session.GetLastError().code, 0);
  bridge.HandleError(Velmar::DBError(err));
  EXPECT_EQ(session.GetLastError().code, 104);
}

TEST(JavascriptBridgeTest, BaseWindowReportsMissingScript) {
  Velmar::QNSession session;
  Velmar::QNWindowModel window(&session, nullptr);
  JavascriptBridge bridge(&window);
  EXPECT_EQ(bridge.HandleMessage(
                R"({"command":"PerformScript","value":{"name":"A","parameter":"x"}})", kMainFrame)
                .code,
            104);
}

TEST(JavascriptBridgeTest, PolicyDecidesBySourceAndName) {
  Velmar::QNSession session;
  RecordingWindow window(&session);
  JavascriptBridge bridge(&window);
  const std::string msg = R"({"command":"PerformScript","value":{"name":"Go"}})";
  // Default: frames inside the page are refused.
  EXPECT_EQ(bridge.HandleMessage(msg, {"https://ads.test", false}).code, 5);
  EXPECT_EQ(window.calls, 0);
  bridge.SetPolicy([](const JavascriptBridge::MessageSource& s, const std::string& name) {
    return s.origin == "https://example.test" && name == "Go";
  });
  EXPECT_EQ(bridge.HandleMessage(msg, {"https://evil.test", true}).code, 5);
  EXPECT_EQ(bridge.HandleMessage(msg, {"https://example.test", false}).code, 0);
  EXPECT_EQ(bridge.HandleMessage(
                R"({"command":"PerformScript","value":{"name":"Other"}})",
                {"https://example.test", true}).code,
            5);
  EXPECT_EQ(window.calls, 1);
  JavascriptBridge orphan(nullptr);
  EXPECT_EQ(orphan.HandleMessage(msg, kMainFrame).code, 5);
  orphan.HandleError(Velmar::DBError(7));  // no window: nothing to report to
}

TEST(JavascriptBridgeTest, EscapeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\t\x01", "\\t\\u0001"},
      {"\b\n\f\r", "\\b\\n\\f\\r"},
      {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
      {std::string("\0\x1f\x7f", 3), "\\u0000\\u001f\x7f"},
      {"\xc3\xa9\xe2\x80\xa8", "\xc3\xa9\xe2\x80\xa8"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(JavascriptBridge::Escape(c.in), c.out);
  EXPECT_EQ(JavascriptBridge::Escape(unistring(u"\u00e9\t\"")), unistring(u"\u00e9\\t\\\""));
}

// Runs the injected script in node with a fake message handler and feeds
// what the page posts back to the bridge.
TEST(JavascriptBridgeTest, InjectedScriptRoundTrips) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node not installed";
  char dir[] = "/tmp/jsbridgeXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/page.js";
  const std::string output = std::string(dir) + "/out.txt";
  {
    std::ofstream js(script);
    js << "var posted = [];\n"
          "var window = { webkit: { messageHandlers: { qn: { postMessage: function (m) { "
          "posted.push(m); } } } } };\n"
       << JavascriptBridge::QuillonScript
       << "window.Quillon.PerformScript('say \"hi\"', 'line1\\nline2\\u2028\\u0001');\n"
          "window.Quillon.PerformScriptWithOption('n', null, null);\n"
          "window.Quillon.PerformScriptWithOption('o', 'x', '2');\n"
          "require('fs').writeFileSync(process.argv[2], posted.join('\\n'));\n";
  }
  ASSERT_EQ(std::system(("node " + script + " " + output).c_str()), 0);
  std::ifstream in(output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\\u2028"), std::string::npos);  // quoted, not raw

  struct Want {
    const char16_t* name;
    const char16_t* parameter;
    const char16_t* option;
  } want[] = {{u"say \"hi\"", u"line1\nline2\u2028\u0001", u"0"}, {u"n", u"", u"0"},
              {u"o", u"x", u"2"}};
  Velmar::QNSession session;
  RecordingWindow window(&session);
  JavascriptBridge bridge(&window);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_EQ(bridge.HandleMessage(lines[i], kMainFrame).code, 0);
    EXPECT_EQ(window.lastName, unistring(want[i].name));
    EXPECT_EQ(window.lastParameter, std::optional<unistring>(want[i].parameter));
    EXPECT_EQ(window.lastOption, unistring(want[i].option));
  }
  std::remove(script.c_str());
  std::remove(output.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace JavascriptBridge_test
