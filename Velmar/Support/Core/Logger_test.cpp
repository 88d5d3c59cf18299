#include "Velmar/Support/Core/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace Logger_test {
namespace {

using testing::ReadNative;
using testing::RunInChild;
using testing::TempFolder;
using testing::WriteNative;

const std::string kBOM = "\xEF\xBB\xBF";

void WriteLines(Logger& log, std::initializer_list<const char16_t*> lines) {
  for (const char16_t* line : lines) {
    log.Log(line);
    log.WriteLineEnding();
  }
}

TEST(Logger, TouchesNothingUntilFirstOutput) {
  TempFolder dir;
  {
    Logger log(dir.Path("a.log"), true);
    EXPECT_FALSE(log.IsOpened());
    EXPECT_FALSE(File::Exists(dir.Path("a.log")));
  }
  EXPECT_FALSE(File::Exists(dir.Path("a.log")));
}

TEST(Logger, RecreateStartsAFreshFileWithByteOrderMark) {
  TempFolder dir;
  WriteNative(dir.Native("a.log"), "old contents\n");
  {
    Logger log(dir.Path("a.log"), true);
    WriteLines(log, {u"first", u"caf\u00e9"});
    EXPECT_EQ(log.GetOpenError().code, 0);
  }
  EXPECT_EQ(ReadNative(dir.Native("a.log")), kBOM + "first\ncaf\xC3\xA9\n");
}

TEST(Logger, WithoutRecreateAppendsToTheExistingFile) {
  TempFolder dir;
  {
    Logger log(dir.Path("a.log"), false);  // missing: created
    WriteLines(log, {u"one"});
  }
  {
    Logger log(dir.Path("a.log"), false);
    WriteLines(log, {u"two"});
  }
  EXPECT_EQ(ReadNative(dir.Native("a.log")), kBOM + "one\ntwo\n");
}

TEST(Logger, ContinuesAUtf16FileInUtf16) {
  TempFolder dir;
  WriteNative(dir.Native("a.log"), std::string("\xFF\xFE" "a\0", 4));
  {
    Logger log(dir.Path("a.log"), false);
    log.Log(u"b");
  }
  EXPECT_EQ(ReadNative(dir.Native("a.log")), std::string("\xFF\xFE" "a\0b\0", 6));
}

// A subclass may ask for a flush after every line.
class FlushingLogger : public Logger {
 public:
  using Logger::Logger;
  void FlushEveryLine() { options |= kFlushEveryLine; }
};

TEST(Logger, FlushEveryLineMakesEachLineVisibleAtOnce) {
  TempFolder dir;
  FlushingLogger log(dir.Path("a.log"), true);
  log.FlushEveryLine();
  WriteLines(log, {u"line"});
  EXPECT_EQ(ReadNative(dir.Native("a.log")), kBOM + "line\n");
}

TEST(Logger, FailingToCreateTheFileIsReported) {
  TempFolder dir;
  Logger log(dir.Path("missing-folder/a.log"), true);
  EXPECT_NE(log.Open().code, 0);
  log.Log(u"dropped");
  log.WriteLineEnding();
  EXPECT_NE(log.GetOpenError().code, 0);
  EXPECT_TRUE(log.GetOStream().bad());
  EXPECT_FALSE(File::Exists(dir.Path("missing-folder/a.log")));
}

TEST(Logger, CreationRefusedByPermissionsIsReported) {
  TempFolder dir;
  ::mkdir(dir.Native("ro").c_str(), 0555);
  const UniversalPath path = dir.Path("ro/a.log");
  const int status = RunInChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    Logger log(path, false);
    const Error err = log.Open();
    return err.code == 20402 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace Logger_test
}  // namespace Velmar
