// Conventions of the per-language Internationals.
//
// Every class that answers conventions of its own points its operations at
// one constant LanguageConventions record; the name lists are static arrays
// of UTF-16 strings.  A list left null means the class has no abbreviated
// form of its own: the abbreviated operation then calls the full one
// through the virtual table, so a subclass that changes the full names
// changes both.  Indexes are reduced modulo the list length and never read
// outside it, whatever the caller passes.
#include "Velmar/Support/Locale/LanguageInternational.h"

#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

namespace {

using DO = International::DateOrder;
using DE = International::DateElement;

struct LanguageConventions {
  DO order;
  DE elements[4];
  const char16_t* elementSeparators[5];
  bool hourLeadingZero, dayLeadingZero, monthLeadingZero, showCentury, ampmFormat;
  const char16_t* am;
  const char16_t* pm;
  char16_t dateSeparator, timeSeparator, generalSeparator, decimalPoint, thousandsSeparator;
  const char16_t* currency;
  bool currencyLeading, metric, numLeadingZero;
  const char16_t* const* days;
  const char16_t* const* abbreviatedDays;  // null: the full names
  const char16_t* const* months;
  const char16_t* const* abbreviatedMonths;  // null: the full names
  const char16_t* const* quarters;
  const char16_t* const* abbreviatedQuarters;
};

inline uint32_t LanguageWrap(int32_t i, int32_t n) {
  int32_t r = i % n;
  return static_cast<uint32_t>(r < 0 ? r + n : r);
}
// Entry (index - 1) modulo n of a 1-based list.
inline unistring Entry1(const char16_t* const* list, int32_t index, int32_t n) {
  return unistring(list[LanguageWrap(index - 1, n)]);
}

constexpr DE kDayNum = International::kDateElement_DayNumber;
constexpr DE kDayName = International::kDateElement_DayName;
constexpr DE kMonNum = International::kDateElement_MonthNumber;
constexpr DE kMonName = International::kDateElement_MonthName;
constexpr DE kYear4 = International::kDateElement_LongYear;
constexpr DE kDateElementNone = International::kDateElement_None;
constexpr DO kMDY = International::kDateOrder_MDY;
constexpr DO kDMY = International::kDateOrder_DMY;
constexpr DO kYMD = International::kDateOrder_YMD;

// ---- Name lists ------------------------------------------------------------

const char16_t* const kEnglishQuarters[4] = {u"1st Quarter", u"2nd Quarter", u"3rd Quarter",
                                             u"4th Quarter"};
const char16_t* const kQ[4] = {u"Q1", u"Q2", u"Q3", u"Q4"};
const char16_t* const kEnglishDays[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kEnglishMonths[12] = {u"January", u"February", u"March",     u"April",
                                            u"May",     u"June",     u"July",      u"August",
                                            u"September", u"October", u"November", u"December"};
const char16_t* const kEnglishAbbrMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const kRomanMonths[12] = {u"I",   u"II", u"III", u"IV", u"V",  u"VI",
                                          u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};

// Arabic
const char16_t* const kARDays[7] = {u"الأحد", u"الاثنين", u"الثلاثاء", u"الأربعاء",
                                    u"الخميس", u"الجمعة", u"السبت"};
const char16_t* const kARAbbrDays[7] = {u"أحد", u"اثنين", u"ثلاثاء", u"أربعاء", u"خميس", u"جمعة", u"سبت"};
const char16_t* const kARMonths[12] = {u"يناير", u"فبراير", u"مارس", u"أبريل", u"مايو", u"يونيو",
                                       u"يوليو", u"أغسطس", u"سبتمبر", u"أكتوبر", u"نوفمبر", u"ديسمبر"};
// Bengali
const char16_t* const kBENDays[7] = {u"রবিবার", u"সোমবার", u"মঙ্গলবার", u"বুধবার",
                                     u"বৃহস্পতিবার", u"শুক্রবার", u"শনিবার"};
const char16_t* const kBENAbbrDays[7] = {u"রবি", u"সোম", u"মঙ্গল", u"বুধ", u"বৃহস্পতি", u"শুক্র", u"শনি"};
const char16_t* const kBENMonths[12] = {u"জানুয়ারী", u"ফেব্রুয়ারী", u"মার্চ", u"এপ্রিল", u"মে", u"জুন",
                                        u"জুলাই", u"আগস্ট", u"সেপ্টেম্বর", u"অক্টোবর", u"নভেম্বর", u"ডিসেম্বর"};
// Catalan
const char16_t* const kCATDays[7] = {u"diumenge", u"dilluns", u"dimarts", u"dimecres",
                                     u"dijous",   u"divendres", u"dissabte"};
const char16_t* const kCATAbbrDays[7] = {u"dg.", u"dl.", u"dt.", u"dc.", u"dj.", u"dv.", u"ds."};
const char16_t* const kCATMonths[12] = {u"gener", u"febrer", u"març",     u"abril",   u"maig",     u"juny",
                                        u"juliol", u"agost", u"setembre", u"octubre", u"novembre", u"desembre"};
const char16_t* const kCATAbbrMonths[12] = {u"gen.", u"febr.", u"març", u"abr.", u"maig", u"juny",
                                            u"jul.", u"ag.",   u"set.", u"oct.", u"nov.", u"des."};
const char16_t* const kCATQuarters[4] = {u"1r trimestre", u"2n trimestre", u"3r trimestre",
                                         u"4t trimestre"};
const char16_t* const kCATAbbrQuarters[4] = {u"T1", u"T2", u"T3", u"T4"};
// Czech
const char16_t* const kCESDays[7] = {u"neděle", u"pondělí", u"úterý", u"středa",
                                     u"čtvrtek", u"pátek", u"sobota"};
const char16_t* const kCESAbbrDays[7] = {u"ne", u"po", u"út", u"st", u"čt", u"pá", u"so"};
const char16_t* const kCESMonths[12] = {u"leden", u"únor",  u"březen", u"duben",  u"květen",   u"červen",
                                        u"červenec", u"srpen", u"září", u"říjen", u"listopad", u"prosinec"};
const char16_t* const kCESQuarters[4] = {u"1. čtvrtletí", u"2. čtvrtletí", u"3. čtvrtletí",
                                         u"4. čtvrtletí"};
// Chinese
const char16_t* const kCHIDays[7] = {u"星期日", u"星期一", u"星期二", u"星期三",
                                     u"星期四", u"星期五", u"星期六"};
const char16_t* const kCHIMonths[12] = {u"一月", u"二月", u"三月", u"四月",   u"五月",   u"六月",
                                        u"七月", u"八月", u"九月", u"十月", u"十一月", u"十二月"};
const char16_t* const kCHIQuarters[4] = {u"第一季度", u"第二季度", u"第三季度", u"第四季度"};
const char16_t* const kCHIAbbrQuarters[4] = {u"1季", u"2季", u"3季", u"4季"};
// Danish
const char16_t* const kDANDays[7] = {u"søndag", u"mandag", u"tirsdag", u"onsdag",
                                     u"torsdag", u"fredag", u"lørdag"};
const char16_t* const kDANAbbrDays[7] = {u"søn", u"man", u"tir", u"ons", u"tor", u"fre", u"lør"};
const char16_t* const kDANMonths[12] = {u"januar", u"februar", u"marts",     u"april",   u"maj",      u"juni",
                                        u"juli",   u"august",  u"september", u"oktober", u"november", u"december"};
const char16_t* const kDANAbbrMonths[12] = {u"jan", u"feb", u"mar", u"apr", u"maj", u"jun",
                                            u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"};
const char16_t* const kDANQuarters[4] = {u"1. kvartal", u"2. kvartal", u"3. kvartal", u"4. kvartal"};
const char16_t* const kDANAbbrQuarters[4] = {u"K1", u"K2", u"K3", u"K4"};
// German
const char16_t* const kDEUDays[7] = {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch",
                                     u"Donnerstag", u"Freitag", u"Samstag"};
const char16_t* const kDEUAbbrDays[7] = {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"};
const char16_t* const kDEUMonths[12] = {u"Januar", u"Februar", u"März",      u"April",   u"Mai",      u"Juni",
                                        u"Juli",   u"August",  u"September", u"Oktober", u"November", u"Dezember"};
const char16_t* const kDEUAbbrMonths[12] = {u"Jan", u"Feb", u"Mrz", u"Apr", u"Mai", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"};
const char16_t* const kDEUQuarters[4] = {u"1. Quartal", u"2. Quartal", u"3. Quartal", u"4. Quartal"};
// Greek
const char16_t* const kELLDays[7] = {u"Κυριακή", u"Δευτέρα",   u"Τρίτη",  u"Τετάρτη",
                                     u"Πέμπτη",  u"Παρασκευή", u"Σάββατο"};
const char16_t* const kELLAbbrDays[7] = {u"Κυρ", u"Δευ", u"Τρι", u"Τετ", u"Πεμ", u"Παρ", u"Σαβ"};
const char16_t* const kELLMonths[12] = {u"Ιανουαρίου", u"Φεβρουαρίου", u"Μαρτίου",     u"Απριλίου",
                                        u"Μαΐου",      u"Ιουνίου",     u"Ιουλίου",     u"Αυγούστου",
                                        u"Σεπτεμβρίου", u"Οκτωβρίου",  u"Νοεμβρίου",   u"Δεκεμβρίου"};
const char16_t* const kELLAbbrMonths[12] = {u"Ιαν", u"Φεβ", u"Μαρ", u"Απρ", u"Μαΐ", u"Ιουν",
                                            u"Ιουλ", u"Αυγ", u"Σεπ", u"Οκτ", u"Νοε", u"Δεκ"};
const char16_t* const kELLQuarters[4] = {u"1ο τρίμηνο", u"2ο τρίμηνο", u"3ο τρίμηνο", u"4ο τρίμηνο"};
const char16_t* const kELLAbbrQuarters[4] = {u"Τ1", u"Τ2", u"Τ3", u"Τ4"};
// Finnish
const char16_t* const kFINDays[7] = {u"sunnuntai", u"maanantai", u"tiistai", u"keskiviikko",
                                     u"torstai",   u"perjantai", u"lauantai"};
const char16_t* const kFINAbbrDays[7] = {u"su", u"ma", u"ti", u"ke", u"to", u"pe", u"la"};
const char16_t* const kFINMonths[12] = {u"tammikuu", u"helmikuu", u"maaliskuu", u"huhtikuu",
                                        u"toukokuu", u"kesäkuu",  u"heinäkuu",  u"elokuu",
                                        u"syyskuu",  u"lokakuu",  u"marraskuu", u"joulukuu"};
const char16_t* const kFINAbbrMonths[12] = {u"tammi", u"helmi", u"maalis", u"huhti", u"touko", u"kesä",
                                            u"heinä", u"elo",   u"syys",   u"loka",  u"marras", u"joulu"};
const char16_t* const kFINQuarters[4] = {u"1. neljännes", u"2. neljännes", u"3. neljännes",
                                         u"4. neljännes"};
// French
const char16_t* const kFRADays[7] = {u"dimanche", u"lundi",    u"mardi", u"mercredi",
                                     u"jeudi",    u"vendredi", u"samedi"};
const char16_t* const kFRAAbbrDays[7] = {u"dim.", u"lun.", u"mar.", u"mer.", u"jeu.", u"ven.", u"sam."};
const char16_t* const kFRAMonths[12] = {u"janvier", u"février", u"mars",      u"avril",   u"mai",      u"juin",
                                        u"juillet", u"août",    u"septembre", u"octobre", u"novembre", u"décembre"};
const char16_t* const kFRAAbbrMonths[12] = {u"janv.", u"févr.", u"mars",  u"avr.", u"mai",  u"juin",
                                            u"juil.", u"août",  u"sept.", u"oct.", u"nov.", u"déc."};
const char16_t* const kFRAQuarters[4] = {u"1er trimestre", u"2ème trimestre", u"3ème trimestre",
                                         u"4ème trimestre"};
const char16_t* const kFRAAbbrQuarters[4] = {u"T1", u"T2", u"T3", u"T4"};
// Gujarati (also Panjabi)
const char16_t* const kGUJDays[7] = {u"રવિવાર", u"સોમવાર", u"મંગળવાર", u"બુધવાર",
                                     u"ગુરુવાર", u"શુક્રવાર", u"શનિવાર"};
const char16_t* const kGUJAbbrDays[7] = {u"રવિ", u"સોમ", u"મંગળ", u"બુધ", u"ગુરુ", u"શુક્ર", u"શનિ"};
const char16_t* const kGUJMonths[12] = {u"જાન્યુઆરી", u"ફેબ્રુઆરી", u"માર્ચ", u"એપ્રિલ", u"મે", u"જૂન",
                                        u"જુલાઈ", u"ઑગસ્ટ", u"સપ્ટેમ્બર", u"ઑક્ટોબર", u"નવેમ્બર", u"ડિસેમ્બર"};
const char16_t* const kGUJAbbrMonths[12] = {u"જાન્યુ", u"ફેબ્રુ", u"માર્ચ", u"એપ્રિલ", u"મે", u"જૂન",
                                            u"જુલાઈ", u"ઑગ", u"સપ્ટે", u"ઑક્ટો", u"નવે", u"ડિસે"};
// Hebrew
const char16_t* const kHEDays[7] = {u"יום ראשון", u"יום שני",  u"יום שלישי", u"יום רביעי",
                                    u"יום חמישי", u"יום שישי", u"שבת"};
const char16_t* const kHEAbbrDays[7] = {u"א", u"ב", u"ג", u"ד", u"ה", u"ו", u"ש"};
const char16_t* const kHEMonths[12] = {u"ינואר", u"פברואר", u"מרץ",    u"אפריל",   u"מאי",    u"יוני",
                                       u"יולי",  u"אוגוסט", u"ספטמבר", u"אוקטובר", u"נובמבר", u"דצמבר"};
const char16_t* const kHEAbbrMonths[12] = {u"ינו", u"פבר", u"מרץ", u"אפר", u"מאי", u"יונ",
                                           u"יול", u"אוג", u"ספט", u"אוק", u"נוב", u"דצמ"};
// Croatian
const char16_t* const kHRVDays[7] = {u"nedjelja", u"ponedjeljak", u"utorak", u"srijeda",
                                     u"četvrtak", u"petak",       u"subota"};
const char16_t* const kHRVAbbrDays[7] = {u"ned", u"pon", u"uto", u"sri", u"čet", u"pet", u"sub"};
const char16_t* const kHRVMonths[12] = {u"siječanj", u"veljača", u"ožujak", u"travanj", u"svibanj", u"lipanj",
                                        u"srpanj",   u"kolovoz", u"rujan",  u"listopad", u"studeni", u"prosinac"};
const char16_t* const kHRVAbbrMonths[12] = {u"sij", u"velj", u"ožu", u"tra", u"svi", u"lip",
                                            u"srp", u"kol",  u"ruj", u"lis", u"stu", u"pro"};
const char16_t* const kHRVQuarters[4] = {u"1. tromjesečje", u"2. tromjesečje", u"3. tromjesečje",
                                         u"4. tromjesečje"};
// Hungarian
const char16_t* const kHUNDays[7] = {u"vasárnap", u"hétfő",  u"kedd", u"szerda",
                                     u"csütörtök", u"péntek", u"szombat"};
const char16_t* const kHUNAbbrDays[7] = {u"V", u"H", u"K", u"Sze", u"Cs", u"P", u"Szo"};
const char16_t* const kHUNMonths[12] = {u"január", u"február", u"március",    u"április", u"május",    u"június",
                                        u"július", u"augusztus", u"szeptember", u"október", u"november", u"december"};
const char16_t* const kHUNAbbrMonths[12] = {u"jan.", u"febr.", u"márc.", u"ápr.", u"máj.", u"jún.",
                                            u"júl.", u"aug.",  u"szept.", u"okt.", u"nov.", u"dec."};
const char16_t* const kHUNQuarters[4] = {u"I. negyedév", u"II. negyedév", u"III. negyedév",
                                         u"IV. negyedév"};
const char16_t* const kHUNAbbrQuarters[4] = {u"N1", u"N2", u"N3", u"N4"};
// Icelandic
const char16_t* const kISLDays[7] = {u"sunnudagur",    u"mánudagur",  u"þriðjudagur", u"miðvikudagur",
                                     u"fimmtudagur", u"föstudagur", u"laugardagur"};
const char16_t* const kISLAbbrDays[7] = {u"sun.", u"mán.", u"þri.", u"mið.", u"fim.", u"fös.", u"lau."};
const char16_t* const kISLMonths[12] = {u"janúar", u"febrúar", u"mars",      u"apríl",   u"maí",      u"júní",
                                        u"júlí",   u"ágúst",   u"september", u"október", u"nóvember", u"desember"};
const char16_t* const kISLAbbrMonths[12] = {u"jan.", u"feb.", u"mar.", u"apr.", u"maí",  u"jún.",
                                            u"júl.", u"ágú.", u"sep.", u"okt.", u"nóv.", u"des."};
const char16_t* const kISLQuarters[4] = {u"1. ársfjórðungur", u"2. ársfjórðungur", u"3. ársfjórðungur",
                                         u"4. ársfjórðungur"};
const char16_t* const kISLAbbrQuarters[4] = {u"F1", u"F2", u"F3", u"F4"};
// Italian
const char16_t* const kITADays[7] = {u"domenica", u"lunedì",  u"martedì", u"mercoledì",
                                     u"giovedì",  u"venerdì", u"sabato"};
const char16_t* const kITAAbbrDays[7] = {u"dom", u"lun", u"mar", u"mer", u"gio", u"ven", u"sab"};
const char16_t* const kITAMonths[12] = {u"gennaio", u"febbraio", u"marzo",     u"aprile",  u"maggio",   u"giugno",
                                        u"luglio",  u"agosto",   u"settembre", u"ottobre", u"novembre", u"dicembre"};
const char16_t* const kITAAbbrMonths[12] = {u"gen", u"feb", u"mar", u"apr", u"mag", u"giu",
                                            u"lug", u"ago", u"set", u"ott", u"nov", u"dic"};
const char16_t* const kITAQuarters[4] = {u"1° trimestre", u"2° trimestre", u"3° trimestre",
                                         u"4° trimestre"};
const char16_t* const kITAAbbrQuarters[4] = {u"T1", u"T2", u"T3", u"T4"};
// Japanese
const char16_t* const kJPNDays[7] = {u"日曜日", u"月曜日", u"火曜日", u"水曜日",
                                     u"木曜日", u"金曜日", u"土曜日"};
const char16_t* const kJPNAbbrDays[7] = {u"日", u"月", u"火", u"水", u"木", u"金", u"土"};
const char16_t* const kJPNMonths[12] = {u"1月", u"2月", u"3月", u"4月",  u"5月",  u"6月",
                                        u"7月", u"8月", u"9月", u"10月", u"11月", u"12月"};
// Kannada
const char16_t* const kKANDays[7] = {u"ಭಾನುವಾರ", u"ಸೋಮವಾರ", u"ಮಂಗಳವಾರ", u"ಬುಧವಾರ",
                                     u"ಗುರುವಾರ", u"ಶುಕ್ರವಾರ", u"ಶನಿವಾರ"};
const char16_t* const kKANAbbrDays[7] = {u"ಭಾನು", u"ಸೋಮ", u"ಮಂಗಳ", u"ಬುಧ", u"ಗುರು", u"ಶುಕ್ರ", u"ಶನಿ"};
const char16_t* const kKANMonths[12] = {u"ಜನವರಿ", u"ಫೆಬ್ರವರಿ", u"ಮಾರ್ಚ್", u"ಏಪ್ರಿಲ್", u"ಮೇ", u"ಜೂನ್",
                                        u"ಜುಲೈ", u"ಆಗಸ್ಟ್", u"ಸೆಪ್ಟೆಂಬರ್", u"ಅಕ್ಟೋಬರ್", u"ನವೆಂಬರ್", u"ಡಿಸೆಂಬರ್"};
// Korean
const char16_t* const kKORDays[7] = {u"일요일", u"월요일", u"화요일", u"수요일",
                                     u"목요일", u"금요일", u"토요일"};
const char16_t* const kKORAbbrDays[7] = {u"일", u"월", u"화", u"수", u"목", u"금", u"토"};
const char16_t* const kKORMonths[12] = {u"1월", u"2월", u"3월", u"4월",  u"5월",  u"6월",
                                        u"7월", u"8월", u"9월", u"10월", u"11월", u"12월"};
const char16_t* const kKORQuarters[4] = {u"1분기", u"2분기", u"3분기", u"4분기"};
// Malayalam
const char16_t* const kMALDays[7] = {u"ഞായറാഴ്ച", u"തിങ്കളാഴ്ച", u"ചൊവ്വാഴ്ച", u"ബുധനാഴ്ച",
                                     u"വ്യാഴാഴ്ച", u"വെള്ളിയാഴ്ച", u"ശനിയാഴ്ച"};
const char16_t* const kMALAbbrDays[7] = {u"ഞായർ", u"തിങ്കൾ", u"ചൊവ്വ", u"ബുധൻ", u"വ്യാഴം", u"വെള്ളി", u"ശനി"};
const char16_t* const kMALMonths[12] = {u"ജനുവരി", u"ഫെബ്രുവരി", u"മാർച്ച്", u"ഏപ്രിൽ", u"മേയ്", u"ജൂൺ",
                                        u"ജൂലൈ", u"ഓഗസ്റ്റ്", u"സെപ്റ്റംബർ", u"ഒക്ടോബർ", u"നവംബർ", u"ഡിസംബർ"};
// Marathi
const char16_t* const kMARDays[7] = {u"रविवार", u"सोमवार", u"मंगळवार", u"बुधवार",
                                     u"गुरुवार", u"शुक्रवार", u"शनिवार"};
const char16_t* const kMARAbbrDays[7] = {u"रवि", u"सोम", u"मंगळ", u"बुध", u"गुरु", u"शुक्र", u"शनि"};
const char16_t* const kMARMonths[12] = {u"जानेवारी", u"फेब्रुवारी", u"मार्च", u"एप्रिल", u"मे", u"जून",
                                        u"जुलै", u"ऑगस्ट", u"सप्टेंबर", u"ऑक्टोबर", u"नोव्हेंबर", u"डिसेंबर"};
// Dutch
const char16_t* const kNLDDays[7] = {u"zondag", u"maandag", u"dinsdag", u"woensdag",
                                     u"donderdag", u"vrijdag", u"zaterdag"};
const char16_t* const kNLDAbbrDays[7] = {u"zo", u"ma", u"di", u"wo", u"do", u"vr", u"za"};
const char16_t* const kNLDMonths[12] = {u"januari", u"februari", u"maart",     u"april",   u"mei",      u"juni",
                                        u"juli",    u"augustus", u"september", u"oktober", u"november", u"december"};
const char16_t* const kNLDAbbrMonths[12] = {u"jan", u"feb", u"mrt", u"apr", u"mei", u"jun",
                                            u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"};
const char16_t* const kNLDQuarters[4] = {u"1e kwartaal", u"2e kwartaal", u"3e kwartaal", u"4e kwartaal"};
const char16_t* const kNLDAbbrQuarters[4] = {u"K1", u"K2", u"K3", u"K4"};
// Norwegian
const char16_t* const kNORDays[7] = {u"søndag", u"mandag", u"tirsdag", u"onsdag",
                                     u"torsdag", u"fredag", u"lørdag"};
const char16_t* const kNORAbbrDays[7] = {u"søn", u"man", u"tir", u"ons", u"tor", u"fre", u"lør"};
const char16_t* const kNORMonths[12] = {u"januar", u"februar", u"mars",      u"april",   u"mai",      u"juni",
                                        u"juli",   u"august",  u"september", u"oktober", u"november", u"desember"};
const char16_t* const kNORAbbrMonths[12] = {u"jan", u"feb", u"mar", u"apr", u"mai", u"jun",
                                            u"jul", u"aug", u"sep", u"okt", u"nov", u"des"};
// Polish
const char16_t* const kPOLDays[7] = {u"niedziela", u"poniedziałek", u"wtorek", u"środa",
                                     u"czwartek",  u"piątek",       u"sobota"};
const char16_t* const kPOLAbbrDays[7] = {u"niedz.", u"pon.", u"wt.", u"śr.", u"czw.", u"pt.", u"sob."};
const char16_t* const kPOLMonths[12] = {u"styczeń",  u"luty",     u"marzec",   u"kwiecień", u"maj",      u"czerwiec",
                                        u"lipiec",   u"sierpień", u"wrzesień", u"październik", u"listopad", u"grudzień"};
const char16_t* const kPOLAbbrMonths[12] = {u"sty", u"lut", u"mar", u"kwi", u"maj", u"cze",
                                            u"lip", u"sie", u"wrz", u"paź", u"lis", u"gru"};
const char16_t* const kPOLQuarters[4] = {u"I kwartał", u"II kwartał", u"III kwartał", u"IV kwartał"};
const char16_t* const kPOLAbbrQuarters[4] = {u"K1", u"K2", u"K3", u"K4"};
// Portuguese
const char16_t* const kPORDays[7] = {u"domingo", u"segunda-feira", u"terça-feira", u"quarta-feira",
                                     u"quinta-feira", u"sexta-feira", u"sábado"};
const char16_t* const kPORAbbrDays[7] = {u"dom", u"seg", u"ter", u"qua", u"qui", u"sex", u"sáb"};
const char16_t* const kPORMonths[12] = {u"janeiro", u"fevereiro", u"março",    u"abril",   u"maio",     u"junho",
                                        u"julho",   u"agosto",    u"setembro", u"outubro", u"novembro", u"dezembro"};
const char16_t* const kPORAbbrMonths[12] = {u"jan", u"fev", u"mar", u"abr", u"mai", u"jun",
                                            u"jul", u"ago", u"set", u"out", u"nov", u"dez"};
const char16_t* const kPORQuarters[4] = {u"1º trimestre", u"2º trimestre", u"3º trimestre",
                                         u"4º trimestre"};
const char16_t* const kPORAbbrQuarters[4] = {u"T1", u"T2", u"T3", u"T4"};
// Romanian
const char16_t* const kRONDays[7] = {u"duminică", u"luni", u"marți", u"miercuri", u"joi", u"vineri", u"sâmbătă"};
const char16_t* const kRONAbbrDays[7] = {u"dum.", u"lun.", u"mar.", u"mie.", u"joi", u"vin.", u"sâm."};
const char16_t* const kRONMonths[12] = {u"ianuarie", u"februarie", u"martie",     u"aprilie",   u"mai",       u"iunie",
                                        u"iulie",    u"august",    u"septembrie", u"octombrie", u"noiembrie", u"decembrie"};
const char16_t* const kRONAbbrMonths[12] = {u"ian.", u"feb.", u"mar.", u"apr.", u"mai",  u"iun.",
                                            u"iul.", u"aug.", u"sept.", u"oct.", u"nov.", u"dec."};
const char16_t* const kRONQuarters[4] = {u"trimestrul 1", u"trimestrul 2", u"trimestrul 3",
                                         u"trimestrul 4"};
// Russian (also Bulgarian and Serbian)
const char16_t* const kRUSDays[7] = {u"воскресенье", u"понедельник", u"вторник", u"среда",
                                     u"четверг",     u"пятница",     u"суббота"};
const char16_t* const kRUSAbbrDays[7] = {u"Вс", u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб"};
const char16_t* const kRUSMonths[12] = {u"января", u"февраля", u"марта",    u"апреля",  u"мая",    u"июня",
                                        u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря"};
const char16_t* const kRUSAbbrMonths[12] = {u"янв", u"фев", u"мар", u"апр", u"май", u"июн",
                                            u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
const char16_t* const kRUSQuarters[4] = {u"1-й квартал", u"2-й квартал", u"3-й квартал", u"4-й квартал"};
const char16_t* const kRUSAbbrQuarters[4] = {u"1 кв.", u"2 кв.", u"3 кв.", u"4 кв."};
// Slovak
const char16_t* const kSLKDays[7] = {u"nedeľa", u"pondelok", u"utorok", u"streda",
                                     u"štvrtok", u"piatok", u"sobota"};
const char16_t* const kSLKAbbrDays[7] = {u"ne", u"po", u"ut", u"st", u"št", u"pi", u"so"};
const char16_t* const kSLKMonths[12] = {u"január", u"február", u"marec",     u"apríl",   u"máj",      u"jún",
                                        u"júl",    u"august",  u"september", u"október", u"november", u"december"};
const char16_t* const kSLKQuarters[4] = {u"1. štvrťrok", u"2. štvrťrok", u"3. štvrťrok", u"4. štvrťrok"};
// Slovenian
const char16_t* const kSLVDays[7] = {u"nedelja", u"ponedeljek", u"torek", u"sreda",
                                     u"četrtek", u"petek",      u"sobota"};
const char16_t* const kSLVAbbrDays[7] = {u"ned", u"pon", u"tor", u"sre", u"čet", u"pet", u"sob"};
const char16_t* const kSLVMonths[12] = {u"januar", u"februar", u"marec",     u"april",   u"maj",      u"junij",
                                        u"julij",  u"avgust",  u"september", u"oktober", u"november", u"december"};
const char16_t* const kSLVAbbrMonths[12] = {u"jan", u"feb", u"mar", u"apr", u"maj", u"jun",
                                            u"jul", u"avg", u"sep", u"okt", u"nov", u"dec"};
const char16_t* const kSLVQuarters[4] = {u"1. četrtletje", u"2. četrtletje", u"3. četrtletje",
                                         u"4. četrtletje"};
// Spanish
const char16_t* const kSPADays[7] = {u"domingo", u"lunes", u"martes", u"miércoles",
                                     u"jueves",  u"viernes", u"sábado"};
const char16_t* const kSPAAbbrDays[7] = {u"dom", u"lun", u"mar", u"mié", u"jue", u"vie", u"sáb"};
const char16_t* const kSPAMonths[12] = {u"enero", u"febrero", u"marzo",      u"abril",   u"mayo",      u"junio",
                                        u"julio", u"agosto",  u"septiembre", u"octubre", u"noviembre", u"diciembre"};
const char16_t* const kSPAAbbrMonths[12] = {u"ene", u"feb", u"mar", u"abr", u"may", u"jun",
                                            u"jul", u"ago", u"sep", u"oct", u"nov", u"dic"};
const char16_t* const kSPAQuarters[4] = {u"1er trimestre", u"2º trimestre", u"3er trimestre",
                                         u"4º trimestre"};
const char16_t* const kSPAAbbrQuarters[4] = {u"T1", u"T2", u"T3", u"T4"};
// Swedish
const char16_t* const kSWEDays[7] = {u"söndag", u"måndag", u"tisdag", u"onsdag",
                                     u"torsdag", u"fredag", u"lördag"};
const char16_t* const kSWEAbbrDays[7] = {u"sön", u"mån", u"tis", u"ons", u"tor", u"fre", u"lör"};
const char16_t* const kSWEMonths[12] = {u"januari", u"februari", u"mars",      u"april",   u"maj",      u"juni",
                                        u"juli",    u"augusti",  u"september", u"oktober", u"november", u"december"};
const char16_t* const kSWEAbbrMonths[12] = {u"jan", u"feb", u"mar", u"apr", u"maj", u"jun",
                                            u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"};
const char16_t* const kSWEQuarters[4] = {u"1:a kvartalet", u"2:a kvartalet", u"3:e kvartalet",
                                         u"4:e kvartalet"};
const char16_t* const kSWEAbbrQuarters[4] = {u"K1", u"K2", u"K3", u"K4"};
// Tamil
const char16_t* const kTAMDays[7] = {u"ஞாயிறு", u"திங்கள்", u"செவ்வாய்", u"புதன்",
                                     u"வியாழன்", u"வெள்ளி", u"சனி"};
const char16_t* const kTAMAbbrDays[7] = {u"ஞா", u"தி", u"செ", u"பு", u"வி", u"வெ", u"ச"};
const char16_t* const kTAMMonths[12] = {u"ஜனவரி", u"பிப்ரவரி", u"மார்ச்", u"ஏப்ரல்", u"மே", u"ஜூன்",
                                        u"ஜூலை", u"ஆகஸ்ட்", u"செப்டம்பர்", u"அக்டோபர்", u"நவம்பர்", u"டிசம்பர்"};
const char16_t* const kTAMAbbrMonths[12] = {u"ஜன.", u"பிப்.", u"மார்.", u"ஏப்.", u"மே", u"ஜூன்",
                                            u"ஜூலை", u"ஆக.", u"செப்.", u"அக்.", u"நவ.", u"டிச."};
// Telugu
const char16_t* const kTELDays[7] = {u"ఆదివారం", u"సోమవారం", u"మంగళవారం", u"బుధవారం",
                                     u"గురువారం", u"శుక్రవారం", u"శనివారం"};
const char16_t* const kTELAbbrDays[7] = {u"ఆది", u"సోమ", u"మంగళ", u"బుధ", u"గురు", u"శుక్ర", u"శని"};
const char16_t* const kTELMonths[12] = {u"జనవరి", u"ఫిబ్రవరి", u"మార్చి", u"ఏప్రిల్", u"మే", u"జూన్",
                                        u"జూలై", u"ఆగస్టు", u"సెప్టెంబర్", u"అక్టోబర్", u"నవంబర్", u"డిసెంబర్"};
// Turkish
const char16_t* const kTURDays[7] = {u"Pazar", u"Pazartesi", u"Salı", u"Çarşamba",
                                     u"Perşembe", u"Cuma",   u"Cumartesi"};
const char16_t* const kTURAbbrDays[7] = {u"Paz", u"Pzt", u"Sal", u"Çar", u"Per", u"Cum", u"Cmt"};
const char16_t* const kTURMonths[12] = {u"Ocak",   u"Şubat",  u"Mart", u"Nisan", u"Mayıs", u"Haziran",
                                        u"Temmuz", u"Ağustos", u"Eylül", u"Ekim", u"Kasım", u"Aralık"};
const char16_t* const kTURAbbrMonths[12] = {u"Oca", u"Şub", u"Mar", u"Nis", u"May", u"Haz",
                                            u"Tem", u"Ağu", u"Eyl", u"Eki", u"Kas", u"Ara"};
const char16_t* const kTURQuarters[4] = {u"1. çeyrek", u"2. çeyrek", u"3. çeyrek", u"4. çeyrek"};
const char16_t* const kTURAbbrQuarters[4] = {u"Ç1", u"Ç2", u"Ç3", u"Ç4"};
// Ukrainian
const char16_t* const kUKRDays[7] = {u"неділя", u"понеділок", u"вівторок", u"середа",
                                     u"четвер", u"пʼятниця",  u"субота"};
const char16_t* const kUKRAbbrDays[7] = {u"Нд", u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб"};
const char16_t* const kUKRMonths[12] = {u"січня",  u"лютого", u"березня", u"квітня", u"травня",    u"червня",
                                        u"липня",  u"серпня", u"вересня", u"жовтня", u"листопада", u"грудня"};
const char16_t* const kUKRAbbrMonths[12] = {u"січ", u"лют", u"бер", u"кві", u"тра", u"чер",
                                            u"лип", u"сер", u"вер", u"жов", u"лис", u"гру"};
const char16_t* const kUKRQuarters[4] = {u"1-й квартал", u"2-й квартал", u"3-й квартал", u"4-й квартал"};
const char16_t* const kUKRAbbrQuarters[4] = {u"1 кв.", u"2 кв.", u"3 кв.", u"4 кв."};

// ---- Convention records ----------------------------------------------------
// Fields: order, elements, element separators, hour/day/month leading zero,
// century, 12-hour clock, AM, PM, date/time/general separator, decimal
// point, thousands separator, currency, currency leading, metric, leading
// zero of fractions, then the name lists.

#define SEPS(a, b, c, d, e) {a, b, c, d, e}

const LanguageConventions kAR = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u" ", u" ", u" ", u""),
    true, true, true, true, false, u"", u"", u'/', u':', u';', u',', 0x00A0, u"AED", false, true, true,
    kARDays, kARAbbrDays, kARMonths, kARMonths, kEnglishQuarters, kQ};
const LanguageConventions kBEN = {kYMD, {kYear4, kMonName, kDayNum, kYear4}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, true, u"পূর্বাহ্ণ", u"অপরাহ্ণ", u'-', u':', u';', u'.', u',', u"৳", true, true, true,
    kBENDays, kBENAbbrDays, kBENMonths, kBENMonths, kEnglishQuarters, kQ};
const LanguageConventions kCAT = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u", ", u" / ", u" / ", u""),
    true, true, true, true, false, u"", u"", u'/', u':', u';', u',', u'.', u"€", false, true, true,
    kCATDays, kCATAbbrDays, kCATMonths, kCATAbbrMonths, kCATQuarters, kCATAbbrQuarters};
const LanguageConventions kCES = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u". ", u" ", u"", u""),
    false, false, false, true, false, u" dop.", u" odp.", u'.', u':', u';', u',', 0x00A0, u"Kč", false, true, true,
    kCESDays, kCESAbbrDays, kCESMonths, kRomanMonths, kCESQuarters, kQ};
const LanguageConventions kCHI = {kYMD, {kYear4, kMonNum, kDayNum, kDateElementNone}, SEPS(u"", u"年", u"月", u"日", u""),
    false, false, false, true, false, u" 上午", u" 下午", u'/', u':', u',', u'.', u',', u"\uA3A4", true, true, false,
    kCHIDays, nullptr, kCHIMonths, nullptr, kCHIQuarters, kCHIAbbrQuarters};
const LanguageConventions kDAN = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u". ", u" ", u"", u""),
    true, true, true, true, false, u"", u"", u'-', u':', u';', u',', u'.', u"kr", true, true, true,
    kDANDays, kDANAbbrDays, kDANMonths, kDANAbbrMonths, kDANQuarters, kDANAbbrQuarters};
const LanguageConventions kDEU = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u", ", u". ", u" ", u""),
    true, true, true, true, false, u"", u"", u'.', u':', u';', u',', u'.', u"€", false, true, true,
    kDEUDays, kDEUAbbrDays, kDEUMonths, kDEUAbbrMonths, kDEUQuarters, kQ};
const LanguageConventions kELL = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u", ", u" ", u" ", u""),
    false, false, false, true, true, u" πμ", u" μμ", u'/', u':', u';', u',', u'.', u"€", false, true, true,
    kELLDays, kELLAbbrDays, kELLMonths, kELLAbbrMonths, kELLQuarters, kELLAbbrQuarters};
