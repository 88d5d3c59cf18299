#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/CharacterStyle.h"
#include "Velmar/Support/Text/ParagraphStyle.h"

namespace Velmar {
namespace StyleRecords_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(const StringSwapStream& s) {
  const std::string str = s.str();
  return Bytes(str.begin(), str.end());
}

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

CharacterStyle BoldUnderlined18() {
  CharacterStyle s;
  s.mFont = 3;
  s.mSize = 18;
  s.mMask.mBits |= CharacterStyle::Mask::kSize | CharacterStyle::Mask::kFont;
  s.AddFace(CharacterStyle::kBold | CharacterStyle::kUnderline);
  s.mColor = CharacterStyle::Color(0xFF8000FF);
  s.mCharacterDirection = 2;
  return s;
}

TEST(CharacterStyleRecord, WritesTheSeventeenByteRecord) {
  StringSwapStream out;
  ASSERT_TRUE(BoldUnderlined18().Write(out));
  const Bytes expected = {0x00, 0x00, 0x00, 0x0D,  // length of the rest
                          0x01, 0x13,              // mask: font, size, bold, underline
                          0x00, 0x03,              // font
                          0x05, 0x00,              // face: bold | underline
                          0x00, 0x12,              // size 18
                          0xFF, 0x80, 0x00, 0xFF,  // colour
                          0x02};                   // direction
  EXPECT_EQ(Written(out), expected);

  StringSwapStream in(out.str());
  CharacterStyle back;
  ASSERT_TRUE(back.Read(in));
  EXPECT_TRUE(back.ConcreteEquality(BoldUnderlined18()));
  EXPECT_EQ(back, BoldUnderlined18());
}

TEST(CharacterStyleRecord, ReadsShorterAndLongerRecords) {
  // 12 bytes: no direction byte; the direction keeps its value.
  Bytes shortRecord = {0, 0, 0, 12, 0x00, 0x02, 0, 1, 0, 0, 0, 9, 0x11, 0x22, 0x33, 0x44, 0xAB};
  StringSwapStream in(AsString(shortRecord));
  CharacterStyle s;
  s.mCharacterDirection = 1;
  ASSERT_TRUE(s.Read(in));
  EXPECT_EQ(s.mSize, 9);
  EXPECT_EQ(s.mColor.mValue, 0x11223344u);
  EXPECT_EQ(s.mCharacterDirection, 1);
  uint8_t next = 0;
  in.Get(next);
  EXPECT_EQ(next, 0xAB) << "the byte after a 12-byte record belongs to the next field";

  // 20 bytes: 7 unknown bytes after the direction are skipped.
  Bytes longRecord = {0, 0, 0, 20, 0x00, 0x02, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0xFF, 2,
                      1, 2, 3, 4, 5, 6, 7, 0xCD};
  StringSwapStream in2(AsString(longRecord));
  CharacterStyle t;
  ASSERT_TRUE(t.Read(in2));
  EXPECT_EQ(t.mCharacterDirection, 2);
  in2.Get(next);
  EXPECT_EQ(next, 0xCD);
}

TEST(CharacterStyleRecord, RejectsDamagedRecordsAndAcceptsEndOfStream) {
  CharacterStyle s;
  s.mSize = 30;
  StringSwapStream empty;
  EXPECT_TRUE(s.Read(empty)) << "nothing to read is not a failure";
  EXPECT_EQ(s.mSize, 30);

  const std::vector<Bytes> damaged = {
      {0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // shorter than 12
      {0, 0, 0, 13, 0, 2, 0, 0},                        // cut inside the fields
      {0, 0, 0, 40, 0, 2, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0xFF, 0},  // extra bytes missing
      {0, 0},                                                     // cut inside the length
  };
  for (const Bytes& b : damaged) {
    StringSwapStream in(AsString(b));
    CharacterStyle c;
    EXPECT_FALSE(c.Read(in)) << b.size();
  }
}

TEST(CharacterStyleOps, ColorsAndFaces) {
  const auto c = CharacterStyle::Color::CreateFromFloats(1, 0.5f, 0, 1);
  EXPECT_EQ(c.mValue, 0xFF8000FFu);
  unistring web;
  c.GetAsWebColor(web);
  EXPECT_EQ(web, u"#FF8000");

  CharacterStyle s;
  s.AddFace(CharacterStyle::kWordUnderline);
  s.AddFace(CharacterStyle::kDoubleUnderline);
  EXPECT_EQ(s.mFace, CharacterStyle::kDoubleUnderline);
  EXPECT_TRUE(s.mMask.IsFaceEnabled(CharacterStyle::kUnderline));

  CharacterStyle b;
  b.AddFace(CharacterStyle::kBold);
  b.XorFace(CharacterStyle::kBold);
  EXPECT_EQ(b.mFace, 0);
  EXPECT_TRUE(b.mMask.Has(CharacterStyle::Mask::kBold));

  CharacterStyle caseStyle;
  caseStyle.AddFace(CharacterStyle::kUppercase);
  caseStyle.AddFace(CharacterStyle::kLowercase);
  EXPECT_EQ(caseStyle.GetCaseDirection(), 1) << "a new case value replaces the old one";

  EXPECT_FALSE(CharacterStyle::Mask(CharacterStyle::Mask::kAllFaces & ~0x0010).IsFaceEnabled(0));
  EXPECT_TRUE(CharacterStyle::Mask(CharacterStyle::Mask::kAllFaces).IsFaceEnabled(0));
  EXPECT_EQ(CharacterStyle::Mask(0x2000).GetEnabledFaceMask(), 0x000C);
}

TEST(CharacterStyleOps, ApplyWithOptionsAndBase) {
  CharacterStyle bold;
  bold.AddFace(CharacterStyle::kBold);
  CharacterStyle zeroSize;
  zeroSize.mSize = 0;
  zeroSize.mMask.mBits = CharacterStyle::Mask::kSize;

  CharacterStyle s;
  s.mSize = 20;
  s.mMask.mBits = CharacterStyle::Mask::kSize;
  s.Apply(zeroSize, nullptr, kApplyMerge);
  EXPECT_FALSE(s.mMask.Has(CharacterStyle::Mask::kSize)) << "size 0 clears the size";

  CharacterStyle t = bold;
  t.Apply(bold, nullptr, kApplyToggle);
  EXPECT_EQ(t.mFace & CharacterStyle::kBold, 0) << "toggling bold on bold turns it off";

  CharacterStyle boldBase = bold;
  CharacterStyle u;
  u.Apply(bold, &boldBase, kApplyMerge);
  EXPECT_EQ(u.mFace & CharacterStyle::kBold, CharacterStyle::kBold);
  EXPECT_FALSE(u.mMask.Has(CharacterStyle::Mask::kBold)) << "a value equal to the base is inherited";
  CharacterStyle v;
  v.Apply(bold, nullptr, kApplyMerge);
  EXPECT_TRUE(v.mMask.Has(CharacterStyle::Mask::kBold));

  CharacterStyle r = bold;
  CharacterStyle replacement;
  replacement.mSize = 9;
  r.Apply(replacement, nullptr, kApplyReplace);
  EXPECT_EQ(r.mMask.mBits, 0);
  EXPECT_EQ(r.mSize, 9);
  EXPECT_EQ(r.mFace, 0);
}

TEST(CharacterStyleOps, MergeStripAndContain) {
  CharacterStyle defaults;
  defaults.mSize = 14;
  defaults.mFace = CharacterStyle::kItalic | CharacterStyle::kBold;
  defaults.mFont = 7;
  CharacterStyle bold;
  bold.AddFace(CharacterStyle::kBold);
  bold.mFace = 0;  // bold group set to "not bold"
  bold.MergeDefault(defaults);
  EXPECT_EQ(bold.mSize, 14);
  EXPECT_EQ(bold.mFont, 7);
  EXPECT_EQ(bold.mFace, CharacterStyle::kItalic) << "a set group keeps its value";
  EXPECT_EQ(bold.mMask.mBits, CharacterStyle::Mask::kBold) << "merging leaves the mask";

  CharacterStyle s;
  s.mSize = 14;
  s.mFont = 2;
  s.mMask.mBits = CharacterStyle::Mask::kSize | CharacterStyle::Mask::kFont;
  s.Strip(defaults);
  EXPECT_EQ(s.mMask.mBits, CharacterStyle::Mask::kFont);

  CharacterStyle title;
  title.AddFace(CharacterStyle::kTitlecase);
  CharacterStyle upper;
  upper.AddFace(CharacterStyle::kUppercase);
  EXPECT_TRUE(title.DoesContain(upper));
  EXPECT_FALSE(upper.DoesContain(title));
  upper.StripAbstract(title);
  EXPECT_FALSE(upper.mMask.Has(CharacterStyle::Mask::kCase)) << "title case strips any case";

  CharacterStyle a, b;
  a.mSize = 10;
  b.mSize = 11;
  a.mMask.mBits = b.mMask.mBits = CharacterStyle::Mask::kSize;
  EXPECT_FALSE(a.ConcreteEquality(b));
  b.mMask.mBits = 0;
  EXPECT_FALSE(a.ConcreteEquality(b)) << "different masks";
  a.mMask.mBits = 0;
  EXPECT_TRUE(a.ConcreteEquality(b)) << "unset fields do not count";
  EXPECT_NE(a.HashValue(), b.HashValue());
}

ParagraphStyle CenteredWithTab() {
  ParagraphStyle p;
  p.mLeftMargin = 36;
  p.mJustification = ParagraphStyle::kJustifyCenter;
  p.mDirection = 2;
  p.mDigitSet = 1;
  p.mMask = ParagraphStyle::kMaskLeftMargin | ParagraphStyle::kMaskJustification |
            ParagraphStyle::kMaskDirection | ParagraphStyle::kMaskDigitSet;
  ParagraphStyle::TabInfo tab;
  tab.mPosition = 72;
  tab.mType = 1;
  tab.mFillChar = u'.';
  p.InsertTab(tab);
  return p;
}

TEST(ParagraphStyleRecord, WritesTheRecordWithTabs) {
  StringSwapStream out;
  ASSERT_TRUE(CenteredWithTab().Write(out, false));
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x2D,  // 36 + 9
      0x07, 0x81,              // mask
      0x42, 0x10, 0x00, 0x00,  // left margin 36
      0x00, 0x00, 0x00, 0x00,  // first-line indent
      0x00, 0x00, 0x00, 0x00,  // right margin
      0x3F, 0x80, 0x00, 0x00,  // line height 1
      0x00,                    // units
      0x00, 0x00, 0x00, 0x00, 0x00,  // space before, units
      0x00, 0x00, 0x00, 0x00, 0x00,  // space after, units
      0x02,                    // justification
      0x01,                    // tab count
      0x00, 0x00, 0x00, 0x09,  // entry size
      0x42, 0x90, 0x00, 0x00, 0x01, 0x00, 0x2E, 0x00, 0x00,  // tab at 72
      0x06,                    // direction 2, native digits
  };
  EXPECT_EQ(Written(out), expected);
  StringSwapStream in(out.str());
  ParagraphStyle back;
  ASSERT_TRUE(back.Read(in));
  EXPECT_TRUE(back.ConcreteEquality(CenteredWithTab()));
  EXPECT_EQ(back, CenteredWithTab());
}

TEST(ParagraphStyleRecord, TabsOnlyWhenSetOrAsked) {
  ParagraphStyle p = CenteredWithTab();
  p.mMask &= ~ParagraphStyle::kMaskTabs;
  StringSwapStream out;
  p.Write(out, false);
  EXPECT_EQ(out.str().size(), 40u);
  EXPECT_EQ(static_cast<uint8_t>(out.str()[3]), 36);
  StringSwapStream out2;
  p.Write(out2, true);
  EXPECT_EQ(out2.str().size(), 49u);
}

TEST(ParagraphStyleRecord, ReadsShorterAndLongerRecords) {
  // 35 bytes: no last byte, direction and digit set keep their values.
  StringSwapStream out;
  CenteredWithTab().Write(out, false);
  Bytes full = Written(out);

  Bytes noLast(full.begin(), full.begin() + 4 + 35);
  noLast[3] = 35;
  noLast[34] = 0;  // no tabs
  noLast[38] = 0;
  noLast.push_back(0xEE);
  StringSwapStream in(AsString(noLast));
  ParagraphStyle p;
  p.mDirection = 3;
  ASSERT_TRUE(p.Read(in));
  EXPECT_EQ(p.mDirection, 3);
  EXPECT_EQ(p.mJustification, 2);
  uint8_t next = 0;
  in.Get(next);
  EXPECT_EQ(next, 0xEE);

  // Entry size 12: 3 bytes skipped after each tab; 2 trailing bytes skipped.
  Bytes wide(full.begin(), full.begin() + 39);
  wide[3] = static_cast<uint8_t>(36 + 12 + 2);
  wide[38] = 12;
  const Bytes tab = {0x42, 0x90, 0, 0, 1, 0, 0x2E, 0, 0, 0xA, 0xB, 0xC};
  wide.insert(wide.end(), tab.begin(), tab.end());
  wide.push_back(0x02);
  wide.push_back(0x99);
  wide.push_back(0x99);
  wide.push_back(0xEF);
  StringSwapStream in2(AsString(wide));
  ParagraphStyle q;
  ASSERT_TRUE(q.Read(in2));
  ASSERT_EQ(q.mTabs.size(), 1u);
  EXPECT_EQ(q.mTabs[0].mPosition.value, 72);
  EXPECT_EQ(q.mTabs[0].mFillChar, u'.');
  EXPECT_EQ(q.mDirection, 2);
  EXPECT_EQ(q.mDigitSet, 0);
  in2.Get(next);
  EXPECT_EQ(next, 0xEF);
}

TEST(ParagraphStyleRecord, RejectsDamagedRecords) {
  StringSwapStream out;
  CenteredWithTab().Write(out, false);
  const Bytes full = Written(out);
  std::vector<Bytes> damaged;
  Bytes tooShort = full;
  tooShort[3] = 34;
  damaged.push_back(tooShort);
  Bytes tabBeyondLength = full;
  tabBeyondLength[3] = 36;  // the tab entry does not fit in the record
  damaged.push_back(tabBeyondLength);
  Bytes tinyEntry = full;
  tinyEntry[38] = 4;  // an entry smaller than the fields it must hold
  damaged.push_back(tinyEntry);
  damaged.push_back(Bytes(full.begin(), full.begin() + 30));
  for (const Bytes& b : damaged) {
    StringSwapStream in(AsString(b));
    ParagraphStyle p;
    EXPECT_FALSE(p.Read(in));
  }
}

TEST(ParagraphStyleOps, TabsApplyAndStrip) {
  ParagraphStyle p;
  ParagraphStyle::TabInfo t;
  t.mPosition = 100;
  p.InsertTab(t);
  t.mPosition = 100.4;
  t.mType = 2;
  EXPECT_EQ(p.InsertTabIndexed(t), 0u);
  ASSERT_EQ(p.mTabs.size(), 1u);
  EXPECT_EQ(p.mTabs[0].mType, 2);
  ParagraphStyle q100;
  t.mPosition = 100;
  q100.InsertTab(t);
  t.mPosition = 101;
  EXPECT_EQ(q100.InsertTabIndexed(t), 1u) << "1 away is a new tab";
  t.mPosition = 50;
  EXPECT_EQ(p.InsertTabIndexed(t), 0u);
  EXPECT_EQ(p.GetTab(60).mPosition.value, 100.4);
  EXPECT_EQ(p.GetTab(500).mPosition.value, 0);
  p.RemoveTab(100);
  EXPECT_EQ(p.mTabs.size(), 2u) << "only an exact position removes";
  p.RemoveTab(100.4);
  EXPECT_EQ(p.mTabs.size(), 1u);

  ParagraphStyle base;
  ParagraphStyle lh;
  lh.mLineHeight = 1;
  lh.mLineHeightUnits = 9;
  lh.mMask = ParagraphStyle::kMaskLineHeight;
  ParagraphStyle q;
  q.Apply(lh, &base, kApplyMerge);
  EXPECT_TRUE(q.mMask & ParagraphStyle::kMaskLineHeight) << "units make the amount differ";
  lh.mLineHeightUnits = 0;
  ParagraphStyle r;
  r.Apply(lh, &base, kApplyMerge);
  EXPECT_FALSE(r.mMask & ParagraphStyle::kMaskLineHeight);

  ParagraphStyle withTabs = p;
  withTabs.StripAbstract(p);
  EXPECT_TRUE(withTabs.mTabs.empty());
  EXPECT_FALSE(withTabs.mMask & ParagraphStyle::kMaskTabs);
}

}  // namespace
}  // namespace StyleRecords_test
}  // namespace Velmar
