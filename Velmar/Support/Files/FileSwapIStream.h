// Big-endian input streams over a Velmar::File.
//
// FileSwapIBuffer reads a file in chunks of a size the caller chooses (the
// engine asks for 0x100000 bytes everywhere) and serves them as its get
// area; seeks inside the loaded chunk only move a pointer, other seeks load
// the chunk at the target.  FileSwapIStream reads a file its caller opened
// and keeps; FileSwapIStreamPersistent owns its file, opens it itself and
// closes and deletes it when destroyed or reset.
//
//   auto* s = new FileSwapIStreamPersistent(path, 0x100000);
//   RefCountedObjPtr<SwapIStream> holder(s);
//   if (s->GoodFile()) s->Get(value);
//
// A file that cannot be read when it is attached leaves the stream
// detached: GoodFile() is false, SizeOf() is 0 and every read ends the
// stream.  Read errors later on also end the stream (eof and fail bits).
// Positions are 64-bit, so files of any size can be read.
//
// Thread-safety: a stream belongs to one thread at a time.  Reads are
// positioned (File::Read), so others may read the same File meanwhile.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>

#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

class File;
class UniversalPath;

// A read buffer over a File, one chunk at a time.  Does not own the File.
class FileSwapIBuffer : public std::streambuf {
 public:
  FileSwapIBuffer();
  ~FileSwapIBuffer() override;
  FileSwapIBuffer(const FileSwapIBuffer&) = delete;
  FileSwapIBuffer& operator=(const FileSwapIBuffer&) = delete;

  // Attaches `file` and loads its first chunk of `chunkSize` bytes (a
  // chunk size of 0 counts as 1).  A short first chunk is fine; a read
  // error, or a null file, detaches the buffer and frees the chunk.  The
  // chunk memory is reused when the size stays the same.
  void ResetFile(File* file, uint32_t chunkSize);

  // The attached file; null when detached.
  File* GetFile() const { return mFile; }

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  // Reads one chunk at `offset` into the get area; false on a read error
  // other than reaching the end of the file.
  bool LoadChunk(uint64_t offset);
  void Detach();

  File* mFile = nullptr;
  char* mChunk = nullptr;
  uint32_t mChunkSize = 0;
  uint64_t mWindowEnd = 0;  // file offset just past the bytes in the chunk
  char mDummy[1] = {0};
};

// Holders of a SwapIStream that need the file behind it cast the stream to
// this interface.
class FileBackedIStream {
 public:
  virtual ~FileBackedIStream() = default;
  virtual File* GetFile() = 0;
};

// Reads a file that the caller opened and keeps open for the stream's
// lifetime; the stream neither closes nor deletes it.
class FileSwapIStream : public SwapIStream, public std::istream, public FileBackedIStream {
 public:
  FileSwapIStream(File* file, uint32_t chunkSize);
  ~FileSwapIStream() override;

  using std::istream::read;

  // Attaches another file (null detaches); the state becomes good when the
  // buffer holds an open file.
  void ResetFile(File* file, uint32_t chunkSize);
  // A file is attached and open, and the stream state is good.
  bool GoodFile() const;
  // The file's length (as a 32-bit value), without moving the read
  // position; 0 when GoodFile() is false or the length cannot be read.
  uint32_t SizeOf() const override;
  File* GetFile() override { return mBuffer.GetFile(); }

 private:
  FileSwapIBuffer mBuffer;
};

// Reads a file that the stream owns: it opens it (read-only, no lock) when
// it is not open yet, and closes and deletes it when reset or destroyed.
class FileSwapIStreamPersistent : public SwapIStream,
                                  public std::istream,
                                  public FileBackedIStream {
 public:
  FileSwapIStreamPersistent(const UniversalPath& path, uint32_t chunkSize);
  // Takes ownership of `file` (which must come from new).
  FileSwapIStreamPersistent(File* file, uint32_t chunkSize);
  ~FileSwapIStreamPersistent() override;

  using std::istream::read;

  // Makes a new File for `path` and continues as below.
  void ResetFile(const UniversalPath& path, uint32_t chunkSize);
  // Closes and deletes the file owned before (unless it is `file` itself),
  // takes ownership of `file`, opens it when needed and attaches it.  A
  // failed open is not reported here: the stream is then detached.
  void ResetFile(File* file, uint32_t chunkSize);
  bool GoodFile() const;
  uint32_t SizeOf() const override;
  File* GetFile() override { return mBuffer.GetFile(); }

 private:
  FileSwapIBuffer mBuffer;
  File* mOwnedFile = nullptr;
};

}  // namespace Velmar