const LanguageConventions kFIN = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u". ", u"ta ", u"", u""),
    false, false, false, true, false, u"", u"", u'.', u':', u';', u',', 0x00A0, u"€", false, true, true,
    kFINDays, kFINAbbrDays, kFINMonths, kFINAbbrMonths, kFINQuarters, kQ};
const LanguageConventions kFRA = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u" ", u" ", u" ", u""),
    true, true, true, true, false, u"", u"", u'/', u':', u';', u',', 0x00A0, u"€", false, true, true,
    kFRADays, kFRAAbbrDays, kFRAMonths, kFRAAbbrMonths, kFRAQuarters, kFRAAbbrQuarters};
const LanguageConventions kGUJ = {kYMD, {kYear4, kMonName, kDayNum, kYear4}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, true, u"પૂર્વ મધ્યાહ્ન", u"ઉત્તર મધ્યાહ્ન", u'-', u':', u';', u'.', u',', u"૱", true, true, true,
    kGUJDays, kGUJAbbrDays, kGUJMonths, kGUJAbbrMonths, kEnglishQuarters, kQ};
const LanguageConventions kHE = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u" ", u" ", u" ", u""),
    true, true, true, true, true, u"\u05DC\u05E4\u05D4\u0022\u05E6", u"\u05D0\u05D7\u05D4\u0022\u05E6",
    u'/', u':', u';', u'.', u',', u"₪", false, true, true,
    kHEDays, kHEAbbrDays, kHEMonths, kHEAbbrMonths, kEnglishQuarters, kQ};
