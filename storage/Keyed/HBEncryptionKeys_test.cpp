#include "storage/Keyed/HBEncryptionKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace HBEncryptionKeys_test {
namespace {

UUniqueID Salt(uint8_t seed) {
  UUniqueID salt;
  for (int i = 0; i < 16; ++i) salt.mBytes[i] = static_cast<uint8_t>(seed + i);
  return salt;
}

std::vector<unistring> Plain(const std::vector<unistringSecure>& list) {
  std::vector<unistring> out(list.begin(), list.end());
  std::sort(out.begin(), out.end());
  return out;
}

class HBEncryptionUserKeyCacheTest : public ::testing::Test {
 protected:
  // Opens the cache's stored form to the test.
  struct Cache : HBEncryptionUserKeyCache {
    using HBEncryptionUserKeyCache::StoredBytesForTesting;
  };

  std::vector<unistring> Get(const unistring& id, const UUniqueID& salt) {
    std::vector<unistringSecure> list{unistringSecure(u"stale")};
    const bool found = mCache.GetCachedUserKeyList(id, salt, list);
    EXPECT_EQ(found, !list.empty());
    return Plain(list);
  }

  Cache mCache;
  const UUniqueID kAll{};  // all zero: every file of the shared identifier
};

TEST_F(HBEncryptionUserKeyCacheTest, ReferencesCountPerPasswordAndAChangedPasswordStartsOver) {
  mCache.AddRefForCachedUserKey(u"shared", Salt(1), unistringSecure(u"one"));
  mCache.AddRefForCachedUserKey(u"shared", Salt(1), unistringSecure(u"one"));
  EXPECT_EQ(Get(u"shared", Salt(1)), std::vector<unistring>{u"one"});
  mCache.RemoveRefForCachedUserKey(u"shared", Salt(1));
  EXPECT_EQ(Get(u"shared", Salt(1)), std::vector<unistring>{u"one"});
  mCache.RemoveRefForCachedUserKey(u"shared", Salt(1));
  EXPECT_EQ(Get(u"shared", Salt(1)), std::vector<unistring>{});

  // Twice "one", then "two": the entry holds "two" with a single reference.
  mCache.AddRefForCachedUserKey(u"shared", Salt(1), unistringSecure(u"one"));
  mCache.AddRefForCachedUserKey(u"shared", Salt(1), unistringSecure(u"one"));
  mCache.AddRefForCachedUserKey(u"shared", Salt(1), unistringSecure(u"two"));
  EXPECT_EQ(Get(u"shared", Salt(1)), std::vector<unistring>{u"two"});
  mCache.RemoveRefForCachedUserKey(u"shared", Salt(1));
  EXPECT_EQ(Get(u"shared", Salt(1)), std::vector<unistring>{});

  // The all-zero salt is never stored.
  mCache.AddRefForCachedUserKey(u"shared", kAll, unistringSecure(u"zero"));
  EXPECT_EQ(Get(u"shared", kAll), std::vector<unistring>{});
}

TEST_F(HBEncryptionUserKeyCacheTest, QueriesBySaltOrForEveryFileOfTheSharedIdentifier) {
  mCache.AddRefForCachedUserKey(u"A", Salt(1), unistringSecure(u"p1"));
  mCache.AddRefForCachedUserKey(u"A", Salt(2), unistringSecure(u"p2\u00e9"));
  mCache.AddRefForCachedUserKey(u"A", Salt(3), unistringSecure(u""));
  mCache.AddRefForCachedUserKey(u"B", Salt(1), unistringSecure(u"other"));
  mCache.AddRefForCachedUserKey(u"B", Salt(1), unistringSecure(u"other"));

  EXPECT_EQ(Get(u"A", Salt(2)), std::vector<unistring>{u"p2\u00e9"});
  EXPECT_EQ(Get(u"A", Salt(3)), std::vector<unistring>{u""});
  EXPECT_EQ(Get(u"A", kAll), (std::vector<unistring>{u"", u"p1", u"p2\u00e9"}));
  EXPECT_EQ(Get(u"A", Salt(9)), std::vector<unistring>{});
  EXPECT_EQ(Get(u"C", kAll), std::vector<unistring>{});

  // Removing with the all-zero salt drops one reference of every entry.
  mCache.AddRefForCachedUserKey(u"A", Salt(1), unistringSecure(u"p1"));
  mCache.RemoveRefForCachedUserKey(u"A", kAll);
  EXPECT_EQ(Get(u"A", kAll), std::vector<unistring>{u"p1"});
  EXPECT_EQ(Get(u"B", Salt(1)), std::vector<unistring>{u"other"});

  mCache.ClearAll();
  EXPECT_EQ(Get(u"A", kAll), std::vector<unistring>{});
  EXPECT_EQ(Get(u"B", kAll), std::vector<unistring>{});
}

TEST_F(HBEncryptionUserKeyCacheTest, PasswordsAreNotKeptInPlainForm) {
  const unistringSecure password(u"correct horse battery staple");
  mCache.AddRefForCachedUserKey(u"id", Salt(4), password);
  mCache.AddRefForCachedUserKey(u"id", Salt(5), password);
  const std::vector<uint8_t> stored = mCache.StoredBytesForTesting(u"id", Salt(4));
  ASSERT_EQ(stored.size(), password.size() * 2);
  std::vector<uint8_t> le, be;
  for (char16_t u : password) {
    le.insert(le.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
    be.insert(be.end(), {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
  }
  EXPECT_NE(stored, le);
  EXPECT_NE(stored, be);
  // No run of the text survives either (a keystream, not a fixed mask).
  EXPECT_EQ(std::search(stored.begin(), stored.end(), le.begin(), le.begin() + 6), stored.end());
  // The same password of another file is stored differently.
  EXPECT_NE(mCache.StoredBytesForTesting(u"id", Salt(5)), stored);
}

// A provider that keeps its items in a map and records each call.
class MapProvider : public KeyStorageProviderInterface {
 public:
  bool SetValue(const unistring& key, const unistring& value, bool flag) override {
    mFlags.push_back(flag);
    if (mRefuse) return false;
    mItems[key] = value;
    return true;
  }
  bool GetValue(const unistring& key, unistring& value, bool flag) override {
    mFlags.push_back(flag);
    auto it = mItems.find(key);
    if (it == mItems.end()) return false;
    value = it->second;
    return true;
  }
  bool DeleteKey(const unistring& key, bool flag) override {
    mFlags.push_back(flag);
    return mItems.erase(key) != 0;
  }
  std::map<unistring, unistring> mItems;
  std::vector<bool> mFlags;
  bool mRefuse = false;
};

// A header page of an encrypted (or plain) database file on disk.
void WriteHeaderFile(const std::string& path, bool encrypted, const HBEncryptionInfo& info,
                     size_t length = 4096) {
  std::vector<uint8_t> header(4096, 0);
  std::memcpy(header.data() + 15, "ZADI", 4);
  header[19] = encrypted ? 'e' : '7';
  header[22] = 0x10;
  if (encrypted) {
    EncryptionInfoRec rec;
    info.ToDiskFormat(rec);
    rec.WriteToHeader(header.data(), header.size());
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(length));
}

HBEncryptionInfo RecordOnly(int8_t type, uint8_t seed) {
  HBEncryptionInfo info;
  info.SetEncryptionType(type);
  info.SetKeyDerivationKind(kHBKeyDerivationPBKDF2);
  info.SetSalt(Salt(seed));
  info.SetPasswordHint(u"the usual");
  info.SetSharedID(u"group-7");
  return info;
}

TEST(HBEncryptionKeyStorageTest, ItemsGoThroughTheProviderUnderTheSaltsName) {
  unistring value;
  HBEncryptionKeyStorage::SetKeyStorageProvider(nullptr);
  EXPECT_EQ(HBEncryptionKeyStorage::WriteItem(Salt(1), u"pw").code, -1);
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(Salt(1), value).code, 10);
  EXPECT_EQ(HBEncryptionKeyStorage::ClearItem(Salt(1)).code, 10);

  MapProvider provider;
  HBEncryptionKeyStorage::SetKeyStorageProvider(&provider);
  EXPECT_EQ(HBEncryptionKeyStorage::WriteItem(Salt(0xA0), u"pw").code, 0);
  ASSERT_EQ(provider.mItems.size(), 1u);
  EXPECT_EQ(provider.mItems.begin()->first, u"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(Salt(0xA0), value).code, 0);
  EXPECT_EQ(value, u"pw");
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(Salt(0xB0), value).code, 10);
  EXPECT_EQ(HBEncryptionKeyStorage::ClearItem(Salt(0xA0)).code, 0);
  EXPECT_EQ(HBEncryptionKeyStorage::ClearItem(Salt(0xA0)).code, 10);
  provider.mRefuse = true;
  EXPECT_EQ(HBEncryptionKeyStorage::WriteItem(Salt(0xA0), u"pw").code, -1);
  EXPECT_EQ(std::count(provider.mFlags.begin(), provider.mFlags.end(), true), 0);

  // By path: the salt comes from the file's header.
  testing::TempFolder dir;
  WriteHeaderFile(dir.File("enc.db"), true, RecordOnly(2, 0x10));
  WriteHeaderFile(dir.File("plain.db"), false, HBEncryptionInfo());
  provider.mRefuse = false;
  EXPECT_EQ(HBEncryptionKeyStorage::WriteItem(testing::PathOf(dir.File("enc.db")), u"by path").code, 0);
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(Salt(0x10), value).code, 0);
  EXPECT_EQ(value, u"by path");
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(testing::PathOf(dir.File("enc.db")), value).code, 0);
  EXPECT_EQ(HBEncryptionKeyStorage::WriteItem(testing::PathOf(dir.File("plain.db")), u"x").code, 806);
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(testing::PathOf(dir.File("missing.db")), value).code, 20405);
  const size_t calls = provider.mFlags.size();
  EXPECT_EQ(HBEncryptionKeyStorage::ClearItem(testing::PathOf(dir.File("plain.db"))).code, 0);
  EXPECT_EQ(provider.mFlags.size(), calls) << "a plain file's item is left alone";
  EXPECT_EQ(HBEncryptionKeyStorage::ClearItem(testing::PathOf(dir.File("enc.db"))).code, 0);
  EXPECT_TRUE(provider.mItems.empty());
  HBEncryptionKeyStorage::SetKeyStorageProvider(nullptr);
}

