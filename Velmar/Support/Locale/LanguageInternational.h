// The per-language conventions: one Velmar::International subclass per
// fixed locale type.
//
// Each class answers the conventions of one language or language variant
// (date order and separators, leading zeros, 12- or 24-hour clock, AM and
// PM texts, decimal point, thousands separator, currency, day, month and
// quarter names) and carries the language's collation tailoring
// (TailorWeights, called by Velmar::KeyBuilder for every character of a
// sort key).  The classes form a tree where one language reuses another's
// answers (Finnish those of Swedish, Norwegian Danish's collation, and so
// on); a class overrides only what differs from its base.
//
// Locale::FixedInternationals creates exactly one object of each class on
// the first request for its type (through Locale::LanguageInternational)
// and shares it for the life of the process.  The classes hold no data:
// every answer is a constant or an entry of a constant table, so one object
// serves all threads without locking.
//
// The tailorings decide the order in which text of each language sorts,
// finds and indexes; their weights are stored in index files and are file
// format.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/International.h"

namespace Velmar {

class KeyBuilder;

// The operations from GetDateOrder to IsCurrencyLeading that a language
// with conventions of its own answers (all but MustUseDateSeparator,
// MustUseSeconds, GetFirstDayOfWeek and the quarter names).
#define VELMAR_CONVENTION_SET_OVERRIDES                                  \
  DateOrder GetDateOrder() const override;                               \
  DateElement GetDateElement(int32_t position) const override;           \
  bool HourLeadingZero() const override;                                 \
  bool DayLeadingZero() const override;                                  \
  bool MonthLeadingZero() const override;                                \
  bool ShowCentury() const override;                                     \
  bool AMPMFormat() const override;                                      \
  bool NumLeadingZero() const override;                                  \
  bool Metric() const override;                                          \
  char16_t GetGeneralSeparator() const override;                         \
  char16_t GetLeadingSmartQuote() const override;                        \
  char16_t GetTrailingSmartQuote() const override;                       \
  char16_t GetDateSeparator() const override;                            \
  char16_t GetTimeSeparator() const override;                            \
  unistring GetAMString() const override;                                \
  unistring GetPMString() const override;                                \
  unistring Get24HrString() const override;                              \
  unistring GetDayName(int32_t day) const override;                      \
  unistring GetAbbreviatedDayName(int32_t day) const override;           \
  unistring GetMonthName(int32_t month) const override;                  \
  unistring GetAbbreviatedMonthName(int32_t month) const override;       \
  unistring GetDateElementSeparator(int32_t position) const override;    \
  char16_t GetDecimalPoint() const override;                             \
  char16_t GetThousandsSeparator() const override;                       \
  unistring GetCurrencySymbol() const override;                          \
  bool IsCurrencyLeading() const override;

#define VELMAR_QUARTER_NAME_OVERRIDES                                \
  unistring GetQuarterName(int32_t quarter) const override;          \
  unistring GetAbbreviatedQuarterName(int32_t quarter) const override;

class Catalog_International : public International {
 public:
  int32_t GetCountryCode() const override;
  void LevelCountAndReversal(bool matching, int32_t levelCount, uint32_t& levelMask,
                             uint32_t& reversalMask) const override;
  bool TailorWeights(KeyBuilder& builder) const override;

  // Accepts the stored name key `b` for the searched key `a` where keys
  // of an older release carry extra trailing bytes.  All three arguments
  // are length-prefixed: byte 0 the length L, then L bytes, byte 1 being
  // the length of the first sub-key; `suffix` is the sub-key an older
  // release may have appended.
  static bool Version12v2HackKeyCompare(const uint8_t* a, const uint8_t* b,
                                        const uint8_t* suffix);
};

class ITA_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool IsAlphabeticWordBreakException(char16_t c) const override;
};

class CAT_International : public ITA_International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
  bool IsAlphabeticWordBreakException(char16_t c) const override;
};

class HRV_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class CES_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class DAN_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class NLD_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
};

