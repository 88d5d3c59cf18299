#include "Velmar/Support/Utilities/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/BlobProxy.h"

namespace Velmar {
namespace ByteBuffer_test {
namespace {

// A seekable stream over a string that can claim a larger size than it
// holds and can fail (bad bit) when a read reaches a given offset.
class TestStream : public SwapIStream, public std::istream {
 public:
  class Buf : public std::streambuf {
   public:
    explicit Buf(std::string bytes) : mBytes(std::move(bytes)) {}
    std::string mBytes;
    size_t mFailAt = std::string::npos;
    size_t mPos = 0;
    int mReads = 0;

   protected:
    int_type underflow() override {
      if (mPos >= mFailAt) throw std::runtime_error("device error");
      if (mPos >= mBytes.size()) return traits_type::eof();
      ++mReads;
      const size_t n = std::min<size_t>(mBytes.size() - mPos, mFailAt == std::string::npos ? SIZE_MAX : mFailAt - mPos);
      char* p = mBytes.data() + mPos;
      setg(p, p, p + n);
      return traits_type::to_int_type(*p);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
      const size_t cur = mPos + (gptr() ? gptr() - eback() : 0);
      size_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? cur : mBytes.size();
      return seekpos(static_cast<off_type>(base) + off, std::ios_base::in);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
      if (pos < 0) return pos_type(off_type(-1));
      mPos = static_cast<size_t>(pos);
      setg(nullptr, nullptr, nullptr);
      return pos;
    }
    // Keep mPos in step with consumed bytes.
    int sync() override { return 0; }
  };

  // Track consumption: bump mPos when the get area is refilled.
  class TrackingBuf : public Buf {
   public:
    using Buf::Buf;

   protected:
    int_type underflow() override {
      if (gptr()) mPos += static_cast<size_t>(gptr() - eback());
      setg(nullptr, nullptr, nullptr);
      return Buf::underflow();
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
      std::streamsize done = 0;
      while (done < n) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) break;
        const std::streamsize k = std::min<std::streamsize>(n - done, egptr() - gptr());
        std::memcpy(s + done, gptr(), static_cast<size_t>(k));
        gbump(static_cast<int>(k));
        done += k;
      }
      return done;
    }
  };

  explicit TestStream(std::string bytes, uint32_t claimedSize = 0)
      : SwapIStream(this), std::istream(&mBuf), mBuf(std::move(bytes)),
        mClaimed(claimedSize ? claimedSize : static_cast<uint32_t>(mBuf.mBytes.size())) {}
  uint32_t SizeOf() const override { return mClaimed; }
  TrackingBuf mBuf;
  uint32_t mClaimed;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// A proxy over a growable vector, as the engine's vector proxies are.
class VecProxy : public BlobProxy {
 public:
  VecProxy() : BlobProxy(nullptr, 0) { Sync(); }
  bool SetSize(uint32_t n) override {
    mVec.resize(std::max<size_t>(n, 1));
    mSize = n;
    mData = mVec.data();
    if (mPosition > n) mPosition = n;
    return true;
  }
  std::string Str() const { return std::string(reinterpret_cast<const char*>(mVec.data()), mSize); }

