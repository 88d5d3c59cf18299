// libFuzzer target: the text buffer over arbitrary bytes.
//
// The first byte picks an 8-bit encoding; the bytes are decoded with
// ConvertFromNonUnichars (a failure must leave an empty text) and also
// taken as raw UTF-16 units.  The units then drive a script of edits that
// is applied both to a TextBuffer and to a std::u16string model, which
// must agree after every step; the escaping, literal, grapheme and value
// operations run over the result and must stay inside the text.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_COMPILER=clang++
//   cmake --build build/fuzz --target TextBuffer_fuzz
//   build/fuzz/TextBuffer_fuzz -max_total_time=60
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Velmar/Support/Text/TextBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Velmar::TextBuffer;
  if (size == 0) return 0;
  const auto encoding = static_cast<Unicode::Encoding>(data[0] % Unicode::kEncoding_Count);
  TextBuffer decoded;
  if (!decoded.ConvertFromNonUnichars(reinterpret_cast<const char*>(data + 1),
                                      static_cast<unsigned>(size - 1), encoding) &&
      decoded.GetLength() != 0)
    std::abort();

  std::u16string units((size - 1) / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data + 1, units.size() * 2);

  TextBuffer b;
  std::u16string model;
  b.Reset(0);
  for (size_t i = 0; i + 3 <= units.size(); i += 3) {
    const unsigned op = units[i] % 5;
    const unsigned pos = units[i + 1] % (model.size() + 2);
    const unsigned n = units[i + 2] % 8;
    const char16_t* piece = units.data() + i;
    Velmar::Error e;
    switch (op) {
      case 0:
        e = b.Insert(piece, pos, n > 3 ? 3 : n);
        if (e.code == 0 && pos <= model.size()) model.insert(pos, piece, n > 3 ? 3 : n);
        break;
      case 1:
        e = b.Delete(pos, n);
        if (e.code == 0 && pos <= model.size()) model.erase(pos, n);
        break;
      case 2:
        e = b.Replace(piece, pos, n > 3 ? 3 : n);
        if (e.code == 0 && pos < model.size())
          model.replace(pos, std::min<size_t>(n > 3 ? 3 : n, model.size() - pos),
                        std::u16string(piece, std::min<size_t>(n > 3 ? 3 : n, model.size() - pos)));
        break;
      case 3: {
        TextBuffer copy(b);
        if (copy.Chars() != model) std::abort();
        break;
      }
      default:
        e = b.ReplaceAll(piece[0], piece[1]);
        for (auto& c : model)
          if (c == piece[0]) c = piece[1];
        break;
    }
    if (b.Chars() != model) std::abort();
  }

  Velmar::unistring literal;
  b.GetLiteral(literal);
  b.CountGraphemes();
  unsigned pos = 0;
  while (b.NextValueBreak(pos).code == 0) {
  }
  for (unsigned p = 0; p <= b.GetLength(); ++p) b.PreviousGrapheme(p);
  TextBuffer html(b), xml(b), lit(b);
  html.HTMLEncode(0, TextBuffer::kNotFound);
  xml.XMLEncode(0, TextBuffer::kNotFound);
  lit.MakeLiteral(true);
  return 0;
}
