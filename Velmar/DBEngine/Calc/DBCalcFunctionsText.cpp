// The basic text and logical bodies of DBDataArg: constants and tests,
// lengths and counts, case, extracting characters, words and values,
// replacing, trimming, quoting, and sorting and de-duplicating value lists.
//
// Positions: characters are graphemes (TextBuffer's boundaries), words
// are those of TextIterator under the value's locale, values are the lines
// of a return-separated list (ValueRanges).  Every extraction finds a
// start and an end and keeps what lies between; a count that is negative
// counts as 0.
#include <map>
#include <string>

#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcFunctionsShared.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

namespace DBCalcFunctions {

std::vector<size_t> GraphemeStarts(const unistring& text) {
  std::vector<size_t> starts;
  starts.reserve(text.size() + 1);
  TextBuffer buffer(text);
  unsigned pos = 0;
  while (pos < text.size()) {
    starts.push_back(pos);
    unsigned next = buffer.NextGrapheme(pos);
    if (next == TextBuffer::kNotFound || next <= pos) next = pos + 1;
    pos = next;
  }
  starts.push_back(text.size());
  return starts;
}

std::vector<std::pair<size_t, size_t>> ValueRanges(const unistring& text) {
  std::vector<std::pair<size_t, size_t>> values;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (end || text[i] == u'\n' || text[i] == u'\r' || text[i] == 0x2028 || text[i] == 0x2029) {
      if (!end || i > start) values.emplace_back(start, i);
      start = i + 1;
    }
  }
  return values;
}

}  // namespace DBCalcFunctions

namespace {

using DBCalcFunctions::GraphemeStarts;
using DBCalcFunctions::ValueLocale;
using DBCalcFunctions::ValueRanges;
using DBCalcFunctions::WholeArg;

long long DBCalcTextCount(const DBDataArg& arg) { return std::max<long long>(WholeArg(arg.NumberValue()), 0); }

}  // namespace

Error DBDataArg::True() {
  SetValue(true);
  return Error(0);
}

Error DBDataArg::False() {
  SetValue(false);
  return Error(0);
}

Error DBDataArg::ParagraphSign() {
  SetText(u"\r");
  return Error(0);
}

Error DBDataArg::GetAsBoolean() {
  SetValue(AsBool());
  return Error(0);
}

Error DBDataArg::IsEmpty() {
  SetValue(IsEmptyValue());
  return Error(0);
}

Error DBDataArg::IsValid() {
  bool valid = true;
  if (mType == kNumber) {
    if (!mNumber.IsValid()) {
      valid = false;
    } else if (!mNumber.IsEmpty()) {
      DateTime dt;
      switch (mDataType) {
        case kDBDataType_Date: valid = GetAsDate(dt); break;
        case kDBDataType_Time: valid = GetAsTime(dt); break;
        case kDBDataType_TimeStamp: valid = GetAsTimeStamp(dt); break;
        default: break;
      }
    }
  }
  SetValue(valid);
  return Error(0);
}

Error DBDataArg::Exact(const DBDataArg& b) {
  SetValue(TextValue() == b.TextValue());
  return Error(0);
}

Error DBDataArg::Length() {
  SetValue(int(GraphemeStarts(TextValue()).size() - 1));
  return Error(0);
}

Error DBDataArg::WordCount() {
  const TextBuffer buffer(TextValue());
  TextIterator it(buffer, ValueLocale());
  long long words = 0;
  while (it.GetNextValue()) {
    if (it.GetValueRange().start == it.GetValueRange().end) continue;
    while (it.GetNextWord()) ++words;
  }
  SetNumber(FixPt(0, FixPt()) = words);
  return Error(0);
}

Error DBDataArg::ValueCount() {
  SetValue(int(ValueRanges(TextValue()).size()));
  return Error(0);
}

