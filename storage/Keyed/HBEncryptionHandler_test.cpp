// Whole-file conversion: plain to encrypted and back, re-keying, full
// pages split through a copy, the space checks, an image encrypted in
// memory, and failures that must leave the source and its backup as they
// were.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HBEncryptionHandler_test {
namespace {

using testing::EngineScope;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;

using Bytes = std::vector<uint8_t>;

HBKey<255> ConversionKey(int i) {
  std::string s = "k" + std::to_string(i);
  HBKey<255> k;
  k.Set(s.data(), uint32_t(s.size()));
  return k;
}

// Value lengths from a fixed seed, so that some pages end up nearly full.
Bytes ConversionValue(int i) {
  std::mt19937 rng(static_cast<uint32_t>(i) * 2654435761u);
  Bytes v(1 + rng() % 120);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

uint16_t FreeOf(const Bytes& file, size_t page) {
  return static_cast<uint16_t>((file[page * 4096 + 14] << 8) | file[page * 4096 + 15]);
}

// Free counts of the data pages of a file as it lies on disk (plain).
std::vector<uint16_t> FreeCounts(const Bytes& file) {
  std::vector<uint16_t> out;
  for (size_t p = 1; (p + 1) * 4096 <= file.size(); ++p) out.push_back(FreeOf(file, p));
  return out;
}

bool HasFullPage(const Bytes& file) {
  for (uint16_t f : FreeCounts(file))
    if (f < 32) return true;
  return false;
}

struct PasswordContext {
  std::u16string password;
};

Error AnswerPassword(HBFile*, int32_t attempt, unistring& key, bool& tryAgain, bool&,
                     void* context) {
  if (attempt > 0) return Error(2);
  key = static_cast<PasswordContext*>(context)->password;
  tryAgain = false;
  return Error(0);
}

Error PlentyOfSpace(const UniversalPath&, int64_t& space) {
  space = int64_t(1) << 40;
  return Error(0);
}

int64_t gFakeSpace = 0;
Error FakeSpace(const UniversalPath&, int64_t& space) {
  space = gFakeSpace;
  return Error(0);
}

class ConversionTest : public ::testing::Test {
 protected:
  ConversionTest() : mEngine(false) {
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    HBEncryptionHandler::SetFileEncryptionKeyCallback(&AnswerPassword, &mPassword);
    HBEncryptionHandler::SetFreeSpaceProbe(&PlentyOfSpace);
  }
  ~ConversionTest() override {
    HBEncryptionHandler::SetFreeSpaceProbe(nullptr);
    HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
    HBEncryptionHandler::sUserKeyCache.ClearAll();
  }

  // A closed file holding keys [0, count).  `fill` inserts in an order
  // that leaves pages nearly full.
  void MakeFile(const std::string& native, int count, const HBEncryptionInfo* info = nullptr) {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, info).code, 0);
    HBPosition root(&file);
    for (int i = 0; i < count; ++i) {
      Bytes v = ConversionValue(i);
      root.Put(ConversionKey(i), v.data(), uint32_t(v.size()));
    }
    ASSERT_EQ(file.Close().code, 0);
  }

