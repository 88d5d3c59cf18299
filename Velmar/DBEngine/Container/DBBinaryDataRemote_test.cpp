// The external storage header, remote stream records, secure names and
// external file paths of container values, including crafted stored
// bytes that try to reach outside the base directory.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace DBBinaryDataRemote_test {
namespace {

QuadChar Q(const char (&code)[5]) { return QuadChar(code); }

void Put(DBBinaryData& v, QuadChar type, const std::string& bytes) {
  DBBinaryData::DataStream* s = v.InsertStream(type, 0);
  ASSERT_EQ(s->mData->Append(bytes.data(), uint32_t(bytes.size())).code, 0);
}

std::string Utf8(const unistring& text) {
  std::string out;
  (void)text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

std::string Header(uint32_t flags, int32_t id, const std::string& path) {
  std::string h(8, '\0');
  for (int i = 0; i < 4; ++i) {
    h[size_t(i)] = char(flags >> (8 * i));
    h[size_t(4 + i)] = char(uint32_t(id) >> (8 * i));
  }
  if (!path.empty()) h += path + std::string(1, '\0');
  return h;
}

std::string Record(uint32_t size, const std::string& md5, const std::string& name) {
  std::string r(8, '\0');
  for (int i = 0; i < 4; ++i) r[size_t(i)] = char(size >> (8 * i));
  r += md5;
  if (!name.empty()) r += name + std::string(1, '\0');
  return r;
}

std::string Hex(const unsigned char* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

TEST(DBBinaryDataRemoteTest, HeaderFields) {
  const struct {
    std::string bytes;
    int8_t encryption;
    int32_t baseId;
    std::string path;
  } cases[] = {
      {Header(0, -1, "docs/"), 0, -1, "docs/"},
      {Header(0, 200, ""), 0, 200, ""},  // an id above 127 stays whole
      {Header(0, 70000, ""), 0, 70000, ""},
      {Header(2, 3, ""), 2, 3, ""},
      {Header(0xFFFFFFF9u, 1, ""), 1, 1, ""},  // only bits 0-2 are the type
      {std::string("\0\0\0\0\5\0", 6), 0, -1, ""},  // cut short: no id
  };
  for (const auto& c : cases) {
    DBBinaryData v;
    Put(v, Q("REMO"), c.bytes);
    DBBinaryData::RemoteHeader h(v);
    EXPECT_EQ(h.GetEncryptionType(), c.encryption) << c.baseId;
    EXPECT_EQ(h.GetBaseID(), c.baseId);
    EXPECT_EQ(Utf8(h.GetSolvedCalc()), c.path);
  }
  DBBinaryData none;
  DBBinaryData::RemoteHeader h(none);
  EXPECT_FALSE(h.Exists());
  EXPECT_EQ(h.GetEncryptionType(), 0);
  EXPECT_EQ(h.GetSolvedCalc(), unistring());
}

TEST(DBBinaryDataRemoteTest, RelativeFolderAndPrefix) {
  const struct {
    uint32_t flags;
    std::string path, folder, prefix;
  } cases[] = {
      {0, "Invoices/2024/scan:", "Invoices/2024/", "scan"},
      {0, "Invoices/2024/", "Invoices/2024/", "(untouched)"},
      {0, "Invoices\\2024\\", "Invoices/2024/", "(untouched)"},
      {0, "stem:", "", "stem"},
      {1, "ignored/", "Secure/", "(untouched)"},
  };
  for (const auto& c : cases) {
    DBBinaryData v;
    Put(v, Q("REMO"), Header(c.flags, 1, c.flags ? "" : c.path));
    unistring prefix(u"(untouched)");
    EXPECT_EQ(Utf8(DBBinaryData::RemoteHeader(v).GetRelativePath(prefix)), c.folder) << c.path;
    EXPECT_EQ(Utf8(prefix), c.prefix) << c.path;
  }
}

TEST(DBBinaryDataRemoteTest, RecordFieldsAndShortRecords) {
  const std::string md5 = "0123456789abcdef";
  const struct {
    std::string bytes;
    uint32_t size;
    std::string crc, name;
  } cases[] = {
      {Record(1234, md5, "photo.jpg"), 1234, Hex((const unsigned char*)md5.data(), 16),
       "photo.jpg"},
      {Record(7, md5, ""), 7, Hex((const unsigned char*)md5.data(), 16), ""},
      {Record(7, md5, "..") , 7, Hex((const unsigned char*)md5.data(), 16), ""},
      {Record(7, md5, "../../etc/passwd"), 7, Hex((const unsigned char*)md5.data(), 16), ""},
      {Record(7, md5, "a\\b"), 7, Hex((const unsigned char*)md5.data(), 16), ""},
      {std::string("\x05\0\0\0\0\0\0\0" "short", 13), 5, "", ""},  // under 24 bytes
      {std::string("\x05\0", 2), 0, "", ""},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    ASSERT_EQ(b.Append(c.bytes.data(), uint32_t(c.bytes.size())).code, 0);
    EXPECT_EQ(DBBinaryData::GetRemoteStreamSize(&b), c.size) << c.bytes.size();
    EXPECT_EQ(Utf8(DBBinaryData::GetRemoteStreamCRC(&b)), c.crc) << c.bytes.size();
    EXPECT_EQ(Utf8(DBBinaryData::GetRemoteStreamFileName(&b)), c.name) << c.bytes.size();
  }
  EXPECT_EQ(DBBinaryData::GetRemoteStreamSize(nullptr), 0u);
  EXPECT_EQ(DBBinaryData::GetRemoteStreamCRC(nullptr), unistring());
}

TEST(DBBinaryDataRemoteTest, SecureNamesFollowTheDigestAndType) {
  DBBinaryData v;
  Put(v, Q("JPEG"), "picture bytes");
  Put(v, Q("FNAM"), "x");
  // Independently: MD5 of the content digest and the type's characters as
  // 16-bit big-endian units.
  std::string input(reinterpret_cast<const char*>(v.GetCRC().mBytes), 16);
  for (char c : std::string("JPEG")) input += std::string(1, '\0') + c;
  unsigned char md[16];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), md, &n, EVP_md5(), nullptr);
  const std::string s = Hex(md, 16);
  EXPECT_EQ(Utf8(v.GenerateSecureString(Q("JPEG"))), s);
  unistring folder, name(u"pre-");
  v.GenerateSecureName(Q("JPEG"), folder, name);
  EXPECT_EQ(Utf8(folder), s.substr(0, 2) + "/" + s.substr(2, 2) + "/" + s.substr(4, 8) + "/" +
                              s.substr(12, 8) + "/" + s.substr(20, 8) + "/");
  EXPECT_EQ(Utf8(name), "pre-" + s.substr(28, 4));
  unistring other, ignored;
  v.GenerateSecureName(Q("FILE"), other, ignored);
  EXPECT_NE(other, folder) << "each type has its own folder";
}

TEST(DBBinaryDataRemoteTest, ExternalFilePathsStayInsideTheBaseDirectory) {
  const std::string md5(16, 'm');
  const struct {
    std::string path, name, expected;
  } cases[] = {
      {"Invoices/2024/", "a.pdf", "Invoices/2024/a.pdf"},
      {"Invoices\\2024\\", "a.pdf", "Invoices/2024/a.pdf"},
      {"../../etc/", "a.pdf", ""},
      {"/abs/", "a.pdf", ""},
      {"ok/", "../a.pdf", ""},
      {"a//b/", "a.pdf", ""},
  };
  for (const auto& c : cases) {
    DBBinaryData v;
    Put(v, Q("REMO"), Header(0, 1, c.path));
    Put(v, Q("pdf "), Record(5, md5, c.name));
    EXPECT_EQ(Utf8(v.GetRemoteFilepath(Q("PDF "), false)), c.expected) << c.path << c.name;
  }
  DBBinaryData secure;
  Put(secure, Q("REMO"), Header(1, 1, ""));
  Put(secure, Q("FILE"), "bytes");
  Put(secure, Q("file"), Record(5, md5, "_129"));
  unistring folder, name;
  secure.GenerateSecureName(Q("FILE"), folder, name);
  EXPECT_EQ(Utf8(secure.GetRemoteFilepath(Q("FILE"), false)),
            "Secure/" + Utf8(folder) + Utf8(name) + "_129");
  EXPECT_EQ(secure.GetRemoteFilepath(Q("FNAM"), false), unistring()) << "not remotable";
}

TEST(DBBinaryDataRemoteTest, RemotableValuesAndSizes) {
  const struct {
    const char* type;
    bool remotable;
  } cases[] = {{"FILE", true}, {"snd ", false}, {"EMBO", false}, {"XMLO", false},
               {"XML2", false}, {"JPEG", true}};
  for (const auto& c : cases) {
    DBBinaryData v;
    Put(v, Q("FILE"), "x");
    const uint8_t* b = reinterpret_cast<const uint8_t*>(c.type);
    Put(v, QuadChar(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                    uint32_t(b[3]) << 24),
        "y");
    EXPECT_EQ(v.IsDataRemotable(), c.remotable) << c.type;
  }
  DBBinaryData embedded;
  Put(embedded, Q("FILE"), std::string(100, 'f'));
  Put(embedded, Q("JPEG"), std::string(10, 'j'));
  Put(embedded, Q("FNAM"), "name");
  EXPECT_EQ(embedded.GetRemotableSize(0), 110u);
  EXPECT_EQ(embedded.GetRemotableSize(64), 128u + 64u);
  DBBinaryData external;
  Put(external, Q("REMO"), Header(0, 1, "d/"));
  Put(external, Q("file"), Record(1000, std::string(16, 'm'), "a"));
  Put(external, Q("jpeg"), Record(10, std::string(16, 'm'), "b"));
  EXPECT_EQ(external.GetRemotableSize(512), 1024u + 512u);
}

// Crafted headers and records of any bytes read without a crash.
TEST(DBBinaryDataRemoteTest, DamagedHeadersAndRecordsReadSafely) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 300; ++round) {
    std::string h(rng() % 40, '\0'), r(rng() % 60, '\0');
    for (char& c : h) c = char(rng() % 4 == 0 ? '/' : rng());
    for (char& c : r) c = char(rng() % 4 == 0 ? '.' : rng());
    DBBinaryData v;
    Put(v, Q("REMO"), h);
    Put(v, Q("FILE"), "x");
    Put(v, Q("file"), r);
    DBBinaryData::RemoteHeader header(v);
    unistring prefix;
    (void)header.GetRelativePath(prefix);
    (void)header.GetBaseID();
    const unistring path = v.GetRemoteFilepath(Q("FILE"), false);
    EXPECT_EQ(path.find(u"/../"), unistring::npos);
    EXPECT_FALSE(!path.empty() && path[0] == u'/');
    (void)v.GetRemotableSize(4096);
    (void)v.GetMasterMD5();
    int64_t e = 0, x = 0;
    int16_t count = 0;
    v.GetTotalSize(e, x, count);
  }
}

}  // namespace
}  // namespace DBBinaryDataRemote_test
}  // namespace Velmar