namespace {

Error DBCalcTextFold(DBDataArg& arg, Unicode::CaseDirection direction) {
  TextBuffer buffer(arg.TextValue());
  Error e = buffer.FoldCase(direction, Locale::Type(ValueLocale()->GetCountryCode()), 0, TextBuffer::kNotFound);
  arg.SetText(buffer.Chars());
  return e;
}

}  // namespace

Error DBDataArg::Lower() { return DBCalcTextFold(*this, Unicode::kCaseDirection_Lower); }
Error DBDataArg::Upper() { return DBCalcTextFold(*this, Unicode::kCaseDirection_Upper); }

Error DBDataArg::Proper() {
  TextBuffer buffer(TextValue());
  Error e = buffer.ProperCase(ValueLocale());
  SetText(buffer.Chars());
  return e;
}

// ---------------------------------------------------------------------------
// Characters

Error DBDataArg::Left(const DBDataArg& b) {
  const unistring t = TextValue();
  const std::vector<size_t> starts = GraphemeStarts(t);
  const long long count = (long long)starts.size() - 1;
  const long long n = std::min(DBCalcTextCount(b), count);
  SetText(t.substr(0, starts[size_t(n)]));
  return Error(0);
}

Error DBDataArg::Right(const DBDataArg& b) {
  const unistring t = TextValue();
  const std::vector<size_t> starts = GraphemeStarts(t);
  const long long count = (long long)starts.size() - 1;
  const long long n = std::min(DBCalcTextCount(b), count);
  SetText(t.substr(starts[size_t(count - n)]));
  return Error(0);
}

Error DBDataArg::Middle(const DBDataArg& b, const DBDataArg& c) {
  const unistring t = TextValue();
  const std::vector<size_t> starts = GraphemeStarts(t);
  const long long count = (long long)starts.size() - 1;
  const long long start = std::max<long long>(WholeArg(b.NumberValue()), 1) - 1;
  const long long n = DBCalcTextCount(c);
  if (start >= count || n == 0) {
    SetText(unistring());
    return Error(0);
  }
  const long long end = n >= count - start ? count : start + n;
  SetText(t.substr(starts[size_t(start)], starts[size_t(end)] - starts[size_t(start)]));
  return Error(0);
}

// ---------------------------------------------------------------------------
// Words

Error DBDataArg::LeftWords(const DBDataArg& b) {
  const unistring t = TextValue();
  const long long n = DBCalcTextCount(b);
  const TextBuffer buffer(t);
  TextIterator it(buffer, ValueLocale());
  unsigned firstStart = 0, firstEnd = 0, lastStart = 0, lastEnd = 0;
  if (n == 0 || !it.FindWord(0, firstStart, firstEnd)) {
    SetText(unistring());
    return Error(0);
  }
  const unsigned index = unsigned(std::min<long long>(n - 1, 0xFFFFFFFEu));
  it.FindWord(index, lastStart, lastEnd);
  SetText(t.substr(firstStart, lastEnd > firstStart ? lastEnd - firstStart : 0));
  return Error(0);
}

Error DBDataArg::MiddleWords(const DBDataArg& b, const DBDataArg& c) {
  const unistring t = TextValue();
  const long long s = std::max<long long>(WholeArg(b.NumberValue()), 1);
  const long long n = DBCalcTextCount(c);
  const TextBuffer buffer(t);
  TextIterator it(buffer, ValueLocale());
  unsigned firstStart = 0, firstEnd = 0, lastStart = 0, lastEnd = 0;
  if (n == 0 || s - 1 > 0xFFFFFFFEll || !it.FindWord(unsigned(s - 1), firstStart, firstEnd)) {
    SetText(unistring());
    return Error(0);
  }
  const unsigned index = unsigned(std::min<long long>(s - 1 + n - 1, 0xFFFFFFFEll));
  it.FindWord(index, lastStart, lastEnd);
  SetText(t.substr(firstStart, lastEnd > firstStart ? lastEnd - firstStart : 0));
  return Error(0);
}

