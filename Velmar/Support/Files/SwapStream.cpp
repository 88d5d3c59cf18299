#include "Velmar/Support/Files/SwapStream.h"

#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Velmar {

// ---------------------------------------------------------------------------
// SwapIStream

uint32_t SwapIStream::SizeOf() const {
  if (mIStream == nullptr) return 0;
  std::istream& s = *mIStream;
  s.seekg(0, std::ios_base::end);
  if (!s) return 0;
  std::streamoff end = s.tellg();
  s.seekg(0, std::ios_base::beg);
  if (end < 0 || end > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(end);
}

bool SwapIStream::InternalSCSUExpand(SCSUExpand& e) {
  std::istream& s = *mIStream;
  if (!s) return false;
  uint8_t b = 0;
  Get(b);
  if (!s) return false;
  uint32_t n = 0;
  if (b < 0x80) {
    n = b;
  } else if (b < 0xC0) {
    uint8_t lo = 0;
    Get(lo);
    n = (static_cast<uint32_t>(b & 0x3F) << 8) | lo;
  } else if (b == 0xC2) {
    uint16_t v = 0;
    Get(v);
    n = v;
  } else if (b == 0xC4) {
    Get(n);
  } else {
    s.setstate(std::ios_base::failbit);
    return false;
  }
  if (!s) return false;
  // The expander counts in a signed int; no stored text is that long.
  if (n > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    s.setstate(std::ios_base::failbit);
    return false;
  }
  e.SetSizeExpected(n);
  bool ok = n == 0 ? e.Finish() : e.RetrieveBytes4Stream(s, static_cast<int>(n));
  if (!ok) s.setstate(std::ios_base::failbit);
  return ok;
}

std::istream& SwapIStream::Get(std::string& out) {
  uint32_t count = 0;
  Get(count);
  out.clear();
  char buf[1024];
  while (count > 0 && *mIStream) {
    std::streamsize piece = std::min<uint32_t>(count, sizeof buf);
    mIStream->read(buf, piece);
    out.append(buf, static_cast<size_t>(mIStream->gcount()));
    count -= static_cast<uint32_t>(piece);
  }
  return *mIStream;
}

std::istream& SwapIStream::Get(unistring& s) {
  SCSUExpandToUnistring e(s);
  InternalSCSUExpand(e);
  return *mIStream;
}

std::istream& SwapIStream::Get(char16_t* buf, uint32_t& count, uint32_t capacity) {
  SCSUExpandToUnicharString e(buf, capacity, false);
  if (InternalSCSUExpand(e)) count = e.Count();
  return *mIStream;
}

std::istream& SwapIStream::Get(unsigned char* buf, uint32_t capacity) {
  uint8_t c = 0;
  Get(c);
  if (!*mIStream) return *mIStream;
  if (c < capacity) {
    buf[0] = c;
    mIStream->read(reinterpret_cast<char*>(buf + 1), c);
    return *mIStream;
  }
  uint32_t keep = capacity == 0 ? 0 : capacity - 1;
  if (capacity > 0) {
    buf[0] = static_cast<unsigned char>(keep);
    mIStream->read(reinterpret_cast<char*>(buf + 1), keep);
  }
  mIStream->ignore(c - keep);
  mIStream->setstate(std::ios_base::failbit);
  return *mIStream;
}

std::istream& SwapIStream::Get(Coord& c) {
  float f = 0;
  Get(f);
  if (*mIStream) c = Coord(f);
  return *mIStream;
}

std::istream& SwapIStream::Get(CoordPoint& p) {
  Coord x, y;
  Get(x);
  Get(y);
  if (*mIStream) p = CoordPoint(x, y);
  return *mIStream;
}

std::istream& SwapIStream::Get(CoordSize& sz) {
  Coord w, h;
  Get(w);
  Get(h);
  if (*mIStream) sz = CoordSize(w, h);
  return *mIStream;
}

std::istream& SwapIStream::Get(CoordRect& r) {
  CoordPoint p1, p2;
  Get(p1);
  Get(p2);
  if (*mIStream) {
    r = CoordRect(std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::fabs(p1.x - p2.x),
                  std::fabs(p1.y - p2.y));
  }
  return *mIStream;
}

void SwapIStream::SkipStyleSection() {
  std::istream& s = *mIStream;
  if (!s) return;
  // A text at the very end of the stream has no section: that is a plain
  // text, not a short one.
  if (std::istream::traits_type::eq_int_type(s.peek(), std::istream::traits_type::eof())) {
    s.clear(s.rdstate() & ~std::ios_base::eofbit);
    return;
  }
  uint8_t flags = 0;
  Get(flags);
  if (!s || flags == 0) return;
  uint32_t length = 0;
  Get(length);
  if (!s) return;
  s.ignore(static_cast<std::streamsize>(length));
  if (static_cast<uint64_t>(s.gcount()) != length) s.setstate(std::ios_base::failbit);
}

std::istream& SwapIStream::SkipText() {
  SCSUExpand discard;
  if (InternalSCSUExpand(discard)) SkipStyleSection();
  return *mIStream;
}

std::istream& SwapIStream::Get(TextBuffer& buffer) {
  unistring chars;
  if (InternalSCSUExpandTo(chars)) {
    TextInternal::Set(buffer, chars.data(), static_cast<uint32_t>(chars.size()));
    SkipStyleSection();
  }
  return *mIStream;
}

bool SwapIStream::InternalSCSUExpandTo(unistring& chars) {
  SCSUExpandToUnistring e(chars);
  return InternalSCSUExpand(e);
}

std::istream& SwapIStream::Get(Text& text) {
  std::istream& s = *mIStream;
  unistring chars;
  if (!InternalSCSUExpandTo(chars)) return s;
  TextInternal::Set(text.GetBuffer(), chars.data(), static_cast<uint32_t>(chars.size()));
  // A text at the very end of the stream is a plain one.
  if (std::istream::traits_type::eq_int_type(s.peek(), std::istream::traits_type::eof())) {
    s.clear(s.rdstate() & ~std::ios_base::eofbit);
    return s;
  }
  uint8_t flags = 0;
  Get(flags);
  if (!s || flags == 0) return s;
  uint32_t length = 0;
  Get(length);
  if (!s) return s;
  const std::streamoff start = s.tellg();
  if (((flags & 1) && !text.LoadCharacterStyles(*this)) ||
      ((flags & 2) && !text.LoadParagraphStyles(*this))) {
    s.setstate(std::ios_base::failbit);
    return s;
  }
  // Pass over what this reader does not know, up to the declared end.
  if (start < 0) return s;
  const std::streamoff end = start + static_cast<std::streamoff>(length);
  const std::streamoff now = s.tellg();
  if (now > end) {
    s.setstate(std::ios_base::failbit);  // the blocks overran their length
  } else if (now < end) {
    s.ignore(static_cast<std::streamsize>(end - now));
    if (s.gcount() != end - now) s.setstate(std::ios_base::failbit);
  }
  return s;
}

// ---------------------------------------------------------------------------
// SwapOStream

// The characters of a text buffer as a stored text.  Characters the
// compressed form cannot hold (an unpaired surrogate) fail the stream
// rather than leave a length prefix without its characters.
bool SwapOStream::PutTextCharacters(const TextBuffer& buffer) {
  const unistring chars(TextInternal::Chars(buffer), buffer.GetLength());
  SCSUCompressFromUnistring c(chars);
  if (InternalSCSUCompress(c) == nullptr) mOStream->setstate(std::ios_base::failbit);
  return static_cast<bool>(*mOStream);
}

std::ostream& SwapOStream::Put(const TextBuffer& buffer) {
  if (PutTextCharacters(buffer)) Put(static_cast<uint8_t>(0));
  return *mOStream;
}

std::ostream& SwapOStream::Put(const Text& text) {
  if (!PutTextCharacters(text.GetBuffer())) return *mOStream;
  const bool characters = text.CountNonDefaultCharacterStyleRuns() != 0;
  const bool paragraphs = text.CountNonDefaultParagraphStyleRuns() != 0;
  const uint8_t flags = static_cast<uint8_t>((characters ? 1 : 0) | (paragraphs ? 2 : 0));
  Put(flags);
  if (flags == 0) return *mOStream;
  uint32_t length = 0;
  if (characters) length += text.GetCharacterStyles().GetWriteSizeInBytes();
  if (paragraphs) length += text.GetParagraphStyles().GetWriteSizeInBytes();
  Put(length);
  if ((characters && !text.SaveCharacterStyles(*this, false)) ||
      (paragraphs && !text.SaveParagraphStyles(*this, false)))
    mOStream->setstate(std::ios_base::failbit);
  return *mOStream;
}

void SwapOStream::write(const char* bytes, std::streamsize count) {
  mOStream->write(bytes, count);
}

size_t SwapOStream::EncodeTextLength(uint32_t n, unsigned char out[5]) {
  if (n < 0x80) {
    out[0] = static_cast<unsigned char>(n);
    return 1;
  }
  if (n <= 0x3FFF) {
    out[0] = static_cast<unsigned char>((n + 0x8000) >> 8);
    out[1] = static_cast<unsigned char>(n & 0xFF);
    return 2;
  }
  if (n <= 0xFFFF) {
    out[0] = 0xC2;
    out[1] = static_cast<unsigned char>(n >> 8);
    out[2] = static_cast<unsigned char>(n & 0xFF);
    return 3;
  }
  out[0] = 0xC4;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<unsigned char>(n >> (8 * (3 - i)));
  return 5;
}

std::ostream* SwapOStream::InternalSCSUCompress(SCSUCompress& c) {
  unsigned char prefix[5];
  size_t len = EncodeTextLength(c.length, prefix);
  write(reinterpret_cast<const char*>(prefix), static_cast<std::streamsize>(len));
  return c.CompressNextBytes2Stream(*mOStream);
}

std::ostream& SwapOStream::Put(const std::string& s) {
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(s.size(), UINT32_MAX));
  Put(n);
  write(s.data(), n);
  return *mOStream;
}