  // Opens the file (with the password in mPassword) and counts the keys
  // of [0, count) that do not read back; -1 when it does not open.
  int WrongKeys(const std::string& native, int count, int16_t* openError = nullptr) {
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    HBFile file(PathOf(native));
    Error err = file.Open(File::Permission(2));
    if (openError) *openError = err.code;
    if (err.code != 0) return -1;
    HBPosition root(&file);
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
      uint8_t buffer[256];
      uint32_t size = 0;
      root.Get(ConversionKey(i), buffer, size, sizeof buffer);
      Bytes v = ConversionValue(i);
      if (size != v.size() || std::memcmp(buffer, v.data(), size) != 0) ++wrong;
    }
    (void)file.Close();
    return wrong;
  }

  // The encryption information of an encrypted file, keys loaded.
  HBEncryptionInfo InfoOf(const std::string& native, const std::u16string& password) {
    Bytes b = ReadAll(native);
    EncryptionInfoRec record;
    EXPECT_TRUE(record.ReadFromHeader(b.data(), b.size()));
    HBEncryptionInfo info;
    info.FromDiskFormat(record);
    EXPECT_EQ(info.GenerateEncryptionKeyBlocks(password).code, 0);
    return info;
  }

  Error Convert(const std::string& source, const std::string* backup,
                const std::string* destination, const HBEncryptionInfo* sourceInfo,
                int8_t from, int8_t to, const std::u16string& password,
                const std::u16string& hint = u"") {
    UniversalPath s = PathOf(source);
    UniversalPath b, d;
    if (backup) b = PathOf(*backup);
    if (destination) d = PathOf(*destination);
    unistring pw(password), h(hint), shared(u"share-7");
    return HBEncryptionHandler::EncryptDecryptFile(s, backup ? &b : nullptr,
                                                   destination ? &d : nullptr, sourceInfo,
                                                   nullptr, from, to, &pw, &h, &shared, 0x5A,
                                                   4096, 4096);
  }

  // Names in the folder other than the given ones (left-over temporaries).
  std::vector<std::string> Strays(std::initializer_list<std::string> known) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(mFolder.Path())) {
      std::string name = e.path().filename().string();
      bool isKnown = false;
      for (const auto& k : known) isKnown |= (k == name);
      if (!isKnown) out.push_back(name);
    }
    return out;
  }

  TempFolder mFolder;
  EngineScope mEngine;
  PasswordContext mPassword;
};

// 2000 keys of these values leave every page at least 32 bytes free; 3000
// leave at least one page fuller than that.
constexpr int kRoomyKeys = 2000;
constexpr int kFullKeys = 3000;

TEST_F(ConversionTest, PlainToEncryptedToPlainRoundTrip) {
  std::string plain = mFolder.File("plain.db"), enc = mFolder.File("enc.db"),
              back = mFolder.File("back.db");
  MakeFile(plain, kRoomyKeys);
  const Bytes original = ReadAll(plain);
  ASSERT_FALSE(HasFullPage(original));

  ASSERT_EQ(Convert(plain, nullptr, &enc, nullptr, 0, kHBEncryptionAES256, u"pw one", u"a hint")
                .code,
            0);
  EXPECT_EQ(ReadAll(plain), original) << "a destination leaves the source alone";
  Bytes e = ReadAll(enc);
  ASSERT_EQ(e.size(), original.size());
  EXPECT_EQ(e[19], 'e');
  EncryptionInfoRec record;
  ASSERT_TRUE(record.ReadFromHeader(e.data(), e.size()));
  EXPECT_EQ(record.mBytes[0], kHBEncryptionAES256);
  EXPECT_EQ(record.mBytes[1], 1);
  EXPECT_EQ(record.mBytes[EncryptionInfoRec::kConversionFlagOffset], 0x5A);
  HBEncryptionInfo stored;
  stored.FromDiskFormat(record);
  EXPECT_TRUE(stored.GetPasswordHint() == unistring(u"a hint"));
  EXPECT_TRUE(stored.GetSharedID() == unistring(u"share-7"));
  EXPECT_TRUE(stored.CheckEncryptionWithUserKey(u"pw one"));
  // Every page passes its check and lost 32 bytes of free space.
  HBEncryptionInfo keys = InfoOf(enc, u"pw one");
  for (size_t p = 1; p < e.size() / 4096; ++p) {
    Bytes page(e.begin() + p * 4096, e.begin() + (p + 1) * 4096);
    ASSERT_EQ(HBEncryptionHandler::DecryptPage(2, page.data(), 4096, uint32_t(p), keys, nullptr)
                  .code,
              0)
        << "page " << p;
    EXPECT_EQ(FreeOf(page, 0), FreeOf(original, p) - 32) << "page " << p;
  }
  mPassword.password = u"pw one";
  EXPECT_EQ(WrongKeys(enc, kRoomyKeys), 0);
  mPassword.password = u"not it";
  int16_t openError = 0;
  EXPECT_EQ(WrongKeys(enc, kRoomyKeys, &openError), -1);
  EXPECT_EQ(openError, 20414);

  ASSERT_EQ(Convert(enc, nullptr, &back, &keys, kHBEncryptionAES256, 0, u"").code, 0);
  Bytes b = ReadAll(back);
  EXPECT_EQ(b[19], '7');
  ASSERT_TRUE(record.ReadFromHeader(b.data(), b.size()));
  EXPECT_EQ(record.mBytes[0], 0);
  // The data pages are the original ones again, free space and all, and
  // the old trailer is gone.
  ASSERT_EQ(b.size(), original.size());
  EXPECT_TRUE(std::equal(b.begin() + 4096, b.end(), original.begin() + 4096));
  EXPECT_EQ(WrongKeys(back, kRoomyKeys), 0);
  EXPECT_TRUE(Strays({"plain.db", "enc.db", "back.db"}).empty());
}

