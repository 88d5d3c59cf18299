// TextBuffer storage, loading, reading, editing and plain comparison.
//
// Layout of a fully loaded buffer: block units [0, mGapStart) are text
// positions [0, mGapStart), then mGapLength free units, then the rest of
// the text up to the block's capacity.  A buffer bound to a stream keeps
// its gap at the end of what it holds: block unit i is text position
// mWindowStart + i for i < mHeld.
//
// Blocks are shared between copies; every write goes through Writable(),
// which separates a shared block first.  A block is dropped rather than
// reused when its contents are about to be thrown away and someone else
// still references it, so that discarding never copies.
#include "Velmar/Support/Text/TextBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include "Velmar/Support/Utilities/BlobProxy.h"
#include "platform/Strings/PlatformStrings.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

namespace {

constexpr unsigned kFreeBlockAbove = 256;         // Reset(0) frees larger blocks
constexpr unsigned kCompactAbove = 0x20000;       // ResetBufferWithContent
constexpr unsigned kCompactFreePercent = 20;
constexpr unsigned kDebugBitConversion = 31;
constexpr char16_t kLineFeed = 0x000A;
constexpr char16_t kSingleUnitLimit = 0x01AA;

const char16_t kEmptyText[1] = {0};

bool KeepsSingleUnit(char16_t c) { return c < kSingleUnitLimit && c != kLineFeed; }

}  // namespace

// ----- BufferType -------------------------------------------------------------

TextBuffer::BufferType* TextBuffer::BufferType::Construct(unsigned capacity, bool throwOnFailure) {
  const size_t bytes = sizeof(BufferType) + (static_cast<size_t>(capacity) + 1) * sizeof(char16_t);
  void* mem = std::malloc(bytes);
  if (mem == nullptr) {
    if (throwOnFailure) throw std::bad_alloc();
    return nullptr;
  }
  BufferType* b = new (mem) BufferType(capacity);
  b->Units()[capacity] = 0;
  return b;
}

void TextBuffer::BufferType::operator delete(void* p) { std::free(p); }

char16_t* TextBuffer::BufferTypePtr::WriteAt(unsigned i, bool throwOnFailure) {
  BufferType* b = mBlock.Get();
  if (b->refCount.load() > 1) {
    BufferType* copy = BufferType::Construct(b->GetCapacity(), throwOnFailure);
    if (copy == nullptr) return nullptr;
    std::memcpy(copy->Units(), b->Units(), static_cast<size_t>(b->GetCapacity()) * sizeof(char16_t));
    mBlock.Set(copy);
    b = copy;
  }
  return b->Units() + i;
}

// ----- construction -----------------------------------------------------------

TextBuffer::TextBuffer(IUnicodeStreamShim* stream) {
  RefCountedObjPtr<IUnicodeStreamShim> s(stream);
  Reset(s);
}

TextBuffer::TextBuffer(const unistring& s) { Set(s.data(), static_cast<unsigned>(s.size())); }

TextBuffer::TextBuffer(const TextBuffer& other) { Set(other); }

TextBuffer& TextBuffer::operator=(const TextBuffer& other) {
  Set(other);
  return *this;
}

TextBuffer::~TextBuffer() = default;

void TextBuffer::MakeEmpty() const {
  mWindowStart = 0;
  mHeld = 0;
  mGapStart = 0;
  mGapLength = mCapacity;
}

bool TextBuffer::PointsIntoBlock(const char16_t* p) const {
  if (!mBlock || p == nullptr) return false;
  const char16_t* u = mBlock.ReadAt(0);
  return p >= u && p <= u + mCapacity;
}

char16_t* TextBuffer::Writable(unsigned i) const {
  if (!mBlock) return nullptr;
  return mBlock.WriteAt(i, mThrowOnFailure);
}

