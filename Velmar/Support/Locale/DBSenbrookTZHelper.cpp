// DBSenbrookTZHelper over the date library's tz database.
#include "Velmar/Support/Locale/DBSenbrookTZHelper.h"

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <sstream>

#include "Velmar/Support/Utilities/Debug.h"

namespace {

// The time-zone category of the debug log.
constexpr unsigned kTimeZoneDebugBit = 8;

void LogInvalidTime(const char* where) {
  if (!Velmar::gDebugger.IsPrintable(kTimeZoneDebugBit)) return;
  auto* msg = new Velmar::DebugStreamMsg;
  Velmar::gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << where << ": Invalid time format" << '\n';
  Velmar::gDebugger.Out(msg);
}

// Parses `text` as a UTC instant with `format`; false when it does not
// match.  The whole text need not be consumed, as with a stream read.
bool ParseUTC(const std::string& text, const std::string& format,
              date::sys_time<std::chrono::seconds>& out) {
  std::istringstream in(text);
  in >> date::parse(format, out);
  return !in.fail();
}

}  // namespace

std::string DBSenbrookTZHelper::GetZoneString() {
  return std::string(date::current_zone()->name());
}

int DBSenbrookTZHelper::GetZoneOffset(const std::string& time, const std::string& zone) {
  const std::string format = !time.empty() && time.back() == 'Z' ? "%FT%TZ" : "%FT%T";
  date::sys_time<std::chrono::seconds> instant;
  if (!ParseUTC(time, format, instant)) {
    LogInvalidTime("DBSenbrookTZHelper::GetZoneOffset()");
    return 0;
  }
  const date::time_zone* tz = date::locate_zone(zone);
  const auto offset = tz->get_info(instant).offset;  // seconds east of UTC
  return static_cast<int>(-(offset.count() / 3600));
}

std::string DBSenbrookTZHelper::ShiftTimeToZone(const std::string& time, const std::string& zone,
                                                 const std::string& inputFormat) {
  date::sys_time<std::chrono::seconds> instant;
  if (!ParseUTC(time, inputFormat, instant)) {
    LogInvalidTime("DBSenbrookTZHelper::ShiftTimeToZone()");
    return std::string();
  }
  const date::zoned_time<std::chrono::seconds> local(date::locate_zone(zone), instant);
  return date::format("%FT%T%z", local);
}
