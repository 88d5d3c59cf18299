// The locale-elements JSON documents of the Get function: a locale's
// identity, date, time, number, text and currency conventions, written by
// JsonCpp with its default stream settings except that non-ASCII characters
// are emitted as UTF-8 (tab indents, one member per line, members of every
// object in ascending key order), every line break then made a carriage
// return.
#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

namespace {

std::string GLEAJ_Utf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

std::string GLEAJ_Char(char16_t c) { return GLEAJ_Utf8(unistring(1, c)); }

}  // namespace

void GLEAJ_GetDateElementsJSON(const International& intl, Json::Value& out) {
  Json::Value names(Json::arrayValue);
  Json::Value seps(Json::arrayValue);
  const auto first = intl.GetDateElement(1);
  names.append(GLEAJ_Utf8(International::DateElementToString(first)));
  seps.append(GLEAJ_Utf8(intl.GetDateElementSeparator(1)));
  for (int32_t i = 1; i < 8; ++i) {
    const auto e = intl.GetDateElement(i + 1);
    if (static_cast<int32_t>(e) == 0 || e == first) break;
    names.append(GLEAJ_Utf8(International::DateElementToString(e)));
    seps.append(GLEAJ_Utf8(intl.GetDateElementSeparator(i + 1)));
  }
  out["NameList"] = names;
  out["SepList"] = seps;
}

void GLEAJ_GetDayElementsJSON(const International& intl, Json::Value& out) {
  Json::Value names(Json::arrayValue), abbrv(Json::arrayValue);
  for (int32_t d = 1; d <= 7; ++d) {
    names.append(GLEAJ_Utf8(intl.GetDayName(d)));
    abbrv.append(GLEAJ_Utf8(intl.GetAbbreviatedDayName(d)));
  }
  out["NameList"] = names;
  out["AbbrvList"] = abbrv;
}

void GLEAJ_GetMonthElementsJSON(const International& intl, Json::Value& out) {
  Json::Value names(Json::arrayValue), abbrv(Json::arrayValue);
  for (int32_t m = 1; m <= 12; ++m) {
    names.append(GLEAJ_Utf8(intl.GetMonthName(m)));
    abbrv.append(GLEAJ_Utf8(intl.GetAbbreviatedMonthName(m)));
  }
  out["NameList"] = names;
  out["AbbrvList"] = abbrv;
}

void GLEAJ_GetQuarterElementsJSON(const International& intl, Json::Value& out) {
  Json::Value names(Json::arrayValue), abbrv(Json::arrayValue);
  for (int32_t q = 1; q <= 4; ++q) {
    names.append(GLEAJ_Utf8(intl.GetQuarterName(q)));
    abbrv.append(GLEAJ_Utf8(intl.GetAbbreviatedQuarterName(q)));
  }
  out["NameList"] = names;
  out["AbbrvList"] = abbrv;
}

unistring GLEAJ_GetLocalizedLocalName(Locale::Type type) {
  const unistring& english = Locale::GetNonLocalizedName(type);
  const int32_t count = DBResourceHook::GetStringCount(136);
  for (int32_t i = 0; i < count; ++i) {
    if (DBResourceHook::GetResourceString(136, i, 2).CaseInsensitiveEqual(english)) {
      return DBResourceHook::GetResourceString(136, i, 1);
    }
  }
  return unistring();
}

