// The Japanese text bodies of DBDataArg (kana and width conversions, kanji
// numerals, NumToJText) and TrimAll with its helper IntlTrimmer.
//
// The character mappings are the Unicode namespace's; these bodies decide
// which units go through them (the first unit of each grapheme, or every
// unit) and delete the voiced and semi-voiced marks a mapping consumed.
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcFunctionsShared.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/Support/Core/Unicode.h"

namespace Velmar {

namespace {

using DBCalcFunctions::GraphemeStarts;

// Maps the first unit of every grapheme with `map` (true when it maps).
template <typename Map>
unistring DBCalcJapaneseFirstUnits(const unistring& text, Map map) {
  unistring out = text;
  const std::vector<size_t> starts = GraphemeStarts(text);
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    char16_t c = 0;
    if (map(text[starts[i]], c)) out[starts[i]] = c;
  }
  return out;
}

// Maps every unit with `map`.
template <typename Map>
unistring DBCalcJapaneseEveryUnit(const unistring& text, Map map) {
  unistring out = text;
  for (char16_t& unit : out) {
    char16_t c = 0;
    if (map(unit, c)) unit = c;
  }
  return out;
}

}  // namespace

Error DBDataArg::Katakana() {
  SetText(DBCalcJapaneseFirstUnits(TextValue(), [](char16_t u, char16_t& c) { return Unicode::GetAsKatakana(u, c); }));
  return Error(0);
}

Error DBDataArg::Hiragana() {
  const unistring text = TextValue();
  const std::vector<size_t> starts = GraphemeStarts(text);
  unistring out;
  out.reserve(text.size());
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const size_t at = starts[i];
    const char16_t next = at + 1 < text.size() ? text[at + 1] : 0;
    char16_t c = 0;
    const int consumed = Unicode::GetAsHiragana(text[at], next, c);
    if (consumed > 0) {
      out.push_back(c);
      // The rest of the grapheme, less a mark the mapping combined.
      size_t from = at + size_t(consumed);
      if (from < starts[i + 1]) out.append(text, from, starts[i + 1] - from);
      else if (from > starts[i + 1]) ++i;  // the mark was a grapheme of its own
    } else {
      out.append(text, at, starts[i + 1] - at);
    }
  }
  SetText(out);
  return Error(0);
}

Error DBDataArg::KanaHankaku() {
  const unistring text = TextValue();
  unistring out, mapped;
  out.reserve(text.size());
  for (char16_t u : text) {
    if (Unicode::GetAsKanaHankaku(u, mapped) > 0)
      out += mapped;
    else
      out.push_back(u);
  }
  SetText(out);
  return Error(0);
}

Error DBDataArg::KanaZenkaku() {
  const unistring text = TextValue();
  unistring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = 0;
    const int consumed = Unicode::GetAsKanaZenkaku(text[i], i + 1 < text.size() ? text[i + 1] : 0, c);
    if (consumed > 0) {
      out.push_back(c);
      i += size_t(consumed) - 1;
    } else {
      out.push_back(text[i]);
    }
  }
  SetText(out);
  return Error(0);
}

Error DBDataArg::RomanHankaku() {
  SetText(DBCalcJapaneseEveryUnit(TextValue(), [](char16_t u, char16_t& c) { return Unicode::GetAsRomanHankaku(u, c); }));
  return Error(0);
}

Error DBDataArg::RomanZenkaku() {
  SetText(DBCalcJapaneseEveryUnit(TextValue(), [](char16_t u, char16_t& c) { return Unicode::GetAsRomanZenkaku(u, c); }));
  return Error(0);
}

Error DBDataArg::KanjiNumeral() {
  if (IsEmptyValue()) return Error(0);
  SetText(DBCalcJapaneseFirstUnits(TextValue(), [](char16_t u, char16_t& c) { return Unicode::GetAsKanjiNumeral(u, c); }));
  return Error(0);
}

Error DBDataArg::GetAsKanjiNumeral() {
  SetText(DBCalcJapaneseEveryUnit(TextValue(), [](char16_t u, char16_t& c) { return Unicode::GetAsKanjiNumeral(u, c); }));
  return Error(0);
}

Error DBDataArg::GetAsOldKanjiNumeral() {
  SetText(DBCalcJapaneseEveryUnit(TextValue(), [](char16_t u, char16_t& c) { return Unicode::GetAsOldKanjiNumeral(u, c); }));
  return Error(0);
}

