#include "storage/Keyed/HBLogFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Cache/HBLog.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace HBLogFile_test {
namespace {

using testing::PatchByte;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;
using Type = HBLogRecord::Type;

uint64_t BE(const std::vector<uint8_t>& b, size_t off, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[off + i];
  return v;
}

int64_t SizeOf(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 ? st.st_size : -1;
}

std::vector<uint8_t> LogFilePattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

class HBLogFileTest : public ::testing::Test {
 protected:
  std::string Name(const char* n) { return mFolder.File(n); }

  // A closed log holding `records`.
  void MakeLog(const std::string& native, std::vector<HBLogRecord*> records, uint64_t start = 10) {
    HBLogFile log(PathOf(native));
    ASSERT_EQ(log.CreateOpen(u"db-uuid", start).code, 0);
    for (HBLogRecord* r : records) ASSERT_TRUE(log.AddNewRecord(r));
    ASSERT_EQ(log.Close(0).code, 0);
  }

  static bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  TempFolder mFolder;
};

TEST_F(HBLogFileTest, EmptyLogHasByteExactHeaderAndDumpsClean) {
  std::string native = Name("x.log");
  {
    HBLogFile log(PathOf(native));
    ASSERT_EQ(log.CreateOpen(u"ABC-123", 77).code, 0);
    // Between creation and closing the header shows no EndUTC.
    std::vector<uint8_t> open = ReadAll(native);
    ASSERT_EQ(open.size(), 176u);
    EXPECT_EQ(BE(open, 160, 8), 0u);
    EXPECT_GT(BE(open, 152, 8), 0u);
    ASSERT_EQ(log.Close(0x5A).code, 0);
  }
  std::vector<uint8_t> b = ReadAll(native);
  ASSERT_EQ(b.size(), 176u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), std::string("ABC-123\0", 8));
  for (size_t i = 8; i < 128; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(BE(b, 128, 8), 77u);  // EndMSN
  EXPECT_EQ(BE(b, 136, 8), 77u);  // StartMSN
  EXPECT_EQ(BE(b, 144, 4), 0u);   // nrec
  EXPECT_EQ(BE(b, 148, 4), 0x5Au);
  EXPECT_GE(BE(b, 160, 8), BE(b, 152, 8));
  EXPECT_EQ(BE(b, 168, 2), 1u);
  for (size_t i = 170; i < 176; ++i) EXPECT_EQ(b[i], 0) << i;

  HBLogFile back(PathOf(native));
  ASSERT_EQ(back.Open(File::Permission(0)).code, 0);
  EXPECT_EQ(back.GetUUID(), unistring(u"ABC-123"));
  EXPECT_EQ(back.GetFlags(), 0x5Au);
  EXPECT_EQ(back.GetRecordCount(), 0u);
  std::vector<std::string> lines;
  back.Dump(&lines);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "=== Start of redo log " + HBUtf8(PathOf(native).GetUserEntryFormat()));
  EXPECT_TRUE(HasLine(lines, "UUID ABC-123 StartMSN 77 EndMSN 77 nrec 0 flags 90 StartUTC "));
  EXPECT_FALSE(HasLine(lines, "***"));
  EXPECT_TRUE(HasLine(lines, "=== End of redo log "));
}