const LanguageConventions kHRV = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u". ", u" ", u"", u""),
    false, false, false, true, false, u"", u"", u'.', u':', u';', u',', u'.', u"kn", false, true, true,
    kHRVDays, kHRVAbbrDays, kHRVMonths, kHRVAbbrMonths, kHRVQuarters, kQ};
const LanguageConventions kHUN = {kYMD, {kYear4, kMonName, kDayNum, kYear4}, SEPS(u"", u". ", u" ", u".", u""),
    false, true, true, true, false, u" de.", u" du.", u'.', u':', u';', u',', 0x00A0, u"Ft", false, true, true,
    kHUNDays, kHUNAbbrDays, kHUNMonths, kHUNAbbrMonths, kHUNQuarters, kHUNAbbrQuarters};
const LanguageConventions kISL = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u". ", u" ", u"", u""),
    true, false, false, true, false, u"", u"", u'.', u':', u';', u',', u'.', u"kr.", false, true, true,
    kISLDays, kISLAbbrDays, kISLMonths, kISLAbbrMonths, kISLQuarters, kISLAbbrQuarters};
const LanguageConventions kITA = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u" ", u" ", u" ", u""),
    false, true, true, true, false, u"", u"", u'/', u'.', u';', u',', u'.', u"€", true, true, true,
    kITADays, kITAAbbrDays, kITAMonths, kITAAbbrMonths, kITAQuarters, kITAAbbrQuarters};
