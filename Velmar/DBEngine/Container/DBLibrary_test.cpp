// The binary library on a real database file: saving values once by
// content, reference counts and member deletion, lazy loading from a
// member, colliding digests, the key lock, and a model test of counts
// from several threads.
#include "Velmar/DBEngine/Container/DBLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DeferredLoadStream.h"
#include "Velmar/DBEngine/Container/RCAdjustReferenceCount.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBLibrary_test {
namespace {

QuadChar Q(const char (&code)[5]) { return QuadChar(code); }

void Put(DBBinaryData& v, QuadChar type, const std::string& bytes) {
  DBBinaryData::DataStream* s = v.InsertStream(type, 0);
  ASSERT_EQ(s->mData->Append(bytes.data(), uint32_t(bytes.size())).code, 0);
}

std::string Bytes(const DBBinaryData& v, QuadChar type) {
  const int32_t i = v.GetIndex(type);
  if (i < 0) return "<none>";
  std::string out(v.GetSize(i), '\0');
  if (v.GetData(i, 0, uint32_t(out.size()), out.data()) != 0) return "<unreadable>";
  return out;
}

DBBinaryData File(const std::string& bytes, const std::string& name = "a.bin") {
  DBBinaryData v;
  Put(v, Q("FILE"), bytes);
  Put(v, Q("FNAM"), name);
  return v;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("library.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mTable.SetSerialKeyValue(0x81);
  }
  void TearDown() override { mUser.reset(); }

  // Saves a value for no field of the table; the member key.
  uint64_t Save(DBBinaryData& v) {
    EXPECT_EQ(v.Save(mUser.get(), mTable, KUnknown, nullptr).code, 0);
    return v.GetLibraryKey().GetSerialKeyValue();
  }
  uint32_t Count(uint64_t key) {
    RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
    HBSerialKey<5> k;
    k.SetSerialKeyValue(key);
    DBLibraryMember m(library.Get(), k);
    return m.Exists() ? m.GetReferenceCount() : 0xDEAD;
  }
  bool Exists(uint64_t key) { return Count(key) != 0xDEAD; }
  void Adjust(uint64_t key, int32_t delta) {
    HBSerialKey<5> k;
    k.SetSerialKeyValue(key);
    DBLibrary::AdjustReferenceCount(mUser.get(), mTable, k, delta);
  }
  // The member's node in the database file.
  bool MemberNode(uint64_t key, HBPosition& node) {
    HBKey<64> path;
    DBLibrary::MakeCatalogKeyPath(mTable, path);
    path.Append(KItems);
    HBSerialKey<5> k;
    k.SetSerialKeyValue(key);
    path.Append(k);
    HBPosition root(mFile);
    return node.GetAnchor(root, path);
  }

  testing::FakeCoreClock mClock;
  // A guest-host pair for the calls of tests that need one.
  RCNetworkStack mGuestStack, mHostStack;
  std::unique_ptr<RCLoopbackPair> mPair;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
};

TEST_F(LibraryTest, EqualValuesShareOneMember) {
  DBBinaryData a = File("content"), b = File("content"), c = File("other");
  bool written = false;
  unistring path;
  ASSERT_EQ(a.SaveToLibrary(mUser.get(), mTable, KUnknown, 1, written, path, nullptr).code, 0);
  EXPECT_TRUE(written);
  ASSERT_EQ(b.SaveToLibrary(mUser.get(), mTable, KUnknown, 1, written, path, nullptr).code, 0);
  EXPECT_FALSE(written) << "the second save only adds a reference";
  const uint64_t ka = a.GetLibraryKey().GetSerialKeyValue();
  EXPECT_EQ(b.GetLibraryKey().GetSerialKeyValue(), ka);
  EXPECT_EQ(Count(ka), 2u);
  const uint64_t kc = Save(c);
  EXPECT_NE(kc, ka);
  EXPECT_EQ(Count(kc), 1u);
  EXPECT_TRUE(a.IsLibraryReference());

  DBBinaryData empty;
  EXPECT_EQ(empty.SaveToLibrary(mUser.get(), mTable, KUnknown, 1, written, path, nullptr).code, 0);
  EXPECT_FALSE(written);
  EXPECT_FALSE(empty.IsLibraryReference()) << "a value without streams stores nothing";
}

TEST_F(LibraryTest, ConnectedValueLoadsLazilyFromItsMember) {
  std::string big(1500000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i % 253);
  DBBinaryData v = File(big, "big.bin");
  const uint64_t key = Save(v);
  HBSerialKey<5> k;
  k.SetSerialKeyValue(key);

  DBBinaryData loaded(mUser.get(), mTable, k);
  ASSERT_EQ(loaded.GetCount(), 2);
  EXPECT_TRUE(loaded.IsFullyUnloaded()) << "only the directory and digest are read";
  EXPECT_EQ(std::memcmp(loaded.GetCRC().mBytes, v.GetCRC().mBytes, 16), 0);
  EXPECT_TRUE(loaded.IsFullyUnloaded()) << "the stored digest needs no bytes";
  EXPECT_EQ(Bytes(loaded, Q("FNAM")), "big.bin");
  EXPECT_FALSE(loaded.IsFullyUnloaded());

  // A copy of a connected value leaves streams above 1 MiB to the library
  // and loads them again on first access; small ones are copied.
  ByteBuffer* bytes = nullptr;
  ASSERT_EQ(loaded.GetData(loaded.GetIndex(Q("FILE")), bytes).code, 0);
  ASSERT_EQ(bytes->LoadFromStream().code, 0);
  DBBinaryData copy(loaded);
  EXPECT_FALSE(copy.IsFullyLoaded());
  EXPECT_EQ(copy.GetSize(copy.GetIndex(Q("FILE"))), big.size());
  EXPECT_EQ(Bytes(copy, Q("FILE")), big);
  DBBinaryData loose = File(big);
  DBBinaryData looseCopy(loose);
  EXPECT_TRUE(looseCopy.IsFullyLoaded());
  EXPECT_EQ(Bytes(looseCopy, Q("FILE")), big);

  // Disconnecting brings everything into memory.
  DBBinaryData own(mUser.get(), mTable, k);
  ASSERT_EQ(own.LoadAllAndDisconnect().code, 0);
  EXPECT_FALSE(own.IsLibraryReference());
  EXPECT_EQ(Bytes(own, Q("FILE")), big);
}

TEST_F(LibraryTest, CountsFloorAtZeroAndTheLastReferenceDeletes) {
  DBBinaryData v = File("x");
  const uint64_t key = Save(v);
  const struct {
    int32_t delta;
    uint32_t count;
  } steps[] = {{+2, 3}, {0, 3}, {-5, 0}};
  for (const auto& s : steps) {
    Adjust(key, s.delta);
    if (s.count == 0) {
      EXPECT_FALSE(Exists(key)) << "a count of 0 deletes the member";
    } else {
      EXPECT_EQ(Count(key), s.count) << s.delta;
    }
  }
  DBBinaryData again = File("x");
  const uint64_t second = Save(again);
  EXPECT_NE(second, key) << "the digest index no longer finds the deleted member";
  EXPECT_EQ(Count(second), 1u);

  // Delete refuses a member that is still referenced and leaves it closed.
  RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
  DBLibraryMember m(library.Get(), again.GetLibraryKey());
  EXPECT_EQ(m.Delete(nullptr).code, 13);
  EXPECT_FALSE(m.IsOpen());
  EXPECT_TRUE(Exists(second));
  EXPECT_EQ(DBLibraryMember::ComputeReferenceCount(0xFFFFFFFFu, -1), 0xFFFFFFFEu);
  EXPECT_EQ(DBLibraryMember::ComputeReferenceCount(1, INT32_MIN), 0u);
}

TEST_F(LibraryTest, AnIndexedDigestIsSharedOnlyWithEqualContent) {
  DBBinaryData a = File("first value");
  const uint64_t ka = Save(a);
  DBBinaryData b = File("second value");
  // A crafted collision: b's digest is indexed for a's member.
  {
    RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
    HBKey<64> path;
    library->GetCatalogKeyPath(path);
    path.Append(KIndex);
    path.Append(KGlobal);
    HBKey<32> digest;
    digest.Set(b.GetCRC().mBytes, 16);
    path.Append(digest);
    HBSerialKey<5> k;
    k.SetSerialKeyValue(ka);
    path.Append(k);
    HBPosition root(mFile);
    root.Put(path, nullptr, 0);
    HBKey<16> found;
    EXPECT_TRUE(library->Lookup(b.GetCRC(), found)) << "the digest alone finds a's member";
  }
  const uint64_t kb = Save(b);
  EXPECT_NE(kb, ka) << "different bytes get a member of their own";
  EXPECT_EQ(Count(ka), 1u);
  HBSerialKey<5> k;
  k.SetSerialKeyValue(kb);
  DBBinaryData back(mUser.get(), mTable, k);
  EXPECT_EQ(Bytes(back, Q("FILE")), "second value");
}

TEST_F(LibraryTest, StaleIndexEntriesAreSkipped) {
  DBBinaryData gone = File("gone");
  const uint64_t kg = Save(gone);
  Adjust(kg, -1);
  ASSERT_FALSE(Exists(kg));
  DBBinaryData a = File("one");
  const uint64_t ka = Save(a);
  RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
  HBKey<64> path;
  library->GetCatalogKeyPath(path);
  path.Append(KIndex);
  path.Append(KGlobal);
  HBKey<32> digest;
  digest.Set(a.GetCRC().mBytes, 16);
  path.Append(digest);
  HBSerialKey<5> missing;
  missing.SetSerialKeyValue(kg);  // sorts before ka, names no member
  ASSERT_LT(kg, ka);
  path.Append(missing);
  HBPosition root(mFile);
  root.Put(path, nullptr, 0);
  HBKey<16> found;
  ASSERT_TRUE(library->Lookup(a.GetCRC(), found));
  EXPECT_EQ(found.GetSerialKeyValue(), ka);
}

TEST_F(LibraryTest, UnreadableStreamStopsTheWriter) {
  DBBinaryData v = File("payload");
  const uint64_t key = Save(v);
  HBSerialKey<5> k;
  k.SetSerialKeyValue(key);
  DBBinaryData loaded(mUser.get(), mTable, k);
  // The member loses its stream's bytes behind the value's back.
  HBPosition node;
  ASSERT_TRUE(MemberNode(key, node));
  HBKey<8> fileKey;
  DBBinaryData::MakeStreamKey(Q("FILE"), fileKey);
  ASSERT_TRUE(node.Delete(fileKey));
  node.Disassociate();
  loaded.RemoveAll();  // forget the stored digest; the streams go too
  DBBinaryData again(mUser.get(), mTable, k);
  ASSERT_EQ(again.GetCount(), 2);
  again.Unload(0);  // the digest must be computed from the bytes
  HBPosition target(mUser->GetTempFile());
  HBPosition at;
  at.PutAnchor(target, HBKey<2>(0x33));
  EXPECT_EQ(again.SaveToPosition(at, false).code, 10);
  EXPECT_EQ(at.Get(KType), HBPosition::kNoEntry) << "nothing was written";
  at.Disassociate();
  bool written = false;
  unistring solved;
  const Error e = again.SaveToLibrary(mUser.get(), mTable, KUnknown, 1, written, solved, nullptr);
  EXPECT_EQ(e.code, 10) << "no member is shared on a digest that left bytes out";
  EXPECT_FALSE(written);
}

TEST_F(LibraryTest, KeyLockWaitsAndLeavesNothingBehind) {
  DBLibKeyLock& locks = DBBinaryData::sLibKeyLock;
  const size_t before = locks.GetCount();
  std::atomic<int> stage{0};
  std::thread second;
  {
    DBLibKeyLockHolder first("some/path");
    first.Lock();
    first.Lock();  // already locked: nothing
    second = std::thread([&] {
      DBLibKeyLockHolder h("some/path");
      stage = 1;
      h.Lock();
      stage = 2;
    });
    while (stage.load() == 0) std::this_thread::yield();
    EXPECT_EQ(stage.load(), 1) << "the second holder waits";
    first.Unlock();
    second.join();
  }
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(locks.GetCount(), before);
  locks.Unlock("never locked");
  EXPECT_EQ(locks.GetCount(), before);
}

// Several threads save values from a small pool and drop references at
// random; afterwards each member exists exactly while the model's count
// for it is above 0, with that count.
TEST_F(LibraryTest, CountsFromSeveralThreadsFollowTheModel) {
  const std::vector<std::string> pool = {"alpha", "beta", "gamma"};
  std::mutex modelMutex;
  std::map<uint64_t, int64_t> model;
  std::map<uint64_t, std::string> contentOf;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(uint32_t(77 + t));
      std::vector<uint64_t> held;
      for (int i = 0; i < 12; ++i) {
        if (!held.empty() && rng() % 3 == 0) {
          const size_t at = rng() % held.size();
          const uint64_t key = held[at];
          held.erase(held.begin() + std::ptrdiff_t(at));
          Adjust(key, -1);
          std::lock_guard<std::mutex> g(modelMutex);
          --model[key];
          continue;
        }
        const std::string& c = pool[rng() % pool.size()];
        DBBinaryData v = File(c);
        ASSERT_EQ(v.Save(mUser.get(), mTable, KUnknown, nullptr).code, 0);
        const uint64_t key = v.GetLibraryKey().GetSerialKeyValue();
        std::lock_guard<std::mutex> g(modelMutex);
        ++model[key];
        contentOf[key] = c;
        held.push_back(key);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& [key, count] : model) {
    if (count > 0) {
      EXPECT_EQ(Count(key), uint32_t(count)) << key;
      HBSerialKey<5> k;
      k.SetSerialKeyValue(key);
      DBBinaryData back(mUser.get(), mTable, k);
      EXPECT_EQ(Bytes(back, Q("FILE")), contentOf[key]);
    } else {
      EXPECT_FALSE(Exists(key)) << key;
    }
  }
}

// A member read through the temporary file (as a guest reads its host's
// file): the cached copy is checked for each stream, a deferred job
// fetches a missing one, and equal jobs compare equal.
TEST_F(LibraryTest, StreamsReadThroughTheTemporaryFileAreFetchedOnDemand) {
  DBBinaryData v = File("remote bytes", "r.bin");
  const uint64_t key = Save(v);
  HBSerialKey<5> k;
  k.SetSerialKeyValue(key);
  RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
  library->SetAccessMode(0);
  DBLibraryMember member(library.Get(), k);
  EXPECT_FALSE(member.HasFullyLoadedBinaryStream(Q("FILE"))) << "nothing cached yet";

  DeferredLoadStream job(mUser.get(), mTable, k, Q("FILE"));
  job.Perform(mUser.get());
  EXPECT_EQ(job.mResult.code, 0);
  EXPECT_TRUE(member.HasFullyLoadedBinaryStream(Q("FILE")));
  EXPECT_FALSE(member.HasFullyLoadedBinaryStream(Q("FNAM"))) << "only the stream asked for";

  // The list form fetches the directory and the usual streams at once.
  HBPosition at;
  ASSERT_TRUE(member.GetBinaryListDataPos(at));
  EXPECT_NE(at.Get(KType), HBPosition::kNoEntry);
  member.ReleaseBinaryDataPos(at);
  EXPECT_TRUE(member.HasFullyLoadedBinaryStream(Q("FNAM")));
  ByteBuffer bytes;
  ASSERT_EQ(member.GetDataIntoByteBuffer(Q("FILE"), bytes).code, 0);
  std::string out(bytes.GetSize(), '\0');
  ASSERT_EQ(bytes.Get(out.data(), 0, uint32_t(out.size())).code, 0);
  EXPECT_EQ(out, "remote bytes");

  const struct {
    uint64_t member;
    const char* type;
    bool equal;
  } jobs[] = {{key, "FILE", true}, {key, "FNAM", false}, {key + 1, "FILE", false}};
  for (const auto& j : jobs) {
    HBSerialKey<5> other;
    other.SetSerialKeyValue(j.member);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(j.type);
    DeferredLoadStream second(mUser.get(), mTable, other,
                              QuadChar(uint32_t(b[0]) | uint32_t(b[1]) << 8 |
                                       uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24));
    EXPECT_EQ(job == second, j.equal) << j.member << j.type;
  }

  DBBinaryData connected(mUser.get(), mTable, k);
  std::unique_ptr<DeferredLoadStream> made(connected.CreateDeferredLoadStreamJob(Q("FILE")));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(*made == job);
  EXPECT_EQ(DBBinaryData().CreateDeferredLoadStreamJob(Q("FILE")), nullptr);
}

// The host's view of one guest: session 31 on host file 5.
class LibraryHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection*, uint32_t session, uint32_t file) override {
    return session == 31 && file == 5 ? &mGuest : nullptr;
  }
  NetGuestFile mGuest;
};

