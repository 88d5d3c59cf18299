// Tests of the debug switches, line output and the assertion report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Utilities/QNCounter.h"
#include "platform/Dispatch/Dispatch.h"

namespace Velmar {
namespace Debug_test {
namespace {

// The app folders of this process's cases, inside the app root (or the
// temporary folder) and removed with their content when the process ends,
// so that nothing is left in the shared app root.
class DebugAppRootFolder {
 public:
  DebugAppRootFolder() {
    const char* root = getenv("CORVANE_APP_ROOT");
    const std::string base = root ? root : ::testing::TempDir();
    mPath = base + "/debug-" + std::to_string(getpid());
  }
  ~DebugAppRootFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

const std::string& DebugAppRoot() {
  static const DebugAppRootFolder folder;
  return folder.Path();
}

// Each test process gets its own app folders (ctest runs the tests of this
// file in parallel processes, and the configuration and log file names are
// fixed).  The special folders are fixed on their first use in a process,
// so in a run of the whole program the first test's folders stay.
class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = getenv("CORVANE_APP_ROOT");
    mSavedRoot = root ? root : "";
    mHadRoot = root != nullptr;
    setenv("CORVANE_APP_ROOT", DebugAppRoot().c_str(), 1);
    // An earlier test of the process may have shut the support layer down,
    // which leaves the debugger dropping output; these tests start from the
    // state of a fresh start.
    gDebugger.ResetSStopping();
    gDebugger.RemoveAllBits();
    gDebugger.AddBit(Debug::kAlwaysPrint);
    gDebugger.AddBit(Debug::kAssert);
  }
  void TearDown() override {
    if (mHadRoot)
      setenv("CORVANE_APP_ROOT", mSavedRoot.c_str(), 1);
    else
      unsetenv("CORVANE_APP_ROOT");
    gDebugger.SetOutputMode(Debug::kNoConsole);
    gDebugger.SetSynchronous(false);
    gDebugger.SetLogToFile(false);
    gDebugger.CloseLogFile();
    gDebugger.ResetSStopping();
    gDebugger.mAlertCallback = nullptr;
    gDebugger.ClearExtraFlags();
    gDebugger.RemoveAllBits();
    gDebugger.AddBit(Debug::kAlwaysPrint);
    gDebugger.AddBit(Debug::kAssert);
  }
  std::string mSavedRoot;
  bool mHadRoot = false;
};

TEST_F(DebugTest, BitsArePrintableOnlyWithSomeOutput) {
  EXPECT_TRUE(gDebugger.HasBit(Debug::kAlwaysPrint));
  EXPECT_FALSE(gDebugger.IsPrintable(Debug::kAlwaysPrint));  // output off at start
  gDebugger.StartReleaseDebug();
  EXPECT_TRUE(gDebugger.IsPrintable(Debug::kAlwaysPrint));
  EXPECT_FALSE(gDebugger.IsPrintable(5));
  gDebugger.ToggleBit(5);
  EXPECT_TRUE(gDebugger.IsPrintable(5));
  EXPECT_FALSE(gDebugger.IsPrintable(123));  // out of range
  gDebugger.RemoveAllBits();
  EXPECT_FALSE(gDebugger.HasBit(Debug::kAssert));
}

TEST_F(DebugTest, ExtraFlagsAreCaseSensitiveNames) {
  gDebugger.AddExtraFlag("LargeMaxStackSize");
  EXPECT_TRUE(gDebugger.HasExtraFlag("LargeMaxStackSize"));
  EXPECT_FALSE(gDebugger.HasExtraFlag("largemaxstacksize"));
  EXPECT_FALSE(gDebugger.ToggleExtraFlag("LargeMaxStackSize"));
  EXPECT_TRUE(gDebugger.ToggleExtraFlag("PrintCounter"));
  EXPECT_TRUE(gDebugger.RemoveExtraFlag("PrintCounter"));
  EXPECT_FALSE(gDebugger.RemoveExtraFlag("PrintCounter"));
}

TEST_F(DebugTest, OutWritesByModeAndDropsWhileStopping) {
  gDebugger.SetOutputMode(Debug::kStdout);
  auto* msg = new DebugStreamMsg;
  EXPECT_EQ(msg->GetMsgCode(), 601);
  msg->mStream << "to stdout " << 42 << '\n';
  ::testing::internal::CaptureStdout();
  gDebugger.Out(msg);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to stdout 42\n");

  gDebugger.SetOutputMode(Debug::kSystemLog);
  auto* uni = new DebugUniStreamMsg;
  EXPECT_EQ(uni->GetMsgCode(), 602);
  uni->mStream << u"caf\u00e9\n";
  ::testing::internal::CaptureStderr();
  gDebugger.Out(uni);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "caf\xc3\xa9\n");

