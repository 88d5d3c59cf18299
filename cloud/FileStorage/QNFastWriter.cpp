#include "cloud/FileStorage/QNFastWriter.h"

#include <json/json.h>

namespace Json {

std::string QNFastWriter::write(const Value& root) const {
  StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return writeString(builder, root) + "\n";
}

}  // namespace Json
