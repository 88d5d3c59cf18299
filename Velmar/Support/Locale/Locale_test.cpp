#include "Velmar/Support/Locale/Locale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"
#include "platform/Locale/LocaleServices.h"

namespace Velmar {
namespace Locale_test {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Stored(const Locale& locale) {
  StringSwapStream s;
  locale.Write(s);
  return s.str();
}

unistring U(const char16_t* s) { return unistring(std::u16string(s)); }

// Conventions that differ from every default, so that each field of the
// stored form is told apart from its neighbours and from the fallback.
class Distinct : public International {
 public:
  int32_t GetCountryCode() const override { return Locale::kType_UnicodeRaw; }
  DateOrder GetDateOrder() const override { return kDateOrder_YDM; }
  DateElement GetDateElement(int32_t p) const override {
    static const DateElement k[4] = {kDateElement_LongYear, kDateElement_MonthName,
                                     kDateElement_AbbreviatedDayName, kDateElement_ReignYear};
    return k[((p % 4) + 4) % 4];
  }
  bool HourLeadingZero() const override { return false; }
  bool DayLeadingZero() const override { return false; }
  bool MonthLeadingZero() const override { return true; }
  bool ShowCentury() const override { return false; }
  bool AMPMFormat() const override { return true; }
  bool NumLeadingZero() const override { return false; }
  bool Metric() const override { return true; }
  bool IsCurrencyLeading() const override { return false; }
  bool IsAMPMSuffix() const override { return false; }
  char16_t GetGeneralSeparator() const override { return u';'; }
  char16_t GetLeadingSmartQuote() const override { return 0x00AB; }
  char16_t GetTrailingSmartQuote() const override { return 0x00BB; }
  char16_t GetThousandsSeparator() const override { return 0x2019; }
  char16_t GetDecimalPoint() const override { return u','; }
  char16_t GetDateSeparator() const override { return u'.'; }
  char16_t GetTimeSeparator() const override { return u'h'; }
  unistring GetAMString() const override { return U(u"vorm."); }
  unistring GetPMString() const override { return U(u"nachm."); }
  unistring Get24HrString() const override { return U(u" Uhr"); }
  unistring GetCurrencySymbol() const override { return U(u"CHF"); }
  unistring GetDayName(int32_t d) const override { return Num(u"Tag", d, 7); }
  unistring GetAbbreviatedDayName(int32_t d) const override { return Num(u"T", d, 7); }
  unistring GetMonthName(int32_t m) const override { return Num(u"Monat\u00E4", m, 12); }
  unistring GetAbbreviatedMonthName(int32_t m) const override { return Num(u"M", m, 12); }
  unistring GetQuarterName(int32_t q) const override { return Num(u"Quartal", q, 4); }
  unistring GetAbbreviatedQuarterName(int32_t q) const override { return Num(u"Q", q, 4); }
  unistring GetDateElementSeparator(int32_t p) const override { return Num(u"/", p + 1, 5); }

