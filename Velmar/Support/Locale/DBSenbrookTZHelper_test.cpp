#include "Velmar/Support/Locale/DBSenbrookTZHelper.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Velmar/Support/Locale/JSRunner.h"

namespace DBSenbrookTZHelper_test {
namespace {

TEST(TimeZones, ZoneOffsets) {
  struct Row {
    const char* time;
    const char* zone;
    int offset;
  };
  const Row rows[] = {
      // Summer time one hour east of UTC, and UTC+1 in winter.
      {"2024-07-01T12:00:00Z", "Europe/London", -1},
      {"2024-01-15T12:00:00Z", "Europe/London", 0},
      {"2024-07-01T12:00:00", "Europe/London", -1},  // no Z: read as UTC too
      {"2024-07-01T12:00:00Z", "Europe/Zurich", -2},
      {"2024-01-15T12:00:00Z", "America/New_York", 5},
      {"2024-07-15T12:00:00Z", "America/New_York", 4},
      // Five and a half hours east: truncated toward zero.
      {"2024-03-01T00:00:00Z", "Asia/Kolkata", -5},
      {"2024-03-01T00:00:00Z", "America/St_Johns", 3},
      {"2024-03-01T00:00:00Z", "UTC", 0},
      // The switch in London: 01:00 UTC on 31 March 2024.
      {"2024-03-31T00:59:59Z", "Europe/London", 0},
      {"2024-03-31T01:00:00Z", "Europe/London", -1},
      // Not a time: 0.
      {"yesterday", "Europe/London", 0},
      {"", "Europe/London", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DBSenbrookTZHelper::GetZoneOffset(r.time, r.zone), r.offset)
        << r.time << " " << r.zone;
  }
}

TEST(TimeZones, ShiftToZone) {
  EXPECT_EQ(DBSenbrookTZHelper::ShiftTimeToZone("2024-07-01T12:00:00Z", "Europe/Zurich",
                                                "%FT%TZ"),
            "2024-07-01T14:00:00+0200");
  EXPECT_EQ(DBSenbrookTZHelper::ShiftTimeToZone("2024-01-01 00:30:00", "America/New_York",
                                                "%F %T"),
            "2023-12-31T19:30:00-0500");
  EXPECT_EQ(DBSenbrookTZHelper::ShiftTimeToZone("2024-03-01T00:00:00Z", "Asia/Kolkata",
                                                "%FT%TZ"),
            "2024-03-01T05:30:00+0530");
  // A format that does not match the text: empty.
  EXPECT_EQ(DBSenbrookTZHelper::ShiftTimeToZone("2024-07-01T12:00:00Z", "Europe/Zurich", "%d/%m/%Y"),
            "");
}

TEST(TimeZones, UnknownZoneThrowsAndCurrentZoneIsNamed) {
  EXPECT_THROW(DBSenbrookTZHelper::GetZoneOffset("2024-07-01T12:00:00Z", "Mars/Olympus"),
               std::runtime_error);
  EXPECT_THROW(DBSenbrookTZHelper::ShiftTimeToZone("2024-07-01T12:00:00Z", "Nowhere", "%FT%TZ"),
               std::runtime_error);
  EXPECT_FALSE(DBSenbrookTZHelper::GetZoneString().empty());
}

class CountingRunner : public JSRunner {
 public:
  int GetZoneOffset(const std::string&, const std::string&) override { return 42; }
};

TEST(JSRunner, InstanceRegistersOnce) {
  JSRunner* fallback = JSRunner::GetInstance(nullptr);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->GetZoneString(), "");
  EXPECT_EQ(fallback->GetZoneOffset("t", "z"), 0);
  EXPECT_EQ(fallback->ShiftTimeToZone("2024-01-01", "z", "f"), "2024-01-01");
  EXPECT_EQ(JSRunner::GetInstance(nullptr), fallback);

  static CountingRunner registered;
  static CountingRunner second;
  EXPECT_EQ(JSRunner::GetInstance(&registered), &registered);
  EXPECT_EQ(JSRunner::GetInstance(nullptr), &registered);
  EXPECT_EQ(JSRunner::GetInstance(&second), &registered);
  EXPECT_EQ(JSRunner::GetInstance(nullptr)->GetZoneOffset("", ""), 42);
}

TEST(JSRunner, ScriptsQuoteTheirArguments) {
  EXPECT_EQ(JSRunner::GetZoneStringScript(), "getZone()");
  EXPECT_EQ(JSRunner::GetZoneOffsetScript("2024-07-01T12:00:00Z", "Europe/Zurich"),
            "moment.tz('2024-07-01T12:00:00Z', 'Europe/Zurich').toDate().getTimezoneOffset()/60");
  EXPECT_EQ(JSRunner::GetShiftTimeToZoneScript("2024-07-01", "UTC", "YYYY-MM-DD"),
            "moment.utc('2024-07-01').tz('UTC').format('YYYY-MM-DD')");
  // An argument cannot close the literal and run as code.
  EXPECT_EQ(JSRunner::GetZoneOffsetScript("x'); alert(1); ('", "a\\b"),
            "moment.tz('x\\'); alert(1); (\\'', 'a\\\\b').toDate().getTimezoneOffset()/60");
  EXPECT_EQ(JSRunner::EscapeStringLiteral("l1\nl2\r\"</script>\xE2\x80\xA8\x01"),
            "l1\\nl2\\r\\\"\\x3C/script\\x3E\\u2028\\x01");
  EXPECT_EQ(JSRunner::EscapeStringLiteral("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace DBSenbrookTZHelper_test