Error TextBuffer::ResizeWindow(unsigned n, int mode) const {
  const bool discard = (mode & kResize_Discard) != 0;
  if (discard) {
    const bool shared = mBlock && mBlock.Get()->refCount.load() > 1;
    if (mCapacity < n || (n == 0 && mCapacity > kFreeBlockAbove) || (shared && mCapacity >= n)) {
      mBlock.Set(nullptr);
      mCapacity = 0;
    }
    MakeEmpty();
    if (mCapacity >= n) return 0;
  } else if (mCapacity >= n) {
    return 0;
  }
  unsigned capacity;
  if (mode & kResize_Headroom) {
    capacity = n > 0x10000 ? n + 0x10000 : n + 4096;
  } else {
    capacity = std::max(n, kFreeBlockAbove);
  }
  BufferType* b = BufferType::Construct(capacity, mThrowOnFailure);
  if (b == nullptr) return 2;
  if (discard || !mBlock) {
    mBlock.Set(b);
    mCapacity = capacity;
    MakeEmpty();
    return 0;
  }
  const char16_t* old = mBlock.ReadAt(0);
  const unsigned after = mHeld - mGapStart;
  std::memcpy(b->Units(), old, static_cast<size_t>(mGapStart) * sizeof(char16_t));
  std::memcpy(b->Units() + capacity - after, old + mCapacity - after,
              static_cast<size_t>(after) * sizeof(char16_t));
  mBlock.Set(b);
  mGapLength += capacity - mCapacity;
  mCapacity = capacity;
  return 0;
}

Error TextBuffer::ReadStream(unsigned streamPos, char16_t* dst, unsigned n) const {
  if (n == 0) return 0;
  IUnicodeStreamShim* s = mStream.Get();
  if (s == nullptr) return 20000;
  s->clear();
  s->seekg(static_cast<std::streamoff>(streamPos));
  s->read(dst, static_cast<std::streamsize>(n));
  if (s->fail() || s->gcount() != static_cast<std::streamsize>(n)) return 20000;
  return 0;
}

Error TextBuffer::Reset(unsigned capacity) {
  mLength = 0;
  mStream = nullptr;
  mSingleUnit = true;
  MakeEmpty();
  return ResizeWindow(capacity, kResize_Discard);
}

unsigned TextBuffer::GetStreamSize(IUnicodeStreamShim* stream) {
  return stream ? stream->SizeOf() : 0;
}

Error TextBuffer::Reset(RefCountedObjPtr<IUnicodeStreamShim>& stream) {
  RefCountedObjPtr<IUnicodeStreamShim> keep(stream);  // `stream` may be our own
  mLength = 0;
  mStream = nullptr;
  mSingleUnit = false;
  MakeEmpty();
  const unsigned size = GetStreamSize(keep.Get());
  if (size == 0) return ResizeWindow(0, kResize_Discard);
  Error e = ResizeWindow(std::min(size, kStreamWindow), kResize_Discard);
  if (e.code != 0) return e;
  mLength = size;
  mStream = keep;
  return 0;
}

// ----- set ----------------------------------------------------------------------

Error TextBuffer::Set(const char16_t* units, unsigned n) {
  if (PointsIntoBlock(units)) {
    const std::u16string copy(units, n);
    return Set(copy.data(), n);
  }
  mStream = nullptr;
  mLength = 0;
  mSingleUnit = false;
  if (n > kMaxLength) {
    ResizeWindow(0, kResize_Discard);
    return 2;
  }
  Error e = ResizeWindow(n, kResize_Discard);
  if (e.code != 0) return e;
  if (n > 0) {
    char16_t* dst = Writable(0);
    if (dst == nullptr) return 2;
    std::memcpy(dst, units, static_cast<size_t>(n) * sizeof(char16_t));
  }
  mLength = n;
  mHeld = n;
  mGapStart = n;
  mGapLength = mCapacity - n;
  return 0;
}

Error TextBuffer::Set(const Platform::String* s) {
  if (s == nullptr) return Reset(0);
  const char16_t* units = Platform::GetStringCharacters(s);
  std::u16string copy(units ? units : u"", units ? Platform::GetStringLength(s) : 0);
  Platform::NormalizeNFC(copy);
  if (copy.size() > kMaxLength) return 2;
  return Set(copy.data(), static_cast<unsigned>(copy.size()));
}

Error TextBuffer::Set(BlobProxy& blob) {
  const unsigned n = blob.GetSize() / 2;
  std::u16string units(n, u'\0');
  if (n > 0) std::memcpy(units.data(), blob.GetData(), static_cast<size_t>(n) * 2);
  return Set(units.data(), n);
}

