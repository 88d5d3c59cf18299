#include "storage/Cache/HPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HFrame.h"

namespace Velmar {
namespace HPage_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A memory-form sub-key: length byte and bytes.
Bytes Sub(const std::string& s) {
  Bytes b{uint8_t(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
const Bytes kBeginSub{0x00, 0x01};
const Bytes kEndSub{0x00, 0xFF};

std::unique_ptr<HPage> NewPage(uint16_t physLevel = 0) {
  auto p = std::make_unique<HPage>();
  p->Empty();
  p->mPhysLevel = physLevel;
  return p;
}

// A data page holding only the top-level BeginH and EndH.
std::unique_ptr<HPage> NewDataPage() {
  auto p = NewPage(0);
  HSlotPos r;
  EXPECT_TRUE(p->AddHierarchy(HSlotPos(0, 0), r));
  return p;
}

Bytes Disk(const HPage& p) {
  Bytes out(kPageSize, 0);
  p.ToDiskFmt(out.data());
  return out;
}

Bytes NodeBytes(const HPage& p) {
  Bytes d = Disk(p);
  return Bytes(d.begin() + kPageHeaderSize, d.begin() + kPageHeaderSize + p.GetUsedSize());
}

// Reads a disk image back as the cache would.
std::unique_ptr<HPage> ReadBack(const Bytes& disk, bool tolerant, bool* usable = nullptr,
                                uint16_t d = uint16_t(kPlainDataSize)) {
  auto p = std::make_unique<HPage>();
  std::memcpy(p->GetImage(), disk.data(), kPageSize);
  p->SwapDiskOrder();
  p->SetDataAreaSize(d);
  bool ok = p->FromDiskFmt(tolerant);
  if (usable) *usable = ok;
  return p;
}

// Leaves (other than BeginH and EndH) by full key, with their values.
std::map<Bytes, Bytes> Leaves(const HPage& p) {
  std::map<Bytes, Bytes> out;
  int guard = 0;
  for (HSlotPos leaf = p.FirstLeaf(); !leaf.IsNone() && guard < 5000;
       leaf = p.FindNextLeaf(leaf), ++guard) {
    const HPage::HSlot& s = p.Slot(leaf);
    if (p.IsBeginH(s) || p.IsEndH(s)) continue;
    uint8_t key[258];
    p.FullPath(leaf, key);
    Bytes value(p.GetDataSize(s));
    BlobProxy sink(value.data(), uint32_t(value.size()));
    p.GetSlotData(leaf, &sink);
    out[Bytes(key, key + key[0] + 1)] = value;
  }
  return out;
}

std::string Check(const HPage& p) {
  char buf[200];
  const char* msg = nullptr;
  if (p.VerifySlotMatrixOnPage(&msg, buf, sizeof(buf), false, kPageSize, nullptr, nullptr))
    return "";
  return msg ? msg : "?";
}

// Inserts a value leaf under `parent` at its sorted place.
bool PutUnder(HPage& p, HSlotPos parent, const Bytes& sub, const Bytes& value,
              HSlotPos* at = nullptr) {
  HSlotPos pos = parent;
  if (p.DescendSlot(sub.data(), pos)) return false;
  Bytes v = value;
  BlobProxy src(v.data(), uint32_t(v.size()));
  if (!p.InsertNode(pos, parent, sub.data(), &src, uint32_t(v.size()), false)) return false;
  if (at) *at = pos;
  return true;
}

// A hierarchy node with an empty bracketed list under `parent`.
bool PutHierarchy(HPage& p, HSlotPos parent, const Bytes& sub, HSlotPos* at) {
  HSlotPos pos = parent;
  if (p.DescendSlot(sub.data(), pos)) return false;
  if (!p.InsertNode(pos, parent, sub.data(), nullptr, 0, true)) return false;
  HSlotPos begin;
  if (!p.AddHierarchy(pos, begin)) return false;
  *at = pos;
  return true;
}

// ---------------------------------------------------------------------------

TEST(HPageFormatTest, HeaderDiskForm) {
  auto p = NewPage(3);
  p->SetModCount(0x0102030405060708ULL);
  p->mPrevPage = 0x11223344;
  p->mNextPage = 0x55667788;
  p->mFreeSpace = 0x0FEC;
  Bytes d = Disk(*p);
  const Bytes expected{0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                       0x77, 0x88, 0x00, 0x03, 0x0F, 0xEC, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 20), expected);
  EXPECT_EQ(p->mModCountHi, 0x01020304u);
  EXPECT_EQ(p->mModCountLo, 0x05060708u);
  EXPECT_EQ(p->GetSCN(), 0x0102030405060708ULL);
  // Empty keeps only the low half of the count.
  p->Empty();
  EXPECT_EQ(p->GetModCount(), 0x05060708ULL);
  EXPECT_EQ(p->mPrevPage, 0u);
  EXPECT_EQ(p->mPhysLevel, 0);
  EXPECT_EQ(p->mFreeSpace, kPlainDataSize);
  // A free page is written as its header only.
  auto f = NewPage(kFreePageLevel);
  Bytes fd(kPageSize, 0xAA);
  f->ToDiskFmt(fd.data());
  EXPECT_EQ(fd[12], 0xFF);
  EXPECT_EQ(fd[13], 0xFF);
  EXPECT_EQ(fd[20], 0xAA);
}

TEST(HPageFormatTest, NodeEncoding) {
  struct Case {
    std::string sub;
    uint32_t valueLength;
    Bytes prefix;  // flag, key bytes and length field
  };
  const Case cases[] = {
      {"A", 0, {0x00, 0x41}},
      {"AB", 1, {0x09, 0x41, 0x42}},
      {"ABC", 2, {0x12, 0x41, 0x42, 0x43}},
      {"ABCD", 4, {0x1B, 0x04, 0x41, 0x42, 0x43, 0x44}},
      {"A", 6, {0x04, 0x41}},
      {"A", 8, {0x05, 0x41}},
      {"A", 3, {0x06, 0x41, 0x03}},
      {"A", 9, {0x06, 0x41, 0x09}},
      {"A", 255, {0x06, 0x41, 0xFF}},
      {"A", 256, {0x07, 0x41, 0x01, 0x00}},
      {"A", 300, {0x07, 0x41, 0x01, 0x2C}},
  };
  for (const Case& c : cases) {
    auto p = NewDataPage();
    Bytes value(c.valueLength);
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i * 7 + 1);
    ASSERT_TRUE(PutUnder(*p, HSlotPos(0, 0), Sub(c.sub), value));
    Bytes expected{0x80};
    expected.insert(expected.end(), c.prefix.begin(), c.prefix.end());
    expected.insert(expected.end(), value.begin(), value.end());
    expected.push_back(0x40);
    EXPECT_EQ(NodeBytes(*p), expected) << c.sub << " " << c.valueLength;
    EXPECT_EQ(p->GetBufferSize(p->Slot(HSlotPos(1, 1))), c.prefix.size() + c.valueLength);
  }
  const std::pair<uint32_t, uint8_t> classes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 6},   {4, 3},
                                                  {5, 6}, {6, 4}, {7, 6}, {8, 5},   {9, 6},
                                                  {255, 6}, {256, 7}, {4000, 7}};
  for (auto [len, dc] : classes) EXPECT_EQ(HPage::GetDataSizeFlag(len), dc) << len;
  // Markers as sub-keys of normal nodes (index pages).
  auto idx = NewPage(1);
  ASSERT_TRUE(idx->InsertIndexNode(HSlotPos(1, 0), HSlotPos(0, 0), kBeginSub.data(), 2));
  EXPECT_EQ(NodeBytes(*idx), (Bytes{0xDB, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}));
}