  gDebugger.ShutdownDebugThread();
  auto* late = new DebugStreamMsg;  // freed, not written
  late->mStream << "late\n";
  ::testing::internal::CaptureStderr();
  gDebugger.Out(late);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::ostringstream prefix;
  gDebugger.MessagePrefix(prefix);
  EXPECT_EQ(prefix.str(), "");
}

TEST_F(DebugTest, ReleaseStartDumpsTheDefaultBits) {
  ::testing::internal::CaptureStderr();
  gDebugger.StartReleaseDebug();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Debug::DumpBitSettings() feature(s) enabled: [ AlwaysPrint | Assert ]\n"),
            std::string::npos)
      << err;
  unistring state;
  gDebugger.DumpBitSettings(&state, false, false);
  EXPECT_EQ(state, u"AlwaysPrint\nAssert\n");
  gDebugger.RemoveAllBits();
  ::testing::internal::CaptureStderr();
  gDebugger.AddBit(Debug::kAlwaysPrint);
  gDebugger.RemoveBit(Debug::kAlwaysPrint);
  gDebugger.DumpBitSettings(nullptr, true, false);  // bit 2 off: nothing written
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DebugTest, ToggleFlagByNameOrNumber) {
  EXPECT_EQ(gDebugger.LookupFlag(u"finds"), 26u);
  EXPECT_EQ(gDebugger.LookupFlag(u"Add-ons"), 72u);
  EXPECT_EQ(gDebugger.LookupFlag(u"nothing"), 0u);
  struct Case {
    const char16_t* text;
    bool result;
    const char16_t* after;
    unsigned bit;
  } cases[] = {
      {u"finds", true, u"Finds", 26},
      {u"7", true, u"Data", 7},
      {u"85", false, u"85", 85},
      {u"0", false, u"0", 0},
      {u"xyz", false, u"xyz", 0},
  };
  for (const auto& c : cases) {
    unistring text(c.text);
    bool isOn = true;
    const bool before = c.bit ? gDebugger.HasBit(c.bit) : false;
    EXPECT_EQ(gDebugger.ToggleFlag(text, isOn), c.result);
    EXPECT_EQ(text, c.after);
    if (c.result) {
      EXPECT_NE(gDebugger.HasBit(c.bit), before);
      EXPECT_EQ(isOn, gDebugger.HasBit(c.bit));
    } else if (c.bit) {
      EXPECT_EQ(isOn, before);  // reported, unchanged
    } else {
      EXPECT_TRUE(isOn);  // left alone
    }
  }
}