TEST_F(ConversionTest, RekeyInPlaceKeepsABackup) {
  std::string file = mFolder.File("f.db"), backup = mFolder.File("f.bak");
  HBEncryptionInfo first;
  ASSERT_EQ(first.GenerateWithUserKeyAndType(u"old", kHBEncryptionAES256, 1).code, 0);
  MakeFile(file, kRoomyKeys, &first);
  testing::WriteAll(backup, Bytes{1, 2, 3});  // an older backup is replaced
  const Bytes before = ReadAll(file);
  HBEncryptionInfo keys = InfoOf(file, u"old");

  // Watch which names the conversion creates in the folder.
  int watch = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, mFolder.Path().c_str(), IN_CREATE), 0);
  ASSERT_EQ(Convert(file, &backup, nullptr, &keys, 2, 2, u"new").code, 0);
  std::vector<std::string> created;
  alignas(inotify_event) char events[8192];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* p = events; p < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len) created.emplace_back(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // The converted file and the backup's staging link: temporary names
  // "QNTEMPQN<pid>E<n>.tmp" with rising n.
  auto counterOf = [](const std::string& name) -> long {
    const std::string prefix = "QNTEMPQN" + std::to_string(::getpid()) + "E";
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      return -1;
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(digits);
  };
  ASSERT_EQ(created.size(), 2u);
  EXPECT_GT(counterOf(created[0]), 0) << created[0];
  EXPECT_GT(counterOf(created[1]), counterOf(created[0])) << created[1];
  EXPECT_EQ(ReadAll(backup), before);
  Bytes after = ReadAll(file);
  ASSERT_EQ(after.size(), before.size());
  const size_t salt = 48 + EncryptionInfoRec::kSaltOffset;
  EXPECT_NE(std::memcmp(&after[salt], &before[salt], 16), 0) << "a new salt";
  HBEncryptionInfo newKeys = InfoOf(file, u"new");
  for (size_t p = 1; p < after.size() / 4096; ++p) {
    Bytes o(before.begin() + p * 4096, before.begin() + (p + 1) * 4096);
    Bytes n(after.begin() + p * 4096, after.begin() + (p + 1) * 4096);
    ASSERT_EQ(HBEncryptionHandler::DecryptPage(2, o.data(), 4096, uint32_t(p), keys, nullptr).code,
              0);
    ASSERT_EQ(
        HBEncryptionHandler::DecryptPage(2, n.data(), 4096, uint32_t(p), newKeys, nullptr).code,
        0);
    EXPECT_EQ(FreeOf(n, 0), FreeOf(o, 0)) << "page " << p;
  }
  mPassword.password = u"new";
  EXPECT_EQ(WrongKeys(file, kRoomyKeys), 0);
  mPassword.password = u"old";
  EXPECT_EQ(WrongKeys(file, kRoomyKeys), -1);
  EXPECT_EQ(WrongKeys(backup, kRoomyKeys), 0) << "the backup keeps the old key";

  // In place without a backup: the file alone is replaced.
  HBEncryptionInfo newer = InfoOf(file, u"new");
  ASSERT_EQ(Convert(file, nullptr, nullptr, &newer, 2, 0, u"").code, 0);
  EXPECT_EQ(ReadAll(file)[19], '7');
  EXPECT_EQ(WrongKeys(file, kRoomyKeys), 0);
  EXPECT_TRUE(Strays({"f.db", "f.bak"}).empty());
}

