// Locale: the type tables, the built-in conventions, the cached system
// snapshot and the stored form.
//
// The system snapshot: the process-wide System_International is written
// into its stored form (which asks the device for every convention) and
// digested.  When the digest differs from the cached one, the form is read
// back into a Saved_International that becomes the snapshot; otherwise the
// old snapshot stays.  So every system Locale taken between two changes of
// the device settings shares one International and compares equal by
// pointer.
#include "Velmar/Support/Locale/Locale.h"

#include <cstring>
#include <functional>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Locale/System_International.h"

namespace Velmar {

namespace {

// One UTF-16 constant per name, shared by the lookups in both directions.
const unistring& Str(const char16_t* text) {
  // Leaked on purpose: names are used until the process ends.
  static std::map<const char16_t*, const unistring*>* table =
      new std::map<const char16_t*, const unistring*>();
  static std::mutex mutex;
  std::lock_guard<std::mutex> hold(mutex);
  auto it = table->find(text);
  if (it == table->end()) it = table->emplace(text, new unistring(std::u16string(text))).first;
  return *it->second;
}

struct TypeRow {
  const char16_t* name;
  const char16_t* language;
  const char16_t* iso;
};

constexpr const char16_t* kStd = u"Unicode_Standard";
constexpr const char16_t* kUnknown = u"Unknown";

const TypeRow kTypes[Locale::kType_Count] = {
    {kStd, kUnknown, u"en"},  // 0
    {kStd, kUnknown, u"en"},  // 1
    {u"Unicode_Raw", kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {u"Catalog", kUnknown, u"en"},
    {kStd, kUnknown, u"en"},  // 5
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},  // 10
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},  // 15
    {u"Catalan", u"Catalan", u"en"},
    {u"Croatian", u"Croatian", u"en"},
    {u"Czech", u"Czech", u"en"},
    {u"Danish", u"Danish", u"en"},
    {u"Dutch", u"Dutch", u"nl"},  // 20
    {u"English", u"English", u"en"},
    {u"Finnish", u"Finnish", u"en"},
    {u"Finnish_Custom", u"Finnish", u"en"},
    {u"French", u"French", u"fr"},
    {u"German", u"German", u"de"},  // 25
    {u"German_Dictionary", u"German", u"en"},
    {u"Greek", u"Greek", u"en"},
    {u"Hungarian", u"Hungarian", u"en"},
    {u"Icelandic", u"Icelandic", u"en"},
    {u"Italian", u"Italian", u"it"},  // 30
    {u"Japanese", u"Japanese", u"ja"},
    {u"Norwegian", u"Norwegian", u"en"},
    {u"Polish", u"Polish", u"en"},
    {u"Portuguese", u"Portuguese", u"pt"},
    {u"Romanian", u"Romanian", u"en"},  // 35
    {u"Russian", u"Russian", u"en"},
    {u"Slovak", u"Slovak", u"en"},
    {u"Slovenian", u"Slovenian", u"en"},
    {u"Spanish", u"Spanish", u"es"},
    {u"Spanish_Traditional", u"Spanish", u"en"},  // 40
    {u"Swedish", u"Swedish", u"sv"},
    {u"Swedish_Custom", u"Swedish", u"en"},
    {u"Turkish", u"Turkish", u"en"},
    {u"Ukrainian", u"Ukrainian", u"en"},
    {u"Chinese", u"Simplified Chinese", u"zh"},  // 45
    {u"Chinese_Stroke", u"Traditional Chinese", u"en"},
    {u"Hebrew", u"Hebrew", u"en"},
    {u"Hindi", u"Hindi", u"en"},
    {u"Arabic", u"Arabic", u"en"},
    {u"Estonian", u"Estonian", u"en"},  // 50
    {u"Lithuanian", u"Lithuanian", u"en"},
    {u"Latvian", u"Latvian", u"en"},
    {u"Serbian", u"Serbian", u"en"},
    {u"Persian", u"Persian", u"en"},
    {u"Bulgarian", u"Bulgarian", u"en"},  // 55
    {u"Vietnamese", u"Vietnamese", u"en"},
    {u"Thai", u"Thai", u"en"},
    {u"Greek_Mixed", u"Greek_Mixed", u"en"},
    {u"Bengali", u"Bengali", u"en"},
    {u"Telugu", u"Telugu", u"en"},  // 60
    {u"Marathi", u"Marathi", u"en"},
    {u"Tamil", u"Tamil", u"en"},
    {u"Gujarati", u"Gujarati", u"en"},
    {u"Kannada", u"Kannada", u"en"},
    {u"Malayalam", u"Malayalam", u"en"},  // 65
    {kStd, kUnknown, u"en"},
    {u"Panjabi", u"Panjabi", u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},  // 70
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},
    {kStd, kUnknown, u"en"},  // 75
    {u"Korean", u"Korean", u"ko"},
};