class ENG_International : public International {
 public:
  int32_t GetCountryCode() const override;
};

class SWE_qni_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class SWE_International : public SWE_qni_International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class FIN_International : public SWE_International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
};

class FIN_qni_International : public SWE_qni_International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
};

class FRA_International : public ITA_International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  void LevelCountAndReversal(bool matching, int32_t levelCount, uint32_t& levelMask,
                             uint32_t& reversalMask) const override;
};

class DEU_dictionary_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
};

class DEU_International : public DEU_dictionary_International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class ELL_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
};

class HUN_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class ISL_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class JPN_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  char16_t GetRelaxedCharacter(char16_t c) const override;
  void LevelCountAndReversal(bool matching, int32_t levelCount, uint32_t& levelMask,
                             uint32_t& reversalMask) const override;
  bool TailorWeights(KeyBuilder& builder) const override;
  bool CanProlong(char16_t c, char16_t& repeated, bool small) const override;

  // The six weights of a kana, kana mark or kanji, with a leading 0.
  struct JASortWeight {
    uint16_t lead;
    uint16_t primary;
    uint16_t secondary;
    uint16_t tertiary;
    uint16_t level4;
    uint16_t level5;
    uint16_t level6;
  };
  // True with `out` filled when `c` has Japanese weights; else false with
  // `out` zeroed.
  static bool GetJASortWeight(char16_t c, JASortWeight& out);
  // The single value of `c` in keys made for matching; 0xFFFF when `c` is
  // not covered.
  static uint16_t GetIndexValue(char16_t c);
  // The vowel that a half-width prolonged sound mark after `c` stands for.
  static bool CanProlongHalfWidth(char16_t c, char16_t& repeated, bool small);

  // Kanji ranks by high byte of the code unit (null pages hold none).
  static const uint16_t* const sKanjiSortCode[256];

 private:
  bool CheckStrings(KeyBuilder& builder) const;
  bool CheckTailoredBase(KeyBuilder& builder) const;
};

class NOR_International : public DAN_International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
};

class POL_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class POR_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
};

class RON_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class RUS_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
};

class SLK_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class SLV_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class SPA_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class SPA_traditional_International : public SPA_International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class TUR_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class UKR_International : public RUS_International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class CHI_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
  bool IsAMPMSuffix() const override;

  // Ranks by high byte of the code unit; 0 means no rank.
  static const uint16_t* const sRankTable[256];
};

class CHI_stroke_International : public CHI_International {
 public:
  int32_t GetCountryCode() const override;
  bool HourLeadingZero() const override;
  bool AMPMFormat() const override;
  bool NumLeadingZero() const override;
  unistring GetCurrencySymbol() const override;
  bool TailorWeights(KeyBuilder& builder) const override;

  // Ranks by high byte of the code unit; 0 means no rank.
  static const uint16_t* const sRankTable[256];
};

class HE_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class HI_International : public International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class AR_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  int32_t GetFirstDayOfWeek() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class ET_International : public International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class LT_International : public International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class LV_International : public International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class SR_International : public RUS_International {
 public:
  int32_t GetCountryCode() const override;
};

class FA_International : public International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class BG_International : public RUS_International {
 public:
  int32_t GetCountryCode() const override;
};

class VI_International : public International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class TH_International : public International {
 public:
  int32_t GetCountryCode() const override;
  bool TailorWeights(KeyBuilder& builder) const override;
};

class ELL_International_Mixed : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
};

class BEN_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class TEL_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class MAR_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class TAM_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class GUJ_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class KAN_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class MAL_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class PAN_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
};

class KOR_International : public International {
 public:
  int32_t GetCountryCode() const override;
  VELMAR_CONVENTION_SET_OVERRIDES
  VELMAR_QUARTER_NAME_OVERRIDES
  bool TailorWeights(KeyBuilder& builder) const override;
  bool IsAMPMSuffix() const override;

  // Ranks by high byte of the code unit; 0 means no rank.
  static const uint16_t* const sRankTable[256];
};

}  // namespace Velmar