// ---------------------------------------------------------------------------
// NumToJText

namespace {

const char16_t* const kDBCalcJapaneseSmallModern[4] = {u"", u"\u5341", u"\u767E", u"\u5343"};
const char16_t* const kDBCalcJapaneseSmallOld[4] = {u"", u"\u62FE", u"\u964C", u"\u9621"};
const char16_t* const kDBCalcJapaneseLargeModern[13] = {
    u"", u"\u4E07", u"\u5104", u"\u5146", u"\u4EAC", u"\u5793", u"\u3057",
    u"\u7A70", u"\u6E9D", u"\u6F97", u"\u6B63", u"\u8F09", u"\u6975"};
const char16_t* const kDBCalcJapaneseLargeOld[13] = {
    u"", u"\u842C", u"\u5104", u"\u5146", u"\u4EAC", u"\u5793", u"\u3057",
    u"\u7A63", u"\u6E9D", u"\u6F97", u"\u6B63", u"\u8F09", u"\u6975"};

// The integer digits written with Japanese units (separator 2: digits and
// large units; 3: digits, small and large units).
unistring DBCalcJapaneseUnits(unistring digits, int separator, int type) {
  const bool old = separator == 3 && type == 3;
  const char16_t* const* small = old ? kDBCalcJapaneseSmallOld : kDBCalcJapaneseSmallModern;
  const char16_t* const* large = old ? kDBCalcJapaneseLargeOld : kDBCalcJapaneseLargeModern;
  unistring out;
  // Beyond the largest unit the leading digits are written plainly.
  while (digits.size() > 49) {
    out.push_back(digits[0]);
    digits.erase(0, 1);
    size_t first = digits.find_first_not_of(u'0');
    digits.erase(0, first == unistring::npos ? digits.size() : first);
  }
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t d = digits[i];
    if (d == u'0') continue;
    const size_t fromRight = n - 1 - i;
    const size_t group = fromRight / 4, p = fromRight % 4;
    // Zeros up to the next nonzero digit, and whether it lies in this group.
    size_t next = i + 1;
    while (next < n && digits[next] == u'0') ++next;
    const size_t w = next - i - 1;
    const bool nextInGroup = next < n && (n - 1 - next) / 4 == group;
    if (separator == 2) {
      out.push_back(d);
      if (w > 0) out.append(nextInGroup ? w : p, u'0');
    } else {
      if (!(p > 0 && d == u'1' && type != 3)) out.push_back(d);
      if (p > 0) out += small[p];
    }
    if (!nextInGroup && group > 0) out += large[group];
  }
  return out;
}

}  // namespace

Error DBDataArg::NumToJText(const DBDataArg& b, const DBDataArg& c) {
  if (IsEmptyValue()) return Error(0);
  FixPt number = NumberValue();
  if (!number.IsValid() || number.GetStatus() == FixPt::kParseNoDigits) {
    SetToNaN();
    return Error(1218);
  }
  const int separator = int(int16_t(DBCalcFunctions::WholeArg(b.NumberValue())));
  const int type = int(int16_t(DBCalcFunctions::WholeArg(c.NumberValue())));
  unistring text;
  if (separator != 2 && separator != 3) {
    number.GetFormattedText(32, number.GetPrecision(), u'.', text);
    // GetFormattedText pads to the places; drop zeros after the point.
    const size_t point = text.find(u'.');
    if (point != unistring::npos) {
      size_t end = text.size();
      while (end > point + 1 && text[end - 1] == u'0') --end;
      if (end == point + 1) --end;
      text.erase(end);
    }
    if (separator == 1) {
      size_t at = text.find(u'.');
      if (at == unistring::npos) at = text.size();
      const size_t first = (!text.empty() && (text[0] == u'-' || text[0] == u'+')) ? 1 : 0;
      while (at > first + 3) {
        at -= 3;
        text.insert(at, 1, u',');
      }
    }
  } else {
    FixPt whole = number;
    if (whole.IsNegative()) whole.Negate();
    whole.Truncate(0);
    unistring digits;
    whole.GetFormattedText(32, 0, u'.', digits);
    if (number.IsNegative() && !number.IsZero()) text.push_back(u'-');
    text += DBCalcJapaneseUnits(digits, separator, type);
    if (!number.IsWholeNumber()) {
      unistring plain;
      number.GetText(plain, u'.');
      const size_t point = plain.find(u'.');
      if (point != unistring::npos) text += plain.substr(point);
    }
  }
  SetText(text);
  switch (type) {
    case 1: return RomanZenkaku();
    case 2: return GetAsKanjiNumeral();
    case 3: return GetAsOldKanjiNumeral();
    default: return Error(0);
  }
}

