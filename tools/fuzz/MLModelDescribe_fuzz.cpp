// libFuzzer target: the description of a machine-learning model read from
// arbitrary bytes (the ONNX protobuf reader, the model checker and our
// reading of its inputs, outputs and metadata).  Any input gives a
// description or an error text.
//
//   scripts/fuzz MLModelDescribe_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/MachineLearning/MachineLearning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Platform::MLModelDescription description;
  std::string error;
  const bool ok = Platform::OnnxMachineLearning::DescribeModel(
      std::string(reinterpret_cast<const char*>(data), size), description, error);
  if (!ok && error.empty()) __builtin_trap();
  return 0;
}