 private:
  static unistring Num(const char16_t* stem, int32_t i, int32_t count) {
    unistring s = U(stem);
    s.push_back(static_cast<char16_t>(u'0' + (((i - 1) % count) + count) % count));
    return s;
  }
};

class HeldLocale : public Locale {
 public:
  explicit HeldLocale(std::shared_ptr<const International> intl) {
    SetInternational(std::move(intl), kVariation_BuiltIn);
  }
};

// Every convention that the stored form carries, as one comparable text.
std::u16string Conventions(const International& i) {
  std::u16string s;
  auto add = [&s](const std::u16string& v) {
    s += v;
    s.push_back(u'|');
  };
  auto flag = [&add](bool b) { add(b ? u"1" : u"0"); };
  auto unit = [&add](char16_t c) { add(std::u16string(1, c)); };
  add(std::u16string(1, static_cast<char16_t>(u'A' + i.GetCountryCode())));
  add(std::u16string(1, static_cast<char16_t>(u'0' + i.GetDateOrder())));
  for (int p = 0; p < 4; ++p) add(std::u16string(1, static_cast<char16_t>(u'a' + i.GetDateElement(p))));
  for (bool b : {i.HourLeadingZero(), i.DayLeadingZero(), i.MonthLeadingZero(), i.ShowCentury(),
                 i.AMPMFormat(), i.NumLeadingZero(), i.Metric(), i.IsCurrencyLeading(),
                 i.IsAMPMSuffix()}) {
    flag(b);
  }
  for (char16_t c : {i.GetGeneralSeparator(), i.GetLeadingSmartQuote(), i.GetTrailingSmartQuote(),
                     i.GetThousandsSeparator(), i.GetDecimalPoint(), i.GetDateSeparator(),
                     i.GetTimeSeparator()}) {
    unit(c);
  }
  add(i.GetAMString());
  add(i.GetPMString());
  add(i.Get24HrString());
  add(i.GetCurrencySymbol());
  for (int d = 1; d <= 7; ++d) add(i.GetDayName(d)), add(i.GetAbbreviatedDayName(d));
  for (int m = 1; m <= 12; ++m) add(i.GetMonthName(m)), add(i.GetAbbreviatedMonthName(m));
  for (int q = 1; q <= 4; ++q) add(i.GetQuarterName(q)), add(i.GetAbbreviatedQuarterName(q));
  for (int p = 0; p < 5; ++p) add(i.GetDateElementSeparator(p));
  return s;
}

// ---------------------------------------------------------------------------
// Stored form

// The stored form of the raw conventions (type 2).
const char kRawStoredForm[] =
    "0000000200F2800000002C201C201D0000002E002D003A0202030401030385E4E80385F5E800"
    "0181018E018806F6D0CBC1C4DC06E8CACBC1C4DC07F1D0C0D6C1C4DC09F2C0C1CBC0D6C1C4DC"
    "08F1CDD0D7D6C1C4DC06E3D7CCC1C4DC08F6C4D1D0D7C1C4DC03F6D0CB03E8CACB03F1D0C003"
    "F2C0C103F1CDD003E3D7CC03F6C4D107EFC4CBD0C4D7DC08E3C0C7D7D0C4D7DC05E8C4D7C6CD"
    "05E4D5D7CCC903E8C4DC04EFD0CBC004EFD0C9DC06E4D0C2D0D6D109F6C0D5D1C0C8C7C0D707"
    "EAC6D1CAC7C0D708EBCAD3C0C8C7C0D708E1C0C6C0C8C7C0D703EFC4CB03E3C0C703E8C4D703"
    "E4D5D703E8C4DC03EFD0CB03EFD0C903E4D0C203F6C0D503EAC6D103EBCAD303E1C0C60B94D6"
    "D185F4D0C4D7D1C0D70B97CBC185F4D0C4D7D1C0D70B96D7C185F4D0C4D7D1C0D70B91D1CD85"
    "F4D0C4D7D1C0D702F49402F49702F49602F491000185018502898500";

TEST(LocaleStoredForm, RawConventionsByteExact) {
  const Locale raw(Locale::kType_UnicodeRaw);
  const std::string hex = Hex(Stored(raw));
  // Type 2, a zero byte, the flag word (leading zeros, century, no 12-hour
  // clock, number leading zero, currency leading, marker after the time),
  // the seven separators (no thousands separator), 2, YMD, the default date
  // elements.
  const std::string header =
      "00000002"
      "00"
      "F2800000"
      "002C" "201C" "201D" "0000" "002E" "002D" "003A"
      "02"
      "02"
      "03040103";
  ASSERT_EQ(hex.substr(0, header.size()), header);
  // Then 63 texts in the stream's text form: the day-half and 24-hour
  // strings, the currency, the constants "+" and "-", then day, month and
  // quarter names and the date element separators.
  StringSwapStream texts;
  for (const char16_t* t :
       {u" AM", u" PM", u"", u"$", u"+", u"-", u"Sunday", u"Monday", u"Tuesday", u"Wednesday",
        u"Thursday", u"Friday", u"Saturday", u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri",
        u"Sat", u"January", u"February", u"March", u"April", u"May", u"June", u"July",
        u"August", u"September", u"October", u"November", u"December", u"Jan", u"Feb", u"Mar",
        u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec", u"1st Quarter",
        u"2nd Quarter", u"3rd Quarter", u"4th Quarter", u"Q1", u"Q2", u"Q3", u"Q4", u"", u" ",
        u" ", u", ", u""}) {
    texts.Put(U(t));
  }
  EXPECT_EQ(hex.substr(header.size()), Hex(texts.str()));
  // The whole form, as files store it.
  EXPECT_EQ(hex, kRawStoredForm);
}

TEST(LocaleStoredForm, EveryFieldRoundTrips) {
  const HeldLocale distinct(std::make_shared<Distinct>());
  StringSwapStream s;
  distinct.Write(s);
  Locale back;
  EXPECT_EQ(back.Read(s).code, 0);
  EXPECT_FALSE(s.fail());
  EXPECT_EQ(back.GetVariation(), Locale::kVariation_Stored);
  EXPECT_EQ(Conventions(*back.GetInternational()), Conventions(*distinct.GetInternational()));
  // Written again, the same bytes: the two are equal by digest.
  EXPECT_EQ(Hex(Stored(back)), Hex(Stored(distinct)));
  EXPECT_TRUE(back == distinct);
}

TEST(LocaleStoredForm, ReadBackCollatesLikeTheBuiltInType) {
  const char16_t* words[] = {u"apple", u"Apple", u"\u00E4pple", u"zebra", u"10", u"9", u""};
  for (Locale::Type type : {Locale::kType_English, Locale::kType_German, Locale::kType_Swedish,
                            Locale::kType_Turkish, Locale::kType_UnicodeRaw}) {
    SCOPED_TRACE(int(type));
    const Locale builtIn(type);
    StringSwapStream s;
    builtIn.Write(s);
    Locale stored;
    ASSERT_EQ(stored.Read(s).code, 0);
    EXPECT_EQ(stored->GetCountryCode(), builtIn->GetCountryCode());
    EXPECT_TRUE(stored == builtIn);
    for (const char16_t* a : words) {
      for (const char16_t* b : words) {
        const int x = stored->Compare(U(a), U(b));
        const int y = builtIn->Compare(U(a), U(b));
        EXPECT_EQ((x > 0) - (x < 0), (y > 0) - (y < 0));
      }
    }
    const std::u16string text = u"don't 3.14 \u30AB\u30FC";
    for (uint32_t i = 0; i < text.size(); ++i) {
      EXPECT_EQ(stored->IsWordBegin(text.data(), uint32_t(text.size()), i),
                builtIn->IsWordBegin(text.data(), uint32_t(text.size()), i));
    }
  }
}

TEST(LocaleStoredForm, FlagWordBits) {
  // Bit 26 is never set; bit 22 is the inverse of IsAMPMSuffix.
  for (const Locale* l : {static_cast<const Locale*>(new Locale(Locale::kType_UnicodeRaw)),
                          static_cast<const Locale*>(new HeldLocale(std::make_shared<Distinct>()))}) {
    const std::string bytes = Stored(*l);
    const uint32_t flags = (uint32_t(uint8_t(bytes[5])) << 24) | (uint32_t(uint8_t(bytes[6])) << 16) |
                           (uint32_t(uint8_t(bytes[7])) << 8) | uint8_t(bytes[8]);
    EXPECT_FALSE(Locale::GetBooleanBit(flags, 26));
    EXPECT_EQ(Locale::GetBooleanBit(flags, 22), !(*l)->IsAMPMSuffix());
    EXPECT_EQ(flags & 0x003FFFFFu, 0u);
    delete l;
  }
  // Distinct: hour/day leading zero off, month on, century off, 12-hour on,
  // number leading zero off, metric on, currency trailing, marker first.
  const std::string bytes = Stored(HeldLocale(std::make_shared<Distinct>()));
  EXPECT_EQ(Hex(bytes.substr(5, 4)), "29400000");
}

TEST(LocaleStoredForm, ShortStreamsFallBackToTheStoredTypesConventions) {
  // A stored form cut anywhere: the fields before the cut keep the stored
  // values, the rest take the built-in conventions of the stored type (the
  // raw conventions here), the read reports the failure and fails the
  // stream, and no separator is left at zero.
  const Distinct stored;
  const International& builtIn = Locale::FixedInternationals(Locale::kType_UnicodeRaw);
  const std::string full = Stored(HeldLocale(std::make_shared<Distinct>()));
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    StringSwapStream s(full.substr(0, cut));
    Locale back;
    EXPECT_EQ(back.Read(s).code, 20000);
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(back.GetVariation(), Locale::kVariation_Stored);
    const International& got = *back.GetInternational();
    // The type needs four bytes; without it the type is 0.
    EXPECT_EQ(got.GetCountryCode(), cut >= 4 ? 2 : 0);
    const International& expectBase =
        cut >= 4 ? builtIn : Locale::FixedInternationals(Locale::kType_UnicodeStandard);
    // Separators: byte 9 onwards, two bytes each.
    const char16_t storedSeps[7] = {stored.GetGeneralSeparator(), stored.GetLeadingSmartQuote(),
                                    stored.GetTrailingSmartQuote(), stored.GetThousandsSeparator(),
                                    stored.GetDecimalPoint(), stored.GetDateSeparator(),
                                    stored.GetTimeSeparator()};
    const char16_t baseSeps[7] = {expectBase.GetGeneralSeparator(),
                                  expectBase.GetLeadingSmartQuote(),
                                  expectBase.GetTrailingSmartQuote(),
                                  expectBase.GetThousandsSeparator(), expectBase.GetDecimalPoint(),
                                  expectBase.GetDateSeparator(), expectBase.GetTimeSeparator()};
    const char16_t gotSeps[7] = {got.GetGeneralSeparator(), got.GetLeadingSmartQuote(),
                                 got.GetTrailingSmartQuote(), got.GetThousandsSeparator(),
                                 got.GetDecimalPoint(), got.GetDateSeparator(),
                                 got.GetTimeSeparator()};
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(gotSeps[i], cut >= size_t(9 + 2 * (i + 1)) ? storedSeps[i] : baseSeps[i]) << i;
    }
    EXPECT_NE(got.GetDecimalPoint(), 0);
    EXPECT_NE(got.GetTimeSeparator(), 0);
    EXPECT_NE(got.GetDateSeparator(), 0);
    // The flag word is all or nothing.
    EXPECT_EQ(got.Metric(), cut >= 9 ? stored.Metric() : expectBase.Metric());
    // The last text: taken only from the complete form.
    EXPECT_EQ(got.GetDateElementSeparator(4), expectBase.GetDateElementSeparator(4));
    // Collation and word breaks come from the type's built-in conventions.
    uint32_t mask = 99, reversal = 99;
    got.LevelCountAndReversal(false, 0, mask, reversal);
    EXPECT_EQ(mask, cut >= 4 ? 0u : 3u);
  }
}

