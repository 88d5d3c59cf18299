#include "Velmar/DBEngine/Container/DBDataEncoders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "storage/Cache/HBEngine.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace DBDataEncoders_test {
namespace {

unistring TextOf(const DBData& value) {
  unistring out;
  (void)value.GetAsText().GetBuffer().Get(out, 0, value.GetAsText().GetLength());
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void MakeKey(DBData& key, const std::string& bytes) {
  ASSERT_EQ(ConvertToSimpleByteStream::SetResultBinaryData(key, bytes.data(), uint32_t(bytes.size()),
                                                           u"file:key.data")
                .code,
            0);
}

std::string MainBytes(const DBData& value) {
  const DBBinaryData* c = value.GetBinaryData();
  ByteBuffer* bytes = nullptr;
  EXPECT_EQ(c->GetData(QuadChar::kType_FILE, bytes).code, 0);
  if (!bytes) return {};
  std::string out(bytes->GetSize(), '\0');
  EXPECT_EQ(bytes->Get(out.data(), 0, uint32_t(out.size())).code, 0);
  return out;
}

Error Encode(const DBData::Encoder& encoder, const std::string& input, DBData& result) {
  ByteBuffer in(input.data(), uint32_t(input.size()),
                ByteBuffer::kAdoptMemory | ByteBuffer::kBorrowMemory);
  return encoder.Encode(in, result);
}

class EncodersTest : public ::testing::Test {
 protected:
  void SetUp() override { HBEngine::Startup(false, 4096, nullptr, false, false, false); }
  void TearDown() override { HBEngine::Shutdown(); }
};

// Vectors written by an independent implementation decrypt to their plain
// data, as text or as a named file.
TEST_F(EncodersTest, DecryptsVectorsOfTheIndependentImplementation) {
  std::ifstream in(std::string(CorvaneTest::SourceDir()) +
                   "/Velmar/DBEngine/Container/testdata/encrypted_vectors.txt");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string keyHex, name, plainHex, encHex;
    int isText = 0;
    ss >> keyHex >> isText >> name >> plainHex >> encHex;
    DBData key;
    MakeKey(key, Unhex(keyHex));
    DBData result;
    ASSERT_EQ(Encode(ConvertEncrypted(&key), Unhex(encHex), result).code, 0) << line;
    if (isText) {
      EXPECT_EQ(result.GetDataType(), kDBDataType_Text);
      std::string utf8;
      TextOf(result).ConvertToStdString(utf8, Unicode::kEncoding_UTF8);
      EXPECT_EQ(utf8, Unhex(plainHex));
    } else {
      EXPECT_EQ(MainBytes(result), Unhex(plainHex));
      EXPECT_EQ(result.GetBinaryData()->ConvertToText(), unistring(name, Unicode::kEncoding_UTF8));
    }
    ++count;
  }
  EXPECT_EQ(count, 3);
}

TEST_F(EncodersTest, RoundTripsAndRefusesWrongKeysAndDamage) {
  DBData key, other;
  MakeKey(key, "the key");
  MakeKey(other, "another key");
  DBData encrypted;
  ASSERT_EQ(Encode(ConvertEncrypted(&key, true, unistring()), "abc", encrypted).code, 0);
  const std::string bytes = MainBytes(encrypted);
  ASSERT_GE(bytes.size(), 4u + 32 + 3 + 1 + 32);
  ASSERT_LE(bytes.size(), 4u + 32 + 3 + 1 + 32 + 15);
  EXPECT_EQ(encrypted.GetBinaryData()->ConvertToText(), u"encrypted.data");

  DBData back;
  ASSERT_EQ(Encode(ConvertEncrypted(&key), bytes, back).code, 0);
  EXPECT_EQ(TextOf(back), u"abc");
  DBData wrong;
  EXPECT_EQ(Encode(ConvertEncrypted(&other), bytes, wrong).code, 212);
  // A changed byte of the header, the data, the digest, or a cut stream.
  for (size_t at : {size_t(5), size_t(20), size_t(36), size_t(37), size_t(4 + 32 + 3 + 10)}) {
    std::string damaged = bytes;
    damaged[at] ^= 0x40;
    DBData out;
    EXPECT_EQ(Encode(ConvertEncrypted(&key), damaged, out).code, 212) << at;
  }
  DBData cut;
  EXPECT_EQ(Encode(ConvertEncrypted(&key), bytes.substr(0, 40), cut).code, 212);
  EXPECT_EQ(Encode(ConvertEncrypted(&key), "xy", cut).code, 212);

  // A file keeps its name; an over-long name keeps its last 65,535 bytes.
  DBData photo;
  const std::string jpeg(100000, '\x5a');
  ASSERT_EQ(Encode(ConvertEncrypted(&key, false, u"photo.jpg"), jpeg, photo).code, 0);
  DBData photoBack;
  ASSERT_EQ(Encode(ConvertEncrypted(&key), MainBytes(photo), photoBack).code, 0);
  EXPECT_EQ(MainBytes(photoBack), jpeg);
  EXPECT_EQ(photoBack.GetBinaryData()->ConvertToText(), u"photo.jpg");
  DBData longName;
  ASSERT_EQ(Encode(ConvertEncrypted(&key, false, unistring(std::u16string(70000, u'n'))), "x", longName)
                .code,
            0);
  // salt, header, one data byte, the name, digest length and digest, filler.
  const size_t fixed = 4 + 32 + 1 + 65535 + 1 + 32;
  const size_t stored = MainBytes(longName).size();
  EXPECT_GE(stored, fixed);
  EXPECT_LE(stored, fixed + 15);
  DBData noKey;
  EXPECT_EQ(Encode(ConvertEncrypted(nullptr), bytes, noKey).code, 2);
}

// Above the memory limit the output goes through the spool; the result is
// the same.
TEST_F(EncodersTest, LargeInputsAreSpooled) {
  DBData key;
  MakeKey(key, "k");
  std::string big(ConvertEncrypted::kInMemoryLimit + 1, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 + (i >> 9));
  DBData encrypted;
  ASSERT_EQ(Encode(ConvertEncrypted(&key, false, u"big.bin"), big, encrypted).code, 0);
  DBData back;
  ASSERT_EQ(Encode(ConvertEncrypted(&key), MainBytes(encrypted), back).code, 0);
  EXPECT_TRUE(MainBytes(back) == big);
}

TEST_F(EncodersTest, SimpleStreamsAndFileWrites) {
  DBData result;
  ASSERT_EQ(Encode(ConvertToSimpleByteStream(0xFFFF), "key bytes", result).code, 0);
  EXPECT_EQ(MainBytes(result), "key bytes");
  EXPECT_EQ(result.GetBinaryData()->ConvertToText(), u"key.data");

  char tmpl[] = "/tmp/corvane_enc_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  UniversalPath path;
  path.SetOSCommandLineFormat(dir + "/out.bin");
  {
    std::ofstream(dir + "/out.bin") << std::string(120, '.');
    File file(path, File::Fork(0));
    ASSERT_EQ(file.Open(File::Permission(5), 0).code, 0);
    DBData unused;
    EXPECT_EQ(Encode(WriteToFile(file, Unicode::kEncoding_UTF8, 100), "0123456789", unused).code, 0);
    EXPECT_EQ(Encode(WriteToFile(file, Unicode::kEncoding_UTF8, 0), "", unused).code, 0);
  }
  std::ifstream back(dir + "/out.bin");
  std::string content((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, std::string(100, '.') + "0123456789" + std::string(10, '.'));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace DBDataEncoders_test
}  // namespace Velmar