TEST_F(HBLogFileTest, RecordsRoundTripWithExactLayout) {
  std::string native = Name("r.log");
  std::vector<uint8_t> page = LogFilePattern(4096, 3);
  std::vector<uint8_t> oversized = LogFilePattern(5000, 9);
  std::vector<uint8_t> small = LogFilePattern(100, 1);
  MakeLog(native, {
                      new HBLogRecord(20, 5, page.data(), 4096),
                      new HBLogRecord(25, 6, oversized.data(), 5000),  // keeps 4096
                      new HBLogRecord(Type::kEndOfFile, 42, 22),
                      new HBLogRecord(21, 7, small.data(), 100),
                  });
  std::vector<uint8_t> b = ReadAll(native);
  ASSERT_EQ(b.size(), 176u + 4112 + 4112 + 16 + 116);
  EXPECT_EQ(BE(b, 128, 8), 25u);  // EndMSN: highest LSN, not the last
  EXPECT_EQ(BE(b, 144, 4), 4u);
  // First record header: LSN, page, length, type.
  EXPECT_EQ(BE(b, 176, 8), 20u);
  EXPECT_EQ(BE(b, 184, 4), 5u);
  EXPECT_EQ(BE(b, 188, 2), 4096u);
  EXPECT_EQ(BE(b, 190, 2), 1u);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), b.begin() + 192));

  struct Want {
    uint64_t lsn;
    uint32_t page;
    uint16_t len;
    uint16_t type;
    const uint8_t* content;
  } want[] = {{20, 5, 4096, 1, page.data()},
              {25, 6, 4096, 1, oversized.data()},
              {22, 42, 0, 4, nullptr},
              {21, 7, 100, 1, small.data()}};
  HBLogFile log(PathOf(native));
  ASSERT_EQ(log.Open(File::Permission(0)).code, 0);
  for (const Want& w : want) {
    std::unique_ptr<HBLogRecord> r = log.GetNextLogRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mLSN, w.lsn);
    EXPECT_EQ(r->mPage, w.page);
    EXPECT_EQ(r->mLen, w.len);
    EXPECT_EQ(r->mType, w.type);
    if (w.content) {
      EXPECT_EQ(std::memcmp(r->mContent, w.content, w.len), 0);
    }
    for (size_t i = w.len; i < HBLogRecord::RecordContentSize; ++i) ASSERT_EQ(r->mContent[i], 0);
  }
  EXPECT_FALSE(log.GetNextLogRecord());
}

TEST_F(HBLogFileTest, WritesEndOnSixtyFourKiBBoundaries) {
  std::string native = Name("w.log");
  std::vector<uint8_t> page = LogFilePattern(4096, 5);
  HBLogFile log(PathOf(native));
  ASSERT_EQ(log.CreateOpen(u"u", 1).code, 0);
  // 15 full records (61680 bytes) stay buffered; the 16th crosses the first
  // boundary, which lies 65360 bytes after the header.
  int added = 0;
  for (; added < 15; ++added) ASSERT_TRUE(log.AddNewRecord(new HBLogRecord(added + 2, added, page.data(), 4096)));
  EXPECT_EQ(SizeOf(native), 176);
  ASSERT_TRUE(log.AddNewRecord(new HBLogRecord(100, 15, page.data(), 4096)));
  ++added;
  EXPECT_EQ(SizeOf(native), 65536);
  // The next write is a whole 64 KiB piece.
  while (SizeOf(native) == 65536) {
    ASSERT_TRUE(log.AddNewRecord(new HBLogRecord(200 + added, added, page.data(), 4096)));
    ++added;
  }
  EXPECT_EQ(SizeOf(native), 131072);
  ASSERT_EQ(log.Close(0).code, 0);
  EXPECT_EQ(SizeOf(native), 176 + added * 4112);

  HBLogFile back(PathOf(native));
  ASSERT_EQ(back.Open(File::Permission(0)).code, 0);
  int read = 0;
  while (auto r = back.GetNextLogRecord()) {
    ASSERT_EQ(r->mPage, static_cast<uint32_t>(read));
    ASSERT_EQ(std::memcmp(r->mContent, page.data(), 4096), 0);
    ++read;
  }
  EXPECT_EQ(read, added);
}

