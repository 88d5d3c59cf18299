// The zip stream filters (deflate, inflate, store, CRC-32) over zlib, and the
// search for the end-of-central-directory record.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "storage/VFS/ZipFileSystem.h"

namespace qnfs_imp {
namespace {

constexpr size_t kPiece = 512;              // copy, store and inflate pieces
constexpr size_t kDeflatePiece = 64 * 1024;  // deflate input and output pieces

// A block from the installed allocator, freed on scope exit.
class ZipScratch {
 public:
  explicit ZipScratch(size_t size) : mBlock(static_cast<unsigned char*>(QNFSMalloc(size))) {}
  ~ZipScratch() { QNFSFree(mBlock); }
  ZipScratch(const ZipScratch&) = delete;
  ZipScratch& operator=(const ZipScratch&) = delete;
  unsigned char* get() const { return mBlock; }

 private:
  unsigned char* mBlock;
};

int64_t CopyWithCRC(IFileStream* source, uint64_t count, IFileStream* destination,
                    uint32_t* outCrc) {
  uLong crc = crc32(0L, Z_NULL, 0);
  if (outCrc) *outCrc = static_cast<uint32_t>(crc);
  if (!source || count == 0) return 0;
  size_t pieceSize = static_cast<size_t>(std::min<uint64_t>(count, kPiece));
  ZipScratch piece(pieceSize);
  if (!piece.get()) return -1;
  uint64_t done = 0;
  while (done < count) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, pieceSize));
    size_t got = source->Read(piece.get(), 1, want);
    if (got == 0) break;
    crc = crc32(crc, piece.get(), static_cast<uInt>(got));
    if (destination) {
      size_t put = destination->Write(piece.get(), 1, got);
      done += put;
      if (put < got) break;
    } else {
      done += got;
    }
  }
  if (outCrc) *outCrc = static_cast<uint32_t>(crc);
  return static_cast<int64_t>(done);
}

}  // namespace

void* ZipMemAllocRoutine(void*, unsigned int items, unsigned int size) {
  return QNFSCalloc(items, size);
}

void ZipMemFreeRoutine(void*, void* address) { QNFSFree(address); }

// zlib streams kept between entries: inflateReset and deflateReset reuse
// the windows instead of allocating and clearing them for every entry.
struct CZipCodec::State {
  z_stream inflater;
  z_stream deflater;
  bool inflaterReady = false;
  bool deflaterReady = false;

  State() {
    std::memset(&inflater, 0, sizeof inflater);
    std::memset(&deflater, 0, sizeof deflater);
    inflater.zalloc = deflater.zalloc = ZipMemAllocRoutine;
    inflater.zfree = deflater.zfree = ZipMemFreeRoutine;
  }
  ~State() {
    if (inflaterReady) inflateEnd(&inflater);
    if (deflaterReady) deflateEnd(&deflater);
  }
  z_stream* Inflater() {
    if (inflaterReady) {
      if (inflateReset(&inflater) == Z_OK) return &inflater;
      inflateEnd(&inflater);
      inflaterReady = false;
    }
    if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return nullptr;
    inflaterReady = true;
    return &inflater;
  }
  z_stream* Deflater() {
    if (deflaterReady) {
      if (deflateReset(&deflater) == Z_OK) return &deflater;
      deflateEnd(&deflater);
      deflaterReady = false;
    }
    if (deflateInit2(&deflater, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      return nullptr;
    deflaterReady = true;
    return &deflater;
  }
};

CZipCodec::CZipCodec() : mState(new State()) {}

CZipCodec::~CZipCodec() { delete mState; }

int64_t CZipCodec::Inflate(IFileStream* source, uint64_t count, IFileStream* destination,
                           uint32_t* outCrc, uint64_t outputLimit) {
  uLong crc = crc32(0L, Z_NULL, 0);
  if (outCrc) *outCrc = static_cast<uint32_t>(crc);
  if (!source || !destination) return -1;
  if (count == 0) return 0;
  size_t pieceSize = static_cast<size_t>(std::min<uint64_t>(count, kPiece));
  unsigned char in[kPiece], out[kPiece];
  z_stream* zs = mState->Inflater();
  if (!zs) return -1;

  uint64_t remaining = count;
  uint64_t total = 0;
  bool ended = false;
  bool failed = false;
  zs->avail_in = 0;
  for (;;) {
    if (zs->avail_in == 0 && remaining > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, pieceSize));
      size_t got = source->Read(in, 1, want);
      if (got == 0) break;  // the archive ended early
      remaining -= got;
      zs->next_in = in;
      zs->avail_in = static_cast<uInt>(got);
    }
    zs->next_out = out;
    zs->avail_out = static_cast<uInt>(pieceSize);
    int rc = inflate(zs, Z_NO_FLUSH);
    size_t produced = pieceSize - zs->avail_out;
    if (produced) {
      if (produced > outputLimit - total) {
        failed = true;
        break;
      }
      if (destination->Write(out, 1, produced) != produced) {
        failed = true;
        break;
      }
      crc = crc32(crc, out, static_cast<uInt>(produced));
      total += produced;
    }
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failed = true;
      break;
    }
    if (zs->avail_in == 0 && remaining == 0 && produced == 0) break;  // input used up
  }
  if (outCrc) *outCrc = static_cast<uint32_t>(crc);
  if (failed || !ended) return -1;
  return static_cast<int64_t>(total);
}

