// KeyBuilder: the multi-level sort key of one text.
//
// The builder walks the text through an eight-slot ring: the current code
// unit, three ahead and four behind, so that tailorings can recognise
// contractions and look back at previous letters without touching the text
// again.  Each character becomes one or more collation elements; an
// element's primary goes straight into the key, its bytes for the further
// levels into per-level buffers that are appended, each after a separator,
// once the whole text has been read.
//
// Every byte written here is stored in index files, so the element layout,
// the separators, the implicit weights and the truncation rules below are
// fixed.
#include "Velmar/Support/Locale/KeyBuilder.h"

#include <algorithm>
#include <cstring>

#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

constexpr uint32_t kMaxCapacity = 255;
constexpr uint32_t kInlineElements = 128;

inline bool KeyIsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool KeyIsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// Nearly every unit stands for itself: only CJK compatibility ideographs
// (U+F900-U+FAFF and the supplementary ones behind U+D87E) decompose.
inline bool KeyBuilder::NextDecomposedChar(char16_t& out) {
  if (mText && !mPendingPtr && mPosition < mEnd) {
    const char16_t c = mText[mPosition];
    if (c < 0xD87E || (c > 0xD87E && (c < 0xF900 || c > 0xFAFF))) {
      ++mPosition;
      out = c;
      return true;
    }
  }
  return NextDecomposedCharSlow(out);
}

KeyBuilder::KeyBuilder(uint8_t* key, uint32_t capacity, const char16_t* text, uint32_t count,
                       bool matching, uint32_t levelMask, uint32_t reversalMask,
                       const International& intl)
    : mText(text),
      mEnd(text ? count : 0),
      mKey(key),
      mCapacity(std::min(capacity, kMaxCapacity)),
      mWrite(key),
      mLevelMask(levelMask),
      mReversalMask(reversalMask),
      mMatching(matching),
      mInternational(&intl) {
  PrimeRingBuffer();
  PrimeWeights();
}

KeyBuilder::KeyBuilder(uint8_t* key, uint32_t capacity, const char16_t* text, uint32_t count,
                       bool matching, int32_t levels, const International& intl)
    : mText(text),
      mEnd(text ? count : 0),
      mKey(key),
      mCapacity(std::min(capacity, kMaxCapacity)),
      mWrite(key),
      mMatching(matching),
      mInternational(&intl) {
  ConstructorInit(levels);
}

KeyBuilder::KeyBuilder(uint8_t* key, uint32_t capacity, const TextBuffer& buffer, uint32_t start,
                       uint32_t count, bool matching, int32_t levels, const International& intl)
    : mBuffer(&buffer),
      mKey(key),
      mCapacity(std::min(capacity, kMaxCapacity)),
      mWrite(key),
      mMatching(matching),
      mInternational(&intl) {
  uint64_t end = static_cast<uint64_t>(start) + count;
  uint32_t length = buffer.GetLength();
  mEnd = static_cast<uint32_t>(std::min<uint64_t>(end, length));
  mPosition = start;
  ConstructorInit(levels);
}

KeyBuilder::~KeyBuilder() { delete[] mHeap; }

void KeyBuilder::ConstructorInit(int32_t levels) {
  mInternational->LevelCountAndReversal(mMatching, levels, mLevelMask, mReversalMask);
  PrimeRingBuffer();
  PrimeWeights();
}

void KeyBuilder::PrimeRingBuffer() {
  for (int i = 0; i < 4; ++i) {
    char16_t c = 0;
    mRingFlags[i] = NextDecomposedChar(c) ? 1 : 0;
    mRing[i] = c;
  }
  for (int i = 4; i < 8; ++i) {
    mRing[i] = 0;
    mRingFlags[i] = 1;
  }
  mRingPos = 0;
}

void KeyBuilder::PrimeWeights() {
  if (mLevelMask <= 7) {
    mLevels[0] = mInline2;
    mLevels[1] = mInline3;
  } else {
    mHeap = new uint8_t[5 * mCapacity];
    for (uint32_t k = 0; k < 5; ++k) mLevels[k] = mHeap + k * mCapacity;
  }
}

