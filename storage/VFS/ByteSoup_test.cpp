// Byte stores and basic streams.
#include "storage/VFS/ByteSoup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/VFS/BasicStream.h"

namespace qnfs_imp {
namespace ByteSoup_test {
namespace {

TEST(ChunkySoup, SparseWriteFarAwayReadsZerosThenTheBytes) {
  QNFSRef<CChunkySoup> soup(new CChunkySoup());
  EXPECT_EQ(soup->WriteAt(10000000, "xyz", 3), 3);
  EXPECT_EQ(soup->GetSize(), 10000003u);
  unsigned char buffer[8];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(soup->ReadAt(9999998, buffer, 8), 5);
  const unsigned char expected[5] = {0, 0, 'x', 'y', 'z'};
  EXPECT_EQ(std::memcmp(buffer, expected, 5), 0);
  EXPECT_EQ(soup->ReadAt(10000003, buffer, 8), 0);
}

TEST(ChunkySoup, WritesAcrossEveryIndexBoundaryReadBack) {
  QNFSRef<CChunkySoup> soup(new CChunkySoup());
  // Block boundaries 0/1, the direct/single (12/13), single/double
  // (524/525) and double/triple (262668/262669) transitions, and the last
  // addressable block.
  const uint64_t blocks[] = {1, 13, 525, 262669, CChunkySoup::kLastTriple};
  std::vector<unsigned char> pattern(300);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7 + 1);
  for (uint64_t block : blocks) {
    uint64_t at = block * CChunkySoup::kBlockSize - 150;
    ASSERT_EQ(soup->WriteAt(at, pattern.data(), pattern.size()), 300) << block;
  }
  for (uint64_t block : blocks) {
    uint64_t at = block * CChunkySoup::kBlockSize - 150;
    std::vector<unsigned char> back(300);
    ASSERT_EQ(soup->ReadAt(at, back.data(), back.size()), 300);
    EXPECT_EQ(back, pattern) << block;
  }
  // Past the last block nothing can be stored, and the write says so.
  uint64_t beyond = (CChunkySoup::kLastTriple + 1) * CChunkySoup::kBlockSize;
  EXPECT_EQ(soup->WriteAt(beyond, "q", 1), 0);
  EXPECT_EQ(soup->GetLastError(), EFBIG);
}

TEST(MemorySoup, FixedBlockCutsWritesAndNeverGrows) {
  char block[10] = {};
  QNFSRef<CMemorySoup> soup(new CMemorySoup(block, sizeof block));
  QNFSRef<CBasicStream> stream(new CBasicStream(soup.get()));
  char twenty[20];
  std::memset(twenty, 'w', sizeof twenty);
  EXPECT_EQ(stream->Seek(4, 0), 0);
  EXPECT_EQ(stream->Write(twenty, 1, 20), 6u);
  EXPECT_EQ(stream->Length(), 10);
  EXPECT_EQ(soup->WriteAt(12, "a", 1), 0);
  EXPECT_EQ(block[9], 'w');
  EXPECT_EQ(block[3], 0);
  // Element counts are whole elements.
  stream->Rewind();
  char out[12];
  EXPECT_EQ(stream->Read(out, 4, 3), 2u);
  EXPECT_EQ(stream->Tell(), 10);
}

TEST(MallocSoup, GrowsWithZerosAndFreesAtZero) {
  QNFSRef<CMallocSoup> soup(new CMallocSoup(2));
  EXPECT_EQ(soup->WriteAt(6, "ab", 2), 2);
  EXPECT_EQ(soup->GetSize(), 8u);
  unsigned char out[8];
  ASSERT_EQ(soup->ReadAt(0, out, 8), 8);
  const unsigned char expected[8] = {0, 0, 0, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(std::memcmp(out, expected, 8), 0);
  soup->SetSize(0);
  EXPECT_EQ(soup->GetSize(), 0u);
  soup->SetSize(CMallocSoup::kMaxSize + 1);
  EXPECT_EQ(soup->GetSize(), 0u);
}

TEST(ByteRangeSoup, WindowIsCutAtItsSize) {
  QNFSRef<CMemorySoup> base(new CMallocSoup(16));
  base->WriteAt(0, "0123456789abcdef", 16);
  QNFSRef<CByteRangeSoup> window(new CByteRangeSoup(base.get(), 4, 6));
  char out[16] = {};
  EXPECT_EQ(window->ReadAt(2, out, 16), 4);
  EXPECT_STREQ(out, "6789");
  EXPECT_EQ(window->WriteAt(5, "XY", 2), 1);
  EXPECT_EQ(window->WriteAt(6, "Z", 1), 0);
  base->ReadAt(0, out, 16);
  EXPECT_EQ(std::string(out, 16), "012345678Xabcdef");
  EXPECT_EQ(window->GetSize(), 6u);
}

TEST(BasicStream, SeekClampsAndRejectsUnknownWhence) {
  QNFSRef<CBasicStream> stream(new CBasicStream(CreateGrowableByteSoupInMemory(0)));
  stream->GetFileObject()->Release();  // the stream holds its own reference
  stream->Write("hello", 1, 5);
  EXPECT_EQ(stream->Seek(-5, 0), 0);
  EXPECT_EQ(stream->Tell(), 0);
  EXPECT_EQ(stream->Seek(-2, 2), 0);
  EXPECT_EQ(stream->Tell(), 3);
  EXPECT_EQ(stream->Seek(-10, 1), 0);
  EXPECT_EQ(stream->Tell(), 0);
  EXPECT_EQ(stream->Seek(0, 3), -1);
  EXPECT_FALSE(stream->Eof());
  stream->Seek(0, 2);
  EXPECT_TRUE(stream->Eof());

  QNFSRef<IFileStream> clone(stream->CloneStream());
  char out[6] = {};
  EXPECT_EQ(clone->Read(out, 1, 5), 5u);
  EXPECT_STREQ(out, "hello");
  EXPECT_NE(clone->Fileno(), stream->Fileno());

  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(stream->Length(), 0);
  EXPECT_EQ(stream->Write("x", 1, 1), 0u);
  EXPECT_EQ(stream->Flush(), -1);
  EXPECT_EQ(clone->Length(), 5);  // the clone keeps the store alive
}

TEST(ByteSoupFactory, SmallBlocksAreAllocatedLargeOnesSparse) {
  QNFSRef<IByteSoup> small(CreateGrowableByteSoupInMemory(4096));
  QNFSRef<IByteSoup> large(CreateGrowableByteSoupInMemory(4097));
  EXPECT_NE(dynamic_cast<CMallocSoup*>(small.get()), nullptr);
  EXPECT_NE(dynamic_cast<CChunkySoup*>(large.get()), nullptr);
  EXPECT_EQ(large->GetSize(), 4097u);
}

// Allocation failures lose no bytes silently: the write reports what was
// stored.
int gCallocBudget = 0;
void* LimitedCalloc(size_t count, size_t size) {
  if (gCallocBudget-- <= 0) return nullptr;
  return std::calloc(count, size);
}

TEST(ChunkySoup, FailedBlockAllocationShortensTheWrite) {
  QNFSMemoryProcs procs = {nullptr, LimitedCalloc, nullptr, nullptr};
  QNFSInstallMallocProcs(&procs);
  gCallocBudget = 1;
  QNFSRef<CChunkySoup> soup(new CChunkySoup());
  std::vector<unsigned char> data(3 * CChunkySoup::kBlockSize, 'd');
  EXPECT_EQ(soup->WriteAt(0, data.data(), data.size()),
            static_cast<int64_t>(CChunkySoup::kBlockSize));
  EXPECT_EQ(soup->GetLastError(), ENOMEM);
  QNFSInstallMallocProcs(nullptr);
}

}  // namespace
}  // namespace ByteSoup_test
}  // namespace qnfs_imp
