// Zip archives: exact records, interoperability with the zip and unzip
// tools, the name index, and damaged archives.
#include "storage/VFS/ZipFileSystem.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/VFS/qnfs.h"

namespace ZipFileSystem_test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

struct Written {
  std::string bytes;
  uint16_t time = 0;
  uint16_t date = 0;
};

// Writes `files` through "zipw" into a memory stream, each stream released
// right after its bytes are written.
Written WriteArchive(const Files& files) {
  Written result;
  qnfs_fs_t mem = qnfs_create_fs(QNFS_FS_MEMO, nullptr);
  QNFSMemSpec spec = {nullptr, 0};
  qnfs_path_t memPath = qnfs_create_path_internal(mem, QNFS_PATH_MEMO, &spec);
  qnfs_stream_t out = qnfs_fopen(memPath, "w+");
  qnfs_fs_t zip = qnfs_create_fs(QNFS_FS_ZIPW, out);
  auto* wo = dynamic_cast<qnfs_imp::CZipWOFileSystem*>(qnfs_imp::FromHandle(zip));
  result.time = wo->DosTime();
  result.date = wo->DosDate();
  for (const auto& [name, content] : files) {
    qnfs_path_t p = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, name.c_str());
    qnfs_stream_t s = qnfs_fopen(p, "w");
    EXPECT_NE(s, nullptr) << name;
    EXPECT_EQ(qnfs_fwrite(content.data(), 1, content.size(), s), content.size());
    qnfs_release(s);
    qnfs_release(p);
  }
  qnfs_release(zip);
  result.bytes.resize(static_cast<size_t>(qnfs_length(out)));
  qnfs_frewind(out);
  qnfs_fread(result.bytes.data(), 1, result.bytes.size(), out);
  qnfs_release(out);
  qnfs_release(memPath);
  qnfs_release(mem);
  return result;
}

// A read-only zip file system over a copy of `bytes` in memory.
class Archive {
 public:
  explicit Archive(std::string bytes) : mBytes(std::move(bytes)) {
    mMem = qnfs_create_fs(QNFS_FS_MEMO, nullptr);
    QNFSMemSpec spec = {mBytes.empty() ? reinterpret_cast<void*>(UINTPTR_MAX) : mBytes.data(),
                        mBytes.size()};
    mPath = qnfs_create_path_internal(mMem, QNFS_PATH_MEMO, &spec);
    mStream = qnfs_fopen(mPath, "r");
    mFS = qnfs_create_fs(QNFS_FS_ZIPR, mStream);
  }
  ~Archive() {
    qnfs_release(mFS);
    qnfs_release(mStream);
    qnfs_release(mPath);
    qnfs_release(mMem);
  }
  qnfs_fs_t fs() const { return mFS; }
  int FsError() const { return qnfs_get_last_error(mFS); }

  // The entry's bytes; *error gets the path's last error.
  std::string Read(const std::string& name, int* error = nullptr) {
    qnfs_path_t p = qnfs_create_path_internal(mFS, QNFS_PATH_CHAR, name.c_str());
    qnfs_stream_t s = qnfs_fopen(p, "r");
    if (error) *error = qnfs_get_last_error(p);
    qnfs_release(p);
    return Drain(s);
  }
  static std::string Drain(qnfs_stream_t s) {
    if (!s) return "<none>";
    std::string content;
    char buffer[1000];
    size_t got;
    while ((got = qnfs_fread(buffer, 1, sizeof buffer, s)) > 0) content.append(buffer, got);
    qnfs_release(s);
    return content;
  }
  // name:type of each child of a directory text.
  std::string List(const char* directory) {
    qnfs_path_t p = directory ? qnfs_create_path_internal(mFS, QNFS_PATH_CHAR, directory)
                              : qnfs_create_path_internal(mFS, QNFS_PATH_NULL, nullptr);
    qnfs_dir_t d = qnfs_opendir(p);
    qnfs_release(p);
    if (!d) return "<none>";
    std::string listing;
    while (qnfs_dirent_t e = qnfs_readdir(d)) {
      listing += std::string(qnfs_dirent_get_name(e)) + ":" +
                 std::to_string(qnfs_dirent_get_type(e)) + " ";
      qnfs_release(e);
    }
    qnfs_release(d);
    return listing;
  }