Error TextBuffer::Set(const TextBuffer& other) {
  if (&other == this) return 0;
  if (!other.IsFullyLoaded() && other.mLength <= kShareLoadedLimit) {
    Error e = other.LoadFromStream();
    if (e.code != 0) return e;
  }
  mBlock.Set(other.mBlock.Get());
  mStream = other.mStream;
  mWindowStart = other.mWindowStart;
  mHeld = other.mHeld;
  mGapStart = other.mGapStart;
  mGapLength = other.mGapLength;
  mLength = other.mLength;
  mCapacity = other.mCapacity;
  mSingleUnit = other.mSingleUnit;
  return 0;
}

Error TextBuffer::Set(const TextBuffer& other, unsigned start, unsigned count) {
  if (&other == this) {
    const TextBuffer copy(*this);
    return Set(copy, start, count);
  }
  mStream = nullptr;
  mLength = 0;
  if (start >= other.mLength) {
    mSingleUnit = other.mSingleUnit;
    ResizeWindow(0, kResize_Discard);
    return count == 0 ? 0 : 14;
  }
  // Sized for what is copied, not for the count asked: a count of "to the
  // end" must not ask for a block of four billion units.
  const unsigned n = std::min(count, other.mLength - start);
  Error e = ResizeWindow(n, kResize_Discard);
  if (e.code != 0) return e;
  char16_t* dst = n ? Writable(0) : nullptr;
  if (n && dst == nullptr) return 2;
  e = other.Get(dst, start, n);
  if (e.code != 0) return e;
  mLength = n;
  mHeld = n;
  mGapStart = n;
  mGapLength = mCapacity - n;
  mSingleUnit = other.mSingleUnit;
  return 0;
}

char16_t* TextBuffer::GrabEntireBuffer(unsigned n) {
  mStream = nullptr;
  mLength = 0;
  mSingleUnit = false;
  if (n > kMaxLength || ResizeWindow(n, kResize_Discard).code != 0) return nullptr;
  char16_t* p = mCapacity ? Writable(0) : const_cast<char16_t*>(kEmptyText);
  if (p == nullptr) return nullptr;
  mLength = n;
  mHeld = n;
  mGapStart = n;
  mGapLength = mCapacity - n;
  return p;
}

Error TextBuffer::ResetBufferWithContent() {
  if (!IsFullyLoaded() || mCapacity <= kCompactAbove) return 0;
  if (static_cast<uint64_t>(mCapacity - mHeld) * 100 / mCapacity <= kCompactFreePercent) return 0;
  const TextBuffer copy(*this);
  const bool single = mSingleUnit;
  Reset(0);
  const char16_t* p = copy.GetPointer(0, copy.mLength);
  if (p == nullptr) return 2;
  Error e = Set(p, copy.mLength);
  mSingleUnit = single;
  return e;
}

// ----- loading and windows -------------------------------------------------------

Error TextBuffer::LoadFromStream() const {
  if (IsFullyLoaded()) return 0;
  const bool keep = mWindowStart == 0 && mHeld > 0;
  Error e = ResizeWindow(mLength, keep ? 0 : kResize_Discard);
  if (e.code != 0) return e;
  const unsigned kept = keep ? mHeld : 0;
  char16_t* dst = Writable(0);
  if (dst == nullptr) return 2;
  e = ReadStream(kept, dst + kept, mLength - kept);
  if (e.code != 0) {
    MakeEmpty();
    return e;
  }
  mWindowStart = 0;
  mHeld = mLength;
  mGapStart = mLength;
  mGapLength = mCapacity - mLength;
  mStream = nullptr;
  return 0;
}