const LanguageConventions kJPN = {kYMD, {kYear4, kMonNum, kDayNum, kYear4}, SEPS(u"", u"年", u"月", u"日", u""),
    false, true, true, true, false, u" 午前", u" 午後", u'/', u':', u',', u'.', u',', u"¥", true, true, true,
    kJPNDays, kJPNAbbrDays, kJPNMonths, nullptr, kEnglishQuarters, kQ};
const LanguageConventions kKAN = {kYMD, {kYear4, kMonName, kDayNum, kYear4}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, true, u"ಪೂರ್ವಾಹ್ನ", u"ಅಪರಾಹ್ನ", u'-', u':', u';', u'.', u',', u"₨", true, true, true,
    kKANDays, kKANAbbrDays, kKANMonths, kKANMonths, kEnglishQuarters, kQ};
const LanguageConventions kKOR = {kYMD, {kYear4, kMonNum, kDayNum, kDateElementNone}, SEPS(u"", u"년", u"월", u"일", u""),
    false, false, false, true, true, u" 오전", u" 오후", u'-', u':', u',', u'.', u',', u"₩", true, true, false,
    kKORDays, kKORAbbrDays, kKORMonths, nullptr, kKORQuarters, kKORQuarters};
const LanguageConventions kMAL = {kYMD, {kYear4, kMonName, kDayNum, kYear4}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, true, u"म.पू.", u"म.नं.", u'-', u':', u';', u'.', u',', u"ര", true, true, true,
    kMALDays, kMALAbbrDays, kMALMonths, kMALMonths, kEnglishQuarters, kQ};
