#include "Velmar/DBEngine/Container/DBBinaryData.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Velmar/Support/Files/UniversalPathList.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"

namespace Velmar {
namespace DBBinaryData_test {
namespace {

QuadChar Q(const char (&code)[5]) { return QuadChar(code); }

void Put(DBBinaryData& v, QuadChar type, const std::string& bytes) {
  DBBinaryData::DataStream* s = v.InsertStream(type, 0);
  ASSERT_EQ(s->mData->Append(bytes.data(), uint32_t(bytes.size())).code, 0);
}

std::string Bytes(const DBBinaryData& v, int32_t index) {
  std::string out(v.GetSize(index), '\0');
  EXPECT_EQ(v.GetData(index, 0, uint32_t(out.size()), out.data()), 0);
  return out;
}

std::vector<QuadChar> Types(const DBBinaryData& v) {
  std::vector<QuadChar> t;
  for (int32_t i = 0; i < v.GetCount(); ++i) t.push_back(v.GetType(i));
  return t;
}

TEST(DBBinaryDataTest, StreamsStaySortedAndTheFirstNonEmptyOfATypeIsChosen) {
  DBBinaryData v;
  Put(v, Q("JPEG"), "old");
  Put(v, Q("FNAM"), "");
  Put(v, Q("FILE"), "f");
  EXPECT_EQ(Types(v), (std::vector<QuadChar>{Q("FILE"), Q("FNAM"), Q("JPEG")}));
  v.InsertStream(Q("JPEG"), 0);  // a newer stream of a type goes first
  EXPECT_EQ(v.GetIndex(Q("JPEG")), 3) << "the empty newer one is passed over";
  DBBinaryData empties;
  empties.InsertStream(Q("JPEG"), 0);
  empties.InsertStream(Q("JPEG"), 0);
  EXPECT_EQ(empties.GetIndex(Q("JPEG")), 1) << "all empty: the last";
  EXPECT_EQ(empties.GetIndex(Q("PNGf")), -1);
}

TEST(DBBinaryDataTest, MasterTypeDigestAndSizes) {
  const struct {
    std::vector<std::pair<QuadChar, std::string>> streams;
    QuadChar master;
  } cases[] = {
      {{{Q("PNGf"), "p"}, {Q("JPEG"), "j"}}, Q("PNGf")},
      {{{Q("JPEG"), "j"}, {Q("FILE"), "f"}}, Q("FILE")},
      {{{Q("JPEG"), "j"}, {Q("MAIN"), "JPEG"}, {Q("PNGf"), "p"}}, Q("JPEG")},
      {{{Q("GIFf"), "g"}, {Q("MAIN"), std::string(4, '\0')}}, Q("MAIN")},
      {{{Q("SIZE"), "s"}, {Q("FNAM"), "n"}}, QuadChar::kType_None},
  };
  for (const auto& c : cases) {
    DBBinaryData v;
    for (const auto& [type, bytes] : c.streams) Put(v, type, bytes);
    EXPECT_EQ(v.GetMasterType(), c.master) << c.streams.size();
    if (c.master == QuadChar::kType_None) {
      EXPECT_EQ(v.GetMasterSize(false), 0u);
      EXPECT_EQ(v.GetMasterMD5(), u"");
    }
  }

  DBBinaryData v;
  Put(v, Q("FILE"), "abc");
  EXPECT_EQ(v.GetMasterMD5(), u"900150983CD24FB0D6963F7D28E17F72");
  const CRC before = v.GetCRC();
  // MD5 of each counted stream's type, in reading order, then its bytes.
  EXPECT_EQ(before.ConvertDataToBase16String(), u"C247A9AFC8DEA838866D37109715CD18");
  EXPECT_EQ(v.GetPrimaryStreamSize(), 3u);
  Put(v, Q("ENCR"), std::string(32, 'k'));
  Put(v, Q("GLPH"), "\x01");
  EXPECT_EQ(v.GetCRC().ConvertDataToBase16String(), before.ConvertDataToBase16String());
  Put(v, Q("SIZE"), "12345678");
  EXPECT_NE(v.GetCRC().ConvertDataToBase16String(), before.ConvertDataToBase16String());

  DBBinaryData z;
  Put(z, Q("ZLIB"), "\x01\x02\x03\x04");
  EXPECT_EQ(z.GetMasterSize(true), 0u) << "4 bytes hold no gzip trailer";
  DBBinaryData z2;
  Put(z2, Q("ZLIB"), std::string("gz\x10\x27\x00\x00", 6));
  EXPECT_EQ(z2.GetMasterSize(true), 10000u);
}

// The external storage header's flags decide the storage kind; remote
// descriptors give the external sizes.
TEST(DBBinaryDataTest, ExternalHeaderKindsAndTotals) {
  DBBinaryData plain;
  Put(plain, Q("FILE"), "12345");
  EXPECT_EQ(plain.GetRCType(), DBBinaryData::kRCNone);
  int64_t embedded = 0, external = 0;
  int16_t count = 0;
  plain.GetTotalSize(embedded, external, count);
  EXPECT_EQ(embedded, 5 + 8);
  EXPECT_EQ(external, 0);

  DBBinaryData open;
  Put(open, Q("REMO"), std::string("\x00\x00\x00\x00\xff\xff\xff\xff", 8));
  std::string record(24, '\0');
  record[0] = char(0xA0);
  record[1] = char(0x86);
  record[2] = 0x01;  // 100000 bytes stored outside
  for (int i = 0; i < 16; ++i) record[8 + i] = char(0x10 + i);
  Put(open, QuadChar::kType_FILE.GetRemoteQuad(), record);
  Put(open, Q("FILE"), "");
  EXPECT_EQ(open.GetRCType(), DBBinaryData::kRCOpen);
  EXPECT_TRUE(open.IsStreamBacked(Q("FILE")));
  EXPECT_EQ(open.GetMasterSize(false), 100000u);
  EXPECT_EQ(open.GetMasterMD5(), u"101112131415161718191A1B1C1D1E1F");
  open.GetTotalSize(embedded, external, count);
  EXPECT_EQ(external, 100000);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(embedded, 8 + 8) << "the header is a stream of its own";

  DBBinaryData secure;
  Put(secure, Q("REMO"), std::string("\x02\x00\x00\x00\x03\x00\x00\x00", 8));
  EXPECT_EQ(secure.GetRCType(), DBBinaryData::kRCSecure);
}

// Copies of connected values are tested on a real library (DBLibrary_test).

TEST(DBBinaryDataTest, SecureStorageKeys) {
  const struct {
    uint32_t plain, stored;
  } pads[] = {{0, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
  for (const auto& p : pads) EXPECT_EQ(DBBinaryData::PadSizeForEncryption(p.plain), p.stored) << p.plain;

  DBBinaryData open;
  Put(open, Q("FILE"), "content");
  std::string key = "unchanged";
  EXPECT_EQ(open.GetEncryptionKey(key).code, 8);
  EXPECT_EQ(key, "unchanged");
  EXPECT_EQ(open.SetEncryptionKey("k").code, 8);
  EXPECT_EQ(DBBinaryData::RemoteHeader(open).GetEncryptionType(), 0);
  // Without key data the content digest serves.
  std::unique_ptr<ByteBuffer> digestKey(open.GetEncrKeyData());
  ASSERT_EQ(digestKey->GetSize(), 16u);
  std::string digestBytes(16, '\0');
  ASSERT_EQ(digestKey->Get(digestBytes.data(), 0, 16).code, 0);
  EXPECT_EQ(std::memcmp(digestBytes.data(), open.GetCRC().mBytes, 16), 0);

  DBBinaryData secure;
  Put(secure, Q("REMO"), std::string("\x0a\x00\x00\x00\x00\x00\x00\x00", 8));  // type 2
  Put(secure, Q("FILE"), "content");
  EXPECT_EQ(DBBinaryData::RemoteHeader(secure).GetEncryptionType(), 2);
  const CRC digest = secure.GetCRC();
  ASSERT_EQ(secure.GenerateENCR().code, 0);
  EXPECT_EQ(secure.GetCRC().ConvertDataToBase16String(), digest.ConvertDataToBase16String());
  std::string first, second;
  ASSERT_EQ(secure.GetEncryptionKey(first).code, 0);
  EXPECT_EQ(first.size(), 32u);
  DBBinaryData other;
  Put(other, Q("REMO"), std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8));
  ASSERT_EQ(other.GenerateENCR().code, 0);
  ASSERT_EQ(other.GetEncryptionKey(second).code, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(secure.SetEncryptionKey("").code, 8);
  ASSERT_EQ(secure.SetEncryptionKey("new key").code, 0);
  std::string now;
  ASSERT_EQ(secure.GetEncryptionKey(now).code, 0);
  EXPECT_EQ(now, "new key");
  std::unique_ptr<ByteBuffer> keyData(secure.GetEncrKeyData());
  EXPECT_EQ(keyData->GetSize(), 7u);
}

TEST(DBBinaryDataTest, StoredFilesDecrypt) {
  char tmpl[] = "/tmp/corvane_bin_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto path = [&](const char* name) {
    UniversalPath p;
    p.SetOSCommandLineFormat(dir + "/" + name);
    return p;
  };
  const std::string plain = "the plain bytes of a stored container stream";
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> in(plain.begin(), plain.end());
  uint8_t* sealed = nullptr;
  uint32_t sealedLength = uint32_t(in.size());  // room asked for: this + 16
  const Error sealedResult =
      EncryptBufferAES(2, in.data(), uint32_t(in.size()), key, 16, false, &sealed, &sealedLength, nullptr);
  std::unique_ptr<uint8_t, decltype(&std::free)> sealedHold(sealed, &std::free);
  ASSERT_EQ(sealedResult.code, 0);
  EXPECT_EQ(sealedLength, DBBinaryData::PadSizeForEncryption(uint32_t(plain.size())));
  std::ofstream(dir + "/sealed", std::ios::binary).write(reinterpret_cast<char*>(sealed), sealedLength);
  std::ofstream(dir + "/empty", std::ios::binary);

  ASSERT_TRUE(DBBinaryData::DecryptFile(path("sealed"), path("plain"), 2, key, 16));
  std::ifstream back(dir + "/plain", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>()), plain);
  EXPECT_FALSE(DBBinaryData::DecryptFile(path("empty"), path("x"), 2, key, 16));
  EXPECT_FALSE(DBBinaryData::DecryptFile(path("missing"), path("x"), 2, key, 16));
  const uint8_t wrong[16] = {9};
  EXPECT_FALSE(DBBinaryData::DecryptFile(path("sealed"), path("y"), 2, wrong, 16));
  std::filesystem::remove_all(dir);
}

class DBBinaryDataSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override { HBEngine::Startup(false, 4096, nullptr, false, false, false); }
  void TearDown() override { HBEngine::Shutdown(); }
};

TEST_F(DBBinaryDataSpoolTest, PublishedInterfaceHidesReservedStreams) {
  DBBinaryData v;
  Put(v, Q("REMO"), std::string(8, '\0'));
  Put(v, Q("ENCR"), std::string(32, 'k'));
  Put(v, Q("SIGN"), "s");
  Put(v, Q("JPEG"), "jpeg bytes");
  Put(v, Q("SIZE"), "wh");
  EXPECT_EQ(v.GetPublishedCount(), 2);
  EXPECT_EQ(v.GetPublishedType(0), Q("JPEG"));
  EXPECT_EQ(v.GetPublishedIndex(Q("SIZE")), 1);
  EXPECT_EQ(v.GetPublishedIndex(Q("REMO")), -1);
  EXPECT_EQ(v.GetPublishedSize(5), 0u);
  char four[4] = {};
  EXPECT_EQ(v.GetPublishedData(0, 0, 4, four), 0);
  EXPECT_EQ(std::string(four, 4), "jpeg");
  EXPECT_EQ(v.GetPublishedData(9, 0, 1, four), 10);

  const int32_t before = v.GetCount();
  EXPECT_EQ(v.PublishedAdd(Q("REMO"), 1, "x"), 5);
  EXPECT_EQ(v.GetIndex(Q("REMO")), -1) << "disconnecting dropped the header";
  EXPECT_LT(v.GetCount(), before);
  EXPECT_EQ(v.PublishedAdd(Q("PDF "), 3, "pdf"), 0);
  EXPECT_EQ(Bytes(v, v.GetIndex(Q("PDF "))), "pdf");
  EXPECT_EQ(v.PublishedRemove(Q("SIGN")), 0) << "reserved types are not the plug-in's";
  EXPECT_EQ(v.PublishedRemove(Q("PDF ")), 1);
  EXPECT_EQ(v.AppendAdd(0, 1, "x"), 14) << "no add begun at that index";
  EXPECT_EQ(v.FinishAdd(99), 14);
}

TEST_F(DBBinaryDataSpoolTest, SpooledStreamsReadBackAndNamedAddsBecomeFiles) {
  DBBinaryData v;
  uint32_t index = 99;
  ASSERT_EQ(v.PublishedBeginAdd(Q("PNGf"), &index), 0);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string chunk = "chunk " + std::to_string(i) + ";";
    expected += chunk;
    ASSERT_EQ(v.AppendAdd(index, uint32_t(chunk.size()), chunk.data()), 0);
  }
  ASSERT_EQ(v.FinishAdd(index), 0);
  EXPECT_EQ(v.GetSize(int32_t(index)), expected.size());
  EXPECT_EQ(Bytes(v, int32_t(index)), expected);
  DBBinaryData copy(v);  // shares the spool
  v.RemoveAll();
  EXPECT_EQ(Bytes(copy, 0), expected);
  EXPECT_EQ(v.PublishedBeginAdd(Q("SIGN"), &index), 5);
  EXPECT_EQ(v.PublishedBeginAdd(Q("PNGf"), nullptr), 5);

  DBBinaryData named;
  ASSERT_EQ(named.PublishedConstructAdd(u"report.pdf", &index), 0);
  ASSERT_EQ(named.AppendAdd(index, 5, "%PDF-"), 0);
  ASSERT_EQ(named.FinishAdd(index), 0);
  EXPECT_EQ(named.GetMasterType(), QuadChar::kType_FILE);
  EXPECT_EQ(Bytes(named, named.GetIndex(QuadChar::kType_FILE)), "%PDF-");
  EXPECT_EQ(named.ConvertToText(), u"report.pdf");
}

}  // namespace
}  // namespace DBBinaryData_test
}  // namespace Velmar