 private:
  std::string mBytes;
  qnfs_fs_t mMem, mPath, mStream, mFS;
};

std::string RawDeflate(const std::string& input) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, input.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string LE16(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string LE32(uint32_t v) { return LE16(v & 0xFFFF) + LE16(v >> 16); }
void Patch16(std::string& s, size_t at, uint32_t v) { s.replace(at, 2, LE16(v)); }
void Patch32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, LE32(v)); }

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override { qnfs_startup(nullptr); }
  void TearDown() override { qnfs_shutdown(); }
};

TEST_F(ZipTest, WrittenRecordsAreByteExact) {
  Written w = WriteArchive({{"z.txt", "abc"}, {"dir/empty", ""}, {"a.txt", "abc"}});
  const std::string abc = RawDeflate("abc");
  ASSERT_EQ(RawDeflate(""), std::string("\x03\x00", 2));
  std::string expected;
  std::vector<std::string> central;
  struct E {
    std::string name, data;
    uint32_t crc;
    uint32_t size;
  };
  const E entries[] = {{"z.txt", abc, 0x352441C2, 3}, {"dir/empty", RawDeflate(""), 0, 0},
                       {"a.txt", abc, 0x352441C2, 3}};
  for (const E& e : entries) {
    uint32_t offset = static_cast<uint32_t>(expected.size());
    std::string common = LE16(20) + LE16(0x0006) + LE16(8) + LE16(w.time) + LE16(w.date) +
                         LE32(e.crc) + LE32(static_cast<uint32_t>(e.data.size())) +
                         LE32(e.size) + LE16(static_cast<uint32_t>(e.name.size())) + LE16(0);
    expected += LE32(0x04034B50) + common + e.name + e.data;
    central.push_back(LE32(0x02014B50) + LE16(0) + common + LE16(0) + LE16(0) + LE16(0) +
                      LE32(0) + LE32(offset) + e.name);
  }
  uint32_t directoryOffset = static_cast<uint32_t>(expected.size());
  uint32_t directorySize = 0;
  for (const auto& c : central) {
    expected += c;
    directorySize += static_cast<uint32_t>(c.size());
  }
  expected += LE32(0x06054B50) + LE16(0) + LE16(0) + LE16(3) + LE16(3) + LE32(directorySize) +
              LE32(directoryOffset) + LE16(0);
  EXPECT_EQ(w.bytes, expected);
  // The CRC of "abc" is stored as C2 41 24 35.
  EXPECT_EQ(w.bytes.substr(14, 4), std::string("\xC2\x41\x24\x35", 4));

  // DOS time and date describe the local time of writing.
  EXPECT_LT(w.time >> 11, 24);
  EXPECT_LT((w.time >> 5) & 63, 60);
  EXPECT_GE(w.date >> 9, 2026 - 1980);

  Archive back(w.bytes);
  EXPECT_EQ(back.FsError(), 0);
  EXPECT_EQ(back.Read("z.txt"), "abc");
  EXPECT_EQ(back.Read("dir/empty"), "");
  EXPECT_EQ(back.List(nullptr), "a.txt:8 dir:4 z.txt:8 ");
}

