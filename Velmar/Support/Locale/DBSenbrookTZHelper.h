// DBSenbrookTZHelper: time-zone answers for the cloud data-access client.
//
// Timestamps exchanged with the cloud service are instants in UTC, while
// the engine's dates and times are local.  This helper answers the three
// questions the conversion needs, from the IANA time-zone database:
//   - the name of the device's current zone ("Europe/Zurich");
//   - the hour offset of a named zone at an instant, with the sign and unit
//     of a script's time-zone offset (a zone east of UTC is negative);
//   - an instant rendered as local time of a named zone.
// Times are narrow (UTF-8) strings; instants are read as UTC.
//
// A zone name the database does not hold makes the lookup throw the date
// library's std::runtime_error; the caller receives it.
//
// Thread-safety: no state of its own; any thread.
#pragma once

#include <string>

class DBSenbrookTZHelper {
 public:
  // The name of the current zone of the device.
  static std::string GetZoneString();
  // Minus the zone's offset from UTC at the instant, in whole hours
  // truncated toward zero: 1 hour east gives -1, 5.5 hours east -5, 5 hours
  // west 5.  `time` is "%FT%TZ" or "%FT%T" (read as UTC either way); 0 when
  // it cannot be parsed.
  static int GetZoneOffset(const std::string& time, const std::string& zone);
  // The instant `time` (parsed as UTC with `inputFormat`, a date library
  // format) as local time of `zone` in the form "%FT%T%z"
  // ("2024-07-01T14:00:00+0200"); empty when it cannot be parsed.
  static std::string ShiftTimeToZone(const std::string& time, const std::string& zone,
                                     const std::string& inputFormat);
};
