#include "Velmar/DBEngine/Session/DBPassword.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace DBPassword_test {
namespace {

// A fresh keyed file to store records in; the seed is restored after.
class DBPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mSavedSeed = DBPassword::GetSeed();
    HBEngine::Startup(false, 4096, nullptr, false, false, false);
    char tmpl[] = "/tmp/corvane_pw_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    UniversalPath path;
    path.SetOSCommandLineFormat(mDir + "/pw.db");
    mFile = std::make_unique<HBFile>(path);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mKey.Append("pw", 2);
  }
  void TearDown() override {
    if (mFile) (void)mFile->Close();
    mFile.reset();
    HBEngine::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
    DBPassword::SetSeed(mSavedSeed);
  }

  std::vector<uint8_t> Stored() {
    HBPosition pos(mFile.get());
    uint8_t buf[128] = {};
    uint32_t n = 0;
    pos.Get(mKey, buf, n, sizeof buf);
    return std::vector<uint8_t>(buf, buf + n);
  }
  void Store(const std::vector<uint8_t>& bytes) {
    HBPosition pos(mFile.get());
    pos.Put(mKey, bytes.data(), uint32_t(bytes.size()));
  }
  bool ReadBack(DBPassword& pw) {
    HBPosition pos(mFile.get());
    return pw.Read(pos, mKey);
  }

  uint32_t mSavedSeed = 0;
  std::string mDir;
  std::unique_ptr<HBFile> mFile;
  HBKey<16> mKey;
};

TEST_F(DBPasswordTest, RecordsRoundTripAndVerifyExactly) {
  DBPassword::SetSeed(12345);
  DBPassword pw;
  EXPECT_FALSE(pw.Verify(u"")) << "a new object verifies nothing";
  pw.Set(u"S\u00e9same");
  {
    HBPosition pos(mFile.get());
    pw.Write(pos, mKey);
  }
  const std::vector<uint8_t> rec = Stored();
  ASSERT_GE(rec.size(), 31u);
  EXPECT_EQ(rec[0], 1);
  const uint32_t n = rec[12] & 0x1F;
  ASSERT_EQ(rec.size(), 31u + n);
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(rec[31 + i], rec[1 + i] ^ rec[11 + i]) << i;

  DBPassword back;
  ASSERT_TRUE(ReadBack(back));
  EXPECT_EQ(back.IsVariableSizeFormat(), n > 0);
  EXPECT_TRUE(back.Verify(u"S\u00e9same"));
  EXPECT_TRUE(back.Verify(u"Se\u0301same")) << "decomposed forms hash alike";
  EXPECT_FALSE(back.Verify(u"s\u00e9same")) << "case counts";
  EXPECT_FALSE(back.Verify(u""));

  CRCContext a, b;
  pw.UpdateCRC(a);
  back.UpdateCRC(b);
  CRC da, db;
  a.Finalize(da);
  b.Finalize(db);
  EXPECT_EQ(da.ConvertDataToBase16String(), db.ConvertDataToBase16String());
}

TEST_F(DBPasswordTest, DamagedRecordsAreRefusedAndChangeNothing) {
  DBPassword::SetSeed(7);
  DBPassword pw;
  // Find a salt whose hash gives a tail, so there is a tail to damage.
  std::vector<uint8_t> good;
  for (int tries = 0; tries < 64; ++tries) {
    pw.Set(u"pw");
    HBPosition pos(mFile.get());
    pw.Write(pos, mKey);
    good = Stored();
    if (good.size() > 33) break;
  }
  ASSERT_GT(good.size(), 33u);

  std::vector<uint8_t> fixed(good.begin(), good.begin() + 31);
  std::vector<uint8_t> tampered = good;
  tampered.back() ^= 0x01;
  std::vector<uint8_t> shortRec(good.begin(), good.end() - 1);
  std::vector<uint8_t> longRec = good;
  longRec.push_back(0);
  std::vector<uint8_t> zeroTail(32, 0);  // byte 12 says no tail: must be 31 bytes
  zeroTail[0] = 1;
  std::vector<uint8_t> overlong(70, 0x11);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
    bool variable;
  } cases[] = {
      {"good", good, true, true},       {"fixed form", fixed, true, false},
      {"tail changed", tampered, false, true}, {"one short", shortRec, false, true},
      {"one long", longRec, false, true},      {"32 bytes without tail", zeroTail, false, true},
      {"overlong", overlong, false, true},
  };
  for (const auto& c : cases) {
    Store(c.bytes);
    DBPassword probe;
    probe.Set(u"before");
    EXPECT_EQ(ReadBack(probe), c.accepted) << c.what;
    EXPECT_EQ(probe.IsVariableSizeFormat(), c.variable) << c.what;
    EXPECT_EQ(probe.Verify(u"pw"), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_TRUE(probe.Verify(u"before")) << c.what << ": nothing changed";
    }
  }
  DBPassword missing;
  {
    HBPosition pos(mFile.get());
    HBKey<16> other;
    other.Append("none", 4);
    EXPECT_FALSE(missing.Read(pos, other));
  }
  EXPECT_FALSE(missing.IsVariableSizeFormat());
  EXPECT_FALSE(missing.Verify(u""));
}

TEST(DBPasswordSaltTest, SaltsFollowTheSeed) {
  const uint32_t saved = DBPassword::GetSeed();
  DBPassword::SetSeed(99);
  DBPassword a, b;
  a.NewSalt();
  b.NewSalt();
  uint8_t sa[10], sb[10];
  PasswordHash ha, hb;
  a.Get(sa, ha);
  b.Get(sb, hb);
  EXPECT_NE(std::vector<uint8_t>(sa, sa + 10), std::vector<uint8_t>(sb, sb + 10));
  // The generator: seed = seed * 1953125 + 316907905, byte = top 8 bits.
  uint32_t seed = 99;
  seed = seed * 1953125u + 316907905u;
  EXPECT_EQ(sa[0], uint8_t(seed >> 24));
  DBPassword::SetSeed(99);
  DBPassword c;
  c.NewSalt();
  uint8_t sc[10];
  PasswordHash hc;
  c.Get(sc, hc);
  EXPECT_EQ(std::vector<uint8_t>(sa, sa + 10), std::vector<uint8_t>(sc, sc + 10));
  DBPassword::SetSeed(saved);
}

TEST(DBMinPassLengthErrorTest, TravelsWithTheError) {
  Error err;
  err.Set(DBMinPassLengthError(8));
  EXPECT_EQ(err.code, 208);
  DBMinPassLengthError out;
  ASSERT_TRUE(out.Retrieve(err));
  EXPECT_EQ(out.GetMinimum(), 8u);
  EXPECT_FALSE(out.Retrieve(Error(208)));
}

}  // namespace
}  // namespace DBPassword_test
}  // namespace Velmar
