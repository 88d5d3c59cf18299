// The date and time bodies of DBDataArg: building dates, times and
// timestamps from numbers and taking them apart.
//
// A value node holds a date kind as a number with a declared type: a date
// as its day number (1 January of year 1 is day 1), a time as seconds, a
// timestamp as seconds since the start of day 1.  The calendar arithmetic
// is DateTime's (proleptic Gregorian, years 1 to 4000).
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcFunctionsShared.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

namespace {

using DBCalcFunctions::ValueLocale;
using DBCalcFunctions::WholeArg;

// Parses `text` as a date kind in the value locale; false when nothing
// valid was read.
bool DBCalcDateParse(const unistring& text, DateTime& out) {
  out = DateTime();
  const int32_t result = out.Set(text, ValueLocale());
  return result == DateTime::kParse_Valid || result == DateTime::kParse_Adjusted;
}

}  // namespace

void DBDataArg::SetDateTime(const DateTime& dt, DBDataType type) {
  FixPt n(mType == kNumber && mNumber.IsValid() ? mNumber.GetPrecision() : FixPt::kMinPrecision);
  switch (type) {
    case kDBDataType_Date: n = (long long)dt.GetDaysSinceEpoch(); break;
    case kDBDataType_Time: n = dt.GetSecsSinceMidnight(); break;
    default: n = dt.GetSecondsSinceEpoch(); type = kDBDataType_TimeStamp; break;
  }
  SetNumber(n, type);
}

bool DBDataArg::GetAsDate(DateTime& out) const {
  out = DateTime();
  if (IsEmptyValue() || IsQuestion()) return false;
  if (mType == kText) {
    if (!DBCalcDateParse(mText, out) || out.year == 0) return false;
    DateTime date;
    date.SetDate(out.year, out.month, out.day, true);
    out = date;
    return out.IsValidDate();
  }
  const FixPt n = NumberValue();
  if (!n.IsValid()) return false;
  if (GetDataType() == kDBDataType_Time) return false;
  if (GetDataType() == kDBDataType_TimeStamp) {
    DateTime stamp;
    stamp.SetSecondsSinceEpoch(n);
    if (!stamp.IsValidTimeStamp() || stamp.parseResult == DateTime::kParse_Invalid) return false;
    out.SetDate(stamp.year, stamp.month, stamp.day, true);
    return out.IsValidDate();
  }
  const long long days = n.AsLongLong();
  if (days < 1 || days > 1461000) return false;
  out.SetDaysSinceEpoch(days);
  return out.IsValidDate();
}

bool DBDataArg::GetAsTime(DateTime& out) const {
  out = DateTime();
  if (IsEmptyValue() || IsQuestion()) return false;
  if (mType == kText) {
    if (!DBCalcDateParse(mText, out) || out.timeStyle == DateTime::kTimeStyle_None) return false;
    DateTime time;
    time.SetTime(out.hour, out.minute, out.second, out.microsecond, true);
    out = time;
    return out.IsValidTime();
  }
  const FixPt n = NumberValue();
  if (!n.IsValid()) return false;
  if (GetDataType() == kDBDataType_TimeStamp) {
    DateTime stamp;
    stamp.SetSecondsSinceEpoch(n);
    if (stamp.parseResult == DateTime::kParse_Invalid) return false;
    out.SetTime(stamp.hour, stamp.minute, stamp.second, stamp.microsecond, true);
    return out.IsValidTime();
  }
  if (GetDataType() == kDBDataType_Date) {
    out.SetTime(0, 0, 0, 0, true);
    return true;
  }
  out.SetSecsSinceMidnight(n);
  return out.parseResult != DateTime::kParse_Invalid && out.IsValidTime();
}

bool DBDataArg::GetAsTimeStamp(DateTime& out) const {
  out = DateTime();
  if (IsEmptyValue() || IsQuestion()) return false;
  if (mType == kText) {
    if (!DBCalcDateParse(mText, out) || out.year == 0) return false;
    return out.IsValidTimeStamp();
  }
  const FixPt n = NumberValue();
  if (!n.IsValid()) return false;
  if (GetDataType() == kDBDataType_Date) {
    DateTime date;
    if (!GetAsDate(date)) return false;
    out.SetSecondsSinceEpoch(date.GetSecondsSinceEpoch());
    return out.IsValidTimeStamp();
  }
  out.SetSecondsSinceEpoch(n);
  return out.parseResult != DateTime::kParse_Invalid && out.IsValidTimeStamp();
}