TEST_F(ZipTest, EntriesAreWrittenInTheOrderTheirStreamsAreReleased) {
  qnfs_fs_t mem = qnfs_create_fs(QNFS_FS_MEMO, nullptr);
  QNFSMemSpec spec = {nullptr, 0};
  qnfs_path_t memPath = qnfs_create_path_internal(mem, QNFS_PATH_MEMO, &spec);
  qnfs_stream_t out = qnfs_fopen(memPath, "w+");
  qnfs_fs_t zip = qnfs_create_fs(QNFS_FS_ZIPW, out);
  qnfs_path_t zp = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, "z.txt");
  qnfs_path_t ap = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, "a.txt");
  qnfs_stream_t zs = qnfs_fopen(zp, "w");
  qnfs_stream_t as = qnfs_fopen(ap, "w");
  EXPECT_EQ(qnfs_fopen(ap, "w"), nullptr);  // a second stream for a written name
  EXPECT_EQ(qnfs_get_last_error(ap), EEXIST);
  qnfs_path_t bad = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, "../evil");
  EXPECT_EQ(qnfs_fopen(bad, "w"), nullptr);
  EXPECT_EQ(qnfs_get_last_error(bad), EINVAL);
  qnfs_release(bad);
  // The index lists what was opened so far.
  qnfs_path_t root = qnfs_create_path_internal(zip, QNFS_PATH_NULL, nullptr);
  qnfs_dir_t d = qnfs_opendir(root);
  qnfs_dirent_t first = qnfs_readdir(d);
  EXPECT_STREQ(qnfs_dirent_get_name(first), "a.txt");
  EXPECT_EQ(qnfs_imp::FromHandle(d) ? dynamic_cast<qnfs_imp::IDirIterator*>(
                                          qnfs_imp::FromHandle(d))->Close()
                                    : -1,
            1);
  qnfs_release(first);
  qnfs_release(d);
  qnfs_release(root);

  qnfs_fwrite("A", 1, 1, as);
  qnfs_fwrite("Z", 1, 1, zs);
  qnfs_stream_t clone = qnfs_imp::ToHandle(
      dynamic_cast<qnfs_imp::IFileStream*>(qnfs_imp::FromHandle(as))->CloneStream());
  qnfs_release(as);
  EXPECT_EQ(qnfs_length(out), 0);  // the clone still holds a.txt open
  qnfs_release(clone);
  qnfs_release(zs);
  qnfs_release(zp);
  qnfs_release(ap);
  qnfs_release(zip);

  std::string bytes(static_cast<size_t>(qnfs_length(out)), '\0');
  qnfs_frewind(out);
  qnfs_fread(bytes.data(), 1, bytes.size(), out);
  size_t localA = bytes.find("a.txt"), localZ = bytes.find("z.txt");
  size_t centralA = bytes.find("a.txt", localZ + 1), centralZ = bytes.find("z.txt", centralA);
  EXPECT_LT(localA, localZ);
  EXPECT_LT(localZ, centralA);
  EXPECT_NE(centralZ, std::string::npos);
  qnfs_release(out);
  qnfs_release(memPath);
  qnfs_release(mem);

  Archive back(bytes);
  EXPECT_EQ(back.Read("a.txt"), "A");
  EXPECT_EQ(back.Read("z.txt"), "Z");
}

TEST_F(ZipTest, IndexListsImplicitDirectoriesAndOpensByOffset) {
  Written w = WriteArchive({{"a/b.txt", "bee"}});
  Archive archive(w.bytes);
  EXPECT_EQ(archive.List(nullptr), "a:4 ");
  EXPECT_EQ(archive.List("a/"), "b.txt:8 ");
  EXPECT_EQ(archive.List("a"), "<none>");  // directory texts end in "/"
  EXPECT_EQ(archive.List("nope/"), "<none>");
  int error = 0;
  EXPECT_EQ(archive.Read("a/missing", &error), "<none>");
  EXPECT_EQ(error, ENOENT);

  qnfs_path_t top = qnfs_create_path_internal(archive.fs(), QNFS_PATH_NULL, nullptr);
  qnfs_stream_t s = qnfs_openstreamindir(top, "a", "r");
  EXPECT_EQ(s, nullptr);
  qnfs_dir_t d = qnfs_opensubdir(top, "a");
  ASSERT_NE(d, nullptr);
  qnfs_path_t sub = qnfs_createsubpath(d, "b.txt");
  qnfs_path_remove_last_component(sub);
  qnfs_path_append_component(sub, "b.txt", 0);
  EXPECT_EQ(Archive::Drain(qnfs_fopen(sub, "r")), "bee");
  qnfs_release(sub);
  qnfs_release(d);
  qnfs_release(top);

  int64_t offset = 0;
  qnfs_path_t local = qnfs_create_path_internal(archive.fs(), QNFS_PATH_LONG, &offset);
  char text[32];
  qnfs_path_copy_to_utf8(local, sizeof text, nullptr, text);
  EXPECT_STREQ(text, "__zip/offset32/00000000");
  s = qnfs_fopen(local, "r");
  EXPECT_EQ(qnfs_imp::FromHandle(s) ? dynamic_cast<qnfs_imp::IFileStream*>(
                                          qnfs_imp::FromHandle(s))->Fileno()
                                    : -1,
            0);
  EXPECT_EQ(Archive::Drain(s), "bee");
  qnfs_release(local);
  offset = 7;
  local = qnfs_create_path_internal(archive.fs(), QNFS_PATH_LONG, &offset);
  EXPECT_EQ(qnfs_fopen(local, "r"), nullptr);
  EXPECT_EQ(qnfs_get_last_error(local), EBADMSG);
  qnfs_release(local);
}

