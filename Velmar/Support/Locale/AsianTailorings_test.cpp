// Japanese, Chinese, Korean, Thai and Vietnamese collation: the weights of
// kana and kanji, the context rules, the rank tables' anchor values and
// the orders they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/KeyBuilder.h"
#include "Velmar/Support/Locale/LanguageInternational.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {
namespace AsianTailorings_test {
namespace {

using Bytes = std::vector<uint8_t>;
using JA = JPN_International::JASortWeight;

const International& Intl(Locale::Type t) { return *Locale::LanguageInternational(t); }

Bytes Key(Locale::Type t, const std::u16string& text, bool matching = false, int32_t levels = 0) {
  uint8_t buf[255];
  uint32_t length = 255;
  Intl(t).MakeKey(buf, length, text.data(), static_cast<uint32_t>(text.size()), matching, levels);
  return Bytes(buf, buf + length);
}

Bytes P(std::initializer_list<uint16_t> ps) {
  Bytes out;
  for (uint16_t p : ps) {
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p & 0xFF));
  }
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

JA Weight(char16_t c) {
  JA w{};
  EXPECT_TRUE(JPN_International::GetJASortWeight(c, w)) << std::hex << int(c);
  return w;
}

bool SameWeights(const JA& a, const JA& b) {
  return a.primary == b.primary && a.secondary == b.secondary && a.tertiary == b.tertiary &&
         a.level4 == b.level4 && a.level5 == b.level5 && a.level6 == b.level6;
}

constexpr auto kJa = Locale::kType_Japanese;

TEST(JapaneseCollationTest, KanaWeights) {
  struct Case {
    char16_t c;
    JA w;
  } cases[] = {
      {u'あ', {0, 16384, 32, 13, 2, 14, 3}},  {u'ぁ', {0, 16384, 32, 14, 2, 14, 3}},
      {u'か', {0, 16396, 32, 13, 2, 14, 3}},  {u'が', {0, 16396, 232, 13, 2, 14, 3}},
      {u'カ', {0, 16396, 32, 13, 2, 17, 3}},  {u'ｶ', {0, 16396, 32, 13, 2, 17, 2}},
      {u'㋕', {0, 16396, 32, 13, 2, 17, 4}},  {u'ぱ', {0, 16433, 233, 13, 2, 14, 3}},
      {u'ゔ', {0, 16388, 232, 13, 2, 14, 3}}, {u'ヶ', {0, 16403, 32, 14, 2, 17, 3}},
      {u'ヺ', {0, 16469, 232, 13, 2, 17, 3}}, {u'ん', {0, 16470, 32, 13, 2, 14, 3}},
      {u'ㇰ', {0, 16400, 32, 14, 2, 17, 3}},  {u'っ', {0, 16421, 32, 14, 2, 14, 3}},
      {0x3099, {0, 0, 232, 2, 0, 0, 0}},      {0x309B, {0, 522, 232, 2, 0, 0, 0}},
      {0x30FC, {0, 4573, 32, 2, 0, 0, 0}},    {0xFF70, {0, 4573, 32, 18, 0, 0, 0}},
      {0xFF9F, {0, 0, 233, 18, 0, 0, 0}},     {0x3006, {0, 17515, 32, 2, 0, 0, 0}},
      {u'一', {0, 40011, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameWeights(Weight(c.c), c.w)) << std::hex << int(c.c);
  }
  JA none{};
  EXPECT_FALSE(JPN_International::GetJASortWeight(u'a', none));
  EXPECT_FALSE(JPN_International::GetJASortWeight(0x3400, none));  // no kanji rank
}

TEST(JapaneseCollationTest, LevelsSeparateScriptSizeVoicingAndWidth) {
  // か, カ and ｶ are equal on levels 1 to 4 and differ on 5 and 6.
  EXPECT_EQ(Key(kJa, u"か", false, 4), Key(kJa, u"カ", false, 4));
  EXPECT_EQ(Key(kJa, u"か", false, 4), Key(kJa, u"ｶ", false, 4));
  EXPECT_LT(Key(kJa, u"か"), Key(kJa, u"カ"));
  EXPECT_LT(Key(kJa, u"ｶ"), Key(kJa, u"カ"));
  EXPECT_EQ(Key(kJa, u"ｶ", false, 5), Key(kJa, u"カ", false, 5));
  EXPECT_NE(Key(kJa, u"ｶ", false, 6), Key(kJa, u"カ", false, 6));
  // あ and ぁ differ on level 3; か and が on level 2.
  EXPECT_EQ(Key(kJa, u"あ", false, 2), Key(kJa, u"ぁ", false, 2));
  EXPECT_LT(Key(kJa, u"あ", false, 3), Key(kJa, u"ぁ", false, 3));
  EXPECT_EQ(Key(kJa, u"か", false, 1), Key(kJa, u"が", false, 1));
  EXPECT_LT(Key(kJa, u"か", false, 2), Key(kJa, u"が", false, 2));
  // The exact six-level key of あ.
  EXPECT_EQ(Key(kJa, u"あ"), Concat(P({16384}), Bytes{0, 0, 0, 12, 0, 2, 0, 14, 0, 3}));
  // Latin keeps its base weights.
  EXPECT_EQ(Key(kJa, u"abc", false, 2), Key(Locale::kType_English, u"abc", false, 2));
}

TEST(JapaneseCollationTest, ContextRules) {
  // かー: the mark is ぁ with level 4 = 4.
  JA small = Weight(u'ぁ');
  Bytes kaa = Key(kJa, u"かー");
  EXPECT_EQ(Bytes(kaa.begin(), kaa.begin() + 4), P({16396, small.primary}));
  EXPECT_EQ(Key(kJa, u"かー", false, 3), Key(kJa, u"かぁ", false, 3));
  EXPECT_NE(Key(kJa, u"かー", false, 4), Key(kJa, u"かぁ", false, 4));
  // A voiced mark between: がー (decomposed) still prolongs.
  EXPECT_EQ(Key(kJa, u"か\u3099ー", false, 3), Key(kJa, u"か\u3099ぁ", false, 3));
  // After a kanji the mark keeps its own primary.
  EXPECT_EQ(Key(kJa, u"一ー", false, 1), P({40011, 4573}));
  // ｺｰ: the half-width mark is ｵ whatever the size.
  EXPECT_EQ(Key(kJa, u"ｺｰ", false, 3), Key(kJa, u"ｺｵ", false, 3));
  EXPECT_NE(Key(kJa, u"ｺｰ", false, 3), Key(kJa, u"ｺｫ", false, 3));
  // 々 repeats the kanji's primary with secondary 276; at the start it
  // keeps its base weights.
  Bytes hito = Key(kJa, u"人々", false, 2);
  ASSERT_GE(hito.size(), 4u);
  EXPECT_EQ(hito[0], hito[2]);
  EXPECT_EQ(hito[1], hito[3]);
  EXPECT_EQ(hito.back(), 276 - 31);
  EXPECT_EQ(Key(kJa, u"々"), Key(Locale::kType_English, u"々", false, 6));
  // Iteration marks: ゝ repeats the kana with level 4 = 3.
  EXPECT_EQ(Key(kJa, u"さゝ", false, 3), Key(kJa, u"ささ", false, 3));
  EXPECT_LT(Key(kJa, u"ささ"), Key(kJa, u"さゝ"));
  // Half-width voiced mark after half-width katakana: tertiary 2.
  EXPECT_EQ(Key(kJa, u"ｶﾞ", false, 2), Key(kJa, u"ｶ\u3099", false, 2));
}

TEST(JapaneseCollationTest, MatchingKeysUseIndexValues) {
  EXPECT_EQ(Key(kJa, u"が", true), P({16396, 500}));
  EXPECT_EQ(Key(kJa, u"か\u3099", true), P({16396, 500}));
  EXPECT_EQ(Key(kJa, u"カ", true), P({17420}));
  EXPECT_EQ(Key(kJa, u"ｶ", true), P({17420}));
  EXPECT_EQ(Key(kJa, u"ん", true), P({16470}));
  EXPECT_EQ(Key(kJa, u"〆", true), P({17515}));
  EXPECT_EQ(Key(kJa, u"一", true), P({40011}));
  EXPECT_EQ(JPN_International::GetIndexValue(u'ン'), 17408 + 106);
  EXPECT_EQ(JPN_International::GetIndexValue(u'a'), 0xFFFF);
}

TEST(JapaneseCollationTest, ProlongationAndRelaxedCharacters) {
  const International& ja = Intl(kJa);
  struct Prolong {
    char16_t c;
    bool small;
    char16_t out;  // 0: false
  } prolong[] = {{u'か', true, u'ぁ'}, {u'か', false, u'あ'}, {u'ぐ', false, u'う'},
                 {u'ゔ', true, u'ぅ'}, {u'ト', false, u'オ'}, {u'ヸ', true, u'ィ'},
                 {u'ん', true, u'ん'}, {u'ン', false, u'ン'}, {u'ゕ', true, 0},
                 {u'ヶ', false, 0},    {0x30A0, true, 0},     {u'a', true, 0}};
  for (const Prolong& p : prolong) {
    char16_t out = 0;
    bool ok = ja.CanProlong(p.c, out, p.small);
    EXPECT_EQ(ok, p.out != 0) << std::hex << int(p.c);
    if (ok) {
      EXPECT_EQ(out, p.out) << std::hex << int(p.c);
    }
  }
  char16_t out = 0;
  EXPECT_TRUE(JPN_International::CanProlongHalfWidth(u'ｺ', out, true));
  EXPECT_EQ(out, u'ｵ');
  EXPECT_TRUE(JPN_International::CanProlongHalfWidth(u'ｶ', out, true));
  EXPECT_EQ(out, u'ｧ');
  EXPECT_FALSE(JPN_International::CanProlongHalfWidth(0xFF70, out, true));

  struct Relaxed {
    char16_t in, out;
  } relaxed[] = {{u'あ', u'ぁ'}, {u'ア', u'ぁ'}, {u'や', u'ゃ'}, {u'ャ', u'ゃ'}, {u'づ', u'っ'},
                 {u'ヮ', u'ゎ'}, {u'が', u'か'}, {u'ヵ', u'か'}, {u'ヶ', u'け'}, {u'パ', u'は'},
                 {u'を', u'ぉ'}, {u'ヰ', u'ぃ'}, {u'ヴ', u'ぅ'}, {u'ヷ', u'は'}, {u'ヺ', u'ほ'},
                 {u'ゞ', u'ゝ'}, {u'ヾ', u'ゝ'}, {u'ン', u'ん'}, {u'ｶ', u'か'}, {u'ｰ', u'ー'},
                 {u'ﾞ', u'゛'}, {u'｡', u'。'}, {0xFF60, 0x3000}, {u'a', u'a'}, {u'ゟ', u'ゟ'}};
  for (const Relaxed& r : relaxed) EXPECT_EQ(ja.GetRelaxedCharacter(r.in), r.out) << std::hex << int(r.in);
}

TEST(ChineseCollationTest, RankTablesCoverEveryIdeographOnce) {
  for (auto table : {CHI_International::sRankTable, CHI_stroke_International::sRankTable}) {
    std::vector<int> seen(27997, 0);
    int entries = 0;
    for (uint32_t c = 0x3400; c <= 0xFAD9; ++c) {
      const uint16_t* page = table[c >> 8];
      uint16_t r = page ? page[c & 0xFF] : 0;
      if (!r) continue;
      ASSERT_LE(r, 27996);
      ++seen[r];
      ++entries;
    }
    EXPECT_EQ(entries, 27996);
    for (int r = 1; r <= 27996; ++r) ASSERT_EQ(seen[r], 1) << r;
  }
  // The late additions come first, in both orders.
  const uint16_t* page9F = CHI_International::sRankTable[0x9F];
  EXPECT_EQ(page9F[0xBC], 1);
  EXPECT_EQ(page9F[0xCB], 16);
  EXPECT_EQ(CHI_stroke_International::sRankTable[0xFA][0xD7], 29);
}

TEST(ChineseCollationTest, ReadingAndStrokeOrders) {
  auto rank = [](const uint16_t* const* table, char16_t c) { return table[c >> 8][c & 0xFF]; };
  // Stroke order starts with 一.
  EXPECT_EQ(rank(CHI_stroke_International::sRankTable, u'一'), 30);
  // Reading order: 阿 before 啊 before 八; stroke order: 一, 八 before 阿.
  const auto chi = Locale::kType_Chinese;
  const auto stroke = Locale::kType_ChineseStroke;
  EXPECT_LT(Key(chi, u"阿"), Key(chi, u"啊"));
  EXPECT_LT(Key(chi, u"啊"), Key(chi, u"八"));
  EXPECT_LT(Key(stroke, u"一"), Key(stroke, u"八"));
  EXPECT_LT(Key(stroke, u"八"), Key(stroke, u"阿"));
  EXPECT_EQ(Key(chi, u"阿", false, 1), P({uint16_t(rank(CHI_International::sRankTable, u'阿') + 19967)}));
  // Outside the table (and outside the BMP) the base weights apply.
  EXPECT_EQ(Key(chi, u"\U00020000"), Key(Locale::kType_English, u"\U00020000"));
  EXPECT_EQ(Key(chi, u"abc"), Key(Locale::kType_English, u"abc"));
}

TEST(KoreanCollationTest, SyllablesSplitIntoJamo) {
  const auto ko = Locale::kType_Korean;
  EXPECT_EQ(Key(ko, u"가", false, 1), P({440 + 19967, 32908 + 19967, 19967}));
  EXPECT_EQ(Key(ko, u"각", false, 1), P({440 + 19967, 32908 + 19967, 441 + 19967}));
  EXPECT_EQ(Key(ko, u"가", true), P({440 + 19967, 32908 + 19967}));
  // Anchor ranks of jamo; compatibility jamo share them.
  struct Anchor {
    char16_t c;
    uint16_t rank;
  } anchors[] = {{0x1100, 440},   {0x11A8, 441},   {0x1101, 4224},  {0x11A9, 4225},
                 {0x1102, 4821},  {0x1107, 11681}, {0x110B, 17710}, {0x11BC, 17711},
                 {0x1112, 30343}, {0x11C2, 30344}, {0x1161, 32908}, {0x1175, 32988},
                 {0x3131, 440},   {0x314E, 30343},
                 // Hanja read 가, in their order.
                 {u'佳', 449}, {u'假', 450}, {u'價', 451}, {u'加', 452}, {u'可', 453},
                 {u'家', 458}, {u'歌', 463}, {u'街', 469}};
  for (const Anchor& a : anchors) {
    EXPECT_EQ(KOR_International::sRankTable[a.c >> 8][a.c & 0xFF], a.rank) << std::hex << int(a.c);
  }
  // No final consonant sorts first; a Hanja read with ᄀ sorts after every
  // syllable beginning with ᄀ and before those beginning with ᄁ.
  EXPECT_LT(Key(ko, u"가"), Key(ko, u"각"));
  EXPECT_LT(Key(ko, u"각"), Key(ko, u"나"));
  EXPECT_GT(Key(ko, u"家"), Key(ko, u"깋"));
  EXPECT_LT(Key(ko, u"家"), Key(ko, u"까"));
  EXPECT_LT(Key(ko, u"佳"), Key(ko, u"家"));
  EXPECT_LT(Key(ko, u"가나"), Key(ko, u"가다"));
}

TEST(ThaiCollationTest, SignsAreIgnorableOnTheFirstLevel) {
  const auto th = Locale::kType_Thai;
  const std::u16string forms[] = {u"ก ก", u"ก-ก", u"ก.ก", u"ก...ก", u"กฯก", u"กๆก"};
  for (const auto& f : forms) EXPECT_EQ(Key(th, f, false, 1), Key(th, u"กก", false, 1));
  for (size_t i = 0; i + 1 < sizeof(forms) / sizeof(forms[0]); ++i) {
    EXPECT_LT(Key(th, forms[i], false, 3), Key(th, forms[i + 1], false, 3)) << i;
  }
  // ฤ alone is its base element, (1, ...) and its base element again.
  const Unicode::BaseSortWeight* ru = Unicode::GetBaseSortWeight(0x0E24);
  EXPECT_EQ(Key(th, u"ฤ", false, 1), P({ru->Primary(), 1, ru->Primary()}));
  EXPECT_EQ(Key(th, u"ฤๅ", false, 1), P({ru->Primary(), 2}));
  EXPECT_EQ(Key(th, u"x\u200B", false, 1), P({4186}));
}

TEST(VietnameseCollationTest, LettersOrderAfterTheirBase) {
  const auto vi = Locale::kType_Vietnamese;
  EXPECT_EQ(Key(vi, u"a"), Key(vi, u"A"));
  const std::u16string order[] = {u"a", u"\u0103", u"\u00E2", u"b", u"d", u"\u0111", u"e",
                                  u"\u00EA", u"o", u"\u00F4", u"\u01A1", u"u", u"\u01B0", u"v"};
  for (size_t i = 0; i + 1 < sizeof(order) / sizeof(order[0]); ++i) {
    EXPECT_LT(Key(vi, order[i], false, 1), Key(vi, order[i + 1], false, 1)) << i;
  }
  EXPECT_EQ(Key(vi, u"a\u0306", false, 1), Key(vi, u"\u0103", false, 1));
  // Precomposed letters with a tone mark are not tailored.
  EXPECT_EQ(Key(vi, u"\u00E1"), Key(Locale::kType_English, u"\u00E1"));
  // Tone marks order grave, hook, tilde, acute, dot below.
  const std::u16string tones[] = {u"\u0300", u"\u0309", u"\u0303", u"\u0301", u"\u0323"};
  for (int i = 0; i < 4; ++i) EXPECT_LT(Key(vi, tones[i]), Key(vi, tones[i + 1])) << i;
}

}  // namespace
}  // namespace AsianTailorings_test
}  // namespace Velmar