const LanguageConventions kMAR = {kYMD, {kYear4, kMonName, kDayNum, kYear4}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, true, u"म.पू.", u"म.नं.", u'-', u':', u';', u'.', u',', u"रु", true, true, true,
    kMARDays, kMARAbbrDays, kMARMonths, kMARMonths, kEnglishQuarters, kQ};
const LanguageConventions kNLD = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u" ", u" ", u" ", u""),
    false, false, false, true, false, u"", u"", u'-', u':', u';', u',', u'.', u"€", true, true, true,
    kNLDDays, kNLDAbbrDays, kNLDMonths, kNLDAbbrMonths, kNLDQuarters, kNLDAbbrQuarters};
const LanguageConventions kNOR = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u". ", u" ", u"", u""),
    true, true, true, true, false, u"", u"", u'.', u':', u';', u',', 0x00A0, u"kr", true, true, true,
    kNORDays, kNORAbbrDays, kNORMonths, kNORAbbrMonths, kDANQuarters, kDANAbbrQuarters};
const LanguageConventions kPOL = {kYMD, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, false, u"", u"", u'-', u':', u';', u',', 0x00A0, u"zł", false, true, true,
    kPOLDays, kPOLAbbrDays, kPOLMonths, kPOLAbbrMonths, kPOLQuarters, kPOLAbbrQuarters};