int32_t Row(Locale::Type type) {
  const int32_t t = static_cast<int32_t>(type);
  return t >= 0 && t < Locale::kType_Count ? t : 0;
}

// Language names that GetTypeFromNonLocalizedLanguage knows.
struct LanguageRow {
  const char16_t* language;
  Locale::Type type;
};
const LanguageRow kLanguages[] = {
    {u"Catalan", Locale::kType_Catalan},
    {u"Croatian", Locale::kType_Croatian},
    {u"Czech", Locale::kType_Czech},
    {u"Danish", Locale::kType_Danish},
    {u"Dutch", Locale::kType_Dutch},
    {u"English", Locale::kType_English},
    {u"Finnish", Locale::kType_Finnish},
    {u"French", Locale::kType_French},
    {u"German", Locale::kType_German},
    {u"Greek", Locale::kType_Greek},
    {u"Hebrew", Locale::kType_Hebrew},
    {u"Arabic", Locale::kType_Arabic},
    {u"Estonian", Locale::kType_Estonian},
    {u"Lithuanian", Locale::kType_Lithuanian},
    {u"Latvian", Locale::kType_Latvian},
    {u"Serbian", Locale::kType_Serbian},
    {u"Persian", Locale::kType_Persian},
    {u"Bulgarian", Locale::kType_Bulgarian},
    {u"Vietnamese", Locale::kType_Vietnamese},
    {u"Thai", Locale::kType_Thai},
    {u"Hindi", Locale::kType_Hindi},
    {u"Marathi", Locale::kType_Marathi},
    {u"Bengali", Locale::kType_Bengali},
    {u"Panjabi", Locale::kType_Panjabi},
    {u"Gujarati", Locale::kType_Gujarati},
    {u"Tamil", Locale::kType_Tamil},
    {u"Telugu", Locale::kType_Telugu},
    {u"Kannada", Locale::kType_Kannada},
    {u"Malayalam", Locale::kType_Malayalam},
    {u"Hungarian", Locale::kType_Hungarian},
    {u"Icelandic", Locale::kType_Icelandic},
    {u"Italian", Locale::kType_Italian},
    {u"Japanese", Locale::kType_Japanese},
    {u"Norwegian", Locale::kType_Norwegian},
    {u"Polish", Locale::kType_Polish},
    {u"Portuguese", Locale::kType_Portuguese},
    {u"Brazilian Portuguese", Locale::kType_Portuguese},
    {u"Romanian", Locale::kType_Romanian},
    {u"Russian", Locale::kType_Russian},
    {u"Slovak", Locale::kType_Slovak},
    {u"Slovenian", Locale::kType_Slovenian},
    {u"Spanish", Locale::kType_Spanish},
    {u"Swedish", Locale::kType_Swedish},
    {u"Turkish", Locale::kType_Turkish},
    {u"Ukrainian", Locale::kType_Ukrainian},
    {u"Simplified Chinese", Locale::kType_Chinese},
    {u"Traditional Chinese", Locale::kType_ChineseStroke},
    {u"Korean", Locale::kType_Korean},
};

