// The substitution, serial-increment and filter bodies of DBDataArg, and
// the constants of LookupNext.
//
// IncrementSerialNumber is also the engine's rule for the serial numbers
// of auto-entered fields: it adds to the last run of decimal digits of a
// text and keeps the run's width and its digit forms.
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcFunctionsShared.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

using DBCalcFunctions::GraphemeStarts;
using DBCalcFunctions::ValueLocale;
using DBCalcFunctions::ValueRanges;

// One substitution: every occurrence of `search`, code unit for code unit,
// replaced by `replacement`; the search goes on after the inserted text.
// Nothing changes when the search is empty or longer than the text.
void InternalSubstitute(DBDataArg& arg, const unistring& search, const unistring& replacement) {
  const unistring text = arg.TextValue();
  if (text.empty() || search.empty() || text.size() < search.size()) return;
  unistring out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t hit = text.find(search, pos);
    if (hit == unistring::npos) break;
    out.append(text, pos, hit - pos);
    out += replacement;
    pos = hit + search.size();
  }
  out.append(text, pos, unistring::npos);
  arg.SetText(out);
}

}  // namespace

Error DBDataArg::Substitute(DBCalcSolver& solver, std::vector<DBDataArg*>& args) {
  const std::vector<const DBCalc*>* nodes = solver.GetVarArgNodes();
  const bool listForm = nodes && nodes->size() > 1 && (*nodes)[1] && (*nodes)[1]->IsList();
  if (listForm) {
    for (size_t i = 1; i < nodes->size(); ++i) {
      const DBCalc* node = (*nodes)[i];
      if (!node || !node->IsList()) break;
      const auto& items = static_cast<const DBListArg*>(node)->GetItems();
      if (items.size() < 2) break;
      DBDataArg* search = items[0] ? items[0]->AsDataArg() : nullptr;
      DBDataArg* replacement = items[1] ? items[1]->AsDataArg() : nullptr;
      if (!search || !replacement) break;
      InternalSubstitute(*this, search->TextValue(), replacement->TextValue());
    }
    return Error(0);
  }
  if (args.size() < 3 || !args[1] || !args[2]) return Error(0);
  InternalSubstitute(*this, args[1]->TextValue(), args[2]->TextValue());
  return Error(0);
}

Error DBDataArg::IncrementSerialNumber(unistring& text, const FixPt& incrementIn, const Locale& locale) {
  const char16_t decimalPoint = u'.';
  (void)locale;
  FixPt increment = incrementIn;
  if (!increment.IsValid() || increment.IsEmpty()) increment = FixPt(0, FixPt());
  increment.Truncate(0);
  if (text.empty()) text = u"1";
  // The last decimal digit and the run of digits that ends with it.
  size_t end = text.size();
  while (end > 0 && Unicode::GetCategory(text[end - 1]) != Unicode::kCat_DecimalDigit) --end;
  if (end == 0) {
    unistring digits;
    increment.GetText(digits, decimalPoint);
    text += digits;
    return Error(0);
  }
  size_t start = end - 1;
  while (start > 0 && Unicode::GetCategory(text[start - 1]) == Unicode::kCat_DecimalDigit) --start;
  bool fullWidth = false;
  unistring run;
  for (size_t i = start; i < end; ++i) {
    const char16_t c = text[i];
    if (c >= 0xFF10 && c <= 0xFF19) fullWidth = true;
    run.push_back(Unicode::ConvertToASCII(c));
  }
  FixPt n(FixPt::kMinPrecision);
  n.Set(run.data(), run.size(), decimalPoint, 0);
  FixPt sum(FixPt::kMinPrecision);
  n.Add(increment, sum);
  unistring written;
  sum.GetFormattedText(32, 0, decimalPoint, written);
  if (written.size() < run.size()) written.insert(0, run.size() - written.size(), u'0');
  if (fullWidth)
    for (char16_t& c : written) c = char16_t(c + 0xFEE0);
  text.replace(start, end - start, written);
  return Error(0);
}

Error DBDataArg::SerialIncrement(const DBDataArg& b) {
  unistring text = TextValue();
  FixPt increment = b.NumberValue();
  if (text.empty()) {
    unistring out;
    if (increment.IsValid() && !increment.IsEmpty()) increment.GetText(out, u'.');
    SetText(out);
    return Error(0);
  }
  Error e = IncrementSerialNumber(text, increment, ValueLocale());
  SetText(text);
  return e;
}

Error DBDataArg::Filter(const DBDataArg& b) {
  const unistring text = TextValue();
  const unistring filter = b.TextValue();
  const TextBuffer filterBuffer(filter);
  const std::vector<size_t> starts = GraphemeStarts(text);
  unistring out;
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const unistring grapheme = text.substr(starts[i], starts[i + 1] - starts[i]);
    if (filterBuffer.FindGrapheme(grapheme.data(), 0, unsigned(grapheme.size())) != TextBuffer::kNotFound)
      out += grapheme;
  }
  SetText(out);
  return Error(0);
}

Error DBDataArg::FilterValues(const DBDataArg& b) {
  const unistring text = TextValue();
  const unistring filter = b.TextValue();
  const TextBuffer textBuffer(text), filterBuffer(filter);
  const auto values = ValueRanges(text);
  const auto filters = ValueRanges(filter);
  const Locale::Type type = Locale::Type(ValueLocale()->GetCountryCode());
  unistring out;
  for (const auto& v : values) {
    bool match = false;
    for (const auto& f : filters) {
      if (TextBuffer::IsMatchFoldingCase(textBuffer, unsigned(v.first), unsigned(v.second - v.first), filterBuffer,
                                         unsigned(f.first), unsigned(f.second - f.first), type)) {
        match = true;
        break;
      }
    }
    if (!match) continue;
    out.append(text, v.first, v.second - v.first);
    // The break that ended the value, or a carriage return for the last.
    out.push_back(v.second < text.size() ? text[v.second] : u'\r');
  }
  SetText(out);
  return Error(0);
}

Error DBDataArg::NextLower() {
  SetNumber(FixPt(0, FixPt(FixPt::kMinPrecision)));
  return Error(0);
}

Error DBDataArg::Higher() {
  SetNumber(FixPt(1, FixPt(FixPt::kMinPrecision)));
  return Error(0);
}

Error DBDataArg::Self(DBExpressionEnv& env) {
  Error e;
  const DBDataArg* value = env.mSelfEvaluator.GetSelfData(env, e);
  if (value) {
    SetValue(*value);
    SetFieldSpec(value->GetFieldSpec());
    mOpcode = value->GetOpcode();
  } else {
    Clear();
  }
  return e;
}

Error DBDataArg::IndexItems(DBCalcSolver&, std::vector<DBDataArg*>&) {
  SetToNaN();
  return Error(1224);
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsSubstituteEntries[] = {
    {99, &DBDataArg::Substitute},   {101, &DBDataArg::Filter},       {102, &DBDataArg::FilterValues},
    {111, &DBDataArg::SerialIncrement}, {188, &DBDataArg::NextLower}, {189, &DBDataArg::Higher},
    {2300, &DBDataArg::IndexItems}, {2900, &DBDataArg::Self},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsSubstituteRegistrar(kDBCalcFunctionsSubstituteEntries);

}  // namespace

}  // namespace Velmar
