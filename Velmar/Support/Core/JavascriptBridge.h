// JavascriptBridge: lets a web page shown in a web viewer run a script of
// the solution.
//
// The app evaluates QuillonScript in every page its web viewers load; it
// defines window.Quillon.PerformScript(name, parameter) and
// PerformScriptWithOption(name, parameter, option), which post a JSON
// message to the page's script-message handler "qn" (or the fallbacks the
// script names).  The app hands each posted message, with the origin of the
// page that sent it and whether it came from the main frame, to the
// viewer's bridge; HandleMessage checks the message, asks the bridge's
// policy whether that page may run that script, and calls the window's
// CallScript.  A failure goes back to the app, which reports it through
// HandleError on a background queue.
//
// The message (UTF-8 JSON):
//   {"command":"PerformScript",
//    "value":{"name":"...", "parameter":"...", "option":"..."}}
// "name" is required; "parameter" and "option" are optional strings.
//
// Policy: by default only messages from a page's main frame are accepted
// (a frame inside the page may come from anywhere); SetPolicy replaces the
// decision, e.g. with a check of the origin against the viewer's URL.
//
// Only web viewers whose settings allow JavaScript to perform scripts get a
// bridge; one bridge per viewer, made with the focused window's model (not
// owned) and deleted with the viewer.
//
// Thread-safety: HandleMessage runs on the thread the page's message
// arrives on (the main thread); HandleError may run on any thread.
#pragma once

#include <functional>
#include <string>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {
class QNWindowModel;
}

class JavascriptBridge {
 public:
  // Where a message came from, as the web view reports it.
  struct MessageSource {
    std::string origin;  // scheme://host[:port] of the sending frame
    bool isMainFrame = false;
  };

  // The parts of a well-formed message (texts in UTF-8).
  struct Message {
    std::string name;
    bool hasParameter = false;
    std::string parameter;
    std::string option;
  };

  // True when the page may run the named script.
  using Policy = std::function<bool(const MessageSource& source, const std::string& scriptName)>;

  explicit JavascriptBridge(Velmar::QNWindowModel* windowModel);
  virtual ~JavascriptBridge();
  JavascriptBridge(const JavascriptBridge&) = delete;
  JavascriptBridge& operator=(const JavascriptBridge&) = delete;

  // Parses and performs one message.  Returns the error of the script call,
  // or 5 when the message is not a valid "PerformScript" command or the
  // policy refuses it (nothing runs then).
  virtual Velmar::Error HandleMessage(const std::string& message, const MessageSource& source);
  // Code 0: nothing; otherwise reports the error through the window's
  // session, with no window and no completion.
  virtual void HandleError(const Velmar::DBError& error);

  // Replaces the acceptance decision; an empty policy restores the default
  // (main frame only).
  void SetPolicy(Policy policy);

  // Reads a message; false when it is not a valid "PerformScript" command
  // (malformed JSON or UTF-8, another command, a missing or non-string
  // "name", a "parameter" or "option" that is not a string).
  static bool ParseMessage(const std::string& message, Message& out);

  // The text escaped byte by byte for use between double quotes in a
  // JavaScript string literal.
  static std::string Escape(const std::string& text);
  // The same for engine text (through UTF-8; a text that cannot be
  // converted gives an empty result).
  static Velmar::unistring Escape(const Velmar::unistring& text);

  // The script the app evaluates in each page after it loads.
  static const std::string QuillonScript;

  Velmar::QNWindowModel* GetWindowModel() const { return mWindowModel; }

 private:
  Velmar::QNWindowModel* mWindowModel;
  Policy mPolicy;
};
