// libFuzzer target: the readers of outside text in the engine string and
// its encodings: 8-bit decoding in every engine encoding, Punycode host
// labels, URL unescaping, XML entities, bracketed token lists and the
// hashing decomposition.
//
// Every call must finish without a crash or an out-of-bounds read; decoded
// text must be well-formed (consumed bytes within the input, no unpaired
// surrogate produced by the UTF-8 decoder) and re-encodable.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     tools/fuzz/Strings_fuzz.cpp Velmar/Support/Core/unistring.cpp
//     Velmar/Support/Core/Unicode.cpp Velmar/Support/Core/UnicodeTables.cpp
//     Velmar/Support/Core/Encoding.cpp Velmar/Support/Core/PunycodeDecoder.cpp
//     platform/Strings/PlatformStrings.cpp -licuuc -licudata
//     -o /tmp/Strings_fuzz && /tmp/Strings_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/PunycodeDecoder.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Core/unistring.h"

using Velmar::unistring;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 6;
  const auto enc = static_cast<Unicode::Encoding>(data[1] % 44);
  data += 2;
  size -= 2;
  // Exactly sized copies, so an overread is caught.
  std::unique_ptr<char[]> bytes(new char[size + 1]);
  std::memcpy(bytes.get(), data, size);
  bytes[size] = 0;
  std::u16string units(size / 2, 0);
  std::memcpy(units.data(), data, units.size() * 2);

  switch (mode) {
    case 0: {
      uint32_t len = 0, consumed = 0;
      if (Unicode::ConvertToUTF16(nullptr, len, bytes.get(), uint32_t(size), consumed, enc,
                                  Unicode::kComposition_Composed) != 0)
        std::abort();
      if (consumed > size) std::abort();
      std::unique_ptr<char16_t[]> out(new char16_t[len + 1]);
      uint32_t cap = len;
      if (Unicode::ConvertToUTF16(out.get(), cap, bytes.get(), uint32_t(size), consumed, enc,
                                  Unicode::kComposition_Composed) != 0 || cap != len)
        std::abort();
      unistring s(out.get(), len);
      std::string back;
      if (enc == Unicode::kEncoding_UTF8 && !s.ConvertToStdString(back, enc)) std::abort();
      break;
    }
    case 1: {
      unistring out;
      Velmar::PunycodeDecoder(bytes.get()).Decode(out);
      break;
    }
    case 2: {
      unistring s;
      s.ConvertFromUTF8URL(bytes.get());
      std::string url;
      s.ConvertToUTF8URL(url);
      s.GetAsWebViewerURL();
      break;
    }
    case 3: {
      unistring text(units);
      unistring back = unistring::ConvertFromXMLEntities(unistring::ConvertToXMLEntities(text));
      if (!text.empty() && text.back() != 0xE006) {
        // Entities decode exactly once: escaping then unescaping is lossless
        // apart from the two non-characters.
        unistring expect(text);
        expect.ReplaceAllOfChars(u"\uFFFE\uFFFF", u"?");
        if (back != expect) std::abort();
      }
      break;
    }
    case 4: {
      unistring text(units);
      std::vector<unistring> out;
      size_t len = 0;
      text.GetTokens(0, u',', u')', u'(', u'\'', len, out, true);
      text.CleanupString(enc & 3);
      int start = 0;
      text.ExtractTrailingNumber(start);
      break;
    }
    case 5: {
      unistring text(units), out;
      Unicode::HashDecompose(out, text, true);
      Unicode::FoldAll(text, 43);
      unistring t;
      Unicode::TruncateGraphemes(t, unistring(units), size % 7, Unicode::kTruncate_Ellipsis);
      std::vector<char> buf(size % 9);
      uint32_t cap = static_cast<uint32_t>(buf.size());
      unistring(units).ConvertToNonUnichars(buf.data(), cap, enc);
      if (cap > buf.size()) std::abort();
      break;
    }
  }
  return 0;
}