TEST(LocaleStoredForm, DamagedTextLengthIsAFailureNotAnOverrun) {
  std::string bytes = Stored(Locale(Locale::kType_UnicodeRaw));
  // The length prefix of the first text (" AM") claims far more units than
  // the stream holds.
  const size_t firstText = 29;
  ASSERT_EQ(uint8_t(bytes[firstText]), 3);
  bytes[firstText] = char(0xFF);
  bytes.resize(firstText + 8);
  StringSwapStream s(bytes);
  Locale back;
  EXPECT_EQ(back.Read(s).code, 20000);
  EXPECT_EQ(back->GetAMString(), Locale::FixedInternationals(Locale::kType_UnicodeRaw).GetAMString());
  EXPECT_EQ(back->GetDecimalPoint(), u'.');
}

TEST(LocaleStoredForm, StreamCRCCoversTheWholeStreamAndKeepsThePosition) {
  const std::string bytes = Stored(Locale(Locale::kType_UnicodeRaw));
  StringSwapStream a(bytes), b(bytes);
  CRC atStart, midway;
  Locale::StreamCRC(a, atStart);
  char skip[7];
  b.read(skip, sizeof skip);
  Locale::StreamCRC(b, midway);
  EXPECT_TRUE(atStart == midway);
  EXPECT_EQ(b.tellg(), std::streampos(7));
  // Reading on from the remembered position still works.
  char next = 0;
  b.read(&next, 1);
  EXPECT_EQ(next, bytes[7]);
  // And to the end: the end-of-file state is cleared.
  std::string rest(bytes.size(), '\0');
  b.read(rest.data(), static_cast<std::streamsize>(rest.size()));
  EXPECT_TRUE(b.eof());
  Locale::StreamCRC(b, midway);
  EXPECT_FALSE(b.eof());
  EXPECT_TRUE(atStart == midway);

  CRC viaLocale;
  Locale(Locale::kType_UnicodeRaw).GetCRC(viaLocale);
  EXPECT_TRUE(viaLocale == atStart);
}

