// Test helpers for TextBuffer: a UTF-16 input stream over a string that
// counts the units read and can be told to fail, and a buffer builder that
// leaves the gap at a chosen place.
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <streambuf>
#include <string>

#include "Velmar/Support/Files/IUnicodeStreamShim.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {
namespace testing_text {

class CountingUnitBuf : public std::basic_streambuf<char16_t> {
 public:
  explicit CountingUnitBuf(std::u16string text) : mText(std::move(text)) {}

  size_t mUnitsRead = 0;
  bool mFail = false;

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = dir == std::ios_base::beg ? 0
                    : dir == std::ios_base::end ? static_cast<off_type>(mText.size())
                                                : static_cast<off_type>(mPos);
    return seekpos(pos_type(base + off), std::ios_base::in);
  }
  pos_type seekpos(pos_type p, std::ios_base::openmode) override {
    const off_type o = p;
    if (o < 0 || o > static_cast<off_type>(mText.size())) return pos_type(off_type(-1));
    mPos = static_cast<size_t>(o);
    return p;
  }
  std::streamsize xsgetn(char16_t* s, std::streamsize n) override {
    if (mFail) return 0;
    const size_t k = std::min(static_cast<size_t>(n), mText.size() - mPos);
    std::memcpy(s, mText.data() + mPos, k * 2);
    mPos += k;
    mUnitsRead += k;
    return static_cast<std::streamsize>(k);
  }
  int_type underflow() override {
    if (mFail || mPos >= mText.size()) return traits_type::eof();
    return traits_type::to_int_type(mText[mPos]);
  }
  int_type uflow() override {
    if (mFail || mPos >= mText.size()) return traits_type::eof();
    ++mUnitsRead;
    return traits_type::to_int_type(mText[mPos++]);
  }

 private:
  std::u16string mText;
  size_t mPos = 0;
};

class TestUnicodeStream : public IUnicodeStreamShim {
 public:
  explicit TestUnicodeStream(std::u16string text) : mBuf(std::move(text)) { rdbuf(&mBuf); }
  CountingUnitBuf mBuf;
};

// Random text over a small alphabet with some non-Latin units, line breaks
// and combining marks, so that searches find repeats.
inline std::u16string RandomText(std::mt19937& rng, size_t n) {
  static const char16_t kAlphabet[] = u"abcAB \n\r\u00E9\u0301\u3042\uFF21";
  std::uniform_int_distribution<size_t> pick(0, std::size(kAlphabet) - 2);
  std::u16string s(n, u'\0');
  for (auto& c : s) c = kAlphabet[pick(rng)];
  return s;
}

// A buffer holding `text` whose gap lies at `gapAt` (built by two inserts).
inline void BuildWithGap(TextBuffer& b, const std::u16string& text, size_t gapAt) {
  gapAt = std::min(gapAt, text.size());
  b.Reset(0);
  b.Insert(text.data() + gapAt, 0, static_cast<unsigned>(text.size() - gapAt));
  b.Insert(text.data(), 0, static_cast<unsigned>(gapAt));
}

}  // namespace testing_text
}  // namespace Velmar
