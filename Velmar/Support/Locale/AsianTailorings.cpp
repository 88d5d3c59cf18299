// Collation of Japanese, Chinese, Korean, Thai and Vietnamese.
//
// Japanese keys have six levels: kana share a primary per sound, voicing
// shows on level 2, size on level 3, iteration and prolongation on level 4,
// script (hiragana or katakana) on level 5 and width or enclosure on level
// 6; kanji take ranks in JIS X 0208 order.  Context rules (iteration marks,
// the prolonged sound mark) look only at the builder's ring of neighbouring
// code units.  Keys made for matching use a single index value per code
// unit instead.
//
// Chinese and Korean keys replace ideographs (and for Korean, jamo and
// syllables split into jamo) by ranks of generated tables
// (AsianRankTables.cpp); a rank r is the element (r + 19967, 0, 0).  Thai
// and Vietnamese adjust a few letters and signs.
//
// Every weight appended here is stored in index keys.
#include <array>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/KeyBuilder.h"
#include "Velmar/Support/Locale/LanguageInternational.h"

namespace Velmar {

namespace {

constexpr uint16_t kRankBase = 19967;
constexpr uint16_t kNoTailoringIndex = 0xFFFF;

inline uint16_t RankOf(const uint16_t* const table[256], char16_t c) {
  const uint16_t* page = table[c >> 8];
  return page ? page[c & 0xFF] : 0;
}

// ---- Kana descriptions -------------------------------------------------------

// The hiragana U+3041..U+3096 in code order.
constexpr char16_t kHiraganaFirst = 0x3041;
constexpr int kHiraganaCount = 0x3096 - 0x3041 + 1;

struct Kana {
  uint8_t n;      // the sound: the primary is 16384 + n
  uint8_t voice;  // 0 plain, 1 voiced, 2 semi-voiced
  uint8_t small;
  int8_t vowel;   // 0..4 for a, i, u, e, o; 5 for n; -1 for none
};

// ぁ あ ぃ い ぅ う ぇ え ぉ お か が き ぎ く ぐ け げ こ ご さ ざ し じ す ず せ ぜ そ ぞ
// た だ ち ぢ っ つ づ て で と ど な に ぬ ね の は ば ぱ ひ び ぴ ふ ぶ ぷ へ べ ぺ ほ ぼ ぽ
// ま み む め も ゃ や ゅ ゆ ょ よ ら り る れ ろ ゎ わ ゐ ゑ を ん ゔ ゕ ゖ
constexpr Kana kHiragana[kHiraganaCount] = {
    {0, 0, 1, 0},  {0, 0, 0, 0},  {2, 0, 1, 1},  {2, 0, 0, 1},  {4, 0, 1, 2},  {4, 0, 0, 2},
    {7, 0, 1, 3},  {7, 0, 0, 3},  {9, 0, 1, 4},  {9, 0, 0, 4},  {12, 0, 0, 0}, {12, 1, 0, 0},
    {14, 0, 0, 1}, {14, 1, 0, 1}, {16, 0, 0, 2}, {16, 1, 0, 2}, {19, 0, 0, 3}, {19, 1, 0, 3},
    {21, 0, 0, 4}, {21, 1, 0, 4}, {23, 0, 0, 0}, {23, 1, 0, 0}, {25, 0, 0, 1}, {25, 1, 0, 1},
    {27, 0, 0, 2}, {27, 1, 0, 2}, {29, 0, 0, 3}, {29, 1, 0, 3}, {31, 0, 0, 4}, {31, 1, 0, 4},
    {33, 0, 0, 0}, {33, 1, 0, 0}, {35, 0, 0, 1}, {35, 1, 0, 1}, {37, 0, 1, 2}, {37, 0, 0, 2},
    {37, 1, 0, 2}, {40, 0, 0, 3}, {40, 1, 0, 3}, {42, 0, 0, 4}, {42, 1, 0, 4}, {44, 0, 0, 0},
    {45, 0, 0, 1}, {46, 0, 0, 2}, {47, 0, 0, 3}, {48, 0, 0, 4}, {49, 0, 0, 0}, {49, 1, 0, 0},
    {49, 2, 0, 0}, {52, 0, 0, 1}, {52, 1, 0, 1}, {52, 2, 0, 1}, {55, 0, 0, 2}, {55, 1, 0, 2},
    {55, 2, 0, 2}, {58, 0, 0, 3}, {58, 1, 0, 3}, {58, 2, 0, 3}, {61, 0, 0, 4}, {61, 1, 0, 4},
    {61, 2, 0, 4}, {64, 0, 0, 0}, {65, 0, 0, 1}, {66, 0, 0, 2}, {67, 0, 0, 3}, {68, 0, 0, 4},
    {69, 0, 1, 0}, {69, 0, 0, 0}, {71, 0, 1, 2}, {71, 0, 0, 2}, {73, 0, 1, 4}, {73, 0, 0, 4},
    {76, 0, 0, 0}, {77, 0, 0, 1}, {78, 0, 0, 2}, {79, 0, 0, 3}, {80, 0, 0, 4}, {81, 0, 1, 0},
    {81, 0, 0, 0}, {83, 0, 0, 1}, {84, 0, 0, 3}, {85, 0, 0, 4}, {86, 0, 0, 5}, {4, 1, 0, 2},
    {12, 0, 1, -1}, {19, 0, 1, -1}};

// The small katakana U+31F0..U+31FF stand for these hiragana.
constexpr char16_t kSmallKatakanaSound[16] = {0x304F, 0x3057, 0x3059, 0x3068, 0x306C, 0x306F,
                                              0x3072, 0x3075, 0x3078, 0x307B, 0x3080, 0x3089,
                                              0x308A, 0x308B, 0x308C, 0x308D};
// The circled katakana U+32D0..U+32FE stand for these katakana.
constexpr char16_t kCircledKatakana[47] = {
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8,
    0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB,
    0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA,
    0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F0, 0x30F1, 0x30F2};

// The description of a full-width kana, with whether it is katakana.
bool DescribeKana(char16_t c, Kana& out, bool& katakana) {
  katakana = false;
  if (c >= 0x3041 && c <= 0x3096) {
    out = kHiragana[c - kHiraganaFirst];
    return true;
  }
  katakana = true;
  if (c >= 0x30A1 && c <= 0x30F6) {
    out = kHiragana[c - 0x60 - kHiraganaFirst];
    return true;
  }
  if (c >= 0x30F7 && c <= 0x30FA) {  // ヷ ヸ ヹ ヺ: voiced わ ゐ ゑ を
    static constexpr char16_t kBase[4] = {0x308F, 0x3090, 0x3091, 0x3092};
    out = kHiragana[kBase[c - 0x30F7] - kHiraganaFirst];
    out.voice = 1;
    return true;
  }
  if (c >= 0x31F0 && c <= 0x31FF) {
    out = kHiragana[kSmallKatakanaSound[c - 0x31F0] - kHiraganaFirst];
    out.small = 1;
    return true;
  }
  return false;
}

// The full-width katakana of a half-width one (U+FF66..U+FF9D), or 0.
char16_t FullWidthKatakana(char16_t c) {
  if (c < 0xFF66 || c > 0xFF9D || c == 0xFF70) return 0;
  return Unicode::sToKanaZenkaku[c - 0xFF65][0];
}

bool InKanaRange(char16_t c) {
  return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A0 && c <= 0x30FB) ||
         (c >= 0x31F0 && c <= 0x31FF);
}
bool IsVoicedMark(char16_t c) { return c == 0x3099 || c == 0x309A; }
bool IsKanji(char16_t c) {
  return (c >= 0x4E00 && c <= 0x9FCB) || (c >= 0x3400 && c <= 0x4DB5);
}

void AddJASortWeight(KeyBuilder& b, const JPN_International::JASortWeight& w) {
  b.AddNextWeights(w.primary, w.secondary, w.tertiary, w.level4, w.level5, w.level6);
}

// Index values of the matching keys, U+3040..U+30FF, built once from the
// orders below.
const std::array<uint16_t, 0xC0>& KanaIndexValues() {
  static const std::array<uint16_t, 0xC0> values = [] {
    std::array<uint16_t, 0xC0> v;
    v.fill(kNoTailoringIndex);
    static const char16_t kHira[] =
        u"ぁあぃいぅうゔぇえぉおゕかがきぎくぐゖけげこごさざしじすずせぜそぞただちぢっつづてでとど"
        u"なにぬねのはばぱひびぴふぶぷへべぺほぼぽまみむめもゃやゅゆょよゟらりるれろゎわゐゑをん";
    static const char16_t kKata[] =
        u"ァアィイゥウヴェエォオヵカガキギㇰクグヶケゲコゴヿサザㇱシジㇲスズセゼソゾタダチヂッツヅテデㇳトド"
        u"ナニㇴヌネノㇵハバパㇶヒビピㇷフブプㇸヘベペㇹホボポマミㇺムメモャヤュユョヨㇻラㇼリㇽルㇾレㇿロ"
        u"ヮワヷヰヸヱヹヲヺン";
    uint16_t n = 16384;
    for (const char16_t* p = kHira; *p; ++p) v[*p - 0x3040] = n++;
    n = 17408;
    for (const char16_t* p = kKata; *p; ++p) {
      if (*p >= 0x3040 && *p <= 0x30FF) v[*p - 0x3040] = n;
      ++n;
    }
    return v;
  }();
  return values;
}

// The index value of the small katakana U+31F0..U+31FF (numbered among the
// katakana).
uint16_t SmallKatakanaIndex(char16_t c) {
  static const char16_t kKata[] =
      u"ァアィイゥウヴェエォオヵカガキギㇰクグヶケゲコゴヿサザㇱシジㇲスズセゼソゾタダチヂッツヅテデㇳトド"
      u"ナニㇴヌネノㇵハバパㇶヒビピㇷフブプㇸヘベペㇹホボポマミㇺムメモャヤュユョヨㇻラㇼリㇽルㇾレㇿロ"
      u"ヮワヷヰヸヱヹヲヺン";
  uint16_t n = 17408;
  for (const char16_t* p = kKata; *p; ++p, ++n) {
    if (*p == c) return n;
  }
  return kNoTailoringIndex;
}

}  // namespace