Error TextBuffer::MoveWindowTo(unsigned pos, unsigned count, bool forward) const {
  if (IsFullyLoaded()) return 0;
  if (pos > mLength) pos = mLength;
  count = std::min(count, mLength - pos);
  if (mHeld > 0 && pos >= mWindowStart && pos + count <= mWindowStart + mHeld) return 0;
  unsigned start;
  if (forward) {
    start = mCapacity >= mLength ? 0 : std::min(pos, mLength - mCapacity);
  } else if (mCapacity < count) {
    start = pos;
  } else if (pos + count <= mCapacity) {
    start = 0;
  } else {
    start = pos + count - mCapacity;
  }
  const unsigned held = std::min(mLength - start, mCapacity);
  char16_t* block = held ? Writable(0) : nullptr;
  if (held && block == nullptr) return 2;
  // Reuse what is already held inside the new window.
  const unsigned oldStart = mWindowStart, oldEnd = mWindowStart + mHeld;
  const unsigned ovStart = std::max(oldStart, start), ovEnd = std::min(oldEnd, start + held);
  Error e = 0;
  if (mHeld > 0 && ovStart < ovEnd) {
    std::memmove(block + (ovStart - start), block + (ovStart - oldStart),
                 static_cast<size_t>(ovEnd - ovStart) * sizeof(char16_t));
    e = ReadStream(start, block, ovStart - start);
    if (e.code == 0) e = ReadStream(ovEnd, block + (ovEnd - start), start + held - ovEnd);
  } else {
    e = ReadStream(start, block, held);
  }
  if (e.code != 0) {
    MakeEmpty();  // nothing that was held can be trusted any more
    return e;
  }
  mWindowStart = start;
  mHeld = held;
  mGapStart = held;
  mGapLength = mCapacity - held;
  if (held == mLength) {
    mWindowStart = 0;
    mStream = nullptr;
  }
  return 0;
}

Error TextBuffer::MoveGapTo(unsigned pos) const {
  if (pos == mGapStart) return 0;
  if (mGapLength == 0) {
    mGapStart = pos;
    return 0;
  }
  char16_t* u = Writable(0);
  if (u == nullptr) return 2;
  if (pos < mGapStart) {
    std::memmove(u + pos + mGapLength, u + pos,
                 static_cast<size_t>(mGapStart - pos) * sizeof(char16_t));
  } else {
    std::memmove(u + mGapStart, u + mGapStart + mGapLength,
                 static_cast<size_t>(pos - mGapStart) * sizeof(char16_t));
  }
  mGapStart = pos;
  return 0;
}

// ----- reading ---------------------------------------------------------------------

const char16_t* TextBuffer::GetPointer(unsigned start, unsigned count) const {
  if (start >= mLength) return kEmptyText;
  count = std::min(count, mLength - start);
  if (!IsFullyLoaded()) {
    if (ResizeWindow(count, 0).code != 0) return nullptr;
    if (MoveWindowTo(start, count, true).code != 0) return nullptr;
    if (!IsFullyLoaded()) return mBlock.ReadAt(start - mWindowStart);
  }
  if (start < mGapStart && start + count > mGapStart) {
    if (MoveGapTo(start + count).code != 0) return nullptr;
  }
  return mBlock.ReadAt(Physical(start));
}

const char16_t* TextBuffer::TryGetPointer(unsigned start, unsigned& count) const {
  if (start >= mLength) {
    count = 0;
    return nullptr;
  }
  count = std::min(count, mLength - start);
  if (!IsFullyLoaded()) {
    if (mHeld == 0 || start < mWindowStart || start >= mWindowStart + mHeld) {
      // Keep a little of what lies before `start`, for scans that look back.
      const unsigned back = std::min(start, std::min(64u, mCapacity / 4));
      if (MoveWindowTo(start - back, mCapacity, true).code != 0 ||
          (!IsFullyLoaded() && (start < mWindowStart || start >= mWindowStart + mHeld))) {
        count = 0;
        return nullptr;
      }
    }
    if (!IsFullyLoaded()) {
      count = std::min(count, mWindowStart + mHeld - start);
      return mBlock.ReadAt(start - mWindowStart);
    }
  }
  if (start < mGapStart) {
    count = std::min(count, mGapStart - start);
    return mBlock.ReadAt(start);
  }
  return mBlock.ReadAt(start + mGapLength);
}

const char16_t* TextBuffer::TryGetPointerBack(unsigned end, unsigned& count) const {
  if (end == 0 || end > mLength) {
    count = 0;
    return nullptr;
  }
  count = std::min(count, end);
  if (!IsFullyLoaded()) {
    if (mHeld == 0 || end <= mWindowStart || end > mWindowStart + mHeld) {
      const unsigned want = std::min(mCapacity, end);
      if (MoveWindowTo(end - want, want, false).code != 0 ||
          (!IsFullyLoaded() && (end <= mWindowStart || end > mWindowStart + mHeld))) {
        count = 0;
        return nullptr;
      }
    }
    if (!IsFullyLoaded()) {
      count = std::min(count, end - mWindowStart);
      return mBlock.ReadAt(end - count - mWindowStart);
    }
  }
  if (end <= mGapStart) return mBlock.ReadAt(end - count);
  count = std::min(count, end - mGapStart);
  return mBlock.ReadAt(end - count + mGapLength);
}

