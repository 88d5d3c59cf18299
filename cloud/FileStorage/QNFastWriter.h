// Json::QNFastWriter: the compact JSON writer of the engine's cloud and model
// replies: no indentation, no comments, UTF-8 text written as it is, and a
// line feed after the value.  Object members come in JsonCpp's order (sorted
// by name).
#pragma once

#include <string>

namespace Json {

class Value;

class QNFastWriter {
 public:
  std::string write(const Value& root) const;
};

}  // namespace Json