// ---- Japanese ------------------------------------------------------------------

bool JPN_International::GetJASortWeight(char16_t c, JASortWeight& out) {
  out = JASortWeight{0, 0, 0, 0, 0, 0, 0};
  Kana k;
  bool katakana = false;
  uint16_t level6 = 3;
  char16_t kana = c;
  if (c >= 0x32D0 && c <= 0x32FE) {
    kana = kCircledKatakana[c - 0x32D0];
    level6 = 4;
  } else if (char16_t full = FullWidthKatakana(c)) {
    kana = full;
    level6 = 2;
  }
  if (DescribeKana(kana, k, katakana)) {
    static constexpr uint16_t kVoice[3] = {32, 232, 233};
    out = JASortWeight{0,  static_cast<uint16_t>(16384 + k.n), kVoice[k.voice],
                       static_cast<uint16_t>(k.small ? 14 : 13), 2,
                       static_cast<uint16_t>(katakana ? 17 : 14), level6};
    return true;
  }
  auto mark = [&out](uint16_t p, uint16_t s, uint16_t t) {
    out = JASortWeight{0, p, s, t, 0, 0, 0};
    return true;
  };
  switch (c) {
    case 0x3006: return mark(17515, 32, 2);
    case 0x3099: return mark(0, 232, 2);
    case 0x309A: return mark(0, 233, 2);
    case 0x309B: return mark(522, 232, 2);
    case 0x309C: return mark(522, 233, 2);
    case 0x309D: return mark(4572, 32, 2);
    case 0x309E: return mark(4572, 232, 2);
    case 0x309F: return mark(16459, 32, 2);
    case 0x30A0: return mark(562, 32, 2);
    case 0x30FB: return mark(563, 32, 2);
    case 0x30FC: return mark(4573, 32, 2);
    case 0x30FD: return mark(4574, 32, 2);
    case 0x30FE: return mark(4574, 232, 2);
    case 0x30FF: return mark(17432, 32, 2);
    case 0xFF65: return mark(563, 32, 18);
    case 0xFF70: return mark(4573, 32, 18);
    case 0xFF9E: return mark(0, 232, 18);
    case 0xFF9F: return mark(0, 233, 18);
    default: break;
  }
  if (uint16_t r = RankOf(sKanjiSortCode, c)) {
    out.primary = static_cast<uint16_t>(r + kRankBase);
    return true;
  }
  return false;
}

