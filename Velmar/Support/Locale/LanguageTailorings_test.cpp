// Collation tailorings: ordered word lists per language, the equalities the
// tailorings promise on a given level, and the key comparison that accepts
// keys of an older release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/KeyBuilder.h"
#include "Velmar/Support/Locale/LanguageInternational.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {
namespace LanguageTailorings_test {
namespace {

using Bytes = std::vector<uint8_t>;

const International& Intl(Locale::Type t) {
  const International* intl = Locale::LanguageInternational(t);
  EXPECT_NE(intl, nullptr) << t;
  return *intl;
}

Bytes Key(const International& intl, const std::u16string& text, bool matching = false,
          int32_t levels = 0) {
  uint8_t buf[255];
  uint32_t length = 255;
  intl.MakeKey(buf, length, text.data(), static_cast<uint32_t>(text.size()), matching, levels);
  return Bytes(buf, buf + length);
}

Bytes Key(Locale::Type t, const std::u16string& text, bool matching = false, int32_t levels = 0) {
  return Key(Intl(t), text, matching, levels);
}

// The primary part of a key: the bytes before the first separator.  Every
// primary of these tests is non-zero in both bytes' pair, so the first
// even-positioned 00 00 starts the separator.
Bytes PrimaryPart(const Bytes& key) {
  for (size_t i = 0; i + 1 < key.size(); i += 2) {
    if (key[i] == 0 && key[i + 1] == 0) return Bytes(key.begin(), key.begin() + i);
  }
  return key;
}

uint16_t Primary(char16_t c) { return Unicode::GetBaseSortWeight(c)->Primary(); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct OrderCase {
  Locale::Type type;
  std::vector<std::u16string> words;  // strictly ascending
};

TEST(TailoringTest, WordsSortInTheLanguagesOrder) {
  const OrderCase cases[] = {
      {Locale::kType_Czech, {u"cena", u"\u010Daj", u"d\u016Fm", u"hrad", u"chata", u"Chrudim", u"izba",
                             u"rak", u"\u0159eka", u"sova", u"\u0161aty", u"tma", u"zima", u"\u017Eena"}},
      {Locale::kType_Slovak, {u"a", u"\u00E1", u"\u00E4", u"b", u"hz", u"ch", u"i", u"o", u"\u00F4", u"p"}},
      {Locale::kType_Slovenian, {u"cz", u"\u010D", u"d", u"sz", u"\u0161", u"t", u"zz", u"\u017E"}},
      {Locale::kType_Danish, {u"y", u"\u00FC", u"z", u"\u00E6", u"\u00E4", u"\u00F8", u"\u00F6",
                              u"\u0151", u"\u00E5", u"\u01FB", u"aa"}},
      {Locale::kType_Norwegian, {u"zz", u"\u00E6", u"\u00F8", u"\u00E5", u"Aa"}},
      {Locale::kType_German, {u"\u00C4rger", u"Affe", u"Ar", u"Muell", u"M\u00FCller", u"Mueller", u"Muff"}},
      {Locale::kType_GermanDictionary, {u"Affe", u"Ar", u"\u00C4rger", u"Muff", u"Muller", u"M\u00FCller"}},
      {Locale::kType_Croatian, {u"cz", u"\u010D", u"\u0107", u"d", u"lz", u"lj", u"m", u"nz", u"\u01CC", u"o",
                                u"sz", u"\u0161", u"t", u"zz", u"\u017E"}},
      {Locale::kType_Hungarian, {u"cz", u"cs", u"ccs", u"d", u"dz", u"dzz", u"dzs", u"e", u"oz", u"\u00F6",
                                 u"\u0151", u"p", u"sz", u"ssz", u"t", u"uz", u"\u00FC", u"\u0171", u"v"}},
      {Locale::kType_Icelandic, {u"a", u"az", u"\u00E1", u"b", u"yz", u"\u00FD", u"z", u"\u00FE", u"\u00E6",
                                 u"\u0153", u"\u00F6", u"\u00F8"}},
      {Locale::kType_Polish, {u"az", u"\u0105", u"b", u"cz", u"\u0107", u"d", u"sz", u"\u015B", u"t",
                              u"zz", u"\u017A", u"\u017C"}},
      {Locale::kType_Romanian, {u"a", u"\u00E2", u"az", u"\u0103", u"b", u"iz", u"\u00EE", u"j", u"sz",
                                u"\u015F", u"t", u"tz", u"\u0163", u"u"}},
      {Locale::kType_Spanish, {u"nz", u"\u00F1", u"o"}},
      {Locale::kType_SpanishTraditional, {u"Chico", u"cuna", u"chico", u"dama", u"luz", u"llama", u"madre",
                                          u"nz", u"\u00F1"}},
      {Locale::kType_Swedish, {u"v", u"w", u"vz", u"y", u"\u00FC", u"z", u"\u00E5", u"\u00E4", u"\u00F6",
                               u"\u0151", u"\u00F8"}},
      {Locale::kType_SwedishCustom, {u"v", u"vz", u"w", u"z", u"\u00E5", u"\u00E4", u"\u00F6"}},
      {Locale::kType_Finnish, {u"v", u"w", u"vz", u"z", u"\u00E5", u"\u00E4", u"\u00F6"}},
      {Locale::kType_Turkish, {u"cz", u"\u00E7", u"d", u"gz", u"\u011F", u"h", u"hz", u"\u0131", u"i", u"iz",
                               u"j", u"oz", u"\u00F6", u"p", u"sz", u"\u015F", u"t", u"uz", u"\u00FC", u"v"}},
      {Locale::kType_Ukrainian, {u"\u044F", u"\u044C"}},
      {Locale::kType_Russian, {u"\u044C", u"\u044F"}},
      {Locale::kType_Estonian, {u"s", u"\u0161", u"z", u"\u017E", u"t", u"v", u"w", u"vz", u"\u00F5",
                                u"\u00E4", u"\u00F6", u"\u00FC", u"x"}},
      {Locale::kType_Lithuanian, {u"c", u"cz", u"c\u030C", u"d", u"i", u"y", u"j", u"s", u"s\u030C", u"t",
                                  u"z", u"z\u030C", u"\u01B7"}},
      {Locale::kType_Latvian, {u"c", u"cz", u"\u010D", u"d", u"g", u"\u0123", u"h", u"i", u"y", u"j",
                               u"k", u"\u0137", u"l", u"\u013C", u"m", u"n", u"\u0146", u"o", u"r", u"\u0157",
                               u"s", u"\u0161", u"t"}},
      {Locale::kType_Persian, {u"\u0627", u"\u0622", u"\u0671", u"\u0621", u"\u0623", u"\u0672", u"\u0625",
                               u"\u0673", u"\u0624", u"\u06CC\u0654", u"\u0626"}},
  };
  for (const OrderCase& c : cases) {
    for (size_t i = 0; i + 1 < c.words.size(); ++i) {
      EXPECT_LT(Key(c.type, c.words[i]), Key(c.type, c.words[i + 1]))
          << "type " << c.type << ": word " << i << " before word " << i + 1;
    }
  }
}

struct EqualCase {
  Locale::Type type;
  std::u16string a, b;
  int32_t levels;  // equal keys with this many levels (0: default)
  bool equal;      // false: the keys must differ at these levels
};

TEST(TailoringTest, EqualitiesOnALevel) {
  const EqualCase cases[] = {
      // Danish: aa and å share the first level; Aa is a digraph too.
      {Locale::kType_Danish, u"aa", u"\u00E5", 1, true},
      {Locale::kType_Danish, u"Aa", u"\u00E5", 1, true},
      {Locale::kType_Danish, u"aa", u"\u00E5", 2, false},
      // German phone-book order: ü is ue on the first level.
      {Locale::kType_German, u"M\u00FCller", u"Mueller", 1, true},
      {Locale::kType_German, u"M\u00FCller", u"Mu\u0308ller", 0, true},
      {Locale::kType_German, u"M\u00FCller", u"Mueller", 2, false},
      {Locale::kType_GermanDictionary, u"M\u00FCller", u"Muller", 1, true},
      // Swedish: w is v on the first level; the custom order keeps w apart.
      {Locale::kType_Swedish, u"w", u"v", 1, true},
      {Locale::kType_Swedish, u"W", u"v", 1, true},
      {Locale::kType_SwedishCustom, u"w", u"v", 1, false},
      // Turkish: I and ı are one letter, İ and i another.
      {Locale::kType_Turkish, u"I", u"\u0131", 0, true},
      {Locale::kType_Turkish, u"\u0130", u"i", 0, true},
      {Locale::kType_Turkish, u"I\u0307", u"i", 0, true},
      {Locale::kType_Turkish, u"I", u"i", 1, false},
      // Croatian: the single letter lj is the digraph.
      {Locale::kType_Croatian, u"\u01C9", u"lj", 1, true},
      // Spanish (traditional): a mixed-case CH is no digraph.
      {Locale::kType_SpanishTraditional, u"Ch", u"CH", 1, false},
      // Catalan: l·l and ŀl key as ll with a secondary difference.
      {Locale::kType_Catalan, u"l\u00B7l", u"\u0140l", 0, true},
      {Locale::kType_Catalan, u"l\u00B7l", u"ll", 1, true},
      {Locale::kType_Catalan, u"l\u00B7l", u"ll", 2, false},
      // Arabic: alef with hamza below sorts as alef with hamza above;
      // teh marbuta as teh.
      {Locale::kType_Arabic, u"\u0625", u"\u0623", 1, true},
      {Locale::kType_Arabic, u"\u0629", u"\u062A", 1, true},
      // Estonian w is v on the first level; decomposed š equals precomposed.
      {Locale::kType_Estonian, u"w", u"v", 1, true},
      {Locale::kType_Estonian, u"s\u030C", u"\u0161", 0, true},
      // Greek with Latin letters: A sorts as Alpha.
      {Locale::kType_GreekMixed, u"A", u"\u0391", 1, true},
      {Locale::kType_GreekMixed, u"a", u"\u0391", 1, true},
      // Catalog names: case-blind on all levels, accents on the second.
      {Locale::kType_Catalog, u"Name", u"NAME", 0, true},
      {Locale::kType_Catalog, u"Name", u"name", 0, true},
      {Locale::kType_Catalog, u"\u00E9", u"e", 1, true},
      {Locale::kType_Catalog, u"\u00E9", u"e", 0, false},
      {Locale::kType_Catalog, u"\u00E9", u"E\u0301", 0, true},
  };
  for (const EqualCase& c : cases) {
    Bytes ka = Key(c.type, c.a, false, c.levels);
    Bytes kb = Key(c.type, c.b, false, c.levels);
    if (c.equal) {
      EXPECT_EQ(ka, kb) << "type " << c.type << " levels " << c.levels;
    } else {
      EXPECT_NE(ka, kb) << "type " << c.type << " levels " << c.levels;
    }
  }
}

TEST(TailoringTest, MatchingKeysFormNoContractions) {
  // With the matching flag set, digraphs are plain letters.
  struct Case {
    Locale::Type type;
    std::u16string digraph;
  } cases[] = {{Locale::kType_Hungarian, u"dzs"}, {Locale::kType_Czech, u"ch"},
               {Locale::kType_Slovak, u"ch"},     {Locale::kType_Croatian, u"lj"},
               {Locale::kType_SpanishTraditional, u"ll"}};
  for (const Case& c : cases) {
    Bytes plain = Key(Intl(Locale::kType_English), c.digraph, true);
    EXPECT_EQ(Key(c.type, c.digraph, true), plain) << c.type;
    EXPECT_NE(Key(c.type, c.digraph, false, 1), Key(Intl(Locale::kType_English), c.digraph, false, 1))
        << c.type;
  }
  // Danish aa is recognised whatever the flag.
  EXPECT_EQ(Key(Locale::kType_Danish, u"aa", true), Key(Locale::kType_Danish, u"\u00E5", true));
  // Catalan ŀ while matching: l then the middle dot's element.
  Bytes ldot = Key(Locale::kType_Catalan, u"\u0140", true);
  EXPECT_EQ(ldot, Key(Locale::kType_Catalan, u"l\u00B7", true));
}

TEST(TailoringTest, ExactTailoredElements) {
  auto primaries = [](std::initializer_list<uint16_t> ps) {
    Bytes out;
    for (uint16_t p : ps) {
      out.push_back(static_cast<uint8_t>(p >> 8));
      out.push_back(static_cast<uint8_t>(p & 0xFF));
    }
    return out;
  };
  // CES: č is C+1; ch is H+1.
  EXPECT_EQ(PrimaryPart(Key(Locale::kType_Czech, u"\u010D")), primaries({uint16_t(Primary(u'C') + 1)}));
  EXPECT_EQ(PrimaryPart(Key(Locale::kType_Czech, u"ch")), primaries({uint16_t(Primary(u'H') + 1)}));
  // HUN: dzs is D+2, dz D+1.
  EXPECT_EQ(PrimaryPart(Key(Locale::kType_Hungarian, u"dzs")), primaries({uint16_t(Primary(u'D') + 2)}));
  EXPECT_EQ(PrimaryPart(Key(Locale::kType_Hungarian, u"dz")), primaries({uint16_t(Primary(u'D') + 1)}));
  // DEU: ä is A then E, and ae adds the secondary 33 element.
  EXPECT_EQ(Key(Locale::kType_German, u"\u00E4"), Concat(primaries({Primary(u'A'), Primary(u'E')}),
                                                         Bytes{0, 0}));
  EXPECT_EQ(Key(Locale::kType_German, u"ae"),
            Concat(primaries({Primary(u'A'), Primary(u'E')}), Bytes{0, 0, 1, 1, 2}));
  // DAN: aa is Z+3 with the extra secondary 34.
  EXPECT_EQ(Key(Locale::kType_Danish, u"aa"),
            Concat(primaries({uint16_t(Primary(u'Z') + 3)}), Bytes{0, 0, 1, 3}));
  // LT: the precomposed č is two elements, the decomposed one one.
  uint16_t d1 = static_cast<uint16_t>(Primary(u'D') - 1);
  EXPECT_EQ(Key(Locale::kType_Lithuanian, u"\u010D", false, 3),
            Concat(primaries({d1, d1}), Bytes{0, 0, 2, 2, 0, 6, 7}));
  EXPECT_EQ(Key(Locale::kType_Lithuanian, u"c\u030C", false, 3),
            Concat(primaries({d1}), Bytes{0, 0, 0, 6}));
  // UKR: the soft sign is я + 1.
  EXPECT_EQ(PrimaryPart(Key(Locale::kType_Ukrainian, u"\u044C")),
            primaries({uint16_t(Primary(0x044F) + 1)}));
  // ELL mixed: A is (Α, 88, 8), a is (Α, 104, 8).
  EXPECT_EQ(Key(Locale::kType_GreekMixed, u"A", false, 3),
            Concat(primaries({Primary(0x0391)}), Bytes{0, 0, 88 - 31, 0, 7}));
  EXPECT_EQ(Key(Locale::kType_GreekMixed, u"a", false, 3),
            Concat(primaries({Primary(0x0391)}), Bytes{0, 0, 104 - 31, 0, 7}));
  // Thai: X is a primary no base character has.
  EXPECT_EQ(PrimaryPart(Key(Locale::kType_Thai, u"X")), primaries({4186}));
}

TEST(TailoringTest, UntailoredPositionsKeepTheBaseWeights) {
  const std::u16string text = u"Quick brown fox, 123 \u00E9t\u00E9 \u0416\u0436 \u05D0 \u4E00";
  const Bytes base = Key(Intl(Locale::kType_English), text, false, 3);
  for (Locale::Type t : {Locale::kType_Italian, Locale::kType_Dutch,
                         Locale::kType_Russian, Locale::kType_Bulgarian, Locale::kType_Serbian,
                         Locale::kType_Hebrew, Locale::kType_GermanDictionary, Locale::kType_Greek,
                         Locale::kType_Portuguese}) {
    EXPECT_EQ(Key(t, text, false, 3), base) << t;
  }
  // French reverses the secondary level only.
  Bytes fr = Key(Locale::kType_French, u"\u00E9te", false, 2);
  Bytes en = Key(Intl(Locale::kType_English), u"\u00E9te", false, 2);
  EXPECT_EQ(PrimaryPart(fr), PrimaryPart(en));
  EXPECT_NE(fr, en);
  EXPECT_LT(Key(Locale::kType_French, u"cote"), Key(Locale::kType_French, u"c\u00F4te"));
  // Accents compare from the end of the word: côte before coté in French,
  // after it in English.
  EXPECT_LT(Key(Locale::kType_French, u"c\u00F4te"), Key(Locale::kType_French, u"cot\u00E9"));
  EXPECT_LT(Key(Intl(Locale::kType_English), u"cot\u00E9"), Key(Intl(Locale::kType_English), u"c\u00F4te"));
}

// Length-prefixed byte strings for the comparison of name keys.
Bytes LP(std::initializer_list<uint8_t> body) {
  Bytes out{static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(CatalogKeyTest, Version12v2HackKeyCompare) {
  struct Case {
    Bytes a, b, suffix;
    bool accepted;
  };
  const Case cases[] = {
      // Equal keys (byte 1 is the length of the first sub-key).
      {LP({2, 9, 9}), LP({2, 9, 9}), LP({}), true},
      {LP({2, 9, 9}), LP({2, 9, 8}), LP({}), false},
      // The stored key carries non-zero bytes at its end.
      {LP({2, 9, 9}), LP({4, 9, 9, 7, 7}), LP({}), true},
      // ... but not when the extra bytes stop at a zero byte.
      {LP({2, 9, 9}), LP({4, 9, 9, 0, 7}), LP({}), false},
      // The stored key ends in the suffix sub-key (here with a zero byte, so
      // only removing the suffix helps).
      {LP({2, 9, 9, 0, 1}), LP({6, 9, 9, 0, 1, 7, 7, 0, 4}), LP({0, 0, 4}), true},
      {LP({2, 9, 9, 0, 1}), LP({6, 9, 9, 0, 1, 7, 7, 0, 5}), LP({0, 0, 4}), false},
      // A shorter stored key is never accepted.
      {LP({2, 9, 9}), LP({1, 9}), LP({}), false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(Catalog_International::Version12v2HackKeyCompare(c.a.data(), c.b.data(), c.suffix.data()),
              c.accepted)
        << "case " << i;
  }
}

}  // namespace
}  // namespace LanguageTailorings_test
}  // namespace Velmar
