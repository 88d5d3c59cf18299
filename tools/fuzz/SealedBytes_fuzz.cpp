// libFuzzer target: opening sealed bytes and condensing the shuffle format.
//
// Arbitrary bytes given to Encrypt_DecryptBytes_AES must give null or at
// most 5,120,000 bytes, never a crash; arbitrary data sealed and opened
// again must come back unchanged; condensing arbitrary bytes never writes
// past its destination.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     tools/fuzz/SealedBytes_fuzz.cpp Velmar/Support/Utilities/{Encrypt,PasswordHash,CryptoSettings,SecureClear}.cpp
//     -lcrypto -lz -o /tmp/SealedBytes_fuzz && /tmp/SealedBytes_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/Support/Utilities/Encrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  if (size == 0 || size > 100000) return 0;
  // An exact-size copy so that an overread is caught.
  std::unique_ptr<uint8_t[]> in(new uint8_t[size]);
  std::memcpy(in.get(), data, size);
  const uint32_t n = static_cast<uint32_t>(size);

  uint32_t outLength = 0;
  std::unique_ptr<uint8_t[]> opened(Velmar::Encrypt_DecryptBytes_AES(in.get(), n, kKey, 16, &outLength, nullptr, 0));
  if (opened && (outLength == 0 || outLength > 5120000)) std::abort();

  std::vector<uint8_t> condensed(size / 2 + 1);
  const int c = Velmar::Encrypt_ShuffleCondense(condensed.data(), static_cast<int>(condensed.size()), in.get(),
                                                static_cast<int>(size));
  if (c < 0 || static_cast<size_t>(c) > condensed.size()) std::abort();

  uint32_t sealedLength = 0;
  std::unique_ptr<uint8_t[]> sealed(Velmar::Encrypt_EncryptBytes_AES(in.get(), n, kKey, 16, &sealedLength,
                                                                     kKey, 5));
  if (!sealed) std::abort();
  uint32_t backLength = 0;
  std::unique_ptr<uint8_t[]> back(Velmar::Encrypt_DecryptBytes_AES(sealed.get(), sealedLength, kKey, 16,
                                                                   &backLength, kKey, 5));
  if (!back || backLength != n || std::memcmp(back.get(), in.get(), n) != 0) std::abort();
  return 0;
}