TEST(HPageFormatTest, NewFileLayoutReadsBack) {
  // Page 1: an index page whose only node is the begin marker pointing at
  // page 2; page 2: a data page with the top-level BeginH and EndH.
  auto root = NewPage(1);
  ASSERT_TRUE(root->InsertIndexNode(HSlotPos(1, 0), HSlotPos(0, 0), kBeginSub.data(), 2));
  auto data = NewDataPage();
  EXPECT_EQ(NodeBytes(*data), (Bytes{0x80, 0x40}));
  bool ok = false;
  auto back = ReadBack(Disk(*root), false, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back->GetFlag(back->Slot(HSlotPos(1, 0))), 0x1B);  // the mark is cleared in memory
  uint8_t key[258];
  back->FullPath(HSlotPos(1, 0), key);
  EXPECT_EQ(Bytes(key, key + 3), (Bytes{0x02, 0x00, 0x01}));
  auto dback = ReadBack(Disk(*data), false, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(dback->IsBeginH(dback->Slot(HSlotPos(1, 0))));
  EXPECT_TRUE(dback->IsEndH(dback->Slot(HSlotPos(1, 1))));
  EXPECT_EQ(Check(*dback), "");
}

TEST(HPageFormatTest, IndexPageKeepsItsShapeThroughSiblingMarks) {
  auto p = NewPage(2);
  // Level 1: A, B (both with children); level 2: A1, A2 under A, B1 under B.
  ASSERT_TRUE(p->InsertNode(HSlotPos(1, 0), HSlotPos(0, 0), Sub("A").data(), nullptr, 0, false));
  ASSERT_TRUE(p->InsertNode(HSlotPos(1, 1), HSlotPos(0, 0), Sub("B").data(), nullptr, 0, false));
  ASSERT_TRUE(p->InsertIndexNode(HSlotPos(2, 0), HSlotPos(1, 1), Sub("1").data(), 7));
  ASSERT_TRUE(p->InsertIndexNode(HSlotPos(2, 0), HSlotPos(1, 0), Sub("1").data(), 5));
  ASSERT_TRUE(p->InsertIndexNode(HSlotPos(2, 1), HSlotPos(1, 0), Sub("2").data(), 6));
  // Depth-first, last of each sibling list marked.
  const Bytes expected{0x20, 'A', 0x03, '1', 0, 0, 0, 5, 0xC3, '2', 0, 0, 0, 6,
                       0xE0, 'B', 0xC3, '1', 0, 0, 0, 7};
  EXPECT_EQ(NodeBytes(*p), expected);
  bool ok = false;
  auto back = ReadBack(Disk(*p), false, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Disk(*back), Disk(*p));
  for (uint16_t l = 1; l <= 2; ++l)
    for (uint16_t i = 0; i < back->GetSlotMatrix().Count(l); ++i)
      EXPECT_EQ(back->GetFlag(back->Slot(HSlotPos(l, i))) & 0xC0, 0);
  HSlotPos first, last;
  EXPECT_EQ(back->NumChildren(HSlotPos(1, 0), &first, &last), 2u);
  EXPECT_EQ(back->NumChildren(HSlotPos(1, 1), &first, &last), 1u);
  EXPECT_EQ(Check(*back), "");
}

TEST(HPageFormatTest, ReadingDamagedOrUnwrittenPages) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> craft;
    bool strict, tolerant;
    int level1AfterTolerant;  // -1: not checked
  };
  auto header = [](Bytes& d, uint32_t prev, uint16_t level, uint16_t freeSpace) {
    d[4] = uint8_t(prev >> 24), d[5] = uint8_t(prev >> 16), d[6] = uint8_t(prev >> 8),
    d[7] = uint8_t(prev);
    d[12] = uint8_t(level >> 8), d[13] = uint8_t(level);
    d[14] = uint8_t(freeSpace >> 8), d[15] = uint8_t(freeSpace);
  };
  const Case cases[] = {
      {"zeros", [](Bytes&) {}, false, true, 0},
      {"free space above D", [&](Bytes& d) { header(d, 3, 0, 5000); d[20] = 0x80; }, false, true, 0},
      {"free page", [&](Bytes& d) { header(d, 0, 0xFFFF, 0); }, true, true, 0},
      {"bytes after the top EndH",
       [&](Bytes& d) {
         header(d, 3, 0, uint16_t(kPlainDataSize - 4));
         d[20] = 0x80, d[21] = 0x40, d[22] = 0x00, d[23] = 'A';
       },
       false, true, 0},
      {"node past the used bytes",
       [&](Bytes& d) {
         header(d, 3, 0, uint16_t(kPlainDataSize - 5));
         d[20] = 0x80, d[21] = 0x00, d[22] = 'A', d[23] = 0x06, d[24] = 'B';  // 'B' has a length byte missing
       },
       false, true, 3},
      {"value length past D",
       [&](Bytes& d) {
         header(d, 3, 0, uint16_t(kPlainDataSize - 4));
         d[20] = 0x80, d[21] = 0x07, d[22] = 'A', d[23] = 0xFF;  // length FF00
       },
       false, true, 2},
  };
  for (const Case& c : cases) {
    Bytes d(kPageSize, 0);
    c.craft(d);
    bool ok = true;
    auto strict = ReadBack(d, false, &ok);
    EXPECT_EQ(ok, c.strict) << c.name;
    if (!ok) {
      EXPECT_EQ(strict->MaxSlotLevel(), 0) << c.name;
    }
    auto tolerant = ReadBack(d, true, &ok);
    EXPECT_EQ(ok, c.tolerant) << c.name;
    if (c.level1AfterTolerant >= 0) {
      EXPECT_EQ(tolerant->GetSlotMatrix().Count(1), c.level1AfterTolerant) << c.name;
    }
  }
  // The kept slots of a tolerant read: the good node, then an empty slot.
  Bytes d(kPageSize, 0);
  header(d, 3, 0, uint16_t(kPlainDataSize - 5));
  d[20] = 0x80, d[21] = 0x00, d[22] = 'A', d[23] = 0x06, d[24] = 'B';
  auto t = ReadBack(d, true);
  EXPECT_TRUE(t->Slot(HSlotPos(1, 1)).HasNode());
  EXPECT_FALSE(t->Slot(HSlotPos(1, 2)).HasNode());
}

// Random and bit-flipped images: every page operation stays inside the page.
TEST(HPageFormatTest, GarbageImagesNeverLeadOutsideThePage) {
  std::mt19937 rng(424242);
  // A sound page to mutate.
  auto good = NewDataPage();
  HSlotPos h;
  ASSERT_TRUE(PutHierarchy(*good, HSlotPos(0, 0), Sub("H"), &h));
  for (int i = 0; i < 40; ++i) {
    Bytes v(rng() % 40);
    PutUnder(*good, i % 2 ? h : HSlotPos(0, 0), Sub("k" + std::to_string(i)), v);
  }
  const Bytes base = Disk(*good);
  for (int round = 0; round < 400; ++round) {
    Bytes d;
    if (round % 2) {
      d = base;
      for (int f = 0; f < 1 + int(rng() % 8); ++f) {
        uint32_t at = kPageHeaderSize + rng() % good->GetUsedSize();
        d[at] ^= uint8_t(1u << (rng() % 8));
      }
    } else {
      d.resize(kPageSize);
      for (auto& b : d) b = uint8_t(rng());
      d[12] = 0, d[13] = uint8_t(rng() % 3);
      d[14] = uint8_t((rng() % 16)), d[15] = uint8_t(rng());
    }
    for (bool tolerant : {false, true}) {
      auto p = ReadBack(d, tolerant);
      Bytes out = Disk(*p);
      (void)Check(*p);
      (void)Leaves(*p);
      uint8_t key[258];
      p->FirstLeaf(key);
      p->LastLeaf(key);
      HSlotPos last = p->LastLeaf();
      if (!last.IsNone()) (void)p->FindPreviousLeaf(last);
      (void)p->DumpText(nullptr, 9, "garbage");
    }
  }
}