uint16_t JPN_International::GetIndexValue(char16_t c) {
  switch (c) {
    case 0x3099: case 0x309B: case 0xFF9E: return 500;
    case 0x309A: case 0x309C: case 0xFF9F: return 504;
    case 0x309D: case 0x309E: return 4572;
    case 0x30FC: case 0xFF70: return 4573;
    case 0x30FD: case 0x30FE: return 4574;
    case 0x30A0: return 562;
    case 0x30FB: return 563;
    case 0x3006: return 17515;
    default: break;
  }
  char16_t kana = c;
  if (c >= 0x32D0 && c <= 0x32FE) {
    kana = kCircledKatakana[c - 0x32D0];
  } else if (char16_t full = FullWidthKatakana(c)) {
    kana = full;
  }
  if (kana >= 0x3040 && kana <= 0x30FF) {
    uint16_t v = KanaIndexValues()[kana - 0x3040];
    if (v != kNoTailoringIndex) return v;
  }
  if (kana >= 0x31F0 && kana <= 0x31FF) return SmallKatakanaIndex(kana);
  if (uint16_t r = RankOf(sKanjiSortCode, c)) return static_cast<uint16_t>(r + kRankBase);
  return kNoTailoringIndex;
}

bool JPN_International::CanProlong(char16_t c, char16_t& repeated, bool small) const {
  Kana k;
  bool katakana = false;
  if (!DescribeKana(c, k, katakana) || k.vowel < 0) return false;
  if (k.vowel == 5) {
    repeated = c;
    return true;
  }
  static constexpr char16_t kSmallVowel[5] = {0x3041, 0x3043, 0x3045, 0x3047, 0x3049};
  char16_t v = kSmallVowel[k.vowel];
  if (!small) ++v;
  repeated = katakana ? static_cast<char16_t>(v + 0x60) : v;
  return true;
}