TEST(HBEncryptionInfoFileReaderTest, ReadsTheRecordOnceAndRefusesOtherFiles) {
  testing::TempFolder dir;
  WriteHeaderFile(dir.File("enc.db"), true, RecordOnly(1, 0x40));
  WriteHeaderFile(dir.File("plain.db"), false, HBEncryptionInfo());
  WriteHeaderFile(dir.File("short.db"), true, RecordOnly(1, 0x40), 300);
  WriteHeaderFile(dir.File("tiny.db"), true, RecordOnly(1, 0x40), 20);

  HBEncryptionInfoFileReader reader;
  const UniversalPath enc = testing::PathOf(dir.File("enc.db"));
  EXPECT_EQ(reader.GetEncryptionType(&enc), 1);
  UUniqueID salt;
  unistring hint, id;
  EXPECT_EQ(reader.GetSalt(&enc, salt).code, 0);
  EXPECT_EQ(reader.GetHint(&enc, hint).code, 0);
  EXPECT_EQ(reader.GetSharedID(&enc, id).code, 0);
  EXPECT_EQ(salt, Salt(0x40));
  EXPECT_EQ(hint, u"the usual");
  EXPECT_EQ(id, u"group-7");
  EXPECT_EQ(reader.GetDiskReads(), 1);

  struct Case {
    const char* name;
    int error;
  } cases[] = {{"plain.db", 806}, {"short.db", 20401}, {"tiny.db", 20401}, {"missing.db", 20405}};
  for (const Case& c : cases) {
    const UniversalPath path = testing::PathOf(dir.File(c.name));
    EXPECT_EQ(reader.ReadFile(&path).code, c.error) << c.name;
    EXPECT_EQ(reader.GetEncryptionType(&path), kHBEncryptionUnknown) << c.name;
  }
  // After a failed read the good file is read again.
  const int32_t reads = reader.GetDiskReads();
  EXPECT_EQ(reader.GetEncryptionType(&enc), 1);
  EXPECT_EQ(reader.GetDiskReads(), reads + 1);

  // A name that differs only in case is another file here.
  WriteHeaderFile(dir.File("ENC.db"), true, RecordOnly(2, 0x70));
  const UniversalPath upper = testing::PathOf(dir.File("ENC.db"));
  EXPECT_EQ(reader.GetEncryptionType(&upper), 2);
  EXPECT_EQ(reader.GetSalt(&upper, salt).code, 0);
  EXPECT_EQ(salt, Salt(0x70));
}