TEST_F(ZipTest, IndexEntriesReplaceByNameAndListInOrderOfAddition) {
  qnfs_imp::CZipIndirectory index;
  auto add = [&](const char* name) {
    qnfs_imp::QNFSRef<qnfs_imp::CZipEntry> e(new qnfs_imp::CZipEntry());
    e->SetFullName(name);
    return index.AddEntry(e.get());
  };
  EXPECT_EQ(add("x/y"), 0);
  EXPECT_EQ(add("x/"), 1);
  EXPECT_EQ(add("x/y"), 0);
  EXPECT_EQ(index.FindDirectory("/")->at("x"), 1);  // -1 replaced by the later entry
  EXPECT_EQ(index.Count(), 2u);
  EXPECT_STREQ(index.EntryAt(1)->GetName(), "x");
  EXPECT_EQ(index.EntryAt(1)->GetType(), 4);
}

TEST_F(ZipTest, DataDescriptorTrailerCommentAndMissingTrailer) {
  std::string content(5000, 'q');
  for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
  Written w = WriteArchive({{"d.bin", content}, {"e.txt", "second"}});

  // Sizes only in the central record (flag bit 3, zeros in the local header).
  std::string descriptor = w.bytes;
  Patch16(descriptor, 6, 0x0008 | 0x0006);
  Patch32(descriptor, 14, 0);
  Patch32(descriptor, 18, 0);
  Patch32(descriptor, 22, 0);
  EXPECT_EQ(Archive(descriptor).Read("d.bin"), content);

  // A comment after the trailer is found by the backward search.
  std::string commented = w.bytes;
  Patch16(commented, commented.size() - 2, 300);
  commented += std::string(300, 'c');
  Archive withComment(commented);
  EXPECT_EQ(withComment.FsError(), 0);
  EXPECT_EQ(withComment.Read("e.txt"), "second");

  // No central directory at all: the local headers are walked.
  size_t central = w.bytes.find(std::string("PK\x01\x02", 4));
  Archive walked(w.bytes.substr(0, central));
  EXPECT_EQ(walked.Read("d.bin"), content);
  EXPECT_EQ(walked.Read("e.txt"), "second");
}

struct Damage {
  const char* what;
  void (*apply)(std::string& archive);
  int fsError;           // last error of the file system
  const char* listing;   // top directory
  int openError;         // last error after opening "x.txt"
};

size_t CentralOf(const std::string& a) { return a.find(std::string("PK\x01\x02", 4)); }
size_t TrailerOf(const std::string& a) { return a.size() - 22; }

const Damage kDamage[] = {
    {"bad local signature", [](std::string& a) { a[0] = 'X'; }, 0, "x.txt:8 y.txt:8 ", EBADMSG},
    {"local offset past the end",
     [](std::string& a) { Patch32(a, CentralOf(a) + 42, 0x7FFFFFF0); }, 0, "x.txt:8 y.txt:8 ",
     EBADMSG},
    {"compressed size past the end", [](std::string& a) { Patch32(a, 18, 0x00FFFFFF); }, 0,
     "x.txt:8 y.txt:8 ", EBADMSG},
    {"deflate data altered", [](std::string& a) { a[30 + 5 + 2] ^= 0x55; }, 0,
     "x.txt:8 y.txt:8 ", EBADMSG},
    {"uncompressed size wrong", [](std::string& a) { Patch32(a, 22, 3); }, 0,
     "x.txt:8 y.txt:8 ", EBADMSG},
    {"unsupported method",
     [](std::string& a) { Patch16(a, 8, 12); }, 0, "x.txt:8 y.txt:8 ", ENOTSUP},
    {"encrypted entry", [](std::string& a) { Patch16(a, 6, 0x0007); }, 0, "x.txt:8 y.txt:8 ",
     ENOTSUP},
    {"directory offset past the trailer",
     [](std::string& a) { Patch32(a, TrailerOf(a) + 16, 0x00FFFFFF); }, EBADMSG, "<none>",
     ENOENT},
    {"more entries than records",
     [](std::string& a) { Patch16(a, TrailerOf(a) + 10, 9); }, EBADMSG, "x.txt:8 y.txt:8 ", 0},
    {"central name longer than the directory",
     [](std::string& a) { Patch16(a, CentralOf(a) + 28, 0xFFFF); }, EBADMSG, "<none>",
     ENOENT},
    {"name climbing out", [](std::string& a) { a.replace(CentralOf(a) + 46, 5, "../xx"); },
     EBADMSG, "y.txt:8 ", ENOENT},
    {"absolute name", [](std::string& a) { a.replace(CentralOf(a) + 46, 5, "/x.tx"); }, EBADMSG,
     "y.txt:8 ", ENOENT},
    {"name with a zero byte",
     [](std::string& a) { a[CentralOf(a) + 46 + 1] = '\0'; }, EBADMSG, "y.txt:8 ", ENOENT},
    {"truncated inside the trailer", [](std::string& a) { a.resize(a.size() - 5); }, 0,
     "x.txt:8 y.txt:8 ", 0},
    {"empty archive", [](std::string& a) { a.clear(); }, 0, "<none>", ENOENT},
};