TEST(HPageKeyTest, SubKeyAndKeyRoutines) {
  // AppendSubkey never passes 255 bytes.
  uint8_t key[260] = {};
  key[0] = 250;
  Bytes ten = Sub("0123456789");
  AppendSubkey(key, ten.data());
  EXPECT_EQ(key[0], 255);
  EXPECT_EQ(key[251], 10);  // the length byte still says 10
  EXPECT_EQ(key[255], '3');
  key[0] = 254;
  AppendSubkey(key, kBeginSub.data());
  EXPECT_EQ(key[0], 254);
  key[0] = 253;
  AppendSubkey(key, kEndSub.data());
  EXPECT_EQ(key[0], 255);
  EXPECT_EQ(key[254], 0x00);
  EXPECT_EQ(key[255], 0xFF);

  struct Cmp {
    Bytes a, b;
    int r;
  };
  const Cmp subs[] = {
      {kBeginSub, Sub("A"), -1}, {kEndSub, Sub("zzz"), 1},    {kBeginSub, kBeginSub, 0},
      {kEndSub, kEndSub, 0},     {Sub("AB"), Sub("ABC"), -1}, {Sub("B"), Sub("AB"), 1},
      {Sub("A"), kBeginSub, 1},  {Sub("A"), kEndSub, -1},     {kBeginSub, kEndSub, -1},
  };
  for (const Cmp& c : subs) EXPECT_EQ(CmpZadiKey(c.a.data(), c.b.data()), c.r);
  const Cmp keys[] = {
      {{0x00}, {0x02, 0x01, 'A'}, -1},
      {{0x02, 0x01, 'A'}, {0x04, 0x01, 'A', 0x01, 'B'}, -1},
      {{0x04, 0x01, 'A', 0x00, 0x01}, {0x04, 0x01, 'A', 0x01, 'B'}, -1},
      {{0x04, 0x01, 'A', 0x00, 0xFF}, {0x04, 0x01, 'A', 0x01, 'B'}, 1},
      {{0x03, 0x02, 'A', 'B'}, {0x04, 0x01, 'A', 0x01, 'B'}, 1},
      {{0x04, 0x01, 'A', 0x01, 'B'}, {0x04, 0x01, 'A', 0x01, 'B'}, 0},
  };
  for (const Cmp& c : keys) {
    int r = CompareFullKeys(c.a.data(), c.b.data());
    EXPECT_EQ((r > 0) - (r < 0), c.r);
  }

  const uint8_t walk[] = {0x07, 0x01, 'A', 0x02, 'B', 'C', 0x00, 0x01};
  HKeyPos kp;
  std::vector<uint8_t> lens;
  std::vector<bool> more;
  while (kp.GetNextSubkey(walk)) {
    lens.push_back(kp.mCurrent[0]);
    more.push_back(kp.mMore);
    if (!kp.mMore) break;
  }
  EXPECT_EQ(lens, (std::vector<uint8_t>{1, 2, 0}));
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));

  char hex[64];
  const uint8_t four[] = {0x05, 0x04, 0xDE, 0xAD, 0xBE, 0xEF};
  HConvertKeyToHex(hex, four, 8);
  EXPECT_STREQ(hex, "DEADBE");
  HConvertKeyToHex(hex, walk, sizeof(hex));
  EXPECT_STREQ(hex, "41.4243.BH");
  const uint8_t empty[] = {0};
  HConvertKeyToHex(hex, empty, sizeof(hex));
  EXPECT_STREQ(hex, "");
}

TEST(HPageSlotMatrixTest, GrowsBorrowsAndReleases) {
  auto p = NewDataPage();
  HSlotPos h;
  ASSERT_TRUE(PutHierarchy(*p, HSlotPos(0, 0), Sub("H"), &h));
  // Many one-byte nodes at level 2 force the array past 512 slots.
  for (int i = 0; i < 780; ++i) {
    Bytes s{1, uint8_t(i % 250 + 1)};
    if (i >= 250) s = Bytes{2, uint8_t(i / 250), uint8_t(i % 250)};
    ASSERT_TRUE(PutUnder(*p, h, s, {})) << i;
  }
  EXPECT_GE(p->GetSlotMatrix().Capacity(), 769);
  EXPECT_EQ(Check(*p), "");
  EXPECT_EQ(Leaves(*p).size(), 780u);
  bool ok = false;
  auto back = ReadBack(Disk(*p), false, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Leaves(*back), Leaves(*p));
  p->GetSlotMatrix().Clear();
  EXPECT_EQ(p->GetSlotMatrix().Capacity(), 0);

  // A level borrows the gap after a lower level before the array grows.
  HPage::HSlotMatrix m;
  m.CreateSlot(1, 512);
  for (int i = 0; i < 3; ++i) m.Append(1)->mOffset = uint16_t(i);
  // Level 2 starts at 512: no room after it until it borrows level 1's gap.
  ASSERT_NE(m.Append(2), nullptr);
  EXPECT_EQ(m.Capacity(), 512);
  EXPECT_EQ(m.Count(1), 3);
  EXPECT_EQ(m.Count(2), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.Find(HSlotPos(1, uint16_t(i)))->mOffset, i);

  // Positions outside the matrix read as no node; writes to them are lost.
  HPage::HSlot& ph = p->Slot(HSlotPos(17, 0));
  EXPECT_FALSE(ph.HasNode());
  ph.mOffset = 5;
  EXPECT_FALSE(p->Slot(HSlotPos(0, 3)).HasNode());
  EXPECT_EQ(p->Slot(HSlotPos(1, 999)).mChild, 0);
}

TEST(HPageEditTest, RoomChecksAndChildIndexes) {
  auto p = NewDataPage();
  const Bytes k = Sub("K");
  uint32_t size = HPage::InsertDataRoomNeeded(k.data(), 10, false);
  EXPECT_EQ(size, 1u + 1 + 1 + 10);
  EXPECT_EQ(HPage::InsertDataRoomNeeded(k.data(), 10, true), size + 2);
  // Fill so that exactly `size` bytes remain.
  uint32_t filler = p->mFreeSpace - size;
  Bytes big(filler - 4);  // node: flag, 1 key byte, 2 length bytes
  ASSERT_TRUE(PutUnder(*p, HSlotPos(0, 0), Sub("A"), big));
  ASSERT_EQ(p->mFreeSpace, size);
  HPage::HSlot s;
  Bytes v(10);
  BlobProxy src(v.data(), 10);
  EXPECT_FALSE(p->InsertData(s, HSlotPos(1, 2), k.data(), &src, 10, true));
  EXPECT_EQ(p->mFreeSpace, size);
  EXPECT_TRUE(PutUnder(*p, HSlotPos(0, 0), k, v));
  EXPECT_EQ(p->mFreeSpace, 0);
  EXPECT_EQ(Check(*p), "");

  // Child index of a node inserted at the end of a level, and before one.
  auto q = NewDataPage();
  HSlotPos a, b;
  ASSERT_TRUE(PutHierarchy(*q, HSlotPos(0, 0), Sub("A"), &a));
  ASSERT_TRUE(PutHierarchy(*q, HSlotPos(0, 0), Sub("C"), &b));
  HSlotPos leaf;
  ASSERT_TRUE(PutUnder(*q, HSlotPos(0, 0), Sub("D"), {}, &leaf));
  EXPECT_EQ(q->Slot(leaf).mChild, q->GetSlotMatrix().Count(2));  // would-be index at the end
  ASSERT_TRUE(PutUnder(*q, HSlotPos(0, 0), Sub("B"), {}, &leaf));
  b = HSlotPos(1, uint16_t(b.mIndex + 1));
  EXPECT_EQ(q->Slot(leaf).mChild, q->Slot(b).mChild);  // that of the node it precedes
  EXPECT_EQ(Check(*q), "");
}