TEST_F(DebugTest, DumpHexForms) {
  uint8_t bytes[21];
  for (int i = 0; i < 21; ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(DumpHex(bytes, 21, true), "0x00010203040506070809..0B0C0D0E0F1011121314");
  const uint8_t three[] = {0xAB, 0x01, 0xFF};
  EXPECT_EQ(DumpHex(three, 3, false), "AB01FF");
  EXPECT_EQ(DumpHex(nullptr, 5, true), "0x0");
  EXPECT_EQ(DumpHex(three, 0, true), "0x0");
}

unistring* gAlerted = nullptr;
void RecordAlert(unistring* text) { *gAlerted = *text; }

TEST_F(DebugTest, AssertionReportIsCutToFit) {
  const std::string longPath = std::string(263, 'a') + std::string(37, 'z');
  const std::string expr(200, 'e');
  unistring alerted;
  gAlerted = &alerted;
  gDebugger.mAlertCallback = &RecordAlert;
  ::testing::internal::CaptureStderr();
  const std::string report = QNDebugStr(false, longPath.c_str(), 1234, expr.c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report, "QNASSERT failed at " + std::string(37, 'z') + ":1234 (" +
                        std::string(180, 'e') + ")");
  EXPECT_LE(report.size(), 255u);
  EXPECT_EQ(gDebugger.GetOutputMode(), Debug::kSystemLog);  // switched on
  EXPECT_NE(err.find(report), std::string::npos);
  EXPECT_EQ(static_cast<std::string>(alerted), report);

  // From storage: "HB" and no alert; a short path is kept whole.
  alerted.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(QNDebugStr(true, "x.cpp", 7, "a == b"), "HBASSERT failed at x.cpp:7 (a == b)");
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(alerted.empty());
}

TEST_F(DebugTest, DeferredAlertRunsOnTheMainQueue) {
  unistring alerted;
  gAlerted = &alerted;
  gDebugger.mAlertCallback = &RecordAlert;
  gDebugger.RemoveBit(Debug::kAlwaysPrint);  // no stack lines
  DebugAlertCallbackOverride(u"late report");
  EXPECT_TRUE(alerted.empty());
  Platform::DrainMainQueue();
  EXPECT_EQ(alerted, u"late report");

  alerted.clear();
  gDebugger.RemoveBit(Debug::kAssert);  // no callback, the copy is still freed
  DebugAlertCallbackOverride(u"dropped");
  Platform::DrainMainQueue();
  EXPECT_TRUE(alerted.empty());
}

TEST_F(DebugTest, StackCrawlLines) {
  StackCrawl crawl;
  ASSERT_GT(crawl.count, 0);
  std::vector<std::string> plain, detailed;
  crawl.GetStrackCrawlStrings(plain, false);
  crawl.GetStrackCrawlStrings(detailed, true);
  ASSERT_EQ(plain.size(), static_cast<size_t>(crawl.count));
  EXPECT_NE(plain[0].find(" + "), std::string::npos) << plain[0];
  EXPECT_EQ(detailed[0].rfind("0  ", 0), 0u) << detailed[0];
  EXPECT_NE(detailed[0].find('\t'), std::string::npos);

  gDebugger.SetOutputMode(Debug::kStdout);
  gDebugger.SetSynchronous(true);
  gDebugger.AddBit(Debug::kExtendedCrashInfo);
  ::testing::internal::CaptureStdout();
  crawl.ReleaseOutStackCrawl(Debug::kExtendedCrashInfo);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" 0 " + plain[0] + "\n"), std::string::npos) << out;
}

// ---- Configuration file ------------------------------------------------------------