TEST_F(ZipTest, DamagedArchivesGiveErrorsNotCrashes) {
  const std::string content = "xxxxxxxxxxyyyyyyyyyyxxxxxxxxxx";
  Written w = WriteArchive({{"x.txt", content}, {"y.txt", "why"}});
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.what);
    std::string bytes = w.bytes;
    d.apply(bytes);
    Archive archive(bytes);
    EXPECT_EQ(archive.FsError(), d.fsError);
    EXPECT_EQ(archive.List(nullptr), d.listing);
    int error = -1;
    std::string got = archive.Read("x.txt", &error);
    EXPECT_EQ(error, d.openError);
    if (error == 0) {
      EXPECT_EQ(got, content);
    }
  }
}

TEST_F(ZipTest, EveryTruncationAndByteFlipIsSurvived) {
  Written w = WriteArchive({{"x.txt", "hello hello hello"}, {"d/y.txt", "why"}});
  auto walk = [](const std::string& bytes) {
    Archive archive(bytes);
    archive.Read("x.txt");
    archive.Read("d/y.txt");
    archive.List(nullptr);
    archive.List("d/");
  };
  for (size_t n = 0; n < w.bytes.size(); ++n) walk(w.bytes.substr(0, n));
  for (size_t i = 0; i < w.bytes.size(); ++i) {
    std::string flipped = w.bytes;
    flipped[i] = static_cast<char>(flipped[i] ^ 0xFF);
    walk(flipped);
  }
}

// Stream filters and the trailer search, on memory streams.
qnfs_imp::IFileStream* MemoryStream(const std::string& bytes) {
  qnfs_imp::QNFSRef<qnfs_imp::IByteSoup> soup(qnfs_imp::CreateGrowableByteSoupInMemory(0));
  auto* stream = new qnfs_imp::CBasicStream(soup.get());
  stream->Write(bytes.data(), 1, bytes.size());
  stream->Rewind();
  return stream;
}

std::string Contents(qnfs_imp::IFileStream* stream) {
  std::string bytes(static_cast<size_t>(stream->Length()), '\0');
  stream->Seek(0, 0);
  stream->Read(bytes.data(), 1, bytes.size());
  return bytes;
}

