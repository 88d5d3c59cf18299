// Feeds arbitrary bytes to the web-viewer bridge as posted page messages,
// and to its escaping.  The window is the base model (no scripts), so a
// well-formed message ends in "missing script"; anything else must give 5.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Velmar/Support/Core/JavascriptBridge.h"
#include "session/AppSession/QNSession.h"
#include "session/AppSession/QNWindowModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Velmar::QNSession session;
  static Velmar::QNWindowModel window(&session, nullptr);
  std::string message(reinterpret_cast<const char*>(data), size);
  JavascriptBridge bridge(&window);
  Velmar::Error err = bridge.HandleMessage(message, {"https://fuzz.test", true});
  if (err.code != 5 && err.code != 104) __builtin_trap();
  JavascriptBridge::Message parsed;
  if (JavascriptBridge::ParseMessage(message, parsed) != (err.code == 104)) __builtin_trap();
  std::string escaped = JavascriptBridge::Escape(message);
  if (escaped.size() < message.size()) __builtin_trap();
  return 0;
}