void KeyBuilder::CheckBuffers() {
  if (mHeap || mElementCount < kInlineElements) return;
  mHeap = new uint8_t[5 * mCapacity];
  for (uint32_t k = 0; k < 5; ++k) mLevels[k] = mHeap + k * mCapacity;
  std::memcpy(mLevels[0], mInline2, kInlineElements);
  std::memcpy(mLevels[1], mInline3, kInlineElements);
}

char16_t KeyBuilder::ReadUnit(uint32_t index) const {
  if (mText) return mText[index];
  const char16_t* p = mBuffer->GetPointer(index, 1);
  return p ? *p : 0;
}

bool KeyBuilder::NextDecomposedCharSlow(char16_t& out) {
  if (mPendingPtr) {
    ++mPendingPtr;
    if (*mPendingPtr != 0) {
      out = *mPendingPtr;
      return true;
    }
    mPendingPtr = nullptr;
  }
  if (mPosition >= mEnd) {
    out = 0;
    return false;
  }
  char16_t c = ReadUnit(mPosition++);
  if (mLevelMask != 0) {
    uint32_t cp = 0;
    bool pair = false;
    if (c >= 0xF900 && c <= 0xFAFF) {
      cp = c;
    } else if (c == 0xD87E && mPosition < mEnd) {
      char16_t low = ReadUnit(mPosition);
      if (KeyIsLowSurrogate(low)) {
        cp = Unicode::ScalarValue(c, low);
        pair = true;
      }
    }
    if (cp != 0) {
      unsigned short count = 0;
      const Unicode::BaseSortWeight* w = Unicode::GetCompSortWeights(count, cp);
      // A pair without entries is left as it is: the low surrogate stays in
      // the text, so the code point is weighted as any other supplementary
      // one instead of losing its low half.
      if (count > 0) {
        if (pair) ++mPosition;
        uint32_t canon = w->word2;
        if (canon > 0xFFFF) {
          canon -= 0x10000;
          mPending[0] = static_cast<char16_t>(0xD800 + (canon >> 10));
          mPending[1] = static_cast<char16_t>(0xDC00 + (canon & 0x3FF));
          mPending[2] = 0;
          mPendingPtr = mPending;
          out = mPending[0];
          return true;
        }
        out = static_cast<char16_t>(canon);
        return true;
      }
    }
  }
  out = c;
  return true;
}

bool KeyBuilder::NextChar() {
  uint32_t slot = mRingPos & 7u;
  bool flag = mRingFlags[slot] != 0;
  uint32_t refill = (mRingPos + 4) & 7u;
  mRingPos = (mRingPos + 1) & 7u;
  char16_t c = 0;
  mRingFlags[refill] = NextDecomposedChar(c) ? 1 : 0;
  mRing[refill] = c;
  return flag;
}

bool KeyBuilder::AddNextWeights(uint16_t primary, uint16_t secondary, uint16_t tertiary) {
  return AddNextWeights(primary, secondary, tertiary, 0, 0, 0);
}

bool KeyBuilder::AddNextWeights(uint16_t primary, uint16_t secondary, uint16_t tertiary,
                                uint16_t level4, uint16_t level5, uint16_t level6) {
  if (primary != 0) {
    if (mCapacity < mKeyLength + 2 || mElementCount >= mCapacity) return mLastAdd = false;
    *mWrite++ = static_cast<uint8_t>(primary >> 8);
    *mWrite++ = static_cast<uint8_t>(primary & 0xFF);
    mKeyLength += 2;
  } else if (mElementCount >= mCapacity) {
    return mLastAdd = false;
  }
  CheckBuffers();
  uint32_t i = mElementCount;
  mLevels[0][i] = secondary ? static_cast<uint8_t>(secondary - 31) : 0;
  mLevels[1][i] = tertiary ? static_cast<uint8_t>(tertiary - 1) : 0;
  if (mLevels[2]) {
    mLevels[2][i] = static_cast<uint8_t>(level4);
    mLevels[3][i] = static_cast<uint8_t>(level5);
    mLevels[4][i] = static_cast<uint8_t>(level6);
  }
  ++mElementCount;
  return mLastAdd = true;
}

