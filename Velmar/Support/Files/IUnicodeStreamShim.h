// Velmar::IUnicodeStreamShim: the base of the engine's UTF-16 input
// streams.
//
// A UTF-16 counterpart of SwapIStream for text sources: a
// std::basic_istream<char16_t> that is also reference counted, so holders
// keep it through RefCountedObjPtr<IUnicodeStreamShim>.  It holds no data;
// a concrete subclass supplies the stream buffer (init() or rdbuf()) and
// must come from new when a holder takes it.
//
// Thread-safety: a stream belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <istream>

#include "Velmar/Support/Core/RefCountedObj.h"

namespace Velmar {

class IUnicodeStreamShim : public std::basic_istream<char16_t>, public RefCountedObj {
 public:
  IUnicodeStreamShim() : std::basic_istream<char16_t>(nullptr) {}
  ~IUnicodeStreamShim() override = default;
  IUnicodeStreamShim(const IUnicodeStreamShim&) = delete;
  IUnicodeStreamShim& operator=(const IUnicodeStreamShim&) = delete;

  // The stream's length in code units: seeks to the end, takes the
  // position and seeks back to position 0 (the stream is left at its start,
  // not where it was).  0 when the stream is not good after the seek.
  virtual uint32_t SizeOf();
};

}  // namespace Velmar