const char16_t& TextBuffer::UnitAt(unsigned pos) const {
  if (pos >= mLength) return kEmptyText[0];
  unsigned one = 1;
  const char16_t* p = TryGetPointer(pos, one);
  return p ? *p : kEmptyText[0];
}

char16_t& TextBuffer::UnitAt(unsigned pos) {
  static char16_t sZero = 0;
  sZero = 0;
  if (pos >= mLength || LoadFromStream().code != 0) return sZero;
  char16_t* p = Writable(Physical(pos));
  return p ? *p : sZero;
}

Error TextBuffer::Get(char16_t* out, unsigned start, unsigned count) const {
  if (start >= mLength || count == 0) return 0;
  count = std::min(count, mLength - start);
  while (count > 0) {
    unsigned run = count;
    const char16_t* p = TryGetPointer(start, run);
    if (p == nullptr || run == 0) return 20000;
    std::memcpy(out, p, static_cast<size_t>(run) * sizeof(char16_t));
    out += run;
    start += run;
    count -= run;
  }
  return 0;
}

Error TextBuffer::Get(unistring& out, unsigned start, unsigned count) const {
  out.clear();
  if (start >= mLength || count == 0) return 0;
  count = std::min(count, mLength - start);
  out.resize(count);
  Error e = Get(out.data(), start, count);
  if (e.code != 0) out.clear();
  return e;
}

int TextBuffer::Get(BlobProxy& out, unsigned start, unsigned count) const {
  out.SetPosition(0);
  if (start < mLength) {
    count = std::min(count, mLength - start);
    while (count > 0) {
      unsigned run = count;
      const char16_t* p = TryGetPointer(start, run);
      if (p == nullptr || run == 0) return -1;
      if (!out.Write(p, run * 2)) return -1;
      start += run;
      count -= run;
    }
  }
  out.Truncate();
  return 0;
}

std::u16string TextBuffer::Chars() const {
  std::u16string s(mLength, u'\0');
  if (Get(s.data(), 0, mLength).code != 0) s.clear();
  return s;
}

std::string TextBuffer::ConvertToMultiByteEncoding(Unicode::Encoding encoding) const {
  if (mLength == 0) return std::string();
  const char16_t* p = GetPointer(0, mLength);
  if (p == nullptr) return std::string();
  uint32_t outLen = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{mLength} * 4, UINT32_MAX));
  std::string out(outLen, '\0');
  if (Unicode::ConvertFromUTF16(out.data(), outLen, p, mLength, encoding) != 0) return std::string();
  out.resize(outLen);
  return out;
}

std::ostream& operator<<(std::ostream& s, const TextBuffer& text) {
  unsigned pos = 0;
  const unsigned length = text.GetLength();
  while (pos < length) {
    unsigned run = length - pos;
    const char16_t* p = text.TryGetPointer(pos, run);
    if (p == nullptr || run == 0) break;
    if (run <= 254) {
      char local[255];
      uint32_t n = sizeof(local);
      if (Unicode::ConvertFromUTF16(local, n, p, run, Unicode::kEncoding_MacRoman) == 0)
        s.write(local, n);
    } else {
      uint32_t n = run * 4;
      std::string heap(n, '\0');
      if (Unicode::ConvertFromUTF16(heap.data(), n, p, run, Unicode::kEncoding_MacRoman) == 0)
        s.write(heap.data(), n);
    }
    pos += run;
  }
  return s;
}

std::basic_ostream<char16_t>& operator<<(std::basic_ostream<char16_t>& s, const TextBuffer& text) {
  unsigned pos = 0;
  const unsigned length = text.GetLength();
  while (pos < length) {
    unsigned run = length - pos;
    const char16_t* p = text.TryGetPointer(pos, run);
    if (p == nullptr || run == 0) break;
    s.write(p, run);
    pos += run;
  }
  return s;
}

// ----- editing ---------------------------------------------------------------------

