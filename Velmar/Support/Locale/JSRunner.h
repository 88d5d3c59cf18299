// JSRunner: asks time-zone questions of JavaScript code.
//
// A script runner evaluates small scripts against a page that provides
// the moment-timezone functions and a getZone() function.  This base class
// answers without running anything (empty zone, offset 0, the time text
// unchanged); a platform that has a script engine registers a subclass
// through GetInstance.  Nothing in the engine depends on a runner: every
// answer it uses comes from DBSenbrookTZHelper.
//
// The script builders put their arguments into single-quoted JavaScript
// string literals, escaped, so an argument can never end the literal and
// run as code.
//
// Thread-safety: GetInstance may be called from any thread.  What a runner
// does is up to the subclass.
#pragma once

#include <string>

class JSRunner {
 public:
  JSRunner() = default;
  JSRunner(const JSRunner&) = delete;
  JSRunner& operator=(const JSRunner&) = delete;

  virtual void Reload();
  virtual std::string GetZoneString();
  virtual int GetZoneOffset(const std::string& time, const std::string& zone);
  virtual std::string ShiftTimeToZone(const std::string& time, const std::string& zone,
                                      const std::string& format);
  virtual ~JSRunner();

  // The process-wide runner.  The first non-null `runner` passed becomes
  // the instance (not owned: it must live until the process ends) and is
  // returned from then on; later registrations are ignored.  Until one is
  // registered a default runner of this class is returned.
  static JSRunner* GetInstance(JSRunner* runner);

  // "getZone()".
  static std::string GetZoneStringScript();
  // "moment.tz('<time>', '<zone>').toDate().getTimezoneOffset()/60".
  static std::string GetZoneOffsetScript(const std::string& time, const std::string& zone);
  // "moment.utc('<time>').tz('<zone>').format('<format>')".
  static std::string GetShiftTimeToZoneScript(const std::string& time, const std::string& zone,
                                              const std::string& format);
  // `text` (UTF-8) escaped for the inside of a single- or double-quoted
  // JavaScript string literal.
  static std::string EscapeStringLiteral(const std::string& text);
};