TEST_F(HBLogFileTest, LongUUIDIsCutAtACharacterBoundary) {
  struct Case {
    unistring uuid;
    unistring expected;
    bool zeroByte;
  } cases[] = {
      // 65 two-byte characters: 128 bytes kept, no zero byte.
      {unistring(std::u16string(65, u'\u00E9')), unistring(std::u16string(64, u'\u00E9')), false},
      // 43 three-byte characters: 126 bytes kept, then zeros.
      {unistring(std::u16string(43, u'\u20AC')), unistring(std::u16string(42, u'\u20AC')), true},
  };
  for (const Case& c : cases) {
    std::string native = Name("u.log");
    {
      HBLogFile log(PathOf(native));
      ASSERT_EQ(log.CreateOpen(c.uuid, 1).code, 0);
      ASSERT_EQ(log.Close(0).code, 0);
    }
    std::vector<uint8_t> b = ReadAll(native);
    ASSERT_EQ(b.size(), 176u);
    EXPECT_EQ(b[127] == 0, c.zeroByte);
    HBLogFile back(PathOf(native));
    ASSERT_EQ(back.Open(File::Permission(0)).code, 0);
    EXPECT_EQ(back.GetUUID(), c.expected);
  }
}

TEST_F(HBLogFileTest, DamagedHeaderGives807) {
  std::string good = Name("g.log");
  MakeLog(good, {});
  std::vector<uint8_t> header = ReadAll(good);
  std::vector<uint8_t> version2 = header;
  version2[169] = 2;
  std::vector<uint8_t> version0 = header;
  version0[169] = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"version 2", version2},
      {"version 0", version0},
      {"100 bytes", std::vector<uint8_t>(header.begin(), header.begin() + 100)},
      {"175 bytes", std::vector<uint8_t>(header.begin(), header.begin() + 175)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    std::string native = Name("d.log");
    WriteAll(native, c.bytes);
    HBLogFile log(PathOf(native));
    EXPECT_EQ(log.Open(File::Permission(0)).code, 807) << c.what;
  }
}

TEST_F(HBLogFileTest, TruncatedOrDamagedLogEndsTheReading) {
  std::string native = Name("t.log");
  std::vector<uint8_t> page = LogFilePattern(4096, 2);
  MakeLog(native, {new HBLogRecord(11, 1, page.data(), 4096), new HBLogRecord(12, 2, page.data(), 4096),
                   new HBLogRecord(13, 3, page.data(), 4096)});
  std::vector<uint8_t> full = ReadAll(native);
  const size_t third = 176 + 2 * 4112;

  std::vector<uint8_t> twoOfThree(full.begin(), full.begin() + third);
  std::vector<uint8_t> cutContent(full.begin(), full.begin() + third + 16 + 1000);
  std::vector<uint8_t> cutHeader(full.begin(), full.begin() + third + 10);
  std::vector<uint8_t> hugeLen = full;
  hugeLen[third + 12] = 0xFF;  // Len 0xFF00: beyond a page
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"two of three records", twoOfThree},
               {"content cut off", cutContent},
               {"record header cut off", cutHeader},
               {"length beyond a page", hugeLen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = Name("td.log");
    WriteAll(damaged, c.bytes);
    HBLogFile log(PathOf(damaged));
    ASSERT_EQ(log.Open(File::Permission(0)).code, 0);
    EXPECT_EQ(log.GetRecordCount(), 3u);
    ASSERT_TRUE(log.GetNextLogRecord());
    ASSERT_TRUE(log.GetNextLogRecord());
    EXPECT_FALSE(log.GetNextLogRecord());
    EXPECT_EQ(log.GetRecordsRead(), 2u);
  }

  WriteAll(native, twoOfThree);
  HBLogFile log(PathOf(native));
  ASSERT_EQ(log.Open(File::Permission(0)).code, 0);
  std::vector<std::string> lines;
  log.Dump(&lines);
  EXPECT_TRUE(HasLine(lines, "*** Ending record count 2 doesn't match header count 3"));
  EXPECT_FALSE(HasLine(lines, "*** Ending position"));
}