Error DBDataArg::RightWords(const DBDataArg& b) {
  const unistring t = TextValue();
  const long long n = DBCalcTextCount(b);
  const TextBuffer buffer(t);
  TextIterator it(buffer, ValueLocale());
  unsigned lastStart = 0, lastEnd = 0, firstStart = 0, firstEnd = 0;
  if (n == 0 || !it.FindWordFromEnd(0, lastStart, lastEnd)) {
    SetText(unistring());
    return Error(0);
  }
  const unsigned index = unsigned(std::min<long long>(n - 1, 0xFFFFFFFEll));
  it.FindWordFromEnd(index, firstStart, firstEnd);
  SetText(t.substr(firstStart, lastEnd > firstStart ? lastEnd - firstStart : 0));
  return Error(0);
}

// ---------------------------------------------------------------------------
// Values

namespace {

// The values first .. last (0-based, inclusive) with the breaks between
// them and one carriage return after.
void DBCalcTextSetValues(DBDataArg& arg, const unistring& t,
                         const std::vector<std::pair<size_t, size_t>>& values, size_t first, size_t last) {
  unistring out = t.substr(values[first].first, values[last].second - values[first].first);
  out.push_back(u'\r');
  arg.SetText(out);
}

}  // namespace

Error DBDataArg::LeftValues(const DBDataArg& b) {
  const unistring t = TextValue();
  const auto values = ValueRanges(t);
  const long long n = DBCalcTextCount(b);
  if (n == 0 || values.empty()) {
    SetText(unistring());
    return Error(0);
  }
  DBCalcTextSetValues(*this, t, values, 0, size_t(std::min<long long>(n, values.size())) - 1);
  return Error(0);
}

Error DBDataArg::MiddleValues(const DBDataArg& b, const DBDataArg& c) {
  const unistring t = TextValue();
  const auto values = ValueRanges(t);
  const long long s = std::max<long long>(WholeArg(b.NumberValue()), 1);
  const long long n = DBCalcTextCount(c);
  if (n == 0 || s > (long long)values.size()) {
    SetText(unistring());
    return Error(0);
  }
  const long long last = n >= (long long)values.size() - (s - 1) ? (long long)values.size() : s - 1 + n;
  DBCalcTextSetValues(*this, t, values, size_t(s - 1), size_t(last - 1));
  return Error(0);
}

Error DBDataArg::RightValues(const DBDataArg& b) {
  const unistring t = TextValue();
  const auto values = ValueRanges(t);
  const long long n = DBCalcTextCount(b);
  if (n == 0 || values.empty()) {
    SetText(unistring());
    return Error(0);
  }
  const size_t k = size_t(std::min<long long>(n, values.size()));
  DBCalcTextSetValues(*this, t, values, values.size() - k, values.size() - 1);
  return Error(0);
}

Error DBDataArg::GetValue(const DBDataArg& b) {
  const unistring t = TextValue();
  const auto values = ValueRanges(t);
  const long long n = WholeArg(b.NumberValue());
  if (n < 1 || n > (long long)values.size()) {
    SetText(unistring());
    return Error(0);
  }
  const auto& v = values[size_t(n - 1)];
  SetText(t.substr(v.first, v.second - v.first));
  return Error(0);
}

// ---------------------------------------------------------------------------
// Replacing, trimming, quoting

Error DBDataArg::Replace(const DBDataArg& start, const DBDataArg& count, const DBDataArg& replacement) {
  const unistring t = TextValue();
  const std::vector<size_t> starts = GraphemeStarts(t);
  const long long graphemes = (long long)starts.size() - 1;
  const long long s = WholeArg(start.NumberValue());
  const long long g = std::clamp<long long>(s < 0 ? -1 : s - 1, 0, graphemes);
  const long long k = std::min(DBCalcTextCount(count), graphemes - g);
  const size_t from = starts[size_t(g)];
  const size_t to = k > 0 ? starts[size_t(g + k)] : from;
  unistring out = t.substr(0, from);
  out += replacement.TextValue();
  out += t.substr(to);
  SetText(out);
  return Error(0);
}

