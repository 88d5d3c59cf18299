// The web-viewer bridge.  RapidJSON stays in this file.  Messages come from
// web content, so the reader trusts nothing: the text must be valid UTF-8
// JSON, every member read is type-checked, and strings are taken with
// their length (they may hold U+0000).
#include "Velmar/Support/Core/JavascriptBridge.h"

#include <rapidjson/document.h>

#include <cstring>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "session/AppSession/QNSession.h"
#include "session/AppSession/QNWindowModel.h"

namespace {

constexpr int16_t kBadMessage = 5;

bool GetString(const rapidjson::Value& object, const char* key, bool& present, std::string& out) {
  present = false;
  auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return true;
  if (!it->value.IsString()) return false;
  present = true;
  out.assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

}  // namespace

// Quoting follows the characters JSON writers escape so that the text is
// also safe inside a script: line and paragraph separators, format
// characters and the non-characters at the end of the BMP are written as
// \u escapes.
const std::string JavascriptBridge::QuillonScript = R"JS((function () {
  if (window.Quillon) return;
  var special = /[\\"\u0000-\u001f\u007f-\u009f\u00ad\u0600-\u0604\u070f\u17b4\u17b5\u200c-\u200f\u2028-\u202f\u2060-\u206f\ufeff\ufff0-\uffff]/g;
  var meta = { '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r', '"': '\\"', '\\': '\\\\' };
  function quote(text) {
    text = String(text);
    special.lastIndex = 0;
    if (!special.test(text)) return '"' + text + '"';
    special.lastIndex = 0;
    return '"' + text.replace(special, function (c) {
      var m = meta[c];
      return typeof m === 'string' ? m : '\\u' + ('0000' + c.charCodeAt(0).toString(16)).slice(-4);
    }) + '"';
  }
  function post(text) {
    if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qn) {
      window.webkit.messageHandlers.qn.postMessage(text);
    } else if (window.chrome && window.chrome.webview && window.chrome.webview.postMessage) {
      window.chrome.webview.postMessage(text);
    } else if (window.external && window.external.onMessage) {
      window.external.onMessage(text);
    }
  }
  window.Quillon = {
    PerformScriptWithOption: function (name, parameter, option) {
      if (parameter === null || parameter === undefined) parameter = '';
      if (option === null || option === undefined) option = '0';
      post('{"command":"PerformScript","value":{"name":' + quote(name) +
           ',"parameter":' + quote(parameter) + ',"option":' + quote(option) + '}}');
    },
    PerformScript: function (name, parameter) {
      window.Quillon.PerformScriptWithOption(name, parameter, '0');
    }
  };
})();
)JS";

JavascriptBridge::JavascriptBridge(Velmar::QNWindowModel* windowModel) : mWindowModel(windowModel) {}

JavascriptBridge::~JavascriptBridge() = default;

void JavascriptBridge::SetPolicy(Policy policy) { mPolicy = std::move(policy); }

bool JavascriptBridge::ParseMessage(const std::string& message, Message& out) {
  out = Message();
  rapidjson::Document doc;
  // Iterative parsing: deeply nested input must not exhaust the stack.
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
      message.data(), message.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  auto command = doc.FindMember("command");
  if (command == doc.MemberEnd() || !command->value.IsString()) return false;
  static constexpr char kPerformScript[] = "PerformScript";
  if (command->value.GetStringLength() != sizeof(kPerformScript) - 1 ||
      std::memcmp(command->value.GetString(), kPerformScript, sizeof(kPerformScript) - 1) != 0)
    return false;
  auto value = doc.FindMember("value");
  if (value == doc.MemberEnd() || !value->value.IsObject()) return false;
  bool present = false;
  if (!GetString(value->value, "name", present, out.name) || !present) return false;
  if (!GetString(value->value, "parameter", out.hasParameter, out.parameter)) return false;
  bool hasOption = false;
  if (!GetString(value->value, "option", hasOption, out.option)) return false;
  return true;
}

Velmar::Error JavascriptBridge::HandleMessage(const std::string& message,
                                              const MessageSource& source) {
  Velmar::Error result(kBadMessage);
  Message parsed;
  if (!ParseMessage(message, parsed)) return result;
  const bool allowed = mPolicy ? mPolicy(source, parsed.name) : source.isMainFrame;
  if (!allowed || !mWindowModel) return result;

  Velmar::DBData::TempPtr parameter;
  if (parsed.hasParameter) {
    parameter = Velmar::DBData::GetTempDBData();
    // A conversion failure leaves the value empty; the script still runs.
    (void)parameter->SetAsText(
        Velmar::unistring(parsed.parameter, Unicode::kEncoding_UTF8),
        Velmar::DBFileUser::GetLocale(mWindowModel->GetFileUser()), Velmar::kDBDataType_Text);
  }
  Velmar::unistring option(parsed.option, Unicode::kEncoding_UTF8);
  return mWindowModel->CallScript(Velmar::unistring(parsed.name, Unicode::kEncoding_UTF8),
                                  std::move(parameter), option);
}

void JavascriptBridge::HandleError(const Velmar::DBError& error) {
  if (error.code == 0 || !mWindowModel) return;
  const Velmar::QNSession* session = mWindowModel->GetSession();
  if (session) session->HandleError(error, Velmar::QNSession::ErrorContext(nullptr, nullptr));
}

std::string JavascriptBridge::Escape(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

Velmar::unistring JavascriptBridge::Escape(const Velmar::unistring& text) {
  std::string utf8;
  if (!text.ConvertToStdString(utf8, Unicode::kEncoding_UTF8)) return Velmar::unistring();
  return Velmar::unistring(Escape(utf8), Unicode::kEncoding_UTF8);
}
