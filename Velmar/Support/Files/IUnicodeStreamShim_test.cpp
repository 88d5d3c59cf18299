#include "Velmar/Support/Files/IUnicodeStreamShim.h"

#include <gtest/gtest.h>

#include <sstream>

namespace Velmar {
namespace IUnicodeStreamShim_test {
namespace {

// A shim over an in-memory string of code units.
class StringShim : public IUnicodeStreamShim {
 public:
  explicit StringShim(const std::u16string& s) : mBuf(s, std::ios_base::in) { init(&mBuf); }

 private:
  std::basic_stringbuf<char16_t> mBuf;
};

TEST(IUnicodeStreamShimTest, SizeOfCountsUnitsAndRewinds) {
  RefCountedObjPtr<IUnicodeStreamShim> s(new StringShim(u"h\u00e9llo \U0001F600"));
  EXPECT_EQ(s->get(), u'h');
  EXPECT_EQ(s->get(), u'\u00e9');
  EXPECT_EQ(s->SizeOf(), 8u);
  EXPECT_EQ(s->tellg(), 0);
  EXPECT_EQ(s->get(), u'h');

  s->setstate(std::ios_base::failbit);
  EXPECT_EQ(s->SizeOf(), 0u);
}

}  // namespace
}  // namespace IUnicodeStreamShim_test
}  // namespace Velmar
