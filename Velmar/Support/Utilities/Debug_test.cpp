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

}  // namespace
}  // namespace Velmar