TEST_F(ZipTest, FiltersRoundTripAndReportCrc) {
  std::string input;
  for (int i = 0; i < 20000; ++i) input += static_cast<char>((i * 31) % 251);
  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> source(MemoryStream(input));
  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> packed(MemoryStream(""));
  uint32_t crc = 0;
  int64_t compressed =
      qnfs_imp::StreamFilter_Compress_ZipDeflate(source.get(), input.size(), packed.get(), &crc);
  EXPECT_EQ(compressed, packed->Length());
  EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(input.data()),
                       static_cast<uInt>(input.size())));

  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> unpacked(MemoryStream(""));
  packed->Rewind();
  uint32_t crcBack = 0;
  EXPECT_EQ(qnfs_imp::StreamFilter_Decompress_ZipDeflate(packed.get(), compressed,
                                                         unpacked.get(), &crcBack),
            static_cast<int64_t>(input.size()));
  EXPECT_EQ(Contents(unpacked.get()), input);
  EXPECT_EQ(crcBack, crc);
  // More output than allowed, or input cut short, is an error.
  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> sink(MemoryStream(""));
  packed->Rewind();
  EXPECT_EQ(qnfs_imp::StreamFilter_Decompress_ZipDeflate(packed.get(), compressed, sink.get(),
                                                         nullptr, input.size() - 1),
            -1);
  packed->Rewind();
  EXPECT_EQ(qnfs_imp::StreamFilter_Decompress_ZipDeflate(packed.get(), compressed - 1, sink.get(),
                                                         nullptr),
            -1);

  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> abc(MemoryStream("abc"));
  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> stored(MemoryStream(""));
  EXPECT_EQ(qnfs_imp::StreamFilter_Compress_ZipStore(abc.get(), 3, stored.get(), &crc), 3);
  EXPECT_EQ(crc, 0x352441C2u);
  EXPECT_EQ(Contents(stored.get()), "abc");
  abc->Rewind();
  EXPECT_EQ(qnfs_imp::StreamFilter_Compute_ZipCRC32(abc.get(), 3, nullptr, &crc), 3);
  EXPECT_EQ(crc, 0x352441C2u);
}

TEST_F(ZipTest, TrailerSearchFindsTheHighestSignatureAcrossWindows) {
  const std::string signature("PK\x05\x06", 4);
  std::string bytes(1000, '\0');
  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> none(MemoryStream(bytes));
  EXPECT_EQ(qnfs_imp::FindZipDirectoryTrailerRecord(none.get()), -1);
  // Straddling the boundary between the first two windows searched.
  size_t straddling = (1000 - 22) - 256 - 2;
  bytes.replace(straddling, 4, signature);
  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> one(MemoryStream(bytes));
  EXPECT_EQ(qnfs_imp::FindZipDirectoryTrailerRecord(one.get()),
            static_cast<int64_t>(straddling));
  bytes.replace(3, 4, signature);  // a lower one does not win
  bytes.replace(978, 4, signature);  // exactly 22 bytes before the end does
  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> two(MemoryStream(bytes));
  EXPECT_EQ(qnfs_imp::FindZipDirectoryTrailerRecord(two.get()), 978);
  qnfs_imp::QNFSRef<qnfs_imp::IFileStream> tiny(MemoryStream(signature));
  EXPECT_EQ(qnfs_imp::FindZipDirectoryTrailerRecord(tiny.get()), -1);
}

TEST_F(ZipTest, ListIteratorGivesEntriesInOrderOfAddition) {
  Written w = WriteArchive({{"z", "1"}, {"m/a", "2"}, {"b", "3"}});
  Archive archive(w.bytes);
  auto* fs = dynamic_cast<qnfs_imp::CZipROFileSystem*>(qnfs_imp::FromHandle(archive.fs()));
  qnfs_imp::QNFSRef<qnfs_imp::CZipListIterator> it(
      new qnfs_imp::CZipListIterator(fs, &fs->List().Index()));
  std::string names;
  while (qnfs_imp::IDirEntry* e = it->Read()) {
    names += std::string(e->GetName()) + std::to_string(e->GetIno()) + " ";
    e->Release();
  }
  EXPECT_EQ(names, "z0 a1 b2 ");
  EXPECT_EQ(it->Close(), 0);
  it->Rewind();
  EXPECT_EQ(it->Close(), 1);
  EXPECT_EQ(it->CreateSubPath("x"), nullptr);
}

// --- Interoperability with the zip and unzip tools -------------------------

