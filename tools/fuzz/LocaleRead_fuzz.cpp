// libFuzzer target: reading a stored locale from arbitrary bytes.
//
// Every input reads to a Locale with stored conventions: a complete form
// answers 0 and a short or damaged one 20000 with the stream failed, never
// a crash or an overrun.  Whatever was read writes and reads back to the
// same conventions (the same stored bytes), unless a text holds an
// unpaired surrogate, which the stream's text form cannot store.
//
//   FUZZ_SECONDS=60 scripts/fuzz LocaleRead_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Locale/Locale.h"

namespace {

// Unpaired surrogates cannot be stored in the stream's text form, so a
// locale that read one back cannot be written again whole.
bool HasUnpairedSurrogate(const Velmar::unistring& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

bool Storable(const Velmar::International& i) {
  std::vector<Velmar::unistring> texts = {i.GetAMString(), i.GetPMString(), i.Get24HrString(),
                                          i.GetCurrencySymbol()};
  for (int n = 1; n <= 12; ++n) {
    texts.push_back(i.GetDayName(n));
    texts.push_back(i.GetAbbreviatedDayName(n));
    texts.push_back(i.GetMonthName(n));
    texts.push_back(i.GetAbbreviatedMonthName(n));
    texts.push_back(i.GetQuarterName(n));
    texts.push_back(i.GetAbbreviatedQuarterName(n));
    texts.push_back(i.GetDateElementSeparator(n));
  }
  for (const auto& t : texts) {
    if (HasUnpairedSurrogate(t)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Velmar::BufferSwapIStream in(reinterpret_cast<const char*>(data), size);
  Velmar::Locale locale;
  const Velmar::Error err = locale.Read(in);
  if (err.code != 0 && err.code != 20000) std::abort();
  if (err.code != 0 && !in.fail()) std::abort();
  if (locale.GetVariation() != Velmar::Locale::kVariation_Stored) std::abort();

  if (!Storable(*locale.GetInternational())) return 0;
  Velmar::StringSwapStream once;
  locale.Write(once);
  Velmar::Locale back;
  if (back.Read(once).code != 0) std::abort();
  Velmar::StringSwapStream twice;
  back.Write(twice);
  if (once.str() != twice.str()) std::abort();
  return 0;
}