// ---------------------------------------------------------------------------
// Comparison

TEST(LocaleCompare, EmptyLocales) {
  const Locale a, b;
  const Locale raw(Locale::kType_UnicodeRaw);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a == a);
  EXPECT_TRUE(a < raw);
  EXPECT_FALSE(raw < a);
  EXPECT_FALSE(a == raw);
  EXPECT_FALSE(a.Equivalent(b));
  EXPECT_TRUE(a.Equivalent(a));
}

TEST(LocaleCompare, PointerThenDigest) {
  const Locale raw1(Locale::kType_UnicodeRaw), raw2(Locale::kType_UnicodeRaw);
  const Locale standard(Locale::kType_UnicodeStandard3);
  EXPECT_EQ(raw1.GetVariation(), Locale::kVariation_BuiltIn);
  EXPECT_EQ(raw1.GetInternational(), raw2.GetInternational());
  EXPECT_TRUE(raw1 == raw2);
  EXPECT_FALSE(raw1 < raw2);

  // Read back: another object with the same stored form.
  StringSwapStream s;
  raw1.Write(s);
  Locale stored;
  stored.Read(s);
  EXPECT_NE(stored.GetInternational(), raw1.GetInternational());
  EXPECT_TRUE(stored == raw1);
  EXPECT_FALSE(stored == standard);
  // Distinct objects are strictly ordered one way.
  EXPECT_NE(stored < raw1, raw1 < stored);
  EXPECT_NE(standard < raw1, raw1 < standard);

  // Copies share; assignment takes the other's variation.
  Locale copy(stored);
  EXPECT_EQ(copy.GetInternational(), stored.GetInternational());
  EXPECT_EQ(copy.GetVariation(), Locale::kVariation_Stored);
  copy = raw1;
  EXPECT_EQ(copy.GetVariation(), Locale::kVariation_BuiltIn);
  copy = copy;
  EXPECT_EQ(copy.GetInternational(), raw1.GetInternational());
}