std::map<std::string, Locale::Type> BuildLocaleMap() {
  std::map<std::string, Locale::Type> m;
  auto add = [&m](std::initializer_list<const char*> ids, Locale::Type type) {
    for (const char* id : ids) m.emplace(id, type);
  };
  add({"ca_ES"}, Locale::kType_Catalan);
  add({"hr_HR"}, Locale::kType_Croatian);
  add({"cs_CZ"}, Locale::kType_Czech);
  add({"da_DK"}, Locale::kType_Danish);
  add({"nl_BE", "nl_NL"}, Locale::kType_Dutch);
  add({"en_AG", "en_AU", "en_BW", "en_CA", "en_DK", "en_GB", "en_HK", "en_IE", "en_IL", "en_IN",
       "en_MT", "en_NG", "en_NZ", "en_PH", "en_SC", "en_SG", "en_US", "en_ZA", "en_ZM", "en_ZW"},
      Locale::kType_English);
  add({"fi_FI"}, Locale::kType_Finnish);
  add({"fr_BE", "fr_CA", "fr_CH", "fr_FR", "fr_LU"}, Locale::kType_French);
  add({"de_AT", "de_BE", "de_CH", "de_DE", "de_LI", "de_LU"}, Locale::kType_German);
  add({"el_GR"}, Locale::kType_Greek);
  add({"hu_HU"}, Locale::kType_Hungarian);
  add({"is_IS"}, Locale::kType_Icelandic);
  add({"it_CH", "it_IT"}, Locale::kType_Italian);
  add({"ja_JP"}, Locale::kType_Japanese);
  add({"se_NO", "nb_NO", "nn_NO"}, Locale::kType_Norwegian);
  add({"pl_PL"}, Locale::kType_Polish);
  add({"pt_BR", "pt_PT"}, Locale::kType_Portuguese);
  add({"ro_RO"}, Locale::kType_Romanian);
  add({"ru_RU"}, Locale::kType_Russian);
  add({"sk_SK"}, Locale::kType_Slovak);
  add({"sl_SI"}, Locale::kType_Slovenian);
  add({"es_AR", "es_BO", "es_CL", "es_CO", "es_CR", "es_CU", "es_DO", "es_EC", "es_GT", "es_HN",
       "es_MX", "es_NI", "es_PA", "es_PE", "es_PR", "es_PY", "es_SV", "es_US", "es_UY", "es_VE"},
      Locale::kType_Spanish);
  add({"es_ES"}, Locale::kType_SpanishTraditional);
  add({"sv_FI", "sv_SE"}, Locale::kType_Swedish);
  add({"tr_TR"}, Locale::kType_Turkish);
  add({"uk_UA"}, Locale::kType_Ukrainian);
  add({"zh_CN", "zh_SG", "zh_HK", "zh_MO", "zh_TW"}, Locale::kType_Chinese);
  add({"bn_IN"}, Locale::kType_Bengali);
  add({"te_IN"}, Locale::kType_Telugu);
  add({"mr_IN"}, Locale::kType_Marathi);
  add({"ta_IN"}, Locale::kType_Tamil);
  add({"gu_IN"}, Locale::kType_Gujarati);
  add({"kn_IN"}, Locale::kType_Kannada);
  add({"ml_IN"}, Locale::kType_Malayalam);
  add({"or_IN"}, Locale::kType_Oriya);
  add({"pa_IN"}, Locale::kType_Panjabi);
  add({"si_IN"}, Locale::kType_Sinhala);
  add({"ur_IN"}, Locale::kType_Urdu);
  add({"di_IN"}, Locale::kType_Dogri);
  add({"bu_IN"}, Locale::kType_Bodo);
  add({"sa_IN"}, Locale::kType_Sanskrit);
  add({"ko_KR"}, Locale::kType_Korean);
  return m;
}

// The stored flag word.
constexpr uint32_t kBitHourLeadingZero = 31;
constexpr uint32_t kBitDayLeadingZero = 30;
constexpr uint32_t kBitMonthLeadingZero = 29;
constexpr uint32_t kBitShowCentury = 28;
constexpr uint32_t kBitAMPMFormat = 27;
constexpr uint32_t kBitNumLeadingZero = 25;
constexpr uint32_t kBitMetric = 24;
constexpr uint32_t kBitCurrencyLeading = 23;
constexpr uint32_t kBitAMPMPrefix = 22;  // set when the day-half marker leads

constexpr int32_t kStreamReadError = 20000;

}  // namespace