Error TextBuffer::LoadFromStreamWithGap(unsigned pos, unsigned n) {
  const unsigned need = mLength + n;
  const unsigned capacity = need > 0x10000 ? need + 0x10000 : need + 4096;
  RefCountedObjPtr<BufferType> fresh(BufferType::Construct(capacity, mThrowOnFailure));
  if (!fresh) return 2;
  char16_t* u = fresh->Units();
  const unsigned tail = mLength - pos;
  Error e = ReadStream(0, u, pos);
  if (e.code == 0) e = ReadStream(pos, u + capacity - tail, tail);
  if (e.code != 0) return e;
  mBlock.Set(fresh.Get());
  mCapacity = capacity;
  mWindowStart = 0;
  mHeld = mLength;
  mGapStart = pos;
  mGapLength = capacity - mLength;
  mStream = nullptr;
  return 0;
}

Error TextBuffer::PrepareForWrite(unsigned pos, unsigned n) {
  if (pos > mLength || static_cast<uint64_t>(mLength) + n > kMaxLength) return 2;
  if (!IsFullyLoaded()) {
    Error e = LoadFromStreamWithGap(pos, n);
    if (e.code != 0) return e;
  }
  Error e = ResizeWindow(mLength + n, kResize_Headroom);
  if (e.code != 0) return e;
  if (mCapacity > 0 && Writable(0) == nullptr) return 2;
  e = MoveGapTo(pos);
  if (e.code != 0) return e;
  mSingleUnit = false;
  return 0;
}

Error TextBuffer::Insert(const char16_t* units, unsigned pos, unsigned n) {
  if (n == 0) return 0;
  if (PointsIntoBlock(units)) {
    const std::u16string copy(units, n);
    return Insert(copy.data(), pos, n);
  }
  const bool single = mSingleUnit;
  Error e = PrepareForWrite(pos, n);
  if (e.code != 0) return e;
  std::memcpy(Writable(mGapStart), units, static_cast<size_t>(n) * sizeof(char16_t));
  mGapStart += n;
  mGapLength -= n;
  mHeld += n;
  mLength += n;
  mSingleUnit = single && n == 1 && KeepsSingleUnit(units[0]);
  return 0;
}

Error TextBuffer::Insert(BlobProxy& blob, unsigned pos) {
  const unsigned n = blob.GetSize() / 2;
  if (n == 0) return 0;
  std::u16string units(n, u'\0');
  std::memcpy(units.data(), blob.GetData(), static_cast<size_t>(n) * 2);
  return Insert(units.data(), pos, n);
}

Error TextBuffer::Insert(const TextBuffer& other, unsigned pos) {
  if (&other == this) {
    const TextBuffer copy(*this);
    return Insert(copy, pos);
  }
  const unsigned n = other.mLength;
  if (n == 0) return 0;
  const bool single = mSingleUnit;
  Error e = PrepareForWrite(pos, n);
  if (e.code != 0) return e;
  e = other.Get(Writable(mGapStart), 0, n);
  if (e.code != 0) return e;
  const char16_t first = *mBlock.ReadAt(mGapStart);
  mGapStart += n;
  mGapLength -= n;
  mHeld += n;
  mLength += n;
  mSingleUnit = single && n == 1 && KeepsSingleUnit(first);
  return 0;
}

Error TextBuffer::Append(const TextBuffer& other, unsigned start, unsigned count) {
  if (&other == this) {
    const TextBuffer copy(*this);
    return Append(copy, start, count);
  }
  if (start >= other.mLength) return 0;
  const unsigned n = std::min(count, other.mLength - start);
  if (n == 0) return 0;
  const bool single = mSingleUnit && other.mSingleUnit;
  Error e = PrepareForWrite(mLength, n);
  if (e.code != 0) return e;
  e = other.Get(Writable(mGapStart), start, n);
  if (e.code != 0) return e;
  mGapStart += n;
  mGapLength -= n;
  mHeld += n;
  mLength += n;
  mSingleUnit = single;
  return 0;
}

