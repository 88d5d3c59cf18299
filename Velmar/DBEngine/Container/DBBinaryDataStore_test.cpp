// The stored layout of container values: exact bytes of the directory, the
// stream keys and the digest, the two save modes, loading in place, and
// damaged stored bytes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBBinaryDataStore_test {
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

std::string Md5(const std::string& bytes) {
  unsigned char out[16];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), 16);
}

HBKey<8> TypeKey(const char (&code)[5]) {
  HBKey<8> k;
  k.Set(code, 4);
  return k;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(false, 4096, nullptr, false, false, false);
    mFile = new HBFile();
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mRoot = HBPosition(mFile);
  }
  void TearDown() override {
    mRoot.Disassociate();
    delete mFile;
    HBEngine::Shutdown();
  }
  // A fresh node under the root.
  HBPosition Node(uint8_t id) {
    HBPosition node;
    node.PutAnchor(mRoot, HBKey<2>(id));
    return node;
  }
  std::string Value(HBPosition& at, const HBAbstractKey& key) {
    HBCharIStream in(at, key);
    if (!in.good()) return "<none>";
    std::string out;
    char c;
    while (in.get(c)) out.push_back(c);
    return out;
  }
  void SetValue(HBPosition& at, const HBAbstractKey& key, const std::string& bytes) {
    HBCharOStream out(at, key);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    (void)out.Flush();
  }

  HBFile* mFile = nullptr;
  HBPosition mRoot;
};

TEST_F(StoreTest, StoredLayoutBytesAndStaleKeys) {
  DBBinaryData v;
  Put(v, Q("FNAM"), "n");
  Put(v, Q("FILE"), "abc");
  HBPosition node = Node(0x40);
  ASSERT_EQ(v.SaveToPosition(node, false).code, 0);
  EXPECT_EQ(Value(node, KType),
            std::string("\x00\x02" "FILE\x00\x00\x00\x03" "FNAM\x00\x00\x00\x01", 18));
  EXPECT_EQ(Value(node, TypeKey("FILE")), "abc");
  EXPECT_EQ(Value(node, TypeKey("FNAM")), "n");
  EXPECT_EQ(Value(node, KCount), Md5("FILEabcFNAMn")) << "MD5 of types and bytes in order";

  // Saving again without "FNAM" deletes its key; other keys stay.
  node.Put(HBKey<2>(0x77), "keep", 4);
  ASSERT_EQ(v.Remove(Q("FNAM")), 1);
  ASSERT_EQ(v.SaveToPosition(node, false).code, 0);
  EXPECT_EQ(Value(node, TypeKey("FNAM")), "<none>");
  EXPECT_EQ(Value(node, HBKey<2>(0x77)), "keep");
  EXPECT_EQ(Value(node, KType), std::string("\x00\x01" "FILE\x00\x00\x00\x03", 10));
  node.Disassociate();
}

TEST_F(StoreTest, SaveModesWithAnExternalHeader) {
  DBBinaryData v;
  Put(v, Q("JPEG"), std::string(40, 'j'));
  Put(v, Q("REMO"), std::string("\x00\x00\x00\x00" "\x01\x02\x03\x04" "dir\0", 12));
  // A descriptor records the size of the external data little-endian.
  Put(v, Q("jpeg"), std::string("\x28\x00\x00\x00", 4) + std::string(20, 'd'));
  const struct {
    bool forTransfer;
    std::string directory;
    std::vector<const char*> present, absent;
  } cases[] = {
      {false, std::string("\x00\x02" "REMO\x00\x00\x00\x0c" "jpeg\x00\x00\x00\x18", 18),
       {"REMO", "jpeg"}, {"JPEG"}},
      {true, std::string("\x00\x02" "JPEG\x00\x00\x00\x28" "REMO\x00\x00\x00\x0c", 18),
       {"JPEG", "REMO"}, {"jpeg"}},
  };
  uint8_t id = 0x41;
  for (const auto& c : cases) {
    HBPosition node = Node(id++);
    ASSERT_EQ(v.SaveToPosition(node, c.forTransfer).code, 0);
    EXPECT_EQ(Value(node, KType), c.directory) << c.forTransfer;
    for (const char* t : c.present) {
      HBKey<8> k;
      k.Set(t, 4);
      EXPECT_NE(Value(node, k), "<none>") << t;
    }
    for (const char* t : c.absent) {
      HBKey<8> k;
      k.Set(t, 4);
      EXPECT_EQ(Value(node, k), "<none>") << t;
    }
    node.Disassociate();
  }

  // Reading the first form back: the descriptor brings its data stream,
  // sized by the descriptor.
  HBPosition node;
  ASSERT_TRUE(node.GetAnchor(mRoot, HBKey<2>(0x41)));
  DBBinaryData back;
  ASSERT_EQ(back.Load(node, true).code, 0);
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.GetType(0), Q("JPEG"));
  EXPECT_EQ(back.GetType(1), Q("REMO"));
  EXPECT_EQ(back.GetType(2), Q("jpeg"));
  EXPECT_EQ(back.GetSize(0), 40u);
  EXPECT_EQ(Bytes(back, 1), Bytes(v, v.GetIndex(Q("REMO"))));
  node.Disassociate();
}

