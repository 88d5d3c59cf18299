#include "Velmar/Support/Files/FileSwapIStream.h"

#include <algorithm>
#include <limits>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

namespace {

constexpr int16_t kErrEndOfFile = 20401;

// The file's length, or -1 when it cannot be learnt.
int64_t FileLength(File* file) {
  int64_t length = 0;
  if (file == nullptr || file->PlatformGetEOF(&length).code != 0 || length < 0) return -1;
  return length;
}

uint32_t SizeOfFile(const std::istream& s, File* file) {
  if (file == nullptr || !file->IsOpen() || !s.good()) return 0;
  int64_t length = FileLength(file);
  if (length < 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(length, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------
// FileSwapIBuffer

FileSwapIBuffer::FileSwapIBuffer() { setg(mDummy, mDummy, mDummy); }

FileSwapIBuffer::~FileSwapIBuffer() { delete[] mChunk; }

void FileSwapIBuffer::Detach() {
  setg(mDummy, mDummy, mDummy);
  delete[] mChunk;
  mChunk = nullptr;
  mChunkSize = 0;
  mFile = nullptr;
}

bool FileSwapIBuffer::LoadChunk(uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  uint64_t count = 0;
  Error err = mFile->Read(mChunk, mChunkSize, static_cast<int64_t>(offset), count);
  if (err.code != 0 && err.code != kErrEndOfFile) return false;
  count = std::min<uint64_t>(count, mChunkSize);
  mWindowEnd = offset + count;
  setg(mChunk, mChunk, mChunk + count);
  return true;
}

void FileSwapIBuffer::ResetFile(File* file, uint32_t chunkSize) {
  mWindowEnd = 0;
  if (file == nullptr) {
    Detach();
    return;
  }
  chunkSize = std::max<uint32_t>(chunkSize, 1);
  if (mChunk == nullptr || mChunkSize != chunkSize) {
    delete[] mChunk;
    mChunk = new char[chunkSize];
    mChunkSize = chunkSize;
  }
  mFile = file;
  if (!LoadChunk(0)) Detach();
}

FileSwapIBuffer::int_type FileSwapIBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (mFile == nullptr) return traits_type::eof();
  char* oldBegin = eback();
  char* oldCur = gptr();
  char* oldEnd = egptr();
  uint64_t oldWindowEnd = mWindowEnd;
  if (!LoadChunk(mWindowEnd) || egptr() == eback()) {
    // Keep the window as it was so that a later seek back stays cheap.
    setg(oldBegin, oldCur, oldEnd);
    mWindowEnd = oldWindowEnd;
    return traits_type::eof();
  }
  return traits_type::to_int_type(*gptr());
}

FileSwapIBuffer::pos_type FileSwapIBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
  const pos_type failed(off_type(-1));
  if (!(which & std::ios_base::in)) return failed;
  const int64_t windowStart = static_cast<int64_t>(mWindowEnd) - (egptr() - eback());
  const int64_t current = static_cast<int64_t>(mWindowEnd) - (egptr() - gptr());
  int64_t base = 0;
  if (dir == std::ios_base::cur) {
    base = current;
  } else if (dir == std::ios_base::end) {
    base = mFile ? FileLength(mFile) : 0;
    if (base < 0) return failed;
  }
  // Offsets that would overflow or land before the start fail.
  if ((off > 0 && base > std::numeric_limits<int64_t>::max() - off)) return failed;
  const int64_t target = base + off;
  if (target < 0) return failed;
  if (target >= windowStart && target < static_cast<int64_t>(mWindowEnd)) {
    setg(eback(), eback() + (target - windowStart), egptr());
    return pos_type(off_type(target));
  }
  if (mFile == nullptr) return failed;
  char* oldBegin = eback();
  char* oldCur = gptr();
  char* oldEnd = egptr();
  uint64_t oldWindowEnd = mWindowEnd;
  if (!LoadChunk(static_cast<uint64_t>(target))) {
    setg(oldBegin, oldCur, oldEnd);
    mWindowEnd = oldWindowEnd;
    return failed;
  }
  return pos_type(off_type(target));
}

FileSwapIBuffer::pos_type FileSwapIBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

// ---------------------------------------------------------------------------
// FileSwapIStream

FileSwapIStream::FileSwapIStream(File* file, uint32_t chunkSize)
    : SwapIStream(nullptr), std::istream(nullptr) {
  mIStream = this;
  rdbuf(&mBuffer);
  ResetFile(file, chunkSize);
}

FileSwapIStream::~FileSwapIStream() = default;

void FileSwapIStream::ResetFile(File* file, uint32_t chunkSize) {
  mBuffer.ResetFile(file, chunkSize);
  if (mBuffer.GetFile() != nullptr && mBuffer.GetFile()->IsOpen()) clear();
}

bool FileSwapIStream::GoodFile() const {
  File* f = mBuffer.GetFile();
  return f != nullptr && f->IsOpen() && good();
}

uint32_t FileSwapIStream::SizeOf() const { return SizeOfFile(*this, mBuffer.GetFile()); }

// ---------------------------------------------------------------------------
// FileSwapIStreamPersistent

FileSwapIStreamPersistent::FileSwapIStreamPersistent(const UniversalPath& path,
                                                     uint32_t chunkSize)
    : SwapIStream(nullptr), std::istream(nullptr) {
  mIStream = this;
  rdbuf(&mBuffer);
  ResetFile(path, chunkSize);
}

FileSwapIStreamPersistent::FileSwapIStreamPersistent(File* file, uint32_t chunkSize)
    : SwapIStream(nullptr), std::istream(nullptr) {
  mIStream = this;
  rdbuf(&mBuffer);
  ResetFile(file, chunkSize);
}

FileSwapIStreamPersistent::~FileSwapIStreamPersistent() {
  mBuffer.ResetFile(nullptr, 0);
  delete mOwnedFile;  // File's destructor closes it
}

void FileSwapIStreamPersistent::ResetFile(const UniversalPath& path, uint32_t chunkSize) {
  ResetFile(new File(path, File::Fork(0)), chunkSize);
}

void FileSwapIStreamPersistent::ResetFile(File* file, uint32_t chunkSize) {
  if (mOwnedFile != file) {
    mBuffer.ResetFile(nullptr, 0);
    if (mOwnedFile != nullptr) {
      mOwnedFile->Close();
      delete mOwnedFile;
    }
    mOwnedFile = file;
  }
  if (file != nullptr && !file->IsOpen()) file->Open(File::Permission(4), 0);
  mBuffer.ResetFile(file, chunkSize);
  if (mBuffer.GetFile() != nullptr && mBuffer.GetFile()->IsOpen()) clear();
}

bool FileSwapIStreamPersistent::GoodFile() const {
  File* f = mBuffer.GetFile();
  return f != nullptr && f->IsOpen() && good();
}

uint32_t FileSwapIStreamPersistent::SizeOf() const {
  return SizeOfFile(*this, mBuffer.GetFile());
}

}  // namespace Velmar
