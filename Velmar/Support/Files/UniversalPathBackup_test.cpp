// Backup folders named by a timestamp.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>

#include "Velmar/Support/Files/FilesTestUtil.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {
namespace UniversalPathBackup_test {
namespace {

using testing::TempFolder;

// A clock one hour east of UTC.
class OffsetClock : public DateTime::IClock {
 public:
  void Now(int64_t& seconds, int32_t& microseconds) override {
    seconds = 1781524800;
    microseconds = 0;
  }
  void LocalTime(int64_t seconds, int32_t& tmYear, int32_t& tmMon, int32_t& tmMday,
                 int32_t& tmHour, int32_t& tmMin, int32_t& tmSec, int64_t& gmtOffset) override {
    time_t t = static_cast<time_t>(seconds + 3600);
    tm parts{};
    gmtime_r(&t, &parts);
    tmYear = parts.tm_year;
    tmMon = parts.tm_mon;
    tmMday = parts.tm_mday;
    tmHour = parts.tm_hour;
    tmMin = parts.tm_min;
    tmSec = parts.tm_sec;
    gmtOffset = 3600;
  }
};

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override { DateTime::SetClock(&mClock); }
  void TearDown() override { DateTime::SetClock(nullptr); }
  OffsetClock mClock;
};

unistring U(const char* s) { return unistring(std::string(s), Unicode::kEncoding_UTF8); }

TEST_F(BackupTest, ReadsTimestamps) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"2024-03-05_1407", true},   {"2024-02-29_2359", true},  {"2023-02-29_1200", false},
      {"2024-03-05_1460", false}, {"2024-03-05_14:07", false},
      {"2024-03-05 1407", false},  {"2024-03-0_51407", false}, {"2024-13-05_1407", false},
      {"2024-03-05_1x07", false},  {"", false},                {"abcdefghij_klmn", false},
  };
  for (const auto& c : cases) {
    DateTime when;
    EXPECT_EQ(UniversalPath::GetDateTimeFromBackupTimestamp(U(c.text), when), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(when.utcOffset, 60);
    EXPECT_EQ(when.second, 0);
  }
  DateTime when;
  ASSERT_TRUE(UniversalPath::GetDateTimeFromBackupTimestamp(U("2024-03-05_1407"), when));
  EXPECT_EQ(when.year, 2024);
  EXPECT_EQ(when.month, 3);
  EXPECT_EQ(when.day, 5);
  EXPECT_EQ(when.hour, 14);
  EXPECT_EQ(when.minute, 7);
}

TEST_F(BackupTest, SplitsFolderNames) {
  struct {
    const char* in;
    bool ok;
    const char* name;
  } cases[] = {
      {"Sales_2024-03-05_1407", true, "Sales"},
      {"My_Sales_2024-03-05_1407", true, "My_Sales"},
      {"2024-03-05_1407", true, ""},
      {"Sales_2024-03-05_14x7", false, "Sales"},
      {"Sales-2024-03-05", false, "Sales-2024-03-05"},  // no '_' at all
      {"_Sales2024030514", false, "_Sales2024030514"},  // the only '_' leads
      {"short_1407", false, "short_1407"},
  };
  for (const auto& c : cases) {
    unistring name = U(c.in);
    DateTime when;
    EXPECT_EQ(UniversalPath::GetDateTimeAndBackupNameFromDirectory(name, when), c.ok) << c.in;
    EXPECT_EQ(std::string(name), c.name) << c.in;
    if (!c.ok) {
      EXPECT_EQ(when.parseResult, DateTime::kParse_Invalid) << c.in;
    }
  }
}

TEST_F(BackupTest, ListsBackupFolders) {
  TempFolder tmp;
  for (const char* d : {"Sales_2024-03-05_1407", "Sales_2023-01-02_0900", "Sales2_2024-03-05_1407",
                        "Sales_notes", "Sales_2024-99-05_1407", "2022-06-07_0800"}) {
    ASSERT_EQ(::mkdir(tmp.Native(d).c_str(), 0755), 0);
  }
  // A file with a backup name is not a backup folder.
  FILE* f = fopen(tmp.Native("Sales_2021-01-01_0000").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);

  const UniversalPath folder = tmp.Path("");
  std::map<DateTime, UniversalPath> backups;
  folder.GetBackupPaths(U("Sales"), backups);
  ASSERT_EQ(backups.size(), 2u);
  auto it = backups.begin();
  EXPECT_EQ(it->first.year, 2023);
  EXPECT_EQ(it->second.GetCommandLineFormat(),
            unistring(tmp.Native("Sales_2023-01-02_0900/"), Unicode::kEncoding_UTF8));
  ++it;
  EXPECT_EQ(it->first.year, 2024);
  EXPECT_EQ(it->second.GetCommandLineFormat(),
            unistring(tmp.Native("Sales_2024-03-05_1407/"), Unicode::kEncoding_UTF8));

  // Without a prefix only whole-name timestamps read.
  folder.GetBackupPaths(unistring(), backups);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups.begin()->first.year, 2022);

  // A missing folder gives an empty map.
  tmp.Path("missing/").GetBackupPaths(U("Sales"), backups);
  EXPECT_TRUE(backups.empty());
}

}  // namespace
}  // namespace UniversalPathBackup_test
}  // namespace Velmar
