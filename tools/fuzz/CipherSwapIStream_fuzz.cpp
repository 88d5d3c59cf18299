// libFuzzer target: the decrypting stream over arbitrary bytes.
//
// Input: one byte choosing the key type (1, 2 or an unknown one) and the
// source's unit size, one byte giving the key length, the key, two bytes of
// a seek target, then the bytes to decrypt, held in an exactly sized
// buffer so that any read past them is caught by ASan.  The stream must
// never crash, overrun or hang, and never produce more bytes than it was
// given.  When it decrypts cleanly, the plaintext encrypted again with the
// same key must give back the input exactly (CBC with a fixed vector and
// PKCS#7 padding is deterministic), and a seek followed by a read must
// agree with the first reading.
//
//   FUZZ_SECONDS=60 scripts/fuzz CipherSwapIStream_fuzz
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Velmar/Support/Files/CipherSwapIStream.h"

namespace {

// Hands out its bytes in units of at most `unit`, like a windowed buffer.
class UnitBuffer {
 public:
  UnitBuffer(const char* bytes, uint32_t size, uint32_t unit)
      : mBytes(bytes), mSize(size), mUnit(unit) {}
  const char* GetUnitPointerInternal(uint32_t offset, uint32_t* count) const {
    if (offset >= mSize) {
      *count = 0;
      return nullptr;
    }
    *count = std::min({*count, mUnit, mSize - offset});
    return mBytes + offset;
  }
  uint32_t GetSize() const { return mSize; }

 private:
  const char* mBytes;
  uint32_t mSize;
  uint32_t mUnit;
};

std::string ReadAll(std::istream& s) {
  std::string out;
  char chunk[1000];
  while (s.read(chunk, sizeof chunk) || s.gcount() > 0)
    out.append(chunk, static_cast<size_t>(s.gcount()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int8_t keyType = static_cast<int8_t>(data[0] % 3 + 1);  // 3: no cipher
  static const uint32_t kUnits[] = {4096, 1, 16, 4095};
  const uint32_t unit = kUnits[(data[0] >> 2) % 4];
  size_t keyLength = data[1] % 40;
  size_t at = 2;
  if (keyLength > size - at) keyLength = size - at;
  const uint8_t* key = data + at;
  at += keyLength;
  uint32_t seekTarget = 0;
  if (size - at >= 2) {
    seekTarget = static_cast<uint32_t>(data[at] << 8 | data[at + 1]);
    at += 2;
  }
  const size_t length = size - at;
  std::unique_ptr<char[]> sealed(new char[length ? length : 1]);
  if (length) std::memcpy(sealed.get(), data + at, length);
  UnitBuffer source(sealed.get(), static_cast<uint32_t>(length), unit);

  Velmar::DecryptSwapIStream dec(source, keyType, key, static_cast<uint32_t>(keyLength), 7);
  const std::string plain = ReadAll(dec);
  if (plain.size() > length) std::abort();
  const bool clean = !dec.bad() && keyType != 3 && length > 0;
  if (!clean) return 0;
  if (dec.SizeOf() != plain.size()) std::abort();

  UnitBuffer again(plain.data(), static_cast<uint32_t>(plain.size()), unit);
  Velmar::EncryptSwapIStream enc(again, keyType, key, static_cast<uint32_t>(keyLength), 0);
  if (ReadAll(enc) != std::string(sealed.get(), length)) std::abort();

  dec.clear();
  dec.seekg(seekTarget % (plain.size() + 1));
  if (dec.fail()) std::abort();
  const std::string tail = ReadAll(dec);
  if (tail != plain.substr(seekTarget % (plain.size() + 1))) std::abort();
  return 0;
}