bool JPN_International::CanProlongHalfWidth(char16_t c, char16_t& repeated, bool small) {
  if (c < 0xFF66 || c > 0xFF9D || c == 0xFF70) return false;
  if (c == 0xFF9D) {
    repeated = c;
    return true;
  }
  Kana k;
  bool katakana = false;
  if (!DescribeKana(FullWidthKatakana(c), k, katakana) || k.vowel < 0 || k.vowel > 4) return false;
  static constexpr char16_t kSmall[4] = {0xFF67, 0xFF68, 0xFF69, 0xFF6A};  // ｧ ｨ ｩ ｪ
  static constexpr char16_t kLarge[4] = {0xFF71, 0xFF72, 0xFF73, 0xFF74};  // ｱ ｲ ｳ ｴ
  if (k.vowel == 4) {
    repeated = 0xFF75;  // ｵ
  } else {
    repeated = small ? kSmall[k.vowel] : kLarge[k.vowel];
  }
  return true;
}

char16_t JPN_International::GetRelaxedCharacter(char16_t c) const {
  if (c >= 0xFF60 && c <= 0xFF9F) {
    switch (c) {
      case 0xFF60: return 0x3000;
      case 0xFF61: return 0x3002;
      case 0xFF62: return 0x300C;
      case 0xFF63: return 0x300D;
      case 0xFF64: return 0x3001;
      case 0xFF65: return 0x30FB;
      case 0xFF70: return 0x30FC;
      case 0xFF9E: return 0x309B;
      case 0xFF9F: return 0x309C;
      default: return GetRelaxedCharacter(FullWidthKatakana(c));
    }
  }
  if (c < 0x3040 || c > 0x30FF) return c;
  if (c == 0x309E || c == 0x30FD || c == 0x30FE) return 0x309D;
  if (c == 0x30F3) return 0x3093;
  if (c >= 0x30F7 && c <= 0x30FA) {
    static constexpr char16_t kHa[4] = {0x306F, 0x3072, 0x3078, 0x307B};  // は ひ へ ほ
    return kHa[c - 0x30F7];
  }
  Kana k;
  bool katakana = false;
  if (!DescribeKana(c, k, katakana)) return c;
  switch (k.n) {
    case 0: return 0x3041;
    case 2: case 83: return 0x3043;
    case 4: return 0x3045;
    case 7: case 84: return 0x3047;
    case 9: case 85: return 0x3049;
    case 37: return 0x3063;
    case 69: return 0x3083;
    case 71: return 0x3085;
    case 73: return 0x3087;
    case 81: return 0x308E;
    default: break;
  }
  // The plain large hiragana of the sound.
  for (int i = 0; i < kHiraganaCount; ++i) {
    const Kana& h = kHiragana[i];
    if (h.n == k.n && h.voice == 0 && !h.small) return static_cast<char16_t>(kHiraganaFirst + i);
  }
  return c;
}

