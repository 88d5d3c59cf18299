#include "Velmar/Support/Files/unifilestreambuffer.h"

#include <cstring>
#include <string>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/File.h"

namespace Velmar {

namespace {

bool StreamIsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool StreamIsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

unifilestreambuffer::~unifilestreambuffer() {
  WritePending();
  FlushLoneSurrogate();
  sync();
  if (mFile && !mWasOpen && mFile->IsOpen()) mFile->Close();
}

bool unifilestreambuffer::usefile(File* file, std::ios_base::openmode mode,
                                  Unicode::Encoding encoding, bool append) {
  if (mFile) {
    WritePending();
    FlushLoneSurrogate();
    if (!mWasOpen && mFile->IsOpen()) mFile->Close();
    mFile = nullptr;
  }
  setp(nullptr, nullptr);
  setg(nullptr, nullptr, nullptr);
  mWriting = false;
  mPendingHigh = 0;
  mEncoding = encoding;
  if (!file) return true;

  const bool output = (mode & std::ios_base::out) != 0;
  mWasOpen = file->IsOpen();
  bool ok = true;
  if (!mWasOpen) {
    int32_t permission = !output ? 0 : (append ? 5 : 2);
    ok = file->Open(File::Permission(permission), 0).code == 0;
  }
  mFile = file;
  if (!output || !ok) return ok;

  int64_t end = 0;
  if (file->PlatformGetEOF(&end).code != 0) return false;
  // Pending bytes of an owner's earlier writes go out before the position
  // moves to the end.
  file->FlushBuffer();
  if (end < 2) {
    file->mWriteBufferOffset = end;
    if (end == 0 && (mEncoding == Unicode::kEncoding_UTF16Native ||
                     mEncoding == Unicode::kEncoding_UTF8)) {
      write2(0xFEFF);
    }
    return true;
  }
  if (mEncoding == Unicode::kEncoding_UTF8) {
    unsigned char head[2] = {0, 0};
    uint64_t count = 0;
    Error err = file->Read(head, 2, 0, count);
    if (count == 2 && head[0] == 0xFF && head[1] == 0xFE) {
      mEncoding = Unicode::kEncoding_UTF16Native;
    }
    file->mWriteBufferOffset = end;
    return err.code == 0;
  }
  file->mWriteBufferOffset = end;
  return true;
}

void unifilestreambuffer::WriteBytes(const void* bytes, size_t n) {
  if (mFile && n > 0) mFile->BufferedWrite(bytes, n);
}

unifilestreambuffer::int_type unifilestreambuffer::write2(char16_t unit) {
  if (mEncoding == Unicode::kEncoding_UTF16Native) {
    unsigned char bytes[2] = {static_cast<unsigned char>(unit & 0xFF),
                              static_cast<unsigned char>(unit >> 8)};
    WriteBytes(bytes, 2);
    return unit;
  }
  // A character outside the BMP converts only as a whole pair.
  unistring text;
  if (mPendingHigh) {
    if (StreamIsLowSurrogate(unit)) {
      text.push_back(mPendingHigh);
      text.push_back(unit);
      mPendingHigh = 0;
      WriteText(text);
      return unit;
    }
    text.push_back(0xFFFD);
    mPendingHigh = 0;
  }
  if (StreamIsHighSurrogate(unit)) {
    mPendingHigh = unit;
  } else {
    text.push_back(StreamIsLowSurrogate(unit) ? char16_t(0xFFFD) : unit);
  }
  WriteText(text);
  return unit;
}

void unifilestreambuffer::FlushLoneSurrogate() {
  if (!mPendingHigh) return;
  mPendingHigh = 0;
  WriteText(unistring(1, char16_t(0xFFFD)));
}

void unifilestreambuffer::WriteText(const unistring& text) {
  std::string bytes;
  if (!text.empty() && text.ConvertToStdString(bytes, mEncoding)) {
    WriteBytes(bytes.data(), bytes.size());
  }
}

bool unifilestreambuffer::WritePending() {
  char16_t* begin = pbase();
  char16_t* end = pptr();
  if (!begin || begin == end) return true;
  for (char16_t* p = begin; p < end; ++p) write2(*p);
  setp(mBuffer, mBuffer + kBufferUnits);
  return true;
}

std::basic_streambuf<char16_t>* unifilestreambuffer::setbuf(char_type*,
                                                           std::streamsize n) {
  WritePending();
  mBuffered = (n != 0);
  setp(nullptr, nullptr);
  return this;
}

unifilestreambuffer::int_type unifilestreambuffer::overflow(int_type c) {
  if (!mFile) return traits_type::eof();
  if (mBuffered && !pbase()) {
    if (eback() && mEncoding == Unicode::kEncoding_UTF16Native) {
      // Continue writing where reading logically stands.
      if (SeekTo(0, std::ios_base::cur) == pos_type(off_type(-1))) {
        return traits_type::eof();
      }
    }
    setg(nullptr, nullptr, nullptr);
    setp(mBuffer, mBuffer + kBufferUnits);
  }
  mWriting = true;
  if (!WritePending()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  write2(traits_type::to_char_type(c));
  return c;
}

unifilestreambuffer::int_type unifilestreambuffer::read2(bool peek) {
  if (!mFile || mEncoding != Unicode::kEncoding_UTF16Native) return kEndOfStream;
  int64_t position = 0;
  if (mFile->IsOpen() && mFile->GetSeekPos(position).code != 0) return kEndOfStream;
  unsigned char bytes[2] = {0, 0};
  uint64_t count = 0;
  mFile->Read(bytes, 2, position, count);
  if (count < 2) return kEndOfStream;
  if (peek && mFile->SetSeekPos(position, File::SeekMode(0)).code != 0) {
    return kEndOfStream;
  }
  return static_cast<int_type>(bytes[0] | (bytes[1] << 8));
}

bool unifilestreambuffer::StartReading() {
  if (pbase() && pptr() != pbase()) {
    if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof())) {
      return false;
    }
  }
  setp(nullptr, nullptr);
  // Units written so far sit in the file's write-behind buffer; reading
  // must see them.
  if (mWriting) mFile->FlushBuffer();
  setg(mBuffer, mBuffer, mBuffer);
  return true;
}

std::streamsize unifilestreambuffer::showmanyc() {
  return gptr() ? egptr() - gptr() : 0;
}

unifilestreambuffer::int_type unifilestreambuffer::underflow() {
  if (!mFile) return traits_type::eof();
  if (mBuffered && !eback() && !StartReading()) return traits_type::eof();
  mWriting = false;
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());