Error DBDataArg::Trim() {
  unistring t = TextValue();
  size_t first = 0;
  while (first < t.size() && Unicode::ConvertToASCII(t[first]) == u' ') ++first;
  size_t last = t.size();
  if (last - first != 1)
    while (last > first && Unicode::ConvertToASCII(t[last - 1]) == u' ') --last;
  SetText(t.substr(first, last - first));
  return Error(0);
}

Error DBDataArg::Quote() {
  const unistring t = TextValue();
  unistring out;
  out.reserve(t.size() + 2);
  out.push_back(u'"');
  for (size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (Unicode::ConvertToASCII(c) == u'"' || c == 0x00B6) {
      out.push_back(u'\\');
      out.push_back(c);
    } else if (c == u'\\') {
      bool escape = i + 1 == t.size();
      if (!escape) {
        const char16_t next = t[i + 1];
        const char16_t ascii = Unicode::ConvertToASCII(next);
        escape = ascii == u'"' || ascii == u'\\' || next == 0x00B6 || next == u'\r';
      }
      if (escape) out.push_back(u'\\');
      out.push_back(c);
    } else if (c == u'\r') {
      out.push_back(char16_t(0x00B6));
    } else if (c == 0xE004) {
      out.push_back(u'\r');
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u'"');
  SetText(out);
  return Error(0);
}

// ---------------------------------------------------------------------------
// SortValues and UniqueValues

namespace {

// The sort key of one value as `type` under `intl` at `strength`: typed
// values first by a leading class byte (0 when the value does not read as
// the type, so such values sort first), then the number or date as a
// fixed-width key, or the collation key of the text.
std::string DBCalcTextSortKey(const unistring& value, int type, const International& intl, int strength,
                              bool descending) {
  std::string key;
  if (type == kDBDataType_Text) {
    uint8_t bytes[255];
    uint32_t length = sizeof bytes;
    intl.MakeKey(bytes, length, value.data(), uint32_t(value.size()), false, strength);
    key.assign(reinterpret_cast<const char*>(bytes), length);
  } else {
    DBDataArg arg(kDBStringData);
    arg.SetText(value);
    FixPt n;
    bool ok = false;
    DateTime dt;
    switch (type) {
      case kDBDataType_Number:
        n = arg.NumberValue();
        ok = n.IsValid() && !n.IsEmpty() && n.GetStatus() <= FixPt::kParseWithExtra;
        break;
      case kDBDataType_Date:
        ok = arg.GetAsDate(dt);
        if (ok) n = (long long)dt.GetDaysSinceEpoch();
        break;
      case kDBDataType_Time:
        ok = arg.GetAsTime(dt);
        if (ok) n = dt.GetSecsSinceMidnight();
        break;
      default:
        ok = arg.GetAsTimeStamp(dt);
        if (ok) n = dt.GetSecondsSinceEpoch();
        break;
    }
    if (!ok) {
      key.push_back('\0');
    } else {
      // Sign class, then the text of the magnitude padded to a fixed width
      // so that byte order is numeric order (negatives inverted).
      n.Round(FixPt::kMinPrecision);
      unistring digits;
      FixPt magnitude = n;
      if (magnitude.IsNegative()) magnitude.Negate();
      magnitude.GetFormattedText(32, FixPt::kMinPrecision, u'.', digits);
      const size_t point = digits.find(u'.');
      const size_t intDigits = point == unistring::npos ? digits.size() : point;
      std::string body(size_t(420) - std::min<size_t>(intDigits, 420), '0');
      for (char16_t c : digits) body.push_back(char(c));
      const bool negative = n.IsNegative() && !n.IsZero();
      if (negative)
        for (char& c : body) c = char(0xFF - uint8_t(c));
      key.push_back(negative ? '\1' : '\2');
      key += body;
    }
  }
  if (descending)
    for (char& c : key) c = char(0xFF - uint8_t(c));
  return key;
}

// `args` holds the arguments after the list (data type, locale name).
Error DBCalcTextSortOrUnique(DBDataArg& arg, const std::vector<DBDataArg*>& args, bool unique) {
  if (args.size() > 2 || ApplicationInfo::GetInstance().GetApplicationType() == 2) {
    arg.SetToNaN();
    return Error(0);
  }
  int type = kDBDataType_Text;
  bool descending = false;
  if (!args.empty()) {
    if (!args[0]) {
      arg.SetToNaN();
      return Error(0);
    }
    const long long t = WholeArg(args[0]->NumberValue());
    if (t != 0 && std::llabs(t) <= 5) {
      type = int(std::llabs(t));
      descending = t < 0;
    }
  }
  const International* intl = ValueLocale().GetInternational();
  if (args.size() > 1) {
    if (!args[1]) {
      arg.SetToNaN();
      return Error(0);
    }
    const unistring name = args[1]->TextValue();
    if (!name.empty()) {
      const Locale::Type localeType = Locale::GetTypeFromNonLocalizedName(name.c_str());
      if (localeType == 0) {
        arg.SetToNaN();
        return Error(0);
      }
      intl = &Locale::FixedInternationals(localeType);
    }
  }
  if (!intl) {
    arg.SetToNaN();
    return Error(0);
  }
  const unistring t = arg.TextValue();
  const auto values = ValueRanges(t);
  // Key -> positions in the list; a multimap keeps equal keys in list order.
  std::multimap<std::string, size_t> sorted;
  for (size_t i = 0; i < values.size(); ++i) {
    const unistring v = t.substr(values[i].first, values[i].second - values[i].first);
    std::string key = DBCalcTextSortKey(v, type, *intl, unique ? 1 : 3, descending);
    if (unique && sorted.count(key)) continue;
    sorted.emplace(std::move(key), i);
  }
  std::vector<size_t> order;
  order.reserve(sorted.size());
  for (const auto& entry : sorted) order.push_back(entry.second);
  if (unique) std::sort(order.begin(), order.end());
  unistring out;
  for (size_t i : order) {
    out += t.substr(values[i].first, values[i].second - values[i].first);
    out.push_back(u'\r');
  }
  arg.SetText(out);
  return Error(0);
}

}  // namespace

Error DBDataArg::SortValues(DBCalcSolver&, std::vector<DBDataArg*>& args) {
  const std::vector<DBDataArg*> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  return DBCalcTextSortOrUnique(*this, rest, false);
}

Error DBDataArg::UniqueValues(DBCalcSolver&, std::vector<DBDataArg*>& args) {
  const std::vector<DBDataArg*> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  return DBCalcTextSortOrUnique(*this, rest, true);
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsTextEntries[] = {
    {34, &DBDataArg::True},          {35, &DBDataArg::False},        {36, &DBDataArg::ParagraphSign},
    {62, &DBDataArg::GetAsBoolean},  {63, &DBDataArg::GetValue},     {78, &DBDataArg::IsEmpty},
    {81, &DBDataArg::Exact},         {82, &DBDataArg::Length},       {83, &DBDataArg::WordCount},
    {84, &DBDataArg::Lower},         {85, &DBDataArg::Upper},        {86, &DBDataArg::Proper},
    {87, &DBDataArg::Left},          {88, &DBDataArg::Middle},       {89, &DBDataArg::Right},
    {90, &DBDataArg::LeftWords},     {91, &DBDataArg::MiddleWords},  {92, &DBDataArg::RightWords},
    {93, &DBDataArg::LeftValues},    {94, &DBDataArg::MiddleValues}, {95, &DBDataArg::RightValues},
    {98, &DBDataArg::Replace},       {100, &DBDataArg::Trim},        {110, &DBDataArg::ValueCount},
    {226, &DBDataArg::Quote},        {2305, &DBDataArg::SortValues}, {2306, &DBDataArg::UniqueValues},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsTextRegistrar(kDBCalcFunctionsTextEntries);

}  // namespace

}  // namespace Velmar