// Load-time statics, in this order.
Locale Locale::s_System;
const std::map<std::string, Locale::Type> Locale::sLocaleMap = BuildLocaleMap();
Mutex Locale::s_Mutex;
CRC Locale::s_SystemCRC;

void Locale::shared_ptr_deleter::operator()(const International* international) const {
  if (international != nullptr && international->IsOwned()) {
    // Only Saved_International sets the owned flag.
    delete static_cast<const Saved_International*>(international);
  }
}

// ---------------------------------------------------------------------------
// Construction

Locale::Locale(Variation v) : mVariation(v) {}

Locale::Locale(Type type) : mVariation(kVariation_Empty) {
  if (type == kType_System) {
    SetLocaleToSystem();
    return;
  }
  StoreInternational(
      std::shared_ptr<const International>(&FixedInternationals(type), shared_ptr_deleter()));
  SetVariation(kVariation_BuiltIn);
}

Locale::Locale(SwapIStream& stream) : mVariation(kVariation_Empty) {
  {
    MutexHolder hold(s_Mutex);
    if (s_System.GetVariation() != kVariation_Empty) {
      CRC crc;
      StreamCRC(stream, crc);
      if (crc == s_SystemCRC) {
        StoreInternational(s_System.LoadInternational());
        SetVariation(s_System.GetVariation());
        return;
      }
    }
  }
  Read(stream);
}

Locale::Locale(const Locale& other)
    : mVariation(other.GetVariation()), mInternational(other.LoadInternational()) {}

Locale& Locale::operator=(const Locale& other) {
  if (this == &other) return *this;
  StoreInternational(other.LoadInternational());
  SetVariation(other.GetVariation());
  return *this;
}

Locale::~Locale() = default;

void Locale::SetInternational(std::shared_ptr<const International> intl, Variation v) {
  StoreInternational(std::move(intl));
  SetVariation(v);
}

// ---------------------------------------------------------------------------
// System locale

namespace {

// Writes `locale`, digests the form and, when the digest is new, reads the
// form back so that the snapshot holds frozen values.  Answers whether the
// snapshot changed; `snapshot` then holds the new conventions.
bool TakeSnapshot(const International& conventions, CRC& cached, Locale& snapshot,
                  const std::function<void(Locale&, std::shared_ptr<const International>)>& make) {
  Locale temp;
  make(temp, std::shared_ptr<const International>(&conventions, Locale::shared_ptr_deleter()));
  StringSwapStream form;
  temp.Write(form);
  CRC crc;
  Locale::StreamCRC(form, crc);
  if (crc == cached) return false;
  snapshot.Read(form);
  cached = crc;
  return true;
}

}  // namespace

void Locale::SetLocaleToSystem() {
  if (s_System.GetVariation() == kVariation_Empty) {
    MutexHolder hold(s_Mutex);
    if (s_System.GetVariation() == kVariation_Empty) {
      Locale fresh;
      if (TakeSnapshot(System_International::Instance(), s_SystemCRC, fresh,
                       [](Locale& l, std::shared_ptr<const International> i) {
                         l.StoreInternational(std::move(i));
                       })) {
        s_System.SetVariation(kVariation_Empty);
        s_System.StoreInternational(fresh.LoadInternational());
      }
      s_System.SetVariation(kVariation_System);
    }
  }
  if (this != &s_System) {
    SetVariation(kVariation_Empty);
    StoreInternational(s_System.LoadInternational());
    SetVariation(s_System.GetVariation());
  }
  SetVariation(kVariation_System);
}

void Locale::ClearCachedSystemLocale() {
  MutexHolder hold(s_Mutex);
  s_System.SetVariation(kVariation_Empty);
}

void Locale::SetCachedSystemLocale(Type type) {
  MutexHolder hold(s_Mutex);
  Locale fresh;
  if (TakeSnapshot(FixedInternationals(type), s_SystemCRC, fresh,
                   [](Locale& l, std::shared_ptr<const International> i) {
                     l.StoreInternational(std::move(i));
                   })) {
    s_System.SetVariation(kVariation_Empty);
    s_System.StoreInternational(fresh.LoadInternational());
  }
  s_System.SetVariation(kVariation_System);
}