 private:
  void Sync() {
    mVec.resize(1);
    mData = mVec.data();
  }
  std::vector<uint8_t> mVec;
};

TEST(BlobProxyTest, ReadWriteClampAtFixedSize) {
  char block[8] = "abcdefg";
  BlobProxy p(block, 7);
  EXPECT_TRUE(p.SetPosition(5));
  EXPECT_FALSE(p.SetPosition(8));
  EXPECT_EQ(p.GetPosition(), 5u);
  EXPECT_FALSE(p.Write("XYZ", 3));  // only two fit
  EXPECT_EQ(std::string(block, 7), "abcdeXY");
  EXPECT_EQ(p.GetPosition(), 7u);
  char out[16];
  uint32_t len = 10;
  p.Read(out, len);
  EXPECT_EQ(len, 0u);
  p.SetPosition(1);
  len = 100;
  p.Read(out, len);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(std::string(out, 6), "bcdeXY");
  EXPECT_TRUE(p.Reserve(0));
  EXPECT_FALSE(p.Reserve(1));
}

TEST(BlobProxyTest, NullProxyDiscards) {
  NullBlobProxy p;
  EXPECT_TRUE(p.Write("abc", 3));
  EXPECT_EQ(p.GetSize(), 0u);
  char out[4];
  uint32_t len = 4;
  p.Read(out, len);
  EXPECT_EQ(len, 0u);
  char block[4] = "xyz";
  BlobProxy q(block, 3);
  EXPECT_TRUE(q.CopyFrom(p));
  EXPECT_EQ(std::string(block), "xyz");
}

TEST(BlobProxyTest, VectorAndStringProxiesGrowTheirContainers) {
  std::vector<uint8_t> vec;
  VectorProxy v(vec);
  EXPECT_FALSE(v.IsNull());
  EXPECT_TRUE(v.Write("abcdef", 6));
  EXPECT_EQ(std::string(vec.begin(), vec.end()), "abcdef");
  ASSERT_TRUE(v.SetPosition(2));
  EXPECT_TRUE(v.Write("XY", 2));  // a resizable proxy ends after the write
  EXPECT_EQ(std::string(vec.begin(), vec.end()), "abXY");
  EXPECT_TRUE(v.SetPosition(10));  // past the end: grows with zeros
  EXPECT_EQ(vec.size(), 10u);
  EXPECT_EQ(vec[9], 0);
  EXPECT_TRUE(v.SetPosition(3));
  EXPECT_TRUE(v.Truncate());
  EXPECT_EQ(std::string(vec.begin(), vec.end()), "abX");

  std::string text = "hello";
  StringProxy s(text);
  EXPECT_EQ(s.GetSize(), 5u);
  char out[8] = {};
  uint32_t n = 8;
  s.Read(out, n);
  EXPECT_EQ(std::string(out, n), "hello");
  EXPECT_TRUE(s.Write(", world", 7));
  EXPECT_EQ(text, "hello, world");
  BlobProxy source(const_cast<char*>("copied"), 6);
  EXPECT_TRUE(s.CopyFrom(source));
  EXPECT_EQ(text, "copied");
}

TEST(BlobProxyTest, PStringProxyTracksLengthByte) {
  unsigned char buf[256] = {5, 'h', 'e', 'l', 'l', 'o'};
  PStringProxy p(buf, true, 256);
  EXPECT_EQ(p.GetSize(), 5u);
  EXPECT_EQ(p.GetCapacity(), 255u);
  EXPECT_FALSE(p.SetSize(300));
  EXPECT_EQ(buf[0], 255);
  EXPECT_TRUE(p.SetSize(5));
  // A write into the middle ends the string after the written bytes.
  p.SetPosition(1);
  EXPECT_TRUE(p.Write("E", 1));
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 2), "hE");
  // A small buffer clamps writes and says so.
  unsigned char small[4] = {0};
  PStringProxy s(small, false, 4);
  EXPECT_FALSE(s.Write("abcdef", 6));
  EXPECT_EQ(small[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small + 1), 3), "abc");
  // A damaged length byte cannot reach past the buffer.
  unsigned char damaged[4] = {200, 'a', 'b', 'c'};
  PStringProxy d(damaged, true, 4);
  EXPECT_EQ(d.GetSize(), 3u);
}

TEST(BlobProxyTest, CopyFromGrowsOrCuts) {
  char src[] = "0123456789";
  BlobProxy s(src, 10);
  VecProxy v;
  EXPECT_TRUE(v.CopyFrom(s));
  EXPECT_EQ(v.Str(), "0123456789");
  EXPECT_EQ(v.GetPosition(), 10u);
  char dst[4] = {};
  BlobProxy d(dst, 4);
  EXPECT_FALSE(d.CopyFrom(s));
  EXPECT_EQ(std::string(dst, 4), "0123");
}

// The window growth rule: (capacity before, increment before, need) ->
// (capacity after, increment after).
TEST(ByteBufferTest, WindowGrowthTable) {
  struct Case {
    uint32_t first;  // need of a first growth from an empty buffer (0: none)
    uint32_t need;
    uint32_t capacity;
    uint32_t increment;
  } cases[] = {
      {0, 100, 256, 1024},
      {0, 300, 1324, 2048},
      {0, 1024, 2048, 2048},
      {0, 1025, 1025, 2048},           // increment doubled until it covers, capacity exactly need
      {0, 5000, 5000, 8192},
      {1324, 3000, 3000 + 2048, 4096},  // second growth within capacity + increment
      {0, 40000000, 40000000, 32768000},
      {0, 20000000, 20000000, 32768000},
  };
  for (const Case& c : cases) {
    ByteBuffer b;
    if (c.first) {
      ASSERT_EQ(b.ResizeWindow(c.first, ByteBuffer::kResizeKeep).code, 0);
    }
    ASSERT_EQ(b.ResizeWindow(c.need, ByteBuffer::kResizeKeep).code, 0) << c.need;
    EXPECT_EQ(b.GetWindowCapacity(), c.capacity) << c.need;
    EXPECT_EQ(b.GetGrowIncrement(), c.increment) << c.need;
  }
}