unistring DBDataArg::DateKindText() const {
  DateTime dt;
  bool ok = false;
  switch (mDataType) {
    case kDBDataType_Date: ok = GetAsDate(dt); break;
    case kDBDataType_Time: ok = GetAsTime(dt); break;
    default: ok = GetAsTimeStamp(dt); break;
  }
  if (!ok) return u"?";
  unistring out;
  dt.GetText(out, ValueLocale());
  return out;
}

// ---------------------------------------------------------------------------
// Constructors

namespace {

FixPt DBCalcDateNumberArg(const DBDataArg& arg) {
  if (arg.IsEmptyValue()) return FixPt(0, FixPt());
  return arg.NumberValue();
}

}  // namespace

Error DBDataArg::Date(const DBDataArg& day, const DBDataArg& year) {
  DateTime dt;
  const Error e = dt.SetNormalizedDate(DBCalcDateNumberArg(year), DBCalcDateNumberArg(*this), DBCalcDateNumberArg(day));
  if (e.code != 0 || !dt.IsValidDate() || dt.year < 1) {
    SetToNaN();
    return Error(500);
  }
  SetDateTime(dt, kDBDataType_Date);
  return Error(0);
}

Error DBDataArg::Time(const DBDataArg& minutes, const DBDataArg& seconds) {
  DateTime dt;
  const Error e = dt.SetNormalizedTime(DBCalcDateNumberArg(*this), DBCalcDateNumberArg(minutes),
                                       DBCalcDateNumberArg(seconds));
  if (e.code != 0 || dt.parseResult == DateTime::kParse_Invalid) {
    SetToNaN();
    return Error(501);
  }
  SetDateTime(dt, kDBDataType_Time);
  return Error(0);
}

Error DBDataArg::Timestamp(const DBDataArg& time) {
  if (IsQuestion() || time.IsQuestion() || (IsEmptyValue() && time.IsEmptyValue())) return Error(0);
  DateTime date, clock;
  long long days = 0;
  if (GetAsDate(date)) days = date.GetDaysSinceEpoch();
  FixPt seconds(0, FixPt());
  if (time.GetAsTime(clock)) seconds = clock.GetSecsSinceMidnight();
  FixPt total(0, seconds);
  total = (days - 1) * 86400LL;
  FixPt sum(0, seconds);
  total.Add(seconds, sum);
  SetNumber(sum, kDBDataType_TimeStamp);
  DateTime check;
  check.SetSecondsSinceEpoch(sum);
  if (check.parseResult == DateTime::kParse_Invalid || !check.IsValidTimeStamp() || sum.Sign() < 0) return Error(500);
  return Error(0);
}

// ---------------------------------------------------------------------------
// Extractors of the date part

namespace {

enum DBCalcDateState { kDBCalcDateOK, kDBCalcDateEmpty, kDBCalcDateFailed };

// Reads the node as a date for an extractor: an empty value or a time
// makes the result empty text; a date that cannot be normalised the
// invalid number with error 500.
DBCalcDateState DBCalcDateForExtractor(DBDataArg& arg, DateTime& dt, Error& e) {
  if (arg.IsEmptyValue() || arg.GetDataType() == kDBDataType_Time) {
    arg.SetText(unistring());
    e = Error(0);
    return kDBCalcDateEmpty;
  }
  if (!arg.GetAsDate(dt) || dt.NormalizeAsDate().code != 0 || !dt.IsValidDate()) {
    arg.SetToNaN();
    e = Error(500);
    return kDBCalcDateFailed;
  }
  return kDBCalcDateOK;
}

template <typename Extract>
Error DBCalcDateExtract(DBDataArg& arg, Extract extract) {
  DateTime dt;
  Error e;
  if (DBCalcDateForExtractor(arg, dt, e) != kDBCalcDateOK) return e;
  extract(arg, dt);
  return Error(0);
}

void DBCalcDateSetInt(DBDataArg& arg, long long v) {
  FixPt n(0, FixPt());
  n = v;
  arg.SetNumber(n);
}

}  // namespace