TEST_F(HBLogFileTest, ContainerChangesAreCopiedAndFailedCopiesAreNotCounted) {
  std::string root = mFolder.Path() + "/remote";
  std::filesystem::create_directories(root + "/box/sub");
  {
    std::ofstream(root + "/box/sub/c.dat") << "container bytes";
  }
  std::string native = Name("x.log");
  HBLogFile log(PathOf(native));
  ASSERT_EQ(log.CreateOpen(u"u", 5).code, 0);
  unistring uroot(root + "/", Unicode::kEncoding_UTF8);

  auto* copied = new HBLogRecord(30, uroot, u"box/", u"sub/", u"c.dat", Type::kRemoteContainer);
  unistring texts[5];
  ASSERT_TRUE(copied->GetRemoteContainerFileInfo(texts));
  const std::string uniqueName = HBUtf8(texts[4]);
  ASSERT_GT(uniqueName.size(), 6u);
  EXPECT_EQ(uniqueName.substr(uniqueName.size() - 6), "_c.dat");
  EXPECT_TRUE(log.AddNewRecord(copied));
  EXPECT_EQ(log.GetRecordCount(), 1u);
  std::ifstream in(mFolder.Path() + "/x_log/" + uniqueName);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "container bytes");

  // A missing container drops the record without counting it.
  EXPECT_FALSE(log.AddNewRecord(
      new HBLogRecord(99, uroot, u"box/", u"sub/", u"gone.dat", Type::kRemoteContainer)));
  EXPECT_EQ(log.GetRecordCount(), 1u);
  EXPECT_EQ(log.GetEndMSN(), 30u);
  // The same change recorded without copying needs no file.
  EXPECT_TRUE(log.AddNewRecord(
      new HBLogRecord(31, uroot, u"box/", u"sub/", u"gone.dat", Type::kRemoteContainerNoCopy)));
  ASSERT_EQ(log.Close(0).code, 0);

  HBLogFile back(PathOf(native));
  ASSERT_EQ(back.Open(File::Permission(0)).code, 0);
  EXPECT_EQ(back.GetRecordCount(), 2u);
  EXPECT_EQ(back.GetEndMSN(), 31u);
  uint16_t types[] = {2, 3};
  for (uint16_t t : types) {
    auto r = back.GetNextLogRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mType, t);
    ASSERT_TRUE(r->GetRemoteContainerFileInfo(texts));
    EXPECT_EQ(texts[1], unistring(u"box/"));
  }
  EXPECT_FALSE(back.GetNextLogRecord());
}

TEST_F(HBLogFileTest, FailedWriteLeavesTheRecordUncounted) {
  std::string native = Name("f.log");
  MakeLog(native, {}, 3);
  // Opened read-only, so the write at the first 64 KiB boundary fails.
  HBLogFile log(PathOf(native));
  ASSERT_EQ(log.Open(File::Permission(0)).code, 0);
  std::vector<uint8_t> page = LogFilePattern(4096, 4);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(log.AddNewRecord(new HBLogRecord(10 + i, i, page.data(), 4096)));
  EXPECT_FALSE(log.AddNewRecord(new HBLogRecord(500, 15, page.data(), 4096)));
  EXPECT_EQ(log.GetRecordCount(), 15u);
  EXPECT_EQ(log.GetEndMSN(), 24u);
  // What stays buffered is whole records only: another record fails again
  // rather than landing after a torn one.
  EXPECT_FALSE(log.AddNewRecord(new HBLogRecord(501, 16, page.data(), 4096)));
  EXPECT_EQ(log.GetRecordCount(), 15u);
}