const LanguageConventions kPOR = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u", ", u" de ", u" de ", u""),
    false, true, true, true, false, u"", u"", u'-', u':', u';', u',', u'.', u"€", false, true, true,
    kPORDays, kPORAbbrDays, kPORMonths, kPORAbbrMonths, kPORQuarters, kPORAbbrQuarters};
const LanguageConventions kRON = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, false, u"", u"", u'.', u':', u';', u',', u'.', u"lei", false, true, true,
    kRONDays, kRONAbbrDays, kRONMonths, kRONAbbrMonths, kRONQuarters, kQ};
const LanguageConventions kRUS = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u" ", u" ", u" г.", u""),
    false, true, true, true, false, u"", u"", u'.', u':', u';', u',', 0x00A0, u"р.", false, true, true,
    kRUSDays, kRUSAbbrDays, kRUSMonths, kRUSAbbrMonths, kRUSQuarters, kRUSAbbrQuarters};
const LanguageConventions kSLK = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u". ", u" ", u"", u""),
    false, false, false, true, false, u"", u"", u'.', u':', u';', u',', 0x00A0, u"Sk", false, true, true,
    kSLKDays, kSLKAbbrDays, kSLKMonths, kRomanMonths, kSLKQuarters, kQ};
const LanguageConventions kSLV = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u". ", u" ", u"", u""),
    false, false, false, true, false, u"", u"", u'.', u':', u';', u',', u'.', u"SIT", false, true, true,
    kSLVDays, kSLVAbbrDays, kSLVMonths, kSLVAbbrMonths, kSLVQuarters, kQ};
const LanguageConventions kSPA = {kDMY, {kDayName, kDayNum, kMonName, kDayName}, SEPS(u"", u", ", u" de ", u" de ", u""),
    false, true, true, true, false, u"", u"", u'/', u':', u';', u',', u'.', u"€", false, true, true,
    kSPADays, kSPAAbbrDays, kSPAMonths, kSPAAbbrMonths, kSPAQuarters, kSPAAbbrQuarters};
const LanguageConventions kSWE = {kYMD, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"den ", u" ", u" ", u"", u""),
    true, true, true, true, false, u"", u"", u'-', u':', u';', u',', 0x00A0, u"kr", false, true, true,
    kSWEDays, kSWEAbbrDays, kSWEMonths, kSWEAbbrMonths, kSWEQuarters, kSWEAbbrQuarters};
const LanguageConventions kTAM = {kYMD, {kYear4, kMonName, kDayNum, kYear4}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, true, u"காலை", u"மாலை", u'-', u':', u';', u'.', u',', u"௹", true, true, true,
    kTAMDays, kTAMAbbrDays, kTAMMonths, kTAMAbbrMonths, kEnglishQuarters, kQ};
const LanguageConventions kTEL = {kYMD, {kYear4, kMonName, kDayNum, kYear4}, SEPS(u"", u" ", u" ", u"", u""),
    true, true, true, true, true, u"పూర్వాహ్నం", u"అపరాహ్నం", u'-', u':', u';', u'.', u',', u"₨", true, true, true,
    kTELDays, kTELAbbrDays, kTELMonths, kTELMonths, kEnglishQuarters, kQ};
const LanguageConventions kTUR = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u" ", u" ", u" ", u""),
    true, true, true, true, false, u"", u"", u'.', u':', u';', u',', u'.', u"TL", false, true, true,
    kTURDays, kTURAbbrDays, kTURMonths, kTURAbbrMonths, kTURQuarters, kTURAbbrQuarters};
const LanguageConventions kUKR = {kDMY, {kDayNum, kMonName, kYear4, kDayNum}, SEPS(u"", u" ", u" ", u" р.", u""),
    false, true, true, true, false, u"", u"", u'.', u':', u';', u',', 0x00A0, u"грн.", false, true, true,
    kUKRDays, kUKRAbbrDays, kUKRMonths, kUKRAbbrMonths, kUKRQuarters, kUKRAbbrQuarters};

#undef SEPS

}  // namespace

// ---- Operations ------------------------------------------------------------