TEST(LocaleCompare, EquivalentIgnoresNamesButNotSeparators) {
  class Renamed : public International {
   public:
    int32_t GetCountryCode() const override { return 3; }
    unistring GetDayName(int32_t) const override { return U(u"Jour"); }
    unistring GetAMString() const override { return U(u" am"); }  // case is folded
  };
  class OtherPoint : public International {
   public:
    int32_t GetCountryCode() const override { return 3; }
    char16_t GetDecimalPoint() const override { return u','; }
  };
  const Locale standard(Locale::kType_UnicodeStandard3);
  const HeldLocale renamed(std::make_shared<Renamed>());
  const HeldLocale otherPoint(std::make_shared<OtherPoint>());
  EXPECT_TRUE(standard.Equivalent(renamed));
  EXPECT_FALSE(standard == renamed);
  EXPECT_FALSE(standard.Equivalent(otherPoint));
  EXPECT_FALSE(standard.Equivalent(Locale(Locale::kType_UnicodeRaw)));
}

// ---------------------------------------------------------------------------
// Type tables

TEST(LocaleTypes, NamesAndLanguages) {
  struct Row {
    int32_t type;
    const char16_t* name;
    const char16_t* language;
    const char16_t* iso;
  };
  const Row rows[] = {
      {-1, u"Unicode_Standard", u"Unknown", u"en"},
      {0, u"Unicode_Standard", u"Unknown", u"en"},
      {1, u"Unicode_Standard", u"Unknown", u"en"},
      {2, u"Unicode_Raw", u"Unknown", u"en"},
      {4, u"Catalog", u"Unknown", u"en"},
      {16, u"Catalan", u"Catalan", u"en"},
      {20, u"Dutch", u"Dutch", u"nl"},
      {23, u"Finnish_Custom", u"Finnish", u"en"},
      {26, u"German_Dictionary", u"German", u"en"},
      {40, u"Spanish_Traditional", u"Spanish", u"en"},
      {41, u"Swedish", u"Swedish", u"sv"},
      {45, u"Chinese", u"Simplified Chinese", u"zh"},
      {46, u"Chinese_Stroke", u"Traditional Chinese", u"en"},
      {58, u"Greek_Mixed", u"Greek_Mixed", u"en"},
      {66, u"Unicode_Standard", u"Unknown", u"en"},
      {67, u"Panjabi", u"Panjabi", u"en"},
      {76, u"Korean", u"Korean", u"ko"},
      {77, u"Unicode_Standard", u"Unknown", u"en"},
  };
  for (const Row& r : rows) {
    const auto t = static_cast<Locale::Type>(r.type);
    EXPECT_EQ(Locale::GetNonLocalizedName(t), U(r.name)) << r.type;
    EXPECT_EQ(Locale::GetNonLocalizedLanguage(t), U(r.language)) << r.type;
    EXPECT_EQ(Locale::GetISO639_1FromType(t), U(r.iso)) << r.type;
  }
  // Every named type is found again from its name.
  for (int32_t t = 2; t < Locale::kType_Count; ++t) {
    const unistring& name = Locale::GetNonLocalizedName(static_cast<Locale::Type>(t));
    if (name == U(u"Unicode_Standard")) continue;
    EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(name.c_str()), t) << t;
  }
}