std::ostream& SwapOStream::Put(const unistring& s) {
  SCSUCompressFromUnistring c(s);
  // Text the compressor refuses (an unpaired surrogate) would leave a length
  // with no characters behind it: the stream fails instead.
  if (InternalSCSUCompress(c) == nullptr) mOStream->setstate(std::ios_base::failbit);
  return *mOStream;
}

std::ostream& SwapOStream::Put(Coord c) {
  return Put(static_cast<float>(static_cast<double>(c)));
}

std::ostream& SwapOStream::Put(const CoordPoint& p) {
  Put(Coord(p.x));
  return Put(Coord(p.y));
}

std::ostream& SwapOStream::Put(const CoordSize& sz) {
  Put(Coord(sz.width));
  return Put(Coord(sz.height));
}

std::ostream& SwapOStream::Put(const CoordRect& r) {
  Put(r.origin);
  return Put(CoordPoint(r.origin.x + r.size.width, r.origin.y + r.size.height));
}

// ---------------------------------------------------------------------------
// BufferSwapIStream

BufferSwapIStream::StreamBuffer::~StreamBuffer() { std::free(const_cast<char*>(mOwned)); }

void BufferSwapIStream::StreamBuffer::ResetBuffer(const char* bytes, size_t length,
                                                  bool takeOwnership) {
  if (mOwned != bytes) std::free(const_cast<char*>(mOwned));
  mOwned = takeOwnership ? bytes : nullptr;
  char* p = const_cast<char*>(bytes);  // the get area is never written
  if (p == nullptr) length = 0;
  setg(p, p, p + length);
}