bool JPN_International::CheckStrings(KeyBuilder& b) const {
  char16_t c = b.CurrentChar(0);
  char16_t p1 = b.CurrentChar(-1);
  char16_t p2 = b.CurrentChar(-2);
  char16_t x1 = b.CurrentChar(1);
  JASortWeight w;
  switch (c) {
    case 0x3005:
      if (!IsKanji(p1)) return false;
      GetJASortWeight(p1, w);
      w.secondary = 276;
      AddJASortWeight(b, w);
      return true;
    case 0x309D:
    case 0x30FD:
      if (InKanaRange(p1)) {
        GetJASortWeight(p1, w);
        if (!IsVoicedMark(x1)) {
          w.level4 = 3;
          AddJASortWeight(b, w);
          return true;
        }
        AddJASortWeight(b, w);
        GetJASortWeight(x1, w);
        w.level4 = 3;
        AddJASortWeight(b, w);
        b.NextChar();
        return true;
      }
      if (IsVoicedMark(p1) && InKanaRange(p2)) {
        GetJASortWeight(p2, w);
        AddJASortWeight(b, w);
        GetJASortWeight(p1, w);
        w.level4 = 3;
        AddJASortWeight(b, w);
        b.NextChar();
        return true;
      }
      return false;
    case 0x30FC: {
      char16_t vowel = 0;
      if (CanProlong(p1, vowel, true) || (IsVoicedMark(p1) && CanProlong(p2, vowel, true))) {
        GetJASortWeight(vowel, w);
        w.level4 = 4;
        AddJASortWeight(b, w);
        return true;
      }
      return false;
    }
    case 0xFF70: {
      char16_t vowel = 0;
      bool voiced = p1 == 0xFF9E || p1 == 0xFF9F;
      if (CanProlongHalfWidth(p1, vowel, true) ||
          (voiced && CanProlongHalfWidth(p2, vowel, true))) {
        GetJASortWeight(vowel, w);
        w.level4 = 4;
        AddJASortWeight(b, w);
        return true;
      }
      return false;
    }
    case 0xFF9E:
    case 0xFF9F:
      if (p1 < 0xFF65 || p1 > 0xFF9D) return false;
      GetJASortWeight(c, w);
      w.tertiary = 2;
      AddJASortWeight(b, w);
      return true;
    default:
      return false;
  }
}

bool JPN_International::CheckTailoredBase(KeyBuilder& b) const {
  JASortWeight w;
  if (!GetJASortWeight(b.CurrentChar(0), w)) return false;
  AddJASortWeight(b, w);
  return true;
}

bool JPN_International::TailorWeights(KeyBuilder& b) const {
  if (b.IsMatching()) {
    unistring cluster;
    int marks = b.NormalizedCurrentChar(cluster);
    uint16_t v = GetIndexValue(cluster[0]);
    if (v == kNoTailoringIndex) return false;
    b.AddNextWeights(v, 0, 0);
    uint16_t second = GetIndexValue(cluster[1]);
    if (second != kNoTailoringIndex) b.AddNextWeights(second, 0, 0);
    for (int i = 0; i < marks; ++i) b.NextChar();
    return true;
  }
  return CheckStrings(b) || CheckTailoredBase(b);
}

