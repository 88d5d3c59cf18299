// The text-formatting constants and RGB of DBDataArg.
//
// The style constants are face bits and the script constants code sets:
// plain numbers with 16 decimal places that formulas add together and hand
// to TextStyleAdd, TextStyleRemove, TextFont and TextFontRemove.  RGB
// builds the colour number red × 65536 + green × 256 + blue in decimal,
// without clamping.
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"

namespace Velmar {

namespace {

Error DBCalcFormatConstant(DBDataArg& arg, int value) {
  arg.SetNumber(FixPt(value, FixPt(FixPt::kMinPrecision)));
  return Error(0);
}

}  // namespace

// Face bits.
Error DBDataArg::Plain() { return DBCalcFormatConstant(*this, 0); }
Error DBDataArg::Strikethrough() { return DBCalcFormatConstant(*this, 1); }
Error DBDataArg::SmallCaps() { return DBCalcFormatConstant(*this, 2); }
Error DBDataArg::Superscript() { return DBCalcFormatConstant(*this, 4); }
Error DBDataArg::Subscript() { return DBCalcFormatConstant(*this, 8); }
Error DBDataArg::Uppercase() { return DBCalcFormatConstant(*this, 16); }
Error DBDataArg::Lowercase() { return DBCalcFormatConstant(*this, 32); }
Error DBDataArg::Titlecase() { return DBCalcFormatConstant(*this, 48); }
Error DBDataArg::WordUnderline() { return DBCalcFormatConstant(*this, 64); }
Error DBDataArg::DoubleUnderline() { return DBCalcFormatConstant(*this, 128); }
Error DBDataArg::Bold() { return DBCalcFormatConstant(*this, 256); }
Error DBDataArg::Italic() { return DBCalcFormatConstant(*this, 512); }
Error DBDataArg::Underline() { return DBCalcFormatConstant(*this, 1024); }
Error DBDataArg::HighlightYellow() { return DBCalcFormatConstant(*this, 4096); }
Error DBDataArg::Condense() { return DBCalcFormatConstant(*this, 8192); }
Error DBDataArg::Extend() { return DBCalcFormatConstant(*this, 16384); }
Error DBDataArg::AllStyles() { return DBCalcFormatConstant(*this, 32767); }

// Scripts (code sets; 9 names no constant).
Error DBDataArg::Roman() { return DBCalcFormatConstant(*this, 0); }
Error DBDataArg::Greek() { return DBCalcFormatConstant(*this, 1); }
Error DBDataArg::Cyrillic() { return DBCalcFormatConstant(*this, 2); }
Error DBDataArg::CentralEurope() { return DBCalcFormatConstant(*this, 3); }
Error DBDataArg::Shift_JIS() { return DBCalcFormatConstant(*this, 4); }
Error DBDataArg::TraditionalChinese() { return DBCalcFormatConstant(*this, 5); }
Error DBDataArg::SimplifiedChinese() { return DBCalcFormatConstant(*this, 6); }
Error DBDataArg::OEM() { return DBCalcFormatConstant(*this, 7); }
Error DBDataArg::Symbol() { return DBCalcFormatConstant(*this, 8); }
Error DBDataArg::Other() { return DBCalcFormatConstant(*this, 10); }

Error DBDataArg::Rgb(const DBDataArg& green, const DBDataArg& blue) {
  const FixPt red = NumberValue();
  const FixPt g = green.NumberValue(), b = blue.NumberValue();
  FixPt r(0, red.IsValid() ? red : FixPt()), redPart(0, r), greenPart(0, r), sum(0, r), total(0, r);
  red.Multiply(FixPt(65536, r), redPart);
  g.Multiply(FixPt(256, r), greenPart);
  redPart.Add(greenPart, sum);
  sum.Add(b, total);
  SetNumber(total);
  return Error(0);
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsFormatEntries[] = {
    {167, &DBDataArg::Rgb},
    {170, &DBDataArg::Plain},           {171, &DBDataArg::Bold},
    {172, &DBDataArg::Italic},          {173, &DBDataArg::Underline},
    {174, &DBDataArg::Condense},        {175, static_cast<DBCalcDispatch::Op>(&DBDataArg::Extend)},
    {176, &DBDataArg::Strikethrough},   {177, &DBDataArg::SmallCaps},
    {178, &DBDataArg::Superscript},     {179, &DBDataArg::Subscript},
    {180, &DBDataArg::Uppercase},       {181, &DBDataArg::Lowercase},
    {182, &DBDataArg::Titlecase},       {183, &DBDataArg::WordUnderline},
    {184, &DBDataArg::DoubleUnderline}, {185, &DBDataArg::AllStyles},
    {190, &DBDataArg::Roman},           {191, &DBDataArg::Greek},
    {192, &DBDataArg::Cyrillic},        {193, &DBDataArg::CentralEurope},
    {194, &DBDataArg::Shift_JIS},       {195, &DBDataArg::TraditionalChinese},
    {196, &DBDataArg::SimplifiedChinese}, {197, &DBDataArg::OEM},
    {198, &DBDataArg::Symbol},          {199, &DBDataArg::Other},
    {200, &DBDataArg::HighlightYellow},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsFormatRegistrar(kDBCalcFunctionsFormatEntries);

}  // namespace

}  // namespace Velmar
