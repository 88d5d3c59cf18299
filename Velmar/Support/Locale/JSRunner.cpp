// JSRunner: the answers of the base class, the instance and the builders.
#include "Velmar/Support/Locale/JSRunner.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<JSRunner*> gRegistered{nullptr};

}  // namespace

void JSRunner::Reload() {}
std::string JSRunner::GetZoneString() { return std::string(); }
int JSRunner::GetZoneOffset(const std::string&, const std::string&) { return 0; }
std::string JSRunner::ShiftTimeToZone(const std::string& time, const std::string&,
                                      const std::string&) {
  return time;
}
JSRunner::~JSRunner() = default;

JSRunner* JSRunner::GetInstance(JSRunner* runner) {
  if (runner != nullptr) {
    JSRunner* expected = nullptr;
    gRegistered.compare_exchange_strong(expected, runner, std::memory_order_acq_rel);
  }
  if (JSRunner* registered = gRegistered.load(std::memory_order_acquire)) return registered;
  static JSRunner* const fallback = new JSRunner();  // never destroyed
  return fallback;
}

std::string JSRunner::EscapeStringLiteral(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // The line and paragraph separators (E2 80 A8/A9) end a line in older
    // script engines.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F || c == '<' || c == '>') {
      // Control characters, and the angle brackets so that the text cannot
      // close an enclosing script element.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string JSRunner::GetZoneStringScript() { return "getZone()"; }

std::string JSRunner::GetZoneOffsetScript(const std::string& time, const std::string& zone) {
  return "moment.tz('" + EscapeStringLiteral(time) + "', '" + EscapeStringLiteral(zone) +
         "').toDate().getTimezoneOffset()/60";
}

std::string JSRunner::GetShiftTimeToZoneScript(const std::string& time, const std::string& zone,
                                               const std::string& format) {
  return "moment.utc('" + EscapeStringLiteral(time) + "').tz('" + EscapeStringLiteral(zone) +
         "').format('" + EscapeStringLiteral(format) + "')";
}
