// The stored record of the document preferences: exact bytes, and how a
// record cut short after (or inside) each group reads back.
#include "Velmar/DBEngine/Controller/DocumentPrefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DocumentPrefs_test {
namespace {

HBKey<5> DocumentPrefsTestKey(std::vector<uint8_t> bytes) {
  HBKey<5> k;
  k.Clear();
  if (!bytes.empty()) k = HBAbstractKey::FromBytes(bytes.data());
  return k;
}

class DocumentPrefsTest : public ::testing::Test {
 protected:
  DocumentPrefsTest() : mFile(testing::PathOf(mFolder.File("prefs.qnr12"))) {
    EXPECT_EQ(mFile.CreateOpen(nullptr, nullptr).code, 0);
    mPrefsKey.Concat(KStatus, KDefaults);
  }
  ~DocumentPrefsTest() override { (void)mFile.Close(); }

  std::vector<uint8_t> Stored() {
    HBPosition pos(&mFile);
    char buf[256];
    uint32_t size = 0;
    pos.Get(mPrefsKey, buf, size, sizeof buf);
    return std::vector<uint8_t>(buf, buf + size);
  }
  void Store(const std::vector<uint8_t>& bytes) {
    HBPosition pos(&mFile);
    pos.Put(mPrefsKey, bytes.data(), uint32_t(bytes.size()));
  }

  testing::TempFolder mFolder;
  testing::EngineScope mEngine{false};
  HBFile mFile;
  HBKey<255> mPrefsKey;
};

TEST_F(DocumentPrefsTest, DefaultsHaveTheirStoredBytes) {
  DocumentPrefs prefs;
  HBPosition pos(&mFile);
  prefs.Write(pos, mPrefsKey);
  const std::vector<uint8_t> bytes = Stored();
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x04, 0x03,  // flags
      0x01, 0x01,              // option byte, option bool
      0x00, 0x00,              // first-open and last-close scripts
      0x02, 0x01, 0x01,        // start layout: KIndex
      0x00, 0x01, 0x00, 0x00,  // print type, option short
      0x00, 0x01, 0x00, 0x00, 0x02, 0x00,  // thumbnails, option long 512
      0x00, 0x00,              // window open and close scripts
      0x00, 0x00, 0x00, 0x00,  // option pair
      0x00,                    // media player script
      0x00, 0x64, 0x00, 0x01,  // icon type 100, scale 1
      0x00,                    // transaction script
  };
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected.size()), expected);

  DocumentPrefs back;
  back.mTransactionFieldName = u"stale";
  EXPECT_TRUE(back.Read(pos, mPrefsKey));
  EXPECT_TRUE(back == prefs);
}

TEST_F(DocumentPrefsTest, NoRecordGivesEveryDefault) {
  DocumentPrefs prefs;
  prefs.mFlags = 0;
  prefs.mTransactionFieldName = u"stale";
  prefs.mIconType = 999;
  HBPosition pos(&mFile);
  EXPECT_FALSE(prefs.Read(pos, mPrefsKey));
  EXPECT_TRUE(prefs == DocumentPrefs());
  EXPECT_EQ(prefs.mStartLayout, KIndex);
}