// Opcode 87 from a guest over the loopback pair: counts of library members
// change, and any other key path, or a guest not logged in, is refused
// without touching the file.
TEST_F(LibraryTest, GuestsAdjustCountsOfLibraryMembersOnly) {
  DBLockMgr* mgr = mController.GetLockMgr();
  RCAdjustReferenceCount::Register(*mgr, mHostStack);
  mPair = std::make_unique<RCLoopbackPair>(mGuestStack, mHostStack, 7);
  LibraryHost host(0x7FFF0087);
  host.mGuest.mLoggedIn = true;
  host.mGuest.mFileUser = mUser;

  DBBinaryData v = File("shared");
  const uint64_t key = Save(v);
  HBKey<64> memberPath;
  DBLibrary::MakeCatalogKeyPath(mTable, memberPath);
  memberPath.Append(KItems);
  memberPath.Append(v.GetLibraryKey());
  auto call = [&](const HBAbstractKey& path, int32_t delta, uint32_t session = 31) {
    RCAdjustReferenceCount c(&mPair->GuestConnection(), session, 5);
    return c.Call(path, delta);
  };
  EXPECT_EQ(call(memberPath, +3), 4u) << "deltas beyond 1 are kept";
  EXPECT_EQ(call(memberPath, -1), 3u);
  EXPECT_EQ(Count(key), 3u);

  // Paths that are no library member: the catalog's own index, a record,
  // the file root, a member key path cut short.
  HBKey<64> index, record, cut;
  DBLibrary::MakeCatalogKeyPath(mTable, index);
  index.Append(KIndex);
  record.Concat(mTable, KItems, v.GetLibraryKey());
  DBLibrary::MakeCatalogKeyPath(mTable, cut);
  cut.Append(KItems);
  const struct {
    const HBAbstractKey* path;
    uint32_t session;
    const char* what;
  } refused[] = {{&index, 31, "index"}, {&record, 31, "record"}, {&cut, 31, "cut"}, {&KNull, 31, "root"},
                 {&memberPath, 32, "unknown guest"}};
  for (const auto& r : refused) {
    EXPECT_EQ(call(*r.path, -100, r.session), 0xFFFFFFFFu) << r.what;
    EXPECT_EQ(Count(key), 3u) << r.what;
  }
  host.mGuest.mLoggedIn = false;
  EXPECT_EQ(call(memberPath, -3), 0xFFFFFFFFu) << "not logged in";
  host.mGuest.mLoggedIn = true;
  EXPECT_EQ(call(memberPath, -3), 0u);
  EXPECT_FALSE(Exists(key)) << "the last reference deletes the member on the host";
}

}  // namespace
}  // namespace DBLibrary_test
}  // namespace Velmar