Error TextBuffer::Replace(const char16_t* units, unsigned pos, unsigned n) {
  if (pos > mLength) return 14;
  if (pos == mLength) return n == 0 ? 0 : 14;
  n = std::min(n, mLength - pos);
  if (n == 0) return 0;
  if (PointsIntoBlock(units)) {
    const std::u16string copy(units, n);
    return Replace(copy.data(), pos, n);
  }
  const bool single = mSingleUnit;
  Error e = PrepareForWrite(pos, 0);
  if (e.code != 0) return e;
  std::memcpy(Writable(mGapStart + mGapLength), units, static_cast<size_t>(n) * sizeof(char16_t));
  mSingleUnit = single && n == 1 && KeepsSingleUnit(units[0]);
  return 0;
}

Error TextBuffer::Replace(const TextBuffer& other, unsigned pos, unsigned n) {
  if (&other == this) {
    const TextBuffer copy(*this);
    return Replace(copy, pos, n);
  }
  if (pos > mLength) return 14;
  if (pos == mLength) return n == 0 ? 0 : 14;
  n = std::min({n, mLength - pos, other.mLength});
  if (n == 0) return 0;
  const bool single = mSingleUnit && other.mSingleUnit;
  Error e = PrepareForWrite(pos, 0);
  if (e.code != 0) return e;
  e = other.Get(Writable(mGapStart + mGapLength), 0, n);
  if (e.code != 0) return e;
  mSingleUnit = single;
  return 0;
}

Error TextBuffer::ReplaceAll(char16_t from, char16_t to) {
  const bool single = mSingleUnit && KeepsSingleUnit(to);
  if (mLength == 0 || from == to) {
    mSingleUnit = single;
    return 0;
  }
  Error e = LoadFromStream();
  if (e.code != 0) return e;
  char16_t* u = Writable(0);
  if (u == nullptr) return 2;
  for (unsigned i = 0; i < mGapStart; ++i)
    if (u[i] == from) u[i] = to;
  for (unsigned i = mGapStart + mGapLength; i < mCapacity; ++i)
    if (u[i] == from) u[i] = to;
  mSingleUnit = single;
  return 0;
}

Error TextBuffer::Delete(unsigned pos, unsigned count) {
  if (pos == kNotFound) return 0;
  if (pos > mLength) return 14;
  count = std::min(count, mLength - pos);
  if (count == 0) return 0;
  if (!IsFullyLoaded()) {
    const unsigned newLength = mLength - count;
    RefCountedObjPtr<IUnicodeStreamShim> stream(mStream);
    Error e = ResizeWindow(newLength, kResize_Discard);
    if (e.code != 0) return e;
    char16_t* u = newLength ? Writable(0) : nullptr;
    if (newLength && u == nullptr) return 2;
    e = ReadStream(0, u, pos);
    if (e.code == 0) e = ReadStream(pos + count, u + pos, mLength - pos - count);
    if (e.code != 0) {
      MakeEmpty();
      return e;
    }
    mLength = newLength;
    mHeld = newLength;
    mGapStart = newLength;
    mGapLength = mCapacity - newLength;
    mWindowStart = 0;
    mStream = nullptr;
    return 0;
  }
  Error e = MoveGapTo(pos);
  if (e.code != 0) return e;
  mGapLength += count;
  mHeld -= count;
  mLength -= count;
  return 0;
}

bool TextBuffer::ConvertFromNonUnichars(const char* bytes, unsigned n,
                                        Unicode::Encoding encoding) {
  mStream = nullptr;
  mLength = 0;
  mSingleUnit = false;
  MakeEmpty();
  if (n == 0 || bytes == nullptr) {
    ResizeWindow(0, kResize_Discard);
    return true;
  }
  // No 8-bit encoding needs more than a few units per byte; a converter
  // that still asks for more is treated as failing rather than looped on.
  const uint64_t limit = std::min<uint64_t>(uint64_t{n} * 8 + 64, kMaxLength);
  uint64_t room = std::min<uint64_t>(uint64_t{n} * 2, limit);
  int r = 0;
  for (;;) {
    if (ResizeWindow(static_cast<unsigned>(room), kResize_Discard).code != 0) {
      r = 2;
      break;
    }
    char16_t* out = Writable(0);
    uint32_t outLen = static_cast<uint32_t>(room);
    uint32_t consumed = 0;
    r = Unicode::ConvertToUTF16(out, outLen, bytes, n, consumed, encoding,
                                Unicode::kComposition_Composed);
    if (r == Unicode::kConvert_BufferTooSmall && room < limit) {
      room = std::min(room * 2, limit);
      continue;
    }
    if (r == 0 && consumed != n) r = Unicode::kConvert_BufferTooSmall;  // cut-off character
    if (r == 0) {
      mLength = outLen;
      mHeld = outLen;
      mGapStart = outLen;
      mGapLength = mCapacity - outLen;
      return true;
    }
    break;
  }
  if (gDebugger.IsPrintable(kDebugBitConversion)) {
    auto* msg = new DebugStreamMsg;
    gDebugger.MessagePrefix(msg->mStream);
    msg->mStream << "ConvertFromNonUnichars() ConvertToUTF16 returns error: " << r << '\n';
    gDebugger.Out(msg);
  }
  MakeEmpty();
  ResizeWindow(0, kResize_Discard);
  return false;
}