// ---------------------------------------------------------------------------
// TrimAll

// The state of one TrimAll: the text, edited in place, and how spaces are
// treated.  Character types: 0 control, 1 Roman (below U+2F00), 2 space,
// 3 ideographic space, 4 non-Roman.
class IntlTrimmer {
 public:
  IntlTrimmer(unistring& text, bool wideSpaces, int32_t trimType)
      : mText(text), mTrimType(trimType), mWideSpaces(wideSpaces) {}

  static int GetCharType(char16_t c) {
    if (c < 0x20) return 0;
    if (c == 0x20) return 2;
    if (c == 0x3000) return 3;
    return IsRoman(c) ? 1 : 4;
  }
  static bool IsRoman(char16_t c) { return (c >> 8) < 0x2F; }
  bool IsSpace(char16_t c) const { return c == 0x20 || (mWideSpaces && c == 0x3000); }

  void DoTrimAll() {
    if (mText.empty()) return;
    size_t lead = 0;
    while (lead < mText.size() && IsSpace(mText[lead])) ++lead;
    mText.erase(0, lead);
    if (mTrimType == 1)
      TrimRomanBoundaries();
    else
      TrimRuns();
  }

 private:
  // The type a trimmer sees: spaces (with wide spaces) as 2.
  int TypeAt(size_t i) const { return IsSpace(mText[i]) ? 2 : GetCharType(mText[i]); }
  // The end of the run of equal type that starts at `pos`.
  size_t NextPos(size_t pos) const {
    const int type = TypeAt(pos);
    while (pos < mText.size() && TypeAt(pos) == type) ++pos;
    return pos;
  }

  void TrimRomanBoundaries() {
    size_t pos = 0;
    while (pos < mText.size()) {
      const size_t boundary = NextPos(pos);
      if (boundary >= mText.size()) break;
      const int prev = TypeAt(boundary - 1);
      size_t end = boundary;
      while (end < mText.size() && IsSpace(mText[end])) ++end;
      if (end >= mText.size()) {
        mText.erase(boundary);
        break;
      }
      const int next = TypeAt(end);
      const bool spaced = (prev == 1 && (next == 1 || next == 4)) || (prev == 4 && next == 1);
      if (spaced) {
        mText.replace(boundary, end - boundary, u" ");
        pos = boundary + 1;
      } else {
        mText.erase(boundary, end - boundary);
        pos = boundary;
      }
    }
  }

  void TrimRuns() {
    size_t i = 0;
    while (i < mText.size()) {
      if (!IsSpace(mText[i])) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < mText.size() && IsSpace(mText[end])) ++end;
      bool remove = end >= mText.size() || mTrimType == 3;
      if (!remove) {
        const bool before = !IsRoman(mText[i - 1]), after = !IsRoman(mText[end]);
        remove = mTrimType == 2 ? (before && after) : (before || after);
      }
      if (remove) {
        mText.erase(i, end - i);
      } else {
        mText.replace(i, end - i, u" ");
        ++i;
      }
    }
  }

  unistring& mText;
  int32_t mTrimType;
  bool mWideSpaces;
};

Error DBDataArg::TrimAll(const DBDataArg& b, const DBDataArg& c) {
  unistring text = TextValue();
  const bool wide = DBCalcFunctions::WholeArg(b.NumberValue()) != 0;
  const long long t = DBCalcFunctions::WholeArg(c.NumberValue());
  IntlTrimmer trimmer(text, wide, int32_t(std::clamp<long long>(t, INT32_MIN, INT32_MAX)));
  trimmer.DoTrimAll();
  SetText(text);
  return Error(0);
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsJapaneseEntries[] = {
    {235, &DBDataArg::KanjiNumeral}, {236, &DBDataArg::NumToJText},   {237, &DBDataArg::Katakana},
    {238, &DBDataArg::Hiragana},     {239, &DBDataArg::KanaHankaku},  {240, &DBDataArg::KanaZenkaku},
    {241, &DBDataArg::RomanHankaku}, {242, &DBDataArg::RomanZenkaku}, {243, &DBDataArg::TrimAll},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsJapaneseRegistrar(kDBCalcFunctionsJapaneseEntries);

}  // namespace

}  // namespace Velmar