TEST_F(StoreTest, LoadInPlaceRoundTripsAndFollowsItsNewPlace) {
  DBBinaryData v;
  std::string big(2100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 % 251);
  Put(v, Q("FILE"), big);
  Put(v, Q("FNAM"), "name.bin");
  Put(v, Q("GLPH"), std::string(1, '\1'));
  const CRC digest = v.GetCRC();
  HBPosition a = Node(0x50);
  ASSERT_EQ(v.SaveToPosition(a, false).code, 0);

  DBBinaryData back;
  ASSERT_EQ(back.Load(a, true).code, 0);
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.GetLibraryKey(), KUnknown) << "attached values are not connected";
  EXPECT_EQ(std::memcmp(back.GetCRC().mBytes, digest.mBytes, 16), 0) << "the stored digest";
  EXPECT_EQ(back.GetPrimaryStreamSize(), big.size());
  EXPECT_EQ(Bytes(back, back.GetIndex(Q("FILE"))), big);

  // Saved elsewhere, the value reads from the new place once the old one
  // is gone.
  HBPosition b = Node(0x51);
  ASSERT_EQ(back.SaveToPosition(b, false).code, 0);
  a.Disassociate();
  ASSERT_TRUE(mRoot.Delete(HBKey<2>(0x50)));
  DBBinaryData again;
  ASSERT_EQ(again.Load(b, true).code, 0);
  EXPECT_EQ(Bytes(again, again.GetIndex(Q("FNAM"))), "name.bin");
  EXPECT_EQ(Bytes(back, back.GetIndex(Q("FNAM"))), "name.bin");
  b.Disassociate();
}

TEST_F(StoreTest, MissingDirectoryOrDigest) {
  HBPosition empty = Node(0x60);
  empty.Put(HBKey<2>(0x77), "x", 1);
  DBBinaryData v;
  EXPECT_EQ(v.Load(empty, true).code, 10);
  EXPECT_EQ(v.GetCount(), 0);

  DBBinaryData w;
  Put(w, Q("FILE"), "abc");
  ASSERT_EQ(w.SaveToPosition(empty, false).code, 0);
  ASSERT_TRUE(empty.Delete(KCount));
  DBBinaryData back;
  ASSERT_EQ(back.Load(empty, true).code, 0);
  ASSERT_EQ(back.GetCount(), 1);
  // Without a stored digest it is computed from the bytes.
  EXPECT_EQ(std::memcmp(back.GetCRC().mBytes, w.GetCRC().mBytes, 16), 0);
  empty.Disassociate();
}

// Damaged stored bytes: every mutation and cut of a directory loads
// without a crash, with 0 or 10, and never makes more streams than the
// directory's bytes can list.
TEST_F(StoreTest, DamagedDirectoriesLoadSafely) {
  DBBinaryData v;
  Put(v, Q("FILE"), "abcdef");
  Put(v, Q("FNAM"), "n");
  Put(v, Q("jpeg"), "\x03\x00\x00\x00");
  Put(v, Q("SIZE"), std::string(4, '\0'));
  HBPosition node = Node(0x7A);
  ASSERT_EQ(v.SaveToPosition(node, false).code, 0);
  const std::string good = Value(node, KType);
  std::mt19937 rng(12345);
  for (int round = 0; round < 120; ++round) {
    std::string bytes = good;
    switch (round % 4) {
      case 0: bytes.resize(rng() % (bytes.size() + 1)); break;
      case 1: bytes[rng() % bytes.size()] = char(rng()); break;
      case 2: bytes[0] = char(0xFF); bytes[1] = char(rng()); break;
      default:
        for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = char(rng());
    }
    node.Delete(KType);
    SetValue(node, KType, bytes);
    DBBinaryData back;
    const Error e = back.Load(node, true);
    EXPECT_TRUE(e.code == 0 || e.code == 10) << e.code;
    const size_t listed = bytes.size() < 2 ? 0 : (bytes.size() - 2) / 8;
    EXPECT_LE(size_t(back.GetCount()), 2 * listed) << "one stream per entry, two for a descriptor";
    for (int32_t i = 0; i < back.GetCount(); ++i) {
      ByteBuffer* b = nullptr;
      (void)back.GetData(i, b);
    }
    (void)back.GetCRC();
  }
  // Many entries of one type (each new one goes first) load in one pass.
  std::string many("\x4E\x20", 2);
  for (int i = 0; i < 20000; ++i) many += std::string("FILE\x00\x00\x00\x01", 8);
  node.Delete(KType);
  SetValue(node, KType, many);
  DBBinaryData back;
  EXPECT_EQ(back.Load(node, true).code, 0);
  EXPECT_EQ(back.GetCount(), 20000);
  node.Disassociate();
}

}  // namespace
}  // namespace DBBinaryDataStore_test
}  // namespace Velmar