#define VELMAR_DEFINE_CONVENTIONS(Cls, C)                                                     \
  International::DateOrder Cls::GetDateOrder() const { return C.order; }                      \
  International::DateElement Cls::GetDateElement(int32_t position) const {                    \
    return C.elements[LanguageWrap(position, 4)];                                                     \
  }                                                                                           \
  bool Cls::HourLeadingZero() const { return C.hourLeadingZero; }                             \
  bool Cls::DayLeadingZero() const { return C.dayLeadingZero; }                               \
  bool Cls::MonthLeadingZero() const { return C.monthLeadingZero; }                           \
  bool Cls::ShowCentury() const { return C.showCentury; }                                     \
  bool Cls::AMPMFormat() const { return C.ampmFormat; }                                       \
  bool Cls::NumLeadingZero() const { return C.numLeadingZero; }                               \
  bool Cls::Metric() const { return C.metric; }                                               \
  char16_t Cls::GetGeneralSeparator() const { return C.generalSeparator; }                    \
  char16_t Cls::GetLeadingSmartQuote() const { return 0x201C; }                               \
  char16_t Cls::GetTrailingSmartQuote() const { return 0x201D; }                              \
  char16_t Cls::GetDateSeparator() const { return C.dateSeparator; }                          \
  char16_t Cls::GetTimeSeparator() const { return C.timeSeparator; }                          \
  unistring Cls::GetAMString() const { return unistring(C.am); }                              \
  unistring Cls::GetPMString() const { return unistring(C.pm); }                              \
  unistring Cls::Get24HrString() const { return unistring(); }                                \
  unistring Cls::GetDayName(int32_t day) const { return Entry1(C.days, day, 7); }             \
  unistring Cls::GetAbbreviatedDayName(int32_t day) const {                                   \
    return C.abbreviatedDays ? Entry1(C.abbreviatedDays, day, 7) : GetDayName(day);           \
  }                                                                                           \
  unistring Cls::GetMonthName(int32_t month) const { return Entry1(C.months, month, 12); }    \
  unistring Cls::GetAbbreviatedMonthName(int32_t month) const {                               \
    return C.abbreviatedMonths ? Entry1(C.abbreviatedMonths, month, 12) : GetMonthName(month); \
  }                                                                                           \
  unistring Cls::GetDateElementSeparator(int32_t position) const {                            \
    return unistring(C.elementSeparators[LanguageWrap(position, 5)]);                                 \
  }                                                                                           \
  char16_t Cls::GetDecimalPoint() const { return C.decimalPoint; }                            \
  char16_t Cls::GetThousandsSeparator() const { return C.thousandsSeparator; }                \
  unistring Cls::GetCurrencySymbol() const { return unistring(C.currency); }                  \
  bool Cls::IsCurrencyLeading() const { return C.currencyLeading; }

#define VELMAR_DEFINE_QUARTERS(Cls, C)                                          \
  unistring Cls::GetQuarterName(int32_t quarter) const {                        \
    return Entry1(C.quarters, quarter, 4);                                      \
  }                                                                             \
  unistring Cls::GetAbbreviatedQuarterName(int32_t quarter) const {             \
    return Entry1(C.abbreviatedQuarters, quarter, 4);                           \
  }

#define VELMAR_COUNTRY(Cls, type) \
  int32_t Cls::GetCountryCode() const { return type; }

VELMAR_COUNTRY(Catalog_International, 4)
VELMAR_COUNTRY(CAT_International, 16)
VELMAR_COUNTRY(HRV_International, 17)
VELMAR_COUNTRY(CES_International, 18)
VELMAR_COUNTRY(DAN_International, 19)
VELMAR_COUNTRY(NLD_International, 20)
VELMAR_COUNTRY(ENG_International, 21)
VELMAR_COUNTRY(FIN_International, 22)
VELMAR_COUNTRY(FIN_qni_International, 23)
VELMAR_COUNTRY(FRA_International, 24)
VELMAR_COUNTRY(DEU_International, 25)
VELMAR_COUNTRY(DEU_dictionary_International, 26)
VELMAR_COUNTRY(ELL_International, 27)
VELMAR_COUNTRY(HUN_International, 28)
VELMAR_COUNTRY(ISL_International, 29)
VELMAR_COUNTRY(ITA_International, 30)
VELMAR_COUNTRY(JPN_International, 31)
VELMAR_COUNTRY(NOR_International, 32)
VELMAR_COUNTRY(POL_International, 33)
VELMAR_COUNTRY(POR_International, 34)
VELMAR_COUNTRY(RON_International, 35)
VELMAR_COUNTRY(RUS_International, 36)
VELMAR_COUNTRY(SLK_International, 37)
VELMAR_COUNTRY(SLV_International, 38)
VELMAR_COUNTRY(SPA_International, 39)
VELMAR_COUNTRY(SPA_traditional_International, 40)
VELMAR_COUNTRY(SWE_International, 41)
VELMAR_COUNTRY(SWE_qni_International, 42)
VELMAR_COUNTRY(TUR_International, 43)
VELMAR_COUNTRY(UKR_International, 44)
VELMAR_COUNTRY(CHI_International, 45)
VELMAR_COUNTRY(CHI_stroke_International, 46)
VELMAR_COUNTRY(HE_International, 47)
VELMAR_COUNTRY(HI_International, 48)
VELMAR_COUNTRY(AR_International, 49)
VELMAR_COUNTRY(ET_International, 50)
VELMAR_COUNTRY(LT_International, 51)
VELMAR_COUNTRY(LV_International, 52)
VELMAR_COUNTRY(SR_International, 53)
VELMAR_COUNTRY(FA_International, 54)
VELMAR_COUNTRY(BG_International, 55)
VELMAR_COUNTRY(VI_International, 56)
VELMAR_COUNTRY(TH_International, 57)
VELMAR_COUNTRY(ELL_International_Mixed, 58)
VELMAR_COUNTRY(BEN_International, 59)
VELMAR_COUNTRY(TEL_International, 60)
VELMAR_COUNTRY(MAR_International, 61)
VELMAR_COUNTRY(TAM_International, 62)
VELMAR_COUNTRY(GUJ_International, 63)
VELMAR_COUNTRY(KAN_International, 64)
VELMAR_COUNTRY(MAL_International, 65)
VELMAR_COUNTRY(PAN_International, 67)
VELMAR_COUNTRY(KOR_International, 76)

VELMAR_DEFINE_CONVENTIONS(AR_International, kAR)
VELMAR_DEFINE_CONVENTIONS(BEN_International, kBEN)
VELMAR_DEFINE_CONVENTIONS(CAT_International, kCAT)
VELMAR_DEFINE_QUARTERS(CAT_International, kCAT)
VELMAR_DEFINE_CONVENTIONS(CES_International, kCES)
VELMAR_DEFINE_QUARTERS(CES_International, kCES)
VELMAR_DEFINE_CONVENTIONS(CHI_International, kCHI)
VELMAR_DEFINE_QUARTERS(CHI_International, kCHI)
VELMAR_DEFINE_CONVENTIONS(DAN_International, kDAN)
VELMAR_DEFINE_QUARTERS(DAN_International, kDAN)
VELMAR_DEFINE_CONVENTIONS(DEU_dictionary_International, kDEU)
VELMAR_DEFINE_QUARTERS(DEU_dictionary_International, kDEU)
VELMAR_DEFINE_CONVENTIONS(ELL_International, kELL)
VELMAR_DEFINE_QUARTERS(ELL_International, kELL)
VELMAR_DEFINE_CONVENTIONS(ELL_International_Mixed, kELL)
VELMAR_DEFINE_QUARTERS(ELL_International_Mixed, kELL)
VELMAR_DEFINE_CONVENTIONS(FIN_International, kFIN)
VELMAR_DEFINE_QUARTERS(FIN_International, kFIN)
VELMAR_DEFINE_CONVENTIONS(FIN_qni_International, kFIN)
VELMAR_DEFINE_QUARTERS(FIN_qni_International, kFIN)
VELMAR_DEFINE_CONVENTIONS(FRA_International, kFRA)
VELMAR_DEFINE_QUARTERS(FRA_International, kFRA)
VELMAR_DEFINE_CONVENTIONS(GUJ_International, kGUJ)
VELMAR_DEFINE_CONVENTIONS(PAN_International, kGUJ)
VELMAR_DEFINE_CONVENTIONS(HE_International, kHE)
VELMAR_DEFINE_CONVENTIONS(HRV_International, kHRV)
VELMAR_DEFINE_QUARTERS(HRV_International, kHRV)
VELMAR_DEFINE_CONVENTIONS(HUN_International, kHUN)
VELMAR_DEFINE_QUARTERS(HUN_International, kHUN)
VELMAR_DEFINE_CONVENTIONS(ISL_International, kISL)
VELMAR_DEFINE_QUARTERS(ISL_International, kISL)
VELMAR_DEFINE_CONVENTIONS(ITA_International, kITA)
VELMAR_DEFINE_QUARTERS(ITA_International, kITA)
VELMAR_DEFINE_CONVENTIONS(JPN_International, kJPN)
VELMAR_DEFINE_QUARTERS(JPN_International, kJPN)
VELMAR_DEFINE_CONVENTIONS(KAN_International, kKAN)
VELMAR_DEFINE_CONVENTIONS(KOR_International, kKOR)
VELMAR_DEFINE_CONVENTIONS(MAL_International, kMAL)
VELMAR_DEFINE_CONVENTIONS(MAR_International, kMAR)
VELMAR_DEFINE_CONVENTIONS(NLD_International, kNLD)
VELMAR_DEFINE_QUARTERS(NLD_International, kNLD)
VELMAR_DEFINE_CONVENTIONS(NOR_International, kNOR)
VELMAR_DEFINE_QUARTERS(NOR_International, kNOR)
VELMAR_DEFINE_CONVENTIONS(POL_International, kPOL)
VELMAR_DEFINE_QUARTERS(POL_International, kPOL)
VELMAR_DEFINE_CONVENTIONS(POR_International, kPOR)
VELMAR_DEFINE_QUARTERS(POR_International, kPOR)
VELMAR_DEFINE_CONVENTIONS(RON_International, kRON)
VELMAR_DEFINE_QUARTERS(RON_International, kRON)
VELMAR_DEFINE_CONVENTIONS(RUS_International, kRUS)
VELMAR_DEFINE_QUARTERS(RUS_International, kRUS)
VELMAR_DEFINE_CONVENTIONS(SLK_International, kSLK)
VELMAR_DEFINE_QUARTERS(SLK_International, kSLK)
VELMAR_DEFINE_CONVENTIONS(SLV_International, kSLV)
VELMAR_DEFINE_QUARTERS(SLV_International, kSLV)
VELMAR_DEFINE_CONVENTIONS(SPA_International, kSPA)
VELMAR_DEFINE_QUARTERS(SPA_International, kSPA)
VELMAR_DEFINE_CONVENTIONS(SWE_qni_International, kSWE)
VELMAR_DEFINE_QUARTERS(SWE_qni_International, kSWE)
VELMAR_DEFINE_CONVENTIONS(TAM_International, kTAM)
VELMAR_DEFINE_CONVENTIONS(TEL_International, kTEL)
VELMAR_DEFINE_CONVENTIONS(TUR_International, kTUR)
VELMAR_DEFINE_QUARTERS(TUR_International, kTUR)
VELMAR_DEFINE_CONVENTIONS(UKR_International, kUKR)
VELMAR_DEFINE_QUARTERS(UKR_International, kUKR)

