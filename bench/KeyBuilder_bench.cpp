// Sort keys beside ICU's collator on the same words:
//   - "sortkey_<lang>": one sort key per word (International::MakeKey with
//     two levels against icu::Collator::getSortKey at secondary strength);
//   - "compare_<lang>": three-way comparison of neighbouring words
//     (International::Compare against icu::Collator::compare).
// Words come from Debian's word lists when installed (wamerican, wngerman,
// wswedish), else they are generated from each language's letters with a
// fixed seed.
#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/sortkey.h>
#include <unicode/unistr.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"

namespace KeyBuilder_bench {
namespace {

constexpr size_t kWords = 20000;

struct Language {
  const char* name;
  const char* icuLocale;
  Velmar::Locale::Type type;
  const char* dictionary;  // Debian word list, or null
  std::u16string letters;
};

const std::vector<Language>& Languages() {
  static const std::vector<Language> langs = {
      {"en", "en", Velmar::Locale::kType_English, "/usr/share/dict/american-english",
       u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'"},
      {"de", "de@collation=phonebook", Velmar::Locale::kType_German, "/usr/share/dict/ngerman",
       u"abcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00FC\u00DFABCDEFGHIJKLMNOPRSTUVWZ\u00C4\u00D6\u00DC"},
      {"sv", "sv", Velmar::Locale::kType_Swedish, "/usr/share/dict/swedish",
       u"abcdefghijklmnopqrstuvwxyz\u00E5\u00E4\u00F6ABCDEFGHIJKLMNOPRSTUVWZ\u00C5\u00C4\u00D6"},
      {"tr", "tr", Velmar::Locale::kType_Turkish, nullptr,
       u"abc\u00E7defg\u011Fh\u0131ijklmno\u00F6prs\u015Ftu\u00FCvyzI\u0130\u00C7\u015E"},
      {"ja", "ja", Velmar::Locale::kType_Japanese, nullptr,
       u"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんがぎぐげござじずぜぞ"
       u"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホーッャュョ日本語東京大学人山川田中"},
      {"zh", "zh@collation=pinyin", Velmar::Locale::kType_Chinese, nullptr,
       u"的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长"},
      {"ko", "ko", Velmar::Locale::kType_Korean, nullptr,
       u"가나다라마바사아자차카타파하각난닫랄맘밥삿앙잦찿캌탙팦핳고노도로모보소오조초코토포호구누두루무부수우주추쿠투푸후"},
  };
  return langs;
}

std::vector<std::u16string> LoadWords(const Language& lang) {
  std::vector<std::u16string> words;
  if (lang.dictionary) {
    std::ifstream in(lang.dictionary);
    std::string line;
    while (words.size() < kWords && std::getline(in, line)) {
      Velmar::unistring w(line, Unicode::kEncoding_UTF8);
      if (!w.empty()) words.push_back(w);
    }
  }
  std::mt19937 rng(2026);
  std::uniform_int_distribution<size_t> len(3, 12), ch(0, lang.letters.size() - 1);
  while (words.size() < kWords) {
    std::u16string w;
    size_t n = len(rng);
    for (size_t i = 0; i < n; ++i) w.push_back(lang.letters[ch(rng)]);
    words.push_back(w);
  }
  return words;
}

const std::vector<std::u16string>& Words(const Language& lang) {
  static std::map<std::string, std::vector<std::u16string>> cache;
  auto it = cache.find(lang.name);
  if (it == cache.end()) it = cache.emplace(lang.name, LoadWords(lang)).first;
  return it->second;
}

std::unique_ptr<icu::Collator> MakeCollator(const Language& lang) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(lang.icuLocale), status));
  c->setStrength(icu::Collator::SECONDARY);
  return c;
}

void SortKeyCorvane(benchmark::State& state, const Language* lang) {
  const auto& words = Words(*lang);
  const Velmar::International& intl = Velmar::Locale::FixedInternationals(lang->type);
  uint8_t key[255];
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& w : words) {
      uint32_t length = sizeof(key);
      intl.MakeKey(key, length, w.data(), static_cast<uint32_t>(w.size()), false, 0);
      total += length;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * words.size());
}

void SortKeyICU(benchmark::State& state, const Language* lang) {
  const auto& words = Words(*lang);
  auto coll = MakeCollator(*lang);
  uint8_t key[512];
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& w : words) {
      total += coll->getSortKey(w.data(), static_cast<int32_t>(w.size()), key, sizeof(key));
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * words.size());
}

void CompareCorvane(benchmark::State& state, const Language* lang) {
  const auto& words = Words(*lang);
  const Velmar::International& intl = Velmar::Locale::FixedInternationals(lang->type);
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 1; i < words.size(); ++i) {
      const auto& a = words[i - 1];
      const auto& b = words[i];
      sum += intl.Compare(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                          static_cast<uint32_t>(b.size())) < 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (words.size() - 1));
}

void CompareICU(benchmark::State& state, const Language* lang) {
  const auto& words = Words(*lang);
  auto coll = MakeCollator(*lang);
  for (auto _ : state) {
    int sum = 0;
    for (size_t i = 1; i < words.size(); ++i) {
      const auto& a = words[i - 1];
      const auto& b = words[i];
      sum += coll->compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                           static_cast<int32_t>(b.size())) < 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (words.size() - 1));
}

int Register() {
  for (const Language& lang : Languages()) {
    std::string n = lang.name;
    benchmark::RegisterBenchmark(("sortkey_" + n + "/corvane").c_str(), SortKeyCorvane, &lang);
    benchmark::RegisterBenchmark(("sortkey_" + n + "/peer:icu").c_str(), SortKeyICU, &lang);
    benchmark::RegisterBenchmark(("compare_" + n + "/corvane").c_str(), CompareCorvane, &lang);
    benchmark::RegisterBenchmark(("compare_" + n + "/peer:icu").c_str(), CompareICU, &lang);
  }
  return 0;
}

const int kRegistered = Register();

}  // namespace
}  // namespace KeyBuilder_bench