int64_t CZipCodec::Deflate(IFileStream* source, uint64_t count, IFileStream* destination,
                           uint32_t* outCrc) {
  uLong crc = crc32(0L, Z_NULL, 0);
  if (outCrc) *outCrc = static_cast<uint32_t>(crc);
  if (!source || !destination) return -1;
  ZipScratch in(kDeflatePiece), out(kDeflatePiece);
  if (!in.get() || !out.get()) return -1;
  z_stream* zs = mState->Deflater();
  if (!zs) return -1;

  uint64_t remaining = count;
  uint64_t written = 0;
  bool failed = false;
  int flush = Z_NO_FLUSH;
  zs->avail_in = 0;
  while (!failed) {
    if (zs->avail_in == 0 && flush != Z_FINISH) {
      size_t got = 0;
      if (remaining > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kDeflatePiece));
        got = source->Read(in.get(), 1, want);
        remaining -= got;
        crc = crc32(crc, in.get(), static_cast<uInt>(got));
      }
      if (got == 0 || remaining == 0) flush = Z_FINISH;
      zs->next_in = in.get();
      zs->avail_in = static_cast<uInt>(got);
    }
    zs->next_out = out.get();
    zs->avail_out = static_cast<uInt>(kDeflatePiece);
    int rc = deflate(zs, flush);
    if (rc == Z_STREAM_ERROR) {
      failed = true;
      break;
    }
    size_t produced = kDeflatePiece - zs->avail_out;
    if (produced && destination->Write(out.get(), 1, produced) != produced) failed = true;
    written += produced;
    if (rc == Z_STREAM_END) break;
  }
  if (outCrc) *outCrc = static_cast<uint32_t>(crc);
  return failed ? -1 : static_cast<int64_t>(written);
}

int64_t StreamFilter_Decompress_ZipDeflate(IFileStream* source, uint64_t count,
                                           IFileStream* destination, uint32_t* outCrc,
                                           uint64_t outputLimit) {
  CZipCodec codec;
  return codec.Inflate(source, count, destination, outCrc, outputLimit);
}

int64_t StreamFilter_Compress_ZipDeflate(IFileStream* source, uint64_t count,
                                         IFileStream* destination, uint32_t* outCrc) {
  CZipCodec codec;
  return codec.Deflate(source, count, destination, outCrc);
}

int64_t StreamFilter_Compress_ZipStore(IFileStream* source, uint64_t count,
                                       IFileStream* destination, uint32_t* outCrc) {
  if (!destination) return 0;
  return CopyWithCRC(source, count, destination, outCrc);
}

int64_t ZipStoreAndCRC32Routine(IFileStream* source, uint64_t count, IFileStream* destination,
                                uint32_t* outCrc) {
  return StreamFilter_Compress_ZipStore(source, count, destination, outCrc);
}

int64_t StreamFilter_Compute_ZipCRC32(IFileStream* source, uint64_t count, IFileStream*,
                                      uint32_t* outCrc) {
  return CopyWithCRC(source, count, nullptr, outCrc);
}

int64_t FindZipDirectoryTrailerRecord(IFileStream* archive) {
  static const unsigned char kSignature[4] = {0x50, 0x4B, 0x05, 0x06};
  if (!archive) return -1;
  int64_t length = archive->Length();
  if (length < 22) return -1;
  int64_t last = length - 22;
  unsigned char head[4];
  if (archive->Seek(last, 0) == 0 && archive->Read(head, 1, 4) == 4 &&
      std::memcmp(head, kSignature, 4) == 0)
    return last;

  // Backwards in windows of 256 positions; each window reads three bytes
  // past its end so that a signature straddling the boundary is seen.
  constexpr int64_t kWindow = 256;
  unsigned char window[kWindow + 3];
  int64_t end = last;  // positions below `end` remain to be checked
  while (end > 0) {
    int64_t start = std::max<int64_t>(end - kWindow, 0);
    size_t want = static_cast<size_t>(std::min<int64_t>(end - start + 3, length - start));
    if (archive->Seek(start, 0) != 0) return -1;
    size_t got = archive->Read(window, 1, want);
    for (int64_t p = end - start - 1; p >= 0; --p) {
      if (static_cast<size_t>(p) + 4 <= got && std::memcmp(window + p, kSignature, 4) == 0)
        return start + p;
    }
    end = start;
  }
  return -1;
}

}  // namespace qnfs_imp
