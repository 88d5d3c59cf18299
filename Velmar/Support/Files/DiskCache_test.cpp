#include "Velmar/Support/Files/DiskCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/FilesTestUtil.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {
namespace DiskCache_test {
namespace {

using testing::TempFolder;

unistring U(const std::string& s) {
  unistring u;
  for (char c : s) u.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return u;
}

std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xff);
  return s;
}

ByteBuffer* Buf(const std::string& s) {
  return new ByteBuffer(s.data(), static_cast<uint32_t>(s.size()), 0);
}

std::string Read(const CacheItem* item) {
  if (item == nullptr || item->GetData() == nullptr) return "<none>";
  ByteBuffer* b = item->GetData();
  std::string out(b->GetSize(), '\0');
  if (b->Get(out.data(), 0, b->GetSize()).code != 0) return "<error>";
  return out;
}

unistring Md5(const std::string& s) {
  CRCContext c;
  c.Update(s.data(), s.size());
  CRC d;
  c.Finalize(d);
  return d.ConvertDataToBase16String();
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::atomic<uint64_t> gFree{~uint64_t{0}};
uint64_t InjectedFree(const unistring&) { return gFree.load(); }

class DiskCacheTest : public ::testing::Test {
 protected:
  DiskCacheTest() : mRoot(t.Native("cache/")) {
    ::mkdir(t.Native("cache").c_str(), 0755);
    gFree = ~uint64_t{0};
  }
  std::unique_ptr<DiskCache> Make(unsigned long memory, uint64_t disk, uint64_t minFree) {
    auto c = std::make_unique<DiskCache>(memory, disk, minFree);
    c->SetFreeSpaceFunction(InjectedFree);
    c->SetWatchedVolumePath(U(mRoot));
    return c;
  }
  unistring Root() const { return U(mRoot); }

  TempFolder t;
  std::string mRoot;
};

TEST_F(DiskCacheTest, KeysStayInsideTheRoot) {
  struct Case {
    const char* root;
    const char* sub;
    const char* name;
    bool ok;
  } cases[] = {
      {"/r/", "a/b/", "n.jpg", true},  {"/r/", "", "n", true},
      {"/r/", "../", "n", false},      {"/r/", "a/../../", "n", false},
      {"/r/", "/etc/", "n", false},    {"/r/", "a//", "n", false},
      {"/r/", "./", "n", false},       {"/r/", "", "..", false},
      {"/r/", "", "a/b", false},       {"r/", "", "n", false},
      {"/r/../", "", "n", false},      {"/r", "", "n", false},
  };
  for (const auto& c : cases) {
    unistring key = DiskCache::ValidateAndConcatenatePaths(U(c.root), U(c.sub), U(c.name));
    EXPECT_EQ(!key.empty(), c.ok) << c.root << c.sub << c.name;
    if (c.ok) {
      EXPECT_EQ(key, U(std::string(c.root) + c.sub + c.name));
    }
  }
  unistring withNul = u"n";
  withNul.push_back(0);
  EXPECT_TRUE(DiskCache::ValidateAndConcatenatePaths(u"/r/", u"", withNul).empty());

  // No file outside the root is written or adopted.
  auto cache = Make(1 << 20, DiskCache::kNoDiskLimit, 0);
  testing::WriteNative(t.Native("outside.bin"), "secret");
  CacheItem* item = nullptr;
  std::unique_ptr<ByteBuffer> refused(Buf("x"));  // a failed add leaves it to the caller
  EXPECT_EQ(cache->AddObject(refused.get(), Root(), u"../", u"evil", kCacheDiskOnly,
                             kLoadIntoMemory, &item, false).code,
            -1);
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(Exists(t.Native("evil")));
  EXPECT_EQ(cache->GetObject(Root(), u"../", u"outside.bin", u"", kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(item, nullptr);
}

TEST_F(DiskCacheTest, PersistenceKinds) {
  struct Case {
    CacheItemPersistence kind;
    CacheItemLoadRequest load;
    bool fileAfterAdd;
    bool inMemory;
  } cases[] = {
      {kCacheMemoryOnly, kLoadIntoMemory, false, true},
      {kCacheMemoryThenDisk, kLoadIntoMemory, false, true},
      {kCacheDiskOnly, kLoadIntoMemory, true, false},
      {kCachePermanentFile, kLoadIntoMemory, true, true},
      {kCachePermanentFile, kLoadFromFile, true, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    auto cache = Make(1 << 20, DiskCache::kNoDiskLimit, 0);
    std::string data = Bytes(5000, i);
    std::string name = "obj" + std::to_string(i++) + ".bin";
    CacheItem* item = nullptr;
    ASSERT_EQ(cache->AddObject(Buf(data), Root(), u"sub/", U(name), c.kind, c.load, &item, false).code, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Read(item), data);
    EXPECT_EQ(item->GetName(), U(name));
    EXPECT_EQ(Exists(mRoot + "sub/" + name), c.fileAfterAdd);
    delete item;
    CacheItem* mem = nullptr;
    EXPECT_EQ(cache->GetObjectFromMemory(Root(), u"sub/", U(name), u"", &mem).code, 0);
    EXPECT_EQ(mem != nullptr, c.inMemory);
    delete mem;
    CacheItem* again = nullptr;
    EXPECT_EQ(cache->GetObject(Root(), u"sub/", U(name), u"", c.load, &again).code, 0);
    EXPECT_EQ(Read(again), data);
    delete again;
    EXPECT_EQ(cache->GetDiskUsed(), c.kind == kCacheDiskOnly ? 5000u : 0u);
  }
}

TEST_F(DiskCacheTest, SameKeyGetsNumberedNames) {
  auto cache = Make(1 << 20, DiskCache::kNoDiskLimit, 0);
  std::vector<unistring> names;
  for (int i = 0; i < 3; ++i) {
    CacheItem* item = nullptr;
    ASSERT_EQ(cache->AddObject(Buf(Bytes(10, i)), Root(), u"", u"photo.jpg", kCacheDiskOnly,
                               kLoadIntoMemory, &item, false).code, 0);
    names.push_back(item->GetName());
    EXPECT_EQ(Read(item), Bytes(10, i));
    delete item;
  }
  EXPECT_EQ(names, (std::vector<unistring>{u"photo.jpg", u"photo_1.jpg", u"photo_2.jpg"}));
  EXPECT_TRUE(Exists(mRoot + "photo_2.jpg"));
}

TEST_F(DiskCacheTest, LeastRecentlyUsedLeaveMemoryFirst) {
  auto cache = Make(4 * 4500, DiskCache::kNoDiskLimit, 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(cache->AddObject(Buf(Bytes(4096, i)), Root(), u"", U("m" + std::to_string(i)),
                               kCacheMemoryThenDisk, kLoadIntoMemory, nullptr, false).code, 0);
    ASSERT_EQ(cache->AddObject(Buf(Bytes(4096, i)), Root(), u"", U("o" + std::to_string(i)),
                               kCacheMemoryOnly, kLoadIntoMemory, nullptr, false).code, 0);
  }
  EXPECT_LE(cache->Get32BitCacheMemoryUsed(), 4u * 4500);
  // The oldest written ones went to their files; memory-only ones are gone.
  EXPECT_TRUE(Exists(mRoot + "m0"));
  EXPECT_FALSE(Exists(mRoot + "o0"));
  CacheItem* item = nullptr;
  EXPECT_EQ(cache->GetObject(Root(), u"", u"o0", u"", kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(item, nullptr);
  CacheItem* mem = nullptr;
  EXPECT_EQ(cache->GetObjectFromMemory(Root(), u"", u"m0", u"", &mem).code, 0);
  EXPECT_EQ(mem, nullptr);
  // Fetching brings it back, checked against its digest.
  EXPECT_EQ(cache->GetObject(Root(), u"", u"m0", Md5(Bytes(4096, 0)), kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(Read(item), Bytes(4096, 0));
  delete item;
  EXPECT_EQ(cache->GetObjectFromMemory(Root(), u"", u"m0", u"", &mem).code, 0);
  EXPECT_NE(mem, nullptr);
  delete mem;
  // The reloaded object (charged its 64 KiB read window) is now the most
  // recent one and alone over the limit: the others were written out.
  EXPECT_TRUE(Exists(mRoot + "m4"));
  EXPECT_EQ(cache->GetObjectFromMemory(Root(), u"", u"m4", u"", &mem).code, 0);
  EXPECT_EQ(mem, nullptr);

  // The most recent entry stays even alone over the limit; limit 0 drops it.
  auto big = Make(100, DiskCache::kNoDiskLimit, 0);
  ASSERT_EQ(big->AddObject(Buf(Bytes(1000, 1)), Root(), u"", u"big", kCacheMemoryOnly,
                           kLoadIntoMemory, nullptr, false).code, 0);
  EXPECT_GT(big->Get32BitCacheMemoryUsed(), 100u);
  big->Set32BitCacheSize(0);
  EXPECT_EQ(big->Get32BitCacheMemoryUsed(), 0u);
}

TEST_F(DiskCacheTest, DigestMismatch) {
  auto cache = Make(1 << 20, DiskCache::kNoDiskLimit, 0);
  std::string data = Bytes(3000, 7);
  ASSERT_EQ(cache->AddObject(Buf(data), Root(), u"", u"d", kCacheDiskOnly, kLoadIntoMemory, nullptr,
                             false).code, 0);
  ASSERT_EQ(cache->AddObject(Buf(data), Root(), u"", u"s", kCacheDiskOnly, kLoadIntoMemory, nullptr,
                             true).code, 0);
  unistring wrong = Md5("other");
  CacheItem* item = nullptr;
  EXPECT_EQ(cache->GetObject(Root(), u"", u"d", wrong, kLoadIntoMemory, &item).code, 824);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(cache->GetObject(Root(), u"", u"d", Md5(data), kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(Read(item), data);
  delete item;
  EXPECT_EQ(cache->GetObject(Root(), u"", u"s", wrong, kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(Read(item), data);
  EXPECT_TRUE(item->SkipDigestCheck());
  delete item;
  EXPECT_EQ(cache->CheckObjectFileData(Root(), u"", u"d", wrong).code, 824);
  EXPECT_EQ(cache->CheckObjectFileData(Root(), u"", u"d", Md5(data)).code, 0);
  EXPECT_EQ(cache->CheckObjectFileData(Root(), u"", u"none", Md5(data)).code, 10);
  unsigned int size = 0;
  EXPECT_EQ(cache->GetObjectFileSize(Root(), u"", u"d", size).code, 0);
  EXPECT_EQ(size, 3000u);
  testing::WriteNative(mRoot + "d", "shorter");
  EXPECT_EQ(cache->GetObjectFileSize(Root(), u"", u"d", size).code, 824);
}

TEST_F(DiskCacheTest, FreeSpaceMinimum) {
  auto cache = Make(6000, DiskCache::kNoDiskLimit, 1000000);
  gFree = 600000;  // above half the minimum, below the minimum
  CacheItem* item = nullptr;
  ASSERT_EQ(cache->AddObject(Buf(Bytes(5000, 1)), Root(), u"", u"a", kCacheMemoryThenDisk,
                             kLoadIntoMemory, &item, false).code, 0);
  delete item;
  // Pushing "a" out cannot write it: it is dropped.
  ASSERT_EQ(cache->AddObject(Buf(Bytes(5000, 2)), Root(), u"", u"b", kCacheMemoryThenDisk,
                             kLoadIntoMemory, nullptr, false).code, 0);
  EXPECT_FALSE(Exists(mRoot + "a"));
  EXPECT_EQ(cache->GetObject(Root(), u"", u"a", u"", kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(item, nullptr);
  // A disk-only add still fits above half the minimum, not below.
  EXPECT_EQ(cache->AddObject(Buf(Bytes(10, 3)), Root(), u"", u"c", kCacheDiskOnly, kLoadIntoMemory,
                             nullptr, false).code, 0);
  gFree = 400000;
  ByteBuffer* data = Buf(Bytes(10, 4));
  EXPECT_EQ(cache->AddObject(data, Root(), u"", u"e", kCacheDiskOnly, kLoadIntoMemory, nullptr,
                             false).code, 809);
  delete data;  // a failed add leaves the buffer to the caller
  EXPECT_FALSE(Exists(mRoot + "e"));
}

TEST_F(DiskCacheTest, AdoptsLeftoverFilesAndRemovesEmptiedFolders) {
  auto cache = Make(1 << 20, DiskCache::kNoDiskLimit, 0);
  ::mkdir((mRoot + "x").c_str(), 0755);
  testing::WriteNative(mRoot + "x/left.bin", "leftover");
  CacheItem* item = nullptr;
  EXPECT_EQ(cache->GetObject(Root(), u"x/", u"left.bin", u"", kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(Read(item), "leftover");
  delete item;
  EXPECT_EQ(cache->GetObject(Root(), u"x/", u"nothing", u"", kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(item, nullptr);
  // A symbolic link lying at a key is not adopted.
  ::symlink("/etc/hostname", (mRoot + "x/link").c_str());
  EXPECT_EQ(cache->GetObject(Root(), u"x/", u"link", u"", kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(item, nullptr);
  ::unlink((mRoot + "x/link").c_str());

  ASSERT_EQ(cache->AddObject(Buf("deep"), Root(), u"a/b/c/", u"f", kCacheDiskOnly, kLoadIntoMemory,
                             nullptr, false).code, 0);
  ASSERT_EQ(cache->AddObject(Buf("keep"), Root(), u"a/", u"g", kCacheDiskOnly, kLoadIntoMemory,
                             nullptr, false).code, 0);
  cache->RemoveObject(Root(), u"a/b/c/", u"f");
  EXPECT_FALSE(Exists(mRoot + "a/b"));
  EXPECT_TRUE(Exists(mRoot + "a/g"));
  cache->RemoveObject(Root(), u"a/", u"g");
  EXPECT_FALSE(Exists(mRoot + "a"));
  // The root stays while the adopted file is there.
  EXPECT_TRUE(Exists(mRoot));
  cache->ClearCacheForPath(Root(), true);
  EXPECT_FALSE(Exists(mRoot));
}

TEST_F(DiskCacheTest, HeldObjectsAreNeverPurgedAndRemovedOnRelease) {
  auto cache = Make(1000, 0, 0);
  CacheItem* held = nullptr;
  ASSERT_EQ(cache->AddObject(Buf(Bytes(4000, 1)), Root(), u"", u"held", kCacheMemoryThenDisk,
                             kLoadIntoMemory, &held, false).code, 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(cache->AddObject(Buf(Bytes(4000, i)), Root(), u"", U("n" + std::to_string(i)),
                               kCacheDiskOnly, kLoadIntoMemory, nullptr, false).code, 0);
  // Disk limit 0: unheld disk-only files are gone.
  EXPECT_FALSE(Exists(mRoot + "n0"));
  CacheItem* mem = nullptr;
  EXPECT_EQ(cache->GetObjectFromMemory(Root(), u"", u"held", u"", &mem).code, 0);
  ASSERT_NE(mem, nullptr);
  delete mem;
  cache->RemoveObject(Root(), u"", u"held");
  EXPECT_EQ(Read(held), Bytes(4000, 1));  // still readable
  delete held;
  CacheItem* item = nullptr;
  EXPECT_EQ(cache->GetObject(Root(), u"", u"held", u"", kLoadIntoMemory, &item).code, 0);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(cache->Get32BitCacheMemoryUsed(), 0u);
}

TEST_F(DiskCacheTest, ConcurrentUseKeepsCountsSound) {
  auto cache = Make(64 * 1024, 256 * 1024, 0);
  constexpr int kThreads = 4;
  constexpr int kOps = 400;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
      std::vector<std::unique_ptr<CacheItem>> held;
      for (int i = 0; i < kOps; ++i) {
        unistring name = U("k" + std::to_string(rng() % 24));
        unistring sub = U("s" + std::to_string(rng() % 3) + "/");
        switch (rng() % 6) {
          case 0:
          case 1: {
            CacheItem* item = nullptr;
            auto kind = static_cast<CacheItemPersistence>(rng() % 3);
            size_t size = 512 + rng() % 8192;
            if (cache->AddObject(Buf(Bytes(size, i)), Root(), sub, name, kind, kLoadIntoMemory,
                                 &item, false).code != 0 ||
                item == nullptr || Read(item) != Bytes(size, i))
              ++failures;
            held.emplace_back(item);
            break;
          }
          case 2:
          case 3: {
            CacheItem* item = nullptr;
            (void)cache->GetObject(Root(), sub, name, u"", kLoadIntoMemory, &item);
            if (item != nullptr && Read(item).empty()) ++failures;
            if (item != nullptr) held.emplace_back(item);
            break;
          }
          case 4:
            cache->RemoveObject(Root(), sub, name);
            break;
          default:
            cache->PurgeCacheEntries();
            break;
        }
        if (held.size() > 4) held.erase(held.begin() + static_cast<long>(rng() % held.size()));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LT(cache->Get32BitCacheMemoryUsed(), 1u << 30);
  EXPECT_LT(cache->GetDiskUsed(), uint64_t{1} << 40);
  cache->ClearCache();
  EXPECT_EQ(cache->Get32BitCacheMemoryUsed(), 0u);
  EXPECT_EQ(cache->GetDiskUsed(), 0u);
}

}  // namespace
}  // namespace DiskCache_test
}  // namespace Velmar

namespace Velmar {
namespace DiskCache_test {
namespace {

TEST(SharedDiskCacheTest, LivesInQuillonContainerCacheOfTheCachesFolder) {
  ASSERT_EQ(gSharedCacheManager, nullptr);
  ASSERT_EQ(CreateSharedCacheManager().code, 0);
  ASSERT_NE(gSharedCacheManager, nullptr);
  std::string caches =
      static_cast<std::string>(Directory::GetDirectory(Directory::kCachesDirectory)->GetCommandLineFormat());
  if (caches.back() != '/') caches += '/';
  EXPECT_EQ(static_cast<std::string>(gSharedCachePath), caches + "Quillon/ContainerCache/");
  EXPECT_TRUE(Exists(caches + "Quillon/ContainerCache"));
  EXPECT_EQ(gSharedCacheManager->Get32BitCacheSize(), 10485760ul);
  EXPECT_EQ(gSharedCacheManager->GetMaxDiskCacheSize(), 134217728ull);
  EXPECT_EQ(gSharedCacheManager->GetMinimumFreeDiskSpace(), 1073741824ull);
  // The app's start-up clearing deletes the folder with its files.
  gFree = ~uint64_t{0};
  gSharedCacheManager->SetFreeSpaceFunction(InjectedFree);
  ASSERT_EQ(gSharedCacheManager->AddObject(Buf("x"), gSharedCachePath, u"", u"f", kCacheDiskOnly,
                                           kLoadIntoMemory, nullptr, false).code, 0);
  gSharedCacheManager->ClearCacheForPath(gSharedCachePath, true);
  EXPECT_FALSE(Exists(caches + "Quillon/ContainerCache"));
  delete gSharedCacheManager;
  gSharedCacheManager = nullptr;
  gSharedCachePath.clear();
}

}  // namespace
}  // namespace DiskCache_test
}  // namespace Velmar