TEST(HBLogRecordTest, TextsStoreAndReadBack) {
  struct Case {
    const char* what;
    std::vector<unistring> texts;
    bool ok;
    uint16_t len;
  } cases[] = {
      {"plain", {u"a", u"bc", u""}, true, 2 + 3 + 1},
      {"non-ascii", {u"\u00E9", u"\U0001F600"}, true, 3 + 5},
      {"none", {}, false, 0},
      {"unpaired surrogate", {u"a", unistring(std::u16string(1, char16_t(0xD800)))}, false, 0},
      // 4095 bytes of text and its zero fill the content; the next has no room.
      {"full", {unistring(std::u16string(4095, u'x')), u"y"}, false, 0},
      {"cut to fit", {unistring(std::u16string(5000, u'x'))}, true, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HBLogRecord r(1, Type::kRemoteContainerNoCopy, 0);
    ASSERT_EQ(r.SetStringsFromBuffer(c.texts), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.mLen, c.len);
    std::vector<unistring> back(c.texts.size());
    ASSERT_TRUE(r.GetStringsFromBuffer(back.data(), static_cast<uint32_t>(back.size())));
    if (c.len < 4096) {
      EXPECT_EQ(back, c.texts);
    }
    EXPECT_FALSE(r.GetStringsFromBuffer(back.data(), static_cast<uint32_t>(back.size()) + 1));
  }

  HBLogRecord bad(1, Type::kRemoteContainer, 4);
  const uint8_t overlong[] = {0xC0, 0x80, 'a', 0};
  std::memcpy(bad.mContent, overlong, 4);
  unistring out;
  EXPECT_FALSE(bad.GetStringsFromBuffer(&out, 1));
  // Page records carry no container texts.
  HBLogRecord page(1, 2, nullptr, 0);
  unistring five[5];
  EXPECT_FALSE(page.GetRemoteContainerFileInfo(five));
}

// A database file with a log attached records each page image it writes and
// each new length, and detaching closes the log with "still open" set.
TEST(HBFileRedoLogTest, AttachedLogRecordsPageWritesAndLength) {
  TempFolder folder;
  testing::EngineScope engine(false);
  const std::string db = folder.File("a.qnr12");
  const std::string logPath = folder.File("a.log");
  HBFile file(PathOf(db));
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  ASSERT_EQ(file.SetLogFile(PathOf(logPath)).code, 0);
  EXPECT_EQ(file.GetLogFilePath(), PathOf(logPath));
  EXPECT_EQ(file.SetLogFile(PathOf(logPath)).code, 0);  // same path: kept
  ASSERT_NE(testing::NewStampedPage(engine.Cache(), file, 7), 0u);
  ASSERT_EQ(file.Flush().code, 0);
  uint32_t pages = 0;
  ASSERT_EQ(file.GetPagedEOF(pages, 4096).code, 0);
  ASSERT_EQ(file.SetPagedEOF(pages, 4096).code, 0);
  ASSERT_EQ(file.SetLogFile(UniversalPath()).code, 0);
  EXPECT_EQ(file.GetLogFilePath(), UniversalPath());

  const std::vector<uint8_t> bytes = ReadAll(db);
  HBLogFile log(PathOf(logPath));
  ASSERT_EQ(log.Open(File::Permission(0)).code, 0);
  EXPECT_EQ(log.GetUUID(), unistring(u"a"));
  EXPECT_EQ(log.GetFlags(), 1u);
  int pageRecords = 0;
  bool sawLength = false;
  while (auto r = log.GetNextLogRecord()) {
    if (r->mType == 4) {
      EXPECT_EQ(r->mPage, pages);
      sawLength = true;
      continue;
    }
    ASSERT_EQ(r->mType, 1);
    ++pageRecords;
    // The logged image is the one that reached the file.
    bool found = false;
    for (size_t off = 0; off + r->mLen <= bytes.size() && !found; off += 512)
      found = std::memcmp(bytes.data() + off, r->mContent, r->mLen) == 0;
    EXPECT_TRUE(found) << "page " << r->mPage;
  }
  EXPECT_GT(pageRecords, 0);
  EXPECT_TRUE(sawLength);
  EXPECT_EQ(log.GetRecordsRead(), log.GetRecordCount());
  ASSERT_EQ(file.Close().code, 0);
}

// Replaying a log on a copy taken before the changes brings the copy to the
// changed pages and change counter.
TEST(HBFileRedoLogTest, ApplyingTheLogReplaysPagesOnAnOlderCopy) {
  TempFolder folder;
  testing::EngineScope engine(false);
  const std::string db = folder.File("a.qnr12");
  const std::string copy = folder.File("b.qnr12");
  const std::string logPath = folder.File("a.log");
  uint32_t pageNum = 0;
  uint64_t scn = 0;
  {
    HBFile file(PathOf(db));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    ASSERT_EQ(file.Close().code, 0);
    std::filesystem::copy_file(db, copy);
    ASSERT_EQ(file.Open(File::Permission(3)).code, 0);
    ASSERT_EQ(file.SetLogFile(PathOf(logPath)).code, 0);
    pageNum = testing::NewStampedPage(engine.Cache(), file, 9);
    ASSERT_NE(pageNum, 0u);
    ASSERT_EQ(file.Flush().code, 0);
    scn = file.GetSCN();
    ASSERT_EQ(file.SetLogFile(UniversalPath()).code, 0);
    ASSERT_EQ(file.Close().code, 0);
  }
  HBFile target(PathOf(copy));
  ASSERT_EQ(target.Open(File::Permission(3)).code, 0);
  HBLogFile log(PathOf(logPath));
  ASSERT_EQ(log.Open(File::Permission(0)).code, 0);
  while (auto r = log.GetNextLogRecord()) ASSERT_EQ(target.ApplyRedoLog(*r).code, 0);
  EXPECT_GE(target.GetSCN(), log.GetEndMSN());
  EXPECT_GE(target.GetSCN(), scn);
  EXPECT_EQ(testing::ReadStamp(engine.Cache(), target, pageNum), 9);
  // A page record for page 0 would land before the first page.
  HBLogRecord bad(1, 0, nullptr, 0);
  EXPECT_EQ(target.ApplyRedoLog(bad).code, 807);
  ASSERT_EQ(target.Close().code, 0);
}

TEST(HBFileRedoLogTest, RemoteContainerChangesAreLoggedRelativeToTheFileFolder) {
  TempFolder folder;
  testing::EngineScope engine(false);
  std::filesystem::create_directories(folder.Path() + "/box");
  { std::ofstream(folder.Path() + "/box/c.dat") << "remote"; }
  const unistring base(folder.Path() + "/", Unicode::kEncoding_UTF8);
  HBFile file(PathOf(folder.File("a.qnr12")));
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  EXPECT_TRUE(file.AddRedoLogForRemoteStorageChange(base + u"box/", u"", u"c.dat", false))
      << "nothing to do without a log";
  ASSERT_EQ(file.SetLogFile(PathOf(folder.File("a.log"))).code, 0);

  struct Case {
    const char* what;
    unistring path;
    const char16_t* name;
    bool noCopy;
    bool ok;
  } cases[] = {
      {"copied", base + u"box/", u"c.dat", false, true},
      {"not copied, missing file", base + u"box/", u"gone.dat", true, true},
      {"missing file to copy", base + u"box/", u"gone.dat", false, false},
      {"outside the folder", unistring(u"/elsewhere/box/"), u"c.dat", true, false},
      {"folder twice", base + base.substr(1) + u"box/", u"c.dat", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(file.AddRedoLogForRemoteStorageChange(c.path, u"", c.name, c.noCopy), c.ok) << c.what;
  ASSERT_EQ(file.SetLogFile(UniversalPath()).code, 0);

  HBLogFile log(PathOf(folder.File("a.log")));
  ASSERT_EQ(log.Open(File::Permission(0)).code, 0);
  EXPECT_EQ(log.GetRecordCount(), 2u);
  uint16_t types[] = {2, 3};
  for (uint16_t t : types) {
    auto r = log.GetNextLogRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mType, t);
    unistring texts[5];
    ASSERT_TRUE(r->GetRemoteContainerFileInfo(texts));
    EXPECT_EQ(texts[0], base);
    EXPECT_EQ(texts[1], unistring(u"box/"));
    if (t == 2) {
      std::ifstream in(folder.Path() + "/a_log/" + HBUtf8(texts[4]));
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, "remote");
    }
  }
  ASSERT_EQ(file.Close().code, 0);
}

}  // namespace
}  // namespace HBLogFile_test
}  // namespace Velmar