std::string DocumentsPath(const std::string& name) {
  const std::string folder =
      Directory::GetDirectory(Directory::kDocumentsDirectory)->GetOSCommandLineFormat();
  std::filesystem::create_directories(folder);
  return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class DebugConfigTest : public DebugTest {
 protected:
  void SetUp() override {
    DebugTest::SetUp();
    mPath = DocumentsPath("OrventConfig.json");
  }
  void TearDown() override {
    std::filesystem::remove(mPath);
    DebugTest::TearDown();
  }
  // StartReleaseDebug with the file holding `json`; its report is swallowed.
  void StartWith(const std::string& json) {
    WriteAll(mPath, json);
    ::testing::internal::CaptureStderr();
    gDebugger.StartReleaseDebug();
    ::testing::internal::GetCapturedStderr();
  }
  std::string mPath;
};

TEST_F(DebugConfigTest, FlagValuesThatSetABit) {
  struct Case {
    const char* json;
    bool sets;
  } cases[] = {
      {R"({"Finds": 1})", true},
      {R"({"Finds": "1"})", true},
      {R"({"Finds": true})", true},
      {R"({"Finds": "true"})", false},
      {R"({"Finds": 1.0})", false},
      {R"({"Finds": 2})", false},
      {R"({"Finds": false})", false},
      {R"({"Finds": [1]})", false},
      {R"({"Finds": {"a": 1}})", false},
      {R"({"finds": 1})", false},  // keys are case-sensitive
      {R"([{"Finds": 1}])", false},
      {R"({"Finds": 1)", false},  // not JSON
      {"Finds=1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    gDebugger.RemoveBit(26);
    gDebugger.RemoveBit(Debug::kAlwaysPrint);
    gDebugger.SetOutputMode(Debug::kNoConsole);
    StartWith(c.json);
    EXPECT_EQ(gDebugger.HasBit(26), c.sets) << c.json;
    // Whatever the file holds, the defaults stay.
    EXPECT_EQ(gDebugger.GetOutputMode(), Debug::kSystemLog) << c.json;
    EXPECT_TRUE(gDebugger.HasBit(Debug::kAlwaysPrint) && gDebugger.HasBit(Debug::kAssert));
    EXPECT_FALSE(gDebugger.IsSynchronous());
  }
}

TEST_F(DebugConfigTest, AttributeValuesAsText) {
  WriteAll(mPath, R"({"s": "café", "i": -42, "t": true, "f": false, "n": null,
                      "big": 9223372036854775808, "frac": 1.5, "arr": [], "obj": {}})");
  struct Case {
    const char* key;
    bool found;
    const char16_t* value;
  } cases[] = {
      {"s", true, u"café"}, {"i", true, u"-42"},      {"t", true, u"1"},
      {"f", true, u"0"},         {"n", true, u""},         {"big", false, u"keep"},
      {"frac", false, u"keep"},  {"arr", false, u"keep"},  {"obj", false, u"keep"},
      {"missing", false, u"keep"},
  };
  for (const auto& c : cases) {
    unistring value(u"keep");
    EXPECT_EQ(ReadDebugAttribute(c.key, value), c.found) << c.key;
    EXPECT_EQ(value, unistring(c.value)) << c.key;
  }
  EXPECT_EQ(ReadDebugAttribute("i"), "-42");
  EXPECT_EQ(ReadDebugAttribute("frac"), "");
}

TEST_F(DebugConfigTest, ConsoleKeysInOrderAndExtraFlags) {
  StartWith(R"({":stdout": 1, ":console": 1, ":noconsole": 1, ":flushnow": "1",
               "extraflags": " \tPrintCounter \t,, \t ,\tResetCounter\t"})");
  EXPECT_EQ(gDebugger.GetOutputMode(), Debug::kNoConsole);  // the last one wins
  EXPECT_TRUE(gDebugger.IsSynchronous());
  unistring flags;
  gDebugger.DumpExtraFlags(&flags, false);
  EXPECT_EQ(flags, u"PrintCounter\nResetCounter\n");

  StartWith(R"({":stdout": 1, ":flushnow": 1, ":flushlater": 1, "ForceOutput": 1})");
  EXPECT_EQ(gDebugger.GetOutputMode(), Debug::kStdout);
  EXPECT_FALSE(gDebugger.IsSynchronous());
  EXPECT_TRUE(gDebugger.IsLoggingToFile());
}

TEST_F(DebugConfigTest, WriteReplacesAFileThatIsNotAnObject) {
  WriteAll(mPath, "[1, 2, 3]");
  unistring value;
  EXPECT_FALSE(ReadDebugAttribute("key", value));
  ASSERT_EQ(WriteDebugAttribute("key", u"vé").code, 0);
  EXPECT_EQ(ReadAll(mPath), "{\"key\":\"v\xc3\xa9\"}");
  ASSERT_EQ(WriteDebugAttribute("other", u"2").code, 0);
  ASSERT_EQ(WriteDebugAttribute("key", u"3").code, 0);  // replaced, moved last
  EXPECT_EQ(ReadAll(mPath), R"({"other":"2","key":"3"})");
}

TEST_F(DebugConfigTest, NoFileLeavesTheDefaults) {
  std::filesystem::remove(mPath);
  unistring value;
  EXPECT_FALSE(ReadDebugAttribute("Finds", value));
  std::string contents;
  EXPECT_EQ(ReadFromLocalFile("OrventConfig.json", contents).code, 20405);
  ::testing::internal::CaptureStderr();
  gDebugger.StartReleaseDebug();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Debug::DumpBitSettings() feature(s) enabled: [ AlwaysPrint | Assert ]\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(gDebugger.IsPrintable(Debug::kAlwaysPrint));
  EXPECT_FALSE(gDebugger.IsPrintable(5));
}