TEST(HPageEditTest, DeletingChildrenFixesParents) {
  // Level 1: BH, A, B, C, EH; each of A, B, C has BH x y EH below.
  auto p = NewDataPage();
  HSlotPos par[3];
  const char* names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PutHierarchy(*p, HSlotPos(0, 0), Sub(names[i]), &par[i]));
  for (int i = 0; i < 3; ++i) {
    HSlotPos at(1, uint16_t(i + 1));
    ASSERT_TRUE(PutUnder(*p, at, Sub("x"), {1}));
    ASSERT_TRUE(PutUnder(*p, at, Sub("y"), {2}));
  }
  ASSERT_EQ(Check(*p), "");
  ASSERT_EQ(p->GetSlotMatrix().Count(2), 12);
  {
    // A run over three parents: the end of A's list, all of B's, the start of C's.
    auto q = ReadBack(Disk(*p), false);
    HDeleteRange r;
    q->DeleteNodes(HSlotPos(2, 2), HSlotPos(2, 9), r);
    q->ProcessDelete(r);
    EXPECT_TRUE(q->HasChildren(q->Slot(HSlotPos(1, 1))));
    EXPECT_FALSE(q->HasChildren(q->Slot(HSlotPos(1, 2))));  // the middle parent lost all
    EXPECT_EQ(q->Slot(HSlotPos(1, 2)).mChild, 2);
    EXPECT_EQ(q->Slot(HSlotPos(1, 3)).mChild, 2);            // C's index dropped by 8
    HSlotPos f, l;
    EXPECT_EQ(q->NumChildren(HSlotPos(1, 3), &f, &l), 2u);
    uint8_t k[258];
    q->GetKey(q->Slot(f), k);
    EXPECT_EQ(Bytes(k, k + 2), Sub("y"));
  }
  {
    // All children of B: its bit goes, its index stays at the first deleted.
    auto q = ReadBack(Disk(*p), false);
    HDeleteRange r;
    q->DeleteNodes(HSlotPos(2, 4), HSlotPos(2, 7), r);
    q->ProcessDelete(r);
    EXPECT_FALSE(q->HasChildren(q->Slot(HSlotPos(1, 2))));
    EXPECT_EQ(q->Slot(HSlotPos(1, 2)).mChild, 4);
    // The first part of C's children: it keeps the bit, its index moves.
    HDeleteRange r2;
    q->DeleteNodes(HSlotPos(2, 4), HSlotPos(2, 5), r2);
    q->ProcessDelete(r2);
    EXPECT_TRUE(q->HasChildren(q->Slot(HSlotPos(1, 3))));
    EXPECT_EQ(q->Slot(HSlotPos(1, 3)).mChild, 4);
  }
  {
    // A whole subtree, bytes scattered: the data area ends packed and every
    // remaining slot points at its own node.
    auto q = ReadBack(Disk(*p), false);
    auto before = Leaves(*q);
    HDeleteRange r;
    q->DeleteSection(HSlotPos(1, 2), HSlotPos(1, 2), r);
    q->ProcessDelete(r);
    auto after = Leaves(*q);
    for (auto it = before.begin(); it != before.end();) {
      if (it->first[2] == 'B') it = before.erase(it);
      else ++it;
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(Check(*q), "");
  }
}

TEST(HPageEditTest, DeleteRangeMergesFragments) {
  HDeleteRange r;
  r.AddFragment(10, 5);
  r.AddFragment(20, 5);
  r.AddFragment(15, 5);  // joins both neighbours
  ASSERT_EQ(r.GetFragments().size(), 1u);
  EXPECT_EQ(r.GetFragments()[0].mOffset, 10);
  EXPECT_EQ(r.GetFragments()[0].mLength, 15);
  HDeleteRange s;
  s.AddFragment(40, 2);
  s.AddFragment(38, 2);  // extends the next one backwards
  s.AddFragment(0, 1);
  ASSERT_EQ(s.GetFragments().size(), 2u);
  EXPECT_EQ(s.GetFragments()[1].mOffset, 38);
  EXPECT_EQ(s.GetFragments()[1].mLength, 4);
  EXPECT_EQ(s.FindOffset(39), 1u);
  EXPECT_EQ(s.FindOffset(5), 1u);
  // Walking backwards sets the last index once; forwards the first once.
  HDeleteRange t;
  t.AddSlot(2, 9);
  t.AddSlot(2, 7);
  EXPECT_EQ(t.GetFirst(2), 7);
  EXPECT_EQ(t.GetLast(2), 9);
  t.AddSlots(3, 1, 2);
  t.AddSlots(3, 3, 5);
  EXPECT_EQ(t.GetFirst(3), 1);
  EXPECT_EQ(t.GetLast(3), 5);
}

TEST(HPageNavigationTest, SearchAndLeafWalks) {
  auto p = NewDataPage();
  for (const char* k : {"b", "d", "f"}) ASSERT_TRUE(PutUnder(*p, HSlotPos(0, 0), Sub(k), {}));
  HSlotPos r;
  EXPECT_FALSE(p->FindSubkey(Sub("a").data(), 1, 3, 3, r));  // empty range
  EXPECT_EQ(r, HSlotPos(1, 3));
  EXPECT_FALSE(p->FindSubkey(Sub("z").data(), 1, 0, 5, r));
  EXPECT_EQ(r, HSlotPos(1, 4));  // at the EndH
  EXPECT_TRUE(p->FindSubkey(Sub("d").data(), 1, 0, 5, r));
  EXPECT_EQ(r, HSlotPos(1, 2));
  EXPECT_FALSE(p->FindSubkey(Sub("c").data(), 1, 0, 5, r));
  EXPECT_EQ(r, HSlotPos(1, 2));
  EXPECT_EQ(p->FindPreviousLeaf(p->FirstLeaf()), kNoSlotPos);
  EXPECT_EQ(p->FindNextLeaf(p->LastLeaf()), kNoSlotPos);
  EXPECT_EQ(p->FindPreviousLeaf(HSlotPos(0, 0)), kNoSlotPos);
  EXPECT_TRUE(p->IsFirstLeaf(HSlotPos(1, 0)));
  EXPECT_FALSE(p->HasOneLeaf());
  EXPECT_FALSE(p->IsContinuation(HSlotPos(0, 0)));
  EXPECT_FALSE(p->IsContinued(HSlotPos(0, 0)));
  EXPECT_TRUE(p->IsEntireTreeAbove(HSlotPos(1, 0), HSlotPos(1, 4)));
  uint8_t key[258];
  auto empty = NewPage(0);
  empty->FirstLeaf(key);
  EXPECT_EQ(key[0], 0);
  EXPECT_EQ(key[1], 0x01);
  empty->LastLeaf(key);
  EXPECT_EQ(key[1], 0xFF);

  // Closing continued lists: nothing goes in under a BeginH/EndH parent.
  auto q = NewPage(0);
  HSlotPos leaf;
  ASSERT_TRUE(PutUnder(*q, HSlotPos(0, 0), Sub("m"), {}, &leaf));  // an open top list
  EXPECT_TRUE(q->IsContinuation(HSlotPos(0, 0)));
  ASSERT_TRUE(q->PrependBeginH(1));
  ASSERT_TRUE(q->AppendEndH(1));
  EXPECT_EQ(NodeBytes(*q), (Bytes{0x80, 0x00, 'm', 0x40}));
  EXPECT_EQ(Check(*q), "");
  uint16_t before = q->GetSlotMatrix().Count(2);
  EXPECT_TRUE(q->PrependBeginH(2));  // under m, the first normal node above
  EXPECT_EQ(q->GetSlotMatrix().Count(2), before + 1);
  EXPECT_TRUE(q->HasChildren(q->Slot(HSlotPos(1, 1))));
  auto r2 = NewDataPage();
  EXPECT_TRUE(r2->PrependBeginH(2));  // every node of level 1 is BeginH or EndH
  EXPECT_EQ(r2->GetSlotMatrix().Count(2), 0);
  // Hierarchies nest down to level 16 and no further.
  HSlotPos deep(0, 0), res;
  auto d = NewPage(0);
  ASSERT_TRUE(d->AddHierarchy(deep, res));
  for (int l = 1; l <= 15; ++l) ASSERT_TRUE(PutHierarchy(*d, deep, Sub("n"), &deep)) << l;
  HSlotPos leaf16;
  ASSERT_TRUE(PutUnder(*d, deep, Sub("m"), {}, &leaf16));
  EXPECT_EQ(leaf16.mLevel, 16);
  EXPECT_FALSE(d->AddHierarchy(leaf16, res));
  EXPECT_EQ(Check(*d), "");
}