Error DBFileUser::GetLocaleElementsAsJSON_INTERNAL(const Locale& locale, bool active,
                                                   DBData& result) const {
  const International& intl = *locale.GetInternational();
  const auto type = static_cast<Locale::Type>(intl.GetCountryCode());
  Json::Value doc(Json::objectValue);
  doc["APIVers"] = 1;
  Json::Value& id = doc["LocaleID"];
  id["IDNum"] = Json::UInt(intl.GetCountryCode());
  id["IDStr"] = GLEAJ_Utf8(Locale::GetNonLocalizedName(type));
  id["Name"] = GLEAJ_Utf8(GLEAJ_GetLocalizedLocalName(type));
  id["LID"] = GLEAJ_Utf8(Locale::GetNonLocalizedLanguage(type));
  id["ISOLangCode"] = GLEAJ_Utf8(Locale::GetISO639_1FromType(type));

  Json::Value& date = doc["Date"];
  const std::string orderName = GLEAJ_Utf8(International::DateOrderToString(intl.GetDateOrder()));
  date["DateOrderID"] = Json::UInt(static_cast<uint32_t>(intl.GetDateOrder()));
  date["DateOrderName"] = orderName;
  GLEAJ_GetDateElementsJSON(intl, date[orderName]["ElementArray"]);
  date[orderName]["MustUseLocalesSep"] = intl.MustUseDateSeparator();
  date["Sep"] = GLEAJ_Char(intl.GetDateSeparator());
  Json::Value& dmq = date["DMQ"];
  GLEAJ_GetDayElementsJSON(intl, dmq["DaysOfWeek"]);
  dmq["1stDayOfWeek"] = Json::UInt(static_cast<uint32_t>(intl.GetFirstDayOfWeek()));
  GLEAJ_GetMonthElementsJSON(intl, dmq["Months"]);
  GLEAJ_GetQuarterElementsJSON(intl, dmq["Quarters"]);
  date["DateNums"]["0d"] = intl.DayLeadingZero();
  date["DateNums"]["0m"] = intl.MonthLeadingZero();
  date["DateNums"]["YYyy"] = intl.ShowCentury();

  Json::Value& time = doc["Time"];
  time["Sep"] = GLEAJ_Char(intl.GetTimeSeparator());
  time["HMS"]["0h"] = intl.HourLeadingZero();
  time["HMS"]["24h"] = GLEAJ_Utf8(intl.Get24HrString());
  time["HMS"]["Seconds"] = intl.MustUseSeconds();
  time["12h"] = intl.AMPMFormat();
  time["NightDay"]["amStr"] = GLEAJ_Utf8(intl.GetAMString());
  time["NightDay"]["pmStr"] = GLEAJ_Utf8(intl.GetPMString());
  time["NightDay"]["12hSuffix"] = intl.IsAMPMSuffix();

  doc["Num"]["Lead0"] = intl.NumLeadingZero();
  doc["Num"]["Decimal"] = GLEAJ_Char(intl.GetDecimalPoint());
  doc["Num"]["1000s"] = GLEAJ_Char(intl.GetThousandsSeparator());
  doc["Text"]["SQuotLead"] = GLEAJ_Char(intl.GetLeadingSmartQuote());
  doc["Text"]["SQuotTrail"] = GLEAJ_Char(intl.GetTrailingSmartQuote());
  doc["Text"]["Sep"] = GLEAJ_Char(intl.GetGeneralSeparator());
  doc["Currency"]["Symbol"] = GLEAJ_Utf8(intl.GetCurrencySymbol());
  doc["Currency"]["Leading"] = intl.IsCurrencyLeading();
  doc["Misc"]["Active"] = active;
  doc["Misc"]["Metric"] = intl.Metric();

  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  const std::string written = Json::writeString(builder, doc);
  unistring text(written, Unicode::kEncoding_UTF8);
  for (char16_t& c : text) {
    if (c == u'\n') c = u'\r';
  }
  return result.SetAsText(text, GetLocale(this), kDBDataType_Text);
}

Error DBFileUser::GetLocaleElementsAsJSON(bool system, DBData& result) const {
  Locale systemLocale(static_cast<Locale::Type>(1));
  const bool systemInUse = GetSystemLocale(systemLocale);
  if (system) return GetLocaleElementsAsJSON_INTERNAL(systemLocale, systemInUse, result);
  if (mFile == nullptr) return Error(0);
  return GetLocaleElementsAsJSON_INTERNAL(mFile->mLocale, !systemInUse, result);
}

}  // namespace Velmar