BufferSwapIStream::StreamBuffer::pos_type BufferSwapIStream::StreamBuffer::seekoff(
    off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur) {
    base = gptr() - eback();
  } else if (dir == std::ios_base::end) {
    base = egptr() - eback();
  }
  off_type target = base + off;
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

BufferSwapIStream::StreamBuffer::pos_type BufferSwapIStream::StreamBuffer::seekpos(
    pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

BufferSwapIStream::BufferSwapIStream() : SwapIStream(nullptr), std::istream(nullptr) {
  mIStream = this;
  rdbuf(&mBuffer);
}

BufferSwapIStream::BufferSwapIStream(const char* bytes, size_t length, bool takeOwnership)
    : BufferSwapIStream() {
  mBuffer.ResetBuffer(bytes, length, takeOwnership);
}

void BufferSwapIStream::ResetBuffer(const char* bytes, size_t length, bool takeOwnership) {
  clear();
  mBuffer.ResetBuffer(bytes, length, takeOwnership);
}

// ---------------------------------------------------------------------------
// StringSwapStream

StringSwapStream::StringSwapStream()
    : std::stringstream(std::ios_base::in | std::ios_base::out | std::ios_base::binary) {
  mIStream = this;
  mOStream = this;
}

StringSwapStream::StringSwapStream(const std::string& bytes)
    : std::stringstream(bytes, std::ios_base::in | std::ios_base::out | std::ios_base::binary) {
  mIStream = this;
  mOStream = this;
}

}  // namespace Velmar
