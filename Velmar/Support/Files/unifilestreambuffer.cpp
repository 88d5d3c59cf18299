#include "Velmar/Support/Files/unifilestreambuffer.h"

#include <cstring>
#include <string>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/File.h"

namespace Velmar {

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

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
    if (IsLowSurrogate(unit)) {
      text.push_back(mPendingHigh);
      text.push_back(unit);
      mPendingHigh = 0;
      WriteText(text);
      return unit;
    }
    text.push_back(0xFFFD);
    mPendingHigh = 0;
  }
  if (IsHighSurrogate(unit)) {
    mPendingHigh = unit;
  } else {
    text.push_back(IsLowSurrogate(unit) ? char16_t(0xFFFD) : unit);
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
  if (mBuffered && !pbase()) setp(mBuffer, mBuffer + kBufferUnits);
  mWriting = true;
  if (!WritePending()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  write2(traits_type::to_char_type(c));
  return c;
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

}  // namespace Velmar