// ----- comparison ------------------------------------------------------------------

namespace {

// Walks two texts run by run; `fn` gets equal-length runs and returns
// nonzero to stop.  Returns fn's nonzero result, or 0 when a text ran out.
template <typename A, typename B, typename Fn>
int WalkRuns(A&& runA, B&& runB, unsigned length, Fn&& fn) {
  unsigned pos = 0;
  while (pos < length) {
    unsigned na = length - pos, nb = length - pos;
    const char16_t* pa = runA(pos, na);
    const char16_t* pb = runB(pos, nb);
    if (pa == nullptr || pb == nullptr || na == 0 || nb == 0) return 0;
    const unsigned n = std::min(na, nb);
    if (int r = fn(pa, pb, n)) return r;
    pos += n;
  }
  return 0;
}

}  // namespace

bool TextBuffer::operator==(const TextBuffer& other) const {
  if (&other == this) return true;
  if (mLength != other.mLength) return false;
  if (mBlock.Get() == other.mBlock.Get() && mBlock && IsFullyLoaded() && other.IsFullyLoaded() &&
      mGapStart == other.mGapStart && mGapLength == other.mGapLength)
    return true;
  unsigned compared = 0;
  const int r = WalkRuns([this](unsigned p, unsigned& n) { return TryGetPointer(p, n); },
                         [&other](unsigned p, unsigned& n) { return other.TryGetPointer(p, n); },
                         mLength, [&compared](const char16_t* a, const char16_t* b, unsigned n) {
                           if (std::memcmp(a, b, size_t{n} * 2) != 0) return 1;
                           compared += n;
                           return 0;
                         });
  return r == 0 && compared == mLength;
}

bool TextBuffer::IsEqual(const char16_t* units, unsigned n) const {
  if (n != mLength) return false;
  unsigned compared = 0;
  const int r = WalkRuns([this](unsigned p, unsigned& c) { return TryGetPointer(p, c); },
                         [units](unsigned p, unsigned&) { return units + p; }, mLength,
                         [&compared](const char16_t* a, const char16_t* b, unsigned c) {
                           if (std::memcmp(a, b, size_t{c} * 2) != 0) return 1;
                           compared += c;
                           return 0;
                         });
  return r == 0 && compared == mLength;
}

bool TextBuffer::operator<(const TextBuffer& other) const {
  if (mLength == 0) return other.mLength != 0;
  if (other.mLength == 0) return false;
  const unsigned common = std::min(mLength, other.mLength);
  const int r = WalkRuns([this](unsigned p, unsigned& n) { return TryGetPointer(p, n); },
                         [&other](unsigned p, unsigned& n) { return other.TryGetPointer(p, n); },
                         common, [](const char16_t* a, const char16_t* b, unsigned n) {
                           return std::memcmp(a, b, size_t{n} * 2);
                         });
  if (r != 0) return r < 0;
  return mLength < other.mLength;
}

bool TextBuffer::IsLess(const char16_t* units, unsigned n) const {
  if (mLength == 0) return n != 0;
  if (n == 0) return false;
  const unsigned common = std::min(mLength, n);
  const int r = WalkRuns([this](unsigned p, unsigned& c) { return TryGetPointer(p, c); },
                         [units](unsigned p, unsigned&) { return units + p; }, common,
                         [](const char16_t* a, const char16_t* b, unsigned c) {
                           return std::memcmp(a, b, size_t{c} * 2);
                         });
  if (r != 0) return r < 0;
  return mLength < n;
}

}  // namespace Velmar
