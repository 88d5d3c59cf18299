// Engine log lines and the header, read back from the log file.
#include "Velmar/DBEngine/Controller/DBLogger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Core/Unicode.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace DBLogger_test {
namespace {

unistring DBLoggerTestString(int32_t group, int32_t id, int32_t /*variant*/) {
  if (group == 129 && id == 98) return u"Time@File@Code@Message";
  if (group == 151 && id == 7) {
    unistring t = u"found ";
    t += Unicode::kParamTextLead;
    t += u'0';
    t += u" and ";
    t += Unicode::kParamTextLead;
    t += u'1';
    return t;
  }
  if (group == 151 && id == 8) return u"Other header";
  return unistring();
}

std::vector<std::string> DBLoggerTestLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::stringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

// The columns of a line: time stamp, second column, code, message.
std::vector<std::string> DBLoggerTestColumns(const std::string& line) {
  std::vector<std::string> cols;
  std::stringstream split(line);
  for (std::string col; std::getline(split, col, '\t');) cols.push_back(col);
  return cols;
}

class DBLoggerTest : public ::testing::Test {
 protected:
  DBResourceHook::Scoped mResources{{DBLoggerTestString, nullptr, nullptr}};
  testing::TempFolder mFolder;
};

TEST_F(DBLoggerTest, LinesCarryTimeColumnCodeAndMessage) {
  const std::string path = mFolder.File("Recovery.log");
  {
    DBLogger log(testing::PathOf(path), true);
    EXPECT_EQ(log.GetOptions(), 0xF03u);
    EXPECT_EQ(log.GetHeader(), u"Time\tFile\tCode\tMessage");
    log.SetSecondColumn(u"Sales.qnr12");
    log.Log(u"plain");
    log.Log(151, 7, 412, int64_t(-5), int64_t(8));
    log.SetOptions(0x801);
    log.LogString(u"code only", 20);
  }
  const auto lines = DBLoggerTestLines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Time\tFile\tCode\tMessage");
  auto cols = DBLoggerTestColumns(lines[1]);
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_GE(cols[0].size(), 19u) << "a time stamp";
  EXPECT_EQ(cols[1], "Sales.qnr12");
  EXPECT_EQ(cols[2], "0");
  EXPECT_EQ(cols[3], "plain");
  cols = DBLoggerTestColumns(lines[2]);
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[2], "412");
  EXPECT_EQ(cols[3], "found -5 and 8");
  EXPECT_EQ(lines[3], "20code only") << "no separators without option 0x400";
}

TEST_F(DBLoggerTest, HeaderOnlyIntoANewOrEmptyFileAndOnce) {
  const std::string path = mFolder.File("Existing.log");
  testing::WriteAll(path, {'o', 'l', 'd', ' ', 'l', 'o', 'g', '\n'});
  {
    DBLogger log(testing::PathOf(path), false);
    log.SetOptions(0x1);
    log.Log(u"appended");
  }
  EXPECT_EQ(DBLoggerTestLines(path), (std::vector<std::string>{"old log", "appended"}));

  const std::string fresh = mFolder.File("Fresh.log");
  DBLogger log(testing::PathOf(fresh), true);
  log.SetPrintHeader(151, 8);
  log.SetOptions(0x1);
  log.Log(u"one");
  log.Log(u"two");
  EXPECT_EQ(DBLoggerTestLines(fresh), (std::vector<std::string>{"Other header", "one", "two"}));
}

TEST_F(DBLoggerTest, AFileUserWithoutALocalFileLogsIntoTheDocumentsFolder) {
  const UniversalPath path = DBLogger::GetWritablePath(nullptr, 129, 98);
  EXPECT_EQ(path.mName, u"Time@File@Code@Message");
}

}  // namespace
}  // namespace DBLogger_test
}  // namespace Velmar
