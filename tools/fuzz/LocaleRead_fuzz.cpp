// libFuzzer target: reading a stored locale from arbitrary bytes.
//
// Every input reads to a Locale with stored conventions: a complete form
// answers 0 and a short or damaged one 20000 with the stream failed, never
// a crash or an overrun.  Whatever was read writes and reads back to the
// same conventions (the same stored bytes).
//
//   FUZZ_SECONDS=60 scripts/fuzz LocaleRead_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Locale/Locale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Velmar::BufferSwapIStream in(reinterpret_cast<const char*>(data), size);
  Velmar::Locale locale;
  const Velmar::Error err = locale.Read(in);
  if (err.code != 0 && err.code != 20000) std::abort();
  if (err.code != 0 && !in.fail()) std::abort();
  if (locale.GetVariation() != Velmar::Locale::kVariation_Stored) std::abort();

  Velmar::StringSwapStream once;
  locale.Write(once);
  Velmar::Locale back;
  if (back.Read(once).code != 0) std::abort();
  Velmar::StringSwapStream twice;
  back.Write(twice);
  if (once.str() != twice.str()) std::abort();
  return 0;
}
