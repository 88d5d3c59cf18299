// Tests of the debug switches, line output and the assertion report.
#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {
namespace {

class DebugTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gDebugger.SetOutputMode(Debug::kNoConsole);
    gDebugger.ResetSStopping();
    gDebugger.mAlertCallback = nullptr;
    gDebugger.ClearExtraFlags();
    gDebugger.RemoveAllBits();
    gDebugger.AddBit(Debug::kAlwaysPrint);
    gDebugger.AddBit(Debug::kAssert);
  }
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

}  // namespace
}  // namespace Velmar
