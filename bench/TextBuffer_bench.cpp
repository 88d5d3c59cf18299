// The text buffer against ICU on the same workloads:
//   - editing: 20000 edits of a 100000-character text at a cursor that
//     wanders a little between edits (typing, deleting, pasting short
//     pieces), TextBuffer::Insert/Delete against icu::UnicodeString's
//     insert/remove;
//   - word iteration: every word of an English-like text of about 1M
//     characters, TextIterator with the English conventions against ICU's
//     word BreakIterator (counting the boundaries that end words).
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"

namespace TextBuffer_bench {
namespace {

struct Edit {
  int32_t move;    // cursor move before the edit
  int32_t remove;  // units deleted at the cursor (0: insert)
  std::u16string insert;
};

const std::u16string& StartText() {
  static const std::u16string text = [] {
    std::mt19937 rng(1);
    std::u16string s(100000, u' ');
    for (auto& c : s) c = static_cast<char16_t>(u'a' + rng() % 26);
    return s;
  }();
  return text;
}

const std::vector<Edit>& Edits() {
  static const std::vector<Edit> edits = [] {
    std::mt19937 rng(2);
    std::vector<Edit> v;
    for (int i = 0; i < 20000; ++i) {
      Edit e;
      e.move = static_cast<int32_t>(rng() % 81) - 40;
      if (rng() % 8 == 0) e.move *= 100;  // an occasional jump
      if (rng() % 4 == 0) {
        e.remove = 1 + rng() % 3;
      } else {
        e.remove = 0;
        e.insert.assign(1 + rng() % 6, static_cast<char16_t>(u'A' + rng() % 26));
      }
      v.push_back(std::move(e));
    }
    return v;
  }();
  return edits;
}

uint32_t Clamp(int64_t pos, uint32_t length) {
  return pos < 0 ? 0 : pos > length ? length : static_cast<uint32_t>(pos);
}

void BM_EditCorvane(benchmark::State& state) {
  for (auto _ : state) {
    Velmar::TextBuffer b;
    b.Set(StartText().data(), static_cast<unsigned>(StartText().size()));
    uint32_t cursor = b.GetLength() / 2;
    for (const Edit& e : Edits()) {
      cursor = Clamp(int64_t{cursor} + e.move, b.GetLength());
      if (e.remove) {
        b.Delete(cursor, e.remove);
      } else {
        b.Insert(e.insert.data(), cursor, static_cast<unsigned>(e.insert.size()));
        cursor += static_cast<uint32_t>(e.insert.size());
      }
    }
    benchmark::DoNotOptimize(b.GetPointer(0, b.GetLength()));
  }
  state.SetItemsProcessed(state.iterations() * Edits().size());
}
BENCHMARK(BM_EditCorvane)->Name("textbuf_edit/corvane")->Unit(benchmark::kMillisecond);

void BM_EditICU(benchmark::State& state) {
  for (auto _ : state) {
    icu::UnicodeString s(StartText().data(), static_cast<int32_t>(StartText().size()));
    uint32_t cursor = static_cast<uint32_t>(s.length()) / 2;
    for (const Edit& e : Edits()) {
      cursor = Clamp(int64_t{cursor} + e.move, static_cast<uint32_t>(s.length()));
      if (e.remove) {
        s.remove(static_cast<int32_t>(cursor), e.remove);
      } else {
        s.insert(static_cast<int32_t>(cursor), e.insert.data(),
                 static_cast<int32_t>(e.insert.size()));
        cursor += static_cast<uint32_t>(e.insert.size());
      }
    }
    benchmark::DoNotOptimize(s.getBuffer());
  }
  state.SetItemsProcessed(state.iterations() * Edits().size());
}
BENCHMARK(BM_EditICU)->Name("textbuf_edit/peer:icu")->Unit(benchmark::kMillisecond);

const std::u16string& WordText() {
  static const std::u16string text = [] {
    std::mt19937 rng(3);
    static const char16_t* kWords[] = {u"the", u"of", u"and", u"database", u"record's",
                                       u"field", u"3.14", u"value", u"don't", u"index",
                                       u"layout", u"1,024", u"sorting", u"e-mail", u"x"};
    std::u16string s;
    while (s.size() < 1000000) {
      s += kWords[rng() % std::size(kWords)];
      const unsigned sep = rng() % 20;
      s += sep == 0 ? u"\r" : sep == 1 ? u", " : sep == 2 ? u". " : u" ";
    }
    return s;
  }();
  return text;
}

void BM_WordsCorvane(benchmark::State& state) {
  const Velmar::TextBuffer b{Velmar::unistring(WordText())};
  const Velmar::Locale english(Velmar::Locale::kType_English);
  size_t words = 0;
  for (auto _ : state) {
    Velmar::TextIterator it(b, english);
    words = 0;
    while (it.GetNextValue()) {
      while (it.GetNextWord()) ++words;
    }
    benchmark::DoNotOptimize(words);
  }
  state.counters["words"] = static_cast<double>(words);
  state.SetItemsProcessed(state.iterations() * WordText().size());
}
BENCHMARK(BM_WordsCorvane)->Name("textbuf_words/corvane")->Unit(benchmark::kMillisecond);

void BM_WordsICU(benchmark::State& state) {
  const icu::UnicodeString s(WordText().data(), static_cast<int32_t>(WordText().size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
  if (U_FAILURE(status)) {
    state.SkipWithError("no word break iterator");
    return;
  }
  size_t words = 0;
  for (auto _ : state) {
    it->setText(s);
    words = 0;
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
      if (it->getRuleStatus() != UBRK_WORD_NONE) ++words;
    }
    benchmark::DoNotOptimize(words);
  }
  state.counters["words"] = static_cast<double>(words);
  state.SetItemsProcessed(state.iterations() * WordText().size());
}
BENCHMARK(BM_WordsICU)->Name("textbuf_words/peer:icu")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace TextBuffer_bench