// ---- Chinese -------------------------------------------------------------------------

namespace {
bool AddRank(KeyBuilder& b, const uint16_t* const table[256]) {
  char16_t c = b.CurrentChar(0);
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  uint16_t r = RankOf(table, c);
  if (r == 0) return false;
  b.AddNextWeights(static_cast<uint16_t>(r + kRankBase), 0, 0);
  return true;
}
}  // namespace

bool CHI_International::TailorWeights(KeyBuilder& b) const { return AddRank(b, sRankTable); }

bool CHI_stroke_International::TailorWeights(KeyBuilder& b) const {
  return AddRank(b, sRankTable);
}

// ---- Korean --------------------------------------------------------------------------

bool KOR_International::TailorWeights(KeyBuilder& b) const {
  char16_t c = b.CurrentChar(0);
  if (c >= 0xAC00 && c <= 0xD7A3) {
    uint32_t s = c - 0xAC00u;
    auto jamo = [&b](uint32_t j) {
      uint16_t r = RankOf(sRankTable, static_cast<char16_t>(j));
      if (r) b.AddNextWeights(static_cast<uint16_t>(r + kRankBase), 0, 0);
    };
    jamo(0x1100 + s / 588);
    jamo(0x1161 + (s / 28) % 21);
    uint32_t t = s % 28;
    if (t != 0) {
      jamo(0x11A7 + t);
    } else if (!b.IsMatching()) {
      b.AddNextWeights(kRankBase, 0, 0);
    }
    return true;
  }
  return AddRank(b, sRankTable);
}

// ---- Thai ------------------------------------------------------------------------------

bool TH_International::TailorWeights(KeyBuilder& b) const {
  char16_t c = b.CurrentChar(0);
  auto baseAnd = [&b](char16_t of, uint16_t p) {
    const Unicode::BaseSortWeight* w = Unicode::GetBaseSortWeight(of);
    b.AddNextWeights(*w);
    b.AddNextWeights(p, w->Secondary(), w->Tertiary());
  };
  auto sign = [&b](uint16_t tertiary) {
    b.AddNextWeights(0, 278, tertiary);
    return true;
  };
  switch (c) {
    case u'X': b.AddNextWeights(4186, 32, 8); return true;
    case u'x': b.AddNextWeights(4186, 32, 2); return true;
    case 0x200B: b.AddNextWeights(0, 0, 0); return true;
    case 0x0E24:
    case 0x0E26:
      if (b.CurrentChar(1) == 0x0E45) {
        baseAnd(c, 2);
        b.NextChar();
        return true;
      }
      baseAnd(c, 1);
      return false;  // the builder appends the base element once more
    case 0x0E44: baseAnd(c, 1); return true;
    case 0x0E45: baseAnd(0x0E44, 2); return true;
    case 0x0E4E: {
      const Unicode::BaseSortWeight* w = Unicode::GetBaseSortWeight(0x0E47);
      b.AddNextWeights(w->Primary(), static_cast<uint16_t>(w->Secondary() - 1), w->Tertiary());
      return true;
    }
    case 0x0E4C:
    case 0x0E4D: {
      const Unicode::BaseSortWeight* w = Unicode::GetBaseSortWeight(0x0E4B);
      b.AddNextWeights(w->Primary(), static_cast<uint16_t>(w->Secondary() + (c == 0x0E4C ? 1 : 2)),
                       w->Tertiary());
      return true;
    }
    case u' ': return sign(3);
    case u'-': return sign(4);
    case u'.':
      if (b.CurrentChar(1) != u'.') return sign(5);
      if (b.CurrentChar(2) == u'.') {
        b.NextChar();
        b.NextChar();
        return sign(6);
      }
      return false;
    case 0x0E2F: return sign(7);
    case 0x0E46: return sign(8);
    case 0x0E4F: return sign(9);
    case 0x0E5A: return sign(10);
    case 0x0E5B: return sign(11);
    default: return false;
  }
}

// ---- Vietnamese ------------------------------------------------------------------------