TEST_F(ConversionTest, FailuresLeaveSourceAndBackupAlone) {
  std::string file = mFolder.File("f.db"), backup = mFolder.File("f.bak"),
              plain = mFolder.File("p.db");
  HBEncryptionInfo info;
  ASSERT_EQ(info.GenerateWithUserKeyAndType(u"right", kHBEncryptionAES256, 1).code, 0);
  MakeFile(file, kRoomyKeys, &info);
  MakeFile(plain, kFullKeys);
  std::string damaged = mFolder.File("d.db");
  MakeFile(damaged, 200);
  testing::PatchByte(damaged, 2 * 4096 + 14, 0xFF);  // free count beyond the page
  testing::WriteAll(backup, Bytes{9, 9, 9});
  const Bytes before = ReadAll(file), plainBefore = ReadAll(plain),
              damagedBefore = ReadAll(damaged);
  HBEncryptionInfo wrong = InfoOf(file, u"wrong");
  const int64_t plainSize = int64_t(plainBefore.size());

  struct Case {
    const char* name;
    std::function<Error()> run;
    int16_t expected;
  } cases[] = {
      {"source keys fail the page check",
       [&] { return Convert(file, &backup, nullptr, &wrong, 2, 2, u"x"); }, 824},
      {"a page's free count runs past the page",
       [&] { return Convert(damaged, &backup, nullptr, nullptr, 0, 2, u"x"); }, 805},
      {"source missing",
       [&] {
         return Convert(mFolder.File("none.db"), &backup, nullptr, nullptr, 0, 2, u"x");
       },
       20400},
      {"less than twice the size free",
       [&] {
         gFakeSpace = 2 * plainSize;
         HBEncryptionHandler::SetFreeSpaceProbe(&FakeSpace);
         return Convert(plain, &backup, nullptr, nullptr, 0, 2, u"x");
       },
       20418},
      {"a full page and too little room to split it",
       [&] {
         gFakeSpace = 3 * plainSize;
         HBEncryptionHandler::SetFreeSpaceProbe(&FakeSpace);
         return Convert(plain, &backup, nullptr, nullptr, 0, 2, u"x");
       },
       20650},
  };
  for (const Case& c : cases) {
    HBEncryptionHandler::SetFreeSpaceProbe(&PlentyOfSpace);
    Error err = c.run();
    if (c.expected == 20400)
      EXPECT_NE(err.code, 0) << c.name;
    else
      EXPECT_EQ(err.code, c.expected) << c.name;
    EXPECT_EQ(ReadAll(file), before) << c.name;
    EXPECT_EQ(ReadAll(plain), plainBefore) << c.name;
    EXPECT_EQ(ReadAll(damaged), damagedBefore) << c.name;
    EXPECT_EQ(ReadAll(backup), (Bytes{9, 9, 9})) << c.name;
    EXPECT_TRUE(Strays({"f.db", "f.bak", "p.db", "d.db"}).empty()) << c.name;
  }
}