TEST(ByteBufferTest, AppendGrowsByIncrement) {
  ByteBuffer a;
  std::string s = Pattern(300);
  ASSERT_EQ(a.Append(s.data(), 100).code, 0);
  EXPECT_EQ(a.GetWindowCapacity(), 256u);
  ByteBuffer b;
  ASSERT_EQ(b.Append(s.data(), 300).code, 0);
  EXPECT_EQ(b.GetWindowCapacity(), 1324u);
  EXPECT_EQ(b.GetGrowIncrement(), 2048u);
  EXPECT_EQ(std::string(b.GetDataPointer(), b.GetSize()), s);
}

TEST(ByteBufferTest, BorrowedMemoryIsNeverFreed) {
  std::string s = Pattern(64);
  std::vector<char> mine(s.begin(), s.end());
  {
    ByteBuffer b(mine.data(), 64, ByteBuffer::kAdoptMemory | ByteBuffer::kBorrowMemory);
    EXPECT_EQ(b.GetDataPointer(), mine.data());
    ASSERT_EQ(b.Append("tail", 4).code, 0);
    EXPECT_FALSE(b.IsBorrowed());
    EXPECT_NE(b.GetDataPointer(), mine.data());
    EXPECT_EQ(std::string(b.GetDataPointer(), b.GetSize()), s + "tail");
  }  // ASan reports a free of the vector's memory
  EXPECT_EQ(std::string(mine.data(), 64), s);
}

TEST(ByteBufferTest, GetRangeChecks) {
  ByteBuffer b(Pattern(100).c_str(), 100, 0);
  char out[200];
  EXPECT_EQ(b.Get(out, 1000, 0).code, 0);
  EXPECT_EQ(b.Get(out, 50, 51).code, 14);
  EXPECT_EQ(b.Get(out, 50, 50).code, 0);
  EXPECT_EQ(std::string(out, 50), Pattern(100).substr(50));
  EXPECT_EQ(b.Set(b, 0, 10).code, 3);
  ByteBuffer c;
  EXPECT_EQ(c.Set(b, 10, 20).code, 0);
  EXPECT_EQ(std::string(c.GetDataPointer(), 20), Pattern(100).substr(10, 20));
  EXPECT_EQ(c.Set(b, 90, 20).code, 14);
  EXPECT_EQ(c.GetSize(), 0u);
}

TEST(ByteBufferTest, InsertAndAppendEdges) {
  ByteBuffer b("hello");
  char world[] = " world";
  BlobProxy w(world, 6);
  EXPECT_EQ(b.Insert(w, 5).code, 0);  // at the end: an append
  EXPECT_EQ(std::string(b.GetDataPointer(), b.GetSize()), "hello world");
  char comma[] = ",";
  BlobProxy c(comma, 1);
  EXPECT_EQ(b.Insert(c, 12).code, 14);
  EXPECT_EQ(b.Insert(c, 5).code, 0);
  EXPECT_EQ(std::string(b.GetDataPointer(), b.GetSize()), "hello, world");
  NullBlobProxy n;
  EXPECT_EQ(b.Append(n).code, 0);
  EXPECT_EQ(b.GetSize(), 12u);
}