bool KeyBuilder::AddSimilarBaseWeight(char16_t base, int32_t primaryOffset, int32_t extraSecondary,
                                      bool upper) {
  const Unicode::BaseSortWeight* w = Unicode::GetBaseSortWeight(base);
  uint16_t tertiary = (w->Tertiary() != 0 || upper) ? 6 : 0;
  bool first = AddNextWeights(static_cast<uint16_t>(w->Primary() + primaryOffset), w->Secondary(),
                              tertiary);
  if (extraSecondary != 0 && first) {
    AddNextWeights(0, static_cast<uint16_t>(32 + extraSecondary), 2);
  }
  return mLastAdd = first;
}

int KeyBuilder::NormalizedCurrentChar(unistring& out) const {
  char16_t c = CurrentChar(0);
  char16_t next = CurrentChar(1);
  if (c < 0x80 && (next == 0 || Unicode::GetCombiningClass(next) == 0)) {
    // An ASCII code unit without marks decomposes to itself.
    out.assign(4, 0);
    out[0] = Unicode::FoldCase(c, Unicode::kCaseDirection_Upper, mInternational->GetCountryCode());
    return 0;
  }
  unistring cluster;
  cluster.push_back(CurrentChar(0));
  int marks = 0;
  for (int k = 1; k <= 3; ++k) {
    char16_t c = CurrentChar(k);
    if (c == 0 || Unicode::GetCombiningClass(c) == 0) break;
    cluster.push_back(c);
    ++marks;
  }
  out.clear();
  Unicode::HashDecompose(out, cluster, false);
  Unicode::FoldCase(out, Unicode::kCaseDirection_Upper, mInternational->GetCountryCode());
  while (out.size() < 4) out.push_back(0);
  return marks;
}

bool KeyBuilder::AddImplicitWeights(char16_t c, char16_t f, uint32_t cp) {
  if (cp > 0xFFFF) {
    if (c >= 0xD840 && c <= 0xD86D) {
      AddNextWeights(static_cast<uint16_t>(c - 0x16C0), 0, 0);
      return AddNextWeights(f, 0, 0);
    }
    AddNextWeights(static_cast<uint16_t>((cp >> 16) | 0xFFE0), 32, 2);
    return AddNextWeights(static_cast<uint16_t>(cp & 0xFFFF), 0, 0);
  }
  if (c >= 0x4E00 && c <= 0x9FCB) return AddNextWeights(c, 0, 0);
  if (c >= 0x3400 && c <= 0x4DB5) return AddNextWeights(static_cast<uint16_t>(c + 0x6FCB), 0, 0);
  if (c >= 0xAC00 && c <= 0xD7A3) return AddNextWeights(static_cast<uint16_t>(c + 0x19AD), 0, 0);
  if (c > 0xFFFD || KeyIsHighSurrogate(c) || KeyIsLowSurrogate(c)) return true;
  AddNextWeights(0xFFE0, 32, 2);
  return AddNextWeights(c, 0, 0);
}

uint8_t KeyBuilder::MakeKey() {
  while (Step()) {
  }
  return Finish();
}

bool KeyBuilder::Step() {
  bool result = true;
  mLastAdd = true;
  if (mInternational->TailorWeights(*this)) {
    result = mLastAdd;
  } else {
    char16_t c = CurrentChar(0);
    char16_t f = CurrentChar(1);
    uint32_t cp = c;
    if (KeyIsHighSurrogate(c) && KeyIsLowSurrogate(f)) {
      cp = Unicode::ScalarValue(c, f);
      NextChar();
    }
    unsigned short count = 0;
    const Unicode::BaseSortWeight* w = Unicode::GetCompSortWeights(count, cp);
    if (count > 0) {
      for (unsigned short i = 0; i < count; ++i) result = AddNextWeights(w[i]);
    } else {
      result = AddImplicitWeights(c, f, cp);
    }
  }
  mResult = result;
  bool flag = NextChar();
  return flag && result;
}

uint8_t KeyBuilder::Finish() {
  bool result = mResult;
  if (result && mLevelMask != 1) {
    for (int k = 2; k <= 6; ++k) {
      uint32_t bit = 1u << (k - 1);
      if (!(mLevelMask & bit)) continue;
      result = AppendHigherLevels(k, (mReversalMask & bit) != 0);
      if (!result) break;
    }
  }
  mComplete = result;
  return static_cast<uint8_t>(mKeyLength);
}

