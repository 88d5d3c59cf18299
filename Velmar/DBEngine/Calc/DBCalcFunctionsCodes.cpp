// The conversion bodies of DBDataArg: path forms, character codes, the
// date, time, timestamp and number views of a value, URL encoding, SVG and
// CSS markup, PatternCount, Position and Abs.
#include "Velmar/Network/URL/QNURLParser.h"
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcFunctionsShared.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/SystemFontManager.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

namespace {

using DBCalcFunctions::GraphemeStarts;
using DBCalcFunctions::ValueLocale;
using DBCalcFunctions::WholeArg;

bool DBCalcCodesRefused() { return ApplicationInfo::GetInstance().GetApplicationType() == 2; }

}  // namespace

// ---------------------------------------------------------------------------
// Paths

Error DBDataArg::PosixPath(DBExpressionEnv&) {
  SetNumber(FixPt(1, FixPt(FixPt::kMinPrecision)));
  return Error(0);
}
Error DBDataArg::WinPath(DBExpressionEnv&) {
  SetNumber(FixPt(2, FixPt(FixPt::kMinPrecision)));
  return Error(0);
}
Error DBDataArg::URLPath(DBExpressionEnv&) {
  SetNumber(FixPt(3, FixPt(FixPt::kMinPrecision)));
  return Error(0);
}

Error DBDataArg::ConvertFromQNPath(DBExpressionEnv&, const DBDataArg& form) {
  if (DBCalcCodesRefused()) {
    SetToNaN();
    return Error(4);
  }
  UniversalPath path;
  if (!path.SetUserEntryFormat(TextValue())) return Error(826);
  SetToNaN();
  unistring out;
  Error e(826);
  switch (WholeArg(form.NumberValue())) {
    case 1: e = path.GetPosixPath(out); break;
    case 2: e = path.GetWinPath(out); break;
    case 3: {
      const std::string url = path.GetAsURL();
      e = Error(5);
      if (!url.empty() && out.ConvertFromNonUnichars(url.data(), uint32_t(url.size()), Unicode::kEncoding_UTF8))
        e = Error(0);
      break;
    }
    default: break;
  }
  if (e.code == 0) SetText(out);
  return e;
}

Error DBDataArg::ConvertToQNPath(DBExpressionEnv&, const DBDataArg& form) {
  if (DBCalcCodesRefused()) {
    SetToNaN();
    return Error(4);
  }
  const unistring text = TextValue();
  SetToNaN();
  UniversalPath path;
  Error e(826);
  switch (WholeArg(form.NumberValue())) {
    case 1: e = path.SetWithPosixPath(text); break;
    case 2: e = path.SetWithWinPath(text); break;
    case 3: e = QNURLParser(text).GetAsUniversalPath(path) ? Error(0) : Error(5); break;
    default: break;
  }
  if (e.code == 0) SetText(path.GetUserEntryFormat());
  return e;
}

// ---------------------------------------------------------------------------
// Character codes

Error DBDataArg::Code(DBExpressionEnv&) {
  const unistring text = TextValue();
  if (text.empty()) {
    SetText(unistring());
    return Error(0);
  }
  if (text.size() > 80) {
    SetToNaN();
    return Error(503);
  }
  // 80 units of five digits: up to 400 integer digits, within FixPt's
  // 90 limbs.
  FixPt n(0, FixPt(FixPt::kMinPrecision)), scaled(FixPt::kMinPrecision);
  for (size_t i = text.size(); i-- > 0;) {
    n.Multiply(100000u, scaled);
    n = scaled;
    n.Add(unsigned(text[i]));
  }
  SetNumber(n);
  return Error(0);
}

Error DBDataArg::Char(DBExpressionEnv&) {
  FixPt n = NumberValue();
  if (!n.IsValid()) {
    SetText(unistring());
    return Error(503);
  }
  n.Truncate(0);
  unistring out;
  const FixPt base(100000, n);
  while (!(n < 1)) {
    FixPt quotient(0, n), rest(0, n);
    n.Divide(100000u, quotient);
    quotient.Truncate(0);
    FixPt product(0, n);
    quotient.Multiply(base, product);
    n.Subtract(product, rest);
    const unsigned unit = unsigned(rest.AsLongLong()) % 65536u;
    if (unit != 0) out.push_back(char16_t(unit));
    n = quotient;
  }
  SetText(out);
  return Error(0);
}

// ---------------------------------------------------------------------------
// Views of a value

Error DBDataArg::GetAsDate() {
  if (IsEmptyValue()) {
    SetText(unistring());
    return Error(0);
  }
  DateTime dt;
  if (!GetAsDate(dt)) return Error(500);
  SetDateTime(dt, kDBDataType_Date);
  return Error(0);
}

Error DBDataArg::GetAsTime() {
  if (IsEmptyValue()) return Error(0);
  DateTime dt;
  if (!GetAsTime(dt)) return Error(501);
  SetDateTime(dt, kDBDataType_Time);
  return Error(0);
}

Error DBDataArg::GetAsTimestamp() {
  if (IsEmptyValue()) return Error(0);
  DateTime dt;
  if (!GetAsTimeStamp(dt)) return Error(500);
  SetDateTime(dt, kDBDataType_TimeStamp);
  return Error(0);
}

Error DBDataArg::GetAsNumber() {
  if (IsEmptyValue()) return Error(0);
  FixPt n = NumberValue();
  if (n.IsValid() && n.GetStatus() == FixPt::kParseNoDigits) {
    FixPt empty(0, n);
    empty.SetEmpty(true);
    SetNumber(empty);
    return Error(0);
  }
  if (n.IsValid() && n.GetStatus() == FixPt::kParseWithExtra) {
    FixPt clean(0, n);
    n.Add(FixPt(0, n), clean);  // arithmetic results are clean numbers
    n = clean;
  }
  SetNumber(n);
  return Error(0);
}

