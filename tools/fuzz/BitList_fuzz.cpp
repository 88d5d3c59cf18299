// libFuzzer target: bit lists and Bloom filters read from arbitrary bytes.
//
// Reading must either refuse the bytes (GetReadError) or give a list whose
// walks, counts and stored form agree with each other; nothing may read
// outside the bytes or the chunks.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     tools/fuzz/BitList_fuzz.cpp Velmar/Support/Utilities/BitList.cpp
//     Velmar/Support/Utilities/BloomFilter.cpp Velmar/Support/Core/unistring.cpp
//     -o /tmp/BitList_fuzz && /tmp/BitList_fuzz -max_total_time=60 CORPUS
//
// Seed CORPUS with a stored list (BitList::Serialize) or two: random bytes
// almost never make a consistent chunk, so without seeds the fuzzer stays
// in the refusal path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Velmar/Support/Utilities/BitList.h"
#include "Velmar/Support/Utilities/BloomFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int length = static_cast<int>(size > 1 << 20 ? 1 << 20 : size);
  Velmar::BitList list(data, length);
  uint64_t forward = 0;
  unsigned int n = 0;
  for (bool ok = list.GetBegin(n); ok; ok = list.GetNext(n, n)) ++forward;
  uint64_t backward = 0;
  for (bool ok = list.GetEnd(n); ok; ok = list.GetPrev(n, n)) ++backward;
  if (forward != list.GetCount() || backward != forward) std::abort();

  int stored = 0;
  std::unique_ptr<unsigned char[]> bytes(list.Serialize(stored));
  Velmar::BitList again(bytes.get(), stored);
  if (!(again == list) || again.GetReadError().code != 0) std::abort();

  // Edits on a list read from bytes.
  if (size >= 8) {
    unsigned int v = data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
    list.Add(v);
    if (!list.IsSet(v)) std::abort();
    list.Remove(v);
    if (list.IsSet(v)) std::abort();
  }

  Velmar::BloomFilter filter(data, length);
  const char16_t text[] = u"fuzz";
  filter.Add(text, 4);
  if (!filter.Exists(text, 4)) std::abort();
  return 0;
}