// The destination's volume fills up in the middle of the conversion (a
// file-size limit in a child process: writes beyond it fail with EFBIG).
TEST_F(ConversionTest, FullVolumeMidwayLeavesSourceAndBackupAlone) {
  std::string file = mFolder.File("f.db"), backup = mFolder.File("f.bak");
  MakeFile(file, kRoomyKeys);
  testing::WriteAll(backup, Bytes{7, 7});
  const Bytes before = ReadAll(file);
  ASSERT_GT(before.size(), 16 * 4096u);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {before.size() / 2, before.size() / 2};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    UniversalPath s = PathOf(file), b = PathOf(backup);
    unistring pw(u"pw");
    Error err = HBEncryptionHandler::TryEncryptDecryptFile(s, &b, nullptr, nullptr, nullptr, 0, 2,
                                                           &pw, nullptr, nullptr, 0, 4096, 4096);
    ::_exit(err.code == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the conversion reports the failed write";
  EXPECT_EQ(ReadAll(file), before);
  EXPECT_EQ(ReadAll(backup), (Bytes{7, 7}));
  EXPECT_TRUE(Strays({"f.db", "f.bak"}).empty());
}

TEST_F(ConversionTest, FullPagesAreSplitThroughACopy) {
  std::string file = mFolder.File("f.db"), backup = mFolder.File("f.bak");
  MakeFile(file, kFullKeys);
  const Bytes before = ReadAll(file);
  ASSERT_TRUE(HasFullPage(before));
  // A single attempt refuses the full page.
  UniversalPath s = PathOf(file);
  unistring pw(u"split pw");
  EXPECT_EQ(HBEncryptionHandler::TryEncryptDecryptFile(s, nullptr, nullptr, nullptr, nullptr, 0, 2,
                                                       &pw, nullptr, nullptr, 0, 4096, 4096)
                .code,
            20650);
  EXPECT_EQ(ReadAll(file), before);

  ASSERT_EQ(Convert(file, &backup, nullptr, nullptr, 0, 2, u"split pw").code, 0);
  EXPECT_EQ(ReadAll(backup), before);
  Bytes after = ReadAll(file);
  EXPECT_EQ(after[19], 'e');
  EXPECT_GT(after.size(), before.size()) << "split pages added";
  mPassword.password = u"split pw";
  EXPECT_EQ(WrongKeys(file, kFullKeys), 0);
  EXPECT_TRUE(Strays({"f.db", "f.bak"}).empty());
}

TEST_F(ConversionTest, PrepareFileForEncryption) {
  std::string full = mFolder.File("full.db"), roomy = mFolder.File("roomy.db"),
              enc = mFolder.File("enc.db");
  MakeFile(full, kFullKeys);
  MakeFile(roomy, kRoomyKeys);
  HBEncryptionInfo info;
  ASSERT_EQ(info.GenerateWithUserKeyAndType(u"pw", kHBEncryptionAES256, 1).code, 0);
  MakeFile(enc, 100, &info);
  const Bytes roomyBefore = ReadAll(roomy), encBefore = ReadAll(enc);

  EXPECT_EQ(HBEncryptionHandler::PrepareFileForEncryption(PathOf(full)).code, 0);
  EXPECT_FALSE(HasFullPage(ReadAll(full)));
  EXPECT_EQ(WrongKeys(full, kFullKeys), 0);
  // Nothing to do for a file with room everywhere or an encrypted one.
  EXPECT_EQ(HBEncryptionHandler::PrepareFileForEncryption(PathOf(roomy)).code, 0);
  EXPECT_EQ(ReadAll(roomy), roomyBefore);
  EXPECT_EQ(HBEncryptionHandler::PrepareFileForEncryption(PathOf(enc)).code, 0);
  EXPECT_EQ(ReadAll(enc), encBefore);
  EXPECT_TRUE(Strays({"full.db", "roomy.db", "enc.db"}).empty());
}

TEST_F(ConversionTest, EncryptMultiPartImage) {
  std::string plain = mFolder.File("plain.db"), out = mFolder.File("out.db");
  MakeFile(plain, kRoomyKeys);
  Bytes image = ReadAll(plain);
  image.resize(image.size() + 100);  // a partial page at the end
  HBEncryptionInfo info;
  uint64_t remaining = 1;

  // A part shorter than a page is left for the next call.
  Bytes small(image.begin(), image.begin() + 1000);
  const Bytes smallBefore = small;
  EXPECT_EQ(HBEncryptionHandler::EncryptMultiPart(small.data(), small.size(), 4096, 4096, u"pw",
                                                  "share", &info, remaining)
                .code,
            0);
  EXPECT_EQ(remaining, small.size());
  EXPECT_EQ(small, smallBefore);
  EXPECT_EQ(HBEncryptionHandler::EncryptMultiPart(image.data(), image.size(), 4096, 4096, u"pw",
                                                  "share", nullptr, remaining)
                .code,
            -1);

  ASSERT_EQ(HBEncryptionHandler::EncryptMultiPart(image.data(), image.size(), 4096, 4096, u"pw",
                                                  "share", &info, remaining)
                .code,
            0);
  EXPECT_EQ(remaining, 100u);
  EXPECT_EQ(info.GetEncryptionType(), kHBEncryptionAES256);
  EXPECT_TRUE(info.GetSharedID() == unistring(u"share"));
  image.resize(image.size() - 100);
  testing::WriteAll(out, image);
  mPassword.password = u"pw";
  EXPECT_EQ(WrongKeys(out, kRoomyKeys), 0);

  // A page without room for the trailer stops the encryption.
  MakeFile(mFolder.File("full.db"), kFullKeys);
  Bytes full = ReadAll(mFolder.File("full.db"));
  HBEncryptionInfo other;
  EXPECT_EQ(HBEncryptionHandler::EncryptMultiPart(full.data(), full.size(), 4096, 4096, u"pw",
                                                  "", &other, remaining)
                .code,
            20650);
}

}  // namespace
}  // namespace HBEncryptionHandler_test
}  // namespace Velmar
