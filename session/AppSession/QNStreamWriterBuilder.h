// Json::QNStreamWriterBuilder: the JsonCpp stream writer builder the engine
// writes JSON with: JsonCpp's defaults, except that text is written as UTF-8
// rather than as \u escapes.
#pragma once

#include <json/json.h>

namespace Json {

class QNStreamWriterBuilder : public StreamWriterBuilder {
 public:
  QNStreamWriterBuilder() { (*this)["emitUTF8"] = true; }
};

}  // namespace Json