// ---------------------------------------------------------------------------
// Comparison

bool Locale::operator==(const Locale& other) const {
  if (this == &other) return true;
  if (GetVariation() == kVariation_Empty || other.GetVariation() == kVariation_Empty) {
    return false;
  }
  const auto a = LoadInternational();
  const auto b = other.LoadInternational();
  if (a == b) return true;
  CRC ca, cb;
  GetCRC(ca);
  other.GetCRC(cb);
  return ca == cb;
}

bool Locale::operator<(const Locale& other) const {
  const bool thisEmpty = GetVariation() == kVariation_Empty;
  const bool otherEmpty = other.GetVariation() == kVariation_Empty;
  if (thisEmpty || otherEmpty) return thisEmpty && !otherEmpty;
  const auto a = LoadInternational();
  const auto b = other.LoadInternational();
  if (a != b) return std::less<const International*>()(a.get(), b.get());
  CRC ca, cb;
  GetCRC(ca);
  other.GetCRC(cb);
  return std::memcmp(ca.mBytes, cb.mBytes, sizeof ca.mBytes) < 0;
}

bool Locale::Equivalent(const Locale& other) const {
  if (this == &other) return true;
  if (GetVariation() == kVariation_Empty || other.GetVariation() == kVariation_Empty) {
    return false;
  }
  const auto a = LoadInternational();
  const auto b = other.LoadInternational();
  if (!a || !b) return false;
  return a->Equivalent(*b);
}

// ---------------------------------------------------------------------------
// Stored form

void Locale::Write(SwapOStream& stream) const {
  const auto held = LoadInternational();
  const International& intl = held ? *held : FixedInternationals(kType_UnicodeStandard);
  stream.Put(static_cast<int32_t>(intl.GetCountryCode()));
  stream.Put(static_cast<uint8_t>(0));
  uint32_t flags = 0;
  SetBooleanBit(flags, kBitHourLeadingZero, intl.HourLeadingZero());
  SetBooleanBit(flags, kBitDayLeadingZero, intl.DayLeadingZero());
  SetBooleanBit(flags, kBitMonthLeadingZero, intl.MonthLeadingZero());
  SetBooleanBit(flags, kBitShowCentury, intl.ShowCentury());
  SetBooleanBit(flags, kBitAMPMFormat, intl.AMPMFormat());
  SetBooleanBit(flags, kBitNumLeadingZero, intl.NumLeadingZero());
  SetBooleanBit(flags, kBitMetric, intl.Metric());
  SetBooleanBit(flags, kBitCurrencyLeading, intl.IsCurrencyLeading());
  SetBooleanBit(flags, kBitAMPMPrefix, !intl.IsAMPMSuffix());
  stream.Put(flags);
  for (char16_t c : {intl.GetGeneralSeparator(), intl.GetLeadingSmartQuote(),
                     intl.GetTrailingSmartQuote(), intl.GetThousandsSeparator(),
                     intl.GetDecimalPoint(), intl.GetDateSeparator(), intl.GetTimeSeparator()}) {
    stream.Put(static_cast<uint16_t>(c));
  }
  stream.Put(static_cast<uint8_t>(2));
  stream.Put(static_cast<uint8_t>(intl.GetDateOrder()));
  for (int32_t i = 0; i < 4; ++i) stream.Put(static_cast<uint8_t>(intl.GetDateElement(i)));
  stream.Put(intl.GetAMString());
  stream.Put(intl.GetPMString());
  stream.Put(intl.Get24HrString());
  stream.Put(intl.GetCurrencySymbol());
  stream.Put(unistring(std::u16string(u"+")));
  stream.Put(unistring(std::u16string(u"-")));
  for (int32_t d = 1; d <= 7; ++d) stream.Put(intl.GetDayName(d));
  for (int32_t d = 1; d <= 7; ++d) stream.Put(intl.GetAbbreviatedDayName(d));
  for (int32_t m = 1; m <= 12; ++m) stream.Put(intl.GetMonthName(m));
  for (int32_t m = 1; m <= 12; ++m) stream.Put(intl.GetAbbreviatedMonthName(m));
  for (int32_t q = 1; q <= 4; ++q) stream.Put(intl.GetQuarterName(q));
  for (int32_t q = 1; q <= 4; ++q) stream.Put(intl.GetAbbreviatedQuarterName(q));
  for (int32_t p = 0; p < 5; ++p) stream.Put(intl.GetDateElementSeparator(p));
}