TEST_F(DocumentPrefsTest, RecordsCutShortReadGroupByGroup) {
  DocumentPrefs full;
  full.mFlags = 0x4083;
  full.mOptionByte = 0x1FF;  // stored as its low byte
  full.mOptionBool = false;
  full.mFirstWindowOpenScript = DocumentPrefsTestKey({2, 1, 7});
  full.mLastWindowCloseScript = DocumentPrefsTestKey({3, 2, 0, 9});
  full.mStartLayout = DocumentPrefsTestKey({2, 1, 5});
  full.mPrintType = 2;
  full.mOptionShort = 3;
  full.mThumbnailFlags = 3;
  full.mOptionLong = 7;
  full.mWindowOpenScript = DocumentPrefsTestKey({2, 1, 10});
  full.mWindowCloseScript = DocumentPrefsTestKey({});
  full.mOptionPair1 = 4;
  full.mOptionPair2 = 5;
  full.mMediaPlayerScript = DocumentPrefsTestKey({2, 1, 11});
  full.mIconType = 999;
  full.mIconScale = 2;
  full.mTransactionScript = DocumentPrefsTestKey({2, 1, 12});
  full.mTransactionFieldName = u"Tx";
  HBPosition pos(&mFile);
  full.Write(pos, mPrefsKey);
  const std::vector<uint8_t> record = Stored();
  ASSERT_GT(record.size(), 44u);
  EXPECT_EQ(record[4], 0xFF);

  DocumentPrefs after = full;
  after.mOptionByte = 0xFF;

  // What a reader held before: values that none of the record's match.
  DocumentPrefs before;
  before.mWindowOpenScript = DocumentPrefsTestKey({2, 1, 0x33});
  before.mWindowCloseScript = DocumentPrefsTestKey({2, 1, 0x34});
  before.mOptionPair1 = 40;
  before.mOptionPair2 = 50;
  before.mMediaPlayerScript = DocumentPrefsTestKey({2, 1, 0x35});
  before.mIconType = 7;
  before.mIconScale = 8;
  before.mTransactionScript = DocumentPrefsTestKey({2, 1, 0x36});
  before.mTransactionFieldName = u"Before";

  // Group ends: first block 20, second 26, then 30, 34, 37, 39, 41, 44.
  struct Row {
    size_t cut;
    bool result;
    int lastGroupRead;  // 0: defaults, 8, 10, 12, 14, 15, 16, 17, 18, 19
    int failedGroup;    // the group cut inside (its defaults apply), 0 none
  };
  const std::vector<Row> rows = {
      {10, false, 0, 0},  {20, true, 8, 10},  {23, true, 8, 10},  {26, true, 10, 0},
      {28, true, 10, 12}, {30, true, 12, 0},  {32, true, 12, 14}, {34, true, 14, 0},
      {35, true, 14, 15}, {37, true, 15, 0},  {38, true, 15, 16}, {39, true, 16, 0},
      {40, true, 16, 17}, {41, true, 17, 0},  {42, true, 17, 18}, {44, true, 18, 0},
      {record.size(), true, 19, 0},
  };
  for (const Row& row : rows) {
    Store(std::vector<uint8_t>(record.begin(), record.begin() + row.cut));
    DocumentPrefs prefs = before;
    EXPECT_EQ(prefs.Read(pos, mPrefsKey), row.result) << row.cut;
    DocumentPrefs expected = before;
    if (row.lastGroupRead == 0) expected = DocumentPrefs();
    if (row.lastGroupRead >= 8) {
      expected.mFlags = after.mFlags;
      expected.mOptionByte = after.mOptionByte;
      expected.mOptionBool = after.mOptionBool;
      expected.mFirstWindowOpenScript = after.mFirstWindowOpenScript;
      expected.mLastWindowCloseScript = after.mLastWindowCloseScript;
      expected.mStartLayout = after.mStartLayout;
      expected.mPrintType = after.mPrintType;
      expected.mOptionShort = after.mOptionShort;
    }
    if (row.lastGroupRead >= 10) {
      expected.mThumbnailFlags = after.mThumbnailFlags;
      expected.mOptionLong = after.mOptionLong;
    }
    if (row.lastGroupRead >= 12) {
      expected.mWindowOpenScript = after.mWindowOpenScript;
      expected.mWindowCloseScript = after.mWindowCloseScript;
    }
    if (row.lastGroupRead >= 14) {
      expected.mOptionPair1 = after.mOptionPair1;
      expected.mOptionPair2 = after.mOptionPair2;
    }
    if (row.lastGroupRead >= 15) expected.mMediaPlayerScript = after.mMediaPlayerScript;
    if (row.lastGroupRead >= 16) expected.mIconType = after.mIconType;
    if (row.lastGroupRead >= 17) expected.mIconScale = after.mIconScale;
    if (row.lastGroupRead >= 18) expected.mTransactionScript = after.mTransactionScript;
    if (row.lastGroupRead >= 19) expected.mTransactionFieldName = after.mTransactionFieldName;
    switch (row.failedGroup) {
      case 10:
        expected.mThumbnailFlags = 1;
        expected.mOptionLong = 512;
        break;
      case 12:
        expected.mWindowOpenScript.Clear();
        expected.mWindowCloseScript.Clear();
        break;
      case 14:
        expected.mOptionPair1 = 0;
        expected.mOptionPair2 = 0;
        break;
      case 15: expected.mMediaPlayerScript.Clear(); break;
      case 16: expected.mIconType = 100; break;
      case 17: expected.mIconScale = 1; break;
      case 18: expected.mTransactionScript.Clear(); break;
      default: break;
    }
    EXPECT_TRUE(prefs == expected) << "cut at " << row.cut;
  }
}

TEST_F(DocumentPrefsTest, OverlongKeysAreCut) {
  // A start layout of length 6 in the first block: all defaults.
  std::vector<uint8_t> bytes = {0, 0, 0, 0x80, 1, 1, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 1, 0, 0};
  Store(bytes);
  HBPosition pos(&mFile);
  DocumentPrefs prefs;
  prefs.mFlags = 0;
  EXPECT_FALSE(prefs.Read(pos, mPrefsKey));
  EXPECT_TRUE(prefs == DocumentPrefs());

  // In a later group it empties that group's keys and ends the reading.
  bytes = {0, 0, 0, 0x80, 1, 1, 0, 0, 2, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 2, 0,
           7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 9, 0, 0x09};
  Store(bytes);
  DocumentPrefs later;
  later.mOptionPair1 = 77;
  EXPECT_TRUE(later.Read(pos, mPrefsKey));
  EXPECT_EQ(later.mFlags, 0x80u);
  EXPECT_TRUE(later.mWindowOpenScript.IsEmpty());
  EXPECT_TRUE(later.mWindowCloseScript.IsEmpty());
  EXPECT_EQ(later.mOptionPair1, 77) << "reading ended at the damaged group";
}

TEST(DocumentPrefsLineBreaks, FollowTheTextHandlingBits) {
  DocumentPrefs prefs;
  const std::vector<std::pair<uint32_t, int32_t>> rows = {{0x2, 2}, {0x1, 1}, {0x3, 0}, {0x0, 3}};
  for (const auto& [bits, option] : rows) {
    prefs.mFlags = 0x400 | bits;
    EXPECT_EQ(prefs.GetLineBreakOption(), option) << bits;
  }
}

}  // namespace
}  // namespace DocumentPrefs_test
}  // namespace Velmar