TEST(LocaleTypes, LookupsFromText) {
  EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(u"german_dictionary"), 26);
  EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(u"UNICODE_STANDARD"), 3);
  EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(u"Brazilian Portuguese"), 34);
  EXPECT_EQ(Locale::GetTypeFromNonLocalizedName(u"Klingon"), 0);
  EXPECT_EQ(Locale::GetTypeFromNonLocalizedLanguage(u"traditional chinese"), 46);
  EXPECT_EQ(Locale::GetTypeFromNonLocalizedLanguage(u"Finnish"), 22);
  EXPECT_EQ(Locale::GetTypeFromNonLocalizedLanguage(u"Greek_Mixed"), 3);
  EXPECT_EQ(Locale::GetTypeFromNonLocalizedLanguage(u"Klingon"), 3);
  EXPECT_EQ(Locale::GetTypeFromISO639_1(U(u"KO")), 76);
  EXPECT_EQ(Locale::GetTypeFromISO639_1(U(u"Sv")), 41);
  EXPECT_EQ(Locale::GetTypeFromISO639_1(U(u"xx")), 21);
  EXPECT_EQ(Locale::GetTypeFromISO639_1(U(u"")), 21);
  for (int32_t t = -1; t <= 77; ++t) {
    EXPECT_EQ(Locale::isCJKLocale(static_cast<Locale::Type>(t)),
              t == 31 || t == 45 || t == 46 || t == 76)
        << t;
  }
  uint32_t word = 0;
  Locale::SetBooleanBit(word, 33, true);  // modulo 32
  EXPECT_EQ(word, 2u);
  EXPECT_TRUE(Locale::GetBooleanBit(word, 1));
  Locale::SetBooleanBit(word, 1, false);
  EXPECT_EQ(word, 0u);
}

TEST(LocaleTypes, PosixMap) {
  EXPECT_EQ(Locale::sLocaleMap.size(), 99u);
  const std::pair<const char*, int32_t> rows[] = {
      {"es_ES", 40}, {"es_MX", 39}, {"se_NO", 32}, {"nn_NO", 32}, {"en_ZW", 21},
      {"zh_TW", 45}, {"or_IN", 66}, {"bu_IN", 71}, {"ko_KR", 76}, {"sv_FI", 41}};
  for (const auto& [id, type] : rows) {
    const auto it = Locale::sLocaleMap.find(id);
    ASSERT_NE(it, Locale::sLocaleMap.end()) << id;
    EXPECT_EQ(it->second, type) << id;
  }
}

TEST(LocaleTypes, FixedInternationals) {
  // Types outside the table behave like 0; raw and standard have their own.
  EXPECT_EQ(Locale::FixedInternationals(Locale::kType_UnicodeRaw).GetCountryCode(), 2);
  EXPECT_EQ(&Locale::FixedInternationals(static_cast<Locale::Type>(-4)),
            &Locale::FixedInternationals(Locale::kType_UnicodeStandard));
  EXPECT_EQ(&Locale::FixedInternationals(static_cast<Locale::Type>(200)),
            &Locale::FixedInternationals(Locale::kType_UnicodeStandard));
  EXPECT_FALSE(Locale::FixedInternationals(Locale::kType_UnicodeRaw).IsOwned());
}

// ---------------------------------------------------------------------------
// System locale

class SystemLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFake.countryCode = u"CH";
    mFake.languageCode = u"de";
    mFake.decimalSeparator = u".";
    mFake.groupingSeparator = u"\u2019";
    mFake.amSymbol = u"AM";
    mFake.pmSymbol = u"PM";
    mFake.SetDatePattern(Platform::DateFormatStyle::kShort, Platform::DateFormatStyle::kNone,
                         u"dd.MM.yy");
    mFake.SetDatePattern(Platform::DateFormatStyle::kNone, Platform::DateFormatStyle::kShort,
                         u"HH:mm");
    Platform::ILocaleServices::SetShared(&mFake);
    Locale::ClearCachedSystemLocale();
  }
  void TearDown() override {
    Locale::ClearCachedSystemLocale();
    Platform::ILocaleServices::SetShared(nullptr);
  }
  Platform::FakeLocaleServices mFake;
};

TEST_F(SystemLocaleTest, SnapshotIsSharedUntilTheDeviceChanges) {
  const Locale first(Locale::kType_System);
  EXPECT_EQ(first.GetVariation(), Locale::kVariation_System);
  EXPECT_EQ(first->GetCountryCode(), Locale::kType_German);
  EXPECT_EQ(first->GetDateOrder(), International::kDateOrder_DMY);
  EXPECT_EQ(first->GetThousandsSeparator(), 0x2019);
  EXPECT_TRUE(first->IsOwned());  // a frozen, read-back snapshot

  Locale second;
  second.SetLocaleToSystem();
  EXPECT_EQ(second.GetInternational(), first.GetInternational());

  // Cleared but unchanged: the new snapshot digests the same and is kept.
  Locale::ClearCachedSystemLocale();
  const Locale third(Locale::kType_System);
  EXPECT_EQ(third.GetInternational(), first.GetInternational());

  // Changed: a new snapshot; the old Locales keep theirs.
  mFake.decimalSeparator = u",";
  const Locale unchanged(Locale::kType_System);
  EXPECT_EQ(unchanged->GetDecimalPoint(), u'.');  // still cached
  Locale::ClearCachedSystemLocale();
  const Locale fourth(Locale::kType_System);
  EXPECT_NE(fourth.GetInternational(), first.GetInternational());
  EXPECT_EQ(fourth->GetDecimalPoint(), u',');
  EXPECT_EQ(fourth->GetGeneralSeparator(), u';');
  EXPECT_EQ(first->GetDecimalPoint(), u'.');
  EXPECT_FALSE(fourth == first);
}

TEST_F(SystemLocaleTest, StoredFormOfTheSnapshotReadsBackAsTheSystemLocale) {
  const Locale system(Locale::kType_System);
  StringSwapStream s;
  system.Write(s);
  const Locale back(static_cast<SwapIStream&>(s));
  EXPECT_EQ(back.GetVariation(), Locale::kVariation_System);
  EXPECT_EQ(back.GetInternational(), system.GetInternational());

  // Any other stored form keeps its own conventions.
  StringSwapStream other;
  Locale(Locale::kType_UnicodeRaw).Write(other);
  const Locale stored(static_cast<SwapIStream&>(other));
  EXPECT_EQ(stored.GetVariation(), Locale::kVariation_Stored);
  EXPECT_EQ(stored->GetCountryCode(), 2);
}

TEST_F(SystemLocaleTest, CachedSnapshotFromABuiltInType) {
  Locale::SetCachedSystemLocale(Locale::kType_UnicodeRaw);
  const Locale system(Locale::kType_System);
  EXPECT_EQ(system.GetVariation(), Locale::kVariation_System);
  EXPECT_EQ(system->GetCountryCode(), 2);
  EXPECT_EQ(system->GetDateSeparator(), u'-');
  EXPECT_TRUE(system == Locale(Locale::kType_UnicodeRaw));
}

TEST_F(SystemLocaleTest, SnapshotReplacedWhileOtherThreadsTakeIt) {
  // Threads take and compare system Locales while the snapshot is replaced
  // again and again; each Locale they hold stays whole (raw or standard
  // conventions, never a freed or half-replaced object).
  Locale::SetCachedSystemLocale(Locale::kType_UnicodeStandard3);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        Locale system;
        system.SetLocaleToSystem();
        const Locale copy(system);
        const int32_t type = copy->GetCountryCode();
        const char16_t dateSeparator = copy->GetDateSeparator();
        if (!((type == 2 && dateSeparator == u'-') || (type == 3 && dateSeparator == u'/'))) {
          ++bad;
        }
        if (!(copy == system)) ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    Locale::SetCachedSystemLocale(i % 2 ? Locale::kType_UnicodeRaw
                                        : Locale::kType_UnicodeStandard3);
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace Locale_test
}  // namespace Velmar