// ---- Log file ----------------------------------------------------------------------

class DebugLogFileTest : public DebugTest {
 protected:
  void SetUp() override {
    DebugTest::SetUp();
    mPath = DocumentsPath("DebugTestLog.log");
    mOldPath = DocumentsPath("DebugTestLog-old.log");
    std::filesystem::remove(mPath);
    std::filesystem::remove(mOldPath);
    ::testing::internal::CaptureStderr();
    gDebugger.StartReleaseDebug(u"DebugTestLog.log");
    ::testing::internal::GetCapturedStderr();
    gDebugger.SetOutputMode(Debug::kNoConsole);
    gDebugger.SetLogToFile(true);
  }
  void TearDown() override {
    gDebugger.CloseLogFile();
    Debug::SetLogFileMax(52428800);
    std::filesystem::remove(mPath);
    std::filesystem::remove(mOldPath);
    DebugTest::TearDown();
  }
  static void Line(const std::string& text) {
    auto* msg = new DebugStreamMsg;
    msg->mStream << text << '\n';
    gDebugger.Out(msg);
  }
  std::string mPath;
  std::string mOldPath;
};

TEST_F(DebugLogFileTest, FileBeginsWithTheMarkAndIsRenewedWithoutIt) {
  gDebugger.SetSynchronous(true);
  EXPECT_EQ(gDebugger.GetLogFileName(), u"DebugTestLog.log");
  struct Case {
    const char* existing;
    const char* after;
  } cases[] = {
      {nullptr, "\xEF\xBB\xBFline\n"},
      {"old text\n", "\xEF\xBB\xBFline\n"},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBFline\n"},  // only the mark: renewed
      {"\xEF\xBB\xBFkept\n", "\xEF\xBB\xBFkept\nline\n"},
  };
  for (const auto& c : cases) {
    gDebugger.CloseLogFile();
    std::filesystem::remove(mPath);
    if (c.existing) WriteAll(mPath, c.existing);
    Line("line");
    EXPECT_EQ(ReadAll(mPath), c.after) << (c.existing ? c.existing : "(none)");
  }
}

TEST_F(DebugLogFileTest, RotatesAtTheLimit) {
  gDebugger.SetSynchronous(true);
  Debug::SetLogFileMax(40);
  Line("0123456789");  // 3 + 11
  Line("abcdefghij");  // 25
  EXPECT_FALSE(std::filesystem::exists(mOldPath));
  WriteAll(mOldPath, "stale");
  Line("ABCDEFGHIJ");  // 36
  Line("klmnopqrst");  // 47: moved aside
  EXPECT_FALSE(std::filesystem::exists(mPath));
  EXPECT_EQ(ReadAll(mOldPath), "\xEF\xBB\xBF" "0123456789\nabcdefghij\nABCDEFGHIJ\nklmnopqrst\n");
  Line("next");
  EXPECT_EQ(ReadAll(mPath), "\xEF\xBB\xBFnext\n");
}

TEST_F(DebugLogFileTest, LimitFollowsFreeSpace) {
  constexpr int64_t kMiB = 1048576;
  struct Case {
    int64_t freeMiB;
    int64_t limitMiB;
  } cases[] = {{15000, 50}, {25000, 100}, {20000, 100}, {19999, 50}, {10000, 50}, {5000, 10}};
  for (const auto& c : cases)
    EXPECT_EQ(Debug::LogFileMaxForFreeSpace(c.freeMiB * kMiB), c.limitMiB * kMiB) << c.freeMiB;
}

TEST_F(DebugLogFileTest, UncreatableFileSwitchesFileLoggingOff) {
  gDebugger.SetSynchronous(true);
  gDebugger.CloseLogFile();
  std::filesystem::create_directory(mPath);  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  Line("lost");
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::filesystem::remove(mPath);
  EXPECT_FALSE(gDebugger.IsLoggingToFile());
  EXPECT_EQ(gDebugger.GetOutputMode(), Debug::kSystemLog);
  EXPECT_NE(err.find("**DebugLog can't create/write file: "), std::string::npos) << err;
  EXPECT_NE(err.find("DebugTestLog.log\n"), std::string::npos) << err;
}

