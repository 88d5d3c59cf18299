#include "Velmar/Support/Core/Char16Facets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Velmar/Support/Core/unistring.h"

namespace Unicode {
namespace Char16Facets_test {
namespace {

// Numbers in 16-bit streams: written and read with the C locale's
// punctuation once engine start has installed the facets; leading
// whitespace is skipped by the engine's table (U+3000 included).
TEST(Char16FacetsTest, StreamsOf16BitTextReadAndWriteNumbers) {
  Velmar::unistring::SetupEncodingTable();
  std::basic_ostringstream<char16_t> out;
  out << 12345 << u' ' << -2.5 << u' ' << 18446744073709551615ull << u' ' << std::boolalpha
      << true << u' ' << std::hex << 255 << u' ' << std::scientific << 1e-7;
  EXPECT_EQ(out.str(), u"12345 -2.5 18446744073709551615 true ff 1.000000e-07");

  std::basic_istringstream<char16_t> in(u"\u3000 42\t3.25e2 x7");
  int a = 0;
  double b = 0;
  in >> a >> b;
  EXPECT_EQ(a, 42);
  EXPECT_EQ(b, 325.0);
  EXPECT_FALSE(in.fail());
  int bad = 1;
  in >> bad;
  EXPECT_TRUE(in.fail()) << "'x' is no number";

  std::basic_istringstream<char16_t> tail(u"7\u00e9");
  int seven = 0;
  tail >> seven;
  EXPECT_EQ(seven, 7) << "a unit beyond ASCII ends the number";
}

TEST(Char16FacetsTest, ClassesComeFromTheCategoryTable) {
  using B = std::ctype_base;
  const struct {
    B::mask m;
    char16_t c;
    bool is;
  } cases[] = {
      {B::alpha, u'\u00e9', true},  {B::alpha, u'5', false},      {B::digit, u'\u0663', true},
      {B::digit, u'\u2167', true},  {B::alnum, u'\u4e00', true},  {B::upper, u'\u00c9', true},
      {B::lower, u'\u00c9', false}, {B::punct, u'\u00ab', true},  {B::punct, u'+', false},
      {B::graph, u'+', true},       {B::graph, u'a', false},      {B::space, u'\u3000', true},
      {B::cntrl, u'\u0001', true},  {B::xdigit, u'F', true},      {B::xdigit, u'g', false},
      {B::print, u'\u00a0', false}, {B::print, u'a', true},       {B::print, u'\u0007', false},
      {static_cast<B::mask>(B::alpha | B::space), u'a', false},
  };
  for (const auto& c : cases) EXPECT_EQ(Char16ClassIs(c.m, c.c), c.is) << int(c.m) << " " << int(c.c);

  const std::locale loc = LocaleWith16BitFacets(std::locale::classic());
  const auto& ct = std::use_facet<std::ctype<char16_t>>(loc);
  EXPECT_EQ(ct.toupper(u'\u00e9'), u'\u00c9');
  EXPECT_EQ(ct.tolower(u'\u0130'), u'i');
  EXPECT_EQ(ct.narrow(u'\u00e9', '?'), '?');
  EXPECT_EQ(ct.widen('\xe9'), u'\u00e9');
  EXPECT_TRUE(ct.is(B::space, u'\u3000'));
}

}  // namespace
}  // namespace Char16Facets_test
}  // namespace Unicode
