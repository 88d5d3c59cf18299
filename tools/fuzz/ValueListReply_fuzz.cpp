// libFuzzer target: the row stream of a host's reply to a value-list
// request (row key, entry key, value and second value per row).
//
// The first byte gives the announced row count and whether rows carry a
// second value; the rest is the stream, copied to exactly its length so an
// overread is caught.  A stream that parses yields exactly the announced
// rows.
//
//   scripts/fuzz ValueListReply_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Velmar/DBEngine/Tables/DBValueListData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t rows = data[0] & 0x7F;
  const bool second = (data[0] & 0x80) != 0;
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[n == 0 ? 1 : n]);
  for (size_t i = 0; i < n; ++i) bytes[i] = data[i + 1];
  std::vector<std::pair<std::string, std::string>> out;
  if (Velmar::DBFieldValueListData::ParseRemoteReply(bytes.get(), uint32_t(n), rows, second, out) &&
      out.size() != rows)
    std::abort();
  return 0;
}
