#include "Velmar/Support/Files/PropertyReader.h"

#include <exception>
#include <fstream>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

void PropertyReader::ParsePropertyString(const std::string& line, Properties& properties,
                                         char separator, char comment, char quote,
                                         const std::string& whitespace) {
  std::string text = line.substr(0, line.find(comment));
  if (text.empty()) return;
  text = text.substr(0, text.find('\r'));
  const size_t start = text.find_first_not_of(whitespace);
  if (start == std::string::npos) return;
  const size_t sep = text.find(separator, start);
  if (sep == std::string::npos) return;

  std::string key = text.substr(start, sep - start);
  key = key.substr(0, key.find_first_of(whitespace));
  if (key.empty()) return;

  std::string value = text.substr(sep + 1);
  const size_t first = value.find_first_not_of(whitespace);
  if (first == std::string::npos) {
    value.clear();
  } else {
    value = value.substr(first, value.find_last_not_of(whitespace) - first + 1);
  }
  const size_t open = value.find(quote);
  if (open != std::string::npos) {
    value = value.substr(open + 1);
    const size_t close = value.rfind(quote);
    if (close != std::string::npos) value.resize(close);
  }
  properties[key] = value;
}

Error PropertyReader::ReadPropertyFile(const UniversalPath& path, Properties& properties,
                                       char separator, char comment, char quote,
                                       const std::string& whitespace) {
  Error result = 0;
  const std::string native = path.GetOSCommandLineFormat();
  std::ifstream in(native, std::ios_base::in | std::ios_base::binary);
  if (in.is_open()) {
    try {
      std::string line;
      while (std::getline(in, line, '\n')) {
        ParsePropertyString(line, properties, separator, comment, quote, whitespace);
      }
    } catch (const std::exception&) {
      result = -1;
      if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
        auto* msg = new DebugStreamMsg;
        gDebugger.MessagePrefix(msg->mStream);
        msg->mStream << "PropertyReader::ReadPropertyFile got an exception, file " << native
                     << '\n';
        gDebugger.Out(msg);
      }
    }
    return result;
  }

  // The stream does not say why it failed; opening through File does.
  File file(path, File::Fork(0));
  result = file.Open(File::Permission(0), 0);
  if (result.code == 0) {
    file.Close();
    result = in.eof() ? 20401 : 20402;
    if (gDebugger.IsPrintable(Debug::kFiles)) {
      auto* msg = new DebugStreamMsg;
      gDebugger.MessagePrefix(msg->mStream);
      msg->mStream << "PropertyReader::ReadPropertyFile stream open error " << result.code
                   << ", file " << native << '\n';
      gDebugger.Out(msg);
    }
  }
  return result;
}

}  // namespace Velmar
