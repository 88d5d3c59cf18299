// libFuzzer target: decrypting arbitrary bytes with a fixed key.
//
// The decoder reads lengths (data, name, digest) from decrypted bytes that
// an attacker controls only through the key; whatever it reads, it must
// never read outside the input, never trust a length to size memory, and
// answer 212 (or a result it verified) without crashing.
//
//   scripts/fuzz ConvertEncrypted_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <string>

#include "Velmar/DBEngine/Container/DBDataEncoders.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  static Velmar::DBData* key = [] {
    auto* k = new Velmar::DBData();
    const std::string bytes = "fuzz key";
    (void)Velmar::ConvertToSimpleByteStream::SetResultBinaryData(
        *k, bytes.data(), uint32_t(bytes.size()), u"file:key.data");
    return k;
  }();
  Velmar::ByteBuffer input(reinterpret_cast<const char*>(data), uint32_t(size),
                           Velmar::ByteBuffer::kAdoptMemory | Velmar::ByteBuffer::kBorrowMemory);
  Velmar::DBData result;
  (void)Velmar::ConvertEncrypted(key).Encode(input, result);
  return 0;
}
