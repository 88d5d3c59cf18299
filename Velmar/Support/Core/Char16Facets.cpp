// The standard stream library's facets for 16-bit text.
//
// The standard library defines classification, punctuation and number
// facets for char and wchar_t only; its templates for char16_t declare the
// virtual members of ctype and numpunct without defining them.  The
// definitions below complete them, so that a stream of char16_t reads and
// writes numbers once a locale carries these facets (SetupEncodingTable
// puts them in the process's default locale).
//
// Classification answers one class at a time from the engine's category
// table.  Punctuation is the C locale's ('.' decimal point, no grouping,
// "true"/"false") whatever the engine's Locale: numbers in stored and
// exchanged text never depend on the user's region.
#include "Velmar/Support/Core/Char16Facets.h"

#include "Velmar/Support/Core/Unicode.h"

namespace Unicode {
namespace {

bool Char16FacetsCategoryIn(char16_t c, unsigned lo, unsigned hi) {
  const unsigned cat = GetCategory(c);
  return cat >= lo && cat <= hi;
}

bool Char16FacetsIsLetter(char16_t c) { return Char16FacetsCategoryIn(c, kCat_Upper, kCat_OtherLetter); }
bool Char16FacetsIsNumber(char16_t c) { return Char16FacetsCategoryIn(c, kCat_DecimalDigit, kCat_OtherNumber); }
bool Char16FacetsIsControl(char16_t c) { return Char16FacetsCategoryIn(c, kCat_Control, 14); }

}  // namespace

bool Char16ClassIs(std::ctype_base::mask m, char16_t c) {
  using B = std::ctype_base;
  if (m == B::alpha) return Char16FacetsIsLetter(c);
  if (m == B::digit) return Char16FacetsIsNumber(c);
  if (m == B::alnum) return Char16FacetsIsLetter(c) || Char16FacetsIsNumber(c);
  if (m == B::upper) return GetCategory(c) == kCat_Upper;
  if (m == B::lower) return GetCategory(c) == kCat_Lower;
  if (m == B::punct) {
    const unsigned cat = GetCategory(c);
    return (cat >= kCat_ConnectorPunct && cat <= kCat_OtherPunct) || cat == kCat_InitialPunct ||
           cat == kCat_FinalPunct;
  }
  if (m == B::graph) return Char16FacetsCategoryIn(c, kCat_MathSymbol, kCat_OtherSymbol);
  if (m == B::space) return IsWhitespace(c);
  if (m == B::cntrl) return Char16FacetsIsControl(c);
  if (m == B::xdigit) {
    int value = 0;
    return DecodeHexNybble(c, value);
  }
  if (m == B::print) return !IsWhitespace(c) && !Char16FacetsIsControl(c);
  return false;
}

std::locale LocaleWith16BitFacets(const std::locale& base) {
  std::locale out(base, new std::ctype<char16_t>);
  out = std::locale(out, new std::numpunct<char16_t>);
  out = std::locale(out, new std::num_put<char16_t>);
  return std::locale(out, new std::num_get<char16_t>);
}

}  // namespace Unicode

namespace std {

template <>
ctype<char16_t>::~ctype() {}

template <>
bool ctype<char16_t>::do_is(mask m, char16_t c) const {
  return Unicode::Char16ClassIs(m, c);
}

template <>
const char16_t* ctype<char16_t>::do_is(const char16_t* lo, const char16_t* hi, mask* out) const {
  static constexpr mask kClasses[] = {space, print, cntrl, upper, lower, alpha, digit, punct, xdigit};
  for (; lo < hi; ++lo, ++out) {
    *out = 0;
    for (mask m : kClasses)
      if (Unicode::Char16ClassIs(m, *lo)) *out = static_cast<mask>(*out | m);
  }
  return hi;
}

template <>
const char16_t* ctype<char16_t>::do_scan_is(mask m, const char16_t* lo, const char16_t* hi) const {
  while (lo < hi && !Unicode::Char16ClassIs(m, *lo)) ++lo;
  return lo;
}

template <>
const char16_t* ctype<char16_t>::do_scan_not(mask m, const char16_t* lo, const char16_t* hi) const {
  while (lo < hi && Unicode::Char16ClassIs(m, *lo)) ++lo;
  return lo;
}

template <>
char16_t ctype<char16_t>::do_toupper(char16_t c) const {
  const unsigned mapped = Unicode::GetCaseMapping(c, Unicode::kCaseDirection_Upper);
  return mapped != 0 && mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

template <>
const char16_t* ctype<char16_t>::do_toupper(char16_t* lo, const char16_t* hi) const {
  for (; lo < hi; ++lo) *lo = do_toupper(*lo);
  return hi;
}

template <>
char16_t ctype<char16_t>::do_tolower(char16_t c) const {
  const unsigned mapped = Unicode::GetCaseMapping(c, Unicode::kCaseDirection_Lower);
  return mapped != 0 && mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

template <>
const char16_t* ctype<char16_t>::do_tolower(char16_t* lo, const char16_t* hi) const {
  for (; lo < hi; ++lo) *lo = do_tolower(*lo);
  return hi;
}

// Bytes widen as Latin-1; only ASCII narrows.
template <>
char16_t ctype<char16_t>::do_widen(char c) const {
  return static_cast<unsigned char>(c);
}

template <>
const char* ctype<char16_t>::do_widen(const char* lo, const char* hi, char16_t* to) const {
  while (lo < hi) *to++ = static_cast<unsigned char>(*lo++);
  return hi;
}

template <>
char ctype<char16_t>::do_narrow(char16_t c, char dflt) const {
  return c < 0x80 ? static_cast<char>(c) : dflt;
}

template <>
const char16_t* ctype<char16_t>::do_narrow(const char16_t* lo, const char16_t* hi, char dflt,
                                           char* to) const {
  while (lo < hi) *to++ = do_narrow(*lo++, dflt);
  return hi;
}

template <>
void numpunct<char16_t>::_M_initialize_numpunct(__c_locale) {
  if (!_M_data) _M_data = new __numpunct_cache<char16_t>;
  _M_data->_M_grouping = "";
  _M_data->_M_grouping_size = 0;
  _M_data->_M_use_grouping = false;
  _M_data->_M_decimal_point = u'.';
  _M_data->_M_thousands_sep = u',';
  for (size_t i = 0; i < __num_base::_S_oend; ++i)
    _M_data->_M_atoms_out[i] = static_cast<unsigned char>(__num_base::_S_atoms_out[i]);
  for (size_t i = 0; i < __num_base::_S_iend; ++i)
    _M_data->_M_atoms_in[i] = static_cast<unsigned char>(__num_base::_S_atoms_in[i]);
  _M_data->_M_truename = u"true";
  _M_data->_M_truename_size = 4;
  _M_data->_M_falsename = u"false";
  _M_data->_M_falsename_size = 5;
}

template <>
numpunct<char16_t>::~numpunct() {
  delete _M_data;
}

}  // namespace std