class ZipToolsTest : public ZipTest {
 protected:
  void SetUp() override {
    ZipTest::SetUp();
    if (std::system("command -v zip >/dev/null && command -v unzip >/dev/null") != 0)
      GTEST_SKIP() << "zip and unzip are not installed (scripts/install-deps)";
    char pattern[] = "/tmp/qnfs_zip_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
    mFS = qnfs_create_fs(QNFS_FS_MACX, nullptr);
  }
  void TearDown() override {
    if (mFS) qnfs_release(mFS);
    if (!mDir.empty()) (void)!std::system(("rm -rf '" + mDir + "'").c_str());
    ZipTest::TearDown();
  }
  int Run(const std::string& command) { return std::system(("cd '" + mDir + "' && " + command).c_str()); }
  std::string Slurp(const std::string& name) {
    std::ifstream in(mDir + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static Files Sample() {
    std::mt19937 random(7);
    std::string noise(100000, '\0');
    for (char& c : noise) c = static_cast<char>(random() % 16);  // compressible but varied
    return {{"readme.txt", "hello zip\n"}, {"empty.txt", ""}, {"data/noise.bin", noise},
            {"data/deep/n.txt", std::string(70000, 'n')}};
  }

  std::string mDir;
  qnfs_fs_t mFS = nullptr;
};

TEST_F(ZipToolsTest, UnzipTestsAndExtractsWhatZipwWrote) {
  Files files = Sample();
  std::string archivePath = mDir + "/out.zip";
  qnfs_path_t path = qnfs_create_path_internal(mFS, QNFS_PATH_CHAR, archivePath.c_str());
  qnfs_stream_t out = qnfs_fopen(path, "w+");
  ASSERT_NE(out, nullptr);
  qnfs_fs_t zip = qnfs_create_fs(QNFS_FS_ZIPW, out);
  for (const auto& [name, content] : files) {
    qnfs_path_t p = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, name.c_str());
    qnfs_stream_t s = qnfs_fopen(p, "w");
    // Written in uneven pieces.
    for (size_t at = 0; at < content.size(); at += 777)
      qnfs_fwrite(content.data() + at, 1, std::min<size_t>(777, content.size() - at), s);
    qnfs_release(s);
    qnfs_release(p);
  }
  qnfs_release(zip);
  qnfs_release(out);
  qnfs_release(path);

  EXPECT_EQ(Run("unzip -tq out.zip >/dev/null"), 0);
  for (const auto& [name, content] : files) {
    ASSERT_EQ(Run("unzip -p out.zip '" + name + "' > extracted"), 0) << name;
    EXPECT_EQ(Slurp("extracted"), content) << name;
  }
}

TEST_F(ZipToolsTest, ZipwReadsWhatTheZipToolWrote) {
  Files files = Sample();
  ASSERT_EQ(Run("mkdir -p src/data/deep"), 0);
  for (const auto& [name, content] : files)
    std::ofstream(mDir + "/src/" + name, std::ios::binary) << content;
  // Deflated and stored entries, directory entries, an archive comment.
  ASSERT_EQ(Run("cd src && zip -qr ../in.zip readme.txt data empty.txt"), 0);
  ASSERT_EQ(Run("cd src && zip -q0 ../in.zip readme.txt"), 0);
  ASSERT_EQ(Run("echo an archive comment | zip -qz in.zip"), 0);

  for (int mapped = 0; mapped < 2; ++mapped) {
    SCOPED_TRACE(mapped ? "memory-mapped" : "stdio");
    std::string archivePath = mDir + "/in.zip";
    QNFSMmapSpec spec = {archivePath.c_str(), 0, PROT_READ, 0};
    qnfs_path_t path = mapped ? qnfs_create_path_internal(mFS, QNFS_PATH_MMAP, &spec)
                              : qnfs_create_path_internal(mFS, QNFS_PATH_CHAR,
                                                          archivePath.c_str());
    qnfs_stream_t in = qnfs_fopen(path, "r");
    ASSERT_NE(in, nullptr);
    qnfs_fs_t zip = qnfs_create_fs(QNFS_FS_ZIPR, in);
    qnfs_release(in);  // the file system keeps the archive stream alive
    qnfs_release(path);
    EXPECT_EQ(qnfs_get_last_error(zip), 0);
    for (const auto& [name, content] : files) {
      qnfs_path_t p = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, name.c_str());
      EXPECT_EQ(Archive::Drain(qnfs_fopen(p, "r")), content) << name;
      qnfs_release(p);
    }
    qnfs_path_t data = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, "data/");
    qnfs_dir_t d = qnfs_opendir(data);
    std::string listing;
    while (qnfs_dirent_t e = qnfs_readdir(d)) {
      listing += std::string(qnfs_dirent_get_name(e)) + ":" +
                 std::to_string(qnfs_dirent_get_type(e)) + " ";
      qnfs_release(e);
    }
    EXPECT_EQ(listing, "deep:4 noise.bin:8 ");
    qnfs_release(d);
    qnfs_release(data);
    qnfs_release(zip);
  }
}

}  // namespace
}  // namespace ZipFileSystem_test
