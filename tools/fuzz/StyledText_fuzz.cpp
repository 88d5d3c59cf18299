// libFuzzer target: the reader of stored styled text (characters, flags,
// style length, character and paragraph run blocks) over arbitrary bytes.
//
// The bytes are read from an exactly sized buffer, so any read past them is
// caught by ASan.  A text that reads back must have sound run lists, must
// answer style queries at every position, and must survive an edit and a
// write and read of its own.
//
//   FUZZ_SECONDS=60 scripts/fuzz StyledText_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/SystemFontManager.h"
#include "Velmar/Support/Text/Text.h"

namespace {

template <class S>
void CheckRuns(const Velmar::StyleBuffer<S>& b) {
  const auto& runs = b.GetRuns();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0 && runs[i].mStart < runs[i - 1].mStart) std::abort();
    if (runs[i].mStyleIndex != Velmar::kNoStyleIndex && runs[i].mStyleIndex >= b.GetStyleCount())
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> buf(new char[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);
  Velmar::BufferSwapIStream in(buf.get(), size);
  Velmar::Text text;
  in.Get(text);
  CheckRuns(text.GetCharacterStyles());
  CheckRuns(text.GetParagraphStyles());

  const uint32_t length = text.GetLength();
  for (uint32_t pos = 0; pos <= length && pos < 64; ++pos) {
    Velmar::CharacterStyle c;
    text.GetStyle(c, pos);
    text.GetInsertionStyle(c, pos);
    Velmar::ParagraphStyle p;
    text.GetStyle(p, pos);
  }
  Velmar::Text markup;
  text.GetAsCSS(markup, Velmar::FontMapper(), Velmar::unistring());

  if (in) {
    // A text that read back writes and reads back with the same characters
    // (unless it holds what the compressed form cannot store, such as an
    // unpaired surrogate: then the writer fails its stream).
    Velmar::StringSwapStream again;
    again.Put(text);
    if (again) {
      Velmar::Text back;
      again.Get(back);
      if (!again || back.GetBuffer().Chars() != text.GetBuffer().Chars()) std::abort();
    }
  }

  // Edits on what was read must keep the lists sound.
  if (length > 0) {
    text.Insert(u"x\n", length / 2, 2);
    text.Delete(0, length / 3 + 1);
    CheckRuns(text.GetCharacterStyles());
    CheckRuns(text.GetParagraphStyles());
  }
  return 0;
}