TEST(HBEncryptionInfoTest, NewSaltReusesTheOneCachedPassword) {
  HBEncryptionInfo source;
  ASSERT_EQ(source.GenerateWithUserKeyAndType(u"shared secret", kHBEncryptionAES256,
                                              kHBKeyDerivationPBKDF2)
                .code,
            0);
  source.SetPasswordHint(u"hint");
  source.SetSharedID(u"copy-test");

  HBEncryptionInfo target;
  EXPECT_FALSE(target.GenerateWithNewSalt(source)) << "nothing cached";
  EXPECT_EQ(target.GetEncryptionType(), kHBEncryptionNone);

  HBEncryptionHandler::sUserKeyCache.AddRefForCachedUserKey(source.GetSharedID(), source.GetSalt(),
                                                            unistringSecure(u"shared secret"));
  ASSERT_TRUE(target.GenerateWithNewSalt(source));
  HBEncryptionHandler::sUserKeyCache.RemoveRefForCachedUserKey(source.GetSharedID(), source.GetSalt());

  EXPECT_EQ(target.GetEncryptionType(), kHBEncryptionAES256);
  EXPECT_EQ(target.GetPasswordHint(), u"hint");
  EXPECT_EQ(target.GetSharedID(), u"copy-test");
  EXPECT_FALSE(target.GetSalt() == source.GetSalt());
  EXPECT_TRUE(target.CheckEncryptionWithUserKey(u"shared secret"));
  // The keys are those of the new salt.
  HBEncryptionInfo reopened;
  EncryptionInfoRec rec;
  target.ToDiskFormat(rec);
  reopened.FromDiskFormat(rec);
  ASSERT_EQ(reopened.GenerateEncryptionKeyBlocks(u"shared secret").code, 0);
  HBEncryptionKeyBlock a, b, c;
  target.GetEncryptionKeyBlock(a, HBEncryptionInfo::kEncryptionKey);
  reopened.GetEncryptionKeyBlock(b, HBEncryptionInfo::kEncryptionKey);
  source.GetEncryptionKeyBlock(c, HBEncryptionInfo::kEncryptionKey);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
}

}  // namespace
}  // namespace HBEncryptionKeys_test
}  // namespace Velmar
