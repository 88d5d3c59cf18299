// Classification, punctuation and number facets for streams of char16_t
// (see Char16Facets.cpp).  SetupEncodingTable installs them in the
// process's default locale at engine start.
#pragma once

#include <locale>

namespace Unicode {

// Whether `c` is of the single class `m` (alpha, digit, alnum, upper,
// lower, punct, graph, space, cntrl, xdigit, print) by the engine's
// category table; any other mask is false.
bool Char16ClassIs(std::ctype_base::mask m, char16_t c);

// `base` with the char16_t classification, punctuation and number facets.
std::locale LocaleWith16BitFacets(const std::locale& base);

}  // namespace Unicode