// A seeded sequence of inserts and deletes on one page against a map of
// full keys: nested hierarchies, scattered deletions, disk round trips.
TEST(HPageEditTest, RandomEditsMatchAModel) {
  std::mt19937 rng(20261217);
  for (int run = 0; run < 6; ++run) {
    auto p = NewDataPage();
    std::map<Bytes, Bytes> model;
    std::map<std::string, bool> hierarchies;
    for (int step = 0; step < 600; ++step) {
      int op = int(rng() % 10);
      std::string top(1, char('a' + rng() % 12));
      std::string sub = std::string(1 + rng() % 3, char('A' + rng() % 5)) + std::to_string(rng() % 30);
      const Bytes topSub = Sub(top);
      Bytes topKey{uint8_t(top.size() + 1)};
      topKey.insert(topKey.end(), topSub.begin(), topSub.end());
      HSlotPos tpos(0, 0);
      bool topFound = p->DescendSlot(Sub(top).data(), tpos);
      if (op < 5) {
        // A value under a hierarchy (created when missing) or at the top.
        bool nested = rng() % 3 != 0;
        Bytes v(rng() % 12);
        for (auto& b : v) b = uint8_t(rng());
        if (nested) {
          if (topFound && !p->HasChildren(p->Slot(tpos))) continue;  // a value entry there
          if (!topFound && !PutHierarchy(*p, HSlotPos(0, 0), Sub(top), &tpos)) continue;
          hierarchies[top] = true;
          Bytes full = topKey;
          full[0] = uint8_t(full[0] + sub.size() + 1);
          Bytes s = Sub(sub);
          full.insert(full.end(), s.begin(), s.end());
          if (model.count(full)) continue;
          if (PutUnder(*p, tpos, s, v)) model[full] = v;
        } else if (!topFound) {
          if (PutUnder(*p, HSlotPos(0, 0), Sub(top), v)) model[topKey] = v;
        }
      } else if (op < 8 && !model.empty()) {
        // Delete one value leaf.
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        HSlotPos pos(0, 0);
        const Bytes& full = it->first;
        HKeyPos kp;
        bool found = true;
        while (kp.GetNextSubkey(full.data())) {
          found = p->DescendSlot(kp.mCurrent, pos);
          if (!found || !kp.mMore) break;
        }
        ASSERT_TRUE(found);
        HDeleteRange r;
        p->DeleteNode(pos, r);
        p->ProcessDelete(r);
        model.erase(it);
      } else if (topFound && p->HasChildren(p->Slot(tpos))) {
        // Delete a whole hierarchy.
        HDeleteRange r;
        p->DeleteSection(tpos, tpos, r);
        p->ProcessDelete(r);
        for (auto it = model.begin(); it != model.end();) {
          if (it->first.size() > topKey.size() &&
              std::equal(topKey.begin() + 1, topKey.end(), it->first.begin() + 1))
            it = model.erase(it);
          else
            ++it;
        }
      }
      ASSERT_EQ(Check(*p), "") << "run " << run << " step " << step;
      ASSERT_EQ(Leaves(*p), model) << "run " << run << " step " << step;
      if (step % 50 == 0) {
        bool ok = false;
        auto back = ReadBack(Disk(*p), false, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(Leaves(*back), model);
        ASSERT_EQ(Disk(*back), Disk(*p));
        ASSERT_EQ(Check(*back), "");
      }
    }
  }
}

// One long list under a single parent, so that a split cuts it.
std::unique_ptr<HPage> LongListPage(int n, HSlotPos* parentOut = nullptr) {
  auto p = NewDataPage();
  HSlotPos parent;
  EXPECT_TRUE(PutHierarchy(*p, HSlotPos(0, 0), Sub("P"), &parent));
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "%04d", i % 10000);
    EXPECT_TRUE(PutUnder(*p, parent, Sub(name), Bytes(40, uint8_t(i))));
  }
  if (parentOut) *parentOut = parent;
  return p;
}

TEST(HPageSplitTest, SplitCutsAListAndMergeRestoresIt) {
  auto p = LongListPage(60);
  ASSERT_EQ(Check(*p), "");
  HSlotPos split;
  uint32_t running = 0;
  ASSERT_TRUE(p->FindSplitPoint(HSlotPos(0, 0), split, running, p->GetUsedSize() * 3 / 4,
                                p->LastLeaf(), kNoSlotPos));
  auto left = NewPage(0), right = NewPage(0);
  bool dup[kMaxTreeLevel + 1];
  p->SplitInto(*left, *right, split, dup);
  EXPECT_TRUE(dup[1]);   // the parent stands on both pages
  EXPECT_FALSE(dup[2]);  // the split point's level never is
  EXPECT_EQ(Check(*left), "");
  EXPECT_EQ(Check(*right), "");
  // The left list has a BeginH and no EndH, the right one an EndH and no BeginH.
  EXPECT_TRUE(left->IsContinued(HSlotPos(1, 1)));
  EXPECT_FALSE(left->IsContinuation(HSlotPos(1, 1)));
  EXPECT_TRUE(right->IsContinuation(HSlotPos(1, 0)));
  EXPECT_FALSE(right->IsContinued(HSlotPos(1, 0)));
  EXPECT_GT(left->GetUsedSize(), right->GetUsedSize());
  auto all = Leaves(*left);
  auto r = Leaves(*right);
  EXPECT_LT(all.rbegin()->first, r.begin()->first);
  all.insert(r.begin(), r.end());
  EXPECT_EQ(all, Leaves(*p));
  // The old page is as it was.
  EXPECT_EQ(Check(*p), "");

  ASSERT_GE(uint32_t(left->mFreeSpace) + right->mFreeSpace, 4891u);
  ASSERT_TRUE(left->MergeFrom(*right));
  EXPECT_EQ(Check(*left), "");
  EXPECT_EQ(NodeBytes(*left), NodeBytes(*p));
}

TEST(HPageSplitTest, SplitPointRulesAndMergeThreshold) {
  // An index page whose only leaves are its last leaf and the cursor's node.
  auto one = NewPage(1);
  ASSERT_TRUE(one->InsertIndexNode(HSlotPos(1, 0), HSlotPos(0, 0), Sub("a").data(), 3));
  ASSERT_TRUE(one->InsertIndexNode(HSlotPos(1, 1), HSlotPos(0, 0), Sub("b").data(), 4));
  HSlotPos split;
  uint32_t running = 0;
  EXPECT_FALSE(one->FindSplitPoint(HSlotPos(0, 0), split, running, 1, one->LastLeaf(),
                                   HSlotPos(1, 0)));
  running = 0;
  EXPECT_TRUE(one->FindSplitPoint(HSlotPos(0, 0), split, running, 1, one->LastLeaf(),
                                  kNoSlotPos));
  EXPECT_EQ(split, HSlotPos(1, 0));
  // A split point just before the EndH of a list moves onto it, so the
  // right page starts with the next list.
  auto p = NewDataPage();
  HSlotPos a, b;
  ASSERT_TRUE(PutHierarchy(*p, HSlotPos(0, 0), Sub("A"), &a));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(PutUnder(*p, a, Sub("a" + std::to_string(i)), Bytes(60)));
  ASSERT_TRUE(PutHierarchy(*p, HSlotPos(0, 0), Sub("B"), &b));
  b = HSlotPos(1, 2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PutUnder(*p, b, Sub("b" + std::to_string(i)), Bytes(60)));
  running = 0;
  ASSERT_TRUE(p->FindSplitPoint(HSlotPos(0, 0), split, running, p->GetUsedSize() * 3 / 4,
                                p->LastLeaf(), kNoSlotPos));
  EXPECT_FALSE(p->IsEndH(p->Slot(p->FindNextLeaf(split))));
  auto l = NewPage(0), r = NewPage(0);
  bool dup[kMaxTreeLevel + 1];
  p->SplitInto(*l, *r, split, dup);
  EXPECT_FALSE(r->IsEndH(r->Slot(r->FirstLeaf())));
  EXPECT_EQ(Check(*l), "");
  EXPECT_EQ(Check(*r), "");

  // Merging needs the two free spaces to add up to 4891 bytes.
  for (uint32_t extra : {0u, 1u}) {
    auto x = NewDataPage(), y = NewDataPage();
    // Fill x so that free(x) + free(y) = 4890 + extra.
    uint32_t want = 4890 + extra - y->mFreeSpace;
    uint32_t value = x->mFreeSpace - want - 4;
    ASSERT_TRUE(PutUnder(*x, HSlotPos(0, 0), Sub("v"), Bytes(value)));
    ASSERT_EQ(uint32_t(x->mFreeSpace) + y->mFreeSpace, 4890 + extra);
    Bytes before = Disk(*x);
    EXPECT_EQ(x->MergeFrom(*y), extra == 1);
    if (extra == 0) {
      EXPECT_EQ(Disk(*x), before);
    }
  }
}