  const bool unbuffered = !eback();
  int_type unit = read2(unbuffered);
  if (unit == kEndOfStream) return traits_type::eof();
  if (unbuffered) return unit;

  char16_t* end = egptr();
  if (end == mBuffer + kBufferUnits) {
    // Keep the last four units in front so they can still be put back.
    constexpr int kKeep = 4;
    std::memmove(mBuffer, mBuffer + kBufferUnits - kKeep, kKeep * sizeof(char16_t));
    end = mBuffer + kKeep;
  }
  *end = static_cast<char16_t>(unit);
  setg(mBuffer, end, end + 1);
  return unit;
}

unifilestreambuffer::int_type unifilestreambuffer::uflow() {
  if (!mBuffered && !eback()) {
    mWriting = false;
    if (!mFile) return traits_type::eof();
    int_type unit = read2(false);
    return unit == kEndOfStream ? traits_type::eof() : unit;
  }
  int_type unit = underflow();
  if (!traits_type::eq_int_type(unit, traits_type::eof())) gbump(1);
  return unit;
}

unifilestreambuffer::int_type unifilestreambuffer::pbackfail(int_type c) {
  if (!mFile || !eback() || gptr() == eback()) return traits_type::eof();
  gbump(-1);
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  *gptr() = traits_type::to_char_type(c);
  return c;
}

unifilestreambuffer::pos_type unifilestreambuffer::SeekTo(off_type offset,
                                                          std::ios_base::seekdir dir) {
  const pos_type failed = pos_type(off_type(-1));
  if (!mFile || mEncoding != Unicode::kEncoding_UTF16Native) return failed;
  if (!WritePending()) return failed;
  // Waiting bytes go out at their own place before the position moves.
  if (mFile->FlushBuffer().code != 0) return failed;
  File::SeekMode mode;
  switch (dir) {
    case std::ios_base::beg: mode = File::SeekMode(0); break;
    case std::ios_base::cur: mode = File::SeekMode(1); break;
    case std::ios_base::end: mode = File::SeekMode(2); break;
    default: return failed;
  }
  if (dir == std::ios_base::cur && gptr()) {
    // Units read ahead into the get area are not consumed yet.
    offset -= static_cast<off_type>(egptr() - gptr()) * 2;
  }
  if (mFile->SetSeekPos(offset, mode).code != 0) return failed;
  int64_t position = 0;
  if (mFile->GetSeekPos(position).code != 0) return failed;
  mWriting = false;
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  // Later writes continue where the stream now stands.
  mFile->mWriteBufferOffset = position;
  return pos_type(position);
}

unifilestreambuffer::pos_type unifilestreambuffer::seekoff(off_type off,
                                                           std::ios_base::seekdir dir,
                                                           std::ios_base::openmode) {
  return SeekTo(off, dir);
}

unifilestreambuffer::pos_type unifilestreambuffer::seekpos(pos_type pos,
                                                           std::ios_base::openmode) {
  pos_type result = SeekTo(off_type(pos), std::ios_base::beg);
  return result == pos_type(off_type(-1)) ? result : pos;
}

int unifilestreambuffer::sync() {
  if (!mFile) return -1;
  if (!WritePending()) return -1;
  return mFile->Flush(false).code == 0 ? 0 : -1;
}

unifileostream::unifileostream() : std::basic_ostream<char16_t>(nullptr) {
  init(&mBuffer);
}

unifileostream::~unifileostream() = default;

unifileistream::unifileistream() : std::basic_istream<char16_t>(nullptr) {
  init(&mBuffer);
}

unifileistream::~unifileistream() = default;

}  // namespace Velmar