namespace {

// Reads fields one by one; a field is stored only when the stream still
// held all of it, so a short stream leaves the remaining fields as they
// were (the built-in conventions of the stored type).
class FieldReader {
 public:
  explicit FieldReader(SwapIStream& stream) : mStream(stream) {}
  bool ok() const { return mOk; }

  template <class T>
  bool Scalar(T& out) {
    if (!mOk) return false;
    T value{};
    mStream.Get(value);
    if (!mStream.GetIStream()) return mOk = false;
    out = value;
    return true;
  }
  bool Text(unistring& out) {
    if (!mOk) return false;
    unistring value;
    mStream.Get(value);
    if (!mStream.GetIStream()) return mOk = false;
    out = std::move(value);
    return true;
  }

 private:
  SwapIStream& mStream;
  bool mOk = true;
};

}  // namespace

Error Locale::Read(SwapIStream& stream) {
  auto* saved = new Saved_International();
  std::shared_ptr<const International> holder(&saved->AsInternational(), shared_ptr_deleter());
  FieldReader in(stream);

  int32_t type = kType_UnicodeStandard;
  in.Scalar(type);
  const International& base = FixedInternationals(static_cast<Type>(type));
  saved->CopyConventions(base);
  saved->mType = type;
  saved->mBase = &base;

  uint8_t skip = 0;
  in.Scalar(skip);
  uint32_t flags = 0;
  if (in.Scalar(flags)) {
    saved->mHourLeadingZero = GetBooleanBit(flags, kBitHourLeadingZero);
    saved->mDayLeadingZero = GetBooleanBit(flags, kBitDayLeadingZero);
    saved->mMonthLeadingZero = GetBooleanBit(flags, kBitMonthLeadingZero);
    saved->mShowCentury = GetBooleanBit(flags, kBitShowCentury);
    saved->mAMPMFormat = GetBooleanBit(flags, kBitAMPMFormat);
    saved->mNumLeadingZero = GetBooleanBit(flags, kBitNumLeadingZero);
    saved->mMetric = GetBooleanBit(flags, kBitMetric);
    saved->mCurrencyLeading = GetBooleanBit(flags, kBitCurrencyLeading);
    saved->mAMPMSuffix = !GetBooleanBit(flags, kBitAMPMPrefix);
  }
  for (char16_t* field : {&saved->mGeneralSeparator, &saved->mLeadingSmartQuote,
                          &saved->mTrailingSmartQuote, &saved->mThousandsSeparator,
                          &saved->mDecimalPoint, &saved->mDateSeparator,
                          &saved->mTimeSeparator}) {
    uint16_t unit = 0;
    if (in.Scalar(unit)) *field = static_cast<char16_t>(unit);
  }
  in.Scalar(skip);
  uint8_t byte = 0;
  if (in.Scalar(byte)) saved->mDateOrder = static_cast<International::DateOrder>(byte);
  for (auto& element : saved->mDateElements) {
    if (in.Scalar(byte)) element = static_cast<International::DateElement>(byte);
  }
  in.Text(saved->mAMString);
  in.Text(saved->mPMString);
  in.Text(saved->m24HrString);
  in.Text(saved->mCurrencySymbol);
  unistring sign;
  in.Text(sign);
  in.Text(sign);
  for (auto& s : saved->mDayNames) in.Text(s);
  for (auto& s : saved->mAbbreviatedDayNames) in.Text(s);
  for (auto& s : saved->mMonthNames) in.Text(s);
  for (auto& s : saved->mAbbreviatedMonthNames) in.Text(s);
  for (auto& s : saved->mQuarterNames) in.Text(s);
  for (auto& s : saved->mAbbreviatedQuarterNames) in.Text(s);
  for (auto& s : saved->mDateElementSeparators) in.Text(s);

  StoreInternational(std::move(holder));
  SetVariation(kVariation_Stored);
  if (in.ok()) return Error(0);
  stream.GetIStream().setstate(std::ios::failbit);
  return Error(kStreamReadError);
}