TEST(HPageSplitTest, ShareToLeftMovesLeadingLeaves) {
  auto p = LongListPage(70);
  HSlotPos split;
  uint32_t running = 0;
  // Split early so that the right page holds most of the list.
  ASSERT_TRUE(p->FindSplitPoint(HSlotPos(0, 0), split, running, p->GetUsedSize() / 4,
                                p->LastLeaf(), kNoSlotPos));
  auto left = NewPage(0), right = NewPage(0);
  bool dup[kMaxTreeLevel + 1];
  p->SplitInto(*left, *right, split, dup);
  auto all = Leaves(*left);
  auto rl = Leaves(*right);
  all.insert(rl.begin(), rl.end());
  uint16_t leftCounts[kMaxTreeLevel + 1], moved[kMaxTreeLevel + 1], overlap = 0;
  HSlotPos x(2, 30);
  HSlotPos keep = right->FindPreviousLeaf(x);
  uint8_t keepKey[258];
  right->FullPath(keep, keepKey);
  uint16_t leftBefore = left->GetSlotMatrix().Count(2);
  ASSERT_TRUE(right->ShareToLeftPage(*left, x, leftCounts, moved, overlap));
  EXPECT_EQ(overlap, 1);
  EXPECT_EQ(leftCounts[2], leftBefore);
  EXPECT_GT(moved[2], 0);
  EXPECT_EQ(Check(*left), "");
  EXPECT_EQ(Check(*right), "");
  auto after = Leaves(*left);
  auto ar = Leaves(*right);
  EXPECT_EQ(ar.count(Bytes(keepKey, keepKey + keepKey[0] + 1)), 1u);  // never moves b
  EXPECT_LT(after.rbegin()->first, ar.begin()->first);
  after.insert(ar.begin(), ar.end());
  EXPECT_EQ(after, all);

  // A left page that cannot take even the first leaf: both unchanged.
  auto full = NewDataPage();
  ASSERT_TRUE(PutUnder(*full, HSlotPos(0, 0), Sub("0"), Bytes(full->mFreeSpace - 4)));
  full->mFreeSpace = 0;
  auto r2 = LongListPage(10);
  Bytes fb = Disk(*full), rb = Disk(*r2);
  EXPECT_FALSE(r2->ShareToLeftPage(*full, r2->LastLeaf(), leftCounts, moved, overlap));
  EXPECT_EQ(Disk(*full), fb);
  EXPECT_EQ(Disk(*r2), rb);
}

// ---------------------------------------------------------------------------
// Verification messages on crafted damaged pages.

TEST(HPageVerifyTest, SlotMatrixMessages) {
  struct Case {
    const char* expected;
    std::function<std::unique_ptr<HPage>()> make;
  };
  auto twoLevel = [] {  // BH, A(children), EH / BH, x, EH
    auto p = NewDataPage();
    HSlotPos a;
    PutHierarchy(*p, HSlotPos(0, 0), Sub("A"), &a);
    PutUnder(*p, a, Sub("x"), {1, 2});
    return p;
  };
  const Case cases[] = {
      {"Empty level: (0)", [] { return NewPage(0); }},
      {"Bad BH/EH transition at: (2,3)",
       [&] {
         auto p = twoLevel();
         // Level 2 reads BeginH, x, EndH, y.
         HPage::HSlot s;
         Bytes y = Sub("y");
         p->InsertData(s, HSlotPos(2, 3), y.data(), nullptr, 0, false);
         p->GetSlotMatrix().Insert(*p, s, HSlotPos(2, 3), HSlotPos(1, 1));
         return p;
       }},
      {"FreeSpace of 4067 is incorrect, should be 4066",
       [&] {
         auto p = twoLevel();
         p->mFreeSpace++;
         return p;
       }},
      {"Keys out of order at: (1,2)",
       [] {
         auto p = NewDataPage();
         HSlotPos a, b;
         PutHierarchy(*p, HSlotPos(0, 0), Sub("A"), &a);
         PutHierarchy(*p, HSlotPos(0, 0), Sub("B"), &b);
         PutUnder(*p, HSlotPos(1, 1), Sub("x"), {});
         PutUnder(*p, HSlotPos(1, 2), Sub("y"), {});
         // Rename B to A.
         p->ReplaceKey(HSlotPos(1, 2), Sub("B").data(), Sub("A").data());
         return p;
       }},
      {"BH/EH node in the index: (1,0)",
       [] {
         auto p = NewPage(1);
         HSlotPos r;
         p->AddHierarchy(HSlotPos(0, 0), r);
         HSlotPos a;
         PutHierarchy(*p, HSlotPos(0, 0), Sub("A"), &a);
         return p;
       }},
      {"Data too large at: (1,1)",
       [&] {
         auto p = twoLevel();
         // A node whose 2-byte length field would run past D.
         p->GetDataArea()[kPlainDataSize - 1] = 'A';
         p->Slot(HSlotPos(1, 1)).mOffset = uint16_t(kPlainDataSize - 2);
         p->GetDataArea()[kPlainDataSize - 2] = 0x07;
         return p;
       }},
      {"Key too large at: (1,1)",
       [] {
         auto p = NewDataPage();
         Bytes k(221, 'k');
         k[0] = 220;
         HSlotPos at;
         PutHierarchy(*p, HSlotPos(0, 0), k, &at);
         PutUnder(*p, at, Sub("x"), {});
         return p;
       }},
      {"Can't have both data and children at: (1,1)",
       [&] {
         auto p = twoLevel();
         p->GetDataArea()[p->Slot(HSlotPos(1, 1)).mOffset] |= 0x01;  // a 1-byte value too
         return p;
       }},
      {"A child node is shared by two parents: (1,2)",
       [&] {
         auto p = twoLevel();
         HSlotPos b;
         PutHierarchy(*p, HSlotPos(0, 0), Sub("B"), &b);
         p->Slot(HSlotPos(1, 2)).mChild = p->Slot(HSlotPos(1, 1)).mChild;
         return p;
       }},
      {"Child node not increasing: (1,3)",
       [&] {
         auto p = twoLevel();
         HSlotPos b;
         PutHierarchy(*p, HSlotPos(0, 0), Sub("B"), &b);
         PutHierarchy(*p, HSlotPos(0, 0), Sub("C"), &b);
         p->Slot(HSlotPos(1, 3)).mChild = 1;
         return p;
       }},
      {"Extra node between levels: (1,1)",
       [&] {
         auto p = twoLevel();
         p->Slot(HSlotPos(1, 1)).mChild = 1;
         return p;
       }},
      {"Lowest level node has a child at: (2,1)",
       [&] {
         auto p = twoLevel();
         p->GetDataArea()[p->Slot(HSlotPos(2, 1)).mOffset] |= 0x20;
         return p;
       }},
      {"Calculated free space as -1937 after last buffer of 3004 at: (2,2)",
       [] {
         // Two slots naming one large node.
         auto p = NewDataPage();
         HSlotPos a;
         PutHierarchy(*p, HSlotPos(0, 0), Sub("A"), &a);
         PutUnder(*p, a, Sub("x"), Bytes(3000));
         p->Slot(HSlotPos(2, 2)).mOffset = p->Slot(HSlotPos(2, 1)).mOffset;
         return p;
       }},
  };
  for (const Case& c : cases) {
    auto p = c.make();
    EXPECT_EQ(Check(*p), c.expected);
  }
  // Keys out of order on the deepest level are not reported.
  auto deep = twoLevel();
  PutUnder(*deep, HSlotPos(1, 1), Sub("z"), {});
  deep->ReplaceKey(HSlotPos(2, 2), Sub("z").data(), Sub("a").data());
  EXPECT_EQ(Check(*deep), "");
  // Without a buffer the check only answers.
  auto bad = twoLevel();
  bad->mFreeSpace++;
  EXPECT_FALSE(bad->VerifySlotMatrixOnPage(nullptr, nullptr, 0, false, kPageSize, nullptr, nullptr));
  // With repair the field is corrected and the check passes.
  bool repaired = false;
  uint16_t oldFree = 0;
  EXPECT_TRUE(bad->VerifySlotMatrixOnPage(nullptr, nullptr, 0, true, kPageSize, &repaired, &oldFree));
  EXPECT_TRUE(repaired);
  EXPECT_EQ(oldFree, 4067);
  EXPECT_EQ(bad->mFreeSpace, 4066);
  EXPECT_EQ(Check(*bad), "");
}