Error DBDataArg::GetAsURLEncoded(DBExpressionEnv&) {
  Text text(TextValue());
  text.URLEncode();
  SetText(text.GetBuffer().Chars());
  return Error(0);
}

Error DBDataArg::GetAsSVG() {
  const Text source(TextValue());
  Text out;
  source.GetAsSVG(out, FontMapper());
  SetText(out.GetBuffer().Chars());
  return Error(0);
}

Error DBDataArg::GetAsCSS() {
  const Text source(TextValue());
  Text out;
  source.GetAsCSS(out, FontMapper(), unistring());
  SetText(out.GetBuffer().Chars());
  return Error(0);
}

// ---------------------------------------------------------------------------
// Searching

Error DBDataArg::PatternCount(const DBDataArg& b) {
  const unistring text = TextValue(), search = b.TextValue();
  long long count = 0;
  if (!text.empty() && !search.empty() && search.size() <= text.size()) {
    const TextBuffer buffer(text), pattern(search);
    const Locale::Type type = Locale::Type(ValueLocale()->GetCountryCode());
    unsigned pos = 0;
    while (pos < text.size()) {
      const unsigned hit = buffer.FindFoldingCase(pattern, pos, type);
      if (hit == TextBuffer::kNotFound) break;
      ++count;
      pos = hit + unsigned(search.size());
    }
  }
  FixPt n(0, FixPt(FixPt::kMinPrecision));
  n = count;
  SetNumber(n);
  return Error(0);
}

Error DBDataArg::Position(const DBDataArg& b, const DBDataArg& c, const DBDataArg& d) {
  if (IsEmptyValue() && b.IsEmptyValue() && c.IsEmptyValue() && d.IsEmptyValue()) {
    SetText(unistring());
    return Error(0);
  }
  const unistring text = TextValue(), search = b.TextValue();
  const long long start = std::max<long long>(WholeArg(c.NumberValue()), 0);
  const long long occurrence = WholeArg(d.NumberValue());
  const std::vector<size_t> starts = GraphemeStarts(text);
  const long long graphemes = (long long)starts.size() - 1;
  // The starting index: the code unit of grapheme `start` (0 and 1 both
  // the first); past the end when there is no such grapheme.
  const long long skip = std::max<long long>(start - 1, 0);
  size_t from = skip < graphemes ? starts[size_t(skip)] : text.size() + 1;
  long long result = 0;
  if (!search.empty() && from <= text.size() && occurrence != 0) {
    const TextBuffer buffer(text), pattern(search);
    const Text graphemeText(text);
    const Locale::Type type = Locale::Type(ValueLocale()->GetCountryCode());
    if (occurrence > 0) {
      unsigned pos = unsigned(from);
      for (long long found = 0; pos <= text.size();) {
        const unsigned hit = buffer.FindFoldingCase(pattern, pos, type);
        if (hit == TextBuffer::kNotFound) break;
        if (++found == occurrence) {
          result = graphemeText.GetGraphemeCountFromPosition(hit);
          break;
        }
        pos = hit + unsigned(search.size());
      }
    } else {
      if (from >= text.size()) from = text.empty() ? 0 : text.size() - 1;
      long long pos = (long long)from;
      for (long long found = 0; pos >= 0;) {
        const unsigned hit = buffer.FindPrevLiteralFoldingCase(search.data(), unsigned(pos),
                                                               unsigned(search.size()), type);
        if (hit == TextBuffer::kNotFound) break;
        if (++found == -occurrence) {
          result = graphemeText.GetGraphemeCountFromPosition(hit);
          break;
        }
        pos = (long long)hit - (long long)search.size();
      }
    }
  }
  FixPt n(0, FixPt(FixPt::kMinPrecision));
  n = result;
  SetNumber(n);
  return Error(0);
}

Error DBDataArg::Abs() {
  if (IsEmptyValue() || IsQuestion()) return Error(0);
  const DBDataType type = GetDataType();
  if (type == kDBDataType_Time || type == kDBDataType_TimeStamp) {
    FixPt n = NumberValue();
    if (n.IsNegative()) n.Negate();
    SetNumber(n, type);
    return Error(0);
  }
  FixPt n = NumberValue();
  if (!n.IsValid()) return Error(0);
  if (n.IsNegative() && !n.IsZero()) n.Negate();
  SetNumber(n);
  return Error(0);
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsCodesEntries[] = {
    {96, &DBDataArg::PatternCount},   {97, &DBDataArg::Position},
    {105, static_cast<DBCalcDispatch::Op>(&DBDataArg::GetAsTimestamp)},
    {106, static_cast<DBCalcDispatch::Op>(&DBDataArg::GetAsTime)},
    {107, static_cast<DBCalcDispatch::Op>(&DBDataArg::GetAsDate)},
    {108, &DBDataArg::GetAsSVG},      {109, &DBDataArg::GetAsCSS},
    {2908, &DBDataArg::PosixPath},    {2909, &DBDataArg::URLPath},
    {2910, &DBDataArg::WinPath},      {3200, &DBDataArg::GetAsURLEncoded},
    {3202, &DBDataArg::Code},         {3203, &DBDataArg::Char},
    {3512, &DBDataArg::ConvertFromQNPath}, {3513, &DBDataArg::ConvertToQNPath},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsCodesRegistrar(kDBCalcFunctionsCodesEntries);

}  // namespace

}  // namespace Velmar