void Locale::GetCRC(CRC& crc) const {
  StringSwapStream form;
  Write(form);
  StreamCRC(form, crc);
}

void Locale::StreamCRC(SwapIStream& stream, CRC& crc) {
  std::istream& in = stream.GetIStream();
  const std::ios::iostate state = in.rdstate();
  in.clear();
  const std::streampos pos = in.tellg();
  in.seekg(0, std::ios::beg);
  CRCContext context;
  char chunk[4096];
  while (in) {
    in.read(chunk, sizeof chunk);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    context.Update(chunk, static_cast<uint64_t>(got));
  }
  context.Finalize(crc);
  in.clear();
  if (pos != std::streampos(-1)) in.seekg(pos);
  // The end-of-file state is cleared; a failure from before stays.
  in.setstate(state & ~std::ios::eofbit);
}

// ---------------------------------------------------------------------------
// Type lookups

const International& Locale::FixedInternationals(Type type) {
  static const UnicodeStandard_International* const standard =
      new UnicodeStandard_International();
  static const UnicodeRaw_International* const raw = new UnicodeRaw_International();
  const int32_t row = Row(type);
  if (row == kType_UnicodeRaw) return *raw;
  if (row == kType_System || row == kType_UnicodeStandard) return *standard;
  const International* language = LanguageInternational(static_cast<Type>(row));
  return language != nullptr ? *language : *standard;
}

const unistring& Locale::GetNonLocalizedName(Type type) { return Str(kTypes[Row(type)].name); }

const unistring& Locale::GetNonLocalizedLanguage(Type type) {
  return Str(kTypes[Row(type)].language);
}

Locale::Type Locale::GetTypeFromNonLocalizedName(const char16_t* name) {
  if (name == nullptr) return kType_UnicodeStandard;
  if (Unicode::StringCaseCompare(name, kStd) == 0) return kType_UnicodeStandard3;
  if (Unicode::StringCaseCompare(name, u"Brazilian Portuguese") == 0) return kType_Portuguese;
  for (int32_t t = 0; t < kType_Count; ++t) {
    if (Unicode::StringCaseCompare(name, kTypes[t].name) == 0) return static_cast<Type>(t);
  }
  return kType_UnicodeStandard;
}

Locale::Type Locale::GetTypeFromNonLocalizedLanguage(const char16_t* language) {
  if (language == nullptr) return kType_UnicodeStandard3;
  for (const LanguageRow& row : kLanguages) {
    if (Unicode::StringCaseCompare(language, row.language) == 0) return row.type;
  }
  return kType_UnicodeStandard3;
}

Locale::Type Locale::GetTypeFromISO639_1(const unistring& code) {
  static const struct {
    const char16_t* code;
    Type type;
  } kCodes[] = {{u"de", kType_German},  {u"es", kType_Spanish},  {u"fr", kType_French},
                {u"it", kType_Italian}, {u"ja", kType_Japanese}, {u"ko", kType_Korean},
                {u"nl", kType_Dutch},   {u"pt", kType_Portuguese}, {u"sv", kType_Swedish},
                {u"zh", kType_Chinese}};
  for (const auto& row : kCodes) {
    if (code.CaseInsensitiveEqual(unistring(std::u16string(row.code)))) return row.type;
  }
  return kType_English;
}

const unistring& Locale::GetISO639_1FromType(Type type) { return Str(kTypes[Row(type)].iso); }

bool Locale::isCJKLocale(Type type) {
  return type == kType_Japanese || type == kType_Chinese || type == kType_ChineseStroke ||
         type == kType_Korean;
}

bool Locale::GetBooleanBit(uint32_t word, uint32_t n) { return ((word >> (n % 32)) & 1u) != 0; }

void Locale::SetBooleanBit(uint32_t& word, uint32_t n, bool value) {
  const uint32_t bit = 1u << (n % 32);
  word = value ? (word | bit) : (word & ~bit);
}

}  // namespace Velmar