TEST(ByteBufferTest, StreamBackedWindowMovesOnRuns) {
  const std::string s = Pattern(200000);
  auto stream = new TestStream(s);
  ByteBuffer b(stream, 0);
  EXPECT_EQ(b.GetSize(), 200000u);
  EXPECT_EQ(b.GetWindowCapacity(), 0u);
  uint32_t len = 100000;
  const char* p = b.GetUnitPointerInternal(150000, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(b.GetWindowCapacity(), 65536u);
  EXPECT_EQ(len, 50000u);
  EXPECT_EQ(std::string(p, len), s.substr(150000, 50000));
  EXPECT_EQ(b.GetWindowStart(), 150000u);
  // Get into memory does not move the window.
  std::string out(1000, '\0');
  ASSERT_EQ(b.Get(out.data(), 10, 1000).code, 0);
  EXPECT_EQ(out, s.substr(10, 1000));
  EXPECT_EQ(b.GetWindowStart(), 150000u);
  // Get into a proxy longer than the window gives exactly the range.
  VecProxy v;
  ASSERT_EQ(b.Get(v, 1, 199999).code, 0);
  EXPECT_EQ(v.Str(), s.substr(1));
  // Copies share the stream.
  ByteBuffer copy(b);
  EXPECT_TRUE(copy.HasStream());
  ASSERT_NE(copy.GetDataPointer(), nullptr);
  EXPECT_FALSE(copy.HasStream());
  EXPECT_TRUE(b.HasStream());
  EXPECT_EQ(std::string(copy.GetDataPointer(), copy.GetSize()), s);
  std::ostringstream os;
  os << b;
  EXPECT_EQ(os.str(), s);
}

TEST(ByteBufferTest, ShortStreamCutsTheContent) {
  const std::string s = Pattern(1000);
  {
    ByteBuffer b(new TestStream(s, 1500), 0);
    EXPECT_EQ(b.GetSize(), 1500u);
    ASSERT_EQ(b.LoadFromStream().code, 0);
    EXPECT_EQ(b.GetSize(), 1000u);
    EXPECT_FALSE(b.HasStream());
  }
  {
    // A Get that ends past the real end is reported, not counted as done.
    ByteBuffer b(new TestStream(s, 1500), 0);
    std::string out(400, '\0');
    EXPECT_EQ(b.Get(out.data(), 800, 400).code, 14);
    EXPECT_EQ(b.GetSize(), 1000u);
    ByteBuffer c(new TestStream(s, 1500), 100);
    VecProxy v;
    EXPECT_EQ(c.Get(v, 900, 500).code, 14);
    EXPECT_EQ(v.Str(), s.substr(900));
  }
}

TEST(ByteBufferTest, FailingStream) {
  const std::string s = Pattern(5000);
  auto stream = new TestStream(s);
  stream->mBuf.mFailAt = 3000;
  {
    ByteBuffer b(stream, 1000);
    std::string out(100, '\0');
    EXPECT_EQ(b.Get(out.data(), 2950, 100).code, 20000);
    VecProxy v;
    EXPECT_EQ(b.Get(v, 0, 5000).code, 20000);
    EXPECT_EQ(v.Str(), s.substr(0, 3000));
    // Writing to a standard stream stops instead of spinning.
    std::ostringstream os;
    os << b;
    EXPECT_EQ(os.str(), s.substr(0, 3000));
    EXPECT_EQ(b.LoadFromStream().code, 20000);
    EXPECT_FALSE(b.HasStream());
    EXPECT_EQ(b.GetSize(), 5000u);
    EXPECT_EQ(b.GetDataPointer(), nullptr);
    char c;
    EXPECT_NE(b.Get(&c, 10, 1).code, 0);  // nothing that was never read
    EXPECT_EQ(b.LoadFromStream().code, 20000);
  }
}

TEST(ByteBufferTest, ConsumerAndProviderCallbacks) {
  ByteBuffer b;
  EXPECT_EQ(ByteBuffer::DataConsumerPutBytesCallback(&b, "abcdef", 6), 6u);
  auto* copy = new ByteBuffer(b);
  char out[8] = {};
  EXPECT_EQ(ByteBuffer::DataProviderGetBytesAtPositionCallback(copy, out, 4, 8), 2u);
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_EQ(ByteBuffer::DataProviderGetBytesAtPositionCallback(copy, out, 6, 8), 0u);
  ByteBuffer::DataProviderReleaseInfoCallback(copy);
}

}  // namespace
}  // namespace ByteBuffer_test
}  // namespace Velmar

namespace Velmar {
namespace ByteBuffer_test {
namespace {

TEST(ByteBufferTest, StreamHeldElsewhereIsSharedNotDeletedTwice) {
  // The buffer takes a reference on the stream's own count: a stream held
  // by another owner outlives the buffer and its copies, and is destroyed
  // once, by its last holder (ASan reports a second delete).
  const std::string s = Pattern(600);
  RefCountedObjPtr<SwapIStream> held(new TestStream(s, 600));
  {
    ByteBuffer b(held, 0);
    ByteBuffer copy(b);
    EXPECT_EQ(held->refCount.load(), 3u);
    ASSERT_EQ(b.LoadFromStream().code, 0);
    EXPECT_EQ(held->refCount.load(), 2u);
  }
  EXPECT_EQ(held->refCount.load(), 1u);
  ByteBuffer later(held, 0);
  EXPECT_EQ(later.GetSize(), 600u);
}

}  // namespace
}  // namespace ByteBuffer_test
}  // namespace Velmar