// A frame with its own page, outside any cache.
struct TestFrame {
  explicit TestFrame(uint32_t pageNum, uint16_t level) {
    frame = std::make_unique<HFrame>(0, false);
    frame->GetPage()->Empty();
    frame->GetPage()->mPhysLevel = level;
    frame->mPageNum = pageNum;
  }
  HPage* page() { return frame->GetPage(); }
  std::unique_ptr<HFrame> frame;
};

TEST(HPageVerifyTest, PageLinkMessages) {
  struct Case {
    uint32_t pageNum, prev, next;
    uint16_t level;
    const char* expected;
  };
  const Case cases[] = {
      {5, 5, 0, 0, "Invalid prev page link 5"},
      {5, 1, 0, 0, "Invalid prev page link 1"},
      {5, 0xFFFFFFFF, 0, 0, "Invalid prev page link 4294967295"},
      {5, 4, 5, 0, "Invalid next page link 5"},
      {5, 4, 1, 0, "Invalid next page link 1"},
      {0, 0, 0, 0, "Invalid page number"},
      {5, 4, 6, 17, "Invalid physical level 17"},
      {1, 1, 1, 1, ""},  // page 1's links hold file values
  };
  for (const Case& c : cases) {
    TestFrame f(c.pageNum, c.level);
    if (c.level == 0) {
      HSlotPos r;
      f.page()->AddHierarchy(HSlotPos(0, 0), r);
    } else if (c.level <= kMaxTreeLevel) {
      f.page()->InsertIndexNode(HSlotPos(1, 0), HSlotPos(0, 0), kBeginSub.data(), 2);
    }
    f.page()->mPrevPage = c.prev;
    f.page()->mNextPage = c.next;
    char msg[200];
    bool ok = HPage::VerifyPage(f.frame.get(), nullptr, msg, sizeof(msg));
    EXPECT_EQ(ok, c.expected[0] == 0) << c.expected;
    EXPECT_STREQ(msg, c.expected);
  }
  // A free page passes whatever it holds.
  TestFrame freePage(9, kFreePageLevel);
  freePage.page()->mPrevPage = 9;
  EXPECT_TRUE(HPage::VerifyPage(freePage.frame.get(), nullptr));
  // Two pages of one level with the same next page.
  HPage::HFirstLast collector;
  TestFrame a(10, 0), b(11, 0);
  for (TestFrame* f : {&a, &b}) {
    HSlotPos r;
    f->page()->AddHierarchy(HSlotPos(0, 0), r);
    f->page()->mNextPage = 12;
  }
  a.page()->mPrevPage = 0;
  b.page()->mPrevPage = 10;
  char msg[200];
  EXPECT_TRUE(HPage::VerifyPage(a.frame.get(), &collector, msg, sizeof(msg)));
  EXPECT_FALSE(HPage::VerifyPage(b.frame.get(), &collector, msg, sizeof(msg)));
  EXPECT_STREQ(msg, "Duplicate next page link of page 12 at level 0");
  // A damaged matrix.
  TestFrame e(13, 0);
  EXPECT_FALSE(HPage::VerifyPage(e.frame.get(), nullptr, msg, sizeof(msg)));
  EXPECT_STREQ(msg, "failed to verify slot matrix");
}

TEST(HPageVerifyTest, DumpText) {
  auto p = NewDataPage();
  PutUnder(*p, HSlotPos(0, 0), Sub("\x41\x42"), {9});
  p->SetModCount(77);
  p->mPrevPage = 3;
  std::string text = p->DumpText(nullptr, 4, "Data page is");
  const std::string expected =
      "---- Data page is:\n"
      "File: 0\n"
      "Page: 4\n"
      "Prev: 3   Next: 0\n"
      "Physical Level: 0\n"
      "Free Space: 4070\n"
      "Mod Count: 77\n"
      "   Slot No\t Slot Type\t Child\t    SubKey\t  Data Offset\t  Data Len\n"
      "\n"
      "  \t(1,0)\t   BeginH\t\t none\t BH\t\t 0\t    0x1\t \n"
      "  \t(1,1)\t   Norm  \t\t none\t 4142\t\t 2\t    0x4\t \n"
      "  \t(1,2)\t   EndH  \t\t none\t EH\t\t 1\t    0x1\t \n";
  EXPECT_EQ(text, expected);
  auto f = NewPage(kFreePageLevel);
  EXPECT_NE(f->DumpText(nullptr, 2, "x").find("--FREE PAGE--"), std::string::npos);
}

}  // namespace
}  // namespace HPage_test
}  // namespace Velmar

// ---------------------------------------------------------------------------
// Splitting pages held in the memory page cache.

namespace Velmar {
namespace HPage_test {
namespace {

class HPageCacheSplitTest : public ::testing::Test {
 protected:
  HPageCacheSplitTest() : mEngine(false), mFile(testing::PathOf(mFolder.File("s.qnr12"))) {}
  void SetUp() override { ASSERT_EQ(mFile.CreateOpen(nullptr, nullptr).code, 0); }
  void TearDown() override { mFile.Close(); }

  // A new page holding a long list, pinned; its number in `num`.
  HFrame* NewFullPage(uint32_t& num) {
    HFrame* f = mEngine.Cache().GetNewPage(&mFile, num);
    if (!f) return nullptr;
    auto src = LongListPage(70);
    HPage* p = f->GetPage();
    p->Empty();
    p->mFreeSpace = p->GetDataAreaSize();
    HPage::HAppendRec c;
    // Copy the tree level by level (one parent, so the order is simple).
    for (uint16_t l = 1; l <= src->MaxSlotLevel(); ++l) {
      for (uint16_t i = 0; i < src->GetSlotMatrix().Count(l); ++i) {
        c.mParent = l == 1 ? HSlotPos(0, 0) : HSlotPos(1, 1);
        c.mInsert = HSlotPos(l, i);
        p->AppendSlot(c, *src, src->Slot(HSlotPos(l, i)));
      }
    }
    return f;
  }
  uint32_t LastPage() {
    HFrame* root = mEngine.Cache().PinPage(0, &mFile, 1, 0, nullptr);
    uint32_t last = root->GetPage()->mNextPage;
    mEngine.Cache().UnpinPage(0, root, false);
    return last;
  }