#undef VELMAR_COUNTRY
#undef VELMAR_DEFINE_QUARTERS
#undef VELMAR_DEFINE_CONVENTIONS

// KOR has one quarter form: the full name is the short one.
unistring KOR_International::GetQuarterName(int32_t quarter) const {
  return GetAbbreviatedQuarterName(quarter);
}
unistring KOR_International::GetAbbreviatedQuarterName(int32_t quarter) const {
  return Entry1(kKOR.abbreviatedQuarters, quarter, 4);
}

// Traditional-Chinese stroke order keeps the Chinese conventions but for the
// clock, fractions and currency.
bool CHI_stroke_International::HourLeadingZero() const { return true; }
bool CHI_stroke_International::AMPMFormat() const { return true; }
bool CHI_stroke_International::NumLeadingZero() const { return true; }
unistring CHI_stroke_International::GetCurrencySymbol() const { return unistring(u"NT$"); }

bool CHI_International::IsAMPMSuffix() const { return true; }
bool KOR_International::IsAMPMSuffix() const { return false; }

int32_t AR_International::GetFirstDayOfWeek() const { return 7; }

// The apostrophes are not part of an Italian word: an elided article and
// its noun are two words.
bool ITA_International::IsAlphabeticWordBreakException(char16_t c) const {
  switch (c) {
    case 0x002E:
    case 0x0589:
    case 0x06D4:
    case 0xFE52:
    case 0xFF0E:
      return true;
    default:
      return false;
  }
}

// The middle dot of l·l keeps a Catalan word whole.
bool CAT_International::IsAlphabeticWordBreakException(char16_t c) const {
  return c == 0x00B7 || ITA_International::IsAlphabeticWordBreakException(c);
}

// ---- Level choices ---------------------------------------------------------

namespace {
inline uint32_t LowBits(int32_t n) {
  if (n <= 0) return 0;
  if (n >= 32) return 0xFFFFFFFFu;
  return (1u << n) - 1;
}
}  // namespace

// French compares accents from the end of the word.
void FRA_International::LevelCountAndReversal(bool matching, int32_t levelCount,
                                              uint32_t& levelMask, uint32_t& reversalMask) const {
  International::LevelCountAndReversal(matching, levelCount, levelMask, reversalMask);
  reversalMask = 2;
}

// Catalog names compare case-blind with accents on the second level, so
// they default to three levels.
void Catalog_International::LevelCountAndReversal(bool matching, int32_t levelCount,
                                                  uint32_t& levelMask,
                                                  uint32_t& reversalMask) const {
  if (levelCount == 0 && !matching) {
    levelMask = LowBits(3);
    reversalMask = 0;
    return;
  }
  International::LevelCountAndReversal(matching, levelCount, levelMask, reversalMask);
}

void JPN_International::LevelCountAndReversal(bool matching, int32_t levelCount,
                                              uint32_t& levelMask, uint32_t& reversalMask) const {
  int32_t n = levelCount != 0 ? levelCount : (matching ? 1 : 6);
  levelMask = LowBits(n);
  reversalMask = 0;
}

// ---- The one object of each type ---------------------------------------------

const International* Locale::LanguageInternational(Type type) {
  switch (static_cast<int32_t>(type)) {
#define VELMAR_CASE(n, Cls) \
  case n: {                 \
    static const Cls sInstance; \
    return &sInstance;      \
  }
    VELMAR_CASE(4, Catalog_International)
    VELMAR_CASE(16, CAT_International)
    VELMAR_CASE(17, HRV_International)
    VELMAR_CASE(18, CES_International)
    VELMAR_CASE(19, DAN_International)
    VELMAR_CASE(20, NLD_International)
    VELMAR_CASE(21, ENG_International)
    VELMAR_CASE(22, FIN_International)
    VELMAR_CASE(23, FIN_qni_International)
    VELMAR_CASE(24, FRA_International)
    VELMAR_CASE(25, DEU_International)
    VELMAR_CASE(26, DEU_dictionary_International)
    VELMAR_CASE(27, ELL_International)
    VELMAR_CASE(28, HUN_International)
    VELMAR_CASE(29, ISL_International)
    VELMAR_CASE(30, ITA_International)
    VELMAR_CASE(31, JPN_International)
    VELMAR_CASE(32, NOR_International)
    VELMAR_CASE(33, POL_International)
    VELMAR_CASE(34, POR_International)
    VELMAR_CASE(35, RON_International)
    VELMAR_CASE(36, RUS_International)
    VELMAR_CASE(37, SLK_International)
    VELMAR_CASE(38, SLV_International)
    VELMAR_CASE(39, SPA_International)
    VELMAR_CASE(40, SPA_traditional_International)
    VELMAR_CASE(41, SWE_International)
    VELMAR_CASE(42, SWE_qni_International)
    VELMAR_CASE(43, TUR_International)
    VELMAR_CASE(44, UKR_International)
    VELMAR_CASE(45, CHI_International)
    VELMAR_CASE(46, CHI_stroke_International)
    VELMAR_CASE(47, HE_International)
    VELMAR_CASE(48, HI_International)
    VELMAR_CASE(49, AR_International)
    VELMAR_CASE(50, ET_International)
    VELMAR_CASE(51, LT_International)
    VELMAR_CASE(52, LV_International)
    VELMAR_CASE(53, SR_International)
    VELMAR_CASE(54, FA_International)
    VELMAR_CASE(55, BG_International)
    VELMAR_CASE(56, VI_International)
    VELMAR_CASE(57, TH_International)
    VELMAR_CASE(58, ELL_International_Mixed)
    VELMAR_CASE(59, BEN_International)
    VELMAR_CASE(60, TEL_International)
    VELMAR_CASE(61, MAR_International)
    VELMAR_CASE(62, TAM_International)
    VELMAR_CASE(63, GUJ_International)
    VELMAR_CASE(64, KAN_International)
    VELMAR_CASE(65, MAL_International)
    VELMAR_CASE(67, PAN_International)
    VELMAR_CASE(76, KOR_International)
#undef VELMAR_CASE
    default:
      return nullptr;
  }
}

}  // namespace Velmar