bool VI_International::TailorWeights(KeyBuilder& b) const {
  struct Letter {
    char16_t precomposed;  // 0: none
    char16_t letter;       // with `mark`, or alone when mark is 0
    char16_t mark;
    char16_t base;         // the lower-case base letter
    uint8_t k, t;
  };
  static const Letter kLetters[] = {
      {0x0103, 0, 0, u'a', 2, 0},      {0x0102, 0, 0, u'a', 2, 1},
      {0, u'a', 0x0306, u'a', 2, 0},   {0, u'A', 0x0306, u'a', 2, 1},
      {0x00E2, 0, 0, u'a', 3, 1},      {0x00C2, 0, 0, u'a', 3, 2},
      {0, u'a', 0x0302, u'a', 3, 1},   {0, u'A', 0x0302, u'a', 3, 2},
      {0x0111, 0, 0, u'd', 2, 0},      {0x0110, 0, 0, u'd', 2, 1},
      {0, u'd', 0x0335, u'd', 2, 0},   {0, u'D', 0x0335, u'd', 2, 1},
      {0x00EA, 0, 0, u'e', 2, 0},      {0x00CA, 0, 0, u'e', 2, 1},
      {0, u'e', 0x0302, u'e', 2, 0},   {0, u'E', 0x0302, u'e', 2, 1},
      {0x00F4, 0, 0, u'o', 2, 0},      {0x00D4, 0, 0, u'o', 2, 1},
      {0, u'o', 0x0302, u'o', 2, 1},   {0, u'O', 0x0302, u'o', 2, 0},
      {0x01A1, 0, 0, u'o', 3, 1},      {0x01A0, 0, 0, u'o', 3, 2},
      {0, u'o', 0x031B, u'o', 3, 1},   {0, u'O', 0x031B, u'o', 3, 2},
      {0x01B0, 0, 0, u'u', 2, 0},      {0x01AF, 0, 0, u'u', 2, 1},
      {0, u'u', 0x031B, u'u', 2, 0},   {0, u'U', 0x031B, u'u', 2, 1}};
  char16_t c = b.CurrentChar(0);
  char16_t next = b.CurrentChar(1);
  auto letter = [&b](char16_t base, uint8_t k, uint8_t t) {
    b.AddNextWeights(Unicode::GetBaseSortWeight(base)->Primary(), 32, 2);
    b.AddNextWeights(k, 0, t);
    return true;
  };
  for (const Letter& l : kLetters) {
    if (l.precomposed != 0 && l.precomposed == c) return letter(l.base, l.k, l.t);
    if (l.letter != 0 && l.letter == c && l.mark == next) {
      letter(l.base, l.k, l.t);
      b.NextChar();
      return true;
    }
  }
  switch (c) {
    case u'a': case u'A': return letter(u'a', 1, 0);
    case u'd': case u'D': return letter(u'd', 1, 0);
    case u'e': case u'E': return letter(u'e', 1, 0);
    case u'o': case u'O': return letter(u'o', 1, 0);
    case u'u': case u'U': return letter(u'u', 1, 0);
    default: break;
  }
  int tone = -1;
  switch (c) {
    case 0x0300: tone = 0; break;
    case 0x0309: tone = 1; break;
    case 0x0303: tone = 2; break;
    case 0x0301: tone = 3; break;
    case 0x0323: tone = 4; break;
    default: break;
  }
  if (tone >= 0) {
    b.AddNextWeights(*Unicode::GetBaseSortWeight(0x0300));
    b.AddNextWeights(0, static_cast<uint16_t>(53 + tone), 2);
    return true;
  }
  const Unicode::BaseSortWeight* w = Unicode::GetBaseSortWeight(c);
  if (c == 0x0340) {
    b.AddNextWeights(w->Primary(), static_cast<uint16_t>(w->Secondary() + 1), w->Tertiary());
    return true;
  }
  switch (w->Primary()) {
    case 1743: case 1799: case 1823: case 2053: case 2189:
      if (c == 0) return false;
      b.AddNextWeights(*w);
      b.AddNextWeights(1, 0, 0);
      return true;
    default:
      return false;
  }
}

}  // namespace Velmar