bool KeyBuilder::AppendHigherLevels(int level, bool reverse) {
  if (mCapacity <= mKeyLength) return false;
  uint32_t room = mCapacity - mKeyLength;
  mKey[mKeyLength++] = 0;
  if (level == 2 && room > 1) mKey[mKeyLength++] = 0;
  uint32_t mark = mKeyLength;
  uint32_t r = mCapacity - mKeyLength;
  const uint8_t* bytes = mLevels[level - 2];
  bool allOnes = true;
  for (uint32_t i = 0; i < mElementCount && i < r; ++i) {
    uint8_t b = bytes[reverse ? mElementCount - 1 - i : i];
    if (b == 0) continue;
    mKey[mKeyLength++] = b;
    if (b != 1) allOnes = false;
  }
  if (allOnes) mKeyLength = mark;
  mWrite = mKey + mKeyLength;
  return mKeyLength < mCapacity;
}

}  // namespace Velmar

// ---- International's collation members ----------------------------------------

namespace Velmar {

bool International::MakeKey(uint8_t* key, uint32_t& length, const char16_t* text, uint32_t count,
                            bool matching, int32_t levelCount) const {
  KeyBuilder builder(key, length, text, count, matching, levelCount, *this);
  length = builder.MakeKey();
  return builder.IsComplete();
}

bool International::MakeKey(uint8_t* key, uint32_t& length, const TextBuffer& buffer,
                            uint32_t start, uint32_t count, bool matching,
                            int32_t levelCount) const {
  KeyBuilder builder(key, length, buffer, start, count, matching, levelCount, *this);
  length = builder.MakeKey();
  return builder.IsComplete();
}

int International::Compare(const char16_t* a, uint32_t aLength, const char16_t* b,
                           uint32_t bLength) const {
  // The sign of comparing the two full keys, found without building them
  // whole where possible: both keys are built side by side, one character
  // at a time, and their primary weights compared as they appear.  Primary
  // bytes never change once written, and everything before them has
  // compared equal, so the first primary byte that differs decides, exactly
  // as it would in the full keys (truncation at the capacity included: a
  // byte that was written is the byte the full key holds).  Only when one
  // text runs out of primaries first are the keys finished and compared on.
  uint8_t keyA[255];
  uint8_t keyB[255];
  uint32_t levelMask = 0;
  uint32_t reversalMask = 0;
  LevelCountAndReversal(false, 0, levelMask, reversalMask);
  KeyBuilder builderA(keyA, sizeof(keyA), a, aLength, false, levelMask, reversalMask, *this);
  KeyBuilder builderB(keyB, sizeof(keyB), b, bLength, false, levelMask, reversalMask, *this);
  uint32_t checked = 0;
  bool moreA = true;
  bool moreB = true;
  while (moreA && moreB) {
    moreA = builderA.Step();
    moreB = builderB.Step();
    const uint32_t common = std::min(builderA.GetKeyLength(), builderB.GetKeyLength());
    // A step writes a few bytes: compare them in place.
    for (; checked < common; ++checked) {
      if (keyA[checked] != keyB[checked]) return int(keyA[checked]) - int(keyB[checked]);
    }
  }
  while (moreA) moreA = builderA.Step();
  while (moreB) moreB = builderB.Step();
  const uint32_t lengthA = builderA.Finish();
  const uint32_t lengthB = builderB.Finish();
  const int c = std::memcmp(keyA + checked, keyB + checked, std::min(lengthA, lengthB) - checked);
  if (c != 0) return c;
  return static_cast<int>(lengthA) - static_cast<int>(lengthB);
}

// Raw keys: every code unit is its own primary, so keys order texts by
// their UTF-16 code units.
bool UnicodeRaw_International::TailorWeights(KeyBuilder& builder) const {
  builder.AddNextWeights(builder.CurrentChar(0), 0, 0);
  return true;
}

int International::Compare(const unistring& a, const unistring& b) const {
  return Compare(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                 static_cast<uint32_t>(b.size()));
}

}  // namespace Velmar