  testing::TempFolder mFolder;
  testing::EngineScope mEngine;
  HBFile mFile;
};

TEST_F(HPageCacheSplitTest, SplitLinksBothPagesIntoTheChain) {
  HCacheMgr& cache = mEngine.Cache();
  uint32_t oldNum = 0, nextNum = 0;
  HFrame* old = NewFullPage(oldNum);
  ASSERT_NE(old, nullptr);
  HFrame* next = cache.GetNewPage(&mFile, nextNum);
  ASSERT_NE(next, nullptr);
  HSlotPos r;
  next->GetPage()->Empty();
  next->GetPage()->AddHierarchy(HSlotPos(0, 0), r);
  next->GetPage()->mPrevPage = oldNum;
  cache.UnpinPage(0, next, true);
  old->GetPage()->mPrevPage = 0;
  old->GetPage()->mNextPage = nextNum;
  ASSERT_EQ(Check(*old->GetPage()), "");
  auto before = Leaves(*old->GetPage());

  HFrame* right = HPage::SplitPage(*old, nullptr);
  ASSERT_NE(right, nullptr);
  uint32_t rightNum = right->mPageNum.load();
  HFrame* left = cache.PinPage(0, &mFile, oldNum, 0, nullptr);
  ASSERT_NE(left, nullptr);
  HPage* lp = left->GetPage();
  HPage* rp = right->GetPage();
  EXPECT_EQ(lp->mPrevPage, 0u);
  EXPECT_EQ(lp->mNextPage, rightNum);
  EXPECT_EQ(rp->mPrevPage, oldNum);
  EXPECT_EQ(rp->mNextPage, nextNum);
  HFrame* n = cache.PinPage(0, &mFile, nextNum, 0, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->GetPage()->mPrevPage, rightNum);
  cache.UnpinPage(0, n, false);
  EXPECT_EQ(Check(*lp), "");
  EXPECT_EQ(Check(*rp), "");
  auto after = Leaves(*lp);
  auto ra = Leaves(*rp);
  after.insert(ra.begin(), ra.end());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(mFile.IsFreePage(rightNum + 1));  // the spare page was given back
  cache.UnpinPage(0, left, false);
  cache.UnpinPage(0, right, false);
}

TEST_F(HPageCacheSplitTest, SplitThatCannotRelinkItsNextPageChangesNothing) {
  HCacheMgr& cache = mEngine.Cache();
  uint32_t oldNum = 0;
  HFrame* old = NewFullPage(oldNum);
  ASSERT_NE(old, nullptr);
  old->GetPage()->mNextPage = 5000;  // past the end of the file: it cannot be pinned
  Bytes image = Disk(*old->GetPage());
  uint32_t lastBefore = LastPage();
  EXPECT_EQ(HPage::SplitPage(*old, nullptr), nullptr);
  EXPECT_EQ(old->mPageNum.load(), oldNum);
  EXPECT_EQ(Disk(*old->GetPage()), image);
  EXPECT_EQ(old->GetPage()->mNextPage, 5000u);
  if (mFile.IsOpen()) {
    EXPECT_EQ(LastPage(), lastBefore);  // no new page was taken
  }
  cache.UnpinPage(0, old, false);
}

}  // namespace
}  // namespace HPage_test
}  // namespace Velmar

namespace Velmar {
namespace HPage_test {
namespace {

// Index entries checked against the first keys of the pages they name.
class HPageIndexVerifyTest : public ::testing::Test {
 protected:
  HPageIndexVerifyTest() : mEngine(false), mFile(testing::PathOf(mFolder.File("i.qnr12"))) {}
  void SetUp() override { ASSERT_EQ(mFile.CreateOpen(nullptr, nullptr).code, 0); }
  void TearDown() override { mFile.Close(); }

  // A data page with top-level leaves, bracketed as asked.
  uint32_t DataPage(const std::vector<std::string>& keys, bool begin, bool end, uint32_t prev) {
    uint32_t num = 0;
    HFrame* f = mEngine.Cache().GetNewPage(&mFile, num);
    HPage* p = f->GetPage();
    p->Empty();
    for (const auto& k : keys) PutUnder(*p, HSlotPos(0, 0), Sub(k), {7});
    if (begin) p->PrependBeginH(1);
    if (end) p->AppendEndH(1);
    p->mPrevPage = prev;
    mEngine.Cache().UnpinPage(0, f, true);
    return num;
  }
  // An index page with (sub-key, page) entries, pinned.
  HFrame* IndexPage(const std::vector<std::pair<Bytes, uint32_t>>& entries, uint32_t& num) {
    HFrame* f = mEngine.Cache().GetNewPage(&mFile, num);
    HPage* p = f->GetPage();
    p->Empty();
    p->mPhysLevel = 1;
    uint16_t i = 0;
    for (const auto& [sub, page] : entries)
      EXPECT_TRUE(p->InsertIndexNode(HSlotPos(1, i++), HSlotPos(0, 0), sub.data(), page));
    return f;
  }
  std::vector<int32_t> Events() {
    std::vector<int32_t> codes;
    for (auto [code, value] : mEngine.TakeEvents()) codes.push_back(code);
    return codes;
  }

  testing::TempFolder mFolder;
  testing::EngineScope mEngine;
  HBFile mFile;
};

TEST_F(HPageIndexVerifyTest, EntriesLeadToTheirPages) {
  uint32_t d1 = DataPage({"a", "b"}, true, false, 0);
  uint32_t d2 = DataPage({"m", "n"}, false, true, d1);
  uint32_t d3 = DataPage({"h"}, false, false, 0);
  (void)Events();
  struct Case {
    const char* name;
    std::vector<std::pair<Bytes, uint32_t>> entries;
    bool result;
    std::vector<int32_t> events;
  };
  const Case cases[] = {
      {"exact first keys", {{kBeginSub, d1}, {Sub("m"), d2}}, true, {}},
      {"below the first key, above the previous page's last", {{Sub("c"), d2}}, true, {}},
      {"below the previous page's last key", {{Sub("a"), d2}}, false, {74}},
      {"above the first key", {{Sub("z"), d2}}, false, {74}},
      {"missing page", {{Sub("m"), 9999}}, false, {71}},
  };
  for (const Case& c : cases) {
    uint32_t num = 0;
    HFrame* f = IndexPage(c.entries, num);
    HPage::HFirstLast collector;
    EXPECT_EQ(HPage::VerifyIndexPage(f, &collector), c.result) << c.name;
    std::vector<int32_t> events;
    for (int32_t e : Events())
      if (e != kEngineEventForceClose) events.push_back(e);
    EXPECT_EQ(events, c.events) << c.name;
    mEngine.Cache().UnpinPage(0, f, false);
    if (!mFile.IsOpen()) break;
  }
  // The entry of a hierarchy's first key followed by the begin marker.
  {
    uint32_t num = 0;
    HFrame* f = IndexPage({{Sub("h"), 0}}, num);
    HPage* p = f->GetPage();
    // Give the entry "h" a child entry (begin marker) naming d3.
    ASSERT_TRUE(p->InsertIndexNode(HSlotPos(2, 0), HSlotPos(1, 0), kBeginSub.data(), d3));
    EXPECT_TRUE(HPage::VerifyIndexPage(f, nullptr));
    EXPECT_EQ(Events(), std::vector<int32_t>{73});
    mEngine.Cache().UnpinPage(0, f, false);
  }
  // Two entries naming one page: the collector notices.
  {
    uint32_t num = 0;
    HFrame* f = IndexPage({{Sub("c"), d2}, {Sub("m"), d2}}, num);
    HPage::HFirstLast collector;
    EXPECT_FALSE(HPage::VerifyIndexPage(f, &collector));
    EXPECT_EQ(Events(), std::vector<int32_t>{64});
    mEngine.Cache().UnpinPage(0, f, false);
  }
}

}  // namespace
}  // namespace HPage_test
}  // namespace Velmar