Error DBDataArg::Day() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) { DBCalcDateSetInt(a, dt.day); });
}
Error DBDataArg::Month() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) { DBCalcDateSetInt(a, dt.month); });
}
Error DBDataArg::Year() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) { DBCalcDateSetInt(a, dt.year); });
}
Error DBDataArg::DayOfWeek() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) { DBCalcDateSetInt(a, dt.DayOfWeek()); });
}
Error DBDataArg::DayOfYear() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) { DBCalcDateSetInt(a, dt.DayOfYear()); });
}
Error DBDataArg::WeekOfYear() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) { DBCalcDateSetInt(a, dt.WeekOfYear()); });
}

Error DBDataArg::WeekOfYearFiscal(const DBDataArg& startingDay) {
  const long long s = std::clamp<long long>(std::max<long long>(WholeArg(startingDay.NumberValue()), 0), 1, 7);
  return DBCalcDateExtract(*this, [s](DBDataArg& a, const DateTime& dt) {
    DBCalcDateSetInt(a, dt.WeekOfYearFiscal(int16_t(s)));
  });
}

Error DBDataArg::DayName() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) {
    a.SetText(ValueLocale()->GetDayName(dt.DayOfWeek()));
  });
}
Error DBDataArg::MonthName() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) {
    a.SetText(ValueLocale()->GetMonthName(dt.month));
  });
}
Error DBDataArg::DayNameJ() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) {
    const Locale japanese(Locale::kType_Japanese);
    a.SetText(japanese->GetDayName(dt.DayOfWeek()));
  });
}
Error DBDataArg::MonthNameJ() {
  return DBCalcDateExtract(*this, [](DBDataArg& a, const DateTime& dt) {
    const Locale japanese(Locale::kType_Japanese);
    a.SetText(japanese->GetMonthName(dt.month));
  });
}

Error DBDataArg::YearName(const DBDataArg& format) {
  long long f = WholeArg(format.NumberValue());
  if (f < 0 || f > 2) f = 0;
  return DBCalcDateExtract(*this, [f](DBDataArg& a, const DateTime& dt) {
    a.SetText(dt.GetEmperorYear(DateTime::EmperorDisplayFormats(f)));
  });
}

Error DBDataArg::LunarDate() {
  SetToNaN();
  return Error(1223);
}

Error DBDataArg::SolarDate(const DBDataArg&) {
  SetToNaN();
  return Error(1223);
}

// ---------------------------------------------------------------------------
// Extractors of the time part

namespace {

template <typename Extract>
Error DBCalcTimeExtract(DBDataArg& arg, Extract extract) {
  if (arg.IsEmptyValue()) return Error(0);
  DateTime dt;
  if (!arg.GetAsTime(dt) || dt.NormalizeAsElaspedTime().code != 0) {
    arg.SetToNaN();
    return Error(501);
  }
  extract(arg, dt);
  return Error(0);
}

}  // namespace

Error DBDataArg::Hour() {
  return DBCalcTimeExtract(*this, [](DBDataArg& a, const DateTime& dt) { DBCalcDateSetInt(a, dt.hour); });
}
Error DBDataArg::Minute() {
  return DBCalcTimeExtract(*this, [](DBDataArg& a, const DateTime& dt) { DBCalcDateSetInt(a, dt.minute); });
}
Error DBDataArg::Seconds() {
  return DBCalcTimeExtract(*this, [](DBDataArg& a, const DateTime& dt) { a.SetNumber(dt.GetSeconds()); });
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsDateEntries[] = {
    {112, &DBDataArg::Date},       {113, &DBDataArg::Day},        {114, &DBDataArg::DayName},
    {115, &DBDataArg::DayOfWeek},  {116, &DBDataArg::DayOfYear},  {117, &DBDataArg::Month},
    {118, &DBDataArg::MonthName},  {119, &DBDataArg::WeekOfYear}, {120, &DBDataArg::WeekOfYearFiscal},
    {121, &DBDataArg::Year},       {122, &DBDataArg::Hour},       {123, &DBDataArg::Minute},
    {124, &DBDataArg::Seconds},    {125, &DBDataArg::Time},       {126, &DBDataArg::Timestamp},
    {230, &DBDataArg::DayNameJ},   {231, &DBDataArg::MonthNameJ}, {232, &DBDataArg::YearName},
    {233, &DBDataArg::LunarDate},  {234, &DBDataArg::SolarDate},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsDateRegistrar(kDBCalcFunctionsDateEntries);

}  // namespace

}  // namespace Velmar