// ---- The debug thread ------------------------------------------------------------

// A message the debug thread ignores; its destruction tells that every
// message posted before it has been handled.
class DrainMarker : public Msg {
 public:
  explicit DrainMarker(Semaphore& done) : Msg(999), mDone(done) {}
  ~DrainMarker() override { mDone.V(); }

 private:
  Semaphore& mDone;
};

void Drain() {
  DebugThread* thread = gDebugger.GetDebugThread();
  ASSERT_NE(thread, nullptr);
  Semaphore done(0);
  thread->GetMsgQ()->PostMsg(new DrainMarker(done));
  done.P();
}

class DebugThreadTest : public DebugLogFileTest {
 protected:
  void SetUp() override {
    DebugLogFileTest::SetUp();
    Thread::InitializeSupport(nullptr);
  }
  void TearDown() override {
    Thread::ShutdownSupport();  // clears the bits and stops the debug thread
    DebugLogFileTest::TearDown();
  }
};

TEST_F(DebugThreadTest, QueuedLinesKeepTheirOrderAndNothingFollowsShutdown) {
  std::string expected = "\xEF\xBB\xBF";
  for (int i = 0; i < 300; ++i) {
    Line("line " + std::to_string(i));
    expected += "line " + std::to_string(i) + "\n";
  }
  Drain();
  EXPECT_STREQ(gDebugger.GetDebugThread()->GetName(), "Support::DebugThread");
  EXPECT_EQ(ReadAll(mPath), expected);

  gDebugger.ShutdownDebugThread();
  EXPECT_EQ(gDebugger.GetDebugThread(), nullptr);
  Line("after shutdown");  // freed, not written, no new thread
  EXPECT_EQ(gDebugger.GetDebugThread(), nullptr);
  gDebugger.SetSynchronous(true);
  Line("after shutdown");
  EXPECT_EQ(ReadAll(mPath), expected);

  gDebugger.ResetSStopping();  // a later line starts a new thread
  gDebugger.SetSynchronous(false);
  Line("again");
  Drain();
  EXPECT_EQ(ReadAll(mPath), expected + "again\n");
}

class TickGroup : public QNCounterGroup {
 public:
  TickGroup() : QNCounterGroup("TickGroup") {}
  QNCounter mHits{"Hits", this};
};

TEST_F(DebugThreadTest, TickClearsAndPrintsRegisteredGroups) {
  testing::FakeCoreClock clock;
  TickGroup group;
  gDebugger.RegCounterGroup(&group);
  gDebugger.RegCounterGroup(&group);  // kept once
  ++group.mHits;
  ++group.mHits;
  Line("start");  // starts the thread; its last print is now
  Drain();
  auto tick = [] {
    gDebugger.GetDebugThread()->GetMsgQ()->PostNewMsg(DebugThread::kTickMsgCode);
    Drain();
    Drain();  // the lines the tick wrote were queued behind the first marker
  };
  gDebugger.AddExtraFlag("ClearCounter");
  tick();
  EXPECT_EQ(group.mHits.GetVal(), 0u);
  EXPECT_FALSE(gDebugger.HasExtraFlag("ClearCounter"));  // works once

  group.mHits = 3;
  gDebugger.AddExtraFlag("PrintCounter");
  gDebugger.AddExtraFlag("ResetCounter");
  clock.AdvanceMillis(5000);
  tick();
  const std::string log = ReadAll(mPath);
  EXPECT_NE(log.find("==== TickGroup counters ====\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Hits: 3 : 3 : 0 3 : 1\n"), std::string::npos) << log;
  EXPECT_EQ(group.mHits.GetVal(), 0u);  // reset after printing
  EXPECT_TRUE(gDebugger.HasExtraFlag("PrintCounter"));
  gDebugger.UnregCounterGroup(&group);
}

}  // namespace
}  // namespace Debug_test
}  // namespace Velmar
